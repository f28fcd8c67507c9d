// How a canvas follows its patcher: box and cord components made, placed
// in their layer and z-order, shown, hidden and removed as the view passes
// the model's notifications on; the selection turned into deletions.
// Every removal first clears what the canvas holds of the component (the
// hover target, the selection, the moving boxes, the pending cords, the
// gesture), so nothing points at a component that went.
#include "kernel/base/symcache.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherquery.h"
#include "kiv/registry.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "patcher/mappingqueries.h"
#include "shell/files/recent.h"
#include "shell/shell.h"
#include "ui/canvas/ParameterMappingOverlay.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/bpatcher/ViewHolderBoxComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

// Names looked up once where they are named: every box of a document
// being shown comes through here.
#define sym(text) KIV_SYM(text)

bool box_in_background(t_object *box) { return jbox_get_background(box) != 0; }

// The component the box's component goes directly behind: the next box
// of its own layer in the patcher's back-to-front list (a foreground box
// skips the background boxes that follow it), or none.
t_object *front_neighbour(t_object *box)
{
    t_object *next = jbox_get_nextobject(box);
    if (!next)
        return nullptr;
    // Components can only be ordered against siblings of their own layer. In a back-to-front list
    // F1 B1 B2 F2, with F foreground and B background, F1 steps over B1 and B2 and gets F2; with
    // nothing but background boxes after it, the walk ends at null.
    const bool background = box_in_background(box);
    if (!background && box_in_background(next)) {
        while (next && box_in_background(next))
            next = jbox_get_nextobject(next);
        return next;
    }
    // A background box followed directly by a foreground one gets none, and boxnotify_zorder then
    // puts it at the front of the background layer.
    if (background && !box_in_background(next))
        return nullptr;
    return next;
}

// Whether the box is hidden in the canvas's view, as jbox_hiddenforview
// answers, with the view's lock and presentation read from its record: a
// view being made asks it of each box three times, and the view's
// attributes cost more than the rest.
bool hidden_here(const PatcherComponent &canvas, t_object *box)
{
    const t_jbox *b = reinterpret_cast<const t_jbox *>(box);
    // With no box or no view there is no lock or presentation state to hide by, so the box counts
    // as shown.
    if (!b || !canvas.getView())
        return false;
    // Two separate causes. The hidden flag works only while locked, so a hidden box shows again
    // once the patcher is unlocked for editing; presentation hides each box not included in it,
    // locked or not. For example, hidden = 1 in an unlocked patching view gives false, and the
    // same box gives true once the view is locked.
    return (b->hidden && canvas.getLocked()) || (canvas.getPresentation() && !b->presentation);
}

}  // namespace

// ---- Boxes -----------------------------------------------------------------------------------

void PatcherComponent::boxnotify_newobject(t_object *box)
{
    // Dropped ahead of the early return, as in the other notifications that add or free a box or
    // cord.
    dropMoveCaches();
    // A repeated notification for a box that has its component is ignored. Otherwise the map would
    // name the second component while the first stayed in boxComponents with no way to reach it
    // from its box.
    if (!box || boxComponentFromBox(box))
        return;
    // bpatcher: a box showing a patcher view inside itself gets the view
    // holder's component.
    BoxComponent *component = ViewHolderBoxComponent::displaysView(box) ? new ViewHolderBoxComponent(this, box)
                                                                         : new BoxComponent(this, box);
    // Registered before the calls below, because boxnotify_zorder and boxnotify_hidden are handed
    // the box and look its component up again.
    boxMap[box] = component;
    boxComponents.add(component);
    const bool locked = getLocked();
    component->notify_canhilite(locked);
    // This also gives the new component its parent: it is in no layer yet, so the layer test there
    // fails and it is added.
    boxnotify_zorder(box);
    triggerBoundsUpdate();
    // In a locked view, ignoreclick decides for the component and its children alike whether
    // clicks reach them. A component displaying a patcher view is left out of this.
    if (locked && !component->doesDisplayPatcherView()) {
        const bool takes = !jbox_get_ignoreclick(box);
        component->setInterceptsMouseClicks(takes, takes);
    }
    boxnotify_hidden(box);
    component->notify_presentation();
    // A box that came out hidden must not stay selected, since deleteSelection works from the
    // selection and would remove a box that cannot be seen.
    if (!component->isVisible())
        removeFromBoxSelection(component);
    component->updateComponentBounds();
    // The box hears of the view only once its component is placed and sized. newpatcherview takes
    // precedence over internalnewpatcherview, so at most one of the two is sent, while
    // patcherview_vis is asked for separately. Each method is looked up before it is called.
    if (view) {
        if (zgetfn(box, sym("newpatcherview")))
            object_method(box, sym("newpatcherview"), view);
        else if (zgetfn(box, sym("internalnewpatcherview")))
            object_method(box, sym("internalnewpatcherview"), view);
        if (zgetfn(box, sym("patcherview_vis")))
            object_method(box, sym("patcherview_vis"), view);
    }
    triggerBoundsUpdate();
}

