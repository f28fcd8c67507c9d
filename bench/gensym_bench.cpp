// gensym on its two paths, on one thread and on eight: finding a name that
// exists (every message send by name takes this path, so it must stay
// lock-free and allocation-free) and making a fresh one (under the insertion
// lock). Beside them, the same look-up through a mutex-guarded standard
// hash set, the design the lock-free table is meant to beat under threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/host.h"
#include "kiv/symbol.h"

namespace {

constexpr size_t kNames = 1024;

// Names of 4 to 16 characters, as selectors and attribute names are.
const std::vector<std::string> &bench_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        const char *stems[] = {"bang", "int", "float", "list", "patching_rect", "bgcolor", "fontsize", "mousedown"};
        for (size_t i = 0; i < kNames; ++i) {
            std::string name = std::string(stems[i % 8]) + "_" + std::to_string(i);
            out.push_back(name.substr(0, 16));
        }
        for (const std::string &name : out)
            gensym(name.c_str());
        return out;
    }();
    return names;
}

void BM_GensymHit(benchmark::State &state)
{
    const std::vector<std::string> &names = bench_names();
    size_t i = static_cast<size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gensym(names[i % kNames].c_str()));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// A fresh name per iteration: a counter written in place as decimal text,
// in front (only the first 16 characters are hashed), then which run and
// thread made it.
void BM_GensymMiss(benchmark::State &state)
{
    static std::atomic<int> run{0};
    char name[48];
    std::snprintf(name, sizeof name, "0000000000_miss%d_%d", run.fetch_add(1), state.thread_index());
    char *digits = name;
    for (auto _ : state) {
        for (char *d = digits + 9; d >= digits; --d) {
            if (*d != '9') {
                ++*d;
                break;
            }
            *d = '0';
        }
        benchmark::DoNotOptimize(gensym(name));
    }
    state.SetItemsProcessed(state.iterations());
}

std::mutex g_locked_lock;
std::unordered_set<std::string> g_locked_set;

void BM_LockedStdSetHit(benchmark::State &state)
{
    const std::vector<std::string> &names = bench_names();
    if (state.thread_index() == 0) {
        std::lock_guard<std::mutex> hold(g_locked_lock);
        g_locked_set.insert(names.begin(), names.end());
    }
    size_t i = static_cast<size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        std::lock_guard<std::mutex> hold(g_locked_lock);
        // The text arrives as a C string, as gensym's does.
        benchmark::DoNotOptimize(g_locked_set.find(names[i % kNames].c_str()) != g_locked_set.end());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GensymHit)->Threads(1)->Threads(8)->UseRealTime();
// A fixed count of fresh names, so that the chains hold about as many
// records as a large session makes rather than whatever the timer asks for.
BENCHMARK(BM_GensymMiss)->Threads(1)->Threads(8)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_LockedStdSetHit)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "gensym: a hit (existing name, up to 16 characters) against a miss (fresh name, made\n"
        "under the insertion lock), on 1 and 8 threads, beside a mutex-guarded std::unordered_set\n"
        "look-up. Target: a hit under 30 ns on one thread, taking no lock, and items/s of hits\n"
        "growing near-linearly from 1 to 8 threads, where the locked set does not.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    bench_names();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
