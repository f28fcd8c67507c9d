// A window that gets the keyboard focus back gives it to the component
// that had it when the window lost it, unless a component of the window
// took the focus in the meantime: a window's program can hear of its loss
// only after the server has given it the focus again (a menu closing), and
// an editor opened then must keep the keys typed next. On a display (a
// private Xvfb with openbox), with the window's loss and gain handed to
// its peer as the toolkit does on the server's focus events.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

struct Focusable final : juce::Component {
    Focusable() { setWantsKeyboardFocus(true); }
};

// A window of two components that take the focus.
struct Shown {
    Shown()
    {
        window.setBounds(80, 80, 240, 160);
        window.addAndMakeVisible(list);
        window.addAndMakeVisible(editor);
        list.setBounds(10, 10, 100, 100);
        editor.setBounds(120, 10, 100, 30);
        window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    }
    Focusable list, editor;
    juce::Component window;  // made last, gone first
};

class FocusGain : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        shown = std::make_unique<Shown>();
        ASSERT_TRUE(kivtest::focus_on(input(), shown->window));
        shown->list.grabKeyboardFocus();
        ASSERT_TRUE(serve_until([&] { return shown->list.hasKeyboardFocus(false); }));
    }
    // The window and its children go before the toolkit does.
    void TearDown() override
    {
        shown.reset();
        OnDisplayTest::TearDown();
    }

    std::unique_ptr<Shown> shown;
};

TEST_F(FocusGain, AComponentThatTookTheFocusWhileTheWindowWasAwayKeepsIt)
{
    juce::ComponentPeer *peer = shown->window.getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleFocusLoss();
    EXPECT_FALSE(shown->list.hasKeyboardFocus(false));
    // The server still has the focus on the window: the editor takes it.
    shown->editor.grabKeyboardFocus();
    ASSERT_TRUE(shown->editor.hasKeyboardFocus(false));
    peer->handleFocusGain();
    EXPECT_TRUE(shown->editor.hasKeyboardFocus(false)) << "the editor opened since keeps the keys";
    EXPECT_FALSE(shown->list.hasKeyboardFocus(false));
}

TEST_F(FocusGain, OtherwiseTheComponentThatHadItGetsItBack)
{
    juce::ComponentPeer *peer = shown->window.getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleFocusLoss();
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), nullptr);
    peer->handleFocusGain();
    EXPECT_TRUE(shown->list.hasKeyboardFocus(false));
}

}  // namespace
