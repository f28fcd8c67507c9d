#include "ui/toolbars/calendarservices.h"

namespace {

bool leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

long month_length(long year, long month)
{
    static const long lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : lengths[month - 1];
}

// Sunday 0 .. Saturday 6 of the first day of the month: the days since a
// Sunday, counted through the (proleptic Gregorian) calendar.
long first_weekday(long year, long month)
{
    static const long offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    long y = month < 3 ? year - 1 : year;
    // Years before the era's start are folded forward by whole 400-year
    // cycles (each of 146097 days, a whole number of weeks).
    if (y < 0)
        y += ((-y) / 400 + 1) * 400;
    const long day = (y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + 1) % 7;
    return day;
}

}  // namespace

void calendargrid_firstdayofmonth(long year, long month, long *firstday, long *previousdays, long *days)
{
    // Months out of 1..12 belong to the years around.
    long m = month - 1;
    year += m >= 0 ? m / 12 : -((11 - m) / 12);
    m = ((m % 12) + 12) % 12;
    const long mon = m + 1;
    if (firstday)
        *firstday = first_weekday(year, mon);
    if (previousdays)
        *previousdays = mon == 1 ? 31 : month_length(year, mon - 1);
    if (days)
        *days = month_length(year, mon);
}

void calendarwindow_show(t_object *) {}

long calendarwindow_isshowing(t_object *) { return 0; }

long calendar_todayisspecial() { return 0; }
