// The lesson window driving its boxes on the test display: a video lesson
// played through a stand-in player (play, autostop at a step's end,
// previous past a quarter, a scrub drag, the completion recorded once and
// the completion panel's Close), a web-page lesson's pages, the window's
// commands and caption, and the description panels it shows. The player,
// the web view, the range bar and the panel's buttons are boxes of classes
// other parts bring: the doubles here answer only what the window asks.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/systimer.h"
#include "kiv/textfield.h"
#include "tests/support/ondisplay.h"
#include "tests/support/temp_tree.h"
#include "tests/toolkit/messageloop.h"
#include "ui/docs/lesson.h"
#include "ui/docs/lessondesc.h"
#include "ui/docs/lessonplayback.h"
#include "ui/docs/lessonwindow.h"
#include "ui/toolbars/svgcolor.h"
#include "ui/view/patcherview.h"
#include "ui/windows/jpopupholder.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *S(const char *s) { return gensym(s); }

// ---- The doubles --------------------------------------------------------------------------

// Every double keeps what it was told, as "message value" lines.
struct t_double {
    t_jbox box;
    t_symbol *name;
    double duration;  // the video's, ms
    double position;  // 0 .. 1
    long playing;
    long setting;  // the settings the window gives, kept nowhere else
    double moviedim[2];
    long dimcount;
    std::vector<std::string> *told;
};

constexpr long kFlags = JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH;

void tell(t_double *x, const std::string &line) { x->told->push_back(line); }

void double_getplaystate(t_double *x, long *playing, double *position)
{
    *playing = x->playing;
    *position = x->position;
}
void double_getdurationms(t_double *x, double *ms) { *ms = x->duration; }
void double_pos(t_double *x, double v)
{
    x->position = v;
    tell(x, "pos " + std::to_string(v));
}
void double_pause(t_double *x)
{
    x->playing = 0;
    tell(x, "pause");
}
void double_resume(t_double *x)
{
    x->playing = 1;
    tell(x, "resume");
}
void double_url(t_double *x, t_symbol *s) { tell(x, std::string("url ") + s->s_name); }
void double_readfile(t_double *x, t_symbol *s) { tell(x, std::string("readfile ") + s->s_name); }
void double_list(t_double *x, t_symbol *, long ac, t_atom *av)
{
    std::string line = "list";
    for (long i = 0; i < ac; ++i)
        line += " " + std::to_string(atom_getfloat(av + i));
    tell(x, line);
}
void double_mousedown(t_double *x, t_object *, t_pt, long) { object_notify(x, S("mousedown"), nullptr); }

std::vector<std::string> &told()
{
    static std::vector<std::string> t;
    return t;
}
// What the range bar was told.
std::vector<std::string> &ranged()
{
    static std::vector<std::string> t;
    return t;
}
// The double whose text is "answer", the one box of the end patcher.
t_double *s_answer = nullptr;

void *double_new(t_symbol *s, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    t_kivclass *c = class_findbyname(S("box"), s);
    if (!d || !c)
        return nullptr;
    auto *x = static_cast<t_double *>(object_alloc(c));
    if (!x || jbox_new(&x->box, kFlags, ac, av) != KIV_ERR_NONE)
        return nullptr;
    x->box.object = &x->box.ob;
    x->told = s == S("rslider") ? &ranged() : &told();
    x->duration = 120000;
    x->moviedim[0] = 640;
    x->moviedim[1] = 360;
    x->dimcount = 2;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    if (x->name == S("answer"))
        s_answer = x;
    return x;
}
void double_free(t_double *x)
{
    if (s_answer == x)
        s_answer = nullptr;
    jbox_free(&x->box);
}

