// Moving and sizing boxes in steps: a begin records every box's starting
// rectangle and opens one undoable step, each step places every box from
// its start and the total displacement inside one bulk update of the
// patcher (cords are laid out once per step), and the end hands the
// starting rectangles to the controller, which records the change. Boxes
// that react to a dragged box show drag-over badges; a single box
// Shift-dragged over a cord it can pass is put into the cord at the
// release. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxquery.h"
#include "kiv/boxspan.h"
#include "kiv/hittest.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxtext.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jgraphicsgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/localize.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/savedattr.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

// Moves and sizes read and write the rectangle of the mode on screen under this name. The start a
// begin stores and the rectangle the end hands to the controller must use the same kind, so the
// mode has to stay the same through a gesture.
t_symbol *rectKindOf(bool presentation)
{
    return gensym(presentation ? "presentation_rect" : "patching_rect");
}

// The modes run clockwise around the box: 0 moves the left and top edges, 1 the top alone, 2 the
// top and right, and so on to 7, the left alone. A corner answers true in two of these four tests
// and a side in one, so sizeOneBox can add the mouse travel edge by edge.
bool movesLeft(int mode) { return mode == 0 || mode == 6 || mode == 7; }
bool movesRight(int mode) { return mode == 2 || mode == 3 || mode == 4; }
bool movesTop(int mode) { return mode == 0 || mode == 1 || mode == 2; }
bool movesBottom(int mode) { return mode == 4 || mode == 5 || mode == 6; }

// The modifiers as they are now (a step reads Shift as it is held, not as
// it was at the press).
juce::ModifierKeys modsNow() { return juce::ModifierKeys::currentModifiers; }

// A missing property is an ordinary case: the starting font size, for one, is there only after a
// step has scaled the font.
double startProp(const juce::Component *c, const juce::Identifier &id, double fallback)
{
    const juce::var *v = c->getProperties().getVarPointer(id);
    return v ? static_cast<double>(*v) : fallback;
}

// The start rectangle a begin stored (each side its fallback when missing).
t_rect startRect(const juce::Component *c, const t_rect &fallback)
{
    return {startProp(c, PatcherComponent::PROP_START_X, fallback.x),
            startProp(c, PatcherComponent::PROP_START_Y, fallback.y),
            startProp(c, PatcherComponent::PROP_START_WIDTH, fallback.width),
            startProp(c, PatcherComponent::PROP_START_HEIGHT, fallback.height)};
}

