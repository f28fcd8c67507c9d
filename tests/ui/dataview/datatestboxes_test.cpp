// The two boxes that exercise the data view from a patcher, [jdatatest]
// and [fcb]: their fresh tables, the rows they add, the editable toggle,
// and the grid's list input, selection colour and cells outside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/jdataview.h"
#include "kiv/message.h"
#include "kiv/jpatcheredit.h"
#include "patcher/boxlisteners.h"
#include "tests/support/console_sink.h"
#include "tests/ui/canvastest.h"
#include "ui/dataview/DataViewComponent.h"

namespace {

// Makes each box from a small JSON patcher and questions it by sending the messages a data view
// sends its client, such as "getcelltext" with a column name and a row id. The helpers text(),
// value() and colour() wrap those messages and need no view. model() goes the other way, opening a
// view and taking the model from the component shown in it. The tests need the base fixture's
// session and skip themselves without one.
class DataTestBoxesTest : public kivtest::CanvasTest {
protected:
    // The class and id go into the JSON as they are, so neither may contain a quote or a
    // backslash.
    static std::string boxjson(const char *cls, const char *id)
    {
        return std::string("{\"box\": {\"kivclass\": \"") + cls + "\", \"id\": \"" + id +
               "\", \"patching_rect\": [10, 10, 320, 240], \"numinlets\": 1, \"numoutlets\": 1}}";
    }
    // Gives the object behind the box, or null if the patcher or the box could not be made. The id
    // "b" is the one model() looks up again.
    t_object *make(const char *cls)
    {
        t_object *p = patcher({boxjson(cls, "b")});
        t_object *b = p ? box(p, "b") : nullptr;
        return b ? jbox_get_object(b) : nullptr;
    }
    static std::string text(t_object *x, const char *col, uintptr_t row)
    {
        // Zeroed, so a method that writes nothing reads as an empty string. The row and the size
        // travel as pointer-sized arguments.
        char buf[256] = {0};
        object_method(x, gensym("getcelltext"), gensym(col), reinterpret_cast<void *>(row), buf,
                      reinterpret_cast<void *>(256L));
        return buf;
    }
    static long value(t_object *x, const char *col, uintptr_t row)
    {
        t_atom a;
        // A preset that no test expects: a method that leaves the atom alone shows up as -99 and
        // not as a plausible 0. A count set to 0 gives -1 instead.
        atom_setlong(&a, -99);
        long count = 1;
        object_method(x, gensym("getcellvalue"), gensym(col), reinterpret_cast<void *>(row), &count, &a);
        return count ? static_cast<long>(atom_getlong(&a)) : -1;
    }
    static t_jrgba colour(t_object *x, const char *col, uintptr_t row, long odd)
    {
        t_jrgba c{};
        object_method(x, gensym("getcellcolor"), gensym(col), reinterpret_cast<void *>(row),
                      reinterpret_cast<void *>(odd), &c);
        return c;
    }
    // The model the box shows in a view of its patcher.
    t_jdataview *model(t_object *x)
    {
        t_object *b = jpatcher_getboxfromid(jbox_get_patcher(x), gensym("b"));
        // Each call opens another view of the patcher. A missing view, box component or data view
        // gives null.
        t_object *v = bareview(jbox_get_patcher(x));
        BoxComponent *bc = v ? canvas(v)->boxComponentFromBox(b) : nullptr;
        auto *c = bc ? dynamic_cast<DataViewComponent *>(bc->getContainedComponent()) : nullptr;
        return c ? c->getDataView() : nullptr;
    }
};

TEST_F(DataTestBoxesTest, AFreshTableShowsItsTwoSectionsAndTheFirstAddedRowIsFourAgain)
{
    if (!session)
        GTEST_SKIP();
    t_object *x = make("jdatatest");
    ASSERT_NE(x, nullptr);
    // Rows 1 to 4 have contents, so column "two" reads 2 for row 1 and 8 for row 4. Row 5 has not
    // been added yet and reads with 0 in its place.
    struct Cell {
        const char *col;
        uintptr_t row;
        const char *text;
    } cells[] = {{"one", 1, "1--1"}, {"one", 2, "1--2"}, {"two", 1, "2"}, {"two", 4, "8"},
                 {"three", 3, "3--3"}, {"four", 2, "0--2"}, {"one", 5, "1--0"}, {"two", 5, "0"}};
    for (const Cell &c : cells)
        EXPECT_EQ(text(x, c.col, c.row), c.text) << c.col << " " << c.row;
    EXPECT_EQ(value(x, "four", 1), 1);
    EXPECT_EQ(value(x, "four", 2), 0);
    EXPECT_EQ(value(x, "four", 3), 1);
    EXPECT_EQ(value(x, "five", 1), 1);
    // value() gives -1 both for a count of 0 and for a stored -1, so this check accepts either.
    EXPECT_EQ(value(x, "five", 2), -1);
    // Row ids past the shared table read 0 and write nothing.
    EXPECT_EQ(value(x, "four", 77), 0);
    t_atom one;
    atom_setlong(&one, 1);
    object_method(x, gensym("check4"), gensym("four"), reinterpret_cast<void *>(77), reinterpret_cast<void *>(1L),
                  &one);
    EXPECT_EQ(value(x, "four", 77), 0);

    t_jdataview *dv = model(x);
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(jdataview_getnumrows(dv), 4);
    object_method(x, gensym("addrow"));
    object_method(x, gensym("addrow"));
    t_jdv_section *first = jdataview_firstsection(dv);
    ASSERT_EQ(jdataview_section_getnumrows(dv, first), 2);
    // Ids for added rows start at 4 although the fresh table already has a row 4, so that id is in
    // use twice; the next one is 5.
    EXPECT_EQ(jdataview_id2row(dv, first, 0), reinterpret_cast<void *>(4));
    EXPECT_EQ(jdataview_id2row(dv, first, 1), reinterpret_cast<void *>(5));

    using Editable = long (*)(t_object *, t_symbol *, void *);
    // Called through a typed pointer to get the long result directly. The step through void (*)()
    // is the usual way to change a function pointer's type without a compiler warning.
    auto editable = reinterpret_cast<Editable>(reinterpret_cast<void (*)()>(my_object_getmethod(x, gensym("getcelleditable"))));
    ASSERT_NE(editable, nullptr);
    // Asking changes the answer, so the order of these calls matters: row 2 gives 1, 0, 1. Row 1
    // then gives 1, where a single toggle shared by both rows would give 0.
    EXPECT_EQ(editable(x, gensym("one"), reinterpret_cast<void *>(2)), 1);
    EXPECT_EQ(editable(x, gensym("one"), reinterpret_cast<void *>(2)), 0);
    EXPECT_EQ(editable(x, gensym("one"), reinterpret_cast<void *>(2)), 1);
    EXPECT_EQ(editable(x, gensym("one"), reinterpret_cast<void *>(1)), 1);

    const t_jrgba even = colour(x, "two", 1, 0), odd = colour(x, "two", 1, 1);
    EXPECT_NEAR(even.red * 255, 215, 1e-9);
    // 208.8 is no whole byte value, so a colour rounded to 8 bits on its way here would fail.
    EXPECT_NEAR(odd.green * 255, 208.8, 1e-9);
}

TEST_F(DataTestBoxesTest, TheGridTakesListsSelectsOneCellAndIgnoresCellsOutsideIt)
{
    if (!session)
        GTEST_SKIP();
    t_object *x = make("fcb");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(text(x, "c 0", 1), "20.00");
    EXPECT_EQ(text(x, "c 5", 1), "20.00");
    EXPECT_EQ(text(x, "c 0", 7), "20.00");
    EXPECT_EQ(text(x, "c 9", 10), "101.00");
    t_atom av[3];
    // The list is a row and a column, both counted from 0, while row ids start at 1. So 2 and 3
    // select column "c 3" in the row with id 3, the one cell whose red is 0.67 below.
    atom_setlong(av, 2);
    atom_setlong(av + 1, 3);
    object_method_typed(x, gensym("list"), 2, av, nullptr);
    EXPECT_NEAR(colour(x, "c 3", 3, 0).red, 0.67, 1e-9);
    EXPECT_NEAR(colour(x, "c 5", 3, 0).red, 0.9, 1e-9);
    EXPECT_NEAR(colour(x, "c 4", 2, 0).green, 0.8, 1e-9);
    // Row 0, column 0, value 5: the cell read back is "c 0" in row id 1, shown with two decimals.
    atom_setlong(av, 0);
    atom_setlong(av + 1, 0);
    atom_setlong(av + 2, 5);
    object_method_typed(x, gensym("setcell"), 3, av, nullptr);
    EXPECT_EQ(text(x, "c 0", 1), "5.00");
    // Outside the grid, or of another shape: nothing happens.
    atom_setlong(av, 40);
    // Only the first atom has changed, so this asks for row 40, column 0, value 5, and the list
    // after it for the same cell.
    object_method_typed(x, gensym("setcell"), 3, av, nullptr);
    object_method_typed(x, gensym("list"), 2, av, nullptr);
    atom_setlong(av, -1);
    // Three atoms and then one, where a selection takes two. The cell selected earlier must still
    // have its colour afterwards.
    object_method_typed(x, gensym("list"), 3, av, nullptr);
    object_method_typed(x, gensym("list"), 1, av, nullptr);
    EXPECT_NEAR(colour(x, "c 3", 3, 0).red, 0.67, 1e-9);
    object_method(x, gensym("addrow"));
    // The new row gets id 11 and reads zero, and the row before it keeps its value.
    EXPECT_EQ(text(x, "c 0", 11), "0.00");
    EXPECT_EQ(text(x, "c 9", 10), "101.00");
}

}  // namespace

