// Content clipped to a path sits in a holder whose peer is no window: the
// peer answers as the clipped component (its place on the screen, point
// conversions, hit tests), ignores what would move or show a window, and
// passes repaints, focus and the wheel on; so the content shows, knows
// where it is and repaints through the clipped component, and a wheel over
// it scrolls the clipped component's parent. On the test display, in a real
// window.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ondisplay.h"
#include "ui/widgets/ClippedToPathComponent.h"
#include "ui/windows/ClippedToPathPeer.h"

namespace {

using kivtest::serve_until;
using R = juce::Rectangle<int>;

// Counts its paints.
struct Content : juce::Component {
    int paints = 0;
    void paint(juce::Graphics &g) override
    {
        ++paints;
        g.fillAll(juce::Colours::orange);
    }
};

// Keeps the wheel events that reach it.
struct Parent : juce::Component {
    int wheels = 0;
    juce::Point<float> where;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &) override
    {
        ++wheels;
        where = e.position;
    }
};

class ClippedToPathPeerTest : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        // Made once the toolkit runs: the holder goes on its desktop.
        made = std::make_unique<Made>();
        made->window.setBounds(200, 150, 300, 200);
        made->window.addChildComponent(made->clipped);
        made->clipped.setBounds(20, 30, 100, 100);
        juce::Path circle;
        circle.addEllipse(0, 0, 100, 100);
        made->clipped.setClippingPath(circle);
        made->clipped.setContentComponent(&made->content);
        made->clipped.setVisible(true);
        made->window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        made->window.setVisible(true);
    }
    void TearDown() override
    {
        made.reset();
        OnDisplayTest::TearDown();
    }
    // The window mapped by the server and standing where the toolkit has it.
    bool mapped()
    {
        auto &[window, clipped, content] = *made;
        return serve_until([&] {
            return clipped.isShowing() && window.getPeer() && input().viewable(kivtest::window_of(window)) &&
                   kivtest::stands_where_shown(input(), window);
        });
    }
    ClippedToPathPeer *peer() const
    {
        return dynamic_cast<ClippedToPathPeer *>(made->clipped.getHolder()->getPeer());
    }

    struct Made {
        Parent window;
        ClippedToPathComponent clipped;
        Content content;
        ~Made() { clipped.setContentComponent(nullptr); }
    };
    std::unique_ptr<Made> made;
};

TEST_F(ClippedToPathPeerTest, ThePeerAnswersAsTheClippedComponentAndIgnoresWindowRequests)
{
    auto &[window, clipped, content] = *made;
    ASSERT_TRUE(serve_until([&] { return clipped.isShowing() && window.getPeer(); }));
    ClippedToPathPeer *p = peer();
    ASSERT_NE(p, nullptr) << "the holder has the clipped peer, not a window";
    EXPECT_EQ(p->getNativeHandle(), nullptr);
    EXPECT_EQ(p->getStyleFlags(), 0);
    const R screen = clipped.getScreenBounds();
    EXPECT_EQ(p->getBounds(), screen);
    EXPECT_EQ(p->localToGlobal(juce::Point<float>(10, 20)), screen.getPosition().toFloat() + juce::Point<float>(10, 20));
    EXPECT_EQ(p->globalToLocal(screen.getPosition().toFloat() + juce::Point<float>(5, 6)), juce::Point<float>(5, 6));
    // Points hit inside the path only.
    const struct {
        int x, y;
        bool inside;
    } points[] = {{50, 50, true}, {2, 2, false}, {50, 1, true}, {98, 98, false}};
    for (const auto &k : points)
        EXPECT_EQ(p->contains({k.x, k.y}, true), k.inside) << k.x << "," << k.y;
    EXPECT_FALSE(p->isMinimised());
    EXPECT_FALSE(p->isFullScreen());
    EXPECT_TRUE(p->getFrameSize().isEmpty());
    EXPECT_TRUE(p->setAlwaysOnTop(false));
    // Requests of a window change nothing.
    p->setBounds({0, 0, 10, 10}, false);
    p->setMinimised(true);
    p->setFullScreen(true);
    p->setVisible(false);
    EXPECT_EQ(p->getBounds(), screen);
    EXPECT_FALSE(p->isMinimised());
    EXPECT_FALSE(p->isFullScreen());
    EXPECT_EQ(p->getAvailableRenderingEngines(), window.getPeer()->getAvailableRenderingEngines());

    // The content is shown, where the clipped component is; it moves with it.
    EXPECT_TRUE(content.isShowing());
    EXPECT_EQ(content.getScreenBounds(), screen);
    clipped.setTopLeftPosition(60, 40);
    EXPECT_EQ(content.getScreenPosition(), clipped.getScreenPosition());
    EXPECT_EQ(p->getBounds(), clipped.getScreenBounds());
}

