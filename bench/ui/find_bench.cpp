// The search a view runs for its find bar over 10,000 boxes: 100 boxes of
// the view's own patcher and 100 subpatchers of 99 boxes each, a tenth of
// every patcher's boxes matching the text; the counts written to the
// bar's labels. The view searches on every change of its boxes and on
// each character typed into the bar, so one search should take under 5 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../median_keeper.h"
#include "tenthousandboxes.h"
#include "kernel/host.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/view/FindComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/view/viewservices.h"

namespace {

// Times a view's find search with a FindComponent that sits in no window. Searched builds the
// patcher, its subpatchers, the view and the bar, and installs bench_bar in the find bar slot so
// that a lookup through it gets s_bar, whichever view is passed. This happens on the first call of
// searched, so main has to start the host and set up the view class before running the benchmark.
std::unique_ptr<FindComponent> s_bar;
FindComponent *bench_bar(t_object *) { return s_bar.get(); }

struct Searched {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    Searched()
    {
        patcher = kivtest::ui_patcher(kivtest::ui_document({}));
        // Without a patcher, view and s_bar stay null, which the benchmark checks before it
        // searches.
        if (!patcher)
            return;
        for (int i = 0; i < 100; ++i) {
            // i = 0, 10 ... 90 gives ten print texts among the hundred.
            const std::string own = (i % 10 == 0 ? "print here " : "int ") + std::to_string(i);
            kivtest::objectbox(patcher, own.c_str(), 20 + (i % 10) * 80, 20 + (i / 10) * 40);
        }
        for (int s = 0; s < 100; ++s) {
            const std::string name = "p sub" + std::to_string(s);
            t_object *box = kivtest::objectbox(patcher, name.c_str(), 900, 20 + s * 30);
            t_object *sub = box ? jbox_get_object(box) : nullptr;
            if (!sub)
                continue;
            for (int i = 0; i < 99; ++i) {
                const std::string text = (i % 10 == 0 ? "print deep " : "float ") + std::to_string(i);
                kivtest::objectbox(sub, text.c_str(), (i % 10) * 80, (i / 10) * 40);
            }
        }
        view = kivtest::ui_bareview(patcher);
        if (view)
            object_attr_setlong(view, gensym("locked"), 0);
        s_bar = std::make_unique<FindComponent>();
        patcherview_setfindbarslot(FindBarSlot{bench_bar, nullptr});
    }
};

Searched &searched()
{
    // Google Benchmark may call the benchmark function several times to settle the iteration
    // count; the static keeps the boxes from being built again.
    static Searched s;
    return s;
}

void BM_FindAmong10000BoxesIn100Subpatchers(benchmark::State &state)
{
    Searched &s = searched();
    if (!s.view || !s_bar) {
        state.SkipWithError("no view");
        return;
    }
    // The boxes hold lower-case print, so this text finds them only if case is ignored.
    s_bar->setFindText("PRINT");
    for (auto _ : state)
        patcherview_dofindsearch(s.view);
    // The counts are read after the loop, so they come from the last search and reading them is
    // not timed.
    auto *x = reinterpret_cast<t_patcherview *>(s.view);
    if (x->findboxcount != 10 || x->findpatchercount != 200)
        state.SkipWithError("the search found other matches than the patcher holds");
    kivbench::per_call_ms(state);
}
BENCHMARK(BM_FindAmong10000BoxesIn100Subpatchers)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("a view's find over 10,000 boxes in 100 subpatchers (no display needed)\n\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    juce::ScopedJuceInitialiser_GUI gui;
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    patcherview_initclass();
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::printf("\n  one search of 10,000 boxes in 100 subpatchers: %.3f ms (target < 5 ms)\n",
                keeper.kept["BM_FindAmong10000BoxesIn100Subpatchers"]);
    // s_bar is a global and would otherwise outlive gui; a JUCE component has to be destroyed
    // before JUCE shuts down.
    s_bar.reset();
    kiv_host_stop();
    return 0;
}
