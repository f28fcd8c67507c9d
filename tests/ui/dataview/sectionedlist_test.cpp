// The sectioned list box: its flat layout and conversions against the
// layout worked out row by row, moving the selection across sections and
// headers, clicks and keys on headers and rows (events made in process),
// and the pixels of header and item rows.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/ondisplay.h"
#include "tests/ui/dataview/sectionmodels.h"
#include "ui/dataview/HierarchicalListBox.h"
#include "ui/dataview/sectionlayout.h"

namespace {

using kivtest::FlatRow;
using kivtest::ListModel;
using kivtest::Section;

juce::MouseEvent eventAt(juce::Component &c, float x, float y, int clicks = 1)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, juce::ModifierKeys(), 0.0f,
                            0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, clicks, false);
}

// What the list box says of every flat row (and one past the end).
std::vector<FlatRow> converted(HierarchicalListBox &list, ListModel &model, int rows)
{
    std::vector<FlatRow> out;
    for (int r = 0; r < rows; ++r) {
        void *s = reinterpret_cast<void *>(1);
        int in = 12345;
        bool header = true;
        list.rowToSectionAndRow(r, &s, &in, &header);
        out.push_back({model.index(s), in, header});
    }
    return out;
}

struct LayoutCase {
    const char *what;
    std::vector<Section> sections;
};

class SectionedList : public testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI toolkit;
};

TEST_F(SectionedList, FlatLayoutAndConversionsBothWays)
{
    const std::vector<LayoutCase> cases = {
        {"no sections", {}},
        {"25 rows cut to 20", {{25, 20}}},
        {"25 rows showing all", {{25, 20, true, true, true}}},
        {"count 0 shows all", {{25, 0}}},
        {"count equal to the rows", {{20, 20}}},
        {"closed with header", {{5, 0, true, false}}},
        {"closed without header", {{5, 0, false, false}}},
        {"hidden header, open", {{3, 0, false, true}}},
        {"empty sections between", {{0, 0}, {2, 0, false}, {0, 0, false}, {3, 2}}},
        {"negative rows and counts", {{-4, 0}, {6, -3}, {2, 0}}},
        {"mixed", {{3, 0}, {40, 5, true, true}, {7, 5, false, true, true}, {1, 1, true, false}}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.what);
        ListModel model;
        model.sections = c.sections;
        HierarchicalListBox list("list", &model);
        const std::vector<FlatRow> expected = kivtest::flat_rows(c.sections);
        ASSERT_EQ(list.getNumRows(), static_cast<int>(expected.size()));
        EXPECT_EQ(converted(list, model, list.getNumRows()), expected);

        // Past the end: no section, no header, the row left as it was.
        for (int past : {list.getNumRows(), list.getNumRows() + 7, -1}) {
            void *s = &model;
            int in = 777;
            bool header = true;
            list.rowToSectionAndRow(past, &s, &in, &header);
            EXPECT_EQ(s, nullptr);
            EXPECT_FALSE(header);
            EXPECT_EQ(in, 777);
        }
        // And back: every shown row (and the header as -1) gives its flat row.
        for (int r = 0; r < static_cast<int>(expected.size()); ++r) {
            int flat = -99;
            list.sectionAndRowToRow(model.handle(expected[static_cast<size_t>(r)].section),
                                    expected[static_cast<size_t>(r)].row, &flat);
            EXPECT_EQ(flat, r);
        }
    }
}

