// Grace periods for the relays' readers. A send reads a relay's list of
// scheduler groups without a lock: the list is an immutable block published
// through an atomic pointer, and a block (or a group) taken out of use is
// retired here and freed only once every reading that could still see it
// has ended.
//
// A thread marks the outermost reading it does (relayepoch_begin / _end)
// with the epoch it began in: two plain stores of a word of its own, no
// read-modify-write, no lock. Retiring advances the epoch; what was retired
// in an epoch goes once no thread reads in that epoch or an earlier one.
// The ordering that a reader's plain store lacks is made up on the
// retiring side by a process-wide barrier (the system's membarrier call).
// Where the system has none, a reader marks with an exchange instead and
// the retiring side reads each mark with a read-modify-write: two
// operations on one word are ordered one way or the other, and whichever
// comes second acquires what the first released (the retiring side's new
// pointer, or the reader's mark). That is no dearer than a full fence, and
// a race checker can follow it, which it cannot follow through fences.
//
// What cannot be freed at once is tried again on the main thread when the
// reading that kept it ends. Any thread.
#ifndef KIV_OBJECTS_RELAYEPOCH_H
#define KIV_OBJECTS_RELAYEPOCH_H

#include <atomic>
#include <cstdint>

// One per thread that has read a relay, registered at its first reading
// and taken out when the thread ends.
struct relayepoch_reader {
    std::atomic<uint64_t> active{0};  // 0: not reading; else the epoch its reading began in
    relayepoch_reader *next = nullptr;  // the registry's list (under its lock)
};

// Runs when a retired thing may go: fn(p).
using relayepoch_freefn = void (*)(void *p);

namespace relayepoch_detail {

extern std::atomic<uint64_t> epoch;
// Something retired waits for a reading to end.
extern std::atomic<bool> pending;
// The retiring side makes up the readers' ordering (membarrier works).
extern bool asymmetric;

[[gnu::tls_model("initial-exec")]] inline thread_local relayepoch_reader *t_reader = nullptr;
// The epoch the calling thread's reading began in (0: none), kept beside
// its record for the thread's own test of whether it reads: one load, and
// set for a reading counted without a record too.
[[gnu::tls_model("initial-exec")]] inline thread_local uint64_t t_reading = 0;

// The calling thread's record, registered; null without memory.
relayepoch_reader *reader_make();
// A reading ended while something waits: the main thread tries again.
void wake();
// Readings of threads without a record (no memory): counted together.
void anonymous_begin();
void anonymous_end();

}  // namespace relayepoch_detail

// Sets up the process-wide barrier. Runs when the library loads, before
// any reading (and again where a test switches the barrier back on).
void relayepoch_init();

// Whether the calling thread reads now (between its outermost begin and
// end).
inline bool relayepoch_reading() { return relayepoch_detail::t_reading != 0; }

// The outermost reading of the calling thread begins and ends; nested
// readings call neither.
inline void relayepoch_begin()
{
    using namespace relayepoch_detail;
    uint64_t now = epoch.load(std::memory_order_acquire);
    t_reading = now;
    relayepoch_reader *r = t_reader;
    if (__builtin_expect(!r, 0)) {
        r = reader_make();
        if (!r) {
            anonymous_begin();
            return;
        }
    }
    // Orders the mark before the reading's loads: the retiring side's
    // barrier does it, else the exchange pairs with its read of the mark.
    if (asymmetric) {
        r->active.store(now, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        r->active.exchange(now, std::memory_order_acq_rel);
    }
}

inline void relayepoch_end()
{
    using namespace relayepoch_detail;
    t_reading = 0;
    relayepoch_reader *r = t_reader;
    if (__builtin_expect(!r, 0)) {
        anonymous_end();
        return;
    }
    // The same order for the test of what waits below (a missed test only
    // delays the freeing).
    if (asymmetric)
        r->active.store(0, std::memory_order_release);
    else
        r->active.exchange(0, std::memory_order_acq_rel);
    if (__builtin_expect(pending.load(std::memory_order_relaxed), 0))
        wake();
}

// p is out of use from now on (no new reading can find it): fn(p) runs
// once every reading begun before now has ended, on the thread of the
// next relayepoch_reclaim that finds it so (the caller's, made once it
// holds no lock of its own, or the main thread's). Without memory for its
// record p is kept for ever.
void relayepoch_retire(relayepoch_freefn fn, void *p);

// Publishes v (null: none) in slot in place of the list there, which is
// retired (fn) to go once no reading can see it. The writer's side only.
template <typename T>
void relayepoch_publish(T *&slot, T *v, relayepoch_freefn fn)
{
    T *old = slot;
    std::atomic_ref<T *>(slot).store(v, std::memory_order_release);
    if (old)
        relayepoch_retire(fn, old);
}

// The same, but true (nothing kept) when no reading under way could see
// p: the caller frees it at once, in its own way.
bool relayepoch_retire_unseen(relayepoch_freefn fn, void *p);

// Frees what may go now. Any thread; the caller holds no relay's lock.
void relayepoch_reclaim();

// Calls visit(p, arg) for each retired p of fn still waiting (readings
// under way may still walk it), oldest last. visit takes no lock.
void relayepoch_visit_waiting(relayepoch_freefn fn, void (*visit)(void *p, void *arg), void *arg);

// Test-only: the number of retired things still waiting.
long relayepoch_test_waiting();
// Test-only: readers fence themselves (false) or the retiring side's
// process-wide barrier makes up for them (true, where the system has it).
// Only while nothing reads; answers the way in use before.
bool relayepoch_test_asymmetric(bool on);

#endif
