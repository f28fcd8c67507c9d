// The patcher view: its class, creation in its four forms, teardown,
// showing and hiding, activation and closing, and the small services that
// name its window. A view is created hidden and inactive; the patcher's
// "vis" shows it.
#include "ui/view/PatcherviewMouseListener.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/patcherframe.h"
#include "ui/windows/patcherframe_view.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jboxgroup.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchereditor.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "shell/files/recent.h"
#include "ui/canvas/BoxGroupComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/tabmenu.h"
#include "ui/view/viewservices.h"
#include "ui/toolbars/toolbarviewservices.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// The class and its count of instances. Main thread.
struct ViewModule {
    t_kivclass *klass = nullptr;
    long instances = 0;
    t_object *(*console)() = nullptr;
    void (*finder)(t_object *) = nullptr;
};

ViewModule s_views;

void publish_instances()
{
    if (kivdebug_isenabled())
        kivdebug_setformat(sym("patcherview_instances"), "l", static_cast<t_atom_long>(s_views.instances));
}

// Sends the message when the object answers it (a window class need not
// answer every window message).
void *tell(t_object *x, const char *message)
{
    return x && zgetfn(x, sym(message)) ? object_method(x, sym(message)) : nullptr;
}

template <typename A>
void *tell(t_object *x, const char *message, A a)
{
    return x && zgetfn(x, sym(message)) ? object_method(x, sym(message), a) : nullptr;
}

t_object *console_object() { return s_views.console ? s_views.console() : nullptr; }

// The search of the find bar, which its part installs; a burst of
// changes runs it once.
void patcherview_dofind(t_patcherview *x)
{
    if (s_views.finder && !x->freeing)
        s_views.finder(&x->ob);
}

void commandupdate_fn(t_patcherview *x)
{
    if (x && !x->freeing)
        object_method(&x->ob, sym("docommandupdate"));
}

// ---- Creation --------------------------------------------------------------------------------------

// The boxes, back to front, then the cords, each get their component;
// then the canvas takes its size. The cords are placed and shown by the
// showing of the whole content that follows (patcherview_new).
void patcherview_init(t_patcherview *x)
{
    PatcherComponent *canvas = x->patchercomponent;
    // The boxes are listed first: a box's next is found from where the
    // last look-up in the patcher's list stopped, and each new component
    // looks up its own front neighbour meanwhile, so that asking for the
    // next box between them searched the list from its start, once per
    // box (seconds for 10,000 boxes).
    std::vector<t_object *> boxes;
    for (t_object *box = jpatcher_get_firstobject(x->patcher); box; box = jbox_get_nextobject(box))
        boxes.push_back(box);
    for (t_object *box : boxes)
        canvas->boxnotify_newobject(box);
    for (t_object *line = jpatcher_get_firstline(x->patcher); line; line = jpatchline_get_nextline(line))
        canvas->linenotify_newobject(line, false);
    canvas->doUpdateBounds(true);
    const bool clicks = x->locked || !jpatcher_get_bglocked(x->patcher);
    canvas->getBackgroundBoxLayer()->setInterceptsMouseClicks(false, clicks);
    jboxgroup_attach_patcherview(&x->ob);
}

void copy_patcher_state(t_patcherview *x)
{
    t_object *p = x->patcher;
    x->locked = jpatcher_get_locked(p) ? 1 : 0;
    x->presentation = jpatcher_get_presentation(p) ? 1 : 0;
    x->enablehscroll = object_attr_getlong(p, sym("enablehscroll")) ? 1 : 0;
    x->enablevscroll = object_attr_getlong(p, sym("enablevscroll")) ? 1 : 0;
    x->listwindow = 1;
    x->grid = object_attr_getlong(p, sym("gridonopen")) ? 1 : 0;
    x->gridsnap = object_attr_getlong(p, sym("gridsnaponopen")) ? 1 : 0;
    x->snaptoobjects = object_attr_getlong(p, sym("objectsnaponopen")) ? 1 : 0;
    x->toolbarvisible = object_attr_getlong(p, sym("toolbarvisible")) ? 1 : 0;
    x->toolbarid = object_attr_getsym(p, sym("toolbarid"));
    x->findresult = -1;
    x->operateselected = 1;
    t_atom_long autolock = 0;
    if (t_dictionary *prefs = simpleprefs_dictionary())
        dictionary_getlong(prefs, sym("autolockunselected"), &autolock);
    x->autolockunselected = autolock ? 1 : 0;
}

