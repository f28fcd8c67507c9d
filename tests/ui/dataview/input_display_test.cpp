// A data view driven by the display's pointer: hovering a clue cell gives
// the clue window its texts once, the info button shows its disc after its
// delay and its bubble once the pointer is on it, a swatch click opens the
// colour popup (a double here) and a click elsewhere closes it without
// reaching the cell or opening it again, and a double click on a column's
// edge fits the column.
#include "tests/support/screenshot.h"
#include "tests/ui/dataview/cellfixture.h"
#include "tests/ui/dataview/colourdoubles.h"
#include "ui/console/jclue.h"
#include "ui/dataview/ColorCustomComponent.h"
#include "ui/dataview/DataViewCompanions.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

using kivtest::afloat;
using kivtest::asym;
using kivtest::Lines;

std::vector<std::string> g_clues;
void record_clue(const ClueText &t) { g_clues.push_back(t.headline + "|" + t.text); }

class InputOnDisplay : public kivtest::CellViewTest {
protected:
    void SetUp() override
    {
        CellViewTest::SetUp();
        if (!session)
            return;
        kivtest::colour_doubles();
        g_clues.clear();
        jclue_setwindowhook(record_clue);
    }
    void TearDown() override
    {
        jclue_setwindowhook(nullptr);
        CellViewTest::TearDown();
    }
    // The pointer to (x, y) of the component, within its window.
    void pointTo(juce::Component &c, int x, int y)
    {
        juce::Component *top = c.getTopLevelComponent();
        const juce::Point<int> p = top->getLocalPoint(&c, juce::Point<int>(x, y));
        input().move_in(kivtest::window_of(*top), p.x, p.y);
    }
    bool ready()
    {
        juce::Component *top = view->getTopLevelComponent();
        return kivtest::serve_until([&] { return kivtest::stands_where_shown(input(), *top); });
    }
    juce::Rectangle<int> cellOf(int row) const
    {
        return view->getList()->getCellPosition(col->id, view->listRowOf(jdataview_firstsection(dv), row), true);
    }
};

TEST_F(InputOnDisplay, HoveringCluesOnceTheInfoButtonAfterItsDelayAndItsBubbleUnderThePointer)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(0, 0), nullptr);
    set(1, {asym("gain")});
    set(2, {asym("level")});
    col->cellcluemsg = gensym("clue");
    col->cellmovedmsg = gensym("moved");
    st().clueheadline = "Gain";
    st().cluetext = "The level in dB";
    refresh();
    ASSERT_TRUE(ready());
    juce::Component *top = view->getTopLevelComponent();
    kivtest::click_on(input(), *top);
    HierarchicalTableListBox *list = view->getList();
    const juce::Rectangle<int> first = cellOf(0);
    pointTo(*list, first.getX() + 20, first.getCentreY());
    ASSERT_TRUE(kivtest::serve_until([&] { return !g_clues.empty(); }));
    pointTo(*list, first.getX() + 30, first.getCentreY());
    pointTo(*list, first.getX() + 40, first.getCentreY() + 1);
    // The last move has arrived once the cell heard of it.
    ASSERT_TRUE(kivtest::serve_until([&] {
        return !st().log.empty() && st().log.back().rfind("moved c 1 " + std::to_string(40), 0) == 0;
    }));
    Lines written;  // leaving a cell clears the window: those are left out
    for (const std::string &clue : g_clues)
        if (clue != "|")
            written.push_back(clue);
    EXPECT_EQ(written, Lines{"Gain|The level in dB"}) << "moving within the cell asks nothing again";
    EXPECT_EQ(st().clueasks, 1);

    // The info button: the column shows it in the active window.
    jcolumn_setshowinfobutton(col, 1);
    const juce::Rectangle<int> second = cellOf(1);
    pointTo(*list, second.getX() + 20, second.getCentreY());
    ASSERT_TRUE(kivtest::serve_until([&] {
        return view->getInfoButton() && view->getInfoButton()->isOnDesktop() && view->getInfoButton()->isShowing();
    })) << "the info button never showed";
    juce::Component::SafePointer<InfoButtonComponent> button(view->getInfoButton());
    const juce::Rectangle<int> disc = button->getScreenBounds();
    // The disc in the cell's text colour, read back from the server.
    ASSERT_TRUE(kivtest::serve_until([&] {
        const kivtest::Pixels p = kivtest::screenshot(input(), {disc.getX(), disc.getY(), disc.getWidth(), disc.getHeight()});
        if (p.width < 4 || p.height < 4)
            return false;
        const juce::Colour left(p.argb[static_cast<size_t>(p.height / 2 * p.width + 1)] | 0xff000000u);
        return std::abs(left.getPerceivedBrightness() - button->getFillColour().getPerceivedBrightness()) < 0.1f;
    })) << "the disc was not drawn";
    EXPECT_EQ(button->getBubble(), nullptr);
    input().move(disc.getCentreX(), disc.getCentreY());
    ASSERT_TRUE(kivtest::serve_until([&] { return button->getBubble() && button->getBubble()->isOnDesktop(); }))
        << "no bubble under the pointer";
    EXPECT_EQ(button->getBubble()->text, juce::String("The level in dB"));
    // Off the button and out of the view: the bubble and the button go.
    juce::Component *top2 = view->getTopLevelComponent();
    input().move(top2->getScreenX() + top2->getWidth() + 40, top2->getScreenY() + 10);
    EXPECT_TRUE(kivtest::serve_until([&] { return !button; })) << "the info button stayed";
}

