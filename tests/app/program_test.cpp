// The kiv program on documents: the example runs headless and ends by
// itself, documents saved at the end of a run come back byte for byte, and
// a name that opens nothing makes the exit status 1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/program_run.h"

namespace {

using kivtest::count;
using kivtest::ProgramRun;
using kivtest::read_file;
using kivtest::run_program;

const std::string kExample = std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat";

}  // namespace

TEST(KivProgramDocuments, TheExampleLoadsFiresItsLoadBangAndEndsByItself)
{
    kivtest::TempTree tree{"kivhello"};
    std::string copy = tree.write("hello.kivpat", read_file(kExample));
    ProgramRun run = run_program(tree, "'" + copy + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(count(run.output, "answer: 42"), 1u) << run.output;
    EXPECT_TRUE(kivtest::problems(run.output).empty()) << run.output;
    EXPECT_NE(run.output.find("Kiv is quitting"), std::string::npos) << run.output;
}

TEST(KivProgramDocuments, WritingTheExampleTwiceLeavesItByteForByte)
{
    kivtest::TempTree tree{"kivwrite"};
    std::string original = read_file(kExample);
    ASSERT_FALSE(original.empty());
    std::string copy = tree.write("hello.kivpat", original);
    namespace fs = std::filesystem;
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int pass = 0; pass < 2; ++pass) {
        // Dated back, so the run is seen to write the file, not to leave it.
        fs::last_write_time(copy, old);
        ProgramRun run = run_program(tree, "--write --run-for=200 '" + copy + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_GT(fs::last_write_time(copy), old) << "pass " << pass;
        EXPECT_EQ(read_file(copy), original) << "pass " << pass;
    }
}

TEST(KivProgramDocuments, ANameThatOpensNothingGivesStatusOne)
{
    kivtest::TempTree tree{"kivmissing"};
    ProgramRun run = run_program(tree, "'" + tree.path("nowhere.kivpat") + "'");
    EXPECT_EQ(run.status, 1) << run.output;
}

TEST(KivProgramDocuments, ASubpatcherInletCarriesTheLoadBangToThePrintInside)
{
    auto box = [](const std::string &id, const std::string &cls, const std::string &text, int ins, int outs,
                  const std::string &extra) {
        return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"" + cls + "\"" +
               (text.empty() ? "" : ", \"text\" : \"" + text + "\"") + ", \"numinlets\" : " + std::to_string(ins) +
               ", \"numoutlets\" : " + std::to_string(outs) + ", \"patching_rect\" : [ 20.0, 20.0, 60.0, 22.0 ]" +
               extra + " } }";
    };
    auto line = [](const std::string &from, const std::string &to) {
        return "{ \"patchline\" : { \"source\" : [ \"" + from + "\", 0 ], \"destination\" : [ \"" + to +
               "\", 0 ] } }";
    };
    std::string inner = ", \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                        box("obj-1", "inlet", "", 0, 1, ", \"comment\" : \"\"") + ", " +
                        box("obj-2", "newobj", "print inside", 1, 0, "") + " ], \"lines\" : [ " +
                        line("obj-1", "obj-2") + " ] }";
    std::string text = "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                       box("obj-1", "newobj", "loadbang", 1, 1, "") + ", " +
                       box("obj-2", "newobj", "p sub", 1, 0, inner) + " ], \"lines\" : [ " +
                       line("obj-1", "obj-2") + " ] } }";
    kivtest::TempTree tree{"kivinlet"};
    std::string copy = tree.write("inlet.kivpat", text);
    ProgramRun run = run_program(tree, "'" + copy + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(count(run.output, "inside: bang"), 1u) << run.output;
}

// Documents that come back byte for byte when written at the end of two
// runs, printing the same lines in order each time:
// - a subpatcher with two inlet and two outlet boxes, the outlets written
//   right one first: 3 and 4 go in, their sum leaves by the right outlet
//   and their difference by the left (as the program saved it, and in the
//   old text format, which the program does not write: it says so, exits
//   1 and leaves the file as it was);
// - expression boxes whose functions take two arguments, with commas.
TEST(KivProgramDocuments, DocumentsComputeAndComeBackByteForByte)
{
    const struct {
        const char *file;
        std::vector<std::string> lines;  // in this order
        int status;
    } documents[] = {
        {"patcher/documents/subpatcher_io.kivpat", {"sum: 7", "difference: -1"}, 0},
        {"patcher/documents/subpatcher_io.txt",
         {"sum: 7", "difference: -1",
          "error: subpatcher_io.txt: not saved: Kiv writes patchers only as JSON documents, and this one is in an "
          "older format"},
         1},
        {"objects/documents/expr_commas.kivpat", {"result: 10.", "if: big 7"}, 0},
    };
    for (const auto &d : documents) {
        kivtest::TempTree tree{"kivroundtrip"};
        const std::string original = read_file(std::string(KIV_TESTS_DIR) + "/" + d.file);
        ASSERT_FALSE(original.empty()) << d.file;
        const std::string copy = tree.write(std::filesystem::path(d.file).filename().string(), original);
        for (int pass = 0; pass < 2; ++pass) {
            ProgramRun run = run_program(tree, "--write '" + copy + "'");
            EXPECT_EQ(run.status, d.status) << d.file << "\n" << run.output;
            size_t at = 0;
            for (const std::string &line : d.lines) {
                at = run.output.find(line + "\n", at);
                EXPECT_NE(at, std::string::npos) << line << " in order, " << d.file << "\n" << run.output;
            }
            EXPECT_EQ(read_file(copy), original) << d.file << ", pass " << pass;
        }
    }
}

// Without the sequencer's device the system MIDI driver says it is
// unavailable, and neither it nor the start-up's helper loads the sound
// system's library. The loader's own record of what it loads tells.
TEST(KivProgramStart, WithoutASequencerTheSoundLibraryIsNeverLoaded)
{
    namespace fs = std::filesystem;
    std::error_code failed;
    if (fs::exists("/dev/snd/seq", failed) || fs::exists("/dev/aloadSEQ", failed))
        GTEST_SKIP() << "this machine has a sequencer";
    kivtest::TempTree tree{"kivnoalsa"};
    ProgramRun run = run_program(tree, "", "LD_DEBUG=files");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("coremidi: ALSA sequencer not available (No such file or directory)"),
              std::string::npos)
        << run.output;
    // The record names the drivers' code, so it is there to read.
    ASSERT_NE(run.output.find("Contents/Linux/coremidi"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("libasound"), std::string::npos) << run.output;
}
