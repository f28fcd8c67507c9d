// Clocks: how late they fire, and what setting and unsetting cost with many
// clocks pending.
//
// Lateness: 1,000 clocks set from four threads at random offsets over 10 s
// on the global scheduler, once with overdrive (the timer thread polls) and
// once without (the main thread polls through the headless main loop's poll
// handler, every "eventinterval" of 2 ms at most). Lateness is the timer
// clock when the clock function starts minus the clock's fire time.
//
// Cost: clock_fdelay of a pending clock (it moves: unlink and insert) and
// clock_unset of a pending clock, with 10, 1,000 and 10,000 clocks pending
// at random times, the timer thread running.
//
// Beside the peer: Pure Data re-setting one [delay] to random times with
// the same numbers of other [delay]s pending (a generated patch run by pd
// in batch mode, less the same run into an [f]), measured alternately with
// Kiv re-setting its pending clocks, as whole runs on both sides (medians).
// Pure Data sets every clock in logical time, as Kiv does inside a clock
// function (on the timer thread, overdrive on); a set from the main thread
// outside the scheduler also reads the timer clock. Targets: a set from
// the main thread with 10 pending at most 2 times the peer's time; with
// 1,000 and 10,000 pending, a set in a clock function at least 10 times
// faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/mainloop.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "pd_peer.h"
#include "tests/support/as_method.h"

namespace {

// ---- Lateness ---------------------------------------------------------------------------

constexpr int kLateClocks = 1000;
constexpr double kLateSpanMs = 10000;

struct LateRun {
    std::mutex lock;
    std::condition_variable done;
    std::vector<double> lateness;
    bool mainloop = false;
};

LateRun *g_run = nullptr;

struct LateProbe {
    t_clock *clock = nullptr;
};

void late_fire(LateProbe *p)
{
    double now = systimer_gettime();
    std::lock_guard<std::mutex> hold(g_run->lock);
    g_run->lateness.push_back(now - p->clock->c_firetime);
    if (g_run->lateness.size() == kLateClocks) {
        g_run->done.notify_all();
        if (g_run->mainloop)
            mainloop_stop();
    }
}

double percentile(std::vector<double> sorted, double p)
{
    size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void lateness_run(bool overdrive)
{
    LateRun run;
    run.mainloop = !overdrive;
    g_run = &run;
    mainloop_setoverdrive(overdrive ? 1 : 0);
    std::vector<LateProbe> probes(kLateClocks);
    for (LateProbe &p : probes)
        p.clock = clock_new(&p, dispatch_as_method(late_fire));
    std::vector<std::thread> setters;
    for (int t = 0; t < 4; t++) {
        setters.emplace_back([&probes, t] {
            std::mt19937 rng(static_cast<unsigned>(100 + t));
            std::uniform_real_distribution<double> offset(0, kLateSpanMs);
            for (int i = t; i < kLateClocks; i += 4)
                clock_fdelay(probes[i].clock, offset(rng));
        });
    }
    for (std::thread &t : setters)
        t.join();
    if (overdrive) {
        std::unique_lock<std::mutex> hold(run.lock);
        run.done.wait_for(hold, std::chrono::milliseconds(static_cast<long>(kLateSpanMs) + 5000),
                          [&run] { return run.lateness.size() == kLateClocks; });
    } else {
        mainloop_run(kLateSpanMs + 5000);
    }
    std::vector<double> late;
    {
        std::lock_guard<std::mutex> hold(run.lock);
        late = run.lateness;
    }
    for (LateProbe &p : probes)
        object_free(p.clock);
    g_run = nullptr;
    std::sort(late.begin(), late.end());
    if (late.empty()) {
        std::printf("lateness %-16s no clock fired\n", overdrive ? "(overdrive):" : "(main thread):");
        return;
    }
    std::printf("lateness %-16s %4zu clocks  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms%s\n",
                overdrive ? "(overdrive):" : "(main thread):", late.size(), percentile(late, 0.5),
                percentile(late, 0.99), late.back(),
                overdrive ? (percentile(late, 0.99) < 1.0 ? "  [target p99 < 1 ms: met]"
                                                          : "  [target p99 < 1 ms: MISSED]")
                          : "");
}

// ---- Cost of setting and unsetting -------------------------------------------------------

void late_nothing(void *) {}

// N clocks pending at random times far ahead, so the timer thread sleeps.
struct Pending {
    std::vector<t_clock *> clocks;
    std::vector<double> delays;  // a ring of random delays

    explicit Pending(long n)
    {
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> ahead(1e5, 1e6);
        for (long i = 0; i < n; i++) {
            t_clock *c = clock_new(nullptr, dispatch_as_method(late_nothing));
            clock_fdelay(c, ahead(rng));
            clocks.push_back(c);
        }
        for (int i = 0; i < 4096; i++)
            delays.push_back(ahead(rng));
    }

    ~Pending()
    {
        for (t_clock *c : clocks)
            object_free(c);
    }
};

void BM_ClockFdelayPending(benchmark::State &state)
{
    Pending pending(state.range(0));
    size_t n = pending.clocks.size();
    size_t at = 0;
    size_t d = 0;
    for (auto _ : state) {
        clock_fdelay(pending.clocks[at], pending.delays[d]);
        at = at + 1 == n ? 0 : at + 1;
        d = (d + 1) & 4095;
    }
}

// Unsets a batch of pending clocks, timed by hand, and sets them again
// outside the timing, so the number pending stays the same. The time of a
// batch is the iteration's; "unset_ns" is the cost of one unset.
void BM_ClockUnsetPending(benchmark::State &state)
{
    Pending pending(state.range(0));
    size_t batch = std::min<size_t>(pending.clocks.size(), 256);
    size_t first = 0;
    size_t d = 0;
    double seconds = 0;
    double count = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < batch; k++)
            clock_unset(pending.clocks[(first + k) % pending.clocks.size()]);
        auto end = std::chrono::steady_clock::now();
        for (size_t k = 0; k < batch; k++)
            clock_fdelay(pending.clocks[(first + k) % pending.clocks.size()], pending.delays[d++ & 4095]);
        first += batch;
        double elapsed = std::chrono::duration<double>(end - start).count();
        seconds += elapsed;
        count += static_cast<double>(batch);
        state.SetIterationTime(elapsed);
    }
    state.counters["unset_ns"] = count > 0 ? seconds / count * 1e9 : 0;
}

