// Clocks: timed calls on a scheduler, and the clock heap every scheduler
// keeps them in.
//
// A scheduler's pending clocks form an intrusive pairing heap ordered by
// fire time and then by the order they were set, so the clock that a walk
// of a sorted list would find first is always the root: the order is the
// same, but setting is O(1) and unsetting and taking the head O(log n)
// amortised, with no allocation at all. Any thread may set, unset or purge
// clocks; the list mutex of the clock's effective scheduler serialises them
// and is never held while a clock function runs.
#include <sched.h>

#include <cmath>
#include <mutex>

#include "kernel/base/systhread_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"

namespace {

// The event-context kind that clock functions run in.
constexpr long kClockEventContext = 4;

struct ClockState {
    // The "clock" class, made on the first clock_new from any thread.
    std::once_flag class_once;
    t_kivclass *clockclass = nullptr;
    // The place of the main thread's last set handed over; main thread.
    uint64_t handorder = 0;
};

ClockState s_clock;

// The list field of a clock whose list was dropped or that was purged: it
// reads as set until the next set or unset, and names no real list, so it
// never dangles when a scheduler goes.
clockheap s_stale;

// ---- Heap internals ---------------------------------------------------------------

clockheap *clock_list(const t_clock *c)
{
    return std::atomic_ref<clockheap *>(const_cast<t_clock *>(c)->c_list).load(std::memory_order_acquire);
}

void clock_setlist(t_clock *c, clockheap *h)
{
    std::atomic_ref<clockheap *>(c->c_list).store(h, std::memory_order_release);
}

bool clock_before(const t_clock *a, const t_clock *b)
{
    if (a->c_firetime != b->c_firetime)
        return a->c_firetime < b->c_firetime;
    return a->c_seq < b->c_seq;
}

// Joins two heap roots (neither has a sibling or parent) into one.
t_clock *heap_meld(t_clock *a, t_clock *b)
{
    if (clock_before(b, a))
        std::swap(a, b);
    b->c_prev = a;
    b->c_sibling = a->c_child;
    if (a->c_child)
        a->c_child->c_prev = b;
    a->c_child = b;
    return a;
}

// Joins a run of siblings into one heap: pairs left to right, then the
// pairs right to left (the two-pass rule that gives the amortised bounds).
t_clock *heap_mergepairs(t_clock *first)
{
    t_clock *stack = nullptr;
    while (first) {
        t_clock *a = first;
        t_clock *b = a->c_sibling;
        first = b ? b->c_sibling : nullptr;
        a->c_sibling = a->c_prev = nullptr;
        t_clock *joined = a;
        if (b) {
            b->c_sibling = b->c_prev = nullptr;
            joined = heap_meld(a, b);
        }
        joined->c_sibling = stack;
        stack = joined;
    }
    if (!stack)
        return nullptr;
    t_clock *result = stack;
    stack = stack->c_sibling;
    result->c_sibling = nullptr;
    while (stack) {
        t_clock *next = stack->c_sibling;
        stack->c_sibling = nullptr;
        result = heap_meld(result, stack);
        stack = next;
    }
    return result;
}

// Cuts a node other than the root, with its subtree, out of the heap.
void heap_cut(t_clock *c)
{
    if (c->c_prev->c_child == c)
        c->c_prev->c_child = c->c_sibling;
    else
        c->c_prev->c_sibling = c->c_sibling;
    if (c->c_sibling)
        c->c_sibling->c_prev = c->c_prev;
    c->c_sibling = c->c_prev = nullptr;
}

void heap_unlinked(clockheap *h, t_clock *c)
{
    c->c_child = c->c_sibling = c->c_prev = nullptr;
    c->c_epoch = 0;
    h->count--;
    if (c->c_background)
        h->background--;
}

// The parent of a node: the node whose first child heads its sibling run.
t_clock *heap_parent(t_clock *n)
{
    while (n->c_prev && n->c_prev->c_child != n)
        n = n->c_prev;
    return n->c_prev;
}

// Visits every node, parents before children, without a stack.
template <typename Fn>
void heap_walk(t_clock *root, Fn &&fn)
{
    t_clock *n = root;
    while (n) {
        t_clock *child = n->c_child;
        fn(n);
        if (child) {
            n = child;
            continue;
        }
        while (n && !n->c_sibling)
            n = heap_parent(n);
        if (n)
            n = n->c_sibling;
    }
}

// Sorts a c_next chain by `before` (merge sort, no memory).
template <typename Before>
t_clock *chain_sort(t_clock *head, Before before)
{
    if (!head || !head->c_next)
        return head;
    t_clock *slow = head;
    t_clock *fast = head->c_next;
    while (fast && fast->c_next) {
        slow = slow->c_next;
        fast = fast->c_next->c_next;
    }
    t_clock *second = slow->c_next;
    slow->c_next = nullptr;
    t_clock *a = chain_sort(head, before);
    t_clock *b = chain_sort(second, before);
    t_clock merged{};
    t_clock *tail = &merged;
    while (a && b) {
        t_clock **pick = before(b, a) ? &b : &a;
        tail->c_next = *pick;
        tail = *pick;
        *pick = (*pick)->c_next;
    }
    tail->c_next = a ? a : b;
    return merged.c_next;
}

// ---- Clock internals ----------------------------------------------------------------

void clock_dofree(t_clock *c);

t_kivclass *clock_class()
{
    std::call_once(s_clock.class_once, [] {
        t_kivclass *c = classbuild<t_clock>::make<nullptr, clock_dofree>("clock").klass();
        if (!c)
            return;
        c->c_tiny = 1;
        s_clock.clockclass = c;
        // Older plug-ins find clock_setowner through this symbol.
        symbol_setnotobject(gensym("clock_setowner"));
        gensym("clock_setowner")->s_thing =
            reinterpret_cast<t_object *>(reinterpret_cast<void *>(clock_setowner));
    });
    return s_clock.clockclass;
}

bool clock_isclock(const t_clock *c)
{
    return c && c->c_magic == KIV_OBJECT_MAGIC && s_clock.clockclass && c->c_messlist &&
           dispatch_object_class(reinterpret_cast<const t_object *>(c)) == s_clock.clockclass;
}

// Locks the list mutex that guards a clock of that scheduler; null before
// scheduler_init.
scheduler_record *clock_lock(scheduler_record *s) { return scheduler_lockeffective(s); }

// A clock linked in a list that no scheduler owns: a setclock's client list,
// which the global scheduler's list mutex guards. Lock order: a private
// scheduler's list mutex before the global one.
void clock_unlink_foreign(scheduler_record *eff, clockheap *h, t_clock *c)
{
    scheduler_record *g = scheduler_global();
    if (!g)
        return;
    bool nested = eff != g;
    if (nested)
        scheduler_lock(g);
    if (clockheap_contains(h, c))
        clockheap_remove(h, c);
    if (nested)
        scheduler_unlock(g);
}

// Takes the clock out of the list its list field names, if it is still
// linked there, and cancels its queued main-thread call. Under eff's list
// mutex.
void clock_unlink_locked(scheduler_record *eff, t_clock *c)
{
    if (clockheap *h = clock_list(c)) {
        if (h == &eff->list) {
            if (clockheap_contains(h, c))
                clockheap_remove(h, c);
        } else if (h != &s_stale && c->c_epoch != 0) {
            clock_unlink_foreign(eff, h, c);
        }
        // Otherwise the field was stale (a dropped or purged list, or a
        // clock between lists while its scheduler is chained): forgotten.
        clock_setlist(c, nullptr);
    }
    if (c->c_qelem)
        qelem_unset(c->c_qelem);
}

// The time the delay calls count from, for a clock of that scheduler.
[[gnu::always_inline]] inline double clock_now(scheduler_record *s)
{
    if (!s)
        return sched_takeovertime();
    if (systhread_role_audio())
        return sched_load(scheduler_effective(s)->audiotime);
    // Most sets are of the global scheduler's clocks (its own effective one)
    // from outside its polls.
    if (s == scheduler_global() && !s->runbyplug && !sched_incontext())
        return scheduler_outsidereading(s, s);
    return scheduler_reading(s);
}


// Links the clock at `fire`, its logical time `time`, in eff's list: the
// body of every set. Under eff's list mutex.
void clock_insert_locked(scheduler_record *eff, t_clock *c, double time, double fire)
{
    clockheap *h = &eff->list;
    t_clock *oldhead = h->root;
    double was = c->c_firetime;
    if (sched_isstopped()) {
        // A stopped scheduler discards every clock, those set while it is
        // stopped included: such a clock is not linked at all, so it cannot
        // run after a resume that comes before the next poll.
        clock_unlink_locked(eff, c);
        return;
    }
    if (clockheap_contains(h, c)) {
        // Moved within its own list: it stays linked, as a new set.
        if (c->c_qelem)
            qelem_unset(c->c_qelem);
        clockheap_move(h, c, fire);
    } else {
        clock_unlink_locked(eff, c);
        c->c_firetime = fire;
        clockheap_insert(h, c);
    }
    c->c_logicaltime = time;
    // The timer thread recomputes its wait only when the first fire time
    // changed (or the list was empty: a first clock due at 0 counts too),
    // and is woken for it only when it would otherwise wake too late. The
    // first time changed only if this clock was first and moved, or became
    // first (ahead of the old first clock, so strictly earlier).
    bool firstchanged = !oldhead || (oldhead == c ? h->root->c_firetime != was : h->root == c);
    if (firstchanged && eff == scheduler_global())
        systimer_signal_for(h->root->c_firetime);
}

// ---- The main thread's hand-over -------------------------------------------------
//
// A set of a clock of the global scheduler from the main thread, the thread
// that sets the most clocks, need not take the list mutex when the timer
// thread is sure to look at the list before the clock is due (its wait ends
// no later than the fire time, or it is awake and looks before it waits).
// The main thread then writes the set into the clock and hands the clock
// over on a lock-free list; whoever takes the global list mutex next, the
// timer thread before it decides a wait among them, first links every set
// handed over, in the order they were made. Every holder of the list thus
// finds it as if each set had been linked when it was made, and a clock set
// again before it is linked is handed over once, with its last set. A
// clock with a main-thread element (its queued call is cancelled at once)
// and every unset go under the mutex, which links what was handed over
// first.

std::atomic_ref<uint32_t> clock_handedflag(t_clock *c) { return std::atomic_ref<uint32_t>(c->c_handed); }

bool clock_ishanded(t_clock *c) { return clock_handedflag(c).load(std::memory_order_acquire) != 0; }

// The set, written by the main thread while the seq word is odd. Each word
// is stored with release, so a reader that acquires it also sees the odd
// seq word stored before it; the even one, with release, comes after all.
[[gnu::always_inline]] inline void clock_writehand(t_clock *c, double time, double fire)
{
    std::atomic_ref<uint32_t> seq(c->c_handseq);
    uint32_t at = seq.load(std::memory_order_relaxed);
    seq.store(at + 1, std::memory_order_relaxed);
    std::atomic_ref<double>(c->c_handfire).store(fire, std::memory_order_release);
    std::atomic_ref<double>(c->c_handlogical).store(time, std::memory_order_release);
    std::atomic_ref<uint64_t>(c->c_handorder).store(++s_clock.handorder, std::memory_order_release);
    seq.store(at + 2, std::memory_order_release);
}

// The set as the main thread last wrote it whole, into the linker's fields:
// read between two equal even seq words (a word of a newer set, acquired,
// makes the second one differ). The main thread writes a set in a few
// stores and waits for nothing meanwhile, so a set met half written is
// whole a moment later.
void clock_readhand(t_clock *c)
{
    std::atomic_ref<uint32_t> seq(c->c_handseq);
    for (int tries = 1;; tries++) {
        uint32_t before = seq.load(std::memory_order_acquire);
        c->c_linkfire = std::atomic_ref<double>(c->c_handfire).load(std::memory_order_acquire);
        c->c_linklogical = std::atomic_ref<double>(c->c_handlogical).load(std::memory_order_acquire);
        c->c_linkorder = std::atomic_ref<uint64_t>(c->c_handorder).load(std::memory_order_acquire);
        if (!(before & 1) && seq.load(std::memory_order_relaxed) == before)
            return;
        if (tries % 64 == 0)
            sched_yield();
    }
}

bool clock_linkedbefore(const t_clock *a, const t_clock *b) { return a->c_linkorder < b->c_linkorder; }

// Wakes the timer thread for a set handed over too late for its wait.
[[gnu::noinline]] void clock_handover_wake(scheduler_record *g)
{
    scheduler_lock(g);
    if (g->list.root)
        systimer_signal_for(g->list.root->c_firetime);
    scheduler_unlock(g);
}

// Whether a set of this clock of the global scheduler may be handed over,
// as far as the clock and the thread tell.
[[gnu::always_inline]] inline bool clock_handable(const t_clock *c)
{
    return !c->c_qelem && systhread_role_main() && !sched_isstopped();
}

// Hands the set over when the timer thread looks at the list in time: true
// when handed over (the caller then takes no lock).
[[gnu::always_inline]] inline bool clock_handover(scheduler_record *g, t_clock *c, double time, double fire)
{
    if (!(fire >= g_sched_words.timerwake.load(std::memory_order_relaxed)))
        return false;
    clock_writehand(c, time, fire);
    // Still on the list, the clock is taken with this set: its taker clears
    // the flag before it reads the set. Found clear, the clock goes on the
    // list (again).
    if (clock_handedflag(c).fetch_or(1, std::memory_order_seq_cst) == 0) {
        std::atomic<t_clock *> &list = g_sched_words.handover;
        t_clock *head = list.load(std::memory_order_relaxed);
        do
            c->c_handnext = head;
        while (!list.compare_exchange_weak(head, c, std::memory_order_seq_cst, std::memory_order_relaxed));
    }
    // The timer thread may have decided a later wait before it could see
    // the list as it is now: then it needs waking, as for a set under the
    // mutex (which links the set first).
    if (!(fire >= systimer_looksby())) [[unlikely]]
        clock_handover_wake(g);
    return true;
}

// The delay calls' own way for the sets the main thread hands over: the
// time read and the set handed over straight, true when done (otherwise
// nothing was done and the full way follows).
[[gnu::always_inline]] inline bool clock_delay_handed(t_clock *c, double ms, double offset)
{
    scheduler_record *g = scheduler_global();
    if (!g || c->c_scheduler != &g->ob || !clock_handable(c) || systhread_role_audio() || g->runbyplug)
        return false;
    double time = ms + (sched_incontext() ? sched_load(g->time) : scheduler_outsidereading(g, g));
    double fire = time + offset;
    // A time that is no number takes the full way, which stands now for it.
    return !std::isnan(fire) && clock_handover(g, c, time, fire);
}

// Behind every set and delay call, for a valid clock; `delay` is added to
// the scheduler's now (0 and false: `time` is absolute).
void clock_insert(t_clock *c, double time, double offset, bool delay)
{
    scheduler_record *s = scheduler_record_of(c->c_scheduler);
    if (delay)
        time += clock_now(s);
    // A time that is no number would never come due and would hold back
    // every clock behind it: it stands for now.
    if (std::isnan(time)) [[unlikely]]
        time = clock_now(s);
    if (std::isnan(time + offset))
        offset = 0;
    if (s == scheduler_global() && s && clock_handable(c) && clock_handover(s, c, time, time + offset))
        return;
    scheduler_record *eff = clock_lock(s);
    if (!eff)
        return;
    clock_insert_locked(eff, c, time, time + offset);
    scheduler_unlock(eff);
}

void clock_insert2(t_clock *c, double time, double offset)
{
    if (clock_isclock(c))
        clock_insert(c, time, offset, false);
}

// The main-thread element's function: the clock's call, on the main thread.
void clock_doexecute(t_clock *c)
{
    // The queue opened the element's context naming the clock; the clock's
    // owner is the object the call is about.
    queue_eventcontext_retarget(c, c->c_owner);
    if (c->c_fn)
        dispatch_call<void>(c->c_fn, c->c_owner);
}

void clock_dofree(t_clock *c)
{
    clock_unset(c);
    if (c->c_qelem) {
        qelem_free(c->c_qelem);
        c->c_qelem = nullptr;
    }
}

}  // namespace

