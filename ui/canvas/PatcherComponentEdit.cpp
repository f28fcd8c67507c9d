// The edit commands on the canvas (Cut, Copy, Paste, Paste Here, Clear,
// Duplicate, Reference): the box whose text is being edited takes them
// first, then an object holding the keyboard focus (in a locked view, or
// when it claims the focus continuously), else the selection through the
// patcher's controller, which makes every change one undoable step. Also
// the selection's counts for the menus, its colour and the box being
// edited. Main thread only.
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/boxspan.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphicsgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

bool mapping(t_object *view) { return object_attr_getlong(view, gensym("ismappingenabled")) != 0; }

// The selected boxes' objects as atoms, freed with the holder.
struct Selected {
    // Both stay zero when the query fails, so callers need to test only the count.
    long count = 0;
    t_atom *atoms = nullptr;
    explicit Selected(PatcherComponent &c)
    {
        if (c.getSelectedBoxes(&count, &atoms) != 0) {
            count = 0;
            atoms = nullptr;
        }
    }
    ~Selected()
    {
        if (atoms)
            sysmem_freeptr(atoms);
    }
    // A copy would free the same block a second time.
    Selected(const Selected &) = delete;
    Selected &operator=(const Selected &) = delete;
};

}  // namespace

// ---- The box being edited ------------------------------------------------------------------

BoxComponent *PatcherComponent::endEditBox()
{
    // The edited box is kept by the outermost canvas, so this may end an edit in a nested patcher.
    // Null comes back when nothing was being edited or the box can't be found afterwards.
    BoxComponent *edit = getOutermostPatcherComponent()->getCurrentEditBox();
    if (!edit)
        return nullptr;
    t_object *editPatcher = jbox_get_patcher(edit->getBox());
    // Taken before endEdit, because neither the component nor its box pointer is relied on after
    // it; the box is looked up afresh by its moniker.
    t_dictionary *moniker = jpatcher_monikerforobject(editPatcher, edit->getBox());
    edit->endEdit();
    BoxComponent *found = nullptr;
    if (moniker) {
        if (t_object *box = jpatcher_objectformoniker(editPatcher, reinterpret_cast<t_object *>(moniker)))
            found = boxComponentFromBox(box);
        object_free(moniker);
    }
    return found;
}

void PatcherComponent::setCurrentEditBox(BoxComponent *box)
{
    PatcherComponent *outer = getOutermostPatcherComponent();
    // The former box redraws without its editing look; setting the same box again skips this but
    // still notifies below.
    if (BoxComponent *old = outer->getCurrentEditBox(); old && old != box) {
        old->invalidateFrame();
        old->repaint();
    }
    outer->currentEditBox = box;
    if (t_object *attr = static_cast<t_object *>(object_attr_get(view, gensym("editbox"))))
        object_notify(view, gensym("attr_modified"), attr);
}

// ---- Who a command is for ------------------------------------------------------------------

BoxComponent *PatcherComponent::editTargetOfCommand() { return getOutermostPatcherComponent()->getCurrentEditBox(); }

// True means the command is used up, even when the object has no method for the message; the
// selection must then be left alone.
bool PatcherComponent::sendToFocusedObject(t_symbol *message)
{
    juce::Component *c = juce::Component::getCurrentlyFocusedComponent();
    while (c && !dynamic_cast<BoxComponent *>(c))
        c = c->getParentComponent();
    // The loop stops only at null or at a BoxComponent, so the plain cast holds.
    auto *focused = static_cast<BoxComponent *>(c);
    // The box must lead back to this very component through this canvas's own lookup; otherwise
    // the focus belongs elsewhere.
    if (!focused || boxComponentFromBox(focused->getBox()) != focused)
        return false;
    t_object *object = jbox_get_object(focused->getBox());
    if (!object)
        return false;
    t_symbol *claim = gensym("unlockedinteraction_continuousfocus");
    // In an unlocked view the object is asked, and must answer non-zero; a locked view needs no
    // claim.
    if (!getLocked() && !(BoxComponent::objectHasMethod(object, claim) && object_method(object, claim)))
        return false;
    if (BoxComponent::objectHasMethod(object, message))
        object_method(object, message, view);
    return true;
}

