// The README's claims about running documents hold: every "$ ./run.sh ..."
// command it shows, run as shown through a copy of run.sh (whose install
// and build steps are stubs here, the build tree holding this build's
// program) from a folder holding a copy of examples/, prints on its
// console exactly the lines shown under it, puts only the start and end
// lines of the system log on standard error, and ends with status 0;
// every bundled example has such a command; run.sh without a file runs
// hello.kivpat, and a name that finds no file makes the status 1,
// the system log naming it and saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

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

// The other commands the README shows in its indented blocks, in order:
// the runs of run.sh and what prepares them, but the synopsis of the
// scripts (its brackets and comments).
std::vector<std::string> plain_commands(const std::string &readme)
{
    std::vector<std::string> found;
    std::istringstream in(readme);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    ./run.sh ", 0) != 0 && line.rfind("    cp ", 0) != 0)
            continue;
        if (line.find('[') == std::string::npos && line.find('#') == std::string::npos)
            found.push_back(line.substr(4));
    }
    return found;
}

// The console's lines, the MIDI driver's note on a machine without a
// sequencer, which comes first, left out.
Lines console_of(const std::string &output)
{
    Lines lines = kivtest::lines_of(output);
    if (!lines.empty() && lines[0].rfind("warning: coremidi: ALSA sequencer not available", 0) == 0)
        lines.erase(lines.begin());
    return lines;
}

// A folder laid out as the source tree is for run.sh: run.sh itself, its
// install and build steps as stubs that do nothing, the program of this
// build where the build tree holds it, and a copy of examples/.
class RunScript : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        fs::copy_file(source / "run.sh", tree.path("run.sh"));
        for (const char *script : {"scripts/setup.sh", "scripts/build.sh"}) {
            tree.make("scripts");
            tree.write(script, std::string("#!/bin/sh\n") + (fs::path(script).stem() == "build" ? "echo build\n" : ""));
            fs::permissions(tree.path(script), fs::perms::owner_all, fs::perm_options::add);
        }
        tree.make("build/bin");
        fs::create_symlink(KIV_PROGRAM, tree.path("build/bin/kiv"));
        fs::copy(KIV_EXAMPLES_DIR, tree.path("examples"), fs::copy_options::recursive);
        tree.isolate_for_program();
    }

    // The command run in the folder without a display (the README's runs
    // are headless), with a timeout for a run that never ends; its
    // standard error apart.
    kivtest::ProgramRun run(const std::string &command, Lines *log)
    {
        size_t runsh = command.find("./run.sh");
        EXPECT_NE(runsh, std::string::npos) << command;
        const std::string timed =
            runsh == std::string::npos ? command : command.substr(0, runsh) + "timeout 60 " + command.substr(runsh);
        const std::string errors = tree.path("stderr.txt");
        kivtest::ProgramRun r =
            kivtest::run_command("(cd '" + tree.root() + "' && unset DISPLAY && " + timed + " 2>'" + errors + "')");
        *log = kivtest::lines_of(kivtest::read_file(errors));
        return r;
    }

    const fs::path source = fs::path(KIV_EXAMPLES_DIR).parent_path();
    kivtest::TempTree tree{"kivreadme"};
};

TEST_F(RunScript, EveryShownCommandPrintsWhatTheReadmeSays)
{
    std::vector<Shown> commands = shown_commands(kivtest::read_file((source / "README.md").string()));
    ASSERT_FALSE(commands.empty());
    for (const auto &entry : fs::directory_iterator(KIV_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".kivpat")
            continue;
        const std::string example = "examples/" + entry.path().filename().string();
        bool named = false;
        for (const Shown &s : commands)
            named = named || s.command.find(" " + example) != std::string::npos;
        EXPECT_TRUE(named) << example << " has no command in the README";
    }
    // Without a file run.sh runs hello.kivpat, whose command is shown.
    const Shown *hello = nullptr;
    for (const Shown &s : commands)
        if (s.command == "./run.sh examples/hello.kivpat")
            hello = &s;
    ASSERT_NE(hello, nullptr) << "the README shows no run of hello.kivpat";
    commands.push_back({"./run.sh", hello->output});
    for (const Shown &s : commands) {
        Lines log;
        kivtest::ProgramRun r = run(s.command, &log);
        EXPECT_EQ(r.status, 0) << s.command << "\n" << r.output;
        EXPECT_EQ(console_of(r.output), s.output) << s.command << "\n" << r.output;
        ASSERT_EQ(log.size(), 2u) << s.command << "\n" << testing::PrintToString(log);
        EXPECT_EQ(log[0].rfind("Kiv is starting: ", 0), 0u) << log[0];
        EXPECT_EQ(log[1], "Kiv is quitting");
    }
    // The recording is written beside the document.
    EXPECT_TRUE(fs::is_regular_file(tree.path("examples/take.mid")));
}

// The commands shown without their output run as shown, one after the
// other in the same folder, each ending with status 0 (the README shows
// that a document is made before it is written).
TEST_F(RunScript, EveryOtherShownCommandRunsAsShown)
{
    std::vector<std::string> commands = plain_commands(kivtest::read_file((source / "README.md").string()));
    ASSERT_GE(commands.size(), 2u);
    for (const std::string &command : commands) {
        Lines log;
        kivtest::ProgramRun r = command.rfind("./run.sh", 0) == 0
                                    ? run(command, &log)
                                    : kivtest::run_command("cd '" + tree.root() + "' && " + command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.output << testing::PrintToString(log);
    }
}

TEST_F(RunScript, ANameThatFindsNoFileEndsTheRunWithStatusOne)
{
    Lines log;
    kivtest::ProgramRun r = run("./run.sh examples/hello.kivpat nothere.kivpat", &log);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(console_of(r.output), Lines{"answer: 42"}) << r.output;
    EXPECT_EQ(std::count(log.begin(), log.end(), "Kiv: unable to open nothere.kivpat: No such file or directory"), 1)
        << testing::PrintToString(log);
}

}  // namespace
