// Stand-ins for what later parts of the program build: each does what a
// patcher needs while that part is missing, and names its owner. A later
// part replaces the body (or installs its function through the setter
// below) when it lands.
#include "kernel/base/kiv_assert.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"
#include "plugins/classhooks.h"

namespace {

// The objects layer's pvar functions, installed at its start-up (main
// thread); none until then.
struct PvarHooks {
    long (*connect)(t_object *, t_symbol *) = nullptr;
    long (*disconnect)(t_object *, t_symbol *) = nullptr;
};

PvarHooks s_pvarhooks;

void each_pvar(t_jpatcher *p, long (*fn)(t_object *, t_symbol *), t_symbol *name)
{
    if (fn)
        patcher_each<t_object>(p->pvars, [fn, name](t_object *pvar) { fn(pvar, name); });
}

}  // namespace

extern "C" void jpatcher_set_pvar_hooks(long (*connect)(t_object *, t_symbol *),
                                        long (*disconnect)(t_object *, t_symbol *))
{
    KIV_ASSERT_MAIN_THREAD();
    s_pvarhooks.connect = connect;
    s_pvarhooks.disconnect = disconnect;
}

extern "C" void jpatcher_varname_set(t_object *x, t_symbol *name)
{
    if (!jpatcher_is(x))
        return;
    each_pvar(jpatcher_of(x), s_pvarhooks.connect, name);
    object_notify(x, psyms().varname_set, name);
}

extern "C" void jpatcher_varname_unset(t_object *x, t_symbol *name)
{
    if (jpatcher_is(x))
        each_pvar(jpatcher_of(x), s_pvarhooks.disconnect, name);
}

// Plug-in layer: the hooks other parts register by class name.
void patcher_run_class_registration(t_kivclass *c, const char *name) { run_class_registration_with_name(c, name); }

// Box geometry layer: inlet and outlet placement follows the object's lists.
void jbox_io(t_jbox *) {}

// Views and windows: no view can be made yet.
void jpatcher_vis_imp(t_jpatcher *) {}

// Documents layer: load, close and free bangs.
void loadbang_queueobject(t_jpatcher *) {}
void loadbang_deleteobject(t_jpatcher *) {}
void jpatcher_freebang(t_jpatcher *) {}

// Patch-cord layer: no object is a patch cord yet.
bool jpatchline_ends(t_object *, t_object **, long *, t_object **, long *) { return false; }
void jpatchline_update(t_object *) {}

// Parameter layer: snapshot lists of top patchers.
void jpatcher_init_snapshotlist(t_jpatcher *, t_dictionary *) {}
void jpatcher_free_snapshotlist(t_jpatcher *) {}

// Box geometry layer: until it applies the size rules and places inlets, a
// rectangle is stored and announced as a box with deferred layout does.
void jbox_setrect(t_jbox *b, const t_rect *r, bool pres)
{
    if (pres)
        b->presentation_rect = *r;
    else
        b->patching_rect = *r;
    if (!pres)
        jbox_io(b);
    jpatcher_boxnotify(b->patcher, jbox_obj(b), gensym(pres ? "presentation_rect" : "patching_rect"));
}

namespace {

long count_background(t_linklist *list, t_jbox *except)
{
    long n = 0;
    patcher_each<t_jbox>(list, [&](t_jbox *b) { n += b != except && b->background; });
    return n;
}

void move_to(t_jbox *b, bool back)
{
    if (!jpatcher_is(b->patcher))
        return;
    t_linklist *list = jpatcher_of(b->patcher)->boxlist;
    if (linklist_chuckobject(list, b) != 0)
        return;
    long backgrounds = count_background(list, b);
    long index = b->background ? (back ? 0 : backgrounds) : (back ? backgrounds : linklist_getsize(list));
    linklist_insertindex(list, b, index);
}

}  // namespace

// Box z-order: background boxes hold the first places of the list.
void jbox_sendtoback(t_jbox *b) { move_to(b, true); }
void jbox_bringtofront(t_jbox *b) { move_to(b, false); }
