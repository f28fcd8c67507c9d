// What every fuzz target starts with: Kiv as the program starts it, through
// the host start-up (without the timer thread), with the console and the
// system log kept quiet, since complaints about damaged input are expected
// by the thousand.
// And a loud stop when a target's own check fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/host.h"
#include "kernel/services/kivcore.h"
#include "platform/oslog.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KIVFUZZ_LEAK_CHECKS 1
#endif
#endif

namespace kivfuzz {

class SilentConsole final : public kivcore_interface {
public:
    void object_poststring(t_object *, long, long, const char *) override {}
};

[[noreturn]] inline void fail(const char *target, const char *what, const std::string &detail = "")
{
    std::fprintf(stderr, "%s: %s\n%s\n", target, what, detail.c_str());
    std::abort();
}

// For targets that write files (collectives unpack into the program's
// temporary folder): a home folder of the run's own, so that nothing lands
// in the user's and no other program sharing it empties it. Before the
// start.
inline void isolate_home()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char home[] = "/tmp/kivfuzzhome.XXXXXX";
    if (!mkdtemp(home))
        fail("fuzz", "no home folder of its own");
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

// Runs the step with its allocations left out of the leak checks: for what
// lives as long as the run, such as tables the program fills on first use
// and lets go only when the process ends.
template <typename Step>
inline auto for_the_run(Step step)
{
#ifdef KIVFUZZ_LEAK_CHECKS
    __lsan_disable();
#endif
    auto result = step();
#ifdef KIVFUZZ_LEAK_CHECKS
    __lsan_enable();
#endif
    return result;
}

inline void start_quietly()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // What the start-up makes lives as long as the run (the host is never
    // stopped here); only what the inputs make is checked for leaks.
    const int refused = for_the_run([] { return kiv_host_start(KIV_TARGET_NO_TIMERTHREAD); });
    if (refused != 0)
        fail("fuzz", "the host refused to start");
    static SilentConsole console;
    kivcore_set_interface(&console);
    oslog_set_test_capture([](const char *, void *) {}, nullptr);
}

}  // namespace kivfuzz
