// Sending through outlets: the senders, the grab-style senders, and the
// per-thread stack-depth guard with its recovery and error listener.
//
// Every send runs on the calling thread and has called each receiver before
// it returns. Around the calls a thread keeps its send record: whether a
// send runs on it and the lowest stack address a send may use. A send walks
// its outlet's send table (outlet_internal.h), whose entries hold what it
// calls, so that a hop reads the sending object, one line of the outlet and
// one of the table. The common case is kept short: one thread-local read,
// one test of the outlet's cached flags and of the rare-path switches
// together, and one address comparison; a send inside another (a chain of
// objects) writes nothing of its own. Everything else (the proxy steps,
// recording, tracing, overflow handling) runs in a separate full path that
// the common case never enters while none of it applies. What a later part
// leaves until the thread is at rest (outlet_call_atrest) runs when the
// outermost send returns, with what the send itself left for then.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/msgstack_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"

namespace {

constexpr size_t kDefaultThreadStack = 524288;
constexpr int kMaxSubstitutes = 60;
constexpr const char *kOverflowText = "stack overflow -- outlets are disabled until this message is cleared";

struct SendState {
    // s_outlet_insideoverflow: threads inside an overflow plus live error
    // listeners. Changed only by atomic increments and decrements; read
    // relaxed as the fast test whether any overflow handling is under way.
    std::atomic<int32_t> insideoverflow{0};
    // The error listener class, made on the first overflow (any thread).
    std::once_flag listener_once;
    t_kivclass *listenerclass = nullptr;
};

SendState s_send;

// The thread's send record. Initial-exec keeps the read a single load from
// the thread pointer even in the shared library (which the program links
// at start and never loads late).
[[gnu::tls_model("initial-exec")]] thread_local outlet_sendrecord *t_record = nullptr;

// The address the depth guard compares: the frame, not a local, because
// sanitizers may place locals off the real stack.
#define KIV_STACK_HERE() reinterpret_cast<uintptr_t>(__builtin_frame_address(0))

// The same for the senders: the stack pointer itself where it can be read
// directly, so that a sender needs no frame pointer of its own.
[[gnu::always_inline]] inline uintptr_t stack_here()
{
#if defined(__x86_64__)
    uintptr_t sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__aarch64__)
    uintptr_t sp;
    asm volatile("mov %0, sp" : "=r"(sp));
    return sp;
#else
    return KIV_STACK_HERE();
#endif
}

t_outlet *as_outlet(void *x) { return static_cast<t_outlet *>(x); }

// ---- The send record ---------------------------------------------------------------

uintptr_t thread_stacklimit()
{
    uintptr_t here = KIV_STACK_HERE();
    uintptr_t low = 0;
    uintptr_t high = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
            low = reinterpret_cast<uintptr_t>(addr);
            high = low + size;
        }
        pthread_attr_destroy(&attr);
    }
    bool initial = getpid() == static_cast<pid_t>(syscall(SYS_gettid));
    size_t fallback = systhread_ismainthread() ? systhread_mainstacksize() : kDefaultThreadStack;
    return outlet_stacklimit(low, high, initial, systhread_mainstacksize(), here, fallback);
}

[[gnu::noinline]] outlet_sendrecord *sendrecord_make()
{
    auto *r = reinterpret_cast<outlet_sendrecord *>(sysmem_newptrclear(sizeof(outlet_sendrecord)));
    if (!r)
        return nullptr;
    r->limit = thread_stacklimit();
    t_record = r;
    return r;
}

inline outlet_sendrecord *sendrecord()
{
    outlet_sendrecord *r = t_record;
    return r ? r : sendrecord_make();
}

inline bool overflow_pending() { return s_send.insideoverflow.load(std::memory_order_relaxed) != 0; }

// The switches of the rare paths, read together: tracing, recording (its
// target flag; the preference is read only when that is set) and overflow
// handling. All stay off in normal running, so the one test predicts well.
inline bool rare_paths_on()
{
    long trace = std::atomic_ref<char>(kiv_trace_word).load(std::memory_order_relaxed);
    long record = std::atomic_ref<long>(kiv_target_flags_word).load(std::memory_order_relaxed) &
                  KIV_TARGET_RECORD_OUTLETS;
    long overflow = s_send.insideoverflow.load(std::memory_order_relaxed);
    return (trace | record | overflow) != 0;
}

bool toppatcher_disabled(t_object *owner)
{
    t_object *top = owner ? object_top_patcher_with_fallback(owner) : nullptr;
    return top && interface_jpatcher_get_outletsdisabled(top);
}

// ---- The error listener -------------------------------------------------------------

struct outlet_error_listener {
    t_object ob;
    t_object *toppatcher;
    t_object *owner;
    t_qelem *qelem;
};

void listener_makeclass()
{
    auto b = classbuild<outlet_error_listener>::make<outlet_error_listener_new, outlet_error_listener_free, A_CANT>(
        "outlet_error_listener");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<outlet_error_listener_errordismissed, A_CANT>("errordismissed");
    class_register(gensym("nobox"), c);
    s_send.listenerclass = c;
}

// ---- Recovery -------------------------------------------------------------------------

// The thread's depth is back at 0 after an overflow: disable the top
// patcher's outlets and raise the error once, then leave the overflow.
[[gnu::noinline]] void send_recover(outlet_sendrecord *r)
{
    t_object *owner = r->overflowowner;
    t_object *top = owner ? object_top_patcher_with_fallback(owner) : nullptr;
    if (top && !interface_jpatcher_get_outletsdisabled(top)) {
        interface_jpatcher_set_outletsdisabled(top, 1);
        s_send.insideoverflow.fetch_add(1);
        // Without a listener nobody could ever enable the outlets again.
        if (!outlet_error_listener_new(owner)) {
            interface_jpatcher_set_outletsdisabled(top, 0);
            s_send.insideoverflow.fetch_sub(1);
        }
    }
    r->overflow = 0;
    r->overflowowner = nullptr;
    s_send.insideoverflow.fetch_sub(1);
}

