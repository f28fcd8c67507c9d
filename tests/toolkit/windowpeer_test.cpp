// The window peer's additions on a display (a private Xvfb with openbox),
// driven by real input and the requests a user's desktop would send: a
// window that refuses the focus also when clicked, one that lets clicks
// through to the window below, the window manager's full screen, entered
// and left, a utility window kept above and one hidden while the
// application is inactive.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kiv/systimer.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

// A window that writes down its clicks, focus and full-screen changes.
struct Window final : juce::Component {
    Window(const std::string &title, std::vector<std::string> &l) : log(l)
    {
        setName(title);
        setOpaque(true);
        setWantsKeyboardFocus(true);
        setSize(300, 200);
    }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::darkblue); }
    void mouseDown(const juce::MouseEvent &) override { log.push_back(getName().toStdString() + " click"); }
    void focusGained(FocusChangeType) override { log.push_back(getName().toStdString() + " focus"); }
    void fullScreenChanged(bool now) override
    {
        log.push_back(getName().toStdString() + (now ? " full screen" : " left full screen"));
    }
    std::vector<std::string> &log;
};

class WindowPeer : public kivtest::OnDisplayTest {
protected:
    Window &open(const std::string &title, juce::Rectangle<int> bounds, int flags = 0)
    {
        windows.push_back(std::make_unique<Window>(title, log));
        Window &w = *windows.back();
        w.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable |
                       juce::ComponentPeer::windowHasMaximiseButton | flags);
        w.setBounds(bounds);
        w.setVisible(true);
        EXPECT_TRUE(serve_until([&] { return w.isShowing() && viewable(w); }));
        return w;
    }
    ::Window xid(Window &w) { return kivtest::window_of(w); }
    void clickAt(Window &w, int x, int y)
    {
        input().move_in(xid(w), x, y);
        input().click();
    }
    // Activates the window through the window manager, and waits until
    // the manager has made it the active one. The manager drops a request
    // for a window it has not framed yet, and a loaded one can frame a
    // just-mapped window late: wait for the frame, and ask again now and
    // then until the window is active.
    void activate(::Window w)
    {
        ASSERT_TRUE(serve_until([&] { return input().managed(w); }));
        bool active = false;
        for (int attempt = 0; attempt < 6 && !active; ++attempt) {
            input().activate(w);
            active = serve_until([&] { return input().active_window() == w; }, 10000);
        }
        ASSERT_TRUE(active);
    }
    bool viewable(Window &w) { return input().viewable(xid(w)); }
    std::vector<unsigned long> atoms(::Window on, const char *property) { return input().property(on, property); }
    unsigned long atom(const char *name) { return input().atom(name); }
    bool heard(const std::string &line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    long count(const std::string &line) const { return std::count(log.begin(), log.end(), line); }
    void TearDown() override
    {
        windows.clear();
        kivtest::OnDisplayTest::TearDown();
    }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<Window>> windows;
};

// Clicked, the inhibited window takes the click but never the focus; an
// ordinary window clicked afterwards takes it (so every focus change the
// first click could have caused has been seen by then).
TEST_F(WindowPeer, AnInhibitedWindowNeverTakesTheFocus)
{
    Window &shy = open("shy", {100, 100, 300, 200});
    Window &plain = open("plain", {500, 100, 300, 200});
    shy.getPeer()->setInhibitBecomeFirstResponder(true);
    clickAt(shy, 150, 100);
    ASSERT_TRUE(serve_until([&] { return heard("shy click"); }));
    clickAt(plain, 150, 100);
    ASSERT_TRUE(serve_until([&] { return heard("plain focus"); }));
    EXPECT_FALSE(heard("shy focus"));
    EXPECT_FALSE(shy.getPeer()->isFocused());
}

// A click on a window transparent to clicks reaches the window below it.
TEST_F(WindowPeer, ATransparentWindowPassesTheClickBelow)
{
    Window &below = open("below", {100, 100, 400, 300});
    Window &above = open("above", {150, 150, 200, 100});
    above.toFront(false);
    input().move_in(xid(above), 100, 50);
    ASSERT_TRUE(serve_until([&] { return input().window_under_pointer() == xid(above); })) << "not on top";
    above.getPeer()->setWindowIsTransparentToHitTest(true);
    // The click goes below once the window manager has made the frame
    // around the window transparent too.
    ASSERT_TRUE(serve_until([&] { return input().window_under_pointer() == xid(below); }));
    input().click();
    ASSERT_TRUE(serve_until([&] { return heard("below click"); }));
    EXPECT_FALSE(heard("above click"));
    // Given back its area (and raised again: the click raised the one
    // below), it takes the next click itself.
    above.getPeer()->setWindowIsTransparentToHitTest(false);
    input().raise(xid(above));
    ASSERT_TRUE(serve_until([&] { return input().window_under_pointer() == xid(above); }));
    input().click();
    ASSERT_TRUE(serve_until([&] { return heard("above click"); }));
}