// The classes, once: each with the attributes the window's texts set.
void make_double(const char *name)
{
    if (class_findbyname(S("box"), S(name)))
        return;
    auto b = classbuild<t_double>::make<double_new, double_free>(name);
    t_kivclass *c = b.klass();
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kFlags);
    for (const char *a : {"border", "autofit", "min", "size", "fontsize"})
        class_addattr(c, attr_offset_new(a, S("long"), 0, nullptr, nullptr, offsetof(t_double, setting)));
    class_addattr(c, attr_offset_new("name", S("symbol"), 0, nullptr, nullptr, offsetof(t_double, name)));
    for (const char *a : {"text", "fontname"})
        class_addattr(c, attr_offset_new(a, S("symbol"), 0, nullptr, nullptr, offsetof(t_double, name)));
    class_addattr(c, attr_offset_array_new("moviedim", S("float64"), 2, 0, nullptr, nullptr,
                                           offsetof(t_double, dimcount), offsetof(t_double, moviedim)));
    class_addattr(c, attr_offset_array_new("color", S("float64"), 2, 0, nullptr, nullptr,
                                           offsetof(t_double, dimcount), offsetof(t_double, moviedim)));
    b.addmethod<double_getplaystate, A_CANT>("getplaystate");
    b.addmethod<double_getdurationms, A_CANT>("getdurationms");
    b.addmethod<double_pos, A_FLOAT>("pos");
    b.addmethod<double_pause>("pause");
    b.addmethod<double_resume>("resume");
    b.addmethod<double_url, A_SYM>("url");
    b.addmethod<double_readfile, A_SYM>("readfile");
    b.addmethod<double_list, A_GIMME>("list");
    b.addmethod<double_mousedown, A_CANT>("mousedown");
    b.registerclass("box");
}

t_double *double_of(t_object *o) { return reinterpret_cast<t_double *>(o); }

// ---- A recording calendar ----------------------------------------------------------------

std::vector<std::string> &events()
{
    static std::vector<std::string> e;
    return e;
}
void record_event(const char *, t_symbol *, t_symbol *kind, t_symbol *action)
{
    events().push_back(std::string(kind->s_name) + " " + action->s_name);
}
std::vector<LessonCalendarEvent> search_events(t_symbol *, t_symbol *)
{
    std::vector<LessonCalendarEvent> found;
    double day = 1;
    for (auto it = events().rbegin(); it != events().rend(); ++it)
        found.push_back({day++, S(it->substr(it->find(' ') + 1).c_str())});
    return found;
}
const LessonCalendar kCalendar = {record_event, search_events};

long count(const std::vector<std::string> &lines, const std::string &line)
{
    long n = 0;
    for (const std::string &l : lines)
        n += l == line;
    return n;
}

std::string text_of(t_object *comment)
{
    t_symbol *s = comment ? object_attr_getsym(comment, S("text")) : nullptr;
    return s ? s->s_name : "";
}

// Served until it holds: the toolkit's loop, the scheduler at the clock's
// time (no timer thread runs here: the window's 100 ms clock) and the
// main-thread queue (its deferred work).
bool served(const std::function<bool()> &holds)
{
    return kivtest::serve_until([&] {
        double now = systimer_gettime();
        sched_takepoll(1, &now);
        sched_dequeue();
        return holds();
    });
}

class LessonWindow : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
        jpopupholder_initclass();
        svgcolor_initclass();
        for (const char *name : {"imovie", "rslider", "jweb", "textbutton", "closebutton"})
            make_double(name);
        lesson_setcalendar(&kCalendar);
        events().clear();
        told().clear();
        ranged().clear();
        lessondesc_reset();
        tree.write("work.kivpat", R"({"patcher": {"fileversion": 1, "rect": [100, 100, 300, 200],
            "boxes": [{"box": {"id": "obj-1", "kivclass": "comment", "text": "work",
                "patching_rect": [10, 10, 60, 20]}}], "lines": []}})");
        tree.write("answer.kivpat", R"({"patcher": {"fileversion": 1, "rect": [150, 150, 300, 200],
            "boxes": [{"box": {"id": "obj-1", "kivclass": "textbutton", "text": "answer",
                "patching_rect": [10, 10, 60, 20]}}], "lines": []}})");
        char name[KIV_PATH_CHARS] = "";
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &path, name), 0);
    }
    void TearDown() override
    {
        if (lesson) {
            if (t_object *work = lesson_info(lesson).workpatcher)
                object_free(work);
            object_free(lesson);
        }
        lesson_setcalendar(nullptr);
        OnDisplayTest::TearDown();
    }

    LessonWindowState open(const char *file, const std::string &text)
    {
        tree.write(file, text);
        lesson = lesson_open(file, path, 1);
        EXPECT_NE(lesson, nullptr);
        const LessonInfo l = lesson ? lesson_info(lesson) : LessonInfo{};
        EXPECT_NE(l.window, nullptr);
        return lessonwindow_state(l.window);
    }

    kivtest::TempTree tree{"kiv_lessonwindow"};
    short path = 0;
    t_lesson *lesson = nullptr;
};

