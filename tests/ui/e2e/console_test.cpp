// The console window on the display: with "kivatstartup" on it opens at
// start-up, lists a document's posts, and Ctrl+A, Ctrl+C put exactly its
// rows' text on the clipboard; closing the window turns "kivatstartup"
// off in the saved preferences, quitting with it open keeps it on for the
// next start. "Filter By This Object" from a row's
// context menu leaves one filter row on screen and only that object's
// rows; "Show Output" from a [print]'s context menu opens the window's
// sidebar on that print's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace kivtest {
namespace {

const char *const kDocument = R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 300.0, 200.0], "boxes": [
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 80.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "print hello", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 80.0, 100.0, 22.0]}},
 {"box": {"id": "obj-3", "kivclass": "newobj", "text": "print oops @level 2", "numinlets": 1, "numoutlets": 0, "patching_rect": [140.0, 80.0, 140.0, 22.0]}}],
 "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},
           {"patchline": {"source": ["obj-1", 0], "destination": ["obj-3", 0]}}]}})";

class ConsoleWindow : public ProgramOnScreen {
protected:
    std::string preferences() const
    {
        return tree.root() + "/home/.local/share/Vantrel/Kiv 8/Settings/kivpreferences.kivpref";
    }
    std::string read(const std::string &file) const
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The lines of a text but the MIDI driver's note of a machine without a
// sequencer, in order.
std::vector<std::string> rows_of(const std::string &text)
{
    std::vector<std::string> rows;
    for (const std::string &line : lines_of(text))
        if (line.rfind("coremidi: ", 0) != 0)
            rows.push_back(line);
    return rows;
}

TEST_F(ConsoleWindow, OpensAtStartupCopiesItsRowsAndClosingItTurnsItOffAtStartup)
{
    std::ofstream(preferences()) << "{\n\t\"preferences\" : \t{\n\t\t\"kivatstartup\" : 1\n\t}\n}\n";
    const std::string file = tree.write("posts.kivpat", kDocument);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "error: oops: bang")) << testing::PrintToString(kiv.console());
    OnScreen s = window_titled("Kiv Console", 100, kivtest::kNoToolbars);  // the console has no toolbars
    ASSERT_NE(s.window, 0u) << "the console opens at start-up";
    // The error row shows the theme's error background (the even or the
    // odd one, by where the row falls), read back from the screen.
    EXPECT_TRUE(serve([&] {
        const Pixels shot = screenshot(*input, s.area);
        const long all = long(shot.width) * shot.height;
        const long even = all - pixels_unlike(shot.view(), 0xFFFFD6D1, 2);
        const long odd = all - pixels_unlike(shot.view(), 0xFFF7C9C4, 2);
        return even + odd > 200;
    }, 20000)) << "no row in kivwindow_errorbackground";
    ASSERT_TRUE(focus(s));
    // A click on the list gives it the keyboard; the keys are given again
    // until the clipboard holds the rows (the manager hands the keyboard
    // over after the click).
    input->move(s.area.x + s.area.width / 2, s.area.y + s.area.height - 60);
    input->click(1);
    std::vector<std::string> copied;
    const std::vector<std::string> expected = {"hello: bang", "oops: bang"};
    serve([&] {
        input->key("ctrl+a");
        input->key("ctrl+c");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        copied = rows_of(clipboard());
        std::sort(copied.begin(), copied.end());
        return copied == expected;
    }, 30000);
    EXPECT_EQ(copied, expected);
    const std::string text = clipboard();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "every row ends with a line feed";

    input->close_window(s.window);
    EXPECT_TRUE(serve([&] { return input->windows_named("Kiv Console").empty(); }, 20000));
    EXPECT_TRUE(serve([&] { return read(preferences()).find("\"kivatstartup\" : 0") != std::string::npos; }, 30000))
        << read(preferences());
}

