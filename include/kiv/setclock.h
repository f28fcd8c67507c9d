/*
 * setclock.h: named, settable time bases.
 *
 * A "setclock" box keeps a time of its own that advances only as its mode
 * says: set by incoming numbers ("pass"), added to ("add"), a multiple of
 * the scheduler's time ("mul"), or interpolated between irregular inputs
 * ("interp"). Other objects set their clocks on a setclock instead of on
 * the scheduler: such a clock fires, on the thread that advances the
 * setclock, once the setclock's time reaches the clock's time. Boxes that
 * share a name forward to the first of them; the name's thing is that one.
 *
 * Every call takes the setclock object (the thing of its name); a null
 * setclock stands for the system scheduler. A clock set on a setclock
 * counts as set (clock_isset_nolock) and is taken off again by
 * setclock_unset, by setting it anywhere else, or by freeing the setclock.
 *
 * Threads: the thread that runs the setclock's own clock (the scheduler's)
 * and the thread that sends it messages.
 */
#ifndef KIV_SETCLOCK_H
#define KIV_SETCLOCK_H

#include "kiv/clock.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;
struct atom;

/* The creator of the box class "setclock": arguments name, then an optional
 * mode ("pass" when absent, "add", "ext", "interp", "mul", "smpte"), then an
 * optional factor. Null without a name: "setclock: bad arguments" (error).
 * An unknown mode posts "setclock: no mode %s" and makes an object that
 * does nothing; a name held by another kind of object posts "%s in use"
 * and does the same. */
KIV_EXPORT void *setclock_new(struct symbol *s, long argc, struct atom *argv) KIV_NOEXCEPT;

/* Sets the clock to fire when the setclock's time has advanced by delay
 * (ms); first set, first fired among equal times. Null setclock:
 * clock_fdelay. */
KIV_EXPORT void setclock_delay(struct object *x, t_clock *c, long delay) KIV_NOEXCEPT;
KIV_EXPORT void setclock_fdelay(struct object *x, t_clock *c, double delay) KIV_NOEXCEPT;
/* Unsets the clock wherever it is set. */
KIV_EXPORT void setclock_unset(struct object *x, t_clock *c) KIV_NOEXCEPT;
/* The setclock's time: its own for "pass", "add" and "mul", 0 for "ext" and
 * "smpte", the scheduler's time for "interp" and for a setclock without a
 * mode; the scheduler's time for a null setclock. */
KIV_EXPORT long setclock_gettime(struct object *x) KIV_NOEXCEPT;
KIV_EXPORT double setclock_fgettime(struct object *x) KIV_NOEXCEPT;
KIV_EXPORT void setclock_getftime(struct object *x, double *time) KIV_NOEXCEPT;

KIV_END_C

#endif
