// The data view's component in patcher views on the test display: the
// notices each view applies and passes on to the model's dependants (once
// per view), the header it builds and what the header's user changes do to
// the model and the other views, following the canvas, sorting asked
// before any view, selection kept through a section's closing, the model
// freed under its views, the rows' pixels (insets, selection, grid lines,
// stripes below the rows, colours that are not numbers), and redraws asked
// from many threads while the main thread sorts and scrolls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcheredit.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/dataview/dvclient.h"
#include "ui/dataview/DataViewComponent.h"

namespace {

using kivtest::rowid;
using kivtest::rownum;

class DataViewComponentTest : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (!session)
            return;
        kivtest::dvbox_class();
        client = kivtest::dvclient_make();
        dv = jdataview_new();
        jdataview_setclient(dv, &client->ob);
        p = patcher({kivtest::dvbox("dv", 10, 10, 300, 200)}, "\"rect\": [100, 100, 500, 400]");
        ASSERT_NE(p, nullptr);
        box = CanvasTest::box(p, "dv");
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override
    {
        if (session) {
            for (t_object *patcher : patchers)
                object_free(patcher);
            patchers.clear();
            if (dv)
                object_free(dv);
            object_free(client);
        }
        CanvasTest::TearDown();
    }
    // A new view of the patcher showing the model.
    DataViewComponent *show()
    {
        t_object *view = bareview(p);
        if (!view)
            return nullptr;
        jdataview_patchervis(dv, view, box);
        BoxComponent *bc = canvas(view)->boxComponentFromBox(box);
        auto *c = bc ? dynamic_cast<DataViewComponent *>(bc->getContainedComponent()) : nullptr;
        if (c)
            c->setSize(300, 200);
        return c;
    }
    void attach() { object_attach_byptr_register(client, dv, gensym("nobox")); }
    long heard(const char *notice) const
    {
        return std::count(client->notices->begin(), client->notices->end(), std::string(notice));
    }
    void rows(int n, t_jdv_section *section = nullptr)
    {
        for (int i = 1; i <= n; ++i) {
            const uintptr_t id = static_cast<uintptr_t>(section ? 100 + i : i);
            (*client->names)[id] = "row " + std::to_string(id);
            (*client->values)[id] = static_cast<double>(n - i);
            if (section)
                jdataview_addrowtosection(dv, section, rowid(id));
            else
                jdataview_addrow(dv, rowid(id));
        }
    }
    static void serve()
    {
        for (int i = 0; i < 5; ++i) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            sched_dequeue();
        }
    }
    static juce::Image snapshot(DataViewComponent *c)
    {
        return c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    }

    kivtest::DvClient *client = nullptr;
    t_jdataview *dv = nullptr;
    t_object *p = nullptr;
    t_object *box = nullptr;
};

TEST_F(DataViewComponentTest, EachViewPassesEveryNoticeOnAndSettersStaySilentWhenUnchanged)
{
    t_jcolumn *col = jdataview_addcolumn(dv, gensym("name"), nullptr);
    ASSERT_NE(show(), nullptr);
    ASSERT_NE(show(), nullptr);
    attach();
    struct Step {
        const char *what;
        std::function<void()> act;
        const char *notice;
        long times;
    } steps[] = {
        {"a new width", [&] { jcolumn_setwidth(col, 80); }, "columnwidthchanged", 2},
        {"the same width", [&] { jcolumn_setwidth(col, 80); }, "columnwidthchanged", 0},
        {"a label", [&] { jcolumn_setlabel(col, gensym("Name")); }, "columnnamechanged", 2},
        {"the same label", [&] { jcolumn_setlabel(col, gensym("Name")); }, "columnnamechanged", 0},
        {"rows", [&] { jdataview_addrow(dv, rowid(1)); }, "numrowschanged", 2},
        {"an unknown column redraws every cell", [&] { jdataview_redrawcolumn(dv, gensym("nosuch")); },
         "cellschanged", 2},
        {"a row redraw", [&] { jdataview_redrawrow(dv, rowid(1)); }, "rowchanged", 2},
        {"a cell without a component is not passed on",
         [&] { object_method(dv, gensym("notifycomponents"), gensym("1cellchanged"), nullptr); }, "1cellchanged", 0},
        {"a column without refreshed cells is not passed on", [&] { jdataview_redrawcolumn(dv, gensym("name")); },
         "columnchanged", 0},
    };
    for (const Step &s : steps) {
        client->notices->clear();
        s.act();
        EXPECT_EQ(heard(s.notice), s.times) << s.what;
    }
    // Many cell redraws collapse into one redraw of every cell.
    client->notices->clear();
    for (int i = 0; i < 10; ++i)
        jdataview_redrawcell(dv, gensym("name"), rowid(1));
    serve();
    EXPECT_EQ(heard("cellschanged"), 2);
}

