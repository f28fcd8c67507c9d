// The patcher's canvas painted by the software renderer in a 1280x800
// window on a private X server, the way a frame is drawn: a box moved by
// the controller until its pixels are drawn again; the whole window with
// 1,000 boxes (about 320 in sight) beside stock toolkit components of the
// same sizes and places (empty ones, as they come, and ones that draw a
// box's fill, outline and text); a document of 1,000 and of 10,000 boxes
// from its text to its first paint beside its load without a view; and,
// with 10,000 boxes and 15,000 cords, a wheel step and a zoom step
// repainted, a rubber band's move over them (selection and repaint) and
// the search for the inlet a pending cord would take among them (under
// 1 ms a move). A 60 Hz frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "viewbench.h"
#include "kernel/host.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherapi.h"
#include "tests/ui/askedrepaints.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/ZoomController.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kColumns = 50, kStepX = 80, kStepY = 40, kBoxW = 60, kBoxH = 22;

void per_call_ms(benchmark::State &state)
{
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int column_of(int i, int columns) { return i % columns; }

// A document of the boxes on a grid, columns wide, and the cords: each box
// to the one below it, and then to its right neighbour's right inlet, up
// to the count.
std::string grid_document(int boxes, int cords, int columns, const std::string &extra = "")
{
    std::vector<std::string> b, l;
    b.reserve(boxes);
    for (int i = 0; i < boxes; ++i)
        b.push_back(kivtest::ui_box("obj-" + std::to_string(i), "int " + std::to_string(i % 10),
                                    20 + column_of(i, columns) * kStepX, 20 + (i / columns) * kStepY, kBoxW, kBoxH,
                                    extra));
    for (int i = 0; i + columns < boxes && int(l.size()) < cords; ++i)
        l.push_back(kivtest::ui_line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + columns), 0));
    for (int i = 0; i + 1 < boxes && int(l.size()) < cords; ++i)
        if (column_of(i, columns) + 1 < columns)
            l.push_back(kivtest::ui_line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + 1), 1));
    return kivtest::ui_document(b, l, "\"rect\": [0, 0, " + std::to_string(kWidth) + ", " + std::to_string(kHeight) + "]");
}

// A patcher shown in its window, its canvas at hand.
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
        if (canvas)
            canvas->setSize(kWidth, kHeight);
    }
    ~Shown()
    {
        if (patcher)
            object_free(patcher);
    }
    Shown(const Shown &) = delete;
    Shown &operator=(const Shown &) = delete;
};

// Paints the component whole into the image, as a frame does.
void paint(juce::Component &c, juce::Image &image, juce::Rectangle<int> clip = {})
{
    juce::Graphics g(image);
    if (!clip.isEmpty())
        g.reduceClipRegion(clip);
    c.paintEntireComponent(g, false);
}

Shown &thousand()
{
    static auto *s = new Shown(grid_document(1000, 0, kColumns));
    return *s;
}

// The same boxes without their image buffers: each paints itself at every
// frame instead of having its last picture blended in.
Shown &thousand_unbuffered()
{
    static auto *s = new Shown(grid_document(1000, 0, kColumns, ", \"useimagebuffer\": 0"));
    return *s;
}

// Shown and done fading in, as a user finds it to scroll and zoom in.
Shown &big()
{
    static auto *s = [] {
        auto *shown = new Shown(grid_document(10000, 15000, 100));
        kivbench::let_animations_end();
        return shown;
    }();
    return *s;
}

// The 10,000-box document shown, or null with the benchmark skipped.
Shown *big_or_skip(benchmark::State &state)
{
    Shown &s = big();
    if (s.canvas)
        return &s;
    state.SkipWithError("no canvas");
    return nullptr;
}

