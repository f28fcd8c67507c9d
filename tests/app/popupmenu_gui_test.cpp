// A plug-in's popup menu in the running program, on a display (a private
// Xvfb with openbox): the popup bundle's box builds a menu through the
// exported calls at load and shows it; the pointer picks an item as a user
// would, and the patch prints the choice: the third item, the item of the
// submenu, or nothing when the menu is dismissed.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "graphics/menu/jpopupmenu_internal.h"
#include "tests/app/messageloop.h"
#include "tests/support/program_run.h"
#include "tests/support/ondisplay.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

using kivtest::open_menu;
using kivtest::serve_until;

// Waits (polling, with a generous deadline) until done holds.
bool wait_for(const std::function<bool()> &done, int timeout_ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class PopupProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        session = kivtest::XvfbSession::shared(&why);
        if (!session)
            GTEST_SKIP() << "no X server for window tests: " << why;
        input = std::make_unique<kivtest::InputDriver>(session->display());
        fs::copy_file(fs::path(KIV_TESTS_DIR) / "app/documents/popup.kivpat", tree.path("popup.kivpat"),
                      fs::copy_options::overwrite_existing);
        fs::copy(std::string(KIV_TEST_BUNDLES) + "/popup.kvo", tree.path("popup.kvo"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        calibrate();
    }

    // Where the rows of the bundle's menu lie on the screen: the same menu,
    // built with the same calls and opened at the same point here, is laid
    // out by the same code with the same fonts.
    void calibrate()
    {
        const char *before = getenv("DISPLAY");
        const std::string saved = before ? before : "";
        session->use();
        {
            const auto toolkit = kivtest::start_toolkit_on_display();
            t_jpopupmenu *menu = jpopupmenu_create();
            t_jpopupmenu *more = jpopupmenu_create();
            jpopupmenu_additem(menu, 1, "One", nullptr, 1, 0, nullptr);
            jpopupmenu_additem(menu, 2, "Two", nullptr, 0, 1, nullptr);
            jpopupmenu_additem(menu, 3, "Three", nullptr, 0, 0, nullptr);
            jpopupmenu_addseperator(menu);
            jpopupmenu_additem(more, 10, "Ten", nullptr, 0, 0, nullptr);
            jpopupmenu_addsubmenu(menu, "More", more, 0);
            jpopupmenu_destroy(more);
            menu->menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({200, 150, 1, 1}));
            juce::Component *window = nullptr;
            EXPECT_TRUE(serve_until([&] { return (window = open_menu()) != nullptr; }));
            if (window) {
                bounds = window->getScreenBounds();
                for (int i = 0; i < window->getNumChildComponents(); ++i)
                    rows.push_back(window->getChildComponent(i)->getScreenBounds());
            }
            juce::PopupMenu::dismissAllActiveMenus();
            serve_until([] { return open_menu() == nullptr; });
            jpopupmenu_destroy(menu);
        }
        if (before)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
        // One, Two, Three, the separator, More.
        ASSERT_EQ(rows.size(), 5u);
    }

    // Runs the program on the document; act is called once its menu is
    // open. The program's console.
    std::string run(const std::function<void()> &act)
    {
        tree.isolate_for_program();
        const std::string out = tree.path("out.txt"), pid = tree.path("pid");
        std::thread program([&] {
            kivtest::run_command("cd '" + tree.root() + "' && (DISPLAY=" + session->display() + " timeout 120 " +
                                 KIV_PROGRAM + " '" + tree.path("popup.kivpat") + "' > '" + out +
                                 "' 2>&1 & echo $! > '" + pid + "'; wait)");
        });
        // The menu is open once a window of its size shows at its place.
        const std::string size = std::to_string(bounds.getWidth()) + "x" + std::to_string(bounds.getHeight());
        const bool shown = wait_for([&] { return !menu_windows().empty(); });
        EXPECT_TRUE(shown) << kivtest::read_file(out);
        if (shown)
            act();
        // The console reaches the file only at the end (it is buffered): the
        // menu closing says the choice is made.
        wait_for([&] { return menu_windows(true).empty(); }, 10000);
        const std::string pidtext = kivtest::read_file(pid);
        if (!pidtext.empty())
            ::kill(std::stoi(pidtext), SIGTERM);
        program.join();
        return kivtest::read_file(out);
    }

    // The visible windows of the menus' size and place.
    std::vector<unsigned long> menu_windows(bool any_place = false)
    {
        std::vector<unsigned long> found;
        for (unsigned long id : input->windows_named("menu")) {
            const kivtest::ScreenRect g = input->geometry(id);
            if (any_place || (g.x == bounds.getX() && g.y == bounds.getY()))
                found.push_back(id);
        }
        return found;
    }

    void move(juce::Point<int> p) { input->move(p.x, p.y); }
    void click(juce::Point<int> p)
    {
        move(p);
        input->click();
    }

    kivtest::XvfbSession *session = nullptr;
    std::unique_ptr<kivtest::InputDriver> input;
    kivtest::TempTree tree{"kivpopup"};
    juce::Rectangle<int> bounds;
    std::vector<juce::Rectangle<int>> rows;
};

