// The MIDI Setup and File Preferences windows in the running program, on a
// display (a private Xvfb with openbox), with the virtual MIDI driver and a
// home of the test's own; a document opens the window at load ([t name]
// into [s kiv]) and the pointer and keys act as a user's would:
// - MIDI Setup stands at its rectangle, its input's "On" box unchecked and
//   its offset menu's fourth item chosen reach the driver's preferences
//   file, and the window closed where it was moved opens there again;
// - File Preferences stands at its rectangle with its built-in rows faded,
//   its toolbar's first button adds slot 5, a folder typed into its path
//   makes the folder's abstraction load in the next run, and removing rows
//   5 and 2 together removes 5 alone;
// - a [notein]'s port menu, opened by a double-click in the locked
//   document, says " (disabled)" after the port's "On" box in MIDI Setup
//   is unchecked.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/imagecompare.h"
#include "tests/support/inputdriver.h"
#include "tests/support/program_run.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_tree.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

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

// A document that sends the application object the message at load,
// with the boxes after its own three, locked when asked.
std::string opening(const std::string &message, const std::vector<std::string> &more = {}, bool locked = false)
{
    std::vector<std::string> texts = {"loadbang", "t " + message, "s kiv"};
    texts.insert(texts.end(), more.begin(), more.end());
    std::string document = kivtest::boxes_document(texts, {{0, 0, 1, 0}, {1, 0, 2, 0}});
    if (locked)
        document.replace(document.find("\"fileversion\": 1,"), 17, "\"fileversion\": 1, \"locked\": 1,");
    return document;
}

// The darkest channel sum in the area: text shows as its darkest pixels.
int darkest(const kivtest::Pixels &p)
{
    int least = 3 * 255;
    for (uint32_t v : p.argb)
        least = std::min(least, static_cast<int>(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)));
    return least;
}

// The lightest channel sum in the area: a painted row's background. A window
// the server has mapped but the program has not painted yet is black, which
// would pass for text.
int lightest(const kivtest::Pixels &p)
{
    int most = 0;
    for (uint32_t v : p.argb)
        most = std::max(most, static_cast<int>(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)));
    return most;
}

class SetupWindowsProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        session = kivtest::XvfbSession::shared(&why);
        if (!session)
            GTEST_SKIP() << "no X server for window tests: " << why;
        input = std::make_unique<kivtest::InputDriver>(session->display());
        tree.isolate_for_program();
        settings = tree.path("home/.local/share/Vantrel/Kiv 8/Settings");
    }

    void TearDown() override { stop(); }

    // Starts the program on the document (in the full environment, with the
    // virtual driver's one pair of ports); stop ends it as SIGTERM does.
    void start(const std::string &document, bool display = true)
    {
        tree.write("doc.kivpat", document);
        out = tree.path("out.txt");
        const std::string pid = tree.path("pid");
        std::remove(pid.c_str());
        const std::string screen = display ? "DISPLAY=" + session->display() : "DISPLAY=";
        program = std::thread([=, this] {
            kivtest::run_command("cd '" + tree.root() + "' && (" + screen + " KIV_MIDI_VIRTUAL=1 timeout 120 " +
                                 KIV_PROGRAM + " --write '" + tree.path("doc.kivpat") + "' > '" + out +
                                 "' 2>&1 & echo $! > '" + pid + "'; wait)");
        });
        ASSERT_TRUE(wait_for([&] { return !kivtest::read_file(pid).empty(); }));
        pidtext = kivtest::read_file(pid);
    }
    std::string stop()
    {
        if (!program.joinable())
            return kivtest::read_file(out);
        if (!pidtext.empty())
            ::kill(std::stoi(pidtext), SIGTERM);
        program.join();
        return kivtest::read_file(out);
    }

    // The program's window of that title, once the manager shows it and
    // the server has it where it will stay.
    unsigned long window(const std::string &title)
    {
        unsigned long id = 0;
        EXPECT_TRUE(wait_for([&] {
            const std::vector<unsigned long> found = input->windows_named(title);
            id = found.empty() ? 0 : found.front();
            return id && input->managed(id);
        })) << title << "\n" << kivtest::read_file(out);
        kivtest::ScreenRect before = input->geometry(id);
        // The manager frames a new window and the program puts it back.
        wait_for([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const kivtest::ScreenRect now = input->geometry(id);
            const bool still = now.x == before.x && now.y == before.y;
            before = now;
            return still;
        });
        return id;
    }
    void focus(unsigned long id)
    {
        input->activate(id);
        wait_for([&] { return input->active_window() == id; }, 10000);
    }
    kivtest::Pixels shot(unsigned long id, int x, int y, int width, int height)
    {
        const kivtest::ScreenRect g = input->geometry(id);
        return kivtest::screenshot(*input, {g.x + x, g.y + y, width, height});
    }
    // Clicks until the area of the window looks otherwise (a first click
    // may only give the window the focus); false when it never does.
    // A click is given time to show before it is given again: a second
    // click with Ctrl held takes the row back out of the choice.
    bool click_changing(unsigned long id, int x, int y, int ax, int ay, int aw, int ah)
    {
        const kivtest::Pixels before = shot(id, ax, ay, aw, ah);
        for (int attempt = 0; attempt < 3; ++attempt) {
            input->move_in(id, x, y);
            input->click();
            if (wait_for([&] { return shot(id, ax, ay, aw, ah).argb != before.argb; }, 15000))
                return true;
        }
        return false;
    }
    unsigned long menu_window()
    {
        unsigned long id = 0;
        wait_for([&] {
            const std::vector<unsigned long> found = input->windows_named("menu");
            id = found.empty() ? 0 : found.front();
            return id != 0;
        }, 10000);
        return id;
    }
    // Whether the area of the window comes to show the reference picture
    // of the name (tests/app/references/); KIV_FREEZE_REFERENCES=1 writes
    // it anew from the screen.
    testing::AssertionResult shows(unsigned long id, const std::string &name, const kivtest::ScreenRect &in)
    {
        const std::string file = std::string(KIV_TESTS_DIR) + "/app/references/" + name + ".png";
        const char *freeze = std::getenv("KIV_FREEZE_REFERENCES");
        if (freeze && *freeze && std::string(freeze) != "0") {
            fs::create_directories(fs::path(file).parent_path());
            kivtest::write_png(shot(id, in.x, in.y, in.width, in.height), file);
        }
        const kivtest::Pixels reference = kivtest::read_png(file);
        if (reference.width == 0)
            return testing::AssertionFailure() << "no reference picture " << file;
        kivtest::Pixels seen;
        testing::AssertionResult agreed = testing::AssertionFailure();
        wait_for([&] {
            seen = shot(id, in.x, in.y, in.width, in.height);
            agreed = kivtest::images_agree(seen.view(), reference.view());
            return bool(agreed);
        }, 20000);
        kivtest::write_png(seen, kivtest::screenshot_path(name));
        if (!agreed)
            agreed << "\n  the screen: " << kivtest::screenshot_path(name) << "\n  the reference: " << file;
        return agreed;
    }
    void save_shot(unsigned long id, const std::string &name)
    {
        const kivtest::ScreenRect g = input->geometry(id);
        kivtest::write_png(kivtest::screenshot(*input, g), kivtest::screenshot_path(name));
    }

    kivtest::XvfbSession *session = nullptr;
    std::unique_ptr<kivtest::InputDriver> input;
    kivtest::TempTree tree{"kivsetupwindows"};
    std::string settings, out, pidtext;
    std::thread program;
};

// The window's rows, below its menu bar (24), the header (22) and the
// "Inputs" section's header: the input port's row, then "Outputs".
constexpr int kMenuBar = 24;
constexpr int kInputRow = kMenuBar + 22 + 21 + 10;

