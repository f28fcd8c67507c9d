// The start and run of a benchmark program of the views: the toolkit on a
// private X server, the host without its timer thread, the view and window
// classes, then every benchmark asked for, the counters kept for the
// comparison the program prints after.
#ifndef KIV_BENCH_UI_VIEWBENCH_H
#define KIV_BENCH_UI_VIEWBENCH_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "../median_keeper.h"
#include "../toolkit/ondisplay.h"
#include "kernel/host.h"
#include "tests/ui/uitest.h"

namespace kivbench {

// Lets the canvas's animations end (boxes fading in as a window opens or
// as the view is unlocked), as they do long before a user drags: the
// benchmarks run no message loop, so without this they would stay under
// way and every later move of a component would look for its own among
// thousands.
inline void let_animations_end()
{
    juce::ComponentAnimator &animator = juce::Desktop::getInstance().getAnimator();
    for (int i = 0; i < 200 && animator.isAnimating(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

// One scroll step per iteration: the view a few lines further (back to
// the top near the end), then the whole list painted; the mean time in
// the counter "ms".
inline void scroll_steps(benchmark::State &state, juce::Component &list, juce::Viewport &viewport, int width,
                         int height, int line)
{
    list.setVisible(true);
    list.setSize(width, height);
    juce::Image image(juce::Image::ARGB, width, height, true);
    const int end = viewport.getViewedComponent()->getHeight() - height;
    int y = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        y += 3 * line;
        if (y > end)
            y = 0;
        viewport.setViewPosition(0, y);
        juce::Graphics g(image);
        list.paintEntireComponent(g, false);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
}

}  // namespace kivbench

// The toolkit, kept to the program's end; null (nothing run) for unknown
// arguments or without an X server.
inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> view_benchmarks_run(int argc, char **argv, const char *title,
                                                                            kivbench::MedianKeeper &keeper)
{
    std::printf("%s\n\n", title);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return nullptr;
    auto gui = bench_start_display();
    if (!gui)
        return nullptr;
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    patcherview_initclass();
    jwind_initclass();
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    return gui;
}

#endif
