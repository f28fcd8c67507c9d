// The timer clock and the timer thread: moving the clock, overdrive polls
// on the timer thread, main-thread polls asked for through the trigger hook,
// waking a sleeping thread, starting and stopping, and the takeover actions.
// Nothing here asserts how fast: waits are bounded only so a broken wake-up
// fails instead of hanging.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "kernel/media/realtime.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/clock.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "tests/support/sched_run.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/thread_names.h"

namespace {

using namespace std::chrono_literals;

// Firings recorded from whichever thread polls.
struct Record {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> ids;
    std::vector<double> fires;
    std::vector<bool> ontimer;
};

Record g_record;

struct Probe {
    int id = 0;
    t_clock *clock = nullptr;
};

void probe_fire(Probe *p)
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    g_record.ids.push_back(p->id);
    g_record.fires.push_back(p->clock->c_firetime);
    g_record.ontimer.push_back(systhread_istimerthread() != 0);
    g_record.changed.notify_all();
}

size_t fired_count()
{
    std::lock_guard<std::mutex> hold(g_record.lock);
    return g_record.ids.size();
}

// Waits until n clocks have fired; false when they have not within the
// bound (far longer than any correct wake-up needs).
bool wait_fired(size_t n, std::chrono::milliseconds bound = 3000ms)
{
    std::unique_lock<std::mutex> hold(g_record.lock);
    return g_record.changed.wait_for(hold, bound, [n] { return g_record.ids.size() >= n; });
}

void set_overdrive(bool on) { std::atomic_ref<char>(g_kiv_preempt).store(on ? 1 : 0); }

class TimerThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sched_init();
        scheduler_test_reset();
        sched_test_reset();
        std::lock_guard<std::mutex> hold(g_record.lock);
        g_record.ids.clear();
        g_record.fires.clear();
        g_record.ontimer.clear();
    }

    void TearDown() override
    {
        systimer_test_reset();
        for (Probe &p : probes_)
            object_free(p.clock);
        scheduler_test_reset();
        sched_test_reset();
    }

    Probe *probe(int id)
    {
        return kivtest::probe_add(probes_, id, probe_fire);
    }

    std::deque<Probe> probes_;
};

TEST_F(TimerThreadTest, SettingTheClockMovesItsReadingFromThenOn)
{
    double before = systimer_gettime();
    systimer_settime(before + 1000);
    double after = systimer_gettime();
    EXPECT_GE(after, before + 1000);
    EXPECT_LT(after, before + 1000 + 1000);
    EXPECT_EQ(systimer_currenttime(), before + 1000);
    systimer_settime(before);
    EXPECT_LT(systimer_gettime(), before + 1000);
    EXPECT_EQ(systimer_setinterval(0.5), 0.5);
}

// Clocks are set well ahead of their time, so all are pending together and
// their order is the one to check.
TEST_F(TimerThreadTest, WithOverdriveTheTimerThreadRunsClocksSetFromAnyThreadInOrder)
{
    set_overdrive(true);
    systimer_start(0);
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    for (int i = 0; i < kThreads * kEach; i++)
        probe(i);
    std::vector<std::thread> setters;
    for (int t = 0; t < kThreads; t++) {
        setters.emplace_back([this, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 7));
            for (int i = 0; i < kEach; i++)
                clock_fdelay(probes_[t * kEach + i].clock, 100 + static_cast<double>(rng() % 40));
        });
    }
    for (std::thread &t : setters)
        t.join();
    ASSERT_TRUE(wait_fired(kThreads * kEach));
    std::lock_guard<std::mutex> hold(g_record.lock);
    for (size_t i = 1; i < g_record.fires.size(); i++)
        EXPECT_LE(g_record.fires[i - 1], g_record.fires[i]);
    for (bool ontimer : g_record.ontimer)
        EXPECT_TRUE(ontimer);
}

