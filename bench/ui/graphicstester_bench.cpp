// The drawing test box's 31 routines, each drawn into a 200 x 200 picture
// as the box paints them (the source black, the picture cleared first).
// Target: each routine, and the slowest, within a 16.7 ms frame.
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/jgraphics.h"
#include "ui/widgets/jgraphicstester.h"
#include "viewbench.h"

namespace {

constexpr int kSide = 200;

void BM_Routine(benchmark::State &state)
{
    const long n = static_cast<long>(state.range(0));
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kSide, kSide);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        jgraphics_image_surface_clear(s, 0, 0, kSide, kSide);
        t_jgraphics *g = jgraphics_create(s);
        jgraphics_set_source_rgba(g, 0, 0, 0, 1);
        jgraphics_tester_runroutine(n, nullptr, g, kSide, kSide);
        jgraphics_destroy(g);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    jgraphics_surface_destroy(s);
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Routine)->DenseRange(0, 30)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv,
                                   "The drawing test box's 31 routines, each drawn at 200 x 200.\nTarget: each within "
                                   "a 16.7 ms frame.",
                                   keeper);
    if (!gui)
        return 1;
    // The keeper keeps the last routine's median under the function's name:
    // the table above holds every routine's.
    std::printf("\n  target: every routine under 16.7 ms\n");
    return 0;
}
