/*
 * backgroundtask.h: slow work on a small pool of worker threads, with a
 * completion call afterwards.
 *
 * Requests wait in one first-in first-out list; four worker threads
 * ("backgroundtask") take them in order, so two requests of one object may
 * run at the same time and only their starting order is kept. The task
 * runs on a worker; the completion (optional) runs right after it on the
 * same worker, or, with BACKGROUNDTASK_FLAG_MAINTHREAD, later on the main
 * thread from the main-thread queue, in completion order.
 *
 * The pool starts with the first request and lasts until quit. An object
 * whose requests may outlive it calls backgroundtask_purge_object and then
 * backgroundtask_join_object from its free method: afterwards none of its
 * tasks or completions can still run.
 *
 * Every function may be called from any thread. The pool's lock is never
 * held while a task or completion runs. Idle workers look for work every
 * 5 ms, so a request starts within about that.
 */
#ifndef KIV_BACKGROUNDTASK_H
#define KIV_BACKGROUNDTASK_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;
struct atom;
struct _backgroundtask_request;

/* A task or completion: called with the request's owner and argument. */
typedef void (*t_backgroundtask_fn)(void *owner, void *arg, struct _backgroundtask_request *request);

/* Request flags. */
#define BACKGROUNDTASK_FLAG_MAINTHREAD 0x1 /* the completion runs on the main thread */

/* Request states. */
enum {
    BACKGROUNDTASK_STATE_DONE = 0,
    BACKGROUNDTASK_STATE_WAITING = 1,
    BACKGROUNDTASK_STATE_RUNNING = 2
};

/* A request: a memory block the pool owns and frees once its completion
 * has run (or it was cancelled). Its address is the caller's handle; the
 * functions below never read through a handle whose request is gone, so a
 * handle may be passed to them at any time. */
typedef struct _backgroundtask_request {
    t_ptr_uint r_flags;               /* BACKGROUNDTASK_FLAG_* */
    t_ptr_uint r_state;               /* BACKGROUNDTASK_STATE_* */
    t_ptr_uint r_reserved;            /* 0 */
    void *r_owner;                    /* the object the request belongs to */
    void *r_arg;
    t_backgroundtask_fn r_task;
    t_backgroundtask_fn r_completion; /* may be null */
} t_backgroundtask_request;

KIV_STATIC_ASSERT(offsetof(t_backgroundtask_request, r_owner) == 24, "owner fourth");
KIV_STATIC_ASSERT(offsetof(t_backgroundtask_request, r_completion) == 48, "completion last");

/* Queues task(owner, arg, request) and then completion(owner, arg,
 * request): 0; -1 when the request cannot be allocated ("sysmem_newptr:
 * unable to allocate block of size %d!" in the system log) or the pool is
 * shutting down (then nothing is queued and *out is null). *out, when out
 * is given, receives the handle. */
KIV_EXPORT t_kiv_err backgroundtask_execute(void *owner, void *arg, t_backgroundtask_fn task,
                                            t_backgroundtask_fn completion,
                                            t_backgroundtask_request **out, long flags) KIV_NOEXCEPT;
/* Queues a call of the target's method for the message with copies of the
 * atoms and, when a completion target is given, a call of its method for
 * the completion message afterwards. A null message takes the first atom
 * when it is a symbol (the arguments then start after it), "list" when it
 * is not, and calls nothing when there are no atoms. Methods of code 8
 * (and its deferring variants) get (target, message, count, atoms); the
 * direct-call-only (9) and value-returning (14) entries are never called;
 * any other entry gets the atoms converted to its codes. Results as
 * backgroundtask_execute. */
KIV_EXPORT t_kiv_err backgroundtask_execute_method(struct object *target, struct symbol *message,
                                                   long argc, struct atom *argv,
                                                   struct object *ctarget, struct symbol *cmessage,
                                                   long cargc, struct atom *cargv,
                                                   t_backgroundtask_request **out, long flags) KIV_NOEXCEPT;
/* The task and completion of method requests (what
 * backgroundtask_execute_method queues); the completion frees the call's
 * record. A target without a message list gets the warning "method %s
 * called on invalid object" and no call. */
KIV_EXPORT void backgroundtask_method_caller_task(void *record, void *arg,
                                                  t_backgroundtask_request *request) KIV_NOEXCEPT;
KIV_EXPORT void backgroundtask_method_caller_complete(void *record, void *arg,
                                                      t_backgroundtask_request *request) KIV_NOEXCEPT;

/* 0 when the request was still waiting and has been removed and freed (its
 * task never runs); 1 when it was running (after waiting for it to finish)
 * or had finished already; 0 when the pool never started. */
KIV_EXPORT long backgroundtask_cancel(t_backgroundtask_request *request) KIV_NOEXCEPT;
/* Waits until the request is neither waiting nor running: -1 when that was
 * so at the first look, 0 when it had to wait (0 also when the pool never
 * started). */
KIV_EXPORT long backgroundtask_join(t_backgroundtask_request *request) KIV_NOEXCEPT;
/* Cancels every request of the object (its own, and method requests that
 * call it), waiting for those that run, and drops its completions still
 * waiting for the main thread, which then never run. */
KIV_EXPORT void backgroundtask_purge_object(struct object *x) KIV_NOEXCEPT;
/* Waits for every waiting and running request of the object. */
KIV_EXPORT void backgroundtask_join_object(struct object *x) KIV_NOEXCEPT;

KIV_END_C

#endif
