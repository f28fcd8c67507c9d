// Recording 16 channels of 24-bit samples for 60 s of audio at 44100 Hz
// offline: 16 ramp~ into tapeloom~ writing an AIFF file through the
// program's signal framework (every write synchronous under the
// "NonRealTime" driver), rendered in vectors of 64 samples and closed;
// beside Pure Data's writesf~ 16 writing a 24-bit WAVE file ("open -bytes
// 3") of 16 phasor~ in `pd -nogui -batch` for the same logical time.
// Target: Kiv at most 1.5 times Pd's time.
//
// Pd's figure is its [realtime] reading from the start to the "stop" of
// writesf~ (its disk thread may still be writing then); the whole run of
// the pd process, closing the file included, is shown beside it. Kiv's
// figure is the render and the close.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Builds one recorder fed by 16 ramps, then uses it for every recording, first under the benchmark
// library and then in three rounds that alternate with a pd process. The host must be started and
// the chain built before any recording, since the recorder and the output folder are shared
// through two globals. Each recording opens a new file, renders the whole span with one message
// and closes it. The peer does the same work from a patch generated as text, and its readings come
// back through the pdpeer helpers. The final ratio is printed only if pd gave readings in every
// round.
constexpr int kChannels = 16;
constexpr double kSeconds = 60;
constexpr double kRate = 44100;
constexpr long kVector = 64;
constexpr double kTarget = 1.5;
// Samples per channel: 60 x 44100 = 2,646,000.
const t_atom_long kSamples = static_cast<t_atom_long>(kSeconds * kRate);

// Set in main before the first recording. It holds both sides' output files and is deleted with
// them at the end.
std::string s_folder;
t_object *s_recorder = nullptr;

t_symbol *sym(const char *s) { return gensym(s); }
// Looked up afresh on each call; build checks it for null before anything is sent to it.
t_object *dsp() { return sym("dsp")->s_thing; }

// Sends a message written as text: the first atom is the message name and the rest are its
// arguments, so "int 0" sends int with the single argument 0. Text that yields no atoms sends
// nothing.
void send(t_object *x, const std::string &text)
{
    // The zero count and null pointer let atom_setparse allocate the array, which is why it is
    // freed below.
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text.c_str());
    if (ac > 0)
        object_method_typed(x, atom_getsym(av), ac - 1, av + 1, nullptr);
    sysmem_freeptr(av);
}

// Returns false as soon as the signal object, the plug-in folder, a box or a connection is
// missing. Otherwise the result is whether the signal object reports itself running.
bool build()
{
    short path = 0;
    char name[KIV_PATH_CHARS];
    if (!dsp() || path_frompathname(KIV_PLUGINS_DIR, &path, name) != 0)
        return false;
    // The folder is made the default before the boxes are created, so that the recorder's plug-in
    // can be found in it by name.
    path_setdefault(path, 1);
    t_atom a;
    atom_setlong(&a, kChannels);
    s_recorder = static_cast<t_object *>(object_new_typed(sym("box"), sym("tapeloom~"), 1, &a));
    if (!s_recorder)
        return false;
    for (int i = 0; i < kChannels; ++i) {
        t_atom av[2];
        // The first argument runs from -0.5 for channel 0 to -0.265625 for channel 15 (-0.5 +
        // 15/64), so the channels differ. Both arguments are exact in binary floating point.
        atom_setfloat(av, -0.5 + i / 64.0);
        atom_setfloat(av + 1, 1.0 / 4194304);
        auto *ramp = static_cast<t_object *>(object_new_typed(sym("box"), sym("ramp~"), 2, av));
        // The first ramp connects to the recorder itself, which stands for its leftmost inlet; the
        // others go to inlets 1 to 15.
        if (!ramp || outlet_add(outlet_nth(ramp, 0), i == 0 ? static_cast<void *>(s_recorder)
                                                             : inlet_nth(s_recorder, i)) != 0)
            return false;
    }
    // Three bytes a sample, to match the "-bytes 3" given to writesf~.
    send(s_recorder, "samptype int24");
    // Driver, rate and vector size are set before the start message, so that the signal chain
    // starts with them.
    object_attr_setsym(dsp(), sym("driver"), sym("NonRealTime"));
    object_attr_setfloat(dsp(), sym("samplerate"), kRate);
    object_attr_setlong(dsp(), sym("vectorsize"), kVector);
    send(dsp(), "start");
    return object_attr_getlong(dsp(), sym("attr_dspstate")) == 1;
}

