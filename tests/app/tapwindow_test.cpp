// The Watchpoints window's table: its cells, its action menu as undoable
// edits of the cord, the removal chosen from the number menu (deferred,
// by id), and the rectangle and column widths it takes back from the
// preferences, which are outside data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/panels/tapwindow.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "patcher/editing/wiretap.h"
#include "tests/support/boxtext.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_tree.h"
#include "tests/support/xvfb.h"

namespace {

using kivtest::sym;

// Tests the watchpoint table on a small patcher in which twsend boxes are corded to twrecv boxes.
// A test sets a cord's wiretap_info text to put a watchpoint on it, sends a list through the box,
// and reads the table's cells or makes menu choices. A removal chosen from the number menu waits
// in a queue until drain() runs it. The rectangle and width tests hand values straight to the
// functions that read preferences, and the last test runs the whole program and reads its
// preferences file. The trace flag is global, so the fixture puts it back after each test.
struct TWSend {
    t_object ob;
    void *out;
};

// Declared ahead because the constructor needs the class and the class is built with the
// constructor.
t_kivclass *twsend_class();

void *twsend_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<TWSend *>(object_alloc(twsend_class()));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}

// A list goes out of the outlet as it came in, which is how a test puts traffic on the watched
// cord.
void twsend_list(TWSend *x, t_symbol *, long ac, t_atom *av) { outlet_list(x->out, nullptr, static_cast<short>(ac), av); }

t_kivclass *twsend_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TWSend>::make<twsend_new, nullptr>("twsend");
        b.addmethod<twsend_list>("list");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

// The receiver does nothing with what arrives; it is there to give the cord an end.
void ignore_any(t_object *, t_symbol *, long, t_atom *) {}
void *twrecv_new(t_symbol *, long, t_atom *);

t_kivclass *twrecv_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_object>::make<twrecv_new, nullptr>("twrecv");
        b.addmethod<ignore_any>("list");
        b.addmethod<ignore_any>("anything");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *twrecv_new(t_symbol *, long, t_atom *) { return object_alloc(twrecv_class()); }

// The id and text are pasted into the JSON as they are, so they must hold no quotes or
// backslashes.
std::string newobj(const std::string &id, const std::string &text)
{
    return "{\"box\": {\"id\": \"" + id + "\", \"kivclass\": \"newobj\", \"text\": \"" + text +
           "\", \"numinlets\": 1, \"numoutlets\": 1, \"patching_rect\": [10.0, 10.0, 50.0, 22.0]}}";
}

// pairs(2) gives the boxes s1, r1, s2 and r2, with cords from s1 to r1 and from s2 to r2. The
// comma is put before each item but the first, since JSON allows none after the last.
std::string pairs(int n)
{
    std::string boxes, lines;
    for (int i = 1; i <= n; ++i) {
        std::string s = "s" + std::to_string(i), r = "r" + std::to_string(i);
        boxes += std::string(i > 1 ? ", " : "") + newobj(s, "twsend") + ", " + newobj(r, "twrecv");
        lines += std::string(i > 1 ? ", " : "") + "{\"patchline\": {\"source\": [\"" + s +
                 "\", 0], \"destination\": [\"" + r + "\", 0]}}";
    }
    return "{\"patcher\": {\"fileversion\": 1, \"boxes\": [" + boxes + "], \"lines\": [" + lines + "]}}";
}

class TapWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both classes must exist before the patcher is loaded, because its boxes are made from
        // their names.
        twsend_class();
        twrecv_class();
        was_ = g_kiv_trace;
        t_dictionary *d = dictionary_fromjson(pairs(2).c_str());
        p_ = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
        // The dictionary still belongs to the fixture after the load. Freeing it before the
        // assertion keeps a failed load from leaking it.
        object_free(d);
        ASSERT_NE(p_, nullptr);
    }
    void TearDown() override
    {
        // Removals still waiting are run while the patcher exists. The null check below matters
        // because TearDown also runs after a failed assertion in SetUp.
        drain();
        if (p_)
            object_free(p_);
        g_kiv_trace = was_;
        tapwindow_reset_for_tests();
    }
    static void drain()
    {
        // Nothing else turns these queues during a test, so put-off work stays pending until a
        // test calls this.
        sysqelem_dequeue();
        sched_dequeue();
    }
    // Finds the sending box by its id, then walks the cords to the one that starts there. Each
    // sender has a single cord, so the first match is the right one. The result is null once that
    // cord is gone.
    t_object *line(int i)
    {
        t_object *box = jpatcher_getboxfromid(p_, sym(("s" + std::to_string(i)).c_str()));
        for (t_object *l = jpatcher_get_firstline(p_); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box1(l) == box)
                return l;
        return nullptr;
    }
    // The watchpoint is looked up from the cord on each call and not kept, since a removal frees
    // it and an undo makes it appear again.
    t_object *tap(int i) { return object_attr_getobj(line(i), sym("wiretap")); }
    // The text is the id and then the flags. An id of 0 asks for a new one: "0 1" on the first
    // cord gives watchpoint 1 with flags 1, and on the second cord watchpoint 2.
    void watch(int i, const char *idflags) { kivtest::set_text(line(i), "wiretap_info", idflags); }
    std::string cell(t_object *w, const char *column)
    {
        // The question mark shows up if the call writes nothing, which an empty start would hide
        // behind an empty cell.
        char text[256] = "?";
        tapviewer_celltext(w, sym(column), text, sizeof text);
        return text;
    }
    t_jpatchercontroller *controller()
    {
        return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p_));
    }

    t_object *p_ = nullptr;
    char was_ = 0;
    kivtest::ConsoleSink console_;
};

}  // namespace

// The cells of a watched cord after a list 1 2 3: the History column
// shows the atoms before the newest, newest first.
TEST_F(TapWindow, CellsOfAWatchedCord)
{
    watch(1, "0 1");
    ASSERT_NE(tap(1), nullptr);
    EXPECT_EQ(cell(tap(1), "history"), "") << "nothing seen yet";
    g_kiv_trace = 1;
    wiretap_redraw();
    kivtest::send_text(jbox_get_object(jpatcher_getboxfromid(p_, sym("s1"))), "list 1 2 3");
    EXPECT_EQ(cell(tap(1), "history"), "2 1");
    EXPECT_EQ(cell(tap(1), "value"), "1 2 3");
    EXPECT_EQ(cell(tap(1), "count"), "1");
    EXPECT_EQ(cell(tap(1), "classname"), "twsend");
    EXPECT_EQ(cell(tap(1), "action"), "watch");
    // The next message as the outlet hands it to the watchpoint, while
    // tracing is on (the debugger of an earlier test may have switched it).
    g_kiv_trace = 1;
    t_atom more[2];
    atom_setlong(more, 4);
    atom_setlong(more + 1, 5);
    // object_method passes its arguments untyped, so the atom count 2 travels in a pointer-sized
    // value.
    object_method(tap(1), sym("monitor"), sym("list"), reinterpret_cast<void *>(2L), more);
    // The atoms seen so far are 1 2 3 4 5. The newest, 5, is left out, the next three are shown,
    // and 1 falls off.
    EXPECT_EQ(cell(tap(1), "history"), "4 3 2") << "at most three";
    // The room of three includes the ending zero, so "4 5" loses its last character.
    char small[3] = "";
    tapviewer_celltext(tap(1), sym("value"), small, sizeof small);
    EXPECT_STREQ(small, "4 ") << "cut to the cell's size";

    // Flags to menu indexes: only 1, 2, 3 and 5 have items of their own.
    const long index_of[8] = {0, 1, 2, 3, 0, 4, 0, 0};
    for (long flags = 0; flags < 8; ++flags)
        EXPECT_EQ(tapviewer_actionindex(flags), index_of[flags]) << flags;
    EXPECT_EQ(tapviewer_actionindex(-1), 0);
    // The way back from item to flags: item 4 gives 5, and an index past the last item gives -1.
    EXPECT_EQ(tapviewer_actionflags(4), 5);
    EXPECT_EQ(tapviewer_actionflags(5), -1);
}

