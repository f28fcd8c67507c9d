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

constexpr int kWidth = 1280, kHeight = 800, kColumns = 100;

void per_call_ms(benchmark::State &state)
{
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string document()
{
    std::vector<std::string> b, l;
    for (int i = 0; i < 10000; ++i)
        b.push_back(kivtest::ui_box("obj-" + std::to_string(i), "int " + std::to_string(i % 10),
                                    20 + (i % kColumns) * 80, 20 + (i / kColumns) * 40, 60, 22));
    for (int i = 0; i + kColumns < 10000; ++i)
        l.push_back(kivtest::ui_line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + kColumns), 0));
    return kivtest::ui_document(b, l, "\"rect\": [0, 0, 1280, 800]");
}

struct Shown {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
    Shown()
    {
        patcher = kivtest::ui_patcher(document());
        if (!patcher)
            return;
        object_method(patcher, gensym("vis"));
        view = jpatcher_get_firstview(patcher);
        canvas = view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent"))) : nullptr;
        if (!canvas)
            return;
        canvas->setSize(kWidth, kHeight);
        object_attr_setlong(view, gensym("locked"), 0);
        juce::ComponentAnimator &animator = juce::Desktop::getInstance().getAnimator();
        for (int i = 0; i < 200 && animator.isAnimating(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    void select(int first, int count)
    {
        std::vector<t_atom> av(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            atom_setobj(&av[static_cast<size_t>(i)],
                        jpatcher_getboxfromid(patcher, gensym(("obj-" + std::to_string(first + i)).c_str())));
        object_attr_setvalueof(view, gensym("selectedboxes"), count, av.data());
    }
};

Shown &shown()
{
    static auto *s = new Shown();
    return *s;
}

void BM_ArrowNudgeOf1000SelectedAmong10000Boxes(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    s.select(0, 1000);
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    int n = 0;
    for (auto _ : state) {
        // Right and left in turn, so the boxes stay where they are.
        const int code = (n++ % 2) ? juce::KeyPress::leftKey : juce::KeyPress::rightKey;
        s.canvas->keyPressedFromContentComponent(juce::KeyPress(code));
        juce::Graphics g(image);
        s.canvas->paintEntireComponent(g, false);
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
    s.select(505, 1);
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
