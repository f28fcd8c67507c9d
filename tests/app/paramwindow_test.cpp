// The Parameter Objects window in process: the rows of the hub, the cells
// of Blob and coded columns, an edit through the controller that undo
// takes back, the case-sensitive search, a patcher that cannot save, and
// the state file read from outside (not JSON, wrong types, NaN, 1,000
// columns).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/panels/paramwindow.h"
#include "kiv/atomarray.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramobject_internal.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

class ParamWindow : public testing::Test {
protected:
    void SetUp() override
    {
        paramwindow_reset_for_tests();
        paramdial_class("pwdial");
        gain_ = mapping_dial(patcher_.get(), "pwdial", "gain", 0, 1);
        ASSERT_NE(gain_, nullptr);
        ASSERT_NE(mapping_dial(patcher_.get(), "pwdial", "Gain Two", 0, 1), nullptr);
        ASSERT_NE(mapping_dial(patcher_.get(), "pwdial", "cutoff", 0, 1), nullptr);
        hub_ = jpatcher_gethub(patcher_.get(), 1);
        ASSERT_NE(hub_, nullptr);
        object_method(hub_, gensym("gather"));
        window_ = paramwindow_make(hub_);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { paramwindow_reset_for_tests(); }
    t_object *table() { return jbox_get_object(paramwindow_table(window_)); }
    std::string text(const char *col, void *row)
    {
        char buf[256] = "?";
        object_method(table(), gensym("getcelltext"), gensym(col), row, buf, reinterpret_cast<void *>(256L));
        return buf;
    }

    ConsoleSink console_;
    Patcher patcher_;
    t_param_object *gain_ = nullptr;
    t_object *hub_ = nullptr;
    t_object *window_ = nullptr;
};

}  // namespace

TEST_F(ParamWindow, RowsAndCellsOfTheHubsParameters)
{
    EXPECT_EQ(paramwindow_rowcount(window_), 3);
    EXPECT_EQ(paramwindow_make(hub_), window_) << "one window per hub";
    EXPECT_EQ(text("parameter_longname", gain_), "gain");
    EXPECT_EQ(text("parameter_type", gain_), "Float");
    EXPECT_EQ(text("parameter_invisible", gain_), "Automated and Stored");
    EXPECT_EQ(text("tool", gain_), "");
    // A Blob row: its type, no range, and a dictionary value by its entries.
    gain_->type = 3;
    EXPECT_EQ(text("parameter_type", gain_), "Blob");
    EXPECT_EQ(text("parameter_range", gain_), "");
    gain_->type = 0;
}

// "Hidden" goes through the controller as the code 2, and undo restores
// the visibility; a patcher that cannot save locks every cell.
TEST_F(ParamWindow, EditsAreUndoableStepsAndACannotSavePatcherLocksThem)
{
    t_jpatchercontroller *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_.get()));
    ASSERT_NE(c, nullptr);
    t_atom hidden;
    atom_setsym(&hidden, gensym("Hidden"));
    object_method(table(), gensym("invisible_setvalue"), gensym("parameter_invisible"), gain_, reinterpret_cast<void *>(1L),
                  &hidden);
    EXPECT_EQ(gain_->invisible, 2);
    jpatchercontroller_undo(c);
    EXPECT_EQ(gain_->invisible, 0);
    // A typed Name becomes the long name.
    t_atom name;
    atom_setsym(&name, gensym("volume"));
    object_method(table(), gensym("longname_setvalue"), gensym("parameter_longname"), gain_,
                  reinterpret_cast<void *>(1L), &name);
    EXPECT_EQ(gain_->longname, gensym("volume"));
    jpatchercontroller_undo(c);
    EXPECT_EQ(gain_->longname, gensym("gain"));

    // The patcher comes to be one that cannot save: no cell is editable
    // and an edit changes nothing; saving again unlocks them.
    auto editable = [&](const char *col) {
        return reinterpret_cast<t_atom_long>(
            object_method(table(), gensym("getcelleditable"), gensym(col), gain_));
    };
    ASSERT_EQ(editable("parameter_invisible"), 1);
    object_attr_setlong(patcher_.get(), gensym("cansave"), 0);
    for (const char *col : {"parameter_invisible", "parameter_longname", "parameter_range", "parameter_initial"})
        EXPECT_EQ(editable(col), 0) << col;
    object_method(table(), gensym("invisible_setvalue"), gensym("parameter_invisible"), gain_, reinterpret_cast<void *>(1L),
                  &hidden);
    EXPECT_EQ(gain_->invisible, 0);
    object_attr_setlong(patcher_.get(), gensym("cansave"), 1);
    EXPECT_EQ(editable("parameter_invisible"), 1);
}

