// The menu bar's additions on a display (a private Xvfb with openbox): a
// model hears the item the user highlights, the menu closing, and a choice
// on its way, its selection, and the end of its handling, in that order,
// each inside a menu event of the toolkit's.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/messageloop.h"
#include "tests/toolkit/ondisplay.h"

namespace {

using kivtest::serve_until;

struct Model final : juce::MenuBarModel {
    explicit Model(std::vector<std::string> &l) : log(l) {}
    juce::StringArray getMenuBarNames() override { return {"File"}; }
    juce::PopupMenu getMenuForIndex(int, const juce::String &) override
    {
        juce::PopupMenu m;
        m.addItem(7, "Seven");
        m.addItem(8, "Eight");
        return m;
    }
    void menuItemSelected(int id, int index) override
    {
        note("selected " + std::to_string(id) + " of " + std::to_string(index));
    }
    void menuItemHighlighted(int id) override { note("highlighted " + std::to_string(id)); }
    void menuClosed() override { note("closed"); }
    void menuItemChosenAsynchronously(bool chosen) override { note(chosen ? "chosen" : "handled"); }
    // Every notification comes inside an event.
    void note(const std::string &what)
    {
        const bool inside = juce::MessageManager::getInstance()->eventContextDepth.get() > 0;
        log.push_back(what + (inside ? "" : " outside any event"));
    }
    std::vector<std::string> &log;
};

juce::Component *open_menu()
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto *c = desktop.getComponent(i); c->getName() == "menu" && c->isShowing())
            return c;
    return nullptr;
}

// A bar of one menu on the desktop, its menu open.
class MenuBar : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        if (!session)
            return;
        bar = std::make_unique<juce::MenuBarComponent>(&model);
        bar->setSize(300, 24);
        bar->addToDesktop(0);
        bar->setVisible(true);
        bar->showMenu(0);
        ASSERT_TRUE(serve_until([&] { return (menu = open_menu()) != nullptr; }));
    }
    void TearDown() override
    {
        bar.reset();
        kivtest::OnDisplayTest::TearDown();
    }

    std::vector<std::string> log;
    Model model{log};
    std::unique_ptr<juce::MenuBarComponent> bar;
    juce::Component *menu = nullptr;
};

TEST_F(MenuBar, TheModelHearsHighlightCloseAndTheChoiceInOrder)
{
    menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(serve_until([&] { return !log.empty() && log.back() == "handled"; }));
    EXPECT_EQ(log, (std::vector<std::string>{"highlighted 7", "closed", "chosen", "selected 7 of 0", "handled"}));
}

// A menu closed without a choice tells only that (a choice would follow
// the close at once).
TEST_F(MenuBar, AMenuClosedWithoutAChoiceIsOnlyClosed)
{
    menu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(serve_until([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"closed"});
}

}  // namespace
