// A guided tour in the program, started as a patch starts one: a
// document sends the application object "showtour t.kivtour" (a message
// made by a pack and sent to "kiv" by name) over a three-stop tour of its
// folder. The window is titled from the tour file; outside the masks the
// stop is dimmed by 0 0 0 0.4 and inside it is as it is, over the stop's
// own background or a white one; "next" brings stop 2 in from the right
// edge and "prev" stop 1 back from the left; a button naming no stop
// moves nothing and says so; a command no mask names is disabled, and the
// same command named by a mask is left to the window; a mask over a plain
// toolbar button runs its command for the window (a new patcher opens),
// one over a toolbar menu lets the click open the menu; "end" closes the
// window and frees the tour, which unloads its stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::KivProcess;
using kivtest::Pixels;
using kivtest::ScreenRect;

std::string box(const std::string &id, const std::string &cls, int x, int y, int w, int h, const std::string &more)
{
    return R"({"box": {"id": ")" + id + R"(", "kivclass": ")" + cls + R"(", "patching_rect": [)" + std::to_string(x) +
           ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) + "]" + more + "}}";
}

// A stop: a panel of the colour under a mask and one beside it, the
// buttons along the foot, and more boxes and cords; its patcher's own
// keys after "locked".
std::string stop(const std::string &colour, const std::string &boxes, const std::string &lines = "",
                 const std::string &keys = "")
{
    const std::string panel = R"(, "bgcolor": [)" + colour + R"(], "border": 0, "rounded": 0)";
    return R"({"patcher": {"fileversion": 1, "rect": [100, 100, 400, 300], "locked": 1)" + keys + R"(, "boxes": [)" +
           box("lit", "panel", 20, 20, 60, 40, panel) + ", " + box("mask", "tourmask", 10, 10, 80, 60, "") + ", " +
           box("dim", "panel", 200, 20, 60, 40, panel) + ", " +
           box("prev", "tourbutton", 20, 240, 60, 30, R"(, "identifier": "prev")") + ", " +
           box("next", "tourbutton", 100, 240, 60, 30, R"(, "identifier": "next")") + ", " +
           box("end", "tourbutton", 180, 240, 60, 30, R"(, "identifier": "end")") + ", " +
           box("nowhere", "tourbutton", 260, 240, 60, 30, R"(, "identifier": "nowhere")") + boxes +
           R"(], "lines": [)" + lines + "]}}";
}

uint32_t at(const Pixels &p, int x, int y) { return p.argb[size_t(y) * p.width + x] & 0xFFFFFF; }

// The largest difference of a channel of the two colours.
int apart(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int k = 0; k < 24; k += 8)
        most = std::max(most, std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)));
    return most;
}

// The colour under the tour's overlay of 0 0 0 0.4.
uint32_t dimmed(uint32_t c)
{
    uint32_t out = 0;
    for (int k = 0; k < 24; k += 8)
        out |= uint32_t(std::lround(((c >> k) & 0xFF) * 0.6)) << k;
    return out;
}

// The bounds of the pixels in [x0, x1) x [y0, y1) that pass the test,
// empty when none does.
template <class Test>
ScreenRect bounds_where(int x0, int y0, int x1, int y1, Test &&passes)
{
    int left = x1, top = y1, right = -1, bottom = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (!passes(x, y))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return right < 0 ? ScreenRect{} : ScreenRect{left, top, right - left + 1, bottom - top + 1};
}

// The bounds of the pixels of the colour (within 2/255 in each channel).
ScreenRect find(const Pixels &p, uint32_t rgb)
{
    return bounds_where(0, 0, p.width, p.height, [&](int x, int y) { return apart(at(p, x, y), rgb) <= 2; });
}

bool bright(const Pixels &p, int x, int y)
{
    const uint32_t c = at(p, x, y);
    return ((c >> 16) & 0xFF) > 170 && ((c >> 8) & 0xFF) > 170 && (c & 0xFF) > 170;
}