// Three steps over a video of two minutes: the second ends early, the
// last runs to the video's end.
const char *kVideoLesson = R"({"metadata": {"title": "Filters", "description": "Low and high"},
    "files": {"start_patcher": "work.kivpat", "end_patcher": "answer.kivpat", "movie": "v.mov"},
    "steps": [{"start": 0, "description": "One", "comment": "first"},
              {"start": "0:40", "stop": "1:10", "description": "Two", "comment": "second"},
              {"start": "1:20", "description": "Three", "comment": "third"}]})";

TEST_F(LessonWindow, AVideoLessonPlaysStepByStepAndRecordsItsCompletionOnce)
{
    const LessonWindowState w = open("v.kivlesson", kVideoLesson);
    ASSERT_NE(w.player, nullptr) << "the player box";
    t_double *movie = double_of(w.player);
    ASSERT_NE(w.playback, nullptr);
    LessonPlayback &p = *w.playback;
    EXPECT_EQ(movie->name, S("v.mov"));
    EXPECT_DOUBLE_EQ(p.duration, 120000);
    EXPECT_DOUBLE_EQ(p.steps.back().stop, 119999) << "the last step ends 1 ms before the video";
    EXPECT_EQ(text_of(w.counter), "Click the \u25B6 Button to Start the Lesson");
    EXPECT_EQ(text_of(w.time), "00:00 / 02:00");
    EXPECT_EQ(object_attr_getlong(w.prev, S("ignoreclick")), 1) << "nothing before the start";
    ASSERT_NE(w.panel, nullptr) << "the introduction panel";
    EXPECT_EQ(object_attr_getlong(w.panel, S("step")), kLessonPanelIntro);

    // Play: the player resumes, the counter counts, the button shows pause.
    object_notify(w.play, S("mouseup"), nullptr);
    EXPECT_EQ(told().back(), "resume");
    EXPECT_EQ(text_of(w.counter), "Step 1 / 3");
    EXPECT_EQ(text_of(w.steptext), "first");
    EXPECT_STREQ(object_attr_getsym(w.play, S("filename"))->s_name, "roundpause.svg");
    ASSERT_NE(lessonwindow_state(lesson_info(lesson).window).panel, nullptr);
    EXPECT_EQ(object_attr_getlong(lessonwindow_state(lesson_info(lesson).window).panel, S("step")), 1);

    // The video reaching step 1's end: the clock's check pauses it there.
    movie->position = 40000.0 / 120000;
    ASSERT_TRUE(served([&] { return told().back() == "pause"; })) << "autostop";
    EXPECT_EQ(p.step, 0);
    EXPECT_EQ(text_of(w.time), "00:40 / 02:00");

    // Play past a step's end goes to the next step; previous at 30% of it
    // restarts it (step 2 runs from 40 s to 70 s).
    object_notify(w.play, S("mouseup"), nullptr);
    EXPECT_EQ(p.step, 1);
    movie->position = 49000.0 / 120000;
    ASSERT_TRUE(served([&] { return text_of(w.time) == "00:49 / 02:00"; }));
    object_notify(w.prev, S("mouseup"), nullptr);
    EXPECT_EQ(p.step, 1);
    EXPECT_EQ(told().back(), "pos " + std::to_string(40000.0 / 120000));

    // A scrub drag pauses the playing video and resumes it, with the step
    // of the new time current.
    told().clear();
    object_method_float(w.scrub, S("set"), 0.75, nullptr);
    object_notify(w.scrub, S("mousedown"), nullptr);
    object_notify(w.scrub, S("mousedrag"), nullptr);
    object_notify(w.scrub, S("mouseup"), nullptr);
    EXPECT_EQ(told(), (std::vector<std::string>{"pause", "pos 0.750000", "pos 0.750000", "pos 0.750000", "resume"}));
    EXPECT_EQ(p.step, 2) << "90 s is in the last step";
    EXPECT_EQ(count(events(), "lesson completed_lesson"), 1);
    object_notify(w.next, S("mouseup"), nullptr);
    object_notify(w.prev, S("mouseup"), nullptr);
    object_notify(w.next, S("mouseup"), nullptr);
    EXPECT_EQ(count(events(), "lesson completed_lesson"), 1) << "recorded once";
    EXPECT_EQ(object_attr_getlong(w.next, S("ignoreclick")), 1) << "nothing after the last step";

    // The end of the video: the completion panel, whose Close closes the
    // work patcher without asking to save.
    movie->position = 119950.0 / 120000;
    ASSERT_TRUE(served([&] {
        const t_object *panel = lessonwindow_state(lesson_info(lesson).window).panel;
        return panel && object_attr_getlong(const_cast<t_object *>(panel), S("step")) == kLessonPanelCompleted;
    }));
    const LessonDescState done = lessondesc_state(lessonwindow_state(lesson_info(lesson).window).panel);
    EXPECT_DOUBLE_EQ(done.size.width, 385);
    EXPECT_DOUBLE_EQ(done.size.height, 142);
    ASSERT_NE(done.closework, nullptr);
    ASSERT_NE(done.save, nullptr);
    ASSERT_NE(done.replay, nullptr);
    // The work changed as an edit changes it, through its controller:
    // no setting of "dirty" leaves a patcher changed.
    t_object *work = lesson_info(lesson).workpatcher;
    t_atom target, place[4];
    atom_setobj(&target, jpatcher_getboxfromid(work, S("obj-1")));
    for (int i = 0; i < 4; ++i)
        atom_setfloat(place + i, 30 + i);
    ASSERT_EQ(jpatchercontroller_setattr(reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(work)), 1,
                                         &target, S("patching_rect"), -1, 4, place),
              0);
    ASSERT_EQ(object_attr_getlong(jpatcher_get_firstview(work), S("dirty")), 1);
    object_method(done.closework, S("mousedown"), nullptr, t_pt{5, 5}, 0L);
    ASSERT_TRUE(served([&] { return lesson_info(lesson).workpatcher == nullptr; }))
        << "closed without the save question";
    long status = -1;
    lesson_status(lesson, nullptr, &status);
    EXPECT_EQ(status, 2) << "completed";
}

