// The mouse over a box's inlets on the test display: resting on inlet 1
// of a box in a patcher window highlights it and, 750 ms later, shows its
// assistance bubble (the box's text for that inlet, beside the box near
// the inlet); leaving takes both away. With Alt held the box's hit test
// gives patch cords the other priority.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>

#include "graphics/menu/lookandfeel.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/systimer.h"
#include "shell/shell.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/AssistancePatcherComponentListener.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

class InletsOnDisplay : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (session)
            kivtest::load_shipped_theme_colours();
    }
    // The patcher of the one box in its window, unlocked, once the window
    // manager shows it and the box is painted.
    void show(const std::string &record, const std::string &settings)
    {
        t_object *p = patcher({record}, settings);
        ASSERT_NE(p, nullptr);
        view = in_window(p);
        ASSERT_NE(view, nullptr);
        onCanvas = canvas(view);
        window = kivtest::window_of(*onCanvas->getTopLevelComponent());
        object_attr_setlong(view, gensym("locked"), 0);
        theBox = onCanvas->boxComponentFromBox(jpatcher_get_firstobject(p));
        ASSERT_NE(theBox, nullptr);
        ASSERT_TRUE(kivtest::serve_until([&] { return theBox->isShowing() && theBox->hasBeenPainted(); }));
    }
    // A point of the box (canvas units from its corner) in its window.
    juce::Point<int> inWindow(double x, double y)
    {
        const double zoom = onCanvas->getZoomController()->getZoomFactor();
        const int m = theBox->getMarginForScreen();
        const juce::Point<int> local(m + static_cast<int>(std::lround(x * zoom)), m + static_cast<int>(std::lround(y * zoom)));
        return theBox->getTopLevelComponent()->getLocalPoint(theBox, local);
    }
    AssistancePatcherComponentListener *assistance() const
    {
        return dynamic_cast<AssistancePatcherComponentListener *>(onCanvas->getListener(0));
    }

    t_object *view = nullptr;
    PatcherComponent *onCanvas = nullptr;
    BoxComponent *theBox = nullptr;
    unsigned long window = 0;
};

TEST_F(InletsOnDisplay, RestingOnAnInletShowsItsAssistanceAfterADelay)
{
    show(kivtest::ui_box("a", "pack 0 0 0", 60, 60, 120, 22), "\"rect\": [120, 120, 360, 240]");
    t_rect io{};
    ASSERT_EQ(jbox_ioplacement(theBox->getJBox(), view, 1, &io, nullptr, 0), 0);
    // Outside the box first, then onto inlet 1, just inside the top edge.
    const juce::Point<int> away = inWindow(-30, 40), inlet = inWindow(io.x + io.width / 2, 2);
    input().move_in(window, away.x, away.y);
    const double moved = systimer_gettime();
    input().move_in(window, inlet.x, inlet.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return theBox->getHilitedInlet() == 1; })) << "the inlet is highlighted";
    EXPECT_EQ(onCanvas->getHoverKind(), HitInlet);
    EXPECT_EQ(onCanvas->getHoverIndex(), 1);
    MyBubbleMessageComponent *bubble = nullptr;
    ASSERT_TRUE(kivtest::serve_until([&] {
        AssistanceComponent *a = assistance()->getAssistanceComponent();
        bubble = a ? a->getBubble() : nullptr;
        return bubble && bubble->isShowing();
    })) << "no bubble";
    EXPECT_GE(systimer_gettime() - moved, 740) << "shown before its delay";

    char text[512] = "";
    assist_getstring(theBox->getJBox(), ASSIST_INLET, 1, text, nullptr);
    EXPECT_EQ(bubble->text, juce::String::fromUTF8(text));
    // Beside the box, near the inlet: above or below the box by 8, 15 to
    // the right or left of the inlet's middle (the bubble's bounds keep a
    // margin of 3 round its body).
    AssistanceComponent *a = assistance()->getAssistanceComponent();
    const juce::Rectangle<int> target = a->getTargetRectangle(), shown = bubble->getScreenBounds();
    const juce::Point<int> anchor = a->getAnchor();
    EXPECT_EQ(target, theBox->getScreenBounds().reduced(theBox->getMarginForScreen()));
    EXPECT_TRUE(shown.getY() == target.getBottom() + 8 - 3 || shown.getBottom() == target.getY() - 8 + 3)
        << shown.toString() << " beside " << target.toString();
    EXPECT_TRUE(shown.getX() == anchor.x + 15 - 3 || shown.getRight() == anchor.x - 15 + 3)
        << shown.toString() << " by " << anchor.toString();
    kivtest::Pixels pixels;
    const juce::Rectangle<int> area = target.getUnion(shown).expanded(10);
    const juce::Colour body = KivLookAndFeel::themeColour("assistance_background").withAlpha(1.0f);
    ASSERT_NE(body, juce::Colours::black);
    const juce::Point<int> inside = bubble->content.getPosition() + shown.getPosition() + juce::Point<int>(2, 2);
    auto close = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) < 16 && std::abs(a.getGreen() - b.getGreen()) < 16 &&
               std::abs(a.getBlue() - b.getBlue()) < 16;
    };
    // Wait for the server to have the bubble's pixels: its body's colour
    // inside the content's corner.
    ASSERT_TRUE(kivtest::serve_until([&] {
        pixels = kivtest::screenshot(input(), {area.getX(), area.getY(), area.getWidth(), area.getHeight()});
        const juce::Point<int> p = inside - area.getPosition();
        return close(juce::Colour(pixels.argb[static_cast<size_t>(p.y * pixels.width + p.x)]), body);
    })) << "the bubble's body never reached the screen";
    kivtest::write_png(pixels, kivtest::screenshot_path("kiv_inlet_assistance"));

    input().move_in(window, away.x, away.y);
    EXPECT_TRUE(kivtest::serve_until([&] {
        return assistance()->getAssistanceComponent() == nullptr && theBox->getHilitedInlet() == -1;
    })) << "leaving takes bubble and highlight away";
}