void PatcherComponent::boxnotify_hidden(t_object *box)
{
    if (BoxComponent *component = boxComponentFromBox(box)) {
        // The false stops a running animation where it stands instead of jumping to its end. A
        // fade caught halfway would leave the component partly transparent, hence the alpha of 1
        // set next.
        if (juce::ComponentAnimator *animator = canvasRunningAnimator())
            animator->cancelAnimation(component, false);
        component->setAlpha(1.0f);
        component->setVisible(!hidden_here(*this, box));
    }
    triggerBoundsUpdate();
}

void PatcherComponent::boxnotify_zorder(t_object *box)
{
    t_object *neighbour = box ? front_neighbour(box) : nullptr;
    BoxComponent *component = boxComponentFromBox(box);
    if (!component)
        return;
    juce::Component *layer = box_in_background(box) ? backgroundBoxLayer.get() : boxLayer.get();
    // addChildComponent takes a component out of its former parent, so a box switched between
    // background and foreground changes layer here. It does not make the component visible; that
    // is decided at the end.
    if (component->getParentComponent() != layer) {
        layer->addChildComponent(component);
        if (!layer->isVisible())
            removeFromBoxSelection(component);
    }
    // The neighbour counts only if it has a component in this same layer. When boxes arrive back
    // to front, as A, B, C, none finds its neighbour yet, and going to the front each time still
    // stacks them correctly. The false keeps keyboard focus where it is.
    BoxComponent *front = neighbour ? boxComponentFromBox(neighbour) : nullptr;
    if (front && front->getParentComponent() == layer)
        component->toBehind(front);
    else
        component->toFront(false);
    // This only ever shows a component; hiding one is left to boxnotify_hidden.
    if (!hidden_here(*this, box))
        component->setVisible(true);
}

void PatcherComponent::removeFromBoxSelection(BoxComponent *component) { selectedBoxes.deselect(component); }

// A box freed in the middle of a gesture on it ends the gesture as a
// release would, before its component goes: a move or size of the other
// boxes is recorded, the open step ends and the object no longer holds
// the mouse.
void PatcherComponent::finishMouseGestureOn(BoxComponent *component)
{
    // Freeing a box that is not the one pressed leaves the gesture running.
    if (mouseDownComponent.getComponent() != component)
        return;
    endBoxGesture();
    if (dragOverLine)
        clearDragBoxOverLineState();
    // The flags are cleared before enddrag goes out, so whoever reacts to the notification finds
    // the gesture already over.
    object_attr_setlong(view, gensym("unlockedinteraction"), 0);
    editingGesture = false;
    object_notify(view, gensym("enddrag"), nullptr);
    endPress();
}

