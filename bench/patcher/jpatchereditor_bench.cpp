// The patcher's editing side, absolute targets (no peer keeps these lists):
// "dirty" of a tree of 1,000 subpatchers under 100 us; the patcher
// interface library's start-up (jpatcher_api_init) under 50 ms; and the
// "dependency_cache" of a top patcher of 1,000 boxes of 100 plug-in
// classes under 10 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchereditor.h"
#include "patcher/editing/jpatchereditor_internal.h"
#include "tests/support/patcher_testutil.h"

namespace {

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        return true;
    }();
    (void)started;
}

// A top patcher holding 10 subpatchers of 100 subpatchers less one:
// 1,000 subpatchers in all.
t_object *tree()
{
    static t_object *top = [] {
        auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        int made = 0;
        for (int i = 0; i < 10; ++i) {
            t_object *mid = jbox_get_object(kivtest::objectbox(p, ("p m" + std::to_string(i)).c_str(), i * 50, 0));
            ++made;
            for (int j = 0; j < 99 && made < 1000; ++j, ++made)
                kivtest::objectbox(mid, ("p s" + std::to_string(j)).c_str(), j * 5, 0);
        }
        jpatcher_setcansave(p, 1);
        return p;
    }();
    return top;
}

void BM_DirtyOfATreeOf1000Subpatchers(benchmark::State &state)
{
    start();
    t_object *p = tree();
    for (auto _ : state)
        benchmark::DoNotOptimize(jpatcher_get_dirty(p));
}
BENCHMARK(BM_DirtyOfATreeOf1000Subpatchers)->Unit(benchmark::kMicrosecond);

void BM_ApiInitAgain(benchmark::State &state)
{
    start();
    for (auto _ : state) {
        jpatcher_api_test_reset();
        jpatcher_api_init();
    }
}
BENCHMARK(BM_ApiInitAgain)->Unit(benchmark::kMillisecond);

// 100 classes taken for plug-ins (loaded from a folder), ten boxes each.
t_object *plugin_patcher()
{
    static t_object *p = [] {
        auto *top = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        for (int c = 0; c < 100; ++c) {
            std::string name = "benchplug" + std::to_string(c);
            t_kivclass *k = kivtest::testbox_class(name.c_str(), 0);
            class_setpath(k, -3);
            for (int i = 0; i < 10; ++i)
                kivtest::testbox_new(name.c_str(), top);
        }
        return top;
    }();
    return p;
}

void BM_DependencyCacheOf1000BoxesOf100Classes(benchmark::State &state)
{
    start();
    t_object *p = plugin_patcher();
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        object_method(p, gensym("appendtodictionary"), d);
        benchmark::DoNotOptimize(d);
        state.PauseTiming();
        object_free(d);
        state.ResumeTiming();
    }
}

// The summary alone: the whole save of the same patcher less the save
// without plug-in classes would hide it among the boxes' records, so it is
// timed through the writer's own call.
void BM_DependencyCacheAlone(benchmark::State &state)
{
    start();
    t_object *p = plugin_patcher();
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        jpatcher_doappenddependencycachetodictionary(jpatcher_of(p), d, 1);
        benchmark::DoNotOptimize(d);
        state.PauseTiming();
        object_free(d);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DependencyCacheAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DependencyCacheOf1000BoxesOf100Classes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    start();
    // The first run is the one the program's start-up pays.
    std::printf("jpatcher_api_init at start-up: %.3f ms (target under 50 ms)\n", jpatcher_api_lastduration());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("targets: dirty under 100 us, dependency_cache under 10 ms\n");
    return 0;
}