// Steps 1 to 3 of Cut, Copy, Paste and Clear: true when the command went
// to the edited box or a focused object, or mapping mode stops it.
bool PatcherComponent::commandTakenBeforeSelection(void (BoxComponent::*editCommand)(), t_symbol *objectMessage)
{
    if (mapping(view))
        return true;
    if (BoxComponent *edit = editTargetOfCommand()) {
        (edit->*editCommand)();
        return true;
    }
    // The mode is read again because asking the focused object may have run its code.
    return sendToFocusedObject(objectMessage) || mapping(view);
}

void PatcherComponent::menu_cut()
{
    if (commandTakenBeforeSelection(&BoxComponent::menu_cut, gensym("bcut")))
        return;
    Selected s(*this);
    if (s.count > 0)
        jpatchercontroller_cutboxes(controller, s.count, s.atoms);
}

void PatcherComponent::menu_copy(bool compressed)
{
    if (commandTakenBeforeSelection(&BoxComponent::menu_copy, gensym("bcopy")))
        return;
    Selected s(*this);
    if (s.count > 0)
        jpatchercontroller_copyboxes(controller, s.count, s.atoms, compressed ? 1 : 0);
}

void PatcherComponent::menu_paste(bool contextual)
{
    if (commandTakenBeforeSelection(&BoxComponent::menu_paste, gensym("bpaste")))
        return;
    // Cords are deselected only once the paste is certain to go to the patcher, not to edited text
    // or a focused object.
    selectedLines.deselectAll();
    jpatchercontroller_setpatcherview(controller, view);
    if (contextual) {
        // lastMousePosition is kept in content coordinates, so it has to be converted for the
        // controller.
        const juce::Point<double> at = zoomController->contentToCanvas(lastMousePosition);
        jpatchercontroller_pasteat(controller, at.x, at.y);
    } else {
        jpatchercontroller_paste(controller);
    }
    jpatchercontroller_setpatcherview(controller, nullptr);
}

void PatcherComponent::menu_clear()
{
    if (!commandTakenBeforeSelection(&BoxComponent::menu_clear, gensym("bclear")))
        deleteSelection();
}

void PatcherComponent::menu_dup()
{
    if (mapping(view) || getLocked())
        return;
    // Text being edited is finished first and its box joins the selection, so that it is
    // duplicated as well.
    if (editTargetOfCommand())
        if (BoxComponent *edited = endEditBox())
            selectedBoxes.addToSelection(edited);
    // Asked again, since ending the edit can change both the mode and the selection.
    if (mapping(view) || selectedBoxes.getNumSelected() == 0)
        return;
    Selected s(*this);
    if (s.count == 0)
        return;
    t_rect span{};
    jpatcher_boxspan(patcher, view, s.count, s.atoms, &span);
    jpatchercontroller_setpatcherview(controller, view);
    // Repeats the user's last move: if the previous span began at x 100 and this one begins at
    // 130, stepX is 30 and becomes the offset of the new copies. An empty rectangle means there is
    // no earlier duplicate to measure from.
    if (lastDuplicateRect.width != 0 || lastDuplicateRect.height != 0) {
        const double stepX = span.x - lastDuplicateRect.x, stepY = span.y - lastDuplicateRect.y;
        t_rect visible{};
        object_method(view, gensym("getvisiblecanvasrect"), &visible);
        // With the preference on, the step is used only if the next top left corner would still be
        // visible; otherwise the controller's own offset stays in force.
        if (!preferences_getlong("constrainduplicates") ||
            jgraphics_ptinrect(span.x + stepX, span.y + stepY, visible)) {
            jpatcher_setoffset(patcher, stepX, stepY);
            jpatchercontroller_disableoffset(controller, 1);
        }
    }
    selectedLines.deselectAll();
    jpatchercontroller_duplicateboxes(controller, s.count, s.atoms);
    jpatchercontroller_setpatcherview(controller, nullptr);
    // Undone whether or not it was set above, so later commands get the controller's usual offset.
    jpatchercontroller_disableoffset(controller, 0);
    // This is the span of the boxes just copied, not of their copies; the next call measures its
    // step from here.
    lastDuplicateRect = span;
}

