// The parameter hub, measured alone (no peer has such a hub): a host's
// "setautomationvalue" of a ramp, uncontended (target: under 200 ns,
// allocating nothing), a "tick" of 1,000 running ramps (target: under 1 ms), gathering
// and swapping 10,000 parameters (target: under 20 ms), and loading 1,000
// parameters that ask for one long name (target: under 5 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/support/malloc_count.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

namespace {

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::paramdial_class("hubbenchdial");
        return true;
    }();
    (void)started;
}

// A patcher with n dials in parameter mode, all named after the stem (or
// each its own name when stem is null).
struct Tree {
    t_object *patcher = nullptr;
    std::vector<t_object *> dials;

    Tree(long n, bool load, const char *stem = nullptr)
    {
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        for (long i = 0; i < n; ++i) {
            t_object *box = kivtest::objectbox(patcher, "hubbenchdial", 10.0 * static_cast<double>(i % 40),
                                               25.0 * static_cast<double>(i / 40));
            t_object *o = box ? jbox_get_object(box) : nullptr;
            if (!o)
                continue;
            object_attr_setlong(o, gensym("parameter_enable"), 1);
            dials.push_back(o);
            if (load)
                name(o, stem ? stem : ("p" + std::to_string(i)).c_str());
        }
    }
    ~Tree() { object_free(patcher); }
    static t_param_object *param(t_object *o) { return param_object_cast(object_parameter_getparameter(o)); }
    static void name(t_object *o, const char *text)
    {
        t_param_object *p = param(o);
        object_attr_setfloat(p, gensym("parameter_speedlim"), 0);
        object_attr_setsym(p, gensym("parameter_longname"), gensym(text));
    }
    t_param_hub *hub() const { return param_hub_cast(jpatcher_gethub(patcher, 0)); }
};

void BM_SetAutomationValue(benchmark::State &state)
{
    start();
    Tree tree(16, true);
    t_param_hub *x = tree.hub();
    param_hub_gather_and_swap(x);
    double v = 0;
    // A ramp, as hosts send them: marked for the tick, not stepped at once
    // (a step reaches the owner, which is the tick's cost).
    auto once = [&] {
        v = v < 100 ? v + 1 : 0;
        param_hub_set_automation_value_imp(x, 3, 1, v, 0, 10, 0);
    };
    if (kivtest::takes_memory(once))
        state.SkipWithError("setautomationvalue allocated");
    for (auto _ : state)
        once();
    state.SetLabel("target: under 200 ns, no allocation");
}
BENCHMARK(BM_SetAutomationValue);

void BM_TickOfRunningRamps(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    Tree tree(n, true);
    t_param_hub *x = tree.hub();
    param_hub_gather_and_swap(x);
    double now = 0;
    object_getftime(tree.dials[0], &now);
    for (auto _ : state) {
        state.PauseTiming();
        for (t_atom_long i = 0; i < n; ++i)
            param_hub_set_automation_value_imp(x, i, 1, (i % 2) ? 100 : 0, now, 1e9, 0);
        state.ResumeTiming();
        param_hub_tick(x);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("target: under 1 ms for 1,000 ramps");
}
BENCHMARK(BM_TickOfRunningRamps)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_GatherAndSwap(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    Tree tree(n, true);
    t_param_hub *x = tree.hub();
    for (auto _ : state)
        param_hub_gather_and_swap(x);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("target: under 20 ms for 10,000 parameters");
}
BENCHMARK(BM_GatherAndSwap)->Arg(10000)->Unit(benchmark::kMillisecond);

// The timed part of a load, kept out of line so that a profiler can collect
// exactly it (callgrind --toggle-collect='*load_one_stem*').
[[gnu::noinline]] void load_one_stem(const std::vector<t_object *> &dials)
{
    for (t_object *o : dials)
        Tree::name(o, "gain");
}

void BM_LoadOneStem(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<Tree>(n, false);
        state.ResumeTiming();
        load_one_stem(tree->dials);
        state.PauseTiming();
        if (std::string(Tree::param(tree->dials.back())->longname->s_name).rfind("gain[", 0) != 0)
            state.SkipWithError("the last dial did not get a numbered name");
        tree.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("target: under 5 ms for 1,000 parameters of one stem");
}
BENCHMARK(BM_LoadOneStem)->Arg(1000)->Unit(benchmark::kMillisecond);

// Freeing a patcher whose hub holds n gathered parameters: each parameter
// leaves the hub as it goes, so a cost per parameter that grows with the
// hub's size shows as time growing faster than n.
void BM_FreeTree(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<Tree>(n, true);
        param_hub_gather_and_swap(tree->hub());
        state.ResumeTiming();
        tree.reset();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FreeTree)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond);
// Deleting n parameter boxes one by one from a patcher whose hub keeps them
// (each becomes a placeholder), and then freeing the patcher with its hub of
// n placeholders. No target: they show how these grow with n (1,000 and
// 4,000 boxes).
void BM_DeleteBoxes(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<Tree>(n, true);
        param_hub_gather_and_swap(tree->hub());
        std::vector<t_object *> boxes;
        for (t_object *o : tree->dials)
            boxes.push_back(param_owner_box(o));
        state.ResumeTiming();
        for (t_object *b : boxes)
            object_free(b);
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteBoxes)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_FreeHubOfPlaceholders(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<Tree>(n, true);
        param_hub_gather_and_swap(tree->hub());
        for (t_object *o : tree->dials)
            object_free(param_owner_box(o));
        state.ResumeTiming();
        tree.reset();
    }
}
BENCHMARK(BM_FreeHubOfPlaceholders)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
