#include "tests/support/kernel_start.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "kernel/host.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"

namespace kivtest {

namespace {

// Each test process gets a home folder of its own: the kernel keeps its
// application folders (and empties its temporary folder at start-up) under
// the user's home, so processes that ctest runs side by side must not share
// one, and no test may touch the real user's settings.
std::string s_home;

void isolate_home()
{
    char home[] = "/tmp/kivtesthome.XXXXXX";
    if (!mkdtemp(home)) {
        std::fprintf(stderr, "no home folder of its own for the test process\n");
        std::abort();
    }
    s_home = home;
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace

void kernel_start()
{
    isolate_home();
    if (kiv_host_start(KIV_TARGET_NO_TIMERTHREAD | KIV_TARGET_UNIT_TEST) != 0) {
        std::fprintf(stderr, "the host refused to start (see the system log above)\n");
        std::abort();
    }
    // The tests' resets return the scheduler and the queues to the hooks
    // the start installed (the main loop's, the MIDI layer's), not to none:
    // a later test of the same process needs them as a test run alone has
    // them.
    sched_test_keepstartup();
    qelem_test_keepstartup();
    sysqelem_test_keepstartup();
}

void kernel_stop()
{
    kiv_host_stop();
    std::error_code ignored;
    if (!s_home.empty())
        std::filesystem::remove_all(s_home, ignored);
}

}  // namespace kivtest
