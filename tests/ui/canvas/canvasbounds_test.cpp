// A canvas's extent, zoom and scrolling, driven by the view's messages and
// attributes: zoom factors near 1 snap to it, tiny changes do nothing and
// factors that would make the mapping singular are refused; the content
// holds every box, negative ones too, and what is on screen; its
// recomputation waits for gestures and the patcher's animations; scrolls
// show what is asked with the least move and glide in steps to their exact
// end; coordinates far beyond the pixel range stay inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/jboxgeom.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/systimer.h"
#include "tests/ui/canvastest.h"
#include "ui/canvas/CanvasRounding.h"

namespace {

using kivtest::serve_until;
using kivtest::ui_box;

class CanvasBounds : public kivtest::CanvasTest {
protected:
    void move(t_object *p, const char *id, const t_rect &r)
    {
        t_rect copy = r;
        jbox_set_rect_for_sym(box(p, id), gensym("patching_rect"), &copy);
    }
};

// What the view's clients hear of its "zoomfactor".
struct ZoomWatch {
    t_object ob;
    long heard;
};

void zoomwatch_notify(ZoomWatch *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    if (msg == gensym("attr_modified") && data &&
        static_cast<t_symbol *>(object_method(data, gensym("getname"))) == gensym("zoomfactor"))
        ++x->heard;
}

t_kivclass *zoomwatch_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<ZoomWatch>::make<nullptr, nullptr>("zoomwatch");
        b.addmethod<zoomwatch_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

TEST_F(CanvasBounds, FactorsNearOneAreOneAndChangesUnderAThousandthDoNothing)
{
    t_object *v = bareview(patcher({ui_box("obj-1", "loadbang", 20, 20)}));
    ASSERT_NE(v, nullptr);
    auto *watch = static_cast<ZoomWatch *>(object_alloc(zoomwatch_class()));
    object_attach_byptr(watch, v);
    struct Case {
        double from, to, expected;
        bool heard;
    };
    const Case cases[] = {
        {1.0, 1.003, 1.0, false}, {1.0, 0.996, 1.0, false}, {1.0, 1.0005, 1.0, false}, {1.5, 1.004, 1.0, true},
        {2.0, 2.0009, 2.0, false}, {2.0, 1.9992, 2.0, false}, {2.0, 2.002, 2.002, true}, {1.0, 1.006, 1.006, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to);
        ASSERT_EQ(patcherview_set_zoomfactor(v, k.from), 0);
        ASSERT_DOUBLE_EQ(zoom(v), k.from);
        // The canvas's own zoom (the attribute's setter also tells of every
        // value it takes, changed or not).
        watch->heard = 0;
        EXPECT_TRUE(canvas(v)->ZoomTo(k.to));
        EXPECT_DOUBLE_EQ(zoom(v), k.expected);
        EXPECT_EQ(watch->heard > 0, k.heard) << "an ignored change tells nobody";
        ASSERT_EQ(patcherview_set_zoomfactor(v, k.from), 0);
        EXPECT_EQ(patcherview_set_zoomfactor(v, k.to), 0);
        EXPECT_DOUBLE_EQ(zoom(v), k.expected);
    }
    object_detach_byptr(watch, v);
    object_free(watch);
}

// Zero, negative, infinite and NaN factors, and factors the transform's
// floats lose, would make the canvas's mapping singular: every way of
// setting the zoom refuses them and leaves the canvas as it was.
TEST_F(CanvasBounds, FactorsThatMakeNoMappingAreRefusedByEveryWayOfZooming)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20), ui_box("obj-2", "loadbang", 900, 700)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    ASSERT_EQ(patcherview_set_zoomfactor(v, 2.0), 0);
    const juce::Rectangle<int> content = c->getContentComponent()->getBounds();
    const juce::Rectangle<int> boxbounds = c->boxComponentFromBox(box(p, "obj-2"))->getBounds();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {0.0, -0.0, -1.0, -2.0, inf, -inf, nan, 1e-300, 1e300, 1e-40}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(patcherview_set_zoomfactor(v, bad), 0);
        t_atom a;
        atom_setfloat(&a, bad);
        EXPECT_NE(object_attr_setvalueof(v, gensym("zoomfactor"), 1, &a), 0);
        EXPECT_FALSE(c->ZoomTo(bad));
        // Rendering at a zoom goes through the same refusal.
        t_rect area{0, 0, 100, 100};
        t_atom args[2];
        atom_setobj(args, reinterpret_cast<t_object *>(&area));
        atom_setfloat(args + 1, bad);
        EXPECT_EQ(ob_funcall(object_getmethod(v, gensym("getzoomedimage")), v, gensym("getzoomedimage"), 2, args),
                  nullptr);
        EXPECT_DOUBLE_EQ(zoom(v), 2.0);
    }
    t_atom word;
    atom_setsym(&word, gensym("big"));
    EXPECT_NE(object_attr_setvalueof(v, gensym("zoomfactor"), 1, &word), 0);
    // A visible rectangle of no size asks for an infinite zoom.
    for (const t_rect &r : {t_rect{0, 0, 0, 100}, t_rect{0, 0, 100, -5}, t_rect{nan, 0, 100, 100},
                            t_rect{0, 0, inf, 100}}) {
        EXPECT_NE(set_rect_attr(v, "visiblecanvasrect", r), 0);
        EXPECT_DOUBLE_EQ(zoom(v), 2.0);
    }
    EXPECT_EQ(c->getContentComponent()->getBounds(), content);
    EXPECT_EQ(c->boxComponentFromBox(box(p, "obj-2"))->getBounds(), boxbounds);
}

