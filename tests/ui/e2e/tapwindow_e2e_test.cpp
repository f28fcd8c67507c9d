// The Watchpoints window in the running program, opened from the document
// window's Debug menu over a document whose cord is watched, worked with
// real X input: it stands at 300, 100 with 380 across; the row's disc has
// the colour of a watch; "print" from the action menu turns it blue and is
// what the saved document keeps (flags 5), Ctrl+Z in the patcher takes it
// back; "Remove Watchpoint" removes it from the row list and the document;
// and the window moved and closed opens again where it was, with the
// column width it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

// [loadbang] into [pack 1 2 3] into [print tapped]; the second cord is
// watched (id 1, watch only).
const char *kDocument =
    "{\"patcher\": {\"fileversion\": 1, \"rect\": [40.0, 450.0, 300.0, 200.0], \"boxes\": [\n"
    " {\"box\": {\"id\": \"obj-1\", \"kivclass\": \"newobj\", \"text\": \"loadbang\", \"numinlets\": 1,"
    " \"numoutlets\": 1, \"outlettype\": [\"bang\"], \"patching_rect\": [20.0, 20.0, 60.0, 22.0]}},\n"
    " {\"box\": {\"id\": \"obj-2\", \"kivclass\": \"newobj\", \"text\": \"pack 1 2 3\", \"numinlets\": 3,"
    " \"numoutlets\": 1, \"outlettype\": [\"\"], \"patching_rect\": [20.0, 60.0, 70.0, 22.0]}},\n"
    " {\"box\": {\"id\": \"obj-3\", \"kivclass\": \"newobj\", \"text\": \"print tapped\", \"numinlets\": 1,"
    " \"numoutlets\": 0, \"patching_rect\": [20.0, 110.0, 80.0, 22.0]}}],\n"
    " \"lines\": [{\"patchline\": {\"source\": [\"obj-1\", 0], \"destination\": [\"obj-2\", 0]}},\n"
    "  {\"patchline\": {\"source\": [\"obj-2\", 0], \"destination\": [\"obj-3\", 0], \"watchpoint_id\": 1,"
    " \"watchpoint_flags\": 1}}]}}\n";

// The window's canvas, under its menu bar: the header, then rows of 18.
// The first row's disc centred at 11, 31; its action cell at 45.
constexpr int kDiscX = 11, kRow0 = 31, kActionX = 45;

// Whether the pixel is the colour within the channel tolerance.
bool near(uint32_t pixel, int r, int g, int b, int within)
{
    return std::abs(int((pixel >> 16) & 255) - r) <= within && std::abs(int((pixel >> 8) & 255) - g) <= within &&
           std::abs(int(pixel & 255) - b) <= within;
}

class TapWindowOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv) { return testing::PrintToString(kiv.console()); }
    // A pixel of the disc left of its number.
    uint32_t disc(const OnScreen &s)
    {
        const kivtest::Pixels p = kivtest::screenshot(*input, {s.canvas.x + kDiscX - 5, s.canvas.y + kRow0 + 3, 1, 1});
        return p.argb.empty() ? 0 : p.argb[0];
    }
    bool disc_comes_to(const OnScreen &s, int r, int g, int b)
    {
        return serve([&] { return near(disc(s), r, g, b, 2); }, 20000);
    }
    unsigned long menu_window()
    {
        unsigned long id = 0;
        serve([&] {
            const std::vector<unsigned long> found = input->windows_named("menu");
            id = found.empty() ? 0 : found.front();
            return id != 0;
        }, 10000);
        return id;
    }
    // Opens a cell's menu (asked again when a click only gave the focus)
    // and chooses its item.
    bool choose(int x, int y, int item, int first = 8, int step = 16)
    {
        unsigned long menu = 0;
        for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
            input->move(x, y);
            input->click();
            menu = menu_window();
        }
        if (!menu)
            return false;
        const kivtest::ScreenRect m = input->geometry(menu);
        input->move(m.x + 30, m.y + first + item * step);
        input->click();
        return serve([&] { return input->windows_named("menu").empty(); }, 10000);
    }
    // Debug > Watchpoints from the document window's menu bar.
    OnScreen open_watchpoints(const OnScreen &doc)
    {
        EXPECT_TRUE(focus(doc));
        EXPECT_TRUE(choose(doc.area.x + 181, doc.area.y + 12, 0, 283, 0)) << "the Debug menu";
        return window_titled("Watchpoints", 400, kivtest::kNoToolbars);
    }
    std::string saved(const OnScreen &doc, const std::string &file, const std::string &holding, bool present = true)
    {
        EXPECT_TRUE(focus(doc));
        input->key("ctrl+s");
        std::string text;
        serve([&] {
            text = kivtest::read_file(file);
            return (text.find(holding) != std::string::npos) == present && text.find("\"patcher\"") != std::string::npos;
        }, 20000);
        return text;
    }
};

