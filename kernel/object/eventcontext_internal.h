// Cross-file internals of event contexts: the start-up steps, the calls the
// object layer and the queue services make, and test-only helpers.
#ifndef KIV_KERNEL_OBJECT_EVENTCONTEXT_INTERNAL_H
#define KIV_KERNEL_OBJECT_EVENTCONTEXT_INTERNAL_H

#include "kiv/eventcontext.h"

// Kernel start-up: marks every pool record free ("eventcontext_startup"),
// before any context is open.
void eventcontext_startup();
// Kernel start-up: opens the start-up context (kind 1) that
// eventcontext_end closes near the end of start-up.
void eventcontext_startup_begin();
// Kernel start-up: makes and registers the "eventreporter" box class
// ("eventreporter_init"); a second call does nothing.
void eventreporter_init();

// In every context of this thread's stack that names the object, the object
// is cleared (a freed object is never reported or dereferenced).
void eventcontext_clearobject(t_object *x);
// When this thread's current context names `from`, it names `to` instead
// (a deferred call's record hands over to its target).
void eventcontext_retarget(void *from, void *to);

// Test-only: the number of pool records in use (over all threads).
long eventcontext_test_poolinuse();
// Test-only: the number of records in the pool.
constexpr long kEventContextPoolSize = 256;

#endif
