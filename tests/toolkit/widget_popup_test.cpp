// The popup menu's show options on a display (a private Xvfb with openbox):
// a zoomed menu is drawn larger, an item can show highlighted from the start
// without being the current one, a callback hears each item that becomes
// the highlighted one, the size of a menu is known before it is shown, and
// the preferred direction turns the menu only near a screen edge.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::open_menu;
using kivtest::serve_until;

// Items 1 to 3, the second disabled when asked.
juce::PopupMenu three(bool secondEnabled = true)
{
    juce::PopupMenu m;
    m.addItem(1, "One");
    m.addItem(2, "Two", secondEnabled);
    m.addItem(3, "Three");
    return m;
}

const juce::Colour kHighlight(0xffff0000);

// Options for a menu beside a spot away from the pointer, which would
// highlight the item it happens to be over.
juce::PopupMenu::Options away()
{
    return juce::PopupMenu::Options().withTargetScreenArea({500, 80, 10, 10});
}

class PopupOptions : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        if (!session)
            return;
        // A highlighted row is pure red, every other pixel something else.
        look.setColour(juce::PopupMenu::highlightedBackgroundColourId, kHighlight);
        look.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::white);
    }
    void TearDown() override
    {
        if (session) {
            juce::PopupMenu::dismissAllActiveMenus();
            serve_until([] { return open_menu() == nullptr; });
        }
        focus.reset();
        kivtest::OnDisplayTest::TearDown();
    }

    // Keys typed on the display reach a menu through the window that has
    // the display's focus: a window away from where the menus open.
    void take_focus()
    {
        focus = std::make_unique<juce::Component>();
        focus->setSize(120, 60);
        focus->setTopLeftPosition(60, 300);
        ASSERT_TRUE(kivtest::focus_on(input(), *focus));
    }

    juce::Component *show(juce::PopupMenu m, const juce::PopupMenu::Options &options)
    {
        m.setLookAndFeel(&look);
        m.showMenuAsync(options);
        juce::Component *menu = nullptr;
        EXPECT_TRUE(serve_until([&] { return (menu = open_menu()) != nullptr; }));
        return menu;
    }

    // The items (1-based) drawn highlighted, found by their red.
    static std::vector<int> highlighted_rows(juce::Component &menu) { return kivtest::menu_rows_in(menu, kHighlight); }

    juce::LookAndFeel_V4 look;
    std::unique_ptr<juce::Component> focus;
};

TEST_F(PopupOptions, AnInitiallyHighlightedItemShowsUntilAnotherIsHighlighted)
{
    struct Case {
        bool secondEnabled;
        int id;
        std::vector<int> rows;
    };
    const std::vector<Case> cases{
        {true, 2, {2}},     // shown highlighted
        {false, 2, {}},     // never a disabled item
        {true, 99, {}},     // an id no item has
        {true, -1, {}},     // none, the default
    };
    for (const auto &c : cases) {
        auto *menu = show(three(c.secondEnabled), away().withInitiallyHighlightedItem(c.id));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(highlighted_rows(*menu), c.rows) << "id " << c.id;
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(serve_until([] { return open_menu() == nullptr; }));
    }

    // It is not the current item: the keys start from the top, and the
    // first real highlight clears it.
    take_focus();
    auto *menu = show(three(), away().withInitiallyHighlightedItem(3));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(highlighted_rows(*menu), std::vector<int>{3});
    input().key("Down");
    EXPECT_TRUE(serve_until([&] { return highlighted_rows(*menu) == std::vector<int>{1}; }))
        << "rows " << ::testing::PrintToString(highlighted_rows(*menu));
}

TEST_F(PopupOptions, TheCallbackHearsEachItemThatBecomesHighlighted)
{
    struct Heard final : juce::PopupMenu::Callback {
        void mouseOverMenuItem(const juce::String &text, int id, bool enabled, bool ticked, bool separator,
                               juce::Component *component) override
        {
            log.push_back(text.toStdString() + " " + std::to_string(id) + (enabled ? " enabled" : "") +
                          (ticked ? " ticked" : "") + (separator ? " separator" : "") +
                          (component != nullptr ? "" : " without component"));
        }
        std::vector<std::string> log;
    } heard;
    juce::PopupMenu m;
    m.addItem(1, "One", true, true);
    m.addItem(2, "Two", false);  // the keys pass over it
    m.addItem(3, "Three");
    take_focus();
    auto *menu = show(m, away().withCallback(&heard));
    ASSERT_NE(menu, nullptr);
    input().key("Down Down");
    ASSERT_TRUE(serve_until([&] { return heard.log.size() >= 2; }));
    EXPECT_EQ(heard.log, (std::vector<std::string>{"One 1 enabled ticked", "Three 3 enabled"}));
}