// The middle of the first line of pixels, from the top, that shows the
// error row's background (the even or the odd one) across most of the
// width; -1 when none does.
int error_row_y(const Pixels &shot)
{
    for (int y = 0; y < shot.height; ++y) {
        const ImageView line = part(shot, 0, y, shot.width, 1);
        const long even = shot.width - pixels_unlike(line, 0xFFFFD6D1, 2);
        const long odd = shot.width - pixels_unlike(line, 0xFFF7C9C4, 2);
        if (even + odd > shot.width / 2)
            return y + 6;
    }
    return -1;
}

// Whether a pixel line of the filter row's grey rule crosses the area.
bool shows_a_rule(const Pixels &shot)
{
    for (int y = 0; y < shot.height; ++y)
        if (shot.width - pixels_unlike(part(shot, 0, y, shot.width, 1), 0xFF808080, 2) > shot.width * 3 / 4)
            return true;
    return false;
}

TEST_F(ConsoleWindow, FilterByThisObjectShowsOneFilterRowAndOnlyThatObjectsRows)
{
    std::ofstream(preferences()) << "{\n\t\"preferences\" : \t{\n\t\t\"kivatstartup\" : 1\n\t}\n}\n";
    const std::string file = tree.write("posts.kivpat", kDocument);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "error: oops: bang")) << testing::PrintToString(kiv.console());
    OnScreen s = window_titled("Kiv Console", 100, kivtest::kNoToolbars);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));
    int row = -1;
    ASSERT_TRUE(serve([&] { return (row = error_row_y(screenshot(*input, s.area))) >= 0; }, 20000));
    EXPECT_FALSE(shows_a_rule(screenshot(*input, s.area))) << "no filter row yet";

    // The context menu opens at the pointer; its second item is "Filter
    // By This Object". The pointer rests on it until the filter row shows.
    const int x = s.area.x + 60, y = s.area.y + row;
    EXPECT_TRUE(serve([&] {
        if (shows_a_rule(screenshot(*input, s.area)))
            return true;
        input->key("Escape");
        input->move(x, y);
        input->click(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        input->move(x + 40, y + 33);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        input->click(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return shows_a_rule(screenshot(*input, s.area));
    }, 40000)) << "the filter row's rule";
    write_png(screenshot(*input, s.area), screenshot_path("console_filterbyobject"));

    // Only the object's rows are listed: all of them copied is its one.
    input->move(s.area.x + s.area.width / 2, s.area.y + s.area.height - 60);
    input->click(1);
    std::vector<std::string> copied;
    serve([&] {
        input->key("ctrl+a");
        input->key("ctrl+c");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        copied = rows_of(clipboard());
        return copied == std::vector<std::string>{"oops: bang"};
    }, 30000);
    EXPECT_EQ(copied, std::vector<std::string>{"oops: bang"});

    // Ctrl+S, a name, Return: the text file holds the shown rows.
    const std::string saved = tree.root() + "/shown.txt";
    input->key("ctrl+s");
    OnScreen dialog;
    ASSERT_TRUE(serve([&] {
        const std::vector<unsigned long> named = input->windows_named("Save As");
        dialog.window = named.size() == 1 && input->viewable(named[0]) ? named[0] : 0;
        return dialog.window != 0;
    }, 30000)) << "the save dialog";
    EXPECT_TRUE(save_as(dialog, saved));
    EXPECT_EQ(read(saved), "oops: bang\n");
}

// A right click on a [print] in the locked window offers "Show Output";
// choosing it opens the window's sidebar on a console that lists only
// that print's rows.
TEST_F(ConsoleWindow, ShowOutputFromAPrintsContextMenuOpensTheSidebarOnItsRowsOnly)
{
    const std::string file = tree.write("posts.kivpat", kDocument);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "error: oops: bang")) << testing::PrintToString(kiv.console());
    ASSERT_TRUE(said(kiv, "hello: bang"));
    OnScreen s = window_titled("posts", 200);
    ASSERT_NE(s.window, 0u);
    EXPECT_TRUE(input->windows_named("Kiv Console").empty()) << "the console window stays shut";
    ASSERT_TRUE(focus(s));
    const int narrow = s.area.width;
    // [print hello] stands at 20, 80 on the canvas, 100 by 22; its menu
    // opens under it with "Show Output" its one item.
    const int x = s.canvas.x + 70, y = s.canvas.y + 91;
    const auto widened = [&] { return input->geometry(s.window).width > narrow + 200; };
    EXPECT_TRUE(serve([&] {
        if (widened())
            return true;
        input->key("Escape");
        input->move(x, y);
        input->click(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        input->move(x + 10, y + 23);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        input->click(1);
        return serve(widened, 3000);
    }, 40000)) << "the sidebar opens beside the canvas";
    locate(s, 200);
    write_png(settled(s.area), screenshot_path("console_showoutput"));

    // All the sidebar's rows copied are the print's one.
    input->move(s.area.x + s.area.width - 150, s.canvas.y + 150);
    input->click(1);
    std::vector<std::string> copied;
    serve([&] {
        input->key("ctrl+a");
        input->key("ctrl+c");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        copied = rows_of(clipboard());
        return copied == std::vector<std::string>{"hello: bang"};
    }, 30000);
    EXPECT_EQ(copied, std::vector<std::string>{"hello: bang"});
}

