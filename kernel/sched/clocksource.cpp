// Clock sources: the table of sources by name, the source "internal" that
// runs a transport from its scheduler, placeholder sources that outside
// code fills in, switching a transport's source, the notifications a
// source drives its transports with, and the host synchronisation record.
#include <cmath>

#include "kernel/object/classbuild.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/itm_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"

namespace {

// Answers a transport's questions about position, running state, tempo, time signature and sample
// rate by calling function pointers held in the source it is assigned to. The itm_source_
// functions make those calls and replace unusable answers, so other code should ask through them.
// Control also flows the other way: an outside source sends notifications, and itm_notify turns
// them into seeks, attribute changes and starts or stops. itm_clocksource_init has to run before a
// source can be made or found. itm_syncproc gathers the same answers into one record for a host.
constexpr double kFallbackTempo = 120.0;
constexpr double kFallbackSr = 44100.0;
// Positive and finite, so it passes the check in itm_source_tempo: a transport on a source nobody
// has filled in reports 127, not the fallback 120.
constexpr double kPlaceholderTempo = 127.0;
constexpr t_atom_long kSyncFlags = 0x1e;

// Process-wide state of clock sources: made once by itm_initclass on the
// main thread; sources are added to the table on demand and never removed.
struct ClockSourceState {
    t_kivclass *cls = nullptr;
    t_hashtab *table = nullptr;               // name -> source
    t_itm_clocksource *internal = nullptr;
    // The same object as internal after itm_clocksource_init, or null if that source could not be
    // made.
    t_itm_clocksource *deflt = nullptr;
    t_symbol *defaultname = nullptr;
};

ClockSourceState s_cs;

// ---- The internal source -------------------------------------------------------------

void internal_getticks(t_itm_clocksource *, t_itm *x, double *ticks)
{
    // Inside an event the stored tick is reported instead of the clock. Otherwise elapsed
    // milliseconds are scaled and added to the anchor: with anchortime 1000, anchorticks 960,
    // ticksperms 0.96 and a current time of 1500, the result is 500 * 0.96 + 960 = 1440. A stopped
    // transport stays at its anchor.
    if (x->eventtick != 0 && itm_inevent(x))
        *ticks = x->eventtick;
    else if (x->running)
        *ticks = (itm_now(x) - x->anchortime) * x->ticksperms + x->anchorticks;
    else
        *ticks = x->anchorticks;
}

long internal_getstate(t_itm_clocksource *, t_itm *x) { return x->running; }

void internal_gettempo(t_itm_clocksource *, t_itm *x, double *tempo) { *tempo = x->internaltempo; }

void internal_gettimesignature(t_itm_clocksource *, t_itm *x, long *num, long *denom)
{
    *num = x->num;
    *denom = x->denom;
}

// The audio engine bound to "dsp" answers "getsr"; without one the rate
// stays as the caller set it.
void internal_getsr(t_itm_clocksource *, t_itm *, double *sr)
{
    // itm_source_sr presets the rate to 0, so leaving it untouched here ends in kFallbackSr.
    t_object *dsp = gensym("dsp")->s_thing;
    if (dsp && object_isvalid(dsp))
        object_method(dsp, gensym("getsr"), sr);
}

// ---- Placeholders ----------------------------------------------------------------------

void placeholder_getticks(t_itm_clocksource *, t_itm *, double *ticks) { *ticks = 0; }

long placeholder_getstate(t_itm_clocksource *, t_itm *) { return 0; }

void placeholder_gettempo(t_itm_clocksource *, t_itm *, double *tempo) { *tempo = kPlaceholderTempo; }

void placeholder_gettimesignature(t_itm_clocksource *, t_itm *, long *num, long *denom)
{
    *num = 4;
    *denom = 4;
}

// Makes a source that answers every query with fixed placeholder values, so it can be assigned
// before outside code supplies the real functions. The pointers are set before the table entry is
// stored, so a lookup finds a source that can already be called.
t_itm_clocksource *clocksource_make(t_symbol *name)
{
    if (!s_cs.cls)
        return nullptr;
    auto *cs = static_cast<t_itm_clocksource *>(object_alloc(s_cs.cls));
    if (!cs)
        return nullptr;
    cs->getticks = placeholder_getticks;
    cs->getstate = placeholder_getstate;
    cs->name = name;
    cs->gettempo = placeholder_gettempo;
    cs->gettimesignature = placeholder_gettimesignature;
    // The rate comes from the audio engine and not from the source, so placeholders share the
    // internal function.
    cs->getsr = internal_getsr;
    // Registered under a fresh symbol; finding a source by its own name goes through the table.
    object_register(gensym("nobox"), symbol_unique(), cs);
    hashtab_storeflags(s_cs.table, name, cs, HASHTAB_FLAG_DATA);
    return cs;
}

// ---- Notifications -------------------------------------------------------------------

// Running-state update from the source: start (non-null data) or stop.
void notify_updatestate(t_itm *x, void *data)
{
    // Comes before running changes, because internal_getticks picks its formula by that flag:
    // until then a position read still follows the old state.
    itm_reanchor(x);
    if (data) {
        itm_setrates(x);
        x->running = 1;
        double p = itm_position(x);
        // Both ends are the same position, so this seek asks for no move.
        itm_seek(x, p, p);
        object_notify(x, gensym("start"), nullptr);
    } else {
        x->running = 0;
        // Cancels a pending clock so that it does not fire after the stop.
        clock_unset(x->regclock);
        object_notify(x, gensym("stop"), nullptr);
    }
}

void notify_tempo(t_itm *x, const double *tempo)
{
    if (tempo)
        object_attr_setfloat(x, gensym("tempo"), *tempo);
}

void notify_seek(t_itm *x, const double *fromto)
{
    if (fromto)
        itm_seek(x, fromto[0], fromto[1]);
}

void notify_timesig(t_itm *x, const t_itm_timesignature *ts)
{
    if (ts)
        itm_settimesignature_base(x, static_cast<long>(ts->numerator), static_cast<long>(ts->denominator),
                                  static_cast<long>(ts->originbar), ts->origintick);
}

void notify_mult(t_itm *x, const t_itm_notifymult *m)
{
    if (!m)
        return;
    // The state pointer is only tested for null: null stops the transport, anything else starts
    // it. The parts are applied in a fixed order: state, tempo, seek, then time signature.
    if (m->flags & ITM_NOTIFYMULT_STATE)
        notify_updatestate(x, m->state);
    if (m->flags & ITM_NOTIFYMULT_TEMPO)
        notify_tempo(x, &m->tempo);
    if (m->flags & ITM_NOTIFYMULT_SEEK) {
        // Packs the two fields into the from/to pair that notify_seek reads.
        double fromto[2] = {m->seekfrom, m->seekto};
        notify_seek(x, fromto);
    }
    if (m->flags & ITM_NOTIFYMULT_TIMESIG)
        notify_timesig(x, m->timesig);
}

// Notifications are applied on the transport's own scheduler thread only;
// a thread without a scheduler of its own reads the global one.
bool notify_thread_ok(t_itm *x)
{
    t_object *cur = scheduler_get();
    return cur == x->scheduler || cur == scheduler_getglobal();
}

}  // namespace