void PatcherComponent::boxnotify_free(t_object *box)
{
    dropMoveCaches();
    if (BoxComponent *component = boxComponentFromBox(box)) {
        // Taken out of the moving boxes before the gesture is ended, so that ending it deals only
        // with the boxes that remain.
        movingBoxes.removeAllInstancesOf(component);
        finishMouseGestureOn(component);
        if (hoverComponent == component)
            clearHoverTarget();
        if (groupIndividualSelection == component)
            groupIndividualSelection = nullptr;
        if (currentEditBox.getComponent() == component)
            currentEditBox = nullptr;
        component->repaint();
        // A fade time of 0 is used during a workspace restore, and for a component never painted,
        // which has nothing on screen to fade.
        const bool restoring = kivworkspace_inside_restore(kivworkspace_getglobal(), nullptr) != 0;
        fadeOutAndHide(component, restoring || !component->hasBeenPainted() ? 0 : s_boxfadetime);
        removeFromBoxSelection(component);
        deleteSizingHandlesOf(component);
        // The true deletes the component, so this has to follow each step that still uses the
        // pointer. The boxMap entry is not erased here but in notifyBoxComponentIsAboutToDie.
        boxComponents.removeObject(component, true);
    }
    triggerBoundsUpdate();
}

void PatcherComponent::notifyBoxComponentIsAboutToDie(BoxComponent *, t_object *box)
{
    // Completes boxnotify_free, which leaves the map entry in place. Erasing a box that has no
    // entry does nothing.
    boxMap.erase(box);
}

// ---- Patch cords -------------------------------------------------------------------------------

void PatcherComponent::notifyPatchlineComponentIsAboutToDie(PatchlineComponent *component, t_object *line)
{
    // The entry goes only if it still names this component, so one dying late cannot erase the
    // entry of a successor for the same cord. When linenotify_free does the deleting, the entry is
    // already gone and only the hover check matters.
    if (line && patchlineComponentFromLine(line) == component)
        lineMap.erase(line);
    if (hoverComponent == component)
        clearHoverTarget();
}

void PatcherComponent::linenotify_newobject(t_object *line, bool placed)
{
    dropMoveCaches();
    if (!line || patchlineComponentFromLine(line))
        return;
    auto *component = new PatchlineComponent(this, line);
    lineMap[line] = component;
    patchlineComponents.add(component);
    // Added without being shown. With placed false, the cord waits for a later linenotify_hidden,
    // which also computes its bounds as it first appears.
    patchlineLayer->addChildComponent(component);
    if (placed)
        linenotify_hidden(line);
    repaintLineEnds(line);
    triggerBoundsUpdate();
}

// A connected inlet or outlet looks different: the frames of both ends
// are drawn again. An end never painted yet has no frame drawn to redo
// (a view being made gives every box a cord or two before its first paint).
void PatcherComponent::repaintLineEnds(t_object *line)
{
    for (t_object *end : {jpatchline_get_box1(line), jpatchline_get_box2(line)})
        if (BoxComponent *b = boxComponentFromBox(end); b && b->hasBeenPainted()) {
            // Invalidated before the repaint, so that the paint that follows makes the frame anew
            // with the changed connection.
            b->invalidateFrame();
            b->repaint();
        }
}

void PatcherComponent::linenotify_hidden(t_object *line)
{
    if (PatchlineComponent *component = patchlineComponentFromLine(line)) {
        // Cords are never shown in presentation. Elsewhere the hidden flag counts only while
        // locked: a hidden cord in an unlocked view gives true && (true || false), so it shows,
        // and locking turns the bracket false.
        const bool visible = !getPresentation() && (!getLocked() || !jpatchline_get_hidden(line));
        // Bounds are brought up to date just before the cord appears, so it does not show for a
        // moment at an old place or size.
        if (visible && !component->isVisible())
            component->updateComponentBounds();
        component->setVisible(visible);
    }
    triggerBoundsUpdate();
}

void PatcherComponent::linenotify_free(t_object *line)
{
    dropMoveCaches();
    // pendingLines holds the cords themselves, not components, so this is done even for a cord
    // that has no component.
    pendingLines.removeAllInstancesOf(line);
    if (PatchlineComponent *component = patchlineComponentFromLine(line)) {
        if (hoverComponent == component)
            clearHoverTarget();
        // Listeners are told while the component is still in its layer, its list and the map, so
        // they can still look it up and ask it about its cord.
        notifyListeners([this, component](PatcherComponentListener &l) { l.freeingLine(this, component); });
        fadeOutAndHide(component, component->hasBeenPainted() ? s_boxfadetime : 0);
        patchlineLayer->removeChildComponent(component);
        selectedLines.deselect(component);
        // The false takes the component out of the array without deleting it, unlike in
        // boxnotify_free. It is deleted by hand at the end, when the layer, the selection, the
        // list and the map have all let go of it.
        patchlineComponents.removeObject(component, false);
        lineMap.erase(line);
        // This reads both end boxes from the cord, so the cord must still know its ends while this
        // notification runs.
        repaintLineEnds(line);
        delete component;
    }
    triggerBoundsUpdate();
}

