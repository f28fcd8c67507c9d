// The timer clock: milliseconds since the first reading of the host's
// monotonic clock, readable from any thread without a lock and movable so it
// can follow an outside audio framework's time. Also the takeover actions
// that keep it in step with that framework.
#include "kiv/systimer.h"

#include <time.h>

#include <atomic>
#include <cmath>

#include "kernel/sched/sched_internal.h"
#include "kiv/scheduler.h"

namespace {

long long monotonic_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct SystimerState {
    // The time the timer thread last stored before a poll; sched_poll polls
    // at it. Written by the timer thread and systimer_settime.
    double currenttime = 0;
};

SystimerState s_systimer;

// The zero of the timer clock: the host clock's first reading, taken once
// (thread-safe static initialisation), moved only by mactimer_settime.
std::atomic<long long> &clock_origin()
{
    static std::atomic<long long> origin{monotonic_ns()};
    return origin;
}

}  // namespace

double systimer_currenttime() { return sched_load(s_systimer.currenttime); }

double *systimer_currenttime_ptr() { return &s_systimer.currenttime; }

extern "C" double mactimer_gettime(void) noexcept
{
    long long origin = clock_origin().load(std::memory_order_acquire);
    return static_cast<double>(monotonic_ns() - origin) * 1e-6;
}

extern "C" void mactimer_settime(double t) noexcept
{
    std::atomic<long long> &origin = clock_origin();
    long long start = origin.load(std::memory_order_acquire);
    double elapsed = static_cast<double>(monotonic_ns() - start) * 1e-6;
    origin.store(start + static_cast<long long>((elapsed - t) * 1e6), std::memory_order_release);
    // The waiting timer thread's wake-up was reckoned on the clock before
    // the move.
    systimer_forget_wakeup();
}

extern "C" double systimer_gettime(void) noexcept { return mactimer_gettime(); }

extern "C" void systimer_settime(double t) noexcept
{
    sched_store(s_systimer.currenttime, t);
    mactimer_settime(t);
}

extern "C" void systimer_pollaction(void) noexcept { sched_poll(0); }

extern "C" void systimer_notifystartiovector(void) noexcept
{
    double takeover = sched_takeovertime();
    if (std::fabs(systimer_gettime() - takeover) > 1.0)
        systimer_settime(takeover);
}

extern "C" void systimer_takeaction(void) noexcept
{
    if (!sched_overdrive())
        return;
    double takeover = sched_takeovertime();
    if (std::fabs(systimer_gettime() - takeover) > 100.0)
        systimer_settime(takeover);
    // A clock function may move the takeover time (scheduler_settime with
    // no scheduler); the driver's time is put back afterwards.
    double polltime = takeover;
    sched_takepoll(0, &polltime);
    sched_store(sched_takeover_record()->time, takeover);
}