TEST_F(CanvasBounds, ZoomingKeepsTheSelectedBoxesSpanInTheMiddle)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 300, 200, 60, 22), ui_box("obj-2", "loadbang", 500, 260, 60, 22),
                           ui_box("obj-3", "loadbang", 420, 400, 80, 22), ui_box("obj-4", "loadbang", 0, 0, 60, 22)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    select(v, {box(p, "obj-1"), box(p, "obj-2"), box(p, "obj-3")});
    const juce::Point<double> middle((300 + 560) / 2.0, (200 + 422) / 2.0);
    for (double z : {2.0, 1.5, 3.0}) {
        SCOPED_TRACE(z);
        ASSERT_EQ(patcherview_set_zoomfactor(v, z), 0);
        PatcherViewport *vp = c->getViewport();
        const juce::Point<int> at = c->getZoomController()->canvasToContent(middle.x, middle.y);
        const juce::Point<int> centre = vp->getViewPosition() + vp->getVisibleSize() / 2;
        EXPECT_LE(std::abs(at.x - centre.x), 1) << at.x << " " << centre.x;
        EXPECT_LE(std::abs(at.y - centre.y), 1) << at.y << " " << centre.y;
    }
}

TEST_F(CanvasBounds, BoxesAtNegativeCoordinatesStartTheContentWhichStillHoldsTheOrigin)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", -300, -200, 60, 22), ui_box("obj-2", "loadbang", -50, -400)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    c->doUpdateBounds(true);
    const juce::Point<double> corner = c->worldToCanvas(0, 0);
    EXPECT_DOUBLE_EQ(corner.x, -300);
    EXPECT_DOUBLE_EQ(corner.y, -400);
    const juce::Point<int> origin = c->getZoomController()->canvasToContent(0, 0);
    EXPECT_TRUE(c->getContentComponent()->getLocalBounds().contains(origin));
    const t_rect span = rect_attr(v, "viewspan");
    EXPECT_DOUBLE_EQ(span.x, -300);
    EXPECT_DOUBLE_EQ(span.y, -400);
    EXPECT_GE(span.x + span.width, 400) << "the canvas's own size from (0, 0) stays in it";
}

// What is on screen stays in the content when the boxes that made the
// content that wide go, so the view does not jump; content shown anew
// (locking, presentation) starts from the boxes again.
TEST_F(CanvasBounds, TheVisibleAreaStaysInTheContentUnlessTheContentWasShownAnew)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 0, 0), ui_box("obj-2", "loadbang", 2000, 0)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    c->doUpdateBounds(true);
    PatcherViewport *vp = c->getViewport();
    vp->setViewPosition(1300, 0);
    ASSERT_EQ(vp->getViewPositionX(), 1300);
    move(p, "obj-2", {40, 40, 60, 22});
    c->doUpdateBounds(false);
    EXPECT_EQ(vp->getViewPositionX(), 1300);
    EXPECT_GE(c->getContentComponent()->getWidth(), 1300 + vp->getMaximumVisibleWidth());

    c->updateVisibilityOfContent(false);
    c->doUpdateBounds(false);
    EXPECT_EQ(vp->getViewPositionX(), 0) << "the content has shrunk to the boxes and the canvas";
    EXPECT_LE(c->getContentComponent()->getWidth(), 400);
}

