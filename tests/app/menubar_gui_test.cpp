// The menu bar on a display (a private Xvfb with openbox): a bare window
// showing the current menu-bar model. Opening a menu asks the application
// object "updatemenu"; a chosen item sends its command to its receiver
// with the item's id; a toggle shows its new check; a key press typed on
// the display runs its command. A patch's menubar object, loaded from a
// document, takes every window's bar over and gives it back.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/appshell.h"
#include "shell/menus/kivmenumodel.h"
#include "app/menubar.h"
#include "kernel/host.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "tests/support/console_sink.h"
#include "tests/shell/menus/menutest.h"
#include "tests/app/messageloop.h"
#include "tests/app/ondisplay.h"

namespace {

using kivtest::serve_until;
using namespace kivtest::menutest;

const char *kBar = R"({"interface": {
    "commands": [
        {"message": "about", "label": "About Kiv"},
        {"message": "hello", "label": "Hello", "target": "jmenutest", "shortcut": "k"},
        {"message": "flip", "label": "Flip", "target": "jmenutest", "flags": 3}],
    "menus": [
        {"id": "applemenu", "label": "<apple>", "commands": ["about"]},
        {"id": "testmenu", "label": "Test", "commands": ["hello", "flip"]}],
    "menubar": {"id": "bar", "menus_runtime": ["applemenu", "testmenu"]}}})";

// A top-level window holding the model's bar, listening for its shortcuts.
class BarWindow : public juce::Component {
public:
    explicit BarWindow(KivMenuModel *model) : bar(model)
    {
        addAndMakeVisible(bar);
        setWantsKeyboardFocus(true);
        addKeyListener(model->getKeyListener());
        setBounds(100, 100, 400, 200);
        addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible(true);
        toFront(true);
    }
    ~BarWindow() override { removeFromDesktop(); }
    void resized() override { bar.setBounds(0, 0, getWidth(), 24); }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colours::white); }

    juce::MenuBarComponent bar;
};

// A menu of the bar is open and its window shown at its size on the
// display: keys typed before then would reach the bar's window instead.
bool menu_showing(const kivtest::InputDriver &input)
{
    juce::ModalComponentManager *modal = juce::ModalComponentManager::getInstance();
    juce::Component *menu = modal->getNumModalComponents() > 0 ? modal->getModalComponent(0) : nullptr;
    if (!menu || !menu->isShowing() || !menu->getPeer())
        return false;
    const unsigned long window = kivtest::window_of(*menu);
    return input.viewable(window) && input.geometry(window).width == menu->getWidth();
}

// The window has the keyboard focus, in the toolkit and on the display.
bool focused(const kivtest::InputDriver &input, juce::Component &window)
{
    return window.hasKeyboardFocus(true) && kivtest::has_display_focus(input, window);
}

class MenuBarOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (!session)
            return;
        kivtest::reset_menus();
        sysmenu_shutdown();
        s_log = ReceiverLog{};
        receiver = make_receiver();
        gensym("jmenutest")->s_thing = receiver;
        kivtest::load_interface(kBar);
        jmenu_startup();
        model = sysmenu_getbar();
        window = std::make_unique<BarWindow>(model);
        ASSERT_TRUE(
            serve_until([&] { return window->isShowing() && input().managed(kivtest::window_of(*window)); }));
        // Keys typed on the display go to the focused window; the popups of
        // the bar get them from it.
        // Openbox focuses a window it sees clicked.
        input().move(300, 250);
        ASSERT_TRUE(kivtest::click_seen(input()));
        window->grabKeyboardFocus();
        ASSERT_TRUE(serve_until([&] { return focused(input(), *window); }, 10000));
    }
    // Later tests of the process see the display they had before.
    void TearDown() override
    {
        if (!session)
            return;
        window.reset();
        kivtest::reset_menus();
        sysmenu_shutdown();
        gensym("jmenutest")->s_thing = nullptr;
        if (receiver)
            object_free(receiver);
        kivtest::AppOnDisplayTest::TearDown();
    }

    // The id the menu layer gave the item of the test menu at a position.
    long id_of(long position) { return jm_item(jmenu_lookup(gensym("testmenu"))->native, position)->cmdid; }

    // Whether the bar's menu shows the item ticked.
    bool ticked(const char *text)
    {
        juce::PopupMenu menu = model->getMenuForIndex(1, "Test");
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text == text)
                return it.getItem().isTicked;
        ADD_FAILURE() << "no item " << text;
        return false;
    }

    t_object *receiver = nullptr;
    KivMenuModel *model = nullptr;
    std::unique_ptr<BarWindow> window;
};