// The canvas at the patcher's default rectangle, each value rounded; a
// help patcher opens no further right or down than (100, 100).
void place_canvas(t_patcherview *x)
{
    t_rect r{};
    jpatcher_get_defrect(x->patcher, &r);
    if (object_attr_getlong(x->patcher, sym("ishelpfile"))) {
        r.x = std::min(r.x, 100.0);
        r.y = std::min(r.y, 100.0);
    }
    x->patchercomponent->setBounds(canvasToPixel(r.x), canvasToPixel(r.y), canvasToPixel(r.width),
                                   canvasToPixel(r.height));
}

// The window of the view: handed in (the "jwind" form with a window), or
// made from the class with the view as its first argument.
void make_window(t_patcherview *x, t_symbol *wclass, long argc, t_atom *argv, long nwargs, t_atom *wargs)
{
    if (nwargs > 1 && wclass == sym("jwind") && argc > 2 && atom_gettype(argv + 2) == A_OBJ) {
        x->wind = static_cast<t_object *>(atom_getobj(argv + 2));
        x->ownswind = 0;
        return;
    }
    for (long i = 1; i < nwargs && i + 1 < argc; ++i)
        wargs[i] = argv[i + 1];
    if (wclass == sym(""))
        return;
    auto *wind = static_cast<t_object *>(object_new_typed(sym("nobox"), wclass, nwargs, wargs));
    if (!wind)
        return;
    x->wind = wind;
    x->ownswind = 1;
    if (jpatcher_get_parentpatcher(x->patcher))
        tell(wind, "retain");
    object_obex_store(wind, sym("#P"), x->patcher);
    if (auto *peer = static_cast<juce::ComponentPeer *>(tell(wind, "getcomponentpeer")))
        peer->eventContextParam = wind;
}

void *patcherview_new(t_symbol *, long argc, t_atom *argv)
{
    KIV_ASSERT_MAIN_THREAD();
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv))
        return nullptr;
    t_object *patcher = static_cast<t_object *>(atom_getobj(argv));
    t_symbol *wclass = sym("jwind");
    long nwargs = 1;
    t_object *owner = nullptr;
    if (argc >= 2) {
        if (atom_gettype(argv + 1) == A_OBJ) {
            owner = static_cast<t_object *>(atom_getobj(argv + 1));
        } else if (atom_gettype(argv + 1) == A_SYM) {
            wclass = atom_getsym(argv + 1);
            nwargs = argc - 1;
        }
    }
    auto *wargs = reinterpret_cast<t_atom *>(sysmem_newptrclear(static_cast<long>(sizeof(t_atom)) * nwargs));
    if (!wargs)
        return nullptr;
    auto *x = static_cast<t_patcherview *>(object_alloc(s_views.klass));
    if (!x) {
        sysmem_freeptr(wargs);
        return nullptr;
    }
    object_register(sym("nobox"), symbol_unique(), x);
    object_attach_byptr_register(patcher, x, sym("nobox"));
    object_attach_byptr(x, x);
    x->patcher = patcher;
    object_obex_store(x, sym("#P"), patcher);
    x->owner = owner;
    copy_patcher_state(x);
    x->patchercomponent = new PatcherComponent(patcher, &x->ob);
    if (PatcherViewport *viewport = x->patchercomponent->getViewport())
        viewport->setScrollBarsShown(x->enablevscroll, x->enablehscroll, false, false);
    x->findqelem = qelem_new_typed<patcherview_dofind>(x);
    x->commandupdate = sysqelem_new(x, classbuild_callback<commandupdate_fn, void, void *, t_object *>(), nullptr,
                                    nullptr);
    place_canvas(x);
    atom_setobj(wargs, x);
    make_window(x, wclass, argc, argv, nwargs, wargs);
    sysmem_freeptr(wargs);
    jpatcher_linkview(patcher, &x->ob);
    patcherview_init(x);
    x->patchercomponent->resized();
    x->patchercomponent->updateVisibilityOfContent(false);
    ++s_views.instances;
    publish_instances();
    return x;
}

