// The variable-height list box: its row geometry against sums worked out
// the long way (negative and huge line counts included), the row
// components laid out over the visible rows, scrolling on selection by
// mouse and by keys, the rows' press, release and drag rules and mouse
// reports, and the viewport leaving the selection keys to the list.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/ui/dataview/sectionmodels.h"
#include "ui/dataview/IrregularListBox.h"

namespace {

class Lines : public juce::IrregularListBoxModel {
public:
    explicit Lines(std::vector<int> l = {}) : lines(std::move(l)) {}
    int getNumRows() override { return static_cast<int>(lines.size()); }
    int getLinesForRow(int row) override
    {
        return row >= 0 && row < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(row)] : 0;
    }
    void paintListBoxItem(int, juce::Graphics &g, int, int, bool selected) override
    {
        g.fillAll(selected ? juce::Colours::lightblue : juce::Colours::white);
    }
    void listBoxItemClicked(int row, const juce::MouseEvent &) override { log.add("clicked " + std::to_string(row)); }
    void listBoxItemMouseMoved(int row, const juce::MouseEvent &) override
    {
        log.add("moved " + std::to_string(row));
    }
    void selectedRowsChanged(int row) override { log.add("selection " + std::to_string(row)); }
    void returnKeyPressed(int row) override { log.add("return " + std::to_string(row)); }
    juce::String getTooltipForRow(int row) override { return "row " + juce::String(row); }
    void paintBackground(juce::Graphics &g, int x, int y, int width, int height) override
    {
        background = {x, y, width, height};
        g.fillAll(juce::Colours::red);
    }
    juce::var getDragSourceDescription(const juce::SparseSet<int> &) override
    {
        ++dragAsks;
        return drag;
    }

    std::vector<int> lines;
    kivtest::CallLog log;
    juce::Rectangle<int> background;
    juce::var drag;
    int dragAsks = 0;
};

juce::MouseEvent eventAt(juce::Component &c, juce::ModifierKeys mods = {}, bool dragged = false, float x = 5.0f,
                         float y = 5.0f)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y + (dragged ? 30.0f : 0.0f)},
                            mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, 1, dragged);
}

class IrregularList : public testing::Test {
protected:
    void make(std::vector<int> lines, int lineHeight = 10, int height = 100)
    {
        model.lines = std::move(lines);
        list = std::make_unique<juce::IrregularListBox>("list", &model);
        list->setVisible(true);
        list->setLineHeight(lineHeight);
        list->setSize(200, height);
        list->updateContent();
    }
    // The row components placed now, by the row each shows.
    std::vector<juce::Component *> rowComponents() const
    {
        std::vector<juce::Component *> out;
        juce::Component *content = list->getViewport()->getViewedComponent();
        for (int i = 0; i < content->getNumChildComponents(); ++i)
            out.push_back(content->getChildComponent(i));
        return out;
    }
    juce::Component *componentAtRow(int row) const
    {
        for (juce::Component *c : rowComponents())
            if (c->getBounds().getY() == list->getRowTop(row) && c->getHeight() == list->getRowHeight(row))
                return c;
        return nullptr;
    }
    int viewY() const { return list->getViewport()->getViewPositionY(); }

    juce::ScopedJuceInitialiser_GUI toolkit;
    Lines model;
    std::unique_ptr<juce::IrregularListBox> list;
};

TEST_F(IrregularList, RowGeometryAgainstTheSums)
{
    const std::vector<std::vector<int>> cases = {
        {}, {1}, {1, 1, 1, 1}, {1, 2, 3, 4, 0, 2}, {0, 0, 3}, {-3, 2, -1, 1}, {4, 4, 4, 0},
    };
    for (const auto &lines : cases) {
        SCOPED_TRACE(::testing::PrintToString(lines));
        make(lines, 7);
        int64_t top = 0;
        for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
            const int h = 7 * std::max(0, lines[static_cast<size_t>(r)]);
            EXPECT_EQ(list->getRowTop(r), top);
            EXPECT_EQ(list->getRowHeight(r), h);
            // Every pixel of the row is found in it.
            for (int y = static_cast<int>(top); y < top + h && y < 100; ++y)
                EXPECT_EQ(list->getRowContainingPosition(10, y), r) << "y " << y;
            top += h;
        }
        EXPECT_EQ(list->getContentHeight(), top);
        if (top < 100) {
            EXPECT_EQ(list->getRowContainingPosition(10, static_cast<int>(top)), -1) << "below the rows";
        }
    }
}

