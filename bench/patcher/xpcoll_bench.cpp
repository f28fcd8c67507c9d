// Collectives as volumes: every entry of a 1,000-entry collective looked
// up by name through the file lookup and opened as a file handle (then
// closed), beside the same 1,000 files on disk looked up through the fast
// path cache and opened plainly. The collective answers the lookup from
// its entry list and opens a window on its one file; the disk pays a cache
// probe, a status query and an open per file. Target: the collective
// within 2x of the disk. The last lines print the comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/host.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "patcher/collectives/xpcoll.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;

std::string g_root;
short g_disk = 0;        // the folder of the 1,000 files, in the search path
short g_home = 0;        // the folder of the collective
std::vector<std::string> g_names;
double g_coll = 0;       // fastest pass over the collective, seconds
double g_plain = 0;      // fastest pass over the disk

std::string name_of(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "Entry%04d.txt", i);
    return text;
}

short folder_id(const std::string &pathname)
{
    char name[KIV_PATH_CHARS];
    short id = 0;
    return path_frompathname(pathname.c_str(), &id, name) == 0 ? id : 0;
}

bool make_files()
{
    char pattern[] = "/tmp/kivcollbench.XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    g_root = fs::canonical(pattern).string();
    fs::create_directory(g_root + "/disk");
    fs::create_directory(g_root + "/home");
    for (int i = 0; i < kFiles; ++i) {
        g_names.push_back(name_of(i));
        std::ofstream(g_root + "/disk/" + g_names.back()) << "the contents of file " << i << "\n";
    }
    g_disk = folder_id(g_root + "/disk");
    g_home = folder_id(g_root + "/home");
    return g_disk && g_home;
}

bool make_collective()
{
    t_xpcoll *w = nullptr;
    if (xpcoll_beginwrite("files.kvf", g_home, &w) != 0)
        return false;
    for (const std::string &name : g_names) {
        t_filehandle fh = nullptr;
        if (path_opensysfile(name.c_str(), g_disk, &fh, READ_PERM) != 0)
            return false;
        xpcoll_addfilehandle(w, name.c_str(), fh, fileformat_fourcc("TEXT"), 0, 0);
        sysfile_close(fh);
    }
    bool ok = xpcoll_endwrite(w) == 0;
    object_free(w);
    return ok;
}

// Looks every name up (in upper case: lookups ignore case) and opens and
// closes what it finds; the number opened.
int open_all()
{
    int opened = 0;
    for (const std::string &name : g_names) {
        char text[KIV_PATH_CHARS];
        std::strcpy(text, name.c_str());
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(text, &path, &type, nullptr, 0) != 0)
            continue;
        t_filehandle fh = nullptr;
        if (path_opensysfile(text, path, &fh, READ_PERM) == 0) {
            sysfile_close(fh);
            ++opened;
        }
    }
    return opened;
}

// Times passes over every name; the fastest pass, in seconds.
double fastest_pass(benchmark::State &state, const char *missing)
{
    double best = 1e9;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int opened = open_all();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (opened != kFiles)
            state.SkipWithError(missing);
    }
    return best;
}

void BM_CollectiveLookupAndOpen(benchmark::State &state)
{
    t_xpcoll *x = xpcoll_open("files.kvf", g_home, fileformat_fourcc("kv@c"), 0, 0, nullptr);
    if (!x) {
        state.SkipWithError("no collective");
        return;
    }
    xpcoll_reference(x);
    g_coll = fastest_pass(state, "an entry was not found in the collective");
    xpcoll_dereference(x);  // the last reference: the collective goes
}

void BM_CachedDiskLookupAndOpen(benchmark::State &state)
{
    g_plain = fastest_pass(state, "a file was not found on disk");
}

BENCHMARK(BM_CollectiveLookupAndOpen)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CachedDiskLookupAndOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char **argv)
{
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    if (!make_files() || !make_collective()) {
        std::fprintf(stderr, "cannot make the files\n");
        return 1;
    }
    path_addpath(g_disk, 0, 0);
    path_buildcache();
    std::printf("fast path cache of the search path: %s\n", path_getcache() ? "built" : "absent");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_coll > 0 && g_plain > 0)
        std::printf("\n%d entries looked up and opened: collective %.2f ms, cached disk %.2f ms: %.2fx the disk "
                    "(target: within 2x) %s\n",
                    kFiles, g_coll * 1e3, g_plain * 1e3, g_coll / g_plain, g_coll <= 2 * g_plain ? "met" : "MISSED");
    fs::remove_all(g_root);
    kiv_host_stop();
    return 0;
}
