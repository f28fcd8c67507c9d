// The program's console without a window: every post is a row on standard
// output, written on the posting thread, and a flood beyond the console's
// queue ends with one error row saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace kivtest {
namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ConsoleRun : public testing::Test {
protected:
    // Runs the document of the boxes with the flood bundle beside it;
    // standard error goes to "stderr.txt" in the tree.
    ProgramRun run(const std::vector<std::string> &boxes, const std::vector<std::array<int, 4>> &cords)
    {
        const std::string doc = tree.write("flood.kivpat", boxes_document(boxes, cords));
        fs::copy(std::string(KIV_TEST_BUNDLES) + "/flood.kvo", tree.path("flood.kvo"), fs::copy_options::recursive);
        tree.isolate();
        return run_command("cd '" + tree.root() + "' && (timeout 120 " + KIV_PROGRAM + " '" + doc + "' 2>'" +
                           tree.path("stderr.txt") + "')");
    }

    TempTree tree{"kivconsole"};
};

TEST_F(ConsoleRun, AFloodOfPostsIsWrittenWholeThenReportedOnce)
{
    ProgramRun r = run({"loadbang", "flood"}, {{0, 0, 1, 0}});
    ASSERT_EQ(r.status, 0) << kivtest::read_file(tree.path("stderr.txt"));
    const std::vector<std::string> lines = lines_of(r.output);
    size_t first = 0;
    while (first < lines.size() && lines[first] != "flood 0")
        ++first;
    ASSERT_LT(first + 20000, lines.size()) << r.output.substr(0, 2000);
    for (size_t i = 0; i < 20000; ++i)
        ASSERT_EQ(lines[first + i], "flood " + std::to_string(i));
    EXPECT_EQ(lines[first + 20000],
              "error: Too many lines (more than 10000) were posted to the Kiv Console at once; output truncated.");
    size_t reports = 0;
    for (const std::string &line : lines)
        reports += line.find("Too many lines") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reports, 1u);
}

// With mirroring switched on from the patch, each post is in the system
// log (standard error here) once.
TEST_F(ConsoleRun, MirroredPostsReachTheSystemLogOnce)
{
    ProgramRun r = run({"loadbang", "t b b", "if 1 then send kiv setmirrortoconsole 1", "flood 3"},
                       {{0, 0, 1, 0}, {1, 1, 2, 0}, {1, 0, 3, 0}});
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> log = lines_of(kivtest::read_file(tree.path("stderr.txt")));
    for (const char *row : {"flood 0", "flood 1", "flood 2"}) {
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string(row)), 1) << row;
        EXPECT_NE(r.output.find(std::string(row) + "\n"), std::string::npos) << r.output;
    }
}

// The bundled examples print as they always have.
TEST_F(ConsoleRun, TheExamplesPrintTheirRowsAsBefore)
{
    struct Example {
        const char *file;
        const char *row;
    };
    for (const Example &e : {Example{"hello.kivpat", "answer: 42\n"}, Example{"subpatcher.kivpat", "tripled: 15\n"}}) {
        tree.isolate();
        ProgramRun r = run_command("cd '" + tree.root() + "' && (timeout 60 " + KIV_PROGRAM + " '" +
                                   std::string(KIV_EXAMPLES_DIR) + "/" + e.file + "' 2>/dev/null)");
        EXPECT_EQ(r.status, 0) << e.file;
        // The row, once, last: nothing of the console's own follows it.
        const size_t at = r.output.find(e.row);
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_EQ(at + std::strlen(e.row), r.output.size()) << r.output;
    }
}

}  // namespace
}  // namespace kivtest
