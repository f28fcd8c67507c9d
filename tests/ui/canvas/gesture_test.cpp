// The canvas's own mouse gestures on a canvas without a window: clicks and
// rubber bands select (Shift toggles, Option takes cords), dragging past
// the viewport's edge scrolls, the opening rectangle's edge sizes in one
// step, and presses on cord segments remove corners or drag segments.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatchline.h"
#include "kiv/sysmem.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/ui/canvas/gesturetestutil.h"
#include "ui/canvas/BoxScalingComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatcherViewport.h"

namespace {

using gesturetest::event;
using gesturetest::left;
using gesturetest::undo_name;
using hovertest::block;
using hovertest::cord;
using kivtest::sym;

// Mouse events are built by hand and passed straight to the handlers of the canvas or of the
// scaling frame. A test opens a patcher, adds blocks and cords, and calls place() before it sends
// events, as the points it uses are those of the blocks' rectangles.
class Gestures : public hovertest::CanvasTest {
protected:
    // A press at the canvas point, drags to each point, and the release
    // at the last.
    void drag(juce::Point<double> from, const std::vector<juce::Point<double>> &to, int mods = 0)
    {
        // The press has no separate origin, while the drags and the release carry `from` as the
        // point where the button went down. With an empty `to` the release falls on the press,
        // which makes the gesture a click.
        canvas->mouseDown(event(canvas, from, left(mods)));
        for (const juce::Point<double> &p : to)
            canvas->mouseDrag(event(canvas, p, left(mods), from));
        canvas->mouseUp(event(canvas, to.empty() ? from : to.back(), left(mods), from));
    }
    bool selected(t_object *box) { return component_of_box(box)->isSelected(); }
    bool line_selected(t_object *line) { return component(line)->isSelected(); }
    // Adds to the selection and does not replace it; a test that needs an exact set calls
    // deselectAll first.
    void select_boxes(const std::vector<t_object *> &boxes)
    {
        for (t_object *b : boxes)
            canvas->getBoxSelection().addToSelection(component_of_box(b));
    }
    // A press, drag or release on the scaling frame at a point of its own
    // pixels, the press at `down`.
    static juce::MouseEvent on_frame(BoxScalingComponent *f, juce::Point<float> at, juce::Point<float> down)
    {
        // One time serves for both the event and its press. The last argument tells whether the
        // mouse has moved since the press, so a point equal to `down` reads as a click.
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, left(), 0, 0, 0, 0, 0, f, f, now,
                                down, now, 1, at != down);
    }
    static void drag_frame(BoxScalingComponent *f, juce::Point<float> from, float dx, float dy)
    {
        f->mouseDown(on_frame(f, from, from));
        // Three equal steps, each measured from the press: dx = 30 gives 10, 20 and 30. The
        // release repeats the last point, and several drags in one gesture let the tests see that
        // they end up as one undo step.
        for (int i = 1; i <= 3; ++i)
            f->mouseDrag(on_frame(f, from + juce::Point<float>(dx * i / 3, dy * i / 3), from));
        f->mouseUp(on_frame(f, from + juce::Point<float>(dx, dy), from));
    }
    // Time that the tests move on by hand. They call later() before each undo or redo and before a
    // new gesture that follows a recorded one.
    kivtest::HandClock clock_;
};

