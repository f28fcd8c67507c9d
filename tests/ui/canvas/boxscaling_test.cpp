// The scaling frame around selected boxes and the grow handles of a
// selected box: which boxes keep their size or aspect in a scaling, what
// the drag shows, where the grow handles sit at each zoom and that a
// handle sizes its box in one undoable step.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kiv/jboxgeom.h"
#include "kiv/jpatchercontroller.h"
#include "tests/ui/canvas/boxgesture.h"
#include "ui/canvas/BoxScalingComponent.h"
#include "ui/canvas/BoxSizingComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/patcherview.h"

namespace {

using kivtest::gbox;
using kivtest::ui_box;

class BoxScaling : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        kivtest::gesturebox_class();
    }
    // A mouse event at a point of the component.
    static juce::MouseEvent event(juce::Component *on, juce::Point<float> at, juce::Point<float> down,
                                  juce::ModifierKeys mods, bool dragged)
    {
        juce::ModifierKeys::currentModifiers = mods;
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                mods.withFlags(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                on, on, now, down, now, 1, dragged);
    }
    // Presses at the point of the component, drags in three steps by the
    // pixels and releases; calls during() before the release.
    template <typename During>
    static void dragBy(juce::Component *on, juce::Point<float> from, float dx, float dy, juce::ModifierKeys mods,
                       During during)
    {
        on->mouseDown(event(on, from, from, mods, false));
        for (int i = 1; i <= 3; ++i)
            on->mouseDrag(event(on, from + juce::Point<float>(dx * i / 3, dy * i / 3), from, mods, true));
        during();
        on->mouseUp(event(on, from + juce::Point<float>(dx, dy), from, mods, true));
    }
    static void dragBy(juce::Component *on, juce::Point<float> from, float dx, float dy, juce::ModifierKeys mods = {})
    {
        dragBy(on, from, dx, dy, mods, [] {});
    }
    // A mode 0 frame around the named boxes, and its bottom-right handle.
    std::unique_ptr<BoxScalingComponent> frameAround(const std::vector<const char *> &ids)
    {
        std::vector<t_atom> atoms(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            atom_setobj(&atoms[i], box(p, ids[i]));
        return std::make_unique<BoxScalingComponent>(c, BoxScalingComponent::ScaleObjects,
                                                     static_cast<long>(atoms.size()), atoms.data(), true);
    }
    static juce::Point<float> bottomRight(BoxScalingComponent &f)
    {
        const t_rect s = f.getSpan();
        return {static_cast<float>(s.width + BoxScalingComponent::kMargin) - 0.5f,
                static_cast<float>(s.height + BoxScalingComponent::kMargin) - 0.5f};
    }
    // A press in the middle of a grow handle, a drag by the canvas
    // distance in steps and the release, each event placed where the
    // handle is then (it follows the box it sizes).
    void handleDrag(BoxSizingComponent *handle, float dx, float dy)
    {
        juce::Component *content = c->getContentComponent();
        const juce::Point<float> start = content->getLocalPoint(handle, juce::Point<float>(4, 4));
        auto local = [&](float f) { return handle->getLocalPoint(content, start + juce::Point<float>(dx * f, dy * f)); };
        const juce::Point<float> down = local(0);
        handle->mouseDown(event(handle, down, down, {}, false));
        for (int i = 1; i <= 3; ++i)
            handle->mouseDrag(event(handle, local(i / 3.0f), down, {}, true));
        handle->mouseUp(event(handle, local(1), down, {}, true));
    }
    t_jbox *jb(const char *id) const { return reinterpret_cast<t_jbox *>(box(p, id)); }
};

