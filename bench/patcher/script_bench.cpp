// Scripting: 1,000 boxes made by "script newdefault" and chained by
// "script connect", then freed with their patcher.
// Peer: Pure Data 0.53 (`pd -nogui -batch`) sending a subpatch canvas 1,000
// "obj" and 999 "connect" messages on load, less the same patch without
// them. Target: Kiv within 3 times Pd.
// Also "find" over 10,000 boxes (class names and texts): target under 10 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kiv/jpatcherservices.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kFindBoxes = 10000;
constexpr int kRounds = 9;

// Starts the host and makes the box class on the first call; later calls do nothing. script_round
// does not call it, so whoever runs a round must have done so before.
void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::adder_class("benchadd");
        return true;
    }();
    (void)started;
}

// One inner vector is the arguments of one message. make[i] creates the box "o<i>" and connect[i]
// joins it to "o<i+1>", so there are 1,000 of the first and 999 of the second.
struct Messages {
    std::vector<std::vector<t_atom>> make, connect;
};

// The "script" arguments, made once.
const Messages &messages()
{
    static Messages all = [] {
        Messages m;
        std::vector<t_symbol *> names;
        for (int i = 0; i < kBoxes; ++i)
            names.push_back(gensym(("o" + std::to_string(i)).c_str()));
        for (int i = 0; i < kBoxes; ++i) {
            // The arguments are the word, the box's name, x, y and the class. Boxes fill rows of
            // 100: i = 257 gives x = 57 * 10 = 570 and y = 2 * 30 = 60.
            std::vector<t_atom> av(5);
            atom_setsym(&av[0], gensym("newdefault"));
            atom_setsym(&av[1], names[i]);
            atom_setlong(&av[2], (i % 100) * 10);
            atom_setlong(&av[3], (i / 100) * 30);
            atom_setsym(&av[4], gensym("benchadd"));
            m.make.push_back(av);
        }
        // Stops one short, as the last box has no successor. The zeros are the outlet and the
        // inlet, each following the name of its box.
        for (int i = 0; i + 1 < kBoxes; ++i) {
            std::vector<t_atom> av(5);
            atom_setsym(&av[0], gensym("connect"));
            atom_setsym(&av[1], names[i]);
            atom_setlong(&av[2], 0);
            atom_setsym(&av[3], names[i + 1]);
            atom_setlong(&av[4], 0);
            m.connect.push_back(av);
        }
        return m;
    }();
    return all;
}

// One patcher built by scripting and freed; milliseconds.
double script_round()
{
    // Fetched before the clock starts, so building the messages in the first round is not counted.
    const Messages &m = messages();
    t_symbol *script = gensym("script");
    auto t0 = std::chrono::steady_clock::now();
    {
        // The inner block ends the patcher's life before the clock is read, which puts the freeing
        // into the measured time.
        kivtest::Patcher p;
        // All boxes are made before the first connect, since a connect refers to both of its boxes
        // by name. The cast is there because the call takes non-const atoms; the messages are
        // shared by all rounds, so nothing may write to them.
        for (const std::vector<t_atom> &av : m.make)
            object_method_typed(p, script, static_cast<long>(av.size()), const_cast<t_atom *>(av.data()), nullptr);
        for (const std::vector<t_atom> &av : m.connect)
            object_method_typed(p, script, static_cast<long>(av.size()), const_cast<t_atom *>(av.data()), nullptr);
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    return took.count();
}

void BM_ScriptNewdefaultAndConnect(benchmark::State &state)
{
    start();
    for (auto _ : state)
        script_round();
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_ScriptNewdefaultAndConnect)->Unit(benchmark::kMillisecond);

void BM_FindOverTenThousandBoxes(benchmark::State &state)
{
    start();
    // Built once, outside the loop, so only the searching is timed. The texts run from "benchadd
    // 0" to "benchadd 9999".
    kivtest::Patcher p;
    for (int i = 0; i < kFindBoxes; ++i)
        kivtest::objectbox(p, ("benchadd " + std::to_string(i)).c_str(), (i % 100) * 10, (i / 100) * 30);
    for (auto _ : state) {
        // Reset for each search. The two arrays belong to the caller and are freed inside the
        // loop, so freeing them is part of the figure.
        long count = 0, pcount = 0;
        t_atom *boxes = nullptr, *patchers = nullptr;
        jpatcher_find(p, "ADD 99", 1 | 2 | 4, &count, &boxes, &pcount, &patchers);
        benchmark::DoNotOptimize(count);
        sysmem_freeptr(boxes);
        sysmem_freeptr(patchers);
    }
    state.SetItemsProcessed(state.iterations() * kFindBoxes);
}
BENCHMARK(BM_FindOverTenThousandBoxes)->Unit(benchmark::kMillisecond);

// ---- The peer ---------------------------------------------------------------------------

// The peer's patch: on load, the subpatch canvas gets 1,000 "obj" and 999
// "connect" messages, then pd quits; less the same without them.
void compare_with_peer()
{
    // Three things take turns for kRounds rounds: pd with the full patch, pd with an empty one,
    // and script_round. Taking turns spreads a slow spell of the machine over all three.
    pdpeer::LoadRounds r = pdpeer::alternate_loads(pdpeer::canvas_patch(kBoxes, kBoxes - 1), pdpeer::canvas_patch(0, 0),
                                                   kRounds, script_round);
    if (!r.ok)
        return;
    std::vector<double> &kiv = r.kiv, &pdfull = r.full, &pdempty = r.empty;
    double kf = pdpeer::figure(kiv);
    // Subtracting the empty patch removes what pd spends on starting and quitting. With 60 ms full
    // and 45 ms empty, pd's share is 15 ms, and 30 ms for Kiv would be a ratio of 2.00, within the
    // target.
    double pf = pdpeer::figure(pdfull) - pdpeer::figure(pdempty);
    std::printf("\n1,000 boxes made and chained by messages (medians of %d alternating rounds):\n", kRounds);
    std::printf("  pd -nogui -batch, obj + connect to a canvas, less an empty patch  %8.2f ms  (%.1f - %.1f ms)\n",
                pf, pdpeer::figure(pdfull), pdpeer::figure(pdempty));
    std::printf("  kiv \"script newdefault\" + \"script connect\", patcher freed        %8.2f ms  ratio %.2f  "
                "(target <= 3: %s)\n",
                kf, kf / pf, pdpeer::verdict(kf / pf, 3.0));
}

}  // namespace

int main(int argc, char **argv)
{
    // Needed this early because compare_with_peer runs script_round directly, even if a filter has
    // left out the benchmarks that call start().
    start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A machine without pd still gets the benchmark results and a normal exit; only the comparison
    // is left out.
    if (pdpeer::available())
        compare_with_peer();
    else
        pdpeer::say_absent();
    kiv_host_stop();
    return 0;
}
