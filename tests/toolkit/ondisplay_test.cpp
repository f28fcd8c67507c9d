// The view-test kit itself: keys and buttons with Alt, Shift+Alt, Ctrl+Alt
// and Super reach a client window of the test display (the window
// manager's usual bindings would take them), Alt with a dragging button
// included; a window's drawing on the screen is the drawing the toolkit
// makes in memory; and the image comparison's tolerance.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {
// The toolkit's header takes Xlib's event names away.
constexpr int kXKeyPress = KeyPress;
constexpr int kXButtonPress = ButtonPress;
constexpr int kXButtonRelease = ButtonRelease;
}  // namespace

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::InputDriver;

// A plain window of another client on the display, reading its own events.
class ClientWindow {
public:
    // If the display can't be opened, x stays null and w stays 0. The test checks x before it uses
    // the client, and the destructor then has nothing to release.
    explicit ClientWindow(const std::string &display) : x(XOpenDisplay(display.c_str()))
    {
        if (!x)
            return;
        w = XCreateSimpleWindow(x, DefaultRootWindow(x), 200, 200, 300, 200, 0, 0, 0xFFFFFF);
        // ButtonMotionMask reports movement only while a button is held, so a MotionNotify heard
        // here belongs to a drag and not to the pointer being put in place.
        XSelectInput(x, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask);
        XStoreName(x, w, "kit client");
        XMapWindow(x, w);
        // Waits until the server has handled the requests above, so that the input driver, which
        // has a connection of its own, can find the window. False keeps the events already queued.
        XSync(x, False);
    }
    ~ClientWindow()
    {
        if (!x)
            return;
        XDestroyWindow(x, w);
        XCloseDisplay(x);
    }

    // Waits for an event the test accepts, skipping others; false when none
    // comes within the deadline.
    bool wait_for(const std::function<bool(const XEvent &)> &wanted, int timeout_ms = 30000)
    {
        // Events are taken off the queue whether accepted or not, so successive calls also check
        // order: what one call skipped, the next can't find. XPending is asked first because
        // XNextEvent would block on an empty queue and the deadline would never be looked at.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(x)) {
                XEvent e;
                XNextEvent(x, &e);
                // Rejected events are recorded too, and the list is never cleared: a failure
                // message shows everything heard since the window was made.
                heard.push_back(describe(e));
                if (wanted(e))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    bool focused() const
    {
        // The server is asked each time. Only the focus on this very window counts, not on a frame
        // around it.
        Window f = 0;
        int revert = 0;
        XGetInputFocus(x, &f, &revert);
        return f == w;
    }

    std::string describe(const XEvent &e) const
    {
        // Key, button and motion events hold the state at the same place in their structures, so
        // xbutton.state also serves for the releases and moves described as "other".
        const unsigned state = e.type == kXKeyPress ? e.xkey.state : e.xbutton.state;
        std::string what = e.type == kXKeyPress ? "key " : e.type == kXButtonPress ? "button " : "other ";
        if (e.type == kXKeyPress) {
            // Index 0 is the key's symbol without Shift, so a key has the same name whatever
            // modifiers are held. The cast is there because Xlib takes a non-const pointer.
            const char *name = XKeysymToString(XLookupKeysym(const_cast<XKeyEvent *>(&e.xkey), 0));
            what += name ? name : "?";
        }
        return what + " state " + std::to_string(state);
    }

    Display *x = nullptr;
    Window w = 0;
    std::vector<std::string> heard;
};

// Only sleeps between checks and doesn't serve the toolkit's loop, as the test below starts no
// toolkit. The condition is checked before the deadline, so at least once.
bool wait_until(const std::function<bool()> &done, int timeout_ms = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ViewKit, KeysAndButtonsWithAltShiftCtrlAndSuperReachAClientWindow)
{
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session)
        GTEST_SKIP() << "no X server for window tests: " << why;
    ClientWindow client(session->display());
    ASSERT_NE(client.x, nullptr);
    InputDriver input(session->display());
    ASSERT_TRUE(input.ok());
    // Mapping goes through the window manager and takes a while: the window is activated only once
    // it is both listed as a client and viewable.
    ASSERT_TRUE(wait_until([&] {
        const auto clients = input.clients();
        return std::find(clients.begin(), clients.end(), client.w) != clients.end() && input.viewable(client.w);
    })) << "never managed";
    input.activate(client.w);
    ASSERT_TRUE(wait_until([&] { return client.focused(); }));

