// The patcher class: its set-up at start-up, the process-wide tables it
// keeps, the editing lock and the messages that act on the patcher as a
// whole (dispose, close, end of old-format construction, pvars).
#include <atomic>
#include <cstring>
#include <exception>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/class_seams.h"
#include "kernel/unexported.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/jpatcherdoc_internal.h"

namespace {

constexpr long kIdTableSlots = 497;
// The word that lifts the editing lock.
constexpr const char *kUnlockWord = "marvok";

// The patcher class's process-wide state. Made and changed on the main
// thread (class set-up at start-up, the quit task at the end).
struct PatcherClassState {
    t_kivclass *klass = nullptr;
    t_hashtab *ids = nullptr;          // patcher id -> patcher; values not owned
    t_hashtab *globalnames = nullptr;  // global patcher name -> patcher; values not owned
    bool started = false;
    // Set once the part's classes have been built (on first use); read from
    // any thread by the accessors that must find them built.
    std::atomic<bool> built{false};
};

PatcherClassState s_patcherclass;

// ---- The editing lock -------------------------------------------------------------

struct WalkArgs {
    long (*fn)(t_object *, void *);
    void *arg;
    bool stop;
};

void walk(t_jpatcher *p, WalkArgs *w);

void walk_box(t_object *box, WalkArgs *w)
{
    t_object *o = jbox_get_object(box);
    // A patcher held as the box's object is its one subpatcher, as the
    // patcher answers "subpatcher": taken without the two message calls.
    if (t_jpatcher *held = jpatcher_if(o)) {
        if (held->box)
            walk(held, w);
        return;
    }
    long index = 0;
    while (!w->stop) {
        auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr));
        if (!sub)
            break;
        if (jpatcher_is(sub))
            walk(jpatcher_of(sub), w);
    }
}

void walk(t_jpatcher *p, WalkArgs *w)
{
    if (w->fn(jpatcher_obj(p), w->arg)) {
        w->stop = true;
        return;
    }
    patcher_find<t_object>(p->boxlist, [w](t_object *box) {
        walk_box(box, w);
        return w->stop;
    });
}

void jpatcher_noedit_message(t_jpatcher *p) { jpatcher_walk(p, jpatcher_noedit_fun, nullptr); }

void jpatcher_allowedit(t_jpatcher *p, t_symbol *word)
{
    if (word == gensym(kUnlockWord))
        jpatcher_walk(p, jpatcher_allowedit_fun, nullptr);
}

void jpatcher_lockdown(t_jpatcher *p)
{
    if (!patcher_runtime_mode())
        object_attr_setlong(p, gensym("locked"), 1);
    jpatcher_noedit_message(p);
}

// ---- Messages of the patcher as a whole -----------------------------------------------

void jpatcher_dodispose(t_jpatcher *p, t_symbol *, long, t_atom *)
{
    object_free(p->box ? p->box : jpatcher_obj(p));
}

// Always queued, also on the main thread: the sender may be one of the
// objects that go with the patcher.
void jpatcher_dispose(t_jpatcher *p) { defer_low(p, patcher_fn(jpatcher_dodispose), nullptr, 0, nullptr); }

void jpatcher_wclose(t_jpatcher *p)
{
    // A copy: views may detach while they close.
    long n = static_cast<long>(linklist_getsize(p->viewlist));
    if (n <= 0)
        return;
    auto **views = static_cast<void **>(static_cast<void *>(sysmem_newptr(n * sizeof(void *))));
    if (!views)
        return;
    long got = static_cast<long>(linklist_makearray(p->viewlist, views, n));
    for (long i = 0; i < got; ++i)
        if (views[i] && !object_isnogood(views[i]))
            object_method(views[i], gensym("wclose"));
    sysmem_freeptr(views);
}

