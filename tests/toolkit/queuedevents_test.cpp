// X events that Xlib has already read into its own queue are dispatched by
// the loop's next turn, as those still waiting on the connection are. Any
// call that waits for a reply (a pointer query, a window's place) reads the
// events ahead of the reply into that queue, where poll() cannot see them:
// a click read that way waited for whatever event came next.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

// A window that counts the window manager's requests to close it.
struct Closable final : juce::Component {
    void userTriedToCloseWindow() override { ++asked; }
    int asked = 0;
};

class QueuedEvents : public kivtest::OnDisplayTest {
protected:
    void TearDown() override
    {
        if (other)
            XCloseDisplay(other);
        kivtest::OnDisplayTest::TearDown();
    }
    Display *other = nullptr;  // a second client: the sender
};

TEST_F(QueuedEvents, AnEventXlibHasAlreadyReadIsDispatchedOnTheNextTurn)
{
    Closable window;
    window.setSize(200, 100);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    ASSERT_TRUE(serve_until([&] { return window.isShowing() && window.getPeer() != nullptr; }));

    other = XOpenDisplay(session->display().c_str());
    ASSERT_NE(other, nullptr);
    const auto id = static_cast<::Window>(reinterpret_cast<uintptr_t>(window.getPeer()->getNativeHandle()));
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = id;
    close.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;

    for (int round = 1; round <= 3; ++round) {
        // Once the sender's round trip is over, the server has queued the
        // event for the toolkit's connection; the toolkit's own round trip
        // then reads it into Xlib's queue ahead of the reply.
        XSendEvent(other, id, False, NoEventMask, &close);
        XSync(other, False);
        (void)juce::ComponentPeer::getCurrentModifiersRealtime();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
        EXPECT_EQ(window.asked, round);
    }
}

}  // namespace