// One recording of the 60 s, closed; milliseconds.
double kiv_sample()
{
    const std::string file = s_folder + "/kiv.aif";
    // Each recording begins without the previous file, so the size printed at the end is that of
    // the last recording alone.
    std::filesystem::remove(file);
    send(s_recorder, "open " + file);
    send(s_recorder, "record");
    // Opening and arming the recorder stay outside the timed span.
    auto t0 = std::chrono::steady_clock::now();
    t_atom n;
    atom_setlong(&n, kSamples);
    object_method_typed(dsp(), sym("render"), 1, &n, nullptr);
    // Ends the recording and closes the file while the clock still runs, so the cost of closing is
    // counted.
    send(s_recorder, "int 0");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The returned time is ignored: the library times the whole call, so its figure also includes
// removing and opening the file. One iteration handles 2,646,000 x 16 x 3 = 127,008,000 bytes of
// samples.
void BM_Record16ChannelsOf24BitSixtySeconds(benchmark::State &state)
{
    for (auto _ : state)
        kiv_sample();
    state.SetBytesProcessed(state.iterations() * kSamples * kChannels * 3);
}
BENCHMARK(BM_Record16ChannelsOf24BitSixtySeconds)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Connections name objects by their place in the patch, so the numbers beside the calls must
// follow the order of creation; adding an object in the middle shifts all later ones.
std::string pd_patch(const std::string &file)
{
    std::string p = "#N canvas 0 0 450 300 12;\n";
    auto obj = [&p](const std::string &text) { p += "#X obj 10 10 " + text + ";\n"; };
    auto msg = [&p](const std::string &text) { p += "#X msg 10 10 " + text + ";\n"; };
    obj("loadbang");                                                     // 0
    // A trigger fires its outlets from right to left: DSP goes on, the file is opened and started,
    // the timer is reset, and the delay begins last.
    obj("t b b b b");                                                    // 1
    msg("\\; pd dsp 1");                                                 // 2
    msg("open -bytes 3 " + file + " \\, start");                         // 3
    obj("realtime");                                                     // 4
    obj("delay " + std::to_string(static_cast<long>(kSeconds * 1000)));  // 5
    // Again from right to left: the recording stops, the elapsed time is read and printed, and
    // only then does pd quit.
    obj("t b b b");                                                      // 6
    msg("stop");                                                         // 7
    obj("print render");                                                 // 8
    msg("\\; pd quit");                                                  // 9
    obj("writesf~ " + std::to_string(kChannels));                        // 10
    for (int i = 0; i < kChannels; ++i)
        obj("phasor~ " + std::to_string(220 + i));                       // 11 + i
    p += "#X connect 0 0 1 0;\n#X connect 1 3 2 0;\n#X connect 1 2 3 0;\n#X connect 1 1 4 0;\n"
         "#X connect 1 0 5 0;\n#X connect 3 0 10 0;\n#X connect 5 0 6 0;\n#X connect 6 2 7 0;\n"
         "#X connect 7 0 10 0;\n#X connect 6 1 4 1;\n#X connect 4 0 8 0;\n#X connect 6 0 9 0;\n";
    // Oscillator i is object 11 + i and feeds inlet i of writesf~, object 10; the last one is
    // object 26 into inlet 15.
    for (int i = 0; i < kChannels; ++i)
        p += "#X connect " + std::to_string(11 + i) + " 0 10 " + std::to_string(i) + ";\n";
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf("tapeloom: offline recording of %d channels of 24-bit samples, %g s of audio at %g Hz in vectors\n"
                "of %ld, through the KivAudioAPI framework and the tapeloom plug-in (AIFF, synchronous writes).\n"
                "Peer: Pure Data (pd -nogui -batch, writesf~ %d with -bytes 3, the same logical time).\n"
                "Target: Kiv at most %.2f times Pd's time.\n\n",
                kChannels, kSeconds, kRate, kVector, kChannels, kTarget);
    // A writable array, because mkdtemp replaces the X characters in place.
    char made[] = "/tmp/kivtapeloombenchXXXXXX";
    if (!mkdtemp(made))
        return 1;
    s_folder = made;
    if (kiv_host_start(KIV_TARGET_PROGRAM | KIV_TARGET_NO_TIMERTHREAD) != 0 || !build()) {
        std::printf("the signal framework or the tapeloom plug-in did not load; nothing measured\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<double> kiv, pd, pdwhole;
    bool peer = pdpeer::available();
    if (!peer)
        pdpeer::say_absent();
    // The two sides take turns, so a drift in the machine's speed affects both.
    for (int round = 0; round < 3; ++round) {
        if (peer) {
            const auto t0 = std::chrono::steady_clock::now();
            auto readings = pdpeer::run(pd_patch(s_folder + "/pd.wav"));
            // Covers the whole helper call, so starting and ending the pd process are included.
            const double whole = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (readings["render"].empty()) {
                std::printf("Pure Data peer: pd ran but gave no readings; ratios left out.\n");
                // Later rounds then time Kiv alone, and the ratio is left out even if earlier
                // rounds gave readings.
                peer = false;
            } else {
                pd.insert(pd.end(), readings["render"].begin(), readings["render"].end());
                pdwhole.push_back(whole);
            }
        }
        kiv.push_back(kiv_sample());
    }
    const double k = pdpeer::figure(kiv);
    // The speed is audio time over render time: 500 ms for 60 s would be 60000 / 500 = 120 times.
    std::printf("\nKiv: %.1f ms for %g s of audio (%.0f times faster than real time), %ju bytes written\n", k,
                kSeconds, kSeconds * 1000 / k,
                static_cast<uintmax_t>(std::filesystem::file_size(s_folder + "/kiv.aif")));
    if (peer && !pd.empty()) {
        const double p = pdpeer::figure(pd);
        std::printf("Pd:  %.1f ms to its stop; %.1f ms for the whole pd run, %ju bytes written\n", p,
                    pdpeer::figure(pdwhole), static_cast<uintmax_t>(std::filesystem::file_size(s_folder + "/pd.wav")));
        std::printf("ratio Kiv / Pd: %.2f (target at most %.2f: %s)\n", k / p, kTarget, pdpeer::verdict(k / p, kTarget));
    }
    send(dsp(), "stop");
    kiv_host_stop();
    std::filesystem::remove_all(s_folder);
    return 0;
}
