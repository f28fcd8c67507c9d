// The data view's own test boxes, [jdatatest] and [fcb], in the built
// program on the test display: both tables show as the document opens (the
// sections' rows with their texts, colours and check boxes; the grid of
// 20 + i × j), a click on the check box of the "five" column's first row
// and a drag of the third row's slider reach the box as those rows'
// values (the table hears the mouse over its patcher's boxes), a clicked
// "editcell five 2" (the test bundle's [msgclick], the patcher locked)
// opens the second row's editor, a clicked "list 2 3" makes
// [fcb] send 2 3 26. and draw that cell grey 0.67, and the document the
// program writes at the end equals its reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;
using kivtest::pixels_unlike;

// The [jdatatest] box stands at 20, 20 of the canvas and draws its table
// inside a margin of 1: a 40-pixel header, then section one's header and
// its rows, section two's header and its rows, 18 pixels each; columns of
// 50 from the left.
constexpr int kLeft = 21, kTop = 21, kHeader = 40, kRow = 18, kColumn = 50;
// The [fcb] box at 20, 290: a 22-pixel header (its border included), then
// rows of 18, columns of 50.
constexpr int kGridLeft = 21, kGridTop = 291 + 22;

class DataTestOnScreen : public kivtest::ProgramOnScreen {
protected:
    // The middle of the row (1 to 4): each section has its header row.
    static int row_y(int row) { return kTop + kHeader + (row <= 2 ? row : row + 1) * kRow + kRow / 2; }
    static uint32_t at(const Pixels &p, int x, int y) { return p.argb[size_t(y) * p.width + x]; }
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    void click_box(const OnScreen &s, int x, int y)
    {
        input->move(s.canvas.x + x + 40, s.canvas.y + y + 11);
        input->click(1);
    }
};

