// Patcher windows of the program on the test display: a script's window
// keywords re-make the window floating and place its patcher; subpatchers
// shown as tabs, chosen by click, with the root tab offered by the tab
// bar's menu and taken back by undo; the yellow bar of a patch's
// obtrusive errors, dismissed one by one, and its "Don't show again"
// choice kept over a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/systimer.h"
#include "tests/ui/e2e/onscreen.h"

namespace {

uint32_t pixel(const kivtest::Pixels &p, int x, int y)
{
    if (x < 0 || y < 0 || x >= p.width || y >= p.height)
        return 0;
    return p.argb[size_t(y) * size_t(p.width) + size_t(x)];
}

bool near(uint32_t c, int r, int g, int b, int tolerance = 2)
{
    return std::abs(int((c >> 16) & 0xFF) - r) <= tolerance && std::abs(int((c >> 8) & 0xFF) - g) <= tolerance &&
           std::abs(int(c & 0xFF) - b) <= tolerance;
}

// Whether the text is in a file of the folder or below it.
bool tree_holds(const std::string &folder, const std::string &name, const std::string &text)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != name)
            continue;
        std::ifstream in(it->path());
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos)
            return true;
    }
    return false;
}

class FramedWindows : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        std::string all;
        for (const std::string &line : kiv.console())
            all += line + "\n";
        return all;
    }

    // Keys to the window, once it has the focus.
    void keys_to(const kivtest::OnScreen &s, const std::string &keys)
    {
        ASSERT_TRUE(focus(s));
        input->key(keys);
    }
};

// "window flags nogrow float" and "window size 10 20 410 320" with "exec"
// make the window a utility window whose patcher stands at (10, 20),
// 400 by 300.
TEST_F(FramedWindows, ScriptKeywordsMakeAFloatingWindowAtTheSizeAsked)
{
    bundle_in("patchscript");
    const std::string file = copy_in(kivtest::e2e_document("framed_window.kivpat"));
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "patchscript: sent 3")) << console_of(kiv);
    kivtest::OnScreen s = window_titled("framed_window", 300);
    ASSERT_NE(s.window, 0u);
    const unsigned long utility = input->atom("_NET_WM_WINDOW_TYPE_UTILITY");
    std::vector<unsigned long> types;
    EXPECT_TRUE(serve([&] {
        types = input->property(s.window, "_NET_WM_WINDOW_TYPE");
        return std::find(types.begin(), types.end(), utility) != types.end();
    }, 20000)) << "no utility window: " << testing::PrintToString(types) << " for " << utility;
    const kivtest::ScreenRect at = canvas_placed_at(s, 10, 20);
    EXPECT_EQ(at.x, 10);
    EXPECT_EQ(at.y, 20);
    EXPECT_EQ(s.area.width, 400);
    EXPECT_EQ(s.area.height - (s.canvas.y - s.area.y), 300);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