// ---- Shared with the transport files ---------------------------------------------------

void itm_clocksource_init()
{
    t_kivclass *c = classbuild<t_itm_clocksource>::make<nullptr, nullptr>("itm_clocksource").klass();
    if (!c)
        return;
    class_register(gensym("nobox"), c);
    // The class and the table must both be in place before clocksource_make is called, since it
    // uses them.
    s_cs.cls = c;
    s_cs.table = hashtab_new(0);
    t_symbol *name = gensym("internal");
    s_cs.internal = clocksource_make(name);
    if (t_itm_clocksource *cs = s_cs.internal) {
        cs->getticks = internal_getticks;
        cs->getstate = internal_getstate;
        cs->gettempo = internal_gettempo;
        cs->gettimesignature = internal_gettimesignature;
        cs->getsr = internal_getsr;
    }
    s_cs.deflt = s_cs.internal;
    s_cs.defaultname = name;
}

t_itm_clocksource *itm_clocksource_default() { return s_cs.deflt; }

t_symbol *itm_clocksource_defaultname() { return s_cs.defaultname ? s_cs.defaultname : gensym("internal"); }

// Recognised by its tick function, not by name or address; null counts as not internal.
bool itm_clocksource_isinternal(const t_itm_clocksource *cs) { return cs && cs->getticks == internal_getticks; }

