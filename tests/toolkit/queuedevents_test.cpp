// X events that Xlib has already read into its own queue are dispatched by
// the loop's next turn, as those still waiting on the connection are. Any
// call that waits for a reply (a pointer query, a window's place) reads the
// events ahead of the reply into that queue, where poll() cannot see them:
// a click read that way waited for whatever event came next.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// A window that writes down the mouse events it is given; its press
// handler asks for the buttons held now, as the program's handlers do.
struct Pad final : juce::Component {
    void mouseEnter(const juce::MouseEvent &) override { log.push_back("enter"); }
    void mouseDown(const juce::MouseEvent &) override
    {
        log.push_back("down");
        (void)juce::ComponentPeer::getCurrentModifiersRealtime();
    }
    void mouseDrag(const juce::MouseEvent &e) override
    {
        log.push_back("drag " + std::to_string(e.getDistanceFromDragStartX()));
    }
    void mouseUp(const juce::MouseEvent &e) override
    {
        log.push_back(std::string(e.mouseWasDraggedSinceMouseDown() ? "up dragged " : "up clicked ") +
                      std::to_string(e.x));
    }
    std::vector<std::string> log;
};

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

// A quick drag whose press, moves and release the server has handled
// before the toolkit reads any of them is a drag, not a click: each move
// carries the button held as it was made, whatever the server says of the
// buttons by the time the toolkit reads it.
TEST_F(QueuedEvents, AQuickDragReadAllAtOnceIsADrag)
{
    Pad pad;
    pad.setSize(300, 100);
    pad.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    pad.setVisible(true);
    ASSERT_TRUE(serve_until([&] {
        return pad.isShowing() && input().managed(kivtest::window_of(pad)) && kivtest::stands_where_shown(input(), pad);
    }));
    const unsigned long window = kivtest::window_of(pad);
    input().move_in(window, 50, 50);
    ASSERT_TRUE(serve_until([&] { return !pad.log.empty(); }));
    pad.log.clear();
    // Sent in one burst: each call returns once the server has handled it.
    input().press();
    input().move_in(window, 80, 50);
    input().move_in(window, 110, 50);
    input().release();
    ASSERT_TRUE(serve_until([&] { return !pad.log.empty() && pad.log.back().rfind("up", 0) == 0; }))
        << testing::PrintToString(pad.log);
    // The toolkit may take the moves together: the last one is dragged
    // to, and the release ends the drag there.
    ASSERT_GE(pad.log.size(), 3u) << testing::PrintToString(pad.log);
    EXPECT_EQ(pad.log.front(), "down");
    EXPECT_EQ(pad.log[pad.log.size() - 2], "drag 60") << testing::PrintToString(pad.log);
    EXPECT_EQ(pad.log.back(), "up dragged 110");
    EXPECT_EQ(std::count(pad.log.begin(), pad.log.end(), "down"), 1);
}

}  // namespace
