// The message stack and the message debugger: one stack of send nodes per
// thread that traced a send, the node classes that viewers read, the calls
// the senders make around each receiver, the stop loop and the debugger's
// commands.
//
// Each thread pushes and pops only its own stack; a stack's lock guards its
// links because viewers on the main thread read them meanwhile. The
// debugger's states are bytes written on the main thread and read by the
// senders of every thread. The stop loop runs on the thread whose send
// stopped, which the senders' trace test admits only when it may run the
// application's event loop.
#include "kiv/msgstack.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/msgstack_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dll.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"

namespace {

constexpr long kTableSlots = 59;
// In milliseconds, the unit of now_ms(): a stop that begins at 10000 is ended by the first poll at
// or after 12000.
constexpr long long kAutostepInterval = 2000;

// A record of one message, for statistics; no kernel code makes one.
struct msg_stack_stats {
    t_object ob;
    t_symbol *senderclass;
    t_object *held;      // freed with the record when set
    t_symbol *message;
    long count;          // atoms kept, at most 4
    t_atom atoms[4];
};

// Admits a send while tracing is on and the sender is the main thread, where the stop loop can
// run. It stands until msg_debug_set_tracetest installs another test, and comes back when that
// call gets null.
bool default_tracetest() { return g_kiv_trace && systhread_ismainthread(); }

struct MsgStackState {
    // Classes and the stack table, made once (kernel start-up or the first
    // msg_stack_current). The table maps a thread to its stack; its
    // look-up-or-make runs under table_lock.
    std::once_flag init_once;
    t_kivclass *stackclass = nullptr;
    t_kivclass *nodeclass = nullptr;
    t_kivclass *statsclass = nullptr;
    t_hashtab *table = nullptr;
    std::mutex table_lock;
    // Debugger states: written on the main thread, read by every sender.
    std::atomic<bool> stepping{false};
    // Set by an abort command or by the application quitting during a stop. Senders read it
    // through msg_debug_abortrequested; it lasts until msg_debug_clearabort or until a stack
    // empties.
    std::atomic<bool> abort{false};
    // True from just before the nested event loop starts until it has returned. The commands test
    // it before quit_stoploop, because a quit sent at another time would reach an event loop that
    // is no stop.
    std::atomic<bool> instoploop{false};
    // Set by msg_debug_autocontinue: breakpoints on connections no longer stop the send.
    std::atomic<bool> ignorebreaks{false};
    std::atomic<bool> autostep{false};
    std::atomic<long long> autostep_interval{kAutostepInterval};
    // On the now_ms() clock; it matters only while autostep is set and a stop loop runs.
    std::atomic<uint64_t> next_step_time{0};
    // The stop loop's redraw-queue element that polls auto-stepping; main
    // thread only.
    t_object *poll = nullptr;
    // The senders' trace test (the outlet layer installs its own).
    std::atomic<bool (*)()> tracetest{default_tracetest};
};

MsgStackState s_msg;

t_symbol *sym(const char *text) { return gensym(text); }

// Names used on every send, made once.
struct MsgSymbols {
    t_symbol *stack = gensym("stack");
    t_symbol *modified = gensym("modified");
    t_symbol *none = gensym("<none>");
    t_symbol *empty = gensym("");
};

// Built on the first call rather than during static initialisation, so no symbol is made before
// the kernel asks for one. The language makes that first call thread-safe, which the senders on
// several threads need.
const MsgSymbols &names()
{
    static const MsgSymbols n;
    return n;
}

uint64_t now_ms() { return static_cast<uint64_t>(systimer_gettime()); }

// The object bound to a name, when it is a valid object.
t_object *bound_object(const char *name)
{
    t_object *o = symbol_object(gensym(name));
    return object_isvalid(o) ? o : nullptr;
}

// Ends the innermost stop loop: the application's event loop returns.
void quit_stoploop()
{
    if (t_object *app = bound_object("kivapplication"))
        object_method(app, sym("quit"));
}

class StackLock {
public:
    // Needs a stack whose lock exists, as it does for every stack msg_stack_new returns. Keep
    // notifications and object frees outside the scope: a viewer that reacts to one may ask for
    // "getstackbase" or "getstacktop", and both take this same lock.
    explicit StackLock(t_msg_stack *x) : x_(x) { systhread_mutex_lock(x_->lock); }
    ~StackLock() { systhread_mutex_unlock(x_->lock); }
    StackLock(const StackLock &) = delete;
    StackLock &operator=(const StackLock &) = delete;

private:
    t_msg_stack *x_;
};

// The field is a plain long that several threads may count up and down, hence the atomic view of
// it. The count lets a send skip registering and notifying when nobody watches.
long clients_of(t_msg_stack *x) { return std::atomic_ref<long>(x->clients).load(); }

void tell_clients(t_msg_stack *x)
{
    if (clients_of(x) > 0)
        object_notify(x, names().modified, nullptr);
}

// The calling thread's stack when it has one; never makes it.
t_msg_stack *stack_lookup()
{
    // Null until set-up has run. The queries built on this leave set-up alone, so asking about a
    // thread that traced nothing creates nothing.
    if (!s_msg.table)
        return nullptr;
    void *found = nullptr;
    std::lock_guard<std::mutex> guard(s_msg.table_lock);
    // The thread handle takes the place of a symbol as the key, with the same cast
    // msg_stack_current stores under. A miss leaves found null.
    hashtab_lookup(s_msg.table, reinterpret_cast<t_symbol *>(systhread_self()), &found);
    return static_cast<t_msg_stack *>(found);
}

// Takes the top node off; the caller frees it. Under the stack's lock.
t_msg_stack_node *stack_unlink_top(t_msg_stack *x)
{
    // With A at the base and B on top, the first call returns B and makes A both top and base with
    // no newer node; the second returns A and leaves both links null; a third returns null.
    t_msg_stack_node *top = x->top;
    if (!top)
        return nullptr;
    x->top = top->older;
    if (x->top)
        x->top->newer = nullptr;
    else
        x->base = nullptr;
    return top;
}

// The patcher of an object: "#P" in its obex, else its "patcher"
// attribute.
t_object *patcher_of(t_object *x)
{
    // Nodes hold their objects as plain pointers, so validity is tested before the obex is
    // touched.
    if (!object_isvalid(x))
        return nullptr;
    t_object *p = nullptr;
    object_obex_lookup(x, gensym("#P"), &p);
    return p ? p : object_attr_getobj(x, gensym("patcher"));
}

// When the stack has just emptied: stepping and an abort end; an automatic
// continue also switches tracing off.
void stack_emptied()
{
    s_msg.stepping = false;
    s_msg.abort = false;
    // Second half of msg_debug_autocontinue: breakpoints were passed over for the rest of this
    // send, and now that it is done tracing goes off and breakpoints count again for the next time
    // it is switched on.
    if (s_msg.ignorebreaks && g_kiv_trace) {
        g_kiv_trace = 0;
        s_msg.ignorebreaks = false;
        kivcore_wiretap_redraw();
        kivcore_kiv_unlockoverdrive(nullptr, 0);
    }
}

// ---- Node attributes ------------------------------------------------------------

// One value out, in the caller's atom or a new one-atom block.
t_kiv_err one_atom_out(long *ac, t_atom **av, auto set)
{
    // The setter runs only once there is an atom to write to. The count becomes 1 even when the
    // caller offered room for more.
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    *ac = 1;
    set(*av);
    return KIV_ERR_NONE;
}

t_kiv_err sym_out(long *ac, t_atom **av, t_symbol *s)
{
    return one_atom_out(ac, av, [s](t_atom *a) { atom_setsym(a, s); });
}

t_kiv_err node_get_classsym(t_msg_stack_node *x, t_object *, long *ac, t_atom **av)
{
    return sym_out(ac, av, x->destination ? object_classname(x->destination) : names().none);
}

t_kiv_err node_get_messagesym(t_msg_stack_node *x, t_object *, long *ac, t_atom **av)
{
    return sym_out(ac, av, x->message ? x->message : names().empty);
}

t_kiv_err node_get_patchersym(t_msg_stack_node *x, t_object *, long *ac, t_atom **av)
{
    t_object *p = patcher_of(x->destination);
    t_symbol *name = p ? object_attr_getsym(p, gensym("name")) : nullptr;
    return sym_out(ac, av, name ? name : names().none);
}

t_kiv_err node_get_breakpoint(t_msg_stack_node *x, t_object *, long *ac, t_atom **av)
{
    // 0 means no watchpoint and reads as the empty symbol, so a viewer shows a blank instead of a
    // number. The value comes from msg_stack_node_hilite, so a node that was never highlighted has
    // none to report.
    long n = x->watchpoint;
    return one_atom_out(ac, av, [n](t_atom *a) {
        if (n)
            atom_setlong(a, n);
        else
            atom_setsym(a, names().empty);
    });
}

t_kiv_err node_get_senderclasssym(t_msg_stack_node *x, t_object *, long *ac, t_atom **av)
{
    return sym_out(ac, av, x->source ? object_classname(x->source) : names().empty);
}

t_kiv_err node_get_arguments(t_msg_stack_node *x, t_object *, long *ac, t_atom **av)
{
    // Without atoms the count becomes 0. The pointer is nulled unless the caller passed a buffer
    // of its own, so nobody is left with a stray address to read or free.
    if (x->count <= 0) {
        if (!*ac || !*av)
            *av = nullptr;
        *ac = 0;
        return KIV_ERR_NONE;
    }
    long n = x->count;
    // A caller's buffer limits the copy: 5 atoms kept and room for 3 gives the first 3 and a count
    // of 3. Without a buffer a block for all of them is allocated, and it belongs to the caller.
    if (*ac && *av) {
        n = std::min(n, *ac);
    } else {
        char alloc = 0;
        if (atom_alloc_array(n, ac, av, &alloc) != 0)
            return KIV_ERR_OUT_OF_MEM;
    }
    std::memcpy(*av, x->atoms, static_cast<size_t>(n) * sizeof(t_atom));
    *ac = n;
    return KIV_ERR_NONE;
}

// The attributes describe a send and are never set: a setter of their
// own keeps the kind's default setter from writing into the node.
t_kiv_err node_refuse_set(t_msg_stack_node *, t_object *, long, t_atom *) { return KIV_ERR_GENERIC; }

void node_addattr(t_kivclass *c, t_object *attr, const char *name, const char *label)
{
    // An attribute that could not be made is left out; the class goes on without it.
    if (!attr)
        return;
    // The attribute has to be in the class first, because the label is attached to it by name.
    class_addattr(c, attr);
    t_atom a;
    atom_setsym(&a, gensym(label));
    class_attr_addattr_atoms(c, name, "label", gensym("symbol"), 0, 1, &a);
}

void node_addattrs(t_kivclass *c)
{
    using build = classbuild<t_msg_stack_node>;
    constexpr long kReadOnly = KIV_ATTR_FLAG_NOSET | KIV_ATTR_FLAG_USER_NOSET;
    struct One {
        const char *name;
        const char *label;
        method get;
    };
    const One ones[] = {
        {"classsym", "Target Class", build::getter<node_get_classsym>()},
        {"messagesym", "Message Name", build::getter<node_get_messagesym>()},
        {"patchersym", "Patcher Name", build::getter<node_get_patchersym>()},
        {"breakpoint", "Watchpoint Number", build::getter<node_get_breakpoint>()},
        {"senderclasssym", "Sender Class", build::getter<node_get_senderclasssym>()},
    };
    const method refuse = build::setter<node_refuse_set>();
    // The offset is 0 because no field is read directly: each value is worked out by its getter
    // when asked for.
    for (const One &one : ones)
        node_addattr(c, attr_offset_new(one.name, gensym("symbol"), kReadOnly, one.get, refuse, 0), one.name,
                     one.label);
    node_addattr(c,
                 attr_offset_array_new("arguments", gensym("atom"), MSG_STACK_MAXATOMS, kReadOnly,
                                       build::getter<node_get_arguments>(), refuse, 0, 0),
                 "arguments", "Message Arguments");
}

// ---- Class methods (direct calls) -------------------------------------------------

t_msg_stack_node *stack_getbase(t_msg_stack *x)
{
    // The lock covers the reading of the link, not what the caller then does with the node, which
    // the owning thread may pop and free.
    StackLock lock(x);
    return x->base;
}

t_msg_stack_node *stack_gettop(t_msg_stack *x)
{
    StackLock lock(x);
    return x->top;
}

long node_getsize(t_msg_stack_node *x)
{
    // Counts this node and those newer than it, so the answer depends on where it is asked: in a
    // stack of three the base says 3, the middle node 2 and the top 1.
    long n = 0;
    for (t_msg_stack_node *k = x; k; k = k->newer)
        n++;
    return n;
}

t_msg_stack_node *node_getindex(t_msg_stack_node *x, long n)
{
    // Steps towards the top, 0 being the node itself. From the base of a stack of three, 2 gives
    // the top, while 3 and any negative index give null.
    t_msg_stack_node *k = n >= 0 ? x : nullptr;
    for (long i = 0; k && i < n; i++)
        k = k->newer;
    return k;
}

t_object *node_getsrc(t_msg_stack_node *x) { return x->source; }
t_object *node_getdst(t_msg_stack_node *x) { return x->destination; }

msg_stack_stats *stats_new(t_object *x, t_symbol *s, long ac, t_atom *av)
{
    auto *r = static_cast<msg_stack_stats *>(object_alloc(s_msg.statsclass));
    if (!r)
        return nullptr;
    r->senderclass = object_classname(x);
    r->message = s;
    // Six atoms are cut to 4, a negative count becomes 0, and a null array counts as empty
    // whatever ac says.
    r->count = av ? std::clamp<long>(ac, 0, 4) : 0;
    if (r->count)
        std::memcpy(r->atoms, av, static_cast<size_t>(r->count) * sizeof(t_atom));
    return r;
}

void stats_free(msg_stack_stats *r)
{
    if (r->held)
        object_free(r->held);
}

// ---- Set-up --------------------------------------------------------------------------

template <typename T, auto New, auto Free>
classbuild<T> make_class(const char *name)
{
    // The builder's klass() is null when the class could not be made; the three callers test that
    // before they add anything.
    return classbuild<T>::template make<New, Free, A_CANT>(name);
}

void make_stackclass()
{
    auto b = make_class<t_msg_stack, msg_stack_new, msg_stack_free>("msg_stack");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<stack_getbase, A_CANT>("getstackbase");
    b.addmethod<stack_gettop, A_CANT>("getstacktop");
    b.addmethod<msg_stack_addclient, A_CANT>("addclient");
    b.addmethod<msg_stack_removeclient, A_CANT>("removeclient");
    class_register(sym("nobox"), c);
    // Set last, when the class is complete. While it is null msg_stack_new returns null, so a
    // failed set-up ends in senders without a stack.
    s_msg.stackclass = c;
}

void make_nodeclass()
{
    auto b = make_class<t_msg_stack_node, msg_stack_node_new, msg_stack_node_free>("msg_stack_node");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<node_getsize, A_CANT>("getsize");
    b.addmethod<node_getindex, A_CANT>("getindex");
    b.addmethod<node_getsrc, A_CANT>("getsrc");
    b.addmethod<node_getdst, A_CANT>("getdst");
    node_addattrs(c);
    class_register(sym("nobox"), c);
    s_msg.nodeclass = c;
}

void make_statsclass()
{
    auto b = make_class<msg_stack_stats, stats_new, stats_free>("msg_stack_stats");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    class_register(sym("nobox"), c);
    s_msg.statsclass = c;
}

void msg_stack_setup()
{
    // Runs inside call_once, so nothing called from here may reach msg_stack_init again:
    // msg_stack_new, msg_stack_node_new and msg_stack_current all do, and would enter the same
    // once flag a second time.
    make_stackclass();
    make_nodeclass();
    make_statsclass();
    s_msg.table = hashtab_new(kTableSlots);
    // Code that cannot link the kernel finds the function by name.
    symbol_setnotobject(gensym("__MSG_STACK_CURRENT__"));
    // What is stored is a function's address, not an object record, which is why the symbol is
    // marked as holding no object before the address goes in.
    gensym("__MSG_STACK_CURRENT__")->s_thing =
        reinterpret_cast<t_object *>(msg_stack_current);
}

}  // namespace

