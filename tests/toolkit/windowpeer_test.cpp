// The window peer's additions on a display (a private Xvfb with openbox),
// driven by the tools a user's desktop would send: a window that refuses
// the focus also when clicked, one that lets clicks through to the window
// below, the window manager's full screen, entered and left, a utility
// window kept above and one hidden while the application is inactive.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv/systimer.h"
#include "tests/toolkit/messageloop.h"
#include "tests/toolkit/ondisplay.h"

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
        EXPECT_TRUE(serve_until([&] { return w.isShowing() && mapped(w); }));
        return w;
    }
    bool mapped(Window &w)
    {
        int status = 1;
        kivtest::run_x11_tool(session->display(), "xdotool getwindowgeometry " + id(w), "", &status);
        return status == 0;
    }
    std::string id(Window &w) { return std::to_string(reinterpret_cast<uintptr_t>(w.getPeer()->getNativeHandle())); }
    // xdotool or wmctrl on the session's display, on another thread while
    // this one serves the loop.
    void tool(const std::string &command)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            kivtest::run_x11_tool(session->display(), command, "", nullptr, 30000);
            done = true;
        });
        serve_until([&] { return done.load(); });
        t.join();
    }
    void clickAt(Window &w, int x, int y)
    {
        const auto at = w.getScreenPosition() + juce::Point<int>(x, y);
        tool("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
    }
    ::Window xid(Window &w) { return reinterpret_cast<uintptr_t>(w.getPeer()->getNativeHandle()); }
    // What the server says, on a connection of the test's own.
    Display *server()
    {
        if (!x)
            x = XOpenDisplay(session->display().c_str());
        return x;
    }
    bool viewable(Window &w)
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(server(), xid(w), &a) && a.map_state == IsViewable;
    }
    std::vector<unsigned long> atoms(::Window on, const char *property)
    {
        std::vector<unsigned long> out;
        Atom type;
        int format;
        unsigned long n = 0, left = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(server(), on, XInternAtom(server(), property, False), 0, 1024, False, AnyPropertyType,
                               &type, &format, &n, &left, &data) == Success &&
            data && format == 32)
            out.assign(reinterpret_cast<unsigned long *>(data), reinterpret_cast<unsigned long *>(data) + n);
        if (data)
            XFree(data);
        return out;
    }
    bool heard(const std::string &line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    long count(const std::string &line) const { return std::count(log.begin(), log.end(), line); }
    void TearDown() override
    {
        windows.clear();
        if (x)
            XCloseDisplay(x);
        kivtest::OnDisplayTest::TearDown();
    }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<Window>> windows;
    Display *x = nullptr;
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
    above.getPeer()->setWindowIsTransparentToHitTest(true);
    clickAt(above, 100, 50);
    ASSERT_TRUE(serve_until([&] { return heard("below click"); }));
    EXPECT_FALSE(heard("above click"));
    // Given back its area (and raised again: the click raised the one
    // below), it takes the next click itself.
    above.getPeer()->setWindowIsTransparentToHitTest(false);
    tool("xdotool windowraise " + id(above));
    clickAt(above, 100, 50);
    ASSERT_TRUE(serve_until([&] { return heard("above click"); }));
    (void)below;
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
    w.setBounds(usable);
    tool("wmctrl -i -r " + id(w) + " -b add,fullscreen");
    ASSERT_TRUE(serve_until([&] { return heard("wide full screen"); }));
    tool("wmctrl -i -r " + id(w) + " -b add,fullscreen");  // again: no second word
    tool("wmctrl -i -r " + id(w) + " -b remove,fullscreen");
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
    tool("xdotool windowactivate --sync " + id(plain) + " windowraise " + id(plain));
    ASSERT_TRUE(serve_until([&] { return plain.getPeer()->isFocused(); }));
    const auto type = atoms(xid(panel), "_NET_WM_WINDOW_TYPE");
    ASSERT_EQ(type.size(), 1u);
    EXPECT_EQ(type[0], XInternAtom(server(), "_NET_WM_WINDOW_TYPE_UTILITY", False));
    const auto state = atoms(xid(panel), "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(server(), "_NET_WM_STATE_ABOVE", False)), state.end());
    // Bottom to top: the panel comes after the window raised over it.
    const auto stacking = atoms(DefaultRootWindow(server()), "_NET_CLIENT_LIST_STACKING");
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
    tool("xdotool windowactivate --sync " + id(main));
    ASSERT_TRUE(serve_until([&] { return main.getPeer()->isFocused(); }));
    Window &panel = open("panel", {500, 100, 200, 150}, juce::ComponentPeer::windowHidesWhenInactive);
    ASSERT_TRUE(serve_until([&] { return viewable(panel); }));

    // Another program's window, activated.
    const ::Window other = XCreateSimpleWindow(server(), DefaultRootWindow(server()), 50, 400, 200, 100, 0, 0, 0);
    XMapWindow(server(), other);
    XSync(server(), False);
    tool("xdotool windowactivate --sync " + std::to_string(other));
    ASSERT_TRUE(serve_until([&] { return !viewable(panel); }));
    EXPECT_TRUE(panel.isVisible());

    tool("xdotool windowactivate --sync " + id(main));
    ASSERT_TRUE(serve_until([&] { return viewable(panel) && main.getPeer()->isFocused(); }));
    // Shown again, it left the focus where it was (a round trip through
    // the window manager later).
    tool("xdotool getactivewindow");
    EXPECT_TRUE(main.getPeer()->isFocused());
    EXPECT_FALSE(heard("panel focus"));
    XDestroyWindow(server(), other);
    XSync(server(), False);
}

}  // namespace
