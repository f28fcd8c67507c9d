/*
 * random.h: random numbers and semantic versions.
 */
#ifndef KIV_RANDOM_H
#define KIV_RANDOM_H

#include "kiv/types.h"

KIV_BEGIN_C

KIV_END_C

#endif
