// Trigger-to-run latency of the main-thread handlers beside the toolkit's
// own coalescing trigger (juce::AsyncUpdater): a worker triggers at a
// random moment 0 to 3 ms after the previous run ended, the main thread
// serves the message loop, and the time from the trigger to the start of
// the run is recorded. The handler may make a trigger wait for the rest of
// its minimum interval (2 ms), the updater never waits. Target: the
// handler's 99th percentile within the interval + 1 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/mainthread.h"
#include "kernel/host.h"
#include "kiv/systimer.h"

namespace {

constexpr double kInterval = 2.0;

// A worker that triggers on request after a given delay and notes when.
class Triggerer {
public:
    explicit Triggerer(std::function<void()> trigger) : trigger(std::move(trigger)), thread([this] { run(); }) {}
    ~Triggerer()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void fireAfter(double ms)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            delay = ms;
            pending = true;
        }
        wake.notify_all();
    }
    std::atomic<double> firedAt{0};

private:
    void run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return pending || quit; });
            if (quit)
                return;
            pending = false;
            double ms = delay;
            hold.unlock();
            double until = systimer_gettime() + ms;
            while (systimer_gettime() < until) {
            }
            firedAt.store(systimer_gettime());
            trigger();
            hold.lock();
        }
    }

    std::function<void()> trigger;
    std::mutex lock;
    std::condition_variable wake;
    double delay = 0;
    bool pending = false;
    bool quit = false;
    std::thread thread;
};

class TimedHandler final : public MainThreadEventHandler {
public:
    TimedHandler() : MainThreadEventHandler(kInterval) {}
    std::atomic<double> ranAt{0};

private:
    void handleEvent() override { ranAt.store(systimer_gettime()); }
};

class TimedUpdater final : public juce::AsyncUpdater {
public:
    std::atomic<double> ranAt{0};

private:
    void handleAsyncUpdate() override { ranAt.store(systimer_gettime()); }
};

std::vector<double> s_handler, s_updater;

// One trigger and its run; the latency in ms.
template <typename Target>
double one_run(Target &target, Triggerer &worker, std::mt19937 &random)
{
    std::uniform_real_distribution<double> delay(0.0, 3.0);
    double before = target.ranAt.load();
    worker.fireAfter(delay(random));
    auto *mm = juce::MessageManager::getInstance();
    while (target.ranAt.load() == before)
        mm->runDispatchLoopUntil(1);
    return target.ranAt.load() - worker.firedAt.load();
}

// Each iteration: one trigger from the worker, timed to the start of the
// run it causes; the times join the list.
template <typename Target>
void trigger_to_run(benchmark::State &state, Target &target, std::function<void()> trigger,
                    std::vector<double> &times)
{
    Triggerer worker(std::move(trigger));
    std::mt19937 random(1);
    for (auto _ : state) {
        double ms = one_run(target, worker, random);
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_HandlerTriggerToRun(benchmark::State &state)
{
    TimedHandler handler;
    trigger_to_run(state, handler, [&] { handler.triggerEvent(); }, s_handler);
}
BENCHMARK(BM_HandlerTriggerToRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_AsyncUpdaterTriggerToRun(benchmark::State &state)
{
    TimedUpdater updater;
    trigger_to_run(state, updater, [&] { updater.triggerAsyncUpdate(); }, s_updater);
}
BENCHMARK(BM_AsyncUpdaterTriggerToRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char **argv)
{
    if (kiv_host_start(KIV_TARGET_NO_TIMERTHREAD | KIV_TARGET_UNIT_TEST) != 0)
        return 1;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    kiv_host_stop();
    if (s_handler.empty() || s_updater.empty())
        return 0;
    double p99 = percentile(s_handler, 0.99);
    std::printf("trigger to run (ms), %zu triggers each, 0-3 ms after the previous run:\n", s_handler.size());
    std::printf("  juce::AsyncUpdater        p50 %6.3f  p99 %6.3f  max %6.3f\n", percentile(s_updater, 0.5),
                percentile(s_updater, 0.99), percentile(s_updater, 1.0));
    std::printf("  MainThreadEventHandler    p50 %6.3f  p99 %6.3f  max %6.3f  (interval %.0f ms; target p99 <= "
                "%.0f ms: %s)\n",
                percentile(s_handler, 0.5), p99, percentile(s_handler, 1.0), kInterval, kInterval + 1.0,
                p99 <= kInterval + 1.0 ? "met" : "MISSED");
    return 0;
}