// ---- Internals for the senders ------------------------------------------------------

bool msg_debug_instoploop() { return s_msg.instoploop; }
extern "C" long msg_debug_intraceloop(void) { return s_msg.instoploop ? 1 : 0; }
bool msg_debug_abortrequested() { return s_msg.abort; }
void msg_debug_clearabort() { s_msg.abort = false; }

void msg_stack_clear(t_msg_stack *x)
{
    if (!x)
        return;
    // The whole list is detached under the lock and freed after it, so a viewer finds either the
    // full stack or an empty one. The debugger's states are left alone here, unlike when a pop
    // empties the stack.
    t_msg_stack_node *top = nullptr;
    {
        StackLock lock(x);
        top = x->top;
        x->top = nullptr;
        x->base = nullptr;
    }
    while (top) {
        // Read before the free, since the link lies in the node that is about to go.
        t_msg_stack_node *older = top->older;
        object_free(top);
        top = older;
    }
}

void msg_debug_set_tracetest(bool (*fn)()) { s_msg.tracetest = fn ? fn : default_tracetest; }

void msg_debug_test_reset()
{
    // Tracing itself, the installed trace test and the stacks keep their state.
    s_msg.stepping = false;
    s_msg.abort = false;
    s_msg.instoploop = false;
    s_msg.ignorebreaks = false;
    s_msg.autostep = false;
    s_msg.autostep_interval = kAutostepInterval;
    s_msg.next_step_time = 0;
    if (object_isvalid(s_msg.poll))
        object_free(s_msg.poll);
    s_msg.poll = nullptr;
}

