// Sending an int down a chain of 100 objects, each of whose "int" method
// sends the value on out of its own outlet: through typed ("int") outlets,
// which call the method cached in each connection, and through untyped
// outlets, which look the receiver's "int" entry up by name. One hop is one
// outlet_int and the receiver's method. The peer is Pure Data's hop: a
// [realtime]-timed [until] -> [f] -> 100 x [+ 1] patch run by pd in batch
// mode, measured alternately with Kiv's chains in the same run (lower
// quartiles of many short samples, see pd_peer.h). Targets: a typed hop at
// most the peer's time, an untyped one at most 1.5 times it. The chain's sends never allocate: before the
// runs, one send down each chain is checked for memory blocks taken
// (expected none).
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
#include "kiv/sysmem.h"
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
// is armed to fail; a probe allocation afterwards fails (and the memory
// layer reports it once) only when the send took none.
bool send_allocates(void *head)
{
    outlet_int(head, 0);   // the thread's send record is made once
    sysmem_test_failnth(1);
    outlet_int(head, 1);
    void *probe = sysmem_newptr(8);
    sysmem_test_failnth(0);
    if (!probe)
        return false;
    sysmem_freeptr(probe);
    return true;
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

constexpr int kRounds = 6;           // alternations of pd and Kiv
constexpr int kPdPairs = 10;         // timed pairs in one pd run
constexpr long kPdCount = 20000;     // chain runs in one timed pair
constexpr int kKivSamples = 200;     // Kiv samples per round and chain
constexpr long kKivSends = 200;      // chain runs in one Kiv sample

// Nanoseconds per hop of one Kiv sample down a chain.
double kiv_hop_ns(void *head)
{
    t_atom_long n = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kKivSends; i++)
        outlet_int(head, ++n);
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / (static_cast<double>(kKivSends) * kChain);
}

void compare_with_peer()
{
    std::vector<double> pd, typed, untyped;
    bool ran = pdpeer::alternate_with_hop(
        kRounds, kPdCount, kPdPairs, pd,
        [] {
            kiv_hop_ns(typed_chain());
            kiv_hop_ns(untyped_chain());
        },
        [&] {
            for (int i = 0; i < kKivSamples; i++) {
                typed.push_back(kiv_hop_ns(typed_chain()));
                untyped.push_back(kiv_hop_ns(untyped_chain()));
            }
        });
    if (!ran)
        return;
    double p = pdpeer::figure(pd);
    double t = pdpeer::figure(typed);
    double u = pdpeer::figure(untyped);
    std::printf("beside the peer (lower quartiles of short samples, %d alternating rounds; medians in brackets):\n",
                kRounds);
    std::printf("  Pure Data [+ 1] hop   %6.2f ns (%.2f)\n", p, pdpeer::median(pd));
    std::printf("  Kiv typed hop         %6.2f ns (%.2f)  ratio %.2f  (target <= 1.0: %s)\n", t,
                pdpeer::median(typed), t / p, pdpeer::verdict(t / p, 1.0));
    std::printf("  Kiv untyped hop       %6.2f ns (%.2f)  ratio %.2f  (target <= 1.5: %s)\n\n", u,
                pdpeer::median(untyped), u / p, pdpeer::verdict(u / p, 1.5));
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
    if (pdpeer::available())
        compare_with_peer();
    else
        pdpeer::say_absent();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