TEST_F(TapWindowOnScreen, DiscsActionsUndoRemovalAndThePlaceKept)
{
    const std::string file = tree.path("tw.kivpat");
    tree.write("tw.kivpat", kDocument);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "tapped: 1 2 3")) << console_of(kiv);
    OnScreen doc = window_titled("tw", 200);
    ASSERT_NE(doc.window, 0u) << console_of(kiv);
    OnScreen s = open_watchpoints(doc);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    canvas_placed_at(s, 300, 100);
    EXPECT_EQ(s.canvas.x, 300);
    EXPECT_EQ(s.canvas.y, 100);
    EXPECT_EQ(s.area.width, 380);
    // Watch without print: the orange disc.
    EXPECT_TRUE(disc_comes_to(s, 235, 161, 88)) << std::hex << disc(s);
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_tapwindow_opened"));

    // "print", the action menu's fifth item: blue, and flags 5 saved.
    ASSERT_TRUE(focus(s));
    ASSERT_TRUE(choose(s.canvas.x + kActionX, s.canvas.y + kRow0, 4));
    EXPECT_TRUE(disc_comes_to(s, 95, 173, 210)) << std::hex << disc(s);
    std::string text = saved(doc, file, "\"watchpoint_flags\" : 5");
    EXPECT_NE(text.find("\"watchpoint_flags\" : 5"), std::string::npos) << text;

    // Ctrl+Z in the patcher: watch only again.
    input->key("ctrl+z");
    EXPECT_TRUE(disc_comes_to(s, 235, 161, 88)) << std::hex << disc(s);
    text = saved(doc, file, "\"watchpoint_flags\" : 1");
    EXPECT_NE(text.find("\"watchpoint_flags\" : 1"), std::string::npos) << text;

    // The Sender column widened by its header's edge (at 22 + 50 + 75).
    const kivtest::ScreenRect header{s.canvas.x, s.canvas.y, s.canvas.width, 20};
    const kivtest::Pixels narrow = kivtest::screenshot(*input, header);
    input->move(s.canvas.x + 147, s.canvas.y + 10);
    input->press(1);
    for (int x = 147; x <= 187; x += 5)
        input->move(s.canvas.x + x, s.canvas.y + 10);
    input->release(1);
    ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, header).argb != narrow.argb; }, 10000));
    const kivtest::Pixels wide = settled(header);

    // Moved and closed, it opens again where it was, its widths kept.
    input->move_window(s.window, 150, 160);
    ASSERT_TRUE(serve([&] {
        const kivtest::ScreenRect now = input->geometry(s.window);
        return std::abs(now.x - 150) <= 4 && now.y >= 160 && now.y <= 200;
    }, 10000));
    const kivtest::ScreenRect moved = input->geometry(s.window);
    input->close_window(s.window);
    ASSERT_TRUE(serve([&] { return input->windows_named("Watchpoints").empty(); }, 10000));
    OnScreen again = open_watchpoints(doc);
    ASSERT_NE(again.window, 0u);
    kivtest::ScreenRect at = input->geometry(again.window);
    serve([&] {
        at = input->geometry(again.window);
        return at.x == moved.x && at.y == moved.y;
    }, 10000);
    EXPECT_EQ(at.x, moved.x);
    EXPECT_EQ(at.y, moved.y);
    EXPECT_EQ(at.width, moved.width);
    again.area = at;
    locate(again, 400);
    const kivtest::ScreenRect header2{again.canvas.x, again.canvas.y, again.canvas.width, 20};
    EXPECT_TRUE(serve([&] { return kivtest::screenshot(*input, header2).argb == wide.argb; }, 10000))
        << "the header as it was left";

    // "Remove Watchpoint", the number menu's first item: the row goes, and
    // the document keeps no watchpoint.
    ASSERT_TRUE(focus(again));
    ASSERT_TRUE(choose(again.canvas.x + kDiscX, again.canvas.y + kRow0, 0));
    EXPECT_TRUE(serve([&] { return !near(disc(again), 235, 161, 88, 40); }, 20000)) << "the row goes";
    kivtest::write_png(kivtest::screenshot(*input, again.area), kivtest::screenshot_path("e2e_tapwindow_removed"));
    text = saved(doc, file, "\"watchpoint_id\"", false);
    EXPECT_EQ(text.find("\"watchpoint_id\""), std::string::npos) << text;
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