void PatcherComponent::linenotify_linechanged(t_object *line)
{
    if (PatchlineComponent *component = patchlineComponentFromLine(line)) {
        component->updateComponentBounds();
        component->repaint();
        component->updateBadge();
        component->sendChangeMessage();
        // The handles are placed after the new bounds are known, and only for a selected cord.
        if (component->isSelected())
            component->updateHandleBounds();
    }
    triggerBoundsUpdate();
}

// ---- Selection ---------------------------------------------------------------------------------

namespace {

bool mapping_mode(t_object *view) { return view && object_attr_getlong(view, sym("ismappingenabled")) != 0; }

}  // namespace

long PatcherComponent::getSelectedBoxes(long *count, t_atom **atoms, long before, long after)
{
    // While mapping is on, the canvas reports an empty selection and -1, so commands that work
    // from the selection have nothing to act on. The outputs are still set, so a caller that
    // ignores the result reads 0 and null; either pointer may be null here.
    if (mapping_mode(view)) {
        if (count)
            *count = 0;
        if (atoms)
            *atoms = nullptr;
        return -1;
    }
    return selectedBoxes.getSelectedObjects(count, atoms, before, after);
}

long PatcherComponent::getSelectedLines(long *count, t_atom **atoms)
{
    // The same answer as getSelectedBoxes gives while mapping is on.
    if (mapping_mode(view)) {
        if (count)
            *count = 0;
        if (atoms)
            *atoms = nullptr;
        return -1;
    }
    return selectedLines.getSelectedObjects(count, atoms, 0, 0);
}

long PatcherComponent::setSelectedBoxes(long count, t_atom *atoms)
{
    // The list is gathered whole and handed over in one call. Atoms that name no box of this
    // canvas are skipped and duplicates count once; a count of 0 or null atoms hands over an empty
    // list.
    juce::Array<SelectableComponent *> wanted;
    const bool presentation = getPresentation();
    for (long i = 0; i < count && atoms; ++i) {
        t_object *box = jpatcher_boxfromatom(patcher, atoms + i);
        BoxComponent *component = boxComponentFromBox(box);
        // Boxes outside the presentation are hidden there, so they cannot be selected in it.
        if (!component || (presentation && !jbox_get_presentation(box)))
            continue;
        wanted.addIfNotAlreadyThere(component);
    }
    selectedBoxes.setSelectedComponents(wanted);
    return 0;
}

long PatcherComponent::setSelectedLines(long count, t_atom *atoms)
{
    // No cord shows in presentation, so the request is dropped, the cord selection stays as it
    // was, and the answer is still 0.
    if (getPresentation())
        return 0;
    juce::Array<SelectableComponent *> wanted;
    for (long i = 0; i < count && atoms; ++i) {
        // A cord is named by itself (or by what names a box, a moniker):
        // only the canvas's own cords have components.
        t_object *line = jpatcher_boxfromatom(patcher, atoms + i);
        if (!line && atom_gettype(atoms + i) == A_OBJ)
            line = static_cast<t_object *>(atom_getobj(atoms + i));
        if (PatchlineComponent *component = patchlineComponentFromLine(line))
            wanted.addIfNotAlreadyThere(component);
    }
    selectedLines.setSelectedComponents(wanted);
    return 0;
}

void PatcherComponent::addBoxesToSelection(long count, t_atom *atoms)
{
    // Unlike setSelectedBoxes, this adds box by box to whatever is already selected, under the
    // same presentation rule.
    const bool presentation = getPresentation();
    for (long i = 0; i < count && atoms; ++i) {
        t_object *box = jpatcher_boxfromatom(patcher, atoms + i);
        BoxComponent *component = boxComponentFromBox(box);
        if (component && (!presentation || jbox_get_presentation(box)))
            selectedBoxes.addToSelection(component);
    }
}

