// Cords of the five looks in the program's window: a message cord, a
// signal, a multichannel signal, a matrix and a texture cord between five
// boxes whose outlets are of those types. The window shows them as the
// reference does, the pointer on a cord gives it the hover look and
// taking it away gives the plain look back; the document the run saved
// shows the same in a second run.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/ui/e2e/onscreen.h"

namespace {

using kivtest::OnScreen;

// Box i at 30 + 60i, 30 + 45i, [typedout TYPE] of the i-th look, its
// outlet into the next box; the last one's back up to the first round two
// bends at x 360, so that the pointer finds a cord standing upright there.
std::string looks_document()
{
    const char *types[] = {"", "signal", "multichannelsignal", "zin_matrix", "zin_gl_texture"};
    std::string boxes, lines;
    for (int i = 0; i < 5; ++i) {
        const std::string text = std::string("typedout") + (*types[i] ? " " : "") + types[i];
        boxes += std::string(i ? "," : "") + R"({"box": {"id": "obj-)" + std::to_string(i) +
                 R"(", "kivclass": "newobj", "text": ")" + text +
                 R"(", "numinlets": 1, "numoutlets": 1, "patching_rect": [)" + std::to_string(30 + 60 * i) + ".0, " +
                 std::to_string(30 + 45 * i) + ".0, 120.0, 22.0]}}";
        lines += std::string(i ? "," : "") + R"({"patchline": {"source": ["obj-)" + std::to_string(i) +
                 R"(", 0], "destination": ["obj-)" + std::to_string((i + 1) % 5) + R"(", 0])" +
                 (i == 4 ? R"(, "midpoints": [360.0, 262.0, 360.0, 14.0])" : "") + "}}";
    }
    return R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "locked": 0, "boxes": [)" + boxes +
           R"(], "lines": [)" + lines + "]}}";
}

class CordLooks : public kivtest::ProgramOnScreen {};

TEST_F(CordLooks, TheFiveLooksAndTheHoverLookShowAsTheirReferencesAndAgainFromTheSavedFile)
{
    bundle_in("typedout");
    const std::string file = tree.write("looks.kivpat", looks_document());
    for (int run = 0; run < 2; ++run) {
        // Both runs edit (--write): the document opens unlocked, where
        // cords answer the pointer.
        kivtest::KivProcess &kiv = start({"--write", "--run-for=600000", file});
        OnScreen s = window_titled("looks", 300);
        ASSERT_NE(s.window, 0u) << "run " << run << testing::PrintToString(kiv.log());
        canvas_placed_at(s, 100, 100);
        const int awayX = s.canvas.x + s.canvas.width + 40, awayY = s.canvas.y + 150;
        input->move(awayX, awayY);
        EXPECT_TRUE(shows("looks", [&] { return s.canvas; })) << "run " << run;
        if (run == 0) {
            // The cord's upright piece between its bends.
            input->move(s.canvas.x + 360, s.canvas.y + 140);
            EXPECT_TRUE(shows("looks_hover", [&] { return s.canvas; })) << "the hover look";
            input->move(awayX, awayY);
            EXPECT_TRUE(shows("looks", [&] { return s.canvas; })) << "the plain look back";
        }
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << "run " << run << testing::PrintToString(kiv.console());
        programs.clear();
        serve([&] { return input->clients().empty(); }, 20000);
        // The second run opens what the first wrote, not the text made here.
        EXPECT_NE(kivtest::read_file(file), looks_document()) << "run " << run << ": the document was not saved";
    }
}

}  // namespace
