// Finding boxes in the program's window with the real keyboard and mouse:
// Ctrl+F opens the find bar, "print" and Return count two matches and
// flash each, Next selects one, Delete removes it and Ctrl+Z brings it
// back; the document saved at the end of the run is the reference byte
// for byte.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;
using kivtest::pixels_unlike;

class Finding : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    // The patcher area under the menu bar: the find bar's row, then the
    // canvas, as tall as the document's patcher together.
    kivtest::ScreenRect patcher_area(const OnScreen &s)
    {
        // Inside the toolbars: the find bar above the canvas, both between
        // the side toolbars.
        const kivtest::ScreenRect a = input->geometry(s.window);
        const kivtest::FrameRoom &r = s.room;
        return {a.x + r.left, a.y + a.height - r.bottom - kPatcherHeight, a.width - r.left - r.right, kPatcherHeight};
    }
    // A click on the find bar's button whose middle is `fromright` pixels
    // left of the window's right edge.
    void click_bar_button(const OnScreen &s, int fromright)
    {
        const kivtest::ScreenRect p = patcher_area(s);
        input->move(p.x + p.width - fromright, p.y + kBarHeight / 2);
        input->click(1);
    }
    static constexpr int kPatcherHeight = 300;
    static constexpr int kBarHeight = 28;
    // The middles of the Next and Done buttons from the right edge.
    static constexpr int kNext = 153, kDone = 28;
};

TEST_F(Finding, CtrlFFindsFlashesStepsAndTheEditsUndo)
{
    const std::string file = copy_in(kivtest::e2e_document("finding.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("finding", kPatcherHeight);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(s));
    // A click on the empty canvas gives it the keyboard.
    input->move(s.canvas.x + 300, s.canvas.y + 250);
    input->click(1);
    const Pixels before = settled(patcher_area(s));
    const uint32_t paper = before.argb[size_t(before.height - 5) * before.width + 5];
    // The bar's row, blank before Ctrl+F, holds the field and buttons
    // after; the key is given again while the window manager hands the
    // keyboard over.
    auto bar_shows = [&] {
        const Pixels p = kivtest::screenshot(*input, patcher_area(s));
        return p.width > 0 && pixels_unlike(part(p, 4, 2, p.width - 8, kBarHeight - 4), paper, 40) > 200;
    };
    bool shown = false;
    for (int i = 0; i < 10 && !shown; ++i) {
        input->key("ctrl+f");
        shown = serve(bar_shows, 2000);
    }
    ASSERT_TRUE(shown) << console_of(kiv);

    input->type("print");
    // The field's caret blinks, so the area never stands still: what the
    // boxes show is read once the text is in.
    Pixels typed;
    ASSERT_TRUE(serve([&] {
        typed = kivtest::screenshot(*input, patcher_area(s));
        return typed.width > 0 && pixels_unlike(part(typed, 8, 6, 40, kBarHeight - 12), 0xffffffff, 60) > 30;
    }, 10000)) << "the text never showed";
    input->key("Return");
    // Each match flashes: the two [print] boxes change, [t b] does not.
    bool flashed[2] = {false, false};
    serve([&] {
        const Pixels p = kivtest::screenshot(*input, patcher_area(s));
        if (p.width != typed.width || p.height != typed.height)
            return false;
        const int boxes[2][2] = {{20, 20}, {200, 120}};
        for (int b = 0; b < 2; ++b) {
            const int x = boxes[b][0], y = kBarHeight + boxes[b][1];
            long changed = 0;
            for (int row = y; row < y + 22; ++row)
                for (int col = x; col < x + 80; ++col)
                    changed += p.argb[size_t(row) * p.width + col] != typed.argb[size_t(row) * p.width + col];
            flashed[b] = flashed[b] || changed > 200;
        }
        return flashed[0] && flashed[1];
    }, 5000);
    EXPECT_TRUE(flashed[0] && flashed[1]) << "flashed: " << flashed[0] << " " << flashed[1];
    EXPECT_TRUE(shows("finding_matches", [&] { return patcher_area(s); })) << "\"2 matches\"";

    click_bar_button(s, kNext);
    EXPECT_TRUE(shows("finding_next", [&] { return patcher_area(s); })) << "the first match selected";
    input->key("Delete");
    EXPECT_TRUE(shows("finding_deleted", [&] { return patcher_area(s); })) << "the match deleted";
    input->key("ctrl+z");
    EXPECT_TRUE(shows("finding_undone", [&] { return patcher_area(s); })) << "the match back";
    // Done hides the bar: the canvas has the whole patcher area again.
    click_bar_button(s, kDone);
    EXPECT_TRUE(serve([&] { return !bar_shows(); }, 10000)) << "the bar stays after Done";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "finding_saved.kivpat"));
}

}  // namespace
