// Events that drive mappings: MIDI messages and computer keys become source
// events, every mapping set is offered each one, and a set either learns a
// new mapping from it (in mapping mode, with a box as the learning focus)
// or drives the parameters mapped to its source through the pickup,
// relative, trigger, step and exponent settings of each mapping.
//
// Threads: MIDI events come on the thread that serves MIDI input (the
// scheduler thread, or the main thread without overdrive), keys on the main
// thread. Each set is driven under its read lock; a mapping learned off the
// main thread is stored at once and recorded as an undo step later.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/clock.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/rect.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/mapping_set.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

t_symbol *S(const char *text) { return gensym(text); }

bool is_zero(double v) { return std::fabs(v) <= kEpsilon; }

// The last controller message below 32, kept to pair a following 32-63
// controller into a 14-bit event. One process-wide record: MIDI input is
// served by one thread at a time.
struct LastController {
    bool valid = false;
    t_midi_eventnotification event{};
};
LastController s_last;

t_symbol *fmt(const char *format, long a, long b, long c) __attribute__((format(printf, 1, 0)));
t_symbol *fmt(const char *format, long a, long b, long c)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return gensym(text);
}

t_symbol *midi_name(const char *kind, long number, long channel, long port)
{
    char pattern[64];
    if (port)
        std::snprintf(pattern, sizeof pattern, "%%ld.%s.%%ld.chan.%%ld.port.midi", kind);
    else
        std::snprintf(pattern, sizeof pattern, "%%ld.%s.%%ld.chan.midi", kind);
    return fmt(pattern, number, channel, port);
}

t_symbol *bend_name(long channel, long port)
{
    char text[96];
    if (port)
        std::snprintf(text, sizeof text, "bend.%ld.chan.%ld.port.midi", channel, port);
    else
        std::snprintf(text, sizeof text, "bend.%ld.chan.midi", channel);
    return gensym(text);
}

// ---- Reading a parameter -------------------------------------------------------------------

bool read_value(t_object *patcher, t_symbol *name, double *out, bool normalised)
{
    long ac = 0;
    t_atom *av = nullptr;
    t_kiv_err err = normalised ? parameter_api_getnormalizedvalue(patcher, name, &ac, &av)
                               : parameter_api_getvalue(patcher, name, &ac, &av);
    bool ok = err == 0 && ac > 0 && av;
    if (ok)
        *out = atom_getfloat(av);
    sysmem_freeptr(av);
    return ok;
}

// ---- The modes -----------------------------------------------------------------------------

// Pickup: true when the mapping goes on with *f (maybe moved towards the
// parameter), false when it is skipped. The record's last input becomes the
// control's own value either way.
bool pickup(parameter_mapinfo *r, double *f)
{
    std::atomic_ref<double> lastref(r->lastinput);
    double last = lastref.load(std::memory_order_relaxed);
    double in = *f;
    lastref.store(in, std::memory_order_relaxed);
    double cur = 0;
    t_param_hub_apiinfo info{};
    if (!read_value(r->patcher, r->dstname, &cur, true) || parameter_api_getinfo(r->patcher, r->dstname, &info) != 0)
        return false;
    double span = info.mmax - info.mmin;
    auto norm = [span, &info](double v) { return is_zero(span) ? 0.0 : std::clamp((v - info.mmin) / span, 0.0, 1.0); };
    double nmin = norm(r->min), nmax = norm(r->max);
    double v = is_zero(nmax - nmin) ? 0.0 : std::clamp((cur - nmin) / (nmax - nmin), 0.0, 1.0);
    if (std::fabs(last - v) <= kEpsilon || std::fabs(in - v) <= kEpsilon || ((last - v) < 0) != ((in - v) < 0))
        return true;
    if (r->pickup == 1)
        return false;
    double w = std::fabs(in - v);
    double w2 = (0.1 * w + 0.9) * 0.9;
    if (std::fabs(in - last) <= kEpsilon)
        *f = 0.9 * v + 0.09999999999999998 * in;
    else if (in > last)
        *f = v > in ? v + 0.002 : w2 * v + (1 - w2) * in;
    else
        *f = in > v ? v - 0.002 : w2 * v + (1 - w2) * in;
    return true;
}

