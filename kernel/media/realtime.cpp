// Real-time scheduling requests, and the scheduler's timer thread asking
// for it through its seam.
#include "kernel/media/realtime.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>

#include "kernel/host.h"
#include "kernel/sched/sched_internal.h"

int mach_set_realtime(uint64_t, uint64_t, uint64_t)
{
    sched_param param{};
    param.sched_priority = (sched_get_priority_min(SCHED_RR) + sched_get_priority_max(SCHED_RR)) / 2;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) {
        std::fputs("set_realtime() failed.\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

uint64_t milliseconds_to_nanoseconds(double milliseconds)
{
    const double ns = milliseconds * 1000000.0;
    if (!(ns > 0))
        return 0;
    if (ns >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(ns);
}

void mach_dump_realtime_constraints(const char *) {}

namespace {

long timer_realtime(double period, double computation, double constraint)
{
    return mach_set_realtime(static_cast<uint64_t>(period), static_cast<uint64_t>(computation),
                             static_cast<uint64_t>(constraint));
}

}  // namespace

void realtime_install_timerhook() { systimer_set_realtimehook(timer_realtime); }

// Before the kernel's start, which starts the timer thread: only a pointer
// is stored.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SERVICES + 76, realtime_install_timerhook);
