/*
 * translate.h: interface translation lookups.
 */
#ifndef KIV_TRANSLATE_H
#define KIV_TRANSLATE_H

#include "kiv/types.h"

KIV_BEGIN_C

KIV_END_C

#endif
