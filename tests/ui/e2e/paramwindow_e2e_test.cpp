// The Parameter Objects window in the running program, opened by the
// window probe on the hub of its patcher's dials and worked with real X
// input: it stands at 50, 100 with 1050 x 300 when no state file exists; a
// Name typed into a row becomes the dial's long name; "Hidden" chosen in
// Visibility sends the code 2 and Ctrl+Z in the patcher restores it; a
// search for "gain" leaves "Gain" out; and the rectangle the window was
// closed at is where it opens in the next run; "Reveal in Patcher" brings
// the patcher's window forward with the dial's box shown. The state file's columns
// come back in their order with their sort, a column hidden from the
// header's menu is written at once, and closing writes them as shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

// One dial box with its parameter's long name.
std::string dial(int n, const char *name)
{
    return " {\"box\": {\"id\": \"obj-" + std::to_string(n) +
           "\", \"kivclass\": \"newobj\", \"text\": \"paramdial\", \"numinlets\": 1, \"numoutlets\": 0,"
           " \"patching_rect\": [20.0, " + std::to_string(20 + 30 * n) +
           ".0, 80.0, 22.0], \"saved_attribute_attributes\": {\"valueof\": {\"parameter_longname\": \"" + name +
           "\"}}, \"saved_object_attributes\": {\"parameter_enable\": 1}}},\n";
}

std::string document(const std::string &rect = "600.0, 450.0, 300.0, 200.0")
{
    return "{\"patcher\": {\"fileversion\": 1, \"rect\": [" + rect + "], \"boxes\": [\n" +
           dial(1, "Gain") + dial(2, "cutoff") + dial(3, "gainfine") +
           " {\"box\": {\"id\": \"obj-9\", \"kivclass\": \"newobj\", \"text\": \"winprobe params\", \"numinlets\": 1,"
           " \"numoutlets\": 0, \"patching_rect\": [150.0, 20.0, 120.0, 22.0]}}],\n \"lines\": []}}\n";
}

// The window's canvas, its toolbar below it; its rows 18 high under a
// header, the first row's middle 31 down the canvas.
constexpr kivtest::FrameRoom kParamFrame{0, 0, 0, 34};
constexpr int kToolX = 10, kNameX = 110, kVisibilityX = 640;
int row_y(int r) { return 31 + 18 * r; }

// The darkest channel sum in the pixels: text shows as its darkest.
int darkest(const kivtest::Pixels &p)
{
    int least = 3 * 255;
    for (uint32_t v : p.argb)
        least = std::min(least, int(((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255)));
    return least;
}

class ParamWindowOnScreen : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv) { return testing::PrintToString(kiv.console()); }
    std::string state_file() { return tree.path("home/.local/share/Vantrel/Kiv 8/Settings/parameter_window.json"); }
    kivtest::ScreenRect cell(const OnScreen &s, int x, int r) { return {s.canvas.x + x - 40, s.canvas.y + row_y(r) - 7, 80, 14}; }
    bool has_text(const OnScreen &s, int x, int r) { return darkest(kivtest::screenshot(*input, cell(s, x, r))) < 300; }
    // Clicks the cell until it is drawn anew (a first click may only give
    // the window the focus).
    bool click_changing(const OnScreen &s, int x, int r)
    {
        const kivtest::Pixels before = kivtest::screenshot(*input, cell(s, x, r));
        for (int attempt = 0; attempt < 3; ++attempt) {
            input->move(s.canvas.x + x, s.canvas.y + row_y(r));
            input->click();
            if (serve([&] { return kivtest::screenshot(*input, cell(s, x, r)).argb != before.argb; }, 5000))
                return true;
        }
        return false;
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
    // Waits until the program has said the line that many times.
    bool said_times(kivtest::KivProcess &kiv, const std::string &line, long times)
    {
        return serve([&] { return std::count(kiv.console().begin(), kiv.console().end(), line) >= times; });
    }
    kivtest::KivProcess &run_document(const std::string &rect = "600.0, 450.0, 300.0, 200.0")
    {
        bundle_in("winprobe");
        bundle_in("paramdial");
        tree.write("pw.kivpat", document(rect));
        return start({"--write", "--run-for=600000", tree.path("pw.kivpat")});
    }
};

