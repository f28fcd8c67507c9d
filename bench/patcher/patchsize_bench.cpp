// How three operations grow with the patch's size, at 1,000 and 10,000
// boxes (no peer has them): deleting parameter boxes one by one, loading a
// document whose every parameter asks its hub for cached values (the
// document has no "parameters" entry, so each asks the hub's list), and
// freeing boxes joined by cords one by one. Each should cost about the same
// per box at both sizes: target, 10,000 boxes within 12 times the cost of
// 1,000. The table at the end gives the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/loader.h"
#include "kiv/outlet.h"
#include "kiv/parameter.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

namespace {

// "sizelink": a box with an inlet and an outlet, for cords to join.
struct SizeLink {
    t_object ob;
};

void *sizelink_new(t_symbol *s, long, t_atom *)
{
    auto *x = static_cast<SizeLink *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (x)
        outlet_new(x, nullptr);
    return x;
}

void sizelink_bang(SizeLink *) {}

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::paramdial_class("sizedial");
        auto b = classbuild<SizeLink>::make<sizelink_new, nullptr>("sizelink");
        b.addmethod<sizelink_bang>("bang");
        b.registerclass("box");
        return true;
    }();
    (void)started;
}

// The fastest run of each case and size, in seconds.
std::map<std::string, double> &best()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

void keep(const std::string &name, long n, double s)
{
    double &b = best()[name + " " + std::to_string(n)];
    b = b == 0 || s < b ? s : b;
}

// A document of n boxes of the class, one after another, each joined to the
// next by a cord from outlet 0 to inlet 0 when joined is set; in parameter
// mode with the long name "p<i>" when parameters is set.
std::string document(long n, const char *cls, bool joined, bool parameters)
{
    std::string boxes, lines;
    char piece[512];
    for (long i = 0; i < n; ++i) {
        const std::string mode = parameters ? ", \"saved_object_attributes\" : { \"parameter_enable\" : 1 }, "
                                              "\"saved_attribute_attributes\" : { \"valueof\" : { "
                                              "\"parameter_longname\" : \"p" + std::to_string(i) + "\" } }"
                                            : std::string();
        std::snprintf(piece, sizeof piece,
                      "%s{ \"box\" : { \"id\" : \"obj-%ld\", \"kivclass\" : \"newobj\", \"text\" : \"%s\", "
                      "\"numinlets\" : 1, \"numoutlets\" : 1, \"patching_rect\" : [ %ld.0, %ld.0, 40.0, 22.0 ]%s } }",
                      i ? ", " : "", i + 1, cls, (i % 40) * 50, (i / 40) * 30, mode.c_str());
        boxes += piece;
        if (joined && i + 1 < n) {
            std::snprintf(piece, sizeof piece,
                          "%s{ \"patchline\" : { \"source\" : [ \"obj-%ld\", 0 ], \"destination\" : [ \"obj-%ld\", 0 ] } }",
                          lines.empty() ? "" : ", ", i + 1, i + 2);
            lines += piece;
        }
    }
    return "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + boxes + " ], \"lines\" : [ " + lines + " ] } }";
}

t_object *load(const std::string &text) { return lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size())); }

std::vector<t_object *> boxes_of(t_object *patcher)
{
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        boxes.push_back(b);
    return boxes;
}

template <typename Fn>
double timed(Fn fn)
{
    auto begin = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Loads the document and frees its boxes one by one, in the order they were
// made, each box freed directly (not through an edit); the freeing is
// timed. A document whose boxes are parameters must load with a hub.
void free_boxes_one_by_one(benchmark::State &state, const std::string &text, const char *name, bool parameters)
{
    const long n = state.range(0);
    for (auto _ : state) {
        t_object *p = load(text);
        if (!p || (parameters && !jpatcher_gethub(p, 0))) {
            state.SkipWithError("the document did not load (with a hub for parameters)");
            break;
        }
        std::vector<t_object *> boxes = boxes_of(p);
        double s = timed([&] {
            for (t_object *b : boxes)
                object_free(b);
        });
        state.SetIterationTime(s);
        keep(name, n, s);
        object_free(p);
    }
}

// Deleting n parameter boxes, from a patcher whose hub has gathered them.
void BM_DeleteParameterBoxes(benchmark::State &state)
{
    start();
    free_boxes_one_by_one(state, document(state.range(0), "sizedial", false, true), "deleting parameter boxes", true);
}

// Loading n parameter boxes whose document has no "parameters" entry: each
// parameter asks its hub for what it cached for the box's path.
void BM_LoadAskingCachedValues(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    const std::string text = document(n, "sizedial", false, true);
    for (auto _ : state) {
        t_object *p = nullptr;
        double s = timed([&] { p = load(text); });
        state.SetIterationTime(s);
        keep("loading parameters that ask for cached values", n, s);
        if (!p)
            state.SkipWithError("the document did not load");
        object_free(p);
    }
}

// Freeing n boxes joined in a chain by cords.
void BM_FreeJoinedBoxes(benchmark::State &state)
{
    start();
    free_boxes_one_by_one(state, document(state.range(0), "sizelink", true, false), "freeing boxes joined by cords",
                          false);
}

BENCHMARK(BM_DeleteParameterBoxes)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAskingCachedValues)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeJoinedBoxes)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void print_ratios()
{
    for (const char *name : {"deleting parameter boxes", "loading parameters that ask for cached values",
                             "freeing boxes joined by cords"}) {
        const double small = best()[std::string(name) + " 1000"];
        const double large = best()[std::string(name) + " 10000"];
        const double ratio = small > 0 ? large / small : 0;
        std::printf("%s: 1,000 boxes %.2f ms, 10,000 boxes %.2f ms, ratio %.1f (target at most 12: %s)\n", name,
                    small * 1e3, large * 1e3, ratio, ratio > 0 && ratio <= 12 ? "yes" : "no");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_ratios();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
