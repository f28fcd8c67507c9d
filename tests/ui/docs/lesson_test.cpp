// Lessons read from their files: step times from numbers and texts (huge
// fields held), ends taken from the next step's start, numbers from their
// places, metadata of the wrong kind, remote lessons, the topics, the
// status from a recording calendar and the headmaster's notices, and an
// unreadable file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "tests/support/console_sink.h"
#include "tests/support/ondisplay.h"
#include "tests/support/temp_tree.h"
#include "ui/docs/lesson.h"
#include "ui/docs/lessonwindow.h"
#include "ui/view/patcherview.h"
#include "ui/windows/jwind.h"

namespace {

// Builds lessons from JSON written in the tests and compares what lesson_info, lesson_status and
// the topic calls report with expected values. The reading tests go through from_json, which
// parses a dictionary, feeds it to a new lesson and leaves the lesson for the test to free. The
// later tests write files into a temporary folder and use lesson_open. The recorded events, the
// events to be found, the notice count and the installed calendar outlive a single test, so the
// status test clears the records before it counts and takes its calendar out at the end; the work
// patcher test expects no calendar.
t_symbol *S(const char *s) { return gensym(s); }

// The caller owns the returned lesson and must free it. A text that does not parse is reported
// with EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value.
t_lesson *from_json(const std::string &text, bool remote = false, const char *file = "v.kivlesson")
{
    t_dictionary *d = dictionary_fromjson(text.c_str());
    EXPECT_NE(d, nullptr) << text;
    t_lesson *x = lesson_new(S(file), 0);
    lesson_fromdictionary(x, d, remote);
    // The dictionary belongs to this helper and goes before the lesson is looked at, so whatever
    // the tests check afterwards must have been taken over by the lesson.
    if (d)
        object_free(d);
    return x;
}

TEST(Lesson, TimeTextsAreMinutesSecondsAndHundredths)
{
    // Each text is worked out by its places: "1:02:50" is 60000 + 2000 + 50 * 10 = 62500, and
    // "0:0:5" is 5 hundredths, or 50 ms. A sign belongs to its own field only, so "-1:30" is
    // -60000 + 30000 = -30000. In "1:2:3:4" the fourth field adds nothing: 60000 + 2000 + 30 =
    // 62030.
    const struct {
        const char *text;
        double ms;
    } cases[] = {
        {"1:02:50", 62500}, {"1:30", 90000}, {"2", 120000}, {"0:0:5", 50}, {"", 0}, {"abc", 0},
        {"1:xx:30", 60000},  // a field that is no number ends the reading
        {"-1:30", -30000},
        // Fields beyond a million are held there: no overflow, no wrap.
        {"99999999999999999999:0:0", 1e6 * 60000}, {"0:99999999999999999999999", 1e6 * 1000},
        {"1:2:3:4", 62030},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(lesson_timetext(c.text), c.ms) << c.text;
    EXPECT_DOUBLE_EQ(lesson_timetext(nullptr), 0);
}

TEST(Lesson, StepsTakeTheirTimesEndsAndNumbers)
{
    // Five entries mix the accepted forms: texts and numbers for times, a given and an absent
    // stop, a given and an absent number, and values of the wrong kind. The array and the
    // dictionary in the last one stand for times that can't be read.
    t_lesson *x = from_json(R"({"files": {"movie": "v.mov"}, "steps": [
        {"start": "0:10", "description": "first", "comment": "one"},
        {"start": 15000, "stop": 25000.5, "number": 7, "name": "ignored.html"},
        {"start": "1:00"},
        "not a step",
        {"start": [1, 2], "stop": {"a": 1}}
    ]})");
    const LessonInfo l = lesson_info(x);
    // The plain text among the steps is dropped, so four remain of five. ASSERT stops the test
    // here if the count is off, before the loop indexes the vector.
    ASSERT_EQ(l.steps.size(), 4u);
    // Step one has no stop and takes 15000 from the step after it. Step three does the same, but
    // its neighbour's unreadable start counts as 0, so its stop is 0. The last step's stop is
    // present though unreadable, which gives 0 and not the -1 of an absent one. Numbers count kept
    // steps from 1: the last is 4, not 5, and the given 7 does not shift those after it.
    const struct {
        double start, stop;
        long number;
    } want[] = {{10000, 15000, 1}, {15000, 25000.5, 7}, {60000, 0, 3}, {0, 0, 4}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(l.steps[i].start, want[i].start) << i;
        EXPECT_DOUBLE_EQ(l.steps[i].stop, want[i].stop) << i;
        EXPECT_EQ(l.steps[i].number, want[i].number) << i;
    }
    EXPECT_EQ(l.steps[0].description, "first");
    EXPECT_EQ(l.steps[0].comment, "one");
    EXPECT_EQ(l.steps[1].name, S("")) << "pages are for lessons without a video";
    EXPECT_TRUE(l.hasvideo);
    object_free(x);

