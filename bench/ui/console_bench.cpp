// The console model's costs: one post alone and under eight posting
// threads (the output hook off), one drain of a chunk of 128 rows, and a
// burst of 100,000 posts from eight threads listed while the main thread
// keeps a 60 Hz timer. There is no in-process peer (other patching systems
// keep their console in a separate process, posted to from one thread),
// so the figures are held to absolute targets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kernel/services/kivcore.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "ui/console/kivwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConsoleCore final : public kivcore_interface {
public:
    void object_poststring(t_object *x, long kind, long flags, const char *text) override
    {
        ::object_poststring(x, kind, flags, text);
    }
};

ConsoleCore s_core;

// The output hook off: no row writer (without a hook the console would
// write the kernel's line to standard output for every post).
void no_output(t_object *, long, const char *, const char *) {}
// The burst's worst figures over its runs: to the last listed row, and
// the timer's lateness (ms).
double s_burst_listed = 0;
double s_burst_late = 0;
// The eight threads' median and 99th percentile beside the 99.9th (us): a
// 99.9th far above them is the posters waiting for a lock holder the
// system took off its core.
double s_eight_p50 = 0;
double s_eight_p99 = 0;

t_object *model() { return kivwindow_global(); }

void drain_all()
{
    while (kivwindow_queued(model()) > 0)
        sched_dequeue();
    for (int i = 0; i < 4; ++i)
        sched_dequeue();
    kivwindow_clear(model());
}

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

double percentile(std::vector<double> &v, double p)
{
    if (v.empty())
        return 0;
    size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
    return v[at];
}

// One post from the main thread, timed one by one: the median in
// microseconds.
void BM_PostAlone(benchmark::State &state)
{
    std::vector<double> times;
    times.reserve(5000);
    for (auto _ : state) {
        times.clear();
        for (int i = 0; i < 5000; ++i) {
            Clock::time_point t0 = Clock::now();
            post("a row of the console %d", i);
            times.push_back(nanos(Clock::now() - t0));
        }
        state.PauseTiming();
        drain_all();
        state.ResumeTiming();
    }
    state.counters["us"] = percentile(times, 0.5) / 1000;
}
BENCHMARK(BM_PostAlone)->Iterations(20)->Repetitions(3)->Unit(benchmark::kMillisecond);

// Eight threads posting 10,000 rows each while the main thread drains:
// the 99.9th percentile of one post, in microseconds.
void BM_PostEightThreads(benchmark::State &state)
{
    kivwindow_setqueuesize(100000);
    double p999 = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> times(8);
        std::barrier start(8);
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                times[t].reserve(10000);
                start.arrive_and_wait();
                for (int i = 0; i < 10000; ++i) {
                    Clock::time_point t0 = Clock::now();
                    post("thread %d row %d", t, i);
                    times[t].push_back(nanos(Clock::now() - t0));
                }
                ++done;
            });
        // The queue holds the 80,000 rows: the main thread drains once the
        // posters are done, so the figure is the posters' own.
        while (done.load() < 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (std::thread &th : threads)
            th.join();
        state.PauseTiming();
        drain_all();
        std::vector<double> all;
        for (auto &v : times)
            all.insert(all.end(), v.begin(), v.end());
        p999 = std::max(p999, percentile(all, 0.999));
        s_eight_p99 = std::max(s_eight_p99, percentile(all, 0.99) / 1000);
        s_eight_p50 = std::max(s_eight_p50, percentile(all, 0.5) / 1000);
        state.ResumeTiming();
    }
    kivwindow_setqueuesize(10000);
    state.counters["us"] = p999 / 1000;
}
BENCHMARK(BM_PostEightThreads)->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond);

// One drain of a chunk (the main-thread queue's service that runs it and
// the update check after it), in microseconds.
void BM_DrainOneChunk(benchmark::State &state)
{
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 128; ++i)
            post("a row to drain %d", i);
        state.ResumeTiming();
        Clock::time_point t0 = Clock::now();
        sched_dequeue();
        times.push_back(nanos(Clock::now() - t0));
        state.PauseTiming();
        if (kivwindow_getsize(model()) > 50000)
            drain_all();
        state.ResumeTiming();
    }
    drain_all();
    state.counters["us"] = percentile(times, 0.5) / 1000;
}
BENCHMARK(BM_DrainOneChunk)->Iterations(2000)->Repetitions(3)->Unit(benchmark::kMicrosecond);

// 100,000 posts from eight threads at once, all listed: the time to the
// last listed row (ms) and how late a 60 Hz main-thread timer ran at worst
// meanwhile (ms).
void BM_BurstListedUnderATimer(benchmark::State &state)
{
    kivwindow_setqueuesize(100000);
    double listed_ms = 0, late_ms = 0;
    const auto period = std::chrono::microseconds(16667);
    for (auto _ : state) {
        std::barrier start(9);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < 12500; ++i)
                    post("burst %d %d", t, i);
            });
        start.arrive_and_wait();
        Clock::time_point began = Clock::now();
        Clock::time_point due = began + period;
        double late = 0;
        while (kivwindow_getsize(model()) < 100000) {
            Clock::time_point now = Clock::now();
            if (now >= due) {
                late = std::max(late, nanos(now - due) / 1e6);
                due += period;
            }
            sched_dequeue();
            if (now - began > std::chrono::seconds(30))
                break;
        }
        listed_ms = std::max(listed_ms, nanos(Clock::now() - began) / 1e6);
        late_ms = std::max(late_ms, late);
        for (std::thread &th : threads)
            th.join();
        state.PauseTiming();
        drain_all();
        state.ResumeTiming();
    }
    kivwindow_setqueuesize(10000);
    state.counters["listed_ms"] = listed_ms;
    state.counters["late_ms"] = late_ms;
    s_burst_listed = std::max(s_burst_listed, listed_ms);
    s_burst_late = std::max(s_burst_late, late_ms);
}
BENCHMARK(BM_BurstListedUnderATimer)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("console: one post alone and among eight posting threads, one drain of 128 rows, and\n"
                "100,000 posts from eight threads listed under a 60 Hz main-thread timer. Targets: a post\n"
                "<= 1 us median alone, <= 20 us at the 99.9th percentile among eight threads; a drain\n"
                "<= 1 ms; the burst listed within 2 s, the timer never more than 16.7 ms late.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    kivcore_interface *before = kivcore_get_interface();
    kivcore_set_interface(&s_core);
    console_set_outputhook(no_output);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::printf("\n  one post alone: %.3f us median (target <= 1 us)\n", keeper.kept["BM_PostAlone"]);
    std::printf("  one post among eight threads: %.2f us at the 99.9th percentile (target <= 20 us); median %.2f us, "
                "99th percentile %.2f us (the worst runs')\n",
                keeper.kept["BM_PostEightThreads"], s_eight_p50, s_eight_p99);
    std::printf("  one drain of 128 rows: %.1f us (target <= 1000 us)\n", keeper.kept["BM_DrainOneChunk"]);
    std::printf("  100,000 posts from eight threads: all listed in %.1f ms (target <= 2000 ms), the 60 Hz timer "
                "at worst %.2f ms late (target <= 16.7 ms)\n",
                s_burst_listed, s_burst_late);
    console_set_outputhook(nullptr);
    kivcore_set_interface(before);
    kiv_host_stop();
    return 0;
}
