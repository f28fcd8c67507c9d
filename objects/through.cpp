// Named relays (see through.h): the relay object, its scheduler groups, the
// dispatch of one message to every receiver and the stored value of a name.
//
// Locks, in the order they may be taken: the binding lock (names and relay
// holders), a relay's group lock (taken by changes of its groups and of
// their receivers only), a group's pending lock, a relay's data lock. A
// scheduler's poll lock (taken by connection changes and around freeing a
// group) is never taken while a group lock is held. A send to receivers it
// serves at once takes none of them: it reads the relay's groups and each
// one's receivers as immutable lists published through atomic pointers,
// and a list or a group taken out of use is freed only after every reading
// that could still see it (relayepoch.h). A change holds the group lock
// briefly and runs no receiver meanwhile, so no reading ever waits for it,
// and it may be waited for anywhere.
//
// The commonest sends (an int, a float or a bang from a send box, every
// receiver near the sender) read one more such list, the relay's plan: all
// its receivers in serving order in one block. A thread's reading begun by
// such a send inside a send through an outlet lasts until the thread's
// outermost send returns, so that the relay sends of a chain of objects
// after the first begin and end no reading of their own.
#include "objects/through.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "objects/relayepoch.h"
#include "objects/stdobj.h"

// A relay's groups as sends see them: never changed once published but
// for an entry emptied (null) when a smaller list could not be had.
struct through_view {
    long count;
    t_through *groups[1];  // count of them
};

// A relay's (or group's) receivers as sends walk them, newest first: never
// changed once published but for the entry of a receiver that left while
// a send may still walk the list, which is emptied (null) in place. An
// entry is the receiver's address, with bit 0 set for a receiver that is
// not an outlet (told apart once, when it joins, so that a send reads
// nothing of an outlet but what sending through it reads).
struct through_receivers {
    t_through *owner;
    long count;
    uintptr_t entries[1];  // count of them
};

constexpr uintptr_t kByName = 1;
constexpr uintptr_t kPlanLeft = kByName;

// What a send serves at once when every receiver is near it: the
// receivers of the relay and of each of its groups in serving order (the
// relay's own, then each group's as the groups are listed), in one block
// so that a send reads the relay and this alone. Made again under the
// relay's group lock after every change of the lists it copies, and only
// while every group with receivers is on one scheduler (or none); other
// sends, and every send while there is no plan, take the groups' lists.
// Like those lists it is never changed once published but for the entry
// of a receiver that left, emptied in place: there to kPlanLeft (a
// receiver by name of no address), so that a send tells an outlet from
// everything else with one test.
struct through_plan {
    t_object *scheduler;  // every receiver's group's scheduler; null: none has one
    t_through *owner;     // the relay
    long count;
    uintptr_t entries[1];  // count of them, as in the lists, then count targets

    t_through **targets() { return reinterpret_cast<t_through **>(entries + count); }
};

// One class for the relay and its scheduler groups.
struct t_through {
    t_object ob;
    t_symbol *name;                // a group carries its relay's name
    through_plan *plan;            // relay: what near sends serve, or null (as recvs)
    int32_t refs;                  // holders; changed atomically only
    through_data *data;            // relay: the stored message (data lock)
    t_object *scheduler;           // group: its receivers' scheduler; relay: none
    t_critical pendinglock;        // group: guards pending
    t_linklist *pending;           // group: copies waiting for the clock
    t_clock *clock;                // group: on its scheduler, passes pending on
    t_systhread_rwlock grouplock;  // relay: taken (for writing) by changes of view
    through_view *view;            // relay: one group per receiving scheduler, or null (atomically)
    through_receivers *recvs;      // the receivers, or null (atomically; changed under the relay's group lock)
    t_critical datalock;  // relay: guards data (the pointer and in-place writes)
    void *out;            // connected to the receivers too, for those who grab them
    t_through *doomednext;  // relay: the next let go of during its thread's reading
};

namespace {

// The shared copy of one message for the groups on other schedulers.
struct through_copy {
    t_object ob;
    int32_t refs;  // changed atomically only; the last release frees it
    t_symbol *s;
    long ac;
    t_atom *av;
    through_donefn done;
    void *arg;
};

struct ThroughState {
    t_kivclass *through = nullptr;
    t_kivclass *copy = nullptr;
    struct messlist *outletmess = nullptr;  // receivers with this message list are outlets
    // Names are bound and unbound, and relays found and given up, under
    // this lock, so a relay found by name is never one its last holder is
    // freeing.
    std::mutex bind;
    void (*menu)(const through_found *, long) = nullptr;  // main thread
};

ThroughState s_through;

// The relays whose last holder let go of them while their thread read
// relays (relayepoch_reading: it dispatches to them or reads their
// groups), linked through their doomednext. The thread's outermost
// reading is its reading for the grace periods: what a change takes out
// of use while it lasts stays until it ends. A relay let go of meanwhile
// (in its own dispatch, or one further out) may still be read there: it
// is freed when that outermost reading ends.
[[gnu::tls_model("initial-exec")]] thread_local t_through *t_doomed = nullptr;

bool holds_any() { return relayepoch_reading(); }

// The frames below are linked into the thread's chains while they live and
// taken out before they go, which the compiler cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

[[gnu::noinline]] void doomed_free() noexcept;

// A reading of relays begins (true: the thread's outermost) and ends.
[[gnu::always_inline]] inline bool reading_begin()
{
    if (relayepoch_reading())
        return false;
    relayepoch_begin();
    return true;
}

[[gnu::always_inline]] inline void reading_end(bool outer)
{
    if (!outer)
        return;
    relayepoch_end();
    if (__builtin_expect(t_doomed != nullptr, 0))
        doomed_free();
}

// The same for a scope.
class ReadHold {
public:
    explicit ReadHold(const t_through *) : outer_(reading_begin()) {}
    ~ReadHold() { reading_end(outer_); }
    ReadHold(const ReadHold &) = delete;
    ReadHold &operator=(const ReadHold &) = delete;

private:
    bool outer_;
};

// The relay's groups as a reading finds them (null: none).
through_view *view_now(const t_through *x)
{
    return std::atomic_ref<through_view *>(const_cast<through_view *&>(x->view)).load(std::memory_order_acquire);
}

t_through *view_entry(const through_view *v, long i)
{
    return std::atomic_ref<t_through *>(const_cast<t_through *&>(v->groups[i])).load(std::memory_order_acquire);
}

// The groups whose pending copies this thread is passing on (their clock
// functions), innermost first: a group freed meanwhile by one of its
// receivers is freed when the pass ends.
struct PassFrame {
    t_through *group;
    PassFrame *outer;
    bool doomed;
};

[[gnu::tls_model("initial-exec")]] thread_local PassFrame *t_passing = nullptr;

int32_t add_ref(int32_t *refs, int32_t delta)
{
    return std::atomic_ref<int32_t>(*refs).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

t_symbol *sym_S()
{
    static t_symbol *const s = gensym("#S");
    return s;
}

// ---- Copies ----------------------------------------------------------------------------

void copy_free(through_copy *c)
{
    if (c->av)
        sysmem_freeptr(c->av);
    if (c->done)
        c->done(c->arg);
}

through_copy *copy_new(t_symbol *s, long ac, const t_atom *av, through_donefn done, void *arg)
{
    auto *c = static_cast<through_copy *>(object_alloc(s_through.copy));
    if (!c)
        return nullptr;
    if (ac > 0) {
        c->av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(ac) * sizeof(t_atom)));
        if (!c->av) {
            object_free(c);
            return nullptr;
        }
        sysmem_copyptr(av, c->av, static_cast<t_ptr_size>(ac) * sizeof(t_atom));
    }
    c->refs = 1;
    c->s = s;
    c->ac = ac;
    // Set last: a copy freed before it is whole calls nobody.
    c->done = done;
    c->arg = arg;
    return c;
}