TEST_F(DataViewComponentTest, UnknownNoticesArePostedAndNotPassedOn)
{
    ASSERT_NE(show(), nullptr);
    attach();
    kivtest::ConsoleSink console;
    jdataview_setcancopy(dv, 1);
    jdataview_setcanpaste(dv, 1);
    object_method(dv, gensym("notifycomponents"), gensym("nonsense"), nullptr);
    EXPECT_TRUE(console.contains("DataViewComponent::handleNotification: unknown notification [cancopychanged]"));
    EXPECT_TRUE(console.contains("DataViewComponent::handleNotification: unknown notification [canpastechanged]"));
    EXPECT_TRUE(console.contains("DataViewComponent::handleNotification: unknown notification [nonsense]"));
    EXPECT_TRUE(client->notices->empty());
    EXPECT_EQ(jdataview_getcancopy(dv), 1);
}

TEST_F(DataViewComponentTest, TheHeaderFollowsTheColumnsAndTheirFlags)
{
    t_jcolumn *a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    t_jcolumn *b = jdataview_addcolumn(dv, gensym("b"), nullptr);
    t_jcolumn *c = jdataview_addcolumn_hidden(dv, gensym("c"), nullptr);
    jcolumn_sethideable(c, 1);
    jcolumn_setmaxwidth(b, 300);
    jcolumn_setmaxwidth(a, 50);
    jcolumn_setsortable(a, 0);
    DataViewComponent *view = show();
    ASSERT_NE(view, nullptr);
    juce::TableHeaderComponent &h = view->getList()->getHeader();
    EXPECT_EQ(h.getNumColumns(true), 2);
    EXPECT_EQ(h.getNumColumns(false), 3);
    // The header has no question for a column's limits; they show in what
    // it does: a column whose maximum is its minimum keeps its width.
    struct Flag {
        t_jcolumn *col;
        bool resizable;
    } flags[] = {{a, false}, {b, true}};
    for (const Flag &f : flags) {
        h.setColumnWidth(f.col->id, 80);
        EXPECT_EQ(h.getColumnWidth(f.col->id) == 80, f.resizable) << f.col->name->s_name;
    }
    // Rebuilt for new limits, the column goes back before its insert-before
    // column.
    t_jcolumn *d = jdataview_addcolumn(dv, gensym("d"), gensym("a"));
    EXPECT_EQ(h.getIndexOfColumnId(d->id, false), 0);
    h.moveColumn(d->id, 3);
    jcolumn_setminwidth(d, 20);
    EXPECT_EQ(h.getIndexOfColumnId(d->id, false), 0);
    // Deleting tells the views first, while the column is still the model's.
    attach();
    jdataview_deletecolumn(dv, d);
    EXPECT_EQ(heard("columndeleted"), 1);
    EXPECT_EQ(h.getIndexOfColumnId(d->id, false), -1);
    EXPECT_EQ(jdataview_getnthcolumn(dv, 0), a) << "the header's order, hidden columns included";
    EXPECT_EQ(jdataview_getnthcolumn(dv, 2), c);
}