// ---- The heap --------------------------------------------------------------------------

void clockheap_insert(clockheap *h, t_clock *c)
{
    if (h->epoch == 0)
        h->epoch = 1;
    c->c_child = c->c_sibling = c->c_prev = nullptr;
    c->c_seq = h->nextseq++;
    c->c_epoch = h->epoch;
    h->root = h->root ? heap_meld(h->root, c) : c;
    h->count++;
    if (c->c_background)
        h->background++;
    clock_setlist(c, h);
}

bool clockheap_contains(const clockheap *h, const t_clock *c)
{
    return c->c_epoch != 0 && c->c_epoch == h->epoch && clock_list(c) == h;
}

void clockheap_remove(clockheap *h, t_clock *c)
{
    if (c == h->root) {
        h->root = heap_mergepairs(c->c_child);
    } else {
        heap_cut(c);
        if (t_clock *sub = heap_mergepairs(c->c_child))
            h->root = heap_meld(h->root, sub);
    }
    heap_unlinked(h, c);
}

void clockheap_move(clockheap *h, t_clock *c, double firetime)
{
    double old = c->c_firetime;
    c->c_firetime = firetime;
    c->c_seq = h->nextseq++;
    if (firetime < old) {
        if (c == h->root)
            return;
        // Its subtree comes after its old time, so after the new one too:
        // it stays in order and joins the root whole.
        heap_cut(c);
        h->root = heap_meld(h->root, c);
        return;
    }
    // Later (or the same time, now behind the clocks set meanwhile): its
    // subtree no longer follows it, so the subtree's heap joins the rest
    // and the clock goes in alone. Count, epoch and list stay.
    t_clock *rest;
    if (c == h->root) {
        rest = heap_mergepairs(c->c_child);
    } else {
        heap_cut(c);
        t_clock *sub = heap_mergepairs(c->c_child);
        rest = sub ? heap_meld(h->root, sub) : h->root;
    }
    c->c_child = nullptr;
    h->root = rest ? heap_meld(rest, c) : c;
}

