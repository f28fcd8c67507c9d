// The failure path of the kernel's checks: one line to the system log and
// to standard error (the console may be what broke), then abort.
#include "kernel/base/kiv_assert.h"

#if KIV_CHECKS

#include <cstdio>
#include <cstdlib>

#include "kiv/syslog.h"

namespace kiv_assert_detail {

void fail(const char *what, const char *file, int line)
{
    cpost("%s:%d: assertion failed: %s\n", file, line, what);
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, what);
    std::abort();
}

void fail_mainthread(const char *function, const char *file, int line)
{
    cpost("%s:%d: assertion failed: on the main thread (%s)\n", file, line, function);
    std::fprintf(stderr, "%s:%d: assertion failed: on the main thread (%s)\n", file, line, function);
    std::abort();
}

}  // namespace kiv_assert_detail

#endif
