/*
 * systimer.h: the timer clock and the timer thread.
 *
 * The timer clock reads milliseconds since its first use in the process from
 * a monotonic source in nanoseconds; any thread may read it without a lock.
 * The timer thread (named "timer") sleeps until the first clock of the
 * global scheduler is due (at most 5 s), then polls the scheduler itself
 * (overdrive on) or asks the main thread to poll (overdrive off).
 */
#ifndef KIV_SYSTIMER_H
#define KIV_SYSTIMER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Milliseconds since the clock's first use in the process (moved only by
 * systimer_settime). Any thread. */
KIV_EXPORT double systimer_gettime(void) KIV_NOEXCEPT;
/* Moves the clock so that it reads t now; the timer thread's current time
 * becomes t as well. Any thread. */
KIV_EXPORT void systimer_settime(double t) KIV_NOEXCEPT;

/* Starts the timer thread (once; the argument is ignored) and binds
 * systimer_notifystartiovector to its symbol. Main thread. */
KIV_EXPORT void systimer_start(double interval) KIV_NOEXCEPT;
/* Stops and joins the timer thread when it runs. Never from a clock
 * function running on the timer thread. */
KIV_EXPORT void systimer_stop(void) KIV_NOEXCEPT;
/* Wakes the timer thread so it recomputes its wait. Any thread. */
KIV_EXPORT void systimer_signal(void) KIV_NOEXCEPT;
/* The timer thread's overdrive poll: sched_poll(0). */
KIV_EXPORT void systimer_pollaction(void) KIV_NOEXCEPT;
/* The timer interval in ms, at least 1.0; kept for the preferences, it does
 * not change the thread's waiting. Gives its argument. */
KIV_EXPORT double systimer_setinterval(double ms) KIV_NOEXCEPT;
/* Called by the audio framework at the start of each audio vector: a timer
 * clock more than 1 ms away from the takeover time is set to it. */
KIV_EXPORT void systimer_notifystartiovector(void) KIV_NOEXCEPT;
/* The takeover record's action, called by an outside driver: with overdrive
 * on, one poll at the takeover time (the clock follows the takeover time
 * when more than 100 ms away). */
KIV_EXPORT void systimer_takeaction(void) KIV_NOEXCEPT;

/* The host layer under the systimer calls. */
KIV_EXPORT void mactimer_start(void) KIV_NOEXCEPT;
KIV_EXPORT void mactimer_stop(void) KIV_NOEXCEPT;
KIV_EXPORT double mactimer_gettime(void) KIV_NOEXCEPT;
KIV_EXPORT void mactimer_settime(double t) KIV_NOEXCEPT;
KIV_EXPORT void mactimer_signal(void) KIV_NOEXCEPT;

KIV_END_C

#endif