    // The last step without an end runs to the video's end.
    x = from_json(R"({"files": {"movie": "v.mov"}, "steps": [{"start": 0}, {"start": 5000}]})");
    // The value -1 marks an open end, so it must not be taken for a time. A stop of 0 is a
    // different answer, as the unreadable stop above shows.
    EXPECT_DOUBLE_EQ(lesson_info(x).steps[1].stop, -1);
    EXPECT_DOUBLE_EQ(lesson_info(x).steps[0].stop, 5000);
    object_free(x);
    // An absent list, an empty one and a number in its place give the same result: a lesson with
    // no steps.
    for (const char *none : {R"({})", R"({"steps": []})", R"({"steps": 5})"}) {
        x = from_json(none);
        EXPECT_TRUE(lesson_info(x).steps.empty()) << none;
        object_free(x);
    }
}

TEST(Lesson, MetadataOfTheWrongKindIsPassedOver)
{
    // One valid value per key, with the faults in maxwidth and in the topics. The files entry
    // names no movie, and this is what turns the step's name into a page.
    t_lesson *x = from_json(R"({"metadata": {"title": "Filters", "estimated_time": 15, "description": "About filters",
        "level": "advanced", "sequence": 3, "id": "flt", "minwidth": 300, "maxwidth": -40, "topics": ["audio", 4, "audio", ""]},
        "files": {"start_patcher": "work.kivpat", "html": "pages/index.html"},
        "steps": [{"name": "one.html"}]})");
    LessonInfo l = lesson_info(x);
    EXPECT_STREQ(l.title->s_name, "Filters");
    EXPECT_EQ(l.estimated, 15);
    EXPECT_EQ(l.description, "About filters");
    EXPECT_EQ(l.level, 2);
    EXPECT_EQ(l.sequence, 3);
    EXPECT_STREQ(l.id->s_name, "flt");
    EXPECT_EQ(l.minwidth, 300);
    EXPECT_EQ(l.maxwidth, 0) << "no negative width";
    // The number and the empty text are skipped and the second "audio" is not added again, so four
    // entries leave one topic.
    EXPECT_EQ(l.topics, std::vector<t_symbol *>{S("audio")});
    EXPECT_FALSE(l.hasvideo) << "no movie: a web-page lesson";
    EXPECT_EQ(l.steps[0].name, S("one.html"));
    object_free(x);

    // No title: the file's name without its suffix. A level it does not
    // know, numbers that are texts: the defaults.
    x = from_json(R"({"metadata": {"title": 5, "level": "expert", "estimated_time": "long", "sequence": 1e300}})",
                  false, "my.first.kivlesson");
    l = lesson_info(x);
    EXPECT_STREQ(l.title->s_name, "my.first");
    EXPECT_EQ(l.level, 0);
    EXPECT_EQ(l.estimated, 0);
    // A number too large is held at a billion and not replaced by the default: 1e300 becomes
    // 1000000000. The estimated time above is a text and falls to 0 instead.
    EXPECT_EQ(l.sequence, 1000000000);
    object_free(x);
}

TEST(Lesson, ARemoteLessonReadsOnlyItsMetadataAndWhereItIs)
{
    // The files and steps are there on purpose: read as a local lesson they would give a start
    // patcher and one step, and the checks below show that the remote flag leaves both out.
    t_lesson *x = from_json(R"({"metadata": {"title": "Far"}, "remote": {"url": "https://x/l.zip", "size": 1200},
        "files": {"start_patcher": "work.kivpat"}, "steps": [{"start": 0}]})", true);
    const LessonInfo l = lesson_info(x);
    EXPECT_TRUE(l.remote);
    // The text names no movie, yet a remote lesson counts as having a video, unlike the local
    // lesson without one in the test before.
    EXPECT_TRUE(l.hasvideo);
    EXPECT_EQ(l.url, "https://x/l.zip");
    EXPECT_EQ(l.size, 1200);
    EXPECT_EQ(l.startpatcher, S(""));
    EXPECT_TRUE(l.steps.empty());
    long status = -1;
    // The return value 0 says the answer did not come from a calendar, while the status itself is
    // 4, the remote state. Starting from -1 proves the call wrote it.
    EXPECT_EQ(lesson_status(x, nullptr, &status), 0);
    EXPECT_EQ(status, 4);
    object_free(x);
}

