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

constexpr int kWidth = 1280, kHeight = 800, kColumns = 100, kStepX = 80, kStepY = 40;

void per_call_ms(benchmark::State &state)
{
    state.counters["ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 10,000 boxes on a grid 100 wide, each joined to the one below.
std::string document()
{
    std::vector<std::string> b, l;
    for (int i = 0; i < 10000; ++i)
        b.push_back(kivtest::ui_box("obj-" + std::to_string(i), "int " + std::to_string(i % 10),
                                    20 + (i % kColumns) * kStepX, 20 + (i / kColumns) * kStepY, 60, 22));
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
        if (!patcher) {
            std::printf("the document did not load\n");
            return;
        }
        object_method(patcher, gensym("vis"));
        view = jpatcher_get_firstview(patcher);
        canvas = view ? static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent"))) : nullptr;
        if (!canvas) {
            std::printf("the patcher shows no canvas\n");
            return;
        }
        canvas->setSize(kWidth, kHeight);
        object_attr_setlong(view, gensym("locked"), 0);
        // The boxes fade in as the window opens: let that end, as it does
        // long before a user drags.
        juce::ComponentAnimator &animator = juce::Desktop::getInstance().getAnimator();
        for (int i = 0; i < 200 && animator.isAnimating(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
};

Shown &shown()
{
    static auto *s = new Shown();
    return *s;
}

// Selects the boxes of the first rows, count of them, in sight.
void select_first(Shown &s, int count)
{
    std::vector<t_atom> av(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        atom_setobj(&av[static_cast<size_t>(i)],
                    jpatcher_getboxfromid(s.patcher, gensym(("obj-" + std::to_string(i)).c_str())));
    object_attr_setvalueof(s.view, gensym("selectedboxes"), count, av.data());
}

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
