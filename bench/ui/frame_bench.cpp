// A patcher window's frame laid out, without a window (no peer): one resize
// step of a frame holding two subpatcher tabs and an open drawer, and one
// frame of the drawer's opening animation (the window growing by a few
// pixels with the patcher kept in place). A 60 Hz frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tenthousandboxes.h"
#include "viewbench.h"
#include "kernel/host.h"
#include "kiv/jpatcher.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/drawercontroller.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/PatcherTabbedComponent.h"

namespace {

using kivbench::per_call_ms;

std::string tab_box(const std::string &id, const std::string &name, double x)
{
    return "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"p " + name + "\", \"id\": \"" + id +
           "\", \"patching_rect\": [" + std::to_string(x) +
           ", 200, 60, 22], \"patcher\": {\"fileversion\": 1, \"showontab\": 1, \"title\": \"" + name +
           "\", \"rect\": [0, 0, 300, 200], \"boxes\": [" + kivtest::ui_box("obj-1", "t b", 20, 20) +
           "], \"lines\": []}}}";
}

// A frame of a windowless view with two tabs and its drawer open.
struct Framed {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    std::unique_ptr<PatcherFrameComponent> frame;
    juce::Component drawerContent;
    Framed()
    {
        std::vector<std::string> boxes = {tab_box("obj-1", "alpha", 20), tab_box("obj-2", "beta", 120)};
        for (int i = 0; i < 100; ++i)
            boxes.push_back(kivtest::ui_box("b" + std::to_string(i), "t b", 20 + (i % 10) * 70, 240 + (i / 10) * 30));
        patcher = kivtest::ui_patcher(
            kivtest::ui_document(boxes, {}, "\"rect\": [100, 100, 640, 480], \"showrootpatcherontab\": 1"));
        view = kivtest::ui_bareview(patcher);
        frame = std::make_unique<PatcherFrameComponent>(view);
        frame->setSize(640, 480);
        frame->updateTabs();
        kivtest::drawercontroller_new(view, 200);
        frame->openDrawer(&drawerContent);
        frame->cancelCurrentWindowAnimation();
    }
    ~Framed()
    {
        frame.reset();
        object_free(view);
        object_free(patcher);
    }
};

void BM_ResizeStepWithTabsAndDrawer(benchmark::State &state)
{
    Framed f;
    if (!f.frame->tabs || !f.frame->isDrawerOpen()) {
        state.SkipWithError("no tabs or no drawer");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        f.frame->setSize(840 + (step & 7), 480 + (step & 3));
        ++step;
    }
    per_call_ms(state);
}
BENCHMARK(BM_ResizeStepWithTabsAndDrawer)->Unit(benchmark::kMillisecond);

// One frame of the drawer's opening: the frame grows by a step while the
// window animates, the patcher kept where it stood.
void BM_DrawerAnimationFrame(benchmark::State &state)
{
    Framed f;
    f.frame->closeDrawer();
    f.frame->cancelCurrentWindowAnimation();
    int width = 640;
    for (auto _ : state) {
        state.PauseTiming();
        if (width >= 840 || !f.frame->isAnimating()) {
            f.frame->cancelCurrentWindowAnimation();
            if (f.frame->isDrawerOpen())
                f.frame->closeDrawer();
            f.frame->cancelCurrentWindowAnimation();
            f.frame->setSize(640, 480);
            f.frame->openDrawer(&f.drawerContent);
            width = 640;
        }
        width += 12;
        state.ResumeTiming();
        f.frame->setSize(width, 480);
    }
    f.frame->cancelCurrentWindowAnimation();
    per_call_ms(state);
}
BENCHMARK(BM_DrawerAnimationFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv, "a patcher window's frame, no peer; 60 Hz frame: 16.7 ms", keeper);
    if (!gui)
        return 1;
    auto k = [&](const char *name) { return keeper.kept[name]; };
    std::printf("\n  a resize step with two tabs and an open drawer: %.3f ms (target < 1 ms)\n",
                k("BM_ResizeStepWithTabsAndDrawer"));
    std::printf("  a frame of the drawer's opening animation: %.3f ms (target < 16.7 ms)\n",
                k("BM_DrawerAnimationFrame"));
    kiv_host_stop();
    return 0;
}