// The toolbar's "Show Only Errors" hides the plain rows; the search field
// with "/^oo/" keeps only the rows whose name matches the expression.
TEST_F(ConsoleWindow, ShowOnlyErrorsAndAnExpressionInTheSearchFieldFilterTheRows)
{
    std::ofstream(preferences()) << "{\n\t\"preferences\" : \t{\n\t\t\"kivatstartup\" : 1\n\t}\n}\n";
    const std::string file = tree.write("posts.kivpat", kDocument);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "error: oops: bang")) << testing::PrintToString(kiv.console());
    ASSERT_TRUE(said(kiv, "hello: bang"));
    OnScreen s = window_titled("Kiv Console", 100, kivtest::kNoToolbars);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));
    // The rows listed now, as all of them copied (the list takes the keys
    // after a click on it).
    auto listed = [&](const std::vector<std::string> &wanted) {
        std::vector<std::string> copied;
        serve([&] {
            input->move(s.area.x + s.area.width / 2, s.area.y + s.area.height - 60);
            input->click(1);
            input->key("ctrl+a");
            input->key("ctrl+c");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            copied = rows_of(clipboard());
            std::sort(copied.begin(), copied.end());
            return copied == wanted;
        }, 30000);
        return copied;
    };
    ASSERT_EQ(listed({"hello: bang", "oops: bang"}), (std::vector<std::string>{"hello: bang", "oops: bang"}));
    // The toolbar under the menu bar: its second icon, and the search field
    // at its right end.
    const int bar = s.area.y + 43;
    // The icon is ticked (drawn blue) while only errors show; a click is
    // given again until the tick follows it.
    auto ticked = [&] {
        const Pixels icon = screenshot(*input, ScreenRect{s.area.x + 38, bar - 10, 20, 20});
        for (uint32_t px : icon.argb)
            if (int(px & 0xFF) - int((px >> 16) & 0xFF) > 60)
                return true;
        return false;
    };
    auto toggle_to = [&](bool on) {
        return serve([&] {
            if (ticked() == on)
                return true;
            input->move(s.area.x + 48, bar);
            input->click(1);
            return serve([&] { return ticked() == on; }, 3000);
        }, 30000);
    };
    ASSERT_TRUE(toggle_to(true));
    EXPECT_EQ(listed({"oops: bang"}), std::vector<std::string>{"oops: bang"}) << "only errors";
    ASSERT_TRUE(toggle_to(false));
    EXPECT_EQ(listed({"hello: bang", "oops: bang"}), (std::vector<std::string>{"hello: bang", "oops: bang"}))
        << "all again";
    // The field holds the expression once a copy of its text reads so
    // (its first keys may go while it takes the focus).
    EXPECT_TRUE(serve([&] {
        input->move(s.area.x + s.area.width - 80, bar);
        input->click(1);
        input->key("ctrl+a");
        input->type("/^oo/");
        input->key("ctrl+a");
        input->key("ctrl+c");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return clipboard() == "/^oo/";
    }, 30000)) << clipboard();
    input->key("Return");
    EXPECT_EQ(listed({"oops: bang"}), std::vector<std::string>{"oops: bang"}) << "the expression";
    write_png(screenshot(*input, s.area), screenshot_path("console_search"));
}

