/*
 * strutil.h: text utilities: bounded copies, case, quoting, base64, version texts.
 */
#ifndef KIV_STRUTIL_H
#define KIV_STRUTIL_H

#include "kiv/types.h"

KIV_BEGIN_C

KIV_END_C

#endif
