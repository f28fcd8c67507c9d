// The console viewer box without a view: its row colours by kind and
// stripe, what a box on a private console lists from its inlet, its
// filters, the context menu's items and actions, saving the shown rows as
// text, and the console preferences' refusals.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/sysmem.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/rect.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/console/console_fixture.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivviewerbox.h"
#include "ui/console/kivwindowcontroller.h"

namespace kivtest {
namespace {

// Adds a GUI toolkit and an empty patcher to the console fixture, since a viewer box is made
// inside a patcher. Boxes from make() belong to that patcher, so the tests do not free them one by
// one.
class ViewerBox : public Console {
protected:
    void SetUp() override
    {
        Console::SetUp();
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher, nullptr);
    }
    // The reverse of SetUp: the patcher goes first, while everything that Console::SetUp prepared
    // still stands.
    void TearDown() override
    {
        object_free(patcher);
        Console::TearDown();
    }
    // Makes a box through its text description and returns the viewer behind it. With global false
    // the box gets a console of its own; with true it shows the one from kivwindow_global(). The
    // caller checks for null before use.
    t_kivviewerbox *make(bool global)
    {
        t_object *box = newobject_sprintf(patcher, "@kivclass kivviewer @patching_rect 0 0 300 200 @globalkivwindow %d",
                                          global ? 1 : 0);
        return kivviewerbox_of(box);
    }
    // Reads the colour back through the attribute, so an expectation follows whatever was set
    // last. The array starts at zero, so an attribute that is not written reads as all zeros.
    t_jrgba colour(t_kivviewerbox *x, const char *attr)
    {
        double v[4] = {};
        object_attr_getdouble_array(x, gensym(attr), 4, v);
        return {v[0], v[1], v[2], v[3]};
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the toolkit is
    // there for the whole life of the patcher and its boxes.
    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
};

// Exact comparison without a tolerance: both sides should be the same stored attribute value, not
// two results of a calculation.
bool same(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

TEST_F(ViewerBox, RowsTakeTheirColoursByKindAndStripe)
{
    t_kivviewerbox *x = make(false);
    ASSERT_NE(x, nullptr);
    t_object *console = kivviewerbox_console(x);
    ASSERT_NE(console, kivwindow_global()) << "a private console";
    // Kinds 0 to 3 twice over put each kind on rows of one parity only: kind 1 lands on rows 1 and
    // 5, kind 2 on rows 2 and 6. The other parity needs the second set of rows below.
    for (long kind : {0L, 1L, 2L, 3L, 0L, 1L, 2L, 3L})
        kivwindow_poststring(console, nullptr, kind, 7, "row");
    // Posts wait in a queue until drained; only then does updateData find them as rows of the
    // console.
    console_drain(console);
    KivWindowEventViewerModel *list = kivviewerbox_model(x);
    list->updateData();
    ASSERT_EQ(list->shownRows().size(), 8u);
    // The attributes must differ for the table to tell them apart.
    const char *const names[] = {"bgcolor", "stripe2", "errorbg1", "errorbg2", "warnbg1", "warnbg2",
                                 "errortext", "warntext", "bugtext", "posttext", "postobject", "hilitetext"};
    for (size_t i = 0; i < std::size(names); ++i) {
        // Red runs from 0.01 for bgcolor to 0.12 for hilitetext, so a mixed-up attribute shows.
        // Passing the address of red relies on the four components lying next to each other as
        // doubles.
        const t_jrgba c = {0.01 * static_cast<double>(i + 1), 0.5, 0.5, 1};
        object_attr_setdouble_array(x, gensym(names[i]), 4, &c.red);
    }
    struct Case {
        long row;
        const char *background, *text, *name;
    };
    // Even rows take the first background of a pair and odd rows the second. Row 5 is kind 1 and
    // odd, so it expects errorbg2. Kind 3 shares the warning backgrounds but has its own text
    // colour, and only kind 0 draws the name in a colour different from the text.
    const Case cases[] = {
        {0, "bgcolor", "posttext", "postobject"}, {1, "errorbg2", "errortext", "errortext"},
        {2, "warnbg1", "warntext", "warntext"},   {3, "warnbg2", "bugtext", "bugtext"},
        {4, "bgcolor", "posttext", "postobject"}, {5, "errorbg2", "errortext", "errortext"},
        {6, "warnbg1", "warntext", "warntext"},   {7, "warnbg2", "bugtext", "bugtext"},
        {8, "bgcolor", "posttext", "postobject"},  // beyond the rows: kind 0
        {9, "stripe2", "posttext", "postobject"},
    };
    for (const Case &c : cases) {
        t_jrgba bg{}, text{}, name{}, hilite{};
        // The row number itself travels in the pointer argument; nothing is pointed to. The colour
        // comes back through the last argument.
        object_method(x, gensym("background"), reinterpret_cast<void *>(c.row), &bg);
        object_method(x, gensym("textcolor"), reinterpret_cast<void *>(c.row), &text);
        object_method(x, gensym("name_textcolor"), reinterpret_cast<void *>(c.row), &name, &hilite);
        EXPECT_TRUE(same(bg, colour(x, c.background))) << c.row;
        EXPECT_TRUE(same(text, colour(x, c.text))) << c.row;
        EXPECT_TRUE(same(name, colour(x, c.name))) << c.row;
        EXPECT_TRUE(same(hilite, colour(x, "hilitetext"))) << c.row;
    }
    // Odd even rows: row 0 of kind 1 and row 1 of kind 0 take the other
    // stripe of their kind.
    kivwindow_clear(console);
    // Row 0 is now kind 1 and even, giving errorbg1, and row 1 is kind 0 and odd, giving stripe2.
    // With the eight rows above, kinds 0 and 1 are then seen on both stripes.
    for (long kind : {1L, 0L})
        kivwindow_poststring(console, nullptr, kind, 7, "row");
    console_drain(console);
    list->updateData();
    t_jrgba bg{};
    object_method(x, gensym("background"), reinterpret_cast<void *>(0), &bg);
    EXPECT_TRUE(same(bg, colour(x, "errorbg1")));
    object_method(x, gensym("background"), reinterpret_cast<void *>(1), &bg);
    EXPECT_TRUE(same(bg, colour(x, "stripe2")));
}

TEST_F(ViewerBox, APrivateConsoleListsWhatItsInletReceives)
{
    t_kivviewerbox *x = make(false);
    ASSERT_NE(x, nullptr);
    t_object *console = kivviewerbox_console(x);
    EXPECT_EQ(kivwindow_getsize(console), 0) << "starts empty";
    object_method(x, gensym("bang"));
    object_method_long(x, gensym("int"), 7, nullptr);
    object_method_double(x, gensym("float"), 2.5, nullptr);
    t_atom av[2];
    atom_setlong(av, 1);
    atom_setsym(av + 1, gensym("two"));
    // The same two atoms go in twice: as a list they read "1 two", while under another message
    // name that name comes first, "hello 1 two". Numbers likewise appear without "int" or "float".
    object_method_typed(x, gensym("list"), 2, av, nullptr);
    object_method_typed(x, gensym("hello"), 2, av, nullptr);
    object_method_typed(x, gensym("alone"), 0, nullptr, nullptr);
    console_drain(console);
    EXPECT_EQ(console_texts(console), (std::vector<std::string>{"bang", "7", "2.5", "1 two", "hello 1 two", "alone"}));
    // The fixture's model is the global console, so an empty list here proves that the private box
    // kept its input to itself.
    EXPECT_TRUE(console_texts(model).empty()) << "nothing reaches the global console";
    EXPECT_EQ(kivviewerbox_console(make(true)), kivwindow_global());
}

TEST_F(ViewerBox, FiltersRebuildTheListAndTheContextMenuActsOnShownRowsOnly)
{
    t_kivviewerbox *x = make(true);
    ASSERT_NE(x, nullptr);
    t_poster *a = poster_new("a");
    t_poster *b = poster_new("b");
    // Four rows for the filters to tell apart: two from a, one of them the only error, one from b,
    // and one without an object.
    object_post(&a->ob, "a one");
    object_error(&a->ob, "a two");
    object_post(&b->ob, "b one");
    post("plain");
    console_drain(model);
    KivWindowEventViewerModel *list = kivviewerbox_model(x);
    list->incrementalUpdate();
    ASSERT_EQ(list->shownRows().size(), 4u);

    kivviewerbox_textfilter(x, "/^a/");
    EXPECT_EQ(list->shownRows().size(), 2u) << "an expression on the name";
    // An empty filter lets every row through again, so the count that follows comes from the
    // errors switch alone.
    kivviewerbox_textfilter(x, "");
    kivviewerbox_showonlyerrors(x, 1);
    EXPECT_EQ(list->shownRows().size(), 1u);
    // The viewer's own verdict on a single row: 1 means it passes the filters now in force.
    EXPECT_EQ(object_method(x, gensym("performfilter"), list->shownRows()[0]), reinterpret_cast<void *>(1));
    kivviewerbox_showonlyerrors(x, 0);
    ASSERT_EQ(list->shownRows().size(), 4u);

    using Items = std::vector<std::pair<int, std::string>>;
    // The numbers are the choices that kivviewerbox_contextchoose takes. Number 2 is absent from
    // the list when nothing is selected.
    const Items withobject = {{1, "Show This Object"},
                              {3, "Filter By This Object"},
                              {4, "Copy All Output By This Object"},
                              {5, "Delete All Output By This Object"}};
    EXPECT_EQ(kivviewerbox_contextitems(x, list->shownRows()[0]), withobject);
    // Row 3 is "plain", posted without an object, so none of the object items apply and the menu
    // is empty.
    EXPECT_EQ(kivviewerbox_contextitems(x, list->shownRows()[3]), Items{}) << "no object, nothing selected";

    // Deleting all output of a shown only among the shown rows.
    kivviewerbox_textfilter(x, "one");
    // "one" matches "a one" and "b one". The row "a two" also belongs to a, but is hidden while
    // the choice is made.
    ASSERT_EQ(list->shownRows().size(), 2u);
    Postrow *row = list->shownRows()[0];
    // Choice 5 on a row of a removes "a one" and leaves the hidden "a two" in the console, so a
    // filter narrows what the menu can delete.
    kivviewerbox_contextchoose(x, row, 5);
    EXPECT_EQ(console_texts(model), (std::vector<std::string>{"a two", "b one", "plain"}));
    EXPECT_EQ(list->shownRows().size(), 1u) << "the console's clear rebuilt the list";
    list = nullptr;
    object_free(a);
    object_free(b);
}

TEST_F(ViewerBox, SavingWritesTheShownRowsAsText)
{
    TempTree tree;
    post("first");
    object_warn(nullptr, "second");
    // Two bytes of UTF-8 for one accented letter; they have to arrive in the file unchanged.
    post("caf\xC3\xA9");
    console_drain(model);
    t_object *controller = kivwindowcontroller_make(true);
    ASSERT_NE(kivwindowcontroller_of(controller), nullptr);
    t_object *console = kivwindowcontroller_patcher(controller);
    ASSERT_NE(console, nullptr);
    // The viewer is found by its name in the controller's patcher. It lists the rows posted to the
    // global console above.
    t_kivviewerbox *x = kivviewerbox_of(jpatcher_getnamedbox(console, gensym("thekivviewer")));
    ASSERT_NE(x, nullptr);
    kivviewerbox_model(x)->updateData();
    // These rows have no object name, so the expression is matched against their text. "second"
    // fails it, which is how the saved file can show that hidden rows are left out.
    kivviewerbox_textfilter(x, "/^(first|caf)/");
    short path = 0;
    char name[KIV_PATH_CHARS] = {};
    const std::string folder = tree.make("saved");
    // An existing file gives path_frompathname something to resolve. Only the folder's path number
    // is used afterwards; the name it fills in is not.
    std::ofstream(folder + "/x.txt") << "x";
    ASSERT_EQ(path_frompathname((folder + "/x.txt").c_str(), &path, name), 0);
    // The short path number is widened to pointer size before it is passed as an argument. A null
    // result is the success value here.
    EXPECT_EQ(object_method(controller, gensym("saveto"), const_cast<char *>("console.txt"),
                            reinterpret_cast<void *>(static_cast<intptr_t>(path))),
              nullptr);
    // Binary mode keeps the line ends as written, so the comparison below is byte for byte.
    std::ifstream in(folder + "/console.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first\ncaf\xC3\xA9\n") << "the shown rows, UTF-8";
    EXPECT_STREQ(static_cast<const char *>(object_method(controller, gensym("getdefext"))), ".txt");
    EXPECT_EQ(reinterpret_cast<intptr_t>(object_method(controller, gensym("getdeftype"))),
              static_cast<intptr_t>(fileformat_fourcc("TEXT")));
    // "Filter By This Object": one row, only that object's rows.
    t_poster *p = poster_new("p");
    object_post(&p->ob, "by p");
    console_drain(model);
    kivviewerbox_textfilter(x, "");
    // 3 is the number of "Filter By This Object" in the context menu. The controller answers by
    // adding a filter row bound to p.
    kivwindowcontroller_filter_helper(controller, 3, &p->ob);
    ASSERT_EQ(kivwindowcontroller_filterrows(kivwindowcontroller_of(controller)), 1);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is consoleposter");
    ASSERT_EQ(kivviewerbox_model(x)->shownRows().size(), 1u);
    EXPECT_STREQ(kivviewerbox_model(x)->shownRows()[0]->text, "by p");
    // The row's object goes: the row reads Any and filters nothing.
    object_free(p);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is Any");
    // The three early rows and "by p" are all listed: the freed object's row stays in the console,
    // and the filter no longer excludes the others.
    EXPECT_EQ(kivviewerbox_model(x)->shownRows().size(), 4u);
    object_free(console);
}

TEST_F(ViewerBox, ConsolePreferencesRefuseValuesBelowTheirMinimums)
{
    struct Case {
        double size;
        bool refused;
    };
    // The accepted size comes last, so the 14 read back below is the result of that one call.
    for (const Case &c : {Case{0, true}, Case{-3, true}, Case{14, false}})
        EXPECT_EQ(kivwindowcontroller_setfontsize(c.size) != 0, c.refused) << c.size;
    EXPECT_EQ(kivwindowcontroller_fontsize(), 14);
    EXPECT_NE(kivwindowcontroller_setfontname(gensym("")), 0);
    EXPECT_NE(kivwindowcontroller_setfontname(nullptr), 0);
    // Neither the empty nor the null name replaced the font name in force.
    EXPECT_STREQ(kivwindowcontroller_fontname()->s_name, "Arial");
    // A new font reaches the viewers on the global console.
    t_kivviewerbox *x = make(true);
    // Taken at size 14, before the change, so the check is that the existing viewer's font grows
    // without the box being made again.
    const float before = kivviewerbox_model(x)->getFont().getHeight();
    EXPECT_EQ(kivwindowcontroller_setfontsize(24), 0);
    EXPECT_GT(kivviewerbox_model(x)->getFont().getHeight(), before);
    // The size is a setting outside the box and the patcher, so freeing them would not undo the
    // 24.
    kivwindowcontroller_setfontsize(12);
    // The saved rectangle is never smaller than 100 by 100.
    double saved[4];
    // The rectangle is read first and put back at the end, since this test overwrites it.
    kivwindowcontroller_getrect(saved);
    // Width 20 and height 99.5 both come back as 100, while the left edge of 10 is kept. The
    // height just under the limit shows that fractions are not let through.
    const double tiny[4] = {10, 10, 20, 99.5};
    kivwindowcontroller_setrect(tiny);
    double r[4];
    kivwindowcontroller_getrect(r);
    EXPECT_EQ(r[0], 10);
    EXPECT_EQ(r[2], 100);
    EXPECT_EQ(r[3], 100);
    kivwindowcontroller_setrect(saved);
}

}  // namespace
}  // namespace kivtest