void msg_debug_test_setautostepinterval(long long ms) { s_msg.autostep_interval = ms; }

// ---- Stacks and nodes ------------------------------------------------------------------

extern "C" void msg_stack_init(void) noexcept { std::call_once(s_msg.init_once, msg_stack_setup); }

extern "C" t_msg_stack *msg_stack_current(void) noexcept
{
    // Set-up must be finished before the table is read and before table_lock is taken.
    msg_stack_init();
    if (!s_msg.table)
        return nullptr;
    t_systhread self = systhread_self();
    auto *key = reinterpret_cast<t_symbol *>(self);
    // Held to the end of the function, so looking up and storing are one step. The mutex is not
    // recursive: nothing run below may come back here or into stack_lookup.
    std::lock_guard<std::mutex> guard(s_msg.table_lock);
    void *found = nullptr;
    if (hashtab_lookup(s_msg.table, key, &found) == 0 && found)
        return static_cast<t_msg_stack *>(found);
    t_msg_stack *x = msg_stack_new();
    if (!x)
        return nullptr;
    x->thread = self;
    // A stack lives as long as the process: the table never frees it.
    if (hashtab_storeflags(s_msg.table, key, x, 1) != 0) {
        // A stack the table does not hold could not be found again by its thread, so it is freed
        // and the caller traces nothing.
        object_free(x);
        return nullptr;
    }
    // Registered under a name of its own, so that viewers can attach to it and receive "modified".
    object_register(names().stack, symbol_unique(), x);
    return x;
}

