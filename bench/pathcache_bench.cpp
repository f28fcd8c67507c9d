// Fast path caches: building a cache over a generated tree of 10,000
// folders holding 100,000 files, against a bare walk of the same tree
// (every folder read and every entry's catalogue information asked for,
// which is what listing a folder with dates and sizes costs), and 100,000
// cached look-ups of names picked at random, by full name and by base name
// with a type list, beside the one status query of the chosen file that
// every hit makes (its floor). Targets: the build within 3x the bare walk;
// a cached hit under 5 microseconds. The last lines print the comparisons.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/host.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 99;         // big/tNN: 99 folders
constexpr int kSub = 100;        // big/tNN/sNN: 9,900 folders; with big itself 10,000
constexpr int kFilesPer = 10;    // 100,000 files
constexpr int kLookups = 100000;
const char *const kSuffixes[] = {".kivpat", ".txt", ".js", ".kivhelp", ".wav"};

std::string g_root;
std::vector<short> g_folders;     // the cache's folders, in search-list order
std::vector<std::string> g_names; // every file name made
double g_walk = 0;                // fastest bare walk, seconds
double g_build = 0;               // fastest cache build, seconds
double g_hit = 0;                 // fastest cached hit by full name, seconds
double g_basehit = 0;             // the same by base name and a type list
double g_query = 0;               // fastest lstat of the files looked up

std::string file_name(int folder, int i)
{
    return "f" + std::to_string(folder) + "_" + std::to_string(i) + kSuffixes[i % 5];
}

bool make_files(const std::string &dir, int folder)
{
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (int i = 0; i < kFilesPer; ++i) {
        std::string name = file_name(folder, i);
        int fd = open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        close(fd);
        g_names.push_back(name);
    }
    return true;
}

std::string make_tree()
{
    std::string base = fs::temp_directory_path().string() + "/kivcachebench.XXXXXX";
    std::vector<char> pattern(base.begin(), base.end());
    pattern.push_back(0);
    if (!mkdtemp(pattern.data()))
        return "";
    std::string root = fs::canonical(pattern.data()).string();
    int folder = 0;
    if (!make_files(root + "/big", folder++))
        return "";
    for (int t = 0; t < kTop; ++t) {
        std::string top = root + "/big/t" + std::to_string(t);
        if (!make_files(top, folder++))
            return "";
        for (int s = 0; s < kSub; ++s)
            if (!make_files(top + "/s" + std::to_string(s), folder++))
                return "";
    }
    return root;
}

// The folders as the search list holds them: the root and its subfolders,
// depth first in name order.
void collect_folders()
{
    t_pathobject po;
    if (pathobject_fromstring(&po, (g_root + "/big").c_str()) != 0)
        return;
    t_pathlink *list = nullptr;
    path_build(&list, pathobject_genpath(&po), 1);
    pathlist_ids(&list, g_folders);
    while (list) {
        t_pathlink *next = list->l_next;
        sysmem_freeptr(list);
        list = next;
    }
}

