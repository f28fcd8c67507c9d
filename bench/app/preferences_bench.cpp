// Writing the preferences file with 300 saved preferences: the
// application's own table topped up with preferences of every value kind
// (numbers, floats, symbols, lists of three), the text built and the file
// replaced through a new file flushed to the disk and renamed over it (the
// flush and the rename behind the main thread). The file format is Kiv's
// own, so no peer writes it; the target is under 5 ms per write. Timed in a
// folder in memory and on the disk: the time the save takes on the main
// thread, and on the disk also until the file is flushed and renamed
// (which depends on the disk and its load).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/prefs/preferences_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/host.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr long kSaved = 300;

long saved_count()
{
    t_kivclass *c = preferences_class();
    long kc = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(c->c_attributes, &kc, &keys);
    long saved = 0;
    for (long i = 0; i < kc; ++i)
        saved += object_attr_attr_getlong(gensym("kiv")->s_thing, keys[i], gensym("save")) != 0;
    sysmem_freeptr(keys);
    return saved;
}

// Preferences of the four value kinds until 300 are saved.
void top_up()
{
    static const char *const types[] = {"long", "float64", "symbol", "atom"};
    static const char *const values[] = {"12345", "0.25", "\"Some Longer Value\"", "1 2 3"};
    t_object *app = gensym("kiv")->s_thing;
    for (long i = 0, have = saved_count(); have < kSaved; ++i, ++have) {
        std::string name = "bench_preference_" + std::to_string(i);
        preferences_define(name.c_str(), types[i % 4], "Bench Preference", nullptr, "Bench", 0, nullptr, nullptr, 0);
        object_attr_setparse(app, gensym(name.c_str()), values[i % 4]);
    }
}

// The two home folders: in memory, on the disk.
std::string g_homes[2];

void use_home(int which)
{
    setenv("HOME", g_homes[which].c_str(), 1);
    unsetenv("XDG_DATA_HOME");
}

// A file that already holds the new text is left alone, so each save
// changes one preference first, as a user's change does before the
// automatic save.
void change_one()
{
    static long round = 0;
    object_attr_setlong(gensym("kiv")->s_thing, gensym("bench_preference_0"), ++round);
}

void BM_SaveNow(benchmark::State &state)
{
    use_home(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        change_one();
        preferences_savenow();
    }
    state.counters["saved"] = static_cast<double>(saved_count());
}
BENCHMARK(BM_SaveNow)->Arg(0)->Arg(1)->ArgName("disk")->Unit(benchmark::kMillisecond);

double seconds_per_save(int which, int rounds, bool ondisk)
{
    use_home(which);
    sysfile_replace_wait();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        change_one();
        preferences_savenow();
        if (ondisk)
            sysfile_replace_wait();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / rounds;
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf("preferences_savenow with %ld saved preferences (the file is Kiv's own: no peer writes it).\n"
                "Target: under 5 ms per write.\n\n",
                kSaved);
    // Home folders of the benchmark's own: the user's preferences stay
    // untouched.
    char memory[] = "/dev/shm/kivprefsbench.XXXXXX";
    char disk[] = "/tmp/kivprefsbench.XXXXXX";
    if (!mkdtemp(memory) || !mkdtemp(disk))
        return 1;
    g_homes[0] = memory;
    g_homes[1] = disk;
    use_home(0);
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    top_up();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double inmemory = seconds_per_save(0, 50, false);
    double ondisk = seconds_per_save(1, 50, false);
    double flushed = seconds_per_save(1, 50, true);
    std::printf("\nsave of %ld preferences in memory %.3f ms, on the disk %.3f ms (target: under 5 ms) %s\n",
                saved_count(), inmemory * 1e3, ondisk * 1e3, std::max(inmemory, ondisk) < 5e-3 ? "met" : "MISSED");
    std::printf("on the disk until flushed and renamed: %.3f ms\n", flushed * 1e3);
    kiv_host_stop();
    std::error_code ignored;
    for (const std::string &home : g_homes)
        std::filesystem::remove_all(home, ignored);
    return 0;
}
