/*
 * Keeps the list of members, each component's selected state and the view's clients in step. A
 * change enters through JUCE's SelectedItemSet, which calls itemSelected or itemDeselected once it
 * has altered the list. Those write the property, tell the component and go on to
 * notifySelectionChanged, which informs the view and then has updateComponent rebuild the handles.
 * The property has to be written before that last step, because updateComponent decides by it.
 * With a null canvas members are still marked, but no view or handle is touched.
 */
#include "ui/canvas/SelectedComponentSet.h"

#include <cstring>

#include "kiv/attr.h"
#include "kiv/jboxgroup.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// Compares symbols by address, which relies on gensym giving one symbol per name.
bool is_box(SelectableComponent *c) { return c->getType() == sym("box"); }

// An atom of no type and no value.
void clear_atom(t_atom *a) { std::memset(a, 0, sizeof *a); }

}  // namespace

SelectedComponentSet::SelectedComponentSet(PatcherComponent *c) : canvas(c) {}

void SelectedComponentSet::setSelectedComponents(const juce::Array<SelectableComponent *> &components)
{
    // The work is sorted first and done afterwards, because deselect changes the array that
    // getItemArray refers to. With A, B, C selected and C, D asked for, the loop leaves A and B to
    // remove and D to add.
    juce::Array<SelectableComponent *> toAdd(components);
    juce::Array<SelectableComponent *> toRemove;
    for (SelectableComponent *item : getItemArray()) {
        if (toAdd.contains(item))
            toAdd.removeAllInstancesOf(item);
        else
            toRemove.add(item);
    }
    for (SelectableComponent *item : toRemove)
        deselect(item);
    for (SelectableComponent *item : toAdd)
        addToSelection(item);
}

void SelectedComponentSet::updateSelectionForView()
{
    if (!canvas)
        return;
    if (canvas->getLocked()) {
        deselectAll();
        return;
    }
    if (canvas->getPresentation())
        for (int i = getNumSelected(); --i >= 0;) {
            // Counting down keeps the indexes still to come valid when deselect removes this
            // member. A patch cord fails is_box first, so its object is not asked for a box's
            // presentation flag.
            SelectableComponent *item = getSelectedItem(i);
            if (!is_box(item) || !jbox_get_presentation(item->getObject()))
                deselect(item);
        }
    for (int i = getNumSelected(); --i >= 0;)
        updateComponent(getSelectedItem(i));
}

long SelectedComponentSet::getSelectedObjects(long *count, t_atom **atoms, long before, long after)
{
    if (!count || !atoms || before < 0 || after < 0)
        return -1;
    const long total = before + getNumSelected() + after;
    // With two members, before 1 and after 1 the total is 4: a caller's count of 3 is refused,
    // while 4 gets a cleared atom, the two objects and another cleared atom.
    if (*count != 0 && *count < total)
        return -1;
    if (*count == 0) {
        *atoms = total > 0 ? reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * total)) : nullptr;
        if (total > 0 && !*atoms)
            return -1;
        *count = total;
    }
    if (total == 0)
        return 0;
    t_atom *out = *atoms;
    for (long i = 0; i < before; ++i)
        clear_atom(out + i);
    for (int i = 0; i < getNumSelected(); ++i)
        atom_setobj(out + before + i, getSelectedItem(i)->getObject());
    for (long i = 0; i < after; ++i)
        clear_atom(out + before + getNumSelected() + i);
    return 0;
}

// The handles a selected box shows: in presentation the sides unless it
// keeps its aspect ratio, top and bottom when it grows both ways, and the
// corners when it grows at all; in patching the corners, which size only
// the width of a box that cannot grow in height.
void SelectedComponentSet::updateComponent(SelectableComponent *component)
{
    auto *box = dynamic_cast<BoxComponent *>(component);
    if (!canvas || !box)
        return;
    const bool presentation = canvas->getPresentation();
    t_object *b = box->getBox();
    const bool growy = jbox_get_growy(b) != 0, growboth = jbox_get_growboth(b) != 0;
    // The old handles go before the selected test, so a box that was just deselected loses its
    // own.
    canvas->deleteSizingHandlesOf(box);
    if (!box->isSelected())
        return;
    // A scaling frame around the selection sizes the boxes itself.
    if (BoxScalingComponent *frame = canvas->getScalingHandles();
        frame && frame->getScaleMode() != BoxScalingComponent::MoveBelowAndRight)
        return;
    // A grouped box shows its own handles only as the group's individual
    // selection: otherwise the group's frame sizes it.
    if (jboxgroup_boxisgrouped(b) && canvas->getGroupIndividualSelection() != box)
        return;
    auto make = [&](int h, int v) { canvas->createBoxSizingComponent(box, h, v); };
    if (presentation) {
        if (!growy) {
            make(3, 3);
            make(7, 7);
        }
        if (growboth) {
            make(1, 1);
            make(5, 5);
        }
        if (growy || growboth) {
            make(0, 0);
            make(2, 2);
            make(4, 4);
            make(6, 6);
        }
    } else if (!growy && !growboth) {
        // In the numbering of snapFlagsForSizingMode 7 is the left side, 3 the right side and 0,
        // 2, 4 and 6 the corners, so each corner here is paired with the side it lies on.
        make(7, 0);
        make(3, 2);
        make(3, 4);
        make(7, 6);
    } else {
        make(0, 0);
        make(2, 2);
        make(4, 4);
        make(6, 6);
    }
}

void SelectedComponentSet::notifySelectionChanged(SelectableComponent *component)
{
    if (!canvas)
        return;
    const bool box = is_box(component);
    // A Duplicate repeats the last one's displacement only for the copies
    // it just made.
    if (box) {
        canvas->clearLastDuplicateRect();
        // Has to come before updateComponent below, which builds no handles while a frame in a
        // mode other than MoveBelowAndRight stands.
        canvas->removeScalingHandles();
    }
    if (!box)
        component->toFront(false);
    if (t_object *view = canvas->getView())
        object_notify(view, sym("attr_modified"), object_attr_get(view, sym(box ? "selectedboxes" : "selectedlines")));
    updateComponent(component);
    if (!box)
        for (int i = 0; i < getNumSelected(); ++i)
            if (auto *line = dynamic_cast<PatchlineComponent *>(getSelectedItem(i)))
                line->updateBadge();
}

void SelectedComponentSet::itemSelected(SelectableComponent *component)
{
    if (!component->canSelect()) {
        // The component is already in the list at this point, so refusing it means taking it out
        // again, which runs itemDeselected.
        deselect(component);
        return;
    }
    component->getProperties().set(PatcherComponent::PROP_SELECTED, true);
    component->selectionStatusChanged(true);
    component->repaint();
    notifySelectionChanged(component);
}

void SelectedComponentSet::itemDeselected(SelectableComponent *component)
{
    component->getProperties().set(PatcherComponent::PROP_SELECTED, false);
    component->selectionStatusChanged(false);
    component->repaint();
    notifySelectionChanged(component);
}