// Choosing "print" sets flags 5 as one undoable step; choosing the action
// it already has, or an index off the menu, makes no step.
TEST_F(TapWindow, ActionChoicesAreUndoableEditsOfTheCord)
{
    watch(1, "0 1");
    t_jpatchercontroller *c = controller();
    ASSERT_NE(c, nullptr);
    // Item 4 stands for flags 5, so the cord's text goes from "1 1" to "1 5" and the id stays.
    tapviewer_actionchoice(tap(1), 4);
    EXPECT_EQ(kivtest::attr_text(line(1), "wiretap_info"), "1 5");
    EXPECT_EQ(wiretap_flags(tap(1)), 5);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), "Modify Watchpoint");
    jpatchercontroller_undo(c);
    EXPECT_EQ(wiretap_flags(tap(1)), 1);
    // The undo leaves one step to redo, and a new edit would clear it. That makes it a witness for
    // the three choices that follow, which must record nothing.
    const long canredo = jpatchercontroller_canredo(c);
    EXPECT_EQ(canredo, 1);
    tapviewer_actionchoice(tap(1), 1);  // watch again: nothing to do
    tapviewer_actionchoice(tap(1), 9);
    tapviewer_actionchoice(tap(1), -1);
    EXPECT_EQ(jpatchercontroller_canredo(c), 1) << "no new step cleared the redo";
    EXPECT_EQ(wiretap_flags(tap(1)), 1);
}

// "Remove Watchpoint" runs after the menu, finding the watchpoint by id: a
// watchpoint freed meanwhile (its cord gone) leaves the others alone.
TEST_F(TapWindow, DeferredRemovalFindsTheWatchpointByItsId)
{
    watch(1, "0 1");
    watch(2, "0 1");
    ASSERT_EQ(wiretap_id(tap(1)), 1);
    ASSERT_EQ(wiretap_id(tap(2)), 2);
    // Item 0 of the number menu is the removal; the call only queues it.
    tapviewer_numberchoice(tap(2), 0);
    EXPECT_NE(tap(2), nullptr) << "not before the menu has finished";
    drain();
    EXPECT_EQ(tap(2), nullptr);
    // A removed watchpoint leaves the cord with id 0 and no flags, and the undo below restores the
    // earlier text.
    EXPECT_EQ(kivtest::attr_text(line(2), "wiretap_info"), "0 0");
    EXPECT_STREQ(jpatchercontroller_topundoname(controller()), "Remove Watchpoint");
    jpatchercontroller_undo(controller());
    ASSERT_NE(tap(2), nullptr) << "undo puts it back";

    tapviewer_numberchoice(tap(1), 0);
    // The queued removal still carries id 1, which no longer belongs to any watchpoint when the
    // queue runs, so only the one on the second cord is left to count.
    object_free(line(1));  // the cord and its watchpoint go first
    drain();
    ASSERT_NE(tap(2), nullptr);
    EXPECT_EQ(wiretap_count(), 1);

    // Reset Count and Clear History.
    g_kiv_trace = 1;
    wiretap_redraw();
    kivtest::send_text(jbox_get_object(jpatcher_getboxfromid(p_, sym("s2"))), "list 7 8");
    // In this menu item 2 resets the count, item 5 clears the history and item 4 switches
    // recording off.
    tapviewer_numberchoice(tap(2), 2);
    EXPECT_EQ(cell(tap(2), "count"), "0");
    tapviewer_numberchoice(tap(2), 5);
    EXPECT_EQ(history_length(wiretap_history(tap(2))), 0);
    tapviewer_numberchoice(tap(2), 4);
    EXPECT_EQ(wiretap_recording(tap(2)), 0);
    tapviewer_numberchoice(tap(2), 42);  // off the menu: nothing
}

