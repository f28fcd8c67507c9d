// Load, close, free and save bangs: the "loadbang" class, the chain of
// patchers waiting for their load bang, the holds on load bangs while loads
// and transactions run, and the passes that send each bang through a tree.
#include <new>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/obsolete.h"
#include "kiv/outlet.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/jpatcherdoc_internal.h"

namespace {

// Process-wide load-bang state; main thread only.
struct LoadbangState {
    t_jpatcher *head = nullptr;    // the most recently queued patcher
    bool inloadbang = false;       // loadbang_dequeue is working through the chain
    long suspendcount = 0;
    bool disabled = false;         // keyboard inhibition during one loadbang_patcher
    long nolbdisable = 0;          // the "noloadbangdisable" option
    t_kivclass *klass = nullptr;
};

LoadbangState s_lb;

// The class, built first if need be (it is built on first use).
t_kivclass *loadbang_class()
{
    patcher_classes_ensure();
    return s_lb.klass;
}

t_symbol *sym(const char *text) { return gensym(text); }

// The names every load bang compares, made once: a load walks each box
// three times.
struct LoadbangSyms {
    t_symbol *preset = gensym("preset");
    t_symbol *loadbang = gensym("loadbang");
    t_symbol *loadmess = gensym("loadmess");
    t_symbol *patcherargs = gensym("patcherargs");
};

const LoadbangSyms &lbsyms()
{
    static const LoadbangSyms syms;
    return syms;
}

// ---- The "loadbang" object ------------------------------------------------------------

struct t_loadbang {
    t_object ob;
};

void *loadbang_new(t_symbol *, long, t_atom *)
{
    t_kivclass *c = loadbang_class();
    auto *x = c ? static_cast<t_loadbang *>(object_alloc(c)) : nullptr;
    if (x)
        outlet_new(x, "bang");
    return x;
}

t_object *loadbang_outlet(t_loadbang *x) { return static_cast<t_object *>(outlet_nth(&x->ob, 0)); }

// "bang" goes out as a message by name, so a receiver that takes any
// message (and has no "bang" of its own) hears it too.
void loadbang_output(t_loadbang *x) { outlet_anything(loadbang_outlet(x), gensym("bang"), 0, nullptr); }

void loadbang_loadbang(t_loadbang *x)
{
    if (!s_lb.disabled)
        loadbang_output(x);
}

void loadbang_dblclick(t_loadbang *x) { loadbang_output(x); }

void loadbang_assist(t_loadbang *, void *, long, long index, char *text)
{
    if (index == 0 && text)
        strncpy_zero(text, " Outputs bang When Patcher Window is Loaded", 512);
}

// Calls fn(box) for each box of the patcher as the list stood when the
// walk began, skipping boxes freed on the way: a bang may make or free
// boxes, and those made must not hear it in this round.
template <typename Fn>
void each_box_copy(t_jpatcher *p, Fn &&fn)
{
    long n = static_cast<long>(linklist_getsize(p->boxlist));
    if (n <= 0)
        return;
    std::vector<void *> boxes;
    try {
        boxes.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        return;  // out of memory: no box hears this round, rather than the program ending
    }
    long got = static_cast<long>(linklist_makearray(p->boxlist, boxes.data(), n));
    for (long i = 0; i < got; ++i)
        if (boxes[i] && !object_isnogood(boxes[i]))
            fn(static_cast<t_object *>(boxes[i]));
}

// ---- The passes of one patcher ----------------------------------------------------------

// Which pass a class belongs to.
long pass_of(t_symbol *classname)
{
    const LoadbangSyms &s = lbsyms();
    if (classname == s.preset)
        return 0;
    if (classname == s.loadbang || classname == s.loadmess || classname == s.patcherargs)
        return 2;
    return 1;
}

void send_to_box(t_object *box, t_symbol *msg)
{
    if (zgetfn(box, msg)) {
        object_method(box, msg, box);
        return;
    }
    t_object *o = jbox_get_object(box);
    if (o && o != box && zgetfn(o, msg))
        object_method(o, msg, o);
}

void jpatcher_loadbangfun(t_object *box, long pass)
{
    t_object *o = jbox_get_object(box);
    if (pass_of(object_classname(o ? o : box)) == pass)
        send_to_box(box, lbsyms().loadbang);
}

void jpatcher_loadbang(t_jpatcher *p)
{
    long serial = serialno();
    if (p->loadbangserial == serial)
        return;
    p->loadbangserial = serial;
    object_notify(p, sym("loadbang_start"), nullptr);
    static const char *const kNotes[3] = {"loadbang_pattr", "loadbang_internal", "loadbang_loadbang"};
    for (long pass = 0; pass < 3; ++pass) {
        object_notify(p, sym(kNotes[pass]), nullptr);
        each_box_copy(p, [pass](t_object *box) { jpatcher_loadbangfun(box, pass); });
    }
    object_notify(p, sym("loadbang_end"), nullptr);
    // A restored snapshot tells the boxes itself once its values are in.
    if (jpatcher_snapshot_initial_restore(jpatcher_obj(p)))
        return;
    object_notify(p, sym("aftersnapshotrestore"), nullptr);
    each_box_copy(p, [](t_object *box) { send_to_box(box, KIV_SYM("aftersnapshotrestore")); });
}

void jpatcher_getnextloadbang(t_jpatcher *p, t_jpatcher **next)
{
    if (next)
        *next = p->nextloadbang;
}

void jpatcher_setnextloadbang(t_jpatcher *p, t_jpatcher *next) { p->nextloadbang = next; }

t_jpatcher *next_of(t_jpatcher *p)
{
    t_jpatcher *next = nullptr;
    object_method(p, sym("getnextloadbang"), &next);
    return next;
}

// ---- Traversals -------------------------------------------------------------------------

// The host of a device prepares the parameters inside it itself.
bool prepared_by_device(t_object *patcher)
{
    t_object *holder = jpatcher_get_hubholder(patcher);
    t_object *device = nullptr;
    if (!holder || object_obex_lookup(holder, sym("##plugdevice##"), &device) != 0 || !device)
        return false;
    t_symbol *c = object_classname(device);
    return c == sym("kivtilde_plugdevice") || c == sym("vellowner") || c == sym("kfv_device");
}

// Inside the load of the tree, a hub that has not gathered yet gathers
// now: the restore it runs on the way gives every parameter with an
// initial value that value, which the parameters' own loads hold back
// while their tree loads.
void quicksetup_in_load(t_object *patcher)
{
    t_object *top = jpatcher_get_toppatcher(patcher);
    for (t_eventcontext *c = eventcontext_get(); c; c = c->previous) {
        if (c->kind != EVENTCONTEXT_KIND_LOADING || c->object != top)
            continue;
        t_object *hub = object_parameter_get_hub(top);
        if (hub && !object_method(hub, sym("has_gathered")))
            object_method(hub, sym("quicksetup"));
        return;
    }
}

void parameter_prepare(t_jpatcher *p)
{
    t_jpatcher_travfn fn = [](t_object *sub, void *) -> long {
        object_notify(sub, sym("loadbang_parameter"), nullptr);
        return 0;
    };
    long result = 0;
    jpatcher_traverse_flags(jpatcher_obj(p), fn, nullptr, &result, 2);
    if (prepared_by_device(jpatcher_obj(p)))
        return;
    quicksetup_in_load(jpatcher_obj(p));
}

long doloadbang(t_object *sub, void *)
{
    if (jpatcher_is(sub))
        object_method(sub, sym("loadbang"));
    return 0;
}

long doloadbang_dequeue(t_object *sub, void *)
{
    if (jpatcher_is(sub)) {
        loadbang_deleteobject(jpatcher_of(sub));
        object_method(sub, sym("loadbang"));
    }
    return 0;
}

// Sends the message to every box's object (the box itself when it holds
// none) that has it, subpatchers first, children before their parents.
void bang_tree(t_jpatcher *p, t_symbol *msg)
{
    struct Arg {
        t_symbol *msg;
    } arg{msg};
    t_jpatcher_travfn fn = [](t_object *sub, void *a) -> long {
        t_symbol *m = static_cast<Arg *>(a)->msg;
        if (!jpatcher_is(sub))
            return 0;
        each_box_copy(jpatcher_of(sub), [m](t_object *box) {
            t_object *o = jbox_get_object(box);
            if (!o)
                o = box;
            if (!object_isnogood(o) && zgetfn(o, m))
                object_method(o, m);
        });
        return 0;
    };
    long result = 0;
    jpatcher_traverse_flags(jpatcher_obj(p), fn, &arg, &result, 2);
}

}  // namespace

