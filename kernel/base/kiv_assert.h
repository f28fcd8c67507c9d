// Debug-build checks of the kernel's invariants and thread rules. A failed
// check writes file, line and condition to the system log and standard error
// and aborts; with NDEBUG (release builds) the checks compile to nothing and
// their conditions are not evaluated (only named, so a variable used by a
// check alone raises no unused warning).
#ifndef KIV_KERNEL_BASE_KIV_ASSERT_H
#define KIV_KERNEL_BASE_KIV_ASSERT_H

#ifdef NDEBUG

#define KIV_ASSERT(cond) ((void)sizeof((cond) ? 1 : 0))
#define KIV_ASSERT_MAIN_THREAD() ((void)0)

#else

#include <cstdio>
#include <cstdlib>

#include "kernel/base/systhread_internal.h"
#include "kiv/syslog.h"

namespace kiv_assert_detail {

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    cpost("%s:%d: assertion failed: %s\n", file, line, what);
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace kiv_assert_detail

#define KIV_ASSERT(cond) \
    ((cond) ? (void)0 : kiv_assert_detail::fail(#cond, __FILE__, __LINE__))
#define KIV_ASSERT_MAIN_THREAD() \
    (systhread_mainthread_ok() ? (void)0 \
                               : kiv_assert_detail::fail("on the main thread", __FILE__, __LINE__))

#endif

#endif
