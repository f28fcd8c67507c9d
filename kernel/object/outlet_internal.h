// Cross-file internals of outlets and sending: the outlet class, the outlet
// layer's start-up, the per-thread send record and its stack-limit rule,
// the trace test, and the hooks through which the object layer, the message
// layer and the thread layer reach the send guard.
#ifndef KIV_KERNEL_OBJECT_OUTLET_INTERNAL_H
#define KIV_KERNEL_OBJECT_OUTLET_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kiv/outlet.h"
#include "kiv/symbol.h"

// ---- Start-up -------------------------------------------------------------------

// Makes the outlet cache lock, and installs the send guard where the message
// layer's evaluation and the thread layer's scheduler-thread exit look for
// it. Once, on the main thread, during obex_init; a later call does nothing.
void outlet_init();

// ---- Outlets ----------------------------------------------------------------------

// The senders' cached flags (o_sendflags): set when the outlet is made, on
// every change of its connections or their monitors, and for all of an
// owner's outlets when the owner gets a proxy (the proxy steps matter only
// to an owner with proxies of its own). Zero lets a send take the common
// case. The byte sits beside o_flags, so a send's tests read one line.
enum : unsigned char {
    OUTLET_SEND_PROXY = 0x1,    // the owner's class runs the proxy enter and exit steps
    OUTLET_SEND_MONITORS = 0x2  // some connection has a monitor
};

inline unsigned char &outlet_sendflags(t_outlet *x) { return reinterpret_cast<unsigned char &>(x->o_sendflags); }

// The cached flags the outlet's owner and connections call for.
unsigned char outlet_sendflags_now(t_outlet *x);
// Sets the cached flags of every outlet of the owner.
void outlet_refresh_sendflags(t_object *owner);

// The class "outlet" (made on the first outlet creation, any thread: made
// once under a lock).
t_kivclass *outlet_class();
// True when x is a valid object of the class "outlet".
bool outlet_isoutlet(const void *x);

// A new outlet at the head of the owner's list (null owner: in no list); null
// type: untyped. Null when it cannot be allocated. Not exported: plug-ins
// use outlet_new.
void *c_outlet_new(t_object *owner, t_symbol *type);

// Frees every outlet of the object (freeobject's outlet step): each is freed
// as its class says, which unlinks it.
void outlet_freeall(t_object *x);
// The object reached by the first connection of the object's first outlet;
// an inlet object or an outlet stands for its owner. Null when none.
t_object *outlet_firstconnected(t_object *x);

// The outlet cache lock (one plain mutex for every outlet's recording).
t_systhread_mutex outlet_cachelock();

// True when sends record themselves (outlet_cache): target flag 0x1 and the
// "eventprobing" preference both set.
bool outlet_recording();
// The "eventprobing" preference ("Event Probing", category "Debugging"),
// which the application's preferences write. Off at start.
void outlet_set_eventprobing(bool on);

// ---- The send record ------------------------------------------------------------

// One per thread that sends, made at its first send (a memory block).
struct outlet_sendrecord {
    t_atom_long depth;        // sends of this thread now running
    uintptr_t limit;          // lowest stack address a send may use
    t_object *overflowowner;  // the owner whose send hit the limit
    t_atom_long overflow;     // 1 from the hit until the outermost send returns
};

// The calling thread's send record, made when missing; null only when it
// cannot be allocated (the memory layer has reported it).
outlet_sendrecord *outlet_sendrecord_get();
// Frees the calling thread's send record (the scheduler-thread exit hook).
void outlet_sendrecord_release();

// The room kept below the limit for what runs between two depth tests.
constexpr uintptr_t kOutletStackMargin = 65536;

// The stack limit of a thread whose stack spans [low, high) as the thread
// layer reports it: low plus the margin. For the process's initial thread
// the reported span follows the stack resource limit, which may be
// "unlimited": there the span is cut to `cap` below high. A span that the
// system could not report (low == high == 0) falls back to `here` (the
// caller's frame) less `size`, never wrapping below the margin.
uintptr_t outlet_stacklimit(uintptr_t low, uintptr_t high, bool initial, size_t cap, uintptr_t here,
                            size_t size);

// The process-wide overflow counter (s_outlet_insideoverflow): threads
// inside an overflow plus live error listeners.
std::atomic<int32_t> &outlet_insideoverflow();

// The send guard of message evaluation: false when this thread is unwinding
// a stack overflow or its stack is past the limit (inside a send that starts
// the overflow, so the chain unwinds and the top patcher's outlets are
// disabled as for an outlet send); true otherwise.
bool outlet_sendguard();

// The trace test: message tracing applies to the calling thread.
bool outlet_traceapplies();

// ---- The error listener --------------------------------------------------------
//
// Made by the recovery of an overflow whose owner has a top patcher (nobox
// class "outlet_error_listener", made on the first overflow). It raises the
// error on the main thread through the patcher service and lives until the
// application sends it "errordismissed"; freeing it enables the top
// patcher's outlets again. Each live listener counts in the overflow
// counter.

// A listener for the owner, its error queued for the main thread; null when
// it cannot be made.
t_object *outlet_error_listener_new(t_object *owner);
// The queue element's function: shows the error in the top patcher's window.
void outlet_error_listener_putuperror(t_object *listener);
// "errordismissed": frees the listener.
void outlet_error_listener_errordismissed(t_object *listener);
// The class's free method.
void outlet_error_listener_free(t_object *listener);

// ---- Tests ------------------------------------------------------------------------

// Test-only: the overflow counter to 0, the eventprobing preference off, and
// this thread's send record back to depth 0 without an overflow.
void outlet_test_reset();

#endif