TEST_F(ParamWindowOnScreen, EditsSearchAndTheStateFileAcrossTwoRuns)
{
    std::filesystem::remove(state_file());
    kivtest::KivProcess &kiv = run_document();
    ASSERT_TRUE(said(kiv, "winprobe: params gainfine/0 cutoff/0 Gain/0")) << console_of(kiv);
    OnScreen s = window_titled("Parameter Objects in pw", 300, kParamFrame);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    // With no state file: the canvas at 50, 100 with 1050 x 300.
    canvas_placed_at(s, 50, 100);
    EXPECT_EQ(s.canvas.x, 50);
    EXPECT_EQ(s.canvas.y, 100);
    EXPECT_EQ(s.area.width, 1050);
    EXPECT_EQ(s.area.height, 300 + kParamFrame.bottom);
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_paramwindow_opened"));
    ASSERT_TRUE(focus(s));

    // "Hidden", the menu's third item, in the second row's Visibility.
    input->move(s.canvas.x + kVisibilityX, s.canvas.y + row_y(1));
    input->click();
    const unsigned long menu = menu_window();
    ASSERT_NE(menu, 0u) << "the visibility menu opens";
    const kivtest::ScreenRect m = input->geometry(menu);
    input->move(m.x + 30, m.y + 8 + 2 * 16);
    input->click();
    ASSERT_TRUE(said(kiv, "winprobe: params gainfine/0 cutoff/2 Gain/0")) << console_of(kiv);
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_paramwindow_hidden"));

    // Ctrl+Z in the patcher's window takes the visibility back.
    OnScreen doc = window_titled("pw", 200);
    ASSERT_NE(doc.window, 0u);
    ASSERT_TRUE(focus(doc));
    input->key("ctrl+z");
    ASSERT_TRUE(said_times(kiv, "winprobe: params gainfine/0 cutoff/0 Gain/0", 2)) << console_of(kiv);

    // A Name typed into the first row (Gain) becomes its long name: the
    // row chosen first, a double click then opens the editor.
    ASSERT_TRUE(focus(s));
    ASSERT_TRUE(click_changing(s, kNameX, 0));
    const kivtest::Pixels chosen = kivtest::screenshot(*input, cell(s, kNameX, 0));
    input->double_click();
    ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, cell(s, kNameX, 0)).argb != chosen.argb; }, 10000));
    input->key("ctrl+a");
    input->type("Volume");
    input->key("Return");
    ASSERT_TRUE(said(kiv, "winprobe: params gainfine/0 cutoff/0 Volume/0")) << console_of(kiv);

    // The search is case-sensitive: "gain" keeps gainfine alone.
    ASSERT_TRUE(has_text(s, kNameX, 1));
    // The field is typed into once it shows it has the focus.
    const kivtest::ScreenRect field{s.area.x + s.area.width - 190, s.area.y + s.area.height - 27, 180, 20};
    const kivtest::Pixels unfocused = kivtest::screenshot(*input, field);
    input->move(field.x + 100, field.y + 10);
    input->click();
    ASSERT_TRUE(serve([&] { return kivtest::screenshot(*input, field).argb != unfocused.argb; }, 10000));
    input->type("gain");
    input->key("Return");
    EXPECT_TRUE(serve([&] { return !has_text(s, kNameX, 1); }, 20000)) << "one row is left";
    EXPECT_TRUE(has_text(s, kNameX, 0));
    kivtest::write_png(kivtest::screenshot(*input, s.area), kivtest::screenshot_path("e2e_paramwindow_searched"));

    // Moved and closed: the state file is written, and the next run's
    // window opens where this one was.
    input->move_window(s.window, 120, 220);
    ASSERT_TRUE(serve([&] {
        const kivtest::ScreenRect now = input->geometry(s.window);
        return std::abs(now.x - 120) <= 4 && now.y >= 220 && now.y <= 260;
    }, 10000));
    const kivtest::ScreenRect moved = input->geometry(s.window);
    input->close_window(s.window);
    ASSERT_TRUE(serve([&] { return kivtest::read_file(state_file()).find("\"rect\"") != std::string::npos; }, 20000))
        << kivtest::read_file(state_file());
    kiv.signal(SIGKILL);
    kiv.finish(30000);
    programs.clear();
    serve([&] { return input->windows_named("Parameter Objects in pw").empty(); }, 20000);

    kivtest::KivProcess &again = start({"--write", "--run-for=600000", tree.path("pw.kivpat")});
    ASSERT_TRUE(said(again, "winprobe: params gainfine/0 cutoff/0 Gain/0")) << console_of(again);
    OnScreen back = window_titled("Parameter Objects in pw", 300, kParamFrame);
    ASSERT_NE(back.window, 0u) << console_of(again);
    kivtest::ScreenRect at = input->geometry(back.window);
    serve([&] {
        at = input->geometry(back.window);
        return at.x == moved.x && at.y == moved.y;
    }, 20000);
    EXPECT_EQ(at.x, moved.x) << kivtest::read_file(state_file());
    EXPECT_EQ(at.y, moved.y);
    EXPECT_EQ(at.width, moved.width);
    EXPECT_EQ(at.height, moved.height);
    again.signal(SIGKILL);
    again.finish(30000);
}

