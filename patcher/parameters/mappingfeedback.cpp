// MIDI feedback: a parameter with a MIDI mapping sends its value back to the
// controller, so that motorised faders and LED rings follow it. A change
// made by an incoming message is echoed 200 ms after the last message (a
// fader being moved is not fought while it moves); any other change at
// once. One feedback object per parameter name, kept by the mapping set.
//
// Threads: scheduling runs on the thread of the event or value change; the
// tick on its clock's thread. The set's outgoing lock guards the table and
// each object's copy of the record and message.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/object/classbuild.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/mapping_set.h"

struct t_parameter_map_outgoing {
    t_object ob;
    t_clock *clock;
    parameter_mapinfo record;
    t_midi_eventnotification message;
    std::mutex *lock;  // the set's outgoing lock
};

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

std::atomic<const t_parameter_map_midiout *> s_midiout{nullptr};
t_kivclass *s_outgoing_class = nullptr;

void outgoing_tick(t_parameter_map_outgoing *x);

void *outgoing_new_method() { return nullptr; }

void outgoing_free(t_parameter_map_outgoing *x)
{
    if (x->clock)
        object_free(x->clock);
}

t_kivclass *outgoing_class()
{
    // Made at the first set's start-up on the main thread (initclass below).
    return s_outgoing_class;
}

t_parameter_map_outgoing *outgoing_new(std::mutex *lock)
{
    if (!outgoing_class())
        return nullptr;
    auto *x = static_cast<t_parameter_map_outgoing *>(object_alloc(outgoing_class()));
    if (!x)
        return nullptr;
    x->clock = clock_new_typed<outgoing_tick>(x);
    x->lock = lock;
    return x;
}

// The message a parameter's feedback starts from when a value change (not
// a message) makes its object.
t_midi_eventnotification template_for(t_symbol *srcname)
{
    t_midi_eventnotification m{};
    const char *s = srcname ? srcname->s_name : "";
    long number = 0, channel = 0;
    char kind[32] = {};
    if (std::sscanf(s, "%ld.%31[^.].%ld.chan", &number, kind, &channel) == 3) {
        m.channel = channel;
        m.data1 = static_cast<unsigned char>(number & 127);
        if (!std::strcmp(kind, "ctrl") || !std::strcmp(kind, "ctrl14")) {
            m.kind = static_cast<char>(176);
        } else if (!std::strcmp(kind, "note")) {
            m.kind = static_cast<char>(144);
            m.data2 = 64;
        }
    } else if (std::sscanf(s, "bend.%ld.chan", &channel) == 1) {
        m.channel = channel;
        m.kind = static_cast<char>(224);
        m.data2 = 64;
    }
    return m;
}

t_parameter_map_outgoing *outgoing_of(t_parameter_map *x, const parameter_mapinfo *r, bool from_template)
{
    auto it = x->outgoing->find(r->dstname);
    if (it != x->outgoing->end())
        return it->second;
    t_parameter_map_outgoing *o = outgoing_new(x->outgoing_lock);
    if (!o)
        return nullptr;
    if (from_template)
        o->message = template_for(r->srcname);
    (*x->outgoing)[r->dstname] = o;
    return o;
}

bool inside_own_tick(t_parameter_map_outgoing *o)
{
    for (t_eventcontext *c = eventcontext_get(); c; c = c->previous)
        if (c->kind == EVENTCONTEXT_KIND_SCHEDULER && c->object == &o->ob)
            return true;
    return false;
}

long round_half_away(double v) { return std::lround(v); }

void outgoing_tick(t_parameter_map_outgoing *x)
{
    parameter_mapinfo r;
    t_midi_eventnotification m;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        r = x->record;
        m = x->message;
    }
    long ac = 0;
    t_atom *av = nullptr;
    bool ok = parameter_api_getnormalizedvalue(r.patcher, r.dstname, &ac, &av) == 0 && ac > 0 && av;
    double v = ok ? atom_getfloat(av) : 0;
    sysmem_freeptr(av);
    if (!ok)
        return;
    if (std::fabs(v) <= kEpsilon)
        v = 0;
    if (v != 0 && std::fabs(r.scale - 1) > kEpsilon)
        v = std::exp(std::log(v) * (1 / r.scale));
    const char *s = r.srcname ? r.srcname->s_name : "";
    unsigned char out[2][3] = {};
    long count = 0;
    long n = 0;
    if (std::strstr(s, ".ctrl.")) {
        out[0][0] = 176;
        out[0][1] = m.data1;
        out[0][2] = static_cast<unsigned char>(round_half_away(v * 127) & 127);
        count = 1;
    } else if (std::strstr(s, ".note.")) {
        out[0][0] = 144;
        out[0][1] = m.data1;
        out[0][2] = m.data2;
        count = 1;
    } else if (std::strncmp(s, "bend.", 5) != 0 && std::strstr(s, ".ctrl14.") && std::sscanf(s, "%ld", &n) == 1) {
        long wide = round_half_away(v * 16383);
        out[0][0] = 176;
        out[0][1] = static_cast<unsigned char>(n & 127);
        out[0][2] = static_cast<unsigned char>((wide >> 7) & 127);
        out[1][0] = 176;
        out[1][1] = static_cast<unsigned char>((n + 32) & 127);
        out[1][2] = static_cast<unsigned char>(wide & 127);
        count = 2;
    } else if (std::strncmp(s, "bend.", 5) == 0) {
        long wide = round_half_away(v * 16383);
        out[0][0] = 224;
        out[0][1] = static_cast<unsigned char>(wide & 127);
        out[0][2] = static_cast<unsigned char>((wide >> 7) & 127);
        count = 1;
    }
    const t_parameter_map_midiout *hooks = s_midiout.load(std::memory_order_acquire);
    if (count && hooks && hooks->send)
        hooks->send(out, count, m.channel);
}

}  // namespace