TEST_F(LessonWindow, TheCommandsAndTheCaption)
{
    const LessonWindowState w = open("v.kivlesson", kVideoLesson);
    t_object *window = lesson_info(lesson).window;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(object_commandenabled(window, S("autostop")), 1);
    EXPECT_EQ(object_commandenabled(window, S("lesson_related")), 0) << "never";
    EXPECT_EQ(object_commandenabled(window, S("showanswer")), 1) << "the lesson names an end patcher";
    EXPECT_TRUE(w.playback->autostop);
    object_handlecommand(window, S("autostop"), 0, nullptr, nullptr);
    EXPECT_FALSE(w.playback->autostop);

    // With autostop off the step follows the video past its end.
    object_notify(w.play, S("mouseup"), nullptr);
    double_of(w.player)->position = 45000.0 / 120000;
    ASSERT_TRUE(served([&] { return w.playback->step == 1; }));
    EXPECT_EQ(count(told(), "pause"), 0);

    // The answer opens as a patcher of its own.
    ASSERT_EQ(s_answer, nullptr);
    object_handlecommand(window, S("showanswer"), 0, nullptr, nullptr);
    ASSERT_NE(s_answer, nullptr);
    t_object *answer = jbox_get_patcher(&s_answer->box.ob);
    ASSERT_NE(answer, nullptr);
    EXPECT_NE(answer, lesson_info(lesson).workpatcher);
    object_free(answer);
    EXPECT_EQ(s_answer, nullptr);

    for (const auto &[shown, text] : {std::pair{1L, "Hide Lesson"}, std::pair{0L, "Show Lesson"}}) {
        char *caption = nullptr;
        object_method(window, S("caption"), S("lessonbrowser"), reinterpret_cast<void *>(shown), &caption);
        ASSERT_NE(caption, nullptr);
        EXPECT_STREQ(caption, text);
    }
    char *other = nullptr;
    object_method(window, S("caption"), S("newpatcher"), reinterpret_cast<void *>(1L), &other);
    EXPECT_EQ(other, nullptr) << "only the lesson browser's button";
    EXPECT_EQ(object_attr_getobj(lesson_info(lesson).workview, S("captionowner")), window);
}

