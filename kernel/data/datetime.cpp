// Clock readings, calendar dates and date texts: the millisecond counter,
// seconds since 1904 and their local form, date records, and dates written
// the way the user's locale writes them.
//
// The toolkit's Time class gives the clocks and reads date records as local
// time. Moments are broken down here with floor division rather than its
// field getters: those divide toward zero and go wrong for moments before
// 1970, and every date from 1904 on is a proper seconds count.
#include "kiv/datetime.h"

#include <juce_core/juce_core.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "kernel/data/datetime_internal.h"
#include "kiv/path.h"
#include "platform/calendar.h"
#include "platform/textconv.h"

namespace {

constexpr const char *kToday = "Today ";
constexpr const char *kYesterday = "Yesterday ";

// a / b rounded toward minus infinity (b > 0).
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

uint64_t seconds_from_unixms(int64_t ms)
{
    return static_cast<uint64_t>(floor_div(ms, 1000)) + SYSTIME_1904_TO_1970;
}

// The moment, in seconds and milliseconds since 1970, broken down in the
// local zone in force now; false (record untouched) when the system cannot.
bool datetime_breakdown(int64_t seconds, uint32_t millisecond, t_datetime &d)
{
    if (seconds < static_cast<int64_t>(LONG_MIN) || seconds > static_cast<int64_t>(LONG_MAX))
        return false;
    auto moment = static_cast<time_t>(seconds);
    std::tm local{};
    ::tzset();  // localtime_r, unlike mktime, need not look at TZ again
    if (!::localtime_r(&moment, &local))
        return false;
    d.year = static_cast<uint32_t>(local.tm_year + 1900);
    d.month = static_cast<uint32_t>(local.tm_mon + 1);
    d.day = static_cast<uint32_t>(local.tm_mday);
    d.hour = static_cast<uint32_t>(local.tm_hour);
    d.minute = static_cast<uint32_t>(local.tm_min);
    d.second = static_cast<uint32_t>(local.tm_sec);
    d.millisecond = millisecond;
    return true;
}

bool gregorian_leap(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint32_t month_days(uint32_t year, uint32_t month)
{
    switch (month) {
    case 2:
        return gregorian_leap(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

// The "%d-%d-%d %d:%d:%d" reading of a date text, as sscanf reads it but
// with numbers beyond int clamped rather than undefined.
class DateScanner {
public:
    explicit DateScanner(const char *text) : p_(text) {}

    bool number(int &out)
    {
        while (std::isspace(static_cast<unsigned char>(*p_)))
            ++p_;
        const char *q = p_;
        bool negative = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;
        if (!std::isdigit(static_cast<unsigned char>(*q)))
            return false;
        long long value = 0;
        for (; std::isdigit(static_cast<unsigned char>(*q)); ++q)
            value = value > INT_MAX ? value : value * 10 + (*q - '0');
        value = negative ? -value : value;
        out = value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
        p_ = q;
        return true;
    }

    bool literal(char c)
    {
        if (c == ' ') {  // a blank in the pattern takes any run of white space
            while (std::isspace(static_cast<unsigned char>(*p_)))
                ++p_;
            return true;
        }
        if (*p_ != c)
            return false;
        ++p_;
        return true;
    }

private:
    const char *p_;
};

// Copies the text into the buffer, cut before a character that does not
// fit, and ends it.
void copy_cut(const std::string &text, char *buf, long size)
{
    size_t n = textconv_utf8_cut(text.data(), text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
}

}  // namespace

// ---- Internals

datetime_relative datetime_relativeday(const t_datetime &today, const t_datetime &date)
{
    if (today.year == date.year && today.month == date.month) {
        if (today.day == date.day)
            return datetime_relative::today;
        return today.day == date.day + 1 ? datetime_relative::yesterday : datetime_relative::none;
    }
    if (today.day != 1)
        return datetime_relative::none;
    if (today.year == date.year && today.month == date.month + 1 &&
        date.day == month_days(date.year, date.month))
        return datetime_relative::yesterday;
    if (today.year == date.year + 1 && today.month == 1 && date.month == 12 && date.day == 31)
        return datetime_relative::yesterday;
    return datetime_relative::none;
}

int64_t datetime_zoneoffset(void)
{
    // Day 0 of January 2012 is 31 December 2011 for both readings.
    juce::Time local(2012, 0, 0, 0, 0, 0, 0, true);
    juce::Time utc(2012, 0, 0, 0, 0, 0, 0, false);
    return (local.toMilliseconds() - utc.toMilliseconds()) / 1000;
}

// ---- Clock readings

uint32_t systime_ms(void) noexcept
{
    return juce::Time::getMillisecondCounter();
}

uint32_t systime_ticks(void) noexcept
{
    return static_cast<uint32_t>(static_cast<double>(systime_ms()) * 0.06);
}

int64_t systime_datetime_milliseconds(void) noexcept
{
    return juce::Time::currentTimeMillis();
}

void systime_datetime(t_datetime *d) noexcept
{
    if (!d)
        return;
    int64_t now = systime_datetime_milliseconds();
    int64_t seconds = floor_div(now, 1000);
    if (!datetime_breakdown(seconds, static_cast<uint32_t>(now - seconds * 1000), *d))
        *d = t_datetime{};
}

uint64_t systime_seconds(void) noexcept
{
    return seconds_from_unixms(systime_datetime_milliseconds());
}

uint64_t systime_seconds_local(void) noexcept
{
    return systime_seconds_to_localseconds(systime_seconds());
}

uint64_t systime_seconds_to_localseconds(uint64_t seconds) noexcept
{
    return seconds - static_cast<uint64_t>(datetime_zoneoffset());
}

uint64_t systime_localseconds_to_seconds(uint64_t localseconds) noexcept
{
    return localseconds + static_cast<uint64_t>(datetime_zoneoffset());
}

// ---- Dates

void systime_secondstodate(uint64_t seconds, t_datetime *d) noexcept
{
    if (!d)
        return;
    auto since1970 = static_cast<int64_t>(seconds - SYSTIME_1904_TO_1970);
    if (!datetime_breakdown(since1970, 0, *d))
        *d = t_datetime{};
}

uint64_t systime_datetoseconds(const t_datetime *d) noexcept
{
    if (!d)
        return 0;
    juce::Time local(static_cast<int>(d->year), static_cast<int>(d->month) - 1, static_cast<int>(d->day),
                     static_cast<int>(d->hour), static_cast<int>(d->minute), static_cast<int>(d->second),
                     static_cast<int>(d->millisecond), true);
    return seconds_from_unixms(local.toMilliseconds());
}

void sysdateformat_strftimetodatetime(const char *text, t_datetime *d) noexcept
{
    if (!d)
        return;
    int fields[6] = {0, 0, 0, 0, 0, 0};
    if (text) {
        DateScanner scan(text);
        const char separators[] = {'-', '-', ' ', ':', ':'};
        for (int i = 0; i < 6; ++i)
            if ((i > 0 && !scan.literal(separators[i - 1])) || !scan.number(fields[i]))
                break;
    }
    d->year = static_cast<uint32_t>(fields[0]);
    d->month = static_cast<uint32_t>(fields[1]);
    d->day = static_cast<uint32_t>(fields[2]);
    d->hour = static_cast<uint32_t>(fields[3]);
    d->minute = static_cast<uint32_t>(fields[4]);
    d->second = static_cast<uint32_t>(fields[5]);
    d->millisecond = 0;
}

void sysdateformat_formatdatetime(const t_datetime *d, long flags, long, char *buf, long size) noexcept
{
    if (!d || !buf || size < 1)
        return;
    buf[0] = 0;
    datetime_relative relative = datetime_relative::none;
    if (flags & SYSDATEFORMAT_RELATIVE) {
        t_datetime today;
        systime_datetime(&today);
        relative = datetime_relativeday(today, *d);
    }
    calendar_wallclock when{static_cast<int>(d->year),   static_cast<int>(d->month),
                            static_cast<int>(d->day),    static_cast<int>(d->hour),
                            static_cast<int>(d->minute), d->second + d->millisecond / 1000.0};
    try {
        std::string text;
        if (!calendar_format(when, relative != datetime_relative::none, text))
            return;
        if (relative == datetime_relative::today)
            text.insert(0, kToday);
        else if (relative == datetime_relative::yesterday)
            text.insert(0, kYesterday);
        copy_cut(text, buf, size);
    } catch (const std::bad_alloc &) {
        buf[0] = 0;
    }
}

long sysdateformat_getfirstweekday(void) noexcept
{
    return cocoa_utils_getfirstweekday();
}
