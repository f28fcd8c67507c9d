// Presets and watchpoints: storing a preset slot over 1,000 interface
// objects of a patcher (each captured through its "preset" method) and
// recalling it; a message through a patch cord without a watchpoint, with
// one while tracing is off, and with and without one while tracing is on
// (tracing itself costs each send its debugger frame).
// Targets (absolute: no peer stores presets this way): a store under 2 ms,
// a recall under 1 ms; the watchpoint adds under 300 ns to a message with
// tracing on and nothing measurable with tracing off.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/loader.h"
#include "kiv/preset.h"
#include "patcher/editing/wiretap.h"
#include "tests/support/patcher_testutil.h"

namespace {

using kivtest::sym;

constexpr int kObjects = 1000;

// The capturing half: asked with "preset", the box hands over its current value. bui_set below is
// the other direction and only stores the number, so neither adds work of its own to the timings.
void bui_preset(kivtest::TestBox *x) { preset_set(kivtest::ob(x), x->value); }
void bui_set(kivtest::TestBox *x, t_atom_long n) { x->value = n; }

// A patcher of a preset box and n interface boxes that answer "preset".
t_object *preset_patcher(int n)
{
    // The class and its two methods have to be in place before the document is loaded, because the
    // boxes name the class in their "kivclass" entry.
    t_kivclass *c = kivtest::testbox_class("bench_presetui", JBOX_FLAG_DRAWFIRSTIN, true);
    classbuild<kivtest::TestBox> b(c);
    b.addmethod<bui_preset>("preset");
    b.addmethod<bui_set>("set");
    // The preset box gets the id "obj-0", by which the benchmarks find it again. The interface
    // boxes follow as "obj-1" to "obj-n", each with its own number as its value.
    std::string text = "{\"patcher\": {\"fileversion\": 1, \"boxes\": [{\"box\": {\"id\": \"obj-0\", \"kivclass\": "
                       "\"preset\", \"patching_rect\": [0.0, 0.0, 100.0, 40.0]}}";
    for (int i = 1; i <= n; ++i)
        text += ", {\"box\": {\"id\": \"obj-" + std::to_string(i) +
                "\", \"kivclass\": \"bench_presetui\", \"value\": " + std::to_string(i) +
                ", \"patching_rect\": [0.0, 50.0, 20.0, 20.0]}}";
    text += "], \"lines\": []}}";
    t_dictionary *d = dictionary_fromjson(text.c_str());
    t_object *p = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    // The dictionary is needed only for the load and is freed here. The patcher goes to the
    // caller, who must free it.
    object_free(d);
    return p;
}

// The atom lives on this stack frame, so it is valid only while the call runs.
void send_long(void *x, const char *msg, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    object_method_typed(x, sym(msg), 1, &a, nullptr);
}

// Reports the time per iteration, with unit being the wanted unit in seconds (1e-3 for ms, 1e-9
// for ns). The inverted rate is time over iterations times unit: 500 iterations in 0.75 s with
// 1e-3 give 0.75 / 0.5 = 1.5 ms. Call it after the loop, when the iteration count is final.
void per_call(benchmark::State &state, const char *name, double unit)
{
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * unit,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Store1000(benchmark::State &state)
{
    t_object *p = preset_patcher(kObjects);
    t_object *x = jbox_get_object(jpatcher_getboxfromid(p, sym("obj-0")));
    // Each pass stores to slot 1 again, so after the first one the slot has been stored before.
    for (auto _ : state)
        send_long(x, "store", 1);
    per_call(state, "ms", 1e-3);
    object_free(p);
}
BENCHMARK(BM_Store1000)->Repetitions(5);

void BM_Recall1000(benchmark::State &state)
{
    t_object *p = preset_patcher(kObjects);
    t_object *x = jbox_get_object(jpatcher_getboxfromid(p, sym("obj-0")));
    // The slot has to be filled before the loop, or there would be nothing to recall. The values
    // do not change in between, so each recall brings back what the boxes already hold.
    send_long(x, "store", 1);
    for (auto _ : state)
        send_long(x, "int", 1);
    per_call(state, "ms", 1e-3);
    object_free(p);
}
BENCHMARK(BM_Recall1000)->Repetitions(5);

// ---- A message through a cord -----------------------------------------------------------

struct Relay {
    t_object ob;
    // Made in relay_new and kept so that cord_send can send from it directly.
    void *out;
};

// Set by main once the class is registered. relay_new allocates from it, so no relay box can be
// made earlier.
t_kivclass *s_relay = nullptr;

void *relay_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<Relay *>(object_alloc(s_relay));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}

// Takes the int and passes nothing on, so a message ends at the second box and the loop times a
// single cord.
void relay_int(Relay *, t_atom_long n) { benchmark::DoNotOptimize(n); }

// watch: 0 none; 1 a watchpoint, tracing off; 2 tracing on; 3 none, tracing on.
void cord_send(benchmark::State &state, int watch)
{
    // Two relay boxes, "a" above "b", and one cord between them. The watchpoint entries are
    // written into the cord only for cases 1 and 2.
    std::string text = "{\"patcher\": {\"fileversion\": 1, \"boxes\": ["
                       "{\"box\": {\"id\": \"a\", \"kivclass\": \"newobj\", \"text\": \"bench_relay\", "
                       "\"numinlets\": 1, \"numoutlets\": 1, \"patching_rect\": [0.0, 0.0, 50.0, 22.0]}},"
                       "{\"box\": {\"id\": \"b\", \"kivclass\": \"newobj\", \"text\": \"bench_relay\", "
                       "\"numinlets\": 1, \"numoutlets\": 1, \"patching_rect\": [0.0, 50.0, 50.0, 22.0]}}],"
                       "\"lines\": [{\"patchline\": {\"source\": [\"a\", 0], \"destination\": [\"b\", 0]" +
                       std::string(watch == 1 || watch == 2 ? ", \"watchpoint_id\": 1, \"watchpoint_flags\": 1" : "") + "}}]}}";
    t_dictionary *d = dictionary_fromjson(text.c_str());
    t_object *p = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    object_free(d);
    auto *a = reinterpret_cast<Relay *>(jbox_get_object(jpatcher_getboxfromid(p, sym("a"))));
    // The trace flag is global, so its old value is put back after the loop; otherwise the
    // benchmarks that run later would inherit this one's setting.
    char was = g_kiv_trace;
    g_kiv_trace = watch >= 2 ? 1 : 0;
    // Called after each change of the flag, here and after the loop, and both times outside the
    // timed part.
    wiretap_redraw();
    t_atom_long n = 0;
    for (auto _ : state)
        outlet_int(a->out, ++n);
    g_kiv_trace = was;
    wiretap_redraw();
    per_call(state, "ns", 1e-9);
    object_free(p);
}

// The four cases form two pairs, 0 with 1 while tracing is off and 3 with 2 while it is on. main
// subtracts within a pair.
void BM_CordPlain(benchmark::State &state) { cord_send(state, 0); }
void BM_CordWatchedTracingOff(benchmark::State &state) { cord_send(state, 1); }
void BM_CordWatchedTracingOn(benchmark::State &state) { cord_send(state, 2); }
void BM_CordPlainTracingOn(benchmark::State &state) { cord_send(state, 3); }
BENCHMARK(BM_CordPlain)->Repetitions(5);
BENCHMARK(BM_CordWatchedTracingOff)->Repetitions(5);
BENCHMARK(BM_CordWatchedTracingOn)->Repetitions(5);
BENCHMARK(BM_CordPlainTracingOn)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("presets and watchpoints: a slot stored over 1,000 interface objects and recalled; an int\n"
                "through a cord plain, watched with tracing off, watched with tracing on.\n"
                "Targets: store < 2 ms, recall < 1 ms; the watchpoint adds < 300 ns with tracing on,\n"
                "nothing measurable with tracing off.\n\n");
    // The order matters: the host first, then the class, then the benchmarks whose documents name
    // "bench_relay".
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    {
        auto b = classbuild<Relay>::make<relay_new, nullptr>("bench_relay");
        b.addmethod<relay_int>("int");
        b.registerclass("box");
        s_relay = b.klass();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    double plain = keeper.kept["BM_CordPlain"];
    std::printf("\n  store, 1,000 objects        %.3f ms (target < 2 ms)\n", keeper.kept["BM_Store1000"]);
    std::printf("  recall, 1,000 objects       %.3f ms (target < 1 ms)\n", keeper.kept["BM_Recall1000"]);
    // The baseline for the traced pair, so that the cost of tracing itself is not charged to the
    // watchpoint. With 200 ns plain and 450 ns watched, the line shows +250.0 ns. The sign is
    // printed because noise can make a small difference negative.
    double traced = keeper.kept["BM_CordPlainTracingOn"];
    std::printf("  int through a cord          %.1f ns; a watchpoint adds %+.1f ns with tracing off\n", plain,
                keeper.kept["BM_CordWatchedTracingOff"] - plain);
    std::printf("  the same with tracing on    %.1f ns; a watchpoint adds %+.1f ns (target < 300 ns)\n", traced,
                keeper.kept["BM_CordWatchedTracingOn"] - traced);
    kiv_host_stop();
    return 0;
}