t_clock *clockheap_pop(clockheap *h)
{
    t_clock *c = h->root;
    if (!c)
        return nullptr;
    h->root = heap_mergepairs(c->c_child);
    heap_unlinked(h, c);
    clock_setlist(c, nullptr);
    return c;
}

void clockheap_drop(clockheap *h)
{
    heap_walk(h->root, [](t_clock *c) { clock_setlist(c, &s_stale); });
    h->root = nullptr;
    h->count = 0;
    h->background = 0;
    h->epoch++;
}

t_clock *clockheap_extract_if(clockheap *h, bool (*accept)(const t_clock *c, void *arg), void *arg)
{
    t_clock *found = nullptr;
    heap_walk(h->root, [&](t_clock *c) {
        if (accept(c, arg)) {
            c->c_next = found;
            found = c;
        }
    });
    for (t_clock *c = found; c; c = c->c_next)
        clockheap_remove(h, c);
    return chain_sort(found, clock_before);
}

void clockheap_foreach(const clockheap *h, void (*fn)(t_clock *c, void *arg), void *arg)
{
    heap_walk(h->root, [&](t_clock *c) { fn(c, arg); });
}

void clock_handover_drain(scheduler_record *g)
{
    KIV_ASSERT_HELD(g->listmutex);
    t_clock *chain = nullptr;
    t_clock *c = g_sched_words.handover.exchange(nullptr, std::memory_order_seq_cst);
    while (c) {
        // Read before the flag is cleared: the main thread may put the
        // clock on the list again at once.
        t_clock *next = c->c_handnext;
        // Set from here on for readers outside the lock, who look at the
        // flag first and then at the list field.
        if (!clock_list(c))
            clock_setlist(c, &g->list);
        clock_handedflag(c).store(0, std::memory_order_seq_cst);
        clock_readhand(c);
        c->c_next = chain;
        chain = c;
        c = next;
    }
    for (c = chain_sort(chain, clock_linkedbefore); c; c = c->c_next)
        clock_insert_locked(g, c, c->c_linklogical, c->c_linkfire);
}

