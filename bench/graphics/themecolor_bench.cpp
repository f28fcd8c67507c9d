// One theme colour change reaching 1,000 linked colour attributes (1,000
// objects, one attribute each, as windows link their colours): the time of
// one jcolor_setcolor. No peer links colours; the figure stands alone
// (aim: under 2 ms).
//
//   build/bin/themecolor_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "graphics/colour/jcolor.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"

namespace {

// Links 1,000 objects of one small class to a named colour, then times calls that set this colour,
// each of which has to reach every object's four-double attribute. The class is built once, on
// first use; the benchmark body creates the colour and the objects before the loop and frees the
// objects after it. All of this needs a running kernel, so main starts it first and stops it last.
struct t_tinted {
    t_object ob;
    double tint[4];
    long tintcount;
};

t_kivclass *tinted_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_tinted>::make<nullptr, nullptr>("themecolorbench_tinted");
        class_addattr(b.klass(), attr_offset_array_new("tint", gensym("float64"), 4, 0, nullptr, nullptr,
                                                       offsetof(t_tinted, tintcount), offsetof(t_tinted, tint)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

void SetColor_1000Links(benchmark::State &state)
{
    t_symbol *id = gensym("themecolorbench_colour");
    const t_jrgba start = {0, 0, 0, 1};
    jcolor_new(id, &start, nullptr, JCOLOR_FLAG_SINGLE, nullptr, nullptr, nullptr);
    std::vector<t_tinted *> objects;
    for (int i = 0; i < 1000; ++i) {
        auto *x = static_cast<t_tinted *>(object_alloc(tinted_class()));
        jcolor_linkcolor(&x->ob, id, gensym("tint"));
        objects.push_back(x);
    }
    double v = 0;
    for (auto _ : state) {
        // Each pass sets a colour that differs from the last: v climbs by 0.01 and falls back to 0
        // once past 0.5.
        v = v > 0.5 ? 0 : v + 0.01;
        const t_jrgba c = {v, 0.5, 0.25, 1};
        jcolor_setcolor(id, &c, nullptr);
    }
    // Green is 0 in the start colour and 0.5 in each one set, so one exact comparison shows
    // whether the changes arrived.
    if (objects.back()->tint[1] != 0.5)
        state.SkipWithError("the links did not follow");
    for (t_tinted *x : objects)
        object_free(x);
}

BENCHMARK(SetColor_1000Links)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kiv_host_start(KIV_TARGET_UNIT_TEST | KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
