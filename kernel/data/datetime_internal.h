// Cross-file internals of clock readings and date texts.
#ifndef KIV_KERNEL_DATA_DATETIME_INTERNAL_H
#define KIV_KERNEL_DATA_DATETIME_INTERNAL_H

#include <cstdint>

#include "kiv/datetime.h"

// How a date stands to today, for the relative form of a date text.
enum class datetime_relative { none, today, yesterday };

// Whether the record's date is today's date or the day before it (across
// the end of a month and of a year; leap years by the Gregorian rule).
// Only the year, month and day of both records are read.
datetime_relative datetime_relativeday(const t_datetime &today, const t_datetime &date);

// The zone offset of every local-seconds conversion: the local zone's
// offset from UTC on 31 December 2011, 00:00, in seconds, local minus UTC
// (negative east of Greenwich). Read from the zone in force at the call.
int64_t datetime_zoneoffset(void);

#endif
