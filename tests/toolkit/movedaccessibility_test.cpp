// Moving or resizing a shown component on a display (a private Xvfb with
// openbox) makes it no accessibility handler where the platform has no
// accessibility to tell: a canvas moves thousands of components at every
// zoom. The handler is still made when asked for.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

struct Counted final : juce::Component {
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        ++made;
        return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::unspecified);
    }
    int made = 0;
};

class MovedAccessibility : public kivtest::OnDisplayTest {};

TEST_F(MovedAccessibility, MovesMakeNoHandlerAndAskingStillDoes)
{
    juce::Component window;
    Counted child;
    window.setBounds(60, 60, 200, 150);
    window.addAndMakeVisible(child);
    child.setBounds(10, 10, 30, 20);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_TRUE(serve_until([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    const int before = child.made;
    child.setBounds(40, 30, 30, 20);   // moved
    child.setBounds(40, 30, 50, 25);   // resized
    EXPECT_EQ(child.made, before);
    EXPECT_NE(child.getAccessibilityHandler(), nullptr);
    EXPECT_EQ(child.made, before + 1);
}

}  // namespace