long itm_source_state(t_itm *x)
{
    t_itm_clocksource *cs = x->source;
    return cs && cs->getstate ? cs->getstate(cs, x) : 0;
}

double itm_source_ticks(t_itm *x)
{
    double ticks = 0;
    if (t_itm_clocksource *cs = x->source; cs && cs->getticks)
        cs->getticks(cs, x, &ticks);
    // An infinite or NaN position would spread through later arithmetic, so it is reported as 0.
    return std::isfinite(ticks) ? ticks : 0;
}

double itm_source_tempo(t_itm *x)
{
    double tempo = 0;
    if (t_itm_clocksource *cs = x->source; cs && cs->gettempo)
        cs->gettempo(cs, x, &tempo);
    // The result is always positive and finite, so callers may divide by it. NaN fails the first
    // comparison; infinity needs the second.
    return tempo > 0 && std::isfinite(tempo) ? tempo : kFallbackTempo;
}

double itm_source_sr(t_itm *x)
{
    double sr = 0;
    if (t_itm_clocksource *cs = x->source; cs && cs->getsr)
        cs->getsr(cs, x, &sr);
    return sr > 0 && std::isfinite(sr) ? sr : kFallbackSr;
}

void itm_source_timesig(t_itm *x, long *num, long *denom)
{
    long n = 0, d = 0;
    if (t_itm_clocksource *cs = x->source; cs && cs->gettimesignature)
        cs->gettimesignature(cs, x, &n, &d);
    if (d == 0)
        d = 1;
    // A source that reports a signature bars cannot be counted with leaves
    // the transport's own in force.
    if (!itm_timesig_usable(n, d, itm_resolution())) {
        // Both numbers are replaced together, so a source's numerator is never paired with the
        // transport's denominator.
        n = x->num;
        d = x->denom;
    }
    *num = n;
    *denom = d;
}

t_kiv_err itm_clocksource_assign(t_itm *x, t_symbol *name)
{
    bool deflt = !name || name == gensym("") || name == gensym("default");
    // An unknown name creates a placeholder, so a transport can be assigned to a source before
    // that source's code has set it up.
    t_itm_clocksource *cs = deflt ? s_cs.deflt : itm_clocksource_getnamed(name, 1);
    if (!cs)
        return KIV_ERR_GENERIC;
    // Returns before sourcename is touched, so choosing the current source under another name
    // keeps the old name.
    if (cs == x->source)
        return KIV_ERR_NONE;
    // Read before the switch, so the seek below can start from where the transport was.
    double oldpos = itm_position(x);
    // Only sources other than the internal one are attached to for notifications; the internal one
    // is just queried.
    if (!itm_clocksource_isinternal(x->source))
        object_detach_byptr(x, x->source);
    if (!itm_clocksource_isinternal(cs))
        object_attach_byptr(x, cs);
    x->source = cs;
    x->sourcename = deflt ? itm_clocksource_defaultname() : name;
    // itm_source_tempo reads x->source, so this must follow the assignment above.
    object_attr_setfloat(x, gensym("tempo"), itm_source_tempo(x));
    itm_seek(x, oldpos, itm_position(x));
    itm_setrates(x);
    return KIV_ERR_NONE;
}

