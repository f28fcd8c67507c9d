// The menu bar's additions on a display (a private Xvfb with openbox): a
// model hears the item the user highlights, the menu closing, and a choice
// on its way, its selection, and the end of its handling, in that order,
// each inside a menu event of the toolkit's; in system menu mode the Edit
// menu takes the standard editing items, which act on the focused editor.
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

// Twelve ordinary items, ids 1 to 12.
juce::PopupMenu twelve()
{
    juce::PopupMenu m;
    for (int i = 1; i <= 12; ++i)
        m.addItem(i, "Item " + juce::String(i));
    return m;
}

struct Model final : juce::MenuBarModel {
    explicit Model(std::vector<std::string> &l, juce::String n = "File") : log(l), name(std::move(n)) {}
    juce::StringArray getMenuBarNames() override { return {name}; }
    juce::PopupMenu getMenuForIndex(int, const juce::String &) override
    {
        if (name == "Edit")
            return twelve();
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
    juce::String name;
};

// A bar of one menu in a window that has the display's focus (the keys
// typed on the display reach the open menu through it), its menu open.
class MenuBar : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        if (!session)
            return;
        bar = std::make_unique<juce::MenuBarComponent>(&model);
        bar->setSize(300, 24);
        bar->setTopLeftPosition(100, 100);
        ASSERT_TRUE(kivtest::focus_on(input(), *bar));
        log.clear();
        bar->showMenu(0);
        ASSERT_TRUE(serve_until([&] { return (menu = open_menu()) != nullptr; }));
    }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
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
    input().key("Down Return");
    ASSERT_TRUE(serve_until([&] { return !log.empty() && log.back() == "handled"; }));
    EXPECT_EQ(log, (std::vector<std::string>{"highlighted 7", "closed", "chosen", "selected 7 of 0", "handled"}));
}

// A menu closed without a choice tells only that (a choice would follow
// the close at once).
TEST_F(MenuBar, AMenuClosedWithoutAChoiceIsOnlyClosed)
{
    input().key("Escape");
    ASSERT_TRUE(serve_until([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"closed"});
}

// The ids of a menu's items, in order (0 for a separator).
std::vector<int> ids(const juce::PopupMenu &m)
{
    std::vector<int> out;
    for (juce::PopupMenu::MenuItemIterator it(m); it.next();)
        out.push_back(it.getItem().itemID);
    return out;
}

struct SystemMenuMode {
    SystemMenuMode() { juce::MenuBarModel::setMacSystemMenuMode(true); }
    ~SystemMenuMode() { juce::MenuBarModel::setMacSystemMenuMode(false); }
};

// The standard items take the places 0, 1, 3, 4, 6 and 10 of the Edit menu
// only, counted over every item before (a separator too), and only in
// system menu mode.
TEST(SystemEditItems, TakeTheirPlacesInTheEditMenuOnly)
{
    const int undo = -0x1008, redo = -0x1009, cut = -0x1003, copy = -0x1004, paste = -0x1005, all = -0x1006;
    EXPECT_EQ(ids(juce::MenuBarModel::withSystemEditItems(twelve(), "Edit")), ids(twelve()));
    SystemMenuMode on;
    EXPECT_EQ(ids(juce::MenuBarModel::withSystemEditItems(twelve(), "Edit")),
              (std::vector<int>{undo, redo, 3, cut, copy, 6, paste, 8, 9, 10, all, 12}));
    EXPECT_EQ(ids(juce::MenuBarModel::withSystemEditItems(twelve(), "File")), ids(twelve()));
    // A separator where cut would go keeps its place, and is counted.
    juce::PopupMenu withSeparator;
    withSeparator.addItem(1, "One");
    withSeparator.addItem(2, "Two");
    withSeparator.addItem(3, "Three");
    withSeparator.addSeparator();
    withSeparator.addItem(5, "Five");
    EXPECT_EQ(ids(juce::MenuBarModel::withSystemEditItems(withSeparator, "Edit")),
              (std::vector<int>{undo, redo, 3, 0, copy}));
    EXPECT_TRUE(juce::MenuBarModel::isSystemEditItem(cut));
    EXPECT_FALSE(juce::MenuBarModel::isSystemEditItem(0x1003));
}

// Chosen from the bar, the standard Cut cuts the focused editor's
// selection; the model hears its own item highlighted, the menu close and
// no choice.
TEST_F(MenuBar, TheStandardCutActsOnTheFocusedEditor)
{
    bar.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    SystemMenuMode on;
    Model edit(log, "Edit");
    juce::MenuBarComponent editBar(&edit);
    editBar.setSize(300, 24);
    editBar.addToDesktop(0);
    editBar.setVisible(true);
    // The window manager gives a new window the focus: the bar's is taken
    // in before the editor takes the focus for good.
    ASSERT_TRUE(serve_until([&] { return input().managed(kivtest::window_of(editBar)); }));
    juce::TextEditor editor;
    editor.setSize(200, 30);
    editor.setTopLeftPosition(400, 400);
    editor.setText("abcdef");
    // The keys below reach the menu through the editor's window.
    ASSERT_TRUE(kivtest::focus_on(input(), editor));
    editor.setHighlightedRegion({0, 3});
    log.clear();

    editBar.showMenu(0);
    ASSERT_TRUE(serve_until([&] { return open_menu() != nullptr; }));
    input().key("Down Down Down Down Return");  // undo, redo, item 3, cut
    ASSERT_TRUE(serve_until([&] { return editor.getText() == "def"; })) << editor.getText();
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "abc");
    EXPECT_EQ(log, (std::vector<std::string>{"highlighted 3", "closed"}));
    editBar.setModel(nullptr);
}

}  // namespace
