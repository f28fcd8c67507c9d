// Patch-cord components without a display: the hit square and the
// rubber-band test, the end handles of a selected cord (where they stand,
// which one outlives the selection), the hover look and the cursor over a
// bend's segment, and the longest segment.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/jpatchline.h"
#include "tests/ui/canvas/cordhoverutil.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatchlineHandleComponent.h"
#include "ui/canvas/patchlinepaint.h"

namespace {

using hovertest::block;
using hovertest::cord;
using kivtest::sym;

class CordComponent : public hovertest::CanvasTest {
protected:
    // Opens the canvas with two boxes, the second at (x, y) (the first at
    // (50, 50), both 60 by 20), and a cord between them, placed.
    t_object *two_boxes_and_a_cord(double x = 50, double y = 150)
    {
        open();
        from = block(patcher, "obj-1", 50, 50, 60, 20);
        to = block(patcher, "obj-2", x, y, 60, 20);
        t_object *line = cord(patcher, from, 0, to, 0);
        place();
        return line;
    }
    t_object *from = nullptr, *to = nullptr;
};

TEST(CordHitSquare, IsThreeAndAHalfPixelsAtTheZoomRoundedToEvenAndCentredByWholePixels)
{
    struct Case {
        double zoom;
        juce::Rectangle<int> square;  // round the point (10, 10)
    } cases[] = {
        {1.0, {8, 8, 4, 4}},    // 3.5 rounds to the even 4
        {2.0, {7, 7, 7, 7}},    // 7
        {0.25, {10, 10, 1, 1}}, // 0.875, and never below 1
        {0.1, {10, 10, 1, 1}},  //
        {0.5, {9, 9, 2, 2}},    // 1.75
        {3.0, {5, 5, 10, 10}},  // 10.5 rounds to the even 10
        {1.5, {8, 8, 5, 5}},    // 5.25
    };
    for (const Case &c : cases)
        EXPECT_EQ(PatchlineComponent::hitSquare({10, 10}, c.zoom), c.square) << c.zoom;
}

// The x of a vertical cord's built path, and its length.
float path_x(t_object *line) { return jpatchline_getpath(line)->p.getBounds().getCentreX(); }

TEST_F(CordComponent, TheHitSquareGrowsWithTheZoom)
{
    t_object *line = two_boxes_and_a_cord();
    ASSERT_NE(line, nullptr);
    const float x = path_x(line);
    struct Case {
        double zoom;
        int off;  // pixels right of the cord
        bool hit;
    } cases[] = {{1, 0, true}, {1, 1, true}, {1, 3, false}, {2, 2, true}, {2, 4, false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(canvas->ZoomTo(c.zoom));
        place();
        // The pixel nearest the cord, and the one the case names.
        const int px = static_cast<int>(std::floor(x * c.zoom + 0.5)) + c.off;
        long segment = -1;
        PatchlineComponent *found = canvas->getPatchLineAt({px, static_cast<int>(110 * c.zoom)}, &segment);
        EXPECT_EQ(found == component(line), c.hit) << c.zoom << " " << c.off;
        if (c.hit) {
            EXPECT_EQ(segment, 0) << c.zoom;
        }
    }
}

TEST_F(CordComponent, ABandHoldingTheWholeCordTakesItWithoutAskingTheCordAndOneCrossingItAsksIt)
{
    t_object *line = two_boxes_and_a_cord();
    PatchlineComponent *c = component(line);
    ASSERT_NE(c, nullptr);
    const juce::Rectangle<int> bounds = c->getBounds();
    ASSERT_FALSE(bounds.isEmpty());
    const int x = static_cast<int>(path_x(line));
    long segment = -7;
    // In the corner of the bounds, beside the cord: no segment crosses it.
    EXPECT_FALSE(c->intersects({bounds.getX(), bounds.getY(), 1, 1}, &segment));
    EXPECT_EQ(segment, -1);
    EXPECT_TRUE(c->intersects({x - 2, 100, 5, 20}, &segment));
    EXPECT_EQ(segment, 0);
    EXPECT_FALSE(c->intersects({bounds.getRight() + 1, 100, 20, 20}, nullptr));
    EXPECT_FALSE(c->intersects({x - 2, 100, 0, 20}, nullptr));
    // Without a built path the cord answers no band test, but a band that
    // holds the whole component takes it all the same.
    jpatchline_freepath(reinterpret_cast<t_jpatchline *>(line));
    ASSERT_EQ(jpatchline_getcachedpath(line), nullptr);
    EXPECT_FALSE(c->intersects({x - 2, 100, 5, 20}, nullptr));
    segment = -7;
    EXPECT_TRUE(c->intersects(bounds.expanded(1), &segment));
    EXPECT_EQ(segment, -7);
}

TEST_F(CordComponent, HandlesStandAlongTheCordOrUprightOverItsEndsWhenItIsShort)
{
    open();
    // Vertical cords of three lengths: past 17.4 the circles lie along the
    // cord, their centres 6.6 from the ends; shorter, they stand upright,
    // centred (L - 12) / 2 + 3 in from each end, at least on the end.
    struct Case {
        double gap;  // from the first box's bottom to the second's top
    } cases[] = {{40}, {10}, {3}};
    double y = 20;
    for (const Case &k : cases) {
        t_object *a = block(patcher, ("a" + std::to_string(y)).c_str(), 50, y, 60, 20);
        t_object *b = block(patcher, ("b" + std::to_string(y)).c_str(), 50, y + 20 + k.gap, 60, 20);
        t_object *line = cord(patcher, a, 0, b, 0);
        ASSERT_NE(line, nullptr);
        place();
        PatchlineComponent *c = component(line);
        canvas->getLineSelection().selectOnly(c);
        ASSERT_EQ(c->getNumHandles(), 2) << k.gap;
        const juce::Path &path = jpatchline_getpath(line)->p;
        const float length = path.getLength();
        const juce::Point<float> start = path.getPointAlongPath(0), end = path.getPointAlongPath(length);
        const float in = length >= 17.4f ? 6.6f : std::max(0.0f, (length - 12) / 2 + 3);
        PatchlineHandleComponent *first = c->getHandle(0), *last = c->getHandle(1);
        EXPECT_TRUE(first->isStartHandle());
        EXPECT_FALSE(last->isStartHandle());
        EXPECT_NEAR(first->getCentre().x, start.x, 1e-3) << k.gap;
        EXPECT_NEAR(first->getCentre().y, start.y + in, 1e-3) << k.gap;
        EXPECT_NEAR(last->getCentre().x, end.x, 1e-3) << k.gap;
        EXPECT_NEAR(last->getCentre().y, end.y - in, 1e-3) << k.gap;
        // Twelve units square round the centre, in the hide-when-dragging
        // layer; green at the outlet, red at the inlet.
        EXPECT_EQ(first->getParentComponent(), canvas->getHideWhenDraggingLayer());
        ZoomController *zoom = canvas->getZoomController();
        const juce::Point<float> centre = first->getCentre();
        EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(zoom->canvasToContent(centre.x - 6, centre.y - 6),
                                                           zoom->canvasToContent(centre.x + 6, centre.y + 6)));
        EXPECT_EQ(first->getFillColour(), juce::Colours::lightgreen.withAlpha(0.3f));
        EXPECT_EQ(first->getOutlineColour(), juce::Colours::darkgreen);
        EXPECT_EQ(last->getFillColour(), juce::Colours::red.withAlpha(0.3f));
        EXPECT_EQ(last->getOutlineColour(), juce::Colours::darkred);
        y += 100;
    }
}

TEST_F(CordComponent, HandlesFollowTheCordAndOnlyTheOneUnderTheMouseOutlivesTheSelection)
{
    t_object *line = two_boxes_and_a_cord();
    PatchlineComponent *c = component(line);
    canvas->getLineSelection().selectOnly(c);
    ASSERT_EQ(c->getNumHandles(), 2);
    // The destination moves: the end handle goes with the cord's end.
    t_rect r{150, 150, 60, 20};
    jbox_set_patching_rect(to, &r);
    // The slanted cord's path rounds its corners, so the centre is checked
    // against the point 6.6 along the path from the end (the box moved 100
    // units away: a handle left behind is far from it).
    const juce::Path &path = jpatchline_getpath(line)->p;
    EXPECT_LT(c->getHandle(1)->getCentre().getDistanceFrom(path.getPointAlongPath(path.getLength() - 6.6f)), 0.5)
        << "the handle stayed behind";
    canvas->getLineSelection().deselectAll();
    EXPECT_EQ(c->getNumHandles(), 0);
    canvas->getLineSelection().selectOnly(c);
    PatchlineHandleComponent *held = c->getHandle(1);
    canvas->setMouseOverHandle(held);
    canvas->getLineSelection().deselectAll();
    ASSERT_EQ(c->getNumHandles(), 1);
    EXPECT_EQ(c->getHandle(0), held);
    // Selected again, the cord has its two handles, the kept one among them.
    canvas->getLineSelection().selectOnly(c);
    EXPECT_EQ(c->getNumHandles(), 2);
    EXPECT_TRUE(c->getHandle(0) == held || c->getHandle(1) == held);
    // The freed cord takes its handles and the canvas's reference with it.
    object_free(line);
    EXPECT_EQ(canvas->getMouseOverHandle(), nullptr);
    EXPECT_EQ(canvas->getHideWhenDraggingLayer()->getNumChildComponents(), 0);
}

TEST_F(CordComponent, AHandleGoesOverToTheCordThatTakesItsEnd)
{
    open();
    t_object *a = block(patcher, "obj-1", 50, 50, 60, 20, 1, 2);
    t_object *b = block(patcher, "obj-2", 50, 150, 60, 20, 2, 1);
    t_object *one = cord(patcher, a, 0, b, 0), *two = cord(patcher, a, 1, b, 1);
    place();
    PatchlineComponent *c1 = component(one), *c2 = component(two);
    canvas->getLineSelection().selectOnly(c1);
    PatchlineHandleComponent *h = c1->getHandle(1);
    c2->movePatchlineHandleComponentToThisLine(h);
    EXPECT_EQ(c1->getNumHandles(), 1);
    EXPECT_EQ(c2->getNumHandles(), 1);
    EXPECT_EQ(h->getPatchlineComponent(), c2);
    // Both ends of the cord light up, and go out.
    c2->hiliteConnectedInletAndOutlet(true);
    EXPECT_EQ(component_of_box(a)->getHilitedOutlet(), 1);
    EXPECT_EQ(component_of_box(b)->getHilitedInlet(), 1);
    c2->hiliteConnectedInletAndOutlet(false);
    EXPECT_EQ(component_of_box(a)->getHilitedOutlet(), -1);
    EXPECT_EQ(component_of_box(b)->getHilitedInlet(), -1);
}

TEST_F(CordComponent, AHoveredCordLosesItsLookOnABoxAnInletAnOutletOrLeaving)
{
    t_object *line = two_boxes_and_a_cord();
    PatchlineComponent *c = component(line);
    BoxComponent *box = component_of_box(to);
    struct Case {
        const char *what;
        std::function<void()> leave;
    } cases[] = {
        {"inlet", [&] { canvas->updateMouseNearParameters(HitInlet, box, 0); }},
        {"outlet", [&] { canvas->updateMouseNearParameters(HitOutlet, box, 0); }},
        {"box", [&] { canvas->notifyListeners([&](PatcherComponentListener &l) { l.mouseEnterBox(box); }); }},
        {"nothing", [&] { canvas->clearHoverTarget(); }},
    };
    for (const Case &k : cases) {
        canvas->clearHoverTarget();
        canvas->updateMouseNearParameters(HitPatchline, c, 0);
        ASSERT_TRUE(c->isHovered()) << k.what;
        k.leave();
        EXPECT_FALSE(c->isHovered()) << k.what;
    }
    // A hovered cord that goes leaves nothing hovered behind.
    canvas->updateMouseNearParameters(HitPatchline, c, 0);
    object_free(line);
    EXPECT_EQ(canvas->getHoverComponent(), nullptr);
    EXPECT_EQ(canvas->getHoverKind(), HitNothing);
}

TEST_F(CordComponent, OverABendsSegmentTheCursorSaysWhichWayItDrags)
{
    t_object *line = two_boxes_and_a_cord(250, 250);
    ASSERT_NE(line, nullptr);
    // Bends: down, right, slanted: segments 1 (vertical), 2 (horizontal),
    // 3 (slanted); segment 0 runs from the start to the first bend.
    t_atom mid[8];
    const double points[8] = {59.5, 100, 59.5, 150, 200, 150, 230, 200};
    for (int i = 0; i < 8; ++i)
        atom_setfloat(mid + i, points[i]);
    object_attr_setvalueof(line, sym("midpoints"), 8, mid);
    place();
    PatchlineComponent *c = component(line);
    juce::Component *content = canvas->getContentComponent();
    struct Case {
        long segment;
        juce::MouseCursor cursor;
    } cases[] = {
        {1, juce::MouseCursor::LeftRightResizeCursor},
        {2, juce::MouseCursor::UpDownResizeCursor},
        {3, juce::MouseCursor::UpDownLeftRightResizeCursor},
        {0, juce::MouseCursor::NormalCursor},
        {4, juce::MouseCursor::NormalCursor},
    };
    for (const Case &k : cases) {
        canvas->updateMouseNearParameters(HitPatchline, c, k.segment);
        EXPECT_EQ(content->getMouseCursor(), k.cursor) << k.segment;
    }
    canvas->clearHoverTarget();
    EXPECT_EQ(content->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

TEST_F(CordComponent, TheLongestSegmentIsTheFirstOfTheLongest)
{
    t_object *line = two_boxes_and_a_cord(50, 250);
    PatchlineComponent *c = component(line);
    double s[4] = {};
    struct Case {
        std::vector<double> midpoints;
        std::vector<double> longest;
    } cases[] = {
        // Start (59.5, 70) and end (59.5, 249).
        {{}, {59.5, 70, 59.5, 249}},
        // 30, 240.5, 149, 240.5: the first of the two longest.
        {{59.5, 100, 300, 100, 300, 249}, {59.5, 100, 300, 100}},
        // Two segments of 89.5: the first wins.
        {{59.5, 159.5}, {59.5, 70, 59.5, 159.5}},
    };
    for (const Case &k : cases) {
        std::vector<t_atom> av(k.midpoints.size());
        for (size_t i = 0; i < av.size(); ++i)
            atom_setfloat(&av[i], k.midpoints[i]);
        object_attr_setvalueof(line, sym("midpoints"), static_cast<long>(av.size()), av.data());
        c->getLongestSegmentCanvasRelative(s[0], s[1], s[2], s[3]);
        EXPECT_EQ(std::vector<double>(s, s + 4), k.longest) << k.midpoints.size();
    }
}

}  // namespace
