// The canvas's own mouse handlers: presses, drags and releases on the
// empty canvas and on patch cords (selection, rubber band, cord segments,
// the opening rectangle's edges, scrolling while dragging) and the
// double-click that opens a new object box. Presses on boxes reach the
// per-box handlers; both share the press state. Every edit goes through
// the controller inside one named step. Main thread only.
#include <cmath>
#include <cstdlib>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/hittest.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatchlineHandleComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"

namespace {

constexpr int kAutoScrollMs = 50;
// Reach of an edge of the opening rectangle, in canvas units to either side of it.
constexpr int kOpenRectEdge = 2;
// Smallest width or height a drag can give, so the rectangle cannot collapse or turn negative.
constexpr double kOpenRectLeast = 5;

bool popup_click(const juce::MouseEvent &e) { return e.mods.isPopupMenu(); }

// One axis of the auto-scroll step: a fifth of the overshoot, 100 at most
// to the right or down.
int autoscroll_step(int at, int visible)
{
    const int over = at < 0 ? at : at > visible ? at - visible : 0;
    // Integer division means an overshoot of 1 to 4 pixels gives no step; 40 past the edge gives 8
    // and 30 before it gives -6. The limit starts above 504 because 504 / 5 is already 100, so the
    // speed does not jump there.
    return over > 504 ? 100 : over / 5;
}

}  // namespace

// Records which input source owns the press. Until endPress, drags and releases from another
// source, such as a second finger, fail isEventFromPressSource and are ignored.
void PatcherComponent::beginMouseDown(const juce::MouseEvent &e, juce::Component *pressed)
{
    gesture.pressInProgress = true;
    mouseDownComponent = pressed;
    gesture.sourceType = e.source.getType();
    gesture.sourceIndex = e.source.getIndex();
    gesture.pressTime = e.eventTime.toMilliseconds();
}

bool PatcherComponent::isEventFromPressSource(const juce::MouseEvent &e) const
{
    return gesture.pressInProgress && e.source.getType() == gesture.sourceType &&
           e.source.getIndex() == gesture.sourceIndex;
}

void PatcherComponent::endPress()
{
    mouseDownComponent = nullptr;
    gesture.pressInProgress = false;
    // No input source has a negative index, so after this no source matches even apart from the
    // pressInProgress flag.
    gesture.sourceIndex = -1;
}

// Gives the focus to the content component, which hands the keys back to this canvas. Before the
// content exists the base class version is called by its qualified name; an unqualified call would
// recurse.
void PatcherComponent::grabKeyboardFocus()
{
    if (!content) {
        juce::Component::grabKeyboardFocus();
        return;
    }
    // JUCE expects a component to be on screen when it takes the focus, so a hidden content is
    // left alone.
    if (content->isShowing())
        content->grabKeyboardFocus();
}

// Opens the undo step that a whole drag shares. The flag makes a second call harmless and lets
// mouseUp see that there is a step to close, so each begin meets exactly one end.
void PatcherComponent::beginGestureTransaction(const char *name)
{
    if (gesture.transactionOpen)
        return;
    jpatchercontroller_begintransaction_localized(controller, gensym(name));
    gesture.transactionOpen = true;
}

void PatcherComponent::endGestureTransaction()
{
    if (!gesture.transactionOpen)
        return;
    jpatchercontroller_endtransaction(controller);
    gesture.transactionOpen = false;
}

// ---- Press ------------------------------------------------------------------------------------

