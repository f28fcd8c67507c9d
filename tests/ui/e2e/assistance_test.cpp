// The pointer resting on an inlet of a box in the program's window: after
// the delay its assistance bubble shows beside the box near the inlet, and
// leaving the box takes it away.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::ScreenRect;

}  // namespace

namespace kivtest {

// The rectangle of the pixels that differ between two pictures of one
// area (by more than 24 in a channel) in its rows from first to before
// last; empty when none do.
ScreenRect changed(const Pixels &a, const Pixels &b, int first = 0, int last = 1 << 30)
{
    int left = a.width, top = a.height, right = -1, bottom = -1;
    for (int y = std::max(0, first); y < std::min({a.height, b.height, last}); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            const uint32_t p = a.argb[size_t(y) * a.width + x], q = b.argb[size_t(y) * b.width + x];
            bool differs = false;
            for (int k = 0; k < 24 && !differs; k += 8)
                differs = std::abs(int((p >> k) & 0xFF) - int((q >> k) & 0xFF)) > 24;
            if (!differs)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return right < 0 ? ScreenRect{} : ScreenRect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace kivtest

namespace {

class Assistance : public kivtest::ProgramOnScreen {};

// A [pack 0 0 0] at 60, 60, 120 wide: its three inlets spread over its
// width, inlet 1 in the middle. The document opens unlocked ("locked" 0),
// where inlets tell what they take, in a run that edits and saves its
// documents (--write): without it the program runs its documents as they
// are, where no patcher unlocks and no inlet shows assistance.
TEST_F(Assistance, RestingOnAnInletShowsItsBubbleBesideTheBoxAndLeavingTakesItAway)
{
    const std::string file = tree.write(
        "assist.kivpat",
        R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": [)"
        R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "pack 0 0 0", "numinlets": 3, "numoutlets": 1, "patching_rect": [60.0, 60.0, 120.0, 22.0]}}],)"
        R"( "lines": []}})");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("assist", 300);
    ASSERT_NE(s.window, 0u);
    // The screen round the window, where the bubble may stand.
    const ScreenRect around{s.canvas.x - 50, s.canvas.y - 50, s.canvas.width + 100, s.canvas.height + 100};
    const int inletX = s.canvas.x + 120, boxTop = s.canvas.y + 60;
    input->move(s.canvas.x + 30, s.canvas.y + 200);
    // Bubbles show while the program is in front.
    ASSERT_TRUE(focus(s));
    const Pixels before = settled(around);

    input->move(inletX, boxTop + 2);
    // The bubble's body stands clear of the box, whose inlet lights up
    // too: what changed above the box, else below it.
    const int clearAbove = boxTop - 6 - around.y, clearBelow = boxTop + 22 + 6 - around.y;
    ScreenRect bubble;
    Pixels shown;
    EXPECT_TRUE(serve([&] {
        shown = kivtest::screenshot(*input, around);
        bubble = kivtest::changed(before, shown, 0, clearAbove);
        if (bubble.height <= 12)
            bubble = kivtest::changed(before, shown, clearBelow);
        return bubble.height > 12;
    }, 30000)) << "no bubble; what changed: " << bubble.x << "," << bubble.y << " " << bubble.width << "x"
               << bubble.height;
    kivtest::write_png(shown, kivtest::screenshot_path("e2e_assistance"));
    // Beside the box: its body starts by the inlet's middle (15 to its
    // right, or ends 15 to its left), 8 above or below the box.
    const int bx = bubble.x + around.x, by = bubble.y + around.y;
    EXPECT_TRUE(std::abs(bx - (inletX + 15)) <= 4 || std::abs(bx + bubble.width - (inletX - 15)) <= 4)
        << "at x " << bx << ", " << bubble.width << " wide, the inlet at " << inletX;
    EXPECT_TRUE(std::abs(by + bubble.height - (boxTop - 8)) <= 4 || std::abs(by - (boxTop + 22 + 8)) <= 4)
        << "at y " << by << ", " << bubble.height << " high, the box from " << boxTop << " to " << boxTop + 22;

    input->move(s.canvas.x + 30, s.canvas.y + 200);
    EXPECT_TRUE(comes_to_show(around, before)) << "the bubble stays";
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
}

}  // namespace