TEST_F(IrregularList, LineHeightAndBadCounts)
{
    make({1, 1});
    juce::IrregularListBox fresh("fresh", &model);
    EXPECT_EQ(fresh.getLineHeight(), 22);
    for (int h : {0, -5}) {
        list->setLineHeight(h);
        EXPECT_EQ(list->getLineHeight(), 1);
        EXPECT_EQ(list->getContentHeight(), 2);
    }
    // Counts whose sum overflows 32 bits: the content stops at 2^30 pixels
    // and the rows stay in order.
    make({2000000000, 2000000000, -7, 2000000000, 1}, 22);
    EXPECT_EQ(list->getContentHeight(), 1 << 30);
    for (int r = 1; r < 5; ++r)
        EXPECT_GE(list->getRowTop(r), list->getRowTop(r - 1));
    EXPECT_EQ(list->getRowHeight(2), 0);
    list->scrollToEnsureRowIsOnscreen(4);
    list->selectRow(4);
    list->scrollToEnsureRowIsOnscreen(5);
    // (The toolkit places components through floats: near 2^30 a
    // position is exact to 128 pixels.)
    EXPECT_NEAR(viewY(), (1 << 30) - 100, 128);
    // A count changed behind the list's back between two updates.
    model.lines.resize(1);
    list->repaint();
    list->updateContent();
    EXPECT_EQ(list->getNumRows(), 1);
    EXPECT_EQ(list->getSelectedRow(), -1);
    EXPECT_EQ(model.log.last(), "selection -1");
    model.lines.clear();
    list->updateContent();
    EXPECT_TRUE(rowComponents().empty());
}

