/*
 * itm.h: transports, their clock sources, transport clocks and the host
 * synchronisation record.
 *
 * A transport (nobox class "itm") is a named musical timeline on one
 * scheduler: it turns the scheduler's milliseconds into a position in ticks
 * (480 ticks per quarter note unless itm_setresolution says otherwise) at a
 * tempo in beats per minute, counts bars and beats with a time signature
 * and an origin, and fires transport clocks when it reaches their ticks.
 * One transport, "internal", exists for the whole process (itm_getglobal).
 *
 * Where a transport's position, running state, tempo, signature and sample
 * rate come from is its clock source: the built-in source "internal" runs
 * it from the scheduler; other named sources are records of functions that
 * outside code fills in, and they drive their transports by notifying them
 * ("updatestate", "tempo", "seek", "timesigchanged", "notifymult").
 *
 * A tempo or sample rate that a source reports as not greater than 0 reads
 * as 120 beats per minute or 44100 Hz everywhere. The sample rate comes
 * from the object bound to "dsp" (the audio engine answers "getsr").
 *
 * Threads: a transport and its clocks are used on the thread of the
 * transport's scheduler (the main thread or the timer thread for the
 * global one); nothing here takes a lock.
 */
#ifndef KIV_ITM_H
#define KIV_ITM_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

typedef struct _itm t_itm;           /* opaque: a transport */
typedef struct _itmclock t_itmclock; /* opaque: a clock in ticks on a transport */

/* ---- Clock sources ------------------------------------------------------ */

/* A clock source (nobox class "itm_clocksource", registered under a unique
 * name). Outside code that drives transports fills in the functions of the
 * record it gets from itm_clocksource_getnamed; each receives the source
 * and the transport that asks. */
typedef struct _itm_clocksource {
    t_object ob;
    /* Writes the position in ticks. */
    void (*getticks)(struct _itm_clocksource *cs, t_itm *itm, double *ticks);
    /* Non-zero while running. */
    long (*getstate)(struct _itm_clocksource *cs, t_itm *itm);
    struct symbol *name;
    void *reserved; /* 0 at creation; the transport never reads it */
    /* Writes the tempo in beats per minute. */
    void (*gettempo)(struct _itm_clocksource *cs, t_itm *itm, double *tempo);
    /* Writes numerator and denominator. */
    void (*gettimesignature)(struct _itm_clocksource *cs, t_itm *itm, long *num, long *denom);
    /* Writes the sample rate; may leave it untouched when there is none. */
    void (*getsr)(struct _itm_clocksource *cs, t_itm *itm, double *sr);
} t_itm_clocksource;

KIV_STATIC_ASSERT(offsetof(t_itm_clocksource, getticks) == 32, "functions follow the object header");
KIV_STATIC_ASSERT(offsetof(t_itm_clocksource, getstate) == 40, "getstate second");
KIV_STATIC_ASSERT(offsetof(t_itm_clocksource, name) == 48, "name third");
KIV_STATIC_ASSERT(offsetof(t_itm_clocksource, reserved) == 56, "reserved word fourth");
KIV_STATIC_ASSERT(offsetof(t_itm_clocksource, gettempo) == 64, "gettempo fifth");
KIV_STATIC_ASSERT(offsetof(t_itm_clocksource, gettimesignature) == 72, "gettimesignature sixth");
KIV_STATIC_ASSERT(offsetof(t_itm_clocksource, getsr) == 80, "getsr last");
KIV_STATIC_ASSERT(sizeof(t_itm_clocksource) == 88, "clock source is eleven words");

/* The data of a source's "timesigchanged" notification (and of the
 * signature part of "notifymult"): applied as a signature change with its
 * own origin. */
typedef struct _itm_timesignature {
    t_atom_long numerator;
    t_atom_long denominator;
    double origintick;
    t_atom_long originbar;
} t_itm_timesignature;

KIV_STATIC_ASSERT(offsetof(t_itm_timesignature, origintick) == 16, "origin tick third");
KIV_STATIC_ASSERT(sizeof(t_itm_timesignature) == 32, "signature record is four words");

/* Bits of t_itm_notifymult.flags. */
enum {
    ITM_NOTIFYMULT_TEMPO = 0x1,
    ITM_NOTIFYMULT_STATE = 0x2,
    ITM_NOTIFYMULT_SEEK = 0x4,
    ITM_NOTIFYMULT_TIMESIG = 0x8
};

/* The data of a source's "notifymult" notification: the parts whose bits
 * are set are applied in the order state, tempo, seek, signature. */
typedef struct _itm_notifymult {
    t_atom_long flags;
    double tempo;
    double seekfrom;
    double seekto;
    void *state;                     /* non-null: running */
    t_itm_timesignature *timesig;
} t_itm_notifymult;

KIV_STATIC_ASSERT(offsetof(t_itm_notifymult, tempo) == 8, "tempo second");
KIV_STATIC_ASSERT(offsetof(t_itm_notifymult, seekto) == 24, "seek target fourth");
KIV_STATIC_ASSERT(offsetof(t_itm_notifymult, state) == 32, "state fifth");
KIV_STATIC_ASSERT(offsetof(t_itm_notifymult, timesig) == 40, "signature last");
KIV_STATIC_ASSERT(sizeof(t_itm_notifymult) == 48, "combined record is six words");

