// The document of the bpatcher load benchmark, 100 bpatchers that show one
// 50-box patcher file (49 cords), loaded from its file and then shown: the
// load, and "vis" to the first paint of its whole window into an image,
// timed apart. The window then goes and the document is freed. The first
// paint is to come within 100 ms of the load (6 frames at 60 Hz).
//
// The files are written as that benchmark writes them, its object class
// too ("bf", two inlets and an outlet: the objects library is not linked),
// so that both measure the same document.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "viewbench.h"
#include "../patcher/bpatcherdocument.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/inlet.h"
#include "kiv/jpatcher.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "ui/canvas/PatcherComponent.h"

namespace {

std::string folder() { return kivbench::bpatcher_folder(); }

void start()
{
    static bool started = [] {
        kivbench::bpatcher_document_write();
        return true;
    }();
    (void)started;
}

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

juce::Component *window_of(t_object *view)
{
    auto *canvas = static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent")));
    return canvas ? canvas->getTopLevelComponent() : nullptr;
}

// "vis", then the whole window painted into the image: the window, or null
// when none opened, and when the window was up. Kept apart, for a profiler
// to mark.
[[gnu::noinline]] juce::Component *show_and_paint(t_object *patcher, juce::Image &shot, Clock::time_point &shown)
{
    object_method(patcher, gensym("vis"));
    t_object *view = jpatcher_get_firstview(patcher);
    juce::Component *window = view ? window_of(view) : nullptr;
    shown = Clock::now();
    if (!window || !window->isOnDesktop())
        return nullptr;
    shot = window->createComponentSnapshot(window->getLocalBounds());
    return window;
}

// Set by the first run: the window's size (the image goes to the file
// KIV_BENCH_SHOT names, when set). Every iteration's two times are kept for
// their medians.
int s_width = 0, s_height = 0;
std::vector<double> s_loads, s_shows, s_paints;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_BpatchersLoadThenFirstPaint(benchmark::State &state)
{
    start();
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (path_frompathname((folder() + "/outer.kivpat").c_str(), &path, name) != 0) {
        state.SkipWithError("the document's folder is not a path");
        return;
    }
    double load = 0, paint = 0;
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        t_object *patcher = fileload(name, path);
        const Clock::time_point loaded = Clock::now();
        if (!patcher) {
            state.SkipWithError("the document did not load");
            return;
        }
        juce::Image shot;
        Clock::time_point shown;
        juce::Component *window = show_and_paint(patcher, shot, shown);
        const Clock::time_point painted = Clock::now();
        if (!window) {
            state.SkipWithError("the patcher opened no window");
            object_free(patcher);
            return;
        }
        benchmark::DoNotOptimize(shot);
        load += ms_between(begin, loaded);
        paint += ms_between(loaded, painted);
        s_loads.push_back(ms_between(begin, loaded));
        s_paints.push_back(ms_between(loaded, painted));
        s_shows.push_back(ms_between(loaded, shown));
        if (!s_width) {
            s_width = window->getWidth();
            s_height = window->getHeight();
            if (const char *file = std::getenv("KIV_BENCH_SHOT")) {
                juce::FileOutputStream out{juce::File(file)};
                out.setPosition(0);
                out.truncate();
                juce::PNGImageFormat().writeImageToStream(shot, out);
            }
        }
        object_free(patcher);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = load / n;
    state.counters["paint_ms"] = paint / n;
}
BENCHMARK(BM_BpatchersLoadThenFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv, "100 bpatchers of a 50-box file: the load, then the first paint",
                                   keeper);
    if (!gui)
        return 1;
    const double paint = median(s_paints);
    std::printf("\n  window %d x %d, medians of %zu runs: load %.2f ms, \"vis\" to the first paint %.2f ms "
                "(target under 100 ms: %s), of which the window shown %.2f ms\n",
                s_width, s_height, s_paints.size(), median(s_loads), paint, paint < 100 ? "met" : "missed",
                median(s_shows));
    kiv_host_stop();
    return 0;
}
