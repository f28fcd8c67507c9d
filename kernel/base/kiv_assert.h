// Checks of the kernel's invariants, thread rules and lock rules. They are
// compiled in whenever KIV_CHECKS is non-zero, which is every build CI runs
// (release-style and sanitizer builds alike): they do not follow NDEBUG. A
// failed check writes what failed to the system log and standard error and
// aborts. With KIV_CHECKS 0 they compile to nothing and their conditions
// are not evaluated (only named, so a variable used by a check alone raises
// no unused warning).
//
// KIV_ASSERT(cond)          the condition holds
// KIV_ASSERT_MAIN_THREAD()  the caller is on the main thread (or no main
//                           thread is recorded yet); the message names the
//                           function
// KIV_ASSERT_HELD(lock)     the calling thread holds the lock: a systhread
//                           mutex or critical region (null or -1 standing
//                           for the global region, as critical_enter reads
//                           it), or one of the checked C++ locks of
//                           kernel/base/lockrank.h
#ifndef KIV_KERNEL_BASE_KIV_ASSERT_H
#define KIV_KERNEL_BASE_KIV_ASSERT_H

#ifndef KIV_CHECKS
#define KIV_CHECKS 1
#endif

#if KIV_CHECKS

#include "kernel/base/systhread_internal.h"

namespace kiv_assert_detail {

// Writes "file:line: assertion failed: what" and aborts.
[[noreturn]] void fail(const char *what, const char *file, int line);
// Writes "file:line: assertion failed: on the main thread (function)" and
// aborts.
[[noreturn]] void fail_mainthread(const char *function, const char *file, int line);

inline bool held(void *lock) { return systhread_lock_heldbyself(lock); }

template <typename Lock>
    requires requires(const Lock &l) { l.held(); }
bool held(const Lock &lock)
{
    return lock.held();
}

}  // namespace kiv_assert_detail

#define KIV_ASSERT(cond) \
    ((cond) ? (void)0 : kiv_assert_detail::fail(#cond, __FILE__, __LINE__))
#define KIV_ASSERT_MAIN_THREAD() \
    (systhread_mainthread_ok() ? (void)0 : kiv_assert_detail::fail_mainthread(__func__, __FILE__, __LINE__))
#define KIV_ASSERT_HELD(lock) \
    (kiv_assert_detail::held(lock) ? (void)0 : kiv_assert_detail::fail("held: " #lock, __FILE__, __LINE__))

#else

#define KIV_ASSERT(cond) ((void)sizeof((cond) ? 1 : 0))
#define KIV_ASSERT_MAIN_THREAD() ((void)0)
#define KIV_ASSERT_HELD(lock) ((void)sizeof(((void)(lock), 0)))

#endif

#endif
