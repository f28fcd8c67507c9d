// The toolbar's transport and export-status items in a patcher window: a
// click starts the patcher's transport, whose ring shows the bar's beats
// with the current one lit and moving on at each beat, and a second click
// pauses it (the play triangle, the beat clock no longer set); the status
// item follows the export patcher the view shows, turning its working icon
// a quarter every 500 ms from upright, showing the others still, greyed in
// an inactive window, and passes a click on.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "graphics/menu/lookandfeel.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/itm.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/toolbars/controlitems.h"
#include "tests/ui/toolbars/iconfolder.h"
#include "tests/ui/toolbars/quopdouble.h"
#include "ui/toolbars/toolbartransport.h"

namespace {

using kivtest::serve_until;
using kivtest::ShownFrame;

t_symbol *S(const char *s) { return gensym(s); }

TEST(TransportBeats, TheNextBoundaryIsAWholeBeatAwayFromOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double ticks, beat, ahead;
    } cases[] = {{0, 480, 480}, {100, 480, 380}, {480, 480, 480}, {479.5, 480, 0.5},
                 {1000, 240, 200}, {5, 0, 0},     {5, -3, 0},      {nan, 480, 480},
                 {5, inf, 0},     {5, nan, 0},   {1e300, 1, 1}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(toolbartransport_tickstonextbeat(c.ticks, c.beat), c.ahead) << c.ticks << " / " << c.beat;
}

long answer(t_object *control, const char *message)
{
    long v = -1;
    object_method(control, S(message), &v);
    return v;
}

// The colour at an angle (clockwise from twelve o'clock) on the ring.
juce::Colour ring_at(const juce::Image &image, double degrees)
{
    const double a = degrees * juce::MathConstants<double>::pi / 180.0;
    const double cx = image.getWidth() * 0.5, cy = image.getHeight() * 0.5;
    return image.getPixelAt(static_cast<int>(cx + 9.5 * std::sin(a)), static_cast<int>(cy - 9.5 * std::cos(a)));
}

class TransportItems : public kivtest::ControlItemsTest {
protected:
    void SetUp() override
    {
        ControlItemsTest::SetUp();
        if (!session)
            return;
        toolbartransport_initclass();
        toolbarquopstatus_initclass();
        define_items({{"tbtr_transport", "toolbartransport"}, {"tbtr_status", "toolbarquopstatus"}}, 90);
    }
};

TEST_F(TransportItems, AClickStartsTheTransportItsBeatMovesOnAndASecondClickPausesIt)
{
    ShownFrame s = show_items();
    ASSERT_NE(s.frame, nullptr);
    auto *c = control<ToolbarTransportComponent>(s, "tbtr_transport");
    ASSERT_NE(c, nullptr);
    t_itm *itm = toolbartransport_getitm(c->control);
    ASSERT_NE(itm, nullptr);
    itm_pause(itm);
    itm_seek(itm, itm_getticks(itm), 0);
    ASSERT_EQ(itm_settimesignature(itm, 3, 4), 0);
    EXPECT_EQ(answer(c->control, "getnum"), 3);
    EXPECT_EQ(answer(c->control, "getstate"), 0);
    input().activate(s.window);
    ASSERT_TRUE(serve_scheduler_until([&] { return toolbar_windowisactive(c); }));
    auto offColour = [&] {
        juce::Colour on, off;
        c->getEnabledColors(on, off);
        return off;
    };

    kivtest::click_on(input(), *c);
    ASSERT_TRUE(serve_scheduler_until([&] { return itm_getstate(itm) != 0; }));
    EXPECT_TRUE(toolbartransport_clockisset(c->control)) << "the beat clock runs while the transport does";
    // On the second beat of three the arc runs from 120 to 240 degrees.
    juce::Image shown;
    ASSERT_TRUE(serve_scheduler_until([&] {
        if (answer(c->control, "getbeat") != 2)
            return false;
        shown = snapshot(*c);
        return answer(c->control, "getbeat") == 2;
    }));
    EXPECT_EQ(ring_at(shown, 180), offColour());
    EXPECT_EQ(ring_at(shown, 60), c->getDisabledColor());
    EXPECT_EQ(ring_at(shown, 300), c->getDisabledColor());
    kivtest::save_png(shown.rescaled(shown.getWidth() * 4, shown.getHeight() * 4), "kiv_toolbar_transport_beat2");
    // The item repaints at each boundary by itself: the screen shows the
    // third beat lit next.
    const juce::Rectangle<int> area = c->getScreenBounds();
    ASSERT_TRUE(serve_scheduler_until([&] {
        if (answer(c->control, "getbeat") != 3)
            return false;
        const kivtest::Pixels px = kivtest::screenshot(input(), {area.getX(), area.getY(), area.getWidth(), area.getHeight()});
        if (px.argb.empty())
            return false;
        const int x = area.getWidth() / 2 - 8, y = area.getHeight() / 2 - 5;  // 300 degrees
        return juce::Colour(px.argb[static_cast<size_t>(y * area.getWidth() + x)]) == offColour();
    }));

    kivtest::click_on(input(), *c);
    ASSERT_TRUE(serve_scheduler_until([&] { return itm_getstate(itm) == 0; }));
    // The next tick repaints the stopped state and sets nothing after it.
    ASSERT_TRUE(serve_scheduler_until([&] { return !toolbartransport_clockisset(c->control); }));
    const juce::Image stopped = snapshot(*c);
    EXPECT_EQ(ring_at(stopped, 180), c->getDisabledColor()) << "no arc while paused";
    const int cx = stopped.getWidth() / 2, cy = stopped.getHeight() / 2;
    EXPECT_EQ(stopped.getPixelAt(cx - 1, cy), offColour()) << "the play triangle";
    EXPECT_NE(stopped.getPixelAt(cx - 6, cy - 2), offColour()) << "no pause bar";
    kivtest::save_png(stopped.rescaled(stopped.getWidth() * 4, stopped.getHeight() * 4), "kiv_toolbar_transport_paused");
    itm_settimesignature(itm, 4, 4);
    itm_seek(itm, itm_getticks(itm), 0);
    object_free(s.patcher);
}

// ---- The export status -----------------------------------------------------------------------------

using kivtest::Quop;
using kivtest::quop_new;

std::string icon(const char *colour)
{
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="15" height="15"><rect x="0" y="0" width="15" height="15" fill=")") +
           colour + R"("/></svg>)";
}