// The end of old-format construction.
void jpatcher_pop(t_jpatcher *p, t_atom_long visible)
{
    gensym("#P")->s_thing = jpatcher_obj(p->creatingpatcher);
    gensym("#B")->s_thing = p->creatingbox;
    p->creatingpatcher = nullptr;
    p->creatingbox = nullptr;
    if (visible && !(g_kiv_target_flags & 0x8) && !(g_kiv_target_flags & 0x10) &&
        !gensym("inhibit_subpatcher_vis")->s_thing)
        jpatcher_vis_imp(p);
    p->importing = 0;
    if (p->legacyfont)
        p->legacyfont->number = -1;
    loadbang_queueobject(p);
    g_kiv_newest = jpatcher_obj(p);
}

// The top patcher's parameter hub is told that this patcher's parameters
// go; there is no hub until the parameter layer exists.
void jpatcher_preparetofree(t_jpatcher *p) { (void)jpatcher_get_toppatcher(jpatcher_obj(p)); }

void jpatcher_release_resources(t_jpatcher *p)
{
    patcher_release(p->filewatcher);
}

void jpatcher_addpvar(t_jpatcher *p, t_object *pvar)
{
    if (pvar)
        linklist_append(p->pvars, pvar);
}

void jpatcher_deletepvar(t_jpatcher *p, t_object *pvar) { linklist_chuckobject(p->pvars, pvar); }

long jpatcher_getfreed(t_jpatcher *p) { return p->freed; }
t_object *jpatcher_getassoc(t_jpatcher *p) { return p->assoc; }
void jpatcher_setassoc(t_jpatcher *p, t_object *assoc) { p->assoc = assoc; }

void *jpatcher_getnamedbox_message(t_jpatcher *p, t_symbol *name)
{
    return jpatcher_getnamedbox(jpatcher_obj(p), name);
}

t_kiv_err jpatcher_getboxnames_message(t_jpatcher *p, long *count, t_symbol ***names)
{
    return jpatcher_getboxnames(jpatcher_obj(p), count, names);
}

void jpatcher_dirty_message(t_jpatcher *p) { jpatcher_dirty(jpatcher_obj(p)); }
void jpatcher_clean_message(t_jpatcher *p) { jpatcher_clean(jpatcher_obj(p)); }

void jpatcher_patchernotify_message(t_jpatcher *p, t_symbol *s) { jpatcher_patchernotify(jpatcher_obj(p), s); }

void jpatcher_pupdate_message(t_jpatcher *p, t_object *x) { jpatcher_pupdate(jpatcher_obj(p), x); }

void jpatcher_notifypreview_message(t_jpatcher *p, t_atom_long value)
{
    jpatcher_notifypreview(jpatcher_obj(p), value);
}

t_kiv_err jpatcher_appendtodictionary_message(t_jpatcher *p, t_dictionary *d)
{
    return patcher_appendtodictionary(p, d);
}

// ---- Class set-up -----------------------------------------------------------------------

using Build = classbuild<t_jpatcher>;

void add_editlock_messages(const Build &b)
{
    b.addmethod<jpatcher_noedit_message, A_CANT>("noedit");
    b.addmethod<jpatcher_allowedit, A_CANT>("allowedit");
}

