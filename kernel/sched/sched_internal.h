// Cross-file internals of clocks, schedulers, the poll and the timer thread:
// the clock and scheduler records, the clock heap they share, the poll
// settings and hooks the clocks read, the timer thread's state that the
// poll reads, and the seams through which later families join in.
#ifndef KIV_KERNEL_SCHED_SCHED_INTERNAL_H
#define KIV_KERNEL_SCHED_SCHED_INTERNAL_H

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "kernel/base/mutexblock.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/sched/sched_seams.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

struct clockheap;

// ---- Records ------------------------------------------------------------------

// A clock: small header, then the fields of the legacy record, then the
// heap links and the main thread's hand-over. Every field after the header
// changes only under the list mutex of the clock's effective scheduler,
// except list, which readers outside the lock take as a hint
// (clock_isset_nolock, clock_unset's first look) through atomic loads, and
// the hand-over's, whose rules are beside them.
struct clock {
    struct messlist *c_messlist;
    t_ptr_int c_magic;
    t_clock *c_next;          // scratch link of bulk operations (purge, chaining)
    void *c_owner;            // passed to the function
    method c_fn;              // called as c_fn(c_owner)
    clockheap *c_list;        // the heap it is linked in; null when unset; a
                              // shared marker after its list was dropped or it
                              // was purged (reads as set until set or unset)
    double c_firetime;        // due when the scheduler's time reaches it
    double c_logicaltime;     // the time the scheduler shows while it runs
    t_object *c_scheduler;    // the scheduler it belongs to (null: global)
    t_object *c_purgeowner;   // freeing this object removes the clock
    t_qelem *c_qelem;         // set: a due clock queues this instead
    // Heap links: an intrusive pairing heap ordered by (fire time, seq).
    t_clock *c_child;         // first child
    t_clock *c_sibling;       // next sibling
    t_clock *c_prev;          // previous sibling, or parent for a first child
    uint64_t c_seq;           // set order: ties of fire time run in it
    uint64_t c_epoch;         // the heap epoch it was linked in (see clockheap)
    bool c_background;        // waiting for it is no work to come (clock_setbackground)
    // The main thread's hand-over (clock.cpp): a set it made without the
    // list mutex, until the next holder of the global list links it.
    uint32_t c_handed;        // atomic: 1 while on the hand-over list
    uint32_t c_handseq;       // atomic: odd while the main thread writes the set
    t_clock *c_handnext;      // the next clock on the list
    double c_handfire;        // the set (atomic words, the main thread's):
    double c_handlogical;     // fire time, logical time and its place among
    uint64_t c_handorder;     // the main thread's sets
    double c_linkfire;        // the set as its linker read it, under the
    double c_linklogical;     // global list mutex
    uint64_t c_linkorder;
};

// The clock list of one scheduler: a pairing heap, so setting costs O(1),
// unsetting and taking the head O(log n) amortised, and no operation ever
// allocates. Clocks due at the same time leave in the order they were set
// (seq). Dropping every clock at once (a stopped scheduler) only raises the
// epoch: a clock whose epoch differs is no longer linked, whatever its
// stale links say. Guarded by the owning scheduler's list mutex.
struct clockheap {
    t_clock *root;
    uint64_t nextseq;
    uint64_t epoch;   // starts at 1; a clock with epoch 0 is linked nowhere
    long count;
    long background;  // of count, the clocks marked background
};

// A scheduler: a kernel object of the "nobox" class "scheduler". The time
// words are read from any thread without locks (atomic loads and stores);
// list changes only under listmutex.
struct scheduler_record {
    t_object ob;
    t_object *owner;            // the "owner" attribute
    clockheap list;             // this scheduler's own clock list
    double time;                // logical time in ms
    double audiotime;           // what audio-thread readers see
    double pollstart;           // timer clock when the last poll or run began
    double lastoutside;         // the last reading given outside scheduler context
    t_systhread_mutex listmutex; // plain; guards list
    t_critical polllock;        // recursive; held while clock functions run
    t_ptr_int chained;          // clocks live in the global list
    char runbyplug;             // readings never extrapolate
};