// The pointer over an item and then off the menu: the callback hears the
// item, then that none is highlighted (id 0, no component), and the item
// again when the pointer comes back.
TEST_F(PopupOptions, TheCallbackHearsThePointerLeaveTheItems)
{
    struct Heard final : juce::PopupMenu::Callback {
        void mouseOverMenuItem(const juce::String &text, int id, bool, bool, bool, juce::Component *component) override
        {
            log.push_back(text.toStdString() + " " + std::to_string(id) + (component ? "" : " without component"));
        }
        std::vector<std::string> log;
    } heard;
    auto *menu = show(three(), away().withCallback(&heard));
    ASSERT_NE(menu, nullptr);
    const juce::Rectangle<int> r = menu->getScreenBounds();
    const std::vector<int> rows = {1};
    // Onto the first item, off to the right of the menu, and back.
    const juce::Point<int> on(r.getCentreX(), r.getY() + 1), off(r.getRight() + 120, r.getY() + 1);
    const auto onto_first = [&] {
        for (int dy = 1; dy < r.getHeight(); dy += 2) {
            input().move(on.x, r.getY() + dy);
            if (serve_until([&] { return highlighted_rows(*menu) == rows; }, 300))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(onto_first()) << "the first item highlighted";
    input().move(off.x, off.y);
    ASSERT_TRUE(serve_until([&] { return highlighted_rows(*menu).empty(); })) << "nothing highlighted off the menu";
    ASSERT_TRUE(onto_first());
    ASSERT_GE(heard.log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(heard.log.end() - 3, heard.log.end()),
              (std::vector<std::string>{"One 1", " 0 without component", "One 1"}));
}

TEST_F(PopupOptions, AZoomedMenuIsDrawnLargerAndItsSizeIsKnownBeforeShowing)
{
    int width = 0, height = 0;
    three().getSize(width, height);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);

    auto *plain = show(three(), juce::PopupMenu::Options());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getWidth(), width);
    EXPECT_EQ(plain->getHeight(), height);
    const float plainScale = plain->getDesktopScaleFactor();
    const auto plainPeer = plain->getPeer()->getBounds();
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(serve_until([] { return open_menu() == nullptr; }));

    auto *zoomed = show(three(), juce::PopupMenu::Options().withZoomFactor(2.0f));
    ASSERT_NE(zoomed, nullptr);
    // Laid out alike, drawn at twice the scale: its window on the screen is
    // twice as big.
    EXPECT_EQ(zoomed->getWidth(), width);
    EXPECT_FLOAT_EQ(zoomed->getDesktopScaleFactor(), 2.0f * plainScale);
    const kivtest::ScreenRect shown = input().geometry(kivtest::window_of(*zoomed));
    EXPECT_EQ(shown.width, 2 * width) << "plain " << plainPeer.toString();
    EXPECT_EQ(shown.height, 2 * height);
}

// Downwards the menu turns upwards only when there is more room above and
// it comes within 5 pixels of the screen's bottom; upwards is the mirror
// rule; centred puts its middle on the target's top.
TEST_F(PopupOptions, ThePreferredDirectionTurnsOnlyNearAnEdge)
{
    int width = 0, height = 0;
    three().getSize(width, height);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    using Direction = juce::PopupMenu::Options::PopupDirection;
    struct Case {
        Direction direction;
        int top;       // of a target 10 high
        bool below;    // where the menu opens
    };
    const int bottom = screen.getBottom();
    const std::vector<Case> cases{
        {Direction::downwards, bottom - 10 - (height + 6), true},
        {Direction::downwards, bottom - 10 - (height + 5), false},
        {Direction::upwards, screen.getY() + height + 6, false},
        {Direction::upwards, screen.getY() + height + 5, true},
    };
    for (const auto &c : cases) {
        const juce::Rectangle<int> target(200, c.top, 40, 10);
        auto *menu = show(three(), juce::PopupMenu::Options().withTargetScreenArea(target).withPreferredPopupDirection(
                                       c.direction));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->getScreenY(), c.below ? target.getBottom() : target.getY() - height) << "top " << c.top;
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(serve_until([] { return open_menu() == nullptr; }));
    }
    const juce::Rectangle<int> middle(200, screen.getCentreY(), 40, 10);
    auto *menu = show(three(), juce::PopupMenu::Options().withTargetScreenArea(middle).withPreferredPopupDirection(
                                   Direction::centred));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getScreenY(), middle.getY() - height / 2);
}

}  // namespace