void copy_release(through_copy *c)
{
    if (add_ref(&c->refs, -1) == 0)
        object_free(c);
}

// ---- Immediate output ------------------------------------------------------------------

short short_count(long ac) { return static_cast<short>(ac > kThroughMaxAtoms ? kThroughMaxAtoms : ac); }

// The messages a relay tells apart, made with the class.
struct ThroughSymbols {
    t_symbol *bang;
    t_symbol *intsym;
    t_symbol *floatsym;
    t_symbol *list;
};

ThroughSymbols s_syms;

// The message as the receivers of one dispatch get it; its kind is told
// apart once for them all.
enum class Kind { Int, Bang, Float, List, Other };

struct Delivery {
    t_symbol *s;
    long ac;
    t_atom *av;
    Kind kind;
    t_atom_long n;  // Int: the number, read once for every receiver
    double f;       // Float: the same
};

inline Kind kind_of(t_symbol *s)
{
    if (s == s_syms.intsym)
        return Kind::Int;
    if (s == s_syms.bang)
        return Kind::Bang;
    if (s == s_syms.floatsym)
        return Kind::Float;
    return s == s_syms.list ? Kind::List : Kind::Other;
}

// One receiver gets the message. An outlet (a receive's) sends it on
// straight away, as the relay's outlet would have made it do; any other
// object gets it by name. A number is read once for all receivers (an
// outlet passes it by value too); the atoms of other messages are read for
// each receiver.
inline bool is_outlet(void *r) { return static_cast<t_object *>(r)->o_messlist == s_through.outletmess; }

[[gnu::noinline]] void deliver_byname(uintptr_t e, const Delivery *d)
{
    typedmess(reinterpret_cast<t_object *>(e & ~kByName), d->s, short_count(d->ac), d->av);
}

inline void deliver_int(uintptr_t e, const Delivery *d)
{
    if (__builtin_expect(e & kByName, 0))
        deliver_byname(e, d);
    else
        outlet_int(reinterpret_cast<void *>(e), d->n);
}

inline void deliver_bang(uintptr_t e, const Delivery *d)
{
    if (e & kByName)
        deliver_byname(e, d);
    else
        outlet_bang(reinterpret_cast<void *>(e));
}

inline void deliver_float(uintptr_t e, const Delivery *d)
{
    if (e & kByName)
        deliver_byname(e, d);
    else
        outlet_float(reinterpret_cast<void *>(e), d->f);
}

inline void deliver_list(uintptr_t e, const Delivery *d)
{
    if (e & kByName)
        deliver_byname(e, d);
    else
        outlet_list(reinterpret_cast<void *>(e), d->s, short_count(d->ac), d->av);
}

inline void deliver_other(uintptr_t e, const Delivery *d)
{
    if (e & kByName)
        deliver_byname(e, d);
    else
        outlet_anything(reinterpret_cast<void *>(e), d->s, short_count(d->ac), d->av);
}

through_receivers *recvs_now(const t_through *x)
{
    return std::atomic_ref<through_receivers *>(const_cast<through_receivers *&>(x->recvs))
        .load(std::memory_order_acquire);
}

uintptr_t entry_at(const uintptr_t *entries, long i)
{
    return std::atomic_ref<uintptr_t>(const_cast<uintptr_t &>(entries[i])).load(std::memory_order_acquire);
}

uintptr_t recv_entry(const through_receivers *v, long i) { return entry_at(v->entries, i); }

// Each receiver of a list (or a plan) in turn; an entry emptied by a
// receiver served before it (its receiver left) is skipped.
template <void (*Deliver)(uintptr_t, const Delivery *)>
[[gnu::always_inline]] inline void serve_entries(const uintptr_t *entries, long n, const Delivery *d)
{
    for (long i = 0; i < n; ++i)
        if (uintptr_t e = entry_at(entries, i))
            Deliver(e, d);
}

template <void (*Deliver)(uintptr_t, const Delivery *)>
[[gnu::always_inline]] inline void serve_each(const through_receivers *v, const Delivery *d)
{
    serve_entries<Deliver>(v->entries, v->count, d);
}

// The deliverer of each kind.
template <Kind K>
constexpr void (*deliverer())(uintptr_t, const Delivery *)
{
    if constexpr (K == Kind::Int)
        return deliver_int;
    else if constexpr (K == Kind::Bang)
        return deliver_bang;
    else if constexpr (K == Kind::Float)
        return deliver_float;
    else if constexpr (K == Kind::List)
        return deliver_list;
    else
        return deliver_other;
}