// Time words are written by the thread that runs a scheduler and read by any
// thread; these keep such reads and writes whole without a lock. A store
// publishes the stores before it: a poll or run stores its start before its
// time, so a reader that loads the time first (sched_load_acquire) never
// pairs a new time with an older start.
inline double sched_load(double &word)
{
    return std::atomic_ref<double>(word).load(std::memory_order_relaxed);
}
inline double sched_load_acquire(double &word)
{
    return std::atomic_ref<double>(word).load(std::memory_order_acquire);
}
inline void sched_store(double &word, double value)
{
    std::atomic_ref<double>(word).store(value, std::memory_order_release);
}

// ---- The words every clock set reads --------------------------------------------
//
// A set asks which scheduler is the global one, whether its thread is in
// scheduler context and whether the scheduler is stopped: these words are
// read inline, not through a call each. scheduler.cpp writes the scheduler
// words, schedpoll.cpp the poll's.
struct sched_words {
    // Set once by scheduler_init (main thread, start-up); read anywhere.
    std::atomic<scheduler_record *> global{nullptr};
    // Changed atomically by scheduler_new and scheduler_free / chaining.
    std::atomic<long> count{0};
    std::atomic<long> chained{0};
    // Written by the poll of the global scheduler only.
    std::atomic<bool> inpoll{false};
    // Non-zero while stopped; only the increment that makes it 1 acts.
    std::atomic<int32_t> stopcount{0};
    // The clocks the main thread handed over, the last first (clock.cpp):
    // the main thread pushes, a holder of the global list mutex takes them.
    std::atomic<t_clock *> handover{nullptr};
    // When a new first clock must wake the timer thread (timerthread.cpp):
    // it does when its fire time is earlier than this. While the thread
    // waits, the timer clock time by which it wakes by itself; minus
    // infinity while it is awake (it holds the list mutex whenever it
    // decides a wait, and links what was handed over first, so it sees
    // every clock set meanwhile); infinity when nothing is known (the thread
    // does not run or has not waited yet, or the clock moved), so every new
    // first clock wakes it. Written under the global list mutex (by the
    // thread), and to infinity by systimer_forget_wakeup from any thread.
    std::atomic<double> timerwake{__builtin_inf()};
};

extern sched_words g_sched_words;

// Links every set the main thread handed over, in the order they were
// made. Under the global scheduler's list mutex; taking it does this first
// (scheduler_lock), and so does the timer thread before it decides a wait.
void clock_handover_drain(scheduler_record *g);

// ---- Heap operations (in clock.cpp) ---------------------------------------------
//
// All under the list mutex of the scheduler that owns the heap.

// Links the clock at its current fire time, after every clock of the same
// fire time.
void clockheap_insert(clockheap *h, t_clock *c);
// True when the clock is linked in this heap now.
bool clockheap_contains(const clockheap *h, const t_clock *c);
// Unlinks a clock that clockheap_contains.
void clockheap_remove(clockheap *h, t_clock *c);
// Gives a clock that clockheap_contains a new fire time, as a new set (it
// goes after clocks already due at that time); it stays linked. O(1) when
// earlier, as unlinking and linking it otherwise.
void clockheap_move(clockheap *h, t_clock *c, double firetime);
// Takes the first clock (smallest fire time, then set order), or null.
t_clock *clockheap_pop(clockheap *h);
// Drops every clock at once; the clocks keep stale list fields (they read
// as set until the next set or unset).
void clockheap_drop(clockheap *h);
// Unlinks every clock the predicate accepts and gives them chained through
// c_next in fire-time order (list fields untouched: the caller forgets,
// marks stale or relinks them).
t_clock *clockheap_extract_if(clockheap *h, bool (*accept)(const t_clock *c, void *arg), void *arg);
// Calls fn on every linked clock, in no particular order.
void clockheap_foreach(const clockheap *h, void (*fn)(t_clock *c, void *arg), void *arg);