void add_messages(const Build &b)
{
    b.addmethod<jpatcher_dirty_message>("dirty");
    b.addmethod<jpatcher_clean_message>("clean");
    b.addmethod<jpatcher_dispose>("dispose");
    b.addmethod<jpatcher_wclose>("wclose");
    b.addmethod<jpatcher_pop, A_DEFLONG>("pop");
    b.addmethod<jpatcher_lockdown>("lockdown");
    b.addmethod<jpatcher_notify, A_CANT>("notify");
    b.addmethod<jpatcher_patchernotify_message, A_CANT>("patchernotify");
    b.addmethod<jpatcher_getboxnames_message, A_CANT>("getboxnames");
    b.addmethod<jpatcher_getnamedbox_message, A_CANT>("getnamedbox");
    b.addmethod<jpatcher_pupdate_message, A_CANT>("pupdate");
    b.addmethod<jpatcher_notifypreview_message, A_CANT>("notifypreview");
    b.addmethod<jpatcher_preparetofree, A_CANT>("preparetofree");
    b.addmethod<jpatcher_release_resources, A_CANT>("releaseresources");
    b.addmethod<jpatcher_addpvar, A_CANT>("addpvar");
    b.addmethod<jpatcher_deletepvar, A_CANT>("deletepvar");
    b.addmethod<jpatcher_getfreed, A_CANT>("getfreed");
    b.addmethod<jpatcher_getassoc, A_CANT>("getassoc");
    b.addmethod<jpatcher_setassoc, A_CANT>("setassoc");
    b.addmethod<jpatcher_appendtodictionary_message, A_CANT>("appendtodictionary");
    jpatcher_class_addqueries(b.klass());
    jpatcher_class_addwalks(b.klass());
    jpatcher_class_addediting(b.klass());
    jpatcher_class_addconnecting(b.klass());
    jpatcher_class_addlegacy(b.klass());
    jpatcher_class_addfactory(b.klass());
    jpatcher_class_addfile(b.klass());
    jpatcher_class_addscripting(b.klass());
    jpatcher_class_addservices(b.klass());
    jpatcher_class_addarrangement(b.klass());
    jpatcher_class_addfollowing(b.klass());
    b.addmethod<jpatcher_setcoll, A_CANT>("setcoll");
    b.addmethod<jpatcher_frontcoll, A_CANT>("frontcoll");
    jpatcher_class_addloadbang(b.klass());
    jpatcher_class_adddocument(b.klass());
}

void jpatcher_initclass()
{
    Build b = Build::make<jpatcher_new, jpatcher_free>("jpatcher");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_jpatcher, obex)));
    jpatcher_class_addattributes(c);
    add_editlock_messages(b);
    jpatcher_class_addmoreattributes(c);
    attrdecl_sticky_undocumented(c, true);
    add_messages(b);
    patcher_run_class_registration(c, "jpatcher");
    attrdecl_sticky_undocumented(c, false);
    if (b.registerclass("nobox") != 0)
        return;
    s_patcherclass.klass = c;
    s_patcherclass.ids = hashtab_new(kIdTableSlots);
    if (s_patcherclass.ids)
        hashtab_flags(s_patcherclass.ids, HASHTAB_FLAG_KEEP);
}

}  // namespace

// ---- Shared with the other files of the patcher model ---------------------------------------

t_kivclass *jpatcher_class()
{
    patcher_classes_ensure();
    return s_patcherclass.klass;
}
t_hashtab *jpatcher_idtable() { return s_patcherclass.ids; }
t_hashtab *jpatcher_globalnames() { return s_patcherclass.globalnames; }
void jpatcher_set_globalnames(t_hashtab *table) { s_patcherclass.globalnames = table; }

t_jpatcher *jpatcher_if(t_object *x) { return jpatcher_is(x) ? jpatcher_of(x) : nullptr; }

bool jpatcher_is(t_object *x)
{
    return x && !object_isnogood(x) && s_patcherclass.klass && object_class(x) == s_patcherclass.klass;
}

bool patcher_runtime_mode() { return (g_kiv_target_flags & 0xC) == 0x4; }

long jpatcher_boxcount(t_jpatcher *p) { return p ? static_cast<long>(linklist_getsize(p->boxlist)) : 0; }

bool jpatcher_editing_forbidden(t_jpatcher *p) { return p->noedit || (p->abstraction && !p->editedabstraction); }

void jpatcher_walk(t_jpatcher *p, long (*fn)(t_object *, void *), void *arg)
{
    if (!p || !fn)
        return;
    WalkArgs w{fn, arg, false};
    walk(p, &w);
}