// What a later part asked to run once the thread is at rest runs (taken
// out first: it may ask again).
void send_restfn(outlet_sendrecord *r)
{
    if (void (*fn)() = r->restfn) {
        r->restfn = nullptr;
        fn();
    }
}

[[gnu::noinline]] void send_atrest(outlet_sendrecord *r)
{
    if (r->overflow)
        send_recover(r);
    if (r->kept)
        outlet_sendrecord_atrest(r);
    send_restfn(r);
}

// The outermost send of the thread returns: what waited for the thread to
// be at rest runs now.
inline void send_finish(outlet_sendrecord *r)
{
    r->running = 0;
    if (r->overflow || r->kept || r->restfn)
        send_atrest(r);
}

// ---- The common send ------------------------------------------------------------------

// The frame of a send on the full path. Nothing in it is read from the
// outlet after a receiver has run: a receiver may free the sender.
struct SendFrame {
    outlet_sendrecord *r = nullptr;
    t_object *owner = nullptr;
    outlet_sendtab *tab = nullptr;  // the table it walks
    t_msg_stack *stack = nullptr;   // set when this send put a node on it
    t_msg_stack_node *node = nullptr;
    long token = 0;
    bool proxy = false;
    bool outer = false;  // the outermost send of its thread
};

void send_abandon(t_outlet *x, SendFrame &f)
{
    if (f.proxy)
        proxy_exitoutlet_formaster(f.owner, f.token);
    if (f.outer)
        send_finish(f.r);
    if (!msg_debug_abortrequested())
        return;
    if (f.outer)
        msg_debug_clearabort();
    t_msg_stack *st = msg_stack_current();
    if (st && st->top && st->top->source == f.owner)
        message_debug_pop_outlet(st, x);
}

// Step 8: a node on the thread's message stack while tracing applies; false
// when the debugger makes the send give up (already unwound).
[[gnu::noinline]] bool send_trace(t_outlet *x, SendFrame &f, t_symbol *msg, long ac, t_atom *av)
{
    if (!outlet_traceapplies())
        return true;
    if (msg_debug_instoploop() || msg_debug_abortrequested()) {
        send_abandon(x, f);
        return false;
    }
    t_msg_stack *st = msg_stack_current();
    t_msg_stack_node *node = st ? msg_stack_push(st, nullptr, msg, ac, av) : nullptr;
    if (node) {
        node->source = f.owner;
        node->outletnum = f.owner ? outlet_ordinal(x) : 0;
        f.stack = st;
        f.node = node;
    }
    return true;
}

// The stack is past the limit: everything on this thread unwinds from here.
[[gnu::noinline]] void send_overflow(SendFrame &f)
{
    if (f.stack) {
        msg_stack_clear(f.stack);
    } else if (outlet_traceapplies()) {
        if (t_msg_stack *st = msg_stack_current())
            msg_stack_clear(st);
    }
    f.r->overflowowner = f.owner;
    f.r->overflow = 1;
    s_send.insideoverflow.fetch_add(1);
    if (f.proxy)
        proxy_exitoutlet_formaster(f.owner, f.token);
    if (f.outer)
        send_finish(f.r);
}

// Steps 3 to 9 of the common send; false when the send gives 0 (the frame
// is then already unwound).
[[gnu::always_inline]] inline bool send_enter(t_outlet *x, SendFrame &f, uintptr_t here, t_symbol *msg,
                                              long ac, t_atom *av)
{
    f.owner = x->o_owner;
    f.proxy = (outlet_sendflags(x) & OUTLET_SEND_PROXY) != 0;
    f.r = sendrecord();
    if (!f.r)
        return false;
    if (overflow_pending() && (f.r->overflow || toppatcher_disabled(f.owner)))
        return false;
    if (f.proxy)
        f.token = proxy_enteroutlet_formaster(f.owner);
    f.outer = !f.r->running;
    f.r->running = 1;
    if (std::atomic_ref<char>(kiv_trace_word).load(std::memory_order_relaxed) && !send_trace(x, f, msg, ac, av))
        return false;
    if (f.r->limit >= here) {
        send_overflow(f);
        return false;
    }
    f.tab = outlet_sendtab_of(x);
    return true;
}

// Steps 11 to 13.
[[gnu::always_inline]] inline void send_leave(t_outlet *x, SendFrame &f)
{
    // An overflow deeper down may have emptied the stack already.
    if (f.stack && f.stack->top == f.node)
        message_debug_pop_outlet(f.stack, x);
    if (f.proxy)
        proxy_exitoutlet_formaster(f.owner, f.token);
    if (f.outer)
        send_finish(f.r);
}

[[gnu::noinline]] void send_monitor(t_object *monitor, t_symbol *msg, long ac, t_atom *av)
{
    object_method(monitor, ps_monitor, msg, reinterpret_cast<void *>(ac), av);
}

// Serving steps 2 and 3 for entry i of t; false when an abort stops
// serving. The monitor is the one the table keeps for the entry.
[[gnu::always_inline]] inline bool serve_before(SendFrame &f, outlet_sendtab *t, uint32_t i, bool monitors,
                                                t_symbol *msg, long ac, t_atom *av)
{
    if (monitors) {
        if (t_object *monitor = t->links()[i].monitor)
            send_monitor(monitor, msg, ac, av);
    }
    if (f.stack) {
        message_debug_outlet_target(f.stack, nullptr, t->links()[i].connection);
        if (msg_debug_abortrequested())
            return false;
    }
    return true;
}

