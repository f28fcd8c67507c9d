// Building a class: class_new, 64 messages added through class_addmethod_internal
// (each a method object stored in the class's method table), then
// class_free. Once plain, once with one sticky method attribute set while
// the messages are added (each method object then gets its own clone of
// it, in tables read-only from the start), as the application object's
// class is built at start-up. The "per_message" column is the time per
// message added.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"

namespace
{

constexpr int kMessages = 64;

void *bench_message(t_object *) { return nullptr; }

const std::vector<t_symbol *> &message_names()
{
    static const std::vector<t_symbol *> names = [] {
        kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
        std::vector<t_symbol *> made;
        for (int i = 0; i < kMessages; ++i)
            made.push_back(gensym(("bench_message_" + std::to_string(i)).c_str()));
        return made;
    }();
    return names;
}

void build_class(benchmark::State &state, bool sticky)
{
    const std::vector<t_symbol *> &names = message_names();
    const char types[8] = {A_CANT, 0, 0, 0, 0, 0, 0, 0};
    t_symbol *table = gensym("sticky_method");
    t_symbol *mark = gensym("undocumented");
    for (auto _ : state) {
        t_kivclass *c = class_new("bench_built", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        if (sticky)
            class_sticky(c, table, mark, attribute_new_parse("undocumented", gensym("long"), 0, "1"));
        for (t_symbol *name : names)
            class_addmethod_internal(c, dispatch_as_method(bench_message), name, types);
        if (sticky)
            class_sticky_clear(c, table, nullptr);
        class_free(c);
    }
    // Seconds per message added, shown in the counter column.
    state.counters["per_message"] =
        benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildClass_Plain(benchmark::State &state) { build_class(state, false); }
void BM_BuildClass_OneStickyAttribute(benchmark::State &state) { build_class(state, true); }

BENCHMARK(BM_BuildClass_Plain);
BENCHMARK(BM_BuildClass_OneStickyAttribute);

}  // namespace

BENCHMARK_MAIN();
