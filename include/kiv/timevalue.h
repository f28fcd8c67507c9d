/*
 * timevalue.h: time values (parsing, formatting and converting them), time
 * objects and time-valued attributes.
 *
 * A time value is written as atoms: a number with a unit (500 ms, 2 hz,
 * 960 ticks), one symbol in a textual form (a note value "4n", "8nd",
 * "16nt"; a clock time 00:01:30.250; a bar position 2.1.0), or a list of
 * numbers (bars beats units, or hours minutes seconds). The units are "ms",
 * "hh:mm:ss", "ticks", "bbu" (also "bars.beats.units"), "notevalues", "hz"
 * and "samples". "ms", "hh:mm:ss", "hz" and "samples" are fixed units,
 * held in milliseconds ("hz" holds the period); the others follow the
 * tempo and are held in ticks, and a value given in bars, beats and units
 * also keeps that triple. Milliseconds and ticks convert at 480 ticks per
 * quarter note; bars, beats, units and note values use the resolution of
 * itm_setresolution.
 *
 * A time object (nobox class "time") holds one time value of an owner
 * object, tied to one of its attributes, with a task that runs when the
 * value comes due: fixed values on a scheduler clock, tempo-relative ones
 * as a transport clock on the owner's transport.
 *
 * Threads: the thread of the owner's scheduler; nothing here locks.
 */
#ifndef KIV_TIMEVALUE_H
#define KIV_TIMEVALUE_H

#include "kiv/itm.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct atom;
struct kivclass;

typedef struct _timeobject t_timeobject; /* opaque: a time object */

/* Time flags, shared by parsing, formatting and time objects. */
enum {
    TIMEVAL_FROM_ORIGIN = 0x1,       /* bars.beats.units are a position (first bar 1, first beat 1) */
    TIMEVAL_TEMPO_UNITS = 0x2,       /* only tempo-relative units: results in ticks */
    TIMEVAL_FIXED_UNITS = 0x4,       /* only fixed units: results in ms */
    TIMEVAL_LOOKAHEAD_ATTR = 0x8,    /* the class gets a "lookahead" attribute */
    TIMEVAL_MAKE_CLOCKS = 0x10,      /* the time object gets its clocks */
    TIMEVAL_DEFER_ATTR = 0x20,       /* a "defer" attribute; the task runs through time_tick */
    TIMEVAL_FIXED_VALUE = 0x40,      /* kept by the system: the value is in a fixed unit */
    TIMEVAL_TIMELINE = 0x80,         /* scheduled on the timeline, rescheduled on change */
    TIMEVAL_TRANSPORT_ATTR = 0x100,  /* the class gets a "transport" attribute */
    TIMEVAL_EVENTLIST_ATTR = 0x200,  /* the class gets an "eventlist" attribute */
    TIMEVAL_ASK_OWNER = 0x400,       /* the owner is asked "canschedule" before rescheduling */
    TIMEVAL_NO_UNIT = 0x1000,        /* formatting leaves the unit out */
    TIMEVAL_BBU_GIVEN = 0x2000,      /* kept by the system: the value was given in bars.beats.units */
    TIMEVAL_NOT_NEGATIVE = 0x4000,   /* negative results become 0; "positiveminimum" applies */
    TIMEVAL_SAMPLE_DEFAULT = 0x10000 /* a bare number set through the attribute means samples */
};

/* Bars, beats and units. */
typedef struct _bbu {
    t_atom_long bars;
    t_atom_long beats;
    t_atom_long units;
} t_bbu;

/* ---- Parsing, formatting, converting ------------------------------------- */

/* Parses the atoms with the transport's tempo, sample rate, signature and
 * origin (null: the global transport). Sets *ticks, *ms and *tripleflag to
 * 0 first; writes *unit and *triple only where the form sets them (both
 * may be null). 0, or -1 for no atoms, a number list that is not all
 * numbers, or a symbol in none of the textual forms. A note-value name not
 * in the table parses as 0 ticks. */
KIV_EXPORT t_kiv_err itm_parse(t_itm *x, long argc, struct atom *argv, long flags, double *ticks,
                               double *ms, struct symbol **unit, t_bbu *triple, char *tripleflag) KIV_NOEXCEPT;
/* The atoms of a stored value in its unit: 5 for "hh:mm:ss", 4 for bars,
 * beats, units, 2 otherwise, one fewer with TIMEVAL_NO_UNIT (the unit
 * symbol is last; a unit that is none of the seven gives the value atom 0).
 * Fills the caller's atoms when *argc and *argv are both given, else a new
 * block the caller frees with sysmem_freeptr. 0; -1 when the caller's
 * atoms are too few; -2 for null places; -4 without memory. */
KIV_EXPORT t_kiv_err itm_format(t_itm *x, long flags, struct symbol *unit, double ms, double ticks,
                                long *argc, struct atom **argv) KIV_NOEXCEPT;
/* 1 for "ms", "hh:mm:ss", "hz" and "samples", else 0. */
KIV_EXPORT long itm_isunitfixed(struct symbol *unit) KIV_NOEXCEPT;
/* ms <-> ticks at 480 per quarter note and the transport's tempo; ms <->
 * samples at its sample rate. */
KIV_EXPORT double itm_mstoticks(t_itm *x, double ms) KIV_NOEXCEPT;
KIV_EXPORT double itm_tickstoms(t_itm *x, double ticks) KIV_NOEXCEPT;
KIV_EXPORT double itm_mstosamps(t_itm *x, double ms) KIV_NOEXCEPT;
KIV_EXPORT double itm_sampstoms(t_itm *x, double samples) KIV_NOEXCEPT;
/* Ticks to bars, beats and units with the transport's signature; position
 * non-zero counts from the transport's origin (first bar 1, first beat 1),
 * else a duration from 0. */