extern "C" long jpatcher_setabstraction_fun(t_object *p, void *flag) noexcept
{
    if (jpatcher_is(p))
        jpatcher_of(p)->abstraction = flag ? 1 : 0;
    return 0;
}

extern "C" long jpatcher_noedit_fun(t_object *p, void *) noexcept
{
    if (jpatcher_is(p))
        jpatcher_of(p)->noedit = 1;
    return 0;
}

extern "C" long jpatcher_allowedit_fun(t_object *p, void *) noexcept
{
    if (jpatcher_is(p))
        jpatcher_of(p)->noedit = 0;
    return 0;
}

extern "C" void jpatcher_quittask(void *) noexcept
{
    if (t_hashtab *names = s_patcherclass.globalnames) {
        s_patcherclass.globalnames = nullptr;
        hashtab_chuck(names);
    }
}

namespace {

// Every name the part's classes take, in the order they are built; the
// collector (last) is not made in runtime mode.
constexpr class_deferred_name kClassNames[] = {
    {"nobox", "jpatchercontroller"}, {"nobox", "invocation"}, {"nobox", "undoable_command"},
    {"nobox", "undomanager"},        {"nobox", "jpatcher"}, {"nobox", "textfield"}, {"nobox", "jpatchline"},
    {"box", "jbogus"},               {"box", "juibogus"},   {"box", "loadbang"},    {"nobox", "jpatcher_classfactory"},
    {"box", "newobj"},               {"box", "newex"},      {"box", "inlet"},       {"box", "outlet"},
    {"box", "thispatcher"},          {"nobox", "collector"},
};
constexpr long kClassNameCount = static_cast<long>(sizeof kClassNames / sizeof kClassNames[0]);

void build_classes()
{
    // Records that live for the whole run, made in a burst, as at start-up:
    // from the thread's bulk arena rather than block by block from the heap.
    sysmem_arena_begin();
    try {
        // Every patcher is made with its controller: that class comes first.
        jpatchercontroller_initclass();
        undomanager_initclass();
        jpatcher_initclass();
        textfield_initclass();
        jpatchline_initclass();
        jbogus_initclass();
        loadbang_initclass();
        jpatcher_classfactory_initclass();
        jnewobj_initclass();
        jpatcher_collector_initclass();
        jinlet_initclass();
        joutlet_initclass();
        thispatcher_initclass();
    } catch (const std::exception &) {
        error("kiv_patcher_init: out of memory");
    }
    sysmem_arena_end();
    s_patcherclass.built.store(true, std::memory_order_release);
}

}  // namespace

const class_deferred_name *patcher_class_names(long *count)
{
    *count = patcher_runtime_mode() ? kClassNameCount - 1 : kClassNameCount;
    return kClassNames;
}

bool patcher_classes_built() { return s_patcherclass.built.load(std::memory_order_acquire); }

void patcher_classes_ensure()
{
    // Any of the names runs the build; while it runs, a look-up from inside
    // it finds what is built so far, as at start-up.
    if (!s_patcherclass.built.load(std::memory_order_acquire))
        class_getifloaded(gensym("nobox"), gensym("jpatcher"));
}

// The part's classes are reached by name (or through the accessors above),
// so they are built when first asked for; what must stand before any look-up
// (the global names table under its registered name, the quit task that
// frees it, the object maker's creators) is set up here.
extern "C" void kiv_patcher_init(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_patcherclass.started)
        return;
    s_patcherclass.started = true;
    try {
        jpatcher_make_globalnames();
        quittask_install(patcher_fn(jpatcher_quittask), nullptr);
        long count = 0;
        const class_deferred_name *names = patcher_class_names(&count);
        class_defer_build("patcher", names, count, build_classes);
        patcher_objectmaker_init();
        localize_init();
    } catch (const std::exception &) {
        error("kiv_patcher_init: out of memory");
    }
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER, kiv_patcher_init);
