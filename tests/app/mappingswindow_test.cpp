// The Parameter Mappings window's table, in process: the filter of source
// types, the cells of each column (greyed and locked settings, "INVALID"),
// edits handed to the model with their re-selection (dropped when the
// table goes first), typed key names, the view selector's tabs, and the
// Undo and Redo enablers.
#include <gtest/gtest.h>

#include <string>

#include "app/panels/mappingswindow.h"
#include "kiv/jdataview.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/support/console_sink.h"
#include "ui/widgets/tabbox.h"

using namespace kivtest;

namespace {

class MappingsWindow : public testing::Test {
protected:
    void SetUp() override
    {
        paramdial_class("mwdial");
        for (const char *name : {"gain", "pan", "cut"})
            ASSERT_NE(mapping_dial(patcher_.get(), "mwdial", name, 0, 1), nullptr);
        parameter_mapinfo gain = mapping_record(patcher_.get(), "7.ctrl.0.chan.midi", "gain");
        gain.flags = 2;  // relative mode applies
        ASSERT_EQ(mapping_create(patcher_.get(), gain), 0);
        parameter_mapinfo pan = mapping_record(patcher_.get(), "8.ctrl.0.chan.midi", "pan", 0.25, 0.75);
        pan.flags = 1;  // exponent and steps do not apply
        pan.trigger = 9;
        ASSERT_EQ(mapping_create(patcher_.get(), pan), 0);
        ASSERT_EQ(mapping_create(patcher_.get(), mapping_record(patcher_.get(), "32.char.key", "cut", 0, 1, "key")), 0);
        t_atom a;
        atom_setobj(&a, patcher_.get());
        window_ = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("parameter_map_window"), 1, &a));
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(mappingswindow_maketable(window_));
        refill();
    }
    void TearDown() override
    {
        if (window_)
            object_free(window_);
        sched_dequeue();
    }
    void refill() { object_method(parameter_map_get(patcher_.get(), true), gensym("updatewindow"), window_); }
    t_object *table() { return jbox_get_object(mappingswindow_table(window_)); }
    parameter_mapinfo *row(const char *dstname)
    {
        for (long i = 0; auto *r = static_cast<parameter_mapinfo *>(mappingswindow_row(window_, i)); ++i)
            if (r->dstname == gensym(dstname))
                return r;
        return nullptr;
    }
    std::string text(const char *col, parameter_mapinfo *r)
    {
        char buf[256] = "?";
        object_method(table(), gensym("getcelltext"), gensym(col), r, buf, reinterpret_cast<void *>(256L));
        return buf;
    }
    long editable(const char *col, parameter_mapinfo *r)
    {
        return reinterpret_cast<t_atom_long>(object_method(table(), gensym("getcelleditable"), gensym(col), r));
    }
    void set(const char *col, parameter_mapinfo *r, t_atom a)
    {
        object_method(table(), gensym("map_setvalue"), gensym(col), r, reinterpret_cast<void *>(1L), &a);
    }

    ConsoleSink console_;
    Patcher patcher_;
    t_object *window_ = nullptr;
};

}  // namespace

// MIDI first; the key filter lists only key mappings from the rows the
// model gave, and back without asking the model again.
TEST_F(MappingsWindow, TheFilterChoosesFromTheRowsGiven)
{
    EXPECT_EQ(mappingswindow_filter(window_), gensym("midi"));
    EXPECT_EQ(mappingswindow_rowcount(window_), 2);
    mappingswindow_setfilter(window_, gensym("key"));
    EXPECT_EQ(mappingswindow_rowcount(window_), 1);
    ASSERT_NE(row("cut"), nullptr);
    mappingswindow_setfilter(window_, gensym("midi"));
    EXPECT_EQ(mappingswindow_rowcount(window_), 2);
    // A window made for a patcher with key mappings only starts on keys.
    Patcher other;
    mapping_dial(other.get(), "mwdial", "solo", 0, 1);
    mapping_create(other.get(), mapping_record(other.get(), "65.char.key", "solo", 0, 1, "key"));
    t_atom a;
    atom_setobj(&a, other.get());
    auto *w = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("parameter_map_window"), 1, &a));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(mappingswindow_filter(w), gensym("key"));
    object_free(w);
}

