// Message dispatch on its hot paths: typed sending of one long (lookup,
// conversion into the stack buffer, native call) on a class searched by its
// message list and on one searched through its method table; direct sending
// with object_method on both; and, as the floor, calling the function that
// object_method_direct_getmethod found once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kernel/object/dispatch_internal.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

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
        "same classes and a call of a function looked up once. Targets: object_method under 20 ns,\n"
        "typedmess of one long under 60 ns.\n\n");
    systhread_init();
    mess_init();
    obex_init();
    linear_counter();
    table_counter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
