/*
 * datetime.h: clock readings, calendar dates and date texts.
 *
 * Seconds since 1904: whole seconds since 1 January 1904, 00:00 UTC (the
 * epoch of the older file and date conventions), unsigned 64-bit: the
 * milliseconds since 1 January 1970 UTC plus 2,082,844,800,000, divided by
 * 1,000 and rounded down. Local seconds are the same count shifted by the
 * local zone offset, so that they read as the local wall-clock time counted
 * as if it were UTC.
 *
 * The zone offset is one fixed number: the local zone's offset in force on
 * 31 December 2011, 00:00 (local minus UTC, negative east of Greenwich).
 * Daylight-saving changes during the year are not followed, so local
 * seconds stored at any time of the year convert back the same way.
 *
 * Date records are read and filled in the local time zone of the moment of
 * the call (the TZ variable, else the system's zone). Any thread.
 */
#ifndef KIV_DATETIME_H
#define KIV_DATETIME_H

#include "kiv/types.h"

KIV_BEGIN_C

/* A calendar date and time of day. */
typedef struct _datetime {
    uint32_t year;         /* the full year, for example 2024 */
    uint32_t month;        /* 1 to 12 */
    uint32_t day;          /* 1 to 31 */
    uint32_t hour;         /* 0 to 23 */
    uint32_t minute;       /* 0 to 59 */
    uint32_t second;       /* 0 to 59 */
    uint32_t millisecond;  /* 0 to 999 */
} t_datetime;

KIV_STATIC_ASSERT(sizeof(t_datetime) == 28, "seven 32-bit fields");
KIV_STATIC_ASSERT(offsetof(t_datetime, month) == 4, "month after year");
KIV_STATIC_ASSERT(offsetof(t_datetime, second) == 20, "second sixth");
KIV_STATIC_ASSERT(offsetof(t_datetime, millisecond) == 24, "millisecond last");

/* The seconds between 1 January 1904 and 1 January 1970. */
#define SYSTIME_1904_TO_1970 2082844800ULL

/* sysdateformat_formatdatetime: name today and yesterday ("Today ",
 * "Yesterday ") instead of writing their date. */
#define SYSDATEFORMAT_RELATIVE 0x10

/* ---- Clock readings ------------------------------------------------------ */

/* Milliseconds since a fixed moment (usually the computer's start),
 * monotonic; a 32-bit count that wraps. */
KIV_EXPORT uint32_t systime_ms(void) KIV_NOEXCEPT;
/* The same reading in sixtieths of a second: systime_ms x 0.06, truncated. */
KIV_EXPORT uint32_t systime_ticks(void) KIV_NOEXCEPT;
/* The current time in milliseconds since 1 January 1970 UTC. */
KIV_EXPORT int64_t systime_datetime_milliseconds(void) KIV_NOEXCEPT;
/* Fills the record with the current local date and time; nothing for null. */
KIV_EXPORT void systime_datetime(t_datetime *d) KIV_NOEXCEPT;
/* The current seconds since 1904. */
KIV_EXPORT uint64_t systime_seconds(void) KIV_NOEXCEPT;
/* The current local seconds: systime_seconds minus the zone offset. */
KIV_EXPORT uint64_t systime_seconds_local(void) KIV_NOEXCEPT;
/* Seconds minus the zone offset, and back. */
KIV_EXPORT uint64_t systime_seconds_to_localseconds(uint64_t seconds) KIV_NOEXCEPT;
KIV_EXPORT uint64_t systime_localseconds_to_seconds(uint64_t localseconds) KIV_NOEXCEPT;

/* ---- Dates ---------------------------------------------------------------- */

/* The moment given in seconds since 1904, broken down in local time (the
 * millisecond 0). A moment the system cannot break down leaves the record
 * all zeros. Nothing for a null record. */
KIV_EXPORT void systime_secondstodate(uint64_t seconds, t_datetime *d) KIV_NOEXCEPT;
/* The record read as local time (fields out of range are carried over, as
 * 32 January is 1 February) in seconds since 1904; the millisecond takes
 * part before rounding down. 0 for a null record. */
KIV_EXPORT uint64_t systime_datetoseconds(const t_datetime *d) KIV_NOEXCEPT;

/* Reads "%d-%d-%d %d:%d:%d" (year, month, day, hour, minute, second) into
 * the record; fields the text does not supply, and the millisecond, become
 * 0. A null text clears the record; nothing for a null record. */
KIV_EXPORT void sysdateformat_strftimetodatetime(const char *text, t_datetime *d) KIV_NOEXCEPT;

/* Writes the record as human-readable local text into the buffer (size
 * bytes, the ending zero included): the date in the user's locale's medium
 * style and the time in its short style ("Mar 5, 2024, 2:07 PM" in US
 * English). With SYSDATEFORMAT_RELATIVE in the flags, a record of today is
 * written as "Today " and the time, one of yesterday as "Yesterday " and the
 * time; no other flag has an effect, and flags2 is not used. The locale is
 * the one LC_ALL, LC_TIME or LANG names. A text longer than the buffer is
 * cut between two characters; when it cannot be made the buffer is left
 * empty. Nothing for a null record or buffer or a size below 1. */
KIV_EXPORT void sysdateformat_formatdatetime(const t_datetime *d, long flags, long flags2, char *buf,
                                             long size) KIV_NOEXCEPT;

/* The first day of the week in the user's calendar: 1 Sunday, 2 Monday,
 * ... 7 Saturday (cocoa_utils_getfirstweekday). */
KIV_EXPORT long sysdateformat_getfirstweekday(void) KIV_NOEXCEPT;

KIV_END_C

#endif
