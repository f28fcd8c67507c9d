// Routing one cord across a patch of 200 boxes (20 columns of 10, the cord
// from the top-left box to the bottom-right one, every box in its way an
// obstacle). Target: under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/jpatchline.h"
#include "patcher/cords/jpatchlineroute.h"
#include "tests/support/patcher_testutil.h"

namespace {

std::string box_json(int i, double x, double y)
{
    // The longest text made here, for box 199 at 1730,560, is well under 200 characters; snprintf
    // would cut a longer one short and leave broken JSON.
    char text[200];
    std::snprintf(text, sizeof text, R"({"id":"obj-%d","numinlets":1,"numoutlets":1,"patching_rect":[%g,%g,60,20]})", i,
                  x, y);
    return text;
}

void BM_RouteACordAcross200Boxes(benchmark::State &state)
{
    kivtest::Patcher p;
    // Columns are 90 apart and rows 60, so 60 by 20 boxes leave gaps of 30 across and 40 down; box
    // 199 lands at 20 + 19 * 90 = 1730, 20 + 9 * 60 = 560.
    for (int i = 0; i < 200; ++i)
        kivtest::iobox_make(p, box_json(i, 20 + (i % 20) * 90, 20 + (i / 20) * 60));
    // The cord names its ends by box id, so the boxes are made first.
    t_object *cord = kivtest::cord_from_json(p, R"({"source":["obj-0",0],"destination":["obj-199",0]})");
    if (!cord) {
        state.SkipWithError("no cord");
        return;
    }
    long result = 0;
    for (auto _ : state)
        result = jpatchline_route(reinterpret_cast<t_jpatchline *>(cord));
    if (result != 0)
        state.SkipWithError("no route found");
    // Inverting the rate gives milliseconds per route: 400 iterations in 2 s make 0.4 / 2 = 0.2,
    // inverted 5 ms.
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RouteACordAcross200Boxes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The benchmark does not start the host itself, so this must come before the run.
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    // The key repeats the benchmark function's name, so rename both together.
    std::printf("\n  routing a cord across 200 boxes: %.2f ms (target < 20 ms)\n",
                keeper.kept["BM_RouteACordAcross200Boxes"]);
    kiv_host_stop();
    return 0;
}
