// The kiv program on documents: the example runs headless and ends by
// itself, a document saved at the end of a run comes back byte for byte,
// and a name that opens nothing makes the exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/program_run.h"

namespace {

using kivtest::count;
using kivtest::ProgramRun;
using kivtest::read_file;
using kivtest::run_program;

const std::string kExample = KIV_EXAMPLES_DIR "/hello.kivpat";

}  // namespace

TEST(KivProgramDocuments, TheExampleLoadsFiresItsLoadBangAndEndsByItself)
{
    kivtest::TempTree tree{"kivhello"};
    std::string copy = tree.write("hello.kivpat", read_file(kExample));
    ProgramRun run = run_program(tree, "'" + copy + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(count(run.output, "doesn't understand \"event\""), 1u) << run.output;
    EXPECT_NE(run.output.find("Kiv is quitting"), std::string::npos) << run.output;
}

TEST(KivProgramDocuments, WritingTheExampleTwiceLeavesItByteForByte)
{
    kivtest::TempTree tree{"kivwrite"};
    std::string original = read_file(kExample);
    ASSERT_FALSE(original.empty());
    std::string copy = tree.write("hello.kivpat", original);
    for (int pass = 0; pass < 2; ++pass) {
        ProgramRun run = run_program(tree, "--write --run-for=200 '" + copy + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read_file(copy), original) << "pass " << pass;
    }
}

TEST(KivProgramDocuments, ANameThatOpensNothingGivesStatusOne)
{
    kivtest::TempTree tree{"kivmissing"};
    ProgramRun run = run_program(tree, "'" + tree.path("nowhere.kivpat") + "'");
    EXPECT_EQ(run.status, 1) << run.output;
}
