// The engine object bound to "dsp": the signal objects it knows, the graph
// gathered from their cords, the chain built from it, and the drivers that
// run the chain: "NonRealTime" renders on the thread that asks ("render"),
// any other driver is a device type of the audio device service, whose
// device runs the chain on its audio thread.
//
// Threads. Everything but the device's I/O callback runs on the main
// thread. The chain is run under the chain lock: the audio thread only
// tries it (a vector that finds the lock taken is silent), the main thread
// takes it to build, swap or drop the chain, so a chain never changes while
// it runs and an object's routine never runs after z_dsp_free. The device
// wrapper's pointer has a lock of its own, because the kernel's worker
// threads reach the wrapper through "audiothreadjoin" and
// "audiothreadleave" while the audio thread may hold the chain lock and
// wait for them.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frameworks/audio/dspengine.h"
#include "frameworks/audio/dspgraph.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/clock.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace dsp {

namespace {

constexpr double kDefaultRate = 44100.0;
constexpr long kDefaultVector = 64;
constexpr long kDefaultIOVector = 512;
constexpr long kCheckMs = 100;  // how often a running device's graph is looked at
constexpr char kNonRealTime[] = "NonRealTime";

struct t_dspengine {
    t_object ob;
    t_symbol *driver;        // "driver": the empty symbol until chosen at the first start
    t_atom_long dspstate;    // "attr_dspstate": 1 while running
    double samplerate;       // "samplerate"
    t_atom_long vectorsize;  // "vectorsize": samples per vector, 1 to DSP_MAX_VECTOR
    t_atom_long iovs;        // "iovectorsize": samples per device buffer asked for
    t_atom_long float32;     // "float32": 1 runs the 32-bit chain
};

struct t_dspchain {
    t_object ob;
};

// The engine's process-wide state. Main thread, except where a field says.
struct EngineState {
    t_dspengine *engine = nullptr;
    t_kivclass *engineclass = nullptr;
    t_kivclass *chainclass = nullptr;
    t_object *chainobject = nullptr;
    std::map<unsigned long long, t_pxobject *> objects;  // in the order they became known
    unsigned long long serial = 0;
    // The chain and the samples owed short of a vector: under chainlock.
    std::recursive_mutex chainlock;
    std::unique_ptr<Chain> chain;
    long carry = 0;
    std::vector<uintptr_t> fingerprint;  // of the graph the chain was built from
    bool dirty = true;                   // objects came or went since
    bool restart = false;                // the device is to open again with the new settings
    bool stopping = false;               // our own stop: the device's "notifystopped" is expected
    // The device wrapper: under wrapperlock where worker threads read it.
    std::mutex wrapperlock;
    t_object *wrapper = nullptr;
    t_qelem *check = nullptr;
    t_clock *clock = nullptr;
    std::atomic<double> samplerate{kDefaultRate};  // any thread
};

EngineState s_engine;

t_symbol *sym(const char *text) { return gensym(text); }

bool is_nonrealtime(t_symbol *driver) { return driver == sym(kNonRealTime); }

// ---- The graph ---------------------------------------------------------------------------------

bool object_runs(t_pxobject *x, bool float32)
{
    return !x->z_disabled && zgetfn(&x->z_ob, sym(float32 ? "dsp" : "dsp64")) != nullptr;
}

// The known signal objects that have a routine for the chain, and the
// connections from their signal outlets into their signal inlets (every
// patch cord is one).
Graph gather(bool float32)
{
    Graph g;
    std::unordered_map<void *, std::pair<long, long>> receivers;
    t_symbol *signal = sym("signal");
    t_symbol *mcsignal = sym("multichannelsignal");
    for (const auto &entry : s_engine.objects) {
        t_pxobject *x = entry.second;
        if (!object_runs(x, float32))
            continue;
        GraphNode node;
        node.x = x;
        node.multichannel = (x->z_misc & Z_MC_INLETS) != 0;
        node.inlets = node.multichannel ? 1 : x->z_in;
        const long index = static_cast<long>(g.nodes.size());
        // The left inlet is the object itself; inlet_nth gives nothing for
        // an object in a box whose list holds only its obex container.
        if (node.inlets > 0)
            receivers[&x->z_ob] = {index, 0};
        for (long i = 1; i < node.inlets; ++i)
            if (void *r = inlet_nth(&x->z_ob, i))
                receivers[r] = {index, i};
        method channels = zgetfn(&x->z_ob, sym("multichanneloutputs"));
        long s = 0;
        for (t_outlet *o = reinterpret_cast<t_outlet *>(x->z_ob.o_outlet); o; o = o->o_next) {
            if (o->o_type != signal && o->o_type != mcsignal)
                continue;
            long n = channels ? method_as<t_multichanneloutputsmethod>(channels)(&x->z_ob, s) : 1;
            node.outchannels.push_back(n < 1 ? 1 : n > DSP_MAX_INLETS ? DSP_MAX_INLETS : n);
            ++s;
        }
        g.nodes.push_back(std::move(node));
    }
    for (long index = 0; index < static_cast<long>(g.nodes.size()); ++index) {
        long s = 0;
        for (t_outlet *o = reinterpret_cast<t_outlet *>(g.nodes[index].x->z_ob.o_outlet); o; o = o->o_next) {
            if (o->o_type != signal && o->o_type != mcsignal)
                continue;
            for (t_dll *c = o->o_connections; c; c = c->next) {
                auto found = receivers.find(c->data1);
                if (found != receivers.end())
                    g.edges.push_back(GraphEdge{index, s, found->second.first, found->second.second});
            }
            ++s;
        }
    }
    return g;
}

std::vector<uintptr_t> fingerprint_of(const Graph &g)
{
    std::vector<uintptr_t> f;
    for (const GraphNode &n : g.nodes) {
        f.push_back(reinterpret_cast<uintptr_t>(n.x));
        f.push_back(static_cast<uintptr_t>(n.inlets) << 1 | (n.multichannel ? 1 : 0));
        for (long c : n.outchannels)
            f.push_back(static_cast<uintptr_t>(c));
        f.push_back(UINTPTR_MAX);
    }
    for (const GraphEdge &e : g.edges) {
        f.push_back(static_cast<uintptr_t>(e.src));
        f.push_back(static_cast<uintptr_t>(e.outlet));
        f.push_back(static_cast<uintptr_t>(e.dst));
        f.push_back(static_cast<uintptr_t>(e.inlet));
    }
    return f;
}

// Puts the chain in place of the running one (null: none); the old one is
// freed once no thread runs it.
void chain_swap(std::unique_ptr<Chain> next)
{
    std::unique_ptr<Chain> old;
    {
        std::lock_guard<std::recursive_mutex> lock(s_engine.chainlock);
        old = std::move(s_engine.chain);
        s_engine.chain = std::move(next);
        s_engine.carry = 0;
    }
}

// Gathers the graph and builds the chain. The objects hear "dsp64" (or
// "dsp") under the chain lock, so no routine of theirs runs meanwhile.
void chain_build()
{
    t_dspengine *x = s_engine.engine;
    Graph g = gather(x->float32 != 0);
    std::vector<uintptr_t> fingerprint = fingerprint_of(g);
    std::unique_ptr<Chain> chain(new (std::nothrow)
                                     Chain(x->float32 != 0, x->samplerate, static_cast<long>(x->vectorsize)));
    std::lock_guard<std::recursive_mutex> lock(s_engine.chainlock);
    if (chain && !chain->build(g, s_engine.chainobject))
        chain.reset();
    if (!chain)
        error("dsp: out of memory: no signal chain");
    else if (chain->leftout() > 0)
        error("dsp: signal loop: %ld objects left out", chain->leftout());
    chain_swap(std::move(chain));
    s_engine.fingerprint = std::move(fingerprint);
    s_engine.dirty = false;
}

// Builds again when objects or cords changed since the last build.
void chain_refresh()
{
    if (!s_engine.dirty && fingerprint_of(gather(s_engine.engine->float32 != 0)) == s_engine.fingerprint)
        return;
    chain_build();
}

// The main thread looks at what changed, later (engine_check).
void later()
{
    if (s_engine.check)
        qelem_set(s_engine.check);
}

// ---- Drivers ------------------------------------------------------------------------------------

t_object *wrapper_get()
{
    std::lock_guard<std::mutex> lock(s_engine.wrapperlock);
    return s_engine.wrapper;
}

void wrapper_set(t_object *w)
{
    t_object *old;
    {
        std::lock_guard<std::mutex> lock(s_engine.wrapperlock);
        old = s_engine.wrapper;
        s_engine.wrapper = w;
    }
    if (old)
        object_free(old);
}

void *wrapper_call(t_object *w, const char *msg, void *a = nullptr, void *b = nullptr)
{
    return object_method(w, sym(msg), a, b);
}

// The device's buffers: the chain runs once for every whole vector the
// device has asked for; the engine makes no sound of its own.
void engine_io(t_object *, const float **, long, float **outs, long numouts, long samples)
{
    static thread_local bool marked = false;
    if (!marked) {
        systhread_markasaudiothread_begin();
        marked = true;
    }
    for (long i = 0; i < numouts; ++i)
        if (outs[i])
            for (long k = 0; k < samples; ++k)
                outs[i][k] = 0.0f;
    if (!s_engine.chainlock.try_lock())
        return;
    if (Chain *chain = s_engine.chain.get()) {
        s_engine.carry += samples;
        while (s_engine.carry >= chain->vectorsize()) {
            chain->run();
            s_engine.carry -= chain->vectorsize();
        }
    }
    s_engine.chainlock.unlock();
}

void engine_hardware(t_object *) {}

// The first device type that has a device, else "NonRealTime".
t_symbol *driver_default()
{
    auto *types = static_cast<t_object *>(object_new(sym("nobox"), sym("jaw_typelist")));
    t_symbol **names = nullptr;
    long count = 0;
    if (types)
        object_method(types, sym("gettypes"), &names, &count);
    t_symbol *chosen = sym(kNonRealTime);
    for (long i = 0; i < count && is_nonrealtime(chosen); ++i) {
        auto *w = static_cast<t_object *>(object_new(sym("nobox"), sym("jaudiowrapper"), s_engine.engine, names[i]));
        if (!w)
            continue;
        t_symbol **devices = nullptr;
        long n = 0;
        object_method(w, sym("getdevicenames"), reinterpret_cast<void *>(1), &devices, &n);
        if (devices)
            sysmem_freeptr(devices);
        if (n > 1)
            chosen = names[i];
        object_free(w);
    }
    if (types)
        object_free(types);
    return chosen;
}

bool device_start(t_dspengine *x)
{
    auto *w = static_cast<t_object *>(object_new(sym("nobox"), sym("jaudiowrapper"), x, x->driver));
    if (!w)
        return false;
    wrapper_set(w);
    wrapper_call(w, "setiocallback", reinterpret_cast<void *>(&engine_io));
    wrapper_call(w, "sethardwarecallback", reinterpret_cast<void *>(&engine_hardware));
    wrapper_call(w, "setsamplerate", reinterpret_cast<void *>(static_cast<t_ptr_int>(x->samplerate)));
    wrapper_call(w, "setvectorsize", reinterpret_cast<void *>(static_cast<t_ptr_int>(x->iovs)));
    return true;
}

void engine_start(t_dspengine *x)
{
    if (x->dspstate)
        return;
    if (x->driver == sym(""))
        x->driver = driver_default();
    if (!is_nonrealtime(x->driver) && !device_start(x))
        return;
    x->dspstate = 1;
    s_engine.restart = false;
    chain_build();
    if (t_object *w = wrapper_get()) {
        wrapper_call(w, "start");
        clock_delay(s_engine.clock, kCheckMs);
    }
}

void engine_stop(t_dspengine *x)
{
    if (!x->dspstate)
        return;
    x->dspstate = 0;
    clock_unset(s_engine.clock);
    if (t_object *w = wrapper_get()) {
        s_engine.stopping = true;
        wrapper_call(w, "stop");
        s_engine.stopping = false;
        wrapper_set(nullptr);
    }
    chain_swap(nullptr);
    s_engine.dirty = true;
}

// The main thread's look after changes: settings the device must open
// with again, a device that stopped by itself, objects or cords changed.
void engine_check(t_dspengine *x)
{
    if (!x->dspstate) {
        wrapper_set(nullptr);
        chain_swap(nullptr);
        return;
    }
    if (s_engine.restart) {
        s_engine.restart = false;
        s_engine.dirty = true;
        if (t_object *w = wrapper_get()) {
            // The device stops and starts again: its "notifystopped" is ours.
            s_engine.stopping = true;
            wrapper_call(w, "setsamplerate", reinterpret_cast<void *>(static_cast<t_ptr_int>(x->samplerate)));
            wrapper_call(w, "setvectorsize", reinterpret_cast<void *>(static_cast<t_ptr_int>(x->iovs)));
            s_engine.stopping = false;
        }
    }
    chain_refresh();
}

void engine_tick(t_dspengine *x)
{
    if (!x->dspstate)
        return;
    later();
    clock_delay(s_engine.clock, kCheckMs);
}

// ---- Messages -----------------------------------------------------------------------------------

void engine_startmsg(t_dspengine *x) { engine_start(x); }
void engine_stopmsg(t_dspengine *x) { engine_stop(x); }

void engine_status(t_dspengine *x)
{
    long routines = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(s_engine.chainlock);
        if (s_engine.chain)
            routines = s_engine.chain->routines();
    }
    post("dsp: %s, driver %s, %g Hz, vector size %ld, I/O vector size %ld, %s chain of %ld routines, %ld signal "
         "objects",
         x->dspstate ? "on" : "off", x->driver == sym("") ? "(not chosen)" : x->driver->s_name, x->samplerate,
         static_cast<long>(x->vectorsize), static_cast<long>(x->iovs), x->float32 ? "32-bit" : "64-bit", routines,
         static_cast<long>(s_engine.objects.size()));
}

