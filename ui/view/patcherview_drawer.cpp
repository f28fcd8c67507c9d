// The view's drawer: another patcher's view shown in the drawer on the
// right of the window, the drawer closed again, and the sidebar's two
// commands ("showsidebarsearch", "showmappings") with their check marks.
// Which view each tab of the drawer shows is the drawer controller's
// business: its part installs its calls here, and until then a drawer
// asked to open without a view opens nothing. The window's sidebar
// console is the view's own: "keepopenkivsidebar" opens the drawer on it
// (making it once) and answers it, so an object can show its output
// there. So is a help patcher's reference sidebar while no controller
// makes one. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/jmenu.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "ui/console/kivwindowcontroller.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"
#include "ui/view/viewservices.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/patcherframe.h"
#include "ui/windows/patcherframe_view.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

PatcherDrawerControllerCalls s_calls;

t_patcherview *view_of(t_object *x) { return x && patcherview_is(x) ? reinterpret_cast<t_patcherview *>(x) : nullptr; }

// The controller of the view's window: the root view's, else the view's own.
t_object *controller_of(t_patcherview *x)
{
    t_patcherview *root = patcherview_rootview(x);
    if (root && root->drawercontroller)
        return root->drawercontroller;
    return x->drawercontroller;
}

t_patcherview *drawer_view(t_object *controller)
{
    return controller ? view_of(object_attr_getobj(controller, sym("activeview"))) : nullptr;
}

// The view x's window shows in its drawer: the controller's, else, for a
// window without a controller, its sidebar console while the drawer
// holds it.
void opendrawerwithpatcherview_method(t_patcherview *x, t_object *view);
void deactivatedrawerview_method(t_patcherview *x);

t_patcherview *shown_in_drawer(t_patcherview *x)
{
    t_object *controller = controller_of(x);
    if (controller)
        return drawer_view(controller);
    t_patcherview *root = patcherview_rootview(x);
    for (t_object *own : {root->sidebarconsole, root->sidebarreferenceview})
        if (t_patcherview *v = view_of(own))
            if (v->wind && v->wind == x->wind)
                return v;
    return nullptr;
}

// A help patcher's window without a controller shows a reference sidebar
// of its own, made once for the window's view.
void open_own_reference(t_patcherview *x)
{
    t_patcherview *root = patcherview_rootview(x);
    if (!root->sidebarreference) {
        // Named after the patcher's file, without its suffix.
        t_symbol *file = object_attr_getsym(root->patcher, sym("filename"));
        char name[KIV_PATH_CHARS] = {};
        if (file)
            std::snprintf(name, sizeof name, "%s", file->s_name);
        fileformat_stripsuffixnosub(name, nullptr, 0, 1);
        t_atom av[4];
        atom_setsym(av, sym(name));
        atom_setsym(av + 1, sym(""));
        atom_setlong(av + 2, 0);
        atom_setobj(av + 3, &root->ob);
        auto *made = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("refbarwindow"), 4, av));
        if (!made)
            return;
        root->sidebarreference = made;
        object_attach_byptr_register(root, made, sym("nobox"));
        root->sidebarreferenceview =
            static_cast<t_object *>(object_method(made, sym("makepatcherview"), reinterpret_cast<void *>(1)));
        if (root->sidebarreferenceview)
            object_attach_byptr_register(root, root->sidebarreferenceview, sym("nobox"));
    }
    if (!root->sidebarreferenceview) {
        deactivatedrawerview_method(root);
        return;
    }
    opendrawerwithpatcherview_method(root, root->sidebarreferenceview);
}

t_symbol *translated(const char *text) { return gensym(juce::translate(text).toRawUTF8()); }

void notify_draweropen(t_patcherview *x)
{
    object_notify(&x->ob, sym("attr_modified"), object_attr_get(&x->ob, sym("patcherdraweropen")));
}

void deactivate_and_hide(t_patcherview *v)
{
    patcherview_activate(v, 0);
    patcherview_invis(v);
}

// Whether the view can go into the drawer of x's window: a view of its
// own, not the window's, with a canvas and no window of its own, and not
// one whose canvas the window shows elsewhere (a tab's).
bool fits_in_drawer(t_patcherview *x, t_patcherview *d, PatcherFrameComponent *frame)
{
    if (d == x || d == patcherview_rootview(x) || d->ownswind || d->freeing || !d->patchercomponent)
        return false;
    juce::Component *canvas = d->patchercomponent;
    if (frame->isParentOf(canvas) && !(frame->drawer && frame->drawer->isParentOf(canvas)))
        return false;
    return true;
}

// Without a view to show: a help patcher's drawer opens at the
// reference, any other at the controller's default tab.
void open_default_tab(t_patcherview *x, t_object *controller)
{
    if (!controller) {
        if (object_attr_getlong(x->patcher, sym("ishelpfile")))
            open_own_reference(x);
        return;
    }
    if (object_attr_getlong(x->patcher, sym("ishelpfile"))) {
        if (s_calls.reference)
            s_calls.reference(controller);
        return;
    }
    if (s_calls.defaulttab && s_calls.clicked)
        if (t_symbol *tab = s_calls.defaulttab(controller))
            s_calls.clicked(controller, tab);
}

