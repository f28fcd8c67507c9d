// The MIDI Setup window without a display, over the virtual driver with
// two pairs of ports: the viewer's rows (marked ports left out), its cells,
// menus and components, the edits each cell makes to its port and the
// port's users told of them, the layer's changes reaching the rows, a row
// id kept across a driver change (a cell menu left open), bad edits, and
// the window's one object and rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/appfunctions.h"
#include "app/panels/midisetup.h"
#include "shell/menus/midiportmenus.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "kernel/host.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"
#include "ui/dataview/jdataview_internal.h"

// Each test starts from a fresh MIDI layer, writes port fields straight into the ports it looks
// up, opens the window, and then plays the data view's part by sending the viewer the messages for
// a cell's text, value, menu or edit. Rows are built from the ports when the window opens, so what
// decides a row's presence has to be set before that. An edit is judged in three places: the
// port's own fields, the cell read back, and g_heard, the log kept by a test object attached to
// the layer. That object is attached just before the edits, so the log holds nothing from the
// setup. The fixture clears the window, the log and the layer between tests because they outlive a
// single test.
extern "C" void virtualmidi_classinit(void);

namespace {

using Texts = std::vector<std::string>;

t_symbol *S(const char *s) { return gensym(s); }

// A user of ports, as the MIDI objects are: it hears the layer's messages.
struct t_portuser {
    t_object ob;
};
std::vector<std::string> g_heard;
// The direction arrives as a pointer used as a flag: null means output, anything else input. The
// entry is built from that argument and the port, so an edit of the first input logs "in Virtual
// In 1".
void portuser_update(t_portuser *, t_midiportinfo *port, void *direction)
{
    g_heard.push_back(std::string(direction ? "in " : "out ") + port->name->s_name);
}
// The class is built on the first call and kept in a static, so later tests in the same process
// get the same class instead of registering the name again.
t_kivclass *portuser_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_portuser>::make<nullptr, nullptr>("midisetup_test_portuser");
        // Both messages share one handler. A_CANT passes the C arguments through unchecked, so the
        // handler's parameters have to match what the layer sends.
        b.addmethod<portuser_update, A_CANT>("inportupdate");
        b.addmethod<portuser_update, A_CANT>("outportupdate");
        return b.klass();
    }();
    return c;
}

class MidiSetup : public testing::Test {
protected:
    // The order matters: the environment and search path are prepared before the driver class and
    // object exist, and the driver answers "mididriverinfo" before the layer receives it. A failed
    // assertion here keeps the test body from running, but TearDown still runs.
    void SetUp() override
    {
        tree.emplace("kivmidisetup");
        tree->isolate();
        tree->setenv("KIV_MIDI_VIRTUAL", "2");
        kivtest::path_reset();
        virtualmidi_classinit();
        driver = static_cast<t_object *>(object_new(S("box"), S("virtual")));
        ASSERT_NE(driver, nullptr);
        object_method(driver, S("mididriverinfo"));
        object_method(sysmidi_getinstance(), S("adddriver"), S("virtual"), driver);
        // Indices count from 0, so this asks for the second input. The tests dereference in(1)
        // without checking it and rely on this line.
        ASSERT_NE(sysmidi_indextoport(1, 1), nullptr);
        midisetup_test_reset();
        g_heard.clear();
    }

    // The user is detached before it is freed, so the layer holds no pointer to a dead object
    // during the rest of the teardown. The window goes next, while its layer still exists, and
    // then the layer is reset and a new instance made for whatever runs after. The tree goes after
    // them.
    void TearDown() override
    {
        // Null in tests that never called listen().
        if (user) {
            sysmidi_detachobject(&user->ob);
            object_free(user);
        }
        midisetup_test_reset();
        // The deferred release of a closed window's object.
        kiv_host_serve(-1);
        sysmidi_test_reset();
        sysmidi_createinstance();
        tree.reset();
        kivtest::path_restart();
    }

    // Shows the window at once, unlike the layer's "open" message, which waits for the queue.
    // Callers check the result for null before using it.
    t_object *open()
    {
        midisetup_show();
        return midisetup_viewer();
    }

    // The second argument is the direction, 1 for inputs and 0 for outputs. The result is the live
    // port, so a test that assigns to its fields changes the port without any message to its
    // users.
    static t_midiportinfo *in(long i) { return sysmidi_indextoport(i, 1); }
    static t_midiportinfo *out(long i) { return sysmidi_indextoport(i, 0); }

