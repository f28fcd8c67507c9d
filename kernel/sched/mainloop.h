// The headless main loop: the main thread's loop for programs and tests that
// run without the application shell. It owns the three coalescing handlers
// through which the kernel asks for main-thread work (queue service, redraw
// service, scheduler poll) and serves them on the thread that runs it.
//
// Any thread may trigger a handler. Triggers coalesce: a handler runs at most
// once per its interval, measured from the end of its previous run; work due
// within 1 ms runs at once, later work when the rest of the interval has
// passed; a trigger that arrives while the handler runs is served one
// interval after that run. The intervals follow the application's
// preferences: "eventinterval" for the queue service and the poll (2 ms by
// default), 1000 / "refreshrate" for the redraw service (33.333 ms when the
// rate is below 1, which is also the start).
#ifndef KIV_KERNEL_SCHED_MAINLOOP_H
#define KIV_KERNEL_SCHED_MAINLOOP_H

#include "kiv/types.h"

KIV_BEGIN_C

// Installs the loop's three triggers as the kernel's trigger hooks (queue
// service, redraw service, scheduler poll), then triggers the queue and
// redraw services once so that work queued during start-up is served. Main
// thread, after the kernel has started. Does nothing while the program's
// toolkit loop serves the main thread (KIV_TARGET_TOOLKIT_LOOP).
KIV_EXPORT void mainloop_init(void) KIV_NOEXCEPT;
// Runs the loop on the calling thread, which must be the main thread: serves
// the handlers as they come due until mainloop_stop is called (0) or, when ms
// is positive, until ms milliseconds have passed (1). A stop requested while
// no loop runs ends the next run at once. A handler's work may run a loop of
// its own; a stop ends the innermost.
KIV_EXPORT long mainloop_run(double ms) KIV_NOEXCEPT;
// Runs the loop as mainloop_run does, and also returns (2) as soon as it is
// idle: no handler has work waiting or running and no clock waits in the
// global scheduler. ms <= 0 sets no time limit. A program without a document
// serves its start-up work this way and quits. Main thread.
KIV_EXPORT long mainloop_run_untilidle(double ms) KIV_NOEXCEPT;
// Asks the running loop to return after the work it is doing. Any thread.
KIV_EXPORT void mainloop_stop(void) KIV_NOEXCEPT;
// The minimum interval in ms of the queue service and the poll (negative
// counts as 0). Any thread.
KIV_EXPORT void mainloop_seteventinterval(double ms) KIV_NOEXCEPT;
// The redraw rate in frames per second: the redraw service's interval
// becomes 1000 / rate ms, 33.333 ms when the rate is below 1. Any thread.
KIV_EXPORT void mainloop_setrefreshrate(double rate) KIV_NOEXCEPT;
// Overdrive: non-zero lets the timer thread poll the scheduler itself, and
// the loop's poll handler then polls nothing. Main thread.
KIV_EXPORT void mainloop_setoverdrive(long on) KIV_NOEXCEPT;

KIV_END_C

// Runs the loop until Kiv is idle: no clock pending in the global
// scheduler, no handler waiting, due or running (so the main-thread and
// redraw queues are empty). With no timer thread the loop keeps the
// scheduler's time and polls itself. 1 when idle, 0 when mainloop_stop
// ended it. Main thread.
long mainloop_rununtilidle();

// The handlers' current minimum intervals in ms (each pointer may be null).
// Any thread.
void mainloop_getintervals(double *queue, double *redraw, double *poll);

#endif
