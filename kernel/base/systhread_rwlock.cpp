// Reader-writer locks of two kinds behind one interface. A lock is a memory
// block whose first word points at its kind's operation table; the table is
// a constant of the program, so it exists before the first lock and for the
// whole run.
//
// The light kind takes no system lock on the read path: readers and writers
// meet in two counters (changed with sequentially consistent atomics, so a
// reader and a writer arriving together always see at least one of each
// other's increments), and a mutex lets one writer in at a time.
#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "kernel/base/systhread_internal.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "kiv/sysmem.h"

namespace {

// One slot per operation, in this order; the system kind has no spin time.
struct RwlockClass {
    long (*rdlock)(t_systhread_rwlock);
    long (*tryrdlock)(t_systhread_rwlock);
    long (*rdunlock)(t_systhread_rwlock);
    long (*wrlock)(t_systhread_rwlock);
    long (*trywrlock)(t_systhread_rwlock);
    long (*wrunlock)(t_systhread_rwlock);
    long (*free)(t_systhread_rwlock);
    long (*setspintime)(t_systhread_rwlock, double);
    long (*getspintime)(t_systhread_rwlock, double *);
};

struct PthreadRwlock {
    const RwlockClass *cls;
    pthread_rwlock_t lock;
};

struct LiteRwlock {
    const RwlockClass *cls;
    std::atomic<double> spintime;    // ms; 0 or less: wait without limit
    std::atomic<int32_t> readers;    // readers inside or arriving
    std::atomic<int32_t> writers;    // writers inside or waiting for readers to leave
    t_systhread_mutex writers_mutex; // one writer at a time
};

static_assert(std::atomic<double>::is_always_lock_free, "the spin time is read while spinning");
static_assert(std::atomic<int32_t>::is_always_lock_free, "the counts are plain 32-bit words");
static_assert(sizeof(std::atomic<int32_t>) == 4, "the counts are plain 32-bit words");

const RwlockClass s_pthread_rwlock_class = {
    systhread_pthread_rwlock_rdlock, systhread_pthread_rwlock_tryrdlock,
    systhread_pthread_rwlock_rdunlock, systhread_pthread_rwlock_wrlock,
    systhread_pthread_rwlock_trywrlock, systhread_pthread_rwlock_wrunlock,
    systhread_pthread_rwlock_free, nullptr, nullptr,
};

const RwlockClass s_lite_rwlock_class = {
    systhread_lite_rwlock_rdlock, systhread_lite_rwlock_tryrdlock,
    systhread_lite_rwlock_rdunlock, systhread_lite_rwlock_wrlock,
    systhread_lite_rwlock_trywrlock, systhread_lite_rwlock_wrunlock,
    systhread_lite_rwlock_free, systhread_lite_rwlock_setspintime,
    systhread_lite_rwlock_getspintime,
};

const RwlockClass *class_of(t_systhread_rwlock rwlock)
{
    return *static_cast<const RwlockClass *const *>(rwlock);
}

pthread_rwlock_t *pthread_of(t_systhread_rwlock rwlock)
{
    return &static_cast<PthreadRwlock *>(rwlock)->lock;
}

LiteRwlock *lite_of(t_systhread_rwlock rwlock)
{
    return static_cast<LiteRwlock *>(rwlock);
}

long rwlock_new_pthread(t_systhread_rwlock *rwlock)
{
    auto *made = reinterpret_cast<PthreadRwlock *>(sysmem_newptr(sizeof(PthreadRwlock)));
    *rwlock = nullptr;
    if (!made)
        return -1;
    made->cls = &s_pthread_rwlock_class;
    int result = pthread_rwlock_init(&made->lock, nullptr);
    if (result != 0) {
        sysmem_freeptr(made);
        return result;
    }
    *rwlock = made;
    return 0;
}

long rwlock_new_lite(t_systhread_rwlock *rwlock)
{
    void *block = sysmem_newptr(sizeof(LiteRwlock));
    *rwlock = nullptr;
    if (!block)
        return -1;
    t_systhread_mutex writers_mutex = nullptr;
    long result = systhread_mutex_new(&writers_mutex, SYSTHREAD_MUTEX_NORMAL);
    if (result != 0) {
        sysmem_freeptr(block);
        return result;
    }
    auto *made = new (block) LiteRwlock{&s_lite_rwlock_class, 0.0, 0, 0, writers_mutex};
    *rwlock = made;
    return 0;
}

// One round of waiting: a few processor pauses, then give the processor
// away, so a waiter does not starve the thread it waits for.
void lite_pause(unsigned &round)
{
    if (++round < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        sched_yield();
    }
}

// Waits until the count falls to 0. False when more than the lock's spin
// time has passed since start (the spin time is read again every round, so
// it may change during the wait).
bool lite_waitforzero(LiteRwlock *lock, const std::atomic<int32_t> &count, double start)
{
    unsigned round = 0;
    while (count.load() != 0) {
        double spintime = lock->spintime.load();
        if (spintime > 0 && systimer_gettime() - start > spintime)
            return false;
        lite_pause(round);
    }
    return true;
}

}  // namespace

// ---- The interface ---------------------------------------------------------

extern "C" long systhread_rwlock_new(t_systhread_rwlock *rwlock, long kind) noexcept
{
    if (!rwlock)
        return -1;
    switch (kind) {
    case SYSTHREAD_RWLOCK_NORMAL:
        return rwlock_new_pthread(rwlock);
    case SYSTHREAD_RWLOCK_LITE:
        return rwlock_new_lite(rwlock);
    default:
        return -1;
    }
}

