// Parameter mappings, measured alone (no peer keeps such sets): saving and
// restoring a patcher's 10,000 mappings as its "parameter_map" section
// (target: under 30 ms each), and an undoable creation and its undo
// through the controller (target: under 50 us each).
#include <benchmark/benchmark.h>

#include <string>

#include "kernel/host.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/parameters/mapping_internal.h"

namespace {

// Every benchmark calls start() first and then works on a patcher of its own. Records built by
// mapping() are turned into a saved section by section_of(), which the save and restore runs load
// directly into their patcher. The two undo runs hand the same records to parameter_map_docreate
// instead.
void start()
{
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        return true;
    }();
    (void)started;
}

t_object *new_patcher()
{
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
}

parameter_mapinfo mapping(t_object *patcher, long i)
{
    parameter_mapinfo r{};
    r.patcher = patcher;
    r.srctype = gensym("midi");
    // The remainder and quotient by 128 together give each i its own source name: i = 300 gives
    // "44.ctrl.2.chan.midi", and i = 9999 gives "15.ctrl.78.chan.midi".
    r.srcname = gensym((std::to_string(i % 128) + ".ctrl." + std::to_string(i / 128) + ".chan.midi").c_str());
    r.dstname = gensym(("param" + std::to_string(i)).c_str());
    r.max = 127;
    // Multiples of 3 get 2.0 and the others 1.0, so a set mixes two scales.
    r.scale = i % 3 ? 1.0 : 2.0;
    r.active = 1;
    return r;
}

// The patcher here serves only to build the section and is freed before returning; the caller must
// free the returned dictionary.
t_dictionary *section_of(long n)
{
    t_object *p = new_patcher();
    for (long i = 0; i < n; ++i) {
        parameter_mapinfo r = mapping(p, i);
        t_dictionary *d = dictionary_new();
        parameter_mapinfo_todictionary(&r, d, true);
        parameter_map_docreate_direct(p, d);
        object_free(d);
    }
    t_dictionary *out = dictionary_new();
    parameter_map_appendtodictionary(p, out);
    object_free(p);
    return out;
}

void BM_MappingsSave(benchmark::State &state)
{
    start();
    t_dictionary *saved = section_of(state.range(0));
    t_object *p = new_patcher();
    parameter_map_fromdictionary_direct(p, saved, 0);
    for (auto _ : state) {
        t_dictionary *d = dictionary_new();
        parameter_map_appendtodictionary(p, d);
        // Freeing the dictionary is kept off the clock; making it and filling it are timed.
        state.PauseTiming();
        object_free(d);
        state.ResumeTiming();
    }
    object_free(p);
    object_free(saved);
    state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_MappingsSave)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MappingsRestore(benchmark::State &state)
{
    start();
    t_dictionary *saved = section_of(state.range(0));
    t_object *p = new_patcher();
    // The same patcher is used for each pass, so from the second pass on it has already been
    // through a restore.
    for (auto _ : state)
        parameter_map_fromdictionary_direct(p, saved, 0);
    object_free(p);
    object_free(saved);
    state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_MappingsRestore)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MappingUndoableCreate(benchmark::State &state)
{
    start();
    t_object *p = new_patcher();
    long i = 0;
    for (auto _ : state) {
        // Building the record, with its string formatting and gensym calls, is inside the timed
        // loop. The index wraps, so pass 10,000 asks for mapping 0 again.
        parameter_mapinfo r = mapping(p, i++ % 10000);
        parameter_map_docreate(p, &r);
    }
    object_free(p);
    state.SetLabel("target: under 50 us");
}
BENCHMARK(BM_MappingUndoableCreate)->Unit(benchmark::kMicrosecond);

void BM_MappingUndoOfCreate(benchmark::State &state)
{
    start();
    t_object *p = new_patcher();
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    long i = 0;
    for (auto _ : state) {
        // Each undo needs a creation to take back, so one is made untimed just before it.
        state.PauseTiming();
        parameter_mapinfo r = mapping(p, i++ % 10000);
        parameter_map_docreate(p, &r);
        state.ResumeTiming();
        jpatchercontroller_undo(c);
    }
    object_free(p);
    state.SetLabel("target: under 50 us");
}
BENCHMARK(BM_MappingUndoOfCreate)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