// Dragging the bottom-right handle of a frame of four boxes (span 160 by
// 140) by (80, 70) scales the span by 1.5: every box moves with it; a plain
// box keeps its aspect, a "growy" box stays square, a "growboth" box takes
// both ratios and a "nogrow" box keeps its size. With Command the frame
// only spaces the boxes, and the font sizes that scaled come back.
TEST_F(BoxScaling, ScalingSizesEachBoxByItsGrowFlagsAndCommandOnlySpaces)
{
    ASSERT_NE(open({gbox("plain", 40, 40), gbox("growy", 140, 40), gbox("both", 40, 140), gbox("fixed", 140, 140)}),
              nullptr);
    jb("plain")->growboth = 0;
    jb("growy")->growboth = 0;
    jb("growy")->growy = 1;
    jb("fixed")->nogrow = 1;
    std::unique_ptr<BoxScalingComponent> frame = frameAround({"plain", "growy", "both", "fixed"});
    const t_rect span = frame->getSpan();
    ASSERT_DOUBLE_EQ(span.width, 160);
    ASSERT_DOUBLE_EQ(span.height, 140);
    ASSERT_EQ(frame->sizingModeForPosition(int(bottomRight(*frame).x), int(bottomRight(*frame).y)), 4);

    struct Expected {
        const char *id;
        t_rect scaled, spaced;
    } expected[] = {
        {"plain", {40, 40, 90, 60}, {40, 40, 60, 40}},
        {"growy", {190, 40, 90, 90}, {190, 40, 60, 40}},
        {"both", {40, 190, 90, 60}, {40, 190, 60, 40}},
        {"fixed", {190, 190, 60, 40}, {190, 190, 60, 40}},
    };
    dragBy(frame.get(), bottomRight(*frame), 80, 70);
    for (const Expected &e : expected) {
        const t_rect r = rect_of(e.id);
        EXPECT_DOUBLE_EQ(r.x, e.scaled.x) << e.id;
        EXPECT_DOUBLE_EQ(r.y, e.scaled.y) << e.id;
        EXPECT_NEAR(r.width, e.scaled.width, 1e-9) << e.id;
        EXPECT_NEAR(r.height, e.scaled.height, 1e-9) << e.id;
    }
    jpatchercontroller_undo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("growy").x, 140) << "the drag is one step";

    // A drag that first scales, then, with Command held from its next
    // step on, only spaces: the sizes and the font size are back at their
    // start values.
    frame = frameAround({"plain", "growy", "both", "fixed"});
    const juce::Point<float> from = bottomRight(*frame);
    frame->mouseDown(event(frame.get(), from, from, {}, false));
    frame->mouseDrag(event(frame.get(), from + juce::Point<float>(40, 35), from, {}, true));
    EXPECT_GT(rect_of("plain").width, 60);
    frame->mouseDrag(event(frame.get(), from + juce::Point<float>(80, 70), from, command(), true));
    frame->mouseUp(event(frame.get(), from + juce::Point<float>(80, 70), from, command(), true));
    for (const Expected &e : expected) {
        const t_rect r = rect_of(e.id);
        EXPECT_DOUBLE_EQ(r.x, e.spaced.x) << e.id;
        EXPECT_DOUBLE_EQ(r.y, e.spaced.y) << e.id;
        EXPECT_DOUBLE_EQ(r.width, e.spaced.width) << e.id;
        EXPECT_DOUBLE_EQ(r.height, e.spaced.height) << e.id;
    }
}

// Text boxes scale their font size with their width, in the same step;
// holding Command in the middle of the drag turns it into spacing and the
// font size is back at its start.
TEST_F(BoxScaling, FontSizesScaleWithTheBoxesAndComeBackWhenOnlySpacing)
{
    ASSERT_NE(open({ui_box("t1", "t", 40, 40, 60, 22), ui_box("t2", "t", 140, 40, 60, 22)}), nullptr);
    const double font = jbox_get_fontsize(box(p, "t1"));
    ASSERT_GT(font, 0);
    std::unique_ptr<BoxScalingComponent> frame = frameAround({"t1", "t2"});
    const float wider = static_cast<float>(frame->getSpan().width / 2);
    dragBy(frame.get(), bottomRight(*frame), wider, 0);
    // How much the text grows is the controller's rule for the new
    // rectangle; both boxes alike.
    EXPECT_GT(jbox_get_fontsize(box(p, "t1")), font * 1.25);
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(box(p, "t2")), jbox_get_fontsize(box(p, "t1")));
    EXPECT_NEAR(rect_of("t1").width, 90, 1e-9);
    jpatchercontroller_undo(c->getController());
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(box(p, "t1")), font) << "the font size is part of the step";
    frame->updateComponentBounds();

    const juce::Point<float> from = bottomRight(*frame);
    frame->mouseDown(event(frame.get(), from, from, {}, false));
    frame->mouseDrag(event(frame.get(), from + juce::Point<float>(wider, 0), from, {}, true));
    EXPECT_GT(jbox_get_fontsize(box(p, "t1")), font);
    frame->mouseDrag(event(frame.get(), from + juce::Point<float>(wider, 0), from, command(), true));
    frame->mouseUp(event(frame.get(), from + juce::Point<float>(wider, 0), from, command(), true));
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(box(p, "t1")), font);
    EXPECT_DOUBLE_EQ(rect_of("t1").width, 60);
}