TEST_F(LessonWindow, AWebLessonLoadsItsPagesAndNextFirstOnlyStarts)
{
    tree.make("pages");
    tree.write("pages/intro.html", "<p>intro</p>");
    tree.write("pages/one.html", "<p>one</p>");
    const LessonWindowState w = open("w.kivlesson", R"({"metadata": {"title": "Web"},
        "files": {"start_patcher": "work.kivpat", "html": "pages", "htmlintro": "intro.html"},
        "steps": [{"name": "one.html"}, {"name": "http://example.invalid/two"}]})");
    ASSERT_NE(w.player, nullptr) << "the web view";
    char real[4096] = "";
    ASSERT_NE(realpath(tree.root().c_str(), real), nullptr);
    const std::string folder = std::string(real) + "/pages/";
    ASSERT_FALSE(told().empty());
    EXPECT_EQ(told().front(), "readfile " + folder + "intro.html");
    EXPECT_EQ(w.play, nullptr);
    EXPECT_EQ(w.panel, nullptr) << "panels are for video lessons";
    EXPECT_DOUBLE_EQ(w.playback->duration, 100);
    EXPECT_EQ(object_attr_getlong(w.next, S("ignoreclick")), 0) << "next starts the lesson";

    object_notify(w.next, S("mouseup"), nullptr);
    EXPECT_EQ(w.playback->step, 0) << "only started";
    EXPECT_EQ(told().back(), "readfile " + folder + "one.html");
    EXPECT_EQ(text_of(w.counter), "Step 1 / 2");
    object_notify(w.next, S("mouseup"), nullptr);
    EXPECT_EQ(w.playback->step, 1);
    EXPECT_EQ(told().back(), "url http://example.invalid/two");
    object_notify(w.prev, S("mouseup"), nullptr);
    EXPECT_EQ(told().back(), "readfile " + folder + "one.html");
}

TEST_F(LessonWindow, StepPanelsHoldTheDescriptionAndTheCloseButtonTakesThemAway)
{
    const LessonWindowState w = open("v.kivlesson", kVideoLesson);
    object_notify(w.play, S("mouseup"), nullptr);
    t_object *window = lesson_info(lesson).window;
    t_object *panel = lessonwindow_state(window).panel;
    ASSERT_NE(panel, nullptr);
    const LessonDescState s = lessondesc_state(panel);
    EXPECT_DOUBLE_EQ(s.size.width, 220);
    EXPECT_EQ(s.size.height, lessondesc_size(1, "One", {}).height);
    ASSERT_NE(s.title, nullptr);
    EXPECT_EQ(object_attr_getlong(s.title, S("stepnumber")), 1);
    EXPECT_EQ(object_attr_getobj(s.title, S("parent")), panel);
    ASSERT_NE(s.view, nullptr) << "shown in its popup";
    ASSERT_TRUE(served([&] { return object_method(panel, S("isvisible")) != nullptr; }));
    ASSERT_NE(s.close, nullptr);
    object_method(s.close, S("mousedown"), nullptr, t_pt{3, 3}, 0L);
    ASSERT_TRUE(served([&] { return lessonwindow_state(window).panel == nullptr; }));
}

// The popup window showing the panel: the shown top-level window of the
// panel's size.
juce::Component *panel_window(const LessonDescState &s)
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i) {
        juce::Component *c = juce::Desktop::getInstance().getComponent(i);
        if (c->isShowing() && std::abs(c->getWidth() - s.size.width) < 1.5 && std::abs(c->getHeight() - s.size.height) < 1.5)
            return c;
    }
    return nullptr;
}

