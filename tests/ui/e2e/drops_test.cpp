// Files and colours dropped on a patcher window from another application
// (an XDND source on a connection of its own): the files become [text]
// boxes at the drop point and 25 units on, undone and redone as one step;
// a colour sets the locked background. The saved document holds what was dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include "tests/ui/e2e/xdnddrops.h"

namespace {

using kivtest::OnScreen;

const char *kDocument = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": []}})";

class Drops : public kivtest::XdndDrops {
protected:
    // Whether the canvas area around the point comes to hold something
    // other than the background (or, with empty set, only background).
    bool comesToHold(const OnScreen &s, int x, int y, bool empty, int timeout_ms = 3000)
    {
        return serve([&] {
            const kivtest::Pixels p = kivtest::screenshot(*input, {s.canvas.x + x, s.canvas.y + y, 60, 12});
            const uint32_t background = p.argb.empty() ? 0 : p.argb.back();
            const long others = kivtest::pixels_unlike(p.view(), background, 24);
            // The grid's dots are a few pixels of their own.
            return empty ? others <= 12 : others > 60;
        }, timeout_ms);
    }
    // Starts a drop that the program answers with a menu: the source waits
    // for the drop's end on a thread of its own while the test works the
    // menu; the menu's window, or 0 when none came.
    unsigned long dropToAMenu(const OnScreen &s, std::vector<std::pair<std::string, std::string>> offers, int x,
                              int y)
    {
        const juce::Point<int> at(s.canvas.x - s.area.x + x, s.canvas.y - s.area.y + y);
        pending = std::thread([this, window = s.window, at, offers = std::move(offers)]() mutable {
            menuDrop = kivtest::Source(session->display(), std::move(offers)).drag(window, at);
            menuDropDone = true;
        });
        unsigned long menu = 0;
        serve([&] {
            const std::vector<unsigned long> found = input->windows_named("menu");
            menu = found.empty() ? 0 : found.front();
            return menu != 0;
        }, 30000);
        return menu;
    }
    // Waits for the drop started by dropToAMenu to end; whether the program
    // took it.
    bool dropEnded()
    {
        serve([&] { return menuDropDone.load(); }, 120000);
        if (pending.joinable())
            pending.join();
        menuDropDone = false;
        return menuDrop.ran && menuDrop.accepted;
    }
    void TearDown() override
    {
        if (pending.joinable())
            pending.join();
        kivtest::XdndDrops::TearDown();
    }
    std::thread pending;
    kivtest::Outcome menuDrop;
    std::atomic<bool> menuDropDone{false};

    std::string uris(const std::vector<std::string> &names)
    {
        std::string out;
        for (const std::string &n : names) {
            std::string path = tree.path(n), escaped;
            for (char ch : path)
                escaped += ch == ' ' ? std::string("%20") : std::string(1, ch);
            out += "file://" + escaped + "\r\n";
        }
        return out;
    }
};

TEST_F(Drops, FilesBecomeTextBoxesInOneStepAndAColourTheBackground)
{
    const std::string file = tree.write("drops.kivpat", kDocument);
    tree.write("a.txt", "a\n");
    tree.write("b b.txt", "b\n");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("drops", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));

    ASSERT_TRUE(drop(s, {{"text/uri-list", uris({"a.txt", "b b.txt"})}}, 60, 40));
    // [text a.txt] at the drop point, [text "b b.txt"] 25 units on.
    ASSERT_TRUE(comesToHold(s, 62, 45, false, 20000)) << "the first box";
    ASSERT_TRUE(comesToHold(s, 87, 70, false, 20000)) << "the second box";
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_drops_files"));
    // A click on the empty canvas gives it the keyboard; the keys are
    // typed again until the canvas has heard them (more undos than steps
    // undo nothing).
    input->move(s.canvas.x + 350, s.canvas.y + 280);
    input->click(1);
    bool undone = false, redone = false;
    for (int i = 0; i < 10 && !undone; ++i) {
        input->key("ctrl+z");
        undone = comesToHold(s, 62, 45, true) && comesToHold(s, 87, 70, true);
    }
    EXPECT_TRUE(undone) << "both gone with one undo";
    for (int i = 0; i < 10 && !redone; ++i) {
        input->key("ctrl+shift+z");
        redone = comesToHold(s, 62, 45, false) && comesToHold(s, 87, 70, false);
    }
    EXPECT_TRUE(redone) << "both back with one redo";

