// Cross-file internals of background tasks: the request list of one object
// and the shut-down step that quitting runs.
#ifndef KIV_KERNEL_SCHED_BACKGROUNDTASK_INTERNAL_H
#define KIV_KERNEL_SCHED_BACKGROUNDTASK_INTERNAL_H

#include "kiv/backgroundtask.h"
#include "kiv/linklist.h"
#include "kiv/object.h"

// A new list (flags: things kept) of the object's waiting and running
// requests, waiting ones first; the caller frees it with object_free. Null
// when the pool never started or the list cannot be made.
t_linklist *backgroundtask_object_requestlist(t_object *x);

// Called by the obex shut-down at quit, once: refuses new requests, waits
// for the running tasks, ends the four workers and frees the requests that
// never ran and the completions that never ran on the main thread. Nothing
// when the pool never started.
void backgroundtask_terminate();

// Test-only: terminates the pool and lets the next request start it again.
void backgroundtask_test_reset();

#endif