// ---- Teardown -------------------------------------------------------------------------------------

void patcherview_free(t_patcherview *x)
{
    KIV_ASSERT_MAIN_THREAD();
    x->freeing = 1;
    // The window's find bar no longer tells this view.
    patcherview_findfree(x);
    patcherview_invis(x);
    if (x->explorertarget) {
        object_detach_byptr(x, x->explorertarget);
        x->explorertarget = nullptr;
    }
    patcherview_drawerleave(x);
    if (x->drawercontroller)
        object_free(x->drawercontroller);
    x->drawercontroller = nullptr;
    if (x->findqelem)
        qelem_free(x->findqelem);
    x->findqelem = nullptr;
    if (x->commandupdate) {
        sysqelem_unset(x->commandupdate);
        object_free(x->commandupdate);
    }
    x->commandupdate = nullptr;
    sysmem_freeptr(x->findboxes);
    sysmem_freeptr(x->findpatchers);
    x->findboxes = x->findpatchers = nullptr;
    x->findboxcount = x->findpatchercount = 0;
    // What the canvas's teardown asks of the view finds no canvas.
    // Objects watching the mouse over the view go before the canvas.
    patcherview_deletemouselisteners(&x->ob);
    // The window's frame lets the canvas go before the canvas goes.
    patcherframe_free(&x->ob);
    PatcherComponent *canvas = x->patchercomponent;
    x->patchercomponent = nullptr;
    delete canvas;
    jpatcher_unlinkview(x->patcher, &x->ob);
    if (x->ownswind && x->wind)
        object_free(x->wind);
    x->wind = nullptr;
    if (x->mouselisteners)
        object_free(x->mouselisteners);
    x->mouselisteners = nullptr;
    --s_views.instances;
    publish_instances();
    if (x->tempwindows)
        linklist_chuck(x->tempwindows);
    x->tempwindows = nullptr;
}

// ---- Showing and hiding ---------------------------------------------------------------------------

void focus_on_show(t_patcherview *x, juce::Component *defaultfocus)
{
    PatcherComponent *canvas = x->patchercomponent;
    juce::Component *target = defaultfocus;
    if (!target) {
        target = canvas;
        t_symbol *name = object_attr_getsym(x->patcher, sym("defaultfocusbox"));
        if (name && name != sym("")) {
            t_object *box = jpatcher_getnamedbox(x->patcher, name);
            if (!box)
                box = jpatcher_getboxfromid(x->patcher, name);
            if (BoxComponent *component = canvas->boxComponentFromBox(box))
                target = component->getContainedComponent() ? component->getContainedComponent() : component;
        }
    }
    if (target && target->isShowing())
        target->grabKeyboardFocus();
}

}  // namespace

void patcherview_dovisible(t_patcherview *x, long front)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x->patchercomponent)
        return;
    if (!x->visible) {
        x->visible = 1;
        jpatcher_visibleviews_add(x->patcher, 1);
    }
    jpatcher_update_boxes_before_vis(x->patcher);
    jpatcher_redrawpendingnow(x->patcher);
    juce::Component *defaultfocus = nullptr;
    if (x->wind) {
        object_method(x->wind, sym("vis"), reinterpret_cast<void *>(static_cast<t_ptr_int>(front)));
        if (front)
            defaultfocus = static_cast<juce::Component *>(tell(x->wind, "getdefaultfocuscomponent"));
    }
    // Every box hears it: the name is looked up once.
    t_symbol *shown = KIV_SYM("patcherview_vis");
    for (t_object *box = jpatcher_get_firstobject(x->patcher); box; box = jbox_get_nextobject(box))
        if (zgetfn(box, shown))
            object_method(box, shown, &x->ob);
    x->patchercomponent->doUpdateBounds(true);
    // The window's message bar shows what the patcher kept meanwhile.
    patcherframe_updateobtrusiveerrors(&x->ob);
    if (front && x->wind) {
        if (!defaultfocus && !tell(x->wind, "focusonvis"))
            return;
        focus_on_show(x, defaultfocus);
    }
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("visible")));
    if (t_object *console = console_object())
        object_attach_byptr(x, console);
    tell(x->patcher, "notifykivworkspacechange");
    patcherview_commandupdate_set(x);
}