TEST_F(InputOnDisplay, ASwatchClickOpensThePopupAndAClickElsewhereClosesItWithoutReachingTheCell)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    for (uintptr_t r = 1; r <= 3; ++r)
        set(r, {afloat(1), afloat(0), afloat(0), afloat(1)});
    refresh();
    ASSERT_TRUE(ready());
    HierarchicalTableListBox *list = view->getList();
    clearlog();
    pointTo(*list, cellOf(0).getX() + 20, cellOf(0).getCentreY());
    ASSERT_TRUE(kivtest::click_seen(input()));
    ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::g_popup != nullptr; }));
    EXPECT_EQ(sent(), Lines{"selected c 1"});
    ASSERT_NE(view->getClickScreen(), nullptr);
    // A click on another swatch lands on the click screen.
    clearlog();
    pointTo(*list, cellOf(2).getX() + 20, cellOf(2).getCentreY());
    ASSERT_TRUE(kivtest::click_seen(input()));
    ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::g_popup == nullptr; }));
    EXPECT_EQ(sent(), Lines{}) << "the cell under the click heard nothing";
    EXPECT_EQ(view->getClickScreen(), nullptr);
    // The first swatch again, at once: nothing opens.
    pointTo(*list, cellOf(0).getX() + 20, cellOf(0).getCentreY());
    ASSERT_TRUE(kivtest::click_seen(input()));
    // The click reached the cell (its row is selected), and opened nothing.
    ASSERT_TRUE(kivtest::serve_until([&] { return sent() == Lines{"selected c 1"}; }));
    EXPECT_EQ(kivtest::g_popup, nullptr);
}

TEST_F(InputOnDisplay, ASwatchDraggedOntoAnotherSendsItsColourBetweenBeginAndEnd)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(4, 0), nullptr);
    set(1, {afloat(0), afloat(0.5), afloat(1), afloat(1)});
    set(2, {afloat(1), afloat(0), afloat(0), afloat(1)});
    refresh();
    ASSERT_TRUE(ready());
    HierarchicalTableListBox *list = view->getList();
    pointTo(*list, cellOf(0).getX() + 20, cellOf(0).getCentreY());
    ASSERT_TRUE(kivtest::serve_until([&] { return list->isMouseOver(true); }));
    clearlog();
    input().press();
    for (int step = 1; step <= 6; ++step) {
        pointTo(*list, cellOf(0).getX() + 20 + step * 2, cellOf(0).getCentreY() + step * 3);
        kivtest::serve_until([&] { return juce::Desktop::getInstance().getMainMouseSource().isDragging(); }, 2000);
    }
    pointTo(*list, cellOf(1).getX() + 30, cellOf(1).getCentreY());
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(view);
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(kivtest::serve_until([&] { return container->isDragAndDropActive(); }));
    EXPECT_TRUE(kivtest::serve_until([&] {
        auto *to = view->getList()->getCellComponent(col->id, view->listRowOf(jdataview_firstsection(dv), 1));
        auto *swatch = dynamic_cast<ColorCustomComponent *>(to);
        return swatch && swatch->isDragHover();
    })) << "the drag never reached the other swatch";
    input().release();
    ASSERT_TRUE(kivtest::serve_until([&] { return sent().size() >= 3; }));
    EXPECT_EQ(sent(), (Lines{"begin c 2", "value c 2 F0 F0.501961 F1 F1", "end c 2"}));
    EXPECT_EQ(kivtest::g_popup, nullptr) << "a drag's release opens nothing";
    // The drag image fades out in a window of its own: it goes before the
    // display does.
    EXPECT_TRUE(kivtest::serve_until([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }));
}

TEST_F(InputOnDisplay, ADoubleClickOnAColumnEdgeFitsTheColumn)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(0, 0), nullptr);
    set(1, {asym("ab")});
    jcolumn_setautosize(col, 1);
    jcolumn_setmaxwidth(col, 1000);
    jcolumn_setminwidth(col, 10);
    refresh();
    ASSERT_TRUE(ready());
    juce::TableHeaderComponent &header = view->getList()->getHeader();
    ASSERT_EQ(header.getColumnWidth(col->id), 200);
    const int expected = view->getColumnAutoSizeWidthForSection(jdataview_firstsection(dv), col->id);
    ASSERT_NE(expected, 200);
    const juce::Point<int> edge(header.getColumnPosition(0).getRight() - 1, header.getHeight() / 2);
    pointTo(header, edge.x, edge.y);
    // The pointer stands at the edge for the toolkit before the clicks.
    ASSERT_TRUE(kivtest::serve_until([&] {
        return header.isMouseOver() && header.getMouseXYRelative() == edge;
    }));
    // Both clicks at once make a double click; a loaded machine may still
    // serve them too far apart, and a user then double-clicks again.
    bool fitted = false;
    for (int attempt = 0; attempt < 3 && !fitted; ++attempt) {
        input().double_click();
        fitted = kivtest::serve_until([&] { return header.getColumnWidth(col->id) == expected; }, 5000);
    }
    EXPECT_TRUE(fitted)
        << header.getColumnWidth(col->id) << " for " << expected;
}

}  // namespace