TEST(Lesson, TopicsListTheirLessonsInAlphabeticalOrder)
{
    // The topics are given in reverse order and one is shared, so the result must be both sorted
    // and free of doubles.
    t_lesson *a = from_json(R"({"metadata": {"topics": ["zz_midi", "zz_audio"]}})");
    t_lesson *b = from_json(R"({"metadata": {"topics": ["zz_audio"]}})");
    std::vector<t_symbol *> mine;
    for (t_symbol *t : lesson_gettopics())
        if (std::string(t->s_name).rfind("zz_", 0) == 0)
            mine.push_back(t);
    EXPECT_EQ(mine, (std::vector<t_symbol *>{S("zz_audio"), S("zz_midi")}));
    EXPECT_TRUE(lesson_hastopic(a, S("zz_midi")));
    EXPECT_TRUE(lesson_hastopic(b, S("zz_audio")));
    EXPECT_FALSE(lesson_hastopic(b, S("zz_midi")));
    object_free(b);
    EXPECT_FALSE(lesson_hastopic(b, S("zz_audio"))) << "a freed lesson leaves its topics";
    object_free(a);
}

// A recording calendar: events are kept per file, newest first.
struct Recorded {
    std::string path;
    std::string action;
};
// Kept inside a function so that the vector is built on first use; the plain calendar callbacks
// have no object of their own to hold it.
std::vector<Recorded> &recorded()
{
    static std::vector<Recorded> r;
    return r;
}
std::vector<LessonCalendarEvent> &days()
{
    static std::vector<LessonCalendarEvent> d;
    return d;
}
// Joins kind and action with a space, so an event with both set to "lesson" is kept as "lesson
// lesson".
void record_event(const char *path, t_symbol *, t_symbol *kind, t_symbol *action)
{
    recorded().push_back({path, std::string(kind->s_name) + " " + action->s_name});
}
// Ignores what is searched for and returns a copy of days(), so a test sets the answer beforehand.
// The events must be entered newest first, as the status cases rely on that order.
std::vector<LessonCalendarEvent> search_events(t_symbol *, t_symbol *) { return days(); }
const LessonCalendar kCalendar = {record_event, search_events};

struct Listener {
    t_object ob;
};
long &heard()
{
    static long n = 0;
    return n;
}
// Symbols are unique per text, so comparing the pointers is enough. Other messages are let through
// without being counted.
t_kiv_err listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("lesson_status_changed"))
        ++heard();
    return KIV_ERR_NONE;
}

TEST(Lesson, StatusComesFromTheCalendarAndEveryChangeIsTold)
{
    lesson_setcalendar(&kCalendar);
    // The static makes the class register once per process, even if the test is repeated.
    static t_kivclass *c = [] {
        auto b = classbuild<Listener>::make<nullptr, nullptr>("lessontestlistener");
        b.addmethod<listener_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *listener = static_cast<t_object *>(object_alloc(c));
    ASSERT_NE(lesson_getheadmaster(), nullptr);
    // From here the headmaster's notices reach the listener. It must be detached before it is
    // freed, as the end of the test does.
    object_attach_byptr(listener, lesson_getheadmaster());
    t_lesson *x = from_json(R"({"metadata": {"title": "T"}, "files": {"start_patcher": "nosuchpatcher.kivpat"}})");
    // In the second case dates 30 and 20 both open the lesson, and the first opening, 20, is
    // reported. In the third, completions at 20 and 10 outweigh the later opening at 30, and the
    // more recent completion, 20, is the date.
    const struct {
        std::vector<LessonCalendarEvent> events;
        long status, fromcalendar;
        double date;
    } cases[] = {
        {{}, 0, 0, 0},
        {{{30, S("lesson")}, {20, S("lesson")}}, 1, 1, 20},  // the oldest
        {{{30, S("lesson")}, {20, S("completed_lesson")}, {10, S("completed_lesson")}}, 2, 1, 20},  // the newest
    };
    for (const auto &k : cases) {
        days() = k.events;
        long status = -1;
        double date = -1;
        EXPECT_EQ(lesson_status(x, &date, &status), k.fromcalendar);
        EXPECT_EQ(status, k.status);
        // With no events the date is left unchecked, since nothing in the calendar supplies one.
        if (k.fromcalendar) {
            EXPECT_DOUBLE_EQ(date, k.date);
        }
    }
    // Shown: the event is recorded and told, though its patcher is missing.
    recorded().clear();
    heard() = 0;
    lesson_show(x);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].action, "lesson lesson");
    EXPECT_EQ(heard(), 1);
    EXPECT_EQ(lesson_info(x).workpatcher, nullptr);

    EXPECT_STREQ(lesson_statustext(2), "Completed");
    // A status outside the known range reads like status 0, so the text is there for an odd number
    // too.
    EXPECT_STREQ(lesson_statustext(9), "Not Started");
    object_detach_byptr(listener, lesson_getheadmaster());
    object_free(listener);
    object_free(x);
    // Takes the calendar out again. Otherwise later tests would have their status answered by the
    // events set here.
    lesson_setcalendar(nullptr);
    days().clear();
}