// The delta of an encoder byte in the record's relative mode, 0 for none.
long relative_delta(int32_t mode, long n)
{
    switch (mode) {
    case 1:
        if (n >= 1 && n <= 6)
            return n;
        if (n >= 122 && n <= 127)
            return n - 128;
        return 0;
    case 2:
        return (n >= 58 && n <= 63) || (n >= 65 && n <= 70) ? n - 64 : 0;
    case 3:
        return (n >= 10 && n <= 15) || (n >= 17 && n <= 22) ? n - 16 : 0;
    default:
        return 0;
    }
}

// Relative: the parameter's current value moved by the encoder's step, as a
// normalized input. The position is taken along min to max, so an inverted
// mapping turns the other way as its absolute use does; the exponent is
// not undone (the step is small and the output step applies it again).
bool relative(const parameter_mapinfo *r, long n, double *f)
{
    long d = relative_delta(r->relative, n);
    if (!d)
        return false;
    double cur = 0;
    if (!read_value(r->patcher, r->dstname, &cur, false))
        return true;
    double lo = std::min(r->min, r->max), hi = std::max(r->min, r->max);
    cur = std::clamp(cur, lo, hi);
    double range = hi - lo;
    long mag = (std::labs(d) - 1) * 4;
    double step = static_cast<double>(mag ? mag : 1) * (d < 0 ? -1 : 1);
    if (range <= 1)
        step *= 0.01;
    else if (range <= 20)
        step *= 0.1;
    if (is_zero(range)) {
        *f = 0;
        return true;
    }
    double pos = (cur - lo) / range;
    if (r->min > r->max)
        pos = 1 - pos;
    *f = std::clamp(pos + step / range, 0.0, 1.0);
    return true;
}

}  // namespace

// ---- Output functions ----------------------------------------------------------------------

double parameter_map_scale(const parameter_mapinfo *r, double f)
{
    double c = is_zero(f) ? 0.0 : f;
    if (r->steps == 1) {
        c = c > 0 ? 1.0 : c;
    } else if (r->steps > 1) {
        double unit = 1.0 / static_cast<double>(r->steps);
        c = std::round(c / unit) * unit;
    }
    if (c != 0 && std::fabs(r->scale - 1) > kEpsilon)
        c = std::exp(std::log(c) * r->scale);
    return r->min + (r->max - r->min) * c;
}

namespace {

long toggle(const parameter_mapinfo *r, double *out, bool zero)
{
    double cur = 0;
    if (zero || !read_value(r->patcher, r->dstname, &cur, false))
        return -1;
    *out = std::fabs(cur - r->min) < std::fabs(cur - r->max) ? r->max : r->min;
    return 0;
}

long cycle(const parameter_mapinfo *r, double *out, bool zero)
{
    t_param_hub_apiinfo info{};
    double cur = 0;
    if (zero || parameter_api_getinfo(r->patcher, r->dstname, &info) != 0 ||
        !read_value(r->patcher, r->dstname, &cur, false))
        return -1;
    if (info.type == 0)
        return toggle(r, out, zero);
    if (info.type != 1 && info.type != 2)
        return -1;
    if (std::fabs(r->min - r->max) <= kEpsilon)
        *out = cur;
    else if (r->min < r->max)
        *out = cur + 1 > r->max ? r->min : cur + 1;
    else
        *out = cur - 1 < r->max ? r->min : cur - 1;
    return 0;
}

}  // namespace

long parameter_map_default_trigger(const parameter_mapinfo *r, double *out, double f)
{
    bool zero = is_zero(f);
    double cur = 0;
    switch (r->trigger) {
    case 0:
        return toggle(r, out, zero);
    case 1:
        *out = zero ? r->min : r->max;
        return 0;
    case 2:
        return cycle(r, out, zero);
    case 3:
        if (zero || !read_value(r->patcher, r->dstname, &cur, false))
            return -1;
        *out = cur;
        return 0;
    default:
        return -1;
    }
}

namespace {

// Whether the source name is a controller's or the pitch bend's. One event
// asks this of every mapping it drives, all of one name: the last answer is
// kept per thread (symbols live as long as the program, so it stays right).
bool scaled_midi_name(t_symbol *srcname)
{
    thread_local t_symbol *last = nullptr;
    thread_local bool last_scaled = false;
    if (srcname && srcname == last)
        return last_scaled;
    const char *s = srcname ? srcname->s_name : "";
    bool scaled = std::strstr(s, ".ctrl.") || std::strstr(s, ".ctrl14.") || std::strncmp(s, "bend.", 5) == 0;
    if (srcname) {
        last = srcname;
        last_scaled = scaled;
    }
    return scaled;
}

}  // namespace