void clock_chain_forget(t_clock *chain)
{
    for (t_clock *c = chain; c; c = c->c_next)
        clock_setlist(c, nullptr);
}

void clock_chain_markstale(t_clock *chain)
{
    for (t_clock *c = chain; c; c = c->c_next)
        clock_setlist(c, &s_stale);
}

void clock_chain_relink(t_clock *chain, clockheap *from, clockheap *to)
{
    for (t_clock *c = chain; c; c = c->c_next) {
        if (clock_list(c) != from || c->c_epoch != 0)
            continue;
        c->c_firetime = c->c_logicaltime;
        clockheap_insert(to, c);
    }
}

void clock_chain_releasepurged(t_clock *chain)
{
    const method schedulefree = classbuild<t_object>::freemethod<schedule_free>();
    t_clock *c = chain;
    while (c) {
        t_clock *next = c->c_next;
        auto *owner = static_cast<t_object *>(c->c_owner);
        t_kivclass *cls = object_isvalid(owner) ? object_class_unchecked(owner) : nullptr;
        if (cls && cls->c_freefun == schedulefree)
            schedule_purgefree(owner);
        c = next;
    }
}

scheduler_record *clock_scheduler(const t_clock *c)
{
    scheduler_record *s = scheduler_record_of(c->c_scheduler);
    return s ? s : scheduler_global();
}

