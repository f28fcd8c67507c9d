// The toolbar item factory without a display: the definition a toolbar
// takes by group and position, the ids it offers and its default set with
// tokens and margins, the narrow spacer's and the margin's sizes, and
// definitions it cannot use.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/symbol.h"
#include "shell/menus/jmenubar.h"
#include "tests/ui/toolbars/toolbardefinition.h"
#include "ui/toolbars/PatcherToolbarItemFactory.h"

namespace {

// Symbols are interned, so one text gives one pointer, and the tests below compare names by
// comparing these pointers.
t_symbol *sym(const char *s) { return gensym(s); }

void define(const char *id, const std::vector<std::string> &names) { kivtest::define_toolbar(id, names); }

std::vector<int> ids(const juce::Array<int> &a) { return std::vector<int>(a.begin(), a.end()); }

// The toolkit member is declared before the toolbar because members are built in order and
// destroyed in reverse: JUCE is running before the toolbar exists and until after it is gone. The
// factories built in the tests keep to this one toolbar.
class ItemFactory : public testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI toolkit;
    juce::Toolbar toolbar;
};

TEST_F(ItemFactory, TheDefinitionComesFromTheGroupByPositionOrTheNameForTheBottom)
{
    define("tbtest_bottom", {"a", "b"});
    define("tbtest_top", {"c"});
    define("tbtest_left", {"d", "e", "f"});
    define("tbtest_plain", {"g", "h", "i", "j"});
    // The group stores ids in the order bottom, top, left, right. The last id is not defined in
    // this test, which separates a side that has a name but no items from a side that has no name
    // at all.
    jtoolbargroup_new(sym("tbtest_group"), sym("tbtest_bottom"), sym("tbtest_top"), sym("tbtest_left"),
                      sym("tbtest_missing"));
    struct Case {
        const char *name;
        int position;
        const char *definition;  // null: none
        int count;
    };
    const Case cases[] = {
        {"tbtest_group", TOOLBAR_BOTTOM, "tbtest_bottom", 2},
        {"tbtest_group", TOOLBAR_TOP, "tbtest_top", 1},
        {"tbtest_group", TOOLBAR_LEFT, "tbtest_left", 3},
        {"tbtest_group", TOOLBAR_RIGHT, "tbtest_missing", 0},  // named, not defined: no items
        {"tbtest_plain", TOOLBAR_BOTTOM, "tbtest_plain", 4},
        {"tbtest_plain", TOOLBAR_TOP, nullptr, 0},
        {"tbtest_plain", TOOLBAR_RIGHT, nullptr, 0},
        {"tbtest_nothing", TOOLBAR_BOTTOM, "tbtest_nothing", 0},
    };
    for (const Case &c : cases) {
        PatcherToolbarItemFactory f(&toolbar, sym(c.name), c.position);
        EXPECT_EQ(f.getToolbarName(), c.definition ? sym(c.definition) : nullptr) << c.name << " " << c.position;
        EXPECT_EQ(f.getNumItems(), c.count) << c.name << " " << c.position;
        // Items are counted from 1, so 0 and count + 1 are the two nearest misses. With a count of
        // 2, getItem(1) and getItem(2) answer and getItem(3) is null; with a count of 0 even
        // getItem(1) is null.
        EXPECT_EQ(f.getItem(0), nullptr);
        EXPECT_EQ(f.getItem(c.count + 1), nullptr);
        EXPECT_TRUE(!c.count || f.getItem(c.count)) << c.name << " " << c.position;
    }
    PatcherToolbarItemFactory none(&toolbar, nullptr, TOOLBAR_BOTTOM);
    EXPECT_EQ(none.getNumItems(), 0);
}

TEST_F(ItemFactory, IdsAreThePositionsTokensOnceAndMarginsOnVerticalToolbars)
{
    define("tbtest_tokens", {"lock", "-", "zoomin", ":", "-", "--", " ", "zoomout"});
    struct Case {
        int position;
        std::vector<int> all, defaults;
    };
    // Of the eight names, lock, zoomin and zoomout stand at 1, 3 and 8 and take those numbers as
    // ids, so tokens use up positions too. The full list gives each token once after the
    // positions, while the default set keeps the written order and so has -1 twice. The left
    // toolbar adds -101 once to the full list and at both ends of the default set.
    const Case cases[] = {
        {TOOLBAR_BOTTOM, {1, 3, 8, -1, -2, -3, -100}, {1, -1, 3, -100, -1, -3, -2, 8}},
        {TOOLBAR_LEFT, {1, 3, 8, -1, -2, -3, -100, -101}, {-101, 1, -1, 3, -100, -1, -3, -2, 8, -101}},
    };
    // All four sides share one definition, so any difference between the two cases comes from the
    // position alone.
    jtoolbargroup_new(sym("tbtest_tokengroup"), sym("tbtest_tokens"), sym("tbtest_tokens"), sym("tbtest_tokens"),
                      sym("tbtest_tokens"));
    for (const Case &c : cases) {
        PatcherToolbarItemFactory f(&toolbar, sym("tbtest_tokengroup"), c.position);
        juce::Array<int> all, defaults;
        f.getAllToolbarItemIds(all);
        f.getDefaultItemSet(defaults);
        EXPECT_EQ(ids(all), c.all) << c.position;
        EXPECT_EQ(ids(defaults), c.defaults) << c.position;
    }
    // No items: no default set, not even margins; a vertical toolbar still
    // offers its margin.
    PatcherToolbarItemFactory empty(&toolbar, sym("tbtest_tokengroup_none"), TOOLBAR_LEFT);
    juce::Array<int> all, defaults;
    empty.getAllToolbarItemIds(all);
    empty.getDefaultItemSet(defaults);
    EXPECT_TRUE(defaults.isEmpty());
    EXPECT_EQ(ids(all), std::vector<int>{-101});
}