TEST_F(FramedWindows, TabsAndTheMessageBarOfObtrusiveErrors)
{
    bundle_in("patchscript");
    const std::string file = copy_in(kivtest::e2e_document("framed_tabs.kivpat"));
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "patchscript: sent 2")) << console_of(kiv);
    kivtest::OnScreen s = window_titled("framed_tabs", 300);
    ASSERT_NE(s.window, 0u);
    const kivtest::ScreenRect frame = s.canvas;
    const kivtest::ScreenRect bar{frame.x, frame.y, frame.width, 26};
    const kivtest::ScreenRect strip{frame.x, frame.y + 26, frame.width, 26};
    // The bar slides in with the first error: its top row in the
    // gradient's first colour.
    kivtest::Pixels shot;
    ASSERT_TRUE(serve([&] {
        shot = kivtest::screenshot(*input, bar);
        return near(pixel(shot, bar.width / 2, 0), 255, 242, 182);
    })) << std::hex << pixel(shot, bar.width / 2, 0);
    shot = settled(bar);
    kivtest::write_png(shot, kivtest::screenshot_path("kiv_e2e_message_bar"));
    const kivtest::Pixels firstError = shot;
    EXPECT_TRUE(near(pixel(shot, bar.width / 2, 0), 255, 242, 182));

    // Tabs: the first is current; a click on the second shows its patcher.
    const kivtest::Pixels stripBefore = settled(strip);
    kivtest::write_png(stripBefore, kivtest::screenshot_path("kiv_e2e_tabs"));
    const kivtest::ScreenRect content{frame.x, frame.y + 52, frame.width, frame.height - 52};
    const kivtest::Pixels alphaShown = settled(content);
    const int textRow = 13;
    const uint32_t firstTab = pixel(stripBefore, 6, textRow);
    int second = -1;
    for (int x = 20; x < stripBefore.width - 1 && second < 0; ++x)
        if (pixel(stripBefore, x, textRow) != firstTab && pixel(stripBefore, x + 1, textRow) != firstTab &&
            pixel(stripBefore, x, 3) != pixel(stripBefore, 6, 3))
            second = x;
    ASSERT_GT(second, 0) << "no second tab in the strip";
    input->move(strip.x + second + 25, strip.y + textRow);
    input->click();
    ASSERT_TRUE(serve([&] {
        const kivtest::Pixels now = kivtest::screenshot(*input, content);
        return now.argb != alphaShown.argb;
    })) << "the second tab's patcher never showed";
    const kivtest::Pixels stripBeta = settled(strip);
    EXPECT_NE(stripBeta.argb, stripBefore.argb);

    // The bar's menu adds the root tab; undo takes it away again.
    // The menu opens centred on the press, its one item under the
    // pointer: the release there chooses it.
    input->move(strip.x + strip.width - 20, strip.y + textRow);
    input->press(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    input->release(3);
    ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, strip).argb != stripBeta.argb; }, 20000))
        << "no root tab";
    kivtest::write_png(settled(strip), kivtest::screenshot_path("kiv_e2e_tabs_root"));
    // The edit is the root patcher's: undone in the root's tab, which then
    // goes, and the first tab is current again. The key waits until the
    // root tab shows as current: on a loaded machine the program may take
    // the key before it has made the clicked tab current, and the key then
    // goes to the tab shown before, whose patcher has nothing to undo. A
    // click not taken within the wait is made again (the current tab's own
    // click changes nothing).
    input->move(strip.x + 20, strip.y + textRow);
    bool rootCurrent = false;
    for (int i = 0; i < 5 && !rootCurrent; ++i) {
        const kivtest::Pixels pointedAt = settled(strip);
        input->click();
        rootCurrent = serve([&] { return kivtest::screenshot(*input, strip).argb != pointedAt.argb; }, 10000);
    }
    ASSERT_TRUE(rootCurrent) << "the root tab never became current";
    keys_to(s, "ctrl+z");
    EXPECT_TRUE(comes_to_show(strip, stripBefore)) << "undo left the root tab";

    // "Don't show again" on the first error, then its clear button: the
    // second error shows, with its link.
    int box = -1;
    for (int x = bar.width / 2; x < bar.width - 30 && box < 0; ++x)
        if (near(pixel(firstError, x, 13), 115, 115, 115, 30))
            box = x;
    ASSERT_GT(box, 0) << "no check box in the bar";
    input->move(bar.x + box + 5, bar.y + 13);
    input->click();
    ASSERT_TRUE(serve([&] { return tree_holds(tree.root(), "kivsimplepreferences.json", "framede2eid"); }))
        << "the choice was not stored";
    input->move(bar.x + bar.width - 13, bar.y + 13);
    input->click();
    ASSERT_TRUE(serve([&] {
        const kivtest::Pixels now = kivtest::screenshot(*input, bar);
        return now.argb != firstError.argb && near(pixel(now, bar.width / 2, 0), 255, 242, 182);
    })) << "the next error never showed";
    kivtest::write_png(settled(bar), kivtest::screenshot_path("kiv_e2e_message_bar_next"));
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);

    // After a restart the same errors come: the first one is not shown
    // again, and with it the bar stays away.
    kivtest::KivProcess &again = start({"--run-for=600000", file});
    ASSERT_TRUE(said(again, "patchscript: sent 2")) << console_of(again);
    kivtest::OnScreen t = window_titled("framed_tabs", 300);
    ASSERT_NE(t.window, 0u);
    const kivtest::Pixels top = settled({t.canvas.x, t.canvas.y, t.canvas.width, 26});
    EXPECT_FALSE(near(pixel(top, top.width / 2, 0), 255, 242, 182)) << "the bar came back";
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish(30000), 0) << console_of(again);
}