// Reads every folder and asks for every entry's catalogue information.
long bare_walk(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    long entries = 0;
    std::vector<std::string> subfolders;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ++entries;
        if (S_ISDIR(st.st_mode))
            subfolders.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    for (const std::string &sub : subfolders)
        entries += bare_walk(sub);
    return entries;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BareWalk(benchmark::State &state)
{
    long entries = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        entries = bare_walk(g_root + "/big");
        double took = seconds_since(start);
        g_walk = g_walk == 0 ? took : std::min(g_walk, took);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_BuildCache(benchmark::State &state)
{
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        t_pathcache_fast *cache = pathcache_fast_new(997);
        for (short id : g_folders)
            pathcache_fast_addfolder(cache, id);
        double took = seconds_since(start);
        g_build = g_build == 0 ? took : std::min(g_build, took);
        state.PauseTiming();
        long folders = 0, names = 0, basenames = 0;
        pathcache_test_counts(cache, &folders, &names, &basenames);
        state.counters["folders"] = static_cast<double>(folders);
        state.counters["names"] = static_cast<double>(names);
        object_free(cache);
        state.ResumeTiming();
    }
    state.counters["x_walk"] = g_walk > 0 ? g_build / g_walk : 0;
}

// The names to look up: picked at random (fixed seed) among those made; by
// base name they lose their suffix and carry the types of the suffixes.
std::vector<std::string> picks(bool base)
{
    std::mt19937 random(20240601);
    std::uniform_int_distribution<size_t> pick(0, g_names.size() - 1);
    std::vector<std::string> out;
    out.reserve(kLookups);
    for (int i = 0; i < kLookups; ++i) {
        std::string name = g_names[pick(random)];
        if (base) {
            size_t dot = name.rfind('.');
            if (name.compare(dot, std::string::npos, ".kivpat") == 0 || name.compare(dot, std::string::npos, ".txt") == 0)
                name.resize(dot);
        }
        out.push_back(name);
    }
    return out;
}

void run_lookups(benchmark::State &state, bool base, double &best)
{
    static const t_fourcc kTypes[] = {0x4a534f4e /* JSON */, 0x54455854 /* TEXT */};
    t_pathcache_fast *cache = pathcache_fast_new(997);
    for (short id : g_folders)
        pathcache_fast_addfolder(cache, id);
    std::vector<std::string> names = picks(base);
    long found = 0;
    for (auto _ : state) {
        found = 0;
        auto start = std::chrono::steady_clock::now();
        for (const std::string &asked : names) {
            char name[KIV_PATH_CHARS];
            std::memcpy(name, asked.c_str(), asked.size() + 1);
            short vol = 0;
            t_fourcc type = 0;
            if (pathcache_fast_locatefile(cache, name, &vol, &type, base ? kTypes : nullptr, base ? 2 : 0) == 0)
                ++found;
        }
        double took = seconds_since(start) / kLookups;
        best = best == 0 ? took : std::min(best, took);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["per_lookup"] = benchmark::Counter(static_cast<double>(kLookups),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    object_free(cache);
}

// The status query a hit makes of the file it chooses, alone: lstat of
// the same files by full pathname.
void BM_FileQueryAlone(benchmark::State &state)
{
    t_pathcache_fast *cache = pathcache_fast_new(997);
    for (short id : g_folders)
        pathcache_fast_addfolder(cache, id);
    std::vector<std::string> pathnames;
    pathnames.reserve(kLookups);
    for (const std::string &asked : picks(false)) {
        char name[KIV_PATH_CHARS];
        std::memcpy(name, asked.c_str(), asked.size() + 1);
        short vol = 0;
        t_fourcc type = 0;
        char pathname[KIV_PATH_CHARS];
        if (pathcache_fast_locatefile(cache, name, &vol, &type, nullptr, 0) == 0 &&
            path_toabsolutesystempath(vol, name, pathname) == 0)
            pathnames.emplace_back(pathname);
    }
    object_free(cache);
    long found = 0;
    for (auto _ : state) {
        found = 0;
        auto start = std::chrono::steady_clock::now();
        struct stat st;
        for (const std::string &pathname : pathnames)
            found += lstat(pathname.c_str(), &st) == 0 ? 1 : 0;
        double took = seconds_since(start) / static_cast<double>(std::max<size_t>(pathnames.size(), 1));
        g_query = g_query == 0 ? took : std::min(g_query, took);
    }
    state.counters["found"] = static_cast<double>(found);
}

void BM_CachedLookupByName(benchmark::State &state)
{
    run_lookups(state, false, g_hit);
}

void BM_CachedLookupByBaseName(benchmark::State &state)
{
    run_lookups(state, true, g_basehit);
}

BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildCache)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CachedLookupByName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CachedLookupByBaseName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FileQueryAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "path caches: a fast cache built over 10,000 folders holding 100,000 files,\n"
        "against a bare walk of the same tree (readdir and lstat of every entry);\n"
        "then 100,000 cached look-ups by full name and by base name with a type\n"
        "list. Targets: the build within 3x the bare walk; a cached hit under 5 us.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_root = make_tree();
    if (g_root.empty()) {
        std::fprintf(stderr, "cannot make the folder tree\n");
        return 1;
    }
    collect_folders();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_walk > 0 && g_build > 0)
        std::printf("\ncache build %.1f ms, bare walk %.1f ms: %.2fx the walk (target: under 3x) %s\n",
                    g_build * 1e3, g_walk * 1e3, g_build / g_walk, g_build < 3 * g_walk ? "met" : "MISSED");
    if (g_hit > 0)
        std::printf("cached hit by name %.2f us, by base name %.2f us (target: under 5 us) %s\n", g_hit * 1e6,
                    g_basehit * 1e6, g_hit < 5e-6 && g_basehit < 5e-6 ? "met" : "MISSED");
    if (g_query > 0)
        std::printf("the one status query of the chosen file alone: %.2f us\n", g_query * 1e6);
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    return 0;
}
