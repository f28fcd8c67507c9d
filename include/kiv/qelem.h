/*
 * qelem.h: work handed to the main thread and to later times.
 *
 * - Queue elements: a function and its owner argument, queued on the
 *   main-thread queue and run by its service (sched_dequeue), which the
 *   application's main loop calls whenever the kernel asks for it through
 *   the dequeue trigger. Setting a queued element again does nothing.
 * - The redraw queue: system queue elements (objects of the "nobox" class
 *   "sysqelem") served by sysqelem_dequeue in the same way with its own lock
 *   and throttle.
 * - Deferred calls (defer family): a target, a function, a symbol and atom
 *   arguments, run later on the main thread.
 * - Scheduled calls (schedule family): the same, run at a scheduler time.
 * - Scheduled-call queues: a realtime thread hands 8-byte items to the
 *   scheduler without locks or allocation.
 * - Spawned tasks: a function run again and again on the main thread until
 *   it answers a negative number.
 * - Quit tasks: functions run once when the application quits.
 *
 * Every deferred, scheduled or spawned call copies its atoms (the pointers
 * inside them are shared, not duplicated) and is dropped when its target
 * object has been freed before it runs: the call never runs and its copy is
 * freed with it.
 *
 * Deferred and scheduled functions have the shape
 *     void fn(void *target, t_symbol *s, short argc, t_atom *argv);
 * the count is passed in a full register, so a function declared with a
 * long count reads the same number.
 */
#ifndef KIV_QELEM_H
#define KIV_QELEM_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct atom;
struct object;

/* A main-thread queue element (a plain memory block, not an object). */
typedef struct _qelem t_qelem;

/* ---- Main-thread queue -------------------------------------------------
 *
 * Elements may be made, set, moved, unset and freed from any thread; their
 * functions run on the main thread. The queue lock is never held while a
 * function runs.
 */

/* A new unqueued element that calls fn(owner) when served; null when its
 * block cannot be had. The caller frees it with qelem_free. */
KIV_EXPORT t_qelem *qelem_new(void *owner, method fn) KIV_NOEXCEPT;
/* Appends the element unless it is queued already (then it keeps its
 * place); asks for a service when the queue was empty. */
KIV_EXPORT void qelem_set(t_qelem *q) KIV_NOEXCEPT;
/* Moves the element to the front (queues it there when unqueued); asks for
 * a service when the queue was empty. */
KIV_EXPORT void qelem_front(t_qelem *q) KIV_NOEXCEPT;
/* Takes the element out of the queue when it is queued. */
KIV_EXPORT void qelem_unset(t_qelem *q) KIV_NOEXCEPT;
/* Takes the element out of the queue when queued, then frees it. Null does
 * nothing. */
KIV_EXPORT void qelem_free(t_qelem *q) KIV_NOEXCEPT;
/* The idle entry points: the same as qelem_set, qelem_front, qelem_unset and
 * qelem_free. */
KIV_EXPORT void qelem_idleset(t_qelem *q) KIV_NOEXCEPT;
KIV_EXPORT void qelem_idlefront(t_qelem *q) KIV_NOEXCEPT;
KIV_EXPORT void qelem_idleunset(t_qelem *q) KIV_NOEXCEPT;
KIV_EXPORT void qelem_idlefree(t_qelem *q) KIV_NOEXCEPT;
/* Sets the element's purge owner: freeing that object takes the element
 * out of the queue. A valid object is marked as owning queue elements (its
 * obex is made when missing). Also bound to the symbol "qelem_setowner". */
KIV_EXPORT void qelem_setowner(t_qelem *q, struct object *owner) KIV_NOEXCEPT;
/* Lock and unlock the queue mutex (made on first use). Never hold it while
 * calling anything that sets, moves, unsets or frees an element. */
KIV_EXPORT void qelem_critical_enter(void) KIV_NOEXCEPT;
KIV_EXPORT void qelem_critical_exit(void) KIV_NOEXCEPT;

/* One service of the main-thread queue: runs at most the queue throttle's
 * number of elements (fixed before the first runs), each inside an event
 * context of kind 3 whose object is its owner, and asks for another service
 * while elements remain or the queue is disabled. Main thread only. */
KIV_EXPORT void sched_dequeue(void) KIV_NOEXCEPT;
/* 1 when fewer than 10 elements wait (counting at most the throttle), else
 * 0; runs nothing. Main thread. */
KIV_EXPORT long sched_idledequeue(void) KIV_NOEXCEPT;
/* Install the application's hooks: the dequeue trigger (asks, coalesced, for
 * a later sched_dequeue on the main thread; called from any thread) and the
 * should-stop hook (asked before every service; a non-zero low byte stops
 * the scheduler). Null removes a hook. Main thread, at start-up. */