void BM_BoxMovedByTheControllerToItsPixels(benchmark::State &state)
{
    Shown &s = thousand();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    paint(*s.canvas, image);
    t_object *box = jpatcher_getboxfromid(s.patcher, gensym("obj-210"));
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(s.patcher));
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    const double from = r.x;
    bool there = false;
    for (auto _ : state) {
        r.x = there ? from : from + 10;
        there = !there;
        t_atom target;
        atom_setobj(&target, box);
        jpatchercontroller_setboxrect(controller, 1, &target, gensym("patching_rect"), &r);
        // The frame then draws what the box covered and covers now.
        const juce::Rectangle<int> dirty(int(from) - 8, int(r.y) - 8, kBoxW + 10 + 16, kBoxH + 16);
        paint(*s.canvas, image, dirty);
    }
    per_call_ms(state);
}
BENCHMARK(BM_BoxMovedByTheControllerToItsPixels)->Unit(benchmark::kMicrosecond);

void full_repaint(benchmark::State &state, Shown &s)
{
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    for (auto _ : state)
        paint(*s.canvas, image);
    per_call_ms(state);
}
void BM_FullRepaintOf1000Boxes(benchmark::State &state) { full_repaint(state, thousand()); }
BENCHMARK(BM_FullRepaintOf1000Boxes)->Unit(benchmark::kMillisecond);
void BM_FullRepaintOf1000BoxesWithoutImageBuffers(benchmark::State &state)
{
    full_repaint(state, thousand_unbuffered());
}
BENCHMARK(BM_FullRepaintOf1000BoxesWithoutImageBuffers)->Unit(benchmark::kMillisecond);

// Stock components at the boxes' places: as they come (they draw nothing
// of their own), and drawing a box's fill, outline and text.
class StockBox : public juce::Component {
public:
    explicit StockBox(bool draws) : draws(draws) { setOpaque(false); }
    void paint(juce::Graphics &g) override
    {
        if (!draws)
            return;
        g.setColour(juce::Colours::white);
        g.fillRect(getLocalBounds());
        g.setColour(juce::Colours::grey);
        g.drawRect(getLocalBounds(), 1);
        g.setColour(juce::Colours::black);
        g.setFont(12.0f);
        g.drawText("int 1", getLocalBounds().reduced(4, 0), juce::Justification::centredLeft, false);
    }

private:
    bool draws;
};

class StockCanvas : public juce::Component {
public:
    explicit StockCanvas(bool draws)
    {
        setSize(kWidth, kHeight);
        setOpaque(true);
        for (int i = 0; i < 1000; ++i) {
            boxes.push_back(std::make_unique<StockBox>(draws));
            boxes.back()->setBounds(20 + column_of(i, kColumns) * kStepX, 20 + (i / kColumns) * kStepY, kBoxW, kBoxH);
            addAndMakeVisible(*boxes.back());
        }
    }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colour(0xffdfe0da)); }

private:
    std::vector<std::unique_ptr<StockBox>> boxes;
};

void stock_repaint(benchmark::State &state, bool draws)
{
    StockCanvas canvas(draws);
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    for (auto _ : state)
        paint(canvas, image);
    per_call_ms(state);
}

void BM_FullRepaintOf1000StockComponents(benchmark::State &state) { stock_repaint(state, false); }
BENCHMARK(BM_FullRepaintOf1000StockComponents)->Unit(benchmark::kMillisecond);

void BM_FullRepaintOf1000StockComponentsDrawingBoxes(benchmark::State &state) { stock_repaint(state, true); }
BENCHMARK(BM_FullRepaintOf1000StockComponentsDrawingBoxes)->Unit(benchmark::kMillisecond);

// A document's text loaded without a view, and loaded, shown and painted.
void load(benchmark::State &state, int boxes, int cords, int columns, bool shown)
{
    const std::string document = grid_document(boxes, cords, columns);
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    for (auto _ : state) {
        if (shown) {
            Shown s(document);
            if (s.canvas)
                paint(*s.canvas, image);
            state.PauseTiming();
        } else {
            t_object *p = kivtest::ui_patcher(document);
            state.PauseTiming();
            object_free(p);
        }
        state.ResumeTiming();
    }
    per_call_ms(state);
}