// The holes the overlay has over the toolbar above the stop's canvas
// (its top at canvas_y), left to right along the row through the first:
// each hole's left and right. The menu bar above the frame is not the
// tour's (nor what the window's place leaves off the screen): the holder
// begins with the first dimmed row after it.
struct Holes {
    int row = -1;
    std::vector<std::pair<int, int>> spans;
};
int holder_top(const Pixels &shot)
{
    int top = 0;
    while (top < shot.height && !bright(shot, shot.width / 2, top))
        ++top;
    while (top < shot.height && bright(shot, shot.width / 2, top))
        ++top;
    return top;
}
Holes toolbar_holes(const Pixels &shot, int canvas_y)
{
    Holes h;
    const int top = holder_top(shot);
    for (int y = top; y < canvas_y - 5 && h.row < 0; ++y)
        for (int x = 0; x < shot.width && h.row < 0; ++x)
            if (bright(shot, x, y))
                h.row = y + 8;
    if (h.row < 0)
        return h;
    for (int x = 0; x < shot.width; ++x) {
        if (!bright(shot, x, h.row))
            continue;
        const int left = x;
        while (x + 1 < shot.width && bright(shot, x + 1, h.row))
            ++x;
        h.spans.push_back({left, x});
    }
    return h;
}

// The hole over the left toolbar (beside the canvas, below the top
// toolbar), empty when none.
ScreenRect left_hole(const Pixels &shot)
{
    return bounds_where(0, holder_top(shot) + kivtest::kPatcherFrame.top, kivtest::kPatcherFrame.left,
                        shot.height - kivtest::kPatcherFrame.bottom, [&](int x, int y) { return bright(shot, x, y); });
}

