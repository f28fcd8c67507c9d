// The menu of the export environment's remote targets in a toolbar item:
// the control follows the window's active view and the export patcher it
// shows (its "owner" of class "quoppatcher"), takes the patcher's list of
// targets once and again when it changes, shows the synced one and sends
// the chosen one back ("quopremote": its index in the list and its id).
#include <cstdint>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/translate.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "ui/toolbars/toolbarcontrols.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// The control owns just the target list. The view and the patcher are attached objects that may go
// first, so their "free" notification has to clear the pointers here.
struct t_quoptargetmenu {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *definition;
    juce::Component *component;  // the item owns it
    t_object *view;              // followed
    t_object *quop;              // the export patcher followed
    t_linklist *targets;         // owned: dictionaries with "id" and "label"
};

t_kivclass *s_target = nullptr;

t_object *active_view_of(PatcherToolbarItemComponent *item)
{
    return item && item->toolbar ? item->toolbar->currentView() : nullptr;
}

bool is_quop(t_object *o) { return o && object_classname(o) == sym("quoppatcher"); }

t_object *owner_of(t_object *view) { return view ? object_attr_getobj(view, sym("owner")) : nullptr; }

// The owner of the followed view when it answers the message.
t_object *owner_answering(t_quoptargetmenu *x, const char *message)
{
    t_object *owner = owner_of(x->view);
    return owner && zgetfn(owner, sym(message)) ? owner : nullptr;
}

// Asks the item for its component each time instead of using the stored pointer, so a component
// the item no longer holds is not touched.
ToolbarQuopTargetMenuComponent *component_of(t_quoptargetmenu *x)
{
    return x->item ? dynamic_cast<ToolbarQuopTargetMenuComponent *>(x->item->getControlComponent()) : nullptr;
}

// The changed attribute arrives as an object in the data, which is asked for its name. Null stands
// for every other message.
t_symbol *modified_attribute(t_symbol *msg, void *data)
{
    if (msg != sym("attr_modified") || !data)
        return nullptr;
    return static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), sym("getname")));
}

void free_targets(t_quoptargetmenu *x)
{
    if (x->targets)
        object_free(x->targets);
    // A null list is the sign for "menulist" to ask the owner again, so clearing the pointer also
    // drops the cache.
    x->targets = nullptr;
}

// The items again from a new list.
void rebuild(t_quoptargetmenu *x)
{
    // The old list has to go first: the component gets its list through "menulist", which would
    // otherwise hand back the cached one.
    free_targets(x);
    if (ToolbarQuopTargetMenuComponent *c = component_of(x)) {
        // Cleared here as well as in initialize, because that returns early without a list and
        // would leave the old targets on show.
        c->clearItems();
        c->initialize();
    }
}

// Moves the attachment from the old patcher to the candidate. A candidate that is no export
// patcher leaves none followed, and the items are still rebuilt.
void follow_quop(t_quoptargetmenu *x, t_object *candidate)
{
    if (candidate == x->quop)
        return;
    if (x->quop)
        object_detach_byptr(x, x->quop);
    x->quop = nullptr;
    if (is_quop(candidate)) {
        object_attach_byptr(x, candidate);
        x->quop = candidate;
    }
    // The targets shown were another patcher's: choosing one would send
    // this one a target it never offered.
    rebuild(x);
}

// Only sets up what is followed. The target list is not fetched here but when the component first
// asks for it.
void *target_new(void *item, void *definition)
{
    auto *x = static_cast<t_quoptargetmenu *>(object_alloc(s_target));
    if (!x)
        return nullptr;
    x->item = static_cast<PatcherToolbarItemComponent *>(item);
    x->definition = static_cast<t_jcontrol *>(definition);
    x->component = nullptr;
    x->quop = nullptr;
    x->targets = nullptr;
    x->view = active_view_of(x->item);
    if (x->view) {
        object_attach_byptr(x, x->view);
        t_object *owner = owner_of(x->view);
        if (is_quop(owner)) {
            object_attach_byptr(x, owner);
            x->quop = owner;
        }
    }
    // The application object is attached for its "activewindow" changes, which tell the control
    // that the window's active view may be another one.
    if (t_object *app = sym("kiv")->s_thing)
        object_attach_byptr(x, app);
    return x;
}

void target_free(t_quoptargetmenu *x)
{
    if (x->view)
        object_detach_byptr(x, x->view);
    if (x->quop)
        object_detach_byptr(x, x->quop);
    if (t_object *app = sym("kiv")->s_thing)
        object_detach_byptr(x, app);
    free_targets(x);
}

