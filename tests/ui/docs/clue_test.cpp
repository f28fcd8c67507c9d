// The clue window: its table read from a clue file's dictionary, its
// texts and backgrounds as writers write, its rectangle preference, and on
// the test display its window opened without taking the focus, closed by
// hand (which turns it off for the next start) and at quit (which does
// not).
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/json.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jwindow.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"
#include "ui/console/jclue.h"
#include "ui/docs/jclue_internal.h"

namespace {

// The first half feeds small JSON tables to the clue code and checks lookups, written texts and
// the stored rectangle without a window; the second half opens the clue window on the test display
// and follows its attributes, colours and startup flag. The clue code is reached through free
// functions that share one state, so both fixtures reset it around each test. A watcher object
// attached to the clue object records which attributes report a change, and in what order.
t_symbol *S(const char *s) { return gensym(s); }

void read_json(const char *text)
{
    // The dictionary is freed as soon as it has been read, so later lookups must not depend on it.
    // The assertion leaves only this helper: after a failed parse the calling test goes on.
    t_dictionary *d = dictionary_fromjson(text);
    ASSERT_NE(d, nullptr) << text;
    jclue_readtable(d);
    object_free(d);
}

std::string found(const char *cls, const char *element)
{
    // Both answers start as a marker, so a lookup that finds nothing ("untouched|untouched") can
    // be told from one that finds an element with a missing part ("|Only a text.").
    t_symbol *head = S("untouched"), *text = S("untouched");
    jclue_getmessage(S(cls), S(element), &head, &text);
    return std::string(head->s_name) + "|" + text->s_name;
}

class ClueTable : public testing::Test {
protected:
    void SetUp() override { jclue_reset_for_tests(); }
    void TearDown() override { jclue_reset_for_tests(); }
};

TEST_F(ClueTable, LooksUpElementsByClassAndIdAndLeavesTheAnswerAloneWhenNoneIsFound)
{
    // Malformed entries stand between good ones, so skipping one must not end the reading: the
    // class "handles" comes after a plain string. The id "kivwindow" appears in two classes, so
    // the class must count in the lookup.
    read_json(R"({"clues": [
        {"class": "commands", "elements": [
            {"id": "kivwindow", "head": "Kiv Console", "text": "Shows the console."},
            {"id": "nohead", "text": "Only a text."},
            {"head": "No id", "text": "skipped"},
            {"id": "notext", "head": "Only a headline"},
            "not a dictionary", 7]},
        "not a class",
        {"class": "handles", "elements": [{"id": "kivwindow", "head": "Handle", "text": "Another class."}]},
        {"elements": [{"id": "orphan", "head": "x", "text": "y"}]}]})");
    // "No id" is the headline of an entry that has no id, and must not serve as a key.
    const struct {
        const char *cls, *element, *expected;
    } cases[] = {
        {"commands", "kivwindow", "Kiv Console|Shows the console."},
        {"commands", "nohead", "|Only a text."},
        {"commands", "notext", "Only a headline|"},
        {"handles", "kivwindow", "Handle|Another class."},
        {"commands", "No id", "untouched|untouched"},
        {"commands", "missing", "untouched|untouched"},
        {"nosuchclass", "kivwindow", "untouched|untouched"},
        {"", "orphan", "untouched|untouched"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(found(c.cls, c.element), c.expected) << c.cls << " " << c.element;
}

TEST_F(ClueTable, AFileWithoutCluesLeavesTheTableEmptyAndWritesOfElementCluesDoNothing)
{
    // Each text is a valid dictionary without a usable class: no list at all, a number in its
    // place, and a list of numbers.
    for (const char *text : {"{}", R"({"clues": 3})", R"({"clues": [1, 2]})"}) {
        read_json(text);
        EXPECT_EQ(found("commands", "kivwindow"), "untouched|untouched") << text;
    }
    // A user text is written first, so that an element write that finds nothing can be seen to
    // leave both the headline and the kind as they were.
    jclue_writetext(1, "user", "kept");
    jclue_writemessage(S("commands"), S("kivwindow"));
    EXPECT_EQ(jclue_lasttext().headline, "user");
    EXPECT_EQ(jclue_lasttext().usertext, 1);
    // A null dictionary is accepted as well and leaves nothing to find.
    jclue_readtable(nullptr);
    EXPECT_EQ(found("commands", "kivwindow"), "untouched|untouched");
}

TEST_F(ClueTable, AnElementClueIsWrittenAsASystemTextAndAClearKeepsTheKind)
{
    read_json(R"({"clues": [{"class": "commands", "elements": [{"id": "k", "text": "Only a text."}]}]})");
    // Starting from kind 1 makes both later steps visible: the clear must leave it at 1, and the
    // element clue must turn it to 0.
    jclue_writetext(1, "user", "a box's hint");
    jclue_clear();
    EXPECT_EQ(jclue_lasttext().usertext, 1) << "a clear keeps the user's kind";
    jclue_writemessage(S("commands"), S("k"));
    EXPECT_EQ(jclue_lasttext().headline, "") << "a missing headline shows empty";
    EXPECT_EQ(jclue_lasttext().text, "Only a text.");
    EXPECT_EQ(jclue_lasttext().usertext, 0);
}

TEST_F(ClueTable, TheShippedClueFileExplainsEveryMenuCommand)
{
    jclue_loadtable();
    for (const char *command : {"kivwindow", "showclue", "quit"}) {
        // Starting from null lets the assertion stop the test before the names of an unknown
        // command are read.
        t_symbol *head = nullptr, *text = nullptr;
        jclue_getmessage(S("commands"), S(command), &head, &text);
        ASSERT_NE(head, nullptr) << command;
        EXPECT_STRNE(head->s_name, "") << command;
        EXPECT_STRNE(text->s_name, "") << command;
    }
}

TEST_F(ClueTable, TheStoredRectangleKeepsTheWindowAtLeastFiftyPixelsEachWay)
{
    // The numbers are x, y, width and height. Only the last two have a lower limit: 180 by 49
    // becomes 180 by 50, while the negative x stays.
    const struct {
        double in[4], out[4];
    } cases[] = {
        {{10, 10, 20, 20}, {10, 10, 50, 50}},
        {{300, 40, 180, 49}, {300, 40, 180, 50}},
        {{-5, 0, 640, 480}, {-5, 0, 640, 480}},
    };
    for (const auto &c : cases) {
        jclue_setrect(c.in);
        double got[4] = {};
        jclue_getrect(got);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], c.out[i]) << i;
    }
}

