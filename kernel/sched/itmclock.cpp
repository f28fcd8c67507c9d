// Transport clocks and time objects. A transport clock sits in one list of
// one transport (its regular list, its permanent list or a named event
// list) until it fires (regular) or is unset. A time object schedules its
// owner's task: a fixed value on a scheduler clock in milliseconds
// (optionally timed by a setclock), a tempo-relative value as a transport
// clock on the owner's transport, so that it follows tempo and seeks.
#include <cmath>

#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/itm_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/setclock.h"
#include "kiv/symbolobject.h"

namespace {

constexpr double kLimitBacktrack = 100.0;  // ticks: a limited run waits no longer after a seek back

// Process-wide state of transport clocks and time objects: the classes,
// made once by itm_initclass on the main thread.
struct ItmclockState {
    t_kivclass *clockcls = nullptr;
    t_kivclass *timecls = nullptr;
};

ItmclockState s_itmclock;

t_symbol *sym_time()
{
    static t_symbol *const s = gensym("time");
    return s;
}

// Freeing a listed clock takes it out of its transport's list first, so the list keeps no pointer
// to freed memory.
void itmclock_free(t_itmclock *c) { itmclock_unset(c); }

// ---- Time objects: what they read ------------------------------------------------------

bool isfixed(const t_timeobject *x) { return (x->flags & TIMEVAL_FIXED_VALUE) != 0; }

// A null task is allowed and skips the call. The task receives the task owner, the defer flag and
// the time object itself.
void calltask(t_timeobject *x)
{
    if (x->task)
        dispatch_call<void>(x->task, x->taskowner, static_cast<long>(x->defer), x);
}

// Asks through the time object rather than its owner; time_new_custom has stored the owner's "#S"
// entry on it for this.
double time_now_ms(t_timeobject *x)
{
    double t = 0;
    object_getftime(&x->ob, &t);
    return t;
}

// The ms of a "samples" value follow the sample rate.
void refresh_samples(t_timeobject *x)
{
    // Worked out again before each use, because the rate may have changed since the value was
    // stored: 22050 samples at 44100 Hz give 22050 / 44.1 = 500 ms. Other units keep the ms they
    // have.
    if (x->unit == itm_unitsyms().samples)
        x->ms = x->samples / (itm_getsr(time_getitm(x)) * 0.001);
}

// The quantised delay from position p for a value of t ticks.
double calcquantize(double p, double t, double q)
{
    // A zero quantum means no grid, and would otherwise be a division by zero below.
    if (q == 0)
        return t;
    double h = (p + t) / q;
    double m = std::trunc(h);
    double f = h - m;
    // A target past 0.49 of a grid step goes up, else down: p 1000, t 480, q 480 aims at 1480, h
    // is 3.08, so it lands on 1440 with a delay of 440. When the quantum is longer than the delay,
    // any fraction goes up, since rounding down could land before p: p 100, t 0, q 480 gives 380.
    double multiple = (f > 0.49 || (q > t && f > 0)) ? m + 1 : m;
    double e = q * multiple - (p + t);
    return t + e < 0 ? t - e : t + e;
}

long quantum_of(t_timeobject *q) { return q ? itm_tolong(time_getticks(q)) : 0; }

// The setclock is looked up by name at each call, so no pointer to it is kept that could outlive
// it.
void setclock_delay_ms(t_timeobject *x, double ms)
{
    setclock_fdelay(time_setclockobject(x->setclockname), x->clock, ms);
}

// ---- Time objects: lifecycle -------------------------------------------------------------

void time_free(t_timeobject *x)
{
    // The owner may be gone before its time object, so it is checked before its interface is asked
    // for.
    if (object_isvalid(x->owner) && x->attrname) {
        if (itm_interface *iface = time_interface(x->owner)) {
            void *v = nullptr;
            // The entry is removed only if it is this object; another time object may be stored
            // under the same name by now.
            if (hashtab_lookup(iface->times, x->attrname, &v) == 0 && v == x)
                hashtab_chuckkey(iface->times, x->attrname);
        }
    }
    if (t_itm *g = itm_getglobal())
        object_detach_byptr(x, g);
    // The global transport was detached just above, so it is left out here; another one may have
    // been freed already, hence the validity check.
    if (x->listenitm && itm_isvalid(x->listenitm) && x->listenitm != itm_getglobal())
        object_detach_byptr(x, x->listenitm);
    if (x->clock)
        object_free(x->clock);
    // Its free method unlinks it from the transport, so a waiting tempo clock cannot fire into the
    // freed time object.
    if (x->itmclock)
        object_free(x->itmclock);
    if (x->positiveminimum)
        object_free(x->positiveminimum);
    x->clock = nullptr;
    x->itmclock = nullptr;
    x->positiveminimum = nullptr;
}

// The owner's interface, made and stored under "time" on first use.
itm_interface *interface_enforce(t_object *owner)
{
    if (itm_interface *iface = time_interface(owner))
        return iface;
    itm_interface *iface = itm_interface_new(owner, nullptr);
    // The owner's storage holds the interface once this succeeds. If it fails nobody else would
    // free it, so it is freed here and the caller gets null.
    if (iface && object_obex_store(owner, sym_time(), &iface->ob) != 0) {
        object_free(iface);
        iface = nullptr;
    }
    return iface;
}

// With TIMEVAL_DEFER_ATTR the clocks belong to the time object and go through time_tick, which
// calls the task and then updates the limit state. Without it they call the task directly on the
// owner. On a false return one clock may exist; the caller frees the time object, and time_free
// releases it.
bool time_makeclocks(t_timeobject *x)
{
    bool wrap = x->flags & TIMEVAL_DEFER_ATTR;
    t_object *owner = wrap ? &x->ob : x->owner;
    // A clock calls its task with the owner alone, a tempo clock with the
    // owner, 0, its argument and the tick.
    method clocktask = wrap ? qelem_callback<time_tick>() : x->task;
    method itmtask = wrap ? classbuild_callback<time_tick, void, void *, long, void *, double>() : x->task;
    x->clock = clock_new(owner, clocktask);
    x->itmclock = itmclock_new(owner, &x->ob, itmtask, nullptr, (x->flags & TIMEVAL_TIMELINE) ? 1 : 0);
    return x->clock && x->itmclock;
}

// ---- Scheduling a tempo-relative value -----------------------------------------------------

void schedule_tempo(t_timeobject *x, t_timeobject *quantize)
{
    // Null when the owner has no interface or the interface no transport; nothing is scheduled
    // then.
    t_itm *itm = time_getitm(x);
    if (!itm || !x->itmclock)
        return;
    t_itmclock *c = x->itmclock;
    // A timeline value counted from the origin is an absolute position, so the current position is
    // not added and no quantising is done.
    if ((x->flags & TIMEVAL_FROM_ORIGIN) && (x->flags & TIMEVAL_TIMELINE)) {
        c->tick = time_getticks(x);
    } else {
        c->quantum = quantum_of(quantize);
        double delay = quantize ? time_calcquantize(x, itm, quantize) : time_getticks(x);
        // Turns the delay into a position: at 960 with a value of 480 and no quantise the clock is
        // set for 1440.
        c->tick = itm_position(itm) + delay;
    }
    itmclock_install(c, itm, nullptr);
}

void now_tempo(t_timeobject *x, t_timeobject *quantize)
{
    t_itm *itm = time_getitm(x);
    if (!itm || !x->itmclock)
        return;
    t_itmclock *c = x->itmclock;
    if ((x->flags & TIMEVAL_FROM_ORIGIN) && (x->flags & TIMEVAL_TIMELINE)) {
        c->tick = 0;
    } else {
        double p = itm_position(itm);
        // Quantising a delay of 0 finds the next grid point: at 1000 with a quantum of 480 the
        // offset is 440. Exactly on the grid, at 960, it is 0.
        double offset = quantize ? calcquantize(p, 0, time_getticks(quantize)) : 0;
        c->quantum = quantize ? itm_tolong(quantize->ticks) : 0;
        c->tick = p + offset;
    }
    itmclock_install(c, itm, nullptr);
}

// The first call runs at once and later ones wait for the interval to end. With 100 ms, a call at
// 1000 runs and sets nextallowed to 1100; a call at 1030 sets the clock for 70 ms.
void limit_fixed(t_timeobject *x)
{
    double now = time_now_ms(x);
    if (now < x->nextallowed) {
        x->pending = 1;
        if (x->clock)
            clock_fdelay(x->clock, x->nextallowed - now);
        return;
    }
    refresh_samples(x);
    // Set before the task runs, so that with an interval above 0 a task that asks for a limited
    // run again takes the waiting branch instead of recursing.
    x->nextallowed = now + x->ms;
    calltask(x);
    x->pending = 0;
}

void limit_tempo(t_timeobject *x, t_timeobject *quantize)
{
    t_itm *itm = time_getitm(x);
    if (!itm)
        return;
    double p = itm_position(itm);
    double d = quantize ? time_calcquantize(x, itm, quantize) : time_getticks(x);
    // Kept for time_tick, which needs the same quantise value to work out the next allowed
    // position. The pointer is borrowed, so the quantise object must outlive the wait.
    x->quantizeref = quantize;
    // After a seek back the old limit may lie far ahead. With nextallowed 5000, position 0 and a
    // delay of 480, 5000 exceeds 580, so the limit drops to 0 and the task runs at once.
    if (x->nextallowed > p + kLimitBacktrack + d)
        x->nextallowed = p;
    if (p >= x->nextallowed) {
        calltask(x);
        x->pending = 0;
        x->nextallowed = p + d;
        return;
    }
    x->pending = 1;
    if (t_itmclock *c = x->itmclock) {
        c->quantum = quantum_of(quantize);
        c->tick = x->nextallowed;
        itmclock_install(c, itm, nullptr);
    }
}

}  // namespace