void target_createcomponent(t_quoptargetmenu *x, juce::Component **out)
{
    auto *c = new ToolbarQuopTargetMenuComponent(x->item, &x->ob, x->definition);
    x->component = c;
    if (out)
        *out = c;
}

// Fetches the list on first use and keeps it. The owner writes it straight into the control's
// field, and the control frees it later, so a caller of this method gets a borrowed list that
// lasts until the next rebuild. Without an owner that answers it stays null.
void target_menulist(t_quoptargetmenu *x, t_linklist **out)
{
    if (!x->targets)
        if (t_object *owner = owner_answering(x, "remotemenu"))
            object_method(owner, sym("remotemenu"), &x->targets);
    if (out)
        *out = x->targets;
}

// The atom is set to -1 before the owner is asked, so an owner that doesn't answer reads as "none
// synced".
void target_synced_remote_index(t_quoptargetmenu *x, t_atom *out)
{
    if (!out)
        return;
    atom_setlong(out, -1);
    if (t_object *owner = owner_answering(x, "synced_remote_index"))
        object_method(owner, sym("synced_remote_index"), out);
}

long synced_index(t_quoptargetmenu *x)
{
    t_atom a;
    target_synced_remote_index(x, &a);
    return atom_gettype(&a) == A_LONG ? static_cast<long>(atom_getlong(&a)) : -1;
}

// The number counts the prompt, which the offset takes off again: with a prompt, 3 means entry 2
// of the list; without one, 3 means entry 3. Numbers below the offset are the prompt and send
// nothing.
void target_setitem(t_quoptargetmenu *x, t_atom_long n)
{
    ToolbarQuopTargetMenuComponent *c = component_of(x);
    const long offset = c ? c->getOffset() : 0;
    if (n < offset || !x->targets)
        return;  // the prompt
    auto *d = static_cast<t_dictionary *>(linklist_getindex(x->targets, static_cast<long>(n - offset)));
    t_symbol *id = nullptr;
    // An entry without an id can't be named to the patcher, so nothing is sent for it.
    if (!d || dictionary_getsym(d, sym("id"), &id) != KIV_ERR_NONE || !id)
        return;
    t_object *owner = owner_answering(x, "quopremote");
    if (!owner)
        return;
    t_atom av[2];
    atom_setlong(av, n - offset);
    atom_setsym(av + 1, id);
    object_method_typed(owner, sym("quopremote"), 2, av, nullptr);
}

// Handles four events: a followed object freed, a new remote list from the patcher, another synced
// target, and a change of the owner or the active view. Only the second and the last lead to new
// items.
t_kiv_err target_notify(t_quoptargetmenu *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    auto *from = static_cast<t_object *>(sender);
    if (from && msg == sym("free")) {
        if (from == x->quop)
            x->quop = nullptr;
        if (from == x->view)
            x->view = nullptr;
        return KIV_ERR_NONE;
    }
    if (msg == sym("remotelist") && from && from == x->quop) {
        rebuild(x);
        return KIV_ERR_NONE;
    }
    t_symbol *attribute = modified_attribute(msg, data);
    if (!attribute)
        return KIV_ERR_NONE;
    if (attribute == sym("remotetarget")) {
        const long index = synced_index(x);
        ToolbarQuopTargetMenuComponent *c = component_of(x);
        if (index >= 0 && c) {
            // The list index is not the item's place: a prompt, or entries without an item, shift
            // it. Hence the lookup.
            c->setSelected(c->itemOfTarget(index));
            c->repaint();
        }
    } else if (attribute == sym("owner") && from && from == x->view) {
        follow_quop(x, owner_of(x->view));
    } else if (attribute == sym("activewindow") && from && from == sym("kiv")->s_thing) {
        // With no active window at all, the menu keeps the view it has instead of looking for
        // another.
        if (!object_attr_getobj(from, sym("activewindow")))
            return KIV_ERR_NONE;
        t_object *view = active_view_of(x->item);
        if (view == x->view)
            return KIV_ERR_NONE;
        if (x->view)
            object_detach_byptr(x, x->view);
        x->view = view;
        if (view)
            object_attach_byptr(x, view);
        // The new view's owner is followed after the view itself is switched. A null view gives a
        // null owner, which ends the following of the old patcher.
        follow_quop(x, owner_of(view));
    }
    return KIV_ERR_NONE;
}

}  // namespace