long parameter_map_source_midi_custommap(t_object *, const parameter_mapinfo *r, double f, double *out)
{
    if (scaled_midi_name(r->srcname)) {
        *out = parameter_map_scale(r, f);
        return 0;
    }
    return parameter_map_default_trigger(r, out, f);
}

long parameter_map_source_key_custommap(t_object *, const parameter_mapinfo *r, double f, double *out)
{
    return parameter_map_default_trigger(r, out, f);
}

// ---- Views ---------------------------------------------------------------------------------

namespace {

struct ViewMessage {
    t_symbol *message;
    long on;
    t_symbol *srctype;
    t_jrgba colour;
    t_object *box;
    bool with_box;
};

long tell_views(t_object *patcher, void *arg)
{
    auto *m = static_cast<ViewMessage *>(arg);
    for (t_object *view = jpatcher_get_firstview(patcher); view; view = patcherview_get_nextview(view)) {
        if (m->with_box)
            object_method(view, m->message, m->box);
        else
            object_method(view, m->message, reinterpret_cast<void *>(static_cast<t_ptr_int>(m->on)), m->srctype,
                          &m->colour);
    }
    return 0;
}

long ask_focus(t_object *patcher, void *arg)
{
    t_object *view = jpatcher_get_firstview(patcher);
    if (!view || !zgetfn(view, S("getlearningfocusbox")))
        return 0;
    auto *box = static_cast<t_object *>(object_method(view, S("getlearningfocusbox")));
    if (!box)
        return 0;
    *static_cast<t_object **>(arg) = box;
    return 1;
}

t_object *learning_focus(t_object *patcher)
{
    t_object *box = nullptr;
    jpatcher_traverse(patcher, ask_focus, &box, nullptr);
    return box;
}

// The parameter name of the focus box, asked of the views on the main
// thread and kept for events on other threads.
t_symbol *focus_name(t_parameter_map *x)
{
    if (!systhread_ismainthread())
        return x->focusname.load(std::memory_order_acquire);
    t_object *box = learning_focus(x->patcher);
    t_symbol *name = box ? parameter_api_getparamname(x->patcher, box) : nullptr;
    x->focusname.store(name, std::memory_order_release);
    return name;
}

bool in_plugin_host(t_parameter_map *x)
{
    t_param_hub *hub = param_hub_cast(jpatcher_gethub(x->patcher, 0));
    return hub && hub->plugdevice && object_classname(hub->plugdevice) == S("kivtilde_plugdevice");
}

// ---- One set, one event --------------------------------------------------------------------

bool same_source(const parameter_map_sourceevent *e, t_symbol *stored)
{
    if (stored == e->srcname)
        return true;
    t_parameter_map_source *src = e->source;
    if (!src || !src->isequal)
        return false;
    return object_method(src->implementation, S("isequal"), stored, e->srcname) != nullptr;
}

// Learning; true when the event was used up here (learned, deleted, or a
// delete request), false when it goes on to drive.
bool learn(t_parameter_map *x, parameter_map_sourceevent *e)
{
    static t_symbol *const deletekey = S("0.modifiers.-7.code.key");
    bool deleting = e->srctype == S("key") && e->srcname == deletekey;
    if (!deleting && e->srctype != x->mappingsrctype)
        return false;
    t_symbol *dstname = focus_name(x);
    if (!dstname)
        return false;
    if (deleting) {
        t_symbol *type = x->mappingsrctype;
        if (type && parameter_map_ismapped(x->patcher, type, dstname) &&
            parameter_map_deletemap_forsource(x->patcher, type, dstname) == 0)
            e->handled |= 1;
        return true;
    }
    parameter_mapinfo old{};
    if (parameter_map_lookup(x->patcher, e->srctype, dstname, &old)) {
        if (same_source(e, old.srcname))
            return false;
        parameter_mapinfo copy = old;
        copy.srcname = e->srcname;
        copy.flags = e->flags;
        parameter_map_docreate(x->patcher, &copy);
        e->handled |= 1;
        return true;
    }
    t_param_hub_apiinfo info{};
    if (parameter_map_global_verify_srctype(e->srctype) && e->srcname && *e->srcname->s_name && *dstname->s_name &&
        parameter_api_verify_paramname(x->patcher, dstname) &&
        parameter_api_getinfo(x->patcher, dstname, &info) == 0) {
        parameter_mapinfo r{};
        r.patcher = x->patcher;
        r.srctype = e->srctype;
        r.srcname = e->srcname;
        r.dstname = dstname;
        r.min = info.mmin;
        r.max = info.mmax;
        r.scale = 1;
        r.flags = e->flags;
        r.active = 1;
        parameter_map_docreate(x->patcher, &r);
    }
    e->handled |= 1;
    return true;
}

using custommap_fn = long (*)(t_object *, const parameter_mapinfo *, double, double *);

// hub: the hub of the record's patcher, found once per event and patcher.
void drive_one(t_parameter_map *x, parameter_map_sourceevent *e, parameter_mapinfo *r, t_object *hub)
{
    double f = e->value;
    if (r->pickup == 1 || r->pickup == 2) {
        if (!pickup(r, &f))
            return;
    } else {
        std::atomic_ref<double>(r->lastinput).store(f, std::memory_order_relaxed);
    }
    if ((r->flags & PARAMETER_MAP_FLAG_MIDI) && r->relative != 0 && !relative(r, atom_getlong(&e->raw), &f))
        return;
    double out = 0;
    if (e->source && e->source->custommap) {
        // Through the generic function type: the method was registered at this type.
        auto fn = reinterpret_cast<custommap_fn>(reinterpret_cast<void (*)()>(e->source->custommap));
        if (fn(e->source->implementation, r, f, &out) != 0) {
            e->handled |= 1;
            return;
        }
    } else {
        out = parameter_map_scale(r, f);
    }
    static t_symbol *const midi = S("midi");
    if (param_api_setvalue_inhub(hub, r->dstname, out, &r->hubslot) == 0 && r->srctype == midi && e->midi &&
        parameter_map_feedback_possible())
        parameter_map_feedback_schedule(x, r, e->midi);
    e->handled |= 1;
}

const SourceRefs *find_source(t_parameter_map *x, t_symbol *srctype, t_symbol *srcname)
{
    const SourceRefs *c = x->cached.load(std::memory_order_acquire);
    if (c && c->srctype == srctype && c->srcname == srcname)
        return c;
    TypeEntry *t = parameter_map_typeentry(x, srctype, false);
    if (!t)
        return nullptr;
    auto it = t->sources.find(srcname);
    if (it == t->sources.end())
        return nullptr;
    x->cached.store(&it->second, std::memory_order_release);
    return &it->second;
}

}  // namespace

