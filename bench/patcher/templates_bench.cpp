// A template's patcher dictionary holding all 29 template attributes
// applied to a patcher, and a patcher default looked up from the bottom of
// ten nested patchers (the default kept by the top one). Targets: a
// template applied in under 1 ms; a default found through ten parents in
// under 1 microsecond. Both are absolute: no other program has these.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernel/host.h"
#include "kiv/patcherdefaults.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/templates.h"
#include "tests/support/patcher_testutil.h"

namespace {

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::testbox_class("nestbenchbox", 0);
        return true;
    }();
    (void)started;
}

// Every template attribute, with the values a saved template holds.
const char *kTemplate = R"({"patcher": {
    "defrect": [100.0, 100.0, 640.0, 480.0], "locked_bgcolor": [0.9, 0.9, 0.9, 1.0],
    "editing_bgcolor": [0.8, 0.8, 0.8, 1.0], "bglocked": 0, "openinpresentation": 0,
    "default_fontsize": 12.0, "default_fontface": 0, "default_fontname": "Arial", "gridonopen": 2,
    "gridsize": [15.0, 15.0], "gridsnaponopen": 2, "statusbarvisible": 2, "toolbarvisible": 1,
    "lefttoolbarpinned": 0, "toptoolbarpinned": 0, "righttoolbarpinned": 0, "bottomtoolbarpinned": 0,
    "toolbars_unpinned_last_save": 0, "tallnewobj": 0, "boxanimatetime": 200, "enablehscroll": 1,
    "enablevscroll": 1, "devicewidth": 0.0, "style": "", "showrootpatcherontab": 1, "objectsnaponopen": 1,
    "subpatcher_template": "", "default_bgcolor": [0.3, 0.3, 0.3, 1.0], "rect": [100.0, 100.0, 640.0, 480.0]}})";

void BM_ApplyTemplateOf29Attributes(benchmark::State &state)
{
    start();
    t_dictionary *d = kivtest::dict_from_json(kTemplate);
    kivtest::Patcher p;
    for (auto _ : state)
        templates_applyattributesfrompatcherdictionary(p, d);
    object_free(d);
}
BENCHMARK(BM_ApplyTemplateOf29Attributes)->Unit(benchmark::kMicrosecond);

// Eleven patchers, each but the top one inside a box of the one above.
struct Chain {
    std::vector<t_object *> patchers;
    Chain()
    {
        for (int i = 0; i < 11; ++i) {
            t_object *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
            if (!patchers.empty()) {
                kivtest::TestBox *holder = kivtest::testbox_new("nestbenchbox", patchers.back());
                holder->sub = p;
                jpatcher_of(p)->box = reinterpret_cast<t_object *>(holder);
            }
            patchers.push_back(p);
        }
    }
    t_object *top() const { return patchers.front(); }
    t_object *bottom() const { return patchers.back(); }
};

void BM_GetDefaultThroughTenParents(benchmark::State &state)
{
    start();
    static Chain *chain = new Chain;  // kept until the process ends
    t_atom value[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(value + i, 0.25 * i);
    patcher_setdefault(chain->top(), gensym("bench_color"), 4, value);
    patcher_setdefault(PATCHERDEFAULT_ANY, gensym("bench_color"), 1, value);
    t_atom out[8];
    for (auto _ : state) {
        long ac = 8;
        t_atom *av = out;
        benchmark::DoNotOptimize(patcher_getdefault(chain->bottom(), gensym("bench_color"), &ac, &av));
        benchmark::DoNotOptimize(av);
    }
    long ac = 8;
    t_atom *av = out;
    if (patcher_getdefault(chain->bottom(), gensym("bench_color"), &ac, &av) != 0 || ac != 4)
        state.SkipWithError("the top patcher's default was not found");
}
BENCHMARK(BM_GetDefaultThroughTenParents);

}  // namespace

BENCHMARK_MAIN();
