// Documents opened by the program on the test display: one window each,
// its canvas at the document's rectangle, drawing the boxes, cords,
// inlets, outlets and texts as the reference pictures show them; without
// a display the same documents run as they always did.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/ui/e2e/onscreen.h"

namespace {

struct Shown {
    const char *title;
    std::string file;
    // What the program says of the document between its start and its
    // end, without a display.
    std::vector<std::string> said;
    // The piece of the views the picture waits for, when its reference
    // would show a window a user does not expect yet; empty once it shows
    // what it should.
    const char *waits_for;
};

const std::vector<Shown> &shown_documents()
{
    static const std::vector<Shown> documents = {
        {"hello", std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat", {"answer: 42"}, ""},
        {"kept_entries",
         std::string(KIV_TESTS_DIR) + "/app/documents/kept_entries.kivpat",
         {"error: newobj: granulator~: No such object", "answer: 42"},
         ""},
    };
    return documents;
}

class Documents : public kivtest::ProgramOnScreen {};

// Each document's window stands with its canvas at the document's
// rectangle (100, 100, 400 by 300) and shows what the reference shows.
TEST_F(Documents, EachOpensOneWindowAtItsRectangleShowingItsPatcher)
{
    std::vector<std::string> waiting;
    for (const Shown &d : shown_documents()) {
        const std::string file = copy_in(d.file);
        kivtest::KivProcess &kiv = start({"--run-for=600000", file});
        EXPECT_TRUE(said(kiv, d.said.back())) << d.title;
        kivtest::OnScreen s = window_titled(d.title, 300);
        ASSERT_NE(s.window, 0u) << d.title << ": no window";
        canvas_placed_at(s, 100, 100);
        EXPECT_EQ(input->windows_named(d.title).size(), 1u) << d.title;
        EXPECT_EQ(s.canvas.x, 100) << d.title;
        EXPECT_EQ(s.canvas.y, 100) << d.title;
        EXPECT_EQ(s.canvas.width, 400) << d.title;
        // The menu bar above the canvas stands on the window's background,
        // not on unpainted (black) pixels.
        if (s.canvas.y > s.area.y) {
            const kivtest::Pixels strip = settled({s.area.x, s.area.y, s.area.width, s.canvas.y - s.area.y});
            const kivtest::ImageView all = kivtest::part(strip, 0, 0, strip.width, strip.height);
            EXPECT_GT(kivtest::pixels_unlike(all, 0xFF000000u, 40), all.width * all.height / 2)
                << d.title << ": the menu bar stands on black";
        }
        if (*d.waits_for && !kivtest::updating_references())
            waiting.push_back(std::string(d.title) + " waits for the " + d.waits_for);
        else
            EXPECT_TRUE(shows(d.title, [&] { return s.canvas; })) << d.title;
        kiv.signal(SIGTERM);
        EXPECT_EQ(kiv.finish(30000), 0) << d.title;
    }
    if (!waiting.empty())
        GTEST_SKIP() << "pictures not compared: " << testing::PrintToString(waiting);
}

// Without a display the program opens no window and says what it said
// before windows were made: the document's lines between the start and
// the end, and it ends by itself once the document has run.
TEST(DocumentsWithoutDisplay, RunAsBefore)
{
    kivtest::TempTree tree{"kive2e"};
    ASSERT_TRUE(tree.ok());
    for (const Shown &d : shown_documents())
        for (const char *env : {"env -u DISPLAY", "DISPLAY="}) {
            const kivtest::ProgramRun r = kivtest::run_program(tree, "'" + d.file + "'", env);
            EXPECT_EQ(r.status, 0) << d.title << " " << env << "\n" << r.output;
            // The MIDI driver's note on a machine without a sequencer aside.
            std::vector<std::string> lines;
            for (const std::string &line : kivtest::lines_of(r.output))
                if (line.rfind("warning: coremidi: ", 0) != 0)
                    lines.push_back(line);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front().rfind("Kiv is starting: ", 0), 0u) << r.output;
            lines.erase(lines.begin());
            std::vector<std::string> want = d.said;
            want.push_back("Kiv is quitting");
            EXPECT_EQ(lines, want) << d.title << " " << env;
        }
}

}  // namespace