TEST_F(PopupProgram, ThePatchPrintsTheThirdItem)
{
    const std::string console = run([&] { click(rows[2].getCentre()); });
    EXPECT_NE(console.find("popup: chosen 3\n"), std::string::npos) << console;
}

TEST_F(PopupProgram, ThePatchPrintsTheItemOfTheSubmenu)
{
    const std::string console = run([&] {
        move(rows[4].getCentre());
        // The submenu opens beside its item, its first row level with it.
        ASSERT_TRUE(wait_for([&] { return menu_windows(true).size() >= 2; }));
        for (unsigned long id : menu_windows(true)) {
            const kivtest::ScreenRect g = input->geometry(id);
            if (g.empty() || g.x == bounds.getX())
                continue;  // gone, or the main menu
            // Along the "More" row first, so the pointer stays on it.
            const int rowy = g.y + (rows[0].getCentreY() - bounds.getY());
            move({g.x + 10, rows[4].getCentreY()});
            click({g.x + 20, rowy});
            return;
        }
    });
    EXPECT_NE(console.find("popup: chosen 10\n"), std::string::npos) << console;
}

TEST_F(PopupProgram, EscapeChoosesNothing)
{
    const std::string console = run([&] {
        move(rows[0].getCentre());
        input->key("Escape");
        // Without a window of the program to take keys, a click beside the
        // menu dismisses it as well.
        if (!wait_for([&] { return menu_windows(true).empty(); }, 3000))
            click({bounds.getRight() + 200, bounds.getBottom() + 200});
    });
    EXPECT_NE(console.find("popup: chosen 0\n"), std::string::npos) << console;
}

// What an earlier test in the process may leave: the toolkit's message
// manager still alive without the toolkit started, and its desktop reached
// while no display was named, so it has no displays. The menu laid out here
// must still find the screen it opens on.
class PopupProgramAfterAHeadlessDesktop : public PopupProgram {
protected:
    void SetUp() override
    {
        const char *before = getenv("DISPLAY");
        const std::string saved = before ? before : "";
        unsetenv("DISPLAY");
        juce::MessageManager::getInstance();
        juce::Desktop::getInstance();
        const bool none = juce::Desktop::getInstance().getDisplays().displays.isEmpty();
        if (before)
            setenv("DISPLAY", saved.c_str(), 1);
        ASSERT_TRUE(none);
        PopupProgram::SetUp();
    }
};

TEST_F(PopupProgramAfterAHeadlessDesktop, TheMenuIsLaidOutOnTheScreen)
{
    EXPECT_TRUE(juce::Rectangle<int>(0, 0, 1280, 800).contains(bounds)) << bounds.toString();
    // And the toolkit left behind is gone: nothing holds it past the test.
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

}  // namespace