TEST_F(SetupWindowsProgram, MidiSetupEditsReachThePortsAndTheWindowReopensWhereItWas)
{
    start(opening("midisetup"));
    const unsigned long id = window("MIDI Setup");
    ASSERT_NE(id, 0u);
    // Its canvas stands at 300, 100 with 386 x 400, under the menu bar. On
    // a slow run the program puts the framed window back well after it
    // first stood still: its place is waited for.
    kivtest::ScreenRect g = input->geometry(id);
    wait_for([&] {
        g = input->geometry(id);
        return g.x == 300 && g.y + g.height == 500;
    }, 10000);
    EXPECT_EQ(g.x, 300);
    EXPECT_EQ(g.width, 386);
    EXPECT_EQ(g.y + g.height, 500);
    EXPECT_GE(g.height, 400);
    save_shot(id, "midisetup_window");
    // Its header and rows as the reference shows them, within 8/255 on
    // 99.5 % of the pixels.
    EXPECT_TRUE(shows(id, "midisetup_rows", {0, kMenuBar, 386, 130}));
    focus(id);
    // "On" of the input port: its check box changes.
    EXPECT_TRUE(click_changing(id, 11, kInputRow, 2, kInputRow - 8, 18, 16));
    // The offset menu's fourth item.
    input->move_in(id, 340, kInputRow);
    input->click();
    const unsigned long menu = menu_window();
    ASSERT_NE(menu, 0u) << "the offset menu opens";
    const kivtest::ScreenRect m = input->geometry(menu);
    input->move(m.x + 20, m.y + 8 + 3 * 16);
    input->click();
    ASSERT_TRUE(wait_for([&] { return input->windows_named("menu").empty(); }, 10000));
    save_shot(id, "midisetup_edited");
    // Moved, closed and opened again from the document window's Extras menu.
    input->move_window(id, 120, 220);
    // Where the manager puts it, its frame around it: until then the
    // window may still be on its way.
    ASSERT_TRUE(wait_for([&] {
        const kivtest::ScreenRect now = input->geometry(id);
        return std::abs(now.x - 120) <= 4 && now.y >= 220 && now.y <= 260;
    }, 10000));
    const kivtest::ScreenRect moved = input->geometry(id);
    input->close_window(id);
    ASSERT_TRUE(wait_for([&] { return input->windows_named("MIDI Setup").empty(); }, 10000));
    const unsigned long doc = window("doc");
    ASSERT_NE(doc, 0u);
    focus(doc);
    input->move_in(doc, 252, 11);
    input->click();
    const unsigned long extras = menu_window();
    ASSERT_NE(extras, 0u) << "the Extras menu opens";
    const kivtest::ScreenRect e = input->geometry(extras);
    input->move(e.x + 40, e.y + 11);
    input->click();
    const unsigned long again = window("MIDI Setup");
    ASSERT_NE(again, 0u);
    kivtest::ScreenRect back = input->geometry(again);
    wait_for([&] {
        back = input->geometry(again);
        return back.x == moved.x && back.y == moved.y;
    }, 10000);
    EXPECT_EQ(back.x, moved.x);
    EXPECT_EQ(back.y, moved.y);
    EXPECT_EQ(back.width, moved.width);
    EXPECT_EQ(back.height, moved.height);
    const std::string console = stop();
    const std::string prefs = kivtest::read_file(settings + "/midi@virtual.txt");
    EXPECT_NE(prefs.find("#SM portenable \"Virtual In 1\" 0 0;"), std::string::npos) << prefs << console;
    EXPECT_NE(prefs.find("#SM portoffset innum \"Virtual In 1\" 48;"), std::string::npos) << prefs << console;
}

// The pinned toolbars of a document window: 34 pixels thick.
constexpr int kToolbar = 34;

// MIDI Setup's "On" box unchecked for the input port: the port menu of a
// [notein] of the locked document, opened by a double-click on it, says
// the port is disabled, where it named the port alone before.
TEST_F(SetupWindowsProgram, APortSwitchedOffShowsDisabledInAnObjectsPortMenu)
{
    start(opening("midisetup", {"notein"}, true));
    const unsigned long setup = window("MIDI Setup");
    ASSERT_NE(setup, 0u);
    const unsigned long doc = window("doc");
    ASSERT_NE(doc, 0u);
    // The [notein] box, the fourth of the document: left of where MIDI
    // Setup covers the document window.
    const int nx = kToolbar + 30, ny = kMenuBar + kToolbar + 20 + 3 * 40 + 11;
    // Double-clicks it and waits for the port menu; the menu's geometry,
    // the pointer moved off it so that no item is highlighted.
    auto port_menu = [&](kivtest::ScreenRect *where) {
        focus(doc);
        for (int attempt = 0; attempt < 3; ++attempt) {
            input->move_in(doc, nx, ny);
            input->double_click();
            if (const unsigned long menu = menu_window()) {
                input->move(1, 1);
                // A slow run maps the menu's window before it has its size.
                wait_for([&] { return !input->geometry(menu).empty(); }, 10000);
                *where = input->geometry(menu);
                return menu;
            }
        }
        return 0ul;
    };
    auto close_menu = [&](unsigned long menu) {
        input->focus(menu);
        input->key("Escape");
        return wait_for([&] { return input->windows_named("menu").empty(); }, 10000);
    };
    kivtest::ScreenRect before, after;
    const unsigned long first = port_menu(&before);
    ASSERT_NE(first, 0u) << "the port menu opens";
    // None, All Devices by Channel, Virtual In 1.
    EXPECT_TRUE(shows(first, "notein_portmenu_enabled", {0, 0, before.width, before.height}));
    const kivtest::Pixels enabled = shot(first, 0, 0, before.width, before.height);
    ASSERT_TRUE(close_menu(first));

    focus(setup);
    ASSERT_TRUE(click_changing(setup, 11, kInputRow, 2, kInputRow - 8, 18, 16)) << "the input's \"On\" box";

    const unsigned long second = port_menu(&after);
    ASSERT_NE(second, 0u) << "the port menu opens again";
    EXPECT_EQ(after.height, before.height) << "the same items";
    // The last item now reads "Virtual In 1 (disabled)".
    EXPECT_TRUE(shows(second, "notein_portmenu_disabled", {0, 0, after.width, after.height}));
    EXPECT_NE(shot(second, 0, 0, after.width, after.height).argb, enabled.argb);
    EXPECT_TRUE(close_menu(second));
}

// The rows of the table: under the menu bar, the toolbar and the header
// (22), 22 pixels each.
int slot_row(int n) { return kMenuBar + kToolbar + 22 + 22 * (n - 1) + 11; }

