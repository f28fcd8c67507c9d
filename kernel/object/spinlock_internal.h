// A lock held for a few dozen instructions at a time: a waiter spins,
// yielding while the holder works, rather than sleeps, as a mutex's calls
// cost more than what it guards. Nothing that could take it again may be
// called under it: a thread taking it twice would spin for ever (checked).
// Each lock names its own tag, so that each has its own record of whether
// this thread holds it.
#ifndef KIV_KERNEL_OBJECT_SPINLOCK_INTERNAL_H
#define KIV_KERNEL_OBJECT_SPINLOCK_INTERNAL_H

#include <atomic>
#include <thread>

#include "kernel/base/kiv_assert.h"

template <typename Tag>
class SpinLock {
public:
    void lock()
    {
#if KIV_CHECKS
        KIV_ASSERT(!t_holding);
#endif
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
#if KIV_CHECKS
        t_holding = true;
#endif
    }

    void unlock()
    {
#if KIV_CHECKS
        t_holding = false;
#endif
        m_held.store(false, std::memory_order_release);
    }

#if KIV_CHECKS
    // Whether this thread holds it.
    static bool held_here() { return t_holding; }
#endif

private:
    std::atomic<bool> m_held{false};
#if KIV_CHECKS
    // Addressed directly in the static thread block: most frees read it.
    [[gnu::tls_model("initial-exec")]] static inline thread_local bool t_holding = false;
#endif
};

#endif