// A clock set a few ms ahead while the thread sleeps its longest wait wakes
// it: it fires long before the 5 s wait would have ended.
TEST_F(TimerThreadTest, ANewFirstClockWakesTheSleepingThread)
{
    set_overdrive(true);
    systimer_start(0);
    std::this_thread::sleep_for(20ms);  // asleep on an empty list
    clock_fdelay(probe(1)->clock, 3);
    EXPECT_TRUE(wait_fired(1));
}

// The thread is woken only for a clock due before it would wake anyway; a
// clock due earlier than the pending wake-up must still wake it, also after
// a later one was set without waking it.
TEST_F(TimerThreadTest, AClockDueBeforeThePendingWakeUpStillWakesTheThread)
{
    set_overdrive(true);
    systimer_start(0);
    clock_fdelay(probe(1)->clock, 4000);
    std::this_thread::sleep_for(20ms);  // asleep until the first clock
    clock_fdelay(probe(2)->clock, 4500);
    clock_fdelay(probe(3)->clock, 3);
    ASSERT_TRUE(wait_fired(1));
    std::lock_guard<std::mutex> hold(g_record.lock);
    EXPECT_EQ(g_record.ids, std::vector<int>{3});
}

// Moving the timer clock forward makes the sleeping thread's reckoning of
// its wake-up stale: a new first clock must wake it all the same.
TEST_F(TimerThreadTest, AfterTheClockMovesANewFirstClockStillWakesTheThread)
{
    set_overdrive(true);
    systimer_start(0);
    clock_fdelay(probe(1)->clock, 20000);
    std::this_thread::sleep_for(20ms);  // asleep for its longest wait
    double now = systimer_gettime();
    systimer_settime(now + 10000);
    clock_fdelay(probe(2)->clock, 3);
    bool fired = wait_fired(1);
    systimer_settime(systimer_gettime() - 10000);
    EXPECT_TRUE(fired);
    std::lock_guard<std::mutex> hold(g_record.lock);
    EXPECT_EQ(g_record.ids, std::vector<int>{2});
}

// ---- Sets the main thread hands over ----------------------------------------------
//
// While the timer thread waits for a clock, the main thread's sets of
// clocks due no earlier than that are handed over to it instead of taking
// the list mutex. Each case first checks that its sets were handed over,
// so that it tests that way.

// Sets the first clock at `ms` and waits until the sleeping thread's wait
// ends there: gives that time (0 when it did not come to wait), at or after
// which the main thread's sets are handed over.
double sleep_until_first(t_clock *first, double ms)
{
    clock_fdelay(first, ms);
    auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        double wake = systimer_looksby();
        if (wake > systimer_gettime() && wake < systimer_gettime() + ms + 1)
            return wake;
        std::this_thread::yield();
    }
    return 0;
}

bool handed_over() { return g_sched_words.handover.load() != nullptr; }

// Sets due at one time run in the order they were last made, a clock set
// again counting from its last set; the thread's other sets come after the
// main thread's that came first; an unset takes back what was handed over.
TEST_F(TimerThreadTest, SetsHandedOverRunInTheOrderTheyWereLastMade)
{
    set_overdrive(true);
    systimer_start(0);
    double wake = sleep_until_first(probe(0)->clock, 100);
    ASSERT_GT(wake, 0);
    double at = wake + 50;
    t_clock *a = probe(1)->clock;
    t_clock *b = probe(2)->clock;
    t_clock *c = probe(3)->clock;
    t_clock *gone = probe(4)->clock;
    clock_fset(a, at);
    ASSERT_TRUE(handed_over());
    EXPECT_EQ(clock_isset_nolock(a), 1);
    clock_fset(b, at);
    clock_fset(gone, at);
    clock_fset(a, at);
    EXPECT_EQ(clock_isset_nolock(gone), 1);
    clock_unset(gone);
    EXPECT_EQ(clock_isset_nolock(gone), 0);
    std::thread([c, at] { clock_fset(c, at); }).join();
    ASSERT_TRUE(wait_fired(4));
    std::this_thread::sleep_for(20ms);  // nothing more fires
    std::lock_guard<std::mutex> hold(g_record.lock);
    EXPECT_EQ(g_record.ids, (std::vector<int>{0, 2, 1, 3}));
    for (bool ontimer : g_record.ontimer)
        EXPECT_TRUE(ontimer);
}