// The search is a case-sensitive substring of long or short names; a text
// that matches nothing leaves the table as it was.
TEST_F(ParamWindow, SearchIsCaseSensitiveAndAnEmptyResultKeepsTheRows)
{
    paramwindow_search(window_, "gain");
    ASSERT_EQ(paramwindow_rowcount(window_), 1) << "\"Gain Two\" is not found";
    EXPECT_EQ(paramwindow_row(window_, 0), &gain_->ob);
    paramwindow_search(window_, "nothing like it");
    EXPECT_EQ(paramwindow_rowcount(window_), 1);
    paramwindow_search(window_, "");
    EXPECT_EQ(paramwindow_rowcount(window_), 3);
    // As the toolbar's search field asks it, with the text.
    object_method(window_, gensym("performsearch"), const_cast<char *>("gain"));
    EXPECT_EQ(paramwindow_rowcount(window_), 1);
}

// The tool column's menu items, chosen by index: 2 gives the dial its
// initial value when it has one, 3 first turns the initial value on and
// then takes the present value as it; 0 (reveal) without a view to show
// the box in does nothing, nor do the separator and unknown items.
TEST_F(ParamWindow, TheToolMenuSetsAndUpdatesTheInitialValue)
{
    auto *dial = reinterpret_cast<ParamDial *>(gain_->owner);
    auto choose = [&](long item) {
        t_atom a;
        atom_setlong(&a, item);
        object_method(table(), gensym("tool_setvalue"), gensym("tool"), gain_, reinterpret_cast<void *>(1L), &a);
    };
    auto initial = [&] {
        long ac = 0;
        t_atom *av = nullptr;
        double v = -1;
        if (gain_->initial && atomarray_getatoms(gain_->initial, &ac, &av) == KIV_ERR_NONE && ac > 0)
            v = atom_getfloat(av);
        return v;
    };
    dial->value = 0.75;
    choose(2);
    EXPECT_EQ(dial->value, 0.75) << "no initial value to set";
    choose(3);
    EXPECT_EQ(gain_->initial_enable, 1) << "the first update turns the initial value on";
    choose(3);
    EXPECT_DOUBLE_EQ(initial(), 0.75);
    dial->value = 0.25;
    choose(2);
    EXPECT_DOUBLE_EQ(dial->value, 0.75);
    choose(0);
    for (long item : {1L, -1L, 4L, 1000L})
        choose(item);
    EXPECT_DOUBLE_EQ(dial->value, 0.75);
    EXPECT_DOUBLE_EQ(initial(), 0.75);
}

// "#" sorts as the hub orders, by order and then long name in byte order,
// and the other way round backwards (a sort record other than the data
// view's forwards one).
TEST_F(ParamWindow, TheOrderColumnComparesByOrderThenName)
{
    using Compare = long (*)(void *, void *);
    auto compare = reinterpret_cast<Compare>(reinterpret_cast<void (*)()>(zgetfn(table(), gensym("order_sort"))));
    ASSERT_NE(compare, nullptr);
    t_param_object *two = nullptr, *cutoff = nullptr;
    for (long i = 0; i < paramwindow_rowcount(window_); ++i) {
        auto *p = param_object_cast(paramwindow_row(window_, i));
        p->order = p == gain_ ? 2 : 1;
        if (p->longname == gensym("cutoff"))
            cutoff = p;
        else if (p != gain_)
            two = p;
    }
    ASSERT_NE(two, nullptr);
    ASSERT_NE(cutoff, nullptr);
    // Forwards: order 1 before 2; "Gain Two" before "cutoff" in byte order.
    EXPECT_EQ(compare(cutoff, gain_), 1);
    EXPECT_EQ(compare(gain_, cutoff), 0);
    EXPECT_EQ(compare(two, cutoff), 1);
    EXPECT_EQ(compare(cutoff, two), 0);
    // Backwards.
    int backwards = 0;
    object_method(table(), gensym("sortdata"), gensym("parameter_order"), &backwards);
    EXPECT_EQ(compare(gain_, cutoff), 1);
    EXPECT_EQ(compare(cutoff, two), 1);
    EXPECT_EQ(compare(two, cutoff), 0);
    object_method(table(), gensym("sortdata"), gensym("parameter_order"), nullptr);
    EXPECT_EQ(compare(nullptr, gain_), 0);
    EXPECT_EQ(compare(gain_, nullptr), 1);
}