void engine_getsr(t_dspengine *x, double *sr)
{
    if (sr)
        *sr = x->samplerate;
}

bool set_samplerate(t_dspengine *x, double sr)
{
    if (!(sr > 0)) {
        error("dsp: sample rate %g must be above 0", sr);
        return false;
    }
    if (sr == x->samplerate)
        return true;
    x->samplerate = sr;
    s_engine.samplerate.store(sr);
    if (x->dspstate) {
        s_engine.restart = true;
        s_engine.dirty = true;
        later();
    }
    return true;
}

bool set_iovs(t_dspengine *x, t_atom_long n)
{
    if (n < 1 || n > 65536) {
        error("dsp: I/O vector size %ld outside 1 to 65536", static_cast<long>(n));
        return false;
    }
    if (n == x->iovs)
        return true;
    x->iovs = n;
    if (x->dspstate && wrapper_get()) {
        s_engine.restart = true;
        later();
    }
    return true;
}

// From the device: the rate and buffer size it runs at.
void engine_sr(t_dspengine *x, t_atom_long sr) { set_samplerate(x, static_cast<double>(sr)); }
void engine_iovs(t_dspengine *x, t_atom_long n) { set_iovs(x, n); }

// From the device: it stopped. When the engine did not ask, the device
// went away by itself; the engine is then off and lets it go later.
void engine_notifystopped(t_dspengine *x)
{
    if (s_engine.stopping || !x->dspstate)
        return;
    x->dspstate = 0;
    later();
}