// Zero sides in a document: a span or a box of zero width or height is not
// divided by; that axis stays as it was, and everything stays finite.
TEST_F(BoxScaling, ZeroSidesStayUnscaledAndFinite)
{
    struct Case {
        const char *why;
        std::vector<std::string> boxes;
        float dx, dy;
    } cases[] = {
        {"a span of zero width", {gbox("a", 40, 40, 0, 40), gbox("b", 40, 100, 0, 40)}, 30, 30},
        {"a span of zero height", {gbox("a", 40, 40, 40, 0), gbox("b", 100, 40, 40, 0)}, 30, 30},
        {"a single point", {gbox("a", 40, 40, 0, 0)}, 30, 30},
        {"a zero-sized box among others", {gbox("a", 40, 40, 0, 0), gbox("b", 100, 100, 40, 40)}, 30, 30},
    };
    for (const Case &k : cases) {
        ASSERT_NE(open(k.boxes), nullptr) << k.why;
        const t_rect a0 = rect_of("a"), b0 = box(p, "b") ? rect_of("b") : t_rect{};
        std::unique_ptr<BoxScalingComponent> frame = frameAround(k.boxes.size() == 1 ? std::vector<const char *>{"a"}
                                                                                     : std::vector<const char *>{"a", "b"});
        const t_rect span = frame->getSpan();
        dragBy(frame.get(), bottomRight(*frame), k.dx, k.dy);
        for (const char *id : {"a", "b"}) {
            if (!box(p, id))
                continue;
            const t_rect r = rect_of(id);
            EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height))
                << k.why << " " << id;
        }
        // Along a zero side the boxes only follow the dragged edge, all by
        // the same distance: nothing is scaled there.
        const t_rect a1 = rect_of("a");
        if (span.width == 0) {
            EXPECT_TRUE(a1.x == a0.x || a1.x == a0.x + k.dx) << k.why;
            if (box(p, "b")) {
                EXPECT_DOUBLE_EQ(rect_of("b").x - a1.x, b0.x - a0.x) << k.why;
            }
        }
        if (span.height == 0) {
            EXPECT_TRUE(a1.y == a0.y || a1.y == a0.y + k.dy) << k.why;
            if (box(p, "b")) {
                EXPECT_DOUBLE_EQ(rect_of("b").y - a1.y, b0.y - a0.y) << k.why;
            }
        }
        if (a0.width == 0) {
            EXPECT_DOUBLE_EQ(a1.width, 0) << k.why;
        }
        if (a0.height == 0) {
            EXPECT_DOUBLE_EQ(a1.height, 0) << k.why;
        }
        frame.reset();
    }
}

// What a drag shows while it runs: the width and height as percentages of
// the start for a handle, the displacement for the inside. The layout
// bubbles are on where no application turns them off: without a display
// there is no bubble and the clue window is left alone.
TEST_F(BoxScaling, TheDragShowsPercentagesOrTheDisplacementWhileItRuns)
{
    ASSERT_NE(open({gbox("a", 40, 40), gbox("b", 140, 40)}), nullptr);
    std::unique_ptr<BoxScalingComponent> frame = frameAround({"a", "b"});
    const t_rect span = frame->getSpan();
    const juce::Point<float> inside(static_cast<float>(span.width / 2 + BoxScalingComponent::kMargin),
                                    static_cast<float>(span.height / 2 + BoxScalingComponent::kMargin));
    ASSERT_EQ(frame->sizingModeForPosition(int(inside.x), int(inside.y)), 8);
    struct Case {
        juce::ModifierKeys mods;
        juce::Point<float> from;
        const char *text;
    } cases[] = {
        {{}, bottomRight(*frame), "width=150.0% height=175.0%"},
        // Spacing: the boxes keep their 60 by 40, only their places scale.
        {command(), bottomRight(*frame), "width=131.2% height=100.0%"},
        {{}, inside, "\xce\x94x=80 \xce\x94y=30"},
    };
    for (const Case &k : cases) {
        jclue_writetext(0, "before", "kept");
        std::string during;
        dragBy(frame.get(), k.from, 80, 30, k.mods, [&] { during = frame->getDragText().toStdString(); });
        EXPECT_EQ(during, k.text);
        EXPECT_TRUE(frame->getDragText().isEmpty()) << "nothing after the release";
        EXPECT_EQ(jclue_lasttext().headline, "before");
        EXPECT_EQ(frame->getBubble(), nullptr) << "no bubble without a display";
        jpatchercontroller_undo(c->getController());
        frame->updateComponentBounds();
    }
}