[[gnu::noinline]] bool serve_stops_slow(outlet_sendrecord *r, t_object *owner)
{
    if (r->overflow) {
        // An overflow that the evaluation guard found names no owner yet:
        // the innermost send that stops for it names its own.
        if (!r->overflowowner)
            r->overflowowner = owner;
        return true;
    }
    return toppatcher_disabled(owner);
}

// Serving step 5.
inline bool serve_stops(t_object *owner) { return overflow_pending() && serve_stops_slow(t_record, owner); }

// The serving loop of the full path: take(t, i, receiver) answers what a
// live entry is served through (null skips it), deliver(receiver, that)
// serves it. Each entry is read when its turn comes, so one removed by an
// earlier receiver is skipped; so is one removed by its monitor or while
// the debugger stopped before it.
template <typename Take, typename Deliver>
[[gnu::always_inline]] inline void serve_full(SendFrame &f, bool monitors, t_symbol *s, long ac, t_atom *av,
                                              Take take, Deliver deliver)
{
    outlet_sendtab *t = f.tab;
    uint32_t n = t ? t->count : 0;
    for (uint32_t i = 0; i < n; i++) {
        t_object *r = t->entries()[i].receiver;
        if (!r)
            continue;
        auto through = take(t, i, r);
        if (!through)
            continue;
        if (!serve_before(f, t, i, monitors, s, ac, av))
            break;
        if (!t->entries()[i].receiver)
            continue;
        deliver(r, through);
        if (serve_stops(f.owner))
            break;
    }
}

// The same for the common case: no monitors, no debugger. The common case
// walks the sending outlet's own table (none is lent to it), so owner is
// that outlet's, read before the first receiver runs.
template <typename Take, typename Deliver>
[[gnu::always_inline]] inline void serve_lean(outlet_sendtab *t, t_object *owner, Take take, Deliver deliver)
{
    uint32_t n = t->count;
    for (uint32_t i = 0; i < n; i++) {
        t_object *r = t->entries()[i].receiver;
        if (!r)
            continue;
        if (auto through = take(t, i, r)) {
            deliver(r, through);
            if (serve_stops(owner))
                break;
        }
    }
}

// Every live entry is served.
inline bool serve_all(outlet_sendtab *, uint32_t, t_object *) { return true; }

// A typed outlet's entry is served through the method its connection cached.
inline method cached_method(outlet_sendtab *t, uint32_t i, t_object *) { return t->entries()[i].fn; }

// ---- Finding the method by name -------------------------------------------------------

void report_notunderstood(t_object *r, t_symbol *s)
{
    if (!object_isvalid(r))
        error("bad receiver");
    else
        object_error(r, "doesn't understand \"%s\"", s->s_name);
}

// The receiver's entry of exactly that name, or null after the report.
[[gnu::noinline]] method byname_searched(t_object *r, t_symbol *s)
{
    t_messlist *m = object_isvalid(r) ? object_mess(r, s) : nullptr;
    if (m && m->m_sym == s)
        return m->m_fun;
    report_notunderstood(r, s);
    return nullptr;
}

// The same, one probe when the receiver's class has the name cached.
inline method byname(t_object *r, t_symbol *s)
{
    if (r && r->o_magic == KIV_OBJECT_MAGIC && r->o_messlist) {
        if (t_messlist *m = dispatch_cached(r, s))
            return m->m_fun;
    }
    return byname_searched(r, s);
}

// The receiver's method of that name for the one connection of an
// outlet: the entry the outlet keeps while the method cache's generation
// stands, else found by name and kept (when the class cache answers).
[[gnu::noinline]] method hop_byname_found(outlet_record *rec, t_object *r, t_symbol *s)
{
    uint64_t generation = g_methodcache_generation.load(std::memory_order_acquire);
    if (r && r->o_magic == KIV_OBJECT_MAGIC && r->o_messlist) {
        if (t_messlist *m = dispatch_cached(r, s)) {
            // Readers test the generation after the entry: it is written
            // last, so a pair read together was stored together.
            std::atomic_ref<uint64_t>(rec->hopgeneration).store(0, std::memory_order_relaxed);
            std::atomic_ref<t_messlist *>(rec->hopentry).store(m, std::memory_order_release);
            std::atomic_ref<uint64_t>(rec->hopgeneration).store(generation, std::memory_order_release);
            return m->m_fun;
        }
    }
    return byname_searched(r, s);
}

// The entry the outlet keeps for its one connection, when it still
// answers for that name; null when it must be found again.
[[gnu::always_inline]] inline method hop_kept(outlet_record *rec, t_object *r, t_symbol *s)
{
    t_messlist *m = std::atomic_ref<t_messlist *>(rec->hopentry).load(std::memory_order_acquire);
    if (m && m->m_sym == s && r->o_magic == KIV_OBJECT_MAGIC &&
        std::atomic_ref<uint64_t>(rec->hopgeneration).load(std::memory_order_acquire) ==
            g_methodcache_generation.load(std::memory_order_relaxed))
        return m->m_fun;
    return nullptr;
}

[[gnu::always_inline]] inline method hop_byname(outlet_record *rec, t_object *r, t_symbol *s)
{
    if (method fn = hop_kept(rec, r, s))
        return fn;
    return hop_byname_found(rec, r, s);
}

void *sent() { return reinterpret_cast<void *>(1); }

