// The Parameter Banks window in process: its cells ("Bank %ld" and the
// index as the value), an edit reported to the hub and applied by the
// banks model ("--" empties a slot), and the slot menu of at most 512
// items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/panels/bankswindow.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

void *bwpartner_new() { return object_alloc(class_getifloaded(gensym("nobox"), gensym("vellowner"))); }
void ignore_changed(t_object *) {}

class BanksWindow : public testing::Test {
protected:
    void SetUp() override
    {
        paramdial_class("bwdial");
        // The class registry outlives the fixture while SetUp runs once per test, so the class is
        // registered only the first time.
        if (!class_getifloaded(gensym("nobox"), gensym("vellowner"))) {
            auto b = classbuild<t_object>::make<bwpartner_new, nullptr, A_CANT>("vellowner");
            b.addmethod<ignore_changed, A_CANT>("bankschanged");
            b.registerclass("nobox");
        }
        ASSERT_NE(mapping_dial(patcher_.get(), "bwdial", "gain", 0, 1), nullptr);
        ASSERT_NE(mapping_dial(patcher_.get(), "bwdial", "pan", 0, 1), nullptr);
        hub_ = parameter_get_hub_for_patcher(patcher_.get(), 1);
        ASSERT_NE(hub_, nullptr);
        // The dials have to exist before this call, since it is what makes the hub list them; a
        // dial added later needs another gather.
        object_method(&hub_->ob, gensym("gather"));
        device_ = static_cast<t_object *>(object_new(gensym("nobox"), gensym("vellowner")));
        object_obex_store(device_, gensym("#P"), patcher_.get());
        hub_->plugdevice = device_;
        // An empty state comes first, so that the bank made below is the only one and the row
        // count of 1 means something. The dictionary still belongs to the test after the call and
        // is freed here.
        t_dictionary *none = dictionary_new();
        t_atom a;
        atom_setobj(&a, none);
        ASSERT_EQ(param_banks_state_set(hub_, nullptr, 1, &a), 0);
        object_free(none);
        t_atom slot;
        atom_setsym(&slot, gensym("gain"));
        // The bank gets an empty name on purpose: the default text of an unnamed bank is what the
        // first test reads.
        ASSERT_EQ(param_banks_newbank_fromcontroller(hub_, nullptr, 0, gensym(""), 1, &slot), 0);
        window_ = bankswindow_make(&hub_->ob);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        // Freed here, not later from the queue while another test serves it.
        if (window_)
            object_free(window_);
        // Work still queued runs now, while the hub and the device are both alive.
        sched_dequeue();
        // Cleared before the device is freed, so the hub is not left pointing at a dead object.
        hub_->plugdevice = nullptr;
        object_free(device_);
    }
    t_object *table() { return jbox_get_object(bankswindow_table(window_)); }
    // Looks the bank up by its place, counted from 0, on each call, so no test holds on to a
    // pointer across an edit.
    t_param_bank *bank(long i) { return static_cast<t_param_bank *>(linklist_getindex(param_banks_getbanks(hub_), i)); }
    std::string text(const char *col, void *row)
    {
        // If the table writes nothing, the comparison fails on "?" instead of reading an
        // uninitialised buffer. The 256 sent with the message has to match the size of this
        // buffer.
        char buf[256] = "?";
        object_method(table(), gensym("getcelltext"), gensym(col), row, buf, reinterpret_cast<void *>(256L));
        return buf;
    }
    long menu(std::vector<std::string> *items)
    {
        // The count goes in as the room available and comes back as the number of items written.
        // The enables array is handed over by the table, so it is released here.
        std::vector<t_atom> room(512);
        long count = 512;
        char *enables = nullptr;
        long current = -1;
        object_method(table(), gensym("getcellmenu"), gensym("param1"), bank(0), &count, room.data(), &enables, &current);
        sysmem_freeptr(enables);
        for (long i = 0; items && i < count; ++i)
            items->push_back(atom_getsym(&room[static_cast<size_t>(i)])->s_name);
        return count;
    }

    // Members are destroyed in reverse order, so the patcher goes while the console sink still
    // exists.
    ConsoleSink console_;
    Patcher patcher_;
    t_param_hub *hub_ = nullptr;
    t_object *device_ = nullptr;
    t_object *window_ = nullptr;
};

}  // namespace