TEST_F(IrregularList, OneLineRowsBehaveAsTheStockList)
{
    make(std::vector<int>(50, 1), 20, 100);
    // Five rows fill the view: five row components and one for the row
    // partly shown once the view moves by half a row.
    EXPECT_EQ(rowComponents().size(), 5u);
    list->getViewport()->setViewPosition(0, 10);
    EXPECT_EQ(rowComponents().size(), 6u);
    for (int r = 0; r <= 5; ++r) {
        juce::Component *c = componentAtRow(r);
        ASSERT_NE(c, nullptr) << "row " << r;
        EXPECT_EQ(c, rowComponents()[static_cast<size_t>(r) % 6]) << "row r in component r mod count";
    }
    // Page down moves by the rows on screen, as the stock list's page.
    list->getViewport()->setViewPosition(0, 0);
    list->selectRow(0);
    ASSERT_TRUE(list->keyPressed(juce::KeyPress(juce::KeyPress::pageDownKey)));
    EXPECT_EQ(list->getSelectedRow(), list->getNumRowsOnScreen());
    ASSERT_TRUE(list->keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
    EXPECT_EQ(list->getSelectedRow(), 49);
    EXPECT_EQ(viewY(), 50 * 20 - 100);
    ASSERT_TRUE(list->keyPressed(juce::KeyPress(juce::KeyPress::homeKey)));
    EXPECT_EQ(viewY(), 0);
    ASSERT_TRUE(list->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(model.log.last(), "return 0");
}

TEST_F(IrregularList, RowsLaidOutOverTheView)
{
    // Lines 1, 3, 2, 1, 4, 1, ... at 10 pixels in a view of 45.
    make({1, 3, 2, 1, 4, 1, 1, 2, 3, 1}, 10, 45);
    for (int y : {0, 5, 10, 35, 60, 99, 150 - 45}) {
        list->getViewport()->setViewPosition(0, y);
        SCOPED_TRACE("view at " + std::to_string(viewY()));
        const int first = list->getRowContainingPosition(1, 0);
        const int last = list->getRowContainingPosition(1, 44);
        ASSERT_GE(first, 0);
        ASSERT_GE(last, first);
        EXPECT_EQ(rowComponents().size(), static_cast<size_t>(last - first + 1));
        for (int r = first; r <= last; ++r)
            EXPECT_NE(componentAtRow(r), nullptr) << "row " << r;
    }
}

TEST_F(IrregularList, ClickOnAPartlyShownRowDoesNotScrollKeysDo)
{
    // Rows of 1, 1, 2 lines in a view of 3 lines: the last row shows one
    // of its two lines.
    make({1, 1, 2, 1}, 20, 60);
    juce::Component *partly = componentAtRow(2);
    ASSERT_NE(partly, nullptr);
    partly->mouseDown(eventAt(*partly));
    partly->mouseUp(eventAt(*partly));
    EXPECT_EQ(list->getSelectedRow(), 2);
    EXPECT_EQ(model.log.last(), "clicked 2");
    EXPECT_EQ(viewY(), 0);

    // By the keyboard the same row is scrolled into view, its bottom at
    // the view's bottom.
    list->selectRow(1);
    ASSERT_TRUE(list->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(list->getSelectedRow(), 2);
    EXPECT_EQ(viewY(), 80 - 60);

    // And a partly shown row at the top is not scrolled by a click either.
    juce::Component *top = componentAtRow(1);
    ASSERT_NE(top, nullptr);
    list->getViewport()->setViewPosition(0, 30);
    top = componentAtRow(2);
    ASSERT_NE(top, nullptr);
    list->deselectAllRows();
    top->mouseDown(eventAt(*top));
    EXPECT_EQ(list->getSelectedRow(), 2);
    EXPECT_EQ(viewY(), 30);
}

TEST_F(IrregularList, PressReleaseAndDragRules)
{
    make({1, 2, 1, 1}, 20, 200);
    list->setMultipleSelectionEnabled(true);
    juce::Component *row0 = componentAtRow(0), *row1 = componentAtRow(1), *row3 = componentAtRow(3);
    ASSERT_TRUE(row0 && row1 && row3);

    // A press on an unselected row selects it at once.
    row1->mouseDown(eventAt(*row1));
    EXPECT_EQ(list->getSelectedRow(), 1);
    row1->mouseUp(eventAt(*row1));
    // Shift extends from the anchor; Command flips a row.
    row3->mouseDown(eventAt(*row3, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ(list->getNumSelectedRows(), 3);
    row3->mouseUp(eventAt(*row3, juce::ModifierKeys::shiftModifier));
    // A press on a selected row keeps the selection until the release, so
    // that a drag of the rows keeps them; after a drag the release selects
    // nothing.
    model.drag = "";
    row1->mouseDown(eventAt(*row1));
    EXPECT_EQ(list->getNumSelectedRows(), 3);
    row1->mouseDrag(eventAt(*row1, {}, true));
    row1->mouseDrag(eventAt(*row1, {}, true));
    EXPECT_EQ(model.dragAsks, 2) << "an empty description starts nothing, and the next drag asks again";
    row1->mouseUp(eventAt(*row1));
    EXPECT_EQ(list->getNumSelectedRows(), 1) << "no drag started: the release selects the row";
    // A right-click on a selected row keeps the selection.
    list->selectRangeOfRows(0, 2);
    const int before = list->getNumSelectedRows();
    row0->mouseDown(eventAt(*row0, juce::ModifierKeys::rightButtonModifier));
    row0->mouseUp(eventAt(*row0, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(list->getNumSelectedRows(), before);
    row0->mouseDown(eventAt(*row0, juce::ModifierKeys::commandModifier));
    row0->mouseUp(eventAt(*row0, juce::ModifierKeys::commandModifier));
    EXPECT_FALSE(list->isRowSelected(0)) << "Command flips";
    // Moving over a row reports it; leaving it reports -1.
    row3->mouseMove(eventAt(*row3));
    EXPECT_EQ(model.log.last(), "moved 3");
    row3->mouseExit(eventAt(*row3));
    EXPECT_EQ(model.log.last(), "moved -1");
}

TEST_F(IrregularList, AViewportThatScrollsByDraggingSelectsOnRelease)
{
    make(std::vector<int>(40, 1), 20, 100);
    list->getViewport()->setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::all);
    juce::Component *row = componentAtRow(2);
    ASSERT_NE(row, nullptr);
    row->mouseDown(eventAt(*row));
    EXPECT_EQ(list->getSelectedRow(), -1);
    row->mouseUp(eventAt(*row));
    EXPECT_EQ(list->getSelectedRow(), 2);
}

TEST_F(IrregularList, SelectionKeysReachTheList)
{
    make(std::vector<int>(40, 2), 20, 100);
    juce::Viewport *vp = list->getViewport();
    EXPECT_FALSE(vp->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_FALSE(vp->keyPressed(juce::KeyPress(juce::KeyPress::pageDownKey)));
    // Shift goes to the list only when it selects many rows.
    const juce::KeyPress shiftDown(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0);
    list->setMultipleSelectionEnabled(true);
    EXPECT_FALSE(vp->keyPressed(shiftDown));
    list->selectRow(3);
    ASSERT_TRUE(list->keyPressed(shiftDown));
    EXPECT_EQ(list->getNumSelectedRows(), 2);
    // Other keys: not the list's.
    EXPECT_FALSE(list->keyPressed(juce::KeyPress('q')));
}

TEST_F(IrregularList, TheModelPaintsBehindTheRowsAndTellsTheirTips)
{
    make({1, 1}, 20, 100);
    list->setColour(juce::ListBox::backgroundColourId, juce::Colours::green);
    juce::Image image(juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g(image);
        list->paintEntireComponent(g, false);
    }
    // Below the two rows the model's background shows, given the list's
    // bounds; the rows paint over it.
    EXPECT_EQ(model.background, list->getLocalBounds());
    EXPECT_EQ(image.getPixelAt(100, 80), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(100, 10), juce::Colours::white);
    auto *row = dynamic_cast<juce::TooltipClient *>(componentAtRow(1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getTooltip(), "row 1");
}

TEST_F(IrregularList, AnEmptyModelShowsNothing)
{
    make({}, 20, 100);
    EXPECT_TRUE(rowComponents().empty());
    EXPECT_EQ(list->getRowContainingPosition(5, 5), -1);
    EXPECT_TRUE(list->keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(list->getSelectedRow(), -1);
    EXPECT_EQ(list->getNumRowsOnScreen(), 0);
    juce::IrregularListBox none("none", nullptr);
    none.setSize(100, 100);
    none.updateContent();
    juce::Image image(juce::Image::ARGB, 100, 100, true);
    juce::Graphics g(image);
    none.paintEntireComponent(g, false);
    EXPECT_EQ(none.getNumRows(), 0);
}

}  // namespace