// Where a text stands in the state file (npos: nowhere).
size_t at(const std::string &text, const std::string &name) { return text.find("\"" + name + "\""); }

TEST_F(ParamWindowOnScreen, TheStateFilesColumnsOrderAndSortComeBackAndAHiddenColumnIsKept)
{
    tree.write("home/.local/share/Vantrel/Kiv 8/Settings/parameter_window.json",
               R"({"rect": [60, 120, 900, 260], "state": {"columns": [{"name": "tool", "width": 21},
                   {"name": "parameter_longname", "width": 150}, {"name": "parameter_order", "width": 40},
                   {"name": "parameter_range", "width": 80}, {"name": "parameter_maxval", "width": 100}],
                   "sortcolumn": "parameter_longname", "sortdirection": 0}})");
    kivtest::KivProcess &kiv = run_document();
    ASSERT_TRUE(said(kiv, "winprobe: params gainfine/0 cutoff/0 Gain/0")) << console_of(kiv);
    OnScreen s = window_titled("Parameter Objects in pw", 260, kParamFrame);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    canvas_placed_at(s, 60, 120);
    EXPECT_EQ(s.canvas.x, 60);
    EXPECT_EQ(s.canvas.y, 120);
    EXPECT_EQ(s.area.width, 900);
    kivtest::write_png(settled(s.area), kivtest::screenshot_path("e2e_paramwindow_restored"));
    ASSERT_TRUE(focus(s));

    // The header's menu lists the columns that can be hidden in the
    // header's order: "#", then "Range". Range unticked is written at once.
    input->move(s.canvas.x + 400, s.canvas.y + 10);
    input->click(3);
    const unsigned long menu = menu_window();
    ASSERT_NE(menu, 0u) << "the header's menu opens";
    const kivtest::ScreenRect m = input->geometry(menu);
    kivtest::write_png(kivtest::screenshot(*input, m), kivtest::screenshot_path("e2e_paramwindow_headermenu"));
    input->move(m.x + 40, m.y + 62 + 21);
    input->click();
    std::string written;
    EXPECT_TRUE(serve([&] {
        written = kivtest::read_file(state_file());
        return at(written, "parameter_order") != std::string::npos && at(written, "parameter_range") == std::string::npos;
    }, 20000)) << written;

    // Closed: the columns as shown, in their order, with the sort.
    input->close_window(s.window);
    ASSERT_TRUE(serve([&] { return input->windows_named("Parameter Objects in pw").empty(); }, 20000));
    ASSERT_TRUE(serve([&] {
        written = kivtest::read_file(state_file());
        return at(written, "rect") != std::string::npos && at(written, "parameter_range") == std::string::npos;
    }, 20000)) << written;
    const size_t tool = at(written, "tool"), name = at(written, "parameter_longname"),
                 order = at(written, "parameter_order"), value = at(written, "parameter_maxval");
    EXPECT_LT(tool, name) << written;
    EXPECT_LT(name, order) << written;
    EXPECT_LT(order, value) << written;
    EXPECT_NE(value, std::string::npos) << written;
    EXPECT_EQ(at(written, "parameter_shortname"), std::string::npos) << "hidden columns stay hidden\n" << written;
    EXPECT_NE(written.find("\"sortcolumn\" : \"parameter_longname\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"sortdirection\" : 0"), std::string::npos) << written;
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