// The first window of a run without a state file opens at 50 100 1050 300;
// the state read from outside keeps only what is sound.
TEST(ParamWindowState, AStateFromOutsideIsMadeSafe)
{
    paramwindow_reset_for_tests();
    t_rect r = paramwindow_rect();
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 1050);
    EXPECT_EQ(r.height, 300);

    auto rect_of = [](const char *json) {
        t_dictionary *d = dictionary_fromjson(json);
        t_dictionary *clean = paramwindow_cleanstate(d);
        if (d)
            object_free(d);
        std::string out = "none";
        long ac = 0;
        t_atom *av = nullptr;
        if (clean && dictionary_getatoms(clean, gensym("rect"), &ac, &av) == 0 && ac == 4)
            out = std::to_string(static_cast<long>(atom_getfloat(av))) + " " +
                  std::to_string(static_cast<long>(atom_getfloat(av + 3)));
        if (clean)
            object_free(clean);
        return out;
    };
    EXPECT_EQ(rect_of(R"({"rect": [10, 20, 300, 400]})"), "10 400");
    EXPECT_EQ(rect_of(R"({"rect": [10, 20, 300]})"), "none");
    EXPECT_EQ(rect_of(R"({"rect": [10, 20, "wide", 400]})"), "none");
    EXPECT_EQ(rect_of(R"({"rect": [10, 20, 0, 400]})"), "none");
    EXPECT_EQ(rect_of(R"({"rect": "50 100 1050 300"})"), "none");
    EXPECT_EQ(rect_of(R"({"rect": [1e300, 20, 300, 400]})"), "none");
    EXPECT_EQ(paramwindow_cleanstate(nullptr), nullptr);
    EXPECT_EQ(dictionary_fromjson("not json at all {"), nullptr);

    // Columns: only the window's, each once, widths within limits; 1,000
    // columns of no name are dropped.
    std::string json = R"({"state": {"columns": [{"name": "parameter_longname", "width": 50000},
        {"name": "parameter_linknames", "width": 3}, {"name": "parameter_longname", "width": 70},
        {"name": "parameter_range", "width": "wide"}, {"width": 40}, 7)";
    for (int i = 0; i < 1000; ++i)
        json += ", {\"name\": \"col" + std::to_string(i) + "\", \"width\": 60}";
    json += "]}}";
    t_dictionary *d = dictionary_fromjson(json.c_str());
    ASSERT_NE(d, nullptr);
    t_dictionary *clean = paramwindow_cleanstate(d);
    object_free(d);
    ASSERT_NE(clean, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(clean, gensym("columns"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    auto entry = [&](long i, const char *key) {
        auto *e = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        t_atom a{};
        dictionary_getatom(e, gensym(key), &a);
        return a;
    };
    t_atom name0 = entry(0, "name"), width0 = entry(0, "width"), width1 = entry(1, "width");
    EXPECT_EQ(atom_getsym(&name0)->s_name, std::string("parameter_longname"));
    EXPECT_EQ(atom_getlong(&width0), 9999);
    EXPECT_EQ(atom_getlong(&width1), 20) << "a fixed column";
    object_free(clean);

    // The sort: only by a column of the window that sorts; a direction
    // other than 0 (or none) is forwards.
    const struct {
        const char *sort;
        const char *kept;
    } sorts[] = {
        {R"("sortcolumn": "parameter_longname", "sortdirection": 0)", "parameter_longname 0"},
        {R"("sortcolumn": "parameter_range")", "parameter_range 1"},
        {R"("sortcolumn": "parameter_type", "sortdirection": "down")", "parameter_type 1"},
        {R"("sortcolumn": "parameter_order", "sortdirection": -3.5)", "parameter_order 1"},
        {R"("sortcolumn": "tool")", "none"},
        {R"("sortcolumn": "parameter_defer")", "none"},
        {R"("sortcolumn": "no such column")", "none"},
        {R"("sortcolumn": 7)", "none"},
        {R"("sortdirection": 0)", "none"},
    };
    for (const auto &c : sorts) {
        const std::string text =
            std::string(R"({"state": {"columns": [{"name": "parameter_longname", "width": 90}], )") + c.sort + "}}";
        t_dictionary *in = dictionary_fromjson(text.c_str());
        ASSERT_NE(in, nullptr) << text;
        t_dictionary *out = paramwindow_cleanstate(in);
        object_free(in);
        ASSERT_NE(out, nullptr);
        t_symbol *column = nullptr;
        t_atom_long direction = -1;
        std::string kept = "none";
        if (dictionary_getsym(out, gensym("sortcolumn"), &column) == 0 && column &&
            dictionary_getlong(out, gensym("sortdirection"), &direction) == 0)
            kept = std::string(column->s_name) + " " + std::to_string(direction);
        EXPECT_EQ(kept, c.kept) << c.sort;
        object_free(out);
    }
    paramwindow_reset_for_tests();
}