// The receivers of the target get a message of kind K now.
template <Kind K>
[[gnu::always_inline]] inline void serve_kind(const t_through *x, const Delivery *d)
{
    if (const through_receivers *v = recvs_now(x))
        serve_each<deliverer<K>()>(v, d);
}

// Calls fn with the kind as a constant, so that what fn runs is made once
// for each kind.
template <typename Fn>
[[gnu::always_inline]] inline void with_kind(Kind k, Fn fn)
{
    switch (k) {
    case Kind::Int:
        fn(std::integral_constant<Kind, Kind::Int>{});
        break;
    case Kind::Bang:
        fn(std::integral_constant<Kind, Kind::Bang>{});
        break;
    case Kind::Float:
        fn(std::integral_constant<Kind, Kind::Float>{});
        break;
    case Kind::List:
        fn(std::integral_constant<Kind, Kind::List>{});
        break;
    case Kind::Other:
        fn(std::integral_constant<Kind, Kind::Other>{});
        break;
    }
}

// The receivers of the target get the message now, newest first: served
// from its list, not through its outlet (which nothing watches or
// records). Within a reading (ReadHold): the list stays until it ends.
void through_serve(t_through *x, const Delivery *d)
{
    with_kind(d->kind, [&](auto k) { serve_kind<decltype(k)::value>(x, d); });
}

[[gnu::always_inline]] inline Delivery delivery_of(t_symbol *s, long ac, t_atom *av)
{
    Delivery d{s, ac, av, kind_of(s), 0, 0.0};
    if (d.kind == Kind::Int)
        d.n = ac <= 0 ? 0 : av->a_type == A_LONG ? av->a_w.w_long : atom_getlong(av);
    else if (d.kind == Kind::Float)
        d.f = ac > 0 ? atom_getfloat(av) : 0.0;
    return d;
}

void through_sendit(t_through *x, t_symbol *s, long ac, t_atom *av)
{
    Delivery d = delivery_of(s, ac, av);
    through_serve(x, &d);
}

// ---- Receivers ------------------------------------------------------------------------
//
// Changed under the relay's group lock (for writing); the outlet is kept
// connected to the same receivers.

void recvs_free(void *v) { sysmem_freeptr(v); }

through_receivers *recvs_new(t_through *owner, long count)
{
    auto *v = reinterpret_cast<through_receivers *>(
        sysmem_newptr(static_cast<t_ptr_size>(sizeof(through_receivers) + (count - 1) * sizeof(uintptr_t))));
    if (v) {
        v->owner = owner;
        v->count = count;
    }
    return v;
}

long recvs_live(const through_receivers *v)
{
    long n = 0;
    for (long i = 0; v && i < v->count; ++i)
        n += recv_entry(v, i) ? 1 : 0;
    return n;
}

// Publishes v (null: none) in place of the target's list, which goes once
// no reading can see it.
void recvs_publish(t_through *t, through_receivers *v) { relayepoch_publish(t->recvs, v, recvs_free); }

// The receiver first in the target's list; false without memory.
bool recvs_add(t_through *t, void *r)
{
    through_receivers *old = t->recvs;
    through_receivers *v = recvs_new(t, recvs_live(old) + 1);
    if (!v)
        return false;
    long k = 0;
    v->entries[k++] = reinterpret_cast<uintptr_t>(r) | (is_outlet(r) ? 0 : kByName);
    for (long i = 0; old && i < old->count; ++i)
        if (uintptr_t e = recv_entry(old, i))
            v->entries[k++] = e;
    recvs_publish(t, v);
    return true;
}

struct Leaving {
    t_through *owner;
    void *receiver;
};

void recvs_empty_entry(void *p, void *arg)
{
    auto *v = static_cast<through_receivers *>(p);
    const auto *l = static_cast<const Leaving *>(arg);
    if (v->owner != l->owner)
        return;
    for (long i = 0; i < v->count; ++i)
        if ((recv_entry(v, i) & ~kByName) == reinterpret_cast<uintptr_t>(l->receiver))
            std::atomic_ref<uintptr_t>(v->entries[i]).store(0, std::memory_order_release);
}

// The receiver out of the target's list, and out of every earlier list a
// send under way may still walk, so that no send serves it from now on.
// Without memory for a smaller list the current one keeps its emptied
// entry.
void recvs_remove(t_through *t, void *r)
{
    through_receivers *old = t->recvs;
    if (!old)
        return;
    Leaving l{t, r};
    recvs_empty_entry(old, &l);
    relayepoch_visit_waiting(recvs_free, recvs_empty_entry, &l);
    long n = recvs_live(old);
    if (n == 0) {
        recvs_publish(t, nullptr);
        return;
    }
    if (n == old->count)
        return;
    through_receivers *v = recvs_new(t, n);
    if (!v)
        return;
    long k = 0;
    for (long i = 0; i < old->count; ++i)
        if (uintptr_t e = recv_entry(old, i))
            v->entries[k++] = e;
    recvs_publish(t, v);
}

// ---- The plan ----------------------------------------------------------------------------
//
// Made under the relay's group lock, from the lists as they stand.

void plan_free(void *p) { sysmem_freeptr(p); }

through_plan *plan_now(const t_through *x)
{
    return std::atomic_ref<through_plan *>(const_cast<through_plan *&>(x->plan)).load(std::memory_order_acquire);
}

// The receivers a plan of the relay holds, and in *scheduler the one
// scheduler of the groups that have any; -1 when those groups are on more
// than one scheduler (no plan serves them).
long plan_size(const t_through *x, t_object **scheduler)
{
    long n = recvs_live(x->recvs);
    t_object *one = nullptr;
    const through_view *v = x->view;
    for (long i = 0; v && i < v->count; ++i) {
        const t_through *g = view_entry(v, i);
        long live = g ? recvs_live(g->recvs) : 0;
        if (live == 0)
            continue;
        if (g->scheduler && one && g->scheduler != one)
            return -1;
        if (g->scheduler)
            one = g->scheduler;
        n += live;
    }
    *scheduler = one;
    return n;
}

void plan_copy(through_plan *p, long *k, t_through *t)
{
    const through_receivers *v = t->recvs;
    for (long i = 0; v && i < v->count; ++i) {
        if (uintptr_t e = recv_entry(v, i)) {
            p->entries[*k] = e;
            p->targets()[*k] = t;
            ++*k;
        }
    }
}