void *itm_notify(t_itm *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    // A notification from an unsuitable thread is dropped, not queued, and returns the same null
    // as a handled one. The type behind data depends on msg alone.
    if (!msg || !notify_thread_ok(x))
        return nullptr;
    if (msg == gensym("updatestate"))
        notify_updatestate(x, data);
    else if (msg == gensym("tempo"))
        notify_tempo(x, static_cast<const double *>(data));
    else if (msg == gensym("seek"))
        notify_seek(x, static_cast<const double *>(data));
    else if (msg == gensym("timesigchanged"))
        notify_timesig(x, static_cast<const t_itm_timesignature *>(data));
    else if (msg == gensym("notifymult"))
        notify_mult(x, static_cast<const t_itm_notifymult *>(data));
    return nullptr;
}

// ---- Host synchronisation --------------------------------------------------------------

t_plugsync_host *itm_hostsync_new(t_itm *x)
{
    // Cleared memory leaves the remaining fields zero. The caller releases the record with
    // itm_hostsync_free.
    auto *r = reinterpret_cast<t_plugsync_host *>(sysmem_newptrclear(sizeof(t_plugsync_host)));
    if (!r)
        return nullptr;
    r->numerator = 4;
    r->denominator = 4;
    r->beatquarters = 1.0f;
    r->syncproc = itm_syncproc;
    r->itm = x;
    return r;
}

void itm_hostsync_free(t_plugsync_host *record)
{
    // The symbol is cleared only if it points to this record, so another record bound there stays
    // in place.
    if (gensym("##plugsync_host##")->s_thing == reinterpret_cast<t_object *>(record))
        gensym("##plugsync_host##")->s_thing = nullptr;
    sysmem_freeptr(record);
}

double itm_syncproc(t_plugsync_host *r)
{
    // The record may outlast its transport, so the transport is checked on each call.
    if (!r || !itm_isvalid(r->itm))
        return 0;
    t_itm *x = r->itm;
    r->reserved2 = 0;
    r->reserved3 = 0;
    r->flags = 0;
    r->running = itm_source_state(x);
    long num = 4, denom = 4;
    itm_source_timesig(x, &num, &denom);
    r->numerator = num;
    r->denominator = denom;
    // Length of one beat in quarter notes: a denominator of 8 gives 0.5.
    r->beatquarters = static_cast<float>(4.0 / static_cast<double>(denom));
    double p = itm_position(x);
    double res = itm_resolution();
    // The resolution is in ticks per quarter note: at 480, position 1200 becomes 2.5.
    r->quarternotes = p / res;
    long bars = 0, beats = 0;
    double units = 0;
    itm_tickstobarbeatunits(x, &bars, &beats, &units, 1, p);
    r->bar = bars;
    r->beat = beats;
    r->unitquarters = units / res;
    r->flags |= kSyncFlags;
    double tempo = itm_source_tempo(x);
    // Samples per minute divided by quarters per minute: 44100 * 60 / 120 = 22050.
    r->samplesperquarter = itm_source_sr(x) * 60.0 / tempo;
    r->tempo = tempo;
    return r->samplesperquarter;
}

// ---- Exported ----------------------------------------------------------------------------

extern "C" t_itm_clocksource *itm_clocksource_getnamed(t_symbol *name, long create) noexcept
{
    // The table is null until itm_clocksource_init has run, so earlier lookups find nothing even
    // with create set.
    if (!name || !s_cs.table)
        return nullptr;
    void *v = nullptr;
    if (hashtab_lookup(s_cs.table, name, &v) == 0 && v)
        return static_cast<t_itm_clocksource *>(v);
    return create ? clocksource_make(name) : nullptr;
}

extern "C" void itm_getclocksources(long *count, t_symbol ***names) noexcept
{
    // Both outputs are needed; they are cleared first, so without a table the caller gets a count
    // of zero and a null list.
    if (!count || !names)
        return;
    *count = 0;
    *names = nullptr;
    if (s_cs.table)
        hashtab_getkeys(s_cs.table, count, names);
}
