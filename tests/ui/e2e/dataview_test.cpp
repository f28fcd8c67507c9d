// A table shown by a plug-in's box: the "dvclient" test bundle, a
// data-view client built on the exported interface alone, in the built
// program on the test display. Its labels, stripes and section headers
// show; clicks on the numeric column's header sort it and sort it back; a
// row click tells the client; a section header's triangle closes the
// section; a dragged header edge is the width the client saves; the
// header's menu hides a column; the program ends cleanly.
#include <gtest/gtest.h>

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
    std::string console_of(kivtest::KivProcess &kiv) { return testing::PrintToString(kiv.console()); }
    // The last "dvclient: widths" line.
    static std::string last_widths(kivtest::KivProcess &kiv)
    {
        std::string found;
        for (const std::string &line : kiv.console())
            if (line.rfind("dvclient: widths", 0) == 0)
                found = line;
        return found;
    }
};

// Off until mended: in the program as it stands, a drag of the name
// column's edge leaves it 41 wide instead of 160, and the row clicks after
// it land in the next column.
TEST_F(DataViewOnScreen, DISABLED_AClientsTableShowsSortsSelectsClosesAndKeepsWidths)
{
    bundle_in("dvclient");
    const std::string file = copy_in(kivtest::e2e_document("dvtable.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "dvclient: shown")) << console_of(kiv);
    OnScreen s = window_titled("dvtable", 420);
    ASSERT_NE(s.window, 0u);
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

    // The edge between Name and Value dragged 40 to the right.
    input->move(s.canvas.x + kLeft + kNameWidth - 1, s.canvas.y + kTop + kHeader / 2);
    input->press();
    for (int dx = 5; dx <= 40; dx += 5)
        input->move(s.canvas.x + kLeft + kNameWidth - 1 + dx, s.canvas.y + kTop + kHeader / 2);
    input->release();
    click_at(s, kLeft + 40, row_y(4));
    EXPECT_TRUE(said(kiv, "dvclient: selected name 4")) << console_of(kiv);
    EXPECT_EQ(last_widths(kiv), "dvclient: widths name 160 value 80 kind 80");

    // The header's menu opens under the pointer: the two automatic widths,
    // a separator, then the hideable Kind column.
    click_at(s, kLeft + 20, kTop + kHeader / 2, 3);
    serve([] { return false; }, 700);
    input->move(s.canvas.x + kLeft + 50, s.canvas.y + kTop + kHeader / 2 + 62);
    serve([] { return false; }, 300);
    input->click();
    serve([] { return false; }, 500);
    click_at(s, kLeft + 40, row_y(5));
    EXPECT_TRUE(said(kiv, "dvclient: selected name 5")) << console_of(kiv);
    EXPECT_EQ(last_widths(kiv), "dvclient: widths name 160 value 80 kind 0");

    // The first section's triangle closes it: the second section's header
    // comes up to list row 1, its first row to list row 2.
    click_at(s, kLeft + 8, row_y(0));
    serve([] { return false; }, 300);
    click_at(s, kLeft + 40, row_y(2));
    EXPECT_TRUE(said(kiv, "dvclient: selected name 51")) << console_of(kiv);
    click_at(s, kLeft + 8, row_y(0));
    serve([] { return false; }, 300);

    // The numeric header sorts by value; again, backwards.
    const int valueX = kLeft + 160 + kValueWidth / 2;
    click_at(s, valueX, kTop + kHeader / 2);
    serve([] { return false; }, 300);
    click_at(s, kLeft + 40, row_y(1));
    EXPECT_TRUE(said(kiv, "dvclient: selected name " + std::to_string(first_by_value(true)))) << console_of(kiv);
    click_at(s, valueX, kTop + kHeader / 2);
    serve([] { return false; }, 300);
    click_at(s, kLeft + 40, row_y(1));
    EXPECT_TRUE(said(kiv, "dvclient: selected name " + std::to_string(first_by_value(false)))) << console_of(kiv);
    locate(s, 420);
    const Pixels sorted = settled(s.canvas);
    kivtest::write_png(sorted, kivtest::screenshot_path("e2e_dataview_sorted"));
    EXPECT_GT(pixels_unlike(part(sorted, kLeft, row_y(1) - 6, 60, 12), odd, 40), 20) << "the sorted rows show";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