// ---- The patcher's messages ----------------------------------------------------------------

void jpatcher_class_addloadbang(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<jpatcher_loadbang>("loadbang");
    b.addmethod<jpatcher_getnextloadbang, A_CANT>("getnextloadbang");
    b.addmethod<jpatcher_setnextloadbang, A_CANT>("setnextloadbang");
    b.addmethod<jpatcher_closebang>("closebang");
}

void jpatcher_closebang(t_jpatcher *p)
{
    each_box_copy(p, [](t_object *box) {
        t_object *o = jbox_get_object(box);
        if (o && !object_isnogood(o) && zgetfn(o, sym("closebang")))
            object_method(o, sym("closebang"), sym("closebang"));
    });
}

void jpatcher_freebang(t_jpatcher *p)
{
    // A patcher inside one being freed is covered by that one's free bang:
    // it is freed with its box, while that patcher frees its boxes, or it
    // still names an ancestor on its way out.
    if (jpatcher_freeing_contents())
        return;
    t_object *up = jpatcher_get_parentpatcher(jpatcher_obj(p));
    for (int depth = 0; up && depth < 4096; ++depth, up = jpatcher_get_parentpatcher(up)) {
        t_jpatcher *ancestor = jpatcher_if(up);
        if (!ancestor || ancestor == p)
            break;
        if (ancestor->freed)
            return;
    }
    bang_tree(p, sym("freebang"));
}