// Publishes the plan of the relay's lists as they now stand (none when
// they have no receivers, need more than one scheduler, or memory ran
// out: sends then read the lists themselves).
void plan_refresh(t_through *x)
{
    t_object *scheduler = nullptr;
    long n = plan_size(x, &scheduler);
    through_plan *p = nullptr;
    if (n > 0) {
        auto bytes = sizeof(through_plan) + static_cast<size_t>(n - 1) * sizeof(uintptr_t) +
                     static_cast<size_t>(n) * sizeof(t_through *);
        p = reinterpret_cast<through_plan *>(sysmem_newptr(static_cast<t_ptr_size>(bytes)));
    }
    if (p) {
        p->scheduler = scheduler;
        p->owner = x;
        p->count = n;
        long k = 0;
        plan_copy(p, &k, x);
        const through_view *v = x->view;
        for (long i = 0; v && i < v->count; ++i)
            if (t_through *g = view_entry(v, i))
                plan_copy(p, &k, g);
    }
    relayepoch_publish(x->plan, p, plan_free);
}

void plan_empty_entry(void *p, void *arg)
{
    auto *v = static_cast<through_plan *>(p);
    const auto *l = static_cast<const Leaving *>(arg);
    for (long i = 0; i < v->count; ++i)
        if (v->targets()[i] == l->owner &&
            (entry_at(v->entries, i) & ~kByName) == reinterpret_cast<uintptr_t>(l->receiver))
            std::atomic_ref<uintptr_t>(v->entries[i]).store(kPlanLeft, std::memory_order_release);
}

// The receiver left the target: out of the relay's plan and of every
// earlier plan a send under way may still walk, as out of the lists.
void plan_forget(t_through *x, t_through *t, void *r)
{
    Leaving l{t, r};
    if (x->plan)
        plan_empty_entry(x->plan, &l);
    relayepoch_visit_waiting(plan_free, plan_empty_entry, &l);
}

// ---- Pending output --------------------------------------------------------------------

void group_retired(void *g);

void pending_pass(through_copy *c, PassFrame *frame)
{
    if (!frame->doomed)
        through_sendit(frame->group, c->s, c->ac, c->av);
    copy_release(c);
}

void pending_drop(through_copy *c, void *) { copy_release(c); }

// The group's clock: the copies queued so far go out in arrival order, on
// the group's scheduler.
void through_sendpending(t_through *x)
{
    critical_enter(x->pendinglock);
    t_linklist *list = x->pending;
    x->pending = nullptr;
    critical_exit(x->pendinglock);
    if (!list)
        return;
    PassFrame frame{x, t_passing, false};
    t_passing = &frame;
    {
        // The group's receivers are read as a send reads them.
        ReadHold hold(x);
        linklist_funall(list, stdobj_fn(pending_pass), &frame);
    }
    t_passing = frame.outer;
    linklist_chuck(list);
    // Taken out during the pass: this thread reads it no more; others may.
    if (frame.doomed && relayepoch_retire_unseen(group_retired, x))
        object_free(x);
}

// ---- Dispatch --------------------------------------------------------------------------

// What a dispatch keeps for the targets on other schedulers, made by the
// first one.
struct FarRecord {
    t_object *source;  // the sender's scheduler, as given
    long flags;
    through_donefn done;
    void *arg;
    int mainthread;      // the sender is on the main thread: -1 until asked
    through_copy *copy;  // made for the first target that needs one
};

bool scheduler_chained(t_object *s)
{
    t_atom a;
    t_atom *av = &a;
    long ac = 1;
    return scheduler_attrgetchaintoglobal(s, nullptr, &ac, &av) == 0 && atom_getlong(&a) != 0;
}

void queue_copy(t_through *target, const Delivery *d, FarRecord *r)
{
    if (!r->copy)
        r->copy = copy_new(d->s, d->ac, d->av, r->done, r->arg);
    if (!r->copy)
        return;
    add_ref(&r->copy->refs, 1);
    critical_enter(target->pendinglock);
    if (!target->pending) {
        target->pending = linklist_new();
        if (target->pending)
            linklist_flags(target->pending, 1);  // copies are released by hand
    }
    bool queued = target->pending && linklist_append(target->pending, r->copy) >= 0;
    critical_exit(target->pendinglock);
    if (!queued) {
        copy_release(r->copy);
        return;
    }
    double source = 0, own = 0;
    scheduler_gettime(r->source, &source);
    scheduler_gettime(target->scheduler, &own);
    clock_fdelay(target->clock, source - own);
}

// Whether the target hears at once: the sender's scheduler is its own, or
// either has none (a sender on the main thread has none). The commonest
// case, asked of every target by the dispatch itself.
inline bool near(const t_through *target, const t_object *source)
{
    return target->scheduler == source || !source || !target->scheduler;
}

// A target that is not near: at once still when the sender is on the main
// thread or both schedulers are chained to the global one, else through a
// shared copy (none with THROUGH_STAY).
[[gnu::noinline]] void dispatch_far(t_through *target, Delivery *d, FarRecord *r)
{
    if (r->mainthread < 0)
        r->mainthread = systhread_ismainthread() ? 1 : 0;
    if (r->mainthread || (scheduler_chained(r->source) && scheduler_chained(target->scheduler)))
        through_serve(target, d);
    else if (!(r->flags & THROUGH_STAY))
        queue_copy(target, d, r);
}

// Every group of the relay, as the sender found them.
// The relay's own receivers (always at once) and each of its groups as
// the sender finds them, for a message of kind K: the body of a dispatch.
template <Kind K>
[[gnu::noinline]] void dispatch_kind(t_through *x, Delivery *d, FarRecord *far)
{
    ReadHold hold(x);
    serve_kind<K>(x, d);
    // A group joining meanwhile hears from the next send on, as it would
    // had it joined after this one.
    through_view *v = view_now(x);
    for (long i = 0, n = v ? v->count : 0; i < n; ++i) {
        t_through *g = view_entry(v, i);
        if (!g)
            continue;
        if (near(g, far->source))
            serve_kind<K>(g, d);
        else
            dispatch_far(g, d, far);
    }
}

