// Parameter texts, measured alone (no peer shows values in these unit
// styles): the display text of a value in each unit style but Custom
// (target: under 500 ns), parsing display text in each (target: under
// 5 us), and a "float" message reaching a parameter-mode object through
// its class's wrapped method, beside the same class's plain method
// (target: under 1 us above it).
#include <benchmark/benchmark.h>

#include <string>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

namespace {

void wrapped_float(kivtest::ParamDial *x, double v) { x->value = v; }

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::paramdial_class("benchtextdial");
        // The dial once more, with "float" wrapped as parameter classes do,
        // and with "float" plain.
        for (const char *name : {"benchwrapdial", "benchplaindial"}) {
            using B = classbuild<kivtest::ParamDial>;
            auto b = B::make<kivtest::paramdial_new, nullptr>(name);
            b.addmethod<kivtest::paramdial_getvalueof, A_CANT>("getvalueof");
            b.addmethod<kivtest::paramdial_setvalueof, A_CANT>("setvalueof");
            if (std::string(name) == "benchwrapdial")
                class_parameter_addmethod(b.klass(), B::entry<wrapped_float>().fn, "float", 0, A_FLOAT, 0);
            else
                b.addmethod<wrapped_float>("float");
            b.registerclass("box");
        }
        return true;
    }();
    (void)started;
}

struct Dial {
    t_object *patcher;
    t_object *o;
    t_param_object *p;
};

Dial dial(const char *cls, long type, long style)
{
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_object *box = kivtest::objectbox(patcher, cls);
    t_object *o = box ? jbox_get_object(box) : nullptr;
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    auto *p = param_object_cast(object_parameter_getparameter(o));
    object_attr_setlong(p, gensym("parameter_type"), type);
    if (type == 2)
        kivtest::set_text(&p->ob, "parameter_enum", "off slow fast");
    else
        kivtest::set_text(&p->ob, "parameter_range", type == 1 ? "0 127" : "-100 20000");
    object_attr_setlong(p, gensym("parameter_unitstyle"), style);
    return {patcher, o, p};
}

// Styles 0 to 8 and Native (an Enum for 9).
const char *const kTexts[] = {"64", "0.25", "1.5 s", "1.2 kHz", "-6 dB", "50 %", "10 L", "+3 st", "C3", "fast"};

void style_of(long arg, long *type, long *style)
{
    *type = arg == 9 ? 2 : arg == 0 || arg == 8 ? 1 : 0;
    *style = arg == 9 ? 10 : arg;
}

void BM_DisplayText(benchmark::State &state)
{
    start();
    long type = 0, style = 0;
    style_of(state.range(0), &type, &style);
    Dial d = dial("benchtextdial", type, style);
    double v = 0;
    for (auto _ : state) {
        v = v < 2 ? v + 0.25 : 0;
        benchmark::DoNotOptimize(param_object_parameter_string_get(d.p, nullptr, v * 40));
    }
    state.SetLabel("target: under 500 ns");
    object_free(d.patcher);
}
BENCHMARK(BM_DisplayText)->DenseRange(0, 9);

void BM_ParseText(benchmark::State &state)
{
    start();
    long type = 0, style = 0;
    style_of(state.range(0), &type, &style);
    Dial d = dial("benchtextdial", type, style);
    const char *text = kTexts[state.range(0)];
    for (auto _ : state) {
        double v = 0;
        param_object_parameter_stringtovalue(d.p, &v, text);
        benchmark::DoNotOptimize(v);
    }
    state.SetLabel("target: under 5 us");
    object_free(d.patcher);
}
BENCHMARK(BM_ParseText)->DenseRange(0, 9);

void BM_FloatMessage(benchmark::State &state)
{
    start();
    Dial d = dial(state.range(0) ? "benchwrapdial" : "benchplaindial", 0, 1);
    reinterpret_cast<kivtest::ParamDial *>(d.o)->value = 0;
    double v = 0;
    for (auto _ : state) {
        v = v < 100 ? v + 1 : 0;
        t_atom a;
        atom_setfloat(&a, v);
        object_method_typed(d.o, gensym("float"), 1, &a, nullptr);
    }
    state.SetLabel(state.range(0) ? "wrapped: target under 1 us above plain" : "plain");
    object_free(d.patcher);
}
BENCHMARK(BM_FloatMessage)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
