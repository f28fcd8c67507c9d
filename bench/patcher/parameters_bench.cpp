// Parameter objects, measured alone (no peer has such companions):
// switching parameter mode on for each of 1,000 object boxes in a patcher
// (target: under 50 us a box), and a loaded companion's current-value
// setter reaching its owner's setvalueof (target: under 1 us a call).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

namespace {

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::paramdial_class("benchdial");
        return true;
    }();
    (void)started;
}

t_object *dial_box(t_object *patcher, long i)
{
    t_object *box = kivtest::objectbox(patcher, "benchdial", 10.0 * static_cast<double>(i % 40),
                                       25.0 * static_cast<double>(i / 40));
    return box ? jbox_get_object(box) : nullptr;
}

void BM_ParameterModeOn(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        std::vector<t_object *> dials;
        for (long i = 0; i < n; ++i)
            dials.push_back(dial_box(patcher, i));
        state.ResumeTiming();
        for (t_object *o : dials)
            object_attr_setlong(o, gensym("parameter_enable"), 1);
        state.PauseTiming();
        // Each freed box leaves its companion as a placeholder, which a hub
        // would take; this patcher has none, so the run frees them, or the
        // registry would hold every earlier round's and slow the next.
        std::vector<t_object *> left;
        for (t_object *o : dials)
            left.push_back(object_parameter_getparameter(o));
        object_free(patcher);
        for (t_object *p : left)
            if (p)
                object_free(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("target: under 50 us a box");
}
BENCHMARK(BM_ParameterModeOn)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SetCurrentValue(benchmark::State &state)
{
    start();
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_object *o = dial_box(patcher, 0);
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    auto *p = param_object_cast(object_parameter_getparameter(o));
    p->loaded = 1;
    double v = 0;
    for (auto _ : state) {
        v = v < 100 ? v + 1 : 0;
        param_object_parameter_setvellval(p, v);
        benchmark::DoNotOptimize(reinterpret_cast<kivtest::ParamDial *>(o)->value);
    }
    if (reinterpret_cast<kivtest::ParamDial *>(o)->value != v)
        state.SkipWithError("the owner did not receive the value");
    state.SetLabel("target: under 1 us a call");
    object_free(patcher);
}
BENCHMARK(BM_SetCurrentValue);

}  // namespace

BENCHMARK_MAIN();