// A rubber band drawn with Command puts the scaling frame around what it
// selected, and the same again takes it away; asking for the other mode
// replaces it; a change of the selection, or locking the view, removes it.
TEST_F(Gestures, ACommandRubberBandTogglesTheScalingFrameWhichASelectionChangeOrTheLockRemoves)
{
    open();
    t_object *a = block(patcher, "A", 20, 20, 40, 20);
    t_object *b = block(patcher, "B", 150, 20, 40, 20);
    t_object *c = block(patcher, "C", 150, 120, 40, 20);
    place();
    // The band ends up spanning x 120 to 210 and y 10 to 150. It crosses B and C, which begin at x
    // 150, and misses A, which ends at x 60.
    drag({120, 10}, {{170, 80}, {210, 150}}, juce::ModifierKeys::commandModifier);
    ASSERT_TRUE(selected(b) && selected(c) && !selected(a));
    BoxScalingComponent *frame = canvas->getScalingHandles();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getScaleMode(), BoxScalingComponent::ScaleObjects);
    EXPECT_EQ(frame->getNumBoxes(), 2) << "around the selection";
    EXPECT_EQ(frame->getParentComponent(), canvas->getHideWhenDraggingLayer());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(canvas->getNumSizingHandles(), 0) << "the frame sizes them, not their grow handles";
    const t_rect span = frame->getSpan();
    EXPECT_DOUBLE_EQ(span.x, 150);
    EXPECT_DOUBLE_EQ(span.y, 20);
    // The span is the union of B and C: from B's top at 20 to C's bottom at 120 + 20 = 140, so 120
    // high.
    EXPECT_DOUBLE_EQ(span.height, 120);
    canvas->handle_scale_menu(BoxScalingComponent::ScaleObjects);
    EXPECT_EQ(canvas->getScalingHandles(), nullptr) << "the same mode again takes it away";
    // The same boxes are crossed again, so the missing modifier is the only difference from the
    // first band.
    drag({120, 10}, {{210, 150}}, 0);
    EXPECT_EQ(canvas->getScalingHandles(), nullptr) << "a band without Command makes none";

    // Each case changes one thing while a ScaleObjects frame surrounds B and C; `removed` tells
    // whether the frame must be gone afterwards or replaced by one of the other mode.
    struct Case {
        const char *why;
        std::function<void()> change;
        bool removed;
    } cases[] = {
        {"the other mode replaces it",
         [&] { canvas->handle_scale_menu(BoxScalingComponent::ScaleSpacing); }, false},
        {"a box joins the selection", [&] { select_boxes({a}); }, true},
        {"a box leaves the selection",
         [&] { canvas->getBoxSelection().deselect(component_of_box(b)); }, true},
        {"the view is locked", [&] { object_attr_setlong(view, sym("locked"), 1); }, true},
    };
    for (const Case &k : cases) {
        // Lock, selection and frame are set anew for each case, so that none depends on what the
        // one before left behind.
        object_attr_setlong(view, sym("locked"), 0);
        canvas->deselectAll();
        select_boxes({b, c});
        canvas->handle_scale_menu(BoxScalingComponent::ScaleObjects);
        // Without a frame at this point, finding none after the change would prove nothing.
        ASSERT_NE(canvas->getScalingHandles(), nullptr) << k.why;
        k.change();
        if (k.removed) {
            EXPECT_EQ(canvas->getScalingHandles(), nullptr) << k.why;
        } else {
            // The frame is fetched from the canvas again, because a replaced frame must not be
            // used through an older pointer.
            ASSERT_NE(canvas->getScalingHandles(), nullptr) << k.why;
            EXPECT_EQ(canvas->getScalingHandles()->getScaleMode(), BoxScalingComponent::ScaleSpacing) << k.why;
        }
        // The replacing case leaves its frame up; it is removed here so the next case starts with
        // none.
        canvas->removeScalingHandles();
    }
}