void parameter_map_event(t_parameter_map *x, parameter_map_sourceevent *e)
{
    if (!x || !e || !x->patcher)
        return;
    // A set in the plug-in host's form takes no events. Finding that out
    // asks the patcher for its hub, the dearest step here: it is asked only
    // of a set that would learn or drive, not of every set an event passes.
    if (x->mappingmode && (in_plugin_host(x) || learn(x, e)))
        return;
    MapReadLock guard(x);
    if (x->types.empty())
        return;
    const SourceRefs *refs = find_source(x, e->srctype, e->srcname);
    if (!refs || (!x->mappingmode && in_plugin_host(x)))
        return;
    t_object *patcher = nullptr, *hub = nullptr;
    for (parameter_mapinfo *r : refs->records) {
        if (!r->active)
            continue;
        if (!patcher || r->patcher != patcher) {
            patcher = r->patcher;
            hub = param_api_hub(patcher);
        }
        drive_one(x, e, r, hub);
    }
}

namespace {

void offer_one(t_parameter_map *x, void *e) { parameter_map_event(x, static_cast<parameter_map_sourceevent *>(e)); }

// Every parameter the event sets through one hub takes one reading of the time.
void offer(parameter_map_sourceevent *e)
{
    ParamEventTime time;
    parameter_map_forall(offer_one, e);
}

}  // namespace

// ---- MIDI ----------------------------------------------------------------------------------

