// Cross-file internals of the message stack: the debugger states that the
// senders read (stop loop running, abort requested), the abort clear and the
// emptying of a stack that the senders run, and the test-only reset.
#ifndef KIV_KERNEL_OBJECT_MSGSTACK_INTERNAL_H
#define KIV_KERNEL_OBJECT_MSGSTACK_INTERNAL_H

#include "kiv/msgstack.h"

// True while a stop loop runs (on any thread). Any thread reads it.
bool msg_debug_instoploop();
// True while an abort is requested: every traced send is abandoned until
// the outermost one has returned. Any thread reads it.
bool msg_debug_abortrequested();
// Clears the abort request (an abandoned send left its thread's depth 0).
void msg_debug_clearabort();

// Pops and frees every node of the stack under its lock, telling no one
// (the depth guard's overflow steps). Owning thread.
void msg_stack_clear(t_msg_stack *x);

// Seam: the trace test of the senders (does tracing apply to the calling
// thread now?), which msg_debug_pause asks. The outlet layer installs its
// own at start-up (null puts the default back); the default answers: the
// trace switch is on and this is the main thread.
void msg_debug_set_tracetest(bool (*fn)());

// Test only: every debugger state back to its start value (the installed
// trace test stays, and so do the stacks).
void msg_debug_test_reset();
// Test only: the auto-step interval in ms (2000 at start).
void msg_debug_test_setautostepinterval(long long ms);

#endif
