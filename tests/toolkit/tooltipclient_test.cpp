// A tooltip client that names its own delay and places its own tip, on a
// display (a private Xvfb with openbox): the tooltip window waits the
// client's delay instead of its own and shows the tip where the client put
// it; a client that names neither gets the window's delay and the look and
// feel's place.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

struct Client final : juce::Component, juce::TooltipClient {
    juce::String getTooltip() override { return "the tip"; }
    int getDelayBeforeTipAppears() override { return delay; }
    void updateTooltipBounds(const juce::String &tip, juce::Point<int> position, juce::Rectangle<int> area,
                             juce::Rectangle<int> &bounds) override
    {
        seenTip = tip;
        seenPosition = position;
        seenArea = area;
        lookBounds = bounds;
        if (!place.isEmpty())
            bounds = place;
    }
    int delay = 0;
    juce::Rectangle<int> place;
    juce::String seenTip;
    juce::Point<int> seenPosition;
    juce::Rectangle<int> seenArea, lookBounds;
};

class TooltipClientOnDisplay : public kivtest::OnDisplayTest {
protected:
    // The client in a window of its own, framed by the window manager and
    // active: tips show only for the program in front.
    bool show(Client &client)
    {
        client.setSize(200, 100);
        client.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        client.setTopLeftPosition(60, 60);
        client.setVisible(true);
        if (!serve_until([&] {
                return client.isShowing() && client.getPeer() != nullptr &&
                       input().managed(kivtest::window_of(client));
            }))
            return false;
        input().activate(kivtest::window_of(client));
        return serve_until([&] { return juce::Process::isForegroundProcess() && client.getPeer()->isFocused(); });
    }
    // The tooltip windows of this process that show now.
    static juce::Component *shownTip()
    {
        auto &desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto *c = desktop.getComponent(i); c->getName() == "tooltip" && c->isShowing())
                return c;
        return nullptr;
    }
};

TEST_F(TooltipClientOnDisplay, TheClientsDelayAndPlaceAreTheTipsOwn)
{
    // A window delay no test would wait out: the tip can only come by the
    // client's.
    juce::TooltipWindow tips(nullptr, 3600 * 1000);
    Client client;
    client.delay = 50;
    client.place = {300, 320, 90, 30};
    ASSERT_TRUE(show(client));
    kivtest::point_at(input(), client);
    ASSERT_TRUE(serve_until([&] { return shownTip() != nullptr; }));
    EXPECT_EQ(shownTip()->getScreenBounds(), client.place);
    EXPECT_EQ(client.seenTip, "the tip");
    EXPECT_FALSE(client.lookBounds.isEmpty()) << "the client is handed the look and feel's place";
    EXPECT_TRUE(client.seenArea.contains(client.seenPosition));
    EXPECT_TRUE(client.getScreenBounds().expanded(2).contains(client.seenPosition))
        << "the point is where the mouse rests";
}

TEST_F(TooltipClientOnDisplay, AClientNamingNothingKeepsTheWindowsDelayAndTheLooksPlace)
{
    juce::TooltipWindow tips(nullptr, 100);
    Client client;
    ASSERT_TRUE(show(client));
    kivtest::point_at(input(), client);
    ASSERT_TRUE(serve_until([&] { return shownTip() != nullptr; }));
    EXPECT_EQ(shownTip()->getScreenBounds(), client.lookBounds);
}

}  // namespace