// ---- Shared ------------------------------------------------------------------------------

void itmclock_initclass()
{
    // The class pointer is set only once registration succeeds; until then itmclock_new returns
    // null.
    t_kivclass *c = classbuild<t_itmclock>::make<nullptr, itmclock_free>("itmclock").klass();
    if (c && class_register(gensym("nobox"), c) == 0)
        s_itmclock.clockcls = c;
}

void time_initclass()
{
    t_kivclass *c = classbuild<t_timeobject>::make<nullptr, time_free>("time").klass();
    if (!c)
        return;
    time_addmessages(c);
    if (class_register(gensym("nobox"), c) == 0)
        s_itmclock.timecls = c;
}

// The order matters: the class is read unchecked, so object_isvalid has to pass first.
bool time_isvalid(const void *x)
{
    return s_itmclock.timecls && object_isvalid(x) &&
           object_class_unchecked(static_cast<const t_object *>(x)) == s_itmclock.timecls;
}

itm_interface *time_interface(t_object *owner)
{
    t_object *v = nullptr;
    if (!owner || object_obex_lookup(owner, sym_time(), &v) != 0 || !v || !object_isvalid(v))
        return nullptr;
    // The owner's storage can hold any object under this name, so the class is checked before the
    // cast.
    if (object_classname(v) != gensym("itm_interface"))
        return nullptr;
    return reinterpret_cast<itm_interface *>(v);
}

