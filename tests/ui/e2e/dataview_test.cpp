// A table shown by a plug-in's box: the "dvclient" test bundle, a
// data-view client built on the exported interface alone, in the built
// program on the test display. Its labels, stripes and section headers
// show; clicks on the numeric column's header sort it and sort it back; a
// row click tells the client, and Shift- and Ctrl-clicks extend its
// selection; a section header's triangle closes the section; a dragged
// header edge is the width the client saves; the header's menu hides a
// column; the window closes while it shows the table and the program ends
// cleanly. The box deleted by a script while it shows goes without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;
using kivtest::pixels_unlike;

// Where the table stands in the canvas (the box at 10, 10 draws its
// component inside a margin of 1), and its rows.
constexpr int kLeft = 11, kTop = 11, kHeader = 22, kRow = 18;
constexpr int kNameWidth = 120, kValueWidth = 80;

class DataViewOnScreen : public kivtest::ProgramOnScreen {
protected:
    // The middle of a list row (0 is the first section's header).
    static int row_y(int row) { return kTop + kHeader + row * kRow + kRow / 2; }
    void click_at(const OnScreen &s, int x, int y, int button = 1)
    {
        input->move(s.canvas.x + x, s.canvas.y + y);
        input->click(button);
    }
    // Runs the input and waits until the screen over the canvas shows its
    // effect (a section closed, the rows sorted, a menu shown, an item
    // lit): the next click is then read against what it changed. The
    // screen is read once it stands still, so that what an earlier click
    // still paints is not taken for the effect.
    bool changes(const OnScreen &s, const std::function<void()> &act)
    {
        const Pixels was = settled(s.canvas);
        act();
        const bool changed = serve([&] {
            const Pixels now = kivtest::screenshot(*input, s.canvas);
            return now.width == was.width && now.argb != was.argb;
        }, 30000);
        // A slow program paints an effect in steps (the clicked row lit,
        // then the section closed): the next click waits for the last.
        settled(s.canvas);
        return changed;
    }
    static long value_of(long n) { return (n * 37) % 101; }
    // The row of the first section, rows 1 to 50, with the least value (or
    // the greatest).
    static long first_by_value(bool least)
    {
        long best = 1;
        for (long n = 2; n <= 50; ++n)
            if (least ? value_of(n) < value_of(best) : value_of(n) > value_of(best))
                best = n;
        return best;
    }
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    // The last "dvclient: widths" line.
    // Whether the images' areas of the size at the two places hold the
    // same pixels.
    static bool same_area(const Pixels &a, int ax, int ay, const Pixels &b, int bx, int by, int w, int h)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (a.argb[size_t(ay + y) * a.width + ax + x] != b.argb[size_t(by + y) * b.width + bx + x])
                    return false;
        return true;
    }
    static std::string last_widths(kivtest::KivProcess &kiv)
    {
        std::string found;
        for (const std::string &line : kiv.console())
            if (line.rfind("dvclient: widths", 0) == 0)
                found = line;
        return found;
    }
};