extern "C" long systhread_rwlock_free(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    long result = class_of(rwlock)->free(rwlock);
    sysmem_freeptr(rwlock);
    return result;
}

extern "C" long systhread_rwlock_rdlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? class_of(rwlock)->rdlock(rwlock) : -1;
}

extern "C" long systhread_rwlock_tryrdlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? class_of(rwlock)->tryrdlock(rwlock) : -1;
}

extern "C" long systhread_rwlock_rdunlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? class_of(rwlock)->rdunlock(rwlock) : -1;
}

extern "C" long systhread_rwlock_wrlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? class_of(rwlock)->wrlock(rwlock) : -1;
}

extern "C" long systhread_rwlock_trywrlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? class_of(rwlock)->trywrlock(rwlock) : -1;
}

extern "C" long systhread_rwlock_wrunlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? class_of(rwlock)->wrunlock(rwlock) : -1;
}

extern "C" long systhread_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms) noexcept
{
    if (!rwlock || !class_of(rwlock)->setspintime)
        return -1;
    return class_of(rwlock)->setspintime(rwlock, spintime_ms);
}

extern "C" long systhread_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms) noexcept
{
    if (!rwlock || !spintime_ms || !class_of(rwlock)->getspintime)
        return -1;
    return class_of(rwlock)->getspintime(rwlock, spintime_ms);
}

// ---- The system kind -------------------------------------------------------

extern "C" long systhread_pthread_rwlock_rdlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? pthread_rwlock_rdlock(pthread_of(rwlock)) : -1;
}

extern "C" long systhread_pthread_rwlock_tryrdlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? pthread_rwlock_tryrdlock(pthread_of(rwlock)) : -1;
}

extern "C" long systhread_pthread_rwlock_rdunlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? pthread_rwlock_unlock(pthread_of(rwlock)) : -1;
}

extern "C" long systhread_pthread_rwlock_wrlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? pthread_rwlock_wrlock(pthread_of(rwlock)) : -1;
}

extern "C" long systhread_pthread_rwlock_trywrlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? pthread_rwlock_trywrlock(pthread_of(rwlock)) : -1;
}

extern "C" long systhread_pthread_rwlock_wrunlock(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? pthread_rwlock_unlock(pthread_of(rwlock)) : -1;
}

extern "C" long systhread_pthread_rwlock_free(t_systhread_rwlock rwlock) noexcept
{
    return rwlock ? pthread_rwlock_destroy(pthread_of(rwlock)) : -1;
}

// ---- The light kind --------------------------------------------------------

extern "C" long systhread_lite_rwlock_rdlock(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    LiteRwlock *lock = lite_of(rwlock);
    lock->readers.fetch_add(1);
    if (lock->writers.load() == 0)
        return 0;
    double start = systimer_gettime();
    do {
        // A writer is inside or waiting for the readers to leave. Step back
        // while it is there: a writer waiting for us while we wait for it
        // would never end. Giving up after the spin time then leaves the
        // reader count as it was.
        lock->readers.fetch_sub(1);
        if (!lite_waitforzero(lock, lock->writers, start))
            return -1;
        lock->readers.fetch_add(1);
    } while (lock->writers.load() != 0);
    return 0;
}

extern "C" long systhread_lite_rwlock_tryrdlock(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    LiteRwlock *lock = lite_of(rwlock);
    lock->readers.fetch_add(1);
    if (lock->writers.load() == 0)
        return 0;
    lock->readers.fetch_sub(1);
    return -1;
}

extern "C" long systhread_lite_rwlock_rdunlock(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    lite_of(rwlock)->readers.fetch_sub(1);
    return 0;
}

extern "C" long systhread_lite_rwlock_wrlock(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    LiteRwlock *lock = lite_of(rwlock);
    systhread_mutex_lock(lock->writers_mutex);
    lock->writers.fetch_add(1);
    if (lock->readers.load() != 0 && !lite_waitforzero(lock, lock->readers, systimer_gettime())) {
        lock->writers.fetch_sub(1);
        systhread_mutex_unlock(lock->writers_mutex);
        return -1;
    }
    return 0;
}

extern "C" long systhread_lite_rwlock_trywrlock(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    LiteRwlock *lock = lite_of(rwlock);
    if (systhread_mutex_trylock(lock->writers_mutex) != 0)
        return -1;
    lock->writers.fetch_add(1);
    if (lock->readers.load() == 0)
        return 0;
    lock->writers.fetch_sub(1);
    systhread_mutex_unlock(lock->writers_mutex);
    return -1;
}

extern "C" long systhread_lite_rwlock_wrunlock(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    LiteRwlock *lock = lite_of(rwlock);
    lock->writers.fetch_sub(1);
    systhread_mutex_unlock(lock->writers_mutex);
    return 0;
}

extern "C" long systhread_lite_rwlock_free(t_systhread_rwlock rwlock) noexcept
{
    if (!rwlock)
        return -1;
    LiteRwlock *lock = lite_of(rwlock);
    systhread_mutex_free(lock->writers_mutex);
    lock->~LiteRwlock();
    return 0;
}

extern "C" long systhread_lite_rwlock_setspintime(t_systhread_rwlock rwlock, double spintime_ms) noexcept
{
    if (!rwlock)
        return -1;
    lite_of(rwlock)->spintime.store(spintime_ms);
    return 0;
}

extern "C" long systhread_lite_rwlock_getspintime(t_systhread_rwlock rwlock, double *spintime_ms) noexcept
{
    if (!rwlock || !spintime_ms)
        return -1;
    *spintime_ms = lite_of(rwlock)->spintime.load();
    return 0;
}
