// X events that Xlib has already read into its own queue are dispatched by
// the loop's next turn, as those still waiting on the connection are. Any
// call that waits for a reply (a pointer query, a window's place) reads the
// events ahead of the reply into that queue, where poll() cannot see them:
// a click read that way waited for whatever event came next.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "tests/support/inputdriver.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

// A window that counts the window manager's requests to close it.
struct Closable final : juce::Component {
    void userTriedToCloseWindow() override { ++asked; }
    int asked = 0;
};

using QueuedEvents = kivtest::OnDisplayTest;

TEST_F(QueuedEvents, AnEventXlibHasAlreadyReadIsDispatchedOnTheNextTurn)
{
    Closable window;
    window.setSize(200, 100);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    ASSERT_TRUE(serve_until([&] { return window.isShowing() && window.getPeer() != nullptr; }));

    // A second client of the server: the sender.
    kivtest::InputDriver other(session->display());
    ASSERT_TRUE(other.ok());
    const auto id = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window.getPeer()->getNativeHandle()));
    const long close = static_cast<long>(other.atom("WM_DELETE_WINDOW"));
    for (int round = 1; round <= 3; ++round) {
        // Once the sender's round trip is over, the server has queued the
        // event for the toolkit's connection; the toolkit's own round trip
        // then reads it into Xlib's queue ahead of the reply.
        other.client_message(id, "WM_PROTOCOLS", {close, CurrentTime});
        (void)juce::ComponentPeer::getCurrentModifiersRealtime();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
        EXPECT_EQ(window.asked, round);
    }
}

}  // namespace
