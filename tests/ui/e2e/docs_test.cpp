// Documentation in the program on the display: a markup box draws its link
// in the link colour, underlined, and a click on it sends the link's
// message; a markup text that does not parse is reported with its line;
// the clue window opens without taking the focus, shows the clue of the
// menu item under the pointer until the menu closes, closing it by hand
// turns it off for the next start, and quitting with it open keeps it; asking for documents opens no
// window (the documentation browser makes none).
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

// The pixels of the area darker than mid-grey: text drawn there.
long ink(const Pixels &p)
{
    long n = 0;
    for (uint32_t c : p.argb)
        n += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 0x60;
    return n;
}

// The columns of the area that hold ink, in runs apart by more than the
// gap: the words of a row of labels.
std::vector<std::pair<int, int>> words_of(const Pixels &p, int gap)
{
    std::vector<std::pair<int, int>> words;
    int last = -1000;
    for (int x = 0; x < p.width; x++) {
        bool any = false;
        for (int y = 0; y < p.height && !any; y++) {
            const uint32_t c = p.argb[static_cast<size_t>(y) * p.width + x];
            any = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 0x60;
        }
        if (!any)
            continue;
        if (x - last > gap)
            words.push_back({x, x});
        words.back().second = x;
        last = x;
    }
    return words;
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

TEST_F(Documentation, TheClueWindowOpensByItsKeyShowsMenuCluesAndRemembersHowItWasClosed)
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
        EXPECT_TRUE(serve([&] { return input->active_window() == s.window; }, 10000))
            << "the patcher window stays active";

        // The Window menu's first item, "Console", highlighted: its clue
        // shows in the window (a bold headline over its text); the pointer
        // off the items or the menu closed, the window is empty again.
        // Where the server has the clue window at each look: the window
        // manager may still move it after it shows (taken once, a loaded
        // run measured a strip of the screen beside it).
        const auto clue_area = [&] { return input->geometry(clue); };
        EXPECT_TRUE(serve([&] { return ink(screenshot(*input, clue_area())) == 0; }, 10000)) << "nothing written yet";
        const ScreenRect bar{s.area.x, s.area.y, s.area.width, 24};
        std::vector<std::pair<int, int>> labels;
        ASSERT_TRUE(serve([&] {
            labels = words_of(screenshot(*input, bar), 6);
            return labels.size() == 7;
        }, 10000)) << labels.size() << " menu titles: kiv File Edit Debug Extras Window Help";
        const int windowx = bar.x + (labels[5].first + labels[5].second) / 2;
        input->move(windowx, bar.y + 12);
        input->click(1);
        // Shown whole: its headline and the text under it (a look between
        // the two paints sees the headline alone).
        Pixels shown;
        ScreenRect cluearea, headline, text;
        ASSERT_TRUE(serve([&] {
            input->move(windowx + 4, bar.y + 35);
            cluearea = clue_area();
            headline = {cluearea.x, cluearea.y, cluearea.width, 20};
            text = {cluearea.x, cluearea.y + 20, cluearea.width, cluearea.height - 20};
            shown = screenshot(*input, cluearea);
            return ink(screenshot(*input, headline)) > 0 && ink(screenshot(*input, text)) > 100;
        }, 30000)) << "the Console item's clue, its headline over its text";
        write_png(shown, screenshot_path("e2e_clue_console"));
        const std::vector<std::pair<int, int>> head = words_of(screenshot(*input, headline), 4);
        ASSERT_EQ(head.size(), 1u) << "one word: Console";
        EXPECT_GT(ink(screenshot(*input, text)), 100) << "its text under it";
        // The headline's letters are bold: more ink for their width than a
        // line of the text's.
        const double headink = double(ink(screenshot(*input, headline))) / (head[0].second - head[0].first + 1);
        const ScreenRect firstline{cluearea.x, cluearea.y + 22, cluearea.width, 18};
        const std::vector<std::pair<int, int>> line = words_of(screenshot(*input, firstline), 4);
        ASSERT_FALSE(line.empty());
        const double lineink =
            double(ink(screenshot(*input, firstline))) / (line.back().second - line.front().first + 1);
        EXPECT_GT(headink, lineink * 1.15) << headink << " against " << lineink;
        // The pointer off the menu (still open) clears the window; back on
        // the item, the clue shows again.
        input->move(s.area.x + 10, bar.y + 35);
        EXPECT_TRUE(serve([&] { return ink(screenshot(*input, clue_area())) == 0; }, 30000))
            << "moving off the items clears the window";
        EXPECT_TRUE(serve([&] {
            input->move(windowx + 4, bar.y + 35);
            return ink(screenshot(*input, clue_area())) > 100;
        }, 30000)) << "the Console item's clue again";
        input->key("Escape");
        EXPECT_TRUE(serve([&] { return ink(screenshot(*input, clue_area())) == 0; }, 30000))
            << "the closed menu clears the window";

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

// A help patcher's window asked to open its drawer without a view (a
// plug-in's box on load, as a sidebar button would) opens it on its
// reference sidebar: the window grows to the right by the drawer.
TEST_F(Documentation, AHelpPatchersDrawerOpensOnItsReferenceSidebar)
{
    bundle_in("drawerbox");
    const std::string file = tree.write("tyx.kivhelp", R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "boxes": [
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 80.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "drawerbox open", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 80.0, 120.0, 22.0]}}],
 "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})");
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(serve([&] { return holds_line(kiv, "drawerbox: opened"); }, 30000))
        << testing::PrintToString(kiv.console());
    unsigned long window = 0;
    ScreenRect area;
    EXPECT_TRUE(serve([&] {
        for (const char *title : {"tyx.kivhelp", "tyx"}) {
            const auto named = input->windows_named(title);
            if (named.size() == 1)
                window = named[0];
        }
        area = window ? input->geometry(window) : ScreenRect{};
        return area.width >= 400 + 300;
    }, 30000)) << "the window is " << area.width << " wide";
    write_png(screenshot(*input, area), screenshot_path("e2e_help_reference_sidebar"));
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << testing::PrintToString(kiv.log());
}