// A set handed over moves a clock already linked, as any set does: the
// clock runs at its new time only.
TEST_F(TimerThreadTest, ASetHandedOverMovesALinkedClock)
{
    set_overdrive(true);
    systimer_start(0);
    t_clock *moved = probe(1)->clock;
    double wake = sleep_until_first(probe(0)->clock, 100);
    ASSERT_GT(wake, 0);
    clock_fset(moved, wake + 300);  // linked, under the mutex, as the first wait is shorter
    clock_fset(moved, wake + 5000);
    ASSERT_TRUE(handed_over());
    clock_fset(probe(2)->clock, wake + 400);
    ASSERT_TRUE(wait_fired(2));
    std::this_thread::sleep_for(20ms);
    std::lock_guard<std::mutex> hold(g_record.lock);
    EXPECT_EQ(g_record.ids, (std::vector<int>{0, 2}));  // the moved clock not at its old time
}

// The main thread sets ten clocks again and again while the timer thread
// links and runs a clock that sets itself every millisecond: no set is
// lost, so each clock runs once, at its last time; and the main thread's
// readings, taken while the polls move the scheduler's time, never run
// ahead of the timer clock (they did when one paired a poll's new time
// with the previous poll's start).
struct Ticker {
    t_clock *clock = nullptr;
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
};

void ticker_fire(Ticker *t)
{
    t->ticks++;
    if (!t->stop.load())
        clock_fdelay(t->clock, 1);
}

TEST_F(TimerThreadTest, NoSetHandedOverIsLostWhileTheThreadLinksOthers)
{
    set_overdrive(true);
    systimer_start(0);
    Ticker ticker;
    ticker.clock = clock_new(&ticker, dispatch_as_method(ticker_fire));
    clock_fdelay(ticker.clock, 1);
    std::vector<t_clock *> clocks;
    for (int i = 0; i < 10; i++)
        clocks.push_back(probe(i)->clock);
    std::mt19937 rng(99);
    int handed = 0;
    double ahead = 0;
    auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until || ticker.ticks.load() < 20) {
        for (t_clock *c : clocks) {
            clock_fdelay(c, 10000 + static_cast<double>(rng() % 1000));
            handed += handed_over() ? 1 : 0;
        }
        double reading = clock_returntime();
        ahead = std::max(ahead, reading - systimer_gettime());
    }
    EXPECT_GT(handed, 0);
    EXPECT_LT(ahead, 2.0);
    for (t_clock *c : clocks)
        clock_fdelay(c, 20);
    EXPECT_TRUE(wait_fired(clocks.size()));
    ticker.stop.store(true);
    std::this_thread::sleep_for(50ms);  // nothing fires twice
    systimer_stop();                    // the ticker's clock is not running when freed
    object_free(ticker.clock);
    std::lock_guard<std::mutex> hold(g_record.lock);
    std::vector<int> ids = g_record.ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Without overdrive the thread asks for main-thread polls through the
// trigger hook until the main thread has run the due clock.
std::atomic<int> g_triggers{0};
std::mutex g_triggerlock;
std::condition_variable g_triggered;

void trigger_poll()
{
    g_triggers++;
    g_triggered.notify_all();
}

TEST_F(TimerThreadTest, WithoutOverdriveTheThreadAsksTheMainThreadToPoll)
{
    set_overdrive(false);
    sched_set_triggerschedpollmethod(trigger_poll);
    systimer_start(0);
    clock_fdelay(probe(1)->clock, 5);
    // The main thread's handler: poll whenever asked, until the clock ran.
    auto until = std::chrono::steady_clock::now() + 3s;
    while (fired_count() == 0 && std::chrono::steady_clock::now() < until) {
        std::unique_lock<std::mutex> hold(g_triggerlock);
        int seen = g_triggers.load();
        g_triggered.wait_for(hold, 10ms, [seen] { return g_triggers.load() != seen; });
        hold.unlock();
        if (g_triggers.load() != 0)
            sched_poll(1);
    }
    ASSERT_EQ(fired_count(), 1u);
    EXPECT_GT(g_triggers.load(), 0);
    std::lock_guard<std::mutex> hold(g_record.lock);
    EXPECT_FALSE(g_record.ontimer[0]);
}