// More rows than an int counts: the list holds the first INT_MAX of them,
// and the row just past those is past the end like any other.
// The rows past an int are asked of the layout itself: a list box of that
// many rows is taller than the toolkit's list can lay out.
TEST_F(SectionedList, RowsBeyondAnIntEndAtTheLastCountedRow)
{
    ListModel model;
    model.sections = {{1 << 30, 0}, {1 << 30, 0}};
    ASSERT_EQ(sectionlayout::numRows(model), INT_MAX);
    void *s = nullptr;
    int in = -7;
    bool header = true;
    sectionlayout::rowToSectionAndRow(model, INT_MAX - 1, &s, &in, &header);
    EXPECT_EQ(model.index(s), 1);
    EXPECT_EQ(in, (1 << 30) - 4);
    EXPECT_FALSE(header);
    s = &model;
    in = 777;
    header = true;
    sectionlayout::rowToSectionAndRow(model, INT_MAX, &s, &in, &header);
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(header);
    EXPECT_EQ(in, 777);
}

TEST_F(SectionedList, ConvertingBackAnswersClosedSectionsAndUnknownOnes)
{
    ListModel model;
    model.sections = {{3, 0}, {4, 0, true, false}, {2, 0}};
    HierarchicalListBox list("list", &model);
    // The closed section's header is row 4; its rows have rows of their
    // own number although they are not shown.
    int flat = -1;
    list.sectionAndRowToRow(model.handle(1), 2, &flat);
    EXPECT_EQ(flat, 4 + 1 + 2);
    Section stranger;
    list.sectionAndRowToRow(&stranger, 1, &flat);
    EXPECT_EQ(flat, 0);
}

TEST_F(SectionedList, AListWithoutAModelIsEmpty)
{
    HierarchicalListBox list("list", nullptr);
    EXPECT_EQ(list.getNumRows(), 0);
    list.selectNext();
    list.selectPrevious();
    EXPECT_EQ(list.getSelectedRow(), -1);
    juce::Image image(juce::Image::ARGB, 100, 20, true);
    juce::Graphics g(image);
    list.paintListBoxItem(0, g, 100, 20, false);
    EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
}

struct StepCase {
    const char *what;
    std::vector<Section> sections;
    bool circular, topSelectable, forwards;
    int from;      // selected flat row before, -1 none
    int expected;  // selected flat row after, -1 none
    bool top;      // topWasSelected told
};

TEST_F(SectionedList, MovingTheSelectionAcrossHeaders)
{
    // Rows: 0 header A, 1-2 A's rows, 3 header B, 4-6 B's rows.
    const std::vector<Section> two = {{2, 0}, {3, 0}};
    std::vector<Section> selectableB = two;
    selectableB[1].selectable = true;
    const std::vector<StepCase> cases = {
        {"next skips a header", two, true, false, true, 2, 4, false},
        {"next wraps to the first item", two, true, false, true, 6, 1, false},
        {"next stops at the end without wrap", two, false, false, true, 6, 6, false},
        {"next past the end reaches the top", two, true, true, true, 6, -1, true},
        {"next without circular never reaches the top", two, false, true, true, 6, 6, false},
        {"next from nothing takes the first item", two, true, false, true, -1, 1, false},
        {"next onto a selectable header", selectableB, true, false, true, 2, 3, false},
        {"previous skips a header", two, true, false, false, 4, 2, false},
        {"previous wraps to the last row", two, true, false, false, 1, 6, false},
        {"previous stops at the start", two, false, false, false, 1, 1, false},
        {"previous above the first reaches the top", two, true, true, false, 1, -1, true},
        {"previous without circular still reaches the top", two, false, true, false, 1, -1, true},
        {"previous from nothing takes the last row", two, true, false, false, -1, 6, false},
        {"previous from nothing, not circular", two, false, false, false, -1, -1, false},
        {"only headers: next changes nothing", {{0, 0}, {0, 0}}, true, false, true, -1, -1, false},
        {"only headers: previous changes nothing", {{0, 0}, {0, 0}}, true, false, false, -1, -1, false},
        {"one item wraps back to itself", {{1, 0}}, true, false, true, 1, 1, false},
        {"no sections", {}, true, false, true, -1, -1, false},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.what);
        ListModel model;
        model.sections = c.sections;
        model.circular = c.circular;
        model.topSelectable = c.topSelectable;
        HierarchicalListBox list("list", &model);
        list.setSize(200, 400);
        list.updateContent();
        if (c.from >= 0)
            list.selectRow(c.from);
        model.log.calls.clear();
        if (c.forwards)
            list.selectNext();
        else
            list.selectPrevious();
        EXPECT_EQ(list.getSelectedRow(), c.expected);
        EXPECT_EQ(model.log.has("top"), c.top);
    }
}

