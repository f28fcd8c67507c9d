// Object boxes made from their text and freed: 10,000 boxes reading
// "benchadd <n>" (a class with two inlets and an outlet, as Pure Data's [f]
// has) made by the patcher's "newobject" and freed with the patcher.
// Peer: Pure Data 0.53 opening a patch of 10,000 [f] objects
// (`pd -nogui -batch`, quitting on load), less its start-up with an empty
// patch, per object. Target: Kiv per box within 3 times Pd's per object.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kiv/outlet.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kBoxes = 10000;
constexpr int kRounds = 9;

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::adder_class("benchadd");
        return true;
    }();
    (void)started;
}

// The "newobject" arguments of every box, made once: {"box": {"kivclass":
// "newobj", "text": "benchadd <i>", "patching_rect": [...]}}.
std::vector<t_dictionary *> &records()
{
    static std::vector<t_dictionary *> all = [] {
        std::vector<t_dictionary *> v;
        for (int i = 0; i < kBoxes; ++i) {
            char json[256];
            std::snprintf(json, sizeof json,
                          R"({"box": {"kivclass": "newobj", "text": "benchadd %d", )"
                          R"("patching_rect": [%d.0, %d.0, 60.0, 22.0]}})",
                          i, (i % 100) * 10, (i / 100) * 10);
            v.push_back(kivtest::dict_from_json(json));
        }
        return v;
    }();
    return all;
}

// One patcher filled with every box and freed; milliseconds.
double make_and_free()
{
    std::vector<t_dictionary *> &recs = records();
    auto t0 = std::chrono::steady_clock::now();
    {
        kivtest::Patcher p;
        t_atom a, rv;
        for (t_dictionary *d : recs) {
            atom_setobj(&a, d);
            object_method_typed(p, gensym("newobject"), 1, &a, &rv);
            benchmark::DoNotOptimize(rv);
        }
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    return took.count();
}

void BM_MakeAndFreeObjectBoxesFromText(benchmark::State &state)
{
    start();
    for (auto _ : state)
        make_and_free();
    state.SetItemsProcessed(state.iterations() * kBoxes);
    state.counters["us_per_box"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kBoxes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_MakeAndFreeObjectBoxesFromText)->Unit(benchmark::kMillisecond);

// ---- The peer ---------------------------------------------------------------------------

// A patch of n [f] objects that quits once loaded.
std::string pd_patch(int n)
{
    std::string text = "#N canvas 0 0 450 300 12;\n";
    for (int i = 0; i < n; ++i)
        text += "#X obj " + std::to_string((i % 100) * 10) + " " + std::to_string((i / 100) * 10) + " f " +
                std::to_string(i) + ";\n";
    text += "#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n";
    text += "#X connect " + std::to_string(n) + " 0 " + std::to_string(n + 1) + " 0;\n";
    return text;
}


void compare_with_peer()
{
    pdpeer::LoadRounds r = pdpeer::alternate_loads(pd_patch(kBoxes), pd_patch(0), kRounds, make_and_free);
    if (!r.ok)
        return;
    std::vector<double> &kiv = r.kiv, &pdfull = r.full, &pdempty = r.empty;
    double kf = pdpeer::figure(kiv) * 1000.0 / kBoxes;
    double pf = (pdpeer::figure(pdfull) - pdpeer::figure(pdempty)) * 1000.0 / kBoxes;
    std::printf("\n10,000 objects from text, per object (medians of %d alternating rounds):\n", kRounds);
    std::printf("  pd -nogui -batch, patch of [f] less an empty patch   %7.3f us  (%.1f - %.1f ms)\n", pf,
                pdpeer::figure(pdfull), pdpeer::figure(pdempty));
    std::printf("  kiv object boxes made by \"newobject\" and freed      %7.3f us  ratio %.2f  (target <= 3: %s)\n",
                kf, kf / pf, pdpeer::verdict(kf / pf, 3.0));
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
    if (pdpeer::available())
        compare_with_peer();
    else
        pdpeer::say_absent();
    kiv_host_stop();
    return 0;
}