TEST_F(TransportItems, TheStatusFollowsTheExportPatcherTurningWhileItWorks)
{
    kivtest::TempTree tree;
    kivtest::use_icon_folder(tree, "quop_status_working.svg", icon("#00ff00"));
    tree.write("icons/quop_status_warning.svg", icon("#ffaa00"));
    tree.write("icons/quop_status_error.svg", icon("#ff0000"));
    ShownFrame s = show_items();
    ASSERT_NE(s.frame, nullptr);
    auto *c = control<ToolbarQuopStatusComponent>(s, "tbtr_status");
    ASSERT_NE(c, nullptr);
    // Without an export patcher: no status, and a click sends nothing.
    EXPECT_EQ(toolbarquopstatus_getquop(c->control), nullptr);
    EXPECT_EQ(answer(c->control, "getstatus"), 0);
    c->mouseDown(kivtest::mouse_event(*c, {5, 5}));

    Quop *quop = quop_new();
    object_attr_setobj(s.view, S("owner"), &quop->ob);
    ASSERT_EQ(toolbarquopstatus_getquop(c->control), &quop->ob) << "the view's new owner is followed";
    object_attr_setsym(quop, S("statusdesc"), S("Compiling"));
    t_symbol *desc = nullptr;
    object_method(c->control, S("getdesc"), &desc);
    EXPECT_EQ(desc, S("Compiling"));
    c->mouseDown(kivtest::mouse_event(*c, {5, 5}));
    EXPECT_EQ(quop->clicks, 1) << "a click asks for the status";
    c->mouseDown(kivtest::mouse_event(*c, {5, 5}, juce::ModifierKeys::altModifier));
    EXPECT_EQ(quop->clicks, 1) << "Option leaves it alone";

    // Working: upright at once, then a quarter turn at each tick.
    object_attr_setlong(quop, S("compilestatus"), 1);
    EXPECT_TRUE(toolbarquopstatus_clockisset(c->control));
    ASSERT_TRUE(serve_scheduler_until([&] { return c->getRotation() == 0.0 && toolbarquopstatus_getstep(c->control) == 0; }));
    ASSERT_TRUE(serve_scheduler_until([&] { return c->getRotation() > 0.0; }));
    EXPECT_DOUBLE_EQ(c->getRotation(), juce::MathConstants<double>::halfPi);
    EXPECT_EQ(ToolbarQuopStatusComponent::iconSquare(1, 30), juce::Rectangle<float>(3.5f, 9.0f, 12.0f, 12.0f));

    // A warning stands still at 15 pixels, in its own colour while the
    // window is active and in the disabled colour while it is not.
    object_attr_setlong(quop, S("compilestatus"), 2);
    EXPECT_FALSE(toolbarquopstatus_clockisset(c->control));
    EXPECT_EQ(ToolbarQuopStatusComponent::iconSquare(2, 30), juce::Rectangle<float>(2.0f, 7.5f, 15.0f, 15.0f));
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(c); }));
    const int y = c->getHeight() / 2;
    EXPECT_EQ(snapshot(*c).getPixelAt(9, y), juce::Colour(0xffffaa00));
    EXPECT_EQ(snapshot(*c).getPixelAt(9 + 8, y), snapshot(*c).getPixelAt(c->getWidth() - 1, 0))
        << "15 pixels wide: the background beside it";
    kivtest::save_png(snapshot(*c).rescaled(c->getWidth() * 4, c->getHeight() * 4), "kiv_toolbar_status_warning");
    ShownFrame other = show_items();
    ASSERT_NE(other.frame, nullptr);
    input().activate(other.window);
    ASSERT_TRUE(serve_until([&] { return !toolbar_windowisactive(c); }));
    EXPECT_EQ(snapshot(*c).getPixelAt(9, y), c->getDisabledColor());

    // Back to working: from upright again.
    object_attr_setlong(quop, S("compilestatus"), 1);
    ASSERT_TRUE(serve_scheduler_until([&] { return toolbarquopstatus_getstep(c->control) == 0 && c->getRotation() == 0.0; }));
    object_attr_setlong(quop, S("compilestatus"), 0);
    object_free(other.patcher);
    object_free(s.patcher);
    object_free(quop);
}

}  // namespace
