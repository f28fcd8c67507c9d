// A window follower moves its component by as much as the followed edges
// of its target moved.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/windows/WindowFollower.h"

namespace {

TEST(WindowFollower, TheComponentMovesWithTheEdgesItFollows)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    struct Case {
        const char *what;
        int edges;
        juce::Rectangle<int> targetTo;
        juce::Point<int> expected;
    } cases[] = {
        // The target starts at (100, 100, 200, 100); the component at (50, 60).
        {"left and top: a move", 5, {130, 90, 200, 100}, {80, 50}},
        {"left and top: a resize on the right does nothing", 5, {100, 100, 260, 150}, {50, 60}},
        {"right and bottom: a resize", 10, {100, 100, 260, 150}, {110, 110}},
        {"left only", 1, {130, 90, 200, 100}, {80, 60}},
        {"no edges", 0, {130, 90, 200, 100}, {50, 60}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        juce::Component parent, target, component;
        parent.setBounds(0, 0, 1000, 1000);
        parent.addAndMakeVisible(target);
        parent.addAndMakeVisible(component);
        target.setBounds(100, 100, 200, 100);
        component.setBounds(50, 60, 20, 20);
        WindowFollower follower(&component, &target, k.edges);
        target.setBounds(k.targetTo);
        EXPECT_EQ(component.getPosition(), k.expected);
    }
}

}  // namespace

namespace {

TEST(WindowFollower, HidesWithItsWindowKeepsNewEdgesDistanceAndForgetsAWindowDeleted)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    juce::Component parent, component;
    auto target = std::make_unique<juce::Component>();
    parent.setBounds(0, 0, 1000, 1000);
    parent.setVisible(true);
    parent.addAndMakeVisible(*target);
    parent.addAndMakeVisible(component);
    target->setBounds(100, 100, 200, 100);
    component.setBounds(50, 60, 20, 20);
    WindowFollower follower(&component, target.get(), 5);
    EXPECT_EQ(follower.getOffsets(), juce::Point<int>(-50, -40));
    target->setVisible(false);
    EXPECT_FALSE(component.isVisible()) << "hidden with its window";
    target->setVisible(true);  // shows again only with a window on the display (the popover's test)
    // New edges: the distance from the bottom-right corner as it stands.
    follower.setEdges(10);
    EXPECT_EQ(follower.getOffsets(), juce::Point<int>(-250, -140));
    target->setBounds(100, 100, 300, 200);
    EXPECT_EQ(component.getPosition(), juce::Point<int>(150, 160));
    target.reset();
    EXPECT_FALSE(follower.targetExists());
}

}  // namespace

namespace {

// A popover the user dragged away from its window stays where it was put
// when the window moves: it follows from there, not from where it was
// first placed.
TEST(WindowFollower, AComponentMovedByOthersFollowsFromWhereItWasPut)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    juce::Component parent, target, component;
    parent.setBounds(0, 0, 1000, 1000);
    parent.addAndMakeVisible(target);
    parent.addAndMakeVisible(component);
    target.setBounds(100, 100, 200, 100);
    component.setBounds(50, 60, 20, 20);
    WindowFollower follower(&component, &target, 5);
    component.setTopLeftPosition(10, 70);
    target.setBounds(101, 100, 200, 100);
    EXPECT_EQ(component.getPosition(), juce::Point<int>(11, 70));
    target.setBounds(131, 90, 200, 100);
    EXPECT_EQ(component.getPosition(), juce::Point<int>(41, 60)) << "its own moves do not shift what it follows";
}

}  // namespace
