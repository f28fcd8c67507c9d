// Named relays: an int into a `send` reaching 1, 8 and 64 `receive`
// objects of its name, all on the sender's scheduler (nothing connected to
// the receives); nanoseconds per delivery (one send's time over the number
// of receives).
//
// The comparison this program is about, printed at the end: Pure Data 0.53
// under "pd -nogui -batch" with [until] -> [f] -> [s fooN] and N [r fooN];
// per delivery = (that run less the same loop without [s]) / (loops x N).
// Kiv's sends are timed the same way, from inside another send (an object
// whose "bang" loops over its int outlet, as [until] bangs [f]), and also
// each as the outermost send of its thread through an untyped outlet,
// which also opens and closes the thread's send record and finds the
// send's method by name. Both sides are the median of many samples taken
// alternately (pd_peer.h). Target: Kiv's time per delivery
// within 1.5 times Pd's.
//
// Pd's figure leaves out its loop ([until] and [f], whose outlet is
// unconnected in the run it subtracts); Kiv's main figure keeps its own
// (the driver's loop and its int outlet's send). A second line takes Kiv's
// the same way: less the driver's loop into an int outlet with no
// connections, sample by sample.
//
// Beside the figures: the kernel's own part of them, an int into an
// outlet with no connections (each receive's outlet) and one hop into an
// object's method (the way into the send).
//
// Before the runs, one send to each fan is checked for memory taken from
// the C library, which the kernel's memory blocks come from too
// (expected: none).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../pd_peer.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/malloc_count.h"

namespace {

constexpr int kFans[] = {1, 8, 64};

// ---- Kiv ------------------------------------------------------------------------------

t_object *make(const char *name, const std::string &args)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, args.c_str());
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(name), ac, av));
    if (av)
        sysmem_freeptr(av);
    if (!x) {
        std::fprintf(stderr, "cannot make %s %s\n", name, args.c_str());
        std::exit(1);
    }
    return x;
}

// The send of the fan of n receives (made once, with the receives).
t_object *fan_send(int n)
{
    static std::map<int, t_object *> sends;
    t_object *&s = sends[n];
    if (s)
        return s;
    std::string name = "foo" + std::to_string(n);
    s = make("send", name);
    for (int i = 0; i < n; ++i)
        make("receive", name);
    return s;
}

// An untyped outlet that feeds the send of the fan of n receives (made
// once).
void *fan(int n)
{
    static std::map<int, void *> fans;
    void *&front = fans[n];
    if (front)
        return front;
    t_object *s = fan_send(n);
    static t_kivclass *source = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("through_bench_source");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *src = static_cast<t_object *>(object_alloc(source));
    front = outlet_new(src, nullptr);
    outlet_add(front, s);
    return front;
}

