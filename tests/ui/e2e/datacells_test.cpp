// Editable table cells in the built program on the test display, driven
// by real X input through the test bundle's [dvcells] (a table of one row
// whose client posts every message its cells send): a number dragged up
// 30 pixels in whole steps, a press on a digit of a fraction, typed values
// as atoms, one symbol or one string object, a filter stripping what it
// refuses from typed and pasted text, Escape sending nothing, a check box,
// an index menu and a unit menu chosen from their pop-ups by the keyboard,
// a slider with no begin or end, a choice list from its arrows or a held
// press, a "clear" button, a font menu closed by Escape, and a "choose"
// button whose file panel, cancelled, sends nothing and, answered, sends
// the file chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;

// The box stands at 20, 20 of the canvas and draws its table inside a
// margin of 1: its header, then the one row, its middle at 51; columns of
// 64 from the left: drag, frac, typed, symbol, string, filter, check,
// index, unit, slider, choice, clear, font, style, choose.
constexpr int kLeft = 21, kRowY = 51, kColumn = 64;
enum Column {
    kDrag, kFrac, kTyped, kSymbol, kString, kFilter, kCheck, kIndex, kUnit, kSlider, kChoice, kClear, kFont, kStyle, kChoose
};

class DataCellsOnScreen : public kivtest::ProgramOnScreen {
protected:
    static int column_x(int column) { return kLeft + column * kColumn; }
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    // The bundle's lines from the mark on, without the reads of values
    // unless asked for.
    std::vector<std::string> lines(kivtest::KivProcess &kiv, size_t mark, bool reads = false)
    {
        std::vector<std::string> out;
        const std::string prefix = "dvcells: ";
        for (size_t i = mark; i < kiv.console().size(); ++i) {
            const std::string &line = kiv.console()[i];
            if (line.rfind(prefix, 0) != 0)
                continue;
            const std::string rest = line.substr(prefix.size());
            if (reads || rest.rfind("get ", 0) != 0)
                out.push_back(rest);
        }
        return out;
    }
    // Waits until the bundle has posted the line since the mark.
    bool posts(kivtest::KivProcess &kiv, size_t mark, const std::string &line)
    {
        return serve([&] {
            const std::vector<std::string> now = lines(kiv, mark);
            return std::find(now.begin(), now.end(), line) != now.end();
        }, 30000);
    }
    // Whether the cell's editor is open: its ground differs from the row's
    // beside it.
    bool editor_open(const OnScreen &s, int column)
    {
        const Pixels now = kivtest::screenshot(*input, s.canvas);
        const int x = column_x(column) + kColumn - 6;
        return now.width == s.canvas.width &&
               now.argb[size_t(kRowY) * now.width + x] != now.argb[size_t(kRowY) * now.width + x + kColumn];
    }
    // Clicks the cell until a menu shows below it (a click that comes as
    // the last menu goes is not the cell's), within 20 s.
    bool open_menu(const OnScreen &s, const Pixels &before, int column, int dx)
    {
        auto clicked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        return serve([&] {
            if (menu_below(s, before, column, dx))
                return true;
            if (std::chrono::steady_clock::now() - clicked > std::chrono::seconds(2)) {
                at_cell(s, column, dx);
                input->click(1);
                clicked = std::chrono::steady_clock::now();
            }
            return false;
        }, 20000);
    }
    // Whether a pop-up menu covers the rows below the cell's, from dx in.
    bool menu_below(const OnScreen &s, const Pixels &before, int column, int dx)
    {
        const Pixels now = kivtest::screenshot(*input, s.canvas);
        const int x = column_x(column) + dx;
        return now.width == before.width &&
               kivtest::pixels_unlike(kivtest::part(now, x, kRowY + 14, 24, 20),
                                      before.argb[size_t(kRowY + 20) * before.width + x], 30) > 20;
    }
    void at_cell(const OnScreen &s, int column, int dx = 20)
    {
        input->move(s.canvas.x + column_x(column) + dx, s.canvas.y + kRowY);
    }
    // Clicks the cell's button until the program's Open panel shows; the
    // panel, its file box given the keyboard.
    OnScreen open_panel(const OnScreen &s, int column)
    {
        at_cell(s, column, 30);
        input->click(1);
        OnScreen panel = window_titled("Open", 100, kivtest::kNoToolbars);
        EXPECT_NE(panel.window, 0u) << "no Open panel";
        if (!panel.window)
            return panel;
        EXPECT_TRUE(focus(panel));
        const kivtest::ScreenRect box = file_box(panel);
        const Pixels before = kivtest::screenshot(*input, box);
        input->move(box.x + 150, box.y + 9);
        input->click(1);
        EXPECT_TRUE(serve([&] { return kivtest::screenshot(*input, box).argb != before.argb; }, 10000))
            << "the file box takes the keyboard";
        return panel;
    }
    static kivtest::ScreenRect file_box(const OnScreen &panel)
    {
        return {panel.area.x + 60, panel.area.y + panel.area.height - 72, 300, 18};
    }
    // Opens the cell's editor by a double click and types the text, then
    // the key.
    void type_into(const OnScreen &s, int column, const std::string &text, const std::string &key)
    {
        // The editor opens from the toolkit's double-click handling; a
        // double click that comes as the last editor goes is asked again.
        auto clicked = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        const bool opened = serve([&] {
            if (editor_open(s, column))
                return true;
            if (std::chrono::steady_clock::now() - clicked > std::chrono::seconds(2)) {
                at_cell(s, column);
                input->click(1);
                input->click(1);
                clicked = std::chrono::steady_clock::now();
            }
            return false;
        }, 20000);
        EXPECT_TRUE(opened) << "no editor in column " << column;
        input->type(text);
        input->key(key);
    }
};