void jpatcher_savebang(t_jpatcher *p) { bang_tree(p, sym("savebang")); }

// ---- The chain ------------------------------------------------------------------------------

void loadbang_queueobject(t_jpatcher *p)
{
    // A patcher finished again (a second "pop" in old text, one a running
    // patch sends through thispatcher, old text pasted into it) is on the
    // chain already: queued twice it would make the chain a loop, and taking
    // the next patcher out of it would never end.
    if (!p || p->loadbangqueued)
        return;
    object_method(p, sym("setnextloadbang"), s_lb.head);
    s_lb.head = p;
    p->loadbangqueued = 1;
}

extern "C" void loadbang_queueobject(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (t_jpatcher *p = jpatcher_if(x))
        loadbang_queueobject(p);
}

void loadbang_deleteobject(t_jpatcher *p)
{
    if (!p || !p->loadbangqueued)
        return;
    p->loadbangqueued = 0;
    if (s_lb.head == p) {
        s_lb.head = next_of(p);
        return;
    }
    for (t_jpatcher *q = s_lb.head; q; q = next_of(q)) {
        if (next_of(q) == p) {
            object_method(q, sym("setnextloadbang"), next_of(p));
            return;
        }
    }
}

void loadbang_clearqueue()
{
    if (s_lb.inloadbang)
        return;
    for (t_jpatcher *p = s_lb.head; p; p = next_of(p))
        p->loadbangqueued = 0;
    s_lb.head = nullptr;
}

extern "C" void loadbang_dequeue(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_lb.inloadbang)
        return;
    s_lb.inloadbang = true;
    while (t_jpatcher *head = s_lb.head) {
        eventcontext_begin(8, 0, 1025, jpatcher_obj(head));
        parameter_prepare(head);
        long result = 0;
        jpatcher_traverse_flags(jpatcher_obj(head), doloadbang_dequeue, nullptr, &result, 2);
        // A head the traversal did not reach (it is no patcher any more)
        // must not hold the chain.
        if (s_lb.head == head) {
            s_lb.head = head->nextloadbang;
            head->loadbangqueued = 0;
        }
        eventcontext_end();
    }
    s_lb.inloadbang = false;
}

void loadbang_patcher(t_object *x)
{
    if (interface_CmdKeyDown() && interface_ShiftKeyDown() && !s_lb.nolbdisable) {
        s_lb.disabled = true;
        if (t_jpatcher *p = jpatcher_if(x))
            jpatcher_error_obtrusive(jpatcher_obj(p), nullptr, str_tr("loadbang inhibited (due to cmd and shift keys down)"),
                                     nullptr, nullptr, gensym_tr("loadbang_disable_noshow"));
    }
    if (t_jpatcher *p = jpatcher_if(x)) {
        parameter_prepare(p);
        long result = 0;
        jpatcher_traverse_flags(x, doloadbang, nullptr, &result, 2);
    }
    s_lb.disabled = false;
}

extern "C" long loadbang_suspend(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_lb.suspendcount == 0)
        loadbang_clearqueue();
    return ++s_lb.suspendcount;
}

extern "C" long loadbang_resume(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_lb.suspendcount <= 0)
        return 0;
    long was = s_lb.suspendcount--;
    if (was == 1 && !loader_inlowload())
        loadbang_dequeue();
    return s_lb.suspendcount;
}

long loadbang_suspendcount() { return s_lb.suspendcount; }

void patcher_loadbang_suspend() { loadbang_suspend(); }
void patcher_loadbang_resume() { loadbang_resume(); }

extern "C" long loadbang_disabled(void) noexcept { KIV_ASSERT_MAIN_THREAD(); return s_lb.disabled ? 1 : 0; }
extern "C" void noloadbangdisable_set(long on) noexcept { KIV_ASSERT_MAIN_THREAD(); s_lb.nolbdisable = on; }
extern "C" long noloadbangdisable_get(void) noexcept { KIV_ASSERT_MAIN_THREAD(); return s_lb.nolbdisable; }

void loadbang_initclass()
{
    if (s_lb.klass)
        return;
    auto b = classbuild<t_loadbang>::make<loadbang_new, nullptr>("loadbang");
    b.addmethod<loadbang_loadbang>("loadbang");
    t_kivclass *c = b.klass();
    // The sticky table decorates the method added while it is set: the
    // label of double-clicking.
    t_symbol *table = sym("sticky_method");
    t_atom label;
    atom_setsym(&label, sym("Retrigger"));
    t_object *attr = attribute_new_atoms("label", sym("symbol"), 0, 1, &label);
    if (attr && class_sticky(c, table, sym("label"), attr) != 0)
        object_free(attr);
    b.addmethod<loadbang_dblclick, A_CANT>("dblclick");
    class_sticky_clear(c, table, nullptr);
    b.addmethod<loadbang_dblclick>("bang");
    b.addmethod<loadbang_assist, A_CANT>("assist");
    if (b.registerclass("box") == 0)
        s_lb.klass = c;
}

void jpatcher_sendtobox(t_object *box, t_symbol *msg) { send_to_box(box, msg); }
