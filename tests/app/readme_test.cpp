// The README's examples hold: every "$ ./run.sh ..." command it shows,
// run with the program of this build in place of run.sh (which would
// install and build first) from a folder holding a copy of examples/,
// prints on its console exactly the lines shown under it and ends with
// status 0; and every bundled example has such a command.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/program_run.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct Shown {
    std::string command;  // after "$ "
    Lines output;
};

// The indented "$ " lines of the README and the indented lines under each.
std::vector<Shown> shown_commands(const std::string &readme)
{
    std::vector<Shown> found;
    std::istringstream in(readme);
    bool open = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    $ ", 0) == 0) {
            found.push_back({line.substr(6), {}});
            open = true;
        } else if (open && line.rfind("    ", 0) == 0) {
            found.back().output.push_back(line.substr(4));
        } else {
            open = false;
        }
    }
    return found;
}

// The console's lines, the MIDI driver's note on a machine without a
// sequencer left out.
Lines console_of(const std::string &output)
{
    Lines lines;
    for (const std::string &line : kivtest::lines_of(output))
        if (line.rfind("warning: coremidi: ALSA sequencer not available", 0) != 0)
            lines.push_back(line);
    return lines;
}

TEST(Readme, EveryShownCommandPrintsWhatTheReadmeSays)
{
    const fs::path source = fs::path(KIV_EXAMPLES_DIR).parent_path();
    std::vector<Shown> commands = shown_commands(kivtest::read_file((source / "README.md").string()));
    ASSERT_FALSE(commands.empty());
    Lines examples;
    for (const auto &entry : fs::directory_iterator(KIV_EXAMPLES_DIR))
        if (entry.path().extension() == ".kivpat")
            examples.push_back("examples/" + entry.path().filename().string());
    for (const std::string &example : examples) {
        bool named = false;
        for (const Shown &s : commands)
            named = named || s.command.find(" " + example) != std::string::npos;
        EXPECT_TRUE(named) << example << " has no command in the README";
    }
    for (const Shown &s : commands) {
        size_t runsh = s.command.find("./run.sh");
        ASSERT_NE(runsh, std::string::npos) << s.command;
        kivtest::TempTree tree{"kivreadme"};
        fs::copy(KIV_EXAMPLES_DIR, tree.path("examples"), fs::copy_options::recursive);
        tree.isolate();
        const std::string command = s.command.substr(0, runsh) + "timeout 60 " KIV_PROGRAM +
                                    s.command.substr(runsh + std::string("./run.sh").size());
        // The system log (standard error) is not the console.
        kivtest::ProgramRun run = kivtest::run_command("(cd '" + tree.root() + "' && " + command + " 2>/dev/null)");
        EXPECT_EQ(run.status, 0) << s.command << "\n" << run.output;
        EXPECT_EQ(console_of(run.output), s.output) << s.command << "\n" << run.output;
    }
}

}  // namespace
