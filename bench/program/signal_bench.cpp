// Offline rendering of 64 chains ramp~ -> hzkey~ for 60 s of audio at
// 44100 Hz in vectors of 64 samples, through the program's own signal
// framework (loaded at start from its "Frameworks" folder, as under kiv)
// and the hzkey plug-in from its bundle, beside Pure Data rendering 64
// chains osc~ -> ftom~ for the same logical time in `pd -nogui -batch`.
// Target: Kiv's render at most 1.1 times Pd's.
//
// osc~ swings between -1 and 1, and ftom~ takes no logarithm of a value of
// 0 or below, so Pd takes half the logarithms the ramps ask of hzkey~. A
// second Pd reading, phasor~ -> ftom~ (every value above 0, as the ramps'
// frequencies are), shows the two engines doing the same work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classlookup.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace {

constexpr int kChains = 64;
constexpr double kSeconds = 60;
constexpr double kRate = 44100;
constexpr long kVector = 64;
constexpr double kTarget = 1.1;

t_symbol *sym(const char *s) { return gensym(s); }

t_object *dsp() { return sym("dsp")->s_thing; }

void send(const char *msg, t_atom_long n = -1)
{
    t_atom a;
    atom_setlong(&a, n);
    object_method_typed(dsp(), sym(msg), n < 0 ? 0 : 1, &a, nullptr);
}

t_object *make(const char *name, double a, double b)
{
    t_atom av[2];
    atom_setfloat(av, a);
    atom_setfloat(av + 1, b);
    return static_cast<t_object *>(object_new_typed(sym("box"), sym(name), 2, av));
}

// The chains, each source a slow upward ramp from its own frequency.
bool build_chains()
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    if (!dsp() || path_frompathname(KIV_PLUGINS_DIR, &path, name) != 0)
        return false;
    path_setdefault(path, 1);
    nametab_add(sym("hzkey~"), sym("hzkey"), nullptr, nullptr);
    for (int i = 0; i < kChains; ++i) {
        t_object *ramp = make("ramp~", 220.0 + i, 0.001);
        auto *hz = static_cast<t_object *>(object_new_typed(sym("box"), sym("hzkey~"), 0, nullptr));
        if (!ramp || !hz || outlet_add(outlet_nth(ramp, 0), hz) != 0)
            return false;
    }
    object_attr_setsym(dsp(), sym("driver"), sym("NonRealTime"));
    object_attr_setfloat(dsp(), sym("samplerate"), kRate);
    object_attr_setlong(dsp(), sym("vectorsize"), kVector);
    send("start");
    return object_attr_getlong(dsp(), sym("attr_dspstate")) == 1;
}

const t_atom_long kSamples = static_cast<t_atom_long>(kSeconds * kRate);

// One render of the 60 s, in milliseconds.
double kiv_sample()
{
    auto t0 = std::chrono::steady_clock::now();
    send("render", kSamples);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Render64ChainsSixtySeconds(benchmark::State &state)
{
    for (auto _ : state)
        send("render", kSamples);
    state.SetItemsProcessed(state.iterations() * kSamples * kChains);
}
BENCHMARK(BM_Render64ChainsSixtySeconds)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The Pd patch: DSP on, [realtime] reset, [delay] of the logical time, then
// the elapsed real time printed as "render: <ms>" and quit. In batch mode
// Pd computes its ticks as fast as it can.
std::string pd_patch(const std::string &source)
{
    std::string p = "#N canvas 0 0 450 300 12;\n";
    auto obj = [&p](const std::string &text) { p += "#X obj 10 10 " + text + ";\n"; };
    auto msg = [&p](const std::string &text) { p += "#X msg 10 10 " + text + ";\n"; };
    obj("loadbang");                                                // 0
    obj("t b b b");                                                 // 1
    msg("\\; pd dsp 1");                                            // 2
    obj("realtime");                                                // 3
    obj("delay " + std::to_string(static_cast<long>(kSeconds * 1000)));  // 4
    obj("t b b");                                                   // 5
    obj("print render");                                            // 6
    msg("\\; pd quit");                                             // 7
    for (int i = 0; i < kChains; ++i) {
        obj(source + " " + std::to_string(220 + i));                // 8 + 2i
        obj("ftom~");                                               // 9 + 2i
    }
    p += "#X connect 0 0 1 0;\n#X connect 1 2 2 0;\n#X connect 1 1 3 0;\n#X connect 1 0 4 0;\n";
    p += "#X connect 4 0 5 0;\n#X connect 5 1 3 1;\n#X connect 3 0 6 0;\n#X connect 5 0 7 0;\n";
    for (int i = 0; i < kChains; ++i)
        p += "#X connect " + std::to_string(8 + 2 * i) + " 0 " + std::to_string(9 + 2 * i) + " 0;\n";
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf("signal: offline render of %d chains ramp~ -> hzkey~, %g s of audio at %g Hz in vectors of %ld,\n"
                "through the KivAudioAPI framework and the hzkey plug-in. Peer: Pure Data 0.53 (pd -nogui -batch,\n"
                "%d chains osc~ -> ftom~, the same logical time). Target: Kiv at most %.2f times Pd's time.\n\n",
                kChains, kSeconds, kRate, kVector, kChains, kTarget);
    if (kiv_host_start(KIV_TARGET_PROGRAM | KIV_TARGET_NO_TIMERTHREAD) != 0 || !build_chains()) {
        std::printf("the signal framework or the hzkey plug-in did not load; nothing measured\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<double> kiv, pd, pd_phasor;
    bool peer = pdpeer::available();
    if (!peer)
        pdpeer::say_absent();
    else
        pdpeer::say_cpu(pdpeer::share_one_cpu());
    for (int round = 0; round < 3; ++round) {
        if (peer) {
            auto readings = pdpeer::run(pd_patch("osc~"));
            auto phasor = pdpeer::run(pd_patch("phasor~"));
            if (readings["render"].empty() || phasor["render"].empty()) {
                std::printf("Pure Data peer: pd ran but gave no readings; ratios left out.\n");
                peer = false;
            } else {
                pd.insert(pd.end(), readings["render"].begin(), readings["render"].end());
                pd_phasor.insert(pd_phasor.end(), phasor["render"].begin(), phasor["render"].end());
            }
        }
        kiv.push_back(kiv_sample());
    }
    const double k = pdpeer::figure(kiv);
    std::printf("\nKiv: %.1f ms for %g s of audio (%.0f times faster than real time)\n", k, kSeconds,
                kSeconds * 1000 / k);
    if (peer && !pd.empty()) {
        const double p = pdpeer::figure(pd);
        const double q = pdpeer::figure(pd_phasor);
        std::printf("Pd:  %.1f ms (osc~ -> ftom~)\nratio Kiv / Pd: %.2f (target at most %.2f: %s)\n", p, k / p,
                    kTarget, pdpeer::verdict(k / p, kTarget));
        std::printf("Pd:  %.1f ms (phasor~ -> ftom~, a logarithm for every sample as in Kiv)\n"
                    "ratio Kiv / Pd: %.2f\n", q, k / q);
    }
    send("stop");
    kiv_host_stop();
    return 0;
}
