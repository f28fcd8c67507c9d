// An SVG button in a patcher window on the test display, driven by real
// pointer input: pointing at it, pressing it and toggling it on show the
// colours of those states on screen.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "graphics/text/jsvg_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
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

// Dragged with the pointer out of its window into another patcher's, the
// button drags the object it names (here its own class): the other
// patcher, unlocked, gets a box of that class, and the first keeps its
// button.
TEST_F(SvgColorOnDisplay, DraggedIntoAnotherWindowItDragsTheObjectItNames)
{
    t_object *from = patcher({"{\"box\": {\"kivclass\": \"svgcolor\", \"id\": \"obj-1\", \"patching_rect\": [40.0, "
                              "40.0, 60.0, 60.0], \"filename\": \"displaysquare.svg\", \"dataname\": \"svgcolor\"}}"});
    t_object *to = patcher({}, "\"rect\": [620, 100, 400, 300]");
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    t_object *v = in_window(from);
    t_object *w = in_window(to);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(w, nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    object_attr_setlong(w, gensym("locked"), 0);
    t_svgcolor *x = svgcolor_of(box(from, "obj-1"));
    ASSERT_NE(x, nullptr);
    SvgButtonComponent *c = nullptr;
    for (SvgButtonComponent *each : svgcolor_components(x))
        if (each->getView() == v)
            c = each;
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && c->getWidth() > 0; }));
    ASSERT_EQ(jpatcher_get_firstobject(to), nullptr);
    // Both windows where the server has them: a loaded window manager puts
    // a new window back at its place late, and a drop aimed at where the
    // toolkit thought the target stood landed beside it.
    ASSERT_TRUE(kivtest::serve_until([&] {
        return kivtest::stands_where_shown(input(), *c->getTopLevelComponent()) &&
               kivtest::stands_where_shown(input(), *canvas(w)->getTopLevelComponent());
    }));

    // Pressed again, as a user would, when a late move of its window by
    // the manager took the button from under the pointer before the press.
    bool down = false;
    for (int attempt = 0; attempt < 3 && !down; ++attempt) {
        ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::stands_where_shown(input(), *c->getTopLevelComponent()); }));
        kivtest::point_at(input(), *c);
        input().press();
        down = kivtest::serve_until([&] { return c->isMouseButtonDown(); }, 5000);
        if (!down) {
            input().release();
            ASSERT_TRUE(kivtest::serve_until(
                [&] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
        }
    }
    ASSERT_TRUE(down) << "the button never took the press";
    const juce::Point<int> start = c->getScreenBounds().getCentre();
    const juce::Point<int> end = canvas(w)->getScreenBounds().getCentre();
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(c);
    ASSERT_NE(container, nullptr);
    // A first step starts the drag; the rest go once each is heard, the
    // drop where the last one is.
    input().move(start.x + 12, start.y + 6);
    ASSERT_TRUE(kivtest::serve_until([&] { return container->isDragAndDropActive(); })) << "no drag under way";
    for (int i = 1; i <= 10; ++i) {
        const juce::Point<int> p = start + (end - start) * i / 10;
        input().move(p.x, p.y);
        ASSERT_TRUE(kivtest::serve_until([&] {
            return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == p;
        }));
    }
    input().release();
    ASSERT_TRUE(kivtest::serve_until([&] { return jpatcher_get_firstobject(to) != nullptr; })) << "nothing dropped";
    t_object *made = jpatcher_get_firstobject(to);
    ASSERT_NE(jbox_get_object(made), nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(made)), gensym("svgcolor")) << jbox_get_kivclass(made)->s_name;
    EXPECT_NE(box(from, "obj-1"), nullptr) << "the first keeps its button";
    // The drag is over before the windows go.
    EXPECT_TRUE(kivtest::serve_until([&] { return !container->isDragAndDropActive(); }));
}

}  // namespace
