// Drags and drops on the canvas of a 1280x800 window on a private X
// server among 10,000 boxes, the software renderer drawing: one move of a
// drag of the program's own ("dragmove" to the patcher, the image snapped
// to box edges with its guides, the canvas repainted) beside the same move
// to a plain toolkit target that only repaints; 100 files dropped, made
// into 100 boxes as one step (undone after each); one update of the
// magnifier's lens with its repaint. A 60 Hz frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tenthousandboxes.h"
#include "viewbench.h"
#include "kernel/host.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherMagnifierComponent.h"
#include "ui/drag/jdrag_internal.h"

namespace {

using kivbench::kHeight;
using kivbench::kWidth;
using kivbench::per_call_ms;
using kivbench::Shown;
using kivbench::shown;

// A target that takes every drag and does nothing with it.
struct PlainTarget : juce::Component, juce::DragAndDropTarget {
    bool isInterestedInDragSource(const SourceDetails &) override { return true; }
    void itemDropped(const SourceDetails &) override {}
};

// The pointer walks to and fro across the canvas, past box edges.
juce::Point<int> walk(int n) { return {300 + (n % 40) * 3, 200 + (n % 17) * 2}; }

void BM_DragMoveWithSnappingAndGuides(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    object_attr_setlong(s.view, gensym("snaptoobjects"), 1);
    t_jdrag *drag = jdrag_filedrag({"/tmp/kivbench_drop.txt"}, nullptr);
    const juce::String description(jdrag_tostring(drag));
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    int n = 0;
    for (auto _ : state) {
        const juce::DragAndDropTarget::SourceDetails details(description, nullptr, walk(n++));
        s.canvas->itemDragMove(details);
        juce::Point<int> corner = details.localPosition - juce::Point<int>(10, 5);
        s.canvas->itemSnapDragPosition(details, corner);
        juce::Graphics g(image);
        s.canvas->paintEntireComponent(g, false);
    }
    s.canvas->deleteDropGuides();
    per_call_ms(state);
}
BENCHMARK(BM_DragMoveWithSnappingAndGuides)->Unit(benchmark::kMillisecond);

void BM_DragMoveToAPlainTarget(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    PlainTarget plain;
    const juce::String description("plain");
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    int n = 0;
    for (auto _ : state) {
        const juce::DragAndDropTarget::SourceDetails details(description, nullptr, walk(n++));
        plain.isInterestedInDragSource(details);
        plain.itemDragMove(details);
        juce::Point<int> corner = details.localPosition;
        plain.itemSnapDragPosition(details, corner);
        juce::Graphics g(image);
        s.canvas->paintEntireComponent(g, false);
    }
    per_call_ms(state);
}
BENCHMARK(BM_DragMoveToAPlainTarget)->Unit(benchmark::kMillisecond);

void BM_HundredFilesDropped(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    // Text files that exist, so each becomes a [text] box.
    juce::StringArray files;
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kivbench_drop");
    folder.createDirectory();
    for (int i = 0; i < 100; ++i) {
        const juce::File f = folder.getChildFile("file" + juce::String(i) + ".txt");
        f.replaceWithText("x");
        files.add(f.getFullPathName());
    }
    s.canvas->isInterestedInFileDrag(files);
    for (auto _ : state) {
        s.canvas->isInterestedInFileDrag(files);
        s.canvas->filesDropped(files, 400, 300);
        state.PauseTiming();
        jpatchercontroller_undo(s.canvas->getController());
        state.ResumeTiming();
    }
    per_call_ms(state);
    folder.deleteRecursively();
}
BENCHMARK(BM_HundredFilesDropped)->Unit(benchmark::kMillisecond);

void BM_LensUpdate(benchmark::State &state)
{
    Shown &s = shown();
    if (!s.canvas) {
        state.SkipWithError("no canvas");
        return;
    }
    magnifier_toggle_lens();
    PatcherMagnifierComponent *m = magnifier_component();
    juce::Image image(juce::Image::ARGB, PatcherMagnifierComponent::kSize, PatcherMagnifierComponent::kSize, true);
    // The lens's own view of the patcher is made once, when the pointer
    // first reaches it; the updates after move it.
    m->updateWithScreenPosition(s.canvas->localPointToGlobal(walk(0)));
    int n = 0;
    for (auto _ : state) {
        m->updateWithScreenPosition(s.canvas->localPointToGlobal(walk(n++)));
        juce::Graphics g(image);
        m->paintEntireComponent(g, false);
    }
    m->toggle();
    per_call_ms(state);
}
BENCHMARK(BM_LensUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(
        argc, argv, "drags and drops on the canvas, 1280x800 window, software renderer; 60 Hz frame: 16.7 ms", keeper);
    if (!gui)
        return 1;
    auto k = [&](const char *name) { return keeper.kept[name]; };
    const double ours = k("BM_DragMoveWithSnappingAndGuides"), plain = k("BM_DragMoveToAPlainTarget");
    std::printf("\n  a drag move among 10,000 boxes (dragmove, snapping, guides, repaint): %.2f ms (target < 16.7 ms)\n",
                ours);
    std::printf("  the same move to a plain toolkit target, repainted: %.2f ms; ratio %.2f (target < 3)\n", plain,
                plain > 0 ? ours / plain : 0.0);
    std::printf("  100 files dropped, 100 boxes made: %.2f ms (target < 200 ms)\n", k("BM_HundredFilesDropped"));
    std::printf("  a lens update, repainted: %.2f ms (target < 16.7 ms)\n", k("BM_LensUpdate"));
    kiv_host_stop();
    return 0;
}