TEST_F(DataViewComponentTest, HeaderChangesByTheUserReachTheModelAndTheOtherViews)
{
    t_jcolumn *a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    t_jcolumn *b = jdataview_addcolumn(dv, gensym("b"), nullptr);
    jcolumn_setmaxwidth(a, 300);
    jcolumn_sethideable(b, 1);
    DataViewComponent *one = show();
    DataViewComponent *two = show();
    ASSERT_TRUE(one && two);
    serve();
    attach();
    // A dragged edge: stored in the model, no view told.
    one->getList()->getHeader().setColumnWidth(a->id, 140);
    serve();
    EXPECT_EQ(jcolumn_getwidth(a), 140);
    EXPECT_EQ(heard("columnwidthchanged"), 0);
    EXPECT_NE(two->getList()->getHeader().getColumnWidth(a->id), 140);
    // Hidden from the column menu of one view: hidden in both.
    one->getList()->getHeader().setColumnVisible(b->id, false);
    serve();
    EXPECT_EQ(jcolumn_getvisible(b), 0);
    EXPECT_FALSE(two->getList()->getHeader().isColumnVisible(b->id));
    EXPECT_EQ(heard("visibilitychanged"), 2);
    // What the first view shows is what is saved.
    t_dictionary *d = nullptr;
    jdataview_savecolumnwidths(dv, &d);
    ASSERT_NE(d, nullptr);
    t_atom_long w = -1;
    EXPECT_EQ(dictionary_getlong(d, gensym("a"), &w), 0);
    EXPECT_EQ(w, 140);
    EXPECT_EQ(dictionary_getlong(d, gensym("b"), &w), 0);
    EXPECT_EQ(w, 0);
    object_free(d);
}

TEST_F(DataViewComponentTest, SortingAskedBeforeAnyViewIsAppliedByTheFirst)
{
    t_jcolumn *num = jdataview_addcolumn(dv, gensym("num"), nullptr);
    jcolumn_setnumeric(num, 1);
    rows(4);
    jdataview_sortcolumn(dv, gensym("num"), 1);
    DataViewComponent *view = show();
    ASSERT_NE(view, nullptr);
    serve();
    EXPECT_EQ(jdataview_getsortcolumn(dv), num->id);
    EXPECT_EQ(dv->pendingsort, nullptr);
    t_jdv_section *s = jdataview_getnthsection(dv, 0);
    EXPECT_EQ(rownum(jdataview_id2row(dv, s, 0)), 4u) << "the smallest value first";
    // Again backwards through the model: the header sorts again.
    jdataview_sortcolumn(dv, gensym("num"), 0);
    serve();
    EXPECT_EQ(rownum(jdataview_id2row(dv, s, 0)), 1u);
}

TEST_F(DataViewComponentTest, FollowsTheCanvasWithoutAContainerSizeMethod)
{
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 1);
    t_object *view = bareview(p);
    ASSERT_NE(view, nullptr);
    PatcherComponent *c = canvas(view);
    jdataview_patchervis(dv, view, box);
    auto *component = dynamic_cast<DataViewComponent *>(c->boxComponentFromBox(box)->getContainedComponent());
    ASSERT_NE(component, nullptr);
    c->setSize(450, 330);
    EXPECT_EQ(component->getWidth(), 450);
    EXPECT_EQ(component->getHeight(), 330);
}

// The usual "containersizechange" of a box holding a view: the edges the
// model follows reach the container's, less the box's place; the others
// keep the box's size, which the box takes as its patching size.
TEST_F(DataViewComponentTest, TheContainerSizeChangeFollowsTheAskedEdges)
{
    struct Case {
        long right, bottom;
        double width, height;
    } cases[] = {{1, 1, 490, 390}, {1, 0, 490, 200}, {0, 1, 300, 390}, {0, 0, 300, 200}};
    for (const Case &c : cases) {
        t_size was{300, 200};
        jbox_set_patching_size(box, &was);
        double w = -1, h = -1;
        EXPECT_EQ(jdataview_containersizechange(box, &w, &h, c.right, c.bottom, 500, 400), 1);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        t_size now{};
        jbox_get_patching_size(box, &now);
        EXPECT_EQ(now.width, c.width);
        EXPECT_EQ(now.height, c.height);
    }
    double w = 0, h = 0;
    EXPECT_EQ(jdataview_containersizechange(nullptr, &w, &h, 1, 1, 500, 400), 0);
}