KIV_EXPORT void itm_tickstobarbeatunits(t_itm *x, long *bars, long *beats, double *units, long position,
                                        double ticks) KIV_NOEXCEPT;
KIV_EXPORT void itm_barbeatunitstoticks(t_itm *x, long bars, long beats, double *ticks, long position,
                                        double units) KIV_NOEXCEPT;
/* The same with a given signature and no origin; position non-zero counts
 * bars and beats from 1. A denominator of 0 counts as 1. An unusable
 * signature (numerator below 1, a negative denominator, or a beat shorter
 * than one tick) posts "itm: bad time signature %ld/%ld" (error) and gives
 * zeros. */
KIV_EXPORT void itm_tickstobarbeatunits_timesig(long num, long denom, long *bars, long *beats, double *units,
                                                long position, double ticks) KIV_NOEXCEPT;
KIV_EXPORT void itm_barbeatunitstoticks_timesig(long num, long denom, long bars, long beats, double *ticks,
                                                long position, double units) KIV_NOEXCEPT;

/* ---- Time objects ---------------------------------------------------------- */

/* A time object for the owner's attribute (may be null): the owner's time
 * interface (and transport) is made on first use. With TIMEVAL_MAKE_CLOCKS
 * the task is called as task(owner) by the scheduler clock and as
 * task(owner, 0, time object, tick) by the transport clock; with
 * TIMEVAL_DEFER_ATTR as well, both clocks call time_tick, which calls
 * task(task owner, defer, time object). Free it with object_free. */
KIV_EXPORT t_timeobject *time_new(t_object *owner, struct symbol *attrname, method task, long flags) KIV_NOEXCEPT;
/* The same with another first argument of the task. */
KIV_EXPORT t_timeobject *time_new_custom(t_object *owner, struct symbol *attrname, method task, long flags,
                                         t_object *taskowner) KIV_NOEXCEPT;
/* The owner's time object for the attribute, or null. */
KIV_EXPORT t_timeobject *time_getnamed(t_object *owner, struct symbol *attrname) KIV_NOEXCEPT;
/* The owner's transport, or null. */
KIV_EXPORT t_itm *time_getitm(t_timeobject *x) KIV_NOEXCEPT;
/* Schedules the task one value from now (on the timeline at the value
 * itself with TIMEVAL_FROM_ORIGIN and TIMEVAL_TIMELINE), quantised to the
 * quantize time object when one is given. */
KIV_EXPORT void time_schedule(t_timeobject *x, t_timeobject *quantize) KIV_NOEXCEPT;
/* Runs the task now unless it ran less than one value ago; then once when
 * that interval is over. */
KIV_EXPORT void time_schedule_limit(t_timeobject *x, t_timeobject *quantize) KIV_NOEXCEPT;
/* Schedules the task at once (at the next quantize point with one). */
KIV_EXPORT void time_now(t_timeobject *x, t_timeobject *quantize) KIV_NOEXCEPT;
KIV_EXPORT void time_stop(t_timeobject *x) KIV_NOEXCEPT;
/* The clock task of time objects made with TIMEVAL_DEFER_ATTR. */
KIV_EXPORT void time_tick(t_timeobject *x) KIV_NOEXCEPT;
/* The value in ticks and in ms, whatever its unit. */
KIV_EXPORT double time_getticks(t_timeobject *x) KIV_NOEXCEPT;
KIV_EXPORT double time_getms(t_timeobject *x) KIV_NOEXCEPT;
/* Phase (0 to 1) of the transport's position within one value, the phase
 * increment per sample when slope is given, and the position when ticks
 * is given; a fixed value writes phase 0 and nothing else. */
KIV_EXPORT void time_getphase(t_timeobject *x, double *phase, double *slope, double *ticks) KIV_NOEXCEPT;
/* The delay in ticks from the current position to the value's point
 * quantised to the quantize object's value. */
KIV_EXPORT double time_calcquantize(t_timeobject *x, t_itm *itm, t_timeobject *quantize) KIV_NOEXCEPT;
/* Non-zero when the value is in a fixed unit. */
KIV_EXPORT long time_isfixedunit(t_timeobject *x) KIV_NOEXCEPT;
/* Times fixed values with the setclock object bound to the name (the
 * scheduler when there is none), keeping the remaining delay. */
KIV_EXPORT void time_setclock(t_timeobject *x, struct symbol *name) KIV_NOEXCEPT;

/* ---- Time-valued attributes --------------------------------------------------- */

/* Gives the class a time-valued attribute (and, by the flags, "lookahead",
 * "defer", "transport" and "eventlist"). Instances make their time object
 * with time_new under the same name. Main thread, before registering the
 * class. 0, -1 when an attribute cannot be made. */
KIV_EXPORT t_kiv_err class_time_addattr(struct kivclass *c, const char *attrname, const char *attrlabel,
                                        long flags) KIV_NOEXCEPT;
/* Sets the value from atoms (preceded by the selector unless it is null or
 * "list"), reschedules a timeline value and tells the attribute's
 * observers. */
KIV_EXPORT void time_setvalue(t_timeobject *x, struct symbol *s, long argc, struct atom *argv) KIV_NOEXCEPT;
/* Keeps the owner's float attribute equal to the value in ms (also after
 * tempo changes). */
KIV_EXPORT void time_listen(t_timeobject *x, struct symbol *attrname) KIV_NOEXCEPT;
/* Disables the owner's "quantize" and "transport" attributes for a fixed
 * value, enables them otherwise. */
KIV_EXPORT void time_enable_attributes(t_timeobject *x) KIV_NOEXCEPT;

KIV_END_C

#endif
