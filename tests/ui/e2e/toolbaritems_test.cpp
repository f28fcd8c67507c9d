// The bottom toolbar's live items in the program, with the shipped
// interface: the transport item starts the patcher's transport on a click,
// its arc stepping round the ring beat by beat, and a second click pauses
// it and shows the play sign; with the test bundle's stand-ins for the
// audio framework, the audio item switches audio on and takes the running
// colour, a click high on the meter sets the output gain and a fed peak of
// 0 dB lights the meter up to its level-100 line; a patcher shown as a
// popover for a toolbar item points at it, follows the window and closes
// on a click outside; a controller's holder outlines and captions the
// hovered box and closes on the clicks that close it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::ScreenRect;

bool near(uint32_t c, int grey, int tolerance)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((c >> shift) & 0xFF) - grey) > tolerance)
            return false;
    return true;
}

bool near_colour(uint32_t c, uint32_t want, int tolerance)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((c >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// The shipped theme's off colour of toolbar items and its "audiocolor"
// (kivcolors.json).
constexpr int kItemOff = 64;
constexpr uint32_t kAudioColour = 0x8cbf3f;

class ToolbarItems : public kivtest::ProgramOnScreen {
protected:
    std::string console_of(kivtest::KivProcess &kiv)
    {
        std::string all;
        for (const std::string &line : kiv.console())
            all += line + "\n";
        return all;
    }

    uint32_t at(int x, int y)
    {
        const Pixels p = kivtest::screenshot(*input, {x, y, 1, 1});
        return p.argb.empty() ? 0 : p.argb[0];
    }

    // The bottom toolbar's band below the canvas.
    static ScreenRect bottom_band(const OnScreen &s)
    {
        return {s.canvas.x - 34, s.canvas.y + s.canvas.height, s.canvas.width + 68, 34};
    }
};

// The transport's ring: the centre of its item (the first of the bottom
// toolbar) and which of its four quarter segments are drawn in the off
// colour, read at the ring's radius in the middle of each segment.
struct Ring {
    int cx, cy;
};

int lit_segment(const Pixels &p, const Ring &r, const ScreenRect &area)
{
    int lit = 0, count = 0;
    for (int b = 1; b <= 4; ++b) {
        const double angle = (b - 0.5) * M_PI / 2.0;
        const int x = int(std::lround(r.cx + 9.5 * std::sin(angle))) - area.x;
        const int y = int(std::lround(r.cy - 9.5 * std::cos(angle))) - area.y;
        if (near(p.argb[size_t(y) * size_t(p.width) + size_t(x)], kItemOff, 12)) {
            lit = b;
            ++count;
        }
    }
    return count == 1 ? lit : count == 0 ? 0 : -1;
}

TEST_F(ToolbarItems, TheTransportItemStartsTheTransportStepsBeatByBeatAndPauses)
{
    const std::string file = copy_in(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "answer: 42")) << console_of(kiv);
    OnScreen s = window_titled("hello", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(serve([&] { return focus(s); }, 20000));
    const ScreenRect band = bottom_band(s);
    // The transport is the bottom toolbar's first item, 28 wide.
    const Ring ring{band.x + 14, band.y + 17};
    const ScreenRect area{ring.cx - 14, ring.cy - 14, 28, 28};
    auto look = [&] { return kivtest::screenshot(*input, area); };
    auto centre_inked = [&](const Pixels &p) {
        return near(p.argb[size_t(ring.cy - area.y) * size_t(p.width) + size_t(ring.cx - area.x)], kItemOff, 12);
    };
    // Stopped: the play triangle covers the centre, and no arc shows.
    Pixels p;
    ASSERT_TRUE(serve([&] {
        p = look();
        return !p.argb.empty() && centre_inked(p) && lit_segment(p, ring, area) == 0;
    }, 20000)) << "the stopped transport's play sign";
    kivtest::write_png(p, kivtest::screenshot_path("kiv_toolbar_transport_stopped"));

    input->move(ring.cx, ring.cy);
    input->click();
    // Running: the pause bars leave the centre clear, and the arc moves on
    // to the next segment at every beat (4/4: four segments, clockwise).
    std::vector<int> seen;
    ASSERT_TRUE(serve([&] {
        p = look();
        if (p.argb.empty() || centre_inked(p))
            return false;
        const int b = lit_segment(p, ring, area);
        if (b > 0 && (seen.empty() || seen.back() != b))
            seen.push_back(b);
        return seen.size() >= 4;
    }, 30000)) << "segments seen: " << seen.size();
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], seen[i - 1] % 4 + 1) << "the arc skipped or went back at step " << i;
    kivtest::write_png(p, kivtest::screenshot_path("kiv_toolbar_transport_running"));

    // A second click pauses: the play sign again, and no arc.
    input->move(ring.cx, ring.cy);
    input->click();
    ASSERT_TRUE(serve([&] {
        p = look();
        return !p.argb.empty() && centre_inked(p) && lit_segment(p, ring, area) == 0;
    }, 20000)) << "the paused transport's play sign";
    // And it stays paused: nothing steps on.
    const Pixels paused = p;
    const auto began = std::chrono::steady_clock::now();
    serve([&] { return std::chrono::steady_clock::now() - began > std::chrono::milliseconds(1200); }, 5000);
    EXPECT_EQ(look().argb, paused.argb) << "the ring moved after the pause";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// The audio items of a patcher whose top patcher has a mixer owner (the
// test bundle's stand-ins): the audio item's click sends "audiopower" and
// the speaker takes "audiocolor", a second one switches it off again; the
// meter, fed a peak of 0 dB, lights its segments up to the line of level
// 100 and no further; a click 8 pixels from its top sets the gain of knob
// value 127, a double click the gain of 100 (0 dB).
TEST_F(ToolbarItems, TheAudioItemsSwitchAudioShowThePeakAndSetTheGain)
{
    const std::string file = copy_in(kivtest::e2e_document("audioitems.kivpat"));
    bundle_in("mixerstand");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    ASSERT_TRUE(said(kiv, "mixer: bang")) << console_of(kiv);
    OnScreen s = window_titled("audioitems", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(serve([&] { return focus(s); }, 20000));
    const ScreenRect band = bottom_band(s);
    const int right = band.x + band.width;
    // The meter (26 wide) ends the bottom toolbar, the audio item (28 wide)
    // stands before it.
    const int meterX = right - 26, meterCx = meterX + 13, powerCx = meterX - 14, cy = band.y + 17;
    const ScreenRect speaker{powerCx - 8, cy - 8, 16, 16};
    auto speaker_in = [&](uint32_t colour) {
        const Pixels p = kivtest::screenshot(*input, speaker);
        long n = 0;
        for (uint32_t c : p.argb)
            n += near_colour(c, colour, 4);
        return n > 10;
    };
    auto speaker_off = [&] {
        const Pixels p = kivtest::screenshot(*input, speaker);
        long off = 0, audio = 0;
        for (uint32_t c : p.argb) {
            off += near(c, kItemOff, 6);
            audio += near_colour(c, kAudioColour, 4);
        }
        return off > 10 && audio == 0;
    };
    ASSERT_TRUE(serve(speaker_off, 20000)) << "the speaker in the off colour while audio is off";

    // The meter's left track, read away from the knob: the 0 dB peak lights
    // every segment from the first below the level-100 line; the rows above
    // it stay the track's own.
    const int trackX = meterCx - 8;
    const int track = 32;  // the item's 34 rows rounded down to segments of 4
    const int firstLit = (track - (100 * track) / 127 + 3) / 4 * 4;
    auto meter_at_100 = [&] {
        const Pixels p = kivtest::screenshot(*input, {trackX, band.y, 1, track});
        if (int(p.argb.size()) != track)
            return false;
        for (int y = 0; y < track; ++y) {
            const bool lit = near_colour(p.argb[size_t(y)], kAudioColour, 4);
            // A segment below the line keeps a line of the background at its top.
            const bool wanted = y > firstLit && y % 4 != 0;
            if (lit != wanted)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(serve(meter_at_100, 20000)) << "the meter did not show the 0 dB peak at level 100";
    kivtest::write_png(kivtest::screenshot(*input, {meterX - 28, band.y, 54, 34}),
                       kivtest::screenshot_path("kiv_toolbar_audioitems_peak"));

    input->move(powerCx, cy);
    input->click();
    ASSERT_TRUE(said(kiv, "mixerstand: audiopower 1")) << console_of(kiv);
    ASSERT_TRUE(serve([&] { return speaker_in(kAudioColour); }, 20000)) << "the speaker did not take \"audiocolor\"";
    kivtest::write_png(kivtest::screenshot(*input, {meterX - 28, band.y, 54, 34}),
                       kivtest::screenshot_path("kiv_toolbar_audioitems_on"));
    input->click();
    ASSERT_TRUE(said(kiv, "mixerstand: audiopower 0")) << console_of(kiv);
    ASSERT_TRUE(serve(speaker_off, 20000)) << "the speaker kept the running colour";

    // The meter's knob: 8 pixels from the top is the value 127, +10 dB.
    char expected[64];
    std::snprintf(expected, sizeof expected, "mixerstand: gain %.6f", std::pow(1.27, 4.816783015053441));
    input->move(trackX, band.y + 8);
    input->click();
    ASSERT_TRUE(said(kiv, expected)) << console_of(kiv);
    ASSERT_TRUE(serve([&] { return near(at(meterCx, band.y + 8), kItemOff, 12); }, 20000)) << "the knob at the top";
    input->double_click();
    ASSERT_TRUE(said(kiv, "mixerstand: gain 1.000000")) << "a double click is 0 dB\n" << console_of(kiv);

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// A patcher shown as a popover for the audio item (the test bundle's box
// asks for it at load): the arrow's tip at the item's middle, the popover
// held against the item's right end, following the window as the window manager moves
// it, and closed by a click outside.
TEST_F(ToolbarItems, APopoverPointsAtItsItemFollowsTheWindowAndClosesOnAClickOutside)
{
    const std::string file = copy_in(kivtest::e2e_document("popover.kivpat"));
    bundle_in("popoverbox");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("popover", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_EQ(canvas_placed_at(s, 734, 300).x, 734) << "the window at the right of the screen";
    ASSERT_TRUE(said(kiv, "popoverbox: shown")) << console_of(kiv);
    // The popover's border (its default colour) just above the audio item's
    // middle: the arrow's tip, the popover opening up into the window.
    constexpr int kBorderGrey = 0x55;
    auto item_top_middle = [&] {
        const ScreenRect band = bottom_band(s);
        return std::make_pair(band.x + band.width - 26 - 14, band.y);
    };
    // The arrow narrows to its tip 3 pixels (the toolbar offset) above the
    // item: its border there, on both sides of its middle.
    auto tip_shown = [&] {
        const auto [x, y] = item_top_middle();
        const Pixels p = kivtest::screenshot(*input, {x - 3, y - 9, 7, 6});
        int left = 0, right = 0;
        for (int row = 0; row < p.height; ++row)
            for (int col = 0; col < p.width; ++col)
                if (near(p.argb[size_t(row * p.width + col)], kBorderGrey, 8))
                    ++(col < 3 ? left : right);
        return left >= 3 && right >= 3;
    };
    ASSERT_TRUE(serve(tip_shown, 20000)) << "no arrow at the item";
    // Wider than twice the item, it is centred on the view but held to
    // reach 15 pixels past the item's right end, less the room counted for
    // the arrow (16): its right edge at the item's.
    const int rowY = item_top_middle().second - 40;
    const Pixels row = kivtest::screenshot(*input, {s.area.x, rowY, s.area.width, 1});
    int firstBorder = -1, lastBorder = -1;
    for (int x = 0; x < row.width; ++x)
        if (near(row.argb[size_t(x)], kBorderGrey, 8)) {
            firstBorder = firstBorder < 0 ? x : firstBorder;
            lastBorder = x;
        }
    const int itemRight = item_top_middle().first + 14;
    EXPECT_NEAR(s.area.x + lastBorder, itemRight, 6) << "the popover's right edge";
    EXPECT_LT(s.area.x + firstBorder, itemRight - 28 - 15) << "it reaches past the item's left end";
    kivtest::write_png(kivtest::screenshot(*input, {s.area.x, s.area.y, 1280 - s.area.x, s.area.height}),
                       kivtest::screenshot_path("kiv_program_popover"));

    // The window moves: the popover follows, its tip again at the item.
    input->move_window(s.window, 300, 200);
    ASSERT_TRUE(serve([&] {
        locate(s, 300);
        return s.area.x < 700;
    }, 20000));
    ASSERT_TRUE(serve([&] {
        locate(s, 300);
        return tip_shown();
    }, 20000)) << "the popover did not follow the window";

    // A click on the canvas, outside the popover, closes it.
    input->move(s.canvas.x + 30, s.canvas.y + s.canvas.height - 30);
    input->click();
    ASSERT_TRUE(said(kiv, "popoverbox: closed")) << console_of(kiv);
    EXPECT_TRUE(serve([&] { return !tip_shown(); }, 20000)) << "the arrow stayed";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// A popover opening away from its window, for the first item of the right
// toolbar of a window standing against the screen's right edge: where it
// would open, right of the item, lies past the screen, so it is pulled back
// onto it, and as it then covers its item it stands beside it instead, 5
// pixels to its left; a click outside closes it.
TEST_F(ToolbarItems, APopoverPastTheScreensRightEdgeIsPulledOnScreenBesideItsItem)
{
    const std::string file = copy_in(kivtest::e2e_document("popover_edge.kivpat"));
    bundle_in("popoverbox");
    bundle_in("msgclick");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("popover_edge", 300);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    const ScreenRect screen = input->geometry(input->root());
    ASSERT_GT(screen.width, 0);
    // The window's right edge against the screen's: moved there and read
    // back (the manager puts its frame round the window).
    auto against_the_edge = [&] {
        locate(s, 300);
        const int right = s.area.x + s.area.width;
        return right <= screen.width && right >= screen.width - 4;
    };
    int wantX = screen.width - s.area.width - 2;
    bool against = false;
    for (int tries = 0; tries < 5 && !against; ++tries) {
        input->move_window(s.window, wantX, 200);
        against = serve(against_the_edge, 5000);
        if (!against)
            wantX += screen.width - 2 - (s.area.x + s.area.width);
    }
    ASSERT_TRUE(against) << "the window's right edge at " << s.area.x + s.area.width;
    // Settled there before the popover is asked for.
    ASSERT_TRUE(serve([&] {
        const ScreenRect before = input->geometry(s.window);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return input->geometry(s.window) == before;
    }, 20000));
    locate(s, 300);

    // The bang box in the locked patcher shows the popover.
    input->move(s.canvas.x + 40, s.canvas.y + 31);
    input->click();
    ASSERT_TRUE(said(kiv, "popoverbox: shown")) << console_of(kiv);
    int ix = 0, iy = 0, iw = 0, ih = 0;
    long bar = -1;
    for (const std::string &line : kiv.console())
        if (std::sscanf(line.c_str(), "popoverbox: item %d %d %d %d on bar %ld", &ix, &iy, &iw, &ih, &bar) == 5)
            break;
    ASSERT_GT(iw, 0) << console_of(kiv);
    EXPECT_EQ(bar, 3) << "an item of the right toolbar";
    EXPECT_GE(ix + iw + 3 + 20, screen.width) << "right of the item the popover would stand past the screen";

    // The popover's right border: the rightmost column near the item that
    // holds a long run of its border colour (the straight part of its edge
    // between the rounded corners; the popover, 86 high, stands level with
    // the item); the stroke of 3 lies inside the popover's inset of 3.
    constexpr int kBorderGrey = 0x55;
    const ScreenRect look{ix - 60, iy - 60, 60 + iw, ih + 120};
    auto border_right = [&] {
        const Pixels p = kivtest::screenshot(*input, look);
        int last = -1;
        for (int col = 0; col < p.width; ++col) {
            int run = 0, longest = 0;
            for (int row = 0; row < p.height; ++row) {
                run = near(p.argb[size_t(row * p.width + col)], kBorderGrey, 8) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest >= 40)
                last = look.x + col;
        }
        return last;
    };
    int right = -1;
    const bool found = serve([&] { return (right = border_right()) >= 0; }, 20000);
    kivtest::write_png(kivtest::screenshot(*input, {s.area.x, s.area.y, screen.width - s.area.x, s.area.height}),
                       kivtest::screenshot_path("kiv_program_popover_edge"));
    ASSERT_TRUE(found) << "no popover beside the item at " << ix << "," << iy << " " << iw << "x" << ih << ": "
                       << kivtest::screenshot_path("kiv_program_popover_edge");
    EXPECT_LE(right, ix - 5 - 1) << "5 pixels left of the item, on the screen";
    EXPECT_GE(right, ix - 5 - 6) << "beside the item";

    // A click on the canvas, outside the popover, closes it.
    input->move(s.canvas.x + 30, s.canvas.y + s.canvas.height - 30);
    input->click();
    ASSERT_TRUE(said(kiv, "popoverbox: closed")) << console_of(kiv);
    EXPECT_TRUE(serve([&] { return border_right() < 0; }, 20000)) << "the popover stayed";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

// A patcher in a holder steered by the test bundle's controller: hovering
// its box outlines it in white with the controller's caption on a dark
// plate that holds the whole text; a click the controller answers with 1
// closes it, telling the controller and not the target; shown again, a
// click on the program's window outside it closes it and tells the target.
TEST_F(ToolbarItems, AControllersHolderOutlinesAndCaptionsTheHoveredBoxAndClosesOnClicks)
{
    const std::string file = copy_in(kivtest::e2e_document("holder.kivpat"));
    bundle_in("holderbox");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("holder", 200);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(said(kiv, "holderbox: shown")) << console_of(kiv);
    auto count = [&](const std::string &line) {
        return std::count(kiv.console().begin(), kiv.console().end(), line);
    };
    // The holder's content stands at (300, 200); its box "t b" at (40, 40),
    // 60 x 22, in it.
    const ScreenRect box{340, 240, 60, 22};
    auto white = [](uint32_t c) { return near(c, 255, 12); };
    auto dark = [](uint32_t c) { return near(c, 0x40, 0x40); };
    auto outlined = [&] {
        // The outline, grown 4 from the box's component, crosses the row
        // through the box's middle left of the box.
        const Pixels p = kivtest::screenshot(*input, {box.x - 16, box.y + box.height / 2, 16, 1});
        for (uint32_t c : p.argb)
            if (white(c))
                return true;
        return false;
    };
    const uint32_t plate = at(box.x - 30, box.y + 60);
    EXPECT_FALSE(outlined());
    // Hovering the box (two moves: the first may only enter the holder).
    ASSERT_TRUE(serve([&] {
        input->move(box.x + 30, box.y + 11);
        input->move(box.x + 31, box.y + 11);
        return serve([&] { return outlined(); }, 1000);
    }, 20000)) << "no outline round the hovered box";
    // The caption's plate under it, the text inside the plate.
    // Below the outline (the box's component reaches past its text box).
    const ScreenRect under{box.x - 30, box.y + box.height + 16, box.width + 60, 12};
    Pixels cap;
    int plateFirst = -1, plateLast = -1, inkLast = -1;
    ASSERT_TRUE(serve([&] {
        cap = kivtest::screenshot(*input, under);
        plateFirst = plateLast = inkLast = -1;
        const int y = cap.height / 2;
        for (int x = 0; x < cap.width; ++x) {
            const uint32_t c = cap.argb[size_t(y * cap.width + x)];
            bool column_ink = false;
            for (int row = 0; row < cap.height; ++row)
                column_ink = column_ink || white(cap.argb[size_t(row * cap.width + x)]);
            if (dark(c) || column_ink) {
                plateFirst = plateFirst < 0 ? x : plateFirst;
                plateLast = x;
            }
            if (column_ink)
                inkLast = x;
        }
        return plateFirst >= 0 && inkLast >= 0;
    }, 20000)) << "no caption";
    kivtest::write_png(kivtest::screenshot(*input, {294, 194, 252, 172}),
                       kivtest::screenshot_path("kiv_program_holder_caption"));
    EXPECT_LE(inkLast, plateLast - 2) << "the caption's text runs out of its plate";
    EXPECT_GE(plateLast - plateFirst, 40) << "a plate as wide as \"Pick me\"";

    // A click on the box, answered 1: closed, the controller told, the
    // target not (the view is).
    input->move(box.x + 30, box.y + 11);
    input->click();
    ASSERT_TRUE(said(kiv, "holderbox: click 1")) << console_of(kiv);
    ASSERT_TRUE(said(kiv, "holderbox: invisaction")) << console_of(kiv);
    EXPECT_TRUE(serve([&] { return at(box.x - 30, box.y + 60) != plate; }, 20000)) << "the holder stayed";
    EXPECT_EQ(count("holderbox: showtarget"), 0);

    // Shown again, a click on the program's window outside it closes it and
    // tells the target.
    ASSERT_TRUE(serve([&] { return count("holderbox: shown") == 2; }, 20000)) << console_of(kiv);
    ASSERT_TRUE(serve([&] { return at(box.x - 30, box.y + 60) == plate; }, 20000)) << "not shown again";
    input->move(s.canvas.x + s.canvas.width - 40, s.canvas.y + s.canvas.height - 30);
    input->click();
    ASSERT_TRUE(said(kiv, "holderbox: showtarget")) << console_of(kiv);
    EXPECT_TRUE(serve([&] { return at(box.x - 30, box.y + 60) != plate; }, 20000)) << "the holder stayed";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
}

}  // namespace