void clock_fire(t_clock *c)
{
    if (c->c_qelem) {
        qelem_set(c->c_qelem);
        return;
    }
    // Seam: the event-context family opens the context; until then the
    // begin and end calls do nothing.
    queue_eventcontext_begin(kClockEventContext, c->c_owner);
    if (c->c_fn)
        dispatch_call<void>(c->c_fn, c->c_owner);
    queue_eventcontext_end();
}

// ---- Making clocks -------------------------------------------------------------------

extern "C" t_clock *clock_new(void *owner, method fn) noexcept
{
    return clock_new_withscheduler(owner, fn, scheduler_fromobject(static_cast<t_object *>(owner)));
}

extern "C" t_clock *clock_new_withscheduler(void *owner, method fn, t_object *scheduler) noexcept
{
    t_kivclass *c = clock_class();
    auto *x = c ? static_cast<t_clock *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->c_owner = owner;
    x->c_fn = fn;
    x->c_scheduler = scheduler;
    if (object_isvalid(owner)) {
        object_obex_needsschedpurge_set(owner, 1);
        x->c_purgeowner = static_cast<t_object *>(owner);
    }
    return x;
}

void clock_setbackground(t_clock *c)
{
    if (c)
        c->c_background = true;
}

// ---- Setting and unsetting -------------------------------------------------------------