TEST_F(DataTestOnScreen, TheFreshTablesShowTheirCellsAndEachInputReachesItsBox)
{
    bundle_in("msgclick");
    const std::string file = copy_in(kivtest::e2e_document("datatest.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("datatest", 600);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    const kivtest::ScreenRect table{s.canvas.x + 20, s.canvas.y + 20, 520, 240};
    const kivtest::ScreenRect grid{s.canvas.x + 20, s.canvas.y + 290, 600, 260};

    // The fresh views: "1--1" to "1--4" and 2, 4, 6, 8 in their colours,
    // the crossed custom cells, rows 1 and 3 checked; the grid's first row
    // and column 20.00, its last cell 101.00.
    const Pixels shown = settled(s.canvas);
    kivtest::write_png(shown, kivtest::screenshot_path("e2e_datatest_shown"));
    EXPECT_TRUE(shows("datatest_table_fresh", [&] { return table; })) << console_of(kiv);
    EXPECT_TRUE(shows("datatest_grid_fresh", [&] { return grid; })) << console_of(kiv);
    const uint32_t background = at(shown, kLeft + 5 * kColumn + 100, row_y(1));
    EXPECT_GT(pixels_unlike(part(shown, kLeft, row_y(1) - 6, kColumn, 12), background), 10) << "1--1";
    const uint32_t gridrow = at(shown, kGridLeft + 2, kGridTop + 9);
    EXPECT_GT(pixels_unlike(part(shown, kGridLeft, kGridTop + 3, kColumn, 12), gridrow), 10) << "20.00";
    // Rows 1 and 3 are checked, 2 and 4 not: the checked boxes differ from
    // the unchecked ones, and alike among themselves.
    auto box_ink = [&](int row) {
        return pixels_unlike(part(shown, kLeft + 3 * kColumn + 6, row_y(row) - 5, 11, 11),
                             at(shown, kLeft + 3 * kColumn + 40, row_y(row)), 60);
    };
    EXPECT_GT(box_ink(1), box_ink(2) + 8);
    EXPECT_GT(box_ink(3), box_ink(4) + 8);

    // Row 1's check box in the "five" column.
    input->move(s.canvas.x + kLeft + 4 * kColumn + 10, s.canvas.y + row_y(1));
    input->click(1);
    EXPECT_TRUE(said(kiv, "row one value5")) << console_of(kiv);
    // The table listens to the mouse over its patcher's boxes: the pointer
    // came into the table's box.
    EXPECT_TRUE(serve([&] {
        return std::any_of(kiv.console().begin(), kiv.console().end(),
                           [](const std::string &line) { return line.rfind("boxmouseenter ", 0) == 0; });
    }, 30000)) << console_of(kiv);

    // Row 3's slider in the "five" column, dragged to the right from its
    // thumb.
    const int thumbX = s.canvas.x + kLeft + 4 * kColumn + 26, sliderY = s.canvas.y + row_y(3);
    input->move(thumbX, sliderY);
    input->press(1);
    for (int dx = 3; dx <= 15; dx += 3)
        input->move(thumbX + dx, sliderY);
    input->release(1);
    EXPECT_TRUE(said(kiv, "row three value5")) << console_of(kiv);

    // "editcell five 2" opens row 2's editor over its label: the row's
    // cell shows the editor, its text selected, where "0--2" stood.
    const Pixels before = settled(s.canvas);
    ASSERT_TRUE(focus(s));
    click_box(s, 550, 20);
    const int cellX = kLeft + 4 * kColumn, cellY = row_y(2) - kRow / 2;
    // (The editor's caret blinks: the screen is read as it comes, never
    // waited on to stand still.)
    Pixels editing;
    ASSERT_TRUE(serve([&] {
        editing = kivtest::screenshot(*input, s.canvas);
        return editing.width == before.width &&
               pixels_unlike(part(editing, cellX, cellY, kColumn, kRow),
                             at(before, cellX + kColumn - 4, cellY + kRow / 2), 30) > 100;
    }, 30000)) << "no editor\n" << console_of(kiv);
    kivtest::write_png(editing, kivtest::screenshot_path("e2e_datatest_editing"));
    // Only that cell: the row's other cells keep their texts.
    EXPECT_EQ(pixels_unlike(part(editing, kLeft, cellY + 2, kColumn, kRow - 4), at(editing, kLeft + 2, cellY + 2), 60),
              pixels_unlike(part(before, kLeft, cellY + 2, kColumn, kRow - 4), at(before, kLeft + 2, cellY + 2), 60))
        << "1--2";
    // Escape closes it: the cell's ground is the selected row's again.
    auto editor_open = [&](const Pixels &p) {
        return pixels_unlike(part(p, cellX + kColumn - 8, row_y(2) - 2, 4, 4), at(p, cellX + kColumn + 40, row_y(2)),
                             20) > 0;
    };
    EXPECT_TRUE(editor_open(editing));
    // (A key sent in the moment the editor opens can go astray: it is sent
    // again while the editor stays.)
    Pixels escaped;
    auto sent = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    EXPECT_TRUE(serve([&] {
        escaped = kivtest::screenshot(*input, s.canvas);
        if (escaped.width == s.canvas.width && !editor_open(escaped))
            return true;
        if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(2)) {
            input->key("Escape");
            sent = std::chrono::steady_clock::now();
        }
        return false;
    }, 30000)) << "the editor stayed open";
    kivtest::write_png(escaped, kivtest::screenshot_path("e2e_datatest_escaped"));

    // "list 2 3" to [fcb]: the list 2 3 26. out of its outlet, to [print
    // fcb], and cell (2, 3) drawn grey 0.67.
    click_box(s, 550, 250);
    EXPECT_TRUE(said(kiv, "fcb: 2 3 26.")) << console_of(kiv);
    auto near = [](uint32_t argb, int v) {
        for (int k = 0; k < 24; k += 8)
            if (std::abs(int((argb >> k) & 0xff) - v) > 2)
                return false;
        return true;
    };
    const int selX = kGridLeft + 3 * kColumn + 44, selY = kGridTop + 2 * kRow + kRow / 2;
    uint32_t selected = 0;
    EXPECT_TRUE(serve([&] {
        const Pixels now = kivtest::screenshot(*input, s.canvas);
        selected = now.width == s.canvas.width ? at(now, selX, selY) : 0;
        return near(selected, 171);
    }, 30000)) << std::hex << selected;
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_datatest_listed"));

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "datatest_saved.kivpat"));
}

}  // namespace