extern "C" t_msg_stack *msg_stack_new(void) noexcept
{
    msg_stack_init();
    auto *x = s_msg.stackclass ? static_cast<t_msg_stack *>(object_alloc(s_msg.stackclass)) : nullptr;
    if (!x)
        return nullptr;
    if (systhread_mutex_new(&x->lock, SYSTHREAD_MUTEX_NORMAL) != 0 || !x->lock) {
        // A null lock tells msg_stack_free that the stack was never finished, so the free returns
        // at its first test without touching a mutex.
        x->lock = nullptr;
        object_free(x);
        return nullptr;
    }
    return x;
}

extern "C" void msg_stack_free(t_msg_stack *x) noexcept
{
    if (!x || !x->lock)
        return;
    // Clearing takes the lock, so it comes before the mutex is freed. The null stored afterwards
    // makes a second call do nothing.
    msg_stack_clear(x);
    systhread_mutex_free(x->lock);
    x->lock = nullptr;
}

extern "C" t_msg_stack_node *msg_stack_node_new(t_object *destination, t_symbol *message, long ac,
                                                t_atom *av) noexcept
{
    msg_stack_init();
    auto *x = s_msg.nodeclass ? static_cast<t_msg_stack_node *>(object_alloc(s_msg.nodeclass)) : nullptr;
    if (!x)
        return nullptr;
    // An inlet is replaced by the object that owns it, so that viewers and
    // msg_stack_contains_object deal with the object itself.
    x->destination = destination ? inlet_resolve_owner(destination) : nullptr;
    x->message = message;
    // Atoms beyond MSG_STACK_MAXATOMS are dropped, a negative count becomes 0, and a null array
    // gives 0 whatever ac says. The atoms are copied, so the node does not lean on the sender's
    // array.
    long n = av ? std::clamp<long>(ac, 0, MSG_STACK_MAXATOMS) : 0;
    if (n) {
        x->atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
        if (!x->atoms) {
            object_free(x);
            return nullptr;
        }
        std::memcpy(x->atoms, av, static_cast<size_t>(n) * sizeof(t_atom));
    }
    x->count = n;
    x->watchpoint = 0;
    return x;
}

