// Selections as one on the canvas of a 1280x800 window on a private X
// server, the software renderer drawing, among 10,000 boxes: the Edit
// menu's update (every item asking the view whether it is enabled) with
// 1,000 boxes selected; a step of a scaling drag of 100 selected boxes by
// the bottom-right handle of their frame, repainted; and a click on a box
// of a 100-box group, which selects the group, with its frame painted.
// A 60 Hz frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tenthousandboxes.h"
#include "viewbench.h"
#include "kernel/host.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/BoxGroupComponent.h"
#include "ui/canvas/BoxScalingComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivbench::kHeight;
using kivbench::kWidth;
using kivbench::per_call_ms;
using kivbench::Shown;
using kivbench::shown;

// A block of 10 by 10 boxes in sight, from the top-left one.
std::vector<t_atom> block(Shown &s)
{
    // Ids count along the rows of the whole grid, so row 2, column 3 of the block is "obj-"
    // followed by 2 * kColumns + 3. In the returned vector the same box is at 2 * 10 + 3 = 23.
    std::vector<t_atom> av;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 10; ++column) {
            t_atom a;
            const std::string id = "obj-" + std::to_string(row * kivbench::kColumns + column);
            atom_setobj(&a, jpatcher_getboxfromid(s.patcher, gensym(id.c_str())));
            av.push_back(a);
        }
    return av;
}

// Builds a single-click, left-button event by hand, so no real pointer is involved. Both at and
// down are in c's own coordinates; dragged tells the receiver whether the mouse has moved since
// the press.
juce::MouseEvent event_on(juce::Component *c, juce::Point<float> at, juce::Point<float> down, bool dragged)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            c, c, now, down, now, 1, dragged);
}

// Takes area in the canvas's coordinates. The clip is set before painting, so the cost is that of
// the boxes and frames meeting the area, not of the whole canvas.
void paint_area(Shown &s, juce::Image &image, juce::Rectangle<int> area)
{
    juce::Graphics g(image);
    g.reduceClipRegion(area.getIntersection(s.canvas->getLocalBounds()));
    s.canvas->paintEntireComponent(g, false);
}

void BM_EditMenuUpdateWith1000Selected(benchmark::State &state)
{
    Shown &s = shown();
    // The shipped interface's Edit menu, read as the program reads it.
    jmenu_init();
    short folder = 0;
    // The library may call this function several times while it settles the iteration count, so
    // the file is read only if the menu isn't registered yet.
    if (!jmenu_lookup(gensym("editmenu")) && path_sysnameinpath("interfaces", &folder) == 0)
        jmenu_interface_fromfile("kivinterface.json", folder);
    t_jmenu *menu = jmenu_lookup(gensym("editmenu"));
    if (!s.canvas || !menu) {
        state.SkipWithError(!s.canvas ? "no canvas" : "no Edit menu");
        return;
    }
    // Selecting is done ahead of the loop, which leaves the menu's update as the only thing timed.
    kivbench::select_boxes(s, 0, 1000);
    for (auto _ : state)
        jmenu_update(menu, s.view);
    // The other benchmarks also work on what shown() returns, so the selection is not left behind
    // for them.
    s.canvas->deselectAll();
    per_call_ms(state);
}
BENCHMARK(BM_EditMenuUpdateWith1000Selected)->Unit(benchmark::kMillisecond);

