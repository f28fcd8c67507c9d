// Start-up time against its target of 20 ms. The host start runs once per
// process, so every iteration forks a fresh child that starts Kiv (the
// kernel, since the benchmarks stand on it alone) and reports how long the
// call took; the fork itself is not counted. Two
// shapes: as the kiv program starts it (timer thread included) and as the
// tests do (no timer thread).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char **argv)
{
    // The children's folder layer looks at a home of their own, not the
    // user's.
    char home[] = "/tmp/kiv_startup_bench.XXXXXX";
    bool isolated = mkdtemp(home) != nullptr;
    if (isolated)
        setenv("HOME", home, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_comparison("as the program starts it", samples(0));
    print_comparison("without the timer thread", samples(KIV_TARGET_NO_TIMERTHREAD));
    if (isolated) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    return 0;
}