// The window manager's full screen is told once; a window that left it
// still covering the screen's usable area moves to (0, 40).
TEST_F(WindowPeer, FullScreenIsToldOnceAndAScreenSizedWindowMovesAside)
{
    EXPECT_TRUE(juce::Desktop::displaysHaveSeparateSpaces());
    Window &w = open("wide", {100, 100, 300, 200});
    const auto *display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    auto usable = display->userArea;
    if (auto frame = w.getPeer()->getFrameSizeIfPresent())
        usable = frame->subtractedFrom(usable);
    // On a loaded machine the window manager's answer to the first
    // placement can come after the move and put the window back: the move
    // is asked again until the server, not only the toolkit, has the
    // window there. The full-screen request goes on another connection:
    // taken before the move, the manager would restore the old place.
    w.setBounds(usable);
    ASSERT_TRUE(serve_until([&] {
        const kivtest::ScreenRect at = input().geometry(xid(w));
        if (w.getScreenBounds() == usable && at.x == usable.getX() && at.y == usable.getY() &&
            at.width == usable.getWidth() && at.height == usable.getHeight())
            return true;
        if (w.getScreenBounds() != usable)
            w.setBounds(usable);
        return false;
    })) << w.getScreenBounds().toString();
    input().set_state(xid(w), "_NET_WM_STATE_FULLSCREEN", true);
    ASSERT_TRUE(serve_until([&] { return heard("wide full screen"); }));
    input().set_state(xid(w), "_NET_WM_STATE_FULLSCREEN", true);  // again: no second word
    input().set_state(xid(w), "_NET_WM_STATE_FULLSCREEN", false);
    ASSERT_TRUE(serve_until([&] { return heard("wide left full screen"); }));
    EXPECT_EQ(count("wide full screen"), 1);
    EXPECT_TRUE(serve_until([&] { return w.getScreenPosition() == juce::Point<int>(0, 40); }, 10000))
        << w.getScreenPosition().toString();
}

// A utility window is one to the window manager, which keeps it above an
// ordinary window raised and activated after it.
TEST_F(WindowPeer, AUtilityWindowIsKeptAbove)
{
    Window &panel = open("panel", {100, 100, 300, 200}, juce::ComponentPeer::windowIsFloatingUtility);
    Window &plain = open("plain", {150, 150, 300, 200});
    activate(xid(plain));
    input().raise(xid(plain));
    ASSERT_TRUE(serve_until([&] { return plain.getPeer()->isFocused(); }));
    const auto type = atoms(xid(panel), "_NET_WM_WINDOW_TYPE");
    ASSERT_EQ(type.size(), 1u);
    EXPECT_EQ(type[0], atom("_NET_WM_WINDOW_TYPE_UTILITY"));
    const auto state = atoms(xid(panel), "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), atom("_NET_WM_STATE_ABOVE")), state.end());
    // Bottom to top: the panel comes after the window raised over it.
    const auto stacking = input().clients();
    const auto at = [&](::Window w) { return std::find(stacking.begin(), stacking.end(), w) - stacking.begin(); };
    ASSERT_LT(at(xid(plain)), long(stacking.size()));
    EXPECT_GT(at(xid(panel)), at(xid(plain)));
}

// A window with style flag 0x4000 is unmapped while another program's
// window is active and mapped again, without taking the focus, once one of
// ours is.
TEST_F(WindowPeer, AWindowHidesWhileTheApplicationIsInactive)
{
    Window &main = open("main", {100, 100, 300, 200});
    activate(xid(main));
    ASSERT_TRUE(serve_until([&] { return main.getPeer()->isFocused(); }));
    Window &panel = open("panel", {500, 100, 200, 150}, juce::ComponentPeer::windowHidesWhenInactive);
    ASSERT_TRUE(serve_until([&] { return viewable(panel); }));

    // Another program's window, activated.
    Display *server = input().connection();
    const ::Window other = XCreateSimpleWindow(server, DefaultRootWindow(server), 50, 400, 200, 100, 0, 0, 0);
    XMapWindow(server, other);
    XSync(server, False);
    activate(other);
    ASSERT_TRUE(serve_until([&] { return !viewable(panel); }));
    EXPECT_TRUE(panel.isVisible());

    activate(xid(main));
    ASSERT_TRUE(serve_until([&] { return viewable(panel) && main.getPeer()->isFocused(); }));
    // Shown again, it left the focus where it was (a round trip through
    // the window manager later).
    ASSERT_TRUE(serve_until([&] { return input().active_window() == xid(main); }));
    EXPECT_TRUE(main.getPeer()->isFocused());
    EXPECT_FALSE(heard("panel focus"));
    XDestroyWindow(server, other);
    XSync(server, False);
}

}  // namespace
