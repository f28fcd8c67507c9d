// The toolkit's timers: a wait is counted from when the timer is started.
// The timer thread sleeps up to 100 ms between looks and takes the time
// slept off every countdown when it next looks; a timer started during
// that sleep had the part of the sleep before its start taken off too,
// and fired early by as much.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

#include "kiv/systimer.h"
#include "tests/toolkit/messageloop.h"

namespace {

struct Once final : juce::Timer {
    double fired = 0.0;
    void timerCallback() override
    {
        stopTimer();
        fired = systimer_gettime();
    }
};

TEST(ToolkitTimer, AWaitStartedWhileTheTimerThreadSleepsIsNotShortened)
{
    juce::MessageManager::getInstance();  // the timer thread is started through its queue
    for (int interval : {150, 40}) {
        // A timer started and stopped wakes the thread, which then looks and
        // sleeps; the timer under test starts most of a sleep later. (The
        // pause sets up the case; nothing is waited for by time.)
        Once wake;
        wake.startTimer(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        wake.stopTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(80));

        Once t;
        const double started = systimer_gettime();
        t.startTimer(interval);
        ASSERT_TRUE(kivtest::serve_until([&] { return t.fired > 0.0; })) << interval;
        EXPECT_GE(t.fired - started, interval - 1) << interval;  // the toolkit counts whole milliseconds
    }
}

}  // namespace
