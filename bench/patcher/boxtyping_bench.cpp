// Box text while the user types and enters it: the completion's class-name
// query of types 0 and 1 for a two-letter text over 5,000 known object
// names, and the retyping of one box among 1,000 through the controller
// (prepared, entered, recorded as one step; the box is made again under its
// id with its cords). No peer answers the same queries or keeps the same
// records, so the figures stand against absolute targets: a query under
// 1 ms, a retype under 2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/nametab.h"
#include "kiv/sysmem.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kNames = 5000;
constexpr int kBoxes = 1000;

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::adder_class("benchadd");
        // Names of many shapes: a fifth begin with "be", most hold it inside.
        const char *stems[] = {"be", "abe", "xbe", "tab", "ube"};
        for (int i = 0; i < kNames; ++i) {
            std::string name = std::string(stems[i % 5]) + "name" + std::to_string(i);
            nametab_add(gensym(name.c_str()), gensym("benchfile"), nullptr, nullptr);
        }
        return true;
    }();
    (void)started;
}

// One query; milliseconds.
double query_once(t_object *box, long type)
{
    long n = 0;
    t_symbol **names = nullptr, **kinds = nullptr;
    t_hashtab *history = nullptr;
    char sort = 0;
    auto t0 = std::chrono::steady_clock::now();
    object_method(box, gensym("autocompletion_query"), "be", reinterpret_cast<void *>(type), &n, &names, &kinds,
                  &history, &sort);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(n);
    sysmem_freeptr(names);
    sysmem_freeptr(kinds);
    if (history)
        object_free(history);
    return took.count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> &query_times(long type)
{
    static std::vector<double> times[2];
    return times[type];
}

void BM_AutocompletionQuery(benchmark::State &state)
{
    start();
    kivtest::Patcher p;
    t_object *box = kivtest::objectbox(p, "benchadd 1");
    long type = state.range(0);
    for (auto _ : state)
        query_times(type).push_back(query_once(box, type));
}
BENCHMARK(BM_AutocompletionQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::vector<double> &retype_times()
{
    static std::vector<double> times;
    return times;
}

void BM_RetypeOneBoxAmong1000(benchmark::State &state)
{
    start();
    kivtest::Patcher p;
    std::vector<t_object *> boxes;
    for (int i = 0; i < kBoxes; ++i)
        boxes.push_back(kivtest::objectbox(p, ("benchadd " + std::to_string(i)).c_str(), (i % 40) * 50.0,
                                           (i / 40) * 30.0));
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    t_atom box;
    atom_setsym(&box, reinterpret_cast<t_jbox *>(boxes[kBoxes / 2])->id);
    long round = 0;
    for (auto _ : state) {
        std::string text = "benchadd " + std::to_string(round++ % 2 ? 7 : 9);
        auto t0 = std::chrono::steady_clock::now();
        jpatchercontroller_beginentertext(c, &box);
        jpatchercontroller_entertext(c, &box, 0, text.c_str());
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
        retype_times().push_back(took.count());
    }
}
BENCHMARK(BM_RetypeOneBoxAmong1000)->Unit(benchmark::kMicrosecond);

const char *verdict(double ms, double target) { return ms < target ? "met" : "MISSED"; }

void summary()
{
    std::printf("\nBox text, medians of every timed call (absolute targets):\n");
    for (long type : {0L, 1L}) {
        double ms = median(query_times(type));
        std::printf("  autocompletion_query type %ld, \"be\" over %d known names   %8.3f ms  (target < 1 ms: %s)\n",
                    type, kNames, ms, verdict(ms, 1.0));
    }
    double ms = median(retype_times());
    std::printf("  retype of one box among %d, one undoable step        %8.3f ms  (target < 2 ms: %s)\n", kBoxes, ms,
                verdict(ms, 2.0));
}

}  // namespace

int main(int argc, char **argv)
{
    start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    kiv_host_stop();
    return 0;
}
