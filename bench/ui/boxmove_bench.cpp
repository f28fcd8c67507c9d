// Moving boxes on the canvas of a 1280x800 window on a private X server,
// the software renderer drawing: among 10,000 boxes (and their cords), a
// mouse drag step of 100 selected boxes through the canvas's box handler
// (the boxes placed, the cords laid out once, the drag-over search) with
// the frame's repaint; and the end of a move of 1,000 boxes (each box's
// change recorded, the step closed, the bounds computed again). A 60 Hz
// frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tenthousandboxes.h"
#include "viewbench.h"
#include "kernel/host.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/sysmem.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivbench::kHeight;
using kivbench::kWidth;
using kivbench::per_call_ms;
using kivbench::Shown;
using kivbench::shown;

// Selects the boxes of the first rows, count of them, in sight.
void select_first(Shown &s, int count) { kivbench::select_boxes(s, 0, count); }

// Where the selected boxes lie on the canvas component.
juce::Rectangle<int> selectedArea(Shown &s)
{
    juce::Rectangle<int> area;
    for (SelectableComponent *c : s.canvas->getBoxSelection())
        if (auto *b = dynamic_cast<BoxComponent *>(c))
            area = area.isEmpty() ? s.canvas->getLocalArea(b->getParentComponent(), b->getBounds())
                                  : area.getUnion(s.canvas->getLocalArea(b->getParentComponent(), b->getBounds()));
    return area;
}

juce::MouseEvent event_at(Shown &s, BoxComponent *b, juce::Point<int> content, juce::Point<float> down, bool dragged)
{
    const juce::Point<float> local = b->getLocalPoint(s.canvas->getContentComponent(), content).toFloat();
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            b, b, now, down, now, 1, dragged);
}

void BM_DragStepOf100SelectedAmong10000Boxes(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    select_first(s, 100);
    BoxComponent *b = s.canvas->boxComponentFromBox(jpatcher_getboxfromid(s.patcher, gensym("obj-0")));
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    const juce::Point<int> start = s.canvas->getZoomController()->canvasToContent(50, 31);
    const juce::Point<float> down = b->getLocalPoint(s.canvas->getContentComponent(), start).toFloat();
    s.canvas->mouseDown(event_at(s, b, start, down, false), b, HitBoxContent, 0, true, false);
    int step = 0;
    for (auto _ : state) {
        // Back and forth by a few units, as a hand drags.
        step = (step + 1) % 8;
        const juce::Point<int> to = start + juce::Point<int>(step < 4 ? step * 3 : (8 - step) * 3, step);
        const juce::Rectangle<int> before = selectedArea(s);
        s.canvas->mouseDrag(event_at(s, b, to, down, true), b);
        // The frame draws what the boxes covered and cover now.
        juce::Graphics g(image);
        g.reduceClipRegion(before.getUnion(selectedArea(s)).getIntersection(s.canvas->getLocalBounds()));
        s.canvas->paintEntireComponent(g, false);
    }
    s.canvas->mouseUp(event_at(s, b, start, down, true), b);
    jpatchercontroller_undo(s.canvas->getController());
    per_call_ms(state);
}
BENCHMARK(BM_DragStepOf100SelectedAmong10000Boxes)->Unit(benchmark::kMillisecond);

void BM_EndOfAMoveOf1000Boxes(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    select_first(s, 1000);
    for (auto _ : state) {
        state.PauseTiming();
        s.canvas->beginMoveSelectedBoxes(false);
        s.canvas->moveBoxes(6, 3);
        state.ResumeTiming();
        s.canvas->endMoveBoxes();
        state.PauseTiming();
        jpatchercontroller_undo(s.canvas->getController());
        state.ResumeTiming();
    }
    per_call_ms(state);
}
BENCHMARK(BM_EndOfAMoveOf1000Boxes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(
        argc, argv, "moving boxes on the canvas, 1280x800 window, software renderer; 60 Hz frame: 16.7 ms", keeper);
    if (!gui)
        return 1;
    auto k = [&](const char *name) { return keeper.kept[name]; };
    std::printf("\n  a drag step of 100 selected boxes among 10,000, repainted: %.2f ms (target < 16.7 ms)\n",
                k("BM_DragStepOf100SelectedAmong10000Boxes"));
    std::printf("  the end of a move of 1,000 boxes: %.2f ms (target < 20 ms)\n", k("BM_EndOfAMoveOf1000Boxes"));
    kiv_host_stop();
    return 0;
}
