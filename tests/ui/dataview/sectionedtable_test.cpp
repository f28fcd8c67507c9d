// The sectioned table: its layout and conversions (a closed section's rows
// convert to -1), the header component on the first visible column only,
// spanning the row, keys and selection reports, the show-more texts, the
// column menu's automatic widths, and the header row's pixels and clicks.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/ondisplay.h"
#include "tests/ui/dataview/sectionmodels.h"
#include "ui/dataview/HierarchicalTableListBox.h"
#include "ui/dataview/sectionlayout.h"

namespace {

using kivtest::Section;
using kivtest::TableModel;

juce::MouseEvent eventAt(juce::Component &c, float x, float y, int clicks = 1)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, juce::ModifierKeys(), 0.0f,
                            0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, clicks, false);
}

class SectionedTable : public testing::Test {
protected:
    void make(std::vector<Section> sections, int columns = 3)
    {
        model.sections = std::move(sections);
        table = std::make_unique<HierarchicalTableListBox>("table", &model);
        for (int c = 1; c <= columns; ++c)
            table->getHeader().addColumn("c" + juce::String(c), c, 80);
        table->setSize(400, 300);
        table->updateContent();
    }
    juce::ScopedJuceInitialiser_GUI toolkit;
    TableModel model;
    std::unique_ptr<HierarchicalTableListBox> table;
};

TEST_F(SectionedTable, LayoutAndConversions)
{
    make({{3, 0}});
    EXPECT_EQ(table->getNumRows(), 4);
    int flat = -5;
    table->sectionAndRowToRow(model.handle(0), 0, &flat);
    EXPECT_EQ(flat, 1);
    model.sections[0].open = false;
    table->updateContent();
    EXPECT_EQ(table->getNumRows(), 1);
    table->sectionAndRowToRow(model.handle(0), 0, &flat);
    EXPECT_EQ(flat, -1);
    Section stranger;
    table->sectionAndRowToRow(&stranger, 0, &flat);
    EXPECT_EQ(flat, 0);

    // The same walk as the list: a row of each kind, and one past the end.
    model.sections = {{2, 0, false}, {30, 10}};
    table->updateContent();
    ASSERT_EQ(table->getNumRows(), 2 + 1 + 10);
    EXPECT_EQ(kivtest::flat_rows(model.sections).size(), 13u);
    for (int r = 0; r < 13; ++r) {
        void *s = nullptr;
        int in = 0;
        bool header = false;
        table->rowToSectionAndRow(r, &s, &in, &header);
        const kivtest::FlatRow want = kivtest::flat_rows(model.sections)[static_cast<size_t>(r)];
        EXPECT_EQ(model.index(s), want.section);
        EXPECT_EQ(in, want.row);
        EXPECT_EQ(header, want.header);
    }
    void *s = &model;
    int in = 9;
    table->rowToSectionAndRow(13, &s, &in, nullptr);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(in, 9);
}

// More rows than an int counts: the row just past the first INT_MAX is
// past the end, as the list has it.
// Asked of the layout itself: a table of that many rows is taller than the
// toolkit's list can lay out.
TEST_F(SectionedTable, RowsBeyondAnIntEndAtTheLastCountedRow)
{
    model.sections = {{1 << 30, 0}, {1 << 30, 0}};
    ASSERT_EQ(sectionlayout::numRows(model), INT_MAX);
    void *s = nullptr;
    sectionlayout::rowToSectionAndRow(model, INT_MAX - 1, &s, nullptr, nullptr);
    EXPECT_EQ(model.index(s), 1);
    s = &model;
    int in = 9;
    bool header = true;
    sectionlayout::rowToSectionAndRow(model, INT_MAX, &s, &in, &header);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(in, 9);
    EXPECT_FALSE(header);
}

TEST_F(SectionedTable, ShowMoreTexts)
{
    make({{30, 10}, {5, 10}, {5, 0}});
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.handle(0)), "Show 20 More");
    EXPECT_EQ(model.sectionShowsMoreOrLess(model.handle(0)), 1);
    model.sections[0].all = true;
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.handle(0)), "Show First 10 Results");
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.handle(1)), "Show 0 More");
    EXPECT_EQ(model.sectionShowsMoreOrLess(model.handle(1)), 0);
    EXPECT_EQ(model.sectionShowsMoreOrLess(model.handle(2)), 0);
    // Counts far apart do not overflow: a negative default count hides
    // every row, a negative row count has none to hide.
    model.sections[2] = {2000000000, -2000000000};
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.handle(2)), "Show 2000000000 More");
    model.sections[2] = {-5, 3};
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.handle(2)), "Show 0 More");
}