TEST_F(DataCellsOnScreen, DragsPressesTypingAndMenusReachTheClient)
{
    bundle_in("dvcells");
    const std::string file = copy_in(kivtest::e2e_document("dvcells.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("dvcells", 300);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    const Pixels shown = settled(s.canvas);
    kivtest::write_png(shown, kivtest::screenshot_path("e2e_datacells_shown"));
    ASSERT_TRUE(focus(s));

    // "7" dragged up 30 pixels, one pixel an event: 30 values, each read
    // back, from 8 to 37 between one begin and one end, and the pointer
    // back where it was pressed.
    size_t mark = kiv.console().size();
    const int pressX = s.canvas.x + column_x(kDrag) + 6, pressY = s.canvas.y + kRowY;
    input->move(pressX, pressY);
    input->press(1);
    ASSERT_TRUE(posts(kiv, mark, "begin drag")) << console_of(kiv);
    // Each pixel waits for its value, so that the server does not fold the
    // moves into fewer events.
    for (int d = 1; d <= 30; ++d) {
        input->move(pressX, pressY - d);
        ASSERT_TRUE(posts(kiv, mark, "value drag L" + std::to_string(7 + d))) << d << "\n" << console_of(kiv);
    }
    input->release(1);
    ASSERT_TRUE(posts(kiv, mark, "end drag")) << console_of(kiv);
    {
        // The drag column's own lines: each value is read back before the
        // next (the other columns' reads are the row's refresh).
        std::vector<std::string> all;
        for (const std::string &line : lines(kiv, mark, true))
            if (line.rfind("get ", 0) != 0 || line == "get drag")
                all.push_back(line);
        std::vector<std::string> values;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind("value drag ", 0) == 0) {
                values.push_back(all[i]);
                ASSERT_LT(i + 1, all.size());
                EXPECT_EQ(all[i + 1], "get drag") << "each value is read back";
            }
        ASSERT_EQ(values.size(), 30u) << testing::PrintToString(all);
        EXPECT_EQ(values.front(), "value drag L8");
        EXPECT_EQ(values.back(), "value drag L37");
        const std::vector<std::string> sent = lines(kiv, mark);
        EXPECT_EQ(sent.front(), "selected drag");
        EXPECT_EQ(sent[1], "begin drag");
        EXPECT_EQ(sent.back(), "end drag");
    }
    EXPECT_TRUE(serve([&] { return input->pointer() == kivtest::ScreenPoint{pressX, pressY}; }, 20000))
        << "the pointer is at " << input->pointer().x << ", " << input->pointer().y;

    // A press on the middle of the "5" of "1.25", found on the screen (the
    // last run of dark columns of the cell), steps by 0.05.
    int first = -1, last = -1, fiveStart = -1;
    {
        auto dark = [&](int x) {
            for (int y = kRowY - 6; y <= kRowY + 6; ++y) {
                const uint32_t c = shown.argb[size_t(y) * shown.width + x];
                if (((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff) < 3 * 110)
                    return true;
            }
            return false;
        };
        bool was = false;
        for (int x = column_x(kFrac) + 1; x < column_x(kFrac) + kColumn - 2; ++x) {
            const bool now = dark(x);
            if (now && !was)
                fiveStart = x;
            if (now) {
                first = first < 0 ? x : first;
                last = x;
            }
            was = now;
        }
    }
    ASSERT_GT(last, first) << "no text in the fraction's cell";
    mark = kiv.console().size();
    const int onFive = s.canvas.x + (fiveStart + last) / 2;
    input->move(onFive, pressY);
    input->press(1);
    input->move(onFive, pressY - 1);
    input->release(1);
    ASSERT_TRUE(posts(kiv, mark, "end frac")) << console_of(kiv);
    EXPECT_EQ(lines(kiv, mark), (std::vector<std::string>{"selected frac", "begin frac", "value frac F1.3", "end frac"}));

    // Typed "12 34" and Return: two longs; one symbol with 0x1; one string
    // object with 0x4000. The filter refuses "/" and ":".
    struct Typed {
        int column;
        const char *name;
        const char *text;
        const char *value;
    };
    const Typed typed[] = {
        {kTyped, "typed", "12 34", "value typed L12 L34"},
        {kSymbol, "symbol", "12 34", "value symbol S12 34"},
        {kString, "string", "12 34", "value string T12 34"},
        {kFilter, "filter", "a/b:c", "value filter Sabc"},
    };
    for (const Typed &t : typed) {
        mark = kiv.console().size();
        type_into(s, t.column, t.text, "Return");
        EXPECT_TRUE(posts(kiv, mark, t.value)) << t.value << "\n" << testing::PrintToString(lines(kiv, mark));
        // The edit's end is posted after its value, on a slow run a while after.
        EXPECT_TRUE(posts(kiv, mark, std::string("end ") + t.name)) << testing::PrintToString(lines(kiv, mark));
        const std::vector<std::string> sent = lines(kiv, mark);
        const auto value = std::find(sent.begin(), sent.end(), t.value);
        ASSERT_NE(value, sent.end());
        ASSERT_TRUE(value != sent.begin() && value + 1 != sent.end()) << testing::PrintToString(sent);
        EXPECT_EQ(*(value - 1), std::string("begin ") + t.name);
        EXPECT_EQ(*(value + 1), std::string("end ") + t.name);
    }

    // Pasted text is filtered too: "x/y:z" copied from another cell's
    // editor (then discarded) and pasted over the filter cell's text.
    mark = kiv.console().size();
    type_into(s, kSymbol, "x/y:z", "ctrl+a");
    input->key("ctrl+c");
    input->key("Escape");
    EXPECT_TRUE(serve([&] { return !editor_open(s, kSymbol); }, 20000)) << "the editor stayed open";
    type_into(s, kFilter, "", "ctrl+a");
    input->key("ctrl+v");
    input->key("Return");
    EXPECT_TRUE(posts(kiv, mark, "value filter Sxyz")) << testing::PrintToString(lines(kiv, mark));
    for (const std::string &line : lines(kiv, mark))
        EXPECT_EQ(line.rfind("value symbol", 0), std::string::npos) << "Escape sent " << line;

    // Escape discards: nothing is sent before the check box's click that
    // follows, which logs begin, 1, end and then "selected".
    mark = kiv.console().size();
    type_into(s, kTyped, "99", "Escape");
    EXPECT_TRUE(serve([&] { return !editor_open(s, kTyped); }, 20000)) << "the editor stayed open";
    at_cell(s, kCheck, 10);
    input->click(1);
    ASSERT_TRUE(posts(kiv, mark, "selected check")) << console_of(kiv);
    {
        std::vector<std::string> sent = lines(kiv, mark);
        sent.erase(std::remove(sent.begin(), sent.end(), "selected typed"), sent.end());
        EXPECT_EQ(sent, (std::vector<std::string>{"begin check", "value check L1", "end check", "selected check"}));
    }

    // The index menu opens with its current item over the cell; two steps
    // down and Return send the index 2. The unit menu: one step down to
    // "kHz" sends the number and the unit.
    mark = kiv.console().size();
    ASSERT_TRUE(open_menu(s, shown, kIndex, 20)) << "no menu";
    input->key("Down");
    input->key("Down");
    input->key("Return");
    EXPECT_TRUE(posts(kiv, mark, "value index L2")) << console_of(kiv);
    EXPECT_TRUE(serve([&] { return !menu_below(s, shown, kIndex, 20); }, 20000)) << "the menu stayed";

    mark = kiv.console().size();
    // The unit's arrows stand at w + 12 of the cell, w = min(0.6 × 64, 60).
    ASSERT_TRUE(open_menu(s, shown, kUnit, 38 + 12 + 3)) << "no menu";
    input->key("Down");
    input->key("Return");
    EXPECT_TRUE(posts(kiv, mark, "value unit L440 SkHz")) << console_of(kiv);
    // Its end, which a slow run posts a while after, before the next mark.
    EXPECT_TRUE(posts(kiv, mark, "end unit")) << console_of(kiv);

    // The slider sends every move, with no begin or end.
    mark = kiv.console().size();
    const int sliderX = s.canvas.x + column_x(kSlider) + kColumn / 2, sliderY = s.canvas.y + kRowY;
    input->move(sliderX, sliderY);
    input->press(1);
    for (int dx = 3; dx <= 12; dx += 3)
        input->move(sliderX + dx, sliderY);
    input->release(1);
    EXPECT_TRUE(serve([&] {
        const std::vector<std::string> now = lines(kiv, mark);
        return std::any_of(now.begin(), now.end(),
                           [](const std::string &l) { return l.rfind("value slider F", 0) == 0; });
    }, 30000)) << testing::PrintToString(lines(kiv, mark));
    for (const std::string &line : lines(kiv, mark))
        EXPECT_TRUE(line.rfind("value slider F", 0) == 0 || line == "selected slider") << line;

    // The choice list from its arrows: one step down from the current
    // "red" and Return send "green" between begin and end.
    mark = kiv.console().size();
    ASSERT_TRUE(open_menu(s, shown, kChoice, 6)) << "no choice list";
    input->key("Down");
    input->key("Return");
    EXPECT_TRUE(posts(kiv, mark, "end choice")) << testing::PrintToString(lines(kiv, mark));
    {
        std::vector<std::string> sent = lines(kiv, mark);
        sent.erase(std::remove(sent.begin(), sent.end(), "selected choice"), sent.end());
        // The slider's last moves may be posted after the mark on a slow run.
        sent.erase(std::remove_if(sent.begin(), sent.end(),
                                  [](const std::string &l) { return l.rfind("value slider F", 0) == 0; }),
                   sent.end());
        EXPECT_EQ(sent, (std::vector<std::string>{"begin choice", "value choice Sgreen", "end choice"}));
    }
    // A press held on its text opens the list too, the current item over
    // the cell, so the release picks it.
    mark = kiv.console().size();
    at_cell(s, kChoice, 29);
    input->press(1);
    EXPECT_TRUE(serve([&] { return menu_below(s, shown, kChoice, 6); }, 20000)) << "no choice list";
    // The held hand stirs on the item before it lets go, as a hand does:
    // a release the menu took before it saw the pointer over any item (a
    // loaded run shows the list late) picks nothing.
    // The menu takes the release of the press that opened it only once it
    // has been up a quarter of a second (so a click that opens it leaves it
    // open): a hand holds longer, and the list was up at least since seen.
    const auto seen = std::chrono::steady_clock::now();
    const Pixels listed = kivtest::screenshot(*input, s.canvas);
    at_cell(s, kChoice, 30);
    serve([&] { return kivtest::screenshot(*input, s.canvas).argb != listed.argb; }, 3000);
    serve([&] { return std::chrono::steady_clock::now() - seen > std::chrono::milliseconds(400); }, 3000);
    input->release(1);
    EXPECT_TRUE(posts(kiv, mark, "value choice Sred")) << testing::PrintToString(lines(kiv, mark));
    // Its end too, before the next step's mark: on a slow run it came after.
    EXPECT_TRUE(posts(kiv, mark, "end choice")) << testing::PrintToString(lines(kiv, mark));

    // The "clear" button empties the text: a value of no atoms.
    mark = kiv.console().size();
    at_cell(s, kClear, 30);
    input->click(1);
    EXPECT_TRUE(posts(kiv, mark, "end clear")) << testing::PrintToString(lines(kiv, mark));
    EXPECT_EQ(lines(kiv, mark), (std::vector<std::string>{"begin clear", "value clear", "end clear"}));

    // The font menu opens ("Show Fonts"; no recent fonts yet) and Escape
    // closes it sending nothing.
    mark = kiv.console().size();
    ASSERT_TRUE(open_menu(s, shown, kFont, 20)) << "no font menu";
    input->key("Escape");
    EXPECT_TRUE(serve([&] { return !menu_below(s, shown, kFont, 20); }, 20000)) << "the menu stayed";
    for (const std::string &line : lines(kiv, mark))
        EXPECT_EQ(line.rfind("value", 0), std::string::npos) << line;

    // The "choose" button opens the program's Open panel; Escape there
    // cancels it, and the cell's value stays as it was: nothing is sent.
    mark = kiv.console().size();
    {
        const OnScreen panel = open_panel(s, kChoose);
        ASSERT_NE(panel.window, 0u) << console_of(kiv);
        kivtest::write_png(kivtest::screenshot(*input, panel.area), kivtest::screenshot_path("e2e_datacells_panel"));
        input->key("Escape");
        ASSERT_TRUE(serve([&] { return input->windows_named("Open").empty(); }, 20000)) << "the panel stays open";
    }
    // The click after the panel is the next one's: what the cell sent by
    // then is all the cancelled panel sent.
    const std::vector<std::string> cancelled = lines(kiv, mark);
    for (const std::string &line : cancelled)
        EXPECT_TRUE(line.rfind("value", 0) != 0 && line.rfind("begin", 0) != 0 && line.rfind("end", 0) != 0)
            << "a cancelled panel sent " << line;

    // Answered with a file's full name, the panel sets the cell to the
    // file's full path name (its folder is on no search path; the name
    // carries the volume, as every full path name does) as one edit.
    std::filesystem::create_directories(tree.path("picked"));
    const std::string chosen = tree.write("picked/chosen.txt", "chosen\n");
    mark = kiv.console().size();
    {
        const OnScreen panel = open_panel(s, kChoose);
        ASSERT_NE(panel.window, 0u) << console_of(kiv);
        const kivtest::ScreenRect box = file_box(panel);
        const Pixels before = kivtest::screenshot(*input, box);
        input->key("ctrl+a");
        input->type(chosen);
        EXPECT_TRUE(serve([&] { return kivtest::screenshot(*input, box).argb != before.argb; }, 10000))
            << "the name is typed";
        kivtest::write_png(kivtest::screenshot(*input, panel.area), kivtest::screenshot_path("e2e_datacells_chosen"));
        // The panel's action button, at its bottom right.
        input->move(panel.area.x + panel.area.width - 53, panel.area.y + panel.area.height - 24);
        input->click(1);
        ASSERT_TRUE(serve([&] { return input->windows_named("Open").empty(); }, 20000)) << "the panel stays open";
    }
    EXPECT_TRUE(posts(kiv, mark, "end choose")) << testing::PrintToString(lines(kiv, mark));
    {
        std::vector<std::string> sent = lines(kiv, mark);
        sent.erase(std::remove(sent.begin(), sent.end(), "selected choose"), sent.end());
        EXPECT_EQ(sent, (std::vector<std::string>{"begin choose", "value choose SLinux:" + chosen, "end choose"}));
    }
    kivtest::write_png(kivtest::screenshot(*input, s.canvas), kivtest::screenshot_path("e2e_datacells_done"));

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