class Tours : public kivtest::ProgramOnScreen {
protected:
    // The window's pixels now.
    Pixels now(const ScreenRect &area) { return kivtest::screenshot(*input, area); }
    // The area's pixels once they have stood still while the window held
    // the focus: a window that lost it is drawn inactive, its toolbars
    // lighter, and is given it again for another picture.
    Pixels settled_focused(const kivtest::OnScreen &s, const ScreenRect &area)
    {
        Pixels shot;
        serve([&] {
            if (!focus(s))
                return false;
            shot = settled(area);
            return input->focused_window() == s.window;
        });
        return shot;
    }
    // Waits for the colour to show in the area: where, empty when it never does.
    ScreenRect showing(const ScreenRect &area, uint32_t rgb, int timeout_ms = 20000)
    {
        ScreenRect found;
        serve([&] { return !(found = find(now(area), rgb)).empty(); }, timeout_ms);
        return found;
    }
    void click_at(int x, int y)
    {
        input->move(x, y);
        input->click();
    }
    static long lines_with(KivProcess &kiv, const std::string &text)
    {
        return std::count_if(kiv.console().begin(), kiv.console().end(),
                             [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }
    static std::string all(KivProcess &kiv)
    {
        std::string text;
        for (const std::string &l : kiv.console())
            text += l + "\n";
        return text;
    }
};

TEST_F(Tours, TheTourWindowDimsOutsideItsMasksAndItsButtonsMoveAndEndIt)
{
    // Stop 1 masks the new-patcher button and the zoom menu, and tells when
    // it is freed; stop 2 has a white background and masks the lock button
    // (its "edit", which a window of its own enables).
    tree.write("stop1.kivpat",
               stop("1, 0, 0, 1",
                    ", " + box("new", "tourmask", 0, 0, 10, 10, R"(, "command": "newjpatcher")") + ", " +
                        box("zoom", "tourmask", 0, 0, 10, 10, R"(, "command": "zoommenu")") + ", " +
                        box("fb", "newobj", 100, 150, 60, 22, R"(, "text": "freebang", "numoutlets": 1)") + ", " +
                        box("pr", "newobj", 100, 190, 100, 22, R"(, "text": "print stopone", "numinlets": 1)"),
                    R"({"patchline": {"source": ["fb", 0], "destination": ["pr", 0]}})"));
    tree.write("stop2.kivpat", stop("0, 0, 1, 1", ", " + box("edit", "tourmask", 0, 0, 10, 10, R"(, "command": "edit")"),
                                    "", R"(, "bgcolor": [1, 1, 1, 1])"));
    tree.write("stop3.kivpat", stop("0, 1, 0, 1", ""));
    tree.write("t.kivtour", R"({"title": "Tour Test", "size": [700, 520], "stops": [
        {"id": "one", "patcher": "stop1.kivpat"}, {"id": "two", "patcher": "stop2.kivpat"},
        {"id": "three", "patcher": "stop3.kivpat"}]})");
    const std::string launch = tree.write(
        "launch.kivpat",
        R"({"patcher": {"fileversion": 1, "rect": [900, 600, 200, 120], "boxes": [)" +
            box("lb", "newobj", 10, 10, 60, 22, R"(, "text": "loadbang", "numinlets": 1, "numoutlets": 1)") + ", " +
            box("pk", "newobj", 10, 40, 150, 22,
                R"(, "text": "pack showtour t.kivtour", "numinlets": 2, "numoutlets": 1)") + ", " +
            box("sk", "newobj", 10, 70, 60, 22, R"(, "text": "s kiv", "numinlets": 1)") +
            R"(], "lines": [{"patchline": {"source": ["lb", 0], "destination": ["pk", 0]}},
                            {"patchline": {"source": ["pk", 0], "destination": ["sk", 0]}}]}})");
    KivProcess &kiv = start({"--write", "--run-for=600000", launch});
    kivtest::OnScreen s = window_titled("Tour Test", 300);
    ASSERT_NE(s.window, 0u) << all(kiv);
    // The patch's own window shows after its loadbang has opened the tour
    // and takes the focus as it shows: the tour's window is given it once
    // both stand.
    ASSERT_NE(window_titled("launch", 120).window, 0u) << all(kiv);
    ASSERT_TRUE(focus(s));
    // The part of the window on the screen: pictures are taken of it.
    const ScreenRect area{std::max(s.area.x, 0), std::max(s.area.y, 0),
                          s.area.width - std::max(0, -s.area.x), s.area.height - std::max(0, -s.area.y)};

    // Stop 1: its red panel under the mask as it is, the other dimmed.
    const ScreenRect lit = showing(area, 0xFF0000), dim = showing(area, dimmed(0xFF0000));
    ASSERT_FALSE(lit.empty()) << "no undimmed red";
    ASSERT_FALSE(dim.empty()) << "no red dimmed to 0.6";
    EXPECT_EQ(lit.y, dim.y);
    EXPECT_EQ(dim.x - lit.x, 180) << "the two panels stand where the stop has them";
    EXPECT_EQ(lit.width, 60);
    // The stop's canvas in the pictures, found by its panel at (20, 20),
    // and on the screen. The stop's background: under the mask's edge
    // beside the panel, and outside the mask.
    const int px = lit.x - 20, py = lit.y - 20;
    const int cx = area.x + px, cy = area.y + py;
    auto background_dimmed_outside = [&](const Pixels &shot, uint32_t background) {
        const uint32_t inside = at(shot, px + 14, py + 14), outside = at(shot, px + 150, py + 120);
        EXPECT_LE(apart(inside, background), 2) << std::hex << inside;
        EXPECT_LE(apart(outside, dimmed(inside)), 2) << std::hex << outside << " " << inside;
    };
    const Pixels one = settled_focused(s, area);
    kivtest::write_png(one, kivtest::screenshot_path("tour_stop1"));
    background_dimmed_outside(one, at(one, px + 14, py + 14));

    // next: stop 2 comes in from the right edge (its blue panel is seen to
    // the right of its place before it stands there) as stop 1, squeezed
    // whole under the overlay, goes out to the left edge.
    click_at(cx + 130, cy + 255);
    bool fromRight = false, oldLeft = false;
    ScreenRect blue;
    serve([&] {
        const Pixels p = now(area);
        blue = find(p, 0x0000FF);
        const ScreenRect red = find(p, dimmed(0xFF0000));
        fromRight = fromRight || (!blue.empty() && blue.x > lit.x + 5);
        oldLeft = oldLeft || (!red.empty() && red.x < lit.x - 5);
        return !blue.empty() && blue.x == lit.x;
    }, 20000);
    EXPECT_EQ(blue.x, lit.x) << "stop 2 stands where stop 1 stood";
    EXPECT_TRUE(fromRight) << "it came from the right";
    EXPECT_TRUE(oldLeft) << "stop 1 went to the left";
    EXPECT_EQ(lines_with(kiv, "stopone: bang"), 1) << "stop 1 unloaded" << all(kiv);

    // Stop 2 lends the window its white: white under the mask, 0.6 of it
    // outside.
    const Pixels two = settled_focused(s, area);
    kivtest::write_png(two, kivtest::screenshot_path("tour_stop2"));
    background_dimmed_outside(two, 0xFFFFFF);

    // The lock button: at stop 1, which names no "edit", disabled, drawn
    // otherwise than stop 2's, where the mask's hole shows it enabled,
    // would be under the overlay; its background is as the overlay alone
    // makes it.
    const ScreenRect lock = left_hole(two);
    ASSERT_FALSE(lock.empty()) << "no hole over the lock button";
    long ink = 0;
    for (int y = lock.y; y < lock.y + lock.height; ++y)
        for (int x = lock.x; x < lock.x + lock.width; ++x)
            ink += apart(at(one, x, y), dimmed(at(two, x, y))) > 12;
    EXPECT_GT(ink, 10) << "the lock button disabled where no mask names it";
    EXPECT_LE(apart(at(one, lock.x + 1, lock.y + 1), dimmed(at(two, lock.x + 1, lock.y + 1))), 2);

    // prev: stop 1 comes back from the left edge as stop 2 goes out to the
    // right: stop 1's red seen in its place while stop 2's panels still
    // stand right of theirs.
    click_at(cx + 50, cy + 255);
    bool fromLeft = false;
    EXPECT_TRUE(serve([&] {
        const Pixels p = now(area);
        const ScreenRect red = find(p, 0xFF0000), old = find(p, dimmed(0x0000FF));
        fromLeft = fromLeft || (!red.empty() && red.x == lit.x && !old.empty() && old.x > dim.x + 5);
        return find(p, 0x0000FF).empty() && old.empty() && red == lit;
    }, 20000)) << "stop 1 back where it stood";
    EXPECT_TRUE(fromLeft) << "it came from the left as stop 2 went to the right";

    // A button naming no stop moves nothing. A click the program did not
    // take while the last stop still slid out is sent again.
    bool told = false;
    for (int i = 0; i < 5 && !told; ++i) {
        click_at(cx + 290, cy + 255);
        told = serve([&] { return lines_with(kiv, "no tour stop nowhere") > 0; }, 4000);
    }
    EXPECT_TRUE(told) << all(kiv);
    EXPECT_FALSE(find(now(area), 0xFF0000).empty());

    // The holes of the overlay above the canvas are the toolbar items the
    // masks name, read once the stop stands still: the new-patcher button
    // the first, the zoom menu the last.
    const Pixels shot = settled(area);
    const Holes holes = toolbar_holes(shot, py);
    kivtest::write_png(shot, kivtest::screenshot_path("tour_holes"));
    ASSERT_EQ(holes.spans.size(), 2u) << "the holes over the new-patcher button and the zoom menu";
    const int row = holes.row;
    const int mx = (holes.spans.front().first + holes.spans.front().second) / 2;
    bool opened = false;
    for (int i = 0; i < 3 && !opened; ++i) {
        click_at(area.x + mx, area.y + row);
        opened = serve([&] { return !input->windows_named("Untitled1").empty(); }, 6000);
    }
    EXPECT_TRUE(opened) << "the mask ran its command for the window; the hole at " << mx << ", " << row << " of "
                        << area.x << ", " << area.y;
    kivtest::write_png(now(area), kivtest::screenshot_path("tour_after_new"));

    // The mask over the zoom menu, a toolbar control: a real click on its
    // hole opens its menu, which stands below it.
    const auto [zleft, zx] = holes.spans.back();
    ASSERT_TRUE(focus(s));
    const ScreenRect below{area.x + zleft - 60, area.y + row + 12, 120, 80};
    const Pixels closed = now(below);
    bool menu = false;
    for (int i = 0; i < 3 && !menu; ++i) {
        click_at(area.x + (zleft + zx) / 2, area.y + row);
        menu = serve([&] {
            const Pixels open = now(below);
            long changed = 0;
            for (size_t k = 0; k < open.argb.size() && k < closed.argb.size(); ++k)
                changed += (open.argb[k] & 0xFFFFFF) != (closed.argb[k] & 0xFFFFFF);
            return changed > 400;
        }, 6000);
    }
    EXPECT_TRUE(menu) << "the zoom menu opened under its hole";
    kivtest::write_png(now(ScreenRect{area.x + zleft - 200, area.y, 260, 300}), kivtest::screenshot_path("tour_zoommenu"));
    input->key("Escape");

    // end: the window closes, and the tour goes with it, unloading stop 1.
    ASSERT_TRUE(focus(s));
    click_at(cx + 210, cy + 255);
    EXPECT_TRUE(serve([&] { return input->windows_named("Tour Test").empty(); }, 20000));
    EXPECT_TRUE(serve([&] { return lines_with(kiv, "stopone: bang") == 2; }, 20000)) << all(kiv);
}

}  // namespace
