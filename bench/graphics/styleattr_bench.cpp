// A style attribute read that walks the whole chain (no own value -> the
// box's style -> two parents -> the patcher's style -> the global style,
// which holds it) beside a plain read of an own value of an ordinary
// attribute. Aim: the walk within 10 times the plain read.
//
//   build/bin/styleattr_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"

namespace {

// The t_object comes first so that a pointer to the box is also a pointer to its object. The two
// arrays have the same type and size, so the two reads differ in how the value is found, not in
// how much is returned.
struct t_benchbox {
    t_object ob;
    double bgcolor[4];
    double plain[4];
};

t_kivclass *benchbox_class()
{
    // Runs once, on the first call, because the class must be registered a single time while Read
    // is entered repeatedly.
    static t_kivclass *c = [] {
        auto b = classbuild<t_benchbox>::make<nullptr, nullptr>("styleattrbench_box");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(t_benchbox, bgcolor)));
        class_addattr(k, attr_offset_array_new("plain", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(t_benchbox, plain)));
        // Only bgcolor is tied to styles; plain stays an ordinary attribute to compare with.
        class_attr_setstyle(k, "bgcolor");
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

// An empty library style with a parent.
void define(const char *name, const char *parent)
{
    // The names are pasted in unescaped, so they must hold no quotes or backslashes. The style
    // sets a font size but no bgcolor, so a search for bgcolor finds nothing here and has to go
    // on.
    const std::string json = std::string(R"({"name": ")") + name + R"(", "parentstyle": ")" + parent +
                             R"(", "default": {"fontsize": 12.0}})";
    t_dictionary *d = dictionary_fromjson(json.c_str());
    t_style *s = style_fromdictionary(d);
    object_free(d);
    style_store(nullptr, gensym(name), s);
}

void forget(const char *name)
{
    style_remove(nullptr, gensym(name), 0);
}

void Read(benchmark::State &state, const char *attr)
{
    // Styles refer to their parents by name, so BenchWarm can be stored before BenchParent exists.
    define("BenchWarm", "BenchParent");
    define("BenchParent", "BenchGrandparent");
    define("BenchGrandparent", "");
    define("BenchPatcherStyle", "");
    t_object *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    object_attr_setsym(patcher, gensym("style"), gensym("BenchPatcherStyle"));
    auto *box = static_cast<t_object *>(object_alloc(benchbox_class()));
    object_style_init(box);
    // Ties the box to its patcher, through which the walk reaches BenchPatcherStyle.
    object_obex_store(box, gensym("#P"), patcher);
    object_attr_setsym(box, gensym("style"), gensym("BenchWarm"));
    t_atom buf[4];
    for (auto _ : state) {
        // Reset on each pass, as the call receives both by address and may change them.
        long ac = 4;
        t_atom *av = buf;
        // The second test makes sure the answer landed in buf, so no pass is counted that returned
        // its values in other memory.
        if (object_attr_getvalueof(box, gensym(attr), &ac, &av) != 0 || av != buf) {
            state.SkipWithError("the read failed");
            // Leaves the loop rather than the function, so the clean-up below still runs.
            break;
        }
        benchmark::DoNotOptimize(buf[0]);
    }
    object_free(box);
    object_free(patcher);
    // The library outlives this call, and the benchmark runner enters Read several times, so each
    // entry has to leave no bench styles behind for the next.
    for (const char *name : {"BenchWarm", "BenchParent", "BenchGrandparent", "BenchPatcherStyle"})
        forget(name);
}

void StyleChainRead(benchmark::State &state) { Read(state, "bgcolor"); }
void PlainOwnRead(benchmark::State &state) { Read(state, "plain"); }

BENCHMARK(StyleChainRead);
BENCHMARK(PlainOwnRead);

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