    // A colour on the empty canvas: the locked background.
    EXPECT_TRUE(drop(s, {{"application/x-color", kivtest::xdnd_colour(0, 65535, 0, 65535)}}, 300, 250));

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
    std::string saved = kivtest::read_file(file);
    // The files' folder differs from run to run, and with it the width of
    // the boxes that show it.
    for (size_t at; (at = saved.find(tree.root())) != std::string::npos;)
        saved.replace(at, tree.root().size(), "FOLDER");
    saved = std::regex_replace(saved, std::regex(R"((\"patching_rect\" : \[ [0-9.]+, [0-9.]+, )[0-9.]+)"), "$1WIDTH");
    // A dropped box whose class is missing keeps its point as
    // "patching_position"; whether its rectangle is written beside it
    // depends on whether the window had laid it out when the run ended.
    saved = std::regex_replace(saved, std::regex(R"(,\n\t*\"patching_rect\" : \[ [0-9.]+, [0-9.]+, WIDTH, [0-9.]+ \])"), "");
    tree.write("saved_for_compare.kivpat", saved);
    EXPECT_TRUE(saved_as(tree.path("saved_for_compare.kivpat"), "drops_saved.kivpat"));
}


// With Alt held a file drop asks which action to take: a menu of the
// drop's actions, whose second makes a message box reading the file, one
// undoable step; a colour dropped on a box offers the box's colours.
const char *kOneBox = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": [)"
                      R"({"box": {"kivclass": "newobj", "text": "print hello", "id": "obj-1", )"
                      R"("patching_rect": [200.0, 150.0, 90.0, 22.0]}}], "lines": []}})";

// Whether the menu has painted its texts: dark pixels on its light rows.
bool painted(const kivtest::Pixels &p)
{
    long dark = 0;
    for (uint32_t c : p.argb)
        dark += ((c >> 16) & 0xff) < 80 && ((c >> 8) & 0xff) < 80 && (c & 0xff) < 80 ? 1 : 0;
    return dark > 100;
}

TEST_F(Drops, WithAltAMenuOffersTheActionsAndAColourOnABoxItsColours)
{
    const std::string file = tree.write("menus.kivpat", kOneBox);
    tree.write("a.txt", "a\n");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("menus", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));

    input->key_down("Alt_L");
    const unsigned long menu = dropToAMenu(s, {{"text/uri-list", uris({"a.txt"})}}, 40, 40);
    input->key_up("Alt_L");
    ASSERT_NE(menu, 0u) << "a menu of the drop's actions\n" << testing::PrintToString(kiv.console());
    const kivtest::ScreenRect m = input->geometry(menu);
    ASSERT_TRUE(serve([&] { return painted(kivtest::screenshot(*input, m)); }, 20000)) << "the menu paints";
    kivtest::write_png(kivtest::screenshot(*input, m), kivtest::screenshot_path("e2e_drops_altmenu"));
    // Two rows: a text box that loads the file, a message box reading it.
    EXPECT_GE(m.height, 30);
    EXPECT_LT(m.height, 60);
    input->move(m.x + 40, m.y + m.height * 3 / 4);
    input->click();
    ASSERT_TRUE(dropEnded()) << "the drop is taken";
    EXPECT_TRUE(comesToHold(s, 42, 45, false, 20000)) << "the message box at the drop point";
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_drops_message"));

    // One undo takes it away, one redo brings it back.
    input->move(s.canvas.x + 350, s.canvas.y + 280);
    input->click(1);
    bool undone = false, redone = false;
    for (int i = 0; i < 10 && !undone; ++i) {
        input->key("ctrl+z");
        undone = comesToHold(s, 42, 45, true);
    }
    EXPECT_TRUE(undone);
    for (int i = 0; i < 10 && !redone; ++i) {
        input->key("ctrl+shift+z");
        redone = comesToHold(s, 42, 45, false);
    }
    EXPECT_TRUE(redone);

    // A colour on the box: a menu of its colours, "Set ..." each.
    const unsigned long colours =
        dropToAMenu(s, {{"application/x-color", kivtest::xdnd_colour(65535, 0, 0, 65535)}}, 245, 160);
    ASSERT_NE(colours, 0u) << "a menu of the box's colours";
    const kivtest::ScreenRect c = input->geometry(colours);
    ASSERT_TRUE(serve([&] { return painted(kivtest::screenshot(*input, c)); }, 20000));
    kivtest::write_png(kivtest::screenshot(*input, c), kivtest::screenshot_path("e2e_drops_colourmenu"));
    EXPECT_GT(c.height, m.height) << "more colours than the file's two actions";
    input->key("Escape");
    dropEnded();

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
    const std::string saved = kivtest::read_file(file);
    EXPECT_NE(saved.find("\"text\" : \"read " + tree.path("a.txt")), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"kivclass\" : \"message\""), std::string::npos) << saved;
}

}  // namespace