    // The viewer's rows of a section, in order: their ids.
    static std::vector<void *> rows(t_object *viewer, long section)
    {
        // The view belongs to the viewer and is reached through its "dv" attribute. Section 1
        // holds the inputs and section 2 the outputs.
        t_jdataview *dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(viewer, S("dv")));
        std::vector<void *> ids;
        t_jdv_section *s = jdataview_getnthsection(dv, section);
        for (long i = 0; i < jdataview_section_getnumrows(dv, s); ++i)
            ids.push_back(jdataview_id2row(dv, s, i));
        return ids;
    }

    static std::string text(t_object *viewer, const char *col, void *row)
    {
        // Starts as "x" so that a viewer which leaves the buffer alone is told apart from one that
        // writes an empty text, which several tests expect. The size is cast because object_method
        // takes pointer-sized arguments.
        char buf[256] = "x";
        object_method(viewer, S("getcelltext"), S(col), row, buf, reinterpret_cast<void *>(256L));
        return buf;
    }

    // The cell's value: its one atom as a number, or -1 without one.
    static long value(t_object *viewer, const char *col, void *row)
    {
        t_atom a[4];
        // Goes in as the room in the array and comes back as the number of atoms written. Left
        // untouched it stays 4, which also reads as -1 below.
        long count = 4;
        object_method(viewer, S("getcellvalue"), S(col), row, &count, a);
        return count == 1 ? static_cast<long>(atom_getlong(a)) : -1;
    }

    // The current item starts at -2, which is no item's index, so a viewer that never sets it is
    // noticed.
    struct Menu {
        Texts items;
        std::vector<int> enabled;
        long current = -2;
    };
    // The count goes in as the array's capacity and has to be written back even when the cell has
    // no menu: the loop reads that many atoms, and a vanished row is expected to give none.
    static Menu menu(t_object *viewer, const char *col, void *row)
    {
        Menu m;
        t_atom items[512];
        long count = 512;
        char *enables = nullptr;
        object_method(viewer, S("getcellmenu"), S(col), row, &count, items, &enables, &m.current);
        for (long i = 0; i < count; ++i) {
            // Items may be symbols or numbers; both become text, so the number 48 compares as
            // "48".
            m.items.push_back(atom_gettype(items + i) == A_SYM ? atom_getsym(items + i)->s_name
                                                               : std::to_string(atom_getlong(items + i)));
            // Without an array of flags the items count as enabled.
            m.enabled.push_back(enables ? enables[i] : 1);
        }
        // The flags are allocated by the viewer and handed over, so they are freed here once
        // copied.
        sysmem_freeptr(enables);
        return m;
    }

    // Sends an edit as the view would, with an atom count of 1 and the atom. The column is the
    // dummy name "x": the message alone decides which field changes.
    static void set(t_object *viewer, const char *msg, void *row, long v)
    {
        t_atom a;
        atom_setlong(&a, v);
        object_method(viewer, S(msg), S("x"), row, reinterpret_cast<void *>(1L), &a);
    }

    // Call this after the ports are prepared and just before the edits, so that g_heard holds only
    // what the edits cause. TearDown detaches and frees the object.
    void listen()
    {
        user = static_cast<t_portuser *>(object_alloc(portuser_class()));
        ASSERT_TRUE(sysmidi_attachobject(&user->ob));
    }

    std::optional<kivtest::TempTree> tree;
    t_object *driver = nullptr;
    t_portuser *user = nullptr;
};

TEST_F(MidiSetup, RowsShowTheUnmarkedPortsOfEachDirectionInListOrder)
{
    in(0)->deletemarked = 1;
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    // The mark is lifted once the window is open, yet the rows read next still lack the port: they
    // keep what was true when they were built.
    in(0)->deletemarked = 0;
    const std::vector<void *> inputs = rows(viewer, 1), outputs = rows(viewer, 2);
    ASSERT_EQ(inputs.size(), 1u) << "a port marked for deletion has no row";
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(text(viewer, "name", inputs[0]), "Virtual In 2");
    EXPECT_EQ(text(viewer, "name", outputs[0]), "Virtual Out 1");
    EXPECT_EQ(text(viewer, "name", outputs[1]), "Virtual Out 2");
    t_jdataview *dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(viewer, S("dv")));
    EXPECT_EQ(std::string(jdataview_section_getname(dv, jdataview_getnthsection(dv, 1))->s_name), "Inputs");
    EXPECT_EQ(std::string(jdataview_section_getname(dv, jdataview_getnthsection(dv, 2))->s_name), "Outputs");
    Texts columns;
    for (long i = 0; i < jdataview_getnumcolumns(dv); ++i)
        columns.push_back(jcolumn_getname(jdataview_getnthcolumn(dv, i))->s_name);
    EXPECT_EQ(columns, (Texts{"enable", "mappingenable", "name", "abbrev", "offset"}));
}

