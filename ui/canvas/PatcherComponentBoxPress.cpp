// The canvas's side of presses on boxes: who takes a press (the canvas or
// the box's object), the selection a press makes, text editing on click,
// connections started from inlets and outlets, moves and sizes by drag,
// duplicating by Option-drag and pulling a box out of its cords by
// Shift-drag. Each handler answers whether the box's object should see the
// event too. Main thread only.
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgroup.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

// Selecting, moving and releasing a box treat these two kinds alike; boxPressTakesIt tells them
// apart, since a plain press in the editing zone stays with the canvas.
bool isBoxContentKind(int kind) { return kind == HitBoxContent || kind == HitBoxForEditing; }

bool anyModifier(const juce::ModifierKeys &m)
{
    return m.isShiftDown() || m.isCommandDown() || m.isAltDown() || m.isCtrlDown() || m.isPopupMenu();
}

}  // namespace

// Step 3 of a press: whether the box's object takes it rather than the
// canvas (a cord under the mouse is looked at by the caller).
bool PatcherComponent::boxPressTakesIt(BoxComponent *component, int kind, bool interactionStarts,
                                       const juce::ModifierKeys &mods) const
{
    if (getLocked())
        return true;
    // Tested before the Command rule below, so in an unlocked view a sizing handle still sizes
    // with Command down, and a press made while cords are pending still reaches them.
    if (kind == HitSizingHandle || !pendingLines.isEmpty())
        return false;
    // This comes before the inlet and outlet test, so a Command press on an outlet goes to the
    // object unless the box ignores clicks.
    if (!jbox_get_ignoreclick(component->getBox()) && (mods.isCommandDown() || interactionStarts))
        return true;
    if (kind == HitInlet || kind == HitOutlet || kind == HitBoxForEditing)
        return false;
    if (component == getCurrentUseBox())
        return true;
    const bool autolocked = getAutoLockUnselected(component);
    if (!(kind == HitBoxContent && autolocked))
        return false;
    // A selected box stays with the canvas so that it can be dragged, unless operateselected is
    // on; Shift stays there too because it changes the selection.
    if ((object_attr_getlong(view, gensym("operateselected")) == 0 && component->isSelected()) || mods.isShiftDown())
        return false;
    // An Alt press is the canvas's: a drag then duplicates and a release without a drag opens
    // help. With no modifier, a content press on an unselected auto-locked box gets this far and
    // goes to the object.
    return !mods.isAltDown();
}

// The selection rules of a press on a box's content or editing zone.
void PatcherComponent::applyBoxPressSelection(const juce::MouseEvent &event, BoxComponent *component, bool fromBox)
{
    const juce::ModifierKeys mods = event.mods;
    const bool wasSelected = component->isSelected();
    // Shift on a box that is already selected changes nothing yet. The release deselects it, and
    // selectedByThisPress keeps the release from removing a box that this same press added.
    if (mods.isShiftDown() && !mods.isAltDown()) {
        if (!wasSelected) {
            juce::Array<SelectableComponent *> now;
            for (SelectableComponent *c : selectedBoxes)
                now.add(c);
            now.add(component);
            selectedBoxes.setSelectedComponents(now);
            selectedByThisPress = true;
        }
        return;
    }
    // A box that was already selected keeps the selection as it is, so a drag moves all the
    // selected boxes; a third click narrows it again. handleBoxGroup runs only when the first part
    // holds, and when it returns true it has already set the selection.
    if ((!wasSelected || event.getNumberOfClicks() >= 3) && !handleBoxGroup(component)) {
        selectedLines.deselectAll();
        groupIndividualSelection = nullptr;
        selectedBoxes.setSelectedComponents({component});
    }
    const bool single = event.getNumberOfClicks() <= 1;
    // This only records the wish to edit; mouseUp acts on it if the box was neither moved nor
    // duplicated. wasSelected is the state before this press, so with the preference off a first
    // click selects and a later one edits. On a double click, a box that wants double clicks isn't
    // edited while autolockunselected is on.
    editOnClick = (wasSelected || preferences_getlong("selecttextonclick_patching")) && component->canEdit() &&
                  fromBox && !anyModifier(mods) &&
                  (groupIndividualSelection == nullptr || groupIndividualSelection == component) &&
                  (single || !object_attr_getlong(view, gensym("autolockunselected")) ||
                   !component->boxWantsDoubleClick());
}