TEST_F(SectionedList, OnlyItemRowsReportTheirSelection)
{
    ListModel model;
    model.sections = {{2, 0, true, true, false, true}};
    HierarchicalListBox list("list", &model);
    list.setSize(200, 200);
    list.updateContent();
    list.selectRow(2);
    EXPECT_EQ(model.log.last(), "selected 0 1");
    model.log.calls.clear();
    list.selectRow(0);  // the selectable header
    EXPECT_TRUE(model.log.calls.empty());
    list.deselectAllRows();
    EXPECT_TRUE(model.log.calls.empty());
}

TEST_F(SectionedList, HeaderClicksToggleOpenAndShowAll)
{
    // A section of 25 rows cut to 20: a click left of x 18 closes it, one
    // right of it shows all 25, whether or not the toggle could be drawn.
    ListModel model;
    model.sections = {{25, 20}, {3, 0}};
    HierarchicalListBox list("list", &model);
    list.setSize(300, 200);
    list.updateContent();
    ASSERT_EQ(list.getNumRows(), 1 + 20 + 1 + 3);

    list.listBoxItemClicked(0, eventAt(list, 18.0f, 5.0f));
    EXPECT_TRUE(model.sections[0].all);
    EXPECT_EQ(model.log.last(), "showall 0");
    EXPECT_EQ(list.getNumRows(), 1 + 25 + 1 + 3);

    list.listBoxItemClicked(0, eventAt(list, 17.0f, 5.0f));
    EXPECT_FALSE(model.sections[0].open);
    EXPECT_EQ(model.log.last(), "opening 0");
    EXPECT_EQ(list.getNumRows(), 1 + 1 + 3);

    // A section without a toggle: a click right of the triangle does nothing.
    model.log.calls.clear();
    list.listBoxItemClicked(1, eventAt(list, 120.0f, 5.0f));
    EXPECT_TRUE(model.log.calls.empty());
    EXPECT_TRUE(model.sections[1].open);

    // A double click anywhere on a header toggles open; on an item it
    // only tells the model.
    list.listBoxItemDoubleClicked(1, eventAt(list, 250.0f, 5.0f, 2));
    EXPECT_FALSE(model.sections[1].open);
    list.listBoxItemDoubleClicked(1, eventAt(list, 250.0f, 5.0f, 2));
    EXPECT_TRUE(model.sections[1].open);
    list.listBoxItemDoubleClicked(3, eventAt(list, 50.0f, 5.0f, 2));
    EXPECT_EQ(model.log.last(), "double 1 1");
    list.listBoxItemClicked(2, eventAt(list, 5.0f, 5.0f));
    EXPECT_EQ(model.log.last(), "clicked 1 0");
}

TEST_F(SectionedList, KeysGoThroughSectionsAndRows)
{
    ListModel model;
    model.sections = {{2, 0}, {2, 0}};
    HierarchicalListBox list("list", &model);
    list.setSize(200, 200);
    list.updateContent();
    list.selectRow(1);
    // Down by key code, with any modifiers, skips the header.
    EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(list.getSelectedRow(), 2);
    EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(list.getSelectedRow(), 4);
    EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(list.getSelectedRow(), 2);
    EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(model.log.last(), "return 0 1");
    EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(model.log.last(), "delete 0 1");
    list.returnKeyPressed(3);
    EXPECT_EQ(model.log.last(), "return 1 -1");
    EXPECT_FALSE(list.keyPressed(juce::KeyPress('x')));
}

