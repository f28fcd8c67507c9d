// Cross-file internals of transports: the transport, transport-clock, time
// object and time-interface records, the tick lists the clocks live in, and
// the steps the transport files call in each other (position, arming,
// clock sources, the time signature, the note-value table).
//
// Nothing here locks: a transport, its clocks and the time objects on it
// are used on the thread of the transport's scheduler.
#ifndef KIV_KERNEL_SCHED_ITM_INTERNAL_H
#define KIV_KERNEL_SCHED_ITM_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/hashtab.h"
#include "kiv/itm.h"
#include "kiv/symbol.h"
#include "kiv/timevalue.h"

// ---- Records ------------------------------------------------------------------

// A list of transport clocks sorted by tick; clocks of the same tick stay in
// the order they were inserted. The clocks carry their own links.
struct itmlist {
    t_itmclock *head;
    t_itmclock *tail;
    long count;
};

// One named event list of a transport.
struct itm_eventlist {
    t_symbol *name;
    itmlist list;
    itm_eventlist *next;
};

// The transports that share a name (one per scheduler); every member points
// at the same record, which goes with its last member.
struct itm_namelist {
    t_itm *first;  // chained through samenext
};

struct _itm {
    t_object ob;
    t_symbol *name;
    itmlist regular;           // fired once each
    itmlist permanent;         // kept after firing
    itm_namelist *samename;
    t_itm *samenext;
    t_object *scheduler;       // never null: the global scheduler stands for none
    double anchortime;         // scheduler ms at the last re-anchoring
    double anchorticks;        // position at the anchor time
    double eventtick;          // tick of the event being run; 0 when none
    t_clock *regclock;         // runs itm_regulartick
    t_clock *permclock;        // runs itm_permtick
    long running;
    long eventlimit;           // most regular events one regular tick runs
    t_itmclock *lastperm;      // the permanent clock run last
    char debug;                // trace the permanent list
    double internaltempo;      // what the internal source reports
    double ticksperms;
    double mspertick;
    long num;                  // time signature
    long denom;
    itm_eventlist *eventlists;
    itmlist *current;          // the selected event list, or null
    char eventlistseek;        // set when the selection changes
    char seekmark;             // set by a seek while running: tick loops stop
    t_plugsync_host *hostsync;
    long refcount;
    double armedperm;          // tick the permanent clock was armed for; -1 never
    t_itm_clocksource *source;
    t_symbol *sourcename;
    double origintick;         // bar counting: tick, bar, beat, units of the origin
    long originbar;
    long originbeat;
    char resetbarcount;        // attribute
    double tempo;              // the "tempo" attribute's value
    char tspending;            // a signature change waits for the next seek
    double originunits;
    double permfloor;          // lowest tick the next permanent run may execute
    t_itmclock *walknext;      // next clock of a permanent run in progress
};

struct _itmclock {
    t_object ob;
    double tick;
    method task;               // task(owner, 0, argument, tick)
    method killer;             // kept, never called
    t_object *owner;
    long permanent;
    long quantum;
    t_symbol *eventlist;
    t_itm *transport;          // null when not installed
    t_object *argument;
    long installedrunning;     // the transport ran when it was last installed
    // List links, valid while list is set.
    t_itmclock *prev;
    t_itmclock *next;
    itmlist *list;
};

struct _timeobject {
    t_object ob;
    double ticks;              // tempo-relative value
    double ms;                 // fixed value (the period for "hz")
    double samples;            // the count for "samples"
    double lookahead;          // stored negated
    t_symbol *unit;
    t_symbol *attrname;
    long flags;                // TIMEVAL_*
    t_object *owner;
    t_clock *clock;            // fixed values
    t_itmclock *itmclock;      // tempo-relative values
    method task;
    t_symbol *eventlist;
    t_symbol *listenattr;
    double nextallowed;        // earliest next limited run (ms or ticks)
    t_timeobject *quantizeref; // quantize of the last limited schedule
    char defer;
    char listening;            // attached to its own transport
    char pending;              // a limited run waits
    t_bbu triple;
    t_symbol *setclockname;
    t_object *taskowner;
    t_object *positiveminimum; // an atom array, or null
    t_itm *listenitm;          // the transport it is attached to for listening
};

// One per owner, in its obex under "time".
struct itm_interface {
    t_object ob;
    t_hashtab *times;          // attribute name -> time object (not owned)
    t_itm *transport;          // one reference held
};

// A double as a long: truncated, saturating at the range and 0 for NaN, so
// values from outside (a huge tick count, a NaN) never overflow a cast.
inline long itm_tolong(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9.2233720368547748e18)
        return 0x7fffffffffffffffL;
    if (v <= -9.2233720368547748e18)
        return -0x7fffffffffffffffL - 1;
    return static_cast<long>(v);
}

// ---- Lists (itm.cpp) --------------------------------------------------------------

// Inserts after every clock of the same or a lower tick.
void itmlist_insert(itmlist *l, t_itmclock *c);
// Unlinks a clock that is in this list; a permanent run in progress on the
// transport skips past it.
void itmlist_remove(t_itm *x, itmlist *l, t_itmclock *c);
// The first clock whose tick is not less than the tick, or null.
t_itmclock *itmlist_firstfrom(const itmlist *l, double tick);
// Re-sorts the list by tick after ticks changed, keeping the order of equal
// ticks.
void itmlist_resort(itmlist *l);

// The named event list, made when missing and create is set; null when
// there is none (or it cannot be made).
itmlist *itm_eventlist_find(t_itm *x, t_symbol *name, bool create);

// ---- Transport steps (itm.cpp) --------------------------------------------------

