// Hit testing and keyboard navigation in a patcher of 10,000 boxes (a grid
// of 100 by 100): the patcher hit test for a point on a box and for a point
// far from every box (every box is then tried, nearest first), and the
// search for the next box below a box among all of them.
// Targets (absolute: the peers' hit tests do not share these rules): a
// point on a box under 50 us, a point far from all under 2 ms, the next
// box under 1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/boxquery.h"
#include "kiv/hittest.h"
#include "kiv/jpatcherservices.h"
#include "tests/support/hitview.h"

namespace {

t_object *s_view = nullptr;

kivtest::Patcher *grid()
{
    static kivtest::Patcher *p = [] {
        auto *patcher = new kivtest::Patcher;
        for (int row = 0; row < 100; ++row)
            for (int col = 0; col < 100; ++col)
                kivtest::iobox_make(*patcher, "{\"id\":\"obj-" + std::to_string(row * 100 + col) +
                                                  "\",\"patching_rect\":[" + std::to_string(col * 60) + "," +
                                                  std::to_string(row * 30) + ",50,20]}");
        return patcher;
    }();
    return p;
}

void hit_at(benchmark::State &state, double x, double y)
{
    kivtest::Patcher &p = *grid();
    unsigned code = 0;
    t_object *box = nullptr;
    long index = 0;
    for (auto _ : state) {
        jpatcher_hittest(p, s_view, &code, &box, &index, x, y);
        benchmark::DoNotOptimize(box);
    }
    state.counters["us_per_test"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HitTestOnABox(benchmark::State &state) { hit_at(state, 3025, 1510); }
BENCHMARK(BM_HitTestOnABox)->Repetitions(5);

void BM_HitTestFarFromAll(benchmark::State &state) { hit_at(state, 20000, 20000); }
BENCHMARK(BM_HitTestFarFromAll)->Repetitions(5);

void BM_FindNextBoxBelow(benchmark::State &state)
{
    kivtest::Patcher &p = *grid();
    t_object *from = jpatcher_getnthobject(p, 5050);
    t_object *next = nullptr;
    for (auto _ : state) {
        jpatcher_findnextbox(p, s_view, from, JPATCHER_NEXT_DOWN, 0, nullptr, &next);
        benchmark::DoNotOptimize(next);
    }
    state.counters["us_per_search"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindNextBoxBelow)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("hit testing in a patcher of 10,000 boxes: a point on a box, a point far from all, the next\n"
                "box below. Targets: < 50 us, < 2 ms, < 1 ms.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    s_view = &kivtest::hitview_new()->ob;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::printf("\n  a point on a box        %.2f us (target < 50 us)\n", keeper.kept["BM_HitTestOnABox"]);
    std::printf("  a point far from all    %.2f us (target < 2000 us)\n", keeper.kept["BM_HitTestFarFromAll"]);
    std::printf("  the next box below      %.2f us (target < 1000 us)\n", keeper.kept["BM_FindNextBoxBelow"]);
    delete grid();
    object_free(s_view);
    kiv_host_stop();
    return 0;
}
