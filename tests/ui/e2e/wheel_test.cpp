// The mouse wheel over a patcher taller than its window scrolls the
// canvas: what showed moves up, by whole steps, and back down again.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;
using kivtest::Pixels;
using kivtest::part;

// How far up the rows of before stand in after: the smallest shift at
// which the canvas's top 200 rows of after are its rows d to d + 200 of
// before; 0 when there is none.
int shifted_up_by(const Pixels &before, const Pixels &after)
{
    const int rows = 200;
    for (int d = 1; d + rows <= before.height && rows <= after.height; ++d)
        if (kivtest::images_agree(part(after, 0, 0, after.width - 20, rows),
                                  part(before, 0, d, before.width - 20, rows), {8, 1.0}))
            return d;
    return 0;
}

class Wheel : public kivtest::ProgramOnScreen {};

TEST_F(Wheel, TheWheelScrollsATallPatcherDownAndBack)
{
    std::vector<std::string> boxes;
    for (int i = 0; i < 30; ++i)
        boxes.push_back(R"({"box": {"id": "obj-)" + std::to_string(i) +
                        R"(", "kivclass": "newobj", "text": "print row)" + std::to_string(i) +
                        R"(", "numinlets": 1, "numoutlets": 0, "patching_rect": [)" + std::to_string(20 + (i % 3) * 60) +
                        ", " + std::to_string(20 + i * 40) + R"(, 100.0, 22.0]}})");
    std::string document = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "boxes": [)";
    for (size_t i = 0; i < boxes.size(); ++i)
        document += (i ? "," : "") + boxes[i];
    document += R"(], "lines": []}})";
    const std::string file = tree.write("tall.kivpat", document);
    kivtest::KivProcess &kiv = start({"--run-for=600000", file});
    OnScreen s = window_titled("tall", 300);
    ASSERT_NE(s.window, 0u);
    const Pixels top = settled(s.canvas);
    kivtest::write_png(top, kivtest::screenshot_path("e2e_wheel_top"));

    input->move(s.canvas.x + 200, s.canvas.y + 150);
    input->click(5);
    const Pixels down = settled(s.canvas);
    kivtest::write_png(down, kivtest::screenshot_path("e2e_wheel_down"));
    EXPECT_GT(shifted_up_by(top, down), 0) << "one step down";

    input->click(4);
    EXPECT_TRUE(comes_to_show(s.canvas, top)) << "one step back up";
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(30000), 0);
}

}  // namespace