long engine_audiothreadcount(t_dspengine *)
{
    std::lock_guard<std::mutex> lock(s_engine.wrapperlock);
    if (!s_engine.wrapper)
        return 1;
    return reinterpret_cast<t_ptr_int>(object_method(s_engine.wrapper, sym("audiothreadcount")));
}

void *engine_audiothreadjoin(t_dspengine *)
{
    std::lock_guard<std::mutex> lock(s_engine.wrapperlock);
    return s_engine.wrapper ? object_method(s_engine.wrapper, sym("audiothreadjoin")) : nullptr;
}

void engine_audiothreadleave(t_dspengine *, void *membership)
{
    std::lock_guard<std::mutex> lock(s_engine.wrapperlock);
    if (s_engine.wrapper)
        object_method(s_engine.wrapper, sym("audiothreadleave"), membership);
}

// The offline driver: renders the samples (in whole vectors, the rest owed
// to the next call) on the calling thread.
void engine_render(t_dspengine *x, t_atom_long samples)
{
    if (!x->dspstate || !is_nonrealtime(x->driver)) {
        error("dsp: render: the %s driver is not running", kNonRealTime);
        return;
    }
    if (samples <= 0)
        return;
    chain_refresh();
    std::lock_guard<std::recursive_mutex> lock(s_engine.chainlock);
    Chain *chain = s_engine.chain.get();
    if (!chain)
        return;
    const long vs = chain->vectorsize();
    long long owed = s_engine.carry + samples;
    for (; owed >= vs; owed -= vs)
        chain->run();
    s_engine.carry = static_cast<long>(owed);
}