void opendrawerwithpatcherview_method(t_patcherview *x, t_object *view)
{
    KIV_ASSERT_MAIN_THREAD();
    PatcherFrameComponent *frame = patcherframe_of(&x->ob);
    if (!frame || x->freeing)
        return;
    t_object *controller = controller_of(x);
    if (!view && controller)
        view = object_attr_getobj(controller, sym("activeview"));
    if (!view) {
        open_default_tab(x, controller);
        return;
    }
    t_patcherview *d = view_of(view);
    if (!d || !fits_in_drawer(x, d, frame)) {
        object_error(&x->ob, "opendrawerwithpatcherview: not a view the drawer can show");
        return;
    }
    t_patcherview *former = shown_in_drawer(x);
    if (former && former != d) {
        if (former->visible)
            deactivate_and_hide(former);
        // Only the controller's view is let go of the window when the
        // window goes: a view it shows no more must not keep it, or the
        // view reads a freed window when it goes itself.
        if (!former->ownswind && former->wind == x->wind)
            former->wind = nullptr;
    }
    d->wind = x->wind;
    if (!d->framecomponent)
        patcherframe_makeindrawer(&d->ob);
    patcherview_dovisible(d, 0);
    juce::Component *content = nullptr;
    if (d->owner && zgetfn(d->owner, sym("getcomponent")))
        object_method(d->owner, sym("getcomponent"), &content);
    if (!content)
        content = d->framecomponent ? patcherframe_component(d->framecomponent)
                                    : static_cast<juce::Component *>(d->patchercomponent);
    patcherframe_opendrawer(&x->ob, content);
    if (controller)
        object_attr_setobj(controller, sym("activeview"), &d->ob);
    notify_draweropen(x);
    object_notify(&d->ob, sym("indrawer"), x->patcher);
}

void deactivatedrawerview_method(t_patcherview *x)
{
    t_patcherview *d = shown_in_drawer(x);
    if (d && d->visible)
        deactivate_and_hide(d);
}

// The console of the window's sidebar: made once for the window's view,
// shown in the drawer (a controller hears that its console tab is the
// open one) and answered; null when the window has no frame or no
// console can be made.
t_object *keepopenkivsidebar_method(t_patcherview *x)
{
    KIV_ASSERT_MAIN_THREAD();
    t_patcherview *root = patcherview_rootview(x);
    if (!root || root->freeing || x->freeing || !patcherframe_of(&root->ob))
        return nullptr;
    if (!root->sidebarconsole) {
        if (!(root->sidebarconsole = kivwindowcontroller_drawer()))
            return nullptr;
        // Whatever frees the console first, the view forgets it.
        object_attach_byptr_register(root, root->sidebarconsole, sym("nobox"));
    }
    if (t_object *controller = controller_of(root))
        object_attr_setsym(controller, sym("activeviewname"), translated("Kiv"));
    opendrawerwithpatcherview_method(root, root->sidebarconsole);
    PatcherFrameComponent *frame = patcherframe_of(&root->ob);
    return frame && frame->isDrawerOpen() ? root->sidebarconsole : nullptr;
}

void closesidebar_method(t_patcherview *x)
{
    KIV_ASSERT_MAIN_THREAD();
    if (t_patcherview *root = patcherview_rootview(x))
        patcherview_closepatcherdrawer(&root->ob);
}

t_kiv_err draweropen_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    PatcherFrameComponent *frame = patcherframe_of(&x->ob);
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setlong(*av, frame && frame->isDrawerOpen() ? 1 : 0);
    return 0;
}

// ---- The sidebar's tabs ----

bool drawer_shows(t_patcherview *x, const char *tab)
{
    PatcherFrameComponent *frame = patcherframe_of(&x->ob);
    t_object *controller = controller_of(x);
    return frame && frame->isDrawerOpen() && controller &&
           object_attr_getsym(controller, sym("activeviewname")) == translated(tab);
}

// A sidebar command closes the drawer that shows its tab, else asks the
// controller to show the tab.
t_kiv_err sidebar_command(t_patcherview *x, const char *tab, void (*open)(t_object *))
{
    if (drawer_shows(x, tab)) {
        patcherview_closepatcherdrawer(&x->ob);
        return 0;
    }
    if (t_object *controller = controller_of(x))
        if (open)
            open(controller);
    return 0;
}

t_kiv_err showsidebarsearch_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    return sidebar_command(x, "Search", s_calls.search);
}

t_kiv_err showmappings_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    return sidebar_command(x, "Mappings", s_calls.mappings);
}

