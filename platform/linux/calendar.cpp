// The platform's calendar services on Linux: ICU's date formatter for the
// environment's time locale.
#include "platform/calendar.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/utypes.h>

#include "platform/textconv.h"

namespace {

constexpr int kFormatUnits = 256;  // UTF-16 units of a formatted date; more is retried

// The environment's time locale as glibc reads it: the first of these that
// is set and not empty.
const char *time_locale_env()
{
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(name);
        if (value && value[0])
            return value;
    }
    return nullptr;
}

// Days from 1 January 1970 to the date of the proleptic Gregorian calendar
// (month 1 to 12; days and months out of range carry over).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day)
{
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    if (month <= 0) {
        month += 12;
        year -= 1;
    }
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The wall-clock fields as a moment of UTC, in ICU's milliseconds.
UDate wallclock_as_utc(const calendar_wallclock &when)
{
    auto days = static_cast<double>(days_from_civil(when.year, when.month, when.day));
    double seconds = days * 86400.0 + when.hour * 3600.0 + when.minute * 60.0 + when.second;
    return std::floor(seconds * 1000.0 + 0.5);
}

// The formatted text in UTF-16; false when ICU refuses.
bool format_units(UDateFormat *format, UDate date, std::u16string &units)
{
    units.assign(kFormatUnits, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = udat_format(format, date, units.data(), kFormatUnits, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        units.assign(static_cast<size_t>(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        length = udat_format(format, date, units.data(), length + 1, nullptr, &status);
    }
    if (U_FAILURE(status) || length < 0)
        return false;
    units.resize(static_cast<size_t>(length));
    return true;
}

// ICU's calendar switches to the Julian one before October 1582; the dates
// here are proleptic Gregorian throughout, as the system's clock counts.
void format_gregorian_always(UDateFormat *format)
{
    UErrorCode status = U_ZERO_ERROR;
    UCalendar *calendar = ucal_clone(udat_getCalendar(format), &status);
    if (U_FAILURE(status) || !calendar)
        return;
    ucal_setGregorianChange(calendar, -8.64e15, &status);
    if (U_SUCCESS(status))
        udat_setCalendar(format, calendar);
    ucal_close(calendar);
}

}  // namespace

std::string calendar_localename()
{
    const char *env = time_locale_env();
    std::string name = env ? env : "";
    size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos)
        name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX")
        return "en_US_POSIX";
    return name;
}

bool calendar_format(const calendar_wallclock &when, bool timeonly, std::string &out) noexcept
{
    try {
        std::string locale = calendar_localename();
        // The fields are already the wall-clock time: shown in UTC they come
        // out as given, whatever zone ICU took for the system's at start.
        static const UChar kUtc[] = u"UTC";
        UErrorCode status = U_ZERO_ERROR;
        UDateFormat *format = udat_open(UDAT_SHORT, timeonly ? UDAT_NONE : UDAT_MEDIUM, locale.c_str(),
                                        kUtc, -1, nullptr, 0, &status);
        if (U_FAILURE(status) || !format) {
            if (format)
                udat_close(format);
            return false;
        }
        format_gregorian_always(format);
        std::u16string units;
        bool formatted = format_units(format, wallclock_as_utc(when), units);
        udat_close(format);
        std::string text;
        if (!formatted || !textconv_toutf8(units.data(), units.size(), text))
            return false;
        out.swap(text);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