// The kept rectangle takes only four finite numbers with a size; anything
// else leaves it as it was. The first window opens at 300 100 380 400.
TEST_F(TapWindow, TheRectanglePreferenceTakesOnlyARectangle)
{
    // The four numbers are cut to whole ones and joined, so one string comparison covers the
    // rectangle.
    auto rect = [] {
        t_rect r = tapcontroller_defrect();
        return std::to_string(static_cast<long>(r.x)) + " " + std::to_string(static_cast<long>(r.y)) + " " +
               std::to_string(static_cast<long>(r.width)) + " " + std::to_string(static_cast<long>(r.height));
    };
    EXPECT_EQ(rect(), "300 100 380 400");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In order: a NaN, an infinity, a zero width, a negative height, a list one number short, and
    // an x that is finite but far too large for a screen.
    const std::vector<std::vector<double>> refused = {
        {nan, 1, 2, 3}, {1, 2, inf, 4}, {1, 2, 0, 4}, {1, 2, 3, -4}, {1, 2, 3}, {1e300, 0, 10, 10},
    };
    for (const auto &v : refused) {
        std::vector<t_atom> av(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            atom_setfloat(&av[i], v[i]);
        tapcontroller_setdefrect(static_cast<long>(av.size()), av.data());
        EXPECT_EQ(rect(), "300 100 380 400") << v.size();
    }
    t_atom mixed[4];
    atom_setsym(mixed, sym("wide"));
    for (int i = 1; i < 4; ++i)
        atom_setlong(mixed + i, 50);
    tapcontroller_setdefrect(4, mixed);
    EXPECT_EQ(rect(), "300 100 380 400");
    // Only the symbol is replaced and the same list is then accepted, so the symbol was the sole
    // cause of the refusal. It also shows that integers serve as well as floats.
    atom_setlong(mixed, 40);
    tapcontroller_setdefrect(4, mixed);
    EXPECT_EQ(rect(), "40 50 50 50");
}

// Widths read back: only the window's columns and only numbers, clamped to
// each column's limits; hiding only what can be hidden.
TEST_F(TapWindow, ColumnWidthsReadBackAreMadeSafe)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("number"), 500);
    dictionary_appendlong(d, sym("action"), 0);
    dictionary_appendlong(d, sym("value"), 0);
    dictionary_appendfloat(d, sym("history"), 1e12);
    dictionary_appendfloat(d, sym("count"), std::numeric_limits<double>::quiet_NaN());
    dictionary_appendsym(d, sym("patchername"), sym("wide"));
    dictionary_appendlong(d, sym("classname"), 3);
    // A thousand keys that name no column must all be dropped. The entry count of 4 below covers
    // this: number, action, history and classname are what remains.
    for (int i = 0; i < 1000; ++i)
        dictionary_appendlong(d, sym(("col" + std::to_string(i)).c_str()), 80);
    t_dictionary *clean = tapviewer_cleanwidths(d);
    object_free(d);
    ASSERT_NE(clean, nullptr);
    // A missing key reads as -1, which keeps it apart from 0, the width of a hidden column.
    auto width = [clean](const char *key) {
        t_atom_long w = -1;
        return dictionary_getlong(clean, sym(key), &w) == 0 ? w : -1;
    };
    // 500 is brought down to the column's upper limit of 22, as 1e12 is to 350 for history, while
    // 3 is raised to 50 for classname.
    EXPECT_EQ(width("number"), 22);
    EXPECT_EQ(width("action"), 0) << "hideable";
    EXPECT_EQ(width("value"), -1) << "the Value column cannot be hidden";
    EXPECT_EQ(width("history"), 350);
    EXPECT_EQ(width("count"), -1);
    EXPECT_EQ(width("patchername"), -1);
    EXPECT_EQ(width("classname"), 50);
    EXPECT_EQ(dictionary_getentrycount(clean), 4);
    object_free(clean);
    EXPECT_EQ(tapviewer_cleanwidths(nullptr), nullptr);

    // Widths past a long's range, either way.
    const struct {
        // Converting a double outside the range of long is undefined in C++, so the limits have to
        // be applied before the conversion. 9.3e18 lies just past the top of a 64-bit long, about
        // 9.22e18. The hugely negative width ends as 0, a hidden column, not as the smallest
        // visible width.
        double width;
        long expected;
    } wide[] = {{2.3e20, 350}, {1e300, 350}, {9.3e18, 350}, {-1e300, 0}};
    for (const auto &c : wide) {
        SCOPED_TRACE(c.width);
        t_dictionary *far = dictionary_new();
        dictionary_appendfloat(far, sym("history"), c.width);
        t_dictionary *made = tapviewer_cleanwidths(far);
        object_free(far);
        ASSERT_NE(made, nullptr);
        t_atom_long w = -1;
        EXPECT_EQ(dictionary_getlong(made, sym("history"), &w), 0);
        EXPECT_EQ(w, c.expected);
        object_free(made);
    }
}