t_object *time_setclockobject(t_symbol *name)
{
    t_object *thing = symbol_object(name);
    // The symbol may be bound to an object of another class, which counts as no setclock.
    if (!thing || !object_isvalid(thing) || object_classname(thing) != gensym("setclock"))
        return nullptr;
    return thing;
}

void itmclock_install(t_itmclock *c, t_itm *x, t_symbol *eventlist)
{
    if (!c || !x)
        return;
    // A clock sits in one list at most, so setting it again moves it rather than linking it twice.
    itmclock_unset(c);
    if (c->permanent) {
        itmlist *target = eventlist ? itm_eventlist_find(x, eventlist, true) : &x->permanent;
        if (!target)
            return;
        c->eventlist = eventlist;
        itmlist_insert(target, c);
        c->transport = x;
        // A permanent list also holds clocks behind the position, so arming starts from the first
        // one at the position or later, not from the head. With none there, nothing is armed.
        if (t_itmclock *first = itmlist_firstfrom(target, itm_position(x)))
            itm_armpermanent(x, first->tick);
        return;
    }
    itmlist_insert(&x->regular, c);
    c->installedrunning = itm_source_state(x) ? 1 : 0;
    c->transport = x;
    // The head exists because the clock was just inserted; it may be another clock that is due
    // before this one.
    itm_armregular(x, x->regular.head->tick);
}

