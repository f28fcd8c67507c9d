/*
 * Lists a snapshot object's snapshots by name in a menu box, restores the one picked and adds a
 * new one on request. Every new patcher view gets a fresh ToolbarSnapshotMenuComponent, which the
 * box reaches only through a safe pointer because the component can go first. The snapshot object
 * is the source of the list: its snapshotlistchanged notice, a new view or a newly set
 * snapshotobject refills the menu. A pick runs from the component's itemSelected to
 * menu_itemselected, which sends the snapshot object its command.
 */
#include "ui/toolbars/toolbarsnapshotmenu.h"

#include <cstddef>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "ui/toolbars/toolbarboxes.h"

// State of one box. view and snapshotobject are not owned: the box attaches to them for their
// notices and sets each back to null when it sends free. component is a heap object made in
// menu_new and deleted in menu_free, and it may itself point to nothing.
struct t_toolbarsnapshotmenu {
    t_jbox box;
    // The view's box component owns it; the safe pointer forgets it then.
    juce::Component::SafePointer<ToolbarSnapshotMenuComponent> *component;
    t_object *view;
    char visible;
    t_object *snapshotobject;
};

namespace {

t_kivclass *s_class = nullptr;

// Null before the first view and again once the component is deleted, so callers test the result
// each time instead of keeping it.
ToolbarSnapshotMenuComponent *component_of(t_toolbarsnapshotmenu *x)
{
    return x->component ? x->component->getComponent() : nullptr;
}

// The method's pointer-sized return is the number itself, not an address to read.
t_atom_long ask_long(t_object *o, const char *message)
{
    return reinterpret_cast<t_atom_long>(object_method(o, gensym(message)));
}

// The safe pointer must be set before the fill, since toolbarsnapshotmenu_fillmenu adds no items
// when component_of gives null. A later view replaces the pointer, so from then on only the newest
// component is updated.
void menu_newpatcherview(t_toolbarsnapshotmenu *x, t_object *view)
{
    if (!view)
        return;
    auto *c = new ToolbarSnapshotMenuComponent(x, view);
    c->setAlwaysOnTop(true);
    c->setVisible(x->visible);
    object_method(view, KIV_SYM("setcontainedcomponent"), x, c);
    *x->component = c;
    toolbarsnapshotmenu_fillmenu(x);
}

void menu_patcherview_vis(t_toolbarsnapshotmenu *x, t_object *view)
{
    if (!view)
        return;
    // Attaching brings the view's free notice to menu_notify, which then drops the pointer.
    object_attach_byptr_register(x, view, KIV_SYM("nobox"));
    x->view = view;
}

void menu_patcherview_invis(t_toolbarsnapshotmenu *x, t_object *view)
{
    if (view)
        object_detach_byptr(x, view);
    // If a view other than the remembered one goes, x->view stays.
    if (view == x->view)
        x->view = nullptr;
}

void menu_freepatcherview(t_toolbarsnapshotmenu *, t_object *) {}

t_kiv_err menu_notify(t_toolbarsnapshotmenu *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    // The component is fetched again after the refill, because the refill calls out to the
    // snapshot object. The index goes to setSelected even when negative, whereas
    // toolbarsnapshotmenu_fillmenu leaves the selection alone in that case.
    if (msg == KIV_SYM("snapshotlistchanged") && sender == x->snapshotobject && x->view && component_of(x)) {
        const t_atom_long current = ask_long(x->snapshotobject, "getcurrentsnapshot");
        toolbarsnapshotmenu_fillmenu(x);
        if (ToolbarSnapshotMenuComponent *c = component_of(x)) {
            c->setSelected(c->indexOfValue(static_cast<double>(current)));
            c->repaint();
        }
    } else if (msg == KIV_SYM("free") && sender == x->view) {
        // Cleared so that menu_free does not detach from a view that is gone.
        object_detach_byptr(x, x->view);
        x->view = nullptr;
    } else if (msg == KIV_SYM("free") && sender && sender == x->snapshotobject) {
        // A snapshot object that goes is forgotten, not asked again.
        object_detach_byptr(x, x->snapshotobject);
        x->snapshotobject = nullptr;
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

// n is the picked item's value: a snapshot index or kSnapshotMenuNew. The test for the latter has
// to come first, since -99 is negative and the range check further down would drop it. That check
// lets 0 to 9999 through, the same cap as the fill.
void menu_itemselected(t_toolbarsnapshotmenu *x, t_atom_long n)
{
    t_object *snapshots = x->snapshotobject;
    if (!snapshots)
        return;
    if (n == static_cast<t_atom_long>(kSnapshotMenuNew)) {
        const t_atom_long current = ask_long(snapshots, "getcurrentsnapshot");
        auto *name = static_cast<t_symbol *>(
            object_method(snapshots, KIV_SYM("proposename"), reinterpret_cast<void *>(current)));
        // The count serves as the new snapshot's number, being one past the last index: with three
        // snapshots, numbered 0 to 2, the first atom is 3. A null proposal becomes the empty
        // symbol, so the second atom holds a symbol either way.
        t_atom av[2];
        atom_setlong(av, ask_long(snapshots, "getnumsnapshots"));
        atom_setsym(av + 1, name ? name : KIV_SYM(""));
        // A snapshot command, as the snapshot window's: kind 2 with the value 772,
        // which the list takes for an edit to go through the undo history.
        eventcontext_begin(2, 0, 772, snapshots);
        object_method_typed(snapshots, KIV_SYM("addsnapshot"), 2, av, nullptr);
        eventcontext_end();
        return;
    }
    if (n < 0 || n >= kSnapshotMenuMaxItems)
        return;
    t_atom a;
    atom_setlong(&a, n);
    object_method_typed(snapshots, KIV_SYM("restore"), 1, &a, nullptr);
}

// Any nonzero value is stored as 1. With no view or component the value is just kept, and
// menu_newpatcherview applies it to the component it makes.
t_kiv_err visible_set(t_toolbarsnapshotmenu *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->visible = atom_getlong(av) != 0;
    if (x->view)
        if (ToolbarSnapshotMenuComponent *c = component_of(x))
            c->setVisible(x->visible);
    return KIV_ERR_NONE;
}

// The old object is detached before the new one is attached, so list notices come from one
// snapshot object at a time. Null is accepted and leaves the box without one; picks then do
// nothing.
t_kiv_err snapshotobject_set(t_toolbarsnapshotmenu *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    auto *next = static_cast<t_object *>(atom_getobj(av));
    if (x->snapshotobject)
        object_detach_byptr(x, x->snapshotobject);
    x->snapshotobject = next;
    if (next) {
        object_attach_byptr_register(x, next, KIV_SYM("nobox"));
        toolbarsnapshotmenu_fillmenu(x);
    }
    return KIV_ERR_NONE;
}

void *menu_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = nullptr;
    auto *x = reinterpret_cast<t_toolbarsnapshotmenu *>(toolbarboxes_new(s_class, ac, av, &d));
    if (!x)
        return nullptr;
    x->component = new juce::Component::SafePointer<ToolbarSnapshotMenuComponent>();
    // Set before the dictionary is read, so a visible value found there overrides this default.
    x->visible = 1;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// A view or snapshot object that went first has already been set to null by menu_notify and is
// skipped. Only the safe pointer is deleted here, not the component it points to.
void menu_free(t_toolbarsnapshotmenu *x)
{
    if (x->view)
        object_detach_byptr(x, x->view);
    if (x->snapshotobject)
        object_detach_byptr(x, x->snapshotobject);
    jbox_free(&x->box);
    delete x->component;
    x->component = nullptr;
}

void menu_build();
// Built when a document or a box first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "toolbarsnapshotmenu"}};
void menu_step() { class_defer_build_once("toolbarsnapshotmenu", kClassNames, 1, menu_build); }

// Among the interface's classes in every run, beside the SVG button.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 93,
                                                            "toolbarsnapshotmenu_initclass", nullptr, 0, menu_step);

}  // namespace

ToolbarSnapshotMenuComponent::ToolbarSnapshotMenuComponent(t_toolbarsnapshotmenu *o, t_object *view)
    : BasicMenu(this, nullptr, view, 2, 1), object(o)
{
    textHeight = juce::Font(13.0f, juce::Font::bold).getHeight();
}

// selected is a row; the command needs the value stored in that row. The bounds check also covers
// a negative row, when nothing is selected.
void ToolbarSnapshotMenuComponent::itemSelected()
{
    if (selected < 0 || selected >= static_cast<int>(items.size()))
        return;
    menu_itemselected(object, static_cast<t_atom_long>(items[static_cast<size_t>(selected)].value));
}

void toolbarsnapshotmenu_initclass() { class_deferred_ensure(kClassNames, 1, menu_build); }

namespace {

// Reached from the deferred step or from toolbarsnapshotmenu_initclass; once s_class is set, a
// further call does nothing. s_class is set last and only if registration succeeds.
void menu_build()
{
    if (s_class)
        return;
    auto b = classbuild<t_toolbarsnapshotmenu>::make<menu_new, menu_free>("toolbarsnapshotmenu");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kToolbarBoxFlags);
    b.addmethod<menu_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<menu_patcherview_vis, A_CANT>("patcherview_vis");
    b.addmethod<menu_patcherview_invis, A_CANT>("patcherview_invis");
    b.addmethod<menu_freepatcherview, A_CANT>("freepatcherview");
    b.addmethod<menu_notify, A_CANT>("notify");
    b.addmethod<menu_itemselected>("itemselected");
// Both attributes have a setter beside the field's offset, because writing the field alone would
// not update the component, the attachments or the items.
#define OFF(m) static_cast<long>(offsetof(t_toolbarsnapshotmenu, m))
    attrdecl_add(c, {"visible", "char", ATTRDECL_RW, OFF(visible), 0, nullptr, attr_setter_typed<visible_set>(),
                     nullptr});
    attrdecl_add(c, {"snapshotobject", "object", ATTRDECL_RW, OFF(snapshotobject), 0, nullptr,
                     attr_setter_typed<snapshotobject_set>(), nullptr});
#undef OFF
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

}  // namespace

t_toolbarsnapshotmenu *toolbarsnapshotmenu_of(t_object *o)
{
    return reinterpret_cast<t_toolbarsnapshotmenu *>(toolbarboxes_objectof(o, s_class));
}

ToolbarSnapshotMenuComponent *toolbarsnapshotmenu_component(t_toolbarsnapshotmenu *x)
{
    return x ? component_of(x) : nullptr;
}

// Rebuilds all rows. With three snapshots and number 1 current, the rows carry the values 0, 1, 2
// and -99, and row 1 is selected. Without a snapshot object it returns before clearing, so the old
// rows stay.
void toolbarsnapshotmenu_fillmenu(t_toolbarsnapshotmenu *x)
{
    if (!x || !x->snapshotobject)
        return;
    t_object *snapshots = x->snapshotobject;
    // Sent before the count and names are read, so that they reflect the update, and sent even
    // when there is no component to fill.
    object_method(snapshots, KIV_SYM("updatefilesnapshots"));
    ToolbarSnapshotMenuComponent *c = component_of(x);
    if (!c)
        return;
    const t_atom_long n = ask_long(snapshots, "getnumsnapshots");
    const t_atom_long current = ask_long(snapshots, "getcurrentsnapshot");
    c->clearItems();
    // Each row's value is the snapshot's index, which menu_itemselected later passes to restore. A
    // missing name gives an empty row instead of reading through null.
    for (t_atom_long i = 0; i < n && i < kSnapshotMenuMaxItems; ++i) {
        auto *name = static_cast<t_symbol *>(object_method(snapshots, KIV_SYM("getsnapshotname"),
                                                           reinterpret_cast<void *>(i)));
        c->addMenuItem(name ? name->s_name : "", static_cast<double>(i));
    }
    const int index = c->indexOfValue(static_cast<double>(current));
    if (index >= 0) {
        c->setSelected(index);
        c->repaint();
    }
    // Added last, so that snapshot i stays in row i; with no snapshots it is the only row.
    c->addMenuItem(str_tr("New..."), kSnapshotMenuNew);
}