// Text and value are read separately because they differ. Letter 3 shows as "c" with value 3.
// Offset 48 is menu item 48 / 16 = 3, while 20 shows as "20" but falls in item 1, since 20 / 16
// rounds down. A name has no value, and an unknown column has neither text nor value.
TEST_F(MidiSetup, CellsShowThePortsLetterOffsetAndSwitches)
{
    in(0)->abbrev = 3;
    in(0)->chanoffset = 48;
    in(0)->mapping = 1;
    in(1)->abbrev = 0;
    in(1)->chanoffset = 20;
    in(1)->enabled = 0;
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    const std::vector<void *> r = rows(viewer, 1);
    ASSERT_EQ(r.size(), 2u);
    struct Case {
        size_t row;
        const char *col;
        std::string text;
        long value;
    };
    const Case cases[] = {
        {0, "abbrev", "c", 3},  {0, "offset", "48", 3}, {0, "enable", "", 1},  {0, "mappingenable", "", 1},
        {1, "abbrev", "-", 0},  {1, "offset", "20", 1}, {1, "enable", "", 0},  {1, "name", "Virtual In 2", -1},
        {0, "other", "", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text(viewer, c.col, r[c.row]), c.text) << c.col << " of row " << c.row;
        EXPECT_EQ(value(viewer, c.col, r[c.row]), c.value) << c.col << " of row " << c.row;
    }
    // Every cell is indented one level; the check boxes and menus are the
    // components the columns ask for.
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(viewer, S("getcellindentlevel"), S("name"), r[0])), 1);
    for (const auto &[msg, kind, options] : {std::tuple{"enable_rowcomponent", 1L, 0L},
                                              std::tuple{"mapping_rowcomponent", 1L, 0L},
                                              std::tuple{"abbrev_rowcomponent", 5L, 9L},
                                              std::tuple{"offset_rowcomponent", 5L, 9L}}) {
        // Both start at -1, which no column expects, so an unanswered message fails the checks.
        long k = -1, o = -1;
        t_symbol *arg = nullptr;
        object_method(viewer, S(msg), S("x"), r[0], &k, &o, &arg);
        EXPECT_EQ(k, kind) << msg;
        EXPECT_EQ(o, options) << msg;
    }
}

// An item's index is the letter's stored number: 0 is "_", 1 is "a" and 26 is "z", 27 items in
// all. The current item is the port's own letter even though that item is disabled.
TEST_F(MidiSetup, TheLetterMenuDisablesLettersOfTheDirectionAndUnderscoreClears)
{
    in(0)->abbrev = 1;   // a
    in(1)->abbrev = 3;   // c
    out(0)->abbrev = 2;  // b, of the other direction
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    void *row = rows(viewer, 1)[0];
    const Menu m = menu(viewer, "abbrev", row);
    ASSERT_EQ(m.items.size(), 27u);
    EXPECT_EQ(m.items[0], "_");
    EXPECT_EQ(m.items[1], "a");
    EXPECT_EQ(m.items[26], "z");
    EXPECT_EQ(m.current, 1);
    for (long i = 0; i < 27; ++i)
        EXPECT_EQ(m.enabled[static_cast<size_t>(i)], (i == 1 || i == 3) ? 0 : 1)
            << "letter " << i << ": the row's own and the other input's are taken, an output's is not";
    listen();
    set(viewer, "abbrev_setvalue", row, 5);
    EXPECT_EQ(in(0)->abbrev, 5);
    EXPECT_EQ(text(viewer, "abbrev", row), "e");
    set(viewer, "abbrev_setvalue", row, 0);
    EXPECT_EQ(in(0)->abbrev, 0) << "\"_\" clears the letter";
    EXPECT_EQ(text(viewer, "abbrev", row), "-");
    EXPECT_EQ(g_heard, (Texts{"in Virtual In 1", "in Virtual In 1"})) << "each edit tells the port's users";
}

// An edit carries the item's index and the port stores sixteen times that: item 3 becomes 48, and
// the last item, 19, stands for 304. Reading the value divides again and gives 3. The row is the
// second output, so the message heard is an "out" one.
TEST_F(MidiSetup, TheOffsetMenuStoresGroupsOfSixteen)
{
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    void *row = rows(viewer, 2)[1];
    const Menu m = menu(viewer, "offset", row);
    ASSERT_EQ(m.items.size(), 20u);
    EXPECT_EQ(m.items[3], "48");
    EXPECT_EQ(m.items[19], "304");
    EXPECT_EQ(m.enabled, std::vector<int>(20, 1));
    listen();
    // The fourth item.
    set(viewer, "offset_setvalue", row, 3);
    EXPECT_EQ(out(1)->chanoffset, 48);
    EXPECT_EQ(text(viewer, "offset", row), "48");
    EXPECT_EQ(value(viewer, "offset", row), 3);
    EXPECT_EQ(g_heard, (Texts{"out Virtual Out 2"}));
}

