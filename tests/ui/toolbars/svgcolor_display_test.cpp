// An SVG button in a patcher window on the test display, driven by real
// pointer input: pointing at it, pressing it and toggling it on show the
// colours of those states on screen.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "graphics/text/jsvg_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/toolbars/iconfolder.h"
#include "tests/ui/canvastest.h"
#include "ui/toolbars/SvgButtonComponent.h"
#include "ui/toolbars/svgcolor.h"

namespace {

const char *const kSquare = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                            "<rect width='40' height='40' fill='#000000'/></svg>";

class SvgColorOnDisplay : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (!session)
            return;
        svgcolor_initclass();
        kivtest::use_icon_folder(tree, "displaysquare.svg", kSquare);
    }
    void TearDown() override
    {
        if (session) {
            // The patchers go (their windows with them) before the picture
            // they draw: closing a window would free its patcher too.
            for (t_object *p : patchers)
                object_free(p);
            patchers.clear();
            jsvg_uncache_drawable(gensym("displaysquare.svg"));
            path_setdefault(0, 0);
        }
        CanvasTest::TearDown();
    }
    // The colour the screen shows at the middle of the component.
    juce::Colour shown(const juce::Component &c)
    {
        const juce::Point<int> p = c.getScreenBounds().getCentre();
        const kivtest::Pixels px = kivtest::screenshot(input(), kivtest::ScreenRect{p.x, p.y, 1, 1});
        return px.argb.empty() ? juce::Colour() : juce::Colour(px.argb[0]).withAlpha(1.0f);
    }
    bool shows(const juce::Component &c, juce::Colour colour)
    {
        return kivtest::serve_until([&] { return shown(c) == colour; });
    }
    void remap(t_object *o, const char *message, double r, double g, double b)
    {
        t_atom av[8];
        const double values[8] = {0, 0, 0, 1, r, g, b, 1};
        for (int i = 0; i < 8; ++i)
            atom_setfloat(av + i, values[i]);
        object_method_typed(o, gensym(message), 8, av, nullptr);
    }

    kivtest::TempTree tree{"kivsvgcolordisplay"};
};

TEST_F(SvgColorOnDisplay, PointingPressingAndTogglingShowTheirColours)
{
    t_object *p = patcher({"{\"box\": {\"kivclass\": \"svgcolor\", \"id\": \"obj-1\", \"patching_rect\": [40.0, "
                           "40.0, 60.0, 60.0], \"filename\": \"displaysquare.svg\", \"togglemode\": 1}}"});
    ASSERT_NE(p, nullptr);
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    t_svgcolor *x = svgcolor_of(box(p, "obj-1"));
    ASSERT_NE(x, nullptr);
    auto *o = reinterpret_cast<t_object *>(x);
    remap(o, "remap_off", 1, 0, 0);
    remap(o, "remap_mouseover", 0, 1, 0);
    remap(o, "remap_mousedown", 0, 0, 1);
    remap(o, "remap_on", 1, 1, 0);
    SvgButtonComponent *c = nullptr;
    for (SvgButtonComponent *each : svgcolor_components(x))
        if (each->getView() == v)
            c = each;
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && c->getWidth() > 0; }));

    // Away from it: off.
    const juce::Rectangle<int> window = c->getTopLevelComponent()->getScreenBounds();
    input().move(window.getRight() - 10, window.getBottom() - 10);
    EXPECT_TRUE(shows(*c, juce::Colours::red)) << shown(*c).toDisplayString(true);
    kivtest::point_at(input(), *c);
    EXPECT_TRUE(shows(*c, juce::Colour(0, 255, 0))) << "pointed at: " << shown(*c).toDisplayString(true);
    input().press();
    EXPECT_TRUE(shows(*c, juce::Colours::blue)) << "pressed: " << shown(*c).toDisplayString(true);
    input().release();
    ASSERT_TRUE(kivtest::serve_until([&] { return c->getValue() == 1; })) << "the click toggles it on";
    EXPECT_TRUE(shows(*c, juce::Colour(0, 255, 0))) << "still pointed at";
    input().move(window.getRight() - 10, window.getBottom() - 10);
    EXPECT_TRUE(shows(*c, juce::Colours::yellow)) << "on: " << shown(*c).toDisplayString(true);
    const juce::Point<int> at = c->getScreenBounds().getCentre();
    kivtest::write_png(kivtest::screenshot(input(), kivtest::ScreenRect{at.x - 60, at.y - 60, 120, 120}),
                       kivtest::screenshot_path("svgcolor_on"));
}

}  // namespace