BENCHMARK(BM_ClockFdelayPending)->Arg(10)->Arg(1000)->Arg(10000);

// ---- Beside the peer ------------------------------------------------------------------------

// As a user's patch runs it: one whole run of re-sets on each side (pd:
// one [until] run setting the [delay] less one into an [f], in one
// process), alternating, and the medians of the runs compared. Short
// samples' lower quartiles flatter the side whose samples are shortest and
// are not used.
constexpr int kRounds = 5;  // alternations of pd and Kiv, at least five

// Re-sets in one whole run: Pure Data's [delay] list is walked on every
// set, so its runs with many pending are kept to a few seconds.
long whole_run(long pending) { return pending >= 10000 ? 20000 : pending >= 1000 ? 200000 : 1000000; }

// Nanoseconds per re-set of one whole run: `sets` pending clocks moved to
// random times. The clocks are taken in turn by an index that wraps, not
// by a division per set, which would cost a good part of a set.
double sets_ns(Pending &p, size_t *next, long sets)
{
    size_t n = p.clocks.size();
    size_t at = *next % n;
    size_t d = *next & 4095;
    auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < sets; k++) {
        clock_fdelay(p.clocks[at], p.delays[d]);
        at = at + 1 == n ? 0 : at + 1;
        d = (d + 1) & 4095;
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    *next += static_cast<size_t>(sets);
    return took.count() / static_cast<double>(sets);
}

// A run inside a clock function: the timer thread fires the sampler
// clock, whose function makes a round's whole run, and the main thread
// waits for it.
struct InClock {
    Pending *pending = nullptr;
    long sets = 0;
    size_t next = 0;
    std::vector<double> ns;
    bool done = false;
    std::mutex lock;
    std::condition_variable finished;
};

void warm_up(Pending &p, size_t *next)
{
    pdpeer::warm_up([&] { sets_ns(p, next, 200); });
}

void inclock_fire(InClock *s)
{
    warm_up(*s->pending, &s->next);
    double ns = sets_ns(*s->pending, &s->next, s->sets);
    std::lock_guard<std::mutex> hold(s->lock);
    s->ns.push_back(ns);
    s->done = true;
    s->finished.notify_all();
}

