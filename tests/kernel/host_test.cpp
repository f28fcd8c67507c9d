// The host start-up: steps added by rank run in rank order around the
// kernel's own, with the host's mode bits in force; refused registrations
// keep the host from starting; a second start or stop does nothing; the
// main loop is served for a time or until idle; a stop before the process
// ends passes over the steps that only give memory back.
//
// This program has a main() of its own that starts nothing: each test
// starts the host itself, in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"
#include "tests/support/own_process.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/thread_names.h"

namespace {

// A host starts once in a process and refuses steps once started: each
// test runs in a process of its own.
using kivtest::in_own_process;

std::vector<std::string> &ran()
{
    static std::vector<std::string> steps;
    return steps;
}

// Registered below the kernel: the mode bits are set, the kernel is not.
void early_step()
{
    ran().push_back((g_kiv_target_flags & KIV_TARGET_NO_TIMERTHREAD) ? "early with flags" : "early");
}
// Registered above the kernel: the object maker ("#N") already stands.
void patcher_step() { ran().push_back(gensym("#N")->s_thing ? "patcher after kernel" : "patcher"); }
void app_step() { ran().push_back("app"); }
void first_stop() { ran().push_back("first stop"); }
void middle_stop() { ran().push_back("middle stop"); }
void last_stop() { ran().push_back("last stop"); }
void unused_step() { ran().push_back("unused"); }

// Out of rank order on purpose: the table orders them.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_APP, app_step);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER, patcher_step);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SERVICES, early_step);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_FAREWELL, last_stop);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_DOCUMENTS, middle_stop);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_BROWSER, first_stop);

TEST(Host, StepsRunInRankOrderAroundTheKernelOnce)
{
    in_own_process([] {
        ASSERT_EQ(kiv_host_start(KIV_TARGET_NO_TIMERTHREAD), 0);
        std::vector<std::string> expected = {"early with flags", "patcher after kernel", "app"};
        EXPECT_EQ(ran(), expected);
        EXPECT_EQ(kiv_host_start(KIV_TARGET_NO_TIMERTHREAD), 0);
        EXPECT_EQ(ran(), expected);

        ran().clear();
        kiv_host_stop();
        EXPECT_EQ(ran(), (std::vector<std::string>{"first stop", "middle stop", "last stop"}));
        kiv_host_stop();
        EXPECT_EQ(ran().size(), 3u);
    });
}

TEST(Host, RegistrationsAreRefusedWhereTheyCannotRun)
{
    in_own_process([] {
        struct Case {
            const char *what;
            long phase;
            long rank;
            const char *name;
            void (*fn)();
            long result;
        };
        const Case cases[] = {
            {"unknown phase", 2, 9000, "unused_step", unused_step, -1},
            {"no name", KIV_HOST_STARTUP, 9000, nullptr, unused_step, -1},
            {"no function", KIV_HOST_STARTUP, 9000, "unused_step", nullptr, -1},
            {"rank taken by a part", KIV_HOST_STARTUP, KIV_HOST_RANK_PATCHER, "unused_step", unused_step, -1},
            {"rank taken by the kernel", KIV_HOST_SHUTDOWN, KIV_HOST_STOP_SCHEDULER, "unused_step", unused_step, -1},
            {"inside the kernel band", KIV_HOST_STARTUP, KIV_HOST_RANK_KERNEL + 5, "unused_step", unused_step, -1},
            {"the reserved rank in the band", KIV_HOST_STARTUP, KIV_HOST_RANK_SYSMIDI, "unused_step", unused_step, 0},
            {"a free rank", KIV_HOST_SHUTDOWN, KIV_HOST_STOP_SAVE + 10, "unused_step", unused_step, 0},
        };
        for (const Case &c : cases)
            EXPECT_EQ(kiv_host_addstep(c.phase, c.rank, c.name, c.fn), c.result) << c.what;
    });
}

TEST(Host, ARefusedRegistrationKeepsTheHostFromStarting)
{
    in_own_process([] {
        ASSERT_EQ(kiv_host_addstep(KIV_HOST_STARTUP, KIV_HOST_RANK_APP, "unused_step", unused_step), -1);
        kivtest::SyslogCapture capture;
        EXPECT_EQ(kiv_host_start(KIV_TARGET_NO_TIMERTHREAD), -1);
        EXPECT_TRUE(capture.contains("kiv_host_start: step unused_step refused (rank 8000)\n"));
        EXPECT_TRUE(ran().empty());
        // Nothing was started, so there is nothing to serve or stop.
        EXPECT_EQ(kiv_host_serve(1), -1);
        kiv_host_stop();
        EXPECT_TRUE(ran().empty());
    });
}

TEST(Host, StartUpStepsCannotBeAddedOnceStarted)
{
    in_own_process([] {
        ASSERT_EQ(kiv_host_start(KIV_TARGET_NO_TIMERTHREAD), 0);
        EXPECT_EQ(kiv_host_addstep(KIV_HOST_STARTUP, 9000, "unused_step", unused_step), -1);
        EXPECT_EQ(kiv_host_addstep(KIV_HOST_SHUTDOWN, 9000, "unused_step", unused_step), 0);
        kiv_host_stop();
        EXPECT_EQ(ran().back(), "unused");
        EXPECT_EQ(kiv_host_addstep(KIV_HOST_SHUTDOWN, 9010, "unused_step", unused_step), -1);
    });
}

// The two start-up sequences, named steps with an argument, an untimed
// step and a step that ends its sequence. These record apart from ran().
std::vector<std::string> &sequence()
{
    static std::vector<std::string> steps;
    return steps;
}
bool s_endsequence = false;
void early_named() { sequence().push_back("early"); }
void main_named() { sequence().push_back("main"); }
void main_untimed() { sequence().push_back("untimed"); }
void main_ender()
{
    sequence().push_back("ender");
    if (s_endsequence)
        kiv_host_skiprest();
}
void main_after() { sequence().push_back("after"); }

[[maybe_unused]] const bool s_sequence_steps = [] {
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_KERNEL_AFTER + 5, "early_named", nullptr, 0, early_named);
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_MAIN + 5, "startup_load", "init", 0, main_named);
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_MAIN + 6, "main_untimed", "x", KIV_HOST_STEP_UNTIMED,
                           main_untimed);
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_MAIN + 7, "main_ender", nullptr, 0, main_ender);
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_MAIN + 8, "main_after", nullptr, 0, main_after);
    return true;
}();

