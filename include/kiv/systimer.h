/*
 * systimer.h: the timer clock.
 */
#ifndef KIV_SYSTIMER_H
#define KIV_SYSTIMER_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Milliseconds since the clock's first use in the process, from a monotonic
 * source. Any thread. */
KIV_EXPORT double systimer_gettime(void);

KIV_END_C

#endif
