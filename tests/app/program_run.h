// Running the built kiv program from a test: its console output (standard
// output and error together) and its exit status.
#ifndef KIV_TESTS_APP_PROGRAM_RUN_H
#define KIV_TESTS_APP_PROGRAM_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_tree.h"

namespace kivtest {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProgramRun {
    std::string output;
    int status = -1;
};

// Runs the program with the arguments in the tree's folder, with the tree
// as its home and temporary folder and the environment settings given
// ("NAME=value ..."). A timeout ends a run that never stops by itself: its
// status is then not 0.
inline ProgramRun run_program(TempTree &tree, const std::string &args, const std::string &env = "")
{
    tree.isolate();
    std::string command = "cd '" + tree.root() + "' && " + env + " timeout 60 " KIV_PROGRAM " " + args + " 2>&1";
    std::FILE *out = ::popen(command.c_str(), "r");
    ProgramRun run;
    if (!out)
        return run;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        run.output.append(buffer, n);
    int raw = ::pclose(out);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

inline size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace kivtest

#endif