// In auto-lock-unselected mode the pointer in a box's edge zone draws the
// box's wide outline (4 units, alpha 0.4); leaving takes it away.
TEST_F(InletsOnDisplay, AnAutoLockedBoxShowsItsWideOutlineUnderThePointer)
{
    show(kivtest::ui_box("a", "+ 1", 60, 60, 80, 22), "\"rect\": [120, 120, 300, 200]");
    object_attr_setlong(view, gensym("autolockunselected"), 1);
    const juce::Point<int> away = inWindow(-40, 11), edge = inWindow(-3, 11);
    const int m = theBox->getMarginForScreen();
    // The outline's pixel 3 units left of the box, against the canvas's.
    auto outline = [&] {
        const juce::Image shot = theBox->createComponentSnapshot(theBox->getLocalBounds(), false);
        return shot.getPixelAt(m - 3, m + 11);
    };
    t_jrgba wide = {};
    t_jrgba off = {};
    jcolor_getcolor(gensym("patcher_box_selection"), &wide, &off);
    const juce::Colour want = juce::Colour::fromFloatRGBA(static_cast<float>(wide.red), static_cast<float>(wide.green),
                                                          static_cast<float>(wide.blue), 0.4f);
    input().move_in(window, away.x, away.y);
    EXPECT_EQ(outline().getAlpha(), 0);
    // Placed again while waiting: the window manager may still move the
    // window it has just shown, carrying the pointer's place with it.
    ASSERT_TRUE(kivtest::serve_until([&] {
        input().move_in(window, edge.x, edge.y);
        return theBox->getHoverHighlight();
    }));
    EXPECT_EQ(onCanvas->getHoverKind(), HitBoxForEditing);
    const juce::Colour got = outline();
    EXPECT_NEAR(got.getAlpha(), want.getAlpha(), 4) << got.toDisplayString(true);
    EXPECT_NEAR(got.getRed(), want.getRed(), 4) << got.toDisplayString(true);
    EXPECT_NEAR(got.getBlue(), want.getBlue(), 4) << got.toDisplayString(true);
    input().move_in(window, away.x, away.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return !theBox->getHoverHighlight(); }));
    EXPECT_EQ(outline().getAlpha(), 0);
}

// Just above the top edge, over an inlet: the inlet with the cords' usual
// priority, or nothing when Alt turns it round (or the other way).
TEST_F(InletsOnDisplay, AltTurnsTheCordsPriorityRound)
{
    show(kivtest::ui_box("a", "+ 1", 60, 60, 80, 22), "\"rect\": [120, 120, 300, 200]");
    t_rect io{};
    ASSERT_EQ(jbox_ioplacement(theBox->getJBox(), view, 0, &io, nullptr, 0), 0);
    const int m = theBox->getMarginForScreen();
    const int x = m + static_cast<int>(io.x + io.width / 2), y = m - 1;
    ASSERT_FALSE(OptionKeyDown());
    const bool plain = theBox->hitTest(x, y);
    input().key_down("alt");
    ASSERT_TRUE(kivtest::serve_until([] { return OptionKeyDown() != 0; }));
    const bool withAlt = theBox->hitTest(x, y);
    input().key_up("alt");
    EXPECT_NE(plain, withAlt);
}

}  // namespace
