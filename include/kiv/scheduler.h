/*
 * scheduler.h: schedulers, the scheduler poll, stopping and resuming, the
 * takeover record through which an outside audio driver runs the scheduler,
 * and overdrive.
 *
 * There is one global scheduler, made at kernel start-up and polled by the
 * timer thread (overdrive on) or on the main thread at the timer thread's
 * request (overdrive off). Private schedulers either run in blocks through
 * scheduler_run or are chained to the global one, whose list then holds
 * their clocks. Schedulers are kernel objects of the "nobox" class
 * "scheduler", freed with object_free.
 *
 * Lock order: a scheduler's poll lock, then its clock-list mutex, then the
 * main-thread queue mutex. The poll only tries the poll lock and never
 * waits for it; no lock is held while a clock function runs except the
 * poll lock.
 */
#ifndef KIV_SCHEDULER_H
#define KIV_SCHEDULER_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* ---- Schedulers -------------------------------------------------------- */

/* Makes the "scheduler" class and the global scheduler, whose poll lock
 * becomes g_timer_critical (adopting the region already there). Called once
 * by obex_init, on the main thread; later calls do nothing. */
KIV_EXPORT void scheduler_init(void) KIV_NOEXCEPT;
/* A new private scheduler (unchained, time 0), or null when memory runs
 * out. The caller frees it with object_free. Any thread. */
KIV_EXPORT t_object *scheduler_new(void) KIV_NOEXCEPT;
/* Sets the scheduler's "owner" (read-only through the attribute): the
 * object the scheduler serves, which frees it with itself when the
 * scheduler is stored under its "#S". Nothing for a null scheduler. Any
 * thread, before the scheduler is shared. */
KIV_EXPORT void scheduler_setowner(t_object *x, t_object *owner) KIV_NOEXCEPT;
/* The global scheduler; null only before scheduler_init. */
KIV_EXPORT t_object *scheduler_getglobal(void) KIV_NOEXCEPT;
/* Makes x this thread's current scheduler (null clears it) and gives the
 * previous one (the global one when none was set). */
KIV_EXPORT t_object *scheduler_set(t_object *x) KIV_NOEXCEPT;
/* This thread's current scheduler, else the global one. */
KIV_EXPORT t_object *scheduler_get(void) KIV_NOEXCEPT;
/* The scheduler that serves the object: its "#S" obex entry when that is a
 * valid object; else its patcher's ("#P") "#S" entry, which is then cached
 * in the object's own obex; else the global scheduler (also for null or an
 * invalid pointer). */
KIV_EXPORT t_object *scheduler_fromobject(t_object *x) KIV_NOEXCEPT;

/* The scheduler's time: on an audio thread its audio time; in scheduler
 * context the scheduler's logical time; elsewhere the time extrapolated
 * from the timer clock, moving in steps of more than 2 ms. Null: the
 * global scheduler. */
KIV_EXPORT void scheduler_gettime(t_object *x, double *time) KIV_NOEXCEPT;
/* The same without the audio-thread case. */
KIV_EXPORT void scheduler_gettime_nocache(t_object *x, double *time) KIV_NOEXCEPT;
/* Sets the scheduler's time; null sets the takeover time and the global
 * scheduler's time. */
KIV_EXPORT void scheduler_settime(t_object *x, double time) KIV_NOEXCEPT;
/* The time that readers on an audio thread see (null: nothing). */
KIV_EXPORT void scheduler_setaudioschedulertime(t_object *x, double time) KIV_NOEXCEPT;
/* The audio time when non-zero; else 0 on an audio thread; else the
 * reading of scheduler_gettime_nocache. Null leaves *time untouched. */
KIV_EXPORT void scheduler_getaudioschedulertime(t_object *x, double *time) KIV_NOEXCEPT;

/* Adds delta to the scheduler's time and to the times of the clocks in its
 * own list (a chained scheduler's clocks, in the global list, keep theirs). */
KIV_EXPORT void scheduler_shift(t_object *x, double delta) KIV_NOEXCEPT;
/* Non-zero chains the scheduler to the global one: its pending clocks move
 * into the global list at their logical times (offsets are dropped) and fire
 * with the global scheduler; zero moves them back. */
KIV_EXPORT void scheduler_chaintoglobal(t_object *x, long flag) KIV_NOEXCEPT;
/* The "chaintoglobal" attribute: gets a long 1 or 0; sets from a long, a
 * float or a symbol holding a number (any other symbol posts "%s: bad
 * number"). */
