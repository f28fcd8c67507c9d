// Start-up time against its target of 20 ms. The host start runs once per
// process, so every iteration forks a fresh child that starts Kiv (the
// kernel, since the benchmarks stand on it alone) and reports how long the
// call took; the fork itself is not counted. Two
// shapes: as the kiv program starts it (timer thread included) and as the
// tests do (no timer thread).
//
// Then the whole program beside its peer: `kiv` with no document, from
// start to exit, against Pure Data's `pd -nogui -batch` running a patch that
// quits at once, each started alternately as a fresh process and timed from
// the start to the end of the wait for it. Target: at most 1.5 times the
// peer's time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pd_peer.h"
#include "kernel/host.h"

namespace {

constexpr double kTargetMs = 20.0;

// Milliseconds of one kiv_host_start in a fresh child; negative on failure.
double startup_in_child(long extra_flags)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1.0;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto start = std::chrono::steady_clock::now();
        kiv_host_start(KIV_TARGET_PROGRAM | extra_flags);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        double ms = took.count();
        ssize_t ignored = write(fds[1], &ms, sizeof ms);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    double ms = -1.0;
    if (pid < 0 || read(fds[0], &ms, sizeof ms) != static_cast<ssize_t>(sizeof ms))
        ms = -1.0;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return ms;
}

std::vector<double> &samples(long flags)
{
    static std::vector<double> program;
    static std::vector<double> tests;
    return flags ? tests : program;
}

void BM_KernelStartup(benchmark::State &state)
{
    long flags = state.range(0) ? static_cast<long>(KIV_TARGET_NO_TIMERTHREAD) : 0;
    for (auto _ : state) {
        double ms = startup_in_child(flags);
        if (ms < 0) {
            state.SkipWithError("the start-up child failed");
            return;
        }
        samples(flags).push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_KernelStartup)->ArgName("no_timer_thread")->Arg(0)->Arg(1)->UseManualTime()->Unit(
    benchmark::kMillisecond)->Iterations(40);

void print_comparison(const char *shape, std::vector<double> v)
{
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    double median = v[v.size() / 2];
    std::printf("kiv_host_start (%s): median %.3f ms, worst %.3f ms over %zu processes; target < %.0f ms: %s\n",
                shape, median, v.back(), v.size(), kTargetMs, median < kTargetMs ? "met" : "MISSED");
}

// ---- The program beside its peer -------------------------------------------------------------

constexpr int kProgramRuns = 60;

// Milliseconds from starting the program to the end of the wait for it;
// negative when it could not be started or did not exit cleanly.
double program_ms(char *const argv[])
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// The kiv program beside this benchmark.
std::string kiv_program()
{
    std::error_code ignored;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return (self.parent_path() / "kiv").string();
}

void compare_program_with_peer()
{
    std::string kiv = kiv_program();
    char quit[] = "/tmp/kiv_startup_quit_XXXXXX.pd";
    int fd = mkstemps(quit, 3);
    const char patch[] = "#N canvas 0 0 450 300 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n"
                         "#X connect 0 0 1 0;\n";
    bool written = fd >= 0 && write(fd, patch, sizeof patch - 1) == static_cast<ssize_t>(sizeof patch - 1);
    if (fd >= 0)
        close(fd);
    char *kiv_argv[] = {kiv.data(), nullptr};
    char *pd_argv[] = {const_cast<char *>("pd"), const_cast<char *>("-nogui"), const_cast<char *>("-batch"), quit,
                       nullptr};
    std::vector<double> k, p;
    for (int i = 0; written && i < kProgramRuns; i++) {
        double a = program_ms(kiv_argv);
        double b = program_ms(pd_argv);
        if (a < 0 || b < 0) {
            std::printf("program start to exit: %s did not run cleanly; left out.\n", a < 0 ? "kiv" : "pd");
            unlink(quit);
            return;
        }
        k.push_back(a);
        p.push_back(b);
    }
    unlink(quit);
    if (k.empty())
        return;
    double kf = pdpeer::figure(k);
    double pf = pdpeer::figure(p);
    std::printf("program start to exit, no document (medians of %d alternating runs, also in brackets):\n",
                kProgramRuns);
    std::printf("  pd -nogui -batch, quitting at once   %6.2f ms (%.2f)\n", pf, pdpeer::median(p));
    std::printf("  kiv                                  %6.2f ms (%.2f)  ratio %.2f  (target <= 1.5: %s)\n", kf,
                pdpeer::median(k), kf / pf, pdpeer::verdict(kf / pf, 1.5));
    // On a shared machine the speed of both sides drifts by half and more
    // within a minute; each kiv run against the pd run beside it meets the
    // same drift, so the median of those ratios moves much less between
    // runs of the benchmark than the ratio of the medians.
    std::vector<double> pairs;
    for (size_t i = 0; i < k.size(); ++i)
        pairs.push_back(k[i] / p[i]);
    std::printf("  kiv / pd, run by run                 median %.2f (quartiles %.2f, %.2f)\n", pdpeer::median(pairs),
                pdpeer::quantile(pairs, 0.25), pdpeer::quantile(pairs, 0.75));
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char **argv)
{
    // The children's folder layer looks at a home of their own, not the
    // user's.
    char home[] = "/tmp/kiv_startup_bench.XXXXXX";
    bool isolated = mkdtemp(home) != nullptr;
    if (isolated)
        setenv("HOME", home, 1);
    // Without a display the program ends by itself once it has started.
    unsetenv("DISPLAY");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_comparison("as the program starts it", samples(0));
    print_comparison("without the timer thread", samples(KIV_TARGET_NO_TIMERTHREAD));
    std::printf("\n");
    if (pdpeer::available())
        compare_program_with_peer();
    else
        pdpeer::say_absent();
    if (isolated) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    return 0;
}
