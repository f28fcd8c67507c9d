// Patcher windows of the program on the test display: a script's window
// keywords re-make the window floating and place its patcher; subpatchers
// shown as tabs, chosen by click, with the root tab offered by the tab
// bar's menu and taken back by undo; the yellow bar of a patch's
// obtrusive errors, dismissed one by one, and its "Don't show again"
// choice kept over a restart; a "?" tab's menu listing the open
// documents by their windows' names and fronting the one chosen; a drawer growing the window to the right and
// shut by its divider.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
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

    // The program started with the working folder given (the save panel
    // starts there), the test's own kept.
    kivtest::KivProcess &start_in(const std::string &folder, const std::vector<std::string> &args)
    {
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        kivtest::KivProcess &kiv = start(args);
        std::filesystem::current_path(here);
        return kiv;
    }

    // The program's one new window since before: a panel (0 when none shows).
    unsigned long new_window(const std::vector<unsigned long> &before)
    {
        unsigned long window = 0;
        serve([&] {
            for (unsigned long w : input->clients())
                if (std::find(before.begin(), before.end(), w) == before.end() && input->viewable(w))
                    window = w;
            return window != 0;
        });
        return window;
    }

    // A panel framed by the window manager, in front and painted: most of
    // its pixels differ from what the screen showed there before it (a
    // panel never painted, or beneath the document, shows those).
    void expect_shown_in_front(unsigned long panel, const kivtest::Pixels &beneath, const std::string &shot)
    {
        std::vector<unsigned long> extents;
        EXPECT_TRUE(serve([&] {
            extents = input->property(panel, "_NET_FRAME_EXTENTS");
            return extents.size() == 4 && extents[2] > 0;
        })) << "the panel has no title bar: " << testing::PrintToString(extents);
        // Framed, the panel is put back at its own place: where it stands
        // once it has stood still for a second.
        kivtest::ScreenRect area, last;
        int still = 0;
        serve([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            area = input->geometry(panel);
            const bool same = area.x == last.x && area.y == last.y && area.width == last.width &&
                              area.height == last.height;
            still = same && area.width > 0 ? still + 1 : 0;
            last = area;
            return still >= 10;
        });
        const kivtest::Pixels shown = settled(area);
        kivtest::write_png(shown, kivtest::screenshot_path(shot));
        long differing = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                differing += (pixel(shown, x, y) & 0xFFFFFF) != (pixel(beneath, area.x + x, area.y + y) & 0xFFFFFF);
        EXPECT_GT(differing * 2, long(shown.width) * shown.height)
            << "the panel shows what was beneath it: " << differing << " of " << shown.width * shown.height;
    }

    // The panel the keys to the window bring up, checked shown in front (0
    // when none shows); before: the program's windows until then.
    unsigned long panel_by(const kivtest::OnScreen &s, const std::string &keys, const std::string &shot,
                           std::vector<unsigned long> &before)
    {
        before = input->clients();
        const kivtest::Pixels beneath = settled(input->geometry(input->root()));
        keys_to(s, keys);
        const unsigned long panel = new_window(before);
        if (panel)
            expect_shown_in_front(panel, beneath, shot);
        return panel;
    }

    // Presses the key in the panel until done holds; pressed again while
    // the panel has not got the keys yet.
    bool key_in_panel_until(unsigned long panel, const std::string &key, const std::function<bool()> &done)
    {
        double pressed = -1e9;
        return serve([&] {
            if (done())
                return true;
            if (systimer_gettime() - pressed > 3000 && focus({panel, {}, {}})) {
                input->key(key);
                pressed = systimer_gettime();
            }
            return false;
        });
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

// A document with a tab and a "?" tab, and a second one: a click on "?"
// opens its menu, the reference and the open documents under their
// header, each by its window's name (a document from a file has no title
// of its own); the last, the second document, chosen becomes the active
// window.
TEST_F(FramedWindows, TheQuestionMarkTabsMenuFrontsTheChosenDocument)
{
    auto tab = [](const std::string &id, const std::string &text, const std::string &title, int x) {
        return "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"" + text + "\", \"id\": \"" + id +
               "\", \"patching_rect\": [" + std::to_string(x) +
               ", 200, 60, 22], \"patcher\": {\"fileversion\": 1, \"showontab\": 1, \"title\": \"" + title +
               "\", \"rect\": [0, 0, 300, 200], \"boxes\": [], \"lines\": []}}}";
    };
    tree.write("first.kivpat", "{\"patcher\": {\"fileversion\": 1, \"rect\": [100.0, 100.0, 420.0, 300.0], "
                               "\"showrootpatcherontab\": 0, \"boxes\": [" +
                                   tab("obj-1", "p alpha", "alpha", 20) + ", " + tab("obj-2", "p help", "?", 120) +
                                   "], \"lines\": []}}\n");
    tree.write("second.kivpat",
               "{\"patcher\": {\"fileversion\": 1, \"rect\": [600.0, 300.0, 300.0, 200.0], \"boxes\": [], "
               "\"lines\": []}}\n");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", tree.path("first.kivpat"), tree.path("second.kivpat")});
    kivtest::OnScreen second = window_titled("second", 200);
    ASSERT_NE(second.window, 0u) << console_of(kiv);
    kivtest::OnScreen first = window_titled("first", 300);
    ASSERT_NE(first.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(first));
    ASSERT_TRUE(serve([&] { return input->active_window() == first.window; }, 20000));
    // The tab strip tops the canvas: "alpha" first, "?" beside it.
    unsigned long menu = 0;
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
        locate(first, 300);
        input->move(first.canvas.x + 82, first.canvas.y + 13);
        input->click();
        serve([&] {
            const std::vector<unsigned long> found = input->windows_named("menu");
            menu = found.empty() ? 0 : found.front();
            return menu != 0;
        }, 10000);
    }
    ASSERT_NE(menu, 0u) << "the \"?\" tab's menu opens";
    const kivtest::ScreenRect m = input->geometry(menu);
    // Reference, a separator, "Open Patchers", then the documents' windows
    // in the order they opened: "first", "second".
    EXPECT_TRUE(shows("tabmenu_open_patchers", [&] { return input->geometry(menu); }));
    EXPECT_EQ(input->active_window(), first.window) << "the menu fronts nothing by itself";
    input->move(m.x + 30, m.y + m.height - 10);
    input->click();
    EXPECT_TRUE(serve([&] { return input->windows_named("menu").empty(); }, 10000));
    EXPECT_TRUE(serve([&] { return input->active_window() == second.window; }, 20000))
        << "the chosen document is brought to the front";
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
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
// the document suffix. The panel comes up in front of the document,
// framed, and painted (not showing what was beneath it); the proposal
// taken as it is by Return writes "Untitled1.kivpat" in the folder the
// panel starts in, the program's working folder.
TEST_F(FramedWindows, SavingANewDocumentProposesItsName)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    const std::string docs = tree.make("docs");
    kivtest::KivProcess &kiv = start_in(docs, {"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    kivtest::OnScreen hello = window_titled("hello", 300);
    ASSERT_NE(hello.window, 0u);
    keys_to(hello, "ctrl+n");
    kivtest::OnScreen untitled = window_titled("Untitled1", 480);
    ASSERT_NE(untitled.window, 0u);
    std::vector<unsigned long> before;
    const unsigned long panel = panel_by(untitled, "ctrl+s", "kiv_e2e_save_panel", before);
    ASSERT_NE(panel, 0u) << "no save panel";
    // Return takes the proposed name.
    const std::string saved = docs + "/Untitled1.kivpat";
    ASSERT_TRUE(key_in_panel_until(panel, "Return", [&] {
        return kivtest::read_file(saved).find("\"boxes\"") != std::string::npos;
    })) << "no Untitled1.kivpat was written: " << console_of(kiv);
    EXPECT_TRUE(serve([&] { return !input->viewable(panel); })) << "the panel stayed";
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// File > Open (Ctrl+O) shows the open panel in front, painted; Escape
// closes it and opens nothing.
TEST_F(FramedWindows, TheOpenPanelShowsAndEscapeOpensNothing)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    kivtest::KivProcess &kiv = start_in(tree.make("docs"), {"--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    kivtest::OnScreen hello = window_titled("hello", 300);
    ASSERT_NE(hello.window, 0u);
    std::vector<unsigned long> before;
    const unsigned long panel = panel_by(hello, "ctrl+o", "kiv_e2e_open_panel", before);
    ASSERT_NE(panel, 0u) << "no open panel";
    ASSERT_TRUE(key_in_panel_until(panel, "Escape", [&] { return !input->viewable(panel); }))
        << "Escape left the panel up";
    // Nothing opened: once the focus is back in the document (a turn of
    // the program's loop), no window shows besides those there before.
    ASSERT_TRUE(focus(hello));
    for (unsigned long w : input->clients())
        EXPECT_TRUE(std::find(before.begin(), before.end(), w) != before.end() || !input->viewable(w))
            << "a window opened: " << w;
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// A drawer controller's drawer, opened by a plug-in's box on a key with a
// view of another patcher, grows the window to the right by the divider's
// 3 pixels and the controller's "drawerwidth" (160), as the server has
// the window: the patcher stays at its place, its pixels unchanged. The
// divider dragged by the real pointer to under 50 pixels shuts the drawer:
// the patcher has taken the room the drag gave, and the window gives back
// the rest, the divider's and the drawer's last 40 pixels.
TEST_F(FramedWindows, TheDrawerGrowsTheWindowRightAndADividerDragShutsIt)
{
    bundle_in("drawerbox");
    const std::string file = copy_in(kivtest::e2e_document("framed_drawer.kivpat"));
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    kivtest::OnScreen s = window_titled("framed_drawer", 300);
    ASSERT_NE(s.window, 0u);
    const kivtest::ScreenRect at = canvas_placed_at(s, 200, 150);
    ASSERT_EQ(at.x, 200);
    ASSERT_EQ(at.y, 150);
    const kivtest::ScreenRect before = s.area;
    ASSERT_EQ(before.width, 400);
    const kivtest::ScreenRect patcher{200, 150, 400, 300};
    const kivtest::Pixels patcherBefore = settled(patcher);
    kivtest::write_png(patcherBefore, kivtest::screenshot_path("kiv_e2e_drawer_before"));

    // Any key in the locked patcher bangs the box, which opens the drawer.
    double pressed = -1e9;
    ASSERT_TRUE(serve([&] {
        if (std::find(kiv.console().begin(), kiv.console().end(), "drawerbox: opened") != kiv.console().end())
            return true;
        if (systimer_gettime() - pressed > 3000 && focus(s)) {
            input->key("a");
            pressed = systimer_gettime();
        }
        return false;
    })) << console_of(kiv);
    kivtest::ScreenRect open;
    ASSERT_TRUE(serve([&] {
        open = input->geometry(s.window);
        return open.width == before.width + 3 + 160;
    })) << "the window is " << open.width << " wide";
    kivtest::OnScreen grown = window_titled("framed_drawer", 300);
    EXPECT_EQ(grown.area.x, before.x) << "the window grows to the right only";
    EXPECT_EQ(grown.area.y, before.y);
    EXPECT_EQ(grown.area.width, before.width + 3 + 160);
    EXPECT_EQ(grown.area.height, before.height);
    EXPECT_TRUE(comes_to_show(patcher, patcherBefore)) << "the patcher moved or changed";
    kivtest::write_png(settled(grown.area), kivtest::screenshot_path("kiv_e2e_drawer_open"));

    // The divider, just right of the patcher, dragged 120 pixels right:
    // the drawer would be 40 wide, and shuts.
    const int dividerX = patcher.x + patcher.width + 1, dividerY = patcher.y + patcher.height / 2;
    input->move(dividerX, dividerY);
    input->press();
    for (int dx = 20; dx <= 120; dx += 20)
        input->move(dividerX + dx, dividerY);
    input->release();
    kivtest::ScreenRect shut;
    EXPECT_TRUE(serve([&] {
        shut = input->geometry(s.window);
        return shut.width == before.width + 160 - 40;
    })) << "the window is " << shut.width << " wide";
    EXPECT_EQ(shut.x, before.x);
    EXPECT_TRUE(comes_to_show(patcher, patcherBefore)) << "the patcher moved or changed";
    kivtest::write_png(settled(input->geometry(s.window)), kivtest::screenshot_path("kiv_e2e_drawer_shut"));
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
