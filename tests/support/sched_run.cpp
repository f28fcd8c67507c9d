/*
 * Drives the scheduler from the test's own thread: the resets put its shared state back, and each
 * poll is told its time. run_at builds on poll_at, setting a clock for t and polling at that same
 * t. SchedulerThread runs code on a separate thread, which on_scheduler_thread starts and joins
 * before it returns.
 */
#include "tests/support/sched_run.h"

#include <utility>

#include "kernel/sched/itm_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/systhread.h"
#include "tests/support/as_method.h"

namespace kivtest {

namespace {

struct Job {
    std::function<void()> fn;
};

void job_fire(Job *j) { j->fn(); }

}  // namespace

void sched_reset()
{
    scheduler_test_reset();
    sched_test_reset();
    qelem_test_reset();
}

t_itm *transport_start()
{
    sched_reset();
    itm_test_reset();
    return itm_getglobal();
}

void transport_stop()
{
    itm_test_reset();
    sched_reset();
}

void queues_start()
{
    defer_init();
    sysqelem_initclass();
    scheduler_init();
    qelem_test_reset();
    sysqelem_test_reset();
}

SchedulerThread::SchedulerThread(std::function<void()> fn) : fn_(std::move(fn))
{
    // When creation fails thread_ stays null: fn never runs and join() does nothing.
    t_systhread thread = nullptr;
    if (systhread_create(run, this, 0, 0, 0, &thread) == 0)
        thread_ = thread;
}

void *SchedulerThread::run(void *self)
{
    systhread_timerstacksetup();
    static_cast<SchedulerThread *>(self)->fn_();
    return nullptr;
}

void SchedulerThread::join()
{
    if (thread_)
        systhread_join(static_cast<t_systhread>(thread_), nullptr);
    thread_ = nullptr;
}

void on_scheduler_thread(std::function<void()> fn) { SchedulerThread(std::move(fn)).join(); }

void poll_at(double t) { sched_takepoll(1, &t); }

void run_at(double t, std::function<void()> fn)
{
    // The clock keeps the address of this local, so it must be freed before the function returns.
    Job job{std::move(fn)};
    t_clock *c = clock_new(&job, dispatch_as_method(job_fire));
    clock_fset(c, t);
    poll_at(t);
    object_free(c);
}

}  // namespace kivtest