void BM_ScaleDragStepOf100SelectedBoxes(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    std::vector<t_atom> boxes = block(s);
    // The view's selection and the frame are given the same 100 atoms, so the frame scales just
    // what is selected.
    object_attr_setvalueof(s.view, gensym("selectedboxes"), static_cast<long>(boxes.size()), boxes.data());
    auto frame = std::make_unique<BoxScalingComponent>(s.canvas, BoxScalingComponent::ScaleObjects,
                                                       static_cast<long>(boxes.size()), boxes.data(), true);
    // The grab point, in the frame's coordinates: half a pixel inside the corner that lies at the
    // span plus the margin. With a span 500 wide, x is 500 + kMargin - 0.5.
    const t_rect span = frame->getSpan();
    const juce::Point<float> handle(static_cast<float>(span.width + BoxScalingComponent::kMargin) - 0.5f,
                                    static_cast<float>(span.height + BoxScalingComponent::kMargin) - 0.5f);
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    // One press before the loop and one release after it make all the iterations steps of a single
    // drag.
    frame->mouseDown(event_on(frame.get(), handle, handle, false));
    int step = 0;
    for (auto _ : state) {
        // Out and back by a few units, as a hand drags.
        step = (step + 1) % 8;
        // Steps 0 to 7 give 2, 6, 10, 14, 18, 14, 10, 6, and then 2 again. Neighbouring steps
        // differ by 4, so no iteration repeats the last position and gets away with no change.
        const float d = static_cast<float>(step < 4 ? step * 4 + 2 : (8 - step) * 4 + 2);
        // Has to be read before mouseDrag, which can change the frame's bounds. They are relative
        // to the frame's parent, hence the conversion to the canvas.
        const juce::Rectangle<int> before = s.canvas->getLocalArea(frame->getParentComponent(), frame->getBounds());
        // The offset is taken from the original handle rather than from the last step, so the
        // offsets don't add up however many iterations run.
        frame->mouseDrag(event_on(frame.get(), handle + juce::Point<float>(d, d / 2), handle, true));
        const juce::Rectangle<int> after = s.canvas->getLocalArea(frame->getParentComponent(), frame->getBounds());
        // The union covers both what the frame has left and what it now occupies, as a repaint on
        // screen would have to.
        paint_area(s, image, before.getUnion(after));
    }
    // Releases at the offset of step 0, whichever step the loop stopped on.
    frame->mouseUp(event_on(frame.get(), handle + juce::Point<float>(2, 1), handle, true));
    frame.reset();
    // Takes the scaling back, so a further run, and the group benchmark that uses the same block,
    // don't start from boxes already scaled.
    jpatchercontroller_undo(s.canvas->getController());
    s.canvas->deselectAll();
    per_call_ms(state);
}
BENCHMARK(BM_ScaleDragStepOf100SelectedBoxes)->Unit(benchmark::kMillisecond);

void BM_ClickSelectingA100BoxGroup(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    std::vector<t_atom> boxes = block(s);
    t_jpatchercontroller *ctl = s.canvas->getController();
    jpatchercontroller_jboxgroup_create(ctl, static_cast<long>(boxes.size()), boxes.data());
    // Index 55 is row 5, column 5 of the block, a box in the middle of the group.
    BoxComponent *b = s.canvas->boxComponentFromBox(static_cast<t_object *>(atom_getobj(&boxes[55])));
    if (!b) {
        state.SkipWithError("no box component");
        return;
    }
    // Made once outside the loop, so allocating and clearing it is not timed.
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    const juce::Point<float> at(20, 15);
    for (auto _ : state) {
        // Each click has to start with nothing selected, or it would land on a group that is
        // selected already; the clearing is kept out of the time.
        state.PauseTiming();
        s.canvas->deselectAll();
        state.ResumeTiming();
        s.canvas->mouseDown(event_on(b, at, at, false), b, HitBoxContent, 0, true, false);
        // Released at the point of the press and marked as not dragged, so the pair is a plain
        // click.
        s.canvas->mouseUp(event_on(b, at, at, false), b);
        // The frame paints where it stands.
        for (juce::Component *child : s.canvas->getHideWhenDraggingLayer()->getChildren())
            if (auto *f = dynamic_cast<BoxGroupComponent *>(child))
                paint_area(s, image, s.canvas->getLocalArea(f->getParentComponent(), f->getBounds()));
    }
    // The loop deselects at the start of a pass, not at its end, so the last click's selection is
    // still there to be counted.
    if (s.canvas->getBoxSelection().getNumSelected() != 100)
        state.SkipWithError("the click did not select the group");
    s.canvas->deselectAll();
    // Undoes the group's creation; otherwise the next run would group boxes that are in a group
    // already.
    jpatchercontroller_undo(ctl);
    per_call_ms(state);
}
BENCHMARK(BM_ClickSelectingA100BoxGroup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    // The benchmarks run inside this call, so the keeper has its figures by the time it returns. A
    // null result ends the program with status 1.
    auto gui = view_benchmarks_run(
        argc, argv, "selections as one on the canvas, 1280x800 window, software renderer; 60 Hz frame: 16.7 ms",
        keeper);
    if (!gui)
        return 1;
    // Looks a figure up by benchmark name, so the strings below must be changed along with the
    // functions they name.
    auto k = [&](const char *name) { return keeper.kept[name]; };
    std::printf("\n  the Edit menu's update with 1,000 boxes selected: %.3f ms (target < 1 ms)\n",
                k("BM_EditMenuUpdateWith1000Selected"));
    std::printf("  a scaling drag step of 100 selected boxes, repainted: %.2f ms (target < 16.7 ms)\n",
                k("BM_ScaleDragStepOf100SelectedBoxes"));
    std::printf("  a click selecting a 100-box group, its frame painted: %.2f ms (target < 16.7 ms)\n",
                k("BM_ClickSelectingA100BoxGroup"));
    // Stops the host once the figures are printed; gui is a local of main and is destroyed only
    // after this, on return.
    kiv_host_stop();
    return 0;
}