// Made without a rectangle, each box takes its class's default size:
// [jdatatest] its prototype's 320 x 240, [fcb] 200 x 200.
TEST_F(DataTestBoxesTest, EachBoxTakesItsDefaultSize)
{
    if (!session)
        GTEST_SKIP();
    const struct {
        const char *cls;
        double width, height;
    } cases[] = {{"jdatatest", 320, 240}, {"fcb", 200, 200}};
    for (const auto &c : cases) {
        // Written out here because boxjson() always puts in a rectangle, which would hide the
        // default size.
        t_object *p = patcher({std::string("{\"box\": {\"kivclass\": \"") + c.cls +
                               "\", \"id\": \"b\", \"numinlets\": 1, \"numoutlets\": 1}}"});
        t_object *b = p ? box(p, "b") : nullptr;
        ASSERT_NE(b, nullptr) << c.cls;
        // Starts at zero, so a call that fills in nothing fails the size checks.
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        EXPECT_EQ(r.width, c.width) << c.cls;
        EXPECT_EQ(r.height, c.height) << c.cls;
    }
}

// A [jdatatest] listens to the mouse over every box of its patcher and
// posts the patcher view it is in; once it is gone the patcher tells
// nobody.
TEST_F(DataTestBoxesTest, TheTableListensToTheMouseOverItsPatchersBoxesUntilItGoes)
{
    if (!session)
        GTEST_SKIP();
    // The [fcb] stays in the patcher to the end, so the last check shows that the table was the
    // only listener.
    t_object *p = patcher({boxjson("jdatatest", "b"), boxjson("fcb", "g")});
    ASSERT_NE(p, nullptr);
    t_object *other = box(p, "g");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(jpatcher_hasboxlisteners(p));
    // A recognisable number and not an object: the table may print it but must not follow it.
    auto *view = reinterpret_cast<t_object *>(uintptr_t(0x5eed));
    kivtest::ConsoleSink sink;
    char expected[64];
    const struct {
        const char *message;
    } cases[] = {{"boxmouseenter"}, {"boxmousemove"}, {"boxmouseleave"}};
    for (const auto &c : cases) {
        sink.clear();
        t_pt pt{3, 4};
        jpatcher_tellboxlisteners(p, gensym(c.message), other, view, &pt, 0);
        // The view is printed in hexadecimal, as in "boxmousemove 5eed". Comparing the whole list
        // also catches a second post for one message.
        std::snprintf(expected, sizeof expected, "%s %lx", c.message, 0x5eedUL);
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{expected})) << c.message;
    }
    // Presses, drags and releases it does not take.
    sink.clear();
    t_pt pt{3, 4};
    jpatcher_tellboxlisteners(p, gensym("boxmousedown"), other, view, &pt, 0);
    EXPECT_TRUE(sink.texts().empty()) << testing::PrintToString(sink.texts());
    // Deleted, it leaves the listeners.
    jpatcher_deleteobj(p, box(p, "b"));
    EXPECT_FALSE(jpatcher_hasboxlisteners(p));
}