// The atoms of one recorded, monitored or traced value.
t_atom atom_of(t_atom_long n)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = n;
    return a;
}

t_atom atom_of(double f)
{
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = f;
    return a;
}

// The receiver of a grab send: an inlet object stands for its owner; null
// (after the error) when that owner is not a valid object.
t_object *grab_target(t_object *r)
{
    if (!inlet_isinlet(r))
        return r;
    t_object *owner = reinterpret_cast<t_inlet *>(r)->i_owner;
    if (object_isvalid(owner))
        return owner;
    error("grab: can only connect to leftmost inlet");
    return nullptr;
}

bool has_outlets(t_object *x)
{
    t_kivclass *c = object_isvalid(x) ? object_class_unchecked(x) : nullptr;
    return c && !c->c_tiny;
}

// The full frame, for every send that the common case does not take: the
// recording (when `recorded` names what to record) sees the value before
// the depth guard, and serve(f) runs inside the guard.
template <typename Serve>
[[gnu::always_inline]] inline void *send_framed_full(t_outlet *x, uintptr_t here, t_symbol *recorded, t_symbol *s,
                                                     long ac, t_atom *av, Serve serve)
{
    if (recorded && outlet_recording())
        outlet_cache(x, recorded, ac, av);
    SendFrame f;
    if (!send_enter(x, f, here, s, ac, av))
        return nullptr;
    serve(f);
    send_leave(x, f);
    return sent();
}

// True when an outlet may send at all: a disabled one sends nothing.
[[gnu::always_inline]] inline bool may_send(const t_outlet *x) { return x && !(x->o_flags & OUTLET_FLAG_DISABLED); }

// The common case's test, given the thread's send record (null before its
// first send): the outlet's cached flags ask for nothing (the proxy steps
// change nothing while no proxy forwards on the thread), no rare path is
// on, and the stack is above the limit. `here` is the exported sender's
// stack position: the address the guard compares.
[[gnu::always_inline]] inline bool lean_flags(t_outlet *x)
{
    unsigned char flags = outlet_sendflags(x) & ~(OUTLET_SEND_SINGLE | OUTLET_SEND_EMPTY);
    return flags == 0 || (flags == OUTLET_SEND_PROXY && !proxy_active());
}

[[gnu::always_inline]] inline bool lean(t_outlet *x, const outlet_sendrecord *r, uintptr_t here)
{
    return r && lean_flags(x) && !rare_paths_on() && r->limit < here;
}

// A send in the common case serves the table with serve(t) (which reads
// nothing of the outlet), as the outermost send of its thread or inside one.
template <typename Serve>
[[gnu::always_inline]] inline void *send_lean(outlet_sendrecord *r, outlet_sendtab *t, Serve serve)
{
    if (!t)
        return sent();
    if (r->running) {
        serve(t);
        return sent();
    }
    r->running = 1;
    serve(t);
    send_finish(t_record);
    return sent();
}

// The frame of the grab-style senders, which record nothing and are rare
// enough to take the full path always.
template <typename Serve>
[[gnu::always_inline]] inline void *send_framed_grab(t_outlet *x, uintptr_t here, t_symbol *s, long ac,
                                                     t_atom *av, Serve serve)
{
    if (!may_send(x))
        return nullptr;
    return send_framed_full(x, here, nullptr, s, ac, av, serve);
}

// ---- The scalar senders' paths ------------------------------------------------------------
//
// An exported scalar sender serves the commonest hop itself: inside another
// send, through a typed outlet of its own type with one connection, as the
// links of a chain of objects are; it reads the outlet alone. Every other
// send goes on to the paths below, out of line and by tail call, so that
// its own frame keeps nothing across the receiver's call.

// The value of a scalar send as atoms (none for bang), for the monitors,
// the debugger and the recording.
template <typename... V>
struct ValueAtoms {
    t_atom a[1];
    explicit ValueAtoms(V... v)
    {
        if constexpr (sizeof...(V) > 0)
            a[0] = atom_of(v...);
    }
    long count() const { return static_cast<long>(sizeof...(V)); }
    t_atom *atoms() { return sizeof...(V) ? a : nullptr; }
};

template <typename... V>
[[gnu::noinline]] void *value_full(t_outlet *x, uintptr_t here, t_symbol *s, V... v) noexcept
{
    ValueAtoms<V...> va(v...);
    return send_framed_full(x, here, s, s, va.count(), va.atoms(), [&](SendFrame &f) {
        auto deliver = [&](t_object *r, method fn) { dispatch_call<void>(fn, r, v...); };
        if (f.tab && f.tab->type == s)
            serve_full(f, true, s, va.count(), va.atoms(), cached_method, deliver);
        else
            serve_full(f, true, s, va.count(), va.atoms(),
                       [s](outlet_sendtab *, uint32_t, t_object *r) { return byname(r, s); }, deliver);
    });
}

// Serves a table in the common case: each entry through its cached method
// when the outlet is typed for the message, else through the receiver's
// method of that name.
template <typename... V>
[[gnu::noinline]] void value_serve(outlet_sendtab *t, t_object *owner, t_symbol *s, V... v) noexcept
{
    auto deliver = [&](t_object *r, method fn) { dispatch_call<void>(fn, r, v...); };
    if (t->type == s)
        serve_lean(t, owner, cached_method, deliver);
    else
        serve_lean(t, owner, [s](outlet_sendtab *, uint32_t, t_object *r) { return byname(r, s); }, deliver);
}

