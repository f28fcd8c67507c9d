// A box's services in the program's window, with the real pointer:
// - locked, a box's hint shows once the pointer has rested on it for the
//   wait the box asks, centred below the box;
// - mapping MIDI (a click on [msgclick] "midi 1" tells [mappings]), a
//   right click on a parameter's box pops up the mapping menu for it: a
//   mapped parameter offers "Disable for Mapping" and "Delete Mapping",
//   an unmapped one the first alone; the chosen items delete the cutoff's
//   mapping and take depth out of parameter mode, which the saved
//   document keeps; a box that is no parameter offers both greyed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::ScreenRect;

constexpr int kCanvasHeight = 240;
// The boxes' middles on the canvas.
constexpr int kMidiX = 60, kMidiY = 31;
constexpr int kCutoffX = 60, kCutoffY = 91;
constexpr int kDepthX = 180, kDepthY = 91;
constexpr int kMappingsX = 180, kMappingsY = 31;
// [msgclick] "hinted": 100 by 22 at (140, 150), its hint waiting 1.5 s.
constexpr int kHintedX = 140, kHintedY = 150, kHintedW = 100, kHintedH = 22;
constexpr int kHintDelayMs = 1500;

class BoxServicesOnScreen : public kivtest::ProgramOnScreen {
protected:
    void SetUp() override
    {
        ProgramOnScreen::SetUp();
        if (!session)
            return;
        bundle_in("msgclick");
        bundle_in("paramdial");
    }
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    // The pixels of b unlike a's by more than the channel in a channel,
    // and their bounds in the area's coordinates.
    static long changed(const Pixels &a, const Pixels &b, ScreenRect *bounds = nullptr, int channel = 24)
    {
        if (a.width != b.width || a.height != b.height || a.width == 0)
            return 0;
        long n = 0;
        int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const uint32_t p = a.argb[size_t(y) * a.width + x], q = b.argb[size_t(y) * b.width + x];
                bool differs = false;
                for (int k = 0; k < 24 && !differs; k += 8)
                    differs = std::abs(int((p >> k) & 255) - int((q >> k) & 255)) > channel;
                if (!differs)
                    continue;
                ++n;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        if (bounds)
            *bounds = n ? ScreenRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1} : ScreenRect{};
        return n;
    }
    // The area the menu popped up at the point takes (and a margin).
    static ScreenRect menu_area(int x, int y) { return {x - 10, y - 10, 240, 90}; }
};

TEST_F(BoxServicesOnScreen, ALockedBoxsHintShowsAfterItsWaitCentredBelowIt)
{
    const std::string file = copy_in(kivtest::e2e_document("boxservices.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("boxservices", kCanvasHeight);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(s));
    input->move(s.canvas.x + 360, s.canvas.y + 60);
    // Below the box to the canvas's bottom, across most of the canvas.
    const ScreenRect below{s.canvas.x + 20, s.canvas.y + kHintedY + kHintedH, 360,
                           kCanvasHeight - kHintedY - kHintedH};
    const Pixels before = settled(below);
    const auto rested = std::chrono::steady_clock::now();
    input->move(s.canvas.x + kHintedX + kHintedW / 2, s.canvas.y + kHintedY + kHintedH / 2);
    Pixels tip;
    ASSERT_TRUE(serve([&] {
        tip = kivtest::screenshot(*input, below);
        return changed(before, tip) > 100;
    }, 30000)) << "no hint came";
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - rested).count();
    kivtest::write_png(tip, kivtest::screenshot_path("e2e_boxservices_hint"));
    // The tip comes no sooner than the box asks (a loaded machine only
    // makes it later).
    EXPECT_GE(waited, kHintDelayMs);
    // The whole tip once it has stood still: centred below the box.
    tip = settled(below);
    ScreenRect at;
    ASSERT_GT(changed(before, tip, &at), 100);
    const int middle = at.x + at.width / 2 + (below.x - s.canvas.x);
    EXPECT_NEAR(middle, kHintedX + kHintedW / 2, 3) << "tip at " << at.x << "," << at.y << " " << at.width;
    EXPECT_GT(at.y, 0) << "the tip starts below the box";
    EXPECT_GT(at.width, 40) << "a tip as wide as its text";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

TEST_F(BoxServicesOnScreen, TheMappingMenuOfAParameterActsOnItAndTheDocumentKeepsIt)
{
    const std::string file = copy_in(kivtest::e2e_document("boxservices.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("boxservices", kCanvasHeight);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(s));
    // The veil over the empty canvas shows mapping mode: a light one.
    const ScreenRect empty{s.canvas.x + 280, s.canvas.y + 60, 40, 40};
    const Pixels paper = settled(empty);
    bool mapping = false;
    for (int attempt = 0; attempt < 3 && !mapping; ++attempt) {
        input->move(s.canvas.x + kMidiX, s.canvas.y + kMidiY);
        input->click();
        mapping = serve([&] { return changed(paper, kivtest::screenshot(*input, empty), nullptr, 4) > 1000; }, 5000);
    }
    ASSERT_TRUE(mapping) << "the veil never came" << console_of(kiv);

    struct Step {
        const char *what;
        int x, y;
        const char *picture;
        int row;  // the row chosen, from 1; 0: a click beside the menu
    } steps[] = {
        {"the mapped cutoff: Delete Mapping", kCutoffX, kCutoffY, "boxservices_menu_mapped", 2},
        // Nothing to do for a box that is no parameter (the cutoff's
        // "Disable" not left over).
        {"[mappings], no parameter", kMappingsX, kMappingsY, "boxservices_menu_other", 0},
        {"depth, not mapped: Disable for Mapping", kDepthX, kDepthY, "boxservices_menu_unmapped", 1},
    };
    for (const Step &k : steps) {
        const int px = s.canvas.x + k.x, py = s.canvas.y + k.y;
        const ScreenRect area = menu_area(px, py);
        input->move(px, py);
        // The menu is a window of its own under the pointer.
        const unsigned long canvas = input->window_under_pointer();
        auto menu_open = [&] { return input->window_under_pointer() != canvas; };
        input->click(3);
        ASSERT_TRUE(serve(menu_open, 20000)) << k.what << ": no menu";
        EXPECT_TRUE(shows(k.picture, [&] { return area; })) << k.what;
        // The rows are 20 high below the menu's 4-pixel edge, from the
        // point. A click the menu did not take yet is given again.
        bool closed = false;
        for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
            if (k.row > 0)
                input->move(px + 60, py + 4 + 20 * (k.row - 1) + 10);
            else
                input->move(s.canvas.x + 370, s.canvas.y + 220);
            input->click();
            closed = serve([&] { return !menu_open(); }, 5000);
        }
        EXPECT_TRUE(closed) << k.what << ": the menu stays";
        kivtest::write_png(settled(s.canvas), kivtest::screenshot_path(std::string("e2e_boxservices_after_") + k.picture));
    }

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    EXPECT_TRUE(saved_as(file, "boxservices_saved.kivpat"));
}

}  // namespace