// A press selecting a grouped box selects its whole group, or, while one
// box of that group is selected on its own, moves that individual
// selection to this box. False for a box in no group.
bool PatcherComponent::handleBoxGroup(BoxComponent *component)
{
    long n = 0;
    t_atom *boxes = nullptr;
    if (jboxgroup_boxes_forbox(component->getBox(), &n, &boxes) != 0 || n == 0) {
        if (boxes)
            sysmem_freeptr(boxes);
        return false;
    }
    // The whole list is scanned before anything is selected, because the individually selected
    // member may stand anywhere in it. Boxes with no component here are left out.
    bool individual = false;
    juce::Array<SelectableComponent *> whole;
    for (long i = 0; i < n; ++i) {
        BoxComponent *member = boxComponentFromBox(static_cast<t_object *>(atom_getobj(boxes + i)));
        individual = individual || (groupIndividualSelection && member == groupIndividualSelection);
        if (member)
            whole.add(member);
    }
    sysmem_freeptr(boxes);
    selectedLines.deselectAll();
    // In a group of A, B and C with A selected on its own, a press on B selects B alone; with no
    // individual selection it selects all three.
    if (individual) {
        groupIndividualSelection = component;
        selectedBoxes.setSelectedComponents({component});
    } else {
        groupIndividualSelection = nullptr;
        selectedBoxes.setSelectedComponents(whole);
    }
    return true;
}

// The end of a press on a box, by its release or by the box going: a size
// or move in progress ends, the open step closes, the press's flags clear.
void PatcherComponent::endBoxGesture()
{
    gesture.previousDragMode = gesture.dragMode;
    gesture.dragMode = 0;
    editOnClick = duplicated = selectedByThisPress = boxMovedOrSized = false;
    // Sizing and moving end while the transaction is still open, so whatever they do on ending
    // belongs to the same step as the drag.
    if (sizingMode != SizeNone)
        endSizeBoxes();
    if (moving)
        endMoveBoxes();
    // The flag pairs each end with the begin made in mouseDrag; a press that opened no transaction
    // must not close one.
    if (gesture.transactionOpen) {
        jpatchercontroller_endtransaction(controller);
        gesture.transactionOpen = false;
    }
}