// A send of the plain kinds (int, float, bang) with no handler, flags or
// completion, the value passed as it came: served from the plan when the
// plan has every receiver near the sender, else as any dispatch. Each
// answers what the last receiver served from the plan answered (its
// outlet's answer; null for one by name), else null.
template <Kind K>
[[gnu::noinline]] void *send_dispatched(t_through *x, t_object *source, t_atom_long n, double f) noexcept
{
    t_atom a;
    Delivery d{s_syms.bang, 0, nullptr, K, n, f};
    if constexpr (K == Kind::Int) {
        atom_setlong(&a, n);
        d = Delivery{s_syms.intsym, 1, &a, K, n, f};
    } else if constexpr (K == Kind::Float) {
        atom_setfloat(&a, f);
        d = Delivery{s_syms.floatsym, 1, &a, K, n, f};
    }
    FarRecord far{source, 0, nullptr, nullptr, -1, nullptr};
    dispatch_kind<K>(x, &d, &far);
    if (far.copy)
        copy_release(far.copy);
    return nullptr;
}

// One receiver of the plan: as deliver_* above, the message made only for
// a receiver that takes it by name (none when it left).
template <Kind K>
[[gnu::noinline]] void *plain_byname(uintptr_t e, t_atom_long n, double f) noexcept
{
    if (e == kPlanLeft)
        return nullptr;
    t_atom a;
    if constexpr (K == Kind::Int) {
        atom_setlong(&a, n);
        Delivery d{s_syms.intsym, 1, &a, K, n, f};
        deliver_byname(e, &d);
    } else if constexpr (K == Kind::Float) {
        atom_setfloat(&a, f);
        Delivery d{s_syms.floatsym, 1, &a, K, n, f};
        deliver_byname(e, &d);
    } else {
        Delivery d{s_syms.bang, 0, nullptr, K, n, f};
        deliver_byname(e, &d);
    }
    return nullptr;
}

// One receiver of the plan gets the value. An outlet's send is the last
// thing done, so that it ends in a tail call.
template <Kind K>
[[gnu::always_inline]] inline void *serve_one(uintptr_t e, t_atom_long n, double f)
{
    if (__builtin_expect(e & kByName, 0))
        return plain_byname<K>(e, n, f);
    if constexpr (K == Kind::Int)
        return outlet_int(reinterpret_cast<void *>(e), n);
    else if constexpr (K == Kind::Float)
        return outlet_float(reinterpret_cast<void *>(e), f);
    else
        return outlet_bang(reinterpret_cast<void *>(e));
}

uintptr_t plan_entry(const through_plan *p, long i) { return entry_at(p->entries, i); }

// Whether the plan's receivers are near a sender on another scheduler
// than theirs: the sender has none, or they have none.
[[gnu::noinline]] bool plan_suits(const through_plan *p, const t_object *source) noexcept
{
    return !source || !p->scheduler;
}

// Every receiver of a plan of more than one.
template <Kind K>
[[gnu::noinline]] void *serve_several(const through_plan *p, t_atom_long n, double f) noexcept
{
    void *answer = nullptr;
    for (long i = 0, count = p->count; i < count; ++i)
        answer = serve_one<K>(plan_entry(p, i), n, f);
    return answer;
}

// A plain send within the thread's reading: the plan's receivers when it
// suits the sender, else any dispatch. A name with one receiver, the
// commonest, ends in that receiver's send.
template <Kind K>
[[gnu::always_inline]] inline void *send_within(t_through *x, t_object *source, t_atom_long n, double f)
{
    const through_plan *p = plan_now(x);
    if (__builtin_expect(!p, 0))
        return send_dispatched<K>(x, source, n, f);
    if (__builtin_expect(p->scheduler != source, 0) && !plan_suits(p, source))
        return send_dispatched<K>(x, source, n, f);
    if (__builtin_expect(p->count == 1, 1))
        return serve_one<K>(plan_entry(p, 0), n, f);
    return serve_several<K>(p, n, f);
}

// The reading a plain send began inside a send through an outlet ends
// when the thread's outermost send returns.
void reading_atrest() { reading_end(true); }

// A plain send that begins the thread's reading. Inside a send through an
// outlet (a chain of objects) the reading lasts until the outermost send
// returns, so that the sends after it in the chain, each a reading inside
// it, begin and end nothing: what changes take out of use meanwhile waits
// for that end.
template <Kind K>
[[gnu::noinline]] void *send_outer(t_through *x, t_object *source, t_atom_long n, double f) noexcept
{
    relayepoch_begin();
    bool parked = outlet_call_atrest(reading_atrest);
    void *answer = send_within<K>(x, source, n, f);
    reading_end(!parked);
    return answer;
}

// A plain send: inside the thread's reading at once, else through the
// reading's beginning.
template <Kind K>
[[gnu::always_inline]] inline void *send_plain(t_through *x, t_object *source, t_atom_long n, double f)
{
    if (__builtin_expect(!relayepoch_reading(), 0))
        return send_outer<K>(x, source, n, f);
    return send_within<K>(x, source, n, f);
}

// ---- Groups --------------------------------------------------------------------------------

t_through *through_alloc(t_symbol *name, t_object *scheduler)
{
    auto *x = static_cast<t_through *>(object_alloc(s_through.through));
    if (!x)
        return nullptr;
    x->name = name;
    x->scheduler = scheduler;
    x->out = outlet_new(x, nullptr);
    // Flags 2: the obex never frees the scheduler. The group's clock is
    // made on the scheduler stored here.
    object_obex_storeflags(x, sym_S(), scheduler, 2);
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    return x;
}

t_through *group_new(t_through *relay, t_object *scheduler)
{
    t_through *g = through_alloc(relay->name, scheduler);
    if (!g)
        return nullptr;
    critical_new(&g->pendinglock);
    g->clock = clock_new(g, stdobj_fn(through_sendpending));
    if (!g->pendinglock || !g->clock) {
        object_free(g);
        return nullptr;
    }
    return g;
}

void group_free(t_through *g);

void group_free_later(t_through *g, t_symbol *, long, t_atom *) { group_free(g); }