// Bulk steps on a c_next chain that clockheap_extract_if gave.
// Marks every clock of the chain unset (list fields cleared).
void clock_chain_forget(t_clock *chain);
// Marks every clock of the chain as purged: it reads as set (a stale list
// field) until the next set or unset. Under the list mutex.
void clock_chain_markstale(t_clock *chain);
// Links into `to`, at its logical time with no offset and in chain order,
// every clock whose list field still names `from` (a clock set or unset
// since the extraction keeps what that did). Under to's owner's list mutex.
void clock_chain_relink(t_clock *chain, clockheap *from, clockheap *to);
// After a purge, with no lock held: releases at once the scheduled-call
// records among the owners (their clocks are already unlinked); the other
// clocks keep their stale list fields.
void clock_chain_releasepurged(t_clock *chain);
// The scheduler a clock belongs to, the global one standing for none.
scheduler_record *clock_scheduler(const t_clock *c);

// ---- Schedulers -----------------------------------------------------------------

// The global scheduler's record; null before scheduler_init.
inline scheduler_record *scheduler_global() { return g_sched_words.global.load(std::memory_order_acquire); }
// The record of a scheduler other than the global one, or null for null / a
// non-scheduler.
scheduler_record *scheduler_record_check(t_object *x);
// The record of a scheduler, or null for null / a non-scheduler. Most
// clocks belong to the global scheduler, which is live while it is
// published.
inline scheduler_record *scheduler_record_of(t_object *x)
{
    scheduler_record *g = scheduler_global();
    if (g && x == &g->ob)
        return g;
    return scheduler_record_check(x);
}
// What scheduler_gettime_nocache reads for the scheduler (null: the global
// one; none at all: the takeover time).
double scheduler_reading(scheduler_record *s);
// The scheduler whose list holds S's clocks: the global one when S is
// chained (or null), else S.
inline scheduler_record *scheduler_effective(scheduler_record *s)
{
    if (!s || std::atomic_ref<t_ptr_int>(s->chained).load(std::memory_order_acquire))
        return scheduler_global();
    return s;
}
// The poll lock that guards running S's clocks: the effective scheduler's,
// g_timer_critical when it has none. Null only before scheduler_init.
t_critical scheduler_polllock(scheduler_record *s);
// The scheduler counts of the message-trace test: every scheduler (the
// global one included) and those chained to the global one.
inline long scheduler_count() { return g_sched_words.count.load(); }
inline long scheduler_chainedcount() { return g_sched_words.chained.load(); }
// The time of this thread's scheduler as clock_getftime reads it.
double scheduler_currenttime(bool audiocase);
// True when a clock waits in the global scheduler's list (which also holds
// the clocks of every chained scheduler). Any thread; takes the list mutex.
bool scheduler_hasclocks();
// The same, passing over the background clocks: whether a clock waits
// whose call is work a run still has to do.
bool scheduler_haswork();
// Marks a clock as background: a watch's clock that only looks again at
// something outside (a folder that keeps changing) and so may wait for
// ever. Before the clock is first set; any thread.
void clock_setbackground(t_clock *c);
// Test-only: unsets every clock of the global list, clears this thread's
// current scheduler and its time words, so tests start from time 0.
void scheduler_test_reset();

// Lock and unlock a scheduler's list mutex (the effective one's). A thread
// that needs a private scheduler's and the global one's takes the private
// one first. Every clock set and unset takes one: straight to the block,
// as systhread_mutex_lock and systhread_mutex_unlock do it.
inline void scheduler_lock(scheduler_record *eff)
{
    if (eff->listmutex)
        mutexblock_lock(mutexblock_of(eff->listmutex));
    // Whoever holds the global list sees the sets handed over as linked.
    if (g_sched_words.handover.load(std::memory_order_relaxed) && eff == scheduler_global())
        clock_handover_drain(eff);
}
inline void scheduler_unlock(scheduler_record *eff)
{
    if (eff->listmutex)
        mutexblock_unlock(mutexblock_of(eff->listmutex));
}
// scheduler_lockeffective for a scheduler other than the global one.
scheduler_record *scheduler_lockprivate(scheduler_record *s);
// Locks the list mutex of S's effective scheduler (null S: the global one)
// and gives that scheduler; chaining cannot move S's clocks elsewhere until
// it is unlocked. Null (nothing locked) before scheduler_init. The global
// scheduler is its own effective one for good (it is never chained
// elsewhere), and most clocks are its.
inline scheduler_record *scheduler_lockeffective(scheduler_record *s)
{
    scheduler_record *g = scheduler_global();
    if (!s || s == g) {
        if (g)
            scheduler_lock(g);
        return g;
    }
    return scheduler_lockprivate(s);
}