// The view selector above the table: choosing its "Keyboard" tab (by a
// click, an index or its name) lists the key mappings, and a filter the
// model asks for shows on it; names it does not have choose nothing.
TEST_F(MappingsWindow, TheViewSelectorsTabsChooseTheSourceType)
{
    t_object *tabs = mappingswindow_tabs(window_);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(object_attr_getsym(tabs, gensym("activetabname")), gensym("MIDI"));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(tabs, gensym("tabs"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(av + 1), gensym("Keyboard"));
    sysmem_freeptr(av);
    // A click on the right half of a 600 wide selector is its second tab.
    EXPECT_EQ(tabbox_tabat(tabs, 450, 600), 1);
    EXPECT_EQ(tabbox_tabat(tabs, 10, 600), 0);
    EXPECT_EQ(tabbox_tabat(tabs, 600, 600), -1);
    EXPECT_EQ(tabbox_tabat(tabs, -1, 600), -1);
    EXPECT_EQ(tabbox_tabat(nullptr, 10, 600), -1);

    object_method(tabs, gensym("symbol"), gensym("Keyboard"));
    EXPECT_EQ(mappingswindow_filter(window_), gensym("key"));
    EXPECT_EQ(mappingswindow_rowcount(window_), 1);
    EXPECT_NE(row("cut"), nullptr);
    object_method(tabs, gensym("int"), reinterpret_cast<void *>(0L));
    EXPECT_EQ(mappingswindow_filter(window_), gensym("midi"));
    EXPECT_EQ(mappingswindow_rowcount(window_), 2);
    for (const char *name : {"keyboard", "", "midi"})
        object_method(tabs, gensym("symbol"), gensym(name));
    object_method(tabs, gensym("int"), reinterpret_cast<void *>(7L));
    object_method(tabs, gensym("int"), reinterpret_cast<void *>(-1L));
    EXPECT_EQ(mappingswindow_filter(window_), gensym("midi"));
    // The model's filter shows on the tab.
    mappingswindow_setfilter(window_, gensym("key"));
    EXPECT_EQ(object_attr_getsym(tabs, gensym("activetabname")), gensym("Keyboard"));
    EXPECT_EQ(mappingswindow_rowcount(window_), 1);
}

TEST_F(MappingsWindow, CellsShowTheSettingsAndLockWhatDoesNotApply)
{
    parameter_mapinfo *gain = row("gain"), *pan = row("pan");
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(pan, nullptr);
    const struct {
        const char *col;
        parameter_mapinfo *r;
        const char *text;
        long editable;
    } cases[] = {
        {"active", gain, "1", 1},         {"type", gain, "midi", 0},         {"source", gain, "CC#7/1", 1},
        {"parameter", gain, "gain", 1},    {"min", pan, "0.250", 1},          {"max", pan, "0.750", 1},
        {"exponent", gain, "1.000", 1},    {"exponent", pan, "1.000", 0},     {"steps", pan, "0", 0},
        {"relative", gain, "Off", 1},      {"relative", pan, "Off", 0},       {"trigger", gain, "Toggle", 1},
        {"trigger", pan, "INVALID", 1},    {"pickup", gain, "Off", 1},        {"nosuchcolumn", gain, "INVALID", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text(c.col, c.r), c.text) << c.col;
        if (std::string(c.col) != "nosuchcolumn") {
            EXPECT_EQ(editable(c.col, c.r), c.editable) << c.col;
        }
    }
    // A source type no longer registered reads "INVALID".
    parameter_mapinfo stray = *gain;
    stray.srctype = gensym("nosuchtype");
    EXPECT_EQ(text("type", &stray), "INVALID");
    // An edit of a locked cell does nothing.
    t_atom v;
    atom_setfloat(&v, 3);
    set("exponent", pan, v);
    EXPECT_EQ(mappingswindow_pendingselections(), 0);
}

// An edit reaches the model as one step and re-selects its cell after the
// model's refill; a setting edited to the value it has makes neither; the
// re-selection of a table gone meanwhile is dropped.
TEST_F(MappingsWindow, EditsGoToTheModelAndReselectLater)
{
    t_jpatchercontroller *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_.get()));
    ASSERT_NE(c, nullptr);
    t_atom v;
    atom_setfloat(&v, 0.75);
    set("max", row("pan"), v);
    EXPECT_EQ(mappingswindow_pendingselections(), 0) << "the same value: no change, no re-selection";
    atom_setfloat(&v, 0.5);
    set("max", row("gain"), v);
    EXPECT_EQ(mappingswindow_pendingselections(), 1);
    refill();
    EXPECT_EQ(text("max", row("gain")), "0.500");
    EXPECT_EQ(object_commandenabled(window_, gensym("undo")), 1) << "a mapping step on top";
    sched_dequeue();
    EXPECT_EQ(mappingswindow_pendingselections(), 0);

    // A typed key name through the key source's parser.
    mappingswindow_setfilter(window_, gensym("key"));
    atom_setsym(&v, gensym("<space>"));
    set("source", row("cut"), v);
    refill();
    ASSERT_NE(row("cut"), nullptr);
    EXPECT_STREQ(row("cut")->srcname->s_name, "0.modifiers.-2.code.key");
    atom_setsym(&v, gensym("\xff"));
    set("source", row("cut"), v);
    refill();
    EXPECT_STREQ(row("cut")->srcname->s_name, "0.modifiers.-2.code.key") << "a name of no key changes nothing";
    sched_dequeue();

    atom_setfloat(&v, 0.25);
    mappingswindow_setfilter(window_, gensym("midi"));
    set("min", row("gain"), v);
    EXPECT_EQ(mappingswindow_pendingselections(), 1);
    object_free(window_);
    window_ = nullptr;
    sched_dequeue();
    EXPECT_EQ(mappingswindow_pendingselections(), 0);
}

// Undo only for a mapping step on top; Redo for any step.
TEST_F(MappingsWindow, UndoFollowsTheTopStepsCategory)
{
    t_jpatchercontroller *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_.get()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(object_commandenabled(window_, gensym("undo")), 0);
    EXPECT_EQ(object_commandenabled(window_, gensym("redo")), 0);
    t_atom v;
    atom_setfloat(&v, 0.5);
    set("max", row("gain"), v);
    refill();
    EXPECT_EQ(object_commandenabled(window_, gensym("undo")), 1);
    EXPECT_EQ(object_commandenabled(window_, gensym("redo")), 0);
    t_atom grid[2];
    atom_setfloat(grid, 20);
    atom_setfloat(grid + 1, 20);
    ASSERT_EQ(jpatchercontroller_setpatcherattr(c, gensym("gridsize"), 2, grid), 0);
    EXPECT_EQ(object_commandenabled(window_, gensym("undo")), 0) << "a patcher step on top";
    jpatchercontroller_undo(c);
    EXPECT_EQ(object_commandenabled(window_, gensym("undo")), 1) << "the mapping step again";
    EXPECT_EQ(object_commandenabled(window_, gensym("redo")), 1) << "any step redoes";
    EXPECT_EQ(object_commandenabled(window_, gensym("removeallmaps")), 1);
    sched_dequeue();
}
