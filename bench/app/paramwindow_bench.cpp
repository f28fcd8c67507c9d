// The Parameter Objects window over 10,000 parameters: making the window
// and its table of all rows, a search over them, and the text of one
// screen of cells (a scroll step asks the client for about 30 rows of the
// shown columns). No peer has this window: the figures are absolute.
// Targets: open under 500 ms; search under 20 ms; a screen of cell texts
// well under a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>

#include "app/panels/paramwindow.h"
#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/patcher/mapping_testutil.h"

namespace {

constexpr int kParameters = 10000;

struct Tree {
    kivtest::Patcher patcher;
    t_object *hub = nullptr;
    Tree()
    {
        kivtest::paramdial_class("benchdial");
        for (int i = 0; i < kParameters; ++i)
            kivtest::mapping_dial(patcher.get(), "benchdial", ("dial " + std::to_string(i)).c_str(), 0, 1);
        hub = jpatcher_gethub(patcher.get(), 1);
        object_method(hub, gensym("gather"));
    }
};

Tree &tree()
{
    static Tree t;
    return t;
}

void BM_OpenWindowOf10000Parameters(benchmark::State &state)
{
    Tree &t = tree();
    for (auto _ : state) {
        t_object *w = paramwindow_make(t.hub);
        benchmark::DoNotOptimize(w);
        state.PauseTiming();
        state.counters["rows"] = static_cast<double>(paramwindow_rowcount(w));
        if (t_param_hub *h = param_hub_cast(t.hub)) {
            h->window = nullptr;
            object_free(w);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWindowOf10000Parameters)->Unit(benchmark::kMillisecond);

void BM_SearchOf10000Parameters(benchmark::State &state)
{
    Tree &t = tree();
    t_object *w = paramwindow_make(t.hub);
    bool odd = false;
    for (auto _ : state) {
        paramwindow_search(w, odd ? "dial 99" : "");
        odd = !odd;
    }
}
BENCHMARK(BM_SearchOf10000Parameters)->Unit(benchmark::kMillisecond);

void BM_ScreenOfCellTexts(benchmark::State &state)
{
    Tree &t = tree();
    t_object *w = paramwindow_make(t.hub);
    t_object *table = jbox_get_object(paramwindow_table(w));
    const char *columns[] = {"parameter_order", "parameter_longname", "parameter_shortname", "parameter_type",
                             "parameter_range", "parameter_invisible", "parameter_unitstyle", "parameter_initial",
                             "parameter_maxval"};
    long first = 0;
    char text[512];
    for (auto _ : state) {
        for (long r = 0; r < 30; ++r)
            for (const char *c : columns)
                object_method(table, gensym("getcelltext"), gensym(c), paramwindow_row(w, (first + r) % kParameters),
                              text, reinterpret_cast<void *>(512L));
        first += 3;
    }
}
BENCHMARK(BM_ScreenOfCellTexts)->Unit(benchmark::kMicrosecond);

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
    std::printf("targets: open 10,000 parameters < 500 ms; search < 20 ms; a screen of cells < 16.7 ms\n");
    return 0;
}