void patcherview_invis(t_patcherview *x)
{
    KIV_ASSERT_MAIN_THREAD();
    if (x->transientobject) {
        object_free(x->transientobject);
        x->transientobject = nullptr;
    }
    if (!x->visible)
        return;
    if (object_attr_getlong(x->patcher, sym("numwindowviews")) == 1) {
        t_rect r{};
        patcherview_getsaverect(x, &r);
        jpatcher_set_defrect(x->patcher, &r);
    }
    if (x->owner)
        tell(x->owner, "patcherview_invis", &x->ob);
    const bool vellwind = x->wind && object_classname(x->wind) == sym("vellwind");
    if (!x->inwindowmessage && !vellwind)
        tell(x->patcher, "closebang");
    x->visible = 0;
    jpatcher_visibleviews_add(x->patcher, -1);
    if (x->ownswind && x->wind) {
        juce::Component *top = x->patchercomponent ? x->patchercomponent->getTopLevelComponent() : nullptr;
        const juce::Rectangle<int> before = top ? top->getScreenBounds() : juce::Rectangle<int>();
        object_method(x->wind, sym("invis"), reinterpret_cast<void *>(static_cast<t_ptr_int>(x->freeing)));
        if (top && !vellwind && top->isOnDesktop())
            top->setBounds(before);
    }
    t_symbol *hidden = KIV_SYM("patcherview_invis");
    for (t_object *box = jpatcher_get_firstobject(x->patcher); box; box = jbox_get_nextobject(box))
        if (zgetfn(box, hidden))
            object_method(box, hidden, &x->ob);
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("visible")));
    if (x->tempwindows) {
        linklist_chuck(x->tempwindows);
        x->tempwindows = nullptr;
    }
    if (t_object *console = console_object())
        object_detach_byptr(x, console);
    // The patcher keeps which toolbars were unpinned for its next window.
    toolbars_saveunpinned(&x->ob);
    tell(x->patcher, "notifykivworkspacechange");
}