TEST_F(MidiSetup, TheSwitchesEnableThePortAndItsMapping)
{
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    void *row = rows(viewer, 1)[1];
    listen();
    set(viewer, "enable_setvalue", row, 0);
    EXPECT_EQ(in(1)->enabled, 0);
    // The MIDI objects' port menus say so.
    long count = 0;
    t_symbol **items = nullptr;
    // Read while the port is still off, since the test switches it on again further down. The
    // array returned is the caller's to free.
    sysmidi_listportitems(0, nullptr, 1, &count, &items);
    Texts shown;
    for (long i = 0; i < count; ++i)
        shown.push_back(items[i]->s_name);
    sysmem_freeptr(items);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Virtual In 2 (disabled)"), shown.end());
    set(viewer, "mapping_setvalue", row, 7);
    EXPECT_EQ(in(1)->mapping, 1) << "any number but 0 switches on";
    set(viewer, "mapping_setvalue", row, 0);
    EXPECT_EQ(in(1)->mapping, 0);
    set(viewer, "enable_setvalue", row, 1);
    EXPECT_EQ(in(1)->enabled, 1);
    // Two edits of each switch, four messages. The 7 counts as one edit like the others, although
    // it is stored as 1.
    EXPECT_EQ(g_heard.size(), 4u);
}

TEST_F(MidiSetup, StyledPortsShowTheirTextsInStyleTwo)
{
    // Both ports carry 0x1, so the 0x4 bit is the only difference and is what selects the style.
    in(0)->data2 = 0x4 | 0x1;
    in(1)->data2 = 0x1;
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    const std::vector<void *> r = rows(viewer, 1);
    for (const char *col : {"name", "abbrev", "offset"}) {
        long styled = 0, plain = 0, align = 0;
        object_method(viewer, S("textstyle"), S(col), r[0], &styled, &align);
        object_method(viewer, S("textstyle"), S(col), r[1], &plain, &align);
        EXPECT_EQ(styled, 2) << col;
        EXPECT_EQ(plain, 0) << col << ": left as it was";
    }
}

