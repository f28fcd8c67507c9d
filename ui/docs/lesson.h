// Lessons: a lesson file read into a "lesson" object (its metadata, files
// and steps), the topics lessons are listed under, the status a lesson
// has (from the activity calendar, or open now), and the "headmaster" that
// tells its clients when a status changed. The calendar is the file
// browser's, above this part: it reaches lessons through the seam below,
// and without it no lesson has been opened or completed. Main thread only.
#ifndef KIV_UI_DOCS_LESSON_H
#define KIV_UI_DOCS_LESSON_H

#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

struct t_lesson;

struct LessonStep {
    double start = 0, stop = -1;  // milliseconds; -1: the video's end
    std::string description, comment;
    long number = 0;
    t_symbol *name = nullptr;  // the step's web page
};

// What a lesson holds, for the lesson window and tests.
struct LessonInfo {
    t_symbol *file = nullptr;
    short path = 0;
    t_symbol *title = nullptr, *id = nullptr;
    long estimated = 0, level = 0, sequence = 0, minwidth = 0, maxwidth = 0;
    std::string description;
    std::vector<t_symbol *> topics;
    t_symbol *startpatcher = nullptr, *endpatcher = nullptr, *movie = nullptr, *coverimage = nullptr;
    t_symbol *html = nullptr, *htmlintro = nullptr;
    bool hasvideo = false, remote = false, downloading = false;
    std::string url, coverurl;
    long size = 0;
    std::vector<LessonStep> steps;
    t_object *workpatcher = nullptr;
    t_object *workview = nullptr;
    t_object *window = nullptr;  // the lesson window in its drawer
};

// Registers "lesson" and "headmaster" and makes the headmaster; once.
void lesson_initclass();

// A step time: a number is milliseconds, a text is read as minutes,
// seconds and hundredths ("%d:%d:%d", missing fields 0, each field held
// within a million), anything else 0.
double lesson_timetext(const char *text);
double lesson_gettime(t_dictionary *d, t_symbol *key);

// A new lesson of that file (not read yet).
t_lesson *lesson_new(t_symbol *file, short path);
// Fills the lesson from a lesson file's dictionary (a remote lesson's only
// from "metadata" and "remote").
void lesson_fromdictionary(t_lesson *x, t_dictionary *d, bool remote);
// Reads the file into a new lesson and shows it when show is non-zero:
// null after "lesson %s: can't open".
t_lesson *lesson_open(const char *name, short path, long show);
// Brings the lesson's work patcher forward, or records the lesson as
// opened, tells the headmaster's clients and makes its work patcher.
void lesson_show(t_lesson *x);
// The status (0 not started, 1 started, 2 completed, 3 open now, 4 not
// downloaded, 5 downloading); 1 when it came from a calendar event, whose
// date is then in *date.
long lesson_status(t_lesson *x, double *date, long *status);
// The status's text (translated) and theme colour.
const char *lesson_statustext(long status);
void lesson_colorforstate(long status, t_jrgba *colour);
// Every topic, in alphabetical order; whether the lesson is listed in it.
std::vector<t_symbol *> lesson_gettopics();
bool lesson_hastopic(t_lesson *x, t_symbol *topic);
// The sender of "lesson_status_changed" (data: the lesson).
t_object *lesson_getheadmaster();
void lesson_statuschanged(t_lesson *x);
LessonInfo lesson_info(t_lesson *x);
// Forgets the lesson's work patcher (its window went).
void lesson_forgetworkpatcher(t_lesson *x);

// The activity calendar as lessons use it. search gives the actions of
// the file's events of the kind, newest day first, with their dates.
struct LessonCalendarEvent {
    double date;
    t_symbol *action;
};
struct LessonCalendar {
    void (*addevent)(const char *fullpath, t_symbol *title, t_symbol *kind, t_symbol *action);
    std::vector<LessonCalendarEvent> (*search)(t_symbol *filename, t_symbol *kind);
};
// Installs the calendar (null: none). Kept, not copied.
void lesson_setcalendar(const LessonCalendar *calendar);
// Records the event of the lesson in the calendar (nothing without one).
void lesson_addevent(t_lesson *x, t_symbol *action);

#endif