void PatcherComponent::handle_scale_menu(BoxScalingComponent::Mode mode)
{
    // Choosing the mode already shown turns the handles off.
    if (scalingHandles && scalingHandles->getScaleMode() == mode) {
        removeScalingHandles();
        return;
    }
    removeScalingHandles();
    // Set after the removal above, which it would block. Until this method returns,
    // removeScalingHandles does nothing, so selection updates set off here can't delete the new
    // handles.
    const juce::ScopedValueSetter<bool> making(makingScalingHandles, true);
    scalingHandles = std::make_unique<BoxScalingComponent>(this, mode, 0, nullptr, true);
    selectedBoxes.updateSelectionForView();
}

void PatcherComponent::removeScalingHandles()
{
    if (makingScalingHandles || !scalingHandles)
        return;
    if (mouseDownComponent.getComponent() != scalingHandles.get()) {
        scalingHandles.reset();
        return;
    }
    // Its own handler is running: it goes once the handler has returned.
    std::shared_ptr<BoxScalingComponent> pressed(scalingHandles.release());
    // The release has already emptied the field, so new handles can be made at once. The
    // callback's copy keeps the old ones alive until the message loop runs it; a shared pointer is
    // used because the callback must be copyable.
    juce::MessageManager::callAsync([pressed] {});
}

juce::Point<double> PatcherComponent::getLastPressPoint() const
{
    return componentPositionToCanvas(content.get(), gesture.pressPoint.x, gesture.pressPoint.y);
}

void PatcherComponent::menu_reference()
{
    // Selected boxes come first, then the text being edited, then the application's browser. Each
    // step that applies ends the search, even if it found nothing to open.
    if (!mapping(view) && selectedBoxes.getNumSelected() > 0) {
        Selected s(*this);
        for (long i = 0; i < s.count; ++i)
            if (t_object *box = static_cast<t_object *>(atom_getobj(s.atoms + i)))
                if (BoxComponent::objectHasMethod(box, gensym("reference")))
                    object_method(box, gensym("reference"));
        return;
    }
    if (BoxComponent *edit = editTargetOfCommand()) {
        // The whole edited text is taken as the class name to look up.
        if (TextfieldComponent *field = edit->getTextfieldComponent())
            if (t_object *text = field->getTextfield())
                if (BoxComponent::objectHasMethod(text, gensym("getptr")))
                    if (auto *name = static_cast<const char *>(object_method(text, gensym("getptr"))); name && *name)
                        classname_openrefpage(name);
        return;
    }
    if (t_object *app = gensym("kiv")->s_thing)
        if (BoxComponent::objectHasMethod(app, gensym("showunibrowser")))
            object_method(app, gensym("showunibrowser"));
}

// ---- The selection's counts and colour -----------------------------------------------------

