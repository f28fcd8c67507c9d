// What the toolbar's calendar item asks of the activity calendar: the
// layout of a month, and whether the calendar window is open or today is a
// marked day. The calendar itself is not built yet: it opens no window and
// marks no day. Main thread.
#ifndef KIV_UI_TOOLBARS_CALENDARSERVICES_H
#define KIV_UI_TOOLBARS_CALENDARSERVICES_H

#include "kiv/object.h"

// For the month (1 to 12; other numbers count on into the years around)
// of the year: the weekday column of its first day (0 Sunday to 6), the
// length of the month before (December's, 31, before January) and its own
// length, leap years counted, for any year of the calendar in use today.
// A null pointer is skipped.
void calendargrid_firstdayofmonth(long year, long month, long *firstday, long *previousdays, long *days);

// Opens the calendar window for the view (nothing yet).
void calendarwindow_show(t_object *view);
// Non-zero while a calendar window is open for the view (never yet).
long calendarwindow_isshowing(t_object *view);
// 1 or 2 for today being a marked day of one of the two kinds, else 0.
long calendar_todayisspecial();

#endif