TEST(Host, TheEarlyAndMainSequencesRunApartAndAStepMayEndItsSequence)
{
    in_own_process([] {
        EXPECT_EQ(kiv_host_start_main(), -1) << "before the early sequence";
        g_kiv_startuplog = 1;
        s_endsequence = true;
        kivtest::SyslogCapture capture;
        ASSERT_EQ(kiv_host_start_early(KIV_TARGET_NO_TIMERTHREAD), 0);
        EXPECT_EQ(sequence(), std::vector<std::string>{"early"});
        EXPECT_TRUE(ran().empty() || ran().back() != "app") << "the main sequence waits";
        EXPECT_TRUE(capture.contains("-> early_named()\n"));
        ASSERT_EQ(kiv_host_start_main(), 0);
        EXPECT_EQ(sequence(), (std::vector<std::string>{"early", "main", "untimed", "ender"}));
        EXPECT_TRUE(capture.contains("-> startup_load(init)\n"));
        bool closed = false;
        for (const std::string &line : capture.lines())
            closed |= line.rfind("<- startup_load(init): ", 0) == 0;
        EXPECT_TRUE(closed);
        for (const std::string &line : capture.lines())
            EXPECT_EQ(line.find("main_untimed"), std::string::npos) << line;
        // The steps after the one that ended the sequence never ran (the patcher
        // and application steps stand after it too).
        EXPECT_EQ(std::count(ran().begin(), ran().end(), "app"), 0);
        EXPECT_EQ(kiv_host_start_main(), 0);
        EXPECT_EQ(kiv_host_start(KIV_TARGET_NO_TIMERTHREAD), 0);
        EXPECT_EQ(sequence().size(), 4u) << "started once";
        kiv_host_stop();
        g_kiv_startuplog = 0;
    });
}

struct Work {
    int clockfired = 0;
    int queueran = 0;
    t_qelem *again = nullptr;
};

void work_queue(Work *w) { w->queueran++; }
// A clock whose function queues main-thread work: idle only after both.
void work_clock(Work *w)
{
    w->clockfired++;
    qelem_set(w->again);
}

TEST(Host, ServingUntilIdleFiresPendingClocksWithoutATimerThread)
{
    in_own_process([] {
        ASSERT_EQ(kiv_host_start(KIV_TARGET_NO_TIMERTHREAD), 0);
        Work w;
        w.again = qelem_new(&w, dispatch_as_method(work_queue));
        t_clock *c = clock_new(&w, dispatch_as_method(work_clock));
        clock_fdelay(c, 30);
        EXPECT_EQ(kiv_host_serve(-1), 1);
        EXPECT_EQ(w.clockfired, 1);
        EXPECT_EQ(w.queueran, 1);
        // Idle already: at once.
        EXPECT_EQ(kiv_host_serve(-1), 1);
        // For a time: the time runs out.
        EXPECT_EQ(kiv_host_serve(5), 1);
        object_free(c);
        qelem_free(w.again);
        kiv_host_stop();
    });
}

// A stop before the process ends: the steps that only give memory back are
// passed over, and the timer thread is told to end before any step runs.
// These record apart from ran().
std::vector<std::string> &stopped()
{
    static std::vector<std::string> steps;
    return steps;
}
void effect_stop() { stopped().push_back("effect"); }
void release_stop() { stopped().push_back("release"); }

[[maybe_unused]] const bool s_stop_steps = [] {
    kiv_host_addstep_named(KIV_HOST_SHUTDOWN, KIV_HOST_STOP_THREADS + 5, "effect_stop", nullptr, 0, effect_stop);
    kiv_host_addstep_named(KIV_HOST_SHUTDOWN, KIV_HOST_STOP_RELEASE + 5, "release_stop", nullptr,
                           KIV_HOST_STEP_RELEASE_ONLY, release_stop);
    return true;
}();

TEST(Host, AStopBeforeTheProcessEndsPassesOverTheReleaseStepsAndEndsTheTimerThreadFirst)
{
    in_own_process([] {
        kiv_host_will_exit();  // before the start: nothing
        ASSERT_EQ(kiv_host_start(0), 0);
        ASSERT_TRUE(kivtest::wait_thread("timer", true));
        kiv_host_will_exit();
        EXPECT_TRUE(kivtest::wait_thread("timer", false)) << "ended without the stop";
        kiv_host_stop();
        EXPECT_EQ(stopped(), std::vector<std::string>{"effect"});
    });
}

TEST(Host, AStopTheProcessOutlivesRunsTheReleaseStepsToo)
{
    in_own_process([] {
        ASSERT_EQ(kiv_host_start(KIV_TARGET_NO_TIMERTHREAD), 0);
        kiv_host_stop();
        EXPECT_EQ(stopped(), (std::vector<std::string>{"effect", "release"}));
        kiv_host_will_exit();  // after the stop: nothing
        kiv_host_stop();
        EXPECT_EQ(stopped().size(), 2u);
    });
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
