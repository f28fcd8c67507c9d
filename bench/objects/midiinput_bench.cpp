// Incoming MIDI from a driver's thread to the input hook: one driver thread
// queues 3-byte packets, the timer thread (overdrive) takes them in its
// polls and dispatches them. Measured: packets per second with the driver
// queueing as fast as it can, the time from queueing to the hook (p50,
// p99) at a steady 5,000 packets per second (five times what a MIDI 1.0
// cable carries), and the allocations per packet once the ring has grown.
//
// No peer can run without MIDI devices; the figures are set beside the
// targets: p99 under 1 ms (a 3-byte message takes 0.96 ms on a MIDI 1.0
// cable), 100,000 packets/s, no allocation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"

#include "tests/support/malloc_count.h"
#include "tests/support/mididriver.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    std::vector<Clock::time_point> queued;
    std::vector<Clock::time_point> heard;
    std::atomic<long> count{0};
};

Run *s_run = nullptr;
t_midiportinfo *s_port = nullptr;

struct Figures {
    double packets_per_s = 0;
    double p50_us = 0;
    double p99_us = 0;
    double allocs_per_packet = 0;
    double layer_allocs_per_packet = 0;
};

Figures s_figures;

// The packets arrive in the order they were queued: the n-th call of the
// hook hears the n-th packet.
void hook(long which, t_object *, t_atom_long *, t_midiportinfo *, unsigned char *, long)
{
    if (which != 2 || !s_run)
        return;
    long n = s_run->count.load(std::memory_order_relaxed);
    if (n < static_cast<long>(s_run->heard.size()))
        s_run->heard[static_cast<size_t>(n)] = Clock::now();
    s_run->count.store(n + 1, std::memory_order_release);
}

// Queues n packets from a driver thread, one every `gap` (zero: at once),
// and waits until the hook heard them all.
void run_packets(Run &run, long n, std::chrono::microseconds gap)
{
    run.queued.assign(static_cast<size_t>(n), {});
    run.heard.assign(static_cast<size_t>(n), {});
    run.count.store(0);
    s_run = &run;
    std::thread driver([&] {
        Clock::time_point next = Clock::now();
        for (long i = 0; i < n; ++i) {
            if (gap.count()) {
                next += gap;
                while (Clock::now() < next)
                    std::this_thread::yield();
            }
            const unsigned char bytes[3] = {0x90, static_cast<unsigned char>(i & 127), 100};
            run.queued[static_cast<size_t>(i)] = Clock::now();
            sysmidi_enqbigpacket(s_port, bytes, 3, 1, 0.0);
        }
    });
    while (run.count.load(std::memory_order_acquire) < n)
        std::this_thread::yield();
    driver.join();
    s_run = nullptr;
}

void latencies(const Run &run, double *p50, double *p99)
{
    std::vector<double> us(run.queued.size());
    for (size_t i = 0; i < us.size(); ++i)
        us[i] = std::chrono::duration<double, std::micro>(run.heard[i] - run.queued[i]).count();
    std::sort(us.begin(), us.end());
    *p50 = us[us.size() / 2];
    *p99 = us[us.size() * 99 / 100];
}

void BM_DriverFlood(benchmark::State &state)
{
    const long n = 100000;
    Run run;
    run_packets(run, n, std::chrono::microseconds(0));  // the ring grows here, once
    long allocs = 0;
    double total = 0;
    for (auto _ : state) {
        long before = kivtest::mallocs();
        auto start = Clock::now();
        run_packets(run, n, std::chrono::microseconds(0));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        allocs += kivtest::mallocs() - before;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * n);
    s_figures.packets_per_s = static_cast<double>(state.iterations() * n) / total;
    s_figures.allocs_per_packet = static_cast<double>(allocs) / static_cast<double>(state.iterations() * n);
    state.counters["allocs/packet"] = s_figures.allocs_per_packet;
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DriverFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SteadyLatency(benchmark::State &state)
{
    const long n = 5000;
    Run run;
    double p50 = 0, p99 = 0;
    for (auto _ : state) {
        run_packets(run, n, std::chrono::microseconds(200));
        latencies(run, &p50, &p99);
    }
    s_figures.p50_us = p50;
    s_figures.p99_us = p99;
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
}
BENCHMARK(BM_SteadyLatency)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The layer alone on one thread: queue, take and dispatch, as the poll's
// step does, with no timer thread polling meanwhile (overdrive off).
void BM_QueueTakeDispatch(benchmark::State &state)
{
    g_kiv_preempt = 0;
    const unsigned char bytes[3] = {0x90, 60, 100};
    long before = kivtest::mallocs();
    for (auto _ : state) {
        sysmidi_enqbigpacket(s_port, bytes, 3, 1, 0.0);
        t_midipacketheader header;
        t_midipacketdata data;
        sysmidi_rcvpacket(&header, &data);
        sched_midipacket_scheduler_impl(header.port, data.bytes, 3, nullptr, 1, 0.0);
    }
    s_figures.layer_allocs_per_packet =
        static_cast<double>(kivtest::mallocs() - before) / static_cast<double>(state.iterations());
    state.counters["allocs/packet"] = s_figures.layer_allocs_per_packet;
    state.SetItemsProcessed(state.iterations());
    g_kiv_preempt = 1;
}
BENCHMARK(BM_QueueTakeDispatch);

void start()
{
    kivtest::home_in_temp("kivmidibench");
    kiv_host_start(0);
    // Overdrive: the timer thread polls itself as soon as a packet waits.
    g_kiv_preempt = 1;
    sysmidi_createinstance();
    t_object *driver = kivtest::add_midi_driver("midibench", nullptr);
    s_port = sysmidi_createport(sysmidi_uniqueid(), 0, gensym("bench in"), driver, 1, SYSMIDI_PORT_ENABLED);
    sched_set_midiin_sendinput_method(hook);
}

}  // namespace

int main(int argc, char **argv)
{
    start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nMIDI input (no peer runs without MIDI devices; targets in brackets):\n");
    std::printf("  packets/s, flood:            %12.0f   [>= 100000]\n", s_figures.packets_per_s);
    std::printf("  queue to hook p50 / p99 us:  %8.1f / %.1f   [p99 < 1000]\n", s_figures.p50_us, s_figures.p99_us);
    const char *counted = KIV_BENCH_COUNT_MALLOC ? "" : " (not counted: malloc is the sanitizer's here)";
    std::printf("  allocations per packet:      %12.4f   [0]%s\n", s_figures.allocs_per_packet, counted);
    std::printf("    of them in the MIDI layer: %12.4f   (queue, take, dispatch on one thread)\n",
                s_figures.layer_allocs_per_packet);
    sysmidi_test_reset();
    kiv_host_stop();
    return 0;
}