    // An X event's state holds the modifiers as they were just before it. So Alt pressed alone
    // arrives as Alt_L with state 0, while Right in shift+alt+Right arrives with ShiftMask and
    // Mod1Mask.
    struct Case {
        const char *keys;
        KeySym sym;
        unsigned state;
    };
    const std::vector<Case> cases{
        {"alt", XK_Alt_L, 0},
        {"shift+alt+Right", XK_Right, ShiftMask | Mod1Mask},
        {"ctrl+alt+Left", XK_Left, ControlMask | Mod1Mask},
        {"super+d", XK_d, Mod4Mask},
        {"super+e", XK_e, Mod4Mask},
        {"super", XK_Super_L, 0},
    };
    for (const Case &c : cases) {
        input.key(c.keys);
        // The symbol must match, so presses of the modifiers themselves are passed over on the way
        // to the wanted key. The mask leaves out the lock modifiers, which may be on without harm,
        // but the four named ones must match exactly.
        EXPECT_TRUE(client.wait_for([&](const XEvent &e) {
            return e.type == kXKeyPress && XLookupKeysym(const_cast<XKeyEvent *>(&e.xkey), 0) == c.sym &&
                   (e.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) == c.state;
        })) << c.keys << ": " << testing::PrintToString(client.heard);
        EXPECT_TRUE(client.focused()) << c.keys << " took the focus away";
    }

    // Alt with a dragging button: the window hears the press, the moves
    // and the release, and stays where it was.
    const kivtest::ScreenRect before = input.geometry(client.w);
    // The pointer goes from (50, 50) to (150, 100) in ten steps, inside the 300 x 200 window
    // throughout. Alt goes down before the button and up after it, otherwise the press or the
    // release would lack Mod1Mask.
    input.move_in(client.w, 50, 50);
    input.key_down("alt");
    input.press(1);
    for (int step = 1; step <= 10; ++step)
        input.move_in(client.w, 50 + 10 * step, 50 + 5 * step);
    input.release(1);
    input.key_up("alt");
    auto with_alt = [](int type) {
        return [type](const XEvent &e) { return e.type == type && (e.xbutton.state & Mod1Mask) != 0; };
    };
    // The three waits share one queue, so they pass only if a press, a move and the release come
    // in that order. The moves left over are skipped by the last wait.
    EXPECT_TRUE(client.wait_for(with_alt(kXButtonPress))) << testing::PrintToString(client.heard);
    EXPECT_TRUE(client.wait_for(with_alt(MotionNotify))) << testing::PrintToString(client.heard);
    EXPECT_TRUE(client.wait_for(with_alt(kXButtonRelease))) << testing::PrintToString(client.heard);
    EXPECT_EQ(input.geometry(client.w), before) << "the window manager moved the window";
}

// An opaque window with text and a gradient, drawn on the screen through
// the display's shared-memory images, shows what the toolkit draws of it
// in memory.
struct Painted final : juce::Component {
    // An opaque component must paint its whole area, which fillAll does below, so no pixel depends
    // on what lies behind the window.
    Painted() { setOpaque(true); }
    void paint(juce::Graphics &g) override
    {
        g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0, 0, juce::Colours::darkblue, 300, 200, false));
        g.fillAll();
        g.setColour(juce::Colours::red);
        g.fillRect(10, 10, 40, 30);
        g.setColour(juce::Colours::black);
        g.setFont(18.0f);
        g.drawText("Kiv on screen", 20, 80, 260, 30, juce::Justification::centredLeft);
    }
};

class OnScreen : public kivtest::OnDisplayTest {};

