// The month layout the calendar icon draws from: every year, not only the
// ones a table once held, with leap years, and months counted past the
// year's ends.
#include <gtest/gtest.h>

#include "ui/toolbars/calendarservices.h"

namespace {

TEST(CalendarServices, MonthsLayOutByTheirOwnYear)
{
    struct Case {
        long year, month;
        long firstday, previous, days;
    };
    const Case cases[] = {
        {2026, 12, 2, 30, 31},  // a Tuesday (the 2024 table gave a Sunday)
        {2024, 2, 4, 31, 29},
        {2023, 3, 3, 28, 31},
        {2009, 1, 4, 31, 31},
        {2025, 1, 3, 31, 31},
        {1970, 1, 4, 31, 31},
        {1900, 2, 4, 31, 28},   // not a leap year
        {2000, 2, 2, 31, 29},   // a leap year
        {2100, 3, 1, 28, 31},
        {1, 1, 1, 31, 31},
        {9999, 12, 3, 30, 31},
        // Counted on into the years around.
        {2026, 13, 5, 31, 31},  // January 2027
        {2027, 0, 2, 30, 31},   // December 2026
        {2027, -10, 0, 31, 28},  // February 2026
    };
    for (const Case &c : cases) {
        long first = -1, previous = -1, days = -1;
        calendargrid_firstdayofmonth(c.year, c.month, &first, &previous, &days);
        EXPECT_EQ(first, c.firstday) << c.year << "-" << c.month;
        EXPECT_EQ(previous, c.previous) << c.year << "-" << c.month;
        EXPECT_EQ(days, c.days) << c.year << "-" << c.month;
    }
    calendargrid_firstdayofmonth(2026, 12, nullptr, nullptr, nullptr);
    EXPECT_EQ(calendarwindow_isshowing(nullptr), 0);
    EXPECT_EQ(calendar_todayisspecial(), 0);
}

}  // namespace