TEST_F(TimerThreadTest, StartingTwiceAndStoppingTwiceAreHarmlessAndStartBindsTheVectorHook)
{
    set_overdrive(true);
    systimer_start(0);
    systimer_start(0);
    EXPECT_TRUE(systimer_isrunning());
    EXPECT_EQ(reinterpret_cast<void *>(gensym("systimer_notifystartiovector")->s_thing),
              reinterpret_cast<void *>(systimer_notifystartiovector));
    systimer_stop();
    systimer_stop();
    EXPECT_FALSE(systimer_isrunning());
    // Stopped: nothing runs. Started again: the pending clock runs.
    clock_fdelay(probe(1)->clock, 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fired_count(), 0u);
    systimer_start(0);
    EXPECT_TRUE(wait_fired(1));
}

// A realtime request the platform refuses leaves the thread running; the
// refusal is logged with "--log" (the start-up log switch) only.
long refuse_realtime(double, double, double) { return 1; }

TEST_F(TimerThreadTest, ARefusedRealtimePolicyIsLoggedAndTheThreadRunsOn)
{
    for (long startuplog : {0L, 1L}) {
        SCOPED_TRACE(startuplog ? "with --log" : "without --log");
        g_kiv_startuplog = startuplog;
        kivtest::SyslogCapture log;
        systimer_set_realtimehook(refuse_realtime);
        set_overdrive(true);
        systimer_start(0);
        clock_fdelay(probe(1)->clock, 1);
        ASSERT_TRUE(wait_fired(static_cast<size_t>(startuplog) + 1));
        // Stopped, so that the next round's thread asks again.
        systimer_stop();
        bool logged = false;
        for (const std::string &line : log.lines())
            logged |= line.find("mactimer: move_pthread_to_realtime_scheduling_class failed!") == 0;
        EXPECT_EQ(logged, startuplog != 0);
    }
    g_kiv_startuplog = 0;
}

// The kernel's own request through mach_set_realtime.
std::atomic<int> g_firepolicy{-1};
void policy_fire(Probe *p)
{
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    g_firepolicy = policy;
    probe_fire(p);
}

// Whether a new thread of this one may take round-robin scheduling.
bool roundrobin_granted()
{
    bool granted = false;
    std::thread([&granted] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        granted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    }).join();
    return granted;
}