// Frees a group no one holds, its scheduler's clocks kept from running
// meanwhile (its clock function reads the group). A thread that reads a
// relay does not take a scheduler's lock: the main thread frees the group
// instead.
void group_free(t_through *g)
{
    for (PassFrame *f = t_passing; f; f = f->outer) {
        if (f->group == g) {
            f->doomed = true;
            return;
        }
    }
    if (holds_any()) {
        defer_low(g, stdobj_fn(group_free_later), nullptr, 0, nullptr);
        return;
    }
    t_critical lock = !object_isnogood(g->scheduler) ? scheduler_get_timer_critical(g->scheduler) : nullptr;
    if (lock)
        critical_enter(lock);
    object_free(g);
    if (lock)
        critical_exit(lock);
}

t_through *group_find(t_through *x, t_object *scheduler)
{
    through_view *v = view_now(x);
    for (long i = 0; v && i < v->count; ++i) {
        t_through *g = view_entry(v, i);
        if (g && g->scheduler == scheduler)
            return g;
    }
    return nullptr;
}

// A group's holder count once it is taken out: no holder joins it again.
constexpr int32_t kGroupGone = INT32_MIN / 2;

// The group of the scheduler with one reference more, or null (none, or
// one being taken out).
t_through *group_hold(t_through *x, t_object *scheduler)
{
    ReadHold hold(x);
    t_through *g = group_find(x, scheduler);
    if (!g)
        return nullptr;
    std::atomic_ref<int32_t> refs(g->refs);
    int32_t n = refs.load(std::memory_order_acquire);
    do {
        if (n < 0)
            return nullptr;
    } while (!refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
    return g;
}

void view_free(void *v) { sysmem_freeptr(v); }

// A group whose grace period ends later goes from the main thread's
// queue, where no lock is held: the thread that finds the period over may
// hold another scheduler's lock (an object is freed under its own
// scheduler's), and two schedulers' locks are never held together.
void group_retired(void *g) { defer_low(g, stdobj_fn(group_free_later), nullptr, 0, nullptr); }

// A group taken out: freed at once when no reading can see it (by the
// thread that took it out, which holds no other scheduler's lock than the
// group's own), after the pass of its copies under way on this thread,
// else when its grace period ends.
void group_out(t_through *g)
{
    for (PassFrame *f = t_passing; f; f = f->outer) {
        if (f->group == g) {
            f->doomed = true;
            return;
        }
    }
    if (relayepoch_retire_unseen(group_retired, g))
        group_free(g);
}

through_view *view_new(long count)
{
    auto *v = reinterpret_cast<through_view *>(
        sysmem_newptr(static_cast<t_ptr_size>(sizeof(through_view) + (count - 1) * sizeof(t_through *))));
    if (v)
        v->count = count;
    return v;
}

// With the write lock held: publishes v (null: no groups) in place of the
// relay's list, which goes once no reading can see it.
void view_publish(t_through *x, through_view *v) { relayepoch_publish(x->view, v, view_free); }

// With the write lock held: the relay's list with the group added at the
// end; false without memory.
bool group_append(t_through *x, t_through *g)
{
    through_view *old = x->view;
    long n = 0;
    for (long i = 0; old && i < old->count; ++i)
        n += view_entry(old, i) ? 1 : 0;
    through_view *v = view_new(n + 1);
    if (!v)
        return false;
    long k = 0;
    for (long i = 0; old && i < old->count; ++i)
        if (t_through *e = view_entry(old, i))
            v->groups[k++] = e;
    v->groups[k] = g;
    view_publish(x, v);
    return true;
}

// With the write lock held: takes the group out when no one holds it any
// more (a receiver may have come back meanwhile); the caller retires it.
// A group no longer listed (a removal handed on found it gone) is not read
// at all. Without memory for a smaller list its entry is emptied in place.
bool group_unlink(t_through *x, t_through *g)
{
    through_view *old = x->view;
    long at = -1;
    for (long i = 0; old && i < old->count; ++i)
        if (view_entry(old, i) == g)
            at = i;
    if (at < 0)
        return false;
    int32_t none = 0;
    if (!std::atomic_ref<int32_t>(g->refs).compare_exchange_strong(none, kGroupGone, std::memory_order_acq_rel))
        return false;
    long live = 0;
    for (long i = 0; i < old->count; ++i)
        live += (i != at && view_entry(old, i)) ? 1 : 0;
    if (live == 0) {
        view_publish(x, nullptr);
        return true;
    }
    through_view *v = view_new(live);
    if (!v) {
        std::atomic_ref<t_through *>(old->groups[at]).store(nullptr, std::memory_order_release);
        return true;
    }
    long k = 0;
    for (long i = 0; i < old->count; ++i)
        if (i != at)
            if (t_through *e = view_entry(old, i))
                v->groups[k++] = e;
    view_publish(x, v);
    return true;
}

// The last receiver of a group left. Changes hold the write lock briefly
// and no reading takes it, so waiting for it blocks nothing.
void group_drop(t_through *x, t_through *g)
{
    systhread_rwlock_wrlock(x->grouplock);
    bool gone = group_unlink(x, g);
    systhread_rwlock_wrunlock(x->grouplock);
    if (gone)
        group_out(g);
    relayepoch_reclaim();
}

// ---- The class ---------------------------------------------------------------------------

void through_free(t_through *x)
{
    if (x->clock)
        object_free(x->clock);
    if (x->data)
        through_data_release(x->data);
    if (through_view *v = x->view) {
        // Normally gone by now: every group went with its last receiver.
        std::atomic_ref<through_view *>(x->view).store(nullptr, std::memory_order_release);
        for (long i = 0; i < v->count; ++i)
            if (t_through *g = view_entry(v, i))
                relayepoch_retire(group_retired, g);
        relayepoch_retire(view_free, v);
    }
    if (through_receivers *v = x->recvs) {
        std::atomic_ref<through_receivers *>(x->recvs).store(nullptr, std::memory_order_release);
        relayepoch_retire(recvs_free, v);
    }
    if (through_plan *p = x->plan) {
        std::atomic_ref<through_plan *>(x->plan).store(nullptr, std::memory_order_release);
        relayepoch_retire(plan_free, p);
    }
    if (x->grouplock)
        systhread_rwlock_free(x->grouplock);
    if (x->pending) {
        linklist_funall(x->pending, stdobj_fn(pending_drop), nullptr);
        linklist_chuck(x->pending);
    }
    if (x->pendinglock)
        critical_free(x->pendinglock);
    if (x->datalock)
        critical_free(x->datalock);
}

void copy_class_free(through_copy *c) { copy_free(c); }

// Messages sent to the relay by name: dispatched from the calling thread's
// scheduler (none on the main thread).
void through_message(t_through *x, t_symbol *s, long ac, t_atom *av)
{
    through_scheduler_sendit_extended(x, systhread_ismainthread() ? nullptr : scheduler_get(), nullptr, 0, s, ac,
                                      av, nullptr, nullptr);
}

void through_bang(t_through *x) { through_message(x, stdobj_syms().bang, 0, nullptr); }

void through_int(t_through *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    through_message(x, stdobj_syms().intsym, 1, &a);
}

void through_float(t_through *x, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    through_message(x, stdobj_syms().floatsym, 1, &a);
}

long search_one_patcher(t_object *patcher, void *arg);

struct Search {
    t_through *relay;
    through_found *found;
    long count;
};

long search_one_patcher(t_object *patcher, void *arg)
{
    auto *s = static_cast<Search *>(arg);
    through_search_patcher(s->relay, patcher, s->found, &s->count);
    return s->count >= kThroughSearchMax ? 1 : 0;
}

// The menu of every send, receive and value of the relay's name.
void through_ui_dblclick(t_through *x)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *found = reinterpret_cast<through_found *>(sysmem_newptr(kThroughSearchMax * sizeof(through_found)));
    if (!found)
        return;
    Search s{x, found, 0};
    patcher_eachdo(stdobj_fn(search_one_patcher), &s);
    if (s.count > 0 && s_through.menu)
        s_through.menu(found, s.count);
    sysmem_freeptr(found);
}

}  // namespace