TEST_F(LessonWindow, APanelDraggedByItsTitleBarPlacesTheNextOneAsFarOver)
{
    const LessonWindowState w = open("v.kivlesson", kVideoLesson);
    object_notify(w.play, S("mouseup"), nullptr);

    // The step's panel dragged 50 px to the left by its title bar, with
    // the real pointer.
    t_object *window = lesson_info(lesson).window;
    ASSERT_TRUE(served([&] { return lessonwindow_state(window).panel != nullptr; }));
    const LessonDescState s = lessondesc_state(lessonwindow_state(window).panel);
    juce::Component *shown = nullptr;
    ASSERT_TRUE(served([&] { return (shown = panel_window(s)) != nullptr; })) << "the panel on the screen";
    // Dragged once the server has the panel where the toolkit has it: a
    // window the manager puts back late moves under the drag.
    // The work patcher's window too: the panel follows it, and a frame the
    // manager puts around it late moves the panel under the drag.
    juce::Component *work = nullptr;
    object_method(lesson_info(lesson).workview, gensym("getcomponent"), &work);
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(served([&] {
        return kivtest::stands_where_shown(input(), *shown->getTopLevelComponent()) &&
               kivtest::stands_where_shown(input(), *work->getTopLevelComponent());
    }));
    const t_size next = lessondesc_size(2, "Two", {});
    // The bar pressed where the server has the panel, raised as a user sees
    // it before taking hold of it (the manager can bring the work window up
    // over it as that window settles). The pointer is aimed again until
    // it stands on the bar with both windows settled: the panel follows the
    // work window, which its manager can still put back late. Each step is
    // taken before the next: the bar reads the pointer where the toolkit saw
    // the press.
    juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    juce::Component *top = shown->getTopLevelComponent();
    const unsigned long panel_window_id = kivtest::window_of(*top);
    const juce::Point<int> on_bar(40, 10);
    kivtest::ScreenPoint from{};
    const auto panel_rect = [&] {
        t_rect r{};
        patcherview_get_rect(s.view, &r);
        return r;
    };
    const auto drag_to = [&](int dx) {
        input().move(from.x + dx, from.y);
        return served([&] { return mouse.getScreenPosition().roundToInt() == juce::Point<int>(from.x + dx, from.y); });
    };
    // A first step takes hold of the panel where it stands, which a window
    // manager may have moved from where it was put (a frame put around it,
    // or around the work window it follows, late); the next panel's place
    // is compared from there. A press the manager's late move of the panel
    // took away from the bar is tried again, as a user would.
    t_rect start{};
    bool held = false;
    for (int attempt = 0; attempt < 3 && !held; ++attempt) {
        input().raise(panel_window_id);
        ASSERT_TRUE(served([&] {
            if (!kivtest::stands_where_shown(input(), *top) ||
                !kivtest::stands_where_shown(input(), *work->getTopLevelComponent()))
                return false;
            if (top->getLocalPoint(nullptr, mouse.getScreenPosition().roundToInt()) != on_bar) {
                input().move_in(panel_window_id, on_bar.x, on_bar.y);
                return false;
            }
            from = input().pointer();
            return input().window_under_pointer() == panel_window_id;
        })) << "the panel's bar under the pointer";
        ASSERT_TRUE(kivtest::press_seen(input()));
        start = panel_rect();
        ASSERT_TRUE(drag_to(-10));
        held = kivtest::serve_until([&] { return std::abs(panel_rect().x - (start.x - 10)) < 1.5; }, 5000);
        if (!held) {
            input().release();
            ASSERT_TRUE(served([&] { return !mouse.isDragging(); }));
        }
    }
    ASSERT_TRUE(held) << "the panel follows the pointer: it stands at " << panel_rect().x << " and was at " << start.x;
    t_rect owner{};
    patcherview_get_rect(lesson_info(lesson).workview, &owner);
    const t_pt before = lessondesc_place(2, owner, 0, next);
    for (int dx = -20; dx >= -60; dx -= 10)
        ASSERT_TRUE(drag_to(dx));
    ASSERT_TRUE(served([&] {
        const t_rect r = panel_rect();
        return std::abs(r.x - (start.x - 60)) < 1.5 && std::abs(r.y - start.y) < 1.5;
    })) << "the panel follows the pointer: it stands at " << panel_rect().x << ", " << panel_rect().y << " and was at "
        << start.x << ", " << start.y;
    input().release();
    const t_pt place = lessondesc_place(2, owner, 0, next);
    EXPECT_NEAR(place.x, before.x - 50, 1.5) << "the next panel follows the drag";
    EXPECT_NEAR(place.y, before.y, 1.5);
}