extern "C" void clock_set(t_clock *c, long time) noexcept { clock_insert2(c, static_cast<double>(time), 0); }

extern "C" void clock_fset(t_clock *c, double time) noexcept { clock_insert2(c, time, 0); }

extern "C" void clock_fset2(t_clock *c, double time, double offset) noexcept { clock_insert2(c, time, offset); }

extern "C" void clock_delay(t_clock *c, long ms) noexcept
{
    double delay = static_cast<double>(ms < 0 ? 0 : ms);
    if (clock_isclock(c) && !clock_delay_handed(c, delay, 0))
        clock_insert(c, delay, 0, true);
}

extern "C" void clock_fdelay(t_clock *c, double ms) noexcept
{
    if (clock_isclock(c) && !clock_delay_handed(c, ms, 0))
        clock_insert(c, ms, 0, true);
}

extern "C" void clock_fdelay2(t_clock *c, double ms, double offset) noexcept
{
    if (clock_isclock(c) && !clock_delay_handed(c, ms, offset))
        clock_insert(c, ms, offset, true);
}

extern "C" long clock_unset(t_clock *c) noexcept
{
    if (!clock_isclock(c))
        return 0;
    // A clock that was taken as due has no list but may still have its call
    // queued for the main thread: unsetting cancels that too. A set handed
    // over is linked when the mutex is taken, and then unlinked.
    if (!clock_ishanded(c) && !clock_list(c) && !c->c_qelem)
        return 0;
    scheduler_record *eff = clock_lock(scheduler_record_of(c->c_scheduler));
    if (!eff)
        return 0;
    clock_unlink_locked(eff, c);
    scheduler_unlock(eff);
    return 0;
}