void PatcherComponent::mouseDown(const juce::MouseEvent &event)
{
    // A second button or finger going down during a press is ignored, so the state of the first
    // press is not overwritten halfway.
    if (gesture.pressInProgress)
        return;
    // From here on positions are in the content component's coordinates, the same space as
    // pressPoint, lastPoint and the rubber band.
    const juce::MouseEvent e = event.getEventRelativeTo(content.get());
    gesture.selectionChangedDuringPress = false;
    gesture.connectionEnded = false;
    beginMouseDown(e, this);
    grabKeyboardFocus();
    gesture.popupToggle = false;
    gesture.lineAddedByClick = false;
    gesture.rubberBandActive = false;
    gesture.pressPoint = gesture.lastPoint = e.getPosition();
    mouseHistory.clearQuick();
    addMousePositionToHistory(e);
    setRubberBand(false, {gesture.pressPoint.x, gesture.pressPoint.y, 0, 0});
    setCurrentUseBox(nullptr);
    learningFocusBox = nullptr;
    if (getLocked()) {
        // Remembered for the release: mouseUp goes by this flag and not by the current lock, so a
        // press that began locked also ends on the locked path if the view is unlocked in between.
        gesture.lockedPress = true;
        if (e.mods.isShiftDown() && e.mods.isCommandDown()) {
            gesture.dragScroll = true;
            gesture.dragScrollOffset = {};
        }
        return;
    }
    gesture.lockedPress = false;
    // Paired with "enddrag" in mouseUp. A locked press returns before this and sends neither.
    object_notify(view, gensym("startdrag"), nullptr);
    if (!pendingLines.isEmpty()) {
        // With a segmented connection, Option-click takes back a segment, chosen by the end the
        // connection began at. With 4 midpoints that is segment 2 for one begun at an outlet and
        // segment 1 for one begun at an inlet; with fewer than 2 midpoints nothing is removed.
        if (segmented && e.mods.isAltDown()) {
            t_object *line = pendingLines[0];
            const long n = jpatchline_get_nummidpoints(line);
            if (n >= 2)
                jpatchline_removesegment(reinterpret_cast<t_jpatchline *>(line), connection.fromOutlet ? n - 2 : 1);
        } else if (!e.mods.isCommandDown() && (hoverKind == HitInlet || hoverKind == HitOutlet) &&
                   dynamic_cast<BoxComponent *>(hoverComponent)) {
            finishPendingLine(e);
        } else if (segmented) {
            addPendingCorner(zoomController->contentToCanvas(e.getPosition()));
        } else {
            abandonPendingLine(false);
        }
        return;
    }
    long segment = 0;
    // Cords are tried before the opening rectangle's edges, so a cord lying across an edge takes
    // the click.
    if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
        handleClickOnPatchline(e, line, segment);
        return;
    }
    const bool shift = e.mods.isShiftDown();
    // Shift, Control and the right button keep the selected boxes, so a popup click on the canvas
    // can still act on them.
    if (!shift && !e.mods.isCtrlDown() && !e.mods.isRightButtonDown()) {
        selectedBoxes.deselectAll();
        setGroupIndividualSelection(nullptr);
    }
    bool width = false, height = false, device = false;
    canSizeOpenRect(e, width, height, device);
    if (width || height) {
        gesture.sizeWidth = width;
        gesture.sizeHeight = height;
        gesture.sizeDevice = device;
        // The drag works from this snapshot. In device mode the width slot is replaced by
        // "devicewidth", the attribute that the drag then sets.
        object_attr_getdouble_array(patcher, gensym("openrect"), 4, gesture.startRect);
        if (device)
            gesture.startRect[2] = object_attr_getfloat(patcher, gensym("devicewidth"));
        beginGestureTransaction(device ? "Change Device Width" : "Change Initial Window Position");
        notifyListeners([this](PatcherComponentListener &l) { l.sizeOpenRectBegin(this); });
        return;
    }
    // Shift with Command scrolls by dragging, as in a locked view. Cords are deselected only after
    // the edge test, so starting to size the opening rectangle leaves them selected.
    if (shift && e.mods.isCommandDown()) {
        gesture.dragScroll = true;
        gesture.dragScrollOffset = {};
    } else if (!shift && !popup_click(e)) {
        selectedLines.deselectAll();
    }
}

void PatcherComponent::handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *line, long segment)
{
    gesture.dragMode = HitPatchline;
    gesture.pressMods = e.mods;
    // Replaces the canvas as the pressed component, so that mouseUp can find the cord a
    // Shift-click should deselect.
    mouseDownComponent = line;
    notifyListeners([this](PatcherComponentListener &l) { l.mouseDownOverLine(this); });
    // Command-click removes the segment before the one clicked: a click on segment 2 removes
    // segment 1. Segment 0 has none before it and falls through to plain selection.
    if (e.mods.isCommandDown() && segment > 0) {
        t_atom a;
        atom_setobj(&a, line->getLine());
        jpatchercontroller_removesegment(controller, &a, segment - 1);
        return;
    }
    const bool selected = line->isSelected();
    if (e.mods.isShiftDown()) {
        // A Shift-click adds an unselected cord at once and notes that it did. Removing a cord
        // that was already selected waits for mouseUp, which uses the note to avoid dropping the
        // cord just added.
        if (!selected) {
            selectedLines.addToSelection(line);
            gesture.lineAddedByClick = true;
        }
        if (popup_click(e) && selectedLines.getNumSelected() > 0)
            gesture.popupToggle = !gesture.popupToggle;
        return;
    }
    if (!selected) {
        selectedLines.deselectAll();
        selectedBoxes.deselectAll();
        setGroupIndividualSelection(nullptr);
        selectedLines.addToSelection(line);
    }
    if (popup_click(e)) {
        gesture.popupToggle = !gesture.popupToggle;
        return;
    }
    // The first and last segments cannot be dragged. With 3 midpoints, segments 1 and 2 can be,
    // while 0 and 3 cannot.
    if (segment > 0 && segment < jpatchline_get_nummidpoints(line->getLine())) {
        gesture.segmentLine = line;
        gesture.segment = segment;
        // The undo step opens at the press, before anything has moved, so all the small moves of
        // the drag fall inside it.
        beginGestureTransaction("movesegment");
        gesture.segmentFirstMove = true;
    }
}