void PatcherComponent::deselectAll()
{
    selectedBoxes.deselectAll();
    // This pointer refers to one box within a selected group and means nothing once the selection
    // is empty.
    groupIndividualSelection = nullptr;
    selectedLines.deselectAll();
}

void PatcherComponent::updateSelectedBoxesForView() { selectedBoxes.updateSelectionForView(); }

namespace {

// The objects shown by the components whose "hidden" attribute is set.
template <typename Components>
long hidden_of(const Components &components, long *count, t_atom **atoms)
{
    // Both outputs are required. When nothing is hidden the result is -1 with a count of 0 and
    // null atoms, so a caller has an array to free only when the result is 0.
    if (!count || !atoms)
        return -1;
    *count = 0;
    *atoms = nullptr;
    // Gathered first so that the array can be allocated at its exact size: three hidden boxes take
    // three atoms. The array comes from sysmem_newptr and passes to the caller.
    juce::Array<t_object *> found;
    for (auto *component : components)
        if (object_attr_getlong(component->getObject(), sym("hidden")))
            found.add(component->getObject());
    if (found.isEmpty())
        return -1;
    *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * found.size()));
    // The count is written only after the array is filled, so a failed allocation leaves 0 and
    // null behind.
    if (!*atoms)
        return -1;
    for (int i = 0; i < found.size(); ++i)
        atom_setobj(*atoms + i, found[i]);
    *count = found.size();
    return 0;
}

template <typename Components>
void set_hidden_of(const Components &components, long count, t_atom *atoms)
{
    // The list is the complete new state, not a change to the old one: each component is written,
    // 1 if named and 0 if not. With boxes A, B and C and a list of B, they get 0, 1 and 0; an
    // empty or null list shows them all.
    for (auto *component : components) {
        bool named = false;
        // Only object atoms match, by pointer. A box named by a symbol, which setSelectedBoxes can
        // resolve, is not recognised here.
        for (long i = 0; i < count && atoms && !named; ++i)
            named = atom_gettype(atoms + i) == A_OBJ && atom_getobj(atoms + i) == component->getObject();
        object_attr_setlong(component->getObject(), sym("hidden"), named ? 1 : 0);
    }
}

}  // namespace

long PatcherComponent::getHiddenBoxes(long *count, t_atom **atoms) { return hidden_of(boxComponents, count, atoms); }

long PatcherComponent::getHiddenLines(long *count, t_atom **atoms)
{
    return hidden_of(patchlineComponents, count, atoms);
}

long PatcherComponent::setHiddenBoxes(long count, t_atom *atoms)
{
    set_hidden_of(boxComponents, count, atoms);
    return 0;
}

long PatcherComponent::setHiddenLines(long count, t_atom *atoms)
{
    set_hidden_of(patchlineComponents, count, atoms);
    return 0;
}

BoxComponent *PatcherComponent::getLearningFocusBox() const { return learningFocusBox.getComponent(); }

bool PatcherComponent::isBoxMapped(BoxComponent *component, t_symbol *type) const
{
    t_object *box = component ? component->getBox() : nullptr;
    if (!box || !jbox_get_object(box) || !type)
        return false;
    t_symbol *name = parameter_api_getparamname(patcher, box);
    // Symbols are interned, so comparing the pointers compares the names.
    return name && name != gensym("") && parameter_map_ismapped(patcher, type, name) != 0;
}

void PatcherComponent::repaintMappingOverlay()
{
    if (ParameterMappingOverlay *overlay = viewport ? viewport->getMappingOverlay() : nullptr)
        overlay->repaint();
}

void PatcherComponent::patcherviewnotify_mappingenabled(bool enabled, t_symbol *type, const t_jrgba *colour)
{
    if (ParameterMappingOverlay *overlay = viewport ? viewport->getMappingOverlay() : nullptr)
        overlay->enableMapping(enabled, type, colour);
    // Switching mapping off only drops the learning focus. The selection was emptied when mapping
    // went on and is not brought back.
    if (!enabled) {
        learningFocusBox = nullptr;
        repaintMappingOverlay();
        return;
    }
    selectedLines.deselectAll();
    // The first selected box that is a parameter becomes the learning focus. This has to come
    // before deselectAll, which empties the list being walked.
    for (SelectableComponent *item : selectedBoxes)
        if (auto *b = dynamic_cast<BoxComponent *>(item))
            if (parameter_api_objectisparameter(patcher, b->getBox())) {
                learningFocusBox = b;
                repaintMappingOverlay();
                break;
            }
    selectedBoxes.deselectAll();
    groupIndividualSelection = nullptr;
}

