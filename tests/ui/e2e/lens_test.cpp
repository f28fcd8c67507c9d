// The magnifier in the built program on the test display: Ctrl+Shift+Alt+M
// typed into a patcher window (Alt pressed after Shift, as a hand does)
// shows the round lens; the lens follows the real pointer over the canvas
// and shows it at twice its scale (read from the screen against the
// canvas's own pixels, scaled); a rubber band drawn in the lens is drawn
// under the pointer and selects the box it goes round, in the lens and in
// the window; the shortcut again takes the lens away.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::ScreenRect;

constexpr int kLens = 200;

const char *kDocument = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": [
 {"box": {"kivclass": "newobj", "text": "print hello", "id": "obj-1", "patching_rect": [60.0, 60.0, 90.0, 22.0]}},
 {"box": {"kivclass": "newobj", "text": "t b b", "id": "obj-2", "patching_rect": [160.0, 140.0, 60.0, 22.0]}}],
 "lines": []}})";

uint32_t at(const Pixels &p, int x, int y) { return p.argb[size_t(y) * size_t(p.width) + size_t(x)]; }

bool alike(uint32_t a, uint32_t b, int channel)
{
    for (int k : {16, 8, 0})
        if (std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)) > channel)
            return false;
    return true;
}

// How the lens agrees with the canvas around a screen point scaled twice:
// of the lens pixels well inside its circle that show something other
// than the canvas's background (in the lens or in the scaled canvas), the
// share that one of the canvas's pixels next to the scaled one matches
// (drawing at twice the scale puts a glyph's or a line's edge a pixel
// aside), and how many such pixels there were.
struct Agreement {
    double share = 0;
    long ink = 0;
};

Agreement agreement(const Pixels &lens, const Pixels &canvas, uint32_t background)
{
    Agreement a;
    long matched = 0;
    const int c = kLens / 2;
    for (int y = 0; y < kLens; ++y)
        for (int x = 0; x < kLens; ++x) {
            if ((x - c) * (x - c) + (y - c) * (y - c) > 85 * 85)
                continue;
            const int sx = x / 2, sy = y / 2;
            const uint32_t seen = at(lens, x, y), expected = at(canvas, sx, sy);
            if (alike(seen, background, 24) && alike(expected, background, 24))
                continue;
            ++a.ink;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int nx = std::clamp(sx + dx, 0, canvas.width - 1), ny = std::clamp(sy + dy, 0, canvas.height - 1);
                    near = alike(seen, at(canvas, nx, ny), 24);
                }
            matched += near ? 1 : 0;
        }
    a.share = a.ink ? double(matched) / double(a.ink) : 0;
    return a;
}

// How many pixels of the rectangle (x0, y0) to (x1, y1) differ between the two.
long changed_from(const Pixels &now, const Pixels &then, int x0, int y0, int x1, int y1)
{
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += alike(at(now, x, y), at(then, x, y), 8) ? 0 : 1;
    return n;
}

class Lens : public kivtest::ProgramOnScreen {
protected:
    // The viewable windows of the lens's size anywhere in the display's
    // tree: the lens's own and the frame the window manager gives it, all
    // at one place on the screen.
    std::vector<unsigned long> lenses()
    {
        std::vector<unsigned long> found;
        Display *x = input->connection();
        std::vector<Window> todo{DefaultRootWindow(x)};
        while (!todo.empty()) {
            const Window w = todo.back();
            todo.pop_back();
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(x, w, &root, &parent, &children, &count))
                continue;
            for (unsigned i = 0; i < count; ++i) {
                todo.push_back(children[i]);
                XWindowAttributes a;
                if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.width == kLens &&
                    a.height == kLens)
                    found.push_back(children[i]);
            }
            if (children)
                XFree(children);
        }
        return found;
    }
    unsigned long lens()
    {
        const std::vector<unsigned long> all = lenses();
        return all.empty() ? 0 : all.front();
    }
    // Types the shortcut until the lens shows (or, with shown false, goes),
    // waiting long enough after each that a late one is not undone.
    bool toggled(bool shown)
    {
        for (int i = 0; i < 4; ++i) {
            input->key("ctrl+shift+alt+m");
            if (serve([&] { return (lens() != 0) == shown; }, 8000))
                return true;
        }
        return false;
    }
    // The canvas's pixels (at its 100 % zoom) of the 100 × 100 area the lens
    // shows around the screen point.
    Pixels around(int x, int y) { return kivtest::screenshot(*input, {x - kLens / 4, y - kLens / 4, kLens / 2, kLens / 2}); }
    // Waits until the lens agrees with the canvas around the point; the
    // last agreement.
    Agreement agrees(const ScreenRect &l, int x, int y, uint32_t background)
    {
        Agreement a;
        serve([&] {
            const Pixels shown = kivtest::screenshot(*input, l);
            if (shown.width != kLens || shown.height != kLens)
                return false;
            a = agreement(shown, around(x, y), background);
            return a.ink > 400 && a.share > 0.85;
        }, 30000);
        return a;
    }
};