// Settles first whether the object takes the press. If not, the canvas tries pending cords, then a
// cord under the mouse, then the end of text editing, and last the part of the box that was hit.
// The drag and the release go by the gesture fields set here.
bool PatcherComponent::mouseDown(const juce::MouseEvent &event, BoxComponent *component, int kind, long number,
                                 bool fromBox, bool interactionStarts)
{
    if (!component)
        return false;
    if (gesture.pressInProgress)
        return getLocked() || getAutoLockUnselected(component);
    // Turns null when the component is deleted. Notifications, listeners and the end of an edit
    // can all lead to that, so it is tested again after them and before the component is used.
    juce::Component::SafePointer<BoxComponent> alive(component);
    // The event names the box component, which the object may free from
    // here on: what it tells is read first.
    const juce::Point<int> pressPoint = event.getEventRelativeTo(content.get()).getPosition();
    beginMouseDown(event, component);
    gesture.lockedPress = getLocked();
    gesture.pressPoint = pressPoint;
    object_notify(view, gensym("startdrag"), nullptr);
    gesture.popupToggle = false;
    if (!alive)
        return false;

    bool objectTakes = boxPressTakesIt(component, kind, interactionStarts, event.mods);
    long segment = 0;
    PatchlineComponent *lineUnder = nullptr;
    // In an unlocked view a cord under the mouse overrides the object's claim, even for a Command
    // press.
    if (!getLocked()) {
        lineUnder = getPatchLineForMouseEvent(event, &segment);
        if (lineUnder)
            objectTakes = false;
    }
    if (objectTakes) {
        // This attribute marks the press as the object's: mouseDrag passes events on while it is
        // set, and mouseUp sets it back to 0.
        object_attr_setlong(view, gensym("unlockedinteraction"), 1);
        if (kind != HitSizingHandle)
            if (BoxComponent *edit = getOutermostPatcherComponent()->getCurrentEditBox())
                edit->endEdit();
        return alive != nullptr;
    }
    if (!alive)
        return false;

    // The hit kind becomes the drag mode, which picks the branch in mouseDrag. The number is the
    // inlet or outlet index, or for a sizing handle the handle that beginSizeBoxes is given.
    gesture.dragMode = kind;
    gesture.pressNumber = number;
    if (!pendingLines.isEmpty()) {
        pressWhilePending(event, component);
        return false;
    }
    // Inlets, outlets and sizing handles win over a cord lying across them.
    if (kind != HitInlet && kind != HitOutlet && lineUnder && kind != HitSizingHandle) {
        handleClickOnPatchline(event, lineUnder, segment);
        return false;
    }
    PatcherComponent *outer = getOutermostPatcherComponent();
    if (BoxComponent *edit = outer->getCurrentEditBox()) {
        if (edit == component) {
            if (kind != HitOutlet && kind != HitSizingHandle) {
                // Ending the edit gives back the component to go on with, which may be another one
                // or null, so the guard and mouseDownComponent must follow it.
                component = endEditBox();
                alive = component;
                if (!component)
                    return false;
                mouseDownComponent = component;
            }
        } else {
            endEditBox();
            if (!alive)
                return false;
        }
    }

    updateMouseNearParameters(kind, component, number);
    // The drag and the release test these saved modifiers, so letting go of Alt or Shift midway
    // doesn't change what the gesture does.
    gesture.pressMods = event.mods;
    duplicated = false;
    boxMovedOrSized = false;
    if (kind == HitOutlet) {
        startConnectionFromBox(event, component->getBox(), number, true);
    } else if (kind == HitInlet) {
        // A popup click on an inlet shows the box's inlet menu.
        if (event.mods.isPopupMenu()) {
            notifyListeners([this](PatcherComponentListener &l) { l.mouseDownOverBox(this); });
            if (alive)
                alive->showInletMenu(0, 0);
        } else
            startConnectionFromBox(event, component->getBox(), number, false);
    } else if (kind != HitNothing) {
        notifyListeners([this](PatcherComponentListener &l) { l.mouseDownOverBox(this); });
        if (alive && isBoxContentKind(kind))
            applyBoxPressSelection(event, component, fromBox);
    }
    if (!alive)
        return false;
    // The starting point for the drag: mouseDrag ignores events until the position differs from
    // lastPoint.
    gesture.lastPoint = gesture.pressPoint;
    mouseHistory.clear();
    lastMousePosition = gesture.pressPoint;
    addCanvasPointToHistory(zoomController->contentToCanvas(gesture.pressPoint).toFloat());
    return false;
}

