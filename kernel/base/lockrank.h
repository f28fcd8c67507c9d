// The kernel's lock order, and the checked form of its C++ locks.
//
// A thread takes the kernel's ranked locks in increasing rank, and only
// there: with a lock of some rank held it may take a lock of a higher rank,
// never one of a lower rank, and another lock of the same rank only where
// the table below says that instances nest (and then in the order given
// there). Re-entering a recursive lock it holds is always allowed, and so is
// a try-lock (it cannot wait). In checked builds (KIV_CHECKS) every
// acquisition of a ranked lock is checked against the locks the thread holds
// (a short thread-local list) and a violation aborts, naming both locks.
// Locks without a rank (the mutexes of plug-ins, and the kernel's leaf locks
// that never take another) are not in the order.
//
// The order (lowest first), as the kernel nests its locks:
//
//  1 class build lock      Held while a class family registers on first
//                          use: the build may take any lock below, so a
//                          look-up that waits for it holds none.
//  2 scheduler poll lock   The timer critical region (g_timer_critical, the
//                          global scheduler's poll lock) and each private
//                          scheduler's. Clock functions run under it, so it
//                          comes before the rest. Two never nest: a
//                          clock function runs another scheduler only with a
//                          try-lock.
//  3 global-symbol region  Bindings; notifications go out after it is left.
//  4 dictionary mutex      Instances nest: a dictionary before the ones it
//                          holds (freeing, writing, walking); two unrelated
//                          ones (copies) in address order, never by role. A
//                          clone is filled unlocked before it is handed out,
//                          so making one holds only its source.
//  5 conversion lock       String-to-symbol conversion of dictionary values,
//                          inside a dictionary's mutex.
//  6 global path cache     The global cache's pointer and life, before the
//  7 path-cache tables     tables of a cache, under which entries are made
//  8 path-cache classes    (the classes on first use) and freed.
//  9 registry mutex        Every object freed under the locks above reaches
//                          it; notifications go out after it is left.
// 10 unique-name pool      Released unique names, under the registry mutex.
// 11 path table mutex      Ids of folders; never held across the disk.
// 12 clock-list mutex      A scheduler's clock list (never two at once);
//                          setting and unsetting clocks anywhere above.
// 13 main-thread queue     Queue elements set from clock functions and
//                          clock-list changes.
// 14 redraw queue region   The last: it takes only the list's own lock.
//
// The names printed are in lockrank.cpp beside a flag for ranks whose
// instances nest.
#ifndef KIV_KERNEL_BASE_LOCKRANK_H
#define KIV_KERNEL_BASE_LOCKRANK_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "kernel/base/kiv_assert.h"

enum lockrank : unsigned char {
    LOCKRANK_NONE = 0,
    LOCKRANK_CLASSBUILD,
    LOCKRANK_POLL,
    LOCKRANK_GLOBALSYMBOL,
    LOCKRANK_DICTIONARY,
    LOCKRANK_CONVERSION,
    LOCKRANK_PATHCACHE_GLOBAL,
    LOCKRANK_PATHCACHE_TABLES,
    LOCKRANK_PATHCACHE_CLASSES,
    LOCKRANK_REGISTRY,
    LOCKRANK_UNIQUENAMES,
    LOCKRANK_PATHTABLE,
    LOCKRANK_CLOCKLIST,
    LOCKRANK_QUEUE,
    LOCKRANK_REDRAWQUEUE,
    LOCKRANK_COUNT
};

// The rank's name as failures print it ("" for none).
const char *lockrank_name(lockrank rank);

#if KIV_CHECKS

// The per-thread list of ranked locks held: a small fixed array, so taking
// and giving a lock touches only it and never allocates or locks. Locks nest
// only a few deep; past the array's end locks are counted but not recorded,
// which only ever loses checks.
constexpr int kLockrankMaxHeld = 24;

// Trivial, so no guard makes it on first use. The locks and their ranks
// in two arrays, entry i of each one lock taken: an array of pairs would
// pad each rank to a word, and the list sits in the library's static
// thread block, which must stay small for a host that loads it late.
struct lockrank_list {
    const void *locks[kLockrankMaxHeld];
    lockrank ranks[kLockrankMaxHeld];
    int count;
    int overflow;  // acquisitions past the array's end, not recorded
};

// Every lock taken and given reads these: addressed directly in the static
// thread block (the library is loaded with the program), not through the
// loader's look-up, and inline, so the checks cost a few loads and stores.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local lockrank_list t_lockrank_held;
[[gnu::tls_model("initial-exec")]] extern constinit thread_local char t_lockrank_self;

// The slow paths of the checks below (in lockrank.cpp).
void lockrank_check_against(const void *lock, lockrank rank);
void lockrank_pop_search(const void *lock);

// This thread's mark in owner words: never 0, distinct for every live
// thread.
inline uintptr_t lockrank_self() { return reinterpret_cast<uintptr_t>(&t_lockrank_self); }

// Before a blocking acquisition of a ranked lock that this thread does not
// hold yet: aborts, naming both locks, when a lock it holds forbids it.
inline void lockrank_check(const void *lock, lockrank rank)
{
    if (rank == LOCKRANK_NONE)
        return;
    const lockrank_list &list = t_lockrank_held;
    for (int i = 0; i < list.count; i++) {
        // Only a lock of the same rank or above may forbid it (re-entered
        // locks and nesting instances are sorted out there).
        if (list.ranks[i] >= rank) {
            lockrank_check_against(lock, rank);
            return;
        }
    }
}

