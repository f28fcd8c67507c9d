// Mouse gestures on a canvas of 10,000 boxes (and 15,000 cords) in a
// 1280x800 window on the software renderer: a mouse move of a rubber band
// that spans every box in sight (the selection it makes and the band's
// pixels drawn again), and the search for the inlet a pending cord would
// take at each mouse move. A 60 Hz frame is 16.7 ms; the search should
// take under 1 ms a move.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../median_keeper.h"
#include "../toolkit/ondisplay.h"
#include "kernel/host.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/ZoomController.h"

namespace {

// Two gestures are timed on one shared patcher, which the first benchmark to run builds before its
// timed loop starts. Each gesture is begun before its loop, moved once per iteration by calling
// the canvas directly, and ended after it, so the next run finds the canvas idle. The main
// function starts the display, the host and the window classes first, as building the patcher
// needs them, then prints the times the keeper holds under the benchmarks' names.
constexpr int kWidth = 1280, kHeight = 800;
// The grid is wider than the window: 10,000 boxes make 100 columns and 100 rows, and the first
// 1280 x 800 units hold the left edges of 16 columns and the tops of 20 rows.
constexpr int kColumns = 100, kStepX = 80, kStepY = 40, kBoxW = 60, kBoxH = 22;

void per_call_ms(benchmark::State &state)
{
    // The rate divides the count by the seconds elapsed and the inversion turns that into time per
    // call: 500 iterations in 2 s give 0.5 / 2 = 0.25, inverted 4 ms.
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string grid_document(int boxes, int cords)
{
    std::vector<std::string> b, l;
    for (int i = 0; i < boxes; ++i)
        b.push_back(kivtest::ui_box("obj-" + std::to_string(i), "int " + std::to_string(i % 10),
                                    20 + (i % kColumns) * kStepX, 20 + (i / kColumns) * kStepY, kBoxW, kBoxH));
    // Cords down each column come first. With 10,000 boxes the bound stops them at 9,900, as the
    // last row has no box below it.
    for (int i = 0; i + kColumns < boxes && int(l.size()) < cords; ++i)
        l.push_back(kivtest::ui_line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + kColumns), 0));
    // Cords to the right neighbour make up the rest: 5,100 of the 15,000, which fill rows 0 to 50
    // and part of row 51. The last column is skipped, or obj-99 would be joined to obj-100 at the
    // start of the next row.
    for (int i = 0; i + 1 < boxes && int(l.size()) < cords; ++i)
        if (i % kColumns + 1 < kColumns)
            l.push_back(kivtest::ui_line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + 1), 1));
    return kivtest::ui_document(b, l, "\"rect\": [0, 0, 1280, 800]");
}

// Owns the patcher; the view and the canvas are only borrowed from it. The canvas stays null when
// a step of the constructor fails, so callers test that one pointer.
struct Shown {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;

    explicit Shown(const std::string &document)
    {
        patcher = kivtest::ui_patcher(document);
        if (!patcher)
            return;
        object_method(patcher, gensym("vis"));
        view = jpatcher_get_firstview(patcher);
        canvas = view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent"))) : nullptr;
        if (canvas) {
            canvas->setSize(kWidth, kHeight);
            object_attr_setlong(view, gensym("locked"), 0);
        }
    }
    ~Shown()
    {
        if (patcher)
            object_free(patcher);
    }
    // A copy would free the same patcher a second time.
    Shown(const Shown &) = delete;
    Shown &operator=(const Shown &) = delete;
};

Shown &big()
{
    // Never deleted, so the patcher's destructor does not run after main has stopped the host.
    static auto *s = new Shown(grid_document(10000, 15000));
    return *s;
}

// Both positions are in the content component's coordinates. The last argument marks the mouse as
// dragged once it has left the point where it went down.
juce::MouseEvent event_at(PatcherComponent *c, juce::Point<int> at, juce::Point<int> down, juce::ModifierKeys mods)
{
    juce::Component *content = c->getContentComponent();
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods, 0, 0, 0, 0, 0,
                            content, content, now, down.toFloat(), now, 1, at != down);
}

