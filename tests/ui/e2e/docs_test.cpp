// Documentation in the program on the display: a markup box draws its link
// in the link colour, underlined, and a click on it sends the link's
// message; a markup text that does not parse is reported with its line;
// the clue window opens, closing it by hand turns it off for the next
// start, and quitting with it open keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace kivtest {
namespace {

const char *const kMarkupDocument = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 1, "boxes": [
 {"box": {"id": "obj-1", "kivclass": "markup", "patching_rect": [20.0, 20.0, 300.0, 40.0], "fontsize": 16.0, "text": "one <b>two</b> <a href=\"open 3\">three</a>"}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "print", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 240.0, 60.0, 22.0]}},
 {"box": {"id": "obj-3", "kivclass": "markup", "patching_rect": [200.0, 180.0, 150.0, 30.0], "text": "one <br> two"}}],
 "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})";

// The smallest rectangle of the pixels within 2/255 of the colour.
ScreenRect pixels_of(const Pixels &p, uint32_t colour)
{
    int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
    const ImageView view = p.view();
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (pixels_unlike(part(p, x, y, 1, 1), colour, 2) == 0) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    (void)view;
    return x1 < 0 ? ScreenRect{} : ScreenRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The longest run of pixels of the colour in one row of the area.
int longest_row(const Pixels &p, const ScreenRect &in, uint32_t colour)
{
    int best = 0;
    for (int y = in.y; y < in.y + in.height; y++) {
        int run = 0;
        for (int x = in.x; x < in.x + in.width; x++) {
            run = pixels_unlike(part(p, x, y, 1, 1), colour, 2) == 0 ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

bool holds_line(const KivProcess &kiv, const std::string &start)
{
    return std::any_of(kiv.console().begin(), kiv.console().end(),
                       [&](const std::string &l) { return l.rfind(start, 0) == 0; });
}

class Documentation : public ProgramOnScreen {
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

TEST_F(Documentation, AMarkupLinkIsDrawnUnderlinedInTheLinkColourAndAClickSendsItsMessage)
{
    const std::string file = tree.write("marked.kivpat", kMarkupDocument);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("marked", 300);
    ASSERT_NE(s.window, 0u);
    // The box holding a text with an unclosed line break says so when it
    // lays the text out in its view.
    EXPECT_TRUE(serve([&] { return holds_line(kiv, "error: markup: parsing error at line 1: "); }, 30000))
        << testing::PrintToString(kiv.console());
    EXPECT_TRUE(holds_line(kiv, "markup: text: <foo>one <br> two</foo>")) << testing::PrintToString(kiv.console());

    const ScreenRect box{s.canvas.x + 20, s.canvas.y + 20, 300, 40};
    ScreenRect blue;
    Pixels shot;
    ASSERT_TRUE(serve([&] {
        shot = screenshot(*input, box);
        blue = pixels_of(shot, 0xFF0000FF);
        return blue.width > 20;
    }, 30000)) << "no link drawn in 0 0 1";
    write_png(shot, screenshot_path("e2e_markup_link"));
    EXPECT_GE(longest_row(shot, blue, 0xFF0000FF), blue.width - 2) << "the link's underline spans it";
    EXPECT_GT(blue.x, 40) << "the link is the third word";

    ASSERT_TRUE(focus(s));
    input->move(box.x + blue.x + blue.width / 2, box.y + blue.y + blue.height / 2);
    input->click(1);
    EXPECT_TRUE(serve([&] { return holds_line(kiv, "print: open 3"); }, 30000))
        << testing::PrintToString(kiv.console());
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << testing::PrintToString(kiv.log());
}

TEST_F(Documentation, TheClueWindowOpensByItsKeyAndRemembersHowItWasClosed)
{
    const std::string file = tree.write("clued.kivpat", kMarkupDocument);
    {
        KivProcess &kiv = start({"--write", "--run-for=600000", file});
        OnScreen s = window_titled("clued", 300);
        ASSERT_NE(s.window, 0u);
        ASSERT_TRUE(focus(s));
        unsigned long clue = 0;
        ASSERT_TRUE(serve([&] {
            input->key("ctrl+shift+k");
            const auto named = input->windows_named("Clue");
            clue = named.size() == 1 && input->viewable(named[0]) ? named[0] : 0;
            return clue != 0;
        }, 30000)) << "Window > Clue Window opens the window";
        input->close_window(clue);
        EXPECT_TRUE(serve([&] { return input->windows_named("Clue").empty(); }, 20000));
        EXPECT_TRUE(serve([&] { return read(preferences()).find("\"cluewindow_startup\" : 0") != std::string::npos; },
                          30000))
            << read(preferences());
        // Shown again and the program quit with it open: it stays on.
        ASSERT_TRUE(serve([&] {
            input->key("ctrl+shift+k");
            return !input->windows_named("Clue").empty();
        }, 30000));
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << testing::PrintToString(kiv.log());
    }
    EXPECT_NE(read(preferences()).find("\"cluewindow_startup\" : 1"), std::string::npos) << read(preferences());
    programs.clear();
    KivProcess &again = start({"--write", "--run-for=600000", file});
    EXPECT_TRUE(serve([&] { return !input->windows_named("Clue").empty(); }, 30000)) << "shown at the next start";
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish(30000), 0) << testing::PrintToString(again.log());
}

}  // namespace
}  // namespace kivtest