// ---- Transport clocks ------------------------------------------------------------------------

extern "C" t_itmclock *itmclock_new(t_object *owner, t_object *argument, method task, method killer, long permanent) noexcept
{
    if (!s_itmclock.clockcls)
        return nullptr;
    auto *c = static_cast<t_itmclock *>(object_alloc(s_itmclock.clockcls));
    if (!c)
        return nullptr;
    c->owner = owner;
    c->argument = argument;
    c->task = task;
    c->killer = killer;
    c->permanent = permanent;
    return c;
}

// Takes an absolute tick, and a null transport stands for the global one. The clock's quantum
// stays as it was, unlike in itmclock_delay.
extern "C" void itmclock_set(t_itmclock *c, t_itm *itm, t_symbol *eventlist, double tick) noexcept
{
    if (!c)
        return;
    c->tick = tick;
    itmclock_install(c, itm_orglobal(itm), eventlist);
}

extern "C" void itmclock_delay(t_itmclock *c, t_itm *itm, t_symbol *eventlist, long quantum, double delay) noexcept
{
    t_itm *x = itm_orglobal(itm);
    if (!c || !x)
        return;
    // The position is read once, here: at 960 a delay of 240 gives tick 1200, and the clock then
    // waits for that tick.
    c->tick = itm_position(x) + delay;
    c->quantum = quantum;
    itmclock_install(c, x, eventlist);
}

extern "C" void itmclock_unset(t_itmclock *c) noexcept
{
    if (!c)
        return;
    // A clock in no list is left alone, so unsetting twice or before the first set does nothing.
    if (c->list)
        itmlist_remove(c->transport, c->list, c);
    c->transport = nullptr;
}

// ---- Time objects --------------------------------------------------------------------------