void paint(juce::Component &c, juce::Image &image, juce::Rectangle<int> clip)
{
    juce::Graphics g(image);
    g.reduceClipRegion(clip);
    c.paintEntireComponent(g, false);
}

void BM_RubberBandMoveOver10000Boxes(benchmark::State &state)
{
    Shown &s = big();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    PatcherComponent *c = s.canvas;
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    // The first box begins at (20, 20), so a press at (2, 2) lands on empty canvas and starts a
    // band instead of moving a box.
    const juce::Point<int> down = c->getZoomController()->canvasToContent(2, 2);
    c->mouseDown(event_at(c, down, down, left));
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    bool far = false;
    for (auto _ : state) {
        // The band's corner moves between two places: both cover every box
        // in sight, and each move changes which boxes the edge crosses.
        const juce::Point<int> to = down + (far ? juce::Point<int>(1270, 790) : juce::Point<int>(1230, 770));
        // At one pixel per unit the band's lower edge goes between 772 and 792, and only the
        // second reaches the row of boxes that starts at 780.
        far = !far;
        c->mouseDrag(event_at(c, to, down, left));
        // The band is read after the drag has moved it, and the extra pixel on each side keeps its
        // outline inside the clip.
        paint(*c->getContentComponent(), image, c->getRubberBand().expanded(1));
    }
    c->mouseUp(event_at(c, down, down, left));
    // The library may call this function several times with growing iteration counts, so each call
    // must leave nothing selected on the shared canvas.
    c->deselectAll();
    per_call_ms(state);
}
BENCHMARK(BM_RubberBandMoveOver10000Boxes)->Unit(benchmark::kMillisecond);

void BM_ConnectTargetSearchAmong10000Boxes(benchmark::State &state)
{
    Shown &s = big();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    PatcherComponent *c = s.canvas;
    // Box 505 is in row 5, column 5, with its corner at (420, 220).
    t_object *from = jpatcher_getboxfromid(s.patcher, gensym("obj-505"));
    if (!c->startConnecting(from, 0, true)) {
        state.SkipWithError("no pending cord");
        return;
    }
    // Down the column below the box and back, over other boxes' inlets.
    std::vector<juce::Point<int>> points;
    // The points lie 2 units above the tops of the boxes in rows 6 to 17 (y from 258 to 698) and
    // between x 430 and 472, within the column's width.
    for (int k = 0; k < 32; ++k)
        points.push_back(c->getZoomController()->canvasToContent(20 + 5 * kStepX + 10 + (k % 8) * 6,
                                                                 20 + (6 + k % 12) * kStepY - 2));
    size_t i = 0;
    for (auto _ : state) {
        // The history takes canvas coordinates and the end point takes content ones, so the point
        // is converted back for the first call.
        c->addCanvasPointToHistory(c->getZoomController()->contentToCanvas(points[i]).toFloat());
        c->updatePendingLinesEndpoint(points[i]);
        i = (i + 1) % points.size();
    }
    c->abandonPendingLine(true);
    per_call_ms(state);
}
BENCHMARK(BM_ConnectTargetSearchAmong10000Boxes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("mouse gestures over 10,000 boxes in a 1280x800 window; a 60 Hz frame is 16.7 ms\n\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    auto gui = bench_start_display();
    if (!gui)
        return 1;
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    patcherview_initclass();
    jwind_initclass();
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    // The names must match the benchmark functions exactly; renaming one means changing it here
    // too.
    auto k = [&](const char *name) { return keeper.kept[name]; };
    std::printf("\n  a rubber-band move over 10,000 boxes (selection and repaint): %.2f ms (target < 16.7 ms)\n",
                k("BM_RubberBandMoveOver10000Boxes"));
    std::printf("  the connect target search: %.3f ms a move (target < 1 ms)\n",
                k("BM_ConnectTargetSearchAmong10000Boxes"));
    kiv_host_stop();
    return 0;
}