// The outermost send of the thread in the common case.
template <typename... V>
[[gnu::noinline]] void *value_outer(outlet_sendrecord *r, outlet_sendtab *t, t_object *owner, t_symbol *s,
                                    V... v) noexcept
{
    return send_lean(r, t, [&](outlet_sendtab *tab) { value_serve(tab, owner, s, v...); });
}

// Every scalar send the exported sender does not serve itself. One
// connection is served here, as the outermost send of the thread or inside
// another, through its cached method when the outlet is typed for the
// message (Single: the flag that says so), else by name; several go
// through the table.
template <unsigned char Single, typename... V>
[[gnu::noinline]] void *value_other(t_outlet *x, uintptr_t here, t_symbol *s, V... v) noexcept
{
    outlet_sendrecord *r = t_record;
    if (!lean(x, r, here))
        return value_full(x, here, s, v...);
    outlet_record *rec = outlet_rec(x);
    if (!rec->tab)
        return sent();
    t_object *receiver = rec->single;
    if (!receiver) {
        if (!r->running)
            return value_outer(r, rec->tab, x->o_owner, s, v...);
        value_serve(rec->tab, x->o_owner, s, v...);
        return sent();
    }
    bool outer = !r->running;
    r->running = 1;
    t_object *owner = x->o_owner;
    method fn = (outlet_sendflags(x) & Single) ? rec->singlefn : hop_byname(rec, receiver, s);
    if (fn)
        dispatch_call<void>(fn, receiver, v...);
    serve_stops(owner);
    if (outer)
        send_finish(t_record);
    return sent();
}

// Inside another send, the one connection of an outlet typed for the
// message, through its cached method. A tail call of the exported sender,
// so that only this frame keeps the owner across the receiver's call.
template <typename... V>
[[gnu::noinline]] void *single_hop(method fn, t_object *receiver, t_object *owner, V... v) noexcept
{
    dispatch_call<void>(fn, receiver, v...);
    serve_stops(owner);
    return sent();
}

// Inside another send, the one connection of an untyped outlet (or one
// typed otherwise) whose kept entry must be found again: the receiver's
// method of that name.
template <typename... V>
[[gnu::noinline]] void *value_single_found(outlet_record *rec, t_object *receiver, t_object *owner, t_symbol *s,
                                           V... v) noexcept
{
    if (method fn = hop_byname_found(rec, receiver, s))
        dispatch_call<void>(fn, receiver, v...);
    serve_stops(owner);
    return sent();
}

// The same hop: through the entry the outlet keeps, while it stands, by
// the typed hop's tail call, so that a link of a chain of untyped outlets
// costs the typed link's frames and one check of the kept entry.
template <typename... V>
[[gnu::always_inline]] inline void *value_single_byname(outlet_record *rec, t_object *receiver, t_object *owner,
                                                        t_symbol *s, V... v) noexcept
{
    if (method fn = hop_kept(rec, receiver, s))
        return single_hop(fn, receiver, owner, v...);
    return value_single_found(rec, receiver, owner, s, v...);
}

// Only picks the way; the commonest hops, inside another send through an
// outlet with one connection, are served in place (Single: the outlet's
// flags when it is typed for the message) or by the shortest tail call.
template <unsigned char Single, typename... V>
[[gnu::always_inline]] inline void *send_value(t_outlet *x, t_symbol *s, V... v)
{
    outlet_record *rec = outlet_rec(x);
    uintptr_t here = stack_here();
    outlet_sendrecord *r = t_record;
    bool inside = r && r->running && !rare_paths_on() && r->limit < here;
    unsigned char flags = outlet_sendflags(x);
    if (__builtin_expect(inside && flags == Single, 1)) {
        if (t_object *receiver = rec->single)
            return single_hop(rec->singlefn, receiver, x->o_owner, v...);
        return sent();
    }
    // The same hops from an owner with proxies while none forwards, and
    // hops by name.
    if (inside && lean_flags(x)) {
        if (t_object *receiver = rec->single) {
            if (flags & Single)
                return single_hop(rec->singlefn, receiver, x->o_owner, v...);
            return value_single_byname(rec, receiver, x->o_owner, s, v...);
        }
        // No connection (a receive whose output is unused): nothing to do.
        if (!rec->tab)
            return sent();
    }
    return value_other<Single>(x, here, s, v...);
}

// ---- The message senders' paths -----------------------------------------------------------

void serve_list_lean(outlet_sendtab *t, t_object *owner, short ac, t_atom *av)
{
    serve_lean(t, owner, serve_all, [&](t_object *r, bool) { stdlist(r, ps_list, ac, av); });
}

[[gnu::noinline]] void *list_full(t_outlet *x, uintptr_t here, t_symbol *s, short ac, t_atom *av)
{
    return send_framed_full(x, here, ps_list, s, ac, av, [&](SendFrame &f) {
        serve_full(f, true, ps_list, ac, av, serve_all, [&](t_object *r, bool) { stdlist(r, ps_list, ac, av); });
    });
}

// What a typed message is served through: the receiver's entry for it.
struct TypedTake {
    t_symbol *s;
    long strict;
    t_messlist *operator()(outlet_sendtab *, uint32_t, t_object *r) const { return typedmess_lookup(r, s, strict); }
};

void serve_typed_lean(outlet_sendtab *t, t_object *owner, t_symbol *s, short ac, t_atom *av, long strict)
{
    serve_lean(t, owner, TypedTake{s, strict}, [&](t_object *r, t_messlist *m) { typedmess_fun(r, m, s, ac, av); });
}