long selected_boxes(t_patcherview *x)
{
    long n = 0;
    t_atom *av = nullptr;
    if (x->patchercomponent)
        x->patchercomponent->getSelectedBoxes(&n, &av);
    if (av)
        sysmem_freeptr(av);
    return n;
}

// The sidebar-tab rule: a window with a frame and a grow box; for a tab
// that edits, an editable patcher in a patcher window. The answer is 1
// (or the number of selected boxes when the tab needs a selection); the
// check mark carries it while the drawer shows the tab.
long sidebartab_enable(t_patcherview *x, t_symbol *command, const char *tab, bool needsSelection, bool *shown,
                       bool setState, bool editableOnly)
{
    t_patcherview *root = patcherview_rootview(x);
    t_object *window = nullptr;
    object_method(&root->ob, sym("getwind"), &window);
    if (!root->framecomponent || !window || !object_attr_getlong(window, sym("hasgrow")))
        return 0;
    if (editableOnly && (object_attr_getlong(x->patcher, sym("noedit")) || object_classname(window) != sym("jwind")))
        return 0;
    const long answer = needsSelection ? selected_boxes(x) : 1;
    if (!drawer_shows(x, tab)) {
        if (setState)
            jmenu_command_setstate(command, 0);
        return answer;
    }
    if (setState)
        jmenu_command_setstate(command, answer);
    if (shown)
        *shown = true;
    return 1;
}

long showsidebarsearch_enable(t_patcherview *x, t_symbol *s)
{
    return sidebartab_enable(x, s, "Search", false, nullptr, true, false);
}

long showmappings_enable(t_patcherview *x, t_symbol *s)
{
    if (!object_parameter_get_hub(x->patcher))
        return 0;
    return sidebartab_enable(x, s, "Mappings", false, nullptr, true, false);
}

}  // namespace

void patcherview_setdrawercontrollercalls(const PatcherDrawerControllerCalls &calls) { s_calls = calls; }

bool patcherview_drawershows(t_patcherview *x, const char *tab) { return x && drawer_shows(x, tab); }

void patcherview_closepatcherdrawer(t_object *view)
{
    KIV_ASSERT_MAIN_THREAD();
    t_patcherview *x = view_of(view);
    PatcherFrameComponent *frame = x ? patcherframe_of(view) : nullptr;
    if (!frame)
        return;
    if (frame->isDrawerOpen())
        patcherframe_closedrawer(view);
    t_object *current = patcherframe_currentview(view);
    t_patcherview *d = shown_in_drawer(x);
    if (d && &d->ob != current)
        deactivate_and_hide(d);
    if (t_patcherview *c = view_of(current))
        patcherview_activate(c, 1);
    notify_draweropen(x);
}

void patcherview_drawerleave(t_patcherview *x)
{
    // The sidebar console goes with the view that made it: its patcher
    // takes the console's view and controller along.
    if (t_patcherview *console = view_of(x->sidebarconsole)) {
        x->sidebarconsole = nullptr;
        object_detach_byptr(x, &console->ob);
        if (!console->freeing) {
            if (console->wind == x->wind && x->wind) {
                deactivate_and_hide(console);
                console->wind = nullptr;
            }
            object_free(console->patcher);
        }
    }
    if (t_object *reference = x->sidebarreference) {
        t_patcherview *v = view_of(x->sidebarreferenceview);
        x->sidebarreference = x->sidebarreferenceview = nullptr;
        object_detach_byptr(x, reference);
        if (v) {
            object_detach_byptr(x, &v->ob);
            if (!v->freeing && x->wind && v->wind == x->wind) {
                deactivate_and_hide(v);
                v->wind = nullptr;
            }
        }
        object_free(reference);  // its view goes with it
    }
    t_patcherview *d = x->drawercontroller ? drawer_view(x->drawercontroller) : nullptr;
    if (!d || d == x || d->ownswind || !x->wind || d->wind != x->wind)
        return;
    // The drawer's view outlives the window only by its controller's
    // choice; it must not keep the window that goes.
    if (!d->freeing)
        deactivate_and_hide(d);
    d->wind = nullptr;
}

void patcherview_adddrawer(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<opendrawerwithpatcherview_method, A_CANT>("opendrawerwithpatcherview");
    b.addmethod<deactivatedrawerview_method, A_CANT>("deactivatedrawerview");
    b.addmethod<keepopenkivsidebar_method, A_CANT>("keepopenkivsidebar");
    b.addmethod<closesidebar_method, A_CANT>("closesidebar");
    patcherview_addservicecommand<showsidebarsearch_command, showsidebarsearch_enable>(c, "showsidebarsearch");
    patcherview_addservicecommand<showmappings_command, showmappings_enable>(c, "showmappings");
    // Read only: whether the window's drawer is open, which the view's
    // clients hear change.
    attrdecl_add(c, {"patcherdraweropen", "char", ATTRDECL_RO, ATTRDECL_COMPUTED, 0,
                     classbuild<t_patcherview>::getter<draweropen_get>(), nullptr, nullptr});
}