// ---- Attributes ---------------------------------------------------------------------------------

t_kiv_err engine_driver_set(t_dspengine *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    t_symbol *driver = atom_getsym(av);
    if (driver == x->driver)
        return KIV_ERR_NONE;
    const bool running = x->dspstate != 0;
    engine_stop(x);
    x->driver = driver;
    if (running)
        engine_start(x);
    return KIV_ERR_NONE;
}

// A setting the chain is built with: a change builds it again.
void set_rebuilding(t_dspengine *x, t_atom_long &field, t_atom_long value)
{
    if (value == field)
        return;
    field = value;
    s_engine.dirty = true;
    if (x->dspstate)
        later();
}

t_kiv_err engine_dspstate_set(t_dspengine *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1)
        return KIV_ERR_GENERIC;
    if (atom_getlong(av))
        engine_start(x);
    else
        engine_stop(x);
    return KIV_ERR_NONE;
}

t_kiv_err engine_samplerate_set(t_dspengine *x, t_object *, long ac, t_atom *av)
{
    return ac >= 1 && set_samplerate(x, atom_getfloat(av)) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

t_kiv_err engine_vectorsize_set(t_dspengine *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1)
        return KIV_ERR_GENERIC;
    const t_atom_long n = atom_getlong(av);
    if (n < 1 || n > DSP_MAX_VECTOR) {
        error("dsp: vector size %ld outside 1 to %d", static_cast<long>(n), DSP_MAX_VECTOR);
        return KIV_ERR_GENERIC;
    }
    set_rebuilding(x, x->vectorsize, n);
    return KIV_ERR_NONE;
}