KIV_EXPORT t_kiv_err scheduler_attrgetchaintoglobal(t_object *x, void *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err scheduler_attrsetchaintoglobal(t_object *x, void *attr, long ac, t_atom *av) KIV_NOEXCEPT;

/* Flags of scheduler_run_flags. */
enum {
    SCHEDULER_RUN_NOSTACKSETUP = 0x1, /* do not mark this thread as a scheduler thread */
    SCHEDULER_RUN_LOCKSHELD = 0x2     /* the caller holds the poll lock and the list mutex */
};
/* Runs the private scheduler's clocks whose logical time is at most until
 * (at most the poll throttle of them), then sets its time to until. A
 * scheduler whose poll lock another thread holds is not run. */
KIV_EXPORT void scheduler_run(t_object *x, double until) KIV_NOEXCEPT;
KIV_EXPORT void scheduler_run_flags(t_object *x, long flags, double until) KIV_NOEXCEPT;
/* Removes from the scheduler every clock whose purge owner is owner. */
KIV_EXPORT void scheduler_purgeclocks(t_object *x, t_object *owner) KIV_NOEXCEPT;
/* Marks the scheduler as run by the plug-in interface: its time readings
 * never extrapolate. */
KIV_EXPORT void scheduler_is_run_by_pluginterface(t_object *x) KIV_NOEXCEPT;

/* ---- The poll ---------------------------------------------------------- */

/* One poll of the global scheduler at the time the timer thread last
 * stored. from_main is 1 on the main thread (the application's poll
 * handler), 0 on the timer thread. */
KIV_EXPORT long sched_poll(long from_main) KIV_NOEXCEPT;
/* One poll at *time: runs due clocks in fire-time order, at most the poll
 * throttle of them; returns at once when another thread is polling. 0. */
KIV_EXPORT long sched_takepoll(long from_main, double *time) KIV_NOEXCEPT;
/* Asks the application for a poll on the main thread (the installed hook);
 * nothing when none is installed. Any thread. */
KIV_EXPORT void sched_triggerschedpoll(void) KIV_NOEXCEPT;
/* Installs the poll-trigger hook: it must request one coalesced
 * sched_poll(1) on the main thread and may be called from the timer
 * thread. */
KIV_EXPORT void sched_set_triggerschedpollmethod(void (*fn)(void)) KIV_NOEXCEPT;
/* The most clocks one poll runs (default 40); n = -1 only reads. Gives the
 * old value, also in *old when old is not null. */
KIV_EXPORT long sched_setpollthrottle(long n, long *old) KIV_NOEXCEPT;
/* The lateness below which a due clock runs at its own logical time
 * (default 25.0 ms); slop = -1.0 only reads. The old value goes to *old. */
KIV_EXPORT void sched_setslop(double *old, double slop) KIV_NOEXCEPT;
/* 1 when the calling thread is in scheduler context, else 0. */
KIV_EXPORT long sched_isinpoll(void) KIV_NOEXCEPT;

/* ---- Stopping, takeover, shut-down ------------------------------------- */

/* Stops the scheduler: the first call of a series drops the pending clocks
 * of the global list and shows "Choose Resume to restart the scheduler.";
 * while stopped, clocks set are dropped by every poll and private run. */
KIV_EXPORT void sched_stop(void) KIV_NOEXCEPT;
/* Resumes a stopped scheduler. */
KIV_EXPORT void sched_restart(void) KIV_NOEXCEPT;
/* An outside driver takes the scheduler over (driver non-null) or gives it
 * back (null). Gives the taken-over flag after the call. */
KIV_EXPORT char sched_set_takeover(void *driver) KIV_NOEXCEPT;
/* Called by the application before it changes overdrive, with the old and
 * new states; acts only while taken over. */
KIV_EXPORT void sched_preempt(short old_overdrive, short new_overdrive) KIV_NOEXCEPT;
/* At quit: turns the audio engine off, stops the timer thread. Main
 * thread. */
KIV_EXPORT void sched_close(void) KIV_NOEXCEPT;
/* Posts the global time and every pending clock of the global list. */
KIV_EXPORT void sched_takedump(void) KIV_NOEXCEPT;
/* Does nothing. */
KIV_EXPORT void sched_printthreads(void) KIV_NOEXCEPT;

/* The overdrive switch (a byte): non-zero while the scheduler runs on the
 * timer thread. The application owns it and changes it only through its
 * "overdrive" preference (after calling sched_preempt); it lives here so
 * the kernel runs without the application. */
KIV_EXPORT extern char g_kiv_preempt;

/* ---- The takeover record ----------------------------------------------- */

/* Bound to the symbol "__takeover" at kernel start-up; read and called by
 * the outside audio framework, so its layout is fixed. */
typedef struct _takeover {
    void (*action)(void);            /* systimer_takeaction */
    char (*takeover)(void *driver);  /* sched_set_takeover */
    double time;                     /* the takeover time; 0.0 at start */
    double samplesperms;             /* 44.1 */
    double mspersample;              /* 1 / 44.1 */
    double samplesperms2;            /* 44.1 */
    double mspersample2;             /* 1 / 44.1 */
    double *dummytime;               /* a time word of the kernel's */
    t_ptr_int zero;                  /* 0 */
    char *overdrive;                 /* &g_kiv_preempt */
} t_takeover;

KIV_STATIC_ASSERT(offsetof(t_takeover, action) == 0, "action first");
KIV_STATIC_ASSERT(offsetof(t_takeover, takeover) == 8, "takeover setter at 8");
KIV_STATIC_ASSERT(offsetof(t_takeover, time) == 16, "takeover time at 16");
KIV_STATIC_ASSERT(offsetof(t_takeover, samplesperms) == 24, "samples per ms at 24");
KIV_STATIC_ASSERT(offsetof(t_takeover, mspersample) == 32, "ms per sample at 32");
KIV_STATIC_ASSERT(offsetof(t_takeover, samplesperms2) == 40, "second samples per ms at 40");
KIV_STATIC_ASSERT(offsetof(t_takeover, mspersample2) == 48, "second ms per sample at 48");
KIV_STATIC_ASSERT(offsetof(t_takeover, dummytime) == 56, "dummy time word at 56");
KIV_STATIC_ASSERT(offsetof(t_takeover, zero) == 64, "zero word at 64");
KIV_STATIC_ASSERT(offsetof(t_takeover, overdrive) == 72, "overdrive flag at 72");
KIV_STATIC_ASSERT(sizeof(t_takeover) == 80, "takeover record is ten words");

KIV_END_C

#endif