// A watchpoint that also breaks (flags 3) shows a second, red disc at its
// number's top left: opaque while tracing is on (Debug > Enable Tracing),
// faded over the row while it is off.
TEST_F(TapWindowOnScreen, TheBreakDiscIsOpaqueOnlyWhileTracing)
{
    std::string document = kDocument;
    const std::string flags = "\"watchpoint_flags\": 1";
    document.replace(document.find(flags), flags.size(), "\"watchpoint_flags\": 3");
    const std::string file = tree.path("tw.kivpat");
    tree.write("tw.kivpat", document);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "tapped: 1 2 3")) << console_of(kiv);
    OnScreen doc = window_titled("tw", 200);
    ASSERT_NE(doc.window, 0u) << console_of(kiv);
    OnScreen s = open_watchpoints(doc);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    canvas_placed_at(s, 300, 100);
    // The small disc's middle, 5 up and left of the number's, clear of
    // the large disc and of the number.
    auto small = [&] {
        const kivtest::Pixels p =
            kivtest::screenshot(*input, {s.canvas.x + kDiscX - 7, s.canvas.y + kRow0 - 5, 1, 1});
        return p.argb.empty() ? 0u : p.argb[0];
    };
    EXPECT_TRUE(disc_comes_to(s, 235, 161, 88)) << std::hex << disc(s);
    const uint32_t off = settled({s.canvas.x + kDiscX - 7, s.canvas.y + kRow0 - 5, 1, 1}).argb.at(0);
    EXPECT_FALSE(near(off, 221, 70, 82, 2)) << std::hex << off;
    EXPECT_TRUE(near(off, 221, 70, 82, 90)) << "a faded red " << std::hex << off;
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_tapwindow_break"));
    // Debug > Enable Tracing, the menu's first item.
    ASSERT_TRUE(focus(doc));
    ASSERT_TRUE(choose(doc.area.x + 181, doc.area.y + 12, 0, 11, 0)) << "the Debug menu";
    EXPECT_TRUE(serve([&] { return near(small(), 221, 70, 82, 2); }, 20000)) << std::hex << small();
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_tapwindow_tracing"));
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

