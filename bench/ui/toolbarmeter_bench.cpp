// The toolbar's output meter, polled every 33 ms on the main thread: one
// poll of a meter whose peaks did not change (its "peakvalue" list read,
// the levels compared, nothing repainted), and one whose peaks changed,
// with the repaint it asks for done at once (the item painted whole into
// an image, as its window would). Targets: an unchanged poll under 10 us,
// a changed level with its repaint under 0.5 ms, against the 33 ms poll.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdio>

#include "viewbench.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "ui/toolbars/toolbaraudio.h"

namespace {

struct BenchMeter {
    t_object ob;
    long npeaks;
    t_atom peaks[2];
};

t_object *meter_new()
{
    static t_kivclass *made = [] {
        auto b = classbuild<BenchMeter>::make<nullptr, nullptr>("kivbench_audiometer");
        class_addattr(b.klass(), attr_offset_array_new("peakvalue", gensym("atom"), 2, 0, nullptr, nullptr,
                                                       offsetof(BenchMeter, npeaks), offsetof(BenchMeter, peaks)));
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *x = static_cast<BenchMeter *>(object_alloc(made));
    x->npeaks = 2;
    atom_setfloat(&x->peaks[0], -6.0);
    atom_setfloat(&x->peaks[1], -12.0);
    return &x->ob;
}

void per_call_us(benchmark::State &state)
{
    state.counters["us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MeterPollUnchanged(benchmark::State &state)
{
    t_object *meter = meter_new();
    ToolbarMeterSliderComponent c(nullptr, nullptr, nullptr);
    c.setSize(26, 34);
    c.pollMeter(meter);
    long repainted = 0;
    for (auto _ : state)
        repainted += c.pollMeter(meter);
    if (repainted != 0)
        state.SkipWithError("an unchanged poll repainted");
    per_call_us(state);
    object_free(meter);
}
BENCHMARK(BM_MeterPollUnchanged);

void BM_MeterPollChangedAndRepainted(benchmark::State &state)
{
    t_object *meter = meter_new();
    ToolbarMeterSliderComponent c(nullptr, nullptr, nullptr);
    c.setSize(26, 34);
    juce::Image image(juce::Image::ARGB, 26, 34, true);
    auto *x = reinterpret_cast<BenchMeter *>(meter);
    bool loud = false;
    for (auto _ : state) {
        loud = !loud;
        atom_setfloat(&x->peaks[0], loud ? 0.0 : -6.0);
        if (c.pollMeter(meter)) {
            juce::Graphics g(image);
            c.paintEntireComponent(g, false);
        }
    }
    per_call_us(state);
    object_free(meter);
}
BENCHMARK(BM_MeterPollChangedAndRepainted);

}  // namespace

int main(int argc, char **argv)
{
    kivbench::MedianKeeper keeper;
    auto gui = view_benchmarks_run(argc, argv, "the toolbar's output meter polled", keeper);
    if (!gui)
        return 1;
    std::printf("\n  poll, levels unchanged: %.2f us (target under 10 us, nothing repainted)\n"
                "  poll, level changed, item repainted: %.2f us (target under 500 us; the poll comes every 33 ms)\n",
                keeper.kept["BM_MeterPollUnchanged"], keeper.kept["BM_MeterPollChangedAndRepainted"]);
    return 0;
}
