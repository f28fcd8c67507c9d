// How three operations grow with the patch's size, at 1,000 and 10,000
// boxes (no peer has them): deleting parameter boxes one by one, loading a
// document whose every parameter asks its hub for cached values (the
// document has no "parameters" entry, so each asks the hub's list), and
// freeing boxes joined by cords one by one. Each should cost about the same
// per box at both sizes: target, 10,000 boxes within 12 times the cost of
// 1,000. Each iteration runs both sizes, one after the other, so that the
// two see the same machine: on a busy one that matters more than the
// count of runs. The table at the end gives the medians and their ratio.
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

// Every run of each case and size, in seconds.
std::map<std::string, std::vector<double>> &runs()
{
    static std::map<std::string, std::vector<double>> seconds;
    return seconds;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

constexpr long kSizes[] = {1000, 10000};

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

// One run of a case at a size: the seconds timed, or a negative number when
// the document did not load as it should.
using run_fn = double (*)(long n);

// Runs the case at both sizes in each iteration; the iteration's time is
// the sum.
void both_sizes(benchmark::State &state, const char *name, run_fn run)
{
    start();
    for (auto _ : state) {
        double total = 0;
        for (long n : kSizes) {
            const double s = run(n);
            if (s < 0) {
                state.SkipWithError("the document did not load (with a hub for parameters)");
                return;
            }
            runs()[std::string(name) + " " + std::to_string(n)].push_back(s);
            total += s;
        }
        state.SetIterationTime(total);
    }
}

// The document's text, made once for each size.
const std::string &document_of(long n, const char *cls, bool joined, bool parameters)
{
    static std::map<std::string, std::string> made;
    std::string &text = made[std::string(cls) + " " + std::to_string(n)];
    if (text.empty())
        text = document(n, cls, joined, parameters);
    return text;
}

// Loads the document and frees its boxes one by one, in the order they were
// made, each box freed directly (not through an edit); the freeing is
// timed. A document whose boxes are parameters must load with a hub.
double free_boxes_one_by_one(const std::string &text, bool parameters)
{
    t_object *p = load(text);
    if (!p || (parameters && !jpatcher_gethub(p, 0))) {
        object_free(p);
        return -1;
    }
    std::vector<t_object *> boxes = boxes_of(p);
    const double s = timed([&] {
        for (t_object *b : boxes)
            object_free(b);
    });
    object_free(p);
    return s;
}

// Deleting n parameter boxes, from a patcher whose hub has gathered them.
double delete_parameter_boxes(long n) { return free_boxes_one_by_one(document_of(n, "sizedial", false, true), true); }

// Loading n parameter boxes whose document has no "parameters" entry: each
// parameter asks its hub for what it cached for the box's path.
double load_asking_cached_values(long n)
{
    t_object *p = nullptr;
    const double s = timed([&] { p = load(document_of(n, "sizedial", false, true)); });
    object_free(p);
    return p ? s : -1;
}

// Freeing n boxes joined in a chain by cords.
double free_joined_boxes(long n) { return free_boxes_one_by_one(document_of(n, "sizelink", true, false), false); }

constexpr const char *kDelete = "deleting parameter boxes";
constexpr const char *kLoad = "loading parameters that ask for cached values";
constexpr const char *kJoined = "freeing boxes joined by cords";

void BM_DeleteParameterBoxes(benchmark::State &state) { both_sizes(state, kDelete, delete_parameter_boxes); }
void BM_LoadAskingCachedValues(benchmark::State &state) { both_sizes(state, kLoad, load_asking_cached_values); }
void BM_FreeJoinedBoxes(benchmark::State &state) { both_sizes(state, kJoined, free_joined_boxes); }

BENCHMARK(BM_DeleteParameterBoxes)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAskingCachedValues)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeJoinedBoxes)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void print_ratios()
{
    for (const char *name : {kDelete, kLoad, kJoined}) {
        const std::vector<double> &small = runs()[std::string(name) + " 1000"];
        const std::vector<double> &large = runs()[std::string(name) + " 10000"];
        const double a = median(small);
        const double b = median(large);
        const double ratio = a > 0 ? b / a : 0;
        std::printf("%s: 1,000 boxes %.2f ms, 10,000 boxes %.2f ms (medians of %zu runs), ratio %.1f "
                    "(target at most 12: %s)\n",
                    name, a * 1e3, b * 1e3, large.size(), ratio, ratio > 0 && ratio <= 12 ? "yes" : "no");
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