extern "C" t_timeobject *time_new_custom(t_object *owner, t_symbol *attrname, method task, long flags,
                                         t_object *taskowner) noexcept
{
    if (!s_itmclock.timecls)
        return nullptr;
    itm_interface *iface = interface_enforce(owner);
    auto *x = static_cast<t_timeobject *>(object_alloc(s_itmclock.timecls));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->attrname = attrname;
    x->task = task;
    x->taskowner = taskowner;
    x->unit = (flags & TIMEVAL_TEMPO_UNITS) ? itm_unitsyms().ticks : itm_unitsyms().ms;
    // The value starts as 0 in its unit; a fixed unit marks a fixed value
    // as storing a parsed value would.
    x->flags = (flags & TIMEVAL_TEMPO_UNITS) ? (flags & ~TIMEVAL_FIXED_VALUE) : (flags | TIMEVAL_FIXED_VALUE);
    x->eventlist = gensym("");
    x->setclockname = gensym("");
    // Lets time_getnamed find the object by attribute name. Without an interface or a name the
    // object is still made, but cannot be found that way.
    if (iface && attrname)
        hashtab_storeflags(iface->times, attrname, x, HASHTAB_FLAG_DATA);
    // Paired with the detach in time_free.
    if (t_itm *g = itm_getglobal())
        object_attach_byptr(x, g);
    t_object *sched = nullptr;
    if (owner && object_obex_lookup(owner, gensym("#S"), &sched) == 0 && sched)
        object_obex_store(x, gensym("#S"), sched);
    // Freeing runs time_free, which also takes back the table entry and the attachment made above.
    if ((flags & TIMEVAL_MAKE_CLOCKS) && !time_makeclocks(x)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

extern "C" t_timeobject *time_new(t_object *owner, t_symbol *attrname, method task, long flags) noexcept
{
    return time_new_custom(owner, attrname, task, flags, owner);
}

extern "C" t_timeobject *time_getnamed(t_object *owner, t_symbol *attrname) noexcept
{
    itm_interface *iface = time_interface(owner);
    void *v = nullptr;
    if (!iface || !attrname || hashtab_lookup(iface->times, attrname, &v) != 0)
        return nullptr;
    return static_cast<t_timeobject *>(v);
}

extern "C" t_itm *time_getitm(t_timeobject *x) noexcept
{
    itm_interface *iface = x ? time_interface(x->owner) : nullptr;
    return iface ? iface->transport : nullptr;
}

// The quantise value counts only for a tempo-relative value; a fixed one ignores it and needs the
// clock made by time_makeclocks.
extern "C" void time_schedule(t_timeobject *x, t_timeobject *quantize) noexcept
{
    if (!x)
        return;
    if (!isfixed(x)) {
        schedule_tempo(x, quantize);
        return;
    }
    if (!x->clock)
        return;
    refresh_samples(x);
    setclock_delay_ms(x, x->ms);
}

extern "C" void time_schedule_limit(t_timeobject *x, t_timeobject *quantize) noexcept
{
    // While a run is waiting further calls are dropped, so a burst of calls ends in a single
    // delayed run.
    if (!x || x->pending)
        return;
    if (isfixed(x))
        limit_fixed(x);
    else
        limit_tempo(x, quantize);
}

extern "C" void time_now(t_timeobject *x, t_timeobject *quantize) noexcept
{
    if (!x)
        return;
    if (!isfixed(x)) {
        now_tempo(x, quantize);
        return;
    }
    if (x->clock)
        setclock_delay_ms(x, 0);
}

extern "C" void time_stop(t_timeobject *x) noexcept
{
    if (!x)
        return;
    if (!isfixed(x)) {
        if (x->itmclock)
            itmclock_unset(x->itmclock);
        return;
    }
    if (!x->clock)
        return;
    // The clock must be unset where it was set: on the setclock if the name leads to one, else on
    // its own scheduler.
    if (t_object *sc = time_setclockobject(x->setclockname))
        setclock_unset(sc, x->clock);
    else
        clock_unset(x->clock);
}

extern "C" void time_tick(t_timeobject *x) noexcept
{
    if (!x)
        return;
    // Read before the task is called, since the flag is cleared afterwards. Only a run that was
    // waiting for the limit moves nextallowed; a plain scheduled run leaves it alone.
    bool waspending = x->pending;
    calltask(x);
    x->pending = 0;
    if (!waspending)
        return;
    if (isfixed(x)) {
        refresh_samples(x);
        x->nextallowed = time_now_ms(x) + x->ms;
        return;
    }
    t_itm *itm = time_getitm(x);
    if (!itm)
        return;
    double p = itm_position(itm);
    // Measured from the position after the task has run, with the quantise value that limit_tempo
    // left behind.
    double d = x->quantizeref ? time_calcquantize(x, itm, x->quantizeref) : time_getticks(x);
    x->nextallowed = p + d;
}

extern "C" double time_getticks(t_timeobject *x) noexcept
{
    if (!x)
        return 0;
    // A bars, beats and units value is converted on each call against the owner's transport, so
    // the result can change with it; other units return the stored ticks.
    if (x->ticks == 0 || !itm_isbbuunit(x->unit))
        return x->ticks;
    double ticks = 0;
    itm_barbeatunitstoticks(time_getitm(x), static_cast<long>(x->triple.bars), static_cast<long>(x->triple.beats),
                            &ticks, (x->flags & TIMEVAL_FROM_ORIGIN) ? 1 : 0, static_cast<double>(x->triple.units));
    return ticks;
}

extern "C" double time_getms(t_timeobject *x) noexcept
{
    if (!x)
        return 0;
    if (isfixed(x)) {
        refresh_samples(x);
        return x->ms;
    }
    // With 480 ticks to a beat, 960 ticks at tempo 120 are 2 beats of 500 ms, so 1000 ms.
    return time_getticks(x) / 480.0 * (60000.0 / itm_gettempo(time_getitm(x)));
}

extern "C" void time_getphase(t_timeobject *x, double *phase, double *slope, double *ticks) noexcept
{
    if (!x)
        return;
    // For a fixed value only the phase is written; slope and ticks keep what the caller had in
    // them.
    if (isfixed(x)) {
        if (phase)
            *phase = 0;
        return;
    }
    t_itm *itm = itm_orglobal(time_getitm(x));
    double p = itm ? itm_position(itm) : 0;
    if (ticks)
        *ticks = p;
    double period = time_getticks(x);
    // The share of the current period already passed: position 1200 with a period of 480 leaves
    // 240, so 0.5. A period of 0 gives 0 instead of a division by zero.
    if (phase)
        *phase = period != 0 ? std::fmod(p, period) / period : 0;
    if (!slope)
        return;
    *slope = 0;
    if (itm && itm_getstate(itm) && period != 0) {
        // The slope is the phase gained per sample, and stays 0 while the transport is stopped. At
        // tempo 120 and a resolution of 480 there are 0.96 ticks per ms, so a period of 480 lasts
        // 500 ms; at 48000 Hz that is 24000 samples and a slope of 1/24000.
        double tpms = itm_gettempo(itm) * itm_resolution() / 60000.0;
        *slope = 1.0 / (std::trunc(itm_getsr(itm)) * (period / tpms) / 1000.0);
    }
}

// Returns a delay from the current position, not a position, so callers add the position
// themselves. Without a quantise object it is the plain value in ticks.
extern "C" double time_calcquantize(t_timeobject *x, t_itm *itm, t_timeobject *quantize) noexcept
{
    if (!x)
        return 0;
    t_itm *t = itm_orglobal(itm);
    double p = t ? itm_position(t) : 0;
    return calcquantize(p, time_getticks(x), quantize ? time_getticks(quantize) : 0);
}

extern "C" long time_isfixedunit(t_timeobject *x) noexcept { return x && isfixed(x) ? 1 : 0; }

// Moves a waiting clock to another time source and keeps its remaining time: due at 1500 when the
// old source reads 1200, it is set 300 ms ahead on the new one.
extern "C" void time_setclock(t_timeobject *x, t_symbol *name) noexcept
{
    if (!x)
        return;
    if (!x->clock) {
        x->setclockname = name;
        return;
    }
    // Stays negative when the clock was not set, so that it is not started below.
    double remaining = -1;
    if (clock_isset_nolock(x->clock)) {
        if (t_object *old = time_setclockobject(x->setclockname)) {
            remaining = x->clock->c_logicaltime - setclock_fgettime(old);
            setclock_unset(old, x->clock);
        } else {
            // Unset first: a set the main thread handed over is linked
            // then, and its fire time is the clock's.
            clock_unset(x->clock);
            remaining = x->clock->c_firetime - time_now_ms(x);
        }
    }
    // The name must change before the clock is set again, because setclock_delay_ms looks the
    // setclock up by it.
    x->setclockname = name;
    if (remaining >= 0)
        setclock_delay_ms(x, remaining);
}
