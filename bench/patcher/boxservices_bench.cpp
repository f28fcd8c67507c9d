// What boxes answer about themselves and the graphs of plug-in domains:
// the assistance text of an object box's leftmost inlet (the default text,
// which lists the class's messages), loading and indexing an object list of
// 5,000 objects in 200 categories from its JSON text, and the acceptance
// test of a domain cord in a graph of 10,000 nodes: in chains of 100 (the
// walk covers one chain) and, as the worst case, in one chain asked for the
// cord that would close it (the walk covers every node).
// Targets (absolute: no peer builds these): assistance under 5 us, the
// object list under 50 ms, the acceptance test under 50 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../median_keeper.h"
#include "kernel/host.h"
#include "kiv/boxhelp.h"
#include "kiv/graph.h"
#include "kiv/json.h"
#include "kiv/patcherdomain.h"
#include "patcher/objdata.h"
#include "tests/support/patcher_testutil.h"

namespace {

// A domain object of the chain: its node, made outside any patcher.
struct Link {
    t_object ob;
    t_multinode *node;
};

t_kivclass *s_link = nullptr;

void *link_new(t_symbol *, long, t_atom *) { return object_alloc(s_link); }
t_symbol *link_getdomain(Link *, long, long) { return gensym("bench"); }
t_multinode *link_getmultinode(Link *x, t_symbol *, long, long) { return x->node; }

void BM_AssistLeftInlet(benchmark::State &state)
{
    kivtest::adder_class("bench_adder");
    kivtest::Patcher p;
    t_object *box = kivtest::objectbox(p, "bench_adder 1");
    char text[500];
    for (auto _ : state) {
        assist_getstring(reinterpret_cast<t_jbox *>(box), ASSIST_INLET, 0, text, nullptr);
        benchmark::DoNotOptimize(text);
    }
    state.counters["us_per_text"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AssistLeftInlet)->Repetitions(5);

std::string object_list_json()
{
    std::string text = "{";
    for (int i = 0; i < 5000; ++i) {
        std::string name = "object" + std::to_string(i);
        text += (i ? ",\"" : "\"") + name + "\":{\"category\":[\"Category " + std::to_string(i % 200) +
                "\",\"Category " + std::to_string((i * 7) % 200) + "\"],\"digest\":\"Does thing " +
                std::to_string(i) + "\"" +
                (i % 10 == 0 ? ",\"palette\":{\"category\":[\"Basic\"],\"action\":\"" + name + "\"}" : "") + "}";
    }
    return text + "}";
}

void BM_LoadObjectList5000(benchmark::State &state)
{
    static const std::string json = object_list_json();
    for (auto _ : state) {
        objdata_init_from(dictionary_fromjson(json.c_str()));
        benchmark::DoNotOptimize(objdata_categories());
    }
    objdata_init();
    state.counters["ms_per_load"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadObjectList5000)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The JSON reading alone, for what the indexing adds.
void BM_ParseOnly(benchmark::State &state)
{
    static const std::string json = object_list_json();
    for (auto _ : state)
        object_free(dictionary_fromjson(json.c_str()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// 10,000 domain objects as chains of the given length; the test of a cord
// from the last of the first chain to the first of the second, which walks
// the second chain (accepted), or, for one chain, from its last to its
// first, which walks all of it (refused).
void accept_in_chains(benchmark::State &state, int length)
{
    constexpr int kNodes = 10000;
    std::vector<Link *> links;
    for (int i = 0; i < kNodes; ++i) {
        auto *x = static_cast<Link *>(object_new(gensym("nobox"), gensym("bench_link")));
        x->node = multinode_new(1, 1, x, MULTIGRAPH_DATA_KEEP);
        if (i % length)
            multinode_connect(links.back()->node, 0, x->node, 0, nullptr, MULTIGRAPH_DATA_KEEP);
        links.push_back(x);
    }
    bool one = length == kNodes;
    t_object *src = &links[static_cast<size_t>(length - 1)]->ob;
    t_object *dst = &links[one ? 0 : static_cast<size_t>(length)]->ob;
    for (auto _ : state)
        benchmark::DoNotOptimize(patcherdomain_simple_connectionaccept(src, dst, 0, 0));
    state.counters["us_per_test"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (Link *x : links)
        object_free(x->node);
    for (Link *x : links)
        object_free(x);
}

void BM_Accept10000In100Chains(benchmark::State &state) { accept_in_chains(state, 100); }
void BM_Accept10000InOneChain(benchmark::State &state) { accept_in_chains(state, 10000); }
BENCHMARK(BM_Accept10000In100Chains)->Repetitions(5);
BENCHMARK(BM_Accept10000InOneChain)->Repetitions(5);

}  // namespace

int main(int argc, char **argv)
{
    std::printf("box services: the assistance text of an object box's leftmost inlet; an object list of 5,000\n"
                "objects in 200 categories loaded and indexed; a domain cord's acceptance test in a chain of\n"
                "10,000 nodes. Targets: < 5 us, < 50 ms, < 50 us.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    {
        auto b = classbuild<Link>::make<link_new, nullptr>("bench_link");
        b.addmethod<link_getdomain, A_CANT>("patcherdomain_getdomain");
        b.addmethod<link_getmultinode, A_CANT>("patcherdomain_getmultinode");
        b.registerclass("nobox");
        s_link = b.klass();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kivbench::MedianKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::printf("\n  assistance text             %.2f us (target < 5 us)\n", keeper.kept["BM_AssistLeftInlet"]);
    std::printf("  5,000-object list           %.2f ms (target < 50 ms)\n", keeper.kept["BM_LoadObjectList5000"]);
    std::printf("  acceptance, 10,000 nodes in chains of 100: %.2f us (target < 50 us); in one chain: %.2f us\n",
                keeper.kept["BM_Accept10000In100Chains"], keeper.kept["BM_Accept10000InOneChain"]);
    kiv_host_stop();
    return 0;
}