TEST_F(SetupWindowsProgram, FilePreferencesAddsTypesKeepsAndRemovesASlot)
{
    unsigned long id = 0;
    // The Name cell of a slot's row, and whether it shows any text.
    auto label = [&](int n) { return shot(id, 40, slot_row(n) - 8, 110, 16); };
    auto has_text = [&](int n) {
        const kivtest::Pixels p = label(n);
        return darkest(p) < 500 && lightest(p) > 600;
    };
    const std::string folder = tree.make("abstractions");
    tree.write("abstractions/fpabstraction.kivpat",
               kivtest::boxes_document({"loadbang", "print fpabstraction"}, {{0, 0, 1, 0}}));
    // The window at its place, as MIDI Setup's (on a slow run it is put
    // back late), focused and painted: the built-in first row shows.
    auto opened = [&] {
        id = window("File Preferences");
        if (id == 0)
            return testing::AssertionFailure() << "no window";
        kivtest::ScreenRect g = input->geometry(id);
        wait_for([&] {
            g = input->geometry(id);
            return g.x == 200 && g.width == 585;
        }, 10000);
        if (g.x != 200 || g.width != 585)
            return testing::AssertionFailure() << "the window stands at " << g.x << " and is " << g.width << " wide";
        focus(id);
        if (!wait_for([&] { return has_text(1); }))
            return testing::AssertionFailure() << "the rows are not painted";
        return testing::AssertionSuccess();
    };
    start(opening("filepreferences"));
    ASSERT_TRUE(opened());
    // The toolbar's first button adds slot 5, whose label is dark where the
    // built-in slot's is faded.
    bool added = false;
    for (int attempt = 0; attempt < 4 && !added; ++attempt) {
        input->move_in(id, 17, kMenuBar + 17);
        input->click();
        added = wait_for([&] { return has_text(5); }, 3000);
    }
    ASSERT_TRUE(added) << "slot 5 shows";
    save_shot(id, "filepreferences_added");
    EXPECT_GT(darkest(label(1)), darkest(label(5)) + 100) << "the built-in row's text is faded";
    // A folder typed into its path.
    // The row is chosen first; a double click then opens the editor, with
    // the text selected.
    ASSERT_TRUE(click_changing(id, 300, slot_row(5), 230, slot_row(5) - 8, 200, 16));
    const kivtest::Pixels chosen = shot(id, 230, slot_row(5) - 8, 200, 16);
    input->move_in(id, 300, slot_row(5));
    input->double_click();
    ASSERT_TRUE(wait_for([&] { return shot(id, 230, slot_row(5) - 8, 200, 16).argb != chosen.argb; }, 10000));
    input->type(folder);
    input->key("Return");
    EXPECT_TRUE(wait_for([&] {
        return kivtest::read_file(settings + "/kivsearchpaths.txt").find(folder) != std::string::npos;
    }, 20000)) << kivtest::read_file(settings + "/kivsearchpaths.txt");
    save_shot(id, "filepreferences_typed");
    stop();
    // The next run finds the folder's abstraction.
    start(kivtest::boxes_document({"fpabstraction"}, {}), false);
    ASSERT_TRUE(wait_for([&] { return kivtest::read_file(out).find("fpabstraction: bang") != std::string::npos; }))
        << kivtest::read_file(out);
    stop();
    // Rows 5 and 2 chosen together and removed: 5 goes, 2 stays.
    start(opening("filepreferences"));
    ASSERT_TRUE(opened());
    ASSERT_TRUE(wait_for([&] { return has_text(5); })) << "the kept slot shows";
    // Each click shows its row chosen before the next.
    ASSERT_TRUE(click_changing(id, 8, slot_row(5), 1, slot_row(5) - 8, 30, 16));
    input->key_down("ctrl");
    const bool both = click_changing(id, 8, slot_row(2), 1, slot_row(2) - 8, 30, 16);
    input->key_up("ctrl");
    ASSERT_TRUE(both);
    // The toolbar's second button, once its state has followed the choice
    // (a click while it still shows disabled does nothing).
    bool gone = false;
    for (int attempt = 0; attempt < 4 && !gone; ++attempt) {
        input->move_in(id, 34 + 14, kMenuBar + 17);
        input->click();
        gone = wait_for([&] { return lightest(label(5)) > 600 && !has_text(5); }, 3000);
    }
    EXPECT_TRUE(gone) << "row 5 goes";
    EXPECT_TRUE(has_text(2)) << "row 2 stays";
    save_shot(id, "filepreferences_removed");
    stop();
    EXPECT_EQ(kivtest::read_file(settings + "/kivsearchpaths.txt").find(folder), std::string::npos)
        << kivtest::read_file(settings + "/kivsearchpaths.txt");
}

}  // namespace