void parameter_map_outgoing_initclass()
{
    if (s_outgoing_class)
        return;
    auto b = classbuild<t_parameter_map_outgoing>::make<outgoing_new_method, outgoing_free>(
        "parameter_map_midievent_outgoing");
    b.registerclass("nobox");
    s_outgoing_class = b.klass();
}

void parameter_map_outgoing_freeall(t_parameter_map *x)
{
    if (!x->outgoing)
        return;
    for (auto &entry : *x->outgoing)
        object_free(entry.second);
    x->outgoing->clear();
}

extern "C" void parameter_map_set_midiout(const t_parameter_map_midiout *hooks) noexcept
{
    s_midiout.store(hooks, std::memory_order_release);
}

bool parameter_map_feedback_possible()
{
    const t_parameter_map_midiout *hooks = s_midiout.load(std::memory_order_acquire);
    return hooks && hooks->has_outgoing && hooks->has_outgoing() != 0;
}

void parameter_map_midi_openports()
{
    const t_parameter_map_midiout *hooks = s_midiout.load(std::memory_order_acquire);
    if (hooks && hooks->openports)
        hooks->openports();
}

void parameter_map_feedback_schedule(t_parameter_map *x, const parameter_mapinfo *r,
                                     const t_midi_eventnotification *m)
{
    if (!x || !r || !m)
        return;
    std::lock_guard<std::mutex> hold(*x->outgoing_lock);
    t_parameter_map_outgoing *o = outgoing_of(x, r, false);
    if (!o)
        return;
    o->record = *r;
    o->message = *m;
    clock_fdelay(o->clock, 200);
}

namespace {

// Schedules the feedback of a parameter whose value changed, the record as
// found in the table.
void feedback_now(t_parameter_map *x, const parameter_mapinfo &r)
{
    std::lock_guard<std::mutex> hold(*x->outgoing_lock);
    t_parameter_map_outgoing *o = outgoing_of(x, &r, true);
    if (!o)
        return;
    o->record = r;
    if (!inside_own_tick(o))
        clock_fdelay(o->clock, 0);
}

}  // namespace

// Called inside the parameter's value write, under its current-value
// region, while a mapped event that drives a parameter holds the table's
// read lock around that write: so the table is only tried here, never
// waited for, and the two locks cannot be taken in both orders. While an
// edit holds the table the look-up is left to a tick of its own, outside
// the region.
t_kiv_err parameter_map_valueof_set(t_object *obj, t_symbol *dstname)
{
    if (!parameter_map_feedback_possible())
        return 0;
    t_parameter_map *x = parameter_map_get(obj, false);
    t_parameter_map *table = x ? parameter_map_get(x->patcher, false) : nullptr;
    if (!table)
        return 0;
    parameter_mapinfo r{};
    int found = parameter_map_trylookup(table, gensym("midi"), dstname, &r);
    if (found > 0) {
        feedback_now(x, r);
    } else if (found < 0 && x->feedbackretry) {
        std::lock_guard<std::mutex> hold(*x->outgoing_lock);
        if (std::find(x->retrynames->begin(), x->retrynames->end(), dstname) == x->retrynames->end())
            x->retrynames->push_back(dstname);
        clock_fdelay(x->feedbackretry, 0);
    }
    return 0;
}

void parameter_map_feedback_retry(t_parameter_map *x)
{
    std::vector<t_symbol *> names;
    {
        std::lock_guard<std::mutex> hold(*x->outgoing_lock);
        names.swap(*x->retrynames);
    }
    for (t_symbol *name : names) {
        parameter_mapinfo r{};
        if (parameter_map_lookup(x->patcher, gensym("midi"), name, &r))
            feedback_now(x, r);
    }
}
