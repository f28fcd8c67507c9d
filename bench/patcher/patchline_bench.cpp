// Patch cords from one outlet to 1,000 boxes: making them (each connect
// re-sorts the outlet's connections right to left), and one message sent
// through them beside the same fan-out built with outlet_add alone.
// Targets: all 1,000 connections under 20 ms; the send through the cords
// within 1.5 times the send through the plain connections.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/jpatchline.h"
#include "kiv/outlet.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr int kFanout = 1000;

// A box with one outlet that counts the ints it receives.
struct Node {
    // It comes first in Node so that one address serves as Node, t_jbox and t_object, which the
    // casts in node_new and Fanout::outlet rely on.
    t_jbox box;
};

t_atom_long g_received = 0;

// The handler does next to nothing, so the send benchmarks measure delivery and not the receivers'
// work.
void node_int(Node *, t_atom_long) { ++g_received; }

// Returns null on failure: if jbox_new fails, the allocated object is freed first, and if the
// allocation failed there is nothing to free.
void *node_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<Node *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x || jbox_new(&x->box, JBOX_FLAG_DRAWFIRSTIN, ac, av) != 0)
        return x ? (object_free(x), nullptr) : nullptr;
    // The box serves as its own object. This must be set before the next line, which adds the
    // outlet through box.object.
    x->box.object = reinterpret_cast<t_object *>(x);
    outlet_append(x->box.object, nullptr, nullptr);
    jbox_ready(&x->box);
    return x;
}

void node_free(Node *x) { jbox_free(&x->box); }

void start()
{
    // The static initializer registers the class on the first call only, so each benchmark may
    // call start() freely. The host must be running already; main starts it.
    static bool started = [] {
        auto b = classbuild<Node>::make<node_new, node_free>("benchnode");
        jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
        b.addmethod<node_int>("int");
        b.registerclass("box");
        return true;
    }();
    (void)started;
}

t_object *node(t_object *patcher, int i)
{
    // For i = 1 the position is (3919, 130), for i = 2 it is (3838, 160). The two sources pass -1
    // and -2, and since the remainder keeps the sign they land at (-3919, 70) and (-3838, 40).
    // 7919 shares no factor with 4000, so no two of the 1,000 sinks have the same x.
    char json[160];
    // Scattered positions, so every connect has real sorting to do.
    std::snprintf(json, sizeof json, R"({"patching_rect":[%d,%d,40,20]})", (i * 7919) % 4000, 100 + (i % 37) * 30);
    return static_cast<t_object *>(kivtest::new_from_json("box", "benchnode", patcher, json));
}

// Both sources feed the same sinks, so the two sends differ only in how their connections were
// made. The box pointers are borrowed; the struct itself frees none of them.
struct Fanout {
    kivtest::Patcher p;
    t_object *source = nullptr;
    t_object *plain = nullptr;  // connected by outlet_add alone
    std::vector<t_object *> sinks;
    Fanout()
    {
        source = node(p, -1);
        plain = node(p, -2);
        for (int i = 0; i < kFanout; ++i)
            sinks.push_back(node(p, i));
    }
    void *outlet(t_object *box) const { return jbox_getoutlet(reinterpret_cast<t_jbox *>(box), 0); }
    void connect_cords() const
    {
        for (t_object *sink : sinks)
            kivtest::connect(p, source, 0, sink, 0);
    }
    // Goes straight to the outlet and makes no patch cords.
    void connect_plain() const
    {
        for (t_object *sink : sinks)
            outlet_add(outlet(plain), sink);
    }
};

void BM_Connect1000Cords(benchmark::State &state)
{
    start();
    for (auto _ : state) {
        // Building and deleting the patcher stay off the clock. Each iteration needs a new Fanout,
        // because the measurement has to start from an outlet without connections.
        state.PauseTiming();
        auto *f = new Fanout;
        state.ResumeTiming();
        f->connect_cords();
        state.PauseTiming();
        delete f;
        state.ResumeTiming();
    }
    // An inverted rate is time divided by the value, and dividing the iterations by 1,000 turns
    // seconds into milliseconds per iteration: 20 iterations in 0.3 s give 0.3 / 0.02 = 15 ms.
    state.counters["ms_per_1000"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Connect1000Cords)->Unit(benchmark::kMillisecond)->Iterations(20);

Fanout &connected()
{
    // Made once and shared by both send benchmarks, so they reach the very same sinks. It is never
    // deleted, so no destructor touches the patcher after main has stopped the host.
    static Fanout *f = [] {
        auto *made = new Fanout;
        made->connect_cords();
        made->connect_plain();
        return made;
    }();
    return *f;
}

void BM_SendThroughCords(benchmark::State &state)
{
    start();
    Fanout &f = connected();
    // Looked up before the loop, so that only the send is timed. One iteration is one message to
    // all 1,000 sinks.
    void *outlet = f.outlet(f.source);
    for (auto _ : state)
        outlet_int(outlet, 1);
    // The same inverted rate in microseconds: 1,000 messages in 0.02 s give 0.02 / 0.001 = 20 us.
    state.counters["us_per_message"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SendThroughOutletAdd(benchmark::State &state)
{
    start();
    Fanout &f = connected();
    void *outlet = f.outlet(f.plain);
    for (auto _ : state)
        outlet_int(outlet, 1);
    state.counters["us_per_message"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Side by side, each measured several times in turn.
BENCHMARK(BM_SendThroughCords)->Repetitions(5);
BENCHMARK(BM_SendThroughOutletAdd)->Repetitions(5);
BENCHMARK(BM_SendThroughCords)->Repetitions(5);
BENCHMARK(BM_SendThroughOutletAdd)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("patch cords: 1,000 cords from one outlet to boxes at scattered places, and one int sent\n"
                "through them beside the same fan-out made with outlet_add alone.\n"
                "Targets: 1,000 connections under 20 ms; the send through cords within 1.5x outlet_add.\n\n");
    // Must come before the benchmarks run, since their start() registers a class and does not
    // start the host itself.
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    // The figures are looked up by function name, so renaming a benchmark means changing its
    // string here too.
    double connect = keeper.kept["BM_Connect1000Cords"];
    double cords = keeper.kept["BM_SendThroughCords"], plain = keeper.kept["BM_SendThroughOutletAdd"];
    std::printf("\n  1,000 connections        %.2f ms (target < 20 ms)\n", connect);
    // Without two positive figures there is no ratio to give, and the check also keeps the
    // division from having a zero divisor.
    if (cords > 0 && plain > 0)
        std::printf("  send through 1,000 cords %.2f us, through outlet_add %.2f us: ratio %.2f (target <= 1.5)\n",
                    cords, plain, cords / plain);
    kiv_host_stop();
    return 0;
}