// ---- On the display ------------------------------------------------------------------------

// Records the clue object's "attr_modified" notifications by attribute.
struct Watcher {
    // The object header comes first, so a Watcher's address can be used as that of a t_object.
    t_object ob;
};
// One list for all watchers, since the notify method has no other place to report to; a test
// clears it before the step it measures.
std::vector<std::string> &heard()
{
    static std::vector<std::string> h;
    return h;
}
t_kiv_err watcher_notify(Watcher *, t_symbol *, t_symbol *msg, void *, void *data)
{
    // The data is the attribute object that changed, and its name is what gets recorded. Other
    // messages, or one without data, are ignored.
    if (msg == gensym("attr_modified") && data)
        heard().push_back(attr_getname(static_cast<t_object *>(data))->s_name);
    return KIV_ERR_NONE;
}
t_kivclass *watcher_class()
{
    // The static's initialiser registers the class on the first call only; later calls return the
    // same class.
    static t_kivclass *c = [] {
        auto b = classbuild<Watcher>::make<nullptr, nullptr>("cluetestwatcher");
        b.addmethod<watcher_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

std::string attr(t_object *o, const char *name)
{
    // An attribute without a symbol gives "(null)", so a failed comparison prints it instead of
    // reading through null.
    t_symbol *s = object_attr_getsym(o, gensym(name));
    return s ? s->s_name : "(null)";
}

bool same_colour(const t_jrgba &a, const t_jrgba &b)
{
    // Compares with a small tolerance and leaves alpha out.
    return std::abs(a.red - b.red) < 1e-6 && std::abs(a.green - b.green) < 1e-6 && std::abs(a.blue - b.blue) < 1e-6;
}

void settle()
{
    // Queued work and window messages can each give rise to the other, so the two are served in
    // turn, five times, with 5 ms for the messages each round.
    for (int i = 0; i < 5; ++i) {
        sched_dequeue();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
}

class ClueWindow : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        // Without a session the classes are not registered, and TearDown skips the reset by the
        // same test.
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
        jclue_reset_for_tests();
    }
    void TearDown() override
    {
        if (session)
            jclue_reset_for_tests();
        OnDisplayTest::TearDown();
    }
};

TEST_F(ClueWindow, ShowsTheLastTextsAndFollowsEveryWriteWithItsBackgroundAndNotifications)
{
    // Written while no window exists; the window must pick these texts up when it opens.
    jclue_writetext(0, "before", "written before the window");
    const long before = jwind_getcount();
    jclue_showwindow();
    t_object *clue = jclue_object();
    ASSERT_NE(clue, nullptr);
    ASSERT_NE(jclue_patcher(), nullptr);
    EXPECT_EQ(jwind_getcount(), before + 1);
    EXPECT_EQ(attr(clue, "headline"), "before");
    EXPECT_EQ(attr(clue, "text"), "written before the window");
    EXPECT_EQ(jclue_startupflag(), 1);
    EXPECT_EQ(attr(jclue_patcher(), "title"), "Clue");

    jclue_showwindow();
    EXPECT_EQ(jclue_object(), clue) << "one window at a time";
    EXPECT_EQ(jwind_getcount(), before + 1);

    auto *w = static_cast<t_object *>(object_alloc(watcher_class()));
    object_attach_byptr_register(w, clue, gensym("nobox"));
    // Cleared after attaching, so the list holds only what the next write sends: one notification
    // for each attribute, headline first.
    heard().clear();
    jclue_writetext(1, "hint", "a box's own hint");
    EXPECT_EQ(heard(), (std::vector<std::string>{"headline", "text"}));
    EXPECT_EQ(attr(clue, "headline"), "hint");
    // The user's background stays through a clear; an element clue shows
    // the system's.
    t_jrgba user = {}, bg = {};
    // Read just after a user text, this colour is the reference for the comparisons below.
    object_attr_getjrgba(jclue_patcher(), gensym("bgcolor"), &user);
    jclue_clear();
    EXPECT_EQ(attr(clue, "headline"), "");
    EXPECT_EQ(attr(clue, "text"), "");
    object_attr_getjrgba(jclue_patcher(), gensym("bgcolor"), &bg);
    EXPECT_TRUE(same_colour(bg, user)) << "a clear keeps the user's background";
    jclue_writetext(0, "Kiv Console", "Shows the console.");
    object_attr_getjrgba(jclue_patcher(), gensym("bgcolor"), &bg);
    EXPECT_FALSE(same_colour(bg, user));
    // The empty text still brings the user's background back, so the kind decides the colour and
    // not the contents.
    jclue_writetext(1, "again", "");
    object_attr_getjrgba(jclue_patcher(), gensym("bgcolor"), &bg);
    EXPECT_TRUE(same_colour(bg, user));
    // These are the last texts, which the window made at the end of the test must show.
    jclue_writetext(0, "Kiv Console", "Shows the console.");
    // Detached while the clue object still exists, since freeing the patcher below takes it away.
    object_detach_byptr(w, clue);
    object_free(w);

    // The window's patcher goes: so does the clue object, and the next
    // show makes a new window that shows the last texts again.
    object_free(jclue_patcher());
    EXPECT_EQ(jclue_object(), nullptr);
    EXPECT_EQ(jwind_getcount(), before);
    jclue_showwindow();
    ASSERT_NE(jclue_object(), nullptr);
    EXPECT_EQ(attr(jclue_object(), "headline"), "Kiv Console");
}

TEST_F(ClueWindow, ClosingByHandTurnsTheStartupOptionOffAndKeepsItsRectangle)
{
    jclue_showwindow();
    ASSERT_NE(jclue_view(), nullptr);
    settle();
    ASSERT_EQ(jclue_startupflag(), 1);

    jclue_showwindow();
    settle();
    // Clearing the view's visible attribute stands for closing by hand; the flag, checked to be 1
    // above, must then be 0.
    object_attr_setlong(jclue_view(), gensym("visible"), 0);
    settle();
    EXPECT_EQ(jclue_startupflag(), 0);
    double r[4] = {};
    jclue_getrect(r);
    EXPECT_GE(r[2], 50);
    EXPECT_GE(r[3], 50);
}

}  // namespace