void BM_Load1000Boxes(benchmark::State &state) { load(state, 1000, 0, kColumns, false); }
BENCHMARK(BM_Load1000Boxes)->Unit(benchmark::kMillisecond);
void BM_VisToFirstPaint1000Boxes(benchmark::State &state) { load(state, 1000, 0, kColumns, true); }
BENCHMARK(BM_VisToFirstPaint1000Boxes)->Unit(benchmark::kMillisecond);
void BM_Load10000Boxes(benchmark::State &state) { load(state, 10000, 0, 100, false); }
BENCHMARK(BM_Load10000Boxes)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_VisToFirstPaint10000Boxes(benchmark::State &state) { load(state, 10000, 0, 100, true); }
BENCHMARK(BM_VisToFirstPaint10000Boxes)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_Load10000Boxes15000Cords(benchmark::State &state) { load(state, 10000, 15000, 100, false); }
BENCHMARK(BM_Load10000Boxes15000Cords)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_VisToFirstPaint10000Boxes15000Cords(benchmark::State &state) { load(state, 10000, 15000, 100, true); }
BENCHMARK(BM_VisToFirstPaint10000Boxes15000Cords)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WheelStepRepaint10000Boxes15000Cords(benchmark::State &state)
{
    Shown *shown = big_or_skip(state);
    if (!shown)
        return;
    Shown &s = *shown;
    PatcherViewport *viewport = s.canvas->getViewport();
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    const juce::Point<int> start = viewport->getViewPosition() + juce::Point<int>(400, 400);
    bool down = false;
    for (auto _ : state) {
        down = !down;
        viewport->setViewPosition(start + juce::Point<int>(0, down ? 40 : 0));
        paint(*s.canvas, image);
    }
    per_call_ms(state);
}
BENCHMARK(BM_WheelStepRepaint10000Boxes15000Cords)->Unit(benchmark::kMillisecond);

void BM_ZoomStepRepaint10000Boxes15000Cords(benchmark::State &state)
{
    Shown *shown = big_or_skip(state);
    if (!shown)
        return;
    Shown &s = *shown;
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    bool in = false;
    for (auto _ : state) {
        in = !in;
        patcherview_set_zoomfactor(s.view, in ? 1.1 : 1.0);
        paint(*s.canvas, image);
    }
    patcherview_set_zoomfactor(s.view, 1.0);
    per_call_ms(state);
}
BENCHMARK(BM_ZoomStepRepaint10000Boxes15000Cords)->Unit(benchmark::kMillisecond);

// ---- Mouse gestures over 10,000 boxes: a rubber band's move and the search
// for the inlet a pending cord would take ----

juce::MouseEvent event_at(PatcherComponent *c, juce::Point<int> at, juce::Point<int> down, juce::ModifierKeys mods)
{
    juce::Component *content = c->getContentComponent();
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods, 0, 0, 0, 0, 0,
                            content, content, now, down.toFloat(), now, 1, at != down);
}

void BM_RubberBandMoveOver10000Boxes(benchmark::State &state)
{
    Shown *shown = big_or_skip(state);
    if (!shown)
        return;
    Shown &s = *shown;
    PatcherComponent *c = s.canvas;
    object_attr_setlong(s.view, gensym("locked"), 0);
    kivbench::let_animations_end();
    // From the top left of the document, whatever the wheel step left.
    c->getViewport()->setViewPosition(0, 0);
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const juce::Point<int> down = c->getZoomController()->canvasToContent(2, 2);
    c->mouseDown(event_at(c, down, down, left));
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    bool far = false;
    for (auto _ : state) {
        // The band's corner moves between two places: both cover every box
        // in sight, and each move changes which boxes the edge crosses.
        const juce::Point<int> to = down + (far ? juce::Point<int>(1270, 790) : juce::Point<int>(1230, 770));
        far = !far;
        // The frame draws what the move asked to be drawn again: the band
        // and the boxes whose selection changed.
        const juce::RectangleList<int> asked =
            kivtest::repaints_of(*c->getContentComponent(), [&] { c->mouseDrag(event_at(c, to, down, left)); });
        juce::Graphics g(image);
        if (g.reduceClipRegion(asked))
            c->getContentComponent()->paintEntireComponent(g, false);
    }
    c->mouseUp(event_at(c, down, down, left));
    c->deselectAll();
    per_call_ms(state);
}
BENCHMARK(BM_RubberBandMoveOver10000Boxes)->Unit(benchmark::kMillisecond);