// The moving frame starts as a 20-unit square at the last press and takes
// the boxes whose point at 66 % of their size lies right of and below it,
// selecting exactly those. Its inside moves them and itself; a handle
// moves them and sizes the frame. Each drag is one "Move" step, a click
// none.
TEST_F(Gestures, TheMovingFrameTakesTheBoxesBelowAndRightOfThePressAndMovesThemInOneStep)
{
    open();
    // Both coordinates of the 66 % point count against the press at (100, 100). The first box
    // passes in y (133.2) but not in x (86), the third passes in x (176.4) but not in y (89.6).
    // The last is taken although its top edge, at 95, lies above the press.
    struct Box {
        const char *id;
        t_rect r;
        bool taken;
    } table[] = {
        {"left of it", {20, 120, 100, 20}, false},         // 66 % at x 86
        {"reaching past it", {50, 120, 100, 20}, true},    // 66 % at x 116
        {"above it", {150, 50, 40, 60}, false},            // 66 % at y 89.6
        {"below and right", {150, 150, 40, 20}, true},
        {"far right, level", {300, 95, 40, 20}, true},     // 66 % at y 108.2
    };
    std::vector<t_object *> made;
    for (const Box &k : table)
        made.push_back(block(patcher, k.id, k.r.x, k.r.y, k.r.width, k.r.height));
    place();
    // Both of these are boxes the frame must not take, so they show that it replaces the earlier
    // selection and does not add to it.
    select_boxes({made[0], made[2]});
    // This click only sets the last press point. Shift keeps it from emptying the selection made
    // just before, and (100, 100) lies on none of the boxes.
    canvas->mouseDown(event(canvas, {100, 100}, left(juce::ModifierKeys::shiftModifier)));
    canvas->mouseUp(event(canvas, {100, 100}, left(juce::ModifierKeys::shiftModifier)));
    canvas->handle_scale_menu(BoxScalingComponent::MoveBelowAndRight);
    BoxScalingComponent *frame = canvas->getScalingHandles();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getParentComponent(), canvas->getPatchingToolsLayer());
    t_rect span = frame->getSpan();
    EXPECT_DOUBLE_EQ(span.x, 100);
    EXPECT_DOUBLE_EQ(span.y, 100);
    EXPECT_DOUBLE_EQ(span.width, 20);
    EXPECT_DOUBLE_EQ(span.height, 20);
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(selected(made[i]), table[i].taken) << table[i].id;
    // Taking its boxes changes the selection, which removes a scaling frame in other cases; the
    // same pointer shows that this one survived its own change.
    EXPECT_EQ(canvas->getScalingHandles(), frame) << "its own selection keeps it";

    // Compares with the positions in the table, so dx and dy are totals since the start and not
    // the last drag's distance. Boxes that were not taken must still be in their places, and no
    // width may change.
    auto moved_by = [&](double dx, double dy) {
        for (size_t i = 0; i < made.size(); ++i) {
            t_rect r{};
            jbox_get_patching_rect(made[i], &r);
            const double wx = table[i].r.x + (table[i].taken ? dx : 0), wy = table[i].r.y + (table[i].taken ? dy : 0);
            EXPECT_DOUBLE_EQ(r.x, wx) << table[i].id;
            EXPECT_DOUBLE_EQ(r.y, wy) << table[i].id;
            EXPECT_DOUBLE_EQ(r.width, table[i].r.width) << table[i].id;
        }
    };
    const float m = static_cast<float>(BoxScalingComponent::kMargin);
    // The frame's own pixels include a margin around the span, so the span's corner is at (m, m)
    // and 10 further is the middle of the 20-unit square.
    const juce::Point<float> inside(m + 10, m + 10);
    // Mode 8 is the inside and, further down, 4 the bottom-right handle. Checking the mode first
    // makes sure that the press lands on the part the drag is meant for.
    ASSERT_EQ(frame->sizingModeForPosition(int(inside.x), int(inside.y)), 8);
    const std::string before = undo_name(canvas);
    drag_frame(frame, inside, 0, 0);
    EXPECT_EQ(undo_name(canvas), before) << "a click moves nothing";
    drag_frame(frame, inside, 30, 40);
    moved_by(30, 40);
    span = frame->getSpan();
    EXPECT_DOUBLE_EQ(span.x, 130);
    EXPECT_DOUBLE_EQ(span.y, 140);
    // rfind with position 0 can match only at the very start, so this is a prefix test: the step's
    // name may go on after "Move".
    EXPECT_EQ(undo_name(canvas).rfind("Move", 0), 0u) << undo_name(canvas);
    kivtest::HandClock::later();
    jpatchercontroller_undo(canvas->getController());
    // One undo takes back all three drag events of the gesture, which proves they were recorded as
    // one step.
    moved_by(0, 0);
    kivtest::HandClock::later();
    jpatchercontroller_redo(canvas->getController());
    moved_by(30, 40);

    // The bottom-right handle: the boxes follow, the frame grows.
    const juce::Point<float> corner(m + 20 - 0.5f, m + 20 - 0.5f);
    ASSERT_EQ(frame->sizingModeForPosition(int(corner.x), int(corner.y)), 4);
    drag_frame(frame, corner, 10, 5);
    // The totals add up: 30 + 10 = 40 across and 40 + 5 = 45 down. The frame keeps its corner at
    // (130, 140) and grows from 20 by 20 to 30 by 25.
    moved_by(40, 45);
    span = frame->getSpan();
    EXPECT_DOUBLE_EQ(span.x, 130);
    EXPECT_DOUBLE_EQ(span.y, 140);
    EXPECT_DOUBLE_EQ(span.width, 30);
    EXPECT_DOUBLE_EQ(span.height, 25);
    kivtest::HandClock::later();
    jpatchercontroller_undo(canvas->getController());
    // Back to where the first drag left the boxes and not to the start, so the two drags are
    // separate steps.
    moved_by(30, 40);
}

