// Cross-file internals of setclock objects: the inlet and outlet they need
// from the outlet family, and the purge that freeing a clock's owner runs.
#ifndef KIV_KERNEL_SCHED_SETCLOCK_INTERNAL_H
#define KIV_KERNEL_SCHED_SETCLOCK_INTERNAL_H

#include "kiv/object.h"

// Seam: the box's float inlet and outlet, made and used through the outlet
// family once it exists. Until then a setclock has no right inlet (its
// "ft1" message still works when sent by name) and its "bang" output goes
// nowhere. Install on the main thread at start-up; tests restore the
// defaults after (null restores all; a null member keeps its default).
struct setclock_io_seams {
    // Adds the float inlet number `index` whose floats arrive as "ft1".
    // Default: nothing.
    void (*floatin)(t_object *x, long index);
    // Makes the float outlet; null when there is none. Default: null.
    void *(*outlet_new)(t_object *x);
    // Sends the value out of the outlet. Default: nothing.
    void (*outlet_float)(void *outlet, double value);
};
void setclock_set_io_seams(const setclock_io_seams *seams);

// Takes every clock whose purge owner is the object off the client lists of
// all setclocks (they are marked unset and never fire). Freeing an object
// whose clocks the scheduler purges should call it too, with no scheduler
// lock held, so that a clock set on a setclock cannot fire for an owner
// that is gone. Any thread.
void setclock_purgeowner(t_object *owner);

// Test-only: the mode number (0 none, 1 pass, 2 add, 4 ext, 5 interp, 6 mul,
// 7 smpte) and the tick interval of a setclock.
long setclock_test_mode(t_object *x);
double setclock_test_interval(t_object *x);

#endif