t_kiv_err engine_iovs_set(t_dspengine *x, t_object *, long ac, t_atom *av)
{
    return ac >= 1 && set_iovs(x, atom_getlong(av)) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

t_kiv_err engine_float32_set(t_dspengine *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1)
        return KIV_ERR_GENERIC;
    set_rebuilding(x, x->float32, atom_getlong(av) != 0);
    return KIV_ERR_NONE;
}

void engine_addattr(t_kivclass *c, const char *name, const char *type, method set, long offset)
{
    class_addattr(c, attr_offset_new(name, sym(type), 0, nullptr, set, offset));
}

void engine_makeclasses()
{
    using B = classbuild<t_dspengine>;
    auto b = B::make<nullptr, nullptr>("dsp");
    b.addmethod<engine_startmsg>("start");
    b.addmethod<engine_stopmsg>("stop");
    b.addmethod<engine_status>("status");
    b.addmethod<engine_getsr, A_CANT>("getsr");
    b.addmethod<engine_sr>("sr");
    b.addmethod<engine_iovs>("iovs");
    b.addmethod<engine_notifystopped, A_CANT>("notifystopped");
    b.addmethod<engine_audiothreadcount, A_CANT>("audiothreadcount");
    b.addmethod<engine_audiothreadjoin, A_CANT>("audiothreadjoin");
    b.addmethod<engine_audiothreadleave, A_CANT>("audiothreadleave");
    b.addmethod<engine_render>("render");
    t_kivclass *c = b.klass();
    engine_addattr(c, "driver", "symbol", B::setter<engine_driver_set>(), offsetof(t_dspengine, driver));
    engine_addattr(c, "attr_dspstate", "long", B::setter<engine_dspstate_set>(), offsetof(t_dspengine, dspstate));
    engine_addattr(c, "samplerate", "float64", B::setter<engine_samplerate_set>(),
                   offsetof(t_dspengine, samplerate));
    engine_addattr(c, "vectorsize", "long", B::setter<engine_vectorsize_set>(), offsetof(t_dspengine, vectorsize));
    engine_addattr(c, "iovectorsize", "long", B::setter<engine_iovs_set>(), offsetof(t_dspengine, iovs));
    engine_addattr(c, "float32", "long", B::setter<engine_float32_set>(), offsetof(t_dspengine, float32));
    b.registerclass("nobox");
    s_engine.engineclass = c;

    auto chain = classbuild<t_dspchain>::make<nullptr, nullptr>("dspchain");
    chain.registerclass("nobox");
    s_engine.chainclass = chain.klass();
}

