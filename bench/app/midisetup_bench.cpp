// The MIDI Setup window's rebuild after a driver change (absolute target:
// no peer has this): with 256 input and 256 output ports, the viewer's rows
// cleared and made again, one per port, the data view's sections emptied
// and filled; then the same with the repaint that follows it, the data
// view's list at the window's size painted whole. Target: within a 16.7 ms
// frame. Beside them, one cell's text and its letter menu, which the view
// asks of every shown row as it paints.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/panels/midisetup.h"
#include "../ui/dataviewbench.h"
#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jdataview.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "tests/support/mididriver.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_internal.h"
#include "ui/dataview/jdataview_syms.h"

namespace {

constexpr int kPortsEachWay = 256;

t_object *g_driver = nullptr;

bool make_ports()
{
    static bool made = [] {
        if (!kivtest::home_in_temp("midisetupbench") || !sysmidi_getinstance())
            return false;
        g_driver = kivtest::add_midi_driver("benchsetup", nullptr);
        if (!g_driver)
            return false;
        for (int i = 0; i < kPortsEachWay; ++i)
            for (long isinput : {1L, 0L}) {
                std::string name = std::string(isinput ? "Bench In " : "Bench Out ") + std::to_string(i);
                sysmidi_createport(sysmidi_uniqueid(), i, gensym(name.c_str()), g_driver, isinput,
                                   SYSMIDI_PORT_ENABLED);
            }
        midisetup_show();
        return midisetup_viewer() != nullptr;
    }();
    return made;
}

long rows_shown()
{
    auto *dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(midisetup_viewer(), gensym("dv")));
    return dv ? jdataview_getnumrows(dv) : 0;
}

void BM_RebuildOf512Ports(benchmark::State &state)
{
    if (!make_ports()) {
        state.SkipWithError("no MIDI layer or window");
        return;
    }
    t_object *sm = sysmidi_getinstance();
    for (auto _ : state)
        object_method(sm, gensym("notify"), gensym("nobox"), gensym("driverchanged"), g_driver, nullptr);
    state.counters["rows"] = static_cast<double>(rows_shown());
}
BENCHMARK(BM_RebuildOf512Ports)->Unit(benchmark::kMillisecond);

// The window's data view: 386 wide, 376 high under its menu bar.
constexpr int kWidth = 386, kHeight = 376;

void BM_RebuildAndRepaintOf512Ports(benchmark::State &state)
{
    if (!make_ports()) {
        state.SkipWithError("no MIDI layer or window");
        return;
    }
    auto *dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(midisetup_viewer(), gensym("dv")));
    // A view of the data view as the window shows it.
    auto view = kivbench::shown_dataview(dv, kWidth, kHeight);
    view->setVisible(true);
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    t_object *sm = sysmidi_getinstance();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        object_method(sm, gensym("notify"), gensym("nobox"), gensym("driverchanged"), g_driver, nullptr);
        juce::Graphics g(image);
        view->paintEntireComponent(g, false);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms"] = total / static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(view->getList() ? view->getList()->getNumRows() : 0);
    jdataview_removeview(dv, view.get());
}
BENCHMARK(BM_RebuildAndRepaintOf512Ports)->Unit(benchmark::kMillisecond);

void BM_RowTextAndLetterMenu(benchmark::State &state)
{
    if (!make_ports()) {
        state.SkipWithError("no MIDI layer or window");
        return;
    }
    t_object *viewer = midisetup_viewer();
    auto *dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(viewer, gensym("dv")));
    void *row = jdataview_id2row(dv, jdataview_getnthsection(dv, 1), kPortsEachWay - 1);
    char text[256];
    t_atom items[512];
    for (auto _ : state) {
        object_method(viewer, gensym("getcelltext"), gensym("name"), row, text, reinterpret_cast<void *>(256L));
        long count = 512, current = -1;
        char *enables = nullptr;
        object_method(viewer, gensym("getcellmenu"), gensym("abbrev"), row, &count, items, &enables, &current);
        sysmem_freeptr(enables);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_RowTextAndLetterMenu)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (kiv_host_start(KIV_TARGET_NO_TIMERTHREAD | KIV_TARGET_UNIT_TEST) != 0)
        return 1;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        midisetup_test_reset();
    }
    kiv_host_stop();
    std::printf("target: the MIDI Setup rebuild of 512 ports, with its repaint, within a 16.7 ms frame\n");
    return 0;
}
