// A guided tour in the program: a document whose tour box starts a
// three-stop tour of its folder. The window is titled from the tour file;
// outside the masks the stop is dimmed by 0 0 0 0.4 and inside it is as
// it is; "next" brings stop 2 in from the right edge and "prev" stop 1
// back; a button naming no stop moves nothing and says so; a mask over a
// plain toolbar button runs its command for the window (a new patcher
// opens); "end" closes the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::Pixels;
using kivtest::ScreenRect;

std::string box(const std::string &id, const std::string &cls, int x, int y, int w, int h, const std::string &more)
{
    return R"({"box": {"id": ")" + id + R"(", "kivclass": ")" + cls + R"(", "patching_rect": [)" + std::to_string(x) +
           ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) + "]" + more + "}}";
}

std::string stop(const std::string &colour, const std::string &extra)
{
    const std::string panel = R"(, "bgcolor": [)" + colour + R"(], "border": 0, "rounded": 0)";
    return R"({"patcher": {"fileversion": 1, "rect": [100, 100, 400, 300], "locked": 1, "boxes": [)" +
           box("lit", "panel", 20, 20, 60, 40, panel) + ", " + box("mask", "tourmask", 10, 10, 80, 60, "") + ", " +
           box("dim", "panel", 200, 20, 60, 40, panel) + ", " +
           box("prev", "tourbutton", 20, 240, 60, 30, R"(, "identifier": "prev")") + ", " +
           box("next", "tourbutton", 100, 240, 60, 30, R"(, "identifier": "next")") + ", " +
           box("end", "tourbutton", 180, 240, 60, 30, R"(, "identifier": "end")") + ", " +
           box("nowhere", "tourbutton", 260, 240, 60, 30, R"(, "identifier": "nowhere")") + extra +
           R"(], "lines": []}})";
}

// The bounds of the pixels of the colour (within 3 in each channel).
ScreenRect find(const Pixels &p, uint32_t rgb)
{
    int left = p.width, top = p.height, right = -1, bottom = -1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.argb[size_t(y) * p.width + x];
            bool same = true;
            for (int k = 0; k < 24 && same; k += 8)
                same = std::abs(int((c >> k) & 0xFF) - int((rgb >> k) & 0xFF)) <= 3;
            if (!same)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return right < 0 ? ScreenRect{} : ScreenRect{left, top, right - left + 1, bottom - top + 1};
}

class Tours : public kivtest::ProgramOnScreen {
protected:
    // The window's pixels now.
    Pixels now(const ScreenRect &area) { return kivtest::screenshot(*input, area); }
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
};