// A message through a watched cord while tracing is on: its row shows the
// value and the history "2 1" (as the reference picture has it), in the
// columns the widths file shows ("patcher"
// and "count" hidden, so that History is in the window).
TEST_F(TapWindowOnScreen, ATracedMessageShowsItsValueAndHistory)
{
    // A key pressed in the patcher sends the list: [key] > [t b] > [pack].
    const char *document =
        "{\"patcher\": {\"fileversion\": 1, \"rect\": [40.0, 450.0, 300.0, 200.0], \"boxes\": [\n"
        " {\"box\": {\"id\": \"obj-1\", \"kivclass\": \"newobj\", \"text\": \"key\", \"numinlets\": 0,"
        " \"numoutlets\": 4, \"patching_rect\": [20.0, 20.0, 60.0, 22.0]}},\n"
        " {\"box\": {\"id\": \"obj-4\", \"kivclass\": \"newobj\", \"text\": \"t b\", \"numinlets\": 1,"
        " \"numoutlets\": 1, \"patching_rect\": [20.0, 50.0, 40.0, 22.0]}},\n"
        " {\"box\": {\"id\": \"obj-2\", \"kivclass\": \"newobj\", \"text\": \"pack 1 2 3\", \"numinlets\": 3,"
        " \"numoutlets\": 1, \"patching_rect\": [20.0, 80.0, 70.0, 22.0]}},\n"
        " {\"box\": {\"id\": \"obj-3\", \"kivclass\": \"newobj\", \"text\": \"print tapped\", \"numinlets\": 1,"
        " \"numoutlets\": 0, \"patching_rect\": [20.0, 120.0, 80.0, 22.0]}}],\n"
        " \"lines\": [{\"patchline\": {\"source\": [\"obj-1\", 0], \"destination\": [\"obj-4\", 0]}},\n"
        "  {\"patchline\": {\"source\": [\"obj-4\", 0], \"destination\": [\"obj-2\", 0]}},\n"
        "  {\"patchline\": {\"source\": [\"obj-2\", 0], \"destination\": [\"obj-3\", 0], \"watchpoint_id\": 1,"
        " \"watchpoint_flags\": 1}}]}}\n";
    tree.write("home/.local/share/Vantrel/Kiv 8/Settings/tapwindow.kivpref",
               R"({"number": 22, "action": 50, "classname": 75, "patchername": 0, "value": 75, "count": 0,
                   "history": 100})");
    const std::string file = tree.path("tw.kivpat");
    tree.write("tw.kivpat", document);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen doc = window_titled("tw", 200);
    ASSERT_NE(doc.window, 0u) << console_of(kiv);
    OnScreen s = open_watchpoints(doc);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    canvas_placed_at(s, 300, 100);
    // Value at 22 + 50 + 75, History after it.
    const kivtest::ScreenRect value{s.canvas.x + 150, s.canvas.y + kRow0 - 7, 70, 14};
    const kivtest::ScreenRect history{s.canvas.x + 225, s.canvas.y + kRow0 - 7, 90, 14};
    auto shows_text = [&](const kivtest::ScreenRect &r) {
        int least = 3 * 255;
        for (uint32_t v : kivtest::screenshot(*input, r).argb)
            least = std::min(least, int(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)));
        return least < 300;
    };
    EXPECT_FALSE(shows_text(value));
    EXPECT_FALSE(shows_text(history));
    // Tracing on (Debug > Enable Tracing), then a key in the patcher.
    ASSERT_TRUE(focus(doc));
    ASSERT_TRUE(choose(doc.area.x + 181, doc.area.y + 12, 0, 11, 0)) << "the Debug menu";
    ASSERT_TRUE(focus(doc));
    input->key("x");
    ASSERT_TRUE(said(kiv, "tapped: 1 2 3", 20000)) << console_of(kiv);
    EXPECT_TRUE(serve([&] { return shows_text(value) && shows_text(history); }, 20000));
    // The history's atoms before the newest, newest first: "2 1".
    EXPECT_TRUE(shows("tapwindow_history", [&] { return history; }));
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_tapwindow_history"));
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

}  // namespace