// Finds which edges of the opening rectangle lie under the mouse. Both can be true at the corner,
// and the drag then changes width and height together. device may be set even when the answer is
// false, so callers should read it only along with an edge.
bool PatcherComponent::canSizeOpenRect(const juce::MouseEvent &e, bool &widthEdge, bool &heightEdge, bool &device)
{
    widthEdge = heightEdge = device = false;
    bool widthAllowed = true, heightAllowed = true;
    if (t_object *owner = object_attr_getobj(view, gensym("owner"))) {
        // Both start as allowed, so an owner that leaves them alone restricts nothing. An owner
        // that refuses the height switches to device mode, where only the width can be dragged.
        long w = 1, h = 1;
        object_method(owner, gensym("cansizeopenrect"), &w, &h);
        widthAllowed = w != 0;
        if (h == 0) {
            heightAllowed = false;
            device = true;
        }
    }
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(patcher, gensym("openrect"), 4, r);
    double width = r[2], height = r[3];
    if (device) {
        width = object_attr_getfloat(patcher, gensym("devicewidth"));
        height = object_attr_getfloat(patcher, gensym("deviceheight"));
    }
    const juce::Point<double> c = zoomController->contentToCanvas(e.getEventRelativeTo(content.get()).getPosition());
    // The point must lie within 2 units of the edge and not beyond its far end. With a rectangle
    // of 400 by 300, (401, 150) is on the width edge only and (401, 299) on both. A height below 1
    // puts no limit on how far down the width edge reaches.
    widthEdge = widthAllowed && width > 0 && std::abs(c.x - width) <= kOpenRectEdge &&
                (height < 1 || c.y < height + kOpenRectEdge);
    heightEdge = heightAllowed && height != 0 && std::abs(c.y - height) <= kOpenRectEdge &&
                 (width < 1 || c.x < width + kOpenRectEdge);
    return widthEdge || heightEdge;
}

// ---- Drag -------------------------------------------------------------------------------------

