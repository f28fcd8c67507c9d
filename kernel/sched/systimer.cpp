// The timer clock. The timer thread and the scheduler join this family; the
// clock comes first because locks, random seeds and start-up timing read it.
#include "kiv/systimer.h"

#include <time.h>

#include <atomic>

namespace {

long long monotonic_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct SystimerState {
    std::atomic<long long> origin_ns{0};  // the first reading; 0 until then
};

SystimerState s_systimer;

}  // namespace

extern "C" double systimer_gettime(void)
{
    long long now = monotonic_ns();
    long long origin = s_systimer.origin_ns.load(std::memory_order_acquire);
    if (origin == 0) {
        long long expected = 0;
        s_systimer.origin_ns.compare_exchange_strong(expected, now, std::memory_order_acq_rel);
        origin = s_systimer.origin_ns.load(std::memory_order_acquire);
    }
    return static_cast<double>(now - origin) * 1e-6;
}
