// Mapped events, measured alone (no peer maps events to parameters this
// way): one controller message driving 100 mappings of one source (target:
// under 30 us), a message offered to 100 patchers' mapping sets that map
// nothing of it (target: under 10 us), and a ".kivmap" file of 10,000
// mappings read into a patcher as one step (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/path.h"
#include "kiv/sysmidi.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/support/parameter_testutil.h"

namespace {

void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        kivtest::paramdial_class("mapbenchdial");
        parameter_map_init();
        parameter_map_set_midiout(nullptr);  // no feedback
        return true;
    }();
    (void)started;
}

t_object *new_patcher()
{
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
}

std::string name_of(long i) { return "p" + std::to_string(i); }

// A patcher of n dials, p0 to p(n-1), each mapped from the source that
// srcname(i) names. Freeing the patcher frees the dials' parameters with
// its hub.
template <typename Source>
t_object *mapped_patcher(long n, Source srcname)
{
    t_object *p = new_patcher();
    for (long i = 0; i < n; ++i) {
        std::string name = name_of(i);
        kivtest::mapping_dial(p, "mapbenchdial", name.c_str(), 0, 127);
        std::string src = srcname(i);
        kivtest::mapping_create(p, kivtest::mapping_record(p, src.c_str(), name.c_str(), 0, 127));
    }
    return p;
}

t_midi_eventnotification controller(int number, int value)
{
    t_midi_eventnotification m{};
    m.kind = 3;
    m.data1 = static_cast<unsigned char>(number);
    m.data2 = static_cast<unsigned char>(value);
    m.port = gensym("bench");
    return m;
}

void BM_OneEventDrives100Mappings(benchmark::State &state)
{
    start();
    t_object *p = mapped_patcher(state.range(0), [](long) { return std::string("7.ctrl.0.chan.midi"); });
    int v = 0;
    for (auto _ : state) {
        t_midi_eventnotification m = controller(7, v);
        v = (v + 1) & 127;
        parameter_map_global_midievent(&m);
    }
    object_free(p);
    state.SetLabel("target: under 30 us");
}
BENCHMARK(BM_OneEventDrives100Mappings)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_EventOffered100SetsWithoutMapping(benchmark::State &state)
{
    start();
    std::vector<t_object *> patchers;
    for (long i = 0; i < state.range(0); ++i)
        patchers.push_back(mapped_patcher(1, [](long) { return std::string("8.ctrl.0.chan.midi"); }));
    int v = 0;
    for (auto _ : state) {
        t_midi_eventnotification m = controller(7, v);
        v = (v + 1) & 127;
        parameter_map_global_midievent(&m);
    }
    for (t_object *p : patchers)
        object_free(p);
    state.SetLabel("target: under 10 us");
}
BENCHMARK(BM_EventOffered100SetsWithoutMapping)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ReadMappingsFile(benchmark::State &state)
{
    start();
    const long n = state.range(0);
    char folder_name[] = "/tmp/kivmapbenchXXXXXX";
    if (!mkdtemp(folder_name)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    short folder = 0;
    char name[KIV_PATH_CHARS];
    path_frompathname(folder_name, &folder, name);
    short before = path_getdefault();
    path_setdefault(folder, 0);
    t_object *p = mapped_patcher(n, [](long i) {
        return std::to_string(i % 128) + ".ctrl." + std::to_string(i / 128 % 16) + ".chan.midi";
    });
    parameter_map_savemappings(p, gensym("bench"));
    for (auto _ : state)
        parameter_map_loadmappings(p, gensym("bench"));
    object_free(p);
    path_setdefault(before, 0);
    std::filesystem::remove_all(folder_name);
    state.SetLabel("target: under 50 ms");
}
BENCHMARK(BM_ReadMappingsFile)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
