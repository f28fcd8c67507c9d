// A patcher of 50 boxes shown as a popover ("jpopupholder": the view made,
// the panel shown and painted whole) beside the same canvas in a stock
// toolkit CallOutBox (a view without a window, its canvas put in the box,
// shown and painted whole), one after the other; the patcher is loaded outside
// the timing in both. Target: the popover within 1.5x of the stock box.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "viewbench.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "tests/ui/uitest.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/jpopupholder.h"

namespace {

constexpr int kWidth = 400, kHeight = 250;

// Lays the boxes out in ten rows of five, so that they all fit the patcher's 400 x 250 rectangle:
// box 49 has i % 5 = 4 and i / 5 = 9, which puts it at x 322, y 226, ending at 382 and 246.
std::string fifty_boxes()
{
    std::vector<std::string> boxes;
    for (int i = 0; i < 50; ++i)
        boxes.push_back(kivtest::ui_box("obj-" + std::to_string(i), "int " + std::to_string(i % 10),
                                        10 + (i % 5) * 78, 10 + (i / 5) * 24, 60, 20));
    return kivtest::ui_document(boxes, {}, "\"rect\": [200, 200, " + std::to_string(kWidth) + ", " +
                                              std::to_string(kHeight) + "]");
}

// The rate divides iterations / 1000 by the measured seconds and the inversion turns that into
// milliseconds a call: 200 iterations in 1 s give 0.2, inverted 5 ms. Paused stretches don't
// count.
void per_call_ms(benchmark::State &state)
{
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void paint_whole(juce::Component &c)
{
    // At least one pixel each way, so a component without a size still gets a valid image. The
    // image is made inside the timing, alike in both benchmarks.
    juce::Image image(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
}

void BM_PopoverOf50BoxesToFirstPaint(benchmark::State &state)
{
    jpopupholder_initclass();
    const std::string document = fifty_boxes();
    for (auto _ : state) {
        // Loading the patcher and filling the holder's dictionary are set-up, kept out of the
        // figure.
        state.PauseTiming();
        t_object *p = kivtest::ui_patcher(document);
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("drawarrow"), 1);
        state.ResumeTiming();
        t_atom more[2];
        // The view's arguments go in this order: the holder's class name, then the dictionary with
        // its settings.
        atom_setsym(more, gensym("jpopupholder"));
        atom_setobj(more + 1, d);
        t_object *view = kivtest::ui_view(p, {more[0], more[1]});
        t_object *w = nullptr;
        // The holder comes back through w, which starts null; without a component nothing is shown
        // or painted, but the frees below still run.
        object_method(view, gensym("getholder"), &w);
        if (JPopupHolderComponent *c = jpopupholder_getcomponent(w)) {
            c->vis(false);
            paint_whole(*c);
        }
        state.PauseTiming();
        // The view goes first, as it was made from both the patcher and the dictionary.
        object_free(view);
        object_free(d);
        object_free(p);
        state.ResumeTiming();
    }
    per_call_ms(state);
}
BENCHMARK(BM_PopoverOf50BoxesToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_StockCallOutBoxOf50BoxesToFirstPaint(benchmark::State &state)
{
    const std::string document = fifty_boxes();
    for (auto _ : state) {
        state.PauseTiming();
        t_object *p = kivtest::ui_patcher(document);
        state.ResumeTiming();
        t_object *view = kivtest::ui_bareview(p);
        auto *canvas = static_cast<juce::Component *>(object_method(view, gensym("patchercomponent")));
        if (canvas) {
            // The box takes its size from its content as it is built, so the canvas needs its
            // bounds before that.
            canvas->setSize(kWidth, kHeight);
            auto box = std::make_unique<juce::CallOutBox>(*canvas, juce::Rectangle<int>(300, 150, 20, 20), nullptr);
            paint_whole(*box);
            // Both branches pause, so the resume at the loop's end always has a pause to match.
            state.PauseTiming();
            // The box only refers to the canvas, so it must go before the view is freed.
            box.reset();
        } else {
            state.PauseTiming();
        }
        object_free(view);
        object_free(p);
        state.ResumeTiming();
    }
    per_call_ms(state);
}
BENCHMARK(BM_StockCallOutBoxOf50BoxesToFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv, "a 50-box patcher shown as a popover and in a stock CallOutBox", keeper);
    if (!gui)
        return 1;
    // The names must be spelled exactly as the benchmark functions are, since the results are
    // looked up by them.
    auto k = [&](const char *name) { return keeper.kept[name]; };
    std::printf("\n  to first paint: popover %.2f ms, stock CallOutBox %.2f ms: %.2fx (target within 1.5x)\n",
                k("BM_PopoverOf50BoxesToFirstPaint"), k("BM_StockCallOutBoxOf50BoxesToFirstPaint"),
                k("BM_PopoverOf50BoxesToFirstPaint") / k("BM_StockCallOutBoxOf50BoxesToFirstPaint"));
    return 0;
}