void engine_quit(void *)
{
    t_dspengine *x = s_engine.engine;
    if (!x)
        return;
    engine_stop(x);
    wrapper_set(nullptr);
    chain_swap(nullptr);
    if (sym("dsp")->s_thing == &x->ob)
        sym("dsp")->s_thing = nullptr;
    qelem_free(s_engine.check);
    s_engine.check = nullptr;
    object_free(s_engine.clock);
    s_engine.clock = nullptr;
    object_free(s_engine.chainobject);
    s_engine.chainobject = nullptr;
    s_engine.engine = nullptr;
    object_free(x);
}

}  // namespace

void engine_objectadded(t_pxobject *x)
{
    auto *record = static_cast<ObjectRecord *>(x->z_proxy);
    record->serial = ++s_engine.serial;
    s_engine.objects[record->serial] = x;
    s_engine.dirty = true;
    if (s_engine.engine && s_engine.engine->dspstate)
        later();
}

void engine_objectremoved(t_pxobject *x)
{
    auto *record = static_cast<ObjectRecord *>(x->z_proxy);
    s_engine.objects.erase(record->serial);
    s_engine.dirty = true;
    bool held;
    {
        std::lock_guard<std::recursive_mutex> lock(s_engine.chainlock);
        held = s_engine.chain && s_engine.chain->holds(x);
    }
    if (held)
        chain_swap(nullptr);
    if (s_engine.engine && s_engine.engine->dspstate)
        later();
}

double engine_samplerate() { return s_engine.samplerate.load(); }

}  // namespace dsp

extern "C" void z_sysinit(long) noexcept
{
    using namespace dsp;
    if (s_engine.engine)
        return;
    if (!s_engine.engineclass)
        engine_makeclasses();
    standins_initclasses();
    auto *x = static_cast<t_dspengine *>(object_alloc(s_engine.engineclass));
    if (!x)
        return;
    x->driver = sym("");
    x->samplerate = s_engine.samplerate.load();
    x->vectorsize = kDefaultVector;
    x->iovs = kDefaultIOVector;
    s_engine.chainobject = static_cast<t_object *>(object_alloc(s_engine.chainclass));
    s_engine.check = qelem_new(x, classbuild<t_dspengine>::entry<engine_check, A_CANT>().fn);
    s_engine.clock = clock_new(x, classbuild<t_dspengine>::entry<engine_tick, A_CANT>().fn);
    s_engine.engine = x;
    s_engine.dirty = true;
    sym("dsp")->s_thing = &x->ob;
    quittask_install(classbuild<t_dspengine>::entry<engine_quit, A_CANT>().fn, nullptr);
}