// The transport's class; null before itm_initclass.
t_kivclass *itm_class();
// True for a live transport.
bool itm_isvalid(const void *x);
// The transport to use for a null argument: the global one.
t_itm *itm_orglobal(t_itm *x);
// Scheduler time of the transport's clocks.
double itm_now(t_itm *x);
// The current position rule.
double itm_position(t_itm *x);
// True while an event of this transport runs on this thread.
bool itm_inevent(t_itm *x);
// Runs one transport clock as an event of the transport (event context of
// kind 11, event tick set around the call).
void itm_runevent(t_itm *x, t_itmclock *c);
// Sets ticks per ms and ms per tick from the source's tempo.
void itm_setrates(t_itm *x);
// anchor ticks = current position, anchor time = now.
void itm_reanchor(t_itm *x);
// The future scheduler time of a tick.
double itm_futuretime(t_itm *x, double tick);
// Arms the regular / permanent clock for a tick.
void itm_armregular(t_itm *x, double tick);
void itm_armpermanent(t_itm *x, double tick);
// Re-arms both clocks after a tempo change or a seek while running.
void itm_repoke(t_itm *x);
// The resolution without a check.
double itm_resolution();
// Runs the sync procedure of a transport's host record.
double itm_syncproc(t_plugsync_host *record);

// ---- Clock sources (clocksource.cpp) ---------------------------------------------

// Makes the clock-source class and table and the source "internal".
void itm_clocksource_init();
// The default source and its name.
t_itm_clocksource *itm_clocksource_default();
t_symbol *itm_clocksource_defaultname();
bool itm_clocksource_isinternal(const t_itm_clocksource *cs);
// What the source reports, with the fallbacks 120 and 44100 (and the
// transport's own signature when the source reports an unusable one).
long itm_source_state(t_itm *x);
double itm_source_ticks(t_itm *x);
double itm_source_tempo(t_itm *x);
double itm_source_sr(t_itm *x);
void itm_source_timesig(t_itm *x, long *num, long *denom);
// The "clocksource" attribute's setter.
t_kiv_err itm_clocksource_assign(t_itm *x, t_symbol *name);
// The transport's "notify" message.
void *itm_notify(t_itm *x, t_symbol *s, t_symbol *msg, void *sender, void *data);
// A new host record for the transport (null without memory) and its release.
t_plugsync_host *itm_hostsync_new(t_itm *x);
void itm_hostsync_free(t_plugsync_host *record);

// ---- Time signature (timesig.cpp) ------------------------------------------------

// True when bars and beats can be counted with the signature at the
// resolution: a numerator of at least 1 and a beat of at least one tick.
bool itm_timesig_usable(long num, long denom, double resolution);
// The signature change with its own origin (-1 and -1: at the current
// position). 0, or -1 after refusing an unusable signature.
t_kiv_err itm_settimesignature_base(t_itm *x, long num, long denom, long originbar, double origintick);
// The signature steps of a seek from old to new.
void itm_timesig_seek(t_itm *x, double oldticks, double newticks);
// Recomputes the permanent time values for a new signature and re-arms.
void itm_timesig_updatepermanent(t_itm *x);
// Resets the origin to tick 0, bar 1, beat 1, units 0.
void itm_timesig_resetorigin(t_itm *x);

// ---- Time values (timeunits.cpp) -------------------------------------------------

// Builds the note-value table once.
void itm_notetable_init();
// Bars, beats and units to ticks in the origin form.
double itm_barbeatunitstoticks_relative(t_itm *x, long bars, long beats, double units);
// The symbols of the units.
struct itm_units {
    t_symbol *ms, *hhmmss, *ticks, *bbu, *barsbeatsunits, *notevalues, *hz, *samples;
};
const itm_units &itm_unitsyms();
bool itm_isbbuunit(t_symbol *unit);

// ---- Transport clocks and time objects (itmclock.cpp) ------------------------------

void itmclock_initclass();
// Makes the "time" class (its messages and attributes come from
// time_addmessages).
void time_initclass();
// Installs the clock on the transport (itmclock_set, itmclock_delay and the
// time-object operations).
void itmclock_install(t_itmclock *c, t_itm *x, t_symbol *eventlist);
// True for a live time object; the owner's interface, or null.
bool time_isvalid(const void *x);
itm_interface *time_interface(t_object *owner);
// The setclock object bound to the name, or null.
t_object *time_setclockobject(t_symbol *name);

// ---- Time-valued attributes (timeattr.cpp) -----------------------------------------

// Adds the "time" class's messages and its "positiveminimum" attribute.
void time_addmessages(t_kivclass *c);
void itm_interface_initclass();
itm_interface *itm_interface_new(t_object *owner, t_symbol *name);
void itm_interface_free(itm_interface *x);
// Stores parsed atoms into the time object. 0, or -1 when they do not parse
// or fall below the positive minimum.
t_kiv_err itm_object_setparse(t_itm *x, t_timeobject *t, long argc, t_atom *argv);
// Recomputes a value given in bars and beats after a signature change.
void time_updatetimesignature(t_timeobject *x);
long time_comparecounter(t_timeobject *x, t_itm *itm);

// A time value for comparisons.
struct itm_timevalue {
    double ms;
    double ticks;
    t_symbol *unit;
};
long itm_compare_times(t_itm *x, const itm_timevalue *a, const itm_timevalue *b);

// ---- Start-up and tests -------------------------------------------------------------

// Tells the global transport's clients of the scheduler stopping and
// resuming; installed into the scheduler's seam by itm_initclass.
void itm_schednotify(t_symbol *msg);
// Test-only: the global transport back to its state at start-up (stopped,
// position 0, 4/4, tempo 120, internal source, no clocks, no event lists),
// resolution 480, the scheduler seam installed again.
void itm_test_reset();

#endif