[[gnu::noinline]] void *typed_full(t_outlet *x, uintptr_t here, t_symbol *recorded, t_symbol *s, short ac,
                                   t_atom *av, long strict)
{
    return send_framed_full(x, here, recorded, s, ac, av, [&](SendFrame &f) {
        serve_full(f, true, s, ac, av, TypedTake{s, strict},
                   [&](t_object *r, t_messlist *m) { typedmess_fun(r, m, s, ac, av); });
    });
}

}  // namespace

// ---- Internals -------------------------------------------------------------------------

uintptr_t outlet_stacklimit(uintptr_t low, uintptr_t high, bool initial, size_t cap, uintptr_t here,
                            size_t size)
{
    bool known = low < high && here >= low && here < high;
    if (known) {
        // An "unlimited" resource limit reports the whole gap below the
        // stack: only `cap` of it is counted on.
        if (initial && cap && high - low > cap)
            low = high - cap;
    } else {
        low = here > size ? here - size : 0;
    }
    return low + kOutletStackMargin;
}

outlet_sendrecord *outlet_sendrecord_get() { return sendrecord(); }

outlet_sendrecord *outlet_sendrecord_peek() { return t_record; }

void outlet_sendrecord_release()
{
    if (outlet_sendrecord *r = t_record) {
        r->running = 0;
        r->walks = 0;
        outlet_sendrecord_atrest(r);
        send_restfn(r);
        t_record = nullptr;
        sysmem_freeptr(r);
    }
}

std::atomic<int32_t> &outlet_insideoverflow() { return s_send.insideoverflow; }

bool outlet_sendguard()
{
    outlet_sendrecord *r = sendrecord();
    if (!r)
        return true;
    if (r->overflow)
        return false;
    if (r->limit < KIV_STACK_HERE())
        return true;
    // Inside a send, the chain unwinds as for an outlet's own overflow; the
    // innermost send that stops names the owner whose patcher is disabled.
    if (r->running) {
        r->overflowowner = nullptr;
        r->overflow = 1;
        s_send.insideoverflow.fetch_add(1);
    }
    return false;
}

bool outlet_traceapplies()
{
    if (!std::atomic_ref<char>(kiv_trace_word).load(std::memory_order_relaxed))
        return false;
    if (systhread_ismainthread())
        return true;
    if (sched_overdrive())
        return false;
    // Every scheduler but the global one (and a main-thread scheduler, of
    // which there is none) is chained: clocks run on the main thread too.
    return scheduler_count() + 1 - 2 == scheduler_chainedcount();
}

void outlet_test_reset()
{
    s_send.insideoverflow.store(0);
    outlet_set_eventprobing(false);
    if (outlet_sendrecord *r = t_record) {
        r->running = 0;
        r->walks = 0;
        r->overflow = 0;
        r->overflowowner = nullptr;
        outlet_sendrecord_atrest(r);
        send_restfn(r);
    }
}

bool outlet_call_atrest(void (*fn)()) noexcept
{
    outlet_sendrecord *r = t_record;
    if (!fn || !r || !r->running || r->restfn)
        return false;
    r->restfn = fn;
    return true;
}

t_object *outlet_error_listener_new(t_object *owner)
{
    std::call_once(s_send.listener_once, listener_makeclass);
    auto *x = s_send.listenerclass ? static_cast<outlet_error_listener *>(object_alloc(s_send.listenerclass))
                                   : nullptr;
    if (!x)
        return nullptr;
    x->owner = owner;
    x->toppatcher = object_top_patcher_with_fallback(owner);
    x->qelem = qelem_new_typed<outlet_error_listener_putuperror>(x);
    if (!x->qelem) {
        // Freed without its free method: this listener never counted.
        x->toppatcher = nullptr;
        s_send.insideoverflow.fetch_add(1);
        freeobject(&x->ob);
        return nullptr;
    }
    qelem_set(x->qelem);
    return &x->ob;
}

void outlet_error_listener_putuperror(t_object *listener)
{
    auto *x = reinterpret_cast<outlet_error_listener *>(listener);
    interface_jpatcher_error_obtrusive_owner(reinterpret_cast<_jpatcher *>(x->toppatcher), x->owner, kOverflowText,
                                             listener, 0, nullptr, nullptr, nullptr);
}

void outlet_error_listener_errordismissed(t_object *listener)
{
    if (object_isvalid(listener))
        freeobject(listener);
}

void outlet_error_listener_free(t_object *listener)
{
    auto *x = reinterpret_cast<outlet_error_listener *>(listener);
    if (x->toppatcher)
        interface_jpatcher_set_outletsdisabled(x->toppatcher, 0);
    s_send.insideoverflow.fetch_sub(1);
    if (x->qelem)
        qelem_free(x->qelem);
    x->qelem = nullptr;
}

// ---- The senders ------------------------------------------------------------------------