extern "C" void msg_stack_node_free(t_msg_stack_node *x) noexcept
{
    // The atom block is all that a node owns; source and destination are borrowed and stay
    // untouched.
    if (x && x->atoms) {
        sysmem_freeptr(x->atoms);
        x->atoms = nullptr;
    }
}

extern "C" t_msg_stack_node *msg_stack_push(t_msg_stack *x, t_object *destination, t_symbol *message,
                                            long ac, t_atom *av) noexcept
{
    if (!x)
        return nullptr;
    // Made before the lock is taken, so viewers do not wait for an allocation. The caller fills in
    // source, outletnum and inletnum on the node it gets back.
    t_msg_stack_node *node = msg_stack_node_new(destination, message, ac, av);
    if (!node)
        return nullptr;
    // Registering costs a fresh name per send, so it is done only while someone watches, and
    // before the node is linked, so a watcher that finds it in the stack finds it registered.
    if (clients_of(x) > 0)
        object_register(names().stack, symbol_unique(), node);
    StackLock lock(x);
    // The first node becomes both base and top; later ones are linked in above the old top.
    node->older = x->top;
    if (x->top)
        x->top->newer = node;
    else
        x->base = node;
    x->top = node;
    return node;
}

extern "C" long msg_stack_addclient(t_msg_stack *x) noexcept
{
    // Pair each call with one removeclient. While the count is above 0, pushes register their
    // nodes and tell_clients sends its notifications.
    if (x)
        std::atomic_ref<long>(x->clients).fetch_add(1);
    return 0;
}