TEST_F(SectionedList, DraggedRowsBecomeRowsOfTheirSection)
{
    ListModel model;
    model.sections = {{3, 0}, {5, 0}};
    HierarchicalListBox list("list", &model);
    juce::SparseSet<int> rows;
    rows.addRange({6, 9});  // rows 1 .. 3 of the second section
    void *section = nullptr;
    const juce::SparseSet<int> &in = list.transformRows(rows, &section);
    EXPECT_EQ(section, model.handle(1));
    ASSERT_EQ(in.getNumRanges(), 1);
    EXPECT_EQ(in.getRange(0), juce::Range<int>(1, 4));
    model.drag = "three rows";
    EXPECT_EQ(list.getDragSourceDescription(rows).toString(), "three rows");
    list.transformRows({}, &section);
    EXPECT_EQ(section, nullptr);
}

TEST_F(SectionedList, ShowMoreTextsAndTheToggleWhenItFits)
{
    ListModel model;
    model.sections = {{25, 20}};
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.handle(0)), "Show More");
    EXPECT_EQ(model.sectionShowsMoreOrLess(model.handle(0)), 1);
    model.sections[0].all = true;
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.handle(0)), "Show Less");
    model.sections[0].defaultCount = 0;
    EXPECT_EQ(model.sectionShowsMoreOrLess(model.handle(0)), 0);

    // A name so long that the toggle does not fit: the toggle is not drawn.
    HierarchicalListBox list("list", &model);
    model.sections = {{25, 20}, {25, 20}};
    model.sections[1].name = std::string(200, 'W');
    juce::Image image(juce::Image::ARGB, 300, 20, true);
    juce::Graphics g(image);
    list.paintListBoxItem(0, g, 300, 20, false);
    EXPECT_TRUE(model.log.has("toggle drawn 0"));
    const int second = 1 + 20;
    list.paintListBoxItem(second, g, 300, 20, false);
    EXPECT_FALSE(model.log.has("toggle drawn 1"));
}

// ---- Pixels -------------------------------------------------------------------------------------

constexpr kivtest::ImageTolerance kWithin2{2, 2.0};

juce::Image paintRow(HierarchicalListBox &list, int row, int width, int height, bool selected)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    list.paintListBoxItem(row, g, width, height, selected);
    return image;
}

bool isColour(const juce::Image &image, int x, int y, juce::Colour c)
{
    return kivtest::area_is(image, {x, y, 1, 1}, c, kWithin2);
}