extern "C" void clock_setowner(t_clock *c, t_object *owner) noexcept
{
    if (clock_isclock(c))
        c->c_purgeowner = owner;
}

extern "C" long clock_isset_nolock(t_clock *c) noexcept
{
    // The flag first: the linker sets the list field before it clears it.
    return clock_isclock(c) && (clock_ishanded(c) || clock_list(c)) ? 1 : 0;
}

extern "C" void clock_set_mainthread(t_clock *c, long flag) noexcept
{
    if (!clock_isclock(c))
        return;
    scheduler_record *eff = clock_lock(scheduler_record_of(c->c_scheduler));
    if (flag && !c->c_qelem)
        c->c_qelem = qelem_new_typed<clock_doexecute>(c);
    else if (!flag && c->c_qelem) {
        qelem_free(c->c_qelem);
        c->c_qelem = nullptr;
    }
    if (eff)
        scheduler_unlock(eff);
}

// ---- Reading the time -------------------------------------------------------------------

extern "C" void clock_getftime(double *time) noexcept
{
    if (time)
        *time = scheduler_currenttime(true);
}

extern "C" double clock_returntime(void) noexcept { return scheduler_currenttime(true); }

extern "C" void clock_getftime_nocache(double *time) noexcept
{
    if (time)
        *time = scheduler_currenttime(false);
}

extern "C" void object_getftime(t_object *x, double *time) noexcept
{
    if (time)
        scheduler_gettime(scheduler_fromobject(x), time);
}

extern "C" double gettime_forobject(t_object *x) noexcept
{
    double time = 0;
    object_getftime(x, &time);
    return time;
}

extern "C" long gettime(void) noexcept { return static_cast<long>(scheduler_currenttime(true)); }

extern "C" long getschedtime(void) noexcept { return gettime(); }

extern "C" long getexttime(void) noexcept { return 0; }

extern "C" void evnum_incr(void) noexcept {}

// Seam: the serial number of this thread's event context comes with the
// event-context family; until then no thread has a context.
extern "C" long evnum_get(void) noexcept { return 0; }