// Works out the offset from the press and hands it to the gesture under way. Pending cords come
// first, then a cord segment, then moving boxes, then sizing them.
bool PatcherComponent::mouseDrag(const juce::MouseEvent &event, BoxComponent *component)
{
    if (isCurrentlyBlockedByAnotherModalComponent())
        return false;
    if (!gesture.pressInProgress || !isEventFromPressSource(event))
        return getLocked() || (component && getAutoLockUnselected(component));
    if (object_attr_getlong(view, gensym("unlockedinteraction")))
        return true;
    handleDragAutoScroll(event);
    // Read after the auto-scroll, since scrolling can shift the content under a pointer that is
    // standing still.
    const juce::Point<int> position = event.getEventRelativeTo(content.get()).getPosition();
    if (position == gesture.lastPoint)
        return false;
    const juce::Point<double> now = componentPositionToCanvas(content.get(), position.x, position.y);
    const juce::Point<double> start =
        componentPositionToCanvas(content.get(), gesture.pressPoint.x, gesture.pressPoint.y);
    // The offset is the total since the press, not the step since the last event: from a press at
    // x = 100, events at 130 and 135 give 30 and then 35.
    const double dx = now.x - start.x, dy = now.y - start.y;
    if (!pendingLines.isEmpty()) {
        updatePendingLinesEndpoint(position);
    } else if (gesture.segmentLine) {
        handleDragPatchline(event);
    } else if (isBoxContentKind(gesture.dragMode)) {
        if (gesture.pressMods.isAltDown() && !duplicated) {
            // Set at once so that one press duplicates only once, however many drag events follow.
            duplicated = true;
            // Opened before the copy is made and left open until endBoxGesture, so the copy and
            // the move that follows form one step.
            if (!gesture.transactionOpen) {
                jpatchercontroller_begintransaction_command(controller, gensym("dup"));
                gesture.transactionOpen = true;
            }
            // The call returns the former setting, which is put back once the copy is made.
            const t_atom_long offset = jpatchercontroller_disableoffset(controller, 1);
            clearLastDuplicateRect();
            menu_dup();
            // The open transaction also keeps this from running twice: after an extraction, or
            // after an Alt-drag copy, later events skip it and just move the box.
            jpatchercontroller_disableoffset(controller, offset);
        } else if (selectedBoxes.getNumSelected() == 1 && gesture.pressMods.isShiftDown() &&
                   !gesture.transactionOpen) {
            auto *only = dynamic_cast<BoxComponent *>(selectedBoxes.getSelectedItem(0));
            if (only && canBoxBeExtracted(patcher, only->getBox())) {
                jpatchercontroller_begintransaction_localized(controller, gensym("extract box"));
                gesture.transactionOpen = true;
                extractBox(only->getBox());
            }
        }
        // Begun after any copy or extraction, so the move starts from the boxes as those steps
        // left them.
        if (!moving)
            beginMoveSelectedBoxes(true);
        boxMovedOrSized = true;
        moveBoxes(dx, dy);
        handleDragBoxOverLineHitTest();
    } else if (gesture.dragMode == HitSizingHandle) {
        if (sizingMode == SizeNone) {
            // A box being edited is sized by itself; otherwise the selected boxes are sized
            // together.
            if (BoxComponent *edit = getOutermostPatcherComponent()->getCurrentEditBox()) {
                t_atom a;
                atom_setobj(&a, edit->getBox());
                beginSizeBoxes(1, &a, true, static_cast<int>(gesture.pressNumber));
            } else {
                beginSizeSelectedBoxes(true, static_cast<int>(gesture.pressNumber));
            }
        }
        boxMovedOrSized = true;
        sizeBoxes(dx, dy);
    }
    gesture.lastPoint = position;
    addMousePositionToHistory(event);
    return false;
}

