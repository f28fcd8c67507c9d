// Loading a plug-in bundle (the test bundle "good": the package test, the
// architecture, the bundle read, dlopen, the entry point registering its
// class inside an install record, the version check) beside a bare dlopen
// of the same executable. Every load takes a fresh copy, since a library
// already loaded is not loaded again. In the program's mode (no security
// checks, no capture) and with the checks of the full environment.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "kernel/host.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "plugins/bundleload.h"
#include "tests/support/no_collectives.h"

namespace {

namespace fs = std::filesystem;

struct Copies {
    fs::path folder;
    short path = 0;
    long next = 0;
};

Copies g_copies;

void copies_start()
{
    char made[] = "/tmp/kivloadbenchXXXXXX";
    if (!mkdtemp(made))
        std::abort();
    g_copies.folder = fs::canonical(made);
    char name[KIV_PATH_CHARS];
    if (path_frompathname(g_copies.folder.c_str(), &g_copies.path, name) != 0)
        std::abort();
}

// A fresh copy of the bundle: its file name, and the name it is loaded for.
std::string bundle_copy(std::string &classname)
{
    classname = "bench_" + std::to_string(g_copies.next++);
    const std::string file = classname + ".kvo";
    fs::copy(fs::path(KIV_TEST_BUNDLES) / "good.kvo", g_copies.folder / file, fs::copy_options::recursive);
    return file;
}

// A fresh copy of the bundle's executable alone.
std::string executable_copy()
{
    const fs::path to = g_copies.folder / ("bare_" + std::to_string(g_copies.next++));
    fs::copy_file(fs::path(KIV_TEST_BUNDLES) / "good.kvo/Contents/Linux/good", to);
    return to.string();
}

double load_bundle(bool checks)
{
    std::string classname;
    const std::string file = bundle_copy(classname);
    const long flags = g_kiv_target_flags;
    if (checks)
        g_kiv_target_flags &= ~KIV_TARGET_NO_POSTREDIRECT;
    const auto start = std::chrono::steady_clock::now();
    const short result = external_load(file.c_str(), g_copies.path, gensym(classname.c_str()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    g_kiv_target_flags = flags;
    if (result != 0)
        std::abort();
    return took.count();
}

double load_bare()
{
    const std::string file = executable_copy();
    const auto start = std::chrono::steady_clock::now();
    void *code = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!code)
        std::abort();
    return took.count();
}

template <typename Load>
void run(benchmark::State &state, Load load)
{
    for (auto _ : state)
        state.SetIterationTime(load());
}

void BM_BundleLoad(benchmark::State &state) { run(state, [] { return load_bundle(false); }); }
void BM_BundleLoadChecked(benchmark::State &state) { run(state, [] { return load_bundle(true); }); }
void BM_BareDlopen(benchmark::State &state) { run(state, load_bare); }

BENCHMARK(BM_BundleLoad)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BundleLoadChecked)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDlopen)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

template <typename Load>
double mean_seconds(Load load, int rounds)
{
    double total = 0;
    for (int i = 0; i < rounds; ++i)
        total += load();
    return total / rounds;
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "loading the test bundle \"good\" through the plug-in loader (fresh copies: a loaded library is never\n"
        "loaded again) beside a bare dlopen of fresh copies of its executable. No peer loads these bundles.\n"
        "Target: a load at most 1 ms more than the bare dlopen.\n\n");
    kiv_host_start(KIV_TARGET_PROGRAM | KIV_TARGET_NO_TIMERTHREAD);
    static kivtest::NoCollectives collectives;
    set_xpcoll_interface(&collectives);
    copies_start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double bundle = mean_seconds([] { return load_bundle(false); }, 200);
    const double checked = mean_seconds([] { return load_bundle(true); }, 200);
    const double bare = mean_seconds(load_bare, 200);
    std::printf("\nbundle load %.1f us, with the security checks %.1f us, bare dlopen %.1f us\n", bundle * 1e6,
                checked * 1e6, bare * 1e6);
    std::printf("the loader's own cost %.1f us, with the checks %.1f us (target: at most 1000 us) %s\n",
                (bundle - bare) * 1e6, (checked - bare) * 1e6, checked - bare <= 1e-3 ? "met" : "MISSED");
    kiv_host_stop();
    fs::remove_all(g_copies.folder);
    return 0;
}