TEST_F(Tours, TheTourWindowDimsOutsideItsMasksAndItsButtonsMoveAndEndIt)
{
    tree.write("stop1.kivpat",
               stop("1, 0, 0, 1", ", " + box("new", "tourmask", 0, 0, 10, 10, R"(, "command": "newjpatcher")") + ", " +
                                      box("zoom", "tourmask", 0, 0, 10, 10, R"(, "command": "zoommenu")")));
    tree.write("stop2.kivpat", stop("0, 0, 1, 1", ""));
    tree.write("stop3.kivpat", stop("0, 1, 0, 1", ""));
    tree.write("t.kivtour", R"({"title": "Tour Test", "size": [700, 520], "stops": [
        {"id": "one", "patcher": "stop1.kivpat"}, {"id": "two", "patcher": "stop2.kivpat"},
        {"id": "three", "patcher": "stop3.kivpat"}]})");
    const std::string launch = tree.write(
        "launch.kivpat",
        R"({"patcher": {"fileversion": 1, "rect": [900, 600, 200, 120], "boxes": [)" +
            box("lb", "newobj", 10, 10, 60, 22, R"(, "text": "loadbang", "numinlets": 1, "numoutlets": 1)") + ", " +
            box("tg", "newobj", 10, 50, 150, 22, R"(, "text": "tourguide t.kivtour", "numinlets": 1)") +
            R"(], "lines": [{"patchline": {"source": ["lb", 0], "destination": ["tg", 0]}}]}})");
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", launch});
    kivtest::OnScreen s = window_titled("Tour Test", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));
    // The part of the window on the screen: pictures are taken of it.
    const ScreenRect area{std::max(s.area.x, 0), std::max(s.area.y, 0),
                          s.area.width - std::max(0, -s.area.x), s.area.height - std::max(0, -s.area.y)};

    // Stop 1: its red panel under the mask as it is, the other dimmed.
    const ScreenRect lit = showing(area, 0xFF0000), dim = showing(area, 0x990000);
    ASSERT_FALSE(lit.empty()) << "no undimmed red";
    ASSERT_FALSE(dim.empty()) << "no red dimmed to 0.6";
    EXPECT_EQ(lit.y, dim.y);
    EXPECT_EQ(dim.x - lit.x, 180) << "the two panels stand where the stop has them";
    EXPECT_EQ(lit.width, 60);
    // The stop's canvas, found by its panel at (20, 20).
    const int cx = area.x + lit.x - 20, cy = area.y + lit.y - 20;
    {
        const Pixels shot = now(area);
        kivtest::write_png(shot, kivtest::screenshot_path("tour_stop1"));
    }

    // next: stop 2 comes in from the right edge: its blue panel is seen to
    // the right of its place before it stands there.
    click_at(cx + 130, cy + 255);
    bool fromRight = false;
    ScreenRect blue;
    serve([&] {
        blue = find(now(area), 0x0000FF);
        fromRight = fromRight || (!blue.empty() && blue.x > lit.x + 5);
        return !blue.empty() && blue.x == lit.x;
    }, 20000);
    EXPECT_EQ(blue.x, lit.x) << "stop 2 stands where stop 1 stood";
    EXPECT_TRUE(fromRight) << "it came from the right";

    // prev: stop 1 again.
    click_at(cx + 50, cy + 255);
    EXPECT_TRUE(serve([&] {
        const Pixels p = now(area);
        return find(p, 0x0000FF).empty() && find(p, 0xFF0000) == lit;
    }, 20000)) << "stop 1 back where it stood";

    // A button naming no stop moves nothing. A click the program did not
    // take while the last stop still slid out is sent again.
    bool told = false;
    for (int i = 0; i < 5 && !told; ++i) {
        click_at(cx + 290, cy + 255);
        told = serve([&] {
            return std::any_of(kiv.console().begin(), kiv.console().end(),
                               [](const std::string &l) { return l.find("no tour stop nowhere") != std::string::npos; });
        }, 4000);
    }
    EXPECT_TRUE(told) << [&] {
        std::string all;
        for (const std::string &l : kiv.console())
            all += l + "\n";
        return all;
    }();
    EXPECT_FALSE(find(now(area), 0xFF0000).empty());

    // The mask over the toolbar's new-patcher button: the holes of the
    // overlay above the canvas are the toolbar items the masks name, read
    // once the stop stands still (a slow run is still sliding it in).
    const Pixels shot = settled(area);
    auto bright = [&shot](int x, int y) {
        const uint32_t c = shot.argb[size_t(y) * shot.width + x];
        return ((c >> 16) & 0xFF) > 170 && ((c >> 8) & 0xFF) > 170 && (c & 0xFF) > 170;
    };
    // The menu bar above the frame is not the tour's (nor what the window's
    // place leaves off the screen): the holder begins with the first dimmed
    // row after it.
    int top = 0;
    while (top < shot.height && !bright(shot.width / 2, top))
        ++top;
    while (top < shot.height && bright(shot.width / 2, top))
        ++top;
    int hx = -1, hy = -1;
    for (int y = top; y < cy - area.y - 5 && hx < 0; ++y)
        for (int x = 0; x < shot.width / 2 && hx < 0; ++x) {
            if (bright(x, y))
                hx = x, hy = y;
        }
    ASSERT_GE(hx, 0) << "no hole in the overlay over the toolbar";
    kivtest::write_png(shot, kivtest::screenshot_path("tour_holes"));
    // Its middle.
    const int row = hy + 8;
    int right = hx;
    while (right + 1 < shot.width && bright(right + 1, row))
        ++right;
    const int mx = (hx + right) / 2;
    bool opened = false;
    for (int i = 0; i < 3 && !opened; ++i) {
        click_at(area.x + mx, area.y + row);
        opened = serve([&] { return !input->windows_named("Untitled1").empty(); }, 6000);
    }
    EXPECT_TRUE(opened) << "the mask ran its command for the window; the hole at " << hx << ", " << hy << " of "
                        << area.x << ", " << area.y;
    kivtest::write_png(now(area), kivtest::screenshot_path("tour_after_new"));

    // The mask over the zoom menu, a toolbar control: the hole furthest
    // right in the same toolbar. A real click on it opens its menu, which
    // stands below it.
    int zx = -1;
    for (int x = shot.width - 1; x > shot.width / 2 && zx < 0; --x)
        if (bright(x, row))
            zx = x;
    ASSERT_GE(zx, 0) << "no hole over the zoom menu";
    int zleft = zx;
    while (zleft > 0 && bright(zleft - 1, row))
        --zleft;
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

    // end: the window closes.
    ASSERT_TRUE(focus(s));
    click_at(cx + 210, cy + 255);
    EXPECT_TRUE(serve([&] { return input->windows_named("Tour Test").empty(); }, 20000));
}

}  // namespace
