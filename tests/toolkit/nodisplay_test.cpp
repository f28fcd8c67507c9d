// Without $DISPLAY the toolkit takes no display, also when the machine's
// first one answers: that one may be another user's or another process's
// (a test program's private server), and a connection to it ends the
// program when it goes away.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/own_process.h"
#include "tests/support/xvfb.h"

namespace {

bool answers(const char *name)
{
    Display *d = XOpenDisplay(name);
    if (d)
        XCloseDisplay(d);
    return d != nullptr;
}

// Some server answers at :0 while it lives: ours, started when none did.
// Another test's private server often holds :0 and may end at any time.
class FirstDisplay {
public:
    bool up()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answers(":0")) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            if (!server_)
                server_ = kivtest::spawn_quiet({"Xvfb", ":0", "-nolisten", "tcp"}, "");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    ~FirstDisplay()
    {
        if (server_) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

private:
    pid_t server_ = 0;
};

TEST(NoDisplayName, TheMachinesFirstDisplayIsNotTaken)
{
    // The test runs again from the top in the child that runs the body; a
    // server started there would outlive the child, which ends by _exit.
    FirstDisplay first;
    if (GTEST_FLAG_GET(internal_run_death_test).empty() && !first.up())
        GTEST_SKIP() << "no server could answer at :0";
    kivtest::in_own_process([] {
        unsetenv("DISPLAY");
        juce::ScopedJuceInitialiser_GUI toolkit;
        EXPECT_EQ(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
    });
}

}  // namespace
