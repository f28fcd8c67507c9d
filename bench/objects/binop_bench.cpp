// Messages through real standard objects made by name, as boxes make them.
//
// The chain: a source bangs an `int`, whose outlet feeds the first of 100
// `+ 1` objects, each outlet to the next one's left inlet: 101 hops per
// bang (source to int, int to the first +, 99 between the +). per_hop is
// the comparison this program is about, against Pure Data 0.53 running the
// patch loadbang -> until 1000000 -> f -> 100 x [+ 1] with "pd -nogui
// -batch": per hop = (time of that run - time of the same patch looping 0
// times) / 101e6, the best of a few runs. Target: Kiv's time per hop at
// most Pd's.
//
// Also: a `trigger` with 8 int outlets, each feeding a `+ 1`, and a
// `route` of 16 arguments given the number that matches its last one
// (walking all 16), its outlet feeding a `+ 1`; per message, with Pd's
// [t f f f f f f f f] and [route 1 ... 16] in the same settings beside
// them.
//
// Pd is run only when the program "pd" is found; otherwise its column says
// so and only Kiv is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/boxtext.h"

namespace {

constexpr int kChain = 100;
constexpr int kChainHops = kChain + 1;
constexpr long kPdIterations = 1000000;

// ---- Kiv ------------------------------------------------------------------------------

t_object *make(const char *name, const char *args) { return kivtest::make_box_or_exit(name, args); }

// The sending end of the patch: an object with one outlet, feeding the
// first object of a test.
void *source_to(t_object *first)
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("bench_source", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *s = static_cast<t_object *>(object_alloc(c));
    void *out = outlet_new(s, nullptr);
    outlet_add(out, first);
    return out;
}

void connect(t_object *a, long outlet, t_object *b) { outlet_add(outlet_nth(a, outlet), b); }

void *plus_chain()
{
    static void *head = [] {
        t_object *i = make("int", "0");
        t_object *prev = i;
        for (int k = 0; k < kChain; ++k) {
            t_object *p = make("+", "1");
            connect(prev, 0, p);
            prev = p;
        }
        return source_to(i);
    }();
    return head;
}

void *trigger8()
{
    static void *head = [] {
        t_object *t = make("trigger", "i i i i i i i i");
        for (long k = 0; k < 8; ++k)
            connect(t, k, make("+", "1"));
        return source_to(t);
    }();
    return head;
}

void *route16()
{
    static void *head = [] {
        t_object *r = make("route", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
        connect(r, 15, make("+", "1"));
        return source_to(r);
    }();
    return head;
}

void BM_PlusChain(benchmark::State &state)
{
    void *head = plus_chain();
    for (auto _ : state)
        outlet_bang(head);
    state.counters["per_hop"] = benchmark::Counter(static_cast<double>(state.iterations()) * kChainHops,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Trigger8(benchmark::State &state)
{
    void *head = trigger8();
    t_atom_long n = 0;
    for (auto _ : state)
        outlet_int(head, ++n);
    state.counters["per_message"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Route16(benchmark::State &state)
{
    void *head = route16();
    for (auto _ : state)
        outlet_int(head, 16);
    state.counters["per_message"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_PlusChain);
BENCHMARK(BM_Trigger8);
BENCHMARK(BM_Route16);

// ---- Pure Data ------------------------------------------------------------------------------

// A patch: loadbang, then [t b b] whose right outlet starts the loop of
// `count` iterations through `until` and [f 16], whose left outlet quits.
// `body` are the objects after [f], each "#X obj" line's text, connected
// as `links` say (indexes from 0 = the [f]).
std::string pd_patch(long count, const std::vector<std::string> &body,
                     const std::vector<std::pair<int, int>> &links, const std::vector<int> &outlets)
{
    std::string p = "#N canvas 0 0 400 300 12;\n";
    p += "#X obj 10 10 loadbang;\n";                    // 0
    p += "#X obj 10 30 t b b;\n";                       // 1
    p += "#X msg 10 50 \\; pd quit;\n";                 // 2
    p += "#X msg 80 50 " + std::to_string(count) + ";\n";  // 3
    p += "#X obj 80 70 until;\n";                       // 4
    p += "#X obj 80 90 f 16;\n";                        // 5
    for (const std::string &obj : body)
        p += "#X obj 80 110 " + obj + ";\n";
    p += "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n#X connect 1 1 3 0;\n#X connect 3 0 4 0;\n#X connect 4 0 5 0;\n";
    for (size_t i = 0; i < links.size(); ++i)
        p += "#X connect " + std::to_string(5 + links[i].first) + " " + std::to_string(outlets[i]) + " " +
             std::to_string(5 + links[i].second) + " 0;\n";
    return p;
}

// Seconds of the best of `runs` runs of pd on the patch; negative when pd
// did not run.
double pd_seconds(const std::string &patch, int runs)
{
    char dir[] = "/tmp/kivbenchXXXXXX";
    if (!mkdtemp(dir))
        return -1;
    std::string path = std::string(dir) + "/bench.pd";
    std::ofstream(path) << patch;
    std::string command = "pd -nogui -batch -noprefs -nosound -nomidi \"" + path + "\" >/dev/null 2>&1";
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        int rc = std::system(command.c_str());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rc != 0) {
            best = -1;
            break;
        }
        best = best < 0 ? s : std::min(best, s);
    }
    std::remove(path.c_str());
    rmdir(dir);
    return best;
}

// Seconds per iteration of the body: the loop of kPdIterations less the
// same patch looping 0 times.
double pd_per_iteration(const std::vector<std::string> &body, const std::vector<std::pair<int, int>> &links,
                        const std::vector<int> &outlets)
{
    double full = pd_seconds(pd_patch(kPdIterations, body, links, outlets), 5);
    double empty = pd_seconds(pd_patch(0, body, links, outlets), 5);
    if (full < 0 || empty < 0)
        return -1;
    return (full - empty) / static_cast<double>(kPdIterations);
}

struct PdFigures {
    bool present = false;
    double per_hop = -1;       // the chain
    double trigger = -1;       // per message
    double route = -1;         // per message
};

PdFigures pd_measure()
{
    PdFigures f;
    f.present = std::system("command -v pd >/dev/null 2>&1") == 0;
    if (!f.present)
        return f;
    std::vector<std::string> chain(kChain, "+ 1");
    std::vector<std::pair<int, int>> links;
    std::vector<int> outlets;
    for (int k = 0; k < kChain; ++k)
        links.emplace_back(k, k + 1), outlets.push_back(0);
    double chain_s = pd_per_iteration(chain, links, outlets);
    f.per_hop = chain_s < 0 ? -1 : chain_s / kChainHops;

    std::vector<std::string> trig = {"t f f f f f f f f"};
    links = {}, outlets = {};
    links.emplace_back(0, 1), outlets.push_back(0);
    for (int k = 0; k < 8; ++k)
        trig.push_back("+ 1"), links.emplace_back(1, 2 + k), outlets.push_back(k);
    f.trigger = pd_per_iteration(trig, links, outlets);

    std::vector<std::string> route = {"route 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "+ 1"};
    f.route = pd_per_iteration(route, {{0, 1}, {1, 2}}, {0, 15});
    return f;
}

std::string ns(double seconds) { return seconds <= 0 ? "n/a" : std::to_string(seconds * 1e9).substr(0, 6) + " ns"; }

void compare(const char *what, double kiv, double pd)
{
    std::printf("  %-28s Kiv %-12s Pd %-12s", what, ns(kiv).c_str(), ns(pd).c_str());
    if (kiv > 0 && pd > 0)
        std::printf(" ratio %.2f", kiv / pd);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "objects: a bang through `int` and a chain of %d `+ 1` (%d hops a bang), `trigger` with 8 outlets\n"
        "and `route` with 16 arguments, all made by name and connected by outlets; beside Pure Data 0.53\n"
        "(pd -nogui -batch, the same patches driven by loadbang -> until %ld -> f; Pd's time is that\n"
        "run less the same patch looping 0 times). Target: Kiv's time per hop at most Pd's (ratio <= 1).\n\n",
        kChain, kChainHops, kPdIterations);
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();

    PdFigures pd = pd_measure();
    std::printf("\n");
    if (!pd.present)
        std::printf("Pure Data (pd) is not installed: the peer column is skipped.\n");
    compare("per hop, int -> 100 x + 1", keeper.kept["BM_PlusChain"], pd.per_hop);
    compare("trigger, 8 outlets, per msg", keeper.kept["BM_Trigger8"], pd.trigger);
    compare("route, 16 args, per msg", keeper.kept["BM_Route16"], pd.route);
    kiv_host_stop();
    return 0;
}