void quoptargetmenu_initclass()
{
    if (s_target)
        return;
    auto b = classbuild<t_quoptargetmenu>::make<target_new, target_free, A_CANT>("quoptargetmenu");
    b.addmethod<target_createcomponent, A_CANT>("createcomponent");
    b.addmethod<target_notify, A_CANT>("notify");
    b.addmethod<target_menulist, A_CANT>("menulist");
    b.addmethod<target_synced_remote_index, A_CANT>("synced_remote_index");
    b.addmethod<target_setitem, A_CANT>("setitem");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_target = b.klass();
}

// ---- The component -------------------------------------------------------------------------------------

ToolbarQuopTargetMenuComponent::ToolbarQuopTargetMenuComponent(PatcherToolbarItemComponent *i, t_object *c,
                                                               t_jcontrol *d)
    : ToolbarControlComponent(i, c, d), BasicMenu(this, c, active_view_of(i), 1, 8)
{
}

// Runs from rebuild, and from paint while there are no items. Without a list it returns and leaves
// the items as they are.
void ToolbarQuopTargetMenuComponent::initialize()
{
    t_linklist *list = nullptr;
    if (ToolbarControlComponent::control)
        object_method(ToolbarControlComponent::control, sym("menulist"), &list);
    if (!list)
        return;
    clearItems();
    if (linklist_getsize(list) <= 0) {
        addMenuItem(str_tr("No Remotes to Sync"), 1);
        // The message counts as a prompt, so choosing it is ignored by "setitem".
        offset = 1;
        setSelected(0);
        repaint();
        return;
    }
    t_atom synced;
    atom_setlong(&synced, -1);
    object_method(ToolbarControlComponent::control, sym("synced_remote_index"), &synced);
    const long index = atom_gettype(&synced) == A_LONG ? static_cast<long>(atom_getlong(&synced)) : -1;
    // The offset must be settled before targets are added, since it is part of their values.
    offset = 0;
    if (index < 0) {
        addMenuItem(str_tr("Sync to Remote"), 1);
        offset = 1;
    }
    const long count = linklist_getsize(list);
    // Example without a synced target, for the list A, separator, B without label, C: the offset
    // is 1, A gets value 1 and C value 4, while the items lie at 0 for the prompt, 1 for A, 2 for
    // the separator and 3 for C.
    for (long i = 0; i < count; ++i) {
        auto *d = static_cast<t_dictionary *>(linklist_getindex(list, i));
        t_symbol *id = nullptr, *label = nullptr;
        if (!d || dictionary_getsym(d, sym("id"), &id) != KIV_ERR_NONE || !id)
            continue;
        // Tested before the label is asked for, so a separator entry needs none.
        if (id == sym("###separator###"))
            addSeparator();
        else if (dictionary_getsym(d, sym("label"), &label) == KIV_ERR_NONE && label)
            addMenuItem(label->s_name, static_cast<double>(i + offset));
    }
    setSelected(index < 0 ? 0 : itemOfTarget(index));
    repaint();
}

int ToolbarQuopTargetMenuComponent::itemOfTarget(long index) const
{
    // An item's value is its target's place in the list after the prompt:
    // entries left out (no id, no label) leave no item behind them.
    for (size_t i = static_cast<size_t>(offset); i < items.size(); ++i)
        if (!items[i].separator && items[i].value == static_cast<double>(index + offset))
            return static_cast<int>(i);
    return -1;
}

void ToolbarQuopTargetMenuComponent::itemSelected()
{
    if (selected < 0 || selected >= static_cast<int>(items.size()) || !ToolbarControlComponent::control)
        return;
    // The prompt by its place; a target by its place in the list, which is
    // its item's place only while no entry of the list was left out.
    const t_atom_long n = selected < offset ? selected
                                            : static_cast<t_atom_long>(items[static_cast<size_t>(selected)].value);
    // The number travels in a pointer-sized argument, and "setitem" takes the offset off it again.
    object_method(ToolbarControlComponent::control, sym("setitem"), reinterpret_cast<void *>(static_cast<intptr_t>(n)));
}

void ToolbarQuopTargetMenuComponent::paint(juce::Graphics &g)
{
    // Items are built at the first paint. As long as the control has no list to give, each paint
    // asks again.
    if (items.empty())
        initialize();
    juce::Colour on, off;
    getEnabledColors(on, off);
    paintMenu(g, off);
}

void ToolbarQuopTargetMenuComponent::mouseDown(const juce::MouseEvent &e)
{
    if (e.mods.isCtrlDown() || e.mods.isAltDown() || e.mods.isRightButtonDown())
        return;  // the toolbar's edit menu
    mouseExit(e);
    mouseDownMenu(e);
}