extern "C" long msg_stack_removeclient(t_msg_stack *x) noexcept
{
    if (x)
        std::atomic_ref<long>(x->clients).fetch_sub(1);
    return 0;
}

// ---- The senders' calls ---------------------------------------------------------------

extern "C" long message_debug_outlet_target(t_msg_stack *x, void *, void *connection) noexcept
{
    auto *c = static_cast<t_dll *>(connection);
    if (!x || !c)
        return 0;
    {
        // The node was pushed by the sender beforehand; here its destination is set to the
        // receiver at the far end of this connection, so one node can serve several connections in
        // turn.
        StackLock lock(x);
        if (x->top)
            x->top->destination = inlet_resolve_owner(static_cast<t_object *>(c->data1));
    }
    // Sent before a possible stop, so that viewers already show the receiver while the send stands
    // still.
    tell_clients(x);
    // A marked connection stops the send unless breakpoints are being ignored; stepping stops it
    // at every connection, marked or not.
    bool brk = (c->extra & OUTLET_CONNECTION_BREAK) && !s_msg.ignorebreaks;
    if (brk || s_msg.stepping)
        msg_stack_traceloop(x);
    tell_clients(x);
    return 0;
}

extern "C" long message_debug_pop_outlet(t_msg_stack *x, void *) noexcept
{
    if (!x)
        return 0;
    t_msg_stack_node *top = nullptr;
    bool empty = false;
    {
        StackLock lock(x);
        top = stack_unlink_top(x);
        // Read under the lock but acted on after it, because stack_emptied calls into the
        // application. Popping a stack that was already empty counts as emptying it too.
        empty = !x->base;
    }
    if (top)
        object_free(top);
    tell_clients(x);
    if (empty)
        stack_emptied();
    return 0;
}