// An undo name: the verb, a blank and the noun, cut to 63 bytes without
// splitting a character.
std::string joinedStepName(const char *verb, long count)
{
    // The noun falls back to English when the lookup fails or finds an empty string, so the step
    // name is never left with the verb alone.
    const char *noun = nullptr;
    if (!localize_lookupstring(gensym("things"), gensym(count == 1 ? "box" : "boxes"), &noun) || !noun || !*noun)
        noun = count == 1 ? "box" : "boxes";
    std::string name = std::string(verb ? verb : "") + " " + noun;
    if (name.size() > 63) {
        size_t cut = 63;
        // A byte of the form 10xxxxxx continues a UTF-8 character. If the first byte to be cut off
        // is one, the cut moves back to the lead byte, so the whole character goes. With a
        // two-byte character at offsets 62 and 63, the cut goes from 63 to 62 and the name keeps
        // 62 bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

// A box's atoms array, freed with the holder.
struct BoxAtoms {
    // The holder owns the array from the moment it is filled, so code that borrows the pointer
    // must not free it or keep it past the holder's scope.
    long count = 0;
    t_atom *atoms = nullptr;
    ~BoxAtoms()
    {
        if (atoms)
            sysmem_freeptr(atoms);
    }
};

// The marker a box shows while it reacts to a dragged box. Its looks land
// with the badges' drawing; until then it only marks the place.
class DragoverBadge : public juce::Component {
public:
    explicit DragoverBadge(const juce::String &id)
    {
        // The component ID is the only link from a badge to its box; updateDragoverFeedback finds
        // the badge again by comparing it.
        setComponentID(id);
        setInterceptsMouseClicks(false, false);
    }
};

// The box's address makes the name, so two living boxes never share one, and the same box gives
// the same name at every step.
juce::String badgeIdOf(t_object *box)
{
    char text[64];
    std::snprintf(text, sizeof text, "%p_dofbadge", static_cast<void *>(box));
    return text;
}

}  // namespace

// ---- What a move looks up once -------------------------------------------------------------

void PatcherComponent::dropMoveCaches()
{
    // Called when a new set of boxes is recorded and again when the feedback ends, so no atom
    // outlives the gesture it was gathered for.
    moveCachesValid = false;
    bentLinesOfMove.clear();
    dragoverCandidates.clear();
}

// Filled at the first step that needs it and kept for the rest of the gesture, since these
// questions go over the whole patcher. It reads movingBoxes, so recordMovingBoxes must have run
// first.
void PatcherComponent::fillMoveCaches()
{
    if (moveCachesValid)
        return;
    dropMoveCaches();
    // Set before the queries, so that empty answers count as known too and are not asked for again
    // at every step.
    moveCachesValid = true;
    std::vector<t_atom> atoms(static_cast<size_t>(movingBoxes.size()));
    for (int i = 0; i < movingBoxes.size(); ++i)
        atom_setobj(&atoms[static_cast<size_t>(i)], movingBoxes[i]->getBox());
    long lineCount = 0;
    t_atom *lines = nullptr;
    if (!atoms.empty() &&
        jpatcher_getfullyconnectedlines(patcher, static_cast<long>(atoms.size()), atoms.data(), &lineCount, &lines) == 0) {
        // The atoms are copied into the vector, so the returned array can be freed straight after.
        // Cords without midpoints are skipped, as they have no bends to shift.
        for (long i = 0; i < lineCount; ++i)
            if (jpatchline_get_nummidpoints(static_cast<t_object *>(atom_getobj(lines + i))) > 0)
                bentLinesOfMove.push_back(lines[i]);
    }
    if (lines)
        sysmem_freeptr(lines);
    // A move in one step shows no badges (below): the boxes that would
    // react are not asked for.
    if (movedInOneStep)
        return;
    long count = 0;
    t_atom *all = nullptr;
    jpatcher_getboxes(patcher, &count, &all);
    BoxAtoms boxes{count, all};
    // The count goes in by address and is read again after the call, so the candidates are the
    // first boxes.count atoms as the call left them.
    if (boxes.atoms && jpatcher_understands(patcher, gensym("testdragoverfeedback"), &boxes.count, boxes.atoms) == 0)
        dragoverCandidates.assign(boxes.atoms, boxes.atoms + boxes.count);
}

// ---- Moves ---------------------------------------------------------------------------------

// Calls begin with the selected boxes (in selection order), unless
// mapping mode is on or nothing is selected.
template <typename Begin>
static void withSelectedBoxes(PatcherComponent &canvas, Begin begin)
{
    if (object_attr_getlong(canvas.getView(), gensym("ismappingenabled")))
        return;
    long count = 0;
    t_atom *atoms = nullptr;
    if (canvas.getSelectedBoxes(&count, &atoms) != 0)
        return;
    // The holder takes the array before the count is tested, so it is freed on an empty selection
    // too. begin gets a borrowed pointer that is good only until it returns.
    BoxAtoms held{count, atoms};
    if (count > 0)
        begin(count, atoms);
}

void PatcherComponent::beginMoveSelectedBoxes(bool byMouse)
{
    withSelectedBoxes(*this, [this, byMouse](long count, t_atom *atoms) {
        // The translated string is a temporary that lives to the end of this full expression, so
        // the raw pointer stays valid for the whole call and must not be stored.
        beginMoveBoxes(count, atoms, juce::translate("Move").toRawUTF8(), byMouse);
    });
}

void PatcherComponent::recordMovingBoxes(long count, t_atom *boxes)
{
    dropMoveCaches();
    t_symbol *kind = rectKindOf(getPresentation());
    // Walks from the last box to the first, so movingBoxes holds the reverse of the given order.
    // finishMoveOrSizeObjects also walks backwards, which restores it: boxes A, B, C are stored as
    // C, B, A and recorded with the controller as A, B, C.
    for (long i = count; --i >= 0;) {
        t_object *box = static_cast<t_object *>(atom_getobj(boxes + i));
        BoxComponent *c = box ? boxComponentFromBox(box) : nullptr;
        t_rect r{};
        // A box with no component on this canvas, or without a rectangle of this kind, takes no
        // part in the gesture. movingBoxes can therefore be shorter than count, or empty.
        if (!c || jbox_get_rect_for_sym(box, kind, &r) != 0)
            continue;
        auto &props = c->getProperties();
        props.set(PROP_START_X, r.x);
        props.set(PROP_START_Y, r.y);
        props.set(PROP_START_WIDTH, r.width);
        props.set(PROP_START_HEIGHT, r.height);
        movingBoxes.add(c);
        if (!movedInOneStep)
            c->repaint();
    }
}

void PatcherComponent::hideDraggingLayerChildren(bool hide)
{
    juce::Component *pressed = mouseDownComponent.getComponent();
    // Hiding spares the component that took the mouse press; showing again takes in every child.
    for (juce::Component *child : hideWhenDraggingLayer->getChildren())
        if (!hide || child != pressed)
            child->setVisible(!hide);
}

void PatcherComponent::beginMoveBoxes(long count, t_atom *boxes, const char *verb, bool byMouse)
{
    // A begin during a running move ends that move and returns without starting another.
    // beginSizeBoxes differs: it ends the running size and then goes on.
    if (moving) {
        endMoveBoxes();
        return;
    }
    // A transaction already opened by the same gesture is kept, so the move becomes part of that
    // undo step and the verb given here is not used. finishMoveOrSizeObjects closes it in either
    // case.
    if (!gesture.transactionOpen) {
        jpatchercontroller_begintransaction(controller, joinedStepName(verb, count).c_str());
        gesture.transactionOpen = true;
    }
    recordMovingBoxes(count, boxes);
    // The flags are set after the starts are recorded and before the listeners are told, so a
    // listener already finds a move in progress with its boxes in place.
    moving = true;
    firstMove = true;
    hideDraggingLayerChildren(true);
    notifyListeners([this, byMouse](PatcherComponentListener &l) { l.moveBoxBegin(this, byMouse); });
    object_notify(view, gensym("startmoveboxes"), nullptr);
    setEditingGesture(true);
}

// dx and dy are totals since the begin, not the travel since the last step. A box that started at
// x 100 and gets steps of 5 and then 8 ends at 108, not 113, so rounding or a skipped step never
// adds up.
void PatcherComponent::moveBoxes(double dx, double dy)
{
    if (!moving || movingBoxes.isEmpty())
        return;
    const juce::ModifierKeys mods = modsNow();
    // Shift holds the move to its main axis, but only while the other axis has strayed less than
    // 10. A travel of (4, 30) becomes (0, 30), while (12, 30) stays free. On a tie such as (5, 5)
    // the vertical part is dropped. Command held as well turns this off.
    if (mods.isShiftDown() && !mods.isCommandDown()) {
        if (std::fabs(dy) > std::fabs(dx)) {
            if (std::fabs(dx) < 10)
                dx = 0;
        } else if (std::fabs(dy) < 10) {
            dy = 0;
        }
    }
    const bool presenting = getPresentation();
    // In presentation a plain move leaves the patching rectangle alone. Boxes just duplicated get
    // the same new corner in both rectangles, so the copy is placed in both views.
    const bool presentationOnly = presenting && !duplicated;
    t_symbol *patching = gensym("patching_rect"), *presentation = gensym("presentation_rect");
    t_object *first = movingBoxes.getFirst()->getBox();
    t_rect before{};
    // Read before any box is placed: the bent cords below are shifted by what this one step
    // changed, not by the total.
    jbox_get_rect_for_sym(first, patching, &before);

    // No path may leave between this call and jpatcher_finishbulkupdate, which is why the loop
    // skips with continue. The listeners are told only after the update has closed.
    jpatcher_beginbulkupdate(patcher);
    for (BoxComponent *c : movingBoxes) {
        t_object *box = c->getBox();
        const double x = startProp(c, PROP_START_X, 0) + dx, y = startProp(c, PROP_START_Y, 0) + dy;
        t_rect r{};
        if (presentationOnly) {
            // The current rectangle is read first and only its corner replaced, so the box keeps
            // the size it has now.
            if (jbox_get_rect_for_sym(box, presentation, &r) == 0) {
                r.x = x;
                r.y = y;
                jbox_set_rect_for_sym(box, presentation, &r);
            }
            continue;
        }
        if (jbox_get_rect_for_sym(box, patching, &r) == 0) {
            r.x = x;
            r.y = y;
            jbox_set_rect_for_sym(box, patching, &r);
        }
        if ((presenting || duplicated) && jbox_get_rect_for_sym(box, presentation, &r) == 0) {
            r.x = x;
            r.y = y;
            jbox_set_rect_for_sym(box, presentation, &r);
        }
    }
    jpatcher_finishbulkupdate(patcher);
    notifyListeners([this](PatcherComponentListener &l) { l.movedBox(this); });

    if (!presentationOnly) {
        t_rect after{};
        jbox_get_rect_for_sym(first, patching, &after);
        fillMoveCaches();
        // The shift is measured on the first box after it was placed. If it stood at 105 after the
        // last step and stands at 108 now, the midpoints move by 3. Only the first step of a move
        // passes 1 for the flag.
        for (t_atom &line : bentLinesOfMove)
            jpatchercontroller_movelines(controller, firstMove ? 1 : 0, 1, &line, after.x - before.x,
                                         after.y - before.y);
    }
    firstMove = false;
    updateDragoverFeedback(false);
}

void PatcherComponent::endMoveBoxes()
{
    if (moving) {
        // Listeners hear of the end while moving is still true and movingBoxes is still filled.
        notifyListeners([this](PatcherComponentListener &l) { l.moveBoxEnd(this); });
        moving = false;
    }
    object_notify(view, gensym("endmoveboxes"), nullptr);
    // Must come before finishMoveOrSizeObjects, which empties movingBoxes: the feedback walks that
    // list to take the badges away.
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
    hideDraggingLayerChildren(false);
    for (int i = 0; i < selectedLines.getNumSelected(); ++i)
        if (auto *c = dynamic_cast<juce::Component *>(selectedLines.getSelectedItem(i)))
            c->repaint();
}

// ---- Sizes ---------------------------------------------------------------------------------

void PatcherComponent::beginSizeSelectedBoxes(bool byMouse, int mode)
{
    withSelectedBoxes(*this, [this, byMouse, mode](long count, t_atom *atoms) {
        beginSizeBoxes(count, atoms, byMouse, mode);
    });
}

void PatcherComponent::endSizeBoxes()
{
    // As with a move, the listeners are told first, while the sizing mode and the boxes are still
    // set, and the badges go before the list is emptied.
    notifyListeners([this](PatcherComponentListener &l) { l.sizeBoxEnd(this); });
    sizingMode = SizeNone;
    hideDraggingLayerChildren(false);
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
}

void PatcherComponent::beginSizeBoxes(long count, t_atom *boxes, bool byMouse, int mode)
{
    // The running size is closed with its own undo step before a new one opens, and its starting
    // rectangles are removed before new ones are stored.
    if (sizingMode != SizeNone)
        endSizeBoxes();
    if (!gesture.transactionOpen) {
        jpatchercontroller_begintransaction_localized(controller, gensym(count == 1 ? "sizebox" : "sizeboxes"));
        gesture.transactionOpen = true;
    }
    recordMovingBoxes(count, boxes);
    sizingMode = mode;
    setEditingGesture(true);
    hideDraggingLayerChildren(true);
    notifyListeners([this, byMouse](PatcherComponentListener &l) { l.sizeBoxBegin(this, byMouse); });
}

void PatcherComponent::constrainAspectRatio(int mode, double &left, double &top, double &right, double &bottom,
                                            const t_rect &start)
{
    const double x = start.x, y = start.y, w = start.width, h = start.height;
    // Both sides are divisors below, so a start without area leaves the proposed edges as they
    // are.
    if (w <= 0 || h <= 0)
        return;
    if (mode == SizeRight || mode == SizeLeft) {
        // Dragging a side grows the other dimension evenly about its middle. A start of 100 by 50
        // pulled to a width of 120 needs a height of 60, so d is 5 and the top and bottom each
        // move out by 5.
        const double d = ((right - left) * h / w - h) / 2;
        top = y - d;
        bottom = y + h + d;
    } else if (mode == SizeTop || mode == SizeBottom) {
        const double d = ((bottom - top) * w / h - w) / 2;
        left = x - d;
        right = x + w + d;
    } else if (mode == SizeTopLeft || mode == SizeTopRight || mode == SizeBottomRight || mode == SizeBottomLeft) {
        const bool leftCorner = mode == SizeTopLeft || mode == SizeBottomLeft;
        const bool topCorner = mode == SizeTopLeft || mode == SizeTopRight;
        const double gx = leftCorner ? x - left : right - (x + w);
        const double gy = topCorner ? y - top : bottom - (y + h);
        // This compares the growth relative to each side, gy / h against gx / w, without dividing.
        // From 100 by 50 with both edges out by 10, the height has grown by 20% and the width by
        // 10%, so the height leads and the width becomes 120. When both shrink, the side that
        // shrinks less leads. The corner opposite the dragged one stays put.
        if (gy * w > gx * h) {
            const double nw = w * (bottom - top) / h;
            if (leftCorner)
                left = right - nw;
            else
                right = left + nw;
        } else {
            const double nh = h * (right - left) / w;
            if (topCorner)
                top = bottom - nh;
            else
                bottom = top + nh;
        }
    }
}

void PatcherComponent::sizeOneBox(BoxComponent *c, double dx, double dy, bool shift)
{
    t_object *box = c->getBox();
    if (jbox_get_nogrow(box))
        return;
    t_symbol *kind = rectKindOf(getPresentation());
    const bool growsHeight = jbox_get_growy(box) || jbox_get_growboth(box);
    // A box that grows in height but not freely in both directions keeps its proportions at all
    // times; others do so only while Shift is held.
    const bool keepAspect = (jbox_get_growy(box) && !jbox_get_growboth(box)) || shift;
    // The font of a text box is the box's own (an object box's object has
    // none); a user-interface object is its box.
    const bool hasFontsize = object_attr_get(box, gensym("fontsize")) != nullptr;
    // For a box whose height cannot be dragged, Shift sizes the text instead: the rectangle keeps
    // its proportions and the font follows it.
    const bool scalesFont = !growsHeight && shift && hasFontsize;
    t_rect now{};
    jbox_get_rect_for_sym(box, kind, &now);
    const t_rect start = startRect(c, now);
    const int mode = sizingMode;
    // Each edge has its own displacement, so that the correction for the box's size limits can
    // later go to the dragged edge alone.
    double ldx = movesLeft(mode) ? dx : 0, rdx = movesRight(mode) ? dx : 0;
    double tdy = movesTop(mode) ? dy : 0, bdy = movesBottom(mode) ? dy : 0;
    t_rect proposed{};
    // The first pass proposes a rectangle and lets the box correct its size; the second builds it
    // again with the correction put into the dragged edge, so the opposite edge does not drift.
    // With x 100, width 50 and the left edge dragged by 30, the width would be 20. If the box
    // insists on 40, ldx drops to 10, and the second pass gives x 110 and width 40, with the right
    // edge still at 150.
    for (int pass = 0; pass < 2; ++pass) {
        double left = start.x + ldx, top = start.y + tdy;
        double right = start.x + start.width + rdx, bottom = start.y + start.height + bdy;
        if (keepAspect)
            constrainAspectRatio(mode, left, top, right, bottom, start);
        proposed = {left, top, right - left, bottom - top};
        if (scalesFont)
            break;
        if (!growsHeight) {
            proposed.y = start.y;
            proposed.height = start.height;
        }
        // The check works on a copy, because the difference between the two sizes is what has to
        // be moved into the edges.
        t_rect checked = proposed;
        jbox_checksize(c->getJBox(), kind, &checked);
        const double dw = checked.width - proposed.width, dh = checked.height - proposed.height;
        if (dw == 0 && dh == 0)
            break;
        if (dw != 0) {
            if (movesLeft(mode))
                ldx -= dw;
            else
                rdx += dw;
        }
        if (dh != 0) {
            if (movesTop(mode))
                tdy -= dh;
            else
                bdy += dh;
        }
    }
    if (!scalesFont) {
        // A starting font size exists only if an earlier step of this gesture scaled the font.
        // Letting go of Shift in mid-drag therefore brings the old size back before the plain
        // rectangle is set.
        const double startFont = startProp(c, PROP_START_FONTSIZE, 0);
        if (startFont > 0)
            jbox_set_fontsize(box, startFont);
        jbox_set_rect_for_sym(box, kind, &proposed);
    } else {
        // Stored once, before the first scaling changes the font. Later scaled steps must not
        // overwrite it, or both the way back and the recorded change would start from a size
        // already scaled.
        if (!c->getProperties().contains(PROP_START_FONTSIZE))
            c->getProperties().set(PROP_START_FONTSIZE, jbox_get_fontsize(box));
        jbox_setrect_scalefontsize(c->getJBox(), kind, &proposed);
    }
}

void PatcherComponent::sizeBoxes(double dx, double dy)
{
    if (sizingMode == SizeNone)
        return;
    // Shift is read once for the whole step, so all boxes are sized by the same rule.
    const bool shift = modsNow().isShiftDown();
    jpatcher_beginbulkupdate(patcher);
    for (BoxComponent *c : movingBoxes)
        sizeOneBox(c, dx, dy, shift);
    jpatcher_finishbulkupdate(patcher);
    notifyListeners([this](PatcherComponentListener &l) { l.sizedBox(this); });
    updateDragoverFeedback(false);
}

// ---- The end of a move or size -------------------------------------------------------------

void PatcherComponent::finishMoveOrSizeObjects()
{
    t_symbol *kind = rectKindOf(getPresentation());
    const bool any = !movingBoxes.isEmpty();
    // Worked out before the loop, since movingBoxes is empty by the time the view is adjusted.
    t_rect span{};
    if (any) {
        std::vector<t_atom> atoms(static_cast<size_t>(movingBoxes.size()));
        for (int i = 0; i < movingBoxes.size(); ++i)
            atom_setobj(&atoms[static_cast<size_t>(i)], movingBoxes[i]->getBox());
        jpatcher_boxspan(patcher, view, static_cast<long>(atoms.size()), atoms.data(), &span);
    }
    for (int i = movingBoxes.size(); --i >= 0;) {
        BoxComponent *c = movingBoxes[i];
        t_rect start = startRect(c, t_rect{});
        // The font size is passed as 0 when no step scaled the font.
        jpatchercontroller_finishmoveorsizebox(controller, c->getBox(), kind, &start,
                                               startProp(c, PROP_START_FONTSIZE, 0));
        // Properties left behind would leak into the next gesture: a stale font size, for
        // instance, would be set on the box at its next plain sizing step.
        for (const juce::Identifier *id :
             {&PROP_START_X, &PROP_START_Y, &PROP_START_WIDTH, &PROP_START_HEIGHT, &PROP_START_FONTSIZE})
            c->getProperties().remove(*id);
        if (!movedInOneStep)
            c->repaint();
    }
    movingBoxes.clear();
    // Closed only after every box has handed over its change, so that all of them fall into one
    // undo step.
    if (gesture.transactionOpen) {
        jpatchercontroller_endtransaction(controller);
        gesture.transactionOpen = false;
    }
    setEditingGesture(false);
    if (!any)
        return;
    t_rect visible{};
    object_method(view, gensym("getvisiblecanvasrect"), &visible);
    // If part of the moved boxes is still in view, the canvas bounds are updated without scrolling
    // to them; only when they lie wholly outside does the viewport go after them.
    if (jgraphics_rectintersectsrect(&span, &visible))
        doUpdateBounds(false);
    else
        scrollViewportToShow(span, true);
}

// ---- Drag-over badges ----------------------------------------------------------------------

// The boxes shown with a badge by the last update, for every canvas.
static juce::Array<juce::Component::SafePointer<BoxComponent>> s_dragoverBadged;

void PatcherComponent::updateDragoverFeedback(bool ending)
{
    if (!ending && !moving && sizingMode == SizeNone)
        return;
    // A badge shown at the step of a move in one step would go at its end,
    // before anything paints: the end only takes away what an earlier
    // gesture left.
    if (!ending && movedInOneStep)
        return;
    juce::Component *tools = patchingToolsLayer.get();
    // Looks the badge up among the children each time and returns null when the box has none.
    // showBadge then makes one, and deleteBadge does nothing, as deleting null is allowed.
    auto badgeOf = [tools](BoxComponent *c) -> juce::Component * {
        const juce::String id = badgeIdOf(c->getBox());
        for (juce::Component *child : tools->getChildren())
            if (child->getComponentID() == id)
                return child;
        return nullptr;
    };
    auto showBadge = [tools, &badgeOf](BoxComponent *c) {
        juce::Component *badge = badgeOf(c);
        if (!badge) {
            badge = new DragoverBadge(badgeIdOf(c->getBox()));
            tools->addAndMakeVisible(badge);
        }
        // Set at every step, because the box under the badge may have moved or changed size since
        // the badge was made.
        badge->setBounds(c->getBounds());
    };
    auto deleteBadge = [&badgeOf](BoxComponent *c) { delete badgeOf(c); };

    t_symbol *test = gensym("testdragoverfeedback");
    fillMoveCaches();
    struct {
        long count;
        t_atom *atoms;
    } candidates{static_cast<long>(dragoverCandidates.size()), dragoverCandidates.data()};
    juce::Array<juce::Component::SafePointer<BoxComponent>> listed;
    if (candidates.count > 0) {
        t_symbol *kind = rectKindOf(getPresentation());
        std::vector<t_atom> hits(static_cast<size_t>(candidates.count));
        // Every moving box that is itself a candidate: as many as move.
        std::vector<BoxComponent *> selfCandidates;
        // Each call starts from a fresh copy of all candidates, as the call below works on the
        // array and count it is given. hits is shared and holds only the latest answer, so a call
        // must not be made while an earlier answer is still being read.
        auto intersecting = [&](t_object *box, long &n) {
            t_rect r{};
            n = 0;
            if (jbox_get_rect_for_sym(box, kind, &r) != 0)
                return;
            std::memcpy(hits.data(), candidates.atoms, sizeof(t_atom) * static_cast<size_t>(candidates.count));
            n = candidates.count;
            jpatcher_rectintersectsboxrect(patcher, &r, kind, &n, hits.data());
        };
        for (BoxComponent *m : movingBoxes) {
            long n = 0;
            intersecting(m->getBox(), n);
            bool answered = false;
            for (long i = 0; i < n; ++i) {
                t_object *o = static_cast<t_object *>(atom_getobj(&hits[static_cast<size_t>(i)]));
                // A moving candidate meets its own rectangle. It is not asked about itself but
                // noted for the second loop, which runs later because it would overwrite hits
                // here.
                if (o == m->getBox()) {
                    selfCandidates.push_back(m);
                    continue;
                }
                // One yes is enough for the badge, and after it no further box is asked. The loop
                // still runs on, since the moving box itself may come later in the list.
                if (!answered && object_method(o, test, m->getBox())) {
                    answered = true;
                    showBadge(m);
                }
            }
            if (ending || !answered)
                deleteBadge(m);
        }
        // The opposite question: here the moving box is asked whether it reacts to the boxes it
        // lies over, and the badge goes on those. They are listed so that the next update can take
        // the badges away once the contact ends.
        if (!ending)
            for (BoxComponent *s : selfCandidates) {
                long n = 0;
                intersecting(s->getBox(), n);
                for (long i = 0; i < n; ++i) {
                    t_object *o = static_cast<t_object *>(atom_getobj(&hits[static_cast<size_t>(i)]));
                    BoxComponent *oc = o != s->getBox() ? boxComponentFromBox(o) : nullptr;
                    if (oc && object_method(s->getBox(), test, o)) {
                        showBadge(oc);
                        listed.addIfNotAlreadyThere(oc);
                    }
                }
            }
    }
    // Takes the badge from boxes that had one at the last update and are not listed now. At an end
    // nothing is listed, so all of them go. The list serves every canvas, so the layer is found
    // from the box itself, and a box deleted meanwhile reads as null.
    for (auto &old : s_dragoverBadged)
        if (BoxComponent *c = old.getComponent())
            if (!listed.contains(old)) {
                if (PatcherComponent *canvas = c->findParentComponentOfClass<PatcherComponent>())
                    if (juce::Component *layer = canvas->getPatchingToolsLayer()) {
                        const juce::String id = badgeIdOf(c->getBox());
                        for (juce::Component *child : layer->getChildren())
                            if (child->getComponentID() == id) {
                                delete child;
                                // The loop must stop here: deleting the child takes it out of the
                                // very list being walked.
                                break;
                            }
                    }
            }
    s_dragoverBadged = listed;
    if (ending)
        dropMoveCaches();
}

// ---- A box dropped into a cord -------------------------------------------------------------

PatchlineComponent *PatcherComponent::getDragOverLine() const { return dragOverLine.getComponent(); }

void PatcherComponent::clearDragBoxOverLineState()
{
    // Without a lit cord there is nothing to undo, so this can be called at any time. The hit test
    // does so at every step, before it looks for a new cord.
    PatchlineComponent *line = dragOverLine.getComponent();
    if (!line)
        return;
    if (selectedBoxes.getNumSelected() == 1)
        if (auto *box = dynamic_cast<BoxComponent *>(selectedBoxes.getSelectedItem(0))) {
            box->setHilitedInletOutlet(-1, false);
            box->setHilitedInletOutlet(-1, true);
        }
    line->hiliteConnectedInletAndOutlet(false);
    line->getProperties().remove("droptarget");
    line->updateBadge();
    if (line->hasTemporaryBadge())
        line->deleteTemporaryBadge();
    line->repaint();
    dragOverLine = nullptr;
    dragOverLineSegment = 0;
}

void PatcherComponent::handleDragBoxOverLineHitTest()
{
    clearDragBoxOverLineState();
    if (selectedBoxes.getNumSelected() != 1 || !modsNow().isShiftDown() || getPresentation())
        return;
    auto *component = dynamic_cast<BoxComponent *>(selectedBoxes.getSelectedItem(0));
    if (!component)
        return;
    t_object *box = component->getBox();
    t_jbox *jb = component->getJBox();
    // The box goes into the cord by its first inlet and first outlet, so it needs at least one of
    // each.
    if (jbox_numinlets(jb) < 1 || jbox_numoutlets(jb) < 1)
        return;
    long in = 0, out = 0;
    jpatcher_getboxconnectioncounts(patcher, box, &in, &out);
    // A box that already has cords of its own is not offered for insertion.
    if (in || out)
        return;
    const t_rect r = component->getBoxRect();
    t_rect io = r;
    double radius = 0;
    jbox_ioplacement(jb, nullptr, 0, &io, &radius, 0);
    // The tested point is the middle of the rectangle left in io, taken from the box's corner.
    // With the box at x 100, io.x 5 and io.width 8, px is 109.
    const double px = r.x + io.x + io.width / 2, py = r.y + io.y + io.height / 2;
    t_object *cord = nullptr;
    long segment = 0;
    jpatcher_hittest_line(patcher, view, &cord, &segment, px, py);
    if (!cord)
        return;
    t_object *src = jpatchline_get_box1(cord), *dst = jpatchline_get_box2(cord);
    // Both new cords must be allowed: from the cord's source outlet to the box's inlet 0, and from
    // the box's outlet 0 to the cord's destination inlet. If either is refused, the cord is not
    // lit, and a release then changes nothing.
    if (!src || !dst ||
        !jbox_outletcanconnecttoinlet(jb, reinterpret_cast<t_jbox *>(src), jpatchline_get_outletnum(cord), 0) ||
        !jbox_outletcanconnecttoinlet(reinterpret_cast<t_jbox *>(dst), jb, 0, jpatchline_get_inletnum(cord)))
        return;
    PatchlineComponent *line = patchlineComponentFromLine(cord);
    if (!line)
        return;
    dragOverLine = line;
    // Kept for the release, where it decides which midpoints go to which of the two new cords.
    dragOverLineSegment = segment;
    line->hiliteConnectedInletAndOutlet(true);
    line->getProperties().set("droptarget", true);
    line->updateBadge();
    line->showTemporaryBadge();
    line->repaint();
    component->setHilitedInletOutlet(0, false);
    component->setHilitedInletOutlet(0, true);
}

void PatcherComponent::handleDragBoxOverLineMouseUp()
{
    PatchlineComponent *line = dragOverLine.getComponent();
    auto *component = selectedBoxes.getNumSelected() == 1 ? dynamic_cast<BoxComponent *>(selectedBoxes.getSelectedItem(0)) : nullptr;
    if (!line || !component) {
        clearDragBoxOverLineState();
        return;
    }
    // Everything needed from the old cord is read here, its ends, midpoints and colour, because
    // the cord is removed below.
    t_object *cord = line->getLine(), *box = component->getBox();
    t_object *src = jpatchline_get_box1(cord), *dst = jpatchline_get_box2(cord);
    const long outlet = jpatchline_get_outletnum(cord), inlet = jpatchline_get_inletnum(cord);
    long midCount = 0;
    t_atom *mids = nullptr;
    object_attr_getvalueof(cord, gensym("midpoints"), &midCount, &mids);
    t_jrgba colour{};
    object_attr_getjrgba(cord, gensym("patchlinecolor"), &colour);
    const long inherited = object_isdefaultattribute(cord, gensym("patchlinecolor"));
    // Copied before the state is cleared, since clearing sets the segment back to 0.
    const long segment = dragOverLineSegment;
    clearDragBoxOverLineState();

    t_atom old;
    atom_setobj(&old, cord);
    jpatchercontroller_removelines(controller, 1, &old);
    jpatchercontroller_connectobjects(controller, src, outlet, box, 0, nullptr);
    jpatchercontroller_connectobjects(controller, box, 0, dst, inlet, nullptr);
    // The new cords are looked up by their ends. Either may be null if the connection was not
    // made, so each later use tests for it.
    t_object *first = jpatcher_getpatchline(patcher, src, outlet, box, 0);
    t_object *second = jpatcher_getpatchline(patcher, box, 0, dst, inlet);
    for (t_object *made : {first, second})
        if (made) {
            t_atom a;
            atom_setobj(&a, made);
            jpatchercontroller_setcolorattr(controller, 1, &a, gensym("patchlinecolor"), inherited, &colour);
        }
    if (midCount > 0) {
        // Midpoints are x and y pairs, so a drop on segment n has n points, or 2n atoms, before
        // it. With three midpoints (6 atoms) and segment 1, split is 2: the first cord gets one
        // point and the second the other two. The bounds keep split between 0 and midCount.
        const long split = std::min(midCount, 2 * std::max(segment, 0L));
        t_atom target;
        if (split > 0 && first) {
            atom_setobj(&target, first);
            jpatchercontroller_setattr(controller, 1, &target, gensym("midpoints"), 0, split, mids);
        }
        if (midCount - split > 0 && second) {
            atom_setobj(&target, second);
            jpatchercontroller_setattr(controller, 1, &target, gensym("midpoints"), 0, midCount - split, mids + split);
        }
    }
    // Freed last, as both calls above read from this array, the second from its middle.
    if (mids)
        sysmem_freeptr(mids);
}
