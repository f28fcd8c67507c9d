// A component holding back its children's repaints: a repaint asked below
// it still invalidates every cached image on the way up to it, its own
// included, and goes no further while held; let go, repaints pass up
// again. In process, and with the children moved in a window on a display
// (a private Xvfb with openbox), where a move asks for its two areas.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

// Stands in for a component's image cache: keeps the areas asked of it and
// passes them on up, as a cache that has to be drawn again does.
class Asked : public juce::CachedComponentImage {
public:
    explicit Asked(juce::Component &c) : owner(c) { c.setCachedComponentImage(this); }
    void paint(juce::Graphics &) override {}
    bool invalidateAll() override
    {
        areas.add(owner.getLocalBounds());
        return true;
    }
    bool invalidate(const juce::Rectangle<int> &area) override
    {
        areas.add(area);
        return true;
    }
    void releaseResources() override {}

    juce::RectangleList<int> areas;

private:
    juce::Component &owner;
};

// top > held (at 10, 10 in top) > child (at 5, 5 in held), each with its
// asked areas recorded.
struct Tree {
    juce::Component top, held, child;
    Asked *topAsked, *heldAsked, *childAsked;

    Tree()
    {
        top.setBounds(0, 0, 200, 200);
        held.setBounds(10, 10, 100, 100);
        child.setBounds(5, 5, 20, 20);
        top.addAndMakeVisible(held);
        held.addAndMakeVisible(child);
        top.setVisible(true);
        topAsked = new Asked(top);
        heldAsked = new Asked(held);
        childAsked = new Asked(child);
        clear();
    }
    void clear()
    {
        topAsked->areas.clear();
        heldAsked->areas.clear();
        childAsked->areas.clear();
    }
};

TEST(RepaintsHeld, StopAtTheHoldingComponentAfterItsOwnCacheAndPassAgainOnceLetGo)
{
    Tree t;
    EXPECT_FALSE(t.held.areRepaintsHeld());
    t.held.setRepaintsHeld(true);
    EXPECT_TRUE(t.held.areRepaintsHeld());

    t.child.repaint();
    EXPECT_EQ(t.childAsked->areas.getBounds(), juce::Rectangle<int>(0, 0, 20, 20));
    EXPECT_EQ(t.heldAsked->areas.getBounds(), juce::Rectangle<int>(5, 5, 20, 20));
    EXPECT_TRUE(t.topAsked->areas.isEmpty());

    // The holding component's own repaint is held too.
    t.clear();
    t.held.repaint(1, 2, 3, 4);
    EXPECT_EQ(t.heldAsked->areas.getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
    EXPECT_TRUE(t.topAsked->areas.isEmpty());

    // Holding one component leaves its siblings' repaints alone.
    juce::Component sibling;
    sibling.setBounds(150, 150, 10, 10);
    t.top.addAndMakeVisible(sibling);
    t.clear();
    sibling.repaint();
    EXPECT_EQ(t.topAsked->areas.getBounds(), juce::Rectangle<int>(150, 150, 10, 10));

    t.held.setRepaintsHeld(false);
    t.clear();
    t.child.repaint();
    EXPECT_EQ(t.topAsked->areas.getBounds(), juce::Rectangle<int>(15, 15, 20, 20));
}

class RepaintsHeldOnDisplay : public kivtest::OnDisplayTest {};

TEST_F(RepaintsHeldOnDisplay, ChildrenMovedInAShownWindowAskNothingAboveTheHoldingComponent)
{
    Tree t;
    t.top.addToDesktop(0);
    ASSERT_TRUE(serve_until([&] { return t.top.isShowing() && t.top.getPeer() != nullptr; }));

    t.held.setRepaintsHeld(true);
    t.clear();
    t.child.setBounds(40, 40, 20, 20);   // moved
    t.child.setBounds(40, 40, 30, 10);   // resized
    EXPECT_EQ(t.heldAsked->areas.getBounds(), juce::Rectangle<int>(5, 5, 65, 55));
    EXPECT_EQ(t.childAsked->areas.getBounds(), juce::Rectangle<int>(0, 0, 30, 10));
    EXPECT_TRUE(t.topAsked->areas.isEmpty());

    // Let go: a move asks its parents for where it was and where it is.
    t.held.setRepaintsHeld(false);
    t.clear();
    t.child.setBounds(70, 70, 30, 10);
    EXPECT_TRUE(t.topAsked->areas.containsRectangle({50, 50, 30, 10}));
    EXPECT_TRUE(t.topAsked->areas.containsRectangle({80, 80, 30, 10}));
}

}  // namespace