// ---- Relays ----------------------------------------------------------------------------------

void through_initclass()
{
    auto b = classbuild<t_through>::make<nullptr, through_free>("through");
    b.addmethod<through_bang>("bang");
    b.addmethod<through_int>("int");
    b.addmethod<through_float>("float");
    b.addmethod<through_message>("list");
    b.addmethod<through_message>("anything");
    b.addmethod<through_ui_dblclick, A_CANT>("dblclick");
    b.registerclass("nobox");
    s_through.through = b.klass();
    s_syms = ThroughSymbols{gensym("bang"), gensym("int"), gensym("float"), gensym("list")};
    if (void *probe = outlet_new(nullptr, nullptr)) {
        s_through.outletmess = static_cast<t_object *>(probe)->o_messlist;
        object_free(probe);
    }
    // Never registered: copies are made and found by the relays alone.
    s_through.copy = classbuild<through_copy>::make<nullptr, copy_class_free>("through_sendit_data").klass();
}

t_through *through_new(t_symbol *name)
{
    t_object *other = nullptr;
    t_through *x = through_new_unless_held(name, &other);
    if (other)
        error("%s: already exists", name->s_name);
    return x;
}

t_through *through_new_unless_held(t_symbol *name, t_object **other)
{
    *other = nullptr;
    if (!name || !s_through.through)
        return nullptr;
    std::lock_guard<std::mutex> hold(s_through.bind);
    t_object *bound = stdobj_bound(name);
    if (bound && object_class(bound) == s_through.through) {
        auto *x = reinterpret_cast<t_through *>(bound);
        add_ref(&x->refs, 1);
        return x;
    }
    // A name whose holder keeps something else under it is in use too: a
    // relay bound there would take that from its holder, and nothing may
    // be sent to it as to an object.
    if (symbol_isnotobject(name)) {
        error("%s: already exists", name->s_name);
        return nullptr;
    }
    if (bound) {
        *other = bound;
        return nullptr;
    }
    t_through *x = through_alloc(name, nullptr);
    if (!x)
        return nullptr;
    critical_new(&x->datalock);
    if (systhread_rwlock_new(&x->grouplock, SYSTHREAD_RWLOCK_NORMAL) != 0 || !x->datalock) {
        object_free(x);
        return nullptr;
    }
    x->refs = 1;
    name->s_thing = &x->ob;
    return x;
}

void through_detach(t_through *x)
{
    if (!x)
        return;
    if (x->scheduler) {
        // A group: its relay removes it with its last receiver.
        add_ref(&x->refs, -1);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s_through.bind);
        if (add_ref(&x->refs, -1) > 0)
            return;
        if (x->name->s_thing == &x->ob)
            x->name->s_thing = nullptr;
    }
    if (relayepoch_reading()) {
        x->doomednext = t_doomed;
        t_doomed = x;
        return;
    }
    object_free(x);
    if (!holds_any())
        relayepoch_reclaim();
}

namespace {

// The thread's outermost reading ended: the relays let go of meanwhile go.
void doomed_free() noexcept
{
    while (t_through *x = t_doomed) {
        t_doomed = x->doomednext;
        object_free(x);
    }
    relayepoch_reclaim();
}

}  // namespace

t_symbol *through_name(t_through *x) { return x ? x->name : nullptr; }

namespace {

// The receiver joins the target (the relay or one of its groups): true
// when it was not connected and could be.
bool receiver_join(t_through *x, t_through *t, void *receiver)
{
    if (outlet_add(t->out, receiver) != 0)
        return false;
    systhread_rwlock_wrlock(x->grouplock);
    bool added = recvs_add(t, receiver);
    if (added)
        plan_refresh(x);
    systhread_rwlock_wrunlock(x->grouplock);
    relayepoch_reclaim();
    if (!added)
        outlet_rm(t->out, receiver);
    return added;
}

void receiver_leave(t_through *x, t_through *t, void *receiver)
{
    systhread_rwlock_wrlock(x->grouplock);
    recvs_remove(t, receiver);
    plan_forget(x, t, receiver);
    plan_refresh(x);
    systhread_rwlock_wrunlock(x->grouplock);
    relayepoch_reclaim();
    outlet_rm(t->out, receiver);
}

}  // namespace