// Documents asked for by the program's own messages and by Help > Reference
// open no window: the documentation browser's class makes none. Each link
// sends the application object its message (one without a document is
// refused, which shows they arrive); a link to [print] follows each, and
// the next is clicked once its line shows (clicks in quick succession are
// not all taken, see the report). The Clue Window's key after the
// Reference key shows the keys were handled in turn.
TEST_F(Documentation, DocumentsAndTheReferenceOpenNoWindow)
{
    const auto link = [](int id, int y, const std::string &href) {
        return "{\"box\": {\"id\": \"obj-" + std::to_string(id) +
               "\", \"kivclass\": \"markup\", \"patching_rect\": [20.0, " + std::to_string(y) +
               ".0, 200.0, 30.0], \"fontsize\": 16.0, \"text\": \"<a href=\\\"" + href + "\\\">go</a>\"}}";
    };
    tree.write("kivtestdoc.kivvig.xml", "<vignette></vignette>");
    const std::string document =
        R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 1, "boxes": [)" +
        link(1, 20, "; kiv showdoc kivtestdoc.kivvig.xml") + ",\n" + link(2, 60, "; kiv showdoc kivtestnowhere.kivvig.xml") +
        ",\n" + link(3, 100, "; kiv showunibrowser #documentation/kivtestdoc.kivvig.xml") + ",\n" +
        link(4, 140, "; kiv showdoc") + ",\n" + link(6, 180, "done") + R"(,
 {"box": {"id": "obj-5", "kivclass": "newobj", "text": "print", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 240.0, 60.0, 22.0]}}],
 "lines": [{"patchline": {"source": ["obj-6", 0], "destination": ["obj-5", 0]}}]}})";
    const std::string file = tree.write("asked.kivpat", document);
    KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("asked", 300);
    ASSERT_NE(s.window, 0u);
    std::vector<unsigned long> before;
    ASSERT_TRUE(serve([&] {
        before = input->clients();
        return std::find(before.begin(), before.end(), s.window) != before.end();
    }, 30000));
    ASSERT_TRUE(focus(s));
    settled(s.canvas);
    const auto click_at = [&](int y) {
        const ScreenRect box{s.canvas.x + 20, s.canvas.y + y, 200, 30};
        ScreenRect blue;
        if (!serve([&] {
                blue = pixels_of(screenshot(*input, box), 0xFF0000FF);
                return blue.width > 5;
            }, 30000))
            return false;
        input->move(box.x + blue.x + blue.width / 2, box.y + blue.y + blue.height / 2);
        input->click(1);
        return true;
    };
    const auto dones = [&] { return std::count(kiv.console().begin(), kiv.console().end(), "print: done"); };
    for (int y : {20, 60, 100, 140}) {
        const auto n = dones();
        // A click a loaded run lost is sent again.
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            ASSERT_TRUE(click_at(y)) << "no link drawn at " << y;
            ASSERT_TRUE(click_at(180));
            done = serve([&] { return dones() > n; }, 10000);
        }
        EXPECT_TRUE(done) << testing::PrintToString(kiv.console());
    }
    ASSERT_TRUE(serve([&] {
        if (holds_line(kiv, "error: kiv showdoc needs URL/filename and optional style arg"))
            return true;
        // The refused link, clicked again until it is taken.
        const auto n = dones();
        click_at(140);
        click_at(180);
        serve([&] { return dones() > n; }, 30000);
        return holds_line(kiv, "error: kiv showdoc needs URL/filename and optional style arg");
    }, 60000)) << "the links reach the application object: " << testing::PrintToString(kiv.console());
    EXPECT_EQ(input->clients(), before) << "showdoc and showunibrowser open no window";

    ASSERT_TRUE(focus(s));
    input->key("ctrl+shift+r");
    input->key("ctrl+shift+k");
    unsigned long clue = 0;
    ASSERT_TRUE(serve([&] {
        const auto named = input->windows_named("Clue");
        clue = named.size() == 1 ? named[0] : 0;
        return clue != 0;
    }, 30000)) << "the Clue Window's key is handled after the Reference key";
    std::vector<unsigned long> after = input->clients();
    after.erase(std::remove(after.begin(), after.end(), clue), after.end());
    EXPECT_EQ(after, before) << "Help > Reference opens no window";
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << testing::PrintToString(kiv.log());
}

}  // namespace
}  // namespace kivtest
