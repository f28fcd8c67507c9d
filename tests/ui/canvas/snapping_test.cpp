// Snapping moved and sized boxes: to other boxes' edges within 3 units by
// the mouse (exact only by keys), beside a neighbour with the margin, to a
// straight cord's other end, to the grid where no box was found; the
// guides drawn for what was found, and the readout of the move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/sysmem.h"
#include "tests/toolkit/messageloop.h"
#include "tests/ui/canvas/boxgesture.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/SizingPatcherComponentListener.h"
#include "ui/console/jclue.h"

namespace {

using kivtest::gbox;
using kivtest::ui_line;

class Snapping : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        kivtest::gesturebox_class();
    }
    SizingPatcherComponentListener *snap() const { return c->getSizingListener(); }
    // A move of the box by the mouse, its hover target the box.
    void drag(const char *id, double dx, double dy, bool end = true)
    {
        select(v, {box(p, id)});
        c->updateMouseNearParameters(HitBoxContent, comp(id), 0);
        long n = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(c->getSelectedBoxes(&n, &av), 0);
        c->beginMoveBoxes(n, av, "Move", true);
        sysmem_freeptr(av);
        c->moveBoxes(dx, dy);
        if (end)
            c->endMoveBoxes();
    }
    void settings(bool grid, bool objects)
    {
        object_attr_setlong(v, gensym("gridsnap"), grid);
        object_attr_setlong(v, gensym("snaptoobjects"), objects);
    }
};

TEST_F(Snapping, ADraggedBoxAlignsWithinThreeUnitsAndShowsAGuideSpanningBoth)
{
    struct Case {
        double dx, dy;
        double x, y;  // where the box lands
        bool vertical, horizontal;  // the guides shown
    };
    // "a" at (100, 100), "b" 60 x 40 at (103, 300): left edges 3 apart.
    const Case cases[] = {
        {0, 0, 100, 300, true, false},     // left edge within 3: aligned
        {-7, 0, 96, 300, false, false},    // 4 away: nothing found
        {30, 0, 133, 300, false, false},   // far: nothing
        {-2.5, -197, 100, 100, true, true},// both edges within reach
    };
    for (const Case &k : cases) {
        ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 103, 300)}), nullptr);
        settings(false, true);
        drag("b", k.dx, k.dy, false);
        EXPECT_DOUBLE_EQ(rect_of("b").x, k.x) << k.dx;
        EXPECT_DOUBLE_EQ(rect_of("b").y, k.y) << k.dx;
        EXPECT_EQ(snap()->getVerticalGuide() != nullptr, k.vertical) << k.dx;
        EXPECT_EQ(snap()->getHorizontalGuide() != nullptr, k.horizontal) << k.dx;
        if (AlignmentGuideComponent *g = snap()->getVerticalGuide()) {
            // From the found box's top to the moved box's bottom, at x 100,
            // one unit wide.
            double gx, gy, gw, gh;
            g->getBoundsCanvasRelative(gx, gy, gw, gh);
            EXPECT_DOUBLE_EQ(gx, 100);
            EXPECT_DOUBLE_EQ(gw, 1);
            EXPECT_DOUBLE_EQ(gy, 100);
            EXPECT_DOUBLE_EQ(gy + gh, std::max(140.0, k.y + 40));
        }
        c->endMoveBoxes();
        // The end of a mouse move takes the guides away.
        EXPECT_EQ(snap()->getVerticalGuide(), nullptr);
        EXPECT_EQ(snap()->getHorizontalGuide(), nullptr);
    }
}