// Quitting with the console open keeps "kivatstartup" on: the next start
// shows the console again.
TEST_F(ConsoleWindow, QuittingWithTheConsoleOpenShowsItAtTheNextStart)
{
    std::ofstream(preferences()) << "{\n\t\"preferences\" : \t{\n\t\t\"kivatstartup\" : 1\n\t}\n}\n";
    const std::string file = tree.write("posts.kivpat", kDocument);
    {
        KivProcess &kiv = start({"--write", "--run-for=600000", file});
        ASSERT_TRUE(said(kiv, "error: oops: bang"));
        OnScreen s = window_titled("Kiv Console", 100, kivtest::kNoToolbars);
        ASSERT_NE(s.window, 0u);
        ASSERT_TRUE(focus(s));
        EXPECT_TRUE(serve([&] {
            input->key("ctrl+q");
            return kiv.finish(2000) >= 0;
        }, 60000)) << "the program quits";
    }
    EXPECT_NE(read(preferences()).find("\"kivatstartup\" : 1"), std::string::npos) << read(preferences());
    KivProcess &again = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(again, "error: oops: bang"));
    OnScreen s = window_titled("Kiv Console", 100, kivtest::kNoToolbars);
    EXPECT_NE(s.window, 0u) << "shown at the next start";
}