TEST_F(CanvasBounds, ShowingARectangleScrollsTheLeastOrNotAtAll)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 0, 0), ui_box("obj-2", "loadbang", 2000, 2000)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    PatcherViewport *vp = c->getViewport();
    const juce::Point<int> size = vp->getVisibleSize();
    struct Case {
        const char *what;
        t_rect shown;
        juce::Point<int> expected;
    };
    const Case cases[] = {
        {"inside", {150, 80, 50, 50}, {100, 50}},
        {"the whole visible area", {100, 50, double(size.x), double(size.y)}, {100, 50}},
        {"left of it", {40, 80, 20, 20}, {40, 50}},
        {"above it", {150, 10, 20, 20}, {100, 10}},
        {"right of it", {100.0 + size.x + 10, 80, 30, 20}, {140, 50}},
        {"below it", {150, 50.0 + size.y + 100, 20, 40}, {100, 190}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        vp->setViewPosition(100, 50);
        t_rect r = k.shown;
        object_method(v, gensym("scrollviewtoshow"), &r, nullptr);
        EXPECT_EQ(vp->getViewPosition(), k.expected);
        EXPECT_FALSE(vp->isScrollAnimating());
    }
}

// 200 ms in 33 ms steps: each step covers the rest divided by the steps
// left, so the glide ends exactly on its target, in about six steps (fewer
// when the machine is late with its timers, never more).
TEST_F(CanvasBounds, AGlidingScrollEndsExactlyOnItsTargetInAboutSixSteps)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 0, 0), ui_box("obj-2", "loadbang", 3000, 3000)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    PatcherViewport *vp = c->getViewport();
    t_pt to{997, 451};
    object_method(v, gensym("scrollto"), &to, reinterpret_cast<void *>(1));
    ASSERT_TRUE(vp->isScrollAnimating());
    EXPECT_EQ(vp->getEffectiveViewPosition(), c->getZoomController()->canvasToContent(997, 451));
    std::vector<juce::Point<int>> steps;
    juce::Point<int> last = vp->getViewPosition();
    ASSERT_TRUE(serve_until([&] {
        if (vp->getViewPosition() != last)
            steps.push_back(last = vp->getViewPosition());
        return !vp->isScrollAnimating();
    }));
    if (vp->getViewPosition() != last)
        steps.push_back(vp->getViewPosition());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), juce::Point<int>(997, 451));
    EXPECT_LE(steps.size(), 7u);
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_TRUE(steps[i].x >= steps[i - 1].x && steps[i].y >= steps[i - 1].y) << "it never turns back";
    // A new scroll stops a running one first; without the glide it jumps.
    object_method(v, gensym("scrollto"), &to, reinterpret_cast<void *>(1));
    t_pt home{0, 0};
    object_method(v, gensym("scrollto"), &home, nullptr);
    EXPECT_FALSE(vp->isScrollAnimating());
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>());
}

TEST_F(CanvasBounds, ArrowKeysAreLeftToTheCanvasWithoutThePreference)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 0, 0), ui_box("obj-2", "loadbang", 2000, 2000)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherViewport *vp = canvas(v)->getViewport();
    vp->setViewPosition(100, 100);
    for (int key : {juce::KeyPress::rightKey, juce::KeyPress::downKey, juce::KeyPress::pageDownKey})
        EXPECT_FALSE(vp->keyPressed(juce::KeyPress(key)));
    EXPECT_EQ(vp->getViewPosition(), juce::Point<int>(100, 100));
    EXPECT_FALSE(vp->getWantsKeyboardFocus());
}

