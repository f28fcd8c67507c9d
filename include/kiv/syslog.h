/*
 * syslog.h: the kernel's channel to the operating system's log.
 *
 * cpost works before the console exists and while memory is short: it takes
 * no heap memory and no lock. The environment variable "KIV_LOGGING" is read
 * once, at the first call: when it is exactly "disabled" nothing is ever
 * written. Any thread, any time.
 */
#ifndef KIV_SYSLOG_H
#define KIV_SYSLOG_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Formats (at most 2,047 characters) and writes one line to the system log. */
KIV_EXPORT void cpost(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);

KIV_END_C

#endif