void patcherview_activate(t_patcherview *x, long state)
{
    const char on = state ? 1 : 0;
    if (on == x->active || !x->patchercomponent)
        return;
    if (on && x->wind) {
        auto *target = static_cast<t_object *>(object_attr_getobj(x->wind, sym("commandtarget")));
        if (target && target != &x->ob && patcherview_is(target))
            object_method(target, sym("activate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(0)));
        object_attr_setobj(x->wind, sym("commandtarget"), &x->ob);
    }
    x->active = on;
    if (!on)
        x->patchercomponent->abandonPendingLine(true);
    // The window's find bar, showing for this view, follows it again.
    if (on)
        patcherview_findactivated(x);
    x->patchercomponent->repaint();
    if (x->skipactivation) {
        x->skipactivation = 0;
    } else {
        if (x->freeing)
            return;
        for (t_object *box = jpatcher_get_firstobject(x->patcher); box; box = jbox_get_nextobject(box)) {
            t_object *o = jbox_get_object(box);
            if (o && object_classname(o) == KIV_SYM("active") && zgetfn(o, KIV_SYM("int")))
                object_method(o, KIV_SYM("int"), reinterpret_cast<void *>(static_cast<t_ptr_int>(on)));
        }
    }
}

namespace {

// ---- Messages -----------------------------------------------------------------------------------------

void vis_method(t_patcherview *x) { patcherview_dovisible(x, 1); }
void makevisible_method(t_patcherview *x) { patcherview_dovisible(x, 0); }
void invis_method(t_patcherview *x) { patcherview_invis(x); }
void activate_method(t_patcherview *x, long state) { patcherview_activate(x, state); }

void okclose_method(t_patcherview *x, char *text, short *result)
{
    if (x->owner && zgetfn(x->owner, sym("okclose"))) {
        short answer = 0;
        object_method(x->owner, sym("okclose"), text, &answer);
        if (answer && result) {
            *result = answer;
            return;
        }
    }
    if (result)
        *result = object_attr_getlong(x->patcher, sym("numwindowviews")) > 1 ? 3 : 0;
}

t_object *forbidclose_method(t_patcherview *x)
{
    if (x->patchercomponent)
        x->patchercomponent->endEditBox();
    if (object_attr_getlong(x->patcher, sym("numviews")) < 2)
        return jpatcher_forbidclose(x->patcher);
    return nullptr;
}

// Closing the only view of a top-level patcher frees the patcher (which
// frees the view). A patcher that sits in a box or belongs to an owner
// lives on with its box: only its view goes.
void close_method(t_patcherview *x)
{
    x->freeing = 1;
    t_object *p = x->patcher;
    const bool toplevel = !jpatcher_get_box(p) && !jpatcher_get_parentpatcher(p);
    if (object_attr_getlong(p, sym("numviews")) == 1 && toplevel) {
        kivworkspace_removeclient_sync(kivworkspace_getglobal(), p);
        patcherview_invis(x);
        object_free(p);
        return;
    }
    patcherview_invis(x);
    object_free(x);
}

void hidewindow_method(t_patcherview *x)
{
    if (!x->visible)
        return;
    if (object_attr_getlong(x->patcher, sym("numviews")) < 2)
        patcherview_invis(x);
    else
        object_free(x);
}

void wclose_method(t_patcherview *x)
{
    if (!x->wind)
        return;
    auto *assoc = static_cast<t_object *>(object_attr_getobj(x->wind, sym("assoc")));
    if (!assoc || assoc == &x->ob)
        object_method(x->wind, sym("close"));
}

t_atom_long refcountoverride_method(t_patcherview *x)
{
    return object_attr_getlong(x->patcher, sym("editedabstraction")) &&
                   object_attr_getlong(x->patcher, sym("path")) < 0
               ? 1
               : 0;
}

void getholder_method(t_patcherview *x, t_object **out)
{
    if (out)
        *out = x->wind;
}

void getwind_method(t_patcherview *x, t_object **out)
{
    t_object *answer = &x->ob;
    if (x->wind)
        if (auto *w = static_cast<t_object *>(tell(x->wind, "getwind")))
            answer = w;
    if (out)
        *out = answer;
}

t_object *getassoc_method(t_patcherview *x) { return &x->ob; }

void *getsyswind_method(t_patcherview *x) { return tell(x->wind, "getsyswind"); }

void nativewindow_method(t_patcherview *x, void **out)
{
    void *handle = tell(x->wind, "getsyswind");
    if (!handle && x->patchercomponent)
        if (juce::ComponentPeer *peer = x->patchercomponent->getPeer())
            handle = peer->getNativeHandle();
    if (out)
        *out = handle;
}

void processactive_method(t_patcherview *x, long flag)
{
    if (!x->tempwindows)
        return;
    for (long i = 0; i < linklist_getsize(x->tempwindows); ++i)
        if (auto *w = static_cast<t_object *>(linklist_getindex(x->tempwindows, i)))
            object_method(w, sym(flag ? "vis" : "invis"), &x->ob);
}

void select_method(t_patcherview *x)
{
    PatcherComponent *canvas = x->patchercomponent;
    if (!canvas)
        return;
    juce::Component *target = canvas->getContentComponent() ? static_cast<juce::Component *>(canvas->getContentComponent())
                                                             : static_cast<juce::Component *>(canvas);
    if (target->isShowing())
        target->grabKeyboardFocus();
}

t_atom_long hasfocus_method(t_patcherview *x)
{
    return x->patchercomponent && x->patchercomponent->hasKeyboardFocus(true) ? 1 : 0;
}

template <const char *Message>
void each_box_method(t_patcherview *x)
{
    for (t_object *box = jpatcher_get_firstobject(x->patcher); box; box = jbox_get_nextobject(box))
        tell(box, Message, &x->ob);
}

constexpr char kRecreateVis[] = "recreate_vis";
constexpr char kRecreateInvis[] = "recreate_invis";

// The Edit menu's undo and redo reach the view; its controller does them.
void undo_method(t_patcherview *x, t_symbol *, long, t_atom *)
{
    if (t_object *c = jpatcher_get_controller(x->patcher))
        jpatchercontroller_undo(reinterpret_cast<t_jpatchercontroller *>(c));
}

void redo_method(t_patcherview *x, t_symbol *, long, t_atom *)
{
    if (t_object *c = jpatcher_get_controller(x->patcher))
        jpatchercontroller_redo(reinterpret_cast<t_jpatchercontroller *>(c));
}

void nothing_method(t_patcherview *, t_symbol *, long, t_atom *) {}

void add_lifetime_methods(const classbuild<t_patcherview> &b)
{
    b.addmethod<vis_method>("vis");
    b.addmethod<vis_method>("makefrontmost");
    b.addmethod<makevisible_method>("makevisible");
    b.addmethod<invis_method>("invis");
    b.addmethod<activate_method, A_CANT>("activate");
    b.addmethod<okclose_method, A_CANT>("okclose");
    b.addmethod<forbidclose_method, A_CANT>("forbidclose");
    b.addmethod<close_method, A_CANT>("close");
    b.addmethod<hidewindow_method, A_CANT>("hidewindow");
    b.addmethod<wclose_method, A_CANT>("wclose");
    b.addmethod<refcountoverride_method, A_CANT>("refcountoverride");
    b.addmethod<getholder_method, A_CANT>("getholder");
    b.addmethod<getwind_method, A_CANT>("getwind");
    b.addmethod<getassoc_method, A_CANT>("getassoc");
    b.addmethod<getsyswind_method, A_CANT>("getsyswind");
    b.addmethod<nativewindow_method, A_CANT>("nativewindow");
    b.addmethod<processactive_method, A_CANT>("processactive");
    b.addmethod<select_method, A_CANT>("select");
    b.addmethod<hasfocus_method, A_CANT>("hasfocus");
    b.addmethod<each_box_method<kRecreateVis>, A_CANT>("recreate_vis");
    b.addmethod<each_box_method<kRecreateInvis>, A_CANT>("recreate_invis");
    b.addmethod<undo_method>("undo");
    b.addmethod<redo_method>("redo");
    for (const char *name : {"saveboxprototype", "listprototypes", "listboxprototype", "applyboxprototype",
                             "listtransforms", "listboxtransform", "listgeneralhelp",
                             "listboxcontextitems", "boxcontextitems", "toolbarclick", "atbclick"})
        b.addmethod<nothing_method>(name);
}

}  // namespace

// ---- The class ---------------------------------------------------------------------------------------

void patcherview_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_views.klass)
        return;
    auto b = classbuild<t_patcherview>::make<patcherview_new, patcherview_free>("patcherview");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_patcherview, obex)));
    patcherview_addattributes(c);
    add_lifetime_methods(b);
    patcherview_addnotifications(c);
    patcherview_addservices(c);
    patcherview_adddrag(c);  // drags
    patcherview_addgeometry(c);
    patcherview_addimages(c);
    patcherview_addcommands(c);
    BoxGroupComponent::installHook();
    // Saving through the window.
    patcherview_addwindowsave(c);
    // Find, the screens and flashes over the canvas, mapping mode.
    patcherview_addfind(c);
    patcherview_addscreens(c);
    patcherview_addmapping(c);
    // The tabs' action menu.
    patcherview_addtabmenu(c);
    // The drawer beside the patcher.
    patcherview_adddrawer(c);
    b.registerclass("nobox");
    s_views.klass = c;
}

t_kivclass *patcherview_class() { return s_views.klass; }

// Asked of the view by its canvas whenever it reads the view's lock or
// presentation (several times for each box a view is made with): the
// class's name is looked up once.
bool patcherview_is(t_object *x)
{
    return x && s_views.klass && object_classname(x) == KIV_SYM("patcherview");
}

long patcherview_instancecount() { return s_views.instances; }

void patcherview_commandupdate_set(t_patcherview *x)
{
    if (x->commandupdate)
        sysqelem_set(x->commandupdate);
}

void patcherview_set_consolefinder(t_object *(*finder)()) { s_views.console = finder; }

void patcherview_set_finder(void (*finder)(t_object *view)) { s_views.finder = finder; }

namespace {

// Views only for a program with a display: a headless run makes none (a
// patcher's "vis" then makes nothing) and says the same as before.
void patcherview_register()
{
    if (kivapp_hasdisplay())
        patcherview_initclass();
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 10, patcherview_register);