// Finishes what the press began: pending cords first, then a box dropped on a cord, then a plain
// click. Only after that are the gesture's fields reset.
bool PatcherComponent::mouseUp(const juce::MouseEvent &event, BoxComponent *component)
{
    if (!gesture.pressInProgress || !isEventFromPressSource(event))
        return getLocked();
    // The object had this press, so no canvas gesture needs ending; clearing the attribute lets
    // the canvas take the next drag.
    if (object_attr_getlong(view, gensym("unlockedinteraction"))) {
        object_attr_setlong(view, gensym("unlockedinteraction"), 0);
        object_notify(view, gensym("enddrag"), nullptr);
        endPress();
        return true;
    }
    juce::Component::SafePointer<BoxComponent> alive(component);
    // Both values are read now because finishing the cords and endBoxGesture change what they are
    // read from.
    const bool boxPress = isBoxContentKind(gesture.dragMode);
    const bool dealtWithPending = !pendingLines.isEmpty();
    if (dealtWithPending) {
        if (!releaseKeepsPending(event))
            finishPendingLine(event);
    } else if (dragOverLine) {
        handleDragBoxOverLineMouseUp();
    } else if (boxPress && alive && !boxMovedOrSized && !duplicated) {
        // Shift-click toggles: an unselected box was added by the press and stays, while one
        // selected beforehand is removed here.
        if (gesture.pressMods.isShiftDown()) {
            if (!selectedByThisPress && component->isSelected())
                selectedBoxes.deselect(component);
        } else if (gesture.pressMods.isAltDown()) {
            component->help(true);
        } else if (!gesture.pressMods.isPopupMenu() && editOnClick) {
            selectedLines.deselectAll();
            selectedBoxes.deselectAll();
            groupIndividualSelection = nullptr;
            component->beginEdit(nullptr);
        }
    }
    bool skipReset = false;
    if (boxPress && gesture.pressMods.isPopupMenu() && !gesture.pressMods.isAltDown() && !dealtWithPending) {
        if (gesture.popupToggle) {
            gesture.popupToggle = false;
            skipReset = true;
        }
    }
    if (!skipReset) {
        endBoxGesture();
        gesture.pressNumber = 0;
        gesture.segmentLine = nullptr;
        setEditingGesture(false);
        if (!dealtWithPending)
            notifyListeners([this](PatcherComponentListener &l) { l.mouseUpOverBox(this); });
        // A bounds update held back until now is done once the move or size has ended.
        if (isBoundsPending())
            doUpdateBounds(false);
        if (boxPress && gesture.pressMods.isPopupMenu() && !gesture.pressMods.isAltDown() && !dealtWithPending)
            gesture.popupToggle = true;
    }
    object_notify(view, gensym("enddrag"), nullptr);
    endPress();
    return false;
}

// Only a real mouse gets past the first test; touch and pen double-clicks go to the object only in
// a locked view.
bool PatcherComponent::mouseDoubleClick(const juce::MouseEvent &event, BoxComponent *component)
{
    if (event.source.getType() != juce::MouseInputSource::InputSourceType::mouse || !component)
        return getLocked();
    // A double-click picks a grouped box out of its group; elsewhere the
    // group's individual selection clears.
    if (!getLocked() && !event.mods.isCommandDown()) {
        if (jboxgroup_boxisgrouped(component->getBox())) {
            selectedBoxes.deselectAll();
            // Remembering the box lets handleBoxGroup move the individual selection: after a
            // double-click on B, a press on its group mate C selects C alone.
            groupIndividualSelection = component;
            selectedBoxes.setSelectedComponents({component});
            return false;
        }
        groupIndividualSelection = nullptr;
    }
    if (getLocked() || event.mods.isCommandDown())
        return true;
    if (object_attr_getlong(view, gensym("autolockunselected")) && component->boxWantsDoubleClick())
        return true;
    return component == getCurrentUseBox();
}

bool PatcherComponent::mouseWheelMoveOverBox(const juce::MouseEvent &, const juce::MouseWheelDetails &,
                                             BoxComponent *)
{
    return getLocked();
}

// The object gets keys in a locked view, during its own press, or when its box is auto-locked and
// unselected, but in none of these cases while ismappingenabled is on.
bool PatcherComponent::keyPressed(const juce::KeyPress &, BoxComponent *component)
{
    if (!getLocked() && !object_attr_getlong(view, gensym("unlockedinteraction")) &&
        !(component && getAutoLockUnselected(component) && !component->isSelected()))
        return false;
    return !object_attr_getlong(view, gensym("ismappingenabled"));
}