KIV_EXPORT void sched_set_triggerscheddequeuemethod(void (*fn)(void)) KIV_NOEXCEPT;
KIV_EXPORT void sched_set_schedshouldstopmethod(long (*fn)(void)) KIV_NOEXCEPT;
/* Sets the queue throttle (elements per service) and gives the old value,
 * also in *old when not null; n = -1 only reads. Below 1 a service runs
 * nothing and asks again. Any thread. */
KIV_EXPORT long sched_setqueuethrottle(long n, long *old) KIV_NOEXCEPT;
/* Non-null disables the queue service (it keeps asking to be served); gives
 * the previous value. Also bound to the symbol "sched_disablequeue". */
KIV_EXPORT void *sched_disablequeue(void *value) KIV_NOEXCEPT;
/* 1 while a service of the main-thread queue runs and the caller is the
 * main thread, else 0. */
KIV_EXPORT long sched_isinqueue(void) KIV_NOEXCEPT;
/* Posts "%ld: %lx" for each queued element (index from 0, its address).
 * Main thread; the walk takes no lock. */
KIV_EXPORT void sched_printqueue(void) KIV_NOEXCEPT;

/* ---- Redraw queue ------------------------------------------------------- */

/* Registers the "nobox" class "sysqelem" and makes the redraw list and its
 * lock. A scheduler start-up step; later calls do nothing. Main thread. */
KIV_EXPORT void sysqelem_initclass(void) KIV_NOEXCEPT;
/* A new redraw element (an object, freed with object_free) that calls
 * fn(owner, element) when served; arg1 and arg2 are kept in the element for
 * the function to read. Null before sysqelem_initclass. */
KIV_EXPORT struct object *sysqelem_new(void *owner, method fn, void *arg1, void *arg2) KIV_NOEXCEPT;
/* Queues the element once; asks for a redraw service when the list was
 * empty. Any thread. */
KIV_EXPORT void sysqelem_set(struct object *x) KIV_NOEXCEPT;
/* 1 when the element was queued and has been taken out, else 0. */
KIV_EXPORT long sysqelem_unset(struct object *x) KIV_NOEXCEPT;
/* One redraw service: runs at most the redraw throttle's number of
 * elements, each inside an event context of kind 5, and asks again while
 * elements remain. Main thread only. */
KIV_EXPORT void sysqelem_dequeue(void) KIV_NOEXCEPT;
/* Sets the redraw throttle and gives the old value (also in *old when not
 * null); n = -1 only reads. */
KIV_EXPORT long sysqelem_setthrottle(long n, long *old) KIV_NOEXCEPT;
/* Installs the redraw trigger (any thread may call it; it asks for a later
 * sysqelem_dequeue on the main thread). Main thread, at start-up. */
KIV_EXPORT void sysqelem_set_triggersysqelemdequeuemethod(void (*fn)(void)) KIV_NOEXCEPT;

/* ---- Deferred calls ------------------------------------------------------
 *
 * Each gives the deferred record (an object owned by the queue until its
 * call has run or been dropped) or null when nothing was queued. The
 * symbol "idlepriority" puts the call on the idle entry points.
 */

/* On the main thread calls fn(target, s, argc, argv) at once (the target is
 * not tested) and gives null; on any other thread acts as defer_low. */
KIV_EXPORT void *defer(void *target, method fn, struct symbol *s, short argc, struct atom *argv) KIV_NOEXCEPT;
/* The same as defer. */
KIV_EXPORT void *defer_medium(void *target, method fn, struct symbol *s, short argc,
                              struct atom *argv) KIV_NOEXCEPT;
/* Always queues at the end of the main-thread queue, on the main thread too,
 * so the call runs after the work already queued. Any thread. */
KIV_EXPORT void *defer_low(void *target, method fn, struct symbol *s, short argc,
                           struct atom *argv) KIV_NOEXCEPT;
/* Queues at the front of the main-thread queue. Any thread. */
KIV_EXPORT void *defer_front(void *target, method fn, struct symbol *s, short argc,
                             struct atom *argv) KIV_NOEXCEPT;
/* Queues on the redraw queue. Any thread. */
KIV_EXPORT void *defer_sys_low(void *target, method fn, struct symbol *s, short argc,
                               struct atom *argv) KIV_NOEXCEPT;
/* The queue elements' function: runs the call unless its target is gone,
 * then frees the record. */
KIV_EXPORT void defer_exec(struct object *record) KIV_NOEXCEPT;
/* The deferred record's free method: frees the argument copy and the
 * element. */