void inclock_round(InClock &s, t_clock *sampler)
{
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.done = false;
    }
    clock_fdelay(sampler, 0);
    std::unique_lock<std::mutex> hold(s.lock);
    s.finished.wait(hold, [&s] { return s.done; });
}

// Nanoseconds per [delay] re-set of one whole pd run with n clocks
// pending; empty when pd gave no readings.
std::vector<double> pd_sets_ns(long n)
{
    pdpeer::Patch p;
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_int_distribution<long> ahead(100000, 1000000);
    int load = p.obj("t b");
    for (long i = 0; i + 1 < n; i++)
        p.connect(load, 0, p.obj("delay " + std::to_string(ahead(rng))), 0);
    auto into = [](const char *last) {
        return [last](pdpeer::Patch &q, int until) {
            int r = q.obj("random 900000");
            int a = q.obj("+ 100000");
            int t = q.obj(last);
            q.connect(until, 0, r, 0);
            q.connect(r, 0, a, 0);
            q.connect(a, 0, t, 0);
        };
    };
    long count = whole_run(n);
    p.timed("base", count, into("f"));
    p.timed("set", count, into("delay"));
    auto r = pdpeer::run(p.text(load));
    std::vector<double> sets;
    if (r["set"].empty() || r["set"].size() != r["base"].size())
        return sets;
    for (size_t i = 0; i < r["set"].size(); i++)
        sets.push_back((r["set"][i] - r["base"][i]) * 1e6 / static_cast<double>(count));
    return sets;
}

void compare_with_peer()
{
    std::printf("clock set beside the peer (medians of %d alternating whole runs of re-sets; 1,000,000 with 10\n"
                "pending, 200,000 with 1000, 20,000 with 10000):\n",
                kRounds);
    std::printf("  pending   Pure Data   Kiv in a clock function        Kiv from the main thread\n");
    for (long n : {10L, 1000L, 10000L}) {
        Pending pending(n);
        InClock s;
        s.pending = &pending;
        s.sets = whole_run(n);
        t_clock *sampler = clock_new(&s, dispatch_as_method(inclock_fire));
        size_t next = 0;
        std::vector<double> pd, outside;
        for (int round = 0; round < kRounds; round++) {
            std::vector<double> sets = pd_sets_ns(n);
            if (sets.empty()) {
                std::printf("Pure Data peer: pd ran but gave no readings; ratios left out.\n");
                object_free(sampler);
                return;
            }
            pd.insert(pd.end(), sets.begin(), sets.end());
            inclock_round(s, sampler);
            warm_up(pending, &next);
            outside.push_back(sets_ns(pending, &next, whole_run(n)));
        }
        object_free(sampler);
        double p = pdpeer::median(pd);
        double in = pdpeer::median(s.ns);
        double out = pdpeer::median(outside);
        // With 10 pending the target is the main thread's set (the
        // in-clock set is shown beside it); with more, the in-clock set.
        char verdict[64];
        if (n == 10)
            std::snprintf(verdict, sizeof verdict, "ratio %5.2f (<= 2: %s)", out / p, pdpeer::verdict(out / p, 2.0));
        else
            std::snprintf(verdict, sizeof verdict, "%5.0fx faster (>= 10: %s)", p / in,
                          pdpeer::verdict(p / in, 10.0, false));
        std::printf("  %7ld %9.1f ns %8.1f ns  ratio %5.2f      %8.1f ns  %s\n", n, p, in, in / p, out, verdict);
    }
    std::printf("\n");
}
BENCHMARK(BM_ClockUnsetPending)->Arg(10)->Arg(1000)->Arg(10000)->UseManualTime();

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "clocks: lateness of 1000 clocks set from 4 threads at random offsets over 10 s, with\n"
        "overdrive (timer thread polls) and without (main thread polls, eventinterval 2 ms);\n"
        "then clock_fdelay (moving a pending clock) and clock_unset with 10, 1000 and 10000\n"
        "clocks pending. Targets: p99 lateness under 1 ms in overdrive; set and unset under\n"
        "1 microsecond (1000 ns) with 10000 pending; beside Pure Data's [delay], a set with 10\n"
        "pending at most 2 times its time, with 1000 and 10000 at least 10 times faster.\n\n");
    kiv_host_start(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    lateness_run(true);
    lateness_run(false);
    std::printf("\n");
    mainloop_setoverdrive(1);
    if (pdpeer::available())
        compare_with_peer();
    else
        pdpeer::say_absent();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