// The completion panel's notes stand whole in their boxes in the system
// font: each note's lines within its box, and the box within the panel's
// 142.
TEST_F(LessonWindow, TheCompletionPanelsNotesStandWholeInTheirBoxes)
{
    const LessonWindowState w = open("v.kivlesson", kVideoLesson);
    t_double *movie = double_of(w.player);
    object_notify(w.play, S("mouseup"), nullptr);
    object_method_float(w.scrub, S("set"), 0.99, nullptr);
    object_notify(w.scrub, S("mousedown"), nullptr);
    object_notify(w.scrub, S("mouseup"), nullptr);
    movie->position = 119950.0 / 120000;
    t_object *window = lesson_info(lesson).window;
    ASSERT_TRUE(served([&] {
        t_object *panel = lessonwindow_state(window).panel;
        return panel && object_attr_getlong(panel, S("step")) == kLessonPanelCompleted;
    }));
    const LessonDescState done = lessondesc_state(lessonwindow_state(window).panel);
    ASSERT_DOUBLE_EQ(done.size.width, 385);
    ASSERT_DOUBLE_EQ(done.size.height, 142);

    int notes = 0;
    for (t_object *b = jpatcher_get_firstobject(done.patcher); b; b = jbox_get_nextobject(b)) {
        if (jbox_get_kivclass(b) != S("comment"))
            continue;
        ++notes;
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        const std::string text = text_of(jbox_get_object(b));
        double width = r.width, height = r.height, minwidth = 0, minheight = 0;
        long lines = 0;
        textfield_getlayoutinfo(reinterpret_cast<t_textfield *>(reinterpret_cast<t_jbox *>(b)->textfield), 0, &width,
                                &height, &lines, &minwidth, &minheight);
        EXPECT_LE(std::max(height, minheight), r.height + 0.5) << text << ": " << lines << " lines";
        EXPECT_LE(r.y + r.height, 142) << text;
        EXPECT_GE(r.height, 38) << text;
    }
    EXPECT_EQ(notes, 3);
}

// Who hears the headmaster: the lessons whose status changed, in order.
struct HeadmasterListener {
    t_object ob;
};
std::vector<void *> &changed()
{
    static std::vector<void *> lessons;
    return lessons;
}
t_kiv_err headmasterlistener_notify(HeadmasterListener *, t_symbol *, t_symbol *msg, void *, void *data)
{
    if (msg == gensym("lesson_status_changed"))
        changed().push_back(data);
    return KIV_ERR_NONE;
}

// Each change of a lesson's status is told by the headmaster with the
// lesson: shown (in progress), its last step reached (completed) and its
// work patcher closed (completed, from the calendar), once each.
TEST_F(LessonWindow, EveryStatusChangeIsToldByTheHeadmaster)
{
    static t_kivclass *c = [] {
        auto b = classbuild<HeadmasterListener>::make<nullptr, nullptr>("lessonwindowtestlistener");
        b.addmethod<headmasterlistener_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *listener = static_cast<t_object *>(object_alloc(c));
    object_attach_byptr(listener, lesson_getheadmaster());
    changed().clear();
    const LessonWindowState w = open("v.kivlesson", kVideoLesson);
    long status = -1;
    EXPECT_EQ(changed(), std::vector<void *>{lesson}) << "shown";
    lesson_status(lesson, nullptr, &status);
    EXPECT_EQ(status, 3);

    object_notify(w.play, S("mouseup"), nullptr);
    object_method_float(w.scrub, S("set"), 0.9, nullptr);
    object_notify(w.scrub, S("mousedown"), nullptr);
    object_notify(w.scrub, S("mouseup"), nullptr);
    object_notify(w.next, S("mouseup"), nullptr);
    EXPECT_EQ(changed().size(), 2u) << "the last step reached, once";

    object_free(lesson_info(lesson).workpatcher);
    ASSERT_EQ(changed().size(), 3u) << "the work patcher closed";
    EXPECT_EQ(changed().back(), lesson);
    lesson_status(lesson, nullptr, &status);
    EXPECT_EQ(status, 2) << "completed, from the calendar";
    object_detach_byptr(listener, lesson_getheadmaster());
    object_free(listener);
}

}  // namespace
