// The block behind every systhread mutex and critical region, and taking
// and giving it. Inline, so the kernel's hottest locks (a scheduler's clock
// list, taken on every clock set) pay for the system's mutex and the lock
// checks alone, without a chain of calls around them.
#ifndef KIV_KERNEL_BASE_MUTEXBLOCK_H
#define KIV_KERNEL_BASE_MUTEXBLOCK_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"

// A heap block holding the system's mutex first, so the block is the
// system's mutex to whoever waits on a condition with it. Checked builds add
// its holder's mark (0: free), the holder's nesting and the mutex's place in
// the lock order.
struct mutexblock {
    pthread_mutex_t mutex;
#if KIV_CHECKS
    std::atomic<uintptr_t> owner;
    unsigned depth;          // the holder alone touches it
    lockrank rank;
    bool ownerchecked;       // the system refuses an unlock by another thread
#endif
};

inline mutexblock *mutexblock_of(void *mutex) { return static_cast<mutexblock *>(mutex); }

#if KIV_CHECKS

inline void mutexblock_taken(mutexblock *b, uintptr_t me)
{
    if (b->owner.load(std::memory_order_relaxed) == me) {
        ++b->depth;
        return;
    }
    b->owner.store(me, std::memory_order_relaxed);
    b->depth = 1;
    lockrank_push(b, b->rank);
}

inline int mutexblock_lock(mutexblock *b)
{
    uintptr_t me = lockrank_self();
    if (b->owner.load(std::memory_order_relaxed) != me)
        lockrank_check(b, b->rank);
    int result = pthread_mutex_lock(&b->mutex);
    if (result == 0)
        mutexblock_taken(b, me);
    return result;
}

inline int mutexblock_trylock(mutexblock *b)
{
    int result = pthread_mutex_trylock(&b->mutex);
    if (result == 0)
        mutexblock_taken(b, lockrank_self());
    return result;
}

inline int mutexblock_unlock(mutexblock *b)
{
    if (b->owner.load(std::memory_order_relaxed) == lockrank_self()) {
        if (--b->depth == 0) {
            lockrank_pop(b, b->rank);
            b->owner.store(0, std::memory_order_relaxed);
        }
    } else if (!b->ownerchecked) {
        // A plain mutex released by another thread than its holder: it is
        // free afterwards.
        b->depth = 0;
        b->owner.store(0, std::memory_order_relaxed);
    }
    return pthread_mutex_unlock(&b->mutex);
}

#else

inline int mutexblock_lock(mutexblock *b) { return pthread_mutex_lock(&b->mutex); }
inline int mutexblock_trylock(mutexblock *b) { return pthread_mutex_trylock(&b->mutex); }
inline int mutexblock_unlock(mutexblock *b) { return pthread_mutex_unlock(&b->mutex); }

#endif

#endif
