// A named dictionary shown by a dict.view box in the built program on the
// test display: the document's embedded [dict demo] is bound at load and
// then changed, the tree follows with its keys in insertion order, the
// first row striped, plain lists as one leaf and a list holding a
// dictionary as a numbered branch; a click on a branch's triangle closes
// it and the rows below move up; the saved document equals its reference.
// Clicked messages (the test bundle's [msgclick], in a locked patcher)
// open and close branches by level and by key path, and a change to the
// dictionary rebuilds the tree with every branch open again.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;
using kivtest::pixels_unlike;

// The box stands at 20, 120 and draws its component inside a margin of 1;
// rows are 20 high.
constexpr int kLeft = 21, kTop = 121, kRow = 20, kWidth = 298;
// The document's rows once the change came: name, k, a, b, c, d, lst (3),
// 1, 2, inner, 3, x.
constexpr int kLstRow = 6, kLastRow = 11;

class DictViewOnScreen : public kivtest::ProgramOnScreen {
protected:
    static int row_y(int row) { return kTop + row * kRow + kRow / 2; }
    static uint32_t at(const Pixels &p, int x, int y) { return p.argb[size_t(y) * p.width + x]; }
    // Whether the row holds text: dark pixels over its first 120 pixels.
    static bool has_text(const Pixels &p, int row)
    {
        return pixels_unlike(part(p, kLeft, kTop + row * kRow + 3, 120, kRow - 6), at(p, kLeft + kWidth - 4, row_y(row)),
                             60) > 8;
    }
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
};

TEST_F(DictViewOnScreen, ShowsFollowsAndClosesABranch)
{
    const std::string file = copy_in(kivtest::e2e_document("dictview.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("dictview", 480);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    // The change made after binding shows as the last row.
    Pixels shown;
    ASSERT_TRUE(serve([&] {
        shown = kivtest::screenshot(*input, s.canvas);
        return shown.width == s.canvas.width && has_text(shown, kLastRow) && !has_text(shown, kLastRow + 1);
    })) << console_of(kiv);
    shown = settled(s.canvas);
    kivtest::write_png(shown, kivtest::screenshot_path("e2e_dictview_shown"));

    // Stripes: the first row in the stripe colour (0.8 0.9 1), the next in
    // the background (white), within 2/255.
    auto near = [](uint32_t argb, int r, int g, int b) {
        auto close = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
        return close(int((argb >> 16) & 0xff), r) && close(int((argb >> 8) & 0xff), g) && close(int(argb & 0xff), b);
    };
    const int right = kLeft + kWidth - 10;
    EXPECT_TRUE(near(at(shown, right, row_y(0)), 204, 230, 255));
    EXPECT_TRUE(near(at(shown, right, row_y(1)), 255, 255, 255));
    EXPECT_TRUE(near(at(shown, right, row_y(kLstRow)), 204, 230, 255));
    for (int row = 0; row <= kLastRow; ++row)
        EXPECT_TRUE(has_text(shown, row)) << "row " << row;
    // "lst (3)": a branch with its triangle at the left, its name at 30.
    EXPECT_GT(pixels_unlike(part(shown, kLeft + 8, kTop + kLstRow * kRow + 5, 12, 10), at(shown, right, row_y(kLstRow)),
                            60),
              10)
        << "the triangle";
    EXPECT_EQ(pixels_unlike(part(shown, kLeft, kTop + 7 * kRow + 3, 20, 14), at(shown, right, row_y(7)), 60), 0)
        << "a leaf of the list has no triangle";

    // A click on the list's triangle closes it: its four rows go and the
    // last row comes up by four rows (the same stripe).
    const Pixels before = shown;
    input->move(s.canvas.x + kLeft + 13, s.canvas.y + row_y(kLstRow));
    input->click();
    ASSERT_TRUE(serve([&] {
        const Pixels now = kivtest::screenshot(*input, s.canvas);
        return now.width == before.width && !has_text(now, kLastRow - 3) && has_text(now, kLastRow - 4);
    }, 30000)) << "the branch stayed open\n" << console_of(kiv);
    const Pixels closed = settled(s.canvas);
    kivtest::write_png(closed, kivtest::screenshot_path("e2e_dictview_closed"));
    for (int y = 0; y < kRow; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(at(closed, kLeft + x, kTop + (kLastRow - 4) * kRow + y),
                      at(before, kLeft + x, kTop + kLastRow * kRow + y))
                << "the last row moved up by four rows, at " << x << ", " << y;

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "dictview_saved.kivpat"));
}

// The tree's rows at each state, as pictures of the box, and how many rows
// hold text. The dictionary: name, k, a {b {c}, d}, lst [4, {inner}, 6],
// then x once "replace x 5" came.
TEST_F(DictViewOnScreen, ClickedMessagesOpenAndCloseBranchesAndAChangeRebuildsOnce)
{
    bundle_in("msgclick");
    const std::string file = copy_in(kivtest::e2e_document("dictmessages.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("dictmessages", 480);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    const kivtest::ScreenRect tree{s.canvas.x + kLeft, s.canvas.y + kTop, kWidth, 338};
    // Waits until exactly the first rows hold text, then compares the box
    // with the state's picture.
    auto rows_shown = [&](int rows, const std::string &picture) -> testing::AssertionResult {
        Pixels now;
        const bool counted = serve([&] {
            now = kivtest::screenshot(*input, s.canvas);
            if (now.width != s.canvas.width)
                return false;
            for (int row = 0; row < 16; ++row)
                if (has_text(now, row) != (row < rows))
                    return false;
            return true;
        }, 30000);
        if (!counted) {
            kivtest::write_png(now, kivtest::screenshot_path("e2e_" + picture + "_rows"));
            return testing::AssertionFailure()
                   << "not " << rows << " rows: " << kivtest::screenshot_path("e2e_" + picture + "_rows");
        }
        return shows(picture, [&] { return tree; });
    };
    auto click_box = [&](int x, int y) {
        input->move(s.canvas.x + x + 50, s.canvas.y + y + 11);
        input->click(1);
    };

    // Bound at load: everything open, eleven rows.
    ASSERT_TRUE(rows_shown(11, "dictview_bound")) << console_of(kiv);
    // "expand 1": the top-level branches a and lst open, b and lst's 2 closed.
    click_box(220, 20);
    EXPECT_TRUE(rows_shown(9, "dictview_level1")) << console_of(kiv);
    // "expand" alone closes every branch: name, k, a, lst.
    click_box(340, 20);
    EXPECT_TRUE(rows_shown(4, "dictview_closed_all")) << console_of(kiv);
    // "expandall" opens them at every depth.
    click_box(460, 20);
    EXPECT_TRUE(rows_shown(11, "dictview_bound")) << console_of(kiv);
    // "expand a::b 0" closes b and its ancestor a; lst stays open.
    click_box(220, 60);
    EXPECT_TRUE(rows_shown(8, "dictview_a_b_closed")) << console_of(kiv);
    // "replace x 5" to the dictionary: one rebuild, every branch open
    // again and x the last row.
    click_box(400, 160);
    EXPECT_TRUE(rows_shown(12, "dictview_rebuilt")) << console_of(kiv);
    // A branch closed by hand now stays closed: no second rebuild follows
    // the one change.
    input->move(s.canvas.x + kLeft + 13, s.canvas.y + row_y(kLstRow));
    input->click(1);
    EXPECT_TRUE(rows_shown(8, "dictview_lst_closed")) << console_of(kiv);
    const Pixels later = settled(s.canvas);
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(has_text(later, row), row < 8) << "row " << row;

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "dictmessages_saved.kivpat"));
}

}  // namespace