TEST(Lesson, AnUnreadableLessonSaysItCannotOpen)
{
    kivtest::ConsoleSink console;
    kivtest::TempTree tree("kiv_lesson");
    // The text stops after the colon, so the file exists but does not parse; x.kivlesson is never
    // written. Both failures must end in null and the same console message.
    tree.write("broken.kivlesson", R"({"metadata": )");
    tree.write("good.kivlesson", R"({"metadata": {"title": "Good"}, "steps": [{"start": 0}]})");
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    // Turns the folder's full name into the short path number that lesson_open takes, hence the
    // check that it came back 0 before anything is opened.
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &path, name), 0);
    for (const char *bad : {"x.kivlesson", "broken.kivlesson"}) {
        EXPECT_EQ(lesson_open(bad, path, 0), nullptr);
        EXPECT_TRUE(console.contains(std::string("lesson ") + bad + ": can't open")) << bad;
    }
    t_lesson *x = lesson_open("good.kivlesson", path, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(lesson_info(x).title->s_name, "Good");
    EXPECT_EQ(lesson_info(x).path, path);
    object_free(x);
}

}  // namespace

namespace {

// The work patcher on the test display: untitled, named from the title,
// unlocked; while it is open the lesson is in progress, and its closing
// tells the headmaster's clients.
class LessonWork : public kivtest::OnDisplayTest {
protected:
    // The base runs first because the session is tested right after it. Without one the window
    // classes are not set up.
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
    }
};

TEST_F(LessonWork, TheWorkPatcherOpensUntitledFromTheLessonsOwnFolder)
{
    kivtest::TempTree tree("kiv_lessonwork");
    // The patcher is saved locked, so finding it unlocked later proves that opening the lesson
    // changed it.
    tree.write("work.kivpat", R"({"patcher": {"fileversion": 1, "rect": [100, 100, 300, 200], "locked": 1,
        "boxes": [], "lines": []}})");
    tree.write("v.kivlesson", R"({"metadata": {"title": "Filters"}, "files": {"start_patcher": "work.kivpat"},
        "steps": [{"start": 0}]})");
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &path, name), 0);
    // With 1 as the last argument the work patcher is there as soon as the call returns; no
    // lesson_show is needed first.
    t_lesson *x = lesson_open("v.kivlesson", path, 1);
    ASSERT_NE(x, nullptr);
    const LessonInfo l = lesson_info(x);
    ASSERT_NE(l.workpatcher, nullptr) << "loaded from the lesson's folder, which is on no search path";
    EXPECT_STREQ(jpatcher_get_name(l.workpatcher)->s_name, "lesson Filters");
    EXPECT_EQ(object_attr_getlong(l.workpatcher, S("locked")), 0);
    t_symbol *lesson = nullptr;
    // The patcher carries the lesson's file name under the key "lesson", which ties the untitled
    // window back to the file it came from.
    object_obex_lookupsym(l.workpatcher, S("lesson"), &lesson);
    EXPECT_EQ(lesson, S("v.kivlesson"));
    EXPECT_EQ(jpatcher_get_filename(l.workpatcher), S("")) << "untitled";
    long status = -1;
    lesson_status(x, nullptr, &status);
    // Status 3 is in progress. It comes from the open work patcher alone, as no calendar is
    // installed here.
    EXPECT_EQ(status, 3);
    lesson_show(x);
    EXPECT_EQ(lesson_info(x).workpatcher, l.workpatcher) << "shown again: the same window";
    // The lesson window in the work patcher's drawer, waiting for the start.
    ASSERT_NE(l.window, nullptr);
    const LessonWindowState w = lessonwindow_state(l.window);
    ASSERT_NE(w.counter, nullptr);
    EXPECT_STREQ(object_attr_getsym(w.counter, S("text"))->s_name, "Click the \u25B6 Button to Start the Lesson");
    EXPECT_EQ(object_attr_getlong(l.workview, S("patcherdraweropen")), 1);

    // Closing the patcher before the lesson is the case under test. The copy in l still holds the
    // old pointer, so the check below asks lesson_info again and must find null.
    object_free(l.workpatcher);
    EXPECT_EQ(lesson_info(x).workpatcher, nullptr);
    lesson_status(x, nullptr, &status);
    EXPECT_EQ(status, 0) << "no calendar: never opened as far as it knows";
    object_free(x);
}

}  // namespace