TEST_F(Snapping, ANeighbourKeepsTheMarginAndTheGridTakesAnAxisWithNothingFound)
{
    // "b" dragged so that its left edge comes 1 unit right of "a"'s right
    // edge (160): it stops at 160 + the margin 2.
    ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 200, 103)}), nullptr);
    settings(false, true);
    drag("b", -39, 0);
    EXPECT_DOUBLE_EQ(rect_of("b").x, 162);
    // Grid only: the top-left corner goes to the grid (15).
    ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 300, 300)}), nullptr);
    object_attr_setlong(p, gensym("gridsize"), 15);
    settings(true, false);
    drag("b", 7, 4);
    EXPECT_DOUBLE_EQ(rect_of("b").x, 300);
    EXPECT_DOUBLE_EQ(rect_of("b").y, 300);
    drag("b", 9, 8);
    EXPECT_DOUBLE_EQ(rect_of("b").x, 315);
    EXPECT_DOUBLE_EQ(rect_of("b").y, 315);
    // Both: the box wins on its axis (x to "a"'s left edge), the grid
    // takes the other.
    settings(true, true);
    drag("b", -213, 7);
    EXPECT_DOUBLE_EQ(rect_of("b").x, 100);
    EXPECT_DOUBLE_EQ(rect_of("b").y, 315);
}

TEST_F(Snapping, WithBothOffNothingSnapsButTheReadoutFollows)
{
    ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 103, 300)}), nullptr);
    settings(false, false);
    drag("b", 0, -1, false);
    // One box: its description (by default its class), then the
    // displacement and the place.
    EXPECT_DOUBLE_EQ(rect_of("b").x, 103);
    EXPECT_EQ(snap()->getVerticalGuide(), nullptr);
    EXPECT_EQ(snap()->getLastReadout().toStdString(), "uitest_gesturebox\nΔx: 0 Δy: -1, x: 103 y: 299");
    c->endMoveBoxes();
    // Two boxes: the displacement only.
    select(v, {box(p, "a"), box(p, "b")});
    c->updateMouseNearParameters(HitBoxContent, comp("a"), 0);
    long n = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(c->getSelectedBoxes(&n, &av), 0);
    c->beginMoveBoxes(n, av, "Move", true);
    sysmem_freeptr(av);
    c->moveBoxes(5.7, -2);
    EXPECT_EQ(snap()->getLastReadout().toStdString(), "Δx: 5 Δy: -2");
    c->endMoveBoxes();
}

TEST_F(Snapping, ByKeysOnlyExactEdgesShowGuidesAndNothingMoves)
{
    ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 101, 300)}), nullptr);
    settings(false, true);
    select(v, {box(p, "b")});
    // One unit left: now exactly aligned, the guide shows.
    c->keyPressedFromContentComponent(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_DOUBLE_EQ(rect_of("b").x, 100);
    ASSERT_NE(snap()->getVerticalGuide(), nullptr);
    // It stays after the key and goes 950 ms later.
    ASSERT_TRUE(kivtest::serve_until([&] { return snap()->getVerticalGuide() == nullptr; }));
    // One more: within 3 of nothing exact, nothing found, nothing pulled.
    c->keyPressedFromContentComponent(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_DOUBLE_EQ(rect_of("b").x, 99);
    EXPECT_EQ(snap()->getVerticalGuide(), nullptr);
}

TEST_F(Snapping, AStraightCordSnapsVerticalWithAnInsetGuide)
{
    // "a"'s outlet feeds "b"'s inlet; "b" dragged so that its inlet lies 2
    // units right of the outlet.
    ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 250, 300)}, {ui_line("a", 0, "b", 0)}), nullptr);
    settings(false, true);
    drag("b", -148, 0, false);
    EXPECT_DOUBLE_EQ(rect_of("b").x, 100);
    AlignmentGuideComponent *g = snap()->getVerticalGuide();
    ASSERT_NE(g, nullptr);
    // From the outlet's end + 4 down to the inlet's end - 4.
    const juce::Point<double> a = g->getPointA(), b = g->getPointB();
    EXPECT_DOUBLE_EQ(a.x, b.x);
    // Between the two ends, not the boxes' edges (100 to 340).
    EXPECT_GE(a.y, 140 + 4 - 1);
    EXPECT_LE(b.y, 300 - 4 + 1);
    EXPECT_GT(b.y - a.y, 100);
    c->endMoveBoxes();
}

TEST(SnapFlags, SizingModesMoveTheirEdges)
{
    // Clockwise from the top-left corner; the bottom-right handle is 12.
    const int expected[8] = {3, 2, 6, 4, 12, 8, 9, 1};
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_EQ(SizingPatcherComponentListener::snapFlagsForSizingMode(mode), expected[mode]) << mode;
}

}  // namespace