TEST_F(Gestures, AShiftRubberBandTogglesWhatItCrossesAndKeepsTheRest)
{
    open();
    t_object *a = block(patcher, "A", 20, 20, 40, 20);
    t_object *b = block(patcher, "B", 150, 20, 40, 20);
    t_object *c = block(patcher, "C", 150, 120, 40, 20);
    place();
    select_boxes({a, b});
    // A ends at x 60, outside the band that starts at x 120. The band crosses B, which was
    // selected, and C, which was not, so the two swap states.
    drag({120, 10}, {{170, 80}, {210, 150}}, juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE(selected(a)) << "outside the band";
    EXPECT_FALSE(selected(b)) << "selected before, crossed";
    EXPECT_TRUE(selected(c)) << "not selected before, crossed";
    // A band drawn over C and back off it in one gesture leaves C as it
    // was at the drag's start and toggles only B, which it still crosses.
    drag({120, 10}, {{210, 150}, {210, 60}}, juce::ModifierKeys::shiftModifier);
    // B was left unselected by the first band, so this toggle selects it. The band ends at y 60,
    // below B (20 to 40) and short of C (120 to 140). Toggling on every drag event instead of
    // against the state at the start would give wrong results here.
    EXPECT_TRUE(selected(b));
    EXPECT_TRUE(selected(c));
    EXPECT_TRUE(selected(a));
    EXPECT_FALSE(canvas->isRubberBandShown()) << "the release takes the band away";
}

TEST_F(Gestures, ARubberBandTakesCordsOnlyWithOptionAndNeverInPresentation)
{
    const struct {
        int mods;
        bool presentation;
        bool cordTaken;
    } cases[] = {{0, false, false}, {juce::ModifierKeys::altModifier, false, true},
                 {juce::ModifierKeys::altModifier, true, false}};
    for (const auto &k : cases) {
        open();
        // The flag puts both boxes into the presentation as well, so the third case still has
        // boxes to select and only the cord is left out.
        t_object *a = block(patcher, "A", 20, 20, 40, 20, 1, 1, "\"presentation\":1");
        t_object *b = block(patcher, "B", 20, 200, 40, 20, 1, 1, "\"presentation\":1");
        t_object *line = cord(patcher, a, 0, b, 0);
        if (k.presentation)
            object_attr_setlong(view, sym("presentation"), 1);
        place();
        // The final band, x 5 to 120 and y 5 to 250, covers both blocks and the stretch between
        // them where the cord runs.
        drag({5, 5}, {{100, 100}, {120, 250}}, k.mods);
        EXPECT_TRUE(selected(a) && selected(b)) << k.mods << " " << k.presentation;
        EXPECT_EQ(line_selected(line), k.cordTaken) << k.mods << " " << k.presentation;
        // Each round ends with a tear-down by hand, as the next one opens a new patcher. The
        // handles are then cleared, so that the tear-down the test framework runs at the end does
        // not work on freed objects.
        TearDown();
        view = patcher = nullptr;
        canvas = nullptr;
    }
}

TEST_F(Gestures, AClickOnTheEmptyCanvasEmptiesTheSelectionsUnlessShiftOrPopup)
{
    // Control is the command key here; the popup click is the right button.
    const struct {
        // Boxes and cords have separate selections, and the control case shows why they are listed
        // apart: that click keeps the boxes but empties the cords.
        const char *what;
        juce::ModifierKeys mods;
        bool boxesKept, cordsKept;
    } cases[] = {{"plain", left(), false, false},
                 {"shift", left(juce::ModifierKeys::shiftModifier), true, true},
                 {"right button", juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), true, true},
                 {"control", left(juce::ModifierKeys::ctrlModifier), true, false}};
    open();
    t_object *a = block(patcher, "A", 20, 20, 40, 20);
    t_object *b = block(patcher, "B", 20, 200, 40, 20);
    t_object *line = cord(patcher, a, 0, b, 0);
    place();
    for (const auto &k : cases) {
        // An earlier case may have emptied either selection, so both are filled again before each
        // click.
        select_boxes({a});
        canvas->getLineSelection().addToSelection(component(line));
        // The point (300, 100) is well to the right of the blocks and the cord, which all lie near
        // x 20 to 60, so the click hits the empty canvas.
        canvas->mouseDown(event(canvas, {300, 100}, k.mods));
        canvas->mouseUp(event(canvas, {300, 100}, k.mods));
        EXPECT_EQ(selected(a), k.boxesKept) << k.what;
        EXPECT_EQ(line_selected(line), k.cordsKept) << k.what;
        EXPECT_FALSE(canvas->getPressedComponent()) << k.what << ": the press ended";
    }
}