// On the display: the wheel over the canvas scrolls its content down and
// back up.
TEST_F(CanvasBounds, TheWheelScrollsTheCanvas)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20), ui_box("obj-2", "loadbang", 40, 2000)});
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    PatcherViewport *vp = c->getViewport();
    ASSERT_EQ(vp->getViewPositionY(), 0);
    // The window manager may still be placing the new window when the
    // first step turns: the pointer goes there again and the wheel turns
    // again until the canvas has scrolled.
    auto wheel_until = [&](int button, const std::function<bool()> &done) {
        double turned = -1e9;
        return serve_until([&] {
            if (systimer_gettime() - turned > 1000) {
                kivtest::point_at(input(), *vp);
                input().click(button);
                turned = systimer_gettime();
            }
            return done();
        });
    };
    ASSERT_TRUE(wheel_until(5, [&] { return vp->getViewPositionY() > 0; })) << "down";
    EXPECT_TRUE(wheel_until(4, [&] { return vp->getViewPositionY() == 0; })) << "and up";
}

// A move, a size or a connection in progress, and the patcher's own
// animation, hold the recomputation back; their end runs it. A forced one
// runs at once.
TEST_F(CanvasBounds, TheExtentWaitsForGesturesAndThePatchersAnimation)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 0, 0)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    c->doUpdateBounds(true);
    const int before = c->getContentComponent()->getWidth();
    ASSERT_LT(before, 2000);
    // The program's loop serves the redraw queue; here the test does.
    auto grown = [&] {
        sysqelem_dequeue();
        return c->getContentComponent()->getWidth() >= 2060;
    };

    c->setEditingGesture(true);
    move(p, "obj-1", {2000, 0, 60, 22});
    c->doUpdateBounds(false);
    EXPECT_TRUE(c->isBoundsPending());
    EXPECT_EQ(c->getContentComponent()->getWidth(), before);
    c->setEditingGesture(false);
    EXPECT_TRUE(serve_until(grown)) << "the gesture's end runs it";

    t_atom notice;
    atom_setsym(&notice, gensym("jpatcheranimator_begin"));
    object_method_typed(v, gensym("patchernotify"), 1, &notice, nullptr);
    move(p, "obj-1", {4000, 0, 60, 22});
    c->doUpdateBounds(false);
    EXPECT_TRUE(c->isBoundsPending());
    EXPECT_LT(c->getContentComponent()->getWidth(), 4060);
    atom_setsym(&notice, gensym("jpatcheranimator_end"));
    object_method_typed(v, gensym("patchernotify"), 1, &notice, nullptr);
    EXPECT_TRUE(serve_until([&] {
        sysqelem_dequeue();
        return c->getContentComponent()->getWidth() >= 4060;
    }));
    EXPECT_FALSE(c->isBoundsPending());

    c->setEditingGesture(true);
    move(p, "obj-1", {100, 0, 60, 22});
    c->doUpdateBounds(true);
    EXPECT_LT(c->getContentComponent()->getWidth(), 4060) << "forced, it does not wait";
    c->setEditingGesture(false);
}