KIV_EXPORT void defer_free(struct object *record) KIV_NOEXCEPT;
/* Makes the deferred-call classes; the first kernel step after the symbol
 * table. Later calls do nothing. Main thread. */
KIV_EXPORT void defer_init(void) KIV_NOEXCEPT;

/* ---- Scheduled calls -----------------------------------------------------
 *
 * Any thread, audio threads included. The call runs on the thread that
 * polls the target's scheduler; the defer forms run it on the main thread.
 */

/* At an absolute scheduler time; a time already past runs at the next
 * poll. */
KIV_EXPORT void schedule(void *target, method fn, long time, struct symbol *s, short argc,
                         struct atom *argv) KIV_NOEXCEPT;
KIV_EXPORT void schedulef(void *target, method fn, double time, struct symbol *s, short argc,
                          struct atom *argv) KIV_NOEXCEPT;
/* After a delay in ms (the long form takes a negative delay as 0). */
KIV_EXPORT void schedule_delay(void *target, method fn, long delay, struct symbol *s, short argc,
                               struct atom *argv) KIV_NOEXCEPT;
KIV_EXPORT void schedule_fdelay(void *target, method fn, double delay, struct symbol *s,
                                short argc, struct atom *argv) KIV_NOEXCEPT;
/* After a delay, on the main thread. */
KIV_EXPORT void schedule_defer(void *target, method fn, long delay, struct symbol *s, short argc,
                               struct atom *argv) KIV_NOEXCEPT;
KIV_EXPORT void schedule_fdefer(void *target, method fn, double delay, struct symbol *s,
                                short argc, struct atom *argv) KIV_NOEXCEPT;
/* The parts of the family: the record (null when it cannot be made), the
 * clock functions, the free method, and the release of a record whose
 * clock a scheduler purge has already unlinked. */
KIV_EXPORT struct object *schedule_setup(void *target, method fn, struct symbol *s, short argc,
                                         struct atom *argv, long deferred) KIV_NOEXCEPT;
KIV_EXPORT void schedule_exec(struct object *record) KIV_NOEXCEPT;
KIV_EXPORT void schedule_execdefer(struct object *record) KIV_NOEXCEPT;
KIV_EXPORT void schedule_free(struct object *record) KIV_NOEXCEPT;
KIV_EXPORT void schedule_purgefree(struct object *record) KIV_NOEXCEPT;

/* A scheduled-call queue: fn(owner, item) runs on the scheduler for every
 * item handed over. Null when it cannot be made. Freed with object_free,
 * which first runs fn for the items still waiting. */
KIV_EXPORT struct object *schedule_queue_new(void *owner, method fn) KIV_NOEXCEPT;
/* Hands one 8-byte item to the scheduler without locks or allocation: 0, or
 * -1 when the queue is full (32 items) or x is no queue. Any thread. */
KIV_EXPORT long schedule_queue(struct object *x, void *item) KIV_NOEXCEPT;
/* The queue's clock function: runs fn for up to 32 waiting items. */
KIV_EXPORT void schedule_queue_exec(struct object *x) KIV_NOEXCEPT;
/* The queue's free method. */
KIV_EXPORT void schedule_queue_free(struct object *x) KIV_NOEXCEPT;

/* ---- Spawned tasks --------------------------------------------------------
 *
 * Main thread. The task function answers how it goes on: 0 run again at
 * once, n > 0 run again after n ms, negative stop. A stopped, killed or
 * orphaned task is freed at its next turn: free_fn(task, s, argc, argv)
 * runs once (when given). Tasks are made and killed by the program alone.
 */
/* The task's element function, its clock function and its free method. */
KIV_EXPORT void spawn_exec(struct object *task) KIV_NOEXCEPT;
KIV_EXPORT void spawn_tick(struct object *task) KIV_NOEXCEPT;
KIV_EXPORT void spawn_free(struct object *task) KIV_NOEXCEPT;

/* ---- Quit tasks ------------------------------------------------------------
 *
 * Main thread; the list takes no lock.
 */

/* Adds fn(arg) in front: the newest runs first. */
KIV_EXPORT void quittask_install(method fn, void *arg) KIV_NOEXCEPT;
/* Removes the newest entry with that function (and argument). Nothing when
 * there is none. */
KIV_EXPORT void quittask_remove(method fn) KIV_NOEXCEPT;
KIV_EXPORT void quittask_remove2(method fn, void *arg) KIV_NOEXCEPT;
/* Runs and removes every entry, newest first; an entry installed by a
 * running task runs next. Application shut-down. */
KIV_EXPORT void quittask_exec(void) KIV_NOEXCEPT;

KIV_END_C

#endif