void PatcherComponent::mouseDrag(const juce::MouseEvent &event)
{
    // Beyond checking the input source, this stops a drag from changing the canvas behind a modal
    // window.
    if (!isEventFromPressSource(event) || isCurrentlyBlockedByAnotherModalComponent())
        return;
    const juce::MouseEvent e = event.getEventRelativeTo(content.get());
    // Tested before the lock, since scrolling by dragging works in a locked view too; the edits
    // below do not.
    if (gesture.dragScroll) {
        handleDragScroll(e);
        return;
    }
    if (getLocked() || object_attr_getlong(view, gensym("ismappingenabled")) != 0)
        return;
    gesture.dragging = true;
    handleDragAutoScroll(e);
    const juce::Point<int> at = e.getPosition();
    // A drag event that brings no movement changes nothing. The dragging flag has to be cleared on
    // this way out as well as at the end.
    if (at == gesture.lastPoint) {
        gesture.dragging = false;
        return;
    }
    PatchlineHandleComponent *handle = getMouseOverHandle();
    // A pending connection follows the mouse unless a handle is pressed whose drag has not started
    // yet; that case must reach handleDragConnection further down. The order of the tests decides
    // which gesture owns the drag.
    if (!pendingLines.isEmpty() && !(handle && handle->isPressed() && !connection.dragStarted)) {
        updatePendingLinesEndpoint(at);
    } else if (gesture.segmentLine) {
        handleDragPatchline(e);
    } else if (handle && handle->isPressed()) {
        handleDragConnection(e);
    } else if (gesture.sizeWidth || gesture.sizeHeight) {
        // The distance is taken from the press point and added to the snapshot each time, not to
        // the current size, so rounding does not pile up. A width of 400 dragged by 25 gives 425;
        // dragged by -398 it would give 2 and is held at 5.
        const juce::Point<double> d =
            zoomController->contentToCanvas(at) - zoomController->contentToCanvas(gesture.pressPoint);
        double w = gesture.startRect[2], h = gesture.startRect[3];
        if (gesture.sizeWidth)
            w = std::max(kOpenRectLeast, w + d.x);
        if (gesture.sizeHeight)
            h = std::max(kOpenRectLeast, h + d.y);
        t_atom av[4];
        if (gesture.sizeDevice) {
            atom_setfloat(av, w);
            jpatchercontroller_setpatcherattr(controller, gensym("devicewidth"), 1, av);
        } else {
            // The attribute takes all four values, so left and top are passed back as they were at
            // the press.
            atom_setfloat(av, gesture.startRect[0]);
            atom_setfloat(av + 1, gesture.startRect[1]);
            atom_setfloat(av + 2, w);
            atom_setfloat(av + 3, h);
            jpatchercontroller_setpatcherattr(controller, gensym("openrect"), 4, av);
        }
        notifyListeners([this](PatcherComponentListener &l) { l.sizedOpenRect(this); });
    } else if (gesture.dragMode == 0) {
        // The selection is recorded once, on the first drag step. selectWithin compares against
        // this record, so boxes that the band covers and then leaves again return to their former
        // state.
        if (!gesture.rubberBandActive) {
            gesture.rubberBandActive = true;
            for (BoxComponent *b : boxComponents)
                b->getProperties().set(PROP_SELECTED_AT_DRAG_START, b->isSelected());
            for (PatchlineComponent *l : patchlineComponents)
                l->getProperties().set(PROP_SELECTED_AT_DRAG_START, l->isSelected());
        }
        // The extra 1 keeps the band from being empty, as an empty area selects nothing. A
        // straight drag from (10, 40) to (10, 90) gives a band 1 wide and 51 high.
        const juce::Rectangle<int> band(std::min(gesture.pressPoint.x, at.x), std::min(gesture.pressPoint.y, at.y),
                                        std::abs(at.x - gesture.pressPoint.x) + 1, std::abs(at.y - gesture.pressPoint.y) + 1);
        setRubberBand(true, band);
        // Boxes are always considered, cords only while Option is held, and Shift toggles against
        // the recorded selection.
        selectWithin(true, e.mods.isAltDown(), &band, e.mods.isShiftDown());
    }
    gesture.lastPoint = at;
    addMousePositionToHistory(e);
    gesture.dragging = false;
}

void PatcherComponent::handleDragPatchline(const juce::MouseEvent &e)
{
    // The cord may have been deleted during the drag; the pointer is then null and the rest of the
    // drag does nothing.
    PatchlineComponent *line = gesture.segmentLine.getComponent();
    if (!line)
        return;
    setEditingGesture(true);
    const juce::Point<int> at = e.getEventRelativeTo(content.get()).getPosition();
    // Unlike the opening rectangle, a segment moves by the distance since the last step, so
    // lastPoint must be brought up to date after each move or the distance would be applied again.
    const juce::Point<double> d = zoomController->contentToCanvas(at) - zoomController->contentToCanvas(gesture.lastPoint);
    t_atom a;
    atom_setobj(&a, line->getLine());
    // The first move of a drag is flagged with 1 and later ones with 0, so the flag is cleared
    // right after this call.
    jpatchercontroller_movesegment(controller, &a, gesture.segmentFirstMove ? 1 : 0, gesture.segment, d.x, d.y);
    gesture.segmentFirstMove = false;
    gesture.lastPoint = at;
    addMousePositionToHistory(e);
}

void PatcherComponent::handleDragScroll(const juce::MouseEvent &e)
{
    if (!viewport || !viewport->getViewedComponent())
        return;
    const juce::Point<int> offset = e.getOffsetFromDragStart();
    // The offset is counted from the press, so the part already scrolled is taken off: with 20
    // applied and the mouse now at 30, the step is 10. Subtracting it from the view position makes
    // the canvas follow the mouse.
    const juce::Point<int> step = offset - gesture.dragScrollOffset;
    viewport->setEffectiveViewPosition(viewport->getEffectiveViewPosition() - step);
    gesture.dragScrollOffset = offset;
}

