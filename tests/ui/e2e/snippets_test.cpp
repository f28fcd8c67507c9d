// Snippet files dropped on a patcher window from another application (an
// XDND source on a connection of its own): one that fits lands with its
// boxes 10 units up and left of the drop point, undone and redone as one
// step; one made for signal patchers ("tyxaudio") is refused. The saved
// document holds where the boxes landed.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/ui/e2e/xdnddrops.h"

namespace {

using kivtest::OnScreen;

const char *kDocument = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": []}})";

std::string snippet(const char *info)
{
    return std::string(R"({"patcher": {"fileversion": 1, "snippetinfo": )") + info + R"(, "boxes": [
        {"box": {"id": "obj-1", "kivclass": "newobj", "text": "+ 1", "numinlets": 2, "numoutlets": 1,
                 "patching_rect": [300.0, 200.0, 40.0, 22.0]}},
        {"box": {"id": "obj-2", "kivclass": "newobj", "text": "* 2", "numinlets": 2, "numoutlets": 1,
                 "patching_rect": [360.0, 240.0, 40.0, 22.0]}}], "lines": []}})";
}

class SnippetDrops : public kivtest::XdndDrops {
protected:
    bool comesToHold(const OnScreen &s, int x, int y, bool empty, int timeout_ms = 3000)
    {
        return serve([&] {
            const kivtest::Pixels p = kivtest::screenshot(*input, {s.canvas.x + x, s.canvas.y + y, 30, 14});
            const uint32_t background = p.argb.empty() ? 0 : p.argb.back();
            const long others = kivtest::pixels_unlike(p.view(), background, 24);
            return empty ? others <= 6 : others > 30;
        }, timeout_ms);
    }
    std::string uri(const std::string &name) { return "file://" + tree.path(name) + "\r\n"; }
};

TEST_F(SnippetDrops, ASnippetThatFitsLandsTenUpAndLeftInOneStepAndASignalOneIsRefused)
{
    const std::string file = tree.write("snippets.kivpat", kDocument);
    tree.write("two.kivsnip", snippet(R"({"name": "two"})"));
    tree.write("audio.kivsnip", snippet(R"({"name": "audio", "type": "tyxaudio"})"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("snippets", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));

    ASSERT_TRUE(drop(s, {{"text/uri-list", uri("two.kivsnip")}}, 80, 60));
    // The boxes' span's corner at (70, 50): the first box there, the
    // second 60 right and 40 down.
    ASSERT_TRUE(comesToHold(s, 72, 54, false, 20000)) << "the first box";
    ASSERT_TRUE(comesToHold(s, 132, 94, false, 20000)) << "the second box";
    // The signal snippet is refused by the patcher: nothing lands (the
    // toolkit finishes the exchange either way).
    drop(s, {{"text/uri-list", uri("audio.kivsnip")}}, 220, 160);
    EXPECT_TRUE(comesToHold(s, 212, 154, true)) << "nothing where the refused snippet would land";
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_snippet_drop"));
    input->move(s.canvas.x + 350, s.canvas.y + 280);
    input->click(1);
    bool undone = false, redone = false;
    for (int i = 0; i < 10 && !undone; ++i) {
        input->key("ctrl+z");
        undone = comesToHold(s, 72, 54, true) && comesToHold(s, 132, 94, true);
    }
    EXPECT_TRUE(undone) << "both gone with one undo";
    for (int i = 0; i < 10 && !redone; ++i) {
        input->key("ctrl+shift+z");
        redone = comesToHold(s, 72, 54, false) && comesToHold(s, 132, 94, false);
    }
    EXPECT_TRUE(redone) << "both back with one redo";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
    const std::string saved = kivtest::read_file(file);
    std::vector<std::pair<double, double>> corners;
    const std::regex rect(R"(\"patching_rect\" : \[ ([0-9.]+), ([0-9.]+),)");
    for (auto it = std::sregex_iterator(saved.begin(), saved.end(), rect); it != std::sregex_iterator(); ++it)
        corners.emplace_back(std::stod((*it)[1].str()), std::stod((*it)[2].str()));
    std::sort(corners.begin(), corners.end());
    ASSERT_EQ(corners.size(), 2u) << saved;
    // The drop point reaches the canvas within a unit of where the source
    // aimed (the window's frame is the manager's).
    EXPECT_NEAR(corners[0].first, 70, 1.01) << saved;
    EXPECT_NEAR(corners[0].second, 50, 1.01);
    EXPECT_DOUBLE_EQ(corners[1].first - corners[0].first, 60) << "the boxes keep their places among themselves";
    EXPECT_DOUBLE_EQ(corners[1].second - corners[0].second, 40);
}

}  // namespace