const char *const kTabs = R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 400.0, 260.0], "showrootpatcherontab": 1, "boxes": [
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 80.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "print hello", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 80.0, 100.0, 22.0]}},
 {"box": {"id": "obj-6", "kivclass": "newobj", "text": "p inner", "numinlets": 0, "numoutlets": 0, "patching_rect": [200.0, 80.0, 60.0, 22.0], "patcher": {"fileversion": 1, "title": "inner", "showontab": 1, "rect": [0.0, 0.0, 300.0, 200.0], "boxes": [
   {"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [30.0, 20.0, 80.0, 22.0]}},
   {"box": {"id": "obj-2", "kivclass": "newobj", "text": "print oops @level 2", "numinlets": 1, "numoutlets": 0, "patching_rect": [30.0, 90.0, 140.0, 22.0]}}],
  "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}}}],
 "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})";

// A double click on the error row of a print in a subpatcher shown as a
// tab brings the patcher window to the front with that tab shown and the
// print's box tinged for a moment.
TEST_F(ConsoleWindow, ADoubleClickOnARowFrontsItsWindowShowsItsTabAndTingesTheBox)
{
    std::ofstream(preferences()) << "{\n\t\"preferences\" : \t{\n\t\t\"kivatstartup\" : 1\n\t}\n}\n";
    const std::string file = tree.write("tabs.kivpat", kTabs);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "error: oops: bang")) << testing::PrintToString(kiv.console());
    ASSERT_TRUE(said(kiv, "hello: bang"));
    OnScreen patcher = window_titled("tabs", 100);
    ASSERT_NE(patcher.window, 0u);
    OnScreen s = window_titled("Kiv Console", 100, kivtest::kNoToolbars);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));
    const Pixels before = settled(patcher.area);
    int row = -1;
    ASSERT_TRUE(serve([&] { return (row = error_row_y(screenshot(*input, s.area))) >= 0; }, 20000));
    const int x = s.area.x + 60, y = s.area.y + row;
    input->move(x, y);
    EXPECT_TRUE(serve([&] {
        if (input->focused_window() == patcher.window)
            return true;
        input->click(1);
        input->click(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return input->focused_window() == patcher.window;
    }, 30000)) << "the patcher window in front";
    // The print's box is tinged for a moment: a blue rounded area around
    // it, gone once the window has settled.
    const auto bluish = [](const Pixels &shot) {
        long n = 0;
        for (uint32_t p : shot.argb) {
            const int r = (p >> 16) & 0xFF, b = p & 0xFF;
            n += b > r + 60 && b > 180;
        }
        return n;
    };
    long tinged = 0;
    serve([&] { return (tinged = std::max(tinged, bluish(screenshot(*input, patcher.area)))) > 3000; }, 3000);
    // The tab of the print's patcher shows: the window looks otherwise.
    const Pixels after = settled(patcher.area);
    EXPECT_GT(tinged - bluish(after), 2000) << "the box tinged: " << tinged << " against " << bluish(after);
    ASSERT_EQ(after.argb.size(), before.argb.size());
    long differ = 0;
    for (size_t i = 0; i < after.argb.size(); ++i)
        differ += after.argb[i] != before.argb[i];
    EXPECT_GT(differ, 500) << "the inner tab";
    write_png(after, screenshot_path("console_reveal_tab"));
}

const char *const kObtrusive = R"({"patcher": {"fileversion": 1, "rect": [40.0, 60.0, 400.0, 200.0], "boxes": [
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 80.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "obtrusive", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 80.0, 100.0, 22.0]}},
 {"box": {"id": "obj-3", "kivclass": "newobj", "text": "obtrusive outside", "numinlets": 1, "numoutlets": 0, "patching_rect": [140.0, 80.0, 140.0, 22.0]}},
 {"box": {"id": "obj-4", "kivclass": "newobj", "text": "print ready", "numinlets": 1, "numoutlets": 0, "patching_rect": [300.0, 80.0, 80.0, 22.0]}}],
 "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},
           {"patchline": {"source": ["obj-1", 0], "destination": ["obj-3", 0]}},
           {"patchline": {"source": ["obj-1", 0], "destination": ["obj-4", 0]}}]}})";

// An object's obtrusive error in a patcher shown in a window goes to the
// window's message bar and not to the console; without a patcher it is a
// console error.
TEST_F(ConsoleWindow, AnObtrusiveErrorShowsInTheMessageBarOrElseInTheConsole)
{
    bundle_in("obtrusive");
    const std::string file = tree.write("obtrusive.kivpat", kObtrusive);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "ready: bang")) << testing::PrintToString(kiv.console());
    EXPECT_TRUE(said(kiv, "error: trouble outside")) << testing::PrintToString(kiv.console());
    ASSERT_TRUE(said(kiv, "obtrusive: reported")) << testing::PrintToString(kiv.console());
    OnScreen s = window_titled("obtrusive", 200);
    ASSERT_NE(s.window, 0u);
    // The bar's top row in its gradient's first colour, over the canvas.
    const ScreenRect bar{s.canvas.x, s.canvas.y, s.canvas.width, 26};
    EXPECT_TRUE(serve([&] {
        const Pixels shot = screenshot(*input, bar);
        return shot.width > 0 && bar.width - pixels_unlike(part(shot, 0, 0, shot.width, 1), 0xFFFFF2B6, 2) >
                                     bar.width / 2;
    }, 30000)) << "no message bar";
    write_png(screenshot(*input, bar), screenshot_path("console_obtrusive_bar"));
    for (const std::string &line : kiv.console())
        EXPECT_EQ(line.find("trouble in the patcher"), std::string::npos) << line;
}

}  // namespace
}  // namespace kivtest