TEST_F(Lens, TheShortcutShowsALensThatFollowsThePointerAtTwiceTheScaleAndTakesARubberBand)
{
    const std::string file = tree.write("lens.kivpat", kDocument);
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("lens", 300);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(focus(s));
    ASSERT_TRUE(lenses().empty());
    // A click on the empty canvas gives it the keyboard.
    input->move(s.canvas.x + 350, s.canvas.y + 280);
    input->click(1);
    const Pixels before = settled(s.canvas);
    const uint32_t background = at(before, 350, 280);

    ASSERT_TRUE(toggled(true)) << "no lens\n" << testing::PrintToString(kiv.console());
    const ScreenRect l = input->geometry(lens());
    ASSERT_EQ(l.width, kLens);
    // The lens stands clear of the window, so what is read of the canvas
    // is the window's own drawing.
    ASSERT_TRUE(l.x >= s.area.x + s.area.width || l.y >= s.area.y + s.area.height || l.x + kLens <= s.area.x)
        << "the lens stands over the window";

    // Over "print hello", then over "t b b": the lens follows.
    const int p1x = s.canvas.x + 100, p1y = s.canvas.y + 71;
    const int p2x = s.canvas.x + 175, p2y = s.canvas.y + 120;
    input->move(p1x, p1y);
    Agreement a = agrees(l, p1x, p1y, background);
    kivtest::write_png(kivtest::screenshot(*input, l), kivtest::screenshot_path("e2e_lens_first"));
    EXPECT_GT(a.share, 0.85) << "over the first box, " << a.ink << " pixels of ink";
    input->move(p2x, p2y);
    a = agrees(l, p2x, p2y, background);
    EXPECT_GT(a.share, 0.85) << "over the second box, " << a.ink << " pixels of ink";
    // What it showed before is not what it shows now.
    const Agreement stale = agreement(kivtest::screenshot(*input, l), around(p1x, p1y), background);
    EXPECT_LT(stale.share, 0.7) << "the lens still shows the first box";

    // Back over the first box, then into the lens, which stands over no
    // patcher and so keeps what it shows.
    input->move(p1x, p1y);
    ASSERT_GT(agrees(l, p1x, p1y, background).share, 0.85);
    const Pixels shownBefore = kivtest::screenshot(*input, l);
    // Lens points of canvas points: the lens shows canvas (50, 21) to
    // (150, 121) at twice the scale. The band goes from (80, 50), above the
    // box's left half, to (120, 90), below it.
    const int fromX = l.x + (80 - 50) * 2, fromY = l.y + (50 - 21) * 2;
    const int toX = l.x + (120 - 50) * 2, toY = l.y + (90 - 21) * 2;
    input->move(fromX, fromY);
    input->press(1);
    for (int step = 1; step <= 10; ++step)
        input->move(fromX + (toX - fromX) * step / 10, fromY + (toY - fromY) * step / 10);
    // The band is drawn between the press and the pointer: inside it the
    // lens changes, left of it nothing does.
    auto changed = [&](const Pixels &now, int x0, int y0, int x1, int y1) {
        return changed_from(now, shownBefore, x0, y0, x1, y1);
    };
    Pixels during;
    const bool banded = serve([&] {
        during = kivtest::screenshot(*input, l);
        // The band's empty corners: above the box, top left and top right.
        return during.width == kLens && changed(during, 64, 62, 76, 74) > 72 && changed(during, 124, 62, 136, 74) > 72;
    }, 20000);
    kivtest::write_png(during, kivtest::screenshot_path("e2e_lens_band"));
    EXPECT_TRUE(banded) << "no band under the pointer";
    EXPECT_EQ(changed(during, 30, 60, 54, 68), 0) << "something drawn left of the band";
    EXPECT_EQ(changed(during, 64, 150, 136, 162), 0) << "something drawn below the band";
    input->release(1);

    // Released, the box is selected in the window too: its outline changes.
    EXPECT_TRUE(serve([&] {
        const Pixels now = kivtest::screenshot(*input, s.canvas);
        return now.width == before.width && changed_from(now, before, 56, 56, 154, 86) > 100;
    }, 20000)) << "the box is not selected in the window";
    kivtest::write_png(settled(s.canvas), kivtest::screenshot_path("e2e_lens_selected"));

    // The shortcut again takes the lens away, typed once a click on the
    // empty canvas has given the window the keyboard back.
    input->move(s.canvas.x + 350, s.canvas.y + 280);
    input->click(1);
    EXPECT_TRUE(toggled(false)) << "the lens stayed";

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
}

}  // namespace