TEST_F(MidiSetup, TheRowsFollowDeletedPortsAndDriverChanges)
{
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    in(0)->deletemarked = 1;
    // Removes the marked input and its row at once, without a driver change. The rows are read
    // again afterwards because the earlier ids may no longer be valid.
    sysmidi_deletemarked(1);
    std::vector<void *> r = rows(viewer, 1);
    ASSERT_EQ(r.size(), 1u) << "a deleted port's row goes";
    EXPECT_EQ(text(viewer, "name", r[0]), "Virtual In 2");
    sysmidi_createport(sysmidi_uniqueid(), 77, S("Late In"), driver, 1, SYSMIDI_PORT_ENABLED);
    EXPECT_EQ(rows(viewer, 1).size(), 1u) << "a new port waits for the next rebuild";
    // Sent by hand in the form the layer's "notify" takes, with the driver as sender. This is what
    // makes the viewer build its rows anew, and the late port then comes after the existing one.
    object_method(sysmidi_getinstance(), S("notify"), S("nobox"), S("driverchanged"), driver, nullptr);
    r = rows(viewer, 1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(text(viewer, "name", r[1]), "Late In");
}

// A cell menu is modal and the main thread serves while it is up: a driver
// change then rebuilds the rows, and the menu's answer names a row that is
// gone. It is passed over, whatever lies at that address now.
TEST_F(MidiSetup, AnAnswerForARowRebuiltMeanwhileIsIgnored)
{
    in(0)->abbrev = 2;
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    // Kept only as an id to send back; the test never looks behind the pointer.
    void *stale = rows(viewer, 1)[0];
    object_method(sysmidi_getinstance(), S("notify"), S("nobox"), S("driverchanged"), driver, nullptr);
    ASSERT_EQ(rows(viewer, 1).size(), 2u);
    for (long section : {1L, 2L})
        for (void *row : rows(viewer, section))
            ASSERT_NE(row, stale) << "no new row takes the address of one the view may still name";
    // The values sent next differ from what the first input holds (letter 7 against 2, item 2
    // against offset 0, off against on), so an edit that slipped through would show in the port as
    // well as in the log.
    listen();
    set(viewer, "abbrev_setvalue", stale, 7);
    set(viewer, "offset_setvalue", stale, 2);
    set(viewer, "enable_setvalue", stale, 0);
    EXPECT_EQ(text(viewer, "name", stale), "");
    EXPECT_EQ(value(viewer, "abbrev", stale), -1);
    EXPECT_EQ(menu(viewer, "abbrev", stale).items.size(), 0u);
    EXPECT_EQ(in(0)->abbrev, 2);
    EXPECT_EQ(in(0)->chanoffset, 0);
    EXPECT_EQ(in(0)->enabled, 1);
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(MidiSetup, BadEditsChangeNothing)
{
    in(0)->abbrev = 4;
    in(0)->chanoffset = 32;
    t_object *viewer = open();
    ASSERT_NE(viewer, nullptr);
    void *row = rows(viewer, 1)[0];
    listen();
    struct Case {
        const char *msg;
        long value;
    };
    // The values lie outside the menus: 27 is one past "z", -1 is below the first item, and 5000
    // is far beyond the last offset item, 19. They are dropped whole, not clamped to the nearest
    // item, and users are not told.
    for (const Case &c : {Case{"abbrev_setvalue", 27}, Case{"abbrev_setvalue", -1}, Case{"offset_setvalue", -1},
                          Case{"offset_setvalue", 5000}})
        set(viewer, c.msg, row, c.value);
    // No atom, and an id that was never a row.
    object_method(viewer, S("abbrev_setvalue"), S("abbrev"), row, reinterpret_cast<void *>(0L), nullptr);
    // A real address that was never a row. The viewer has to compare ids with the rows it knows
    // before it reads through one.
    int other = 0;
    set(viewer, "enable_setvalue", &other, 0);
    EXPECT_EQ(in(0)->abbrev, 4);
    EXPECT_EQ(in(0)->chanoffset, 32);
    EXPECT_EQ(in(0)->enabled, 1);
    EXPECT_TRUE(g_heard.empty());
    // A letter stored out of range by other means shows as none.
    in(0)->abbrev = 40;
    EXPECT_EQ(text(viewer, "abbrev", row), "-");
}

TEST_F(MidiSetup, OneWindowAtItsRectangleAndTheLayersOpenDefersIt)
{
    EXPECT_EQ(midisetup_patcher(), nullptr);
    object_method(sysmidi_getinstance(), S("open"));
    EXPECT_EQ(midisetup_patcher(), nullptr) << "\"open\" is deferred";
    // Runs the deferred call, so the window exists from here on and not before.
    kiv_host_serve(-1);
    ASSERT_NE(midisetup_patcher(), nullptr);
    t_object *p = midisetup_patcher();
    t_rect r{};
    ASSERT_EQ(jpatcher_get_defrect(p, &r), 0);
    EXPECT_EQ(r.x, 300);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 386);
    EXPECT_EQ(r.height, 400);
    EXPECT_EQ(object_attr_getlong(p, S("locked")), 1);
    EXPECT_EQ(object_attr_getlong(p, S("enablehscroll")), 0);
    EXPECT_EQ(object_attr_getlong(p, S("enablevscroll")), 0);
    EXPECT_EQ(std::string(object_attr_getsym(p, S("title"))->s_name), "MIDI Setup");
    t_object *box = jpatcher_get_firstobject(p);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(jbox_get_object(box), midisetup_viewer());
    EXPECT_EQ(object_attr_getfloat(midisetup_viewer(), S("rowheight")), 21);
    // A second way to the window, which acts at once. With one already open it keeps the same
    // patcher.
    sysmidi_setup();
    EXPECT_EQ(midisetup_patcher(), p) << "showing again keeps the window";
    object_method(sysmidi_getinstance(), S("midisetup_invalidate"));
    // Closed, the next showing builds anew; the layer's redraw of a closed
    // window does nothing.
    object_free(p);
    // Freeing the patcher has to clear the panel's own pointer, or the redraw below would reach a
    // dead window and the next showing would return it.
    EXPECT_EQ(midisetup_patcher(), nullptr);
    object_method(sysmidi_getinstance(), S("midisetup_invalidate"));
    // Lets the deferred release of the closed window's viewer finish before a new window is made.
    kiv_host_serve(-1);
    midisetup_show();
    EXPECT_NE(midisetup_patcher(), nullptr);
    EXPECT_NE(midisetup_viewer(), nullptr);
}

}  // namespace