TEST_F(ItemFactory, TheNarrowSpacerIsAQuarterRoundedToEvenAndTheMarginSquare)
{
    struct Case {
        int thickness;
        bool palette;
        int preferred, minimum;
    };
    // On a toolbar the size is a quarter with halves going to the even number: 38 / 4 = 9.5 gives
    // 10, but 10 / 4 = 2.5 gives 2. In the palette it is half, cut down, so 35 gives 17. The
    // minimum is 4 unless the preferred size is smaller.
    const Case cases[] = {
        {34, false, 8, 4},   // 8.5 rounds to even
        {30, false, 8, 4},   // 7.5 rounds to even
        {29, false, 7, 4},
        {38, false, 10, 4},  // 9.5
        {10, false, 2, 2},   // 2.5: smaller than 4
        {0, false, 0, 0},
        {34, true, 17, 4},
        {35, true, 17, 4},
    };
    for (const Case &c : cases) {
        // Starting at -1 makes an output that was not written fail, even in the row where all the
        // sizes are 0.
        int p = -1, mn = -1, mx = -1;
        PatcherToolbarItemFactory::Spacer::sizesFor(c.thickness, c.palette, p, mn, mx);
        EXPECT_EQ(p, c.preferred) << c.thickness << " " << c.palette;
        EXPECT_EQ(mx, c.preferred) << c.thickness << " " << c.palette;
        EXPECT_EQ(mn, c.minimum) << c.thickness << " " << c.palette;
    }
    define("tbtest_spaced", {":"});
    PatcherToolbarItemFactory f(&toolbar, sym("tbtest_spaced"), TOOLBAR_BOTTOM);
    std::unique_ptr<juce::ToolbarItemComponent> spacer(f.createItem(PatcherToolbarItemFactory::narrowSpacerId));
    ASSERT_NE(spacer, nullptr);
    int p = 0, mn = 0, mx = 0;
    EXPECT_TRUE(spacer->getToolbarItemSizes(34, false, p, mn, mx));
    EXPECT_EQ(p, 8);
    // A vertical toolbar's thickness is its width, here 34. The margin below is asked with 20 and
    // still answers 34, so its size comes from the toolbar and not from the argument.
    toolbar.setBounds(0, 0, 34, 400);
    toolbar.setVertical(true);
    std::unique_ptr<juce::ToolbarItemComponent> margin(f.createItem(PatcherToolbarItemFactory::marginId));
    ASSERT_NE(margin, nullptr);
    EXPECT_EQ(margin->getItemId(), -101);
    EXPECT_EQ(margin->getName(), juce::String("margin"));
    EXPECT_TRUE(margin->getToolbarItemSizes(20, true, p, mn, mx));
    EXPECT_EQ(p, 34);
    EXPECT_EQ(mn, 34);
    EXPECT_EQ(mx, 34);
    EXPECT_EQ(f.createItem(-55), nullptr);
    EXPECT_EQ(f.createItem(-1), nullptr) << "the toolkit makes its own separators";
}

TEST_F(ItemFactory, AThousandItemsOfUnknownNamesAreKeptInOrder)
{
    std::vector<std::string> names;
    // Multiples of 7 become separators, so index 0 is one. Index 499 is not (7 * 71 = 497), and
    // its item has the id 500; index 999 is not either, which makes the last default id 1000.
    for (int i = 0; i < 1000; ++i)
        names.push_back(i % 7 == 0 ? "-" : "tbtest_unknown_" + std::to_string(i));
    define("tbtest_thousand", names);
    PatcherToolbarItemFactory f(&toolbar, sym("tbtest_thousand"), TOOLBAR_BOTTOM);
    ASSERT_EQ(f.getNumItems(), 1000);
    juce::Array<int> defaults;
    f.getDefaultItemSet(defaults);
    ASSERT_EQ(defaults.size(), 1000);
    EXPECT_EQ(defaults[0], -1);
    EXPECT_EQ(defaults[999], 1000);
    EXPECT_EQ(f.getItem(500)->name, sym("tbtest_unknown_499"));
}

}  // namespace

namespace {

// A definition given again under its id replaces the old one for new
// toolbars, while a toolbar built from the old one keeps reading its items
// (the address checker catches a freed item here).
TEST_F(ItemFactory, ADefinitionGivenAgainLeavesTheItemsOfBuiltToolbarsIntact)
{
    define("tbtest_again", {"first_a", "first_b"});
    PatcherToolbarItemFactory built(&toolbar, sym("tbtest_again"), TOOLBAR_BOTTOM);
    define("tbtest_again", {"second_a"});
    ASSERT_EQ(built.getNumItems(), 2);
    EXPECT_EQ(jtoolbaritem_getname(built.getItem(1)), sym("first_a"));
    EXPECT_EQ(jtoolbaritem_getname(built.getItem(2)), sym("first_b"));
    // The name is looked up when a factory is constructed, so this one finds the second definition
    // while the earlier one keeps both items of the first.
    PatcherToolbarItemFactory fresh(&toolbar, sym("tbtest_again"), TOOLBAR_BOTTOM);
    ASSERT_EQ(fresh.getNumItems(), 1);
    EXPECT_EQ(jtoolbaritem_getname(fresh.getItem(1)), sym("second_a"));
}

}  // namespace