// Runs a due clock taken off a list (its list field already cleared): its
// main-thread element is queued when it has one, else its function runs in
// an event context of kind 4. No lock but the poll lock may be held.
void clock_fire(t_clock *c);

// ---- Object layer hooks -----------------------------------------------------------
//
// Freeing an object (freeobject) calls these directly.

// Step (d) of freeing: for a box object that belongs to a scheduler, takes
// that scheduler's poll lock and gives it as the token (null: nothing taken).
t_critical scheduler_freeing_lock(t_object *x);
void scheduler_freeing_unlock(t_critical token);
// The scheduler the object owns (its "#S" scheduler whose owner is the
// object), freed after the object; null when none.
t_object *scheduler_owned(t_object *x);
// Obex flag 0x10: purges the object's clocks from its scheduler and, when
// different, from the global one, and from every setclock's client list.
void scheduler_purgeobject(t_object *x);

// ---- Poll ------------------------------------------------------------------------

// The poll settings and state the clocks and the timer thread read.
long sched_pollthrottle();
double sched_slop();
inline bool sched_isstopped() { return g_sched_words.stopcount.load() != 0; }
inline bool sched_inpoll() { return g_sched_words.inpoll.load(); }
inline bool sched_overdrive() { return std::atomic_ref<char>(g_kiv_preempt).load(std::memory_order_relaxed) != 0; }
// What sched_isinpoll answers. With overdrive off and every private
// scheduler chained, clocks run only in the main thread's polls; otherwise
// on scheduler threads. Every clock set outside the audio thread asks, so
// the common answer (overdrive on) reads only the flag and the thread's
// role.
[[gnu::always_inline]] inline bool sched_incontext()
{
    if (sched_overdrive() || scheduler_count() - 1 != scheduler_chainedcount())
        return systhread_role_timer();
    return systhread_role_main() && sched_inpoll();
}
// The takeover record (bound to "__takeover") and its time word.
t_takeover *sched_takeover_record();
double sched_takeovertime();
// Binds the scheduler's symbols and publishes the takeover record: the
// "sched_init" step of kernel start-up (after obex_init). Later calls do
// nothing. Main thread.
void sched_init();
// Test-only: restores the poll settings, the stop counter, the takeover
// state and the hooks (those sched_test_keepstartup saw; none before it).
void sched_test_reset();
// Test-only: keeps the hooks the host's start-up installed (the poll's
// trigger, the transport's notice, the MIDI layer's seams) for the resets of
// a test program that runs whole in one process. Main thread.
void sched_test_keepstartup();

// Seam: MIDI input (sched_seams.h).
const sched_midi_seams &sched_midi();

// Seam: the global transport (made with the transports). Told
// "schedsuspended" and "schedresumed"; until it exists nothing is told.
void sched_set_transportnotify(void (*notify)(t_symbol *msg));

// ---- Timer thread ----------------------------------------------------------------

// The bound of the timer clock that the processor's steady counter gives
// (systimer.cpp): each thread pairs the counter with its last true reading,
// and the ticks since, at a rate a little faster than the counter's, bound
// the time passed from above. Read inline by every time reading outside
// scheduler context.
struct systimer_words {
    // Milliseconds a tick is taken to last for a bound (the measured length
    // plus 2%); 0 until measured, or where the counter is unfit.
    std::atomic<double> boundtick{0};
    // Raised whenever the timer clock's zero moves: older pairings give no
    // bound.
    std::atomic<uint64_t> epoch{1};
};
extern systimer_words g_systimer_words;