TEST_F(DataViewComponentTest, SelectionSurvivesClosingAnotherSection)
{
    jdataview_setcanselectmultiple(dv, 1);
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    rows(3);
    t_jdv_section *second = jdataview_newsection(dv, "second", nullptr, nullptr, 1, 1);
    rows(2, second);
    DataViewComponent *view = show();
    ASSERT_NE(view, nullptr);
    HierarchicalTableListBox *list = view->getList();
    EXPECT_EQ(list->getNumRows(), 6) << "3 rows, a header, 2 rows";
    list->selectRow(1, false, true);
    list->selectRow(2, false, false);
    void **sel = jdataview_getselectedrows(dv);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(rownum(sel[0]), 2u);
    EXPECT_EQ(rownum(sel[1]), 3u);
    EXPECT_EQ(sel[2], nullptr);
    sysmem_freeptr(sel);
    jdataview_section_setopen(dv, second, 0);
    EXPECT_EQ(list->getNumRows(), 4);
    // The first list row is selected again, then the rows still shown.
    EXPECT_TRUE(list->isRowSelected(0));
    EXPECT_TRUE(list->isRowSelected(1));
    EXPECT_TRUE(list->isRowSelected(2));
    EXPECT_EQ(jdataview_selectedrowcount(dv), 3);
    jdataview_selectcellinview(dv, nullptr, gensym("name"), rowid(3));
    EXPECT_EQ(jdataview_selectedrowcount(dv), 1);
    EXPECT_EQ(client->heard->back(), "selected name 3");
    jdataview_deleteselectedrows(dv);
    EXPECT_EQ(jdataview_getnumrows(dv), 4);
    EXPECT_EQ(jdataview_selectedrowcount(dv), 0);
}

// Clicks with Shift extend the selection and with Ctrl add to it when the
// model allows several rows; the client hears the last row selected, and
// that nothing is when the selection empties. One row only otherwise.
// A plug-in asks for several rows through the model's attribute, the
// program's own parts by the call.
TEST_F(DataViewComponentTest, ShiftAndCtrlExtendTheSelectionOnlyWhenSeveralRowsAreAllowed)
{
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    rows(6);
    DataViewComponent *view = show();
    ASSERT_NE(view, nullptr);
    HierarchicalTableListBox *list = view->getList();
    struct Case {
        bool byattribute;
        long multiple;
        long expected;
    } cases[] = {{false, 0, 1}, {false, 1, 4}, {true, 0, 1}, {true, 1, 4}, {true, 1, 4}};
    for (const Case &c : cases) {
        if (c.byattribute)
            EXPECT_EQ(object_attr_setlong(dv, gensym("canselectmultiple"), c.multiple), KIV_ERR_NONE);
        else
            jdataview_setcanselectmultiple(dv, c.multiple);
        EXPECT_EQ(object_attr_getlong(dv, gensym("canselectmultiple")), c.multiple);
        client->heard->clear();
        list->selectRow(0);
        list->selectRowsBasedOnModifierKeys(2, juce::ModifierKeys::shiftModifier, false);
        list->selectRowsBasedOnModifierKeys(4, juce::ModifierKeys::ctrlModifier, false);
        EXPECT_EQ(jdataview_selectedrowcount(dv), c.expected) << c.multiple;
        ASSERT_FALSE(client->heard->empty());
        EXPECT_EQ(client->heard->back(), "selectedrow 5") << c.multiple;
    }
    list->deselectAllRows();
    EXPECT_EQ(client->heard->back(), "unselected");
}

// The model's font is the system font by its own name, a face the toolkit
// opens: a name with spaces used to come quoted as script text does, which
// no face is called, and every character went to the fallback search.
TEST_F(DataViewComponentTest, TheDefaultFontIsTheSystemFaceItself)
{
    t_symbol *system = interface_preferences_getsystemfontname();
    ASSERT_NE(system, nullptr);
    ASSERT_NE(dv->fontname, nullptr);
    EXPECT_STREQ(dv->fontname->s_name, system->s_name);
    const auto face = [](const char *name) {
        juce::Typeface::Ptr t = juce::Font(juce::String::fromUTF8(name), 14.0f, juce::Font::plain).getTypefacePtr();
        return t ? t->getName() : juce::String();
    };
    EXPECT_EQ(face(dv->fontname->s_name), face(system->s_name));
    EXPECT_FALSE(face(dv->fontname->s_name).containsChar('"'));
}

