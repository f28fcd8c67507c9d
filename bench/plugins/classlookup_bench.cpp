// Class lookup by the names box text gives, among 1,000 registered box
// classes: exact hits, names with the plug-in suffix, and case-free hits and
// misses (a case-free miss walks the whole registry, twice when the name
// carries the suffix).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/class.h"
#include "kiv/classlookup.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

// Registers the classes once and records five spellings of each name, then times one lookup
// function against one spelling at a time. The spellings are made into symbols beforehand and kept
// in a shared global, so the timed loops only read it. The benchmark library drives the lookups
// first, checking each answer. A plain clock loop then measures two of the cases again, and only
// those figures are judged against the targets. Registration has to come before either
// measurement, because both draw their names from the global lists.
constexpr int kClasses = 1000;

struct Names {
    std::vector<t_symbol *> exact;
    std::vector<t_symbol *> suffixed;
    std::vector<t_symbol *> upper;
    std::vector<t_symbol *> missing;
    std::vector<t_symbol *> missing_suffixed;
};

// Filled by register_classes and only read afterwards. The same index in each list belongs to the
// same number: index 7 holds Bench_Class_7, Bench_Class_7.kvo, BENCH_CLASS_7, no_such_class_7 and
// no_such_class_7.kvo.
Names g_names;

void register_classes()
{
    for (int i = 0; i < kClasses; ++i) {
        std::string name = "Bench_Class_" + std::to_string(i);
        t_kivclass *c = class_new(name.c_str(), nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("box"), c);
        std::string upper = name;
        // The lambda takes an unsigned char because toupper is undefined for negative values other
        // than EOF. Digits and underscores stay as they are, so this name differs from the
        // registered one in case alone.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
        g_names.exact.push_back(gensym(name.c_str()));
        g_names.suffixed.push_back(gensym((name + ".kvo").c_str()));
        g_names.upper.push_back(gensym(upper.c_str()));
        std::string missing = "no_such_class_" + std::to_string(i);
        g_names.missing.push_back(gensym(missing.c_str()));
        g_names.missing_suffixed.push_back(gensym((missing + ".kvo").c_str()));
    }
}

// The names must not be empty, since the index is taken modulo their count. Lookup is a template
// parameter so that both lookup functions can share this loop.
template <typename Lookup>
void run(benchmark::State &state, const std::vector<t_symbol *> &names, Lookup lookup, bool expect_found)
{
    t_symbol *box = gensym("box");
    size_t i = 0;
    for (auto _ : state) {
        t_kivclass *c = lookup(box, names[i]);
        benchmark::DoNotOptimize(c);
        // Only found or not found is compared, not which class came back. The break is needed
        // because SkipWithError does not leave the loop by itself.
        if ((c != nullptr) != expect_found) {
            state.SkipWithError("wrong answer");
            break;
        }
        // Stepping through the list spreads the readings over the registered names; after index
        // 999 it starts again at 0.
        i = (i + 1) % names.size();
    }
}

void BM_ExactHit(benchmark::State &state) { run(state, g_names.exact, class_getifloaded, true); }
void BM_SuffixHit(benchmark::State &state) { run(state, g_names.suffixed, class_getifloaded, true); }
void BM_ExactMiss(benchmark::State &state) { run(state, g_names.missing, class_getifloaded, false); }
void BM_CaseFreeHit(benchmark::State &state) { run(state, g_names.upper, class_getifloaded_casefree, true); }
void BM_CaseFreeMiss(benchmark::State &state) { run(state, g_names.missing, class_getifloaded_casefree, false); }
void BM_CaseFreeMissSuffixed(benchmark::State &state)
{
    run(state, g_names.missing_suffixed, class_getifloaded_casefree, false);
}

BENCHMARK(BM_ExactHit);
BENCHMARK(BM_SuffixHit);
BENCHMARK(BM_ExactMiss);
BENCHMARK(BM_CaseFreeHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaseFreeMiss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaseFreeMissSuffixed)->Unit(benchmark::kMicrosecond);

// Seconds per lookup over every name, averaged over the rounds.
template <typename Lookup>
double seconds_per_lookup(const std::vector<t_symbol *> &names, Lookup lookup, int rounds)
{
    t_symbol *box = gensym("box");
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (t_symbol *name : names)
            benchmark::DoNotOptimize(lookup(box, name));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // With 1,000 names, 200 rounds average over 200,000 lookups and 2 rounds over 2,000. Answers
    // are not checked here.
    return took.count() / (static_cast<double>(names.size()) * rounds);
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "class lookup among 1,000 box classes: exact hits, hits through the plug-in suffix (\"name.kvo\"),\n"
        "exact misses (which try the name less its suffix), and case-free hits and misses (a walk of the\n"
        "registry; twice for a suffixed name). No peer looks classes up case-free. Targets: an exact hit\n"
        "under 100 ns, a case-free miss under 20 us.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    register_classes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double hit = seconds_per_lookup(g_names.exact, class_getifloaded, 200);
    double miss = seconds_per_lookup(g_names.missing_suffixed, class_getifloaded_casefree, 2);
    // The verdict compares the unrounded seconds, so 99.7 ns prints as 100 and still counts as
    // met. A missed target does not change the exit status.
    std::printf("\nexact hit %.0f ns (target: under 100 ns) %s\n", hit * 1e9, hit < 100e-9 ? "met" : "MISSED");
    std::printf("case-free miss of a suffixed name %.2f us (target: under 20 us) %s\n", miss * 1e6,
                miss < 20e-6 ? "met" : "MISSED");
    kiv_host_stop();
    return 0;
}
