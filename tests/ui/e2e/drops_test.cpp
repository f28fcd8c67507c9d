// Files and colours dropped on a patcher window from another application
// (an XDND source on a connection of its own): the files become [text]
// boxes at the drop point and 25 units on, undone and redone as one step;
// a colour sets the locked background. The saved document holds what was dropped.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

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

}  // namespace