// Boxes a document or an object places anywhere in the doubles: the
// content, the origin and every component stay inside the pixel range, a
// NaN counts as 0, and the canvas draws.
TEST_F(CanvasBounds, CoordinatesBeyondThePixelRangeStayInsideIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const t_rect cases[] = {{1e12, 0, 60, 22},   {-1e12, 0, 60, 22},  {0, 1e300, 60, 22}, {-1e300, -1e300, 1e308, 1e308},
                            {1e12, -1e12, 5, 5}, {nan, nan, nan, nan}, {0, 0, 1e308, 22}};
    for (double z : {1.0, 4.0, 0.25}) {
        for (const t_rect &r : cases) {
            SCOPED_TRACE(testing::Message() << "zoom " << z << " at " << r.x << " " << r.y << " " << r.width << " "
                                            << r.height);
            // obj-1 far out the other way: the origin and the point both at
            // the range's edge.
            t_object *p = patcher({ui_box("obj-1", "loadbang", -1e12, -1e12), ui_box("obj-2", "loadbang", 100, 100)});
            t_object *v = bareview(p);
            ASSERT_NE(v, nullptr);
            PatcherComponent *c = canvas(v);
            ASSERT_EQ(patcherview_set_zoomfactor(v, z), 0);
            move(p, "obj-2", r);
            c->doUpdateBounds(true);
            const juce::Rectangle<int> content = c->getContentComponent()->getBounds();
            EXPECT_GE(content.getWidth(), 0);
            EXPECT_LE(content.getWidth(), kCanvasPixelLimit);
            EXPECT_LE(content.getHeight(), kCanvasPixelLimit);
            const juce::Point<int> origin = c->getZoomController()->getOrigin();
            EXPECT_TRUE(std::abs(double(origin.x)) <= kCanvasPixelLimit && std::abs(double(origin.y)) <= kCanvasPixelLimit);
            const t_rect visible = rect_attr(v, "visiblecanvasrect");
            EXPECT_TRUE(std::isfinite(visible.x) && std::isfinite(visible.y) && std::isfinite(visible.width) &&
                        std::isfinite(visible.height));
            for (BoxComponent *b : c->getBoxComponents()) {
                const juce::Point<int> at = c->getZoomController()->canvasToContent(b->getBoxRect().x, b->getBoxRect().y);
                EXPECT_TRUE(std::abs(double(at.x)) <= kCanvasPixelLimit && std::abs(double(at.y)) <= kCanvasPixelLimit);
            }
            const juce::Image image = drawn(c, c->getViewport()->getViewArea());
            EXPECT_TRUE(image.isValid());
        }
    }
}

// Documents whose boxes reach past both ends of the pixel range when they
// open (as the canvas lays them out, a layer may start at one end and a
// box stand at the other: their sum passes the range of a 32-bit int):
// every box component stays inside the range, and far boxes keep their
// order.
TEST_F(CanvasBounds, BoxesPastBothEndsOfThePixelRangeStayInsideItInTheirLayers)
{
    const std::string flipped = R"(, "presentation": 1, "presentation_rect": [-1e300, -1e300, -1e300, -1e300], "background": 1)";
    struct Case {
        const char *what;
        std::vector<std::string> boxes;
        std::string settings;
    } cases[] = {
        {"far up left and far down right",
         {ui_box("obj-1", "loadbang", -1e12, -1e12), ui_box("obj-2", "loadbang", 1e12, 1e12)},
         R"("rect": [100, 100, 400, 300])"},
        {"as far as the doubles go", {ui_box("obj-1", "loadbang", -1e300, -1e300), ui_box("obj-2", "loadbang", 1e300, 1e300)},
         R"("rect": [100, 100, 400, 300])"},
        {"negative sides far up left, shown in presentation, in the background",
         {ui_box("obj-1", "print odd", -1e300, -1e300, -1e300, -1e300, flipped),
          ui_box("obj-2", "print odd", -1e300, -1e300, -1e300, -1e300, flipped)},
         R"("rect": [1e300, 1e300, 1e300, 1e300], "openinpresentation": 1, "locked": 0)"},
    };
    for (const Case &k : cases) {
        t_object *v = bareview(patcher(k.boxes, k.settings));
        ASSERT_NE(v, nullptr) << k.what;
        PatcherComponent *c = canvas(v);
        for (BoxComponent *b : c->getBoxComponents()) {
            const juce::Rectangle<int> r = b->getBounds();
            EXPECT_TRUE(r.getX() >= -kCanvasPixelLimit && r.getY() >= -kCanvasPixelLimit && r.getWidth() >= 0 &&
                        r.getHeight() >= 0 && juce::int64(r.getX()) + r.getWidth() <= kCanvasPixelLimit &&
                        juce::int64(r.getY()) + r.getHeight() <= kCanvasPixelLimit)
                << k.what << ": " << r.toString();
        }
    }
    t_object *p = patcher(cases[0].boxes, cases[0].settings);
    PatcherComponent *c = canvas(bareview(p));
    BoxComponent *nearEnd = c->boxComponentFromBox(box(p, "obj-1")), *farEnd = c->boxComponentFromBox(box(p, "obj-2"));
    ASSERT_TRUE(nearEnd && farEnd);
    EXPECT_GT(farEnd->getX(), nearEnd->getRight());
    EXPECT_GT(farEnd->getY(), nearEnd->getBottom());
}

}  // namespace
