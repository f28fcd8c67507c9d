// Scroll bars that fade when idle, on a display (a private Xvfb with
// openbox): with the stock look and feel nothing fades and a viewport keeps
// its bars beside the content; a look and feel with a fade-out time lays
// them over the content, fades an idle bar after the delay, and leaves a bar
// under the mouse opaque until the mouse leaves it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kiv/systimer.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

constexpr int kDelay = 200;

struct FadingLook final : juce::LookAndFeel_V4 {
    int getScrollbarFadeOutTime() override { return kDelay; }
};

// A viewport of 200 x 200 over content of 1000 x 1000.
struct Scrolled {
    Scrolled() : content(new juce::Component)
    {
        content->setSize(1000, 1000);
        view.setViewedComponent(content, true);
        view.setBounds(0, 0, 200, 200);
    }
    juce::Viewport view;
    juce::Component *content;
};

// When the mouse last left the component it listens to.
struct ExitTime final : juce::MouseListener {
    void mouseExit(const juce::MouseEvent &) override { left = systimer_gettime(); }
    double left = 0.0;
};

class FadingOnDisplay : public kivtest::OnDisplayTest {};

TEST_F(FadingOnDisplay, TheStockLookNeverFadesAndKeepsBarsBesideTheContent)
{
    Scrolled s;
    EXPECT_FALSE(s.view.getVerticalScrollBar().fadesOut());
    EXPECT_EQ(s.view.getViewWidth(), 200 - s.view.getScrollBarThickness());
    EXPECT_EQ(s.view.getVerticalScrollBar().getX(), 200 - s.view.getScrollBarThickness());
    FadingLook look;
    s.view.setLookAndFeel(&look);
    s.view.resized();
    EXPECT_TRUE(s.view.getVerticalScrollBar().fadesOut());
    EXPECT_EQ(s.view.getViewWidth(), 200) << "a fading bar lies over the content";
    EXPECT_EQ(s.view.getVerticalScrollBar().getRight(), 200);
    s.view.setLookAndFeel(nullptr);
}

TEST_F(FadingOnDisplay, AnIdleBarFadesAfterTheDelayButNotUnderTheMouse)
{
    ExitTime exit;  // outlives the bars that tell it
    FadingLook look;
    juce::Component window;
    window.setLookAndFeel(&look);
    Scrolled hovered, idle;
    window.addAndMakeVisible(hovered.view);
    window.addAndMakeVisible(idle.view);
    idle.view.setTopLeftPosition(300, 0);
    window.setSize(500, 200);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setTopLeftPosition(50, 50);
    window.setVisible(true);
    // Framed by the window manager first: the pointer cannot reach a
    // window it has not yet mapped.
    ASSERT_TRUE(serve_until([&] {
        return window.isShowing() && window.getPeer() != nullptr && input().managed(kivtest::window_of(window));
    }));

    auto &under = hovered.view.getVerticalScrollBar();
    auto &other = idle.view.getVerticalScrollBar();
    kivtest::point_at(input(), under);
    ASSERT_TRUE(serve_until([&] { return under.isMouseOver(true); }));

    // Both bars are moved, so both wait to fade: only the one not under
    // the mouse does.
    const double moved = systimer_gettime();
    hovered.view.setViewPosition(0, 300);
    idle.view.setViewPosition(0, 300);
    EXPECT_FLOAT_EQ(other.getAlpha(), 1.0f);
    ASSERT_TRUE(serve_until([&] { return other.getAlpha() == 0.0f || !other.isVisible(); }));
    EXPECT_GE(systimer_gettime() - moved, kDelay);
    EXPECT_FLOAT_EQ(under.getAlpha(), 1.0f);

    // Moving the content shows a faded bar at once.
    idle.view.setViewPosition(0, 400);
    EXPECT_FLOAT_EQ(other.getAlpha(), 1.0f);
    EXPECT_TRUE(other.isVisible());

    // Leaving the bar starts its delay, counted from the moment the toolkit
    // tells the bar (a loaded machine can give the test its turn much
    // later). The toolkit must have seen the pointer leave (the live pointer
    // position alone says it has left): on a loaded server the one motion
    // of a warp is sometimes never delivered, so the pointer is moved
    // again, a pixel on, until it is.
    under.addMouseListener(&exit, false);
    const auto &mouse = juce::Desktop::getInstance().getMainMouseSource();
    bool seen = false;
    for (int x = 250; x < 260 && !seen; ++x) {
        input().move_in(kivtest::window_of(window), x, 100);
        seen = serve_until([&] { return mouse.getComponentUnderMouse() != &under; }, 3000);
    }
    ASSERT_TRUE(seen);
    ASSERT_FALSE(under.isMouseOver(true));
    ASSERT_GT(exit.left, 0.0);
    ASSERT_TRUE(serve_until([&] { return under.getAlpha() == 0.0f || !under.isVisible(); }));
    EXPECT_GE(systimer_gettime() - exit.left, kDelay);
    window.setLookAndFeel(nullptr);
}

}  // namespace