TEST_F(SectionedTable, OneHeaderComponentSpansTheRow)
{
    make({{2, 0}, {2, 0}});
    // The header row's first column holds the header, the others none.
    auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(table->getCellComponent(1, 0));
    ASSERT_NE(header, nullptr);
    auto isHeader = [&](int column, int row) {
        return dynamic_cast<HTLBSectionHeaderComponent *>(table->getCellComponent(column, row)) != nullptr;
    };
    EXPECT_FALSE(isHeader(2, 0));
    EXPECT_FALSE(isHeader(3, 0));
    EXPECT_EQ(header->getWidth(), table->getWidth());
    EXPECT_EQ(header->getRow(), 0);
    EXPECT_EQ(header->getSection(), model.handle(0));

    // With the first column hidden, the header moves to the next one.
    table->getHeader().setColumnVisible(1, false);
    table->updateContent();
    table->repaint();
    EXPECT_TRUE(isHeader(2, 0));
    EXPECT_FALSE(isHeader(3, 0));

    // A header row that becomes an item row loses its header component.
    model.sections[0].header = false;
    table->updateContent();
    EXPECT_FALSE(isHeader(2, 0));
    EXPECT_TRUE(isHeader(2, 2));
}

TEST_F(SectionedTable, KeysAndSelectionReports)
{
    make({{2, 0}, {2, 0}});
    // Delete with nothing selected: the model hears the key.
    EXPECT_TRUE(table->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(model.log.last(), "nothing " + std::to_string(juce::KeyPress::deleteKey));
    table->deleteKeyPressed(-1);
    EXPECT_EQ(model.log.last(), "nothing " + std::to_string(juce::KeyPress::deleteKey));

    // Selecting a header reports no selected item; Return on it passes -1.
    table->selectRow(3);
    EXPECT_EQ(model.log.last(), "unselected");
    EXPECT_TRUE(table->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(model.log.last(), "return 1 -1");
    table->selectRow(4);
    EXPECT_EQ(model.log.last(), "selected 1 0");
    EXPECT_TRUE(table->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(model.log.last(), "delete 1 0");
    table->deselectAllRows();
    EXPECT_EQ(model.log.last(), "unselected");

    // With both flags off the arrows stop at the ends.
    model.selectionIsCircular = false;
    table->selectRow(5);
    EXPECT_TRUE(table->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(table->getSelectedRow(), 5);
    table->selectNext();
    EXPECT_EQ(table->getSelectedRow(), 5);
    table->selectRow(1);
    table->selectPrevious();
    EXPECT_EQ(table->getSelectedRow(), 1);
    table->selectNext();
    EXPECT_EQ(table->getSelectedRow(), 2);
    table->selectNext();
    EXPECT_EQ(table->getSelectedRow(), 4);
}

TEST_F(SectionedTable, OnlyUnselectableHeadersMoveNowhere)
{
    for (bool circular : {false, true})
        for (bool top : {false, true}) {
            make({{0, 0}, {0, 0}, {0, 0}});
            model.selectionIsCircular = circular;
            model.topIsSelectable = top;
            table->selectNext();
            table->selectPrevious();
            EXPECT_EQ(table->getSelectedRow(), -1);
            EXPECT_FALSE(model.log.has("top") && !top);
        }
}

TEST_F(SectionedTable, DragAndSelectedRowsOfOneSection)
{
    make({{3, 0}, {5, 0}});
    table->setMultipleSelectionEnabled(true);
    table->selectRangeOfRows(6, 8);
    juce::SparseSet<int> rows;
    void *section = nullptr;
    table->getSelectedRowsAndSection(rows, &section);
    EXPECT_EQ(section, model.handle(1));
    ASSERT_EQ(rows.getNumRanges(), 1);
    EXPECT_EQ(rows.getRange(0), juce::Range<int>(1, 4));
}

TEST_F(SectionedTable, AutoSizeFromTheMenuFitsTheTable)
{
    make({{2, 0}, {2, 0}});
    juce::PopupMenu menu;
    table->getHeader().addMenuItems(menu, 2);
    std::vector<std::pair<int, juce::String>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.push_back({it.getItem().itemID, it.getItem().text});
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0], std::make_pair(0xf836743, juce::String("Auto-size this column")));
    EXPECT_EQ(items[1], std::make_pair(0xf836744, juce::String("Auto-size all columns")));
    EXPECT_TRUE(items[2].second.isEmpty()) << "a separator";

    // This column: the largest over the sections (column 2: 20 + 25).
    table->getHeader().reactToMenuItem(0xf836743, 2);
    EXPECT_EQ(table->getHeader().getColumnWidth(2), 45);
    // All: each sized to its content (35, 45, 55), then fitted to the width.
    table->getHeader().reactToMenuItem(0xf836744, 1);
    int total = 0;
    for (int c = 1; c <= 3; ++c)
        total += table->getHeader().getColumnWidth(c);
    EXPECT_NEAR(total, table->getVisibleRowWidth(), 1);
    EXPECT_LT(table->getHeader().getColumnWidth(1), table->getHeader().getColumnWidth(3));
    EXPECT_EQ(table->getColumnAutoSizeWidth(3), 55);

    table->setAutoSizeMenuOptionShown(false);
    juce::PopupMenu plain;
    table->getHeader().addMenuItems(plain, 2);
    for (juce::PopupMenu::MenuItemIterator it(plain); it.next();)
        EXPECT_NE(it.getItem().itemID, 0xf836743);
}

TEST_F(SectionedTable, ATableWithoutAModelIsEmpty)
{
    HierarchicalTableListBox empty("empty", nullptr);
    empty.getHeader().addColumn("c", 1, 80);
    empty.setSize(200, 100);
    empty.updateContent();
    EXPECT_EQ(empty.getNumRows(), 0);
    EXPECT_FALSE(empty.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    empty.selectNext();
    empty.selectPrevious();
    EXPECT_EQ(empty.getColumnAutoSizeWidth(1), 0);
    int flat = 3;
    empty.sectionAndRowToRow(nullptr, 0, &flat);
    EXPECT_EQ(flat, 0);
    juce::Image image(juce::Image::ARGB, 200, 100, true);
    juce::Graphics g(image);
    empty.paintEntireComponent(g, false);
}

// ---- The header row ---------------------------------------------------------------------------

constexpr kivtest::ImageTolerance kWithin2{2, 2.0};

bool isColour(const juce::Image &image, int x, int y, juce::Colour c)
{
    return kivtest::area_is(image, {x, y, 1, 1}, c, kWithin2);
}

int firstInk(const juce::Image &image, juce::Colour background, int from)
{
    for (int x = from; x < image.getWidth(); ++x)
        for (int y = 1; y < image.getHeight() - 1; ++y)
            if (!isColour(image, x, y, background))
                return x;
    return -1;
}

juce::Image paintHeader(HTLBSectionHeaderComponent &header)
{
    juce::Image image(juce::Image::ARGB, header.getWidth(), header.getHeight(), true);
    juce::Graphics g(image);
    header.paint(g);
    return image;
}

TEST_F(SectionedTable, HeaderPixels)
{
    make({{30, 10}});
    const int h = 24;
    HTLBSectionHeaderComponent header(0, table.get(), &model, model.handle(0), true);
    header.setSize(300, h);
    ASSERT_EQ(header.getWidth(), table->getWidth()) << "widened to the table";

    // Not selectable: the fill is the unselected one, the triangle and text
    // the selected field's colour.
    juce::Image image = paintHeader(header);
    EXPECT_TRUE(isColour(image, 3, 3, juce::Colours::lightgrey));
    EXPECT_TRUE(isColour(image, 13, 14, juce::Colours::darkblue)) << "open triangle, cy 12";
    EXPECT_TRUE(isColour(image, 13, 17, juce::Colours::lightgrey));
    const int start = firstInk(image, juce::Colours::lightgrey, 20);
    EXPECT_GE(start, 26);
    EXPECT_LE(start, 28);
    // The show-more text's start is kept: the width less the text's less 5.
    const juce::Font font(juce::Font(15.0f, juce::Font::bold));
    EXPECT_NEAR(header.getShowMoreX(), 400 - 5 - font.getStringWidth("Show 20 More"), 12);
    EXPECT_GT(header.getShowMoreX(), 250);

    // Selectable and selected: the selected fill; outlines in their colour.
    model.sections[0].selectable = true;
    model.outlineTop = model.outlineBottom = true;
    image = paintHeader(header);
    EXPECT_TRUE(isColour(image, 3, 3, juce::Colours::orange));
    EXPECT_TRUE(isColour(image, 50, 0, juce::Colours::red));
    EXPECT_TRUE(isColour(image, 50, h - 1, juce::Colours::red));

    // A gradient from row 1's colour brightened to row 2's darkened.
    model.gradient = true;
    model.outlineTop = model.outlineBottom = false;
    image = paintHeader(header);
    EXPECT_TRUE(isColour(image, 3, 0, juce::Colour(0xff406080).brighter(0.1f).interpolatedWith(
                                            juce::Colour(0xff80a0c0).darker(0.1f), 0.5f / h)));
    EXPECT_TRUE(isColour(image, 3, h - 1, juce::Colour(0xff406080).brighter(0.1f).interpolatedWith(
                                                juce::Colour(0xff80a0c0).darker(0.1f), (h - 0.5f) / h)));

    // An icon scaled into (26, 2, h - 4, h - 4); the name then at h + 32.
    model.gradient = false;
    model.sections[0].selectable = false;
    juce::Image icon(juce::Image::ARGB, 4, 4, false);
    icon.clear(icon.getBounds(), juce::Colours::green);
    model.headerIcon = icon;
    image = paintHeader(header);
    EXPECT_TRUE(kivtest::area_is(image, {27, 3, h - 6, h - 6}, juce::Colours::green, kWithin2));
    EXPECT_TRUE(isColour(image, 25, 12, juce::Colours::lightgrey));
    const int named = firstInk(image, juce::Colours::lightgrey, 26 + h - 4 + 1);
    EXPECT_GE(named, 56);
    EXPECT_LE(named, 58);

    // Closed: pointing right.
    model.sections[0].open = false;
    image = paintHeader(header);
    EXPECT_TRUE(isColour(image, 11, 12, juce::Colours::darkblue));
    EXPECT_TRUE(isColour(image, 13, 17, juce::Colours::lightgrey));
}

TEST_F(SectionedTable, HeaderClicks)
{
    make({{30, 10}, {2, 0}});
    ASSERT_EQ(table->getNumRows(), 1 + 10 + 1 + 2);
    // Before any paint the toggle starts at 0: any press right of the
    // triangle toggles show-all.
    {
        auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(table->getCellComponent(1, 0));
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->getShowMoreX(), 0);
        header->mouseDown(eventAt(*header, 18.0f, 5.0f));
    }
    EXPECT_TRUE(model.sections[0].all);
    EXPECT_EQ(model.log.last(), "showall 0");
    EXPECT_EQ(table->getNumRows(), 1 + 30 + 1 + 2);

    // Once painted, a press left of the toggle text does nothing.
    {
        auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(table->getCellComponent(1, 0));
        ASSERT_NE(header, nullptr);
        paintHeader(*header);
        ASSERT_GT(header->getShowMoreX(), 100);
        model.log.calls.clear();
        header->mouseDown(eventAt(*header, 60.0f, 5.0f));
        EXPECT_TRUE(model.log.calls.empty());
        header->mouseDown(eventAt(*header, 17.0f, 5.0f));
    }
    EXPECT_FALSE(model.sections[0].open);
    EXPECT_EQ(model.log.last(), "opening 0");
    EXPECT_EQ(table->getNumRows(), 1 + 1 + 2);

    // A double click anywhere toggles open; a section without a toggle
    // ignores presses right of the triangle.
    {
        auto *header = dynamic_cast<HTLBSectionHeaderComponent *>(table->getCellComponent(1, 1));
        ASSERT_NE(header, nullptr);
        model.log.calls.clear();
        header->mouseDown(eventAt(*header, 300.0f, 5.0f));
        EXPECT_TRUE(model.log.calls.empty());
        header->mouseDoubleClick(eventAt(*header, 300.0f, 5.0f, 2));
    }
    EXPECT_FALSE(model.sections[1].open);
    EXPECT_EQ(table->getNumRows(), 2);
}

}  // namespace
