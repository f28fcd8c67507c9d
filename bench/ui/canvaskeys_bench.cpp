// The keyboard and snapping on the canvas of a 1280x800 window on a
// private X server, the software renderer drawing, among 10,000 boxes
// (and their cords): an arrow-key nudge of 1,000 selected boxes through
// the canvas's key handling (one undoable move) with the frame's repaint,
// and one snapping step of a box dragged by the mouse with object and grid
// snapping on. A 60 Hz frame is 16.7 ms; a snapping step should take
// under 2 ms.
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
#include "ui/canvas/SizingPatcherComponentListener.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivbench::kHeight;
using kivbench::kWidth;
using kivbench::per_call_ms;
using kivbench::Shown;
using kivbench::shown;

// One nudge and the frame's repaint, kept out of line so that a profiler
// can be told to count this and nothing else (callgrind's
// --toggle-collect='*nudge_and_repaint*').
[[gnu::noinline]] void nudge_and_repaint(Shown &s, juce::Image &image, int code)
{
    s.canvas->keyPressedFromContentComponent(juce::KeyPress(code));
    juce::Graphics g(image);
    s.canvas->paintEntireComponent(g, false);
}

void BM_ArrowNudgeOf1000SelectedAmong10000Boxes(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    kivbench::select_boxes(s, 0, 1000);
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    int n = 0;
    for (auto _ : state) {
        // Right and left in turn, so the boxes stay where they are.
        nudge_and_repaint(s, image, (n++ % 2) ? juce::KeyPress::leftKey : juce::KeyPress::rightKey);
    }
    per_call_ms(state);
}
BENCHMARK(BM_ArrowNudgeOf1000SelectedAmong10000Boxes)->Unit(benchmark::kMillisecond);

void BM_SnappingStepOfADraggedBox(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    object_attr_setlong(s.view, gensym("snaptoobjects"), 1);
    object_attr_setlong(s.view, gensym("gridsnap"), 1);
    kivbench::select_boxes(s, 505, 1);
    t_object *box = jpatcher_getboxfromid(s.patcher, gensym("obj-505"));
    BoxComponent *b = s.canvas->boxComponentFromBox(box);
    s.canvas->updateMouseNearParameters(HitBoxContent, b, 0);
    t_atom a;
    atom_setobj(&a, box);
    s.canvas->beginMoveBoxes(1, &a, "Move", true);
    SizingPatcherComponentListener *snap = s.canvas->getSizingListener();
    for (auto _ : state)
        snap->snapBoxes(s.canvas, 1, &a, box, SizingPatcherComponentListener::SnapMove);
    s.canvas->endMoveBoxes();
    per_call_ms(state);
}
BENCHMARK(BM_SnappingStepOfADraggedBox)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(
        argc, argv, "keys and snapping on the canvas, 1280x800 window, software renderer; 60 Hz frame: 16.7 ms",
        keeper);
    if (!gui)
        return 1;
    auto k = [&](const char *name) { return keeper.kept[name]; };
    std::printf("\n  an arrow-key nudge of 1,000 selected boxes among 10,000, repainted: %.2f ms (target < 16.7 ms)\n",
                k("BM_ArrowNudgeOf1000SelectedAmong10000Boxes"));
    std::printf("  a snapping step among 10,000 boxes: %.3f ms (target < 2 ms)\n", k("BM_SnappingStepOfADraggedBox"));
    kiv_host_stop();
    return 0;
}