TEST_F(Gestures, DraggingPastTheViewportScrollsAFifthOfTheOvershootAndAtMost100Right)
{
    open();
    // A block this far out makes the content large enough to scroll both ways from (1000, 1000)
    // without reaching an end, which would shorten the steps.
    block(patcher, "far", 4000, 4000, 40, 20);
    canvas->doUpdateBounds(true);
    PatcherViewport *vp = canvas->getViewport();
    ASSERT_GT(vp->getViewWidth(), 0);
    // To the left there is no limit at 100: -600 / 5 = -120. A small overshoot is lost in whole
    // pixels, as -4 / 5 = -0.8 becomes 0, and a mouse inside the viewport scrolls nothing.
    const struct {
        int x;  // the mouse relative to the viewport
        int step;
    } cases[] = {{-600, -120}, {-4, 0}, {10, 0}, {0, 0}};
    for (const auto &k : cases) {
        vp->setEffectiveViewPosition({1000, 1000});
        // The position is read back, so the step is measured from where the view really stands and
        // not from the one asked for.
        const juce::Point<int> origin = vp->getEffectiveViewPosition();
        // The mouse position is relative to the viewport, so the view's origin is added before the
        // point is converted to canvas units. A y of 20 stays inside the viewport, which leaves
        // the horizontal scroll alone.
        const juce::Point<int> at = origin + juce::Point<int>(k.x, 20);
        canvas->handleDragAutoScroll(event(canvas, canvas->getZoomController()->contentToCanvas(at)));
        EXPECT_EQ(vp->getEffectiveViewPosition().x - origin.x, k.x >= 1 ? 0 : k.step) << k.x;
    }
    const int w = vp->getViewWidth();
    // Overshoot past the right edge: 600 / 5 = 120 is limited to 100, 504 / 5 = 100.8 also gives
    // 100, and 50 / 5 = 10 is below the limit.
    for (const auto &[over, step] : std::vector<std::pair<int, int>>{{600, 100}, {504, 100}, {50, 10}}) {
        vp->setEffectiveViewPosition({1000, 1000});
        const juce::Point<int> origin = vp->getEffectiveViewPosition();
        const juce::Point<int> at = origin + juce::Point<int>(w + over, 20);
        canvas->handleDragAutoScroll(event(canvas, canvas->getZoomController()->contentToCanvas(at)));
        EXPECT_EQ(vp->getEffectiveViewPosition().x - origin.x, step) << over;
    }
}

TEST_F(Gestures, TheOpeningRectanglesEdgeSizesInOneStepAndNeverBelowFive)
{
    open("\"rect\": [100, 100, 400, 300], \"openrect\": [0, 0, 200, 150]");
    place();
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(patcher, sym("openrect"), 4, r);
    ASSERT_DOUBLE_EQ(r[2], 200);
    bool width = false, height = false, device = false;
    // The right edge is at x 200, so 201 is one unit off and within reach, while 203 below is
    // three units off. At y 50 the bottom edge, at 150, is far away, so only the width is
    // reported.
    EXPECT_TRUE(canvas->canSizeOpenRect(event(canvas, {201, 50}), width, height, device));
    EXPECT_TRUE(width);
    EXPECT_FALSE(height);
    EXPECT_FALSE(canvas->canSizeOpenRect(event(canvas, {203, 50}), width, height, device)) << "2 units at most";
    EXPECT_FALSE(canvas->canSizeOpenRect(event(canvas, {200, 153}), width, height, device)) << "below the corner";
    // The drag first narrows the rectangle to 100 and then goes past its left side, where the
    // width would be -100; it must stop at 5.
    drag({200, 50}, {{100, 60}, {-100, 60}});
    object_attr_getdouble_array(patcher, sym("openrect"), 4, r);
    EXPECT_DOUBLE_EQ(r[2], 5);
    EXPECT_DOUBLE_EQ(r[3], 150) << "the height edge was not dragged";
    EXPECT_EQ(undo_name(canvas), "Change Initial Window Position");
    clock_.later();
    jpatchercontroller_undo(canvas->getController());
    object_attr_getdouble_array(patcher, sym("openrect"), 4, r);
    // One undo returns to 200 and not to the 100 the drag passed through, so the whole drag is one
    // step.
    EXPECT_DOUBLE_EQ(r[2], 200);
}

