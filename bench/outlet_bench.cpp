// Sending an int down a chain of 100 objects, each of whose "int" method
// sends the value on out of its own outlet: through typed ("int") outlets,
// which call the method cached in each connection, and through untyped
// outlets, which look the receiver's "int" entry up by name. One hop is one
// outlet_int and the receiver's method. The peer is Pure Data's hop: a
// [realtime]-timed [until] -> [f] -> 100 x [+ 1] patch run by pd in batch
// mode, measured alternately with Kiv's chains as whole runs of 1,000,000
// ints each (medians of the runs). Targets: a typed hop at most the peer's
// time, an untyped one at most 1.5 times it. The chain's sends never
// allocate: before the runs, one send down each chain is checked for
// memory blocks taken (expected none).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "pd_peer.h"
#include "tests/support/as_method.h"

namespace {

constexpr int kChain = 100;

struct Hop {
    t_object ob;
    void *out;
    t_atom_long last;
};

void hop_int(Hop *x, t_atom_long n)
{
    x->last = n;
    outlet_int(x->out, n);
}

t_kivclass *hop_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("bench_hop", nullptr, nullptr, sizeof(Hop), nullptr, 0);
        // A few other messages, so the by-name look-up scans like a real class.
        for (const char *name : {"bang", "float", "list", "set", "clear"})
            class_addmethod(k, dispatch_as_method(hop_int), name, A_CANT, 0);
        class_addmethod(k, dispatch_as_method(hop_int), "int", A_LONG, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// The first outlet of a chain of kChain objects (the last one's outlet is
// unconnected).
void *make_chain(bool typed)
{
    std::vector<Hop *> hops;
    for (int i = 0; i < kChain; i++) {
        auto *x = static_cast<Hop *>(object_alloc(hop_class()));
        x->out = typed ? intout(x) : outlet_new(x, nullptr);
        hops.push_back(x);
    }
    for (int i = 0; i + 1 < kChain; i++)
        outlet_add(hops[i]->out, hops[i + 1]);
    // A sender in front of the first object.
    auto *front = static_cast<Hop *>(object_alloc(hop_class()));
    front->out = typed ? intout(front) : outlet_new(front, nullptr);
    outlet_add(front->out, hops[0]);
    return front->out;
}

// Whether one send down the chain took a memory block: the next allocation
// is armed to fail, and the countdown is read back after the send. Nothing
// is allocated to find out, so a send that takes none leaves the memory
// layer nothing to report.
bool send_allocates(void *head)
{
    outlet_int(head, 0);   // the thread's send record is made once
    sysmem_test_failnth(1);
    outlet_int(head, 1);
    bool took = sysmem_test_failpending() == 0;
    sysmem_test_failnth(0);
    return took;
}

void *typed_chain()
{
    static void *head = make_chain(true);
    return head;
}

void *untyped_chain()
{
    static void *head = make_chain(false);
    return head;
}

void chain(benchmark::State &state, void *head)
{
    t_atom_long n = 0;
    for (auto _ : state)
        outlet_int(head, ++n);
    // Seconds per hop, shown with an SI prefix ("5.1n" is 5.1 ns).
    state.counters["per_hop"] = benchmark::Counter(static_cast<double>(state.iterations()) * kChain,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TypedChain(benchmark::State &state) { chain(state, typed_chain()); }
void BM_UntypedChain(benchmark::State &state) { chain(state, untyped_chain()); }

BENCHMARK(BM_TypedChain);
BENCHMARK(BM_UntypedChain);

// ---- Beside the peer ------------------------------------------------------------------------
//
// As a user's patch runs it: 1,000,000 ints fed down the chain in one whole
// run on each side (pd: one [until] run of the chain less one of the empty
// [until] -> [f], in one process), alternating, and the medians of the
// runs compared. Short samples' lower quartiles flatter the side whose
// samples are shortest and are not used.

constexpr int kRounds = 5;             // alternations of pd and Kiv, at least five
constexpr long kWholeRun = 1000000;    // ints fed down the chain in one run

// Nanoseconds per hop of one whole Kiv run down a chain.
double kiv_hop_ns(void *head, long sends)
{
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < sends; i++)
        outlet_int(head, i);
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / (static_cast<double>(sends) * kChain);
}

void compare_with_peer()
{
    std::vector<double> pd, typed, untyped;
    bool ran = pdpeer::alternate_with_hop(
        kRounds, kWholeRun, 1, pd,
        [] {
            kiv_hop_ns(typed_chain(), 1000);
            kiv_hop_ns(untyped_chain(), 1000);
        },
        [&] {
            typed.push_back(kiv_hop_ns(typed_chain(), kWholeRun));
            untyped.push_back(kiv_hop_ns(untyped_chain(), kWholeRun));
        });
    if (!ran)
        return;
    double p = pdpeer::median(pd);
    double t = pdpeer::median(typed);
    double u = pdpeer::median(untyped);
    std::printf("beside the peer (medians of %d alternating whole runs of %ld ints down the chain):\n", kRounds,
                kWholeRun);
    std::printf("  Pure Data [+ 1] hop   %6.2f ns\n", p);
    std::printf("  Kiv typed hop         %6.2f ns  ratio %.2f  (target <= 1.0: %s)\n", t, t / p,
                pdpeer::verdict(t / p, 1.0));
    std::printf("  Kiv untyped hop       %6.2f ns  ratio %.2f  (target <= 1.5: %s)\n\n", u, u / p,
                pdpeer::verdict(u / p, 1.5));
}

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "outlet: an int sent down a chain of %d objects through typed outlets (the method cached in\n"
        "each connection) and through untyped outlets (the receiver's \"int\" looked up by name).\n"
        "per_hop is one outlet_int plus the receiver's method. Targets beside Pure Data's [+ 1] hop:\n"
        "typed at most 1.0 times its time, untyped at most 1.5 times; no memory block taken by a send.\n\n",
        kChain);
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    bool typed = send_allocates(typed_chain());
    bool untyped = send_allocates(untyped_chain());
    std::printf("memory blocks taken by one send down the chain: typed %s, untyped %s\n\n",
                typed ? "some" : "none", untyped ? "some" : "none");
    if (pdpeer::available()) {
        pdpeer::say_cpu(pdpeer::share_one_cpu());
        compare_with_peer();
    }
    else
        pdpeer::say_absent();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