// The columns in [from, to) holding a pixel that is not the background.
std::vector<int> inkColumns(const juce::Image &image, juce::Colour background, int from, int to)
{
    std::vector<int> out;
    for (int x = from; x < to; ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (!isColour(image, x, y, background)) {
                out.push_back(x);
                break;
            }
    return out;
}

TEST_F(SectionedList, HeaderPixels)
{
    ListModel model;
    model.sections = {{25, 20}, {3, 0, true, false}};
    model.sections[0].name = "Arguments";
    HierarchicalListBox list("list", &model);
    const juce::Colour bg = juce::Colours::lightgrey, ink = juce::Colours::darkgrey;
    const int w = 300, h = 20;

    // Open: pointing down, corners (9, 6), (13.5, 14), (18, 6).
    const juce::Image open = paintRow(list, 0, w, h, false);
    EXPECT_TRUE(isColour(open, 2, 2, bg));
    EXPECT_TRUE(isColour(open, 10, 6, ink));
    EXPECT_TRUE(isColour(open, 16, 6, ink));
    EXPECT_TRUE(isColour(open, 13, 12, ink));
    EXPECT_TRUE(isColour(open, 8, 6, bg));
    EXPECT_TRUE(isColour(open, 19, 6, bg));
    EXPECT_TRUE(isColour(open, 13, 15, bg));
    EXPECT_TRUE(isColour(open, 13, 4, bg));

    // The name and count start at x 26; "Show More" ends 5 pixels from the
    // right edge, a gap before it.
    const std::vector<int> text = inkColumns(open, bg, 20, w);
    ASSERT_FALSE(text.empty());
    EXPECT_GE(text.front(), 26);
    EXPECT_LE(text.front(), 28);
    const juce::Font font = model.getSectionHeaderFont(model.handle(0));
    const int tw = font.getStringWidth("Show More");
    const int nameEnd = 26 + font.getStringWidth("Arguments (25)");
    EXPECT_LE(text.back(), w - 5);
    EXPECT_GE(text.back(), w - 5 - 4);
    const std::vector<int> gap = inkColumns(open, bg, nameEnd + 2, w - 5 - tw);
    EXPECT_TRUE(gap.empty()) << "ink at " << gap.front();
    EXPECT_FALSE(inkColumns(open, bg, w - 5 - tw, w - 5 - tw / 2).empty());

    // Closed: pointing right, corners (10, 5.5), (17, 10), (10, 14.5); no
    // toggle for a closed section.
    const juce::Image closed = paintRow(list, 21, w, h, false);
    EXPECT_TRUE(isColour(closed, 10, 9, ink));
    EXPECT_TRUE(isColour(closed, 14, 9, ink));
    EXPECT_TRUE(isColour(closed, 10, 7, ink));
    EXPECT_TRUE(isColour(closed, 11, 7, ink));
    EXPECT_TRUE(isColour(closed, 9, 10, bg));
    EXPECT_TRUE(isColour(closed, 17, 10, bg));
    EXPECT_TRUE(isColour(closed, 12, 4, bg));
    EXPECT_TRUE(inkColumns(closed, bg, 150, w).empty());
}

TEST_F(SectionedList, ItemPixels)
{
    ListModel model;
    model.sections = {{3, 0}};
    model.itemText = "metro";
    model.itemDetail = "- a clock";
    HierarchicalListBox list("list", &model);
    const int w = 300, h = 20;
    // Stripes: row 0 of the section whitesmoke, row 1 white, selected lightblue.
    EXPECT_TRUE(kivtest::area_is(paintRow(list, 1, w, h, false), {0, 0, 30, h}, juce::Colours::whitesmoke, kWithin2));
    EXPECT_TRUE(kivtest::area_is(paintRow(list, 2, w, h, false), {0, 0, 30, h}, juce::Colours::white, kWithin2));
    EXPECT_TRUE(kivtest::area_is(paintRow(list, 3, w, h, true), {0, 0, 30, h}, juce::Colours::lightblue, kWithin2));

    // The icon at (16, 4) at its own size, the bold text at 36, the detail
    // right after the bold text in the plain font.
    juce::Image icon(juce::Image::ARGB, 8, 8, false);
    icon.clear(icon.getBounds(), juce::Colours::red);
    model.itemIcon = icon;
    const juce::Image withIcon = paintRow(list, 1, w, h, false);
    EXPECT_TRUE(kivtest::area_is(withIcon, {16, 4, 8, 8}, juce::Colours::red, kWithin2));
    EXPECT_TRUE(isColour(withIcon, 15, 4, juce::Colours::whitesmoke));
    EXPECT_TRUE(isColour(withIcon, 24, 11, juce::Colours::whitesmoke));
    const std::vector<int> ink = inkColumns(withIcon, juce::Colours::whitesmoke, 25, w);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.front(), 36);
    EXPECT_LE(ink.front(), 38);
    const juce::Font plain = model.getSectionItemFont(model.handle(0), 0);
    const int boldEnd = 36 + plain.boldened().getStringWidth("metro");
    const int detailEnd = boldEnd + plain.getStringWidth(" - a clock");
    EXPECT_GE(ink.back(), detailEnd - 6);
    EXPECT_LE(ink.back(), detailEnd);
}

}  // namespace