/* The source under the name; when there is none and create is non-zero, a
 * new one whose functions are placeholders (position 0, stopped, tempo 127,
 * 4/4, the engine's sample rate) until its owner fills them in. Null when
 * there is none (or it cannot be made). Sources live for the whole run. */
KIV_EXPORT t_itm_clocksource *itm_clocksource_getnamed(struct symbol *name, long create) KIV_NOEXCEPT;
/* The names of every clock source in a new array the caller frees with
 * sysmem_freeptr (null and 0 when there are none). */
KIV_EXPORT void itm_getclocksources(long *count, struct symbol ***names) KIV_NOEXCEPT;

/* ---- The host synchronisation record ------------------------------------
 *
 * Each transport keeps one; the global transport's is bound to the symbol
 * "##plugsync_host##" so that code hosted inside another application can
 * read the global transport's state. Whoever reads it first calls its own
 * syncproc field with the record, which refreshes every field. */
typedef struct _plugsync_host {
    double reserved1;          /* 0; never written by the sync procedure */
    double reserved2;          /* set to 0 by the sync procedure */
    double reserved3;          /* set to 0 by the sync procedure */
    double quarternotes;       /* position in quarter notes (ticks / resolution) */
    t_atom_long numerator;     /* time signature */
    t_atom_long denominator;
    float beatquarters;        /* beat length in quarter notes, 4 / denominator */
    t_atom_long beat;          /* beat within the bar, counted from the origin (first 1) */
    t_atom_long bar;           /* bar, counted from the origin (first 1) */
    double unitquarters;       /* units within the beat, in quarter notes */
    double samplesperquarter;  /* sample rate x 60 / tempo */
    t_atom_long running;       /* the source's running state */
    t_atom_long flags;         /* 0x1e after a sync */
    double (*syncproc)(struct _plugsync_host *record); /* itm_syncproc */
    t_itm *itm;                /* the transport */
    double tempo;              /* beats per minute */
} t_plugsync_host;

KIV_STATIC_ASSERT(offsetof(t_plugsync_host, quarternotes) == 24, "position fourth");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, numerator) == 32, "numerator at 32");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, denominator) == 40, "denominator at 40");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, beatquarters) == 48, "beat length is a float at 48");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, beat) == 56, "beat at 56");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, bar) == 64, "bar at 64");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, unitquarters) == 72, "units at 72");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, samplesperquarter) == 80, "samples per quarter at 80");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, running) == 88, "running state at 88");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, flags) == 96, "flags at 96");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, syncproc) == 104, "sync procedure at 104");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, itm) == 112, "transport at 112");
KIV_STATIC_ASSERT(offsetof(t_plugsync_host, tempo) == 120, "tempo at 120");
KIV_STATIC_ASSERT(sizeof(t_plugsync_host) == 128, "host record is sixteen words");

/* ---- Registration and lookup --------------------------------------------- */

/* Makes the transport classes, the clock source "internal" and the global
 * transport, and binds the global host record. Kernel start-up, main
 * thread; a second call does nothing. */
KIV_EXPORT void itm_initclass(void) KIV_NOEXCEPT;
/* A new transport (stopped, 4/4, tempo 120, position 0) on the scheduler
 * (null: the global one) and the named clock source (null or empty: the
 * default source). The caller holds no reference: take one with
 * itm_reference. Null when it cannot be made. */
KIV_EXPORT t_itm *itm_new(struct symbol *name, t_object *scheduler, struct symbol *clocksourcename) KIV_NOEXCEPT;
/* The global transport "internal"; null before itm_initclass. */
KIV_EXPORT t_itm *itm_getglobal(void) KIV_NOEXCEPT;
/* The transport of that name on the scheduler (null: the global one). The
 * empty name and "<default>" stand for the clock-source name when one is
 * given, else "internal". With create non-zero a missing one is made. */
KIV_EXPORT t_itm *itm_getnamed(struct symbol *name, t_object *scheduler, struct symbol *clocksourcename,
                               long create) KIV_NOEXCEPT;
/* The transport an object uses under the name: on the object's scheduler
 * when its patcher runs inside a plug-in host, else on the global one, with
 * the patcher's default clock-source name. Made when missing. */
KIV_EXPORT t_itm *itm_getfromarg(t_object *o, struct symbol *name) KIV_NOEXCEPT;
/* References: the transport is freed when itm_dereference drops the last
 * one (the global transport never is). */
KIV_EXPORT void itm_reference(t_itm *x) KIV_NOEXCEPT;
KIV_EXPORT void itm_dereference(t_itm *x) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *itm_getname(t_itm *x) KIV_NOEXCEPT;

/* ---- Queries ------------------------------------------------------------ */

/* Non-zero while the transport runs. */
KIV_EXPORT long itm_getstate(t_itm *x) KIV_NOEXCEPT;
/* The current position in ticks; inside an event of this transport, the
 * event's tick. */
