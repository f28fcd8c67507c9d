// Snapshots, measured alone (no peer has this format): taking a snapshot of
// a client whose payload holds 10,000 keys, its file written, then
// restoring it (target: under 50 ms for the pair); and the list's
// "getnumsnapshots" between file-snapshot updates, as a list view asks it
// for every row and paint (target: under 1 us a call).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/dictutil.h"
#include "kiv/message.h"
#include "patcher/parameters/snapshot_internal.h"

namespace {

// Registers a small client class that answers the snapshot messages from a dictionary it owns,
// then times the snapshot list attached to it. client() starts the host once, fills the dictionary
// and attaches the list. The benchmarks then talk to the client by message name, and the list
// calls back through the methods registered here. A list must be attached before any of those
// messages is sent, and bench_free takes it off again.
struct BenchClient {
    t_object ob;
    t_dictionary *state;
};

t_kivclass *s_class = nullptr;

t_atom_long can(BenchClient *) { return 1; }
t_symbol *name(BenchClient *) { return gensym("Bench"); }

// Hands out a clone, so the snapshot's payload stays as it was when the client's own dictionary
// changes later.
long create(BenchClient *x, t_symbol **type, t_symbol **subtype, t_symbol **origin, t_dictionary **payload)
{
    *type = gensym("bench");
    *subtype = gensym("Undefined");
    *origin = gensym("bench");
    *payload = dictionary_clone(x->state);
    return 0;
}

// Takes back k0 alone: of 10,000 keys the other 9,999 are not copied, so the restore timing holds
// little work of the client's own.
void apply(BenchClient *x, t_dictionary *d)
{
    t_atom_long v = 0;
    dictionary_getlong(d, gensym("k0"), &v);
    // The old entry goes first, so k0 is not left in the dictionary beside its new value.
    dictionary_deleteentry(x->state, gensym("k0"));
    dictionary_appendlong(x->state, gensym("k0"), v);
}

void *bench_new() { return object_alloc(s_class); }

void bench_free(BenchClient *x)
{
    if (t_snapshotlist *list = snapshotlist_of(&x->ob)) {
        // Detached before it is freed, so the object holds no pointer to a dead list.
        object_obex_chuck(x, gensym("snapshotlist"));
        object_free(list);
    }
    if (x->state)
        object_free(x->state);
}

BenchClient *client(long keys)
{
    // The static runs this once, however many times the benchmarks call client(); s_class must be
    // set before the first object_new, since bench_new allocates from it.
    static bool started = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        auto b = classbuild<BenchClient>::make<bench_new, bench_free, A_CANT>("snapbenchclient");
        b.addmethod<can, A_CANT>("cansnapshot");
        b.addmethod<name, A_CANT>("snapshotname");
        b.addmethod<create, A_CANT>("createsnapshotpayload");
        b.addmethod<apply, A_CANT>("applysnapshotpayload");
        b.registerclass("nobox");
        s_class = b.klass();
        return true;
    }();
    (void)started;
    auto *x = static_cast<BenchClient *>(object_new(gensym("nobox"), gensym("snapbenchclient")));
    x->state = dictionary_new();
    // Keys run from k0 to k9999 for 10,000, each holding its own index; apply relies on k0.
    for (long i = 0; i < keys; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "k%ld", i);
        dictionary_appendlong(x->state, gensym(key), i);
    }
    t_symbol *types[] = {gensym("bench")};
    // The name given here is the one bench_free detaches the list by, and the single type matches
    // the one create reports.
    snapshotlist_setup(&x->ob, gensym("snapshotlist"), gensym("snapbenchclient"), 1, types, nullptr, 0);
    return x;
}

void BM_TakeAndRestore(benchmark::State &state)
{
    BenchClient *x = client(state.range(0));
    // Makes entry 0, which the loop replaces and restores.
    object_method_typed(x, gensym("addsnapshot"), 0, nullptr, nullptr);
    t_atom zero;
    atom_setlong(&zero, 0);
    for (auto _ : state) {
        object_method_typed(x, gensym("snapshot"), 1, &zero, nullptr);  // replaces entry 0, rewriting its file
        object_method_typed(x, gensym("restore"), 1, &zero, nullptr);
    }
    object_method_typed(x, gensym("deletesnapshot"), 1, &zero, nullptr);
    object_free(x);
    state.SetLabel("take (file written) and restore; target: under 50 ms");
}
BENCHMARK(BM_TakeAndRestore)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_GetNumSnapshots(benchmark::State &state)
{
    BenchClient *x = client(1);
    for (int i = 0; i < 3; ++i)
        object_method_typed(x, gensym("addsnapshot"), 0, nullptr, nullptr);
    t_atom_long n = 0;
    object_method(x, gensym("getnumsnapshots"));  // the update the first query asks for
    for (auto _ : state)
        n += reinterpret_cast<t_atom_long>(object_method(x, gensym("getnumsnapshots")));
    benchmark::DoNotOptimize(n);
    t_atom zero;
    atom_setlong(&zero, 0);
    // Index 0 each time: the entries left move down, so three deletions empty the list.
    for (int i = 0; i < 3; ++i)
        object_method_typed(x, gensym("deletesnapshot"), 1, &zero, nullptr);
    object_free(x);
    state.SetLabel("between updates; target: under 1 us");
}
BENCHMARK(BM_GetNumSnapshots)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