// The tool column's "Reveal in Patcher" on the row of Gain (the dial at
// 20, 50 of the patcher) brings the patcher's window, which the
// Parameter Objects window stood over, to the front, and shows the box
// there tinged, where it was drawn plain.
TEST_F(ParamWindowOnScreen, RevealInPatcherFrontsThePatcherAndShowsTheBox)
{
    std::filesystem::remove(state_file());
    kivtest::KivProcess &kiv = run_document("200.0, 150.0, 300.0, 200.0");
    ASSERT_TRUE(said(kiv, "winprobe: params gainfine/0 cutoff/0 Gain/0")) << console_of(kiv);
    OnScreen doc = window_titled("pw", 200);
    ASSERT_NE(doc.window, 0u) << console_of(kiv);
    OnScreen s = window_titled("Parameter Objects in pw", 300, kParamFrame);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    canvas_placed_at(s, 50, 100);
    // The dial's box, in the part of the patcher's canvas the window
    // covers.
    const kivtest::ScreenRect box{doc.canvas.x + 20, doc.canvas.y + 50, 80, 22};
    ASSERT_LT(box.y + box.height, s.canvas.y + s.canvas.height);
    input->move(box.x + 40, box.y + 11);
    ASSERT_TRUE(serve([&] { return input->window_under_pointer() != 0; }));
    const unsigned long over = input->window_under_pointer();
    ASSERT_TRUE(focus(s));
    const kivtest::Pixels covered = kivtest::screenshot(*input, box);

    // The tool cell of the first row, Gain's, then the menu's first item.
    ASSERT_TRUE(has_text(s, kNameX, 0));
    unsigned long menu = 0;
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
        input->move(s.canvas.x + kToolX, s.canvas.y + row_y(0));
        input->click();
        menu = menu_window();
    }
    ASSERT_NE(menu, 0u) << "the tool menu opens";
    const kivtest::ScreenRect m = input->geometry(menu);
    kivtest::write_png(kivtest::screenshot(*input, m), kivtest::screenshot_path("e2e_paramwindow_toolmenu"));
    input->move(m.x + 30, m.y + 8);
    input->click();
    ASSERT_TRUE(serve([&] { return input->windows_named("menu").empty(); }, 10000));

    // The patcher's window is the active one and stands over the other.
    EXPECT_TRUE(serve([&] { return input->active_window() == doc.window; }, 20000))
        << input->active_window() << " not " << doc.window;
    EXPECT_TRUE(serve([&] {
        input->move(box.x + 40, box.y + 11);
        return input->window_under_pointer() != over;
    }, 20000)) << "the patcher's window is still covered";
    // Its box shows tinged, unlike the plain box below it (cutoff's), drawn
    // as Gain's was.
    const kivtest::ScreenRect plain{box.x, box.y + 30, box.width, box.height};
    kivtest::Pixels shown, other;
    EXPECT_TRUE(serve([&] {
        shown = kivtest::screenshot(*input, box);
        other = kivtest::screenshot(*input, plain);
        return shown.argb != covered.argb && shown.argb != other.argb;
    }, 20000)) << "the box is not shown revealed";
    kivtest::write_png(kivtest::screenshot(*input, doc.area), kivtest::screenshot_path("e2e_paramwindow_revealed"));
    kiv.signal(SIGKILL);
    kiv.finish(30000);
}

}  // namespace
