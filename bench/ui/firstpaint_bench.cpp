// A 1,000-box document from its text to the first paint of its window:
// opened in its own patcher window (the window object, its frame and
// bars around the canvas), beside the same canvas of a windowless view
// put alone in a stock toolkit document window. Both paint the whole
// window once into an image; the window then goes and the patcher is
// freed. The patcher window is to stay within 1.2 times the stock one.
//
// A patcher lays its boxes out for their texts only once a view of it is
// shown (the saved 22-pixel boxes here grow to their text's 24), and the
// windowless view is never shown: the stock case brings the boxes up to
// date itself before its window shows, so that both paint the same boxes.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tenthousandboxes.h"
#include "viewbench.h"
#include "kernel/host.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherservices.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"

namespace {

using kivbench::per_call_ms;

const std::string &thousand_document()
{
    static const std::string text = [] {
        std::vector<std::string> b, l;
        for (int i = 0; i < 1000; ++i)
            b.push_back(kivtest::ui_box("obj-" + std::to_string(i), "int " + std::to_string(i % 10),
                                        20 + (i % 25) * 80, 20 + (i / 25) * 40, 60, 22));
        for (int i = 0; i + 25 < 1000; ++i)
            l.push_back(kivtest::ui_line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + 25), 0));
        return kivtest::ui_document(b, l, "\"rect\": [40, 40, 1000, 700]");
    }();
    return text;
}

juce::Component *window_of(t_object *view)
{
    auto *canvas = static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent")));
    return canvas ? canvas->getTopLevelComponent() : nullptr;
}

void BM_FirstPaintPatcherWindow(benchmark::State &state)
{
    for (auto _ : state) {
        t_object *patcher = kivtest::ui_patcher(thousand_document());
        object_method(patcher, gensym("vis"));
        t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
        juce::Component *window = view ? window_of(view) : nullptr;
        if (!window || !window->isOnDesktop()) {
            state.SkipWithError("the patcher opened no window");
            if (patcher)
                object_free(patcher);
            return;
        }
        juce::Image shot = window->createComponentSnapshot(window->getLocalBounds());
        benchmark::DoNotOptimize(shot);
        object_free(patcher);
    }
    per_call_ms(state);
}
BENCHMARK(BM_FirstPaintPatcherWindow)->Unit(benchmark::kMillisecond);

void BM_FirstPaintCanvasInStockWindow(benchmark::State &state)
{
    for (auto _ : state) {
        t_object *patcher = kivtest::ui_patcher(thousand_document());
        t_object *view = patcher ? kivtest::ui_bareview(patcher) : nullptr;
        auto *canvas = view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent")))
                            : nullptr;
        if (!canvas) {
            state.SkipWithError("the view has no canvas");
            if (view)
                object_free(view);
            if (patcher)
                object_free(patcher);
            return;
        }
        jpatcher_update_boxes_before_vis(patcher);
        {
            juce::DocumentWindow window("stock", juce::Colours::white, juce::DocumentWindow::allButtons, true);
            window.setUsingNativeTitleBar(true);
            canvas->setSize(1000, 700);
            window.setContentNonOwned(canvas, true);
            window.setTopLeftPosition(40, 40);
            window.setVisible(true);
            juce::Image shot = window.createComponentSnapshot(window.getLocalBounds());
            benchmark::DoNotOptimize(shot);
            window.clearContentComponent();
        }
        object_free(view);
        object_free(patcher);
    }
    per_call_ms(state);
}
BENCHMARK(BM_FirstPaintCanvasInStockWindow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv, "a 1,000-box document to the first paint of its window", keeper);
    if (!gui)
        return 1;
    auto k = [&](const char *name) { return keeper.kept[name]; };
    const double framed = k("BM_FirstPaintPatcherWindow"), stock = k("BM_FirstPaintCanvasInStockWindow");
    std::printf("\n  in its patcher window: %.3f ms\n  its canvas in a stock document window: %.3f ms\n", framed,
                stock);
    if (stock > 0)
        std::printf("  ratio: %.2f (target within 1.2)\n", framed / stock);
    kiv_host_stop();
    return 0;
}