TEST_F(Gestures, CommandClickOnASegmentRemovesItsCornerAndAPressOnTheLastStartsNoDrag)
{
    open();
    t_object *a = block(patcher, "A", 20, 20, 40, 20);
    t_object *b = block(patcher, "B", 200, 250, 40, 20);
    t_object *line = cord(patcher, a, 0, b, 0);
    // Two corners as x, y pairs, (30, 120) and (210, 120), divide the cord into three segments: 0
    // from A down to the first corner, 1 level at y 120, and 2 from the second corner down to B.
    t_atom mid[4];
    atom_setfloat(mid, 30);
    atom_setfloat(mid + 1, 120);
    atom_setfloat(mid + 2, 210);
    atom_setfloat(mid + 3, 120);
    object_attr_setvalueof(line, sym("midpoints"), 4, mid);
    place();
    PatchlineComponent *pc = component(line);
    const std::string before = undo_name(canvas);
    long segment = -1;
    // The hits are checked before anything is pressed, so that a failure further down concerns the
    // gesture and not a point that missed its segment.
    ASSERT_EQ(canvas->getPatchLineAt({210, 185}, &segment), pc);
    ASSERT_EQ(segment, 2);
    ASSERT_EQ(canvas->getPatchLineAt({120, 120}, &segment), pc);
    ASSERT_EQ(segment, 1);
    // Segment 2 (the last) starts no drag: nothing is recorded.
    canvas->mouseDown(event(canvas, {210, 185}, left()));
    canvas->mouseDrag(event(canvas, {230, 185}, left(), {210, 185}));
    canvas->mouseUp(event(canvas, {230, 185}, left(), {210, 185}));
    // The corners are still there and the undo name is unchanged, although the mouse moved 20
    // units with the button down.
    EXPECT_EQ(jpatchline_get_nummidpoints(line), 2);
    EXPECT_EQ(undo_name(canvas), before);
    // Segment 1 drags, one step.
    clock_.later();
    canvas->mouseDown(event(canvas, {120, 120}, left()));
    EXPECT_TRUE(line_selected(line)) << "a press selects the cord";
    // Six drag events, y 125 to 150 in steps of 5, which must end up as the one step whose name is
    // checked below.
    for (int y = 125; y <= 150; y += 5)
        canvas->mouseDrag(event(canvas, {120, static_cast<double>(y)}, left(), {120, 120}));
    canvas->mouseUp(event(canvas, {120, 150}, left(), {120, 120}));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(line, sym("midpoints"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    // The odd entries are the y values. Segment 1 lies between both corners, so dragging it from
    // 120 to 150 moves the two together and it stays level.
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 1), 150);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 3), 150);
    // The attribute getter allocated this array for the caller, who has to free it.
    sysmem_freeptr(av);
    EXPECT_EQ(undo_name(canvas), "movesegment");
    EXPECT_FALSE(canvas->isInEditingGesture());
    // Command on segment 2 removes corner 1, undoably.
    clock_.later();
    const juce::ModifierKeys command = left(juce::ModifierKeys::commandModifier);
    // The cord has a new shape, so the layout is brought up to date before the next hit test.
    // Segment 2 now begins at y 150, and the probe at y 200 lies on it.
    place();
    ASSERT_EQ(canvas->getPatchLineAt({210, 200}, &segment), pc);
    ASSERT_EQ(segment, 2);
    canvas->mouseDown(event(canvas, {210, 200}, command));
    canvas->mouseUp(event(canvas, {210, 200}, command));
    EXPECT_EQ(jpatchline_get_nummidpoints(line), 1);
    clock_.later();
    jpatchercontroller_undo(canvas->getController());
    // The undo brings back the removed corner only; the dragged segment was a step of its own.
    EXPECT_EQ(jpatchline_get_nummidpoints(line), 2);
}

}  // namespace