// ---- Deleting ------------------------------------------------------------------------------------

namespace {

// Owns the atom array that the cord queries allocate and frees it on every way out, which the
// early returns of canBoxBeExtracted depend on. A copy would free the same array twice, so pass it
// by reference.
struct CordList {
    long count = 0;
    t_atom *atoms = nullptr;
    ~CordList() { sysmem_freeptr(atoms); }
    // There is no range check: i must be from 0 to count - 1.
    t_object *at(long i) const { return static_cast<t_object *>(atom_getobj(atoms + i)); }
};

// The cords entering (inlets) or leaving the box.
void cords_of(t_object *patcher, t_object *box, bool inlets, CordList &out)
{
    // The query takes a list of boxes, here a list of one. Pass an empty CordList, since the array
    // of a filled one would be overwritten and lost.
    t_atom a;
    atom_setobj(&a, box);
    if (inlets)
        jpatcher_getinletlines(patcher, 1, &a, &out.count, &out.atoms);
    else
        jpatcher_getoutletlines(patcher, 1, &a, &out.count, &out.atoms);
}

}  // namespace

bool PatcherComponent::canBoxBeExtracted(t_object *p, t_object *box)
{
    t_jbox *b = reinterpret_cast<t_jbox *>(box);
    if (jbox_numinlets(b) < 1 || jbox_numoutlets(b) < 1)
        return false;
    // A box can be taken out only if it is wired solely through inlet 0 and outlet 0, with at
    // least one cord on each side. The cords that bridge the gap then have one clear meaning.
    CordList in, out;
    cords_of(p, box, true, in);
    cords_of(p, box, false, out);
    if (in.count < 1 || out.count < 1)
        return false;
    for (long i = 0; i < in.count; ++i)
        if (jpatchline_get_inletnum(in.at(i)) != 0)
            return false;
    for (long i = 0; i < out.count; ++i)
        if (jpatchline_get_outletnum(out.at(i)) != 0)
            return false;
    // Each source is tested against each destination, because extractBox connects them all: two
    // entering and three leaving cords need six connections. One refused pair rules out the
    // extraction.
    for (long i = 0; i < in.count; ++i)
        for (long j = 0; j < out.count; ++j) {
            t_object *src = jpatchline_get_box1(in.at(i));
            t_object *dst = jpatchline_get_box2(out.at(j));
            if (!src || !dst ||
                !jbox_outletcanconnecttoinlet(reinterpret_cast<t_jbox *>(dst), reinterpret_cast<t_jbox *>(src),
                                              jpatchline_get_outletnum(in.at(i)),
                                              jpatchline_get_inletnum(out.at(j))))
                return false;
        }
    return true;
}

