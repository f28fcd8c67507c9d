// Boxes made from their records and freed, and box lookups by id, in a
// patcher of 10,000 boxes. Targets: under 20 microseconds per box made and
// freed; a lookup of an id already seen under 100 ns. Box ids are looked up
// for every patch cord a document makes, so the lookup must not depend on
// the number of boxes, and a miss costs what a hit does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kBoxes = 10000;
constexpr long kFlags = JBOX_FLAG_COLOR | JBOX_FLAG_BOXATOMS | JBOX_FLAG_FONTATTR;

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::testbox_class("benchbox", kFlags);
        return true;
    }();
    (void)started;
}

// A record as a document holds it: text, rectangle, colour, a name, an id.
t_dictionary *record(int i)
{
    char json[512];
    std::snprintf(json, sizeof json,
                  R"({ "kivclass" : "benchbox", "text" : "cycle~ %d", "patching_rect" : [ %d.0, 20.0, 50.0, 22.0 ],)"
                  R"( "color" : [ 0.5, 0.5, 0.5, 1.0 ], "varname" : "osc%d", "id" : "obj-%d", "value" : %d })",
                  i, i % 800, i, i + 1, i);
    return kivtest::dict_from_json(json);
}

std::vector<t_dictionary *> &records()
{
    static std::vector<t_dictionary *> all = [] {
        std::vector<t_dictionary *> v;
        for (int i = 0; i < kBoxes; ++i)
            v.push_back(record(i));
        return v;
    }();
    return all;
}

void BM_MakeAndFreeBoxesFromRecords(benchmark::State &state)
{
    start();
    std::vector<t_dictionary *> &recs = records();
    for (auto _ : state) {
        kivtest::Patcher p;
        for (t_dictionary *d : recs)
            benchmark::DoNotOptimize(kivtest::testbox_new("benchbox", p, d));
        p.free();
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
    state.counters["us_per_box"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kBoxes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_MakeAndFreeBoxesFromRecords)->Unit(benchmark::kMillisecond);

struct Filled {
    kivtest::Patcher p;
    std::vector<t_symbol *> ids;
    Filled()
    {
        for (t_dictionary *d : records())
            kivtest::testbox_new("benchbox", p, d);
        for (int i = 0; i < kBoxes; ++i)
            ids.push_back(gensym(("obj-" + std::to_string((i * 7919) % kBoxes + 1)).c_str()));
    }
};

// Kept until the process ends: freeing it after the kernel's own state is
// gone at exit would be the last thing measured.
Filled &filled_patcher()
{
    static Filled *filled = new Filled;
    return *filled;
}

void BM_IdLookupCached(benchmark::State &state)
{
    start();
    Filled &filled = filled_patcher();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(jpatcher_getboxfromid(filled.p, filled.ids[i]));
        if (++i == filled.ids.size())
            i = 0;
    }
}
BENCHMARK(BM_IdLookupCached);

// An id no box has (the answer for a fresh id, or a cord naming a box
// that is gone) costs one lookup too.
void BM_IdLookupMiss(benchmark::State &state)
{
    start();
    Filled &filled = filled_patcher();
    static std::vector<t_symbol *> missing = [] {
        std::vector<t_symbol *> v;
        for (int i = 0; i < kBoxes; ++i)
            v.push_back(gensym(("obj-" + std::to_string(kBoxes + 1 + i)).c_str()));
        return v;
    }();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(jpatcher_getboxfromid(filled.p, missing[i]));
        if (++i == missing.size())
            i = 0;
    }
}
BENCHMARK(BM_IdLookupMiss);

}  // namespace

BENCHMARK_MAIN();
