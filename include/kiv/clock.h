/*
 * clock.h: clocks (timed calls on a scheduler) and the time objects see.
 *
 * A clock calls fn(owner) when its scheduler's time reaches the clock's
 * fire time. Clocks of the global scheduler run in its poll: on the timer
 * thread with overdrive on, else on the main thread. Clocks due at the same
 * fire time run in the order they were set. While a clock function runs the
 * scheduler's time is the clock's logical time (the time it was set for),
 * unless the poll came 25 ms or more after it (see sched_setslop).
 *
 * Times are milliseconds in doubles; the long forms truncate. Every clock
 * call may be made from any thread; setting and unsetting cost one short
 * lock of the scheduler's clock list.
 */
#ifndef KIV_CLOCK_H
#define KIV_CLOCK_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct clock t_clock; /* opaque: a kernel object of class "clock" */

/* ---- Making clocks ----------------------------------------------------- */

/* A new unset clock that calls fn(owner) on the scheduler that serves owner
 * (scheduler_fromobject). When owner is a valid object, freeing it removes
 * the clock from its scheduler (it is the clock's purge owner); the clock
 * itself is freed with object_free, which unsets it first. Null when memory
 * runs out. Any thread. */
KIV_EXPORT t_clock *clock_new(void *owner, method fn) KIV_NOEXCEPT;
/* The same on the given scheduler (null: the global scheduler). */
KIV_EXPORT t_clock *clock_new_withscheduler(void *owner, method fn, t_object *scheduler) KIV_NOEXCEPT;

/* ---- Setting and unsetting --------------------------------------------- */

/* Set for an absolute scheduler time; a time already past runs in the next
 * poll. Setting a set clock moves it (and cancels a main-thread call it has
 * already queued). */
KIV_EXPORT void clock_set(t_clock *c, long time) KIV_NOEXCEPT;
KIV_EXPORT void clock_fset(t_clock *c, double time) KIV_NOEXCEPT;
/* Fires at time + offset; while it runs the scheduler shows time. */
KIV_EXPORT void clock_fset2(t_clock *c, double time, double offset) KIV_NOEXCEPT;
/* Set for now + ms; clock_delay takes a negative ms as 0, clock_fdelay
 * does not clamp (a past fire time runs in the next poll). */
KIV_EXPORT void clock_delay(t_clock *c, long ms) KIV_NOEXCEPT;
KIV_EXPORT void clock_fdelay(t_clock *c, double ms) KIV_NOEXCEPT;
KIV_EXPORT void clock_fdelay2(t_clock *c, double ms, double offset) KIV_NOEXCEPT;
/* Removes the clock from its list and cancels its queued main-thread call;
 * an unset clock is left alone. 0. */
KIV_EXPORT long clock_unset(t_clock *c) KIV_NOEXCEPT;
/* The object whose freeing removes the clock from its scheduler. */
KIV_EXPORT void clock_setowner(t_clock *c, t_object *owner) KIV_NOEXCEPT;
/* 1 while the clock is set, else 0; reads without locking, so the answer
 * may be stale by the time the caller looks at it. */
KIV_EXPORT long clock_isset_nolock(t_clock *c) KIV_NOEXCEPT;
/* Non-zero: a due clock queues its call for the main thread instead of
 * calling it on the scheduler's thread; zero: calls it directly again. */
KIV_EXPORT void clock_set_mainthread(t_clock *c, long flag) KIV_NOEXCEPT;

/* ---- Reading the time -------------------------------------------------- */

/* The time of this thread's scheduler (the current one, else the global
 * one); on an audio thread its audio time. Outside scheduler context the
 * reading is extrapolated from the timer clock and moves only in steps of
 * more than 2 ms, never backwards. */
KIV_EXPORT void clock_getftime(double *time) KIV_NOEXCEPT;
KIV_EXPORT double clock_returntime(void) KIV_NOEXCEPT;
/* The same without the audio-thread case. */
KIV_EXPORT void clock_getftime_nocache(double *time) KIV_NOEXCEPT;

/* The time of the scheduler that serves the object (its audio time on an
 * audio thread). */
KIV_EXPORT void object_getftime(t_object *x, double *time) KIV_NOEXCEPT;
KIV_EXPORT double gettime_forobject(t_object *x) KIV_NOEXCEPT;
/* This thread's scheduler time truncated to whole milliseconds. */
KIV_EXPORT long gettime(void) KIV_NOEXCEPT;
KIV_EXPORT long getschedtime(void) KIV_NOEXCEPT;
/* 0 always: there is no external time source. */
KIV_EXPORT long getexttime(void) KIV_NOEXCEPT;
/* Does nothing. */
KIV_EXPORT void evnum_incr(void) KIV_NOEXCEPT;
/* The serial number of the calling thread's current event context, 0 when
 * it has none. */
KIV_EXPORT long evnum_get(void) KIV_NOEXCEPT;

KIV_END_C

#endif