TEST_F(OnScreen, AWindowOnTheScreenShowsWhatTheToolkitDrawsInMemory)
{
    Painted window;
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setBounds(120, 140, 301, 203);  // sides no multiple of anything
    window.setVisible(true);
    ASSERT_TRUE(kivtest::serve_until([&] { return window.isShowing() && input().viewable(kivtest::window_of(window)); }));
    const juce::Image expected = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f)
                                     .convertedToFormat(juce::Image::ARGB);
    // The pixel data and the view made from it point into expected, which has to outlive both.
    const juce::Image::BitmapData pixels(expected, juce::Image::BitmapData::readOnly);
    const kivtest::ImageView reference{pixels.data, expected.getWidth(), expected.getHeight(), pixels.lineStride};
    kivtest::Pixels shown;
    // The window is on the screen once a paint has reached it.
    const bool same = kivtest::serve_until([&] {
        // The place is asked anew each round, since the window manager may still move the window.
        // The last shot stays in shown, so the picture written and the failure message are about
        // the state that was judged last.
        shown = kivtest::screenshot(input(), input().geometry(kivtest::window_of(window)));
        return kivtest::images_match(shown.view(), reference);
    });
    kivtest::write_png(shown, kivtest::screenshot_path("kiv_onscreen_window"));
    EXPECT_TRUE(same) << kivtest::images_match(shown.view(), reference).message() << "; see "
                      << kivtest::screenshot_path("kiv_onscreen_window");
}

constexpr int kSide = 20;

TEST(ImageComparison, AgreesWithinTheToleranceOnFlatAreasAndOnAverage)
{
    // A 20 x 20 image: grey, with a white square whose edges are not flat.
    auto make = [] {
        // Pixels are 0xAARRGGBB, row by row: (x, y) is at y * 20 + x.
        std::vector<uint32_t> p(kSide * kSide, 0xFF808080u);
        for (int y = 5; y < 15; y++)
            for (int x = 5; x < 15; x++)
                p[y * kSide + x] = 0xFFFFFFFFu;
        return p;
    };
    const std::vector<uint32_t> reference = make();
    auto view = [](const std::vector<uint32_t> &p, int side = kSide) {
        return kivtest::ImageView{reinterpret_cast<const unsigned char *>(p.data()), side, side, side * 4L};
    };
    struct Case {
        const char *name;
        std::function<void(std::vector<uint32_t> &)> change;
        bool match;
    };
    // Index 2 * 20 + 2 = 42 lies in the flat grey, and 5 * 20 + 5 = 105 is the white square's
    // corner, where even black is let pass. The last case is 2 off like the single flat pixel that
    // passes, but everywhere, so it fails on the average. The subtractions never borrow from the
    // next colour, as each colour is at least 0x80.
    const std::vector<Case> cases{
        {"the same", [](std::vector<uint32_t> &) {}, true},
        {"a flat pixel 2 off", [](std::vector<uint32_t> &p) { p[2 * kSide + 2] = 0xFF828080u; }, true},
        {"a flat pixel 3 off", [](std::vector<uint32_t> &p) { p[2 * kSide + 2] = 0xFF808083u; }, false},
        {"an edge pixel far off", [](std::vector<uint32_t> &p) { p[5 * kSide + 5] = 0xFF000000u; }, true},
        {"the image's border far off", [](std::vector<uint32_t> &p) { p[0] = 0xFF000000u; }, true},
        {"every colour 1 off", [](std::vector<uint32_t> &p) { for (auto &c : p) c -= 0x00010101u; }, true},
        {"every pixel 2 off on every colour", [](std::vector<uint32_t> &p) { for (auto &c : p) c -= 0x00020202u; },
         false},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> ours = make();
        c.change(ours);
        EXPECT_EQ(static_cast<bool>(kivtest::images_match(view(ours), view(reference))), c.match) << c.name;
    }
    // 19 x 19 pixels against 20 x 20: images of different sizes don't match, whatever their
    // colours.
    const std::vector<uint32_t> smaller(19 * 19, 0xFF808080u);
    EXPECT_FALSE(kivtest::images_match(view(smaller, 19), view(reference)));
}

}  // namespace