namespace {

// The two commonest sends are told apart by one test of the outlet's flags
// byte and its cached send flags together (read as one 16-bit word): an
// outlet with no connections (a receive whose output is unused), which
// has nothing to do unless a rare path (recording, tracing, an overflow)
// wants to see the send, and the hop of a link of a chain of objects:
// inside another send, through an outlet typed for the message with its
// one connection kept in the outlet, called at once through the method
// its connection cached. Every other send, and these two whenever
// anything else is set (a disabled outlet, a cut recording, a proxy),
// goes on out of line by tail call.
inline unsigned send_shape(const t_outlet *x)
{
    uint16_t pair;
    __builtin_memcpy(&pair, &x->o_flags, sizeof pair);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return pair;
#else
    return static_cast<uint16_t>(pair << 8 | pair >> 8);
#endif
}

constexpr unsigned shape_of(unsigned char sendflags) { return static_cast<unsigned>(sendflags) << 8; }

static_assert(offsetof(t_outlet, o_sendflags) == offsetof(t_outlet, o_flags) + 1, "the flags pair is one word");

// The receiver of a link's hop when x is one, from inside another send
// with no rare path on; null otherwise (the full way decides then). Single
// 0: the link of an untyped outlet (nothing set at all), served by name.
template <unsigned char Single>
[[gnu::always_inline]] inline t_object *link_receiver(t_outlet *x, unsigned shape)
{
    if (shape != shape_of(Single))
        return nullptr;
    outlet_sendrecord *r = t_record;
    if (!r || !r->running || r->limit >= stack_here() || rare_paths_on())
        return nullptr;
    return outlet_rec(x)->single;
}

// Whether x has no connections and nothing wants to see its send.
[[gnu::always_inline]] inline bool send_idle(t_outlet *x)
{
    return (outlet_sendflags(x) & OUTLET_SEND_EMPTY) && !rare_paths_on();
}

[[gnu::noinline]] void *value_bang(t_outlet *x) noexcept { return send_value<OUTLET_SEND_SINGLE_BANG>(x, ps_bang); }

[[gnu::noinline]] void *value_int(t_outlet *x, t_atom_long n) noexcept
{
    return send_value<OUTLET_SEND_SINGLE_INT>(x, ps_int, n);
}

[[gnu::noinline]] void *value_float(t_outlet *x, double v) noexcept
{
    return send_value<OUTLET_SEND_SINGLE_FLOAT>(x, ps_float, v);
}

// The exported scalar senders' common part: the two commonest sends in
// place, the rest by tail call of Other.
template <unsigned char Single, auto Other, t_symbol **Name, typename... V>
[[gnu::always_inline]] inline void *send_scalar(void *xx, V... v) noexcept
{
    t_outlet *x = as_outlet(xx);
    if (!x)
        return nullptr;
    unsigned shape = send_shape(x);
    if (__builtin_expect(shape == shape_of(OUTLET_SEND_EMPTY), 1) && __builtin_expect(!rare_paths_on(), 1))
        return sent();
    if (t_object *receiver = link_receiver<Single>(x, shape))
        return single_hop(outlet_rec(x)->singlefn, receiver, x->o_owner, v...);
    // Nothing set at all: connected, untyped or typed otherwise. The link
    // of an untyped outlet is served here too, by name.
    if (shape == 0) {
        if (t_object *receiver = link_receiver<0>(x, shape))
            return value_single_byname(outlet_rec(x), receiver, x->o_owner, *Name, v...);
        return Other(x, v...);
    }
    if (!may_send(x))
        return nullptr;
    return send_idle(x) ? sent() : Other(x, v...);
}

}  // namespace

// The scalar senders begin a cache line of their own: the common cases
// above are a handful of instructions each, and how the machine fetches
// them otherwise depends on where the linker happens to place them (a
// send into an outlet with no connections was measured a sixth slower
// for it).
extern "C" [[gnu::aligned(64)]] void *outlet_bang(void *xx) noexcept
{
    return send_scalar<OUTLET_SEND_SINGLE_BANG, value_bang, &ps_bang>(xx);
}

extern "C" [[gnu::aligned(64)]] void *outlet_int(void *xx, t_atom_long n) noexcept
{
    return send_scalar<OUTLET_SEND_SINGLE_INT, value_int, &ps_int>(xx, n);
}

extern "C" [[gnu::aligned(64)]] void *outlet_float(void *xx, double v) noexcept
{
    return send_scalar<OUTLET_SEND_SINGLE_FLOAT, value_float, &ps_float>(xx, v);
}

extern "C" void *outlet_list(void *xx, t_symbol *s, short ac, t_atom *av) noexcept
{
    t_outlet *x = as_outlet(xx);
    if (!may_send(x))
        return nullptr;
    uintptr_t here = stack_here();
    outlet_sendrecord *r = t_record;
    if (!lean(x, r, here))
        return list_full(x, here, s, ac, av);
    t_object *owner = x->o_owner;
    return send_lean(r, outlet_rec(x)->tab, [owner, ac, av](outlet_sendtab *t) { serve_list_lean(t, owner, ac, av); });
}

extern "C" void *outlet_anything(void *xx, t_symbol *s, short ac, t_atom *av) noexcept
{
    if (s == ps_list)
        return outlet_list(xx, s, ac, av);
    t_outlet *x = as_outlet(xx);
    if (!may_send(x))
        return nullptr;
    uintptr_t here = stack_here();
    outlet_sendrecord *r = t_record;
    if (!lean(x, r, here))
        return typed_full(x, here, s, s, ac, av, 0);
    t_object *owner = x->o_owner;
    return send_lean(r, outlet_rec(x)->tab,
                     [owner, s, ac, av](outlet_sendtab *t) { serve_typed_lean(t, owner, s, ac, av, 0); });
}

extern "C" void *outlet_anything_exact(void *xx, t_symbol *s, short ac, t_atom *av) noexcept
{
    t_outlet *x = as_outlet(xx);
    if (!may_send(x))
        return nullptr;
    uintptr_t here = stack_here();
    outlet_sendrecord *r = t_record;
    if (!lean(x, r, here))
        return typed_full(x, here, nullptr, s, ac, av, 1);
    t_object *owner = x->o_owner;
    return send_lean(r, outlet_rec(x)->tab,
                     [owner, s, ac, av](outlet_sendtab *t) { serve_typed_lean(t, owner, s, ac, av, 1); });
}

// ---- Grab-style senders ------------------------------------------------------------------