void BM_ConnectTargetSearchAmong10000Boxes(benchmark::State &state)
{
    Shown *shown = big_or_skip(state);
    if (!shown)
        return;
    Shown &s = *shown;
    PatcherComponent *c = s.canvas;
    object_attr_setlong(s.view, gensym("locked"), 0);
    kivbench::let_animations_end();
    t_object *from = jpatcher_getboxfromid(s.patcher, gensym("obj-505"));
    if (!c->startConnecting(from, 0, true)) {
        state.SkipWithError("no pending cord");
        return;
    }
    // Down the column below the box and back, over other boxes' inlets.
    std::vector<juce::Point<int>> points;
    for (int k = 0; k < 32; ++k)
        points.push_back(c->getZoomController()->canvasToContent(20 + 5 * kStepX + 10 + (k % 8) * 6,
                                                                 20 + (6 + k % 12) * kStepY - 2));
    size_t i = 0;
    for (auto _ : state) {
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
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(
        argc, argv, "the canvas on the software renderer in a 1280x800 window; a 60 Hz frame is 16.7 ms", keeper);
    if (!gui)
        return 1;
    auto k = [&](const char *name) { return keeper.kept[name]; };
    std::printf("\n  a box moved by the controller to its pixels: %.3f ms (target < 1 ms)\n",
                k("BM_BoxMovedByTheControllerToItsPixels"));
    std::printf("  1,000 boxes repainted: %.2f ms (target < 16.7 ms); stock components %.2f ms empty, %.2f ms "
                "drawing boxes: %.2fx of those (target within 1.5x)\n",
                k("BM_FullRepaintOf1000Boxes"), k("BM_FullRepaintOf1000StockComponents"),
                k("BM_FullRepaintOf1000StockComponentsDrawingBoxes"),
                k("BM_FullRepaintOf1000Boxes") / k("BM_FullRepaintOf1000StockComponentsDrawingBoxes"));
    std::printf("  1,000 boxes without their image buffers: %.2f ms, %.2fx of the stock ones drawing boxes\n",
                k("BM_FullRepaintOf1000BoxesWithoutImageBuffers"),
                k("BM_FullRepaintOf1000BoxesWithoutImageBuffers") /
                    k("BM_FullRepaintOf1000StockComponentsDrawingBoxes"));
    std::printf("  \"vis\" to first paint: 1,000 boxes %.1f ms (target < 100 ms; load %.1f ms), 10,000 boxes %.1f ms "
                "= %.2fx their load %.1f ms (target within 2x)\n",
                k("BM_VisToFirstPaint1000Boxes"), k("BM_Load1000Boxes"), k("BM_VisToFirstPaint10000Boxes"),
                k("BM_VisToFirstPaint10000Boxes") / k("BM_Load10000Boxes"), k("BM_Load10000Boxes"));
    std::printf("  10,000 boxes, 15,000 cords: first paint %.1f ms = %.2fx the load %.1f ms (target within 2x); "
                "wheel step %.2f ms (target < 16.7 ms); zoom step %.2f ms (target < 50 ms)\n",
                k("BM_VisToFirstPaint10000Boxes15000Cords"),
                k("BM_VisToFirstPaint10000Boxes15000Cords") / k("BM_Load10000Boxes15000Cords"),
                k("BM_Load10000Boxes15000Cords"), k("BM_WheelStepRepaint10000Boxes15000Cords"),
                k("BM_ZoomStepRepaint10000Boxes15000Cords"));
    std::printf("  a rubber-band move over 10,000 boxes (selection and repaint): %.2f ms (target < 16.7 ms); the "
                "connect target search %.3f ms a move (target < 1 ms)\n",
                k("BM_RubberBandMoveOver10000Boxes"), k("BM_ConnectTargetSearchAmong10000Boxes"));
    kiv_host_stop();
    return 0;
}
