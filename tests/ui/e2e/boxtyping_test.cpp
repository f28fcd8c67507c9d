// Typing a new object box in the program's window with the real mouse and
// keyboard: a double-click on the empty canvas opens a box, "tmet" is
// completed inline to "tmetro" with "ro" selected, BackSpace takes the
// completion away, and "ro 100" and Return make [tmetro 100], selected,
// in one step that Ctrl+Z takes back whole and Ctrl+Shift+Z makes again.
// Locked (Ctrl+E), a click reaches a box's object at its point in the
// box, which sets an attribute through the controller (Ctrl+Z undoes it),
// and a click with Super held gives it the Control bit. The document saved
// at the end of the run is the reference byte for byte.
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

class BoxTyping : public kivtest::ProgramOnScreen {
protected:
    static uint32_t paper(const Pixels &p) { return p.argb.empty() ? 0 : p.argb[size_t(p.height - 5) * p.width + 5]; }
    std::string console_of(kivtest::KivProcess &kiv)
    {
        return testing::PrintToString(kiv.console()) + "\n" + testing::PrintToString(kiv.log());
    }
    // Waits until the canvas's pixels hold.
    bool canvas_comes_to(const OnScreen &s, const std::function<bool(const Pixels &)> &holds)
    {
        return serve([&] {
            const Pixels now = kivtest::screenshot(*input, s.canvas);
            return now.width == s.canvas.width && holds(now);
        }, 30000);
    }
};

// Where the double-click opens the box, in canvas points.
constexpr int kNewX = 60, kNewY = 120;

TEST_F(BoxTyping, ABoxTypedOnTheCanvasIsOneStepAndIsSaved)
{
    bundle_in("tmetro");
    const std::string file = copy_in(kivtest::e2e_document("typing.kivpat"));
    kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
    OnScreen s = window_titled("typing", 300);
    ASSERT_NE(s.window, 0u) << console_of(kiv);
    ASSERT_TRUE(focus(s));
    const int awayX = s.canvas.x + s.canvas.width + 40, awayY = s.canvas.y + 150;
    input->move(awayX, awayY);
    const Pixels before = settled(s.canvas);
    kivtest::write_png(before, kivtest::screenshot_path("e2e_typing_before"));
    const uint32_t bg = paper(before);
    // Nothing there but the grid's dots.
    ASSERT_EQ(pixels_unlike(part(before, kNewX, kNewY, 80, 22), bg, 60), 0);

    // A double-click the program took for two clicks (its first event
    // read while the window was still being activated) is made again, only
    // while no box has opened.
    auto opened = [&](const Pixels &p) { return pixels_unlike(part(p, kNewX, kNewY, 60, 20), bg, 60) > 20; };
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
        input->move(s.canvas.x + kNewX, s.canvas.y + kNewY);
        input->click(1);
        input->click(1);
        open = serve([&] { const Pixels p = kivtest::screenshot(*input, s.canvas); return p.width == s.canvas.width && opened(p); },
                     5000);
    }
    ASSERT_TRUE(open) << "no box opened\n" << console_of(kiv);
    input->type("tmet");
    EXPECT_TRUE(shows("typing_inline", [&] { return s.canvas; })) << "\"tmetro\" with \"ro\" selected";
    input->key("BackSpace");
    input->type("ro 100");
    input->key("Return");
    EXPECT_TRUE(shows("typing_made", [&] { return s.canvas; })) << "[tmetro 100] made and selected";

    // One step: undone, the canvas is as it was before the double-click.
    input->key("ctrl+z");
    EXPECT_TRUE(comes_to_show(s.canvas, before)) << "after ctrl+z";
    input->key("ctrl+shift+z");
    EXPECT_TRUE(shows("typing_made", [&] { return s.canvas; })) << "after ctrl+shift+z";

    // Locked, the dark box's object hears a press at (10, 12) of the box
    // with the left button's bit, and counts it by an undoable step.
    input->key("ctrl+e");
    const int clickX = s.canvas.x + 250 + 10, clickY = s.canvas.y + 180 + 12;
    input->move(clickX, clickY);
    input->click(1);
    EXPECT_TRUE(said(kiv, "tmetroclick: down 10 12 16", 30000)) << console_of(kiv);
    input->key("ctrl+z");
    // Super held: the Control bit (4) besides the left button's.
    input->key_down("Super_L");
    input->click(1);
    input->key_up("Super_L");
    EXPECT_TRUE(said(kiv, "tmetroclick: down 10 12 20", 30000)) << console_of(kiv);

    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0) << console_of(kiv);
    // [tmetro 100] where it was typed; one press counted, the first undone.
    EXPECT_TRUE(saved_as(file, "typing_saved.kivpat"));
}

}  // namespace