TEST_F(DataViewOnScreen, AClientsTableShowsSortsSelectsClosesAndKeepsWidths)
{
    bundle_in("dvclient");
    const std::string file = copy_in(kivtest::e2e_document("dvtable.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "dvclient: shown")) << console_of(kiv);
    OnScreen s = window_titled("dvtable", 420);
    ASSERT_NE(s.window, 0u);
    // At the document's place: a loaded run puts the window there late,
    // and a click read against an earlier place lands a row off.
    ASSERT_EQ(canvas_placed_at(s, 100, 100), (kivtest::ScreenRect{100, 100, s.canvas.width, 420}));
    const Pixels shown = settled(s.canvas);
    kivtest::write_png(shown, kivtest::screenshot_path("e2e_dataview_shown"));

    // Labels in the header and the cells, stripes that alternate through
    // the rows, a coloured section header with its triangle.
    const int stripeX = kLeft + kNameWidth + kValueWidth + 100;
    const uint32_t odd = shown.argb[size_t(row_y(1)) * shown.width + stripeX];
    const uint32_t even = shown.argb[size_t(row_y(2)) * shown.width + stripeX];
    EXPECT_NE(odd, even);
    EXPECT_EQ(shown.argb[size_t(row_y(3)) * shown.width + stripeX], odd);
    EXPECT_GT(pixels_unlike(part(shown, kLeft, kTop, kNameWidth, kHeader), shown.argb[size_t(kTop + 3) * shown.width +
                                                                                     kLeft + kNameWidth + kValueWidth + 90]),
              20)
        << "the header's labels";
    EXPECT_GT(pixels_unlike(part(shown, kLeft, row_y(1) - 6, 60, 12), odd), 20) << "the first row's text";
    const uint32_t headerbg = shown.argb[size_t(row_y(0)) * shown.width + stripeX];
    EXPECT_NE(headerbg, odd);
    EXPECT_GT(pixels_unlike(part(shown, kLeft, row_y(0) - 6, 18, 12), headerbg, 40), 4) << "the triangle";

    // A row click tells the client, with the widths it would save.
    ASSERT_TRUE(focus(s));
    click_at(s, kLeft + 40, row_y(3));
    EXPECT_TRUE(said(kiv, "dvclient: selected name 3")) << console_of(kiv);
    EXPECT_TRUE(said(kiv, "dvclient: widths name 120 value 80 kind 80")) << console_of(kiv);
    EXPECT_TRUE(said(kiv, "dvclient: selection 1")) << console_of(kiv);

    // Shift extends the selection to rows 3 to 6, Ctrl adds row 8.
    input->key_down("shift");
    click_at(s, kLeft + 40, row_y(6));
    input->key_up("shift");
    EXPECT_TRUE(said(kiv, "dvclient: selection 4")) << console_of(kiv);
    input->key_down("ctrl");
    click_at(s, kLeft + 40, row_y(8));
    input->key_up("ctrl");
    EXPECT_TRUE(said(kiv, "dvclient: selected name 8")) << console_of(kiv);
    EXPECT_TRUE(said(kiv, "dvclient: selection 5")) << console_of(kiv);
    // A plain click selects its row alone again.
    click_at(s, kLeft + 40, row_y(3));
    EXPECT_TRUE(serve([&] {
        const std::vector<std::string> &lines = kiv.console();
        return std::count(lines.begin(), lines.end(), "dvclient: selection 1") == 2;
    })) << console_of(kiv);

    // The edge between Name and Value dragged 40 to the right.
    input->move(s.canvas.x + kLeft + kNameWidth - 1, s.canvas.y + kTop + kHeader / 2);
    input->press();
    for (int dx = 5; dx <= 40; dx += 5)
        input->move(s.canvas.x + kLeft + kNameWidth - 1 + dx, s.canvas.y + kTop + kHeader / 2);
    // The button is let go only once the header shows the edge where the
    // pointer is (the Value label 40 to the right): a program still behind
    // on the pointer's events that reads the button's state from the server
    // would end the drag at an earlier point, or at the next click's.
    EXPECT_TRUE(serve([&] {
        const Pixels now = kivtest::screenshot(*input, s.canvas);
        return now.width == shown.width &&
               same_area(shown, kLeft + kNameWidth + 2, kTop + 3, now, kLeft + kNameWidth + 42, kTop + 3, 60, kHeader - 6);
    }, 20000)) << "the header never showed the dragged edge";
    input->release();
    click_at(s, kLeft + 40, row_y(4));
    EXPECT_TRUE(said(kiv, "dvclient: selected name 4")) << console_of(kiv);
    EXPECT_EQ(last_widths(kiv), "dvclient: widths name 160 value 80 kind 80");

    // The header's menu opens under the pointer: the two automatic widths,
    // a separator, then the hideable Kind column.
    EXPECT_TRUE(changes(s, [&] { click_at(s, kLeft + 20, kTop + kHeader / 2, 3); })) << "no header menu";
    EXPECT_TRUE(changes(s, [&] { input->move(s.canvas.x + kLeft + 50, s.canvas.y + kTop + kHeader / 2 + 62); }))
        << "the menu item did not light";
    EXPECT_TRUE(changes(s, [&] { input->click(); })) << "the menu stayed";
    click_at(s, kLeft + 40, row_y(5));
    EXPECT_TRUE(said(kiv, "dvclient: selected name 5")) << console_of(kiv);
    EXPECT_EQ(last_widths(kiv), "dvclient: widths name 160 value 80 kind 0");

    // The first section's triangle closes it: the second section's header
    // comes up to list row 1, its first row to list row 2.
    EXPECT_TRUE(changes(s, [&] { click_at(s, kLeft + 8, row_y(0)); })) << "the section stayed open";
    click_at(s, kLeft + 40, row_y(2));
    EXPECT_TRUE(said(kiv, "dvclient: selected name 51")) << console_of(kiv);
    EXPECT_TRUE(changes(s, [&] { click_at(s, kLeft + 8, row_y(0)); })) << "the section stayed closed";

    // The numeric header sorts by value; again, backwards.
    const int valueX = kLeft + 160 + kValueWidth / 2;
    EXPECT_TRUE(changes(s, [&] { click_at(s, valueX, kTop + kHeader / 2); })) << "no sort";
    click_at(s, kLeft + 40, row_y(1));
    EXPECT_TRUE(said(kiv, "dvclient: selected name " + std::to_string(first_by_value(true)))) << console_of(kiv);
    EXPECT_TRUE(changes(s, [&] { click_at(s, valueX, kTop + kHeader / 2); })) << "no reverse sort";
    click_at(s, kLeft + 40, row_y(1));
    EXPECT_TRUE(said(kiv, "dvclient: selected name " + std::to_string(first_by_value(false)))) << console_of(kiv);
    locate(s, 420);
    const Pixels sorted = settled(s.canvas);
    ASSERT_EQ(sorted.width, s.canvas.width) << "no picture of the sorted rows";
    kivtest::write_png(sorted, kivtest::screenshot_path("e2e_dataview_sorted"));
    EXPECT_GT(pixels_unlike(part(sorted, kLeft, row_y(1) - 6, 60, 12), odd, 40), 20) << "the sorted rows show";

    // The window closed while it shows the table.
    input->close_window(s.window);
    EXPECT_TRUE(serve([&] { return input->windows_named("dvtable").empty(); }, 30000)) << console_of(kiv);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// The table's first paint asks the client for texts, which its outlet
// passes on to a script that deletes the box: the box goes while its view
// shows it, the window stays, and the program ends cleanly.
TEST_F(DataViewOnScreen, ABoxDeletedByAScriptWhileItShowsGoesWithoutHarm)
{
    bundle_in("dvclient");
    bundle_in("patchscript");
    const std::string file = copy_in(kivtest::e2e_document("dvdelete.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "dvclient: shown")) << console_of(kiv);
    ASSERT_TRUE(said(kiv, "patchscript: sent 1")) << console_of(kiv);
    OnScreen s = window_titled("dvdelete", 420);
    ASSERT_NE(s.window, 0u);
    // At the document's place: a loaded run puts the window there late,
    // and a click read against an earlier place lands a row off.
    ASSERT_EQ(canvas_placed_at(s, 100, 100), (kivtest::ScreenRect{100, 100, s.canvas.width, 420}));
    const Pixels after = settled(s.canvas);
    kivtest::write_png(after, kivtest::screenshot_path("e2e_dataview_deleted"));
    // Where the header and the rows stood, the canvas's background alone.
    const uint32_t background = after.argb[size_t(after.height - 5) * after.width + after.width - 5];
    EXPECT_EQ(pixels_unlike(part(after, kLeft, kTop, 300, kHeader + 5 * kRow), background), 0);
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