void PatcherComponent::extractBox(t_object *box)
{
    // The bridging cords are all made before the old ones are removed, because ends, colour and
    // midpoints are read from the old cords throughout the loops. The caller opens the transaction
    // and removes the box afterwards, which makes it all one undo step.
    CordList in, out;
    cords_of(patcher, box, true, in);
    cords_of(patcher, box, false, out);
    t_symbol *colorname = sym("patchlinecolor");
    t_symbol *midpoints = sym("midpoints");
    for (long i = 0; i < in.count; ++i) {
        t_object *entering = in.at(i);
        auto *cord = reinterpret_cast<t_jpatchline *>(entering);
        t_jrgba colour{};
        // The colour comes from the entering cord, so the new cords that fan out from it look
        // alike.
        jpatchline_getcolor(cord, &colour);
        const long inherited = jpatchline_defaultattr(cord) ? 1 : 0;
        long inmid = 0;
        t_atom *inatoms = nullptr;
        // Starting from a zero count and a null pointer, the call allocates the array itself. This
        // one serves all leaving cords and is freed after the inner loop, while outatoms is
        // fetched and freed once per pair.
        object_attr_getvalueof(entering, midpoints, &inmid, &inatoms);
        for (long j = 0; j < out.count; ++j) {
            t_object *leaving = out.at(j);
            t_object *src = jpatchline_get_box1(in.at(i));
            t_object *dst = jpatchline_get_box2(out.at(j));
            const long outlet = jpatchline_get_outletnum(in.at(i));
            const long inlet = jpatchline_get_inletnum(out.at(j));
            jpatchercontroller_connectobjects(controller, src, outlet, dst, inlet, nullptr);
            t_object *made = jpatcher_getpatchline(patcher, src, outlet, dst, inlet);
            // If no cord exists between these ends after the connect, the pair is skipped;
            // outatoms has not been fetched yet, so nothing is left to free.
            if (!made)
                continue;
            t_atom target;
            atom_setobj(&target, made);
            jpatchercontroller_setcolorattr(controller, 1, &target, colorname, inherited, &colour);
            long outmid = 0;
            t_atom *outatoms = nullptr;
            object_attr_getvalueof(leaving, midpoints, &outmid, &outatoms);
            // The path of the entering cord comes first, then that of the leaving one. With inmid
            // 4 and outmid 2, six values are written, 0 to 3 from the first and 4 and 5 from the
            // second. A total of 0 sets no midpoints.
            const long total = (outmid > 0 ? inmid + outmid : inmid);
            if (total > 0) {
                auto *points = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * total));
                if (points) {
                    for (long k = 0; k < inmid; ++k)
                        atom_setfloat(points + k, atom_getfloat(inatoms + k));
                    for (long k = 0; outmid > 0 && k < outmid; ++k)
                        atom_setfloat(points + inmid + k, atom_getfloat(outatoms + k));
                    jpatchercontroller_setattr(controller, 1, &target, midpoints, -1, total, points);
                    sysmem_freeptr(points);
                }
            }
            sysmem_freeptr(outatoms);
        }
        sysmem_freeptr(inatoms);
    }
    if (in.count > 0)
        jpatchercontroller_removelines(controller, in.count, in.atoms);
    if (out.count > 0)
        jpatchercontroller_removelines(controller, out.count, out.atoms);
}

void PatcherComponent::deleteSelection()
{
    // A transaction is opened only when several controller calls must undo together: boxes along
    // with cords, or an extraction. The flag makes sure that only a transaction opened here is
    // ended here.
    bool opened = false;
    if (selectedBoxes.getNumSelected() > 0 && selectedLines.getNumSelected() > 0) {
        jpatchercontroller_begintransaction_localized(controller, sym("delete"));
        opened = true;
    }
    if (!mapping_mode(view) && selectedBoxes.getNumSelected() > 0) {
        long count = 0;
        t_atom *atoms = nullptr;
        selectedBoxes.getSelectedObjects(&count, &atoms, 0, 0);
        // Extraction needs Shift, exactly one box and no selected cords, since selected cords
        // would have opened the delete transaction already. The count is tested before the first
        // atom is read.
        if (!opened && count == 1 && ShiftKeyDown() && canBoxBeExtracted(patcher, static_cast<t_object *>(atom_getobj(atoms)))) {
            jpatchercontroller_begintransaction_localized(controller, sym("extract"));
            opened = true;
            // Done before the box is removed, while its cords still exist to be copied.
            extractBox(static_cast<t_object *>(atom_getobj(atoms)));
        }
        jpatchercontroller_removeobjects(controller, count, atoms);
        sysmem_freeptr(atoms);
    }
    // The cord selection is asked for afresh after the boxes went. A cord that was freed along
    // with its box has been deselected by linenotify_free, so it is not passed on for removal a
    // second time.
    if (!mapping_mode(view) && selectedLines.getNumSelected() > 0) {
        long count = 0;
        t_atom *atoms = nullptr;
        selectedLines.getSelectedObjects(&count, &atoms, 0, 0);
        jpatchercontroller_removelines(controller, count, atoms);
        sysmem_freeptr(atoms);
    }
    if (opened)
        jpatchercontroller_endtransaction(controller);
}