void PatcherComponent::handleDragAutoScroll(const juce::MouseEvent &e)
{
    if (!viewport || !viewport->getViewedComponent())
        return;
    const juce::Point<int> at = e.getEventRelativeTo(viewport.get()).getPosition();
    const int w = viewport->getViewWidth(), h = viewport->getViewHeight();
    if (at.x >= 1 && at.x < w && at.y >= 1 && at.y < h)
        return;
    // JUCE then keeps sending drag events while the mouse is held still, so the scrolling goes on
    // without further movement.
    if (juce::Component *c = e.eventComponent)
        c->beginDragAutoRepeat(kAutoScrollMs);
    const juce::Point<int> step(autoscroll_step(at.x, w), autoscroll_step(at.y, h));
    juce::Component *viewed = viewport->getViewedComponent();
    juce::Point<int> p = viewport->getEffectiveViewPosition() + step;
    // Keeps the view inside the canvas. With a canvas 800 wide and a view of 600 the position
    // stays from 0 to 200; a canvas smaller than the view gives a negative limit, which the outer
    // max turns into 0.
    p.x = std::max(0, std::min(p.x, viewed->getWidth() - w));
    p.y = std::max(0, std::min(p.y, viewed->getHeight() - h));
    viewport->setEffectiveViewPosition(p);
}

// ---- Area selection -------------------------------------------------------------------------

void PatcherComponent::selectWithin(bool boxes, bool cords, const juce::Rectangle<int> *area, bool toggle)
{
    if (getLocked())
        return;
    const bool presentation = getPresentation();
    // Without toggle an item is taken when it is hit. With toggle the hit inverts its recorded
    // state: a selected box under the band drops out, an unselected one joins, and those outside
    // stay as they were.
    auto takes = [&](juce::Component &c, bool hit) {
        const bool before = c.getProperties()[PROP_SELECTED_AT_DRAG_START];
        return (hit && (!before || !toggle)) || (!hit && toggle && before);
    };
    if (boxes) {
        const bool bglocked = jpatcher_get_bglocked(patcher) != 0;
        juce::Array<SelectableComponent *> taken;
        for (BoxComponent *b : boxComponents) {
            t_object *box = b->getBox();
            // Boxes in a locked background, and boxes not shown in presentation mode, cannot be
            // taken.
            if (bglocked && object_attr_getlong(box, gensym("background")) != 0)
                continue;
            if (presentation && object_attr_getlong(box, gensym("presentation")) == 0)
                continue;
            bool take = true;
            if (area) {
                // A box component is larger than the box it shows by this margin. Taking it off
                // keeps the band from catching a box by the empty border around it.
                const int m = b->getMarginForScreen();
                const juce::Rectangle<int> r = b->getBounds().reduced(m);
                take = takes(*b, !r.isEmpty() && !area->isEmpty() && r.intersects(*area));
            }
            if (take)
                taken.add(b);
        }
        selectedBoxes.setSelectedComponents(taken);
    }
    if (cords && !presentation) {
        if (patchlineComponents.isEmpty()) {
            selectedLines.deselectAll();
            return;
        }
        juce::Array<SelectableComponent *> taken;
        for (PatchlineComponent *l : patchlineComponents) {
            bool take;
            if (area) {
                long segment = 0;
                take = takes(*l, l->intersects(*area, &segment));
            } else {
                take = !(toggle && static_cast<bool>(l->getProperties()[PROP_SELECTED_AT_DRAG_START]));
            }
            if (take)
                taken.add(l);
        }
        selectedLines.setSelectedComponents(taken);
    }
}

// ---- Release ----------------------------------------------------------------------------------