// In the program on a display: Debug's Watchpoints command (sent by the
// patch) opens the window at 300 100 380 400 when nothing is kept, the
// rectangle is kept in the preferences, and a kept value that is no
// rectangle is not taken up.
TEST(TapWindowProgram, TheWindowKeepsItsRectangleAndRefusesOneThatIsNone)
{
    std::string why;
    // The display is shared between window tests; without one the test is skipped, not failed.
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session)
        GTEST_SKIP() << "no X server for window tests: " << why;
    kivtest::TempTree tree{"tapwindowprogram"};
    const std::string settings = "home/.local/share/Vantrel/Kiv 8/Settings";
    tree.make(settings);
    auto box = [](const char *id, const char *text, double y) {
        return std::string("{\"box\": {\"id\": \"") + id + "\", \"kivclass\": \"newobj\", \"text\": \"" + text +
               "\", \"numinlets\": 1, \"numoutlets\": 1, \"patching_rect\": [20.0, " + std::to_string(y) +
               ", 200.0, 22.0]}}";
    };
    // The loadbang fires when the patch opens and sets off the box that sends showwatchpoints to
    // kiv, so the window opens with nobody at the menus.
    tree.write("watch.kivpat", "{\"patcher\": {\"fileversion\": 1, \"rect\": [20.0, 500.0, 300.0, 200.0], \"boxes\": [" +
                                   box("obj-1", "loadbang", 20) + ", " +
                                   box("obj-2", "if 1 then send kiv showwatchpoints", 60) +
                                   "], \"lines\": [{\"patchline\": {\"source\": [\"obj-1\", 0], \"destination\": "
                                   "[\"obj-2\", 0]}}]}}");
    // Reads the rectangle the program left behind, as whole numbers, or "none" if the file or the
    // key is absent. The values belong to the file's dictionary, so they are copied into the
    // string before it is freed, and it alone is freed.
    auto kept = [&] {
        t_dictionary *file = dictionary_fromjson(kivtest::read_file(tree.path(settings + "/kivpreferences.kivpref")).c_str());
        std::string out = "none";
        t_object *values = nullptr;
        long ac = 0;
        t_atom *av = nullptr;
        if (file && dictionary_getdictionary(file, gensym("preferences"), &values) == 0 &&
            dictionary_getatoms(reinterpret_cast<t_dictionary *>(values), gensym("tapwindow_rect"), &ac, &av) == 0) {
            out.clear();
            for (long i = 0; i < ac; ++i)
                out += (i ? " " : "") + std::to_string(static_cast<long>(atom_getfloat(av + i)));
        }
        if (file)
            object_free(file);
        return out;
    };
    auto run = [&] {
        kivtest::ProgramRun r =
            kivtest::run_program(tree, "--write --run-for=2500 watch.kivpat", "DISPLAY=" + session->display());
        EXPECT_EQ(r.status, 0) << r.output;
        // The exit status alone would not tell that the table was missing from the window, so the
        // output is searched as well.
        EXPECT_EQ(r.output.find("could not make tapviewer"), std::string::npos) << r.output;
    };
    run();
    EXPECT_EQ(kept(), "300 100 380 400");
    tree.write(settings + "/kivpreferences.kivpref",
               "{ \"preferences\" : { \"tapwindow_rect\" : [ \"wide\", 100.0, 380.0, 400.0 ] } }");
    run();
    EXPECT_EQ(kept(), "300 100 380 400");
    // A good rectangle that differs from the default comes through the run unchanged, so the
    // default seen in the run before came from refusing the symbol and not from ignoring what was
    // kept.
    tree.write(settings + "/kivpreferences.kivpref",
               "{ \"preferences\" : { \"tapwindow_rect\" : [ 350.0, 150.0, 420.0, 300.0 ] } }");
    run();
    EXPECT_EQ(kept(), "350 150 420 300");
}
