// A patcher's own colours end to end: a document run and saved by the kiv
// program keeps its patcher colours under their saved keys ("bgcolor" for
// the locked background, "default_bgcolor" for the object background), read
// back to the right attributes on the next run.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_run.h"

namespace {

const char *const kDocument = R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 600.0, 500.0],
    "bgcolor": [0.25, 0.5, 0.75, 1.0], "default_bgcolor": [0.125, 0.25, 0.375, 1.0],
    "textcolor": [0.5, 0.5, 0.5, 1.0], "bgfillcolor_type": "color", "bgfillcolor_color": [0.75, 0.5, 0.25, 1.0],
    "boxes": [], "lines": []}}
)";

bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(PatcherColoursRun, SavedColoursKeepTheirKeysAndComeBackTheSame)
{
    kivtest::TempTree tree{"kivstylecolours"};
    const std::string file = tree.write("colours.kivpat", kDocument);
    kivtest::ProgramRun r = kivtest::run_program(tree, "--write '" + file + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string saved = kivtest::read_file(file);
    EXPECT_TRUE(holds(saved, "\"bgcolor\" : [ 0.25, 0.5, 0.75, 1.0 ]")) << saved;
    EXPECT_TRUE(holds(saved, "\"default_bgcolor\" : [ 0.125, 0.25, 0.375, 1.0 ]")) << saved;
    EXPECT_TRUE(holds(saved, "\"textcolor\" : [ 0.5, 0.5, 0.5, 1.0 ]")) << saved;
    EXPECT_TRUE(holds(saved, "\"bgfillcolor_type\" : \"color\"")) << saved;
    EXPECT_TRUE(holds(saved, "\"bgfillcolor_color\" : [ 0.75, 0.5, 0.25, 1.0 ]")) << saved;
    EXPECT_FALSE(holds(saved, "locked_bgcolor")) << saved;
    EXPECT_FALSE(holds(saved, "\"elementcolor\"")) << "a colour the patcher does not hold is not written";

    kivtest::ProgramRun again = kivtest::run_program(tree, "--write '" + file + "'");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(kivtest::read_file(file), saved) << "read back to the same attributes, written the same";
}

}  // namespace