KIV_EXPORT double itm_getticks(t_itm *x) KIV_NOEXCEPT;
/* Tempo (fallback 120) and sample rate (fallback 44100). */
KIV_EXPORT double itm_gettempo(t_itm *x) KIV_NOEXCEPT;
KIV_EXPORT double itm_getsr(t_itm *x) KIV_NOEXCEPT;
/* The current scheduler time in ms (the transport is not used). */
KIV_EXPORT double itm_gettime(t_itm *x) KIV_NOEXCEPT;
/* Ticks from the current position to the next beat, 0 on a beat. */
KIV_EXPORT double itm_nextbeat(t_itm *x) KIV_NOEXCEPT;
/* Ticks to the next multiple of unit ticks, 0 on one (and for a unit not
 * greater than 0). */
KIV_EXPORT double itm_nextunit(t_itm *x, double unit) KIV_NOEXCEPT;

/* ---- Control ----------------------------------------------------------- */

/* Moves the position from oldticks to newticks: regular clocks keep their
 * distance to the position (clocks with a quantum go to the next multiple
 * of it), and the clocks are re-armed while running. */
KIV_EXPORT void itm_seek(t_itm *x, double oldticks, double newticks) KIV_NOEXCEPT;
/* Stop ("stop" to clients) and start ("start") a transport on the internal
 * source; nothing for other sources. */
KIV_EXPORT void itm_pause(t_itm *x) KIV_NOEXCEPT;
KIV_EXPORT void itm_resume(t_itm *x) KIV_NOEXCEPT;
/* Re-anchors at the current position and time. */
KIV_EXPORT void itm_sync(t_itm *x) KIV_NOEXCEPT;
/* Arms the transport to run its regular clocks when it reaches the tick. */
KIV_EXPORT void itm_poke(t_itm *x, double tick) KIV_NOEXCEPT;
/* Posts the transport's regular, permanent and current event lists. */
KIV_EXPORT void itm_dump(t_itm *x) KIV_NOEXCEPT;

/* Named event lists of permanent clocks. itm_geteventlistnames gives a
 * new array the caller frees with sysmem_freeptr. */
KIV_EXPORT void itm_deleteeventlist(t_itm *x, struct symbol *eventlist) KIV_NOEXCEPT;
KIV_EXPORT void itm_switcheventlist(t_itm *x, struct symbol *eventlist) KIV_NOEXCEPT;
KIV_EXPORT void itm_eventlistseek(t_itm *x) KIV_NOEXCEPT;
KIV_EXPORT void itm_geteventlistnames(t_itm *x, long *count, struct symbol ***names) KIV_NOEXCEPT;

/* Ticks per quarter note for every transport (480 at start-up). A
 * resolution that is not at least 1, or that would make a beat of some
 * transport shorter than one tick, is refused: "itm_setresolution: bad
 * resolution %g" (error), -1, and the resolution stays. 0 otherwise. */
KIV_EXPORT t_kiv_err itm_setresolution(double res) KIV_NOEXCEPT;
KIV_EXPORT double itm_getresolution(void) KIV_NOEXCEPT;

/* ---- Time signature ------------------------------------------------------ */

/* Sets the signature at the current position, which becomes the origin of
 * bar counting for the new signature. A denominator of 0 is stored as 1. A
 * numerator below 1, a negative denominator, or one that would make a beat
 * shorter than one tick is refused: "itm_settimesignature: bad time
 * signature %ld/%ld" (error), -1, and the signature stays. 0 otherwise. */
KIV_EXPORT t_kiv_err itm_settimesignature(t_itm *x, long num, long denom) KIV_NOEXCEPT;
/* What the clock source reports (the transport's own signature for the
 * internal source, and when a source reports an unusable one). */
KIV_EXPORT void itm_gettimesignature(t_itm *x, long *num, long *denom) KIV_NOEXCEPT;

/* ---- Transport clocks ---------------------------------------------------- */

/* A transport clock, not installed. When it fires, task is called as
 * task(owner, 0, argument, tick) with the tick as a double. killer is kept
 * and never called. A permanent clock fires each time its transport passes
 * its tick and stays installed; a regular one fires once. Free it with
 * object_free (which unsets it). Null when it cannot be made. */
KIV_EXPORT t_itmclock *itmclock_new(t_object *owner, t_object *argument, method task, method killer,
                                    long permanent) KIV_NOEXCEPT;
/* Installs the clock at the tick (a permanent clock in the named event
 * list when eventlist is given). Installing again moves it. */
KIV_EXPORT void itmclock_set(t_itmclock *c, t_itm *itm, struct symbol *eventlist, double tick) KIV_NOEXCEPT;
/* Installs the clock at the current position plus delay ticks; a non-zero
 * quantum makes a seek move it to the next multiple of the quantum. */
KIV_EXPORT void itmclock_delay(t_itmclock *c, t_itm *itm, struct symbol *eventlist, long quantum,
                               double delay) KIV_NOEXCEPT;
/* Takes the clock off its transport; nothing when it is not installed. */
KIV_EXPORT void itmclock_unset(t_itmclock *c) KIV_NOEXCEPT;

KIV_END_C

#endif