// ---- The stop loop ----------------------------------------------------------------------

extern "C" void msg_stack_traceloop(t_msg_stack *x) noexcept
{
    // The application's event loop runs only on the main thread.
    if (!(g_kiv_target_flags & KIV_TARGET_RECORD_OUTLETS) || !x || !systhread_ismainthread())
        return;
    s_msg.poll = sysqelem_new(x, classbuild_callback<msg_debug_pollautostep, void, void *, void *>(), nullptr, nullptr);
    if (s_msg.poll)
        sysqelem_set(s_msg.poll);
    if (t_object *kiv = bound_object("kiv")) {
        t_atom args[2];
        atom_setlong(&args[0], 0);
        atom_setlong(&args[1], 1);
        object_method_typed(kiv, sym("showdebugger"), 2, args, nullptr);
    }
    // The next step time is set before the first poll can run (in the
    // redraw service below), so a time left from an earlier stop cannot end
    // this one at once.
    if (s_msg.autostep)
        s_msg.next_step_time = now_ms() + static_cast<uint64_t>(s_msg.autostep_interval.load());
    // Set even when a breakpoint led here: msg_debug_step merely ends the loop, and it is this
    // flag that makes the send stop again at the next receiver.
    s_msg.stepping = true;
    s_msg.instoploop = true;
    object_notify(x, names().modified, nullptr);
    // Serves the redraw queue now, so that the notified viewers are drawn and the first poll runs
    // before the event loop starts.
    sysqelem_dequeue();
    t_msg_stack_node *top = stack_gettop(x);
    t_object *cord = top ? msg_stack_node_hilite(top) : nullptr;
    // Blocks here, with the send half done, until a command has the application's loop quit.
    // Without a bound application object the stop passes straight through.
    if (t_object *app = bound_object("kivapplication"))
        object_method(app, sym("run"));
    // The application is quitting: further stops would hold it up, so stepping ends and the
    // senders are asked to abort.
    if (g_kiv_quit) {
        s_msg.stepping = false;
        s_msg.abort = true;
    } else if (cord) {
        object_method(cord, sym("pulsate"));
    }
    s_msg.instoploop = false;
    // The element sets itself again at each poll, so freeing it is what ends the polling. It may
    // be gone already, hence the validity test.
    if (object_isvalid(s_msg.poll))
        object_free(s_msg.poll);
    s_msg.poll = nullptr;
    qelem_trigger();
}