TEST_F(DataViewComponentTest, AModelFreedUnderItsViewsLeavesThemDetached)
{
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    rows(3);
    DataViewComponent *view = show();
    ASSERT_NE(view, nullptr);
    attach();
    object_free(dv);
    dv = nullptr;
    EXPECT_EQ(view->getDataView(), nullptr);
    const juce::Image image = snapshot(view);
    EXPECT_EQ(image.getPixelAt(150, 100), juce::Colours::white);
    view->handleNotification(nullptr, gensym("numrowschanged"), nullptr);
    EXPECT_EQ(view->getSelection(), nullptr);
}

// The box deleted while two views show it: its components go, each
// leaving the model's views; the model keeps working without them.
TEST_F(DataViewComponentTest, ABoxDeletedWhileShownTakesItsViewsOutOfTheModel)
{
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    rows(3);
    ASSERT_NE(show(), nullptr);
    ASSERT_NE(show(), nullptr);
    EXPECT_EQ(linklist_getsize(dv->views), 2);
    jpatcher_deleteobj(p, box);
    box = nullptr;
    EXPECT_EQ(linklist_getsize(dv->views), 0);
    jdataview_redrawcolumn(dv, gensym("name"));
    jdataview_redrawrow(dv, rowid(2));
    jdataview_sortcolumn(dv, gensym("name"), 0);
    serve();
    EXPECT_EQ(dv->pendingsort, jdataview_getnamedcolumn(dv, gensym("name")));
    EXPECT_EQ(jdataview_getselectedrows(dv), nullptr);
}

class DataViewPaint : public DataViewComponentTest {
protected:
    DataViewComponent *painted(int n)
    {
        t_jcolumn *col = jdataview_addcolumn(dv, gensym("name"), nullptr);
        jcolumn_setmaxwidth(col, 200);
        jcolumn_setwidth(col, 100);
        t_jrgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
        jdataview_setrowcolor1(dv, &red);
        jdataview_setrowcolor2(dv, &green);
        jdataview_setselectcolor(dv, &blue);
        for (int i = 1; i <= n; ++i)
            (*client->names)[i] = "";
        rows(n);
        for (int i = 1; i <= n; ++i)
            (*client->names)[i] = "";
        return show();
    }
    static constexpr int kHeader = 22;
};

TEST_F(DataViewPaint, RowInsetsBandAndWhiteLines)
{
    jdataview_setrowinset(dv, 2, 5);
    DataViewComponent *view = painted(3);
    ASSERT_NE(view, nullptr);
    juce::Image image = snapshot(view);
    const int x = 150;  // right of the column: no grid line, no text
    struct Pixel {
        int y;
        juce::Colour expected;
    } unselected[] = {{0, juce::Colours::white}, {2, juce::Colours::lime}, {12, juce::Colours::lime},
                      {17, juce::Colours::white}};
    for (const Pixel &px : unselected)
        EXPECT_EQ(image.getPixelAt(x, kHeader + px.y), px.expected) << "row 0, y " << px.y;
    EXPECT_EQ(image.getPixelAt(x, kHeader + 1).getAlpha(), 0) << "between the line and the band";
    EXPECT_EQ(image.getPixelAt(x, kHeader + 13).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(x, kHeader + 18 + 5), juce::Colours::red) << "the second row: colour 1";
    // Selected, without the keyboard focus: the band alone, at half alpha.
    view->getList()->selectRow(0);
    image = snapshot(view);
    const juce::Colour sel = image.getPixelAt(x, kHeader + 5);
    EXPECT_NEAR(sel.getBlue(), 255, 3);
    EXPECT_NEAR(sel.getAlpha(), 128, 1);
    EXPECT_EQ(image.getPixelAt(x, kHeader + 0).getAlpha(), 0) << "no white line on a selected row";
    EXPECT_EQ(image.getPixelAt(x, kHeader + 17).getAlpha(), 0);
}

