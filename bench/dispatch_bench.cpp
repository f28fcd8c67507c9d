// Message dispatch on its hot paths: typed sending of one long (lookup,
// conversion, native call) and direct sending with object_method, on a
// class of 12 messages (searched by its message list) and one of 42
// (searched through its method table), both behind the per-class method
// cache; and, as the floor, calling the function that
// object_method_direct_getmethod found once. The peer is Pure Data's
// message hop (a [realtime]-timed [until] -> [f] -> 100 x [+ 1] patch, one
// hop being a float delivered to an object's method and sent on), measured
// alternately in the same run. Targets: typedmess and object_method on the
// 42-message class at most 1.5 times the peer's hop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "pd_peer.h"
#include "tests/support/as_method.h"

namespace {

struct Counter {
    t_object ob;
    t_atom_long total;
};

void *counter_int(Counter *x, t_atom_long n)
{
    x->total += n;
    return nullptr;
}

void *counter_other(Counter *x)
{
    x->total++;
    return nullptr;
}

// A registered class with `filler` other messages, "int" (long) in the
// middle of them, and "add" (one word, direct calls only).
t_object *make_counter(const char *name, int filler)
{
    t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(Counter), nullptr, 0);
    for (int i = 0; i < filler; i++) {
        if (i == filler / 2) {
            class_addmethod(c, dispatch_as_method(counter_int), "int", A_LONG, 0);
            class_addmethod(c, dispatch_as_method(counter_int), "add", A_CANT, 0);
        }
        std::string other = "other" + std::to_string(i);
        class_addmethod(c, dispatch_as_method(counter_other), other.c_str(), 0);
    }
    class_register(gensym("nobox"), c);
    return static_cast<t_object *>(object_alloc(c));
}

t_object *linear_counter()
{
    static t_object *x = make_counter("bench_linear", 10);
    return x;
}

t_object *table_counter()
{
    static t_object *x = make_counter("bench_table", 40);
    return x;
}

void typedmess_long(benchmark::State &state, t_object *x)
{
    t_symbol *s = gensym("int");
    t_atom a;
    atom_setlong(&a, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(typedmess(x, s, 1, &a));
}

void direct_method(benchmark::State &state, t_object *x)
{
    t_symbol *s = gensym("add");
    for (auto _ : state)
        benchmark::DoNotOptimize(object_method(x, s, reinterpret_cast<void *>(1)));
}

void BM_TypedmessLongLinear(benchmark::State &state) { typedmess_long(state, linear_counter()); }
void BM_TypedmessLongTable(benchmark::State &state) { typedmess_long(state, table_counter()); }
void BM_ObjectMethodLinear(benchmark::State &state) { direct_method(state, linear_counter()); }
void BM_ObjectMethodTable(benchmark::State &state) { direct_method(state, table_counter()); }

void BM_CachedMethodCall(benchmark::State &state)
{
    t_object *x = linear_counter();
    method fn = object_method_direct_getmethod(x, gensym("add"));
    for (auto _ : state)
        benchmark::DoNotOptimize(dispatch_call(fn, x, static_cast<t_atom_long>(1)));
}

// ---- Beside the peer ------------------------------------------------------------------------

constexpr int kRounds = 6;          // alternations of pd and Kiv
constexpr int kPdPairs = 10;        // timed pairs in one pd run
constexpr long kPdCount = 20000;    // chain runs in one timed pair
constexpr int kKivSamples = 200;    // Kiv samples per round and measure
constexpr long kKivCalls = 2000;    // calls in one Kiv sample

// Nanoseconds per call of one Kiv sample.
template <typename Call>
double kiv_ns(Call call)
{
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kKivCalls; i++)
        call();
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(kKivCalls);
}

struct Measure {
    const char *name;
    t_object *(*object)();
    bool typed;
    bool judged;   // the 42-message class: held to the target
    std::vector<double> samples;
};

void compare_with_peer()
{
    t_symbol *s_int = gensym("int");
    t_symbol *s_add = gensym("add");
    t_atom one;
    atom_setlong(&one, 1);
    Measure measures[] = {
        {"typedmess, 12 messages", linear_counter, true, false, {}},
        {"typedmess, 42 messages", table_counter, true, true, {}},
        {"object_method, 12 messages", linear_counter, false, false, {}},
        {"object_method, 42 messages", table_counter, false, true, {}},
    };
    std::vector<double> pd;
    bool ran = pdpeer::alternate_with_hop(
        kRounds, kPdCount, kPdPairs, pd,
        [&] { kiv_ns([&] { benchmark::DoNotOptimize(typedmess(table_counter(), s_int, 1, &one)); }); },
        [&] {
            for (Measure &m : measures) {
                t_object *x = m.object();
                for (int i = 0; i < kKivSamples; i++) {
                    if (m.typed)
                        m.samples.push_back(
                            kiv_ns([&] { benchmark::DoNotOptimize(typedmess(x, s_int, 1, &one)); }));
                    else
                        m.samples.push_back(kiv_ns([&] {
                            benchmark::DoNotOptimize(object_method(x, s_add, reinterpret_cast<void *>(1)));
                        }));
                }
            }
        });
    if (!ran)
        return;
    double p = pdpeer::figure(pd);
    std::printf("beside the peer (medians of short samples, %d alternating rounds, also in brackets):\n",
                kRounds);
    std::printf("  Pure Data [+ 1] hop            %6.2f ns (%.2f)\n", p, pdpeer::median(pd));
    for (Measure &m : measures) {
        double k = pdpeer::figure(m.samples);
        std::printf("  Kiv %-26s %6.2f ns (%.2f)  ratio %.2f", m.name, k, pdpeer::median(m.samples), k / p);
        if (m.judged)
            std::printf("  (target <= 1.5: %s)", pdpeer::verdict(k / p, 1.5));
        std::printf("\n");
    }
    std::printf("\n");
}

BENCHMARK(BM_TypedmessLongLinear);
BENCHMARK(BM_TypedmessLongTable);
BENCHMARK(BM_ObjectMethodLinear);
BENCHMARK(BM_ObjectMethodTable);
BENCHMARK(BM_CachedMethodCall);

}  // namespace

int main(int argc, char **argv)
{
    std::printf(
        "dispatch: typedmess of one long (lookup, conversion, native call) on a class of 12 messages\n"
        "(scan of the message list) and one of 42 (method table), against object_method on the\n"
        "same classes and a call of a function looked up once. Targets beside Pure Data's [+ 1] hop:\n"
        "typedmess and object_method on the 42-message class at most 1.5 times its time.\n\n");
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
    linear_counter();
    table_counter();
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