struct systimer_anchor {
    uint64_t tick;   // the counter
    double basems;   // the reading then, plus a little slack
    uint64_t epoch;  // the zero's epoch then; 0: no pairing yet
};
[[gnu::tls_model("initial-exec")]] extern constinit thread_local systimer_anchor t_systimer_anchor;

// A true reading of the timer clock (pairing this thread's counter).
double systimer_gettime_read();

// The timer clock now; or, when it is certainly no later than `limit`, a
// time at or after now that is no later than `limit` either, found more
// cheaply than a reading where the processor has a steady counter. So a
// result above `limit` is always a true reading. Any thread.
[[gnu::always_inline]] inline double systimer_gettime_atmost(double limit)
{
#if defined(__x86_64__) || defined(__i386__)
    double tickms = g_systimer_words.boundtick.load(std::memory_order_relaxed);
    const systimer_anchor &anchor = t_systimer_anchor;
    if (tickms > 0 && anchor.epoch == g_systimer_words.epoch.load(std::memory_order_relaxed)) {
        // Unsigned: a counter that went back reads as a huge span.
        uint64_t ticks = __rdtsc() - anchor.tick;
        if (ticks < (uint64_t{1} << 40)) {
            double bound = anchor.basems + static_cast<double>(ticks) * tickms;
            if (bound <= limit)
                return bound;
        }
    }
#endif
    return systimer_gettime_read();
}
// The time the timer thread last stored before asking for a poll.
double systimer_currenttime();
double *systimer_currenttime_ptr();
// True while the timer thread runs (started and not stopped).
bool systimer_isrunning();
// Tells the timer thread to end without waiting for it (the process is
// about to end): it polls nothing more; systimer_stop, later, waits for
// its end as always. Main thread.
void systimer_stop_soon();
// Wakes the timer thread for a global list whose first fire time is now
// `firetime`, unless the thread is waiting and will wake by itself no later
// than that: then it finds the clock when it looks anyway. Under the global
// scheduler's list mutex (the thread decides its waits under it too).
void systimer_signal_for(double firetime);
// Forgets when the thread will wake (the timer clock moved): until it next
// decides a wait, every new first clock wakes it. Any thread.
void systimer_forget_wakeup();
// When the timer thread will look at the global list by itself at the
// latest (g_sched_words.timerwake): a set handed over for a fire time at or
// after it is linked in time. Any thread; sequentially consistent.
inline double systimer_looksby() { return g_sched_words.timerwake.load(); }
// Seam: the platform's realtime scheduling request for the timer thread
// (period, computation and constraint in nanoseconds): 0 when the thread
// now runs under a realtime policy. Null (the default) asks nothing and
// the thread keeps ordinary scheduling without a complaint.
void systimer_set_realtimehook(long (*hook)(double period, double computation, double constraint));
// The timer interval systimer_setinterval keeps (the application's
// "setinterval" preference reads it): 1.0 until one is set. Any thread.
double systimer_getinterval();
// Test-only: stops the thread and forgets the interval and the realtime
// hook.
void systimer_test_reset();

// ---- Readings -------------------------------------------------------------------

// The reading of S outside scheduler context (eff: S's effective
// scheduler): extrapolated from the timer clock, moving only in steps of
// more than 2 ms and never back. Inline: every set from outside a poll
// reads it.
[[gnu::always_inline]] inline double scheduler_outsidereading(scheduler_record *s, scheduler_record *eff)
{
    // The time first: a newer time than the start it counts from would put
    // the reading ahead by the time between two polls, and readings never
    // go back.
    double schedtime = sched_load_acquire(eff->time);
    double pollstart = sched_load(eff->pollstart);
    std::atomic_ref<double> last(s->lastoutside);
    double seen = last.load(std::memory_order_relaxed);
    // Within 2 ms of the last reading the answer is that reading, and a
    // bound of the timer clock settles that without reading the clock.
    double limit = seen + 2.0 - schedtime + pollstart;
    double now = systimer_gettime_atmost(limit);
    if (now <= limit)
        return seen;
    double t = now - pollstart + schedtime;
    while (t > seen + 2.0) {
        if (last.compare_exchange_weak(seen, t, std::memory_order_relaxed))
            return t;
    }
    return seen;
}

#endif
