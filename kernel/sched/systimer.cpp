// The timer clock: milliseconds since the first reading of the host's
// monotonic clock, readable from any thread without a lock and movable so it
// can follow an outside audio framework's time. Also the takeover actions
// that keep it in step with that framework.
#include "kiv/systimer.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define KIV_SYSTIMER_COUNTER 1
#else
#define KIV_SYSTIMER_COUNTER 0
#endif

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

// ---- The bound from the processor's counter -----------------------------------------
//
// Reading the host clock is a system-library call that reads the
// processor's time-stamp counter and scales it (on a virtual machine,
// through the hypervisor's clock page); the counter alone costs a fraction.
// Where it ticks at a constant rate through sleep and frequency changes, the
// ticks since this thread last read the host clock, at a rate a little
// faster than the counter's, bound the time passed from above. A bound is
// all a caller that wants only to know whether a moment has come needs; a
// counter that went back, jumped or is not yet calibrated gives no bound,
// and the caller reads the host clock.

#if KIV_SYSTIMER_COUNTER

bool counter_invariant()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u)
        return false;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d))
        return false;
    return (d & (1u << 8)) != 0;
}

// The first pairing of the counter and the host clock, which a pairing
// 50 ms or more later measures the tick against: written once, by the
// thread that claims it, before the state says it is there.
std::atomic<int> s_calibstate{0};  // 0 none, 1 being written, 2 there
uint64_t s_calibtick = 0;
long long s_calibns = 0;
constexpr long long kCalibrateAfterNs = 50000000;

// Slack for the counter being read a little out of order with the host
// clock, and for threads on processors whose counters differ slightly.
constexpr long long kBoundSlackNs = 20000;

bool counter_fit()
{
    static const bool fit = counter_invariant();
    return fit;
}

// A host-clock reading, paired with the counter for this thread's later
// bounds (and for the calibration while the tick is not yet measured).
long long monotonic_ns_anchored()
{
    if (!counter_fit())
        return monotonic_ns();
    uint64_t epoch = g_systimer_words.epoch.load(std::memory_order_acquire);
    uint64_t tick = __rdtsc();
    long long ns = monotonic_ns();
    long long origin = clock_origin().load(std::memory_order_acquire);
    t_systimer_anchor = systimer_anchor{tick, static_cast<double>(ns - origin + kBoundSlackNs) * 1e-6, epoch};
    if (g_systimer_words.boundtick.load(std::memory_order_relaxed) == 0) {
        int state = s_calibstate.load(std::memory_order_acquire);
        if (state == 0) {
            if (s_calibstate.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
                s_calibtick = tick;
                s_calibns = ns;
                s_calibstate.store(2, std::memory_order_release);
            }
        } else if (state == 2 && ns - s_calibns >= kCalibrateAfterNs && tick > s_calibtick) {
            // A counter that went back since gives no tick, and no bound
            // is ever used.
            double tickns = static_cast<double>(ns - s_calibns) / static_cast<double>(tick - s_calibtick);
            if (tickns > 0.01 && tickns < 100)
                g_systimer_words.boundtick.store(tickns * 1.02 * 1e-6, std::memory_order_relaxed);
        }
    }
    return ns;
}

#else

long long monotonic_ns_anchored() { return monotonic_ns(); }

#endif

}  // namespace

systimer_words g_systimer_words;
[[gnu::tls_model("initial-exec")]] constinit thread_local systimer_anchor t_systimer_anchor{0, 0, 0};

double systimer_gettime_read()
{
    long long origin = clock_origin().load(std::memory_order_acquire);
    long long ns = monotonic_ns_anchored();
    return static_cast<double>(ns - origin) * 1e-6;
}

double systimer_currenttime() { return sched_load(s_systimer.currenttime); }

double *systimer_currenttime_ptr() { return &s_systimer.currenttime; }

extern "C" double mactimer_gettime(void) noexcept
{
    long long origin = clock_origin().load(std::memory_order_acquire);
    return static_cast<double>(monotonic_ns_anchored() - origin) * 1e-6;
}

extern "C" void mactimer_settime(double t) noexcept
{
    std::atomic<long long> &origin = clock_origin();
    long long start = origin.load(std::memory_order_acquire);
    double elapsed = static_cast<double>(monotonic_ns() - start) * 1e-6;
    origin.store(start + static_cast<long long>((elapsed - t) * 1e6), std::memory_order_release);
    // Every thread's bound counts from the old zero.
    g_systimer_words.epoch.fetch_add(1, std::memory_order_acq_rel);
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