extern "C" void parameter_map_global_midievent(void *p)
{
    auto *m = static_cast<t_midi_eventnotification *>(p);
    if (!m)
        return;
    long type = m->kind;
    if (type != 0 && type != 1 && type != 3 && type != 6)
        return;
    long value = type == 0 ? 0 : m->data2;
    long channel = static_cast<long>(m->channel), port = m->abbrev;
    t_symbol *name = nullptr;
    double v = 0;
    int32_t flags = 0;
    if (type == 3) {
        long number = m->data1;
        long msb = -1;
        if (number >= 32 && number <= 63 && s_last.valid && s_last.event.port == m->port &&
            s_last.event.abbrev == m->abbrev && s_last.event.data1 == number - 32) {
            msb = s_last.event.data2;
            number -= 32;
        }
        if (msb < 0 && number < 32) {
            s_last.event = *m;
            s_last.valid = true;
        } else {
            s_last.valid = false;
        }
        if (msb >= 0) {
            name = midi_name("ctrl14", number, channel, port);
            v = static_cast<double>((msb & 127) * 128 + (m->data2 & 127)) / 16383.0;
        } else {
            name = midi_name("ctrl", number, channel, port);
            v = m->data2 / 127.0;
        }
    } else {
        s_last.valid = false;
        if (type == 6) {
            name = bend_name(channel, port);
            v = static_cast<double>((m->data2 & 127) * 128 + (m->data1 & 127)) / 16383.0;
        } else {
            name = midi_name("note", m->data1, channel, port);
            v = value ? 1.0 : 0.0;
            flags = PARAMETER_MAP_FLAG_SWITCH;
        }
    }
    t_parameter_map_source *src = parameter_map_global_source(S("midi"));
    if (!src)
        return;
    parameter_map_sourceevent e{};
    e.srctype = S("midi");
    e.srcname = name;
    e.midi = m;
    atom_setlong(&e.raw, value);
    e.value = v;
    e.source = src;
    e.flags = src->flags | flags;
    offer(&e);
}

// ---- Keys ----------------------------------------------------------------------------------

void parameter_map_key_event(t_symbol *message, const t_atom_long *record)
{
    bool down = message == S("key");
    if ((!down && message != S("keyup")) || !record)
        return;
    t_parameter_map_source *src = parameter_map_global_source(S("key"));
    if (!src)
        return;
    long character = static_cast<long>(record[0]);
    long code = static_cast<long>(record[3] < 0 ? record[3] : record[1]);
    long modifiers = static_cast<long>(record[2] & 15);
    parameter_map_sourceevent e{};
    e.srctype = S("key");
    e.srcname = fmt("%ld.modifiers.%ld.code.key", modifiers, code, 0);
    atom_setlong(&e.raw, down ? 1 : 0);
    e.value = down ? 1.0 : 0.0;
    e.source = src;
    e.flags = src->flags;
    offer(&e);
    if (e.handled & 1)
        return;
    e.srcname = fmt("%ld.char.key", character, 0, 0);
    offer(&e);
}

// ---- Mapping mode --------------------------------------------------------------------------

t_kiv_err parameter_map_enablemapping(t_parameter_map *x, t_symbol *srctype, long on)
{
    if (!x)
        return -1;
    t_parameter_map_source *src = srctype ? parameter_map_global_source(srctype) : nullptr;
    if (on && !src)
        return -1;
    x->mappingmode = on ? 1 : 0;
    x->mappingsrctype = on ? srctype : nullptr;
    if (on) {
        focus_name(x);
        if (x->focusclock)
            clock_fdelay(x->focusclock, 100);
    } else {
        if (x->focusclock)
            clock_unset(x->focusclock);
        x->focusname.store(nullptr, std::memory_order_release);
    }
    if (on && srctype == S("midi"))
        parameter_map_midi_openports();
    ViewMessage m{S("mappingenabled"), on ? 1 : 0, x->mappingsrctype, {1, 0, 0, 1}, nullptr, false};
    if (on && src)
        m.colour = t_jrgba{src->red, src->green, src->blue, 1};
    jpatcher_traverse(x->patcher, tell_views, &m, nullptr);
    if (on)
        object_notify(x, S("updatefilter"), srctype);
    return 0;
}

void parameter_map_focus_tick(t_parameter_map *x)
{
    if (!x->mappingmode)
        return;
    focus_name(x);
    clock_fdelay(x->focusclock, 100);
}

extern "C" t_kiv_err parameter_map_mappingenabled(t_object *o, t_symbol *srctype, long on) noexcept
{
    return parameter_map_enablemapping(parameter_map_get(o, true), srctype, on);
}

void parameter_map_setlearning_forparameter(t_object *o, t_symbol *dstname)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x || !x->mappingmode)
        return;
    // No name clears the learning box.
    t_object *box = dstname ? parameter_api_box_fromparamname(x->patcher, dstname) : nullptr;
    ViewMessage m{S("setlearningfocusbox"), 0, nullptr, {}, box, true};
    jpatcher_traverse(x->patcher, tell_views, &m, nullptr);
}
