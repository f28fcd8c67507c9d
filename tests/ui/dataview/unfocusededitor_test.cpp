// The clearable search field's editor on the test display: it does not ask
// for the keyboard focus by itself, a real click into it gives it the
// focus, and once it has lost the focus again it no longer asks for it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ondisplay.h"
#include "ui/dataview/CalendarItems.h"

namespace {

class UnfocusedEditor : public kivtest::OnDisplayTest {};

TEST_F(UnfocusedEditor, AClickGivesItTheFocusUntilItLosesIt)
{
    juce::Component window;
    UnfocusedTextEditor editor;
    juce::TextEditor other;
    window.addAndMakeVisible(editor);
    window.addAndMakeVisible(other);
    editor.setBounds(10, 10, 200, 24);
    other.setBounds(10, 50, 200, 24);
    window.setBounds(100, 100, 240, 100);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    kivtest::InputDriver &in = input();
    ASSERT_TRUE(kivtest::serve_until([&] { return window.isShowing() && in.viewable(kivtest::window_of(window)); }));
    EXPECT_FALSE(editor.getWantsKeyboardFocus());

    kivtest::point_at(in, editor);
    ASSERT_TRUE(kivtest::click_seen(in));
    EXPECT_TRUE(kivtest::serve_until([&] { return editor.hasKeyboardFocus(true); })) << "the click gave the focus";

    other.grabKeyboardFocus();
    EXPECT_TRUE(kivtest::serve_until([&] { return other.hasKeyboardFocus(true); }));
    EXPECT_FALSE(editor.getWantsKeyboardFocus()) << "no longer asked for";
    window.removeFromDesktop();
}

}  // namespace
