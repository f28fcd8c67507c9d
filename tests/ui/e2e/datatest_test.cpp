// The data view's own test boxes, [jdatatest] and [fcb], in the built
// program on the test display: both tables show as the document opens, a
// click on the check box of the "five" column's first row reaches the box
// as that row's value, and the document the program writes at the end
// still holds both boxes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;
using kivtest::pixels_unlike;

// The [jdatatest] box stands at 20, 20 of the canvas and draws its table
// inside a margin of 1: a 40-pixel header, then section one's header and
// its rows, 18 pixels each; columns of 50 from the left.
constexpr int kLeft = 21, kTop = 21, kHeader = 40, kRow = 18, kColumn = 50;

class DataTestOnScreen : public kivtest::ProgramOnScreen {};

TEST_F(DataTestOnScreen, BothTablesShowACheckBoxClickReachesTheBoxAndTheSavedFileKeepsThem)
{
    const std::string file = copy_in(kivtest::e2e_document("datatest.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=45000", file});
    OnScreen s = window_titled("datatest", 600);
    ASSERT_NE(s.window, 0u) << testing::PrintToString(kiv.log());
    const Pixels shown = settled(s.canvas);
    kivtest::write_png(shown, kivtest::screenshot_path("e2e_datatest_shown"));

    // Text in the first table's first row and in the grid's first cell.
    const int row1 = kTop + kHeader + kRow + kRow / 2;
    const uint32_t background = shown.argb[size_t(row1) * shown.width + kLeft + 5 * kColumn + 100];
    EXPECT_GT(pixels_unlike(part(shown, kLeft, row1 - 6, kColumn, 12), background), 10) << "1--1";
    const uint32_t gridrow = shown.argb[size_t(290 + 1 + 22 + 9) * shown.width + 21 + 2];
    EXPECT_GT(pixels_unlike(part(shown, 21, 290 + 1 + 22 + 3, 50, 12), gridrow), 10) << "20.00";

    // Row 1's check box in the "five" column.
    input->move(s.canvas.x + kLeft + 4 * kColumn + 10, s.canvas.y + row1);
    input->click(1);
    EXPECT_TRUE(said(kiv, "row one value5")) << testing::PrintToString(kiv.console());

    EXPECT_EQ(kiv.finish(120000), 0) << testing::PrintToString(kiv.log());
    std::ifstream in(file);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_NE(saved.str().find("\"jdatatest\""), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("\"fcb\""), std::string::npos) << saved.str();
}

}  // namespace
