// Parameter objects, measured alone (no peer has such companions):
// switching parameter mode on for each of 1,000 object boxes in a patcher
// (target: under 50 us a box), and a loaded companion's current-value
// setter reaching its owner's setvalueof (target: under 1 us a call).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/kivcore.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

// The application forwards a parameter class's set-up; a benchmark has
// none, so this does.
class ParamCore final : public kivcore_interface {
public:
    void object_poststring(t_object *, long, long, const char *) override {}
    void class_parameter_init(t_kivclass *c) override { ::class_parameter_init(c); }
    void object_parameter_alloc(t_object *x) override { ::object_parameter_alloc(x); }
};
ParamCore s_core;

struct Dial {
    t_object ob;
    double value;
    t_atom_long hasminmax;
};

t_kivclass *s_dial = nullptr;

void *dial_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<Dial *>(object_alloc(s_dial));
    if (x)
        x->hasminmax = 1;
    return x;
}

t_kiv_err dial_getvalueof(Dial *x, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    atom_setfloat(*av, x->value);
    return 0;
}

t_kiv_err dial_setvalueof(Dial *x, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->value = atom_getfloat(av);
    return 0;
}

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivcore_interface *before = kivcore_get_interface();
        kivcore_set_interface(&s_core);
        auto b = classbuild<Dial>::make<dial_new, nullptr>("benchdial");
        b.addmethod<dial_getvalueof, A_CANT>("getvalueof");
        b.addmethod<dial_setvalueof, A_CANT>("setvalueof");
        class_addattr(b.klass(), attr_offset_new("##parameter_hasminmax##", gensym("long"), 0x300, nullptr, nullptr,
                                                 offsetof(Dial, hasminmax)));
        b.registerclass("box");
        s_dial = b.klass();
        kivcore_set_interface(before);
        return true;
    }();
    (void)started;
}

t_object *dial_box(t_object *patcher, long i)
{
    t_dictionary *box = dictionary_new();
    dictionary_appendsym(box, gensym("kivclass"), gensym("newobj"));
    dictionary_appendsym(box, gensym("text"), gensym("benchdial"));
    t_atom rect[4];
    atom_setfloat(rect, 10.0 * static_cast<double>(i % 40));
    atom_setfloat(rect + 1, 25.0 * static_cast<double>(i / 40));
    atom_setfloat(rect + 2, 60);
    atom_setfloat(rect + 3, 22);
    dictionary_appendatoms(box, gensym("patching_rect"), 4, rect);
    t_dictionary *d = dictionary_new();
    dictionary_appenddictionary(d, gensym("box"), reinterpret_cast<t_object *>(box));
    t_atom a, rv;
    atom_setobj(&a, d);
    atom_setobj(&rv, nullptr);
    object_method_typed(patcher, gensym("newobject"), 1, &a, &rv);
    object_free(d);
    auto *made = static_cast<t_object *>(atom_getobj(&rv));
    return made ? jbox_get_object(made) : nullptr;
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
        object_free(patcher);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("target: under 50 us a box");
}
BENCHMARK(BM_ParameterModeOn)->Arg(1000)->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(reinterpret_cast<Dial *>(o)->value);
    }
    if (reinterpret_cast<Dial *>(o)->value != v)
        state.SkipWithError("the owner did not receive the value");
    state.SetLabel("target: under 1 us a call");
    object_free(patcher);
}
BENCHMARK(BM_SetCurrentValue);

}  // namespace

BENCHMARK_MAIN();
