// Path lists: building a recursive search path over a generated tree of
// 2,000 folders (plus hidden and node_modules trees that the walk passes
// over), cold (a fresh path table: every folder gets its id) and warm (the
// ids known, as when a changed folder is rescanned). Budget: a whole build
// under 200 ms; the counter "per_folder" gives the cost of one folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kernel/host.h"
#include "kernel/unexported.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 20;  // 20 + 20 x 9 + 20 x 9 x 10 = 2,000 folders
constexpr int kMiddle = 9;
constexpr int kBottom = 10;

std::string g_root;

std::string make_tree()
{
    std::string base = fs::temp_directory_path().string() + "/kivpathbench.XXXXXX";
    std::vector<char> pattern(base.begin(), base.end());
    pattern.push_back(0);
    if (!mkdtemp(pattern.data()))
        return "";
    std::string root = fs::canonical(pattern.data()).string();
    for (int a = 0; a < kTop; ++a) {
        std::string pa = root + "/big/a" + std::to_string(a);
        for (int b = 0; b < kMiddle; ++b)
            for (int c = 0; c < kBottom; ++c)
                fs::create_directories(pa + "/b" + std::to_string(b) + "/c" + std::to_string(c));
        fs::create_directories(pa + "/.git/objects/00");
        fs::create_directories(pa + "/node_modules/pkg/lib");
    }
    return root;
}

short root_id()
{
    t_pathobject po;
    if (pathobject_fromstring(&po, (g_root + "/big").c_str()) != 0)
        return 0;
    return pathobject_genpath(&po);
}

long build_and_free()
{
    t_pathlink *list = nullptr;
    path_build(&list, root_id(), 1);
    long count = path_listcount(list) - 1;  // the root itself is not counted
    while (list) {
        t_pathlink *next = list->l_next;
        sysmem_freeptr(list);
        list = next;
    }
    return count;
}

void report(benchmark::State &state, long folders)
{
    state.counters["folders"] = static_cast<double>(folders);
    state.counters["per_folder"] = benchmark::Counter(
        static_cast<double>(folders),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildSearchPathCold(benchmark::State &state)
{
    long folders = 0;
    for (auto _ : state) {
        state.PauseTiming();
        path_test_reset();
        state.ResumeTiming();
        folders = build_and_free();
    }
    report(state, folders);
}

void BM_BuildSearchPathWarm(benchmark::State &state)
{
    long folders = build_and_free();
    for (auto _ : state)
        folders = build_and_free();
    report(state, folders);
}

BENCHMARK(BM_BuildSearchPathCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSearchPathWarm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "path lists: a recursive search path built over 2,000 folders (with .git and\n"
        "node_modules trees passed over), with a fresh path table (cold) and with the\n"
        "folders' ids known (warm). Target: each build under 200 ms; per_folder is the\n"
        "time per folder.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_root = make_tree();
    if (g_root.empty()) {
        std::fprintf(stderr, "cannot make the folder tree\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
