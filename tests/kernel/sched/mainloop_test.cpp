// The headless main loop: work handed over from other threads runs on the
// main thread, the queue service is throttled and coalesced, and with
// overdrive the timer thread polls the scheduler itself. Each run is bounded
// by a generous time-out that only guards against a hang; the assertions
// never depend on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/mainloop.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "tests/support/as_method.h"
#include "tests/support/sched_run.h"

namespace {

constexpr double kHang = 20000;  // ms: a run that lasts this long has hung

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::queues_start();
        mainloop_init();
    }
    void TearDown() override
    {
        qelem_test_reset();
        sysqelem_test_reset();
        sched_test_reset();
    }
};

struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> mainthread{false};
    std::atomic<t_atom_long> value{0};
};
Seen g_seen;

void note_and_stop(void *, t_symbol *, long argc, t_atom *argv)
{
    g_seen.mainthread = systhread_ismainthread() != 0;
    g_seen.value = argc > 0 ? atom_getlong(argv) : -1;
    g_seen.calls.fetch_add(1);
    mainloop_stop();
}

TEST_F(MainLoopTest, DeferFromAWorkerRunsOnTheMainThread)
{
    g_seen.calls = 0;
    std::thread worker([] {
        t_atom a;
        atom_setlong(&a, 123);
        EXPECT_NE(defer(nullptr, dispatch_as_method(note_and_stop), nullptr, 1, &a), nullptr);
    });
    EXPECT_EQ(mainloop_run(kHang), 0) << "stopped by the deferred call";
    worker.join();
    EXPECT_EQ(g_seen.calls.load(), 1);
    EXPECT_TRUE(g_seen.mainthread.load());
    EXPECT_EQ(g_seen.value.load(), 123);
}

// The should-stop hook is asked once per queue service: it counts them.
std::atomic<int> g_services{0};
long count_service()
{
    g_services.fetch_add(1);
    return 0x100;  // only the low byte counts: this is "go on"
}

void stop_loop(void *) { mainloop_stop(); }

TEST_F(MainLoopTest, TwoHundredFiftyElementsTakeThreeServicesAtThrottle100)
{
    std::vector<t_qelem *> elements;
    for (int i = 0; i < 249; ++i) {
        elements.push_back(qelem_new(nullptr, nullptr));
        qelem_set(elements.back());
    }
    elements.push_back(qelem_new(nullptr, dispatch_as_method(stop_loop)));
    qelem_set(elements.back());
    g_services = 0;
    sched_set_schedshouldstopmethod(count_service);
    EXPECT_EQ(mainloop_run(kHang), 0);
    sched_set_schedshouldstopmethod(nullptr);
    EXPECT_EQ(g_services.load(), 3);
    for (t_qelem *q : elements)
        qelem_free(q);
}

// Triggers that arrive together coalesce into one service; a trigger during
// the service gets one more.
int g_stop_at = 0;
bool g_trigger_during = false;
long count_and_maybe_stop()
{
    int n = g_services.fetch_add(1) + 1;
    if (g_trigger_during && n == 1)
        qelem_trigger();
    if (n == g_stop_at)
        mainloop_stop();
    return 0;
}

TEST_F(MainLoopTest, TriggersCoalesceAndOneDuringAServiceIsServedAfterIt)
{
    // Serve the start-up triggers first.
    defer_low(nullptr, dispatch_as_method(stop_loop), nullptr, 0, nullptr);
    EXPECT_EQ(mainloop_run(kHang), 0);
    sched_set_schedshouldstopmethod(count_and_maybe_stop);
    g_services = 0;
    g_stop_at = 1;
    g_trigger_during = false;
    std::thread other([] { qelem_trigger(); });
    other.join();
    qelem_trigger();
    qelem_trigger();
    EXPECT_EQ(mainloop_run(kHang), 0);
    mainloop_run(30);  // a second service would have come 2 ms later
    EXPECT_EQ(g_services.load(), 1);

    g_services = 0;
    g_stop_at = 2;
    g_trigger_during = true;
    qelem_trigger();
    EXPECT_EQ(mainloop_run(kHang), 0);
    EXPECT_EQ(g_services.load(), 2);
    sched_set_schedshouldstopmethod(nullptr);
}

TEST_F(MainLoopTest, AStopBeforeTheRunEndsItAtOnceAndTimeOutsReturnOne)
{
    mainloop_stop();
    EXPECT_EQ(mainloop_run(kHang), 0);
    EXPECT_EQ(mainloop_run(5), 1);
}

// Scheduled calls reach the main thread by either road: polled by the
// loop's poll handler, or polled on the timer thread (overdrive) and handed
// over with a deferred call.
std::atomic<bool> g_timerthread{false};
void note_thread_and_stop(void *, t_symbol *, long, t_atom *)
{
    g_timerthread = systhread_istimerthread() != 0;
    g_seen.mainthread = systhread_ismainthread() != 0;
    g_seen.calls.fetch_add(1);
    mainloop_stop();
}

TEST_F(MainLoopTest, ScheduledCallsArePolledByTheLoopOrByTheTimerThreadInOverdrive)
{
    systimer_start(0);
    for (long overdrive : {0L, 1L}) {
        mainloop_setoverdrive(overdrive);
        g_seen.calls = 0;
        g_timerthread = false;
        schedule_delay(nullptr, dispatch_as_method(note_thread_and_stop), 5, nullptr, 0, nullptr);
        EXPECT_EQ(mainloop_run(kHang), 0) << "overdrive " << overdrive;
        EXPECT_EQ(g_seen.calls.load(), 1);
        EXPECT_EQ(g_timerthread.load(), overdrive != 0) << "overdrive " << overdrive;

        g_seen.calls = 0;
        schedule_defer(nullptr, dispatch_as_method(note_thread_and_stop), 5, nullptr, 0, nullptr);
        EXPECT_EQ(mainloop_run(kHang), 0) << "overdrive " << overdrive;
        EXPECT_TRUE(g_seen.mainthread.load()) << "the defer form always ends on the main thread";
    }
    mainloop_setoverdrive(0);
    systimer_stop();
}

// Serving until idle: queued work runs, work it queues runs too, and a
// clock still waiting keeps the loop serving until it has fired (or the
// time is up when nothing polls).
void note_and_queue_more(void *, t_symbol *, long argc, t_atom *)
{
    g_seen.calls.fetch_add(1);
    if (argc == 0) {
        t_atom a;
        atom_setlong(&a, 1);
        defer_low(nullptr, dispatch_as_method(note_and_queue_more), nullptr, 1, &a);
    }
}

TEST_F(MainLoopTest, RunningUntilIdleServesWhatIsQueuedAndWaitsForClocks)
{
    g_seen.calls = 0;
    defer_low(nullptr, dispatch_as_method(note_and_queue_more), nullptr, 0, nullptr);
    EXPECT_EQ(mainloop_run_untilidle(kHang), 2);
    EXPECT_EQ(g_seen.calls.load(), 2);
    EXPECT_EQ(mainloop_run_untilidle(kHang), 2) << "nothing left to do";

    // Without a timer thread nobody polls: the waiting clock holds the loop
    // until the time is up.
    schedule_delay(nullptr, dispatch_as_method(note_and_queue_more), 1, nullptr, 0, nullptr);
    EXPECT_EQ(mainloop_run_untilidle(20), 1);

    systimer_start(0);
    g_seen.calls = 0;
    EXPECT_EQ(mainloop_run_untilidle(kHang), 2);
    EXPECT_EQ(g_seen.calls.load(), 2) << "the clock's call and the call it queued";
    systimer_stop();
}

}  // namespace