void PatcherComponent::mouseUp(const juce::MouseEvent &event)
{
    if (!isEventFromPressSource(event))
        return;
    const juce::MouseEvent e = event.getEventRelativeTo(content.get());
    const bool command = e.mods.isCommandDown();
    if (gesture.lockedPress) {
        // The press is closed before anything is sent, so code reached from the command below
        // finds no press in progress.
        endPress();
        if (popup_click(e)) {
            const bool was = gesture.popupToggle;
            gesture.popupToggle = !gesture.popupToggle;
            if (was)
                return;
        }
        // A Command-click and the end of a Shift-Command scroll both release with Command down;
        // dragScroll tells them apart, so scrolling does not also send the command.
        if (command && !gesture.dragScroll)
            object_method(view, gensym("updatecommand"), gensym("edit"));
        gesture.dragScroll = false;
        return;
    }
    const bool hadPending = !pendingLines.isEmpty();
    if (hadPending) {
        // A segmented or continued connection outlives the release and waits for the next click;
        // Command drops it. Any other connection is settled here, and the release goes no further.
        if (segmented || continued) {
            if (command)
                abandonPendingLine(false);
        } else {
            if (command)
                abandonPendingLine(false);
            else
                finishPendingLine(e);
            endPress();
            object_notify(view, gensym("enddrag"), nullptr);
            return;
        }
    } else if (gesture.transactionOpen) {
        // Ends the step that sizing the opening rectangle or dragging a segment opened at the
        // press.
        endGestureTransaction();
    } else if (!gesture.rubberBandActive && !e.mods.isAnyModifierKeyDown() && gesture.dragMode == 0 && gesture.previousDragMode == 0 &&
               e.getNumberOfClicks() >= 2 &&
               e.getLengthOfMousePress() < juce::MouseEvent::getDoubleClickTimeout()) {
        // Reached by a quick second click on empty canvas with no modifier. previousDragMode must
        // be 0 too, so a first click on a cord followed by one beside it does not open a box.
        showObjectPalette(e);
    }
    if (e.mods.isShiftDown() && gesture.dragMode == HitPatchline && !gesture.lineAddedByClick)
        if (auto *line = dynamic_cast<PatchlineComponent *>(mouseDownComponent.getComponent()))
            selectedLines.deselect(line);
    if (gesture.sizeWidth || gesture.sizeHeight) {
        gesture.sizeWidth = gesture.sizeHeight = false;
        notifyListeners([this](PatcherComponentListener &l) { l.sizeOpenRectEnd(this); });
    }
    // Kept because the field is reset just below, while the hover code further down still needs to
    // know whether the press was on a cord.
    const int mode = gesture.dragMode;
    gesture.previousDragMode = gesture.dragMode;
    gesture.dragMode = 0;
    gesture.pressNumber = 0;
    gesture.segmentLine = nullptr;
    gesture.lineAddedByClick = false;
    gesture.dragScroll = false;
    const bool wasRubberBand = gesture.rubberBandActive;
    gesture.rubberBandActive = false;
    setRubberBand(false, {});
    object_notify(view, gensym("enddrag"), nullptr);
    setEditingGesture(false);
    doUpdateBounds(false);
    endPress();
    // Command with a rubber band puts the scaling frame around what it took
    // (or takes it away).
    if (wasRubberBand && command)
        handle_scale_menu(BoxScalingComponent::ScaleObjects);
    const bool quietCommand = command && !gesture.selectionChangedDuringPress;
    bool skip = false;
    if (pendingLines.isEmpty() && mode == 0) {
        if (quietCommand) {
            // A Command release that changed no selection ends here and leaves the hover target as
            // it is.
            skip = true;
        } else if (popup_click(e) && !gesture.popupToggle) {
            gesture.popupToggle = true;
            skip = true;
        }
    }
    if (skip)
        return;
    long segment = 0;
    // What lies under the mouse is worked out afresh, as the drag may have moved it. With a
    // connection still pending no cord is looked for, and the hover target is cleared.
    PatchlineComponent *line = pendingLines.isEmpty() ? getPatchLineForMouseEvent(e, &segment) : nullptr;
    if (line) {
        updateMouseNearParameters(HitPatchline, line, segment);
        notifyListeners([this](PatcherComponentListener &l) { l.mouseUpOverLine(this); });
    } else {
        clearHoverTarget();
    }
}

void PatcherComponent::showObjectPalette(const juce::MouseEvent &e)
{
    juce::Point<double> c = zoomController->contentToCanvas(e.getEventRelativeTo(content.get()).getPosition());
    if (object_attr_getlong(view, gensym("gridsnap")) != 0)
        jpatcher_snappointtogrid(patcher, &c.x, &c.y);
    // The point (0, 0) stands for "no place given" and becomes the middle of the visible canvas:
    // with (100, 50) at the top left and 600 by 400 showing, the box goes to (400, 250).
    if (c.x == 0 && c.y == 0) {
        const t_rect r = getVisibleCanvasRect();
        c = {r.x + r.width / 2, r.y + r.height / 2};
    }
    patcherview_inserttextobj_autocomplete(view, 0, nullptr, 1, c.x, c.y);
}

// ---- Enter, pinch -----------------------------------------------------------------------------

void PatcherComponent::mouseEnter(const juce::MouseEvent &e)
{
    if (!e.source.canHover() || gesture.pressInProgress)
        return;
}

// The empty body keeps a pinch from going up to the parent, which is what juce::Component's own
// handler would do with it.
void PatcherComponent::mouseMagnify(const juce::MouseEvent &, float) {}
