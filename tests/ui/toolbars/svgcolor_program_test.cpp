// SVG buttons in the program without a display: a document holding them
// loads and saves with the saved attributes only, and what Kiv wrote it
// writes back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_run.h"
#include "tests/support/temp_tree.h"

namespace {

// The first box carries five attributes that must survive a save and three that must vanish; the
// second has none of them, so a button with only its defaults is saved too. There is no blank
// before the colons here, while the saved text has one, so the first save cannot be compared with
// this text.
const char *const kDocument =
    "{\"patcher\": {\"fileversion\": 1, \"rect\": [100.0, 100.0, 400.0, 300.0], \"boxes\": ["
    "{\"box\": {\"kivclass\": \"svgcolor\", \"id\": \"obj-1\", \"patching_rect\": [10.0, 10.0, 40.0, 40.0], "
    "\"filename\": \"squares.svg\", \"dataname\": \"icon\", \"dataindex\": 2, \"togglemode\": 1, \"draggable\": 0, "
    "\"bordersize\": 3, \"freesize\": 1, \"on_remap\": [1.0, 0.0, 0.0, 1.0]}}, "
    "{\"box\": {\"kivclass\": \"svgcolor\", \"id\": \"obj-2\", \"patching_rect\": [60.0, 10.0, 40.0, 40.0]}}], "
    "\"lines\": []}}\n";

TEST(SvgColorProgram, ADocumentOfButtonsSavesHeadlessByteForByte)
{
    kivtest::TempTree tree{"kivsvgcolorprogram"};
    const std::string file = tree.write("buttons.kivpat", kDocument);
    // Unsetting DISPLAY for the child process keeps the run headless even on a machine with a
    // screen.
    const kivtest::ProgramRun first = kivtest::run_program(tree, "--write --run-for=200 '" + file + "'", "env -u DISPLAY");
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string once = kivtest::read_file(file);
    for (const char *kept : {"\"filename\" : \"squares.svg\"", "\"dataname\" : \"icon\"", "\"dataindex\" : 2",
                             "\"togglemode\" : 1", "\"draggable\" : 0"})
        EXPECT_NE(once.find(kept), std::string::npos) << kept << "\n" << once;
    // The last two names are not in the document at all: saving must not add them either.
    for (const char *dropped : {"\"bordersize\"", "\"freesize\"", "\"on_remap\"", "\"dragrole\"", "\"visible\""})
        EXPECT_EQ(once.find(dropped), std::string::npos) << dropped << "\n" << once;
    EXPECT_EQ(first.output.find("error"), std::string::npos) << first.output;

    // This run reads the program's own output, so any difference from the first save comes from
    // loading or writing.
    const kivtest::ProgramRun second = kivtest::run_program(tree, "--write --run-for=200 '" + file + "'", "env -u DISPLAY");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(kivtest::read_file(file), once);
}

}  // namespace