extern "C" void *substmess(t_object *x, void *stop, void *substitute, t_symbol *s, short ac, t_atom *av) noexcept
{
    t_outlet *own[kMaxSubstitutes];
    t_dll *savedconn[kMaxSubstitutes];
    t_symbol *savedtype[kMaxSubstitutes];
    unsigned char savedflags[kMaxSubstitutes];
    t_outlet *savedlender[kMaxSubstitutes];
    int pairs = 0;
    if (has_outlets(x)) {
        t_outlet *o = reinterpret_cast<t_outlet *>(x->o_outlet);
        for (t_outlet *sub = as_outlet(substitute); o && sub && sub != stop && pairs < kMaxSubstitutes;
             o = o->o_next, sub = sub->o_next, pairs++) {
            own[pairs] = o;
            savedconn[pairs] = o->o_connections;
            savedtype[pairs] = o->o_type;
            o->o_connections = sub->o_connections;
            o->o_type = sub->o_type;
            // Sends through the outlet walk the substitute's table (on the
            // full path, which reads the owner from the outlet itself), and
            // the lent connections bring their monitors along.
            if (outlet_isoutlet(o)) {
                outlet_record *rec = outlet_rec(o);
                savedflags[pairs] = outlet_sendflags(o);
                savedlender[pairs] = rec->lender;
                rec->lender = outlet_isoutlet(sub) && sub != o ? sub : nullptr;
                outlet_sendflags(o) = static_cast<unsigned char>(outlet_sendflags_now(o) | OUTLET_SEND_LENT);
            }
        }
    }
    void *result = nullptr;
    if (t_messlist *m = typedmess_lookup(x, s, 0))
        result = typedmess_fun(x, m, s, ac, av);
    for (int i = 0; i < pairs; i++) {
        own[i]->o_connections = savedconn[i];
        own[i]->o_type = savedtype[i];
        if (outlet_isoutlet(own[i])) {
            outlet_sendflags(own[i]) = savedflags[i];
            outlet_rec(own[i])->lender = savedlender[i];
        }
    }
    return result;
}

extern "C" void *outlet_substmess(void *xx, void *substitute, t_symbol *s, short ac, t_atom *av) noexcept
{
    t_outlet *x = as_outlet(xx);
    return send_framed_grab(x, stack_here(), s, ac, av, [&](SendFrame &f) {
        serve_full(f, false, s, ac, av, [](outlet_sendtab *, uint32_t, t_object *r) { return grab_target(r); },
                   [&](t_object *, t_object *target) { substmess(target, x, substitute, s, ac, av); });
    });
}

extern "C" void *outlet_fanmess(void *xx, void *substitute, t_symbol *s, short ac, t_atom *av) noexcept
{
    t_outlet *x = as_outlet(xx);
    return send_framed_grab(x, stack_here(), s, ac, av, [&](SendFrame &f) {
        outlet_sendtab *t = f.tab;
        for (uint32_t i = 0, n = t ? t->count : 0; i < n; i++) {
            t_object *r = t->entries()[i].receiver;
            // Only an outlet can be served as one.
            if (r && outlet_isoutlet(r))
                outlet_substmess(r, substitute, s, ac, av);
        }
    });
}

// ---- Conveniences ---------------------------------------------------------------------------

// Walks the receivers of x's table in serving order, as a send does: the
// tables replaced meanwhile are kept until the walk ends, and an entry
// removed before its turn is skipped.
template <typename Fn>
void walk_receivers(t_outlet *x, Fn fn)
{
    outlet_sendtab *t = outlet_sendtab_of(x);
    if (!t)
        return;
    // Inside a send the thread keeps replaced tables already.
    outlet_sendrecord *rec = sendrecord();
    if (rec && rec->running)
        rec = nullptr;
    if (rec)
        rec->walks++;
    for (uint32_t i = 0; i < t->count; i++) {
        if (t_object *r = t->entries()[i].receiver)
            fn(r);
    }
    if (rec && --rec->walks == 0 && rec->kept)
        outlet_sendrecord_atrest(rec);
}

extern "C" void outlet_msg(void *xx, t_symbol *classname, t_symbol *msg, void *a1, void *a2) noexcept
{
    t_outlet *x = as_outlet(xx);
    if (!x || !classname)
        return;
    walk_receivers(x, [&](t_object *r) {
        if (!inlet_isinlet(r))
            return;
        t_object *owner = reinterpret_cast<t_inlet *>(r)->i_owner;
        if (object_isvalid(owner) && object_classname(owner) == classname)
            object_method(owner, msg, a1, a2);
    });
}

extern "C" void outlet_foreach_receiver(void *xx, void (*fn)(void *receiver, void *arg), void *arg)
{
    t_outlet *x = as_outlet(xx);
    if (!fn || !x)
        return;
    walk_receivers(x, [fn, arg](t_object *r) { fn(r, arg); });
}

extern "C" void *outlet_atoms(void *x, short ac, t_atom *av) noexcept
{
    if (ac <= 0 || !av)
        return nullptr;
    if (ac == 1) {
        switch (av[0].a_type) {
        case A_LONG:
            return outlet_int(x, av[0].a_w.w_long);
        case A_FLOAT:
            return outlet_float(x, av[0].a_w.w_float);
        case A_SYM:
            return outlet_anything(x, av[0].a_w.w_sym, 0, nullptr);
        default:
            return nullptr;
        }
    }
    switch (av[0].a_type) {
    case A_LONG:
    case A_FLOAT:
        return outlet_list(x, ps_list, ac, av);
    case A_SYM:
        return outlet_anything(x, av[0].a_w.w_sym, static_cast<short>(ac - 1), av + 1);
    default:
        return nullptr;
    }
}
