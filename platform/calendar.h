// The platform's calendar services: dates and times written the way the
// user's locale writes them.
//
// On Linux the locale's date and time patterns come from ICU, for the
// locale the environment names for times (LC_ALL, else LC_TIME, else
// LANG; "C" and "POSIX" are ICU's "en_US_POSIX"). The environment is read on
// every call, nothing is cached, so every function may be called from any
// thread. No exception leaves these functions.
#ifndef KIV_PLATFORM_CALENDAR_H
#define KIV_PLATFORM_CALENDAR_H

#include <string>

// A wall-clock date and time, as a calendar shows it.
struct calendar_wallclock {
    int year;
    int month;  // 1 to 12
    int day;    // 1 to 31
    int hour;
    int minute;
    double second;  // with the fraction
};

// The ICU locale name for the environment's time locale ("de_DE" for
// "de_DE.UTF-8@euro"); "en_US_POSIX" when none is set or it is "C" or
// "POSIX".
std::string calendar_localename();

// The wall-clock time as the locale writes a date in its medium style and a
// time in its short style (with timeonly: the time alone), as UTF-8 in out.
// The fields are shown as given: no time zone takes part. False, out
// unchanged, when the formatter cannot be made or memory fails.
bool calendar_format(const calendar_wallclock &when, bool timeonly, std::string &out) noexcept;

#endif