// The holder is on the desktop exactly while the clipped component sits in
// a window there, its content showing while the clipped component shows;
// the toolkit shutting down takes it off its desktop (a peer left there
// would outlive the desktop it is listed in), and the next toolkit's
// window takes it on again.
TEST_F(ClippedToPathPeerTest, TheHolderIsOnTheDesktopWhileTheClippedComponentIsInAWindowThere)
{
    auto &[window, clipped, content] = *made;
    ASSERT_TRUE(mapped());
    PeerHolderComp *holder = clipped.getHolder();
    ASSERT_NE(peer(), nullptr);
    EXPECT_TRUE(content.isShowing());
    window.setVisible(false);
    EXPECT_FALSE(content.isShowing()) << "the window hidden";
    window.setVisible(true);
    EXPECT_TRUE(content.isShowing());

    window.removeChildComponent(&clipped);
    EXPECT_FALSE(holder->isOnDesktop()) << "out of the window";
    window.addChildComponent(clipped);
    EXPECT_NE(peer(), nullptr) << "back in the window";

    // Off the desktop with its window (which tells none of its children):
    // the content no longer shows.
    window.removeFromDesktop();
    EXPECT_FALSE(content.isShowing());
    toolkit.reset();
    EXPECT_FALSE(holder->isOnDesktop()) << "left on a desktop gone";
    toolkit = kivtest::start_toolkit_on_display();
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    ASSERT_NE(peer(), nullptr) << "on the new desktop with the window";
    bool listed = false;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        listed = listed || juce::ComponentPeer::getPeer(i) == peer();
    EXPECT_TRUE(listed);
    EXPECT_TRUE(content.isShowing());
}

TEST_F(ClippedToPathPeerTest, TheContentsRepaintsAndFocusReachTheClippedComponentsWindow)
{
    auto &[window, clipped, content] = *made;
    ASSERT_TRUE(mapped());
    ASSERT_TRUE(serve_until([&] { return content.paints > 0; }));
    // A repaint the content asks for by itself reaches the screen through
    // the clipped component.
    const int before = content.paints;
    content.repaint();
    ASSERT_TRUE(serve_until([&] { return content.paints > before; })) << "the content's repaint went nowhere";

    // A field of the content takes the focus while the window has it.
    juce::TextEditor field;
    field.setBounds(30, 40, 40, 20);
    content.addAndMakeVisible(field);
    ASSERT_TRUE(serve_until([&] {
        input().activate(kivtest::window_of(window));
        return serve_until([&] { return window.getPeer()->isFocused(); }, 2000);
    }));
    field.grabKeyboardFocus();
    EXPECT_TRUE(field.hasKeyboardFocus(false));
    EXPECT_TRUE(peer()->isFocused());
    content.removeChildComponent(&field);
}

TEST_F(ClippedToPathPeerTest, AWheelOverTheClippedContentReachesTheClippedComponentsParent)
{
    auto &[window, clipped, content] = *made;
    ASSERT_TRUE(mapped());
    ClippedToPathPeer *p = peer();
    ASSERT_NE(p, nullptr);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    // Through the clipped peer, as an event landing in the content.
    p->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, juce::Point<float>(50, 50),
                        juce::Time::getCurrentTime().toMilliseconds(), wheel);
    ASSERT_TRUE(serve_until([&] { return window.wheels == 1; }));
    EXPECT_EQ(window.where, juce::Point<float>(20 + 50, 30 + 50)) << "in the parent's coordinates";
    // And turned by the user over the clipped component.
    const juce::Point<int> at = clipped.getScreenBounds().getCentre();
    input().move(at.x, at.y);
    input().click(5);
    EXPECT_TRUE(serve_until([&] { return window.wheels == 2; }));
}

}  // namespace