TEST_F(MenuBarOnDisplay, TheBarShowsTheApplicationMenuFirstAndOpeningAMenuAsksUpdatemenu)
{
    juce::StringArray names = model->getMenuBarNames();
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[1], "Test");
    EXPECT_EQ(s_log.updates, 0);
    window->bar.showMenu(1);
    EXPECT_TRUE(serve_until([] { return s_log.updates > 0; })) << "the receivers were asked through updatemenu";
    input().key("Escape");
}

TEST_F(MenuBarOnDisplay, AChosenItemReachesItsReceiverAndAToggleShowsItsCheck)
{
    s_log.onmessage = [](const Sent &sent) {
        if (sent.message == "flip")
            jmenu_command_setstate(gensym("flip"), std::stol(sent.args.at(0)));
    };
    // The keys reach the menu through the window that has the display's
    // focus, which the window manager hands the new window in its own time.
    window->grabKeyboardFocus();
    ASSERT_TRUE(serve_until([&] { return focused(input(), *window); }, 10000));
    window->bar.showMenu(1);
    ASSERT_TRUE(serve_until([&] { return menu_showing(input()); }));
    input().key("Down Return");
    ASSERT_TRUE(serve_until([] { return !s_log.sent.empty(); })) << "nothing chosen";
    EXPECT_EQ(s_log.sent[0].message, "hello");
    EXPECT_EQ(s_log.sent[0].args, (std::vector<std::string>{std::to_string(id_of(1))}));

    EXPECT_FALSE(ticked("Flip"));
    ASSERT_TRUE(serve_until([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    // Where the closed popup leaves the display's focus is the window
    // manager's choice, made in its own time: the keys below must reach
    // the bar's window again.
    window->grabKeyboardFocus();
    ASSERT_TRUE(serve_until([&] { return focused(input(), *window); }, 10000));
    window->bar.showMenu(1);
    ASSERT_TRUE(serve_until([&] { return menu_showing(input()); }));
    input().key("Down Down Return");
    ASSERT_TRUE(serve_until([] { return s_log.sent.size() >= 2; }));
    EXPECT_EQ(s_log.sent[1].message, "flip");
    EXPECT_EQ(s_log.sent[1].args, (std::vector<std::string>{"1"}));
    EXPECT_TRUE(ticked("Flip"));
}

TEST_F(MenuBarOnDisplay, AKeyPressRunsItsCommand)
{
    input().key("ctrl+k");
    ASSERT_TRUE(serve_until([] { return !s_log.sent.empty(); })) << "the shortcut ran nothing";
    EXPECT_EQ(s_log.sent[0].message, "hello");
    EXPECT_EQ(s_log.sent[0].args, (std::vector<std::string>{std::to_string(id_of(1))}));
}

// ---- A patch's own bar ----------------------------------------------------------------------

// [loadbang] -> [t 1] -> [menubar 5] (its script saved with it) -> outlet 4 -> [print tools].
const char *kToolsPatch = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "boxes": [
    {"box": {"kivclass": "newobj", "text": "loadbang", "id": "obj-1", "numinlets": 1, "numoutlets": 1,
             "patching_rect": [20.0, 20.0, 60.0, 22.0]}},
    {"box": {"kivclass": "newobj", "text": "menubar 5", "id": "obj-2", "numinlets": 1, "numoutlets": 5,
             "patching_rect": [20.0, 60.0, 120.0, 22.0],
             "save": ["#N", "menubar", 5, 0, ";", "#X", "about", "My", "Patch", ";", "#X", "closeitem", ";",
                      "#X", "menutitle", 5, "Tools", ";", "#X", "item", 5, 1, "Run/R", ";",
                      "#X", "item", 5, 2, "(Stop", ";", "#X", "end", ";"]}},
    {"box": {"kivclass": "newobj", "text": "print tools", "id": "obj-3", "numinlets": 1, "numoutlets": 0,
             "patching_rect": [20.0, 100.0, 80.0, 22.0]}},
    {"box": {"kivclass": "newobj", "text": "t 1", "id": "obj-4", "numinlets": 1, "numoutlets": 1,
             "patching_rect": [100.0, 20.0, 40.0, 22.0]}}],
  "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-4", 0]}},
            {"patchline": {"source": ["obj-4", 0], "destination": ["obj-2", 0]}},
            {"patchline": {"source": ["obj-2", 4], "destination": ["obj-3", 0]}}]}})";

class PatchBarOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (!session)
            return;
        kivtest::reset_menus();
        sysmenu_shutdown();
        menubar_reset_for_tests();
        short folder = 0;
        ASSERT_EQ(path_sysnameinpath("interfaces", &folder), 0);
        ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", folder), 0);
        jmenu_startup();
        standard = sysmenu_getbar();
        window = std::make_unique<BarWindow>(standard);
        // Framed by the window manager first: a click before then lands on
        // the root window, which a loaded machine made likely.
        ASSERT_TRUE(
            serve_until([&] { return window->isShowing() && input().managed(kivtest::window_of(*window)); }));
        input().move(300, 250);
        ASSERT_TRUE(kivtest::click_seen(input()));
        focus();
    }
    void TearDown() override
    {
        if (!session)
            return;
        if (patcher)
            object_free(patcher);
        window.reset();
        menubar_reset_for_tests();
        kivtest::reset_menus();
        sysmenu_shutdown();
        kivtest::AppOnDisplayTest::TearDown();
    }

    void focus()
    {
        window->grabKeyboardFocus();
        ASSERT_TRUE(serve_until([&] { return focused(input(), *window); }, 10000));
    }

    // The index of the bar's menu of that title, -1 when there is none.
    int menu_index(const char *title)
    {
        return window->bar.getModel() ? window->bar.getModel()->getMenuBarNames().indexOf(title) : -1;
    }

    // Opens the menu of the window's bar and types the keys into it.
    void pick(int index, const char *keys)
    {
        ASSERT_TRUE(serve_until(
            [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
        focus();
        ASSERT_GE(index, 0);
        window->bar.showMenu(index);
        ASSERT_TRUE(serve_until([&] { return menu_showing(input()); }));
        input().key(keys);
    }

    // The 1s [print tools] posted (its name goes with the row, not the text).
    size_t printed(const kivtest::ConsoleSink &console)
    {
        size_t n = 0;
        for (const std::string &text : console.texts())
            n += text == "1";
        return n;
    }

    KivMenuModel *standard = nullptr;
    std::unique_ptr<BarWindow> window;
    t_object *patcher = nullptr;
};

TEST_F(PatchBarOnDisplay, APatchsBarIsShownChosenFromAndGivenBack)
{
    kivtest::ConsoleSink console;
    patcher = lowload_jpatcher_frombuffer(kToolsPatch, static_cast<long>(std::strlen(kToolsPatch)));
    ASSERT_NE(patcher, nullptr);
    // The load bang installed the bar: the window shows it.
    ASSERT_TRUE(serve_until([&] { return window->bar.getModel() != standard; }))
        << "installed: " << (sysmenu_getbar() != standard) << "; console: " << ::testing::PrintToString(console.texts());
    int tools = menu_index("Tools");
    ASSERT_GE(tools, 0);
    juce::PopupMenu menu = window->bar.getModel()->getMenuForIndex(tools, "Tools");
    std::vector<std::tuple<std::string, bool, std::string>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        std::string key;
        if (item.commandManager)
            for (const juce::KeyPress &press : item.commandManager->getKeyMappings()->getKeyPressesAssignedToCommand(item.itemID))
                key = press.getTextDescription().toStdString();
        items.emplace_back(item.text.toStdString(), item.isEnabled, key);
    }
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<0>(items[0]), "Run");
    EXPECT_TRUE(std::get<1>(items[0]));
    EXPECT_EQ(std::get<2>(items[0]), "ctrl + R");
    EXPECT_EQ(std::get<0>(items[1]), "Stop");
    EXPECT_FALSE(std::get<1>(items[1]));

    pick(tools, "Down Return");
    ASSERT_TRUE(serve_until([&] { return printed(console) == 1; }))
        << "Run sends 1 out of outlet 4: " << ::testing::PrintToString(console.texts());
    ASSERT_TRUE(serve_until(
        [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    focus();
    input().key("ctrl+r");
    ASSERT_TRUE(serve_until([&] { return printed(console) == 2; })) << "its key does the same";

    // "Back to Kiv" is the second item of the application menu, the bar's first.
    pick(0, "Down Down Return");
    // The removal waits on the kernel's low-priority queue, served here
    // beside the toolkit's messages.
    ASSERT_TRUE(serve_until([&] {
        kiv_host_serve(-1);
        return window->bar.getModel() == standard;
    })) << "the standard bar is back";
    EXPECT_EQ(menu_index("Tools"), -1);
    EXPECT_EQ(sysmenu_getbar(), standard);
}

}  // namespace