void BM_Send(benchmark::State &state)
{
    auto n = static_cast<int>(state.range(0));
    void *front = fan(n);
    t_atom_long v = 0;
    for (auto _ : state)
        outlet_int(front, ++v);
    state.counters["per_delivery"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Send)->Arg(1)->Arg(8)->Arg(64);

// The loop inside a send: a "bang" into the driver sends `loops` ints out
// of its int outlet (as an `int` box's is) into the fan's send, as [until]
// bangs [f] into [s].
struct Driver {
    t_object ob;
    void *front;
    long loops;
};

void driver_bang(Driver *x)
{
    for (long i = 0; i < x->loops; ++i)
        outlet_int(x->front, i);
}

t_kivclass *driver_class()
{
    static t_kivclass *driver = [] {
        auto b = classbuild<Driver>::make<nullptr, nullptr>("through_bench_driver");
        b.addmethod<driver_bang>("bang");
        b.registerclass("nobox");
        return b.klass();
    }();
    return driver;
}

// The outlet that bangs the driver of the fan of n receives.
void *trigger(int n, long loops)
{
    static std::map<int, std::pair<void *, Driver *>> triggers;
    auto &t = triggers[n];
    if (!t.first) {
        t_kivclass *driver = driver_class();
        t.second = static_cast<Driver *>(object_alloc(driver));
        t.second->front = intout(t.second);
        outlet_add(t.second->front, fan_send(n));
        auto *src = static_cast<t_object *>(object_alloc(driver));
        t.first = outlet_new(src, nullptr);
        outlet_add(t.first, t.second);
    }
    t.second->loops = loops;
    return t.first;
}

void BM_SendInChain(benchmark::State &state)
{
    auto n = static_cast<int>(state.range(0));
    constexpr long kLoops = 64;
    void *bang = trigger(n, kLoops);
    for (auto _ : state)
        outlet_bang(bang);
    state.counters["per_delivery"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLoops * n,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SendInChain)->Arg(1)->Arg(8)->Arg(64);

// The driver's loop alone, as Pd's subtracted run: its int outlet has no
// connections (made once, after the fans' drivers).
Driver *idle_driver(void **bang)
{
    static void *front = nullptr;
    static Driver *d = nullptr;
    if (!front) {
        t_kivclass *c = driver_class();
        d = static_cast<Driver *>(object_alloc(c));
        d->front = intout(d);
        auto *src = static_cast<t_object *>(object_alloc(c));
        front = outlet_new(src, nullptr);
        outlet_add(front, d);
    }
    *bang = front;
    return d;
}

// Nanoseconds per delivery of the driver's loop alone, for the sends of
// the fan of n receives.
double loop_sample(int n)
{
    const long sends = 640000 / n;
    void *bang = nullptr;
    idle_driver(&bang)->loops = sends;
    auto t0 = std::chrono::steady_clock::now();
    outlet_bang(bang);
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return ns / static_cast<double>(sends * n);
}

// Nanoseconds per delivery of one short loop of sends, each the outermost
// of its thread (chained: all inside one send).
double kiv_sample(int n, bool chained)
{
    const long sends = 640000 / n;
    auto t0 = std::chrono::steady_clock::now();
    if (chained) {
        outlet_bang(trigger(n, sends));
    } else {
        void *front = fan(n);
        for (long i = 0; i < sends; ++i)
            outlet_int(front, i);
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return ns / static_cast<double>(sends * n);
}

// The kernel's own part of a delivery, for the breakdown: one int sent
// into an outlet with no connections (what each receive's outlet does),
// and one hop from an untyped outlet into an object's "int" method that
// does nothing (the way into the send).
struct Idle {
    t_object ob;
};

void idle_int(Idle *, t_atom_long) {}

double floor_sample(bool hop)
{
    static void *empty = nullptr;
    static void *into = nullptr;
    if (!empty) {
        auto b = classbuild<Idle>::make<nullptr, nullptr>("through_bench_idle");
        b.addmethod<idle_int>("int");
        b.registerclass("nobox");
        auto *a = static_cast<t_object *>(object_alloc(b.klass()));
        empty = outlet_new(a, nullptr);
        auto *c = static_cast<t_object *>(object_alloc(b.klass()));
        into = outlet_new(c, nullptr);
        outlet_add(into, object_alloc(b.klass()));
    }
    void *out = hop ? into : empty;
    const long sends = 640000;
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < sends; ++i)
        outlet_int(out, i);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
           static_cast<double>(sends);
}

// ---- Pure Data ----------------------------------------------------------------------------

constexpr long kPdLoops = 200000;
constexpr int kPdPairs = 3;

std::string pd_patch()
{
    pdpeer::Patch p;
    // The loop body: [f], then (n > 0) [s fooN], with the N receives of
    // the name made by the first loop of each name only.
    auto loop = [](int n, bool receives) {
        return [n, receives](pdpeer::Patch &q, int until) {
            int f = q.obj("f");
            q.connect(until, 0, f, 0);
            if (n == 0)
                return;
            std::string name = "foo" + std::to_string(n);
            q.connect(f, 0, q.obj("s " + name), 0);
            for (int i = 0; receives && i < n; ++i)
                q.obj("r " + name);
        };
    };
    for (int pair = 0; pair < kPdPairs; ++pair) {
        p.timed("base", kPdLoops, loop(0, false));
        for (int n : kFans)
            p.timed("s" + std::to_string(n), kPdLoops, loop(n, pair == 0));
    }
    return p.text();
}

// Adds one run's samples (ns per delivery) by fan size; false when pd gave
// none.
bool pd_round(std::map<int, std::vector<double>> &pd)
{
    auto r = pdpeer::run(pd_patch());
    const std::vector<double> &base = r["base"];
    if (base.size() != kPdPairs)
        return false;
    for (int n : kFans) {
        const std::vector<double> &with = r["s" + std::to_string(n)];
        if (with.size() != base.size())
            return false;
        for (size_t i = 0; i < with.size(); ++i)
            pd[n].push_back((with[i] - base[i]) * 1e6 / (static_cast<double>(kPdLoops) * n));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "through: an int into `send` reaching 1, 8 and 64 `receive` objects on the sender's scheduler;\n"
        "per delivery = a send's time / receives. Peer at the end: Pure Data 0.53 (pd -nogui -batch,\n"
        "[s fooN] and N [r fooN]). Target: Kiv per delivery within 1.5 times Pd's.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    bool any = false;
    for (int n : kFans) {
        void *front = fan(n);
        void *bang = trigger(n, 1);
        bool took = kivtest::takes_memory([&] {
            outlet_int(front, 5);
            outlet_bang(bang);
        });
        std::printf("memory taken by one send to %d receive%s: %s%s\n", n, n == 1 ? "" : "s", took ? "SOME" : "none",
                    KIV_BENCH_COUNT_MALLOC ? "" : " (not counted: malloc is the sanitizer's here)");
        any = any || took;
    }
    std::printf("\n");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // KIV_BENCH_ONLY=1 runs the benchmarks alone (for counting instructions).
    if (std::getenv("KIV_BENCH_ONLY")) {
        kiv_host_stop();
        return any ? 2 : 0;
    }
    std::map<int, std::vector<double>> kiv, outer, pd, floors, likepd;
    bool peer = pdpeer::available();
    if (!peer)
        pdpeer::say_absent();
    for (int round = 0; round < 5; ++round) {
        if (peer && !pd_round(pd)) {
            std::printf("Pure Data peer: pd ran but gave no readings; ratios left out.\n");
            peer = false;
        }
        for (int n : kFans) {
            pdpeer::warm_up([&] { kiv_sample(n, true); });
            for (int i = 0; i < 8; ++i) {
                double k = kiv_sample(n, true);
                kiv[n].push_back(k);
                likepd[n].push_back(k - loop_sample(n));
                outer[n].push_back(kiv_sample(n, false));
            }
        }
        for (int i = 0; i < 8; ++i) {
            floors[0].push_back(floor_sample(false));
            floors[1].push_back(floor_sample(true));
        }
    }
    std::printf("\nper delivery (median of the samples), sends from an int outlet inside a send as in\n"
                "Pd's loop; in brackets each send the outermost of its thread, through an untyped outlet:\n");
    for (int n : kFans) {
        double k = pdpeer::figure(kiv[n]);
        std::printf("  %2d receive%s  Kiv %6.2f ns (%6.2f)", n, n == 1 ? " " : "s", k, pdpeer::figure(outer[n]));
        if (peer) {
            double p = pdpeer::figure(pd[n]);
            std::printf("   Pd %6.2f ns   ratio %.2f (%s)", p, k / p, pdpeer::verdict(k / p, 1.5));
        }
        std::printf("\n");
    }
    std::printf("taken as Pd's is (less the same loop into an int outlet with no connections):\n");
    for (int n : kFans) {
        double k = pdpeer::figure(likepd[n]);
        std::printf("  %2d receive%s  Kiv %6.2f ns", n, n == 1 ? " " : "s", k);
        if (peer) {
            double p = pdpeer::figure(pd[n]);
            std::printf("            Pd %6.2f ns   ratio %.2f (%s)", p, k / p, pdpeer::verdict(k / p, 1.5));
        }
        std::printf("\n");
    }
    std::printf("the kernel's part, for comparison: an int into an outlet with no connections %.2f ns (once per\n"
                "receive); one hop from an untyped outlet into an \"int\" method %.2f ns (once per send)\n",
                pdpeer::figure(floors[0]), pdpeer::figure(floors[1]));
    kiv_host_stop();
    return any ? 2 : 0;
}
