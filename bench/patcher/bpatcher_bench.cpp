// Loading a document of 100 bpatchers that show one 50-box patcher file
// (49 cords), each an instance of the file, and freeing it; beside Pure
// Data loading 100 instances of the same patch as an abstraction
// (`pd -nogui -batch`, its empty patch's start-up and quit subtracted).
// Whole runs of both sides by turns, medians of seven.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "bpatcherdocument.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/inlet.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/path.h"

namespace {

using kivbench::bpatcher_write;
using kivbench::kBpatcherBoxes;
using kivbench::kBpatcherInstances;
constexpr int kBoxes = kBpatcherBoxes;
constexpr int kInstances = kBpatcherInstances;

std::string folder() { return kivbench::bpatcher_folder(); }
void write(const std::string &name, const std::string &text) { bpatcher_write(name, text); }

void start()
{
    // The static initialiser runs its lambda once per process, so the comparison and both
    // benchmarks can each call start() first and only the earliest call starts the host and writes
    // the files.
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivbench::bpatcher_document_write();
        // The same instances as object boxes of the file (abstractions).
        std::string plain;
        // Ten boxes to a row: instance 23 gets id "ab-23" and sits at x = 3 * 130 = 390, y = 2 *
        // 30 = 60. The separator goes before every box but the first, since JSON takes no trailing
        // comma.
        for (int i = 0; i < kInstances; ++i)
            plain += std::string(i ? ", " : "") + R"({"box": {"kivclass": "newobj", "text": "inner", "id": "ab-)" +
                     std::to_string(i) + R"(", "numinlets": 0, "numoutlets": 0, "patching_rect": [)" +
                     std::to_string((i % 10) * 130) + ", " + std::to_string((i / 10) * 30) + ", 60.0, 22.0]}}";
        write("abstractions.kivpat", R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 1300.0, 1300.0], "boxes": [)" +
                                         plain + R"(], "lines": []}})" + "\n");
        // The peer: the same patch as an abstraction, 100 instances.
        std::string pd = "#N canvas 0 0 450 300 12;\n";
        for (int i = 0; i < kBoxes; ++i)
            pd += "#X obj " + std::to_string((i % 10) * 40) + " " + std::to_string((i / 10) * 30) + " f;\n";
        // Pd numbers objects by their order in the file, so this cords each f to the next: 50
        // boxes give 49 cords, the first being "0 0 1 0".
        for (int i = 1; i < kBoxes; ++i)
            pd += "#X connect " + std::to_string(i - 1) + " 0 " + std::to_string(i) + " 0;\n";
        write("inner.pd", pd);
        std::string main = "#N canvas 0 0 450 300 12;\n";
        for (int i = 0; i < kInstances; ++i)
            main += "#X obj " + std::to_string((i % 10) * 60) + " " + std::to_string((i / 10) * 30) + " inner;\n";
        main += "#X obj 10 400 loadbang;\n#X msg 10 430 \\; pd quit;\n";
        // The instances take numbers 0 to kInstances - 1, so with 100 of them the loadbang is 100
        // and the quit message 101. An object added before these two would shift both numbers. The
        // cord makes pd quit by itself once the patch has loaded.
        main += "#X connect " + std::to_string(kInstances) + " 0 " + std::to_string(kInstances + 1) + " 0;\n";
        write("outer.pd", main);
        // Same loadbang and quit without instances: its run time is what compare_with_pd subtracts
        // from that of outer.pd.
        write("empty.pd", "#N canvas 0 0 450 300 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n"
                          "#X connect 0 0 1 0;\n");
        return true;
    }();
    (void)started;
}

// Milliseconds to load and free one document, or -1 if the path is not found or the load gives no
// object.
double kiv_load_ms(const char *document = "outer.kivpat")
{
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (path_frompathname((folder() + "/" + document).c_str(), &path, name) != 0)
        return -1;
    // The path is resolved before the clock starts, so the returned figure leaves the look-up out;
    // the benchmark loops time the whole call and include it.
    auto begin = std::chrono::steady_clock::now();
    t_object *p = fileload(name, path);
    if (p)
        object_free(p);
    // The clock is read after object_free, so freeing counts too.
    return p ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() : -1;
}

void BM_LoadBpatchers(benchmark::State &state)
{
    start();
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv_load_ms());
}
BENCHMARK(BM_LoadBpatchers)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The same file as 100 object boxes naming it, for the cost of the box.
void BM_LoadAbstractions(benchmark::State &state)
{
    start();
    for (auto _ : state)
        benchmark::DoNotOptimize(kiv_load_ms("abstractions.kivpat"));
}
BENCHMARK(BM_LoadAbstractions)->Unit(benchmark::kMillisecond)->Repetitions(3);

void compare_with_pd()
{
    start();
    std::vector<double> kiv, pd;
    // Each round runs Kiv and then pd, so a drift in the machine's speed falls on both sides.
    for (int round = 0; round < 7; ++round) {
        kiv.push_back(kiv_load_ms());
        if (!pdpeer::available())
            continue;
        const double empty = pdpeer::wall_ms(folder() + "/empty.pd");
        const double full = pdpeer::wall_ms(folder() + "/outer.pd");
        // A negative time marks a failed run, and the round's pair is then dropped whole.
        // Otherwise 30 ms empty and 110 ms full count as 80 ms of loading.
        if (empty >= 0 && full >= 0)
            pd.push_back(full - empty);
    }
    const double k = pdpeer::median(kiv);
    // Also reached when pd is present but no round gave a usable pair.
    if (pd.empty()) {
        std::printf("%d bpatchers of a %d-box file: Kiv loads and frees in %.2f ms\n", kInstances, kBoxes, k);
        pdpeer::say_absent();
        return;
    }
    const double q = pdpeer::median(pd);
    std::printf("%d bpatchers of a %d-box file: Kiv %.2f ms, Pure Data %d abstractions %.2f ms (start-up "
                "subtracted): Kiv/Pd %.2fx (%s 2x)\n",
                kInstances, kBoxes, k, kInstances, q, k / q, pdpeer::verdict(k / q, 2.0));
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Any value of the variable, even an empty one, skips the comparison.
    if (!std::getenv("KIV_BENCH_NO_PEER"))
        compare_with_pd();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kiv_host_stop();
    return 0;
}