// The text counts banks from 1 and the value counts from 0: the bank at index 0 shows "Bank 1" but
// has the value "0".
TEST_F(BanksWindow, CellsOfAnUnnamedBank)
{
    EXPECT_EQ(bankswindow_rowcount(window_), 1);
    EXPECT_EQ(bankswindow_make(&hub_->ob), window_) << "one banks window per hub";
    ASSERT_NE(bank(0), nullptr);
    EXPECT_EQ(text("bankname", bank(0)), "Bank 1");
    EXPECT_EQ(text("param1", bank(0)), "gain");
    // A slot without a parameter reads as a dash, while a column that is no slot at all reads
    // INVALID, so the two cannot be confused.
    EXPECT_EQ(text("param2", bank(0)), "-");
    EXPECT_EQ(text("param9", bank(0)), "INVALID");
    long count = 1;
    t_atom value;
    // A null name is a different case from the empty one set up by the fixture, so it is forced
    // here and put back straight after the call.
    bank(0)->name = nullptr;
    object_method(table(), gensym("getcellvalue"), gensym("bankname"), bank(0), &count, &value);
    EXPECT_STREQ(atom_getsym(&value)->s_name, "0") << "an unnamed bank's value is its index";
    bank(0)->name = gensym("");
    t_rect r = bankswindow_rect();
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.width, 1050);
}

// An edit is reported to the hub, which applies it: "--" empties a slot,
// a name renames the bank.
TEST_F(BanksWindow, EditsReachTheBanksModel)
{
    t_atom a;
    atom_setsym(&a, gensym("--"));
    // Column param1 is params[0], one less than its number. The menu's "--" is stored as "-", the
    // mark of an empty slot.
    object_method(table(), gensym("banks_setvalue"), gensym("param1"), bank(0), reinterpret_cast<void *>(1L), &a);
    ASSERT_NE(bank(0), nullptr);
    EXPECT_EQ(bank(0)->params[0], gensym("-"));
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_.get()));
    ASSERT_NE(c, nullptr);
    // The edit is undone through the patcher's own controller, so it has to be part of the
    // patcher's undo history. The redo leaves the slot empty again for the steps that follow.
    jpatchercontroller_undo(c);
    EXPECT_EQ(bank(0)->params[0], gensym("gain")) << "undo puts the slot back";
    jpatchercontroller_redo(c);
    EXPECT_EQ(bank(0)->params[0], gensym("-"));
    atom_setsym(&a, gensym("pan"));
    object_method(table(), gensym("banks_setvalue"), gensym("param2"), bank(0), reinterpret_cast<void *>(1L), &a);
    EXPECT_EQ(bank(0)->params[1], gensym("pan"));
    atom_setsym(&a, gensym("Mixer"));
    object_method(table(), gensym("banks_setvalue"), gensym("bankname"), bank(0), reinterpret_cast<void *>(1L), &a);
    EXPECT_EQ(bank(0)->name, gensym("Mixer"));
    EXPECT_EQ(text("bankname", bank(0)), "Mixer");
    // By the same counting param0 would be index -1. The atom still holds Mixer, and the second
    // slot must keep pan.
    object_method(table(), gensym("banks_setvalue"), gensym("param0"), bank(0), reinterpret_cast<void *>(1L), &a);
    EXPECT_EQ(bank(0)->params[1], gensym("pan")) << "no slot 0";
}

// "--" and the hub's parameters in its order, at most 511 of them.
TEST_F(BanksWindow, TheSlotMenuHoldsAtMost512Items)
{
    std::vector<std::string> items;
    EXPECT_EQ(menu(&items), 3);
    EXPECT_EQ(items, (std::vector<std::string>{"--", "gain", "pan"}));
    // With gain and pan this makes 600 parameters, so with "--" the full menu would have 601
    // items; 512 leaves room for "--" and 511 names.
    for (int i = 0; i < 598; ++i)
        mapping_dial(patcher_.get(), "bwdial", ("p" + std::to_string(i)).c_str(), 0, 1);
    object_method(&hub_->ob, gensym("gather"));
    // The helper appends to the list, so the three items from before have to go first.
    items.clear();
    EXPECT_EQ(menu(&items), 512);
    EXPECT_EQ(items.front(), "--");
}