void PatcherComponent::menu_selectioninfo(t_pvselinfo *info)
{
    if (!info)
        return;
    // Slots 0 to 22 are filled here, except 8, which keeps whatever the caller put there.
    long long *n = info->counters;
    for (int i = 0; i < 23; ++i)
        if (i != 8)
            n[i] = 0;
    t_symbol *space = object_attr_getsym(patcher, gensym("classnamespace"));
    // Counts every selected item, including those the loop skips for having no cord.
    n[1] = selectedLines.getNumSelected();
    for (SelectableComponent *s : selectedLines) {
        auto *lc = dynamic_cast<PatchlineComponent *>(s);
        t_object *line = lc ? lc->getLine() : nullptr;
        if (!line)
            continue;
        n[3] += jpatchline_get_hidden(line) ? 1 : 0;
        if (t_object *tap = jpatchline_get_wiretap(line)) {
            // Flags of 3 raise 14, 15 and 16, while flags of 4 raise only 16; slot 13 rises for
            // any wiretap.
            const long flags = wiretap_get_flags(tap);
            ++n[13];
            n[14] += (flags & 1) ? 1 : 0;
            n[15] += (flags & 2) ? 1 : 0;
            n[16] += flags ? 1 : 0;
        }
        n[19] += jpatchline_get_nummidpoints(line) > 0 ? 1 : 0;
        n[20] += object_attr_getlong(line, gensym("disabled")) ? 1 : 0;
        n[21] += jpatchline_issignaltype(line) ? 1 : 0;
    }
    n[0] = selectedBoxes.getNumSelected();
    t_symbol *firstClass = nullptr;
    bool oneClass = true;
    // Looked up once: the loop runs for every selected box at each menu update.
    static t_symbol *const ignoreclick = gensym("ignoreclick"), *const usercanset = gensym("usercanset"),
                           *const infomethod = gensym("info"), *const bfixwidth = gensym("bfixwidth"),
                           *const dblclick = gensym("dblclick");
    t_symbol *const patcherclass = space == gensym("box") ? gensym("jpatcher") : gensym("tyx");
    for (SelectableComponent *s : selectedBoxes) {
        auto *bc = dynamic_cast<BoxComponent *>(s);
        t_object *box = bc ? bc->getBox() : nullptr;
        if (!box)
            continue;
        t_object *object = jbox_get_object(box);
        n[2] += jbox_get_hidden(box) ? 1 : 0;
        const bool ignores = jbox_get_ignoreclick(box) != 0;
        n[4] += ignores ? 0 : 1;
        if (ignores)
            if (t_object *attr = static_cast<t_object *>(object_attr_get(box, ignoreclick)))
                n[5] += object_attr_getlong(attr, usercanset) ? 1 : 0;
        n[6] += jbox_get_background(box) ? 1 : 0;
        t_jrgba colour{};
        // Only the success of the call counts; the colour itself is thrown away.
        n[7] += jbox_get_color(box, &colour) == 0 ? 1 : 0;
        n[9] += jbox_get_understanding(box, infomethod) ? 1 : 0;
        n[10] += BoxComponent::objectHasMethod(box, bfixwidth) ? 1 : 0;
        // A box without an object is judged by its own class.
        n[11] += object_classname(object ? object : box) == patcherclass ? 1 : 0;
        n[12] += jbox_get_presentation(box) ? 1 : 0;
        n[22] += jbox_get_understanding(box, dblclick) ? 1 : 0;
        t_symbol *boxclass = object_classname(box);
        if (!firstClass)
            firstClass = boxclass;
        else if (boxclass != firstClass)
            oneClass = false;
    }
    // Boxes decide when there are any: two classes give 0 even with cords selected. Cords alone
    // give 1, an empty selection 0.
    n[17] = n[0] > 0 ? (oneClass ? 1 : 0) : (n[1] > 0 ? 1 : 0);
    n[18] = getOutermostPatcherComponent()->getCurrentEditBox() ? 1 : 0;
}

// Returns 1 whenever there is a target, even if its colour couldn't be read; *c is then unchanged,
// so callers should preset it. The first selected cord goes before any box.
int PatcherComponent::getColorOfSelection(t_jrgba *c)
{
    if (mapping(view))
        return 0;
    t_object *target = nullptr;
    if (selectedLines.getNumSelected() > 0) {
        if (auto *lc = dynamic_cast<PatchlineComponent *>(selectedLines.getSelectedItem(0)))
            target = lc->getLine();
    } else if (selectedBoxes.getNumSelected() > 0) {
        if (auto *bc = dynamic_cast<BoxComponent *>(selectedBoxes.getSelectedItem(0)))
            target = bc->getBox();
    }
    if (!target)
        return 0;
    t_symbol *name = object_attr_getsym(target, gensym("colorattrname"));
    if (!name || name == gensym(""))
        name = gensym("color");
    // Read into a local first, so a failed read can't disturb the caller's value.
    t_jrgba colour{};
    if (c && object_attr_getcolor(target, name, &colour) == 0)
        *c = colour;
    return 1;
}