// Takes CAP_SYS_NICE out of (or back into) the calling thread's effective
// set; the threads it makes inherit it. The permitted set keeps it.
bool set_nice_capability(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    if (on)
        data[0].effective |= 1u << CAP_SYS_NICE;
    else
        data[0].effective &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Starts the timer thread asking through mach_set_realtime and waits until
// a clock fired on it (recording its policy).
bool start_realtime_timer(std::deque<Probe> &probes)
{
    realtime_install_timerhook();
    set_overdrive(true);
    systimer_start(0);
    auto *p = kivtest::probe_add(probes, 1, policy_fire);
    clock_fdelay(p->clock, 1);
    return wait_fired(1);
}

TEST_F(TimerThreadTest, TheTimerThreadRunsRoundRobinWhereTheSystemGrantsIt)
{
    if (!roundrobin_granted())
        GTEST_SKIP() << "this process may not use round-robin scheduling";
    kivtest::SyslogCapture log;
    ASSERT_TRUE(start_realtime_timer(probes_));
    EXPECT_EQ(g_firepolicy.load(), SCHED_RR);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TimerThreadTest, WithoutThePermissionTheRefusalIsLoggedOnce)
{
    if (!set_nice_capability(false))
        GTEST_SKIP() << "this process cannot change its capabilities";
    struct Restore {
        ~Restore() { set_nice_capability(true); }
    } restore;
    if (roundrobin_granted())
        GTEST_SKIP() << "round-robin is granted within this process's real-time limit";
    kivtest::SyslogCapture log;
    testing::internal::CaptureStdout();
    const bool fired = start_realtime_timer(probes_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set_realtime() failed.\n");
    ASSERT_TRUE(fired);
    EXPECT_TRUE(log.lines().empty()) << "the timer's own note is for --log";
    EXPECT_NE(g_firepolicy.load(), SCHED_RR);
}

TEST_F(TimerThreadTest, TakingOverWithOverdriveStopsTheThreadAndTheDriverPolls)
{
    set_overdrive(true);
    systimer_start(0);
    int driver = 0;
    ASSERT_EQ(sched_set_takeover(&driver), 1);
    EXPECT_FALSE(systimer_isrunning());
    double taken = sched_takeovertime();
    clock_fset(probe(1)->clock, taken + 500);
    // The driver advances its time and calls the action: one poll at it,
    // after which its time stands as it was.
    sched_store(sched_takeover_record()->time, taken + 600);
    systimer_takeaction();
    EXPECT_EQ(fired_count(), 1u);
    EXPECT_EQ(sched_takeovertime(), taken + 600);
    // The clock followed the driver's time, being more than 100 ms away.
    EXPECT_GE(systimer_gettime(), taken + 600);
    // Given back: the thread runs again from the takeover time.
    EXPECT_EQ(sched_set_takeover(nullptr), 0);
    EXPECT_TRUE(systimer_isrunning());
    // Overdrive off: the action polls nothing.
    set_overdrive(false);
    clock_fset(probes_[0].clock, 0);
    systimer_takeaction();
    EXPECT_EQ(fired_count(), 1u);
}

TEST_F(TimerThreadTest, TheAudioVectorHookPullsTheClockToTheTakeoverTime)
{
    double now = systimer_gettime();
    sched_store(sched_takeover_record()->time, now + 5000);
    systimer_notifystartiovector();
    EXPECT_GE(systimer_gettime(), now + 5000);
    EXPECT_EQ(systimer_currenttime(), now + 5000);
    // Within 1 ms nothing moves.
    sched_store(sched_takeover_record()->time, systimer_gettime());
    double before = systimer_currenttime();
    systimer_notifystartiovector();
    EXPECT_EQ(systimer_currenttime(), before);
}

// Told that the process ends, the thread ends by itself: a clock set
// afterwards is not run on it; the stop after it finds it gone, and a
// start after the stop runs a thread that serves clocks again.
TEST_F(TimerThreadTest, ToldToEndSoonTheThreadEndsByItselfAndCanStartAgainAfterTheStop)
{
    set_overdrive(true);
    systimer_start(0);
    ASSERT_TRUE(kivtest::wait_thread("timer", true));
    systimer_stop_soon();
    ASSERT_TRUE(kivtest::wait_thread("timer", false));
    EXPECT_TRUE(systimer_isrunning()) << "stopped only by the stop";
    clock_fdelay(probe(1)->clock, 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fired_count(), 0u);
    systimer_stop();
    EXPECT_FALSE(systimer_isrunning());
    systimer_start(0);
    EXPECT_TRUE(wait_fired(1));
    std::lock_guard<std::mutex> hold(g_record.lock);
    EXPECT_EQ(g_record.ontimer, std::vector<bool>{true});
}

TEST_F(TimerThreadTest, ClosingStopsTheThreadForGood)
{
    set_overdrive(true);
    systimer_start(0);
    int driver = 0;
    sched_set_takeover(&driver);
    sched_close();
    sched_set_takeover(nullptr);  // a give-back after closing does not restart it
    EXPECT_FALSE(systimer_isrunning());
}

}  // namespace