extern "C" t_object *msg_stack_node_hilite(t_msg_stack_node *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x || !x->destination)
        return nullptr;
    t_object *patcher = patcher_of(x->destination);
    if (!patcher)
        return nullptr;
    // The patcher finds the cord from its two ends and their outlet and inlet numbers, which
    // travel as pointer-sized arguments because the call is untyped.
    auto *cord = static_cast<t_object *>(
        object_method(patcher, sym("linefromobjects"), x->source, x->destination,
                      reinterpret_cast<void *>(x->outletnum), reinterpret_cast<void *>(x->inletnum)));
    if (!cord)
        return nullptr;
    kivcore_object_reveal(x->source, 1);
    object_method(cord, sym("pulsate"), reinterpret_cast<void *>(1));
    // A cord with a wiretap lends its id to the node, which is where the "breakpoint" attribute
    // gets its number.
    if (t_object *wiretap = object_attr_getobj(cord, sym("wiretap")))
        x->watchpoint = static_cast<long>(object_attr_getlong(wiretap, sym("id")));
    return cord;
}

// ---- Queries ---------------------------------------------------------------------------------

extern "C" long msg_stack_contains_object(t_object *obj) noexcept
{
    t_msg_stack *x = stack_lookup();
    if (!x || !obj)
        return 0;
    StackLock lock(x);
    // Only the base's source is compared; above it, destinations suffice. When A sends to B and B
    // on to C, the nodes are A to B and B to C, and all three objects are found. Only the calling
    // thread's stack is searched.
    t_msg_stack_node *base = x->base;
    if (base && (base->source == obj || base->destination == obj))
        return 1;
    for (t_msg_stack_node *k = base; k; k = k->newer)
        if (k->destination == obj)
            return 1;
    return 0;
}

extern "C" long msg_stack_objectcount(void) noexcept
{
    t_msg_stack *x = stack_lookup();
    if (!x)
        return 0;
    StackLock lock(x);
    // The depth of nested sends on the calling thread: an object that receives twice in the chain
    // counts twice.
    long n = 0;
    for (t_msg_stack_node *k = x->base; k; k = k->newer)
        n++;
    return n;
}

// ---- Debugger commands ---------------------------------------------------------------------

extern "C" void msg_debug_step(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Stepping stays set, so the send runs on to its next receiver and stops there.
    if (s_msg.instoploop)
        quit_stoploop();
}

extern "C" void msg_debug_continue(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Cleared before the loop ends, so the resumed send runs on until a marked connection stops
    // it.
    s_msg.stepping = false;
    if (s_msg.instoploop)
        quit_stoploop();
}

extern "C" void msg_debug_autocontinue(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Acts only from within a stop. The resumed send passes over breakpoints, and stack_emptied
    // switches tracing off once it is done.
    if (!s_msg.stepping || !s_msg.instoploop)
        return;
    s_msg.stepping = false;
    s_msg.ignorebreaks = true;
    quit_stoploop();
}

extern "C" void msg_debug_abort(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_msg.stepping = false;
    // The request is made outside a stop as well; a running send finds it the next time it asks.
    s_msg.abort = true;
    if (s_msg.instoploop)
        quit_stoploop();
}

extern "C" void msg_debug_pause(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Nothing stops at once: the flag takes effect at the next receiver a traced send reaches.
    if (s_msg.tracetest.load()())
        s_msg.stepping = true;
}

extern "C" void msg_debug_setautostep(long on) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_msg.autostep = on != 0;
}

extern "C" long msg_debug_canstep(void) noexcept { return s_msg.instoploop && s_msg.stepping ? 1 : 0; }

extern "C" long msg_debug_canpause(void) noexcept
{
    // There is something to pause only while tracing is on and the calling thread has a send under
    // way.
    if (!g_kiv_trace)
        return 0;
    t_msg_stack *x = stack_lookup();
    if (!x)
        return 0;
    StackLock lock(x);
    return x->top ? 1 : 0;
}

extern "C" void msg_debug_pollautostep(void *, t_object *) noexcept
{
    // With a stop at 10000 and an interval of 2000, a poll at 11990 only sets the element again,
    // and one at 12000 ends the stop as a step would, leaving stepping set.
    if (s_msg.autostep && s_msg.instoploop && now_ms() >= s_msg.next_step_time)
        quit_stoploop();
    if (s_msg.poll)
        sysqelem_set(s_msg.poll);
}
