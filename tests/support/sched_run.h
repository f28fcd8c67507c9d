// Driving the scheduler by hand: a clean scheduler for each test, polling
// as if at a chosen time, running code inside a clock function at a chosen
// time, and probes whose clocks record their firings.
#ifndef KIV_TESTS_SUPPORT_SCHED_RUN_H
#define KIV_TESTS_SUPPORT_SCHED_RUN_H

#include <deque>
#include <functional>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kiv/clock.h"
#include "kiv/itm.h"
#include "tests/support/as_method.h"

namespace kivtest {

// The scheduler family's test-only resets: schedulers, the clock lists
// and the low-priority queue, in the order they depend on each other.
void sched_reset();

// A clean scheduler and transports for a test of musical time: gives the
// global transport. transport_stop resets both again after the test.
t_itm *transport_start();
void transport_stop();

// Starts the deferred queues (the main thread's and the system's) and the
// scheduler, with both queues empty.
void queues_start();

// One poll of the scheduler, as if the time were t.
void poll_at(double t);

// Runs fn inside a clock function that a poll at time t fires.
void run_at(double t, std::function<void()> fn);

// A thread of the kernel's that counts as a scheduler thread: its time
// readings are the schedulers' own, and the kernel frees what it keeps for
// the thread (its send record) when the thread ends. Runs fn; joined by
// join() or the destructor.
class SchedulerThread {
public:
    explicit SchedulerThread(std::function<void()> fn);
    ~SchedulerThread() { join(); }
    SchedulerThread(const SchedulerThread &) = delete;
    SchedulerThread &operator=(const SchedulerThread &) = delete;
    void join();

private:
    static void *run(void *self);
    std::function<void()> fn_;
    void *thread_ = nullptr;
};

// Runs fn on such a thread and waits for it.
void on_scheduler_thread(std::function<void()> fn);

// The ids of recorded firings, in the order they fired.
template <typename Firing>
std::vector<int> ids_of(const std::vector<Firing> &fired)
{
    std::vector<int> ids;
    for (const Firing &f : fired)
        ids.push_back(f.id);
    return ids;
}

// A new probe with the id and a clock that calls fire(probe). A deque keeps
// the earlier probes where they are: their clocks point at them. The test
// frees the clocks.
template <typename Probe>
Probe *probe_add(std::deque<Probe> &probes, int id, void (*fire)(Probe *))
{
    probes.push_back(Probe{});
    Probe *p = &probes.back();
    p->id = id;
    p->clock = clock_new(p, dispatch_as_method(fire));
    return p;
}

}  // namespace kivtest

#endif