TEST_F(DataViewPaint, GridLinesAndStripesBelowTheRows)
{
    DataViewComponent *view = painted(3);
    ASSERT_NE(view, nullptr);
    const juce::Image image = snapshot(view);
    const int y = kHeader + 9;
    EXPECT_EQ(image.getPixelAt(50, y), juce::Colours::lime);
    const juce::Colour grid = image.getPixelAt(99, y);
    EXPECT_NEAR(grid.getRed(), 51, 2) << "white at alpha 0.2 over the row";
    EXPECT_EQ(grid.getGreen(), 255);
    EXPECT_EQ(image.getPixelAt(100, y), juce::Colours::lime);
    // After three rows (0, 1, 2) the first stripe below is row 3: colour 1.
    const int below = kHeader + 3 * 18;
    EXPECT_EQ(image.getPixelAt(150, below + 2), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(150, below + 18 + 2), juce::Colours::lime);
}

TEST_F(DataViewPaint, ColourComponentsThatAreNoNumbersCountAsZero)
{
    const double nan = std::nan("");
    struct Case {
        t_jrgba in;
        juce::Colour out;
    } cases[] = {
        {{nan, 0, 1, 1}, juce::Colour(juce::uint8(0), juce::uint8(0), juce::uint8(255), juce::uint8(255))},
        {{2, -1, 0.5, nan}, juce::Colour(juce::uint8(255), juce::uint8(0), juce::uint8(128), juce::uint8(0))},
        {{0.2, 0.4, 0.6, 0.8}, juce::Colour(juce::uint8(51), juce::uint8(102), juce::uint8(153), juce::uint8(204))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DataViewComponent::toColour(c.in), c.out) << c.in.red << " " << c.in.alpha;
    DataViewComponent *view = painted(1);
    ASSERT_NE(view, nullptr);
    t_jrgba odd{nan, nan, 1, 1};
    jdataview_setrowcolor1(dv, &odd);
    EXPECT_EQ(snapshot(view).getPixelAt(150, kHeader + 18 + 2), juce::Colours::blue);
}

// A column the client paints itself: its painting fills the cell through
// the patcher view's drawing context, and the grid line still lies over it.
TEST_F(DataViewPaint, TheClientPaintsACellAndTheGridLineStaysOverIt)
{
    DataViewComponent *view = painted(2);
    ASSERT_NE(view, nullptr);
    jcolumn_setcustompaint(jdataview_getnamedcolumn(dv, gensym("name")), gensym("paintcell"));
    const juce::Image image = snapshot(view);
    ASSERT_FALSE(client->heard->empty());
    EXPECT_EQ(client->heard->front(), "paintcell 100x18");
    const int y = kHeader + 9;
    EXPECT_EQ(image.getPixelAt(50, y), juce::Colours::blue);
    const juce::Colour grid = image.getPixelAt(99, y);
    EXPECT_NEAR(grid.getRed(), 51, 2) << "white at alpha 0.2 over the client's blue";
    EXPECT_NEAR(grid.getBlue(), 255, 3);
    EXPECT_EQ(image.getPixelAt(150, y), juce::Colours::lime) << "the row right of the column";
    EXPECT_EQ(patcherview_get_jgraphics(view->getPatcherView()), nullptr) << "the context is cleared after";
}

// Other threads ask for redraws of rows, cells and columns while the main
// thread sorts, scrolls and serves the queues.
TEST_F(DataViewComponentTest, RedrawsFromManyThreadsWhileTheMainThreadSortsAndScrolls)
{
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    jcolumn_setnumeric(jdataview_addcolumn(dv, gensym("num"), nullptr), 1);
    rows(200);
    t_jdv_section *second = jdataview_newsection(dv, "second", nullptr, nullptr, 1, 1);
    rows(50, second);
    DataViewComponent *view = show();
    ASSERT_NE(view, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            while (!stop.load()) {
                void *row = rowid(1 + rng() % 260);
                switch (rng() % 3) {
                case 0:
                    jdataview_redrawcell(dv, gensym("name"), row);
                    break;
                case 1:
                    jdataview_redrawrow(dv, row);
                    break;
                default:
                    jdataview_redrawcolumn(dv, gensym(rng() % 2 ? "num" : "nosuch"));
                }
            }
        });
    for (int i = 0; i < 40; ++i) {
        jdataview_sort(dv, gensym(i % 2 ? "num" : "name"), i % 3);
        view->getList()->setVerticalPosition((i % 10) / 10.0);
        view->getList()->updateContent();
        serve();
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();
    serve();
    EXPECT_EQ(jdataview_getnumrows(dv), 250);
}

}  // namespace