// A document saved without its window having moved keeps its rectangle:
// the one on the screen is its content's, the menu bar and frame left out.
TEST_F(FramedWindows, ASaveAfterOpeningKeepsTheWindowRectangle)
{
    namespace fs = std::filesystem;
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    const std::string rect = "\"rect\" : [ 100.0, 100.0, 400.0, 300.0 ]";
    ASSERT_NE(kivtest::read_file(file).find(rect), std::string::npos);
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    const fs::file_time_type before = fs::last_write_time(file);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    kivtest::OnScreen s = window_titled("hello", 300);
    ASSERT_NE(s.window, 0u);
    const kivtest::ScreenRect at = canvas_placed_at(s, 100, 100);
    ASSERT_EQ(at.x, 100);
    ASSERT_EQ(at.y, 100);
    double pressed = -1e9;
    ASSERT_TRUE(serve([&] {
        if (fs::last_write_time(file) != before)
            return true;
        if (systimer_gettime() - pressed > 3000 && focus(s)) {
            input->key("ctrl+s");
            pressed = systimer_gettime();
        }
        return false;
    })) << "Ctrl+S wrote nothing";
    std::string saved;
    serve([&] {
        saved = kivtest::read_file(file);
        return saved.find("\"boxes\"") != std::string::npos;
    });
    EXPECT_NE(saved.find(rect), std::string::npos) << saved.substr(0, 400);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    saved = kivtest::read_file(file);
    EXPECT_NE(saved.find(rect), std::string::npos) << "the end's save: " << saved.substr(0, 400);
}

// Ctrl+S on a new document asks where to save it, proposing its name with
// the document suffix: the proposal taken as it is writes
// "Untitled1.kivpat".
// Off until the panel shows: in the program the save panel maps without a
// title beneath the document's window and its pixels stay black, so the
// Return never reaches it (the in-process test of the proposed name holds).
TEST_F(FramedWindows, DISABLED_SavingANewDocumentProposesItsName)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    kivtest::OnScreen hello = window_titled("hello", 300);
    ASSERT_NE(hello.window, 0u);
    keys_to(hello, "ctrl+n");
    kivtest::OnScreen untitled = window_titled("Untitled1", 480);
    ASSERT_NE(untitled.window, 0u);
    const std::vector<unsigned long> before = input->clients();
    keys_to(untitled, "ctrl+s");
    // The save panel: the program's one new window.
    unsigned long panel = 0;
    ASSERT_TRUE(serve([&] {
        for (unsigned long w : input->clients())
            if (std::find(before.begin(), before.end(), w) == before.end() && input->viewable(w))
                panel = w;
        return panel != 0;
    })) << "no save panel";
    kivtest::write_png(settled(input->geometry(panel)), kivtest::screenshot_path("kiv_e2e_save_panel"));
    // Return takes the proposed name; asked again while the panel has not
    // got the keys yet.
    double pressed = -1e9;
    ASSERT_TRUE(serve([&] {
        if (tree_holds(tree.root(), "Untitled1.kivpat", "\"boxes\""))
            return true;
        if (systimer_gettime() - pressed > 3000 && focus({panel, {}, {}})) {
            input->key("Return");
            pressed = systimer_gettime();
        }
        return false;
    })) << "no Untitled1.kivpat was written";
    EXPECT_TRUE(serve([&] { return std::find(input->clients().begin(), input->clients().end(), panel) ==
                                   input->clients().end(); }));
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// New documents take the next free cascade slot: Ctrl+N thrice opens
// "Untitled1" to "Untitled3" with their patchers at (25, 47), (50, 72) and
// (75, 97); the second moved away, its slot goes to the fourth. On a slow
// program the manager's handling of a window put back after framing is
// reported at passing places: none of them may count as the user's move.
TEST_F(FramedWindows, NewDocumentsCascadeAndAMovedWindowGivesItsSlotBack)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    kivtest::OnScreen hello = window_titled("hello", 300);
    ASSERT_NE(hello.window, 0u);
    const int canvasHeight = 480;
    const std::pair<int, int> slots[] = {{25, 47}, {50, 72}, {75, 97}};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "Untitled" + std::to_string(i + 1);
        // The newest window has the focus; Ctrl+N goes to it.
        keys_to(i == 0 ? hello : window_titled("Untitled" + std::to_string(i), canvasHeight), "ctrl+n");
        kivtest::OnScreen u = window_titled(name, canvasHeight);
        ASSERT_NE(u.window, 0u) << name;
        const kivtest::ScreenRect at = canvas_placed_at(u, slots[i].first, slots[i].second);
        EXPECT_EQ(at.x, slots[i].first) << name;
        EXPECT_EQ(at.y, slots[i].second) << name;
    }
    kivtest::OnScreen second = window_titled("Untitled2", canvasHeight);
    input->move_window(second.window, 500, 300);
    ASSERT_TRUE(serve([&] { return input->geometry(second.window).x >= 400; })) << "the window did not move";
    keys_to(window_titled("Untitled3", canvasHeight), "ctrl+n");
    kivtest::OnScreen fourth = window_titled("Untitled4", canvasHeight);
    ASSERT_NE(fourth.window, 0u);
    const kivtest::ScreenRect at = canvas_placed_at(fourth, 50, 72);
    EXPECT_EQ(at.x, 50);
    EXPECT_EQ(at.y, 72);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