long through_add(t_through *x, t_object *scheduler, void *receiver)
{
    if (!x) {
        if (!scheduler)
            bug("through_add: peer is NULL!");
        return 0;
    }
    if (!scheduler) {
        receiver_join(x, x, receiver);
        return 0;
    }
    t_through *g = group_hold(x, scheduler);
    if (!g) {
        // Sends under way go on with the list they found; another change
        // under way makes the receiver try again later.
        if (systhread_rwlock_trywrlock(x->grouplock) != 0)
            return -1;
        g = group_find(x, scheduler);
        if (!g) {
            g = group_new(x, scheduler);
            if (g && !group_append(x, g)) {
                object_free(g);
                g = nullptr;
            }
        }
        if (g)
            add_ref(&g->refs, 1);
        systhread_rwlock_wrunlock(x->grouplock);
        relayepoch_reclaim();
        if (!g)
            return -1;
    }
    // A receiver already connected keeps the one reference it holds.
    if (!receiver_join(x, g, receiver) && add_ref(&g->refs, -1) == 0)
        group_drop(x, g);
    return 0;
}

void through_rm(t_through *x, t_object *scheduler, void *receiver)
{
    if (!x)
        return;
    if (!scheduler) {
        receiver_leave(x, x, receiver);
        return;
    }
    t_through *g = nullptr;
    {
        ReadHold hold(x);
        g = group_find(x, scheduler);
    }
    if (!g)
        return;
    receiver_leave(x, g, receiver);
    if (add_ref(&g->refs, -1) == 0)
        group_drop(x, g);
}

void through_scheduler_sendit_extended(t_through *x, t_object *scheduler, t_object *handler, long flags,
                                       t_symbol *s, long ac, t_atom *av, through_donefn done, void *arg)
{
    if (!x || !s) {
        if (done)
            done(arg);
        return;
    }
    Delivery d = delivery_of(s, ac, av);
    FarRecord far{scheduler, flags, done, arg, -1, nullptr};
    t_symbol *name = x->name;
    with_kind(d.kind, [&](auto k) { dispatch_kind<decltype(k)::value>(x, &d, &far); });
    if (handler)
        object_method(handler, gensym("handlesend"), name, s, reinterpret_cast<void *>(ac), av);
    if (far.copy)
        copy_release(far.copy);
    else if (done)
        done(arg);
}

void *through_send_int(t_through *x, t_object *scheduler, t_atom_long n) noexcept
{
    return send_plain<Kind::Int>(x, scheduler, n, 0.0);
}

void *through_send_float(t_through *x, t_object *scheduler, double f) noexcept
{
    return send_plain<Kind::Float>(x, scheduler, 0, f);
}

void *through_send_bang(t_through *x, t_object *scheduler) noexcept
{
    return send_plain<Kind::Bang>(x, scheduler, 0, 0.0);
}

void through_scheduler_sendit(t_through *x, t_object *scheduler, t_object *handler, long flags, t_symbol *s,
                              long ac, t_atom *av)
{
    through_scheduler_sendit_extended(x, scheduler, handler, flags, s, ac, av, nullptr, nullptr);
}

void through_dblclick(t_through *x)
{
    if (x)
        object_method(x, gensym("dblclick"));
}

void through_set_menu(void (*show)(const through_found *found, long count))
{
    KIV_ASSERT_MAIN_THREAD();
    s_through.menu = show;
}

// ---- The stored value ----------------------------------------------------------------------

namespace {

through_data *data_new(long count)
{
    void *block = sysmem_newptr(static_cast<t_ptr_size>(sizeof(through_data) + (count - 1) * sizeof(t_atom)));
    if (!block)
        return nullptr;
    auto *d = new (block) through_data;
    d->refs.store(1);
    d->count = count;
    return d;
}

void data_fill(through_data *d, t_symbol *first, long ac, const t_atom *av)
{
    t_atom *to = d->atoms;
    if (first)
        atom_setsym(to++, first);
    if (ac > 0)
        sysmem_copyptr(av, to, static_cast<t_ptr_size>(ac) * sizeof(t_atom));
}

}  // namespace

long through_setdata(t_through *x, t_symbol *first, long ac, const t_atom *av)
{
    if (!x || ac < 0 || (ac > 0 && !av))
        return -1;
    long count = ac + (first ? 1 : 0);
    if (count > kThroughMaxAtoms)
        return -1;
    critical_enter(x->datalock);
    through_data *old = x->data;
    if (old && old->count == count && old->refs.load() == 1) {
        // No reader holds the block: rewritten in place.
        data_fill(old, first, ac, av);
        critical_exit(x->datalock);
        return 0;
    }
    critical_exit(x->datalock);
    through_data *d = count > 0 ? data_new(count) : nullptr;
    if (count > 0 && !d)
        return -1;
    if (d)
        data_fill(d, first, ac, av);
    critical_enter(x->datalock);
    old = x->data;
    x->data = d;
    critical_exit(x->datalock);
    if (old)
        through_data_release(old);
    return 0;
}

through_data *through_getdata(t_through *x)
{
    if (!x)
        return nullptr;
    critical_enter(x->datalock);
    through_data *d = x->data;
    if (d)
        d->refs.fetch_add(1);
    critical_exit(x->datalock);
    return d;
}

void through_data_release(through_data *d)
{
    if (d && d->refs.fetch_sub(1) == 1) {
        d->~through_data();
        sysmem_freeptr(d);
    }
}

// ---- Senders and receivers ------------------------------------------------------------------

t_through *through_relay(t_object *x)
{
    if (!x || object_isnogood(x) || object_class(x) != s_through.through)
        return nullptr;
    auto *relay = reinterpret_cast<t_through *>(x);
    return relay->scheduler ? nullptr : relay;
}

void *through_outlet(t_through *x, t_object *scheduler)
{
    if (!x)
        return nullptr;
    ReadHold hold(x);
    t_through *g = group_find(x, scheduler);
    return g ? g->out : x->out;
}

t_through *through_of(t_object *x)
{
    if (!x || object_isnogood(x))
        return nullptr;
    t_symbol *c = object_classname(x);
    if (c != gensym("send") && c != gensym("receive") && c != gensym("value"))
        return nullptr;
    // Each of them keeps its relay right after its header.
    struct holder {
        t_object ob;
        t_through *relay;
    };
    return reinterpret_cast<holder *>(x)->relay;
}

void through_test_holdchanges(t_through *x, bool hold)
{
    if (hold)
        systhread_rwlock_wrlock(x->grouplock);
    else
        systhread_rwlock_wrunlock(x->grouplock);
}

// ---- The families in the built-in table ---------------------------------------------------

KIV_BUILTIN_FAMILY("through", 280, through_initclass);