// The grow handles of a selected box sit centred on its border line at
// their corners and edges; below zoom 0.25 they are 2 / zoom units wide,
// two pixels on screen. They follow the box when it moves.
TEST_F(BoxScaling, GrowHandlesSitOnTheBorderAndKeepTwoPixelsWhenZoomedOut)
{
    ASSERT_NE(open({gbox("a", 40, 40, 60, 20)}), nullptr);
    select(v, {box(p, "a")});
    ASSERT_EQ(c->getNumSizingHandles(), 4);
    t_jboxdrawparams params{};
    jbox_getdrawparams(jb("a"), v, &params);
    const double b = params.d_borderthickness / 2;
    struct Case {
        double zoom, size;
    } zooms[] = {{1.0, 8}, {0.25, 8}, {0.2, 10}, {0.125, 16}};
    for (const Case &z : zooms) {
        ASSERT_EQ(patcherview_set_zoomfactor(v, z.zoom), 0);
        const double l = z.size / 2;
        // Left column, middle, right column; top row, middle, bottom row.
        const double xs[3] = {40 + b - l, 40 + 30 - l, 40 + 60 - b - l};
        const double ys[3] = {40 + b - l, 40 + 10 - l, 40 + 20 - b - l};
        const int column[8] = {0, 1, 2, 2, 2, 1, 0, 0}, row[8] = {0, 0, 0, 1, 2, 2, 2, 1};
        for (int mode = 0; mode < 8; ++mode) {
            double x, y, w, h;
            BoxSizingComponent::getBoundsCanvasRelativeForBox(comp("a"), mode, x, y, w, h);
            // The box component's pixel bounds hold the box to a pixel.
            const double pixel = 1 / z.zoom;
            EXPECT_NEAR(x, xs[column[mode]], pixel) << z.zoom << " mode " << mode;
            EXPECT_NEAR(y, ys[row[mode]], pixel) << z.zoom << " mode " << mode;
            EXPECT_FLOAT_EQ(static_cast<float>(w), static_cast<float>(z.size)) << z.zoom;
            EXPECT_FLOAT_EQ(static_cast<float>(h), static_cast<float>(z.size)) << z.zoom;
        }
    }
    ASSERT_EQ(patcherview_set_zoomfactor(v, 1.0), 0);
    // The handles are shown in the hide-when-dragging layer, and move with
    // the box.
    BoxSizingComponent *handle = nullptr;
    for (int i = 0; i < c->getNumSizingHandles(); ++i)
        if (c->getSizingHandle(i)->getPositionMode() == 4)
            handle = c->getSizingHandle(i);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->getParentComponent(), c->getHideWhenDraggingLayer());
    EXPECT_TRUE(handle->isVisible());
    const juce::Rectangle<int> before = handle->getBounds();
    t_rect moved{70, 90, 60, 20};
    jbox_set_rect_for_view(box(p, "a"), v, &moved);
    EXPECT_EQ(handle->getBounds().getPosition(), before.getPosition() + juce::Point<int>(30, 50));
    // Drawn: a light square with a darker outline.
    const juce::Image picture = drawn(c, handle->getBounds());
    keep(picture, "grow_handle");
    EXPECT_GT(picture.getPixelAt(4, 4).getBrightness(), 0.8f);
    EXPECT_LT(picture.getPixelAt(0, 4).getBrightness(), 0.8f);
}

// A handle hands its press, drag and release to the canvas, which sizes
// the box by the handle's sizing mode: the corners of a box that grows
// only in width size its right edge. One step per drag; none for a click.
TEST_F(BoxScaling, AGrowHandleSizesItsBoxInOneStep)
{
    ASSERT_NE(open({gbox("a", 40, 40, 60, 40)}), nullptr);
    struct Case {
        bool growboth;
        int position;
        t_rect expected;
    } cases[] = {
        {true, 4, {40, 40, 80, 50}},
        {true, 0, {60, 50, 40, 30}},
        {false, 4, {40, 40, 80, 40}},
        {false, 6, {60, 40, 40, 40}},
    };
    for (const Case &k : cases) {
        jb("a")->growboth = k.growboth;
        t_rect start{40, 40, 60, 40};
        jbox_set_rect_for_view(box(p, "a"), v, &start);
        c->deselectAll();
        select(v, {box(p, "a")});
        BoxSizingComponent *handle = nullptr;
        for (int i = 0; i < c->getNumSizingHandles(); ++i)
            if (c->getSizingHandle(i)->getPositionMode() == k.position)
                handle = c->getSizingHandle(i);
        ASSERT_NE(handle, nullptr) << k.position;
        const std::string before = undo_name();
        handleDrag(handle, 0, 0);
        EXPECT_EQ(undo_name(), before) << "a click sizes nothing";
        handleDrag(handle, 20, 10);
        const t_rect r = rect_of("a");
        EXPECT_DOUBLE_EQ(r.x, k.expected.x) << k.growboth << " " << k.position;
        EXPECT_DOUBLE_EQ(r.y, k.expected.y) << k.growboth << " " << k.position;
        EXPECT_DOUBLE_EQ(r.width, k.expected.width) << k.growboth << " " << k.position;
        EXPECT_DOUBLE_EQ(r.height, k.expected.height) << k.growboth << " " << k.position;
        EXPECT_NE(undo_name(), before);
        jpatchercontroller_undo(c->getController());
        EXPECT_DOUBLE_EQ(rect_of("a").width, 60) << "one step";
    }
}

}  // namespace
