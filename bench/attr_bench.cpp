// Attribute values by name on their hot path: object_attr_setlong and
// object_attr_getlong on an offset attribute of a registered class, once on
// an object nobody listens to and once on an object with an attached client
// (every set then notifies "attr_modified"). The set without a client is
// expected to stay under 100 ns.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "tests/support/as_method.h"

namespace
{

// The header `ob` comes first, so a pointer to a Knob is also a valid t_object pointer, which the
// casts from object_alloc rely on.
struct Knob {
    t_object ob;
    t_atom_long value;
};

struct Listener {
    t_object ob;
    t_atom_long heard;
};

// Does next to no work per notification, so the attached-client figures show the cost of
// delivering it rather than of handling it.
void *listener_notify(Listener *x, t_symbol *, t_symbol *, void *, void *)
{
    x->heard++;
    return nullptr;
}

void kernel_start()
{
    // Called inside each class's one-time initializer, ahead of class_new, so the host is started
    // whichever benchmark a filter picks; building the watched knob reaches it twice, once per
    // class.
    kiv_host_start(KIV_TARGET_NO_TIMERTHREAD);
}

t_kivclass *knob_class()
{
    static t_kivclass *c = [] {
        kernel_start();
        t_kivclass *k = class_new("bench_knob", nullptr, nullptr, sizeof(Knob), nullptr, 0);
        class_addattr(k,
                      attr_offset_new("value", gensym("long"), 0, nullptr, nullptr, offsetof(Knob, value)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

t_kivclass *listener_class()
{
    static t_kivclass *c = [] {
        kernel_start();
        t_kivclass *k = class_new("bench_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, dispatch_as_method(listener_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

t_object *plain_knob()
{
    // Made on the first call and kept for the whole process, so repeated runs share one object and
    // the value left in it.
    static t_object *x = static_cast<t_object *>(object_alloc(knob_class()));
    return x;
}

t_object *watched_knob()
{
    static t_object *x = [] {
        auto *knob = static_cast<t_object *>(object_alloc(knob_class()));
        auto *client = static_cast<t_object *>(object_alloc(listener_class()));
        // From here on, a set on this knob also runs listener_notify.
        object_attach_byptr_register(client, knob, gensym("nobox"));
        return knob;
    }();
    return x;
}

void set_long(benchmark::State &state, t_object *x)
{
    // Looked up before the loop, so the symbol lookup is not timed.
    t_symbol *name = gensym("value");
    t_atom_long n = 0;
    // The increment makes each set in a run store a new value: 1, then 2, then 3.
    for (auto _ : state)
        benchmark::DoNotOptimize(object_attr_setlong(x, name, ++n));
}

void get_long(benchmark::State &state, t_object *x)
{
    t_symbol *name = gensym("value");
    // On the watched knob this set notifies the client once, before timing starts; the loop itself
    // only reads.
    object_attr_setlong(x, name, 42);
    for (auto _ : state)
        benchmark::DoNotOptimize(object_attr_getlong(x, name));
}

// The knob is an argument, so its class and object are built before the timed loop begins.
void BM_setlong_no_client(benchmark::State &state) { set_long(state, plain_knob()); }
void BM_setlong_attached_client(benchmark::State &state) { set_long(state, watched_knob()); }
void BM_getlong_no_client(benchmark::State &state) { get_long(state, plain_knob()); }
void BM_getlong_attached_client(benchmark::State &state) { get_long(state, watched_knob()); }

BENCHMARK(BM_setlong_no_client);
BENCHMARK(BM_setlong_attached_client);
BENCHMARK(BM_getlong_no_client);
BENCHMARK(BM_getlong_attached_client);

}  // namespace

BENCHMARK_MAIN();
