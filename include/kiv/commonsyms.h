/*
 * commonsyms.h: the table of common symbols that plug-ins read by position.
 */
#ifndef KIV_COMMONSYMS_H
#define KIV_COMMONSYMS_H

#include "kiv/types.h"

KIV_BEGIN_C

KIV_END_C

#endif