// After the lock was taken (blocking or not): it joins this thread's list.
inline void lockrank_push(const void *lock, lockrank rank)
{
    if (rank == LOCKRANK_NONE)
        return;
    lockrank_list &list = t_lockrank_held;
    if (list.count == kLockrankMaxHeld) {
        list.overflow++;
        return;
    }
    list.locks[list.count] = lock;
    list.ranks[list.count++] = rank;
}

// Before the lock is released: it leaves this thread's list (the latest
// entry of it, when taken more than once).
inline void lockrank_pop(const void *lock, lockrank rank)
{
    if (rank == LOCKRANK_NONE)
        return;
    lockrank_list &list = t_lockrank_held;
    // Locks are mostly given back in the reverse order of taking.
    if (list.count > 0 && list.locks[list.count - 1] == lock) {
        list.count--;
        return;
    }
    lockrank_pop_search(lock);
}

// Whether the lock is on this thread's list.
bool lockrank_holds(const void *lock);
// Test-only: forgets this thread's list (a death test's child that took
// locks in the wrong order on purpose never gets here; others may).
void lockrank_test_reset();

// The checked forms of the standard locks: the same interface (so
// std::lock_guard, std::unique_lock and std::shared_lock work on them), a
// rank given at construction, an owner word for KIV_ASSERT_HELD, and the
// order checked on every acquisition.
class CheckedMutex {
public:
    explicit CheckedMutex(lockrank rank) : rank_(rank) {}
    CheckedMutex(const CheckedMutex &) = delete;
    CheckedMutex &operator=(const CheckedMutex &) = delete;

    void lock()
    {
        lockrank_check(this, rank_);
        mutex_.lock();
        taken();
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
        taken();
        return true;
    }
    void unlock()
    {
        lockrank_pop(this, rank_);
        owner_.store(0, std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool held() const { return owner_.load(std::memory_order_relaxed) == lockrank_self(); }

private:
    void taken()
    {
        owner_.store(lockrank_self(), std::memory_order_relaxed);
        lockrank_push(this, rank_);
    }

    std::mutex mutex_;
    std::atomic<uintptr_t> owner_{0};
    lockrank rank_;
};

class CheckedRecursiveMutex {
public:
    explicit CheckedRecursiveMutex(lockrank rank) : rank_(rank) {}
    CheckedRecursiveMutex(const CheckedRecursiveMutex &) = delete;
    CheckedRecursiveMutex &operator=(const CheckedRecursiveMutex &) = delete;

    void lock()
    {
        if (!held())
            lockrank_check(this, rank_);
        mutex_.lock();
        taken();
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
        taken();
        return true;
    }
    void unlock()
    {
        if (--depth_ == 0) {
            lockrank_pop(this, rank_);
            owner_.store(0, std::memory_order_relaxed);
        }
        mutex_.unlock();
    }
    bool held() const { return owner_.load(std::memory_order_relaxed) == lockrank_self(); }

private:
    void taken()
    {
        if (depth_++ == 0) {
            owner_.store(lockrank_self(), std::memory_order_relaxed);
            lockrank_push(this, rank_);
        }
    }

    std::recursive_mutex mutex_;
    std::atomic<uintptr_t> owner_{0};
    unsigned depth_ = 0;  // the holder's nesting; the holder alone touches it
    lockrank rank_;
};

// Shared holders have no owner word: held() answers whether this thread
// holds it either way.
class CheckedSharedMutex {
public:
    explicit CheckedSharedMutex(lockrank rank) : rank_(rank) {}
    CheckedSharedMutex(const CheckedSharedMutex &) = delete;
    CheckedSharedMutex &operator=(const CheckedSharedMutex &) = delete;

    void lock() { acquire([this] { mutex_.lock(); }); }
    bool try_lock() { return tried(mutex_.try_lock()); }
    void unlock()
    {
        lockrank_pop(this, rank_);
        mutex_.unlock();
    }
    void lock_shared() { acquire([this] { mutex_.lock_shared(); }); }
    bool try_lock_shared() { return tried(mutex_.try_lock_shared()); }
    void unlock_shared()
    {
        lockrank_pop(this, rank_);
        mutex_.unlock_shared();
    }
    bool held() const { return lockrank_holds(this); }

private:
    template <typename Take>
    void acquire(Take take)
    {
        lockrank_check(this, rank_);
        take();
        lockrank_push(this, rank_);
    }
    bool tried(bool taken)
    {
        if (taken)
            lockrank_push(this, rank_);
        return taken;
    }

    std::shared_mutex mutex_;
    lockrank rank_;
};

#else

// Unchecked builds: the standard locks themselves.
class CheckedMutex : public std::mutex {
public:
    explicit CheckedMutex(lockrank) {}
};
class CheckedRecursiveMutex : public std::recursive_mutex {
public:
    explicit CheckedRecursiveMutex(lockrank) {}
};
class CheckedSharedMutex : public std::shared_mutex {
public:
    explicit CheckedSharedMutex(lockrank) {}
};

#endif

#endif
