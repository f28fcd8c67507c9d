// Running the built kiv program from a test: its console output (standard
// output and error together) and its exit status.
#ifndef KIV_TESTS_APP_PROGRAM_RUN_H
#define KIV_TESTS_APP_PROGRAM_RUN_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace kivtest {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A document of object boxes joined by cords {from, outlet, to, inlet},
// boxes counted from 0.
inline std::string boxes_document(const std::vector<std::string> &texts, const std::vector<std::array<int, 4>> &cords)
{
    std::string boxes, lines;
    for (size_t i = 0; i < texts.size(); ++i)
        boxes += std::string(i ? ", " : "") + "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"" + texts[i] +
                 "\", \"id\": \"obj-" + std::to_string(i) + "\", \"numinlets\": 1, \"numoutlets\": 2, " +
                 "\"patching_rect\": [20.0, " + std::to_string(20 + 40 * i) + ".0, 300.0, 22.0]}}";
    for (size_t i = 0; i < cords.size(); ++i) {
        const auto &c = cords[i];
        lines += std::string(i ? ", " : "") + "{\"patchline\": {\"source\": [\"obj-" + std::to_string(c[0]) + "\", " +
                 std::to_string(c[1]) + "], \"destination\": [\"obj-" + std::to_string(c[2]) + "\", " +
                 std::to_string(c[3]) + "]}}";
    }
    return "{\"patcher\": {\"fileversion\": 1, \"rect\": [100.0, 100.0, 600.0, 500.0], \"boxes\": [" + boxes +
           "], \"lines\": [" + lines + "]}}\n";
}

struct ProgramRun {
    std::string output;
    int status = -1;
};

// Runs a shell command line: its output (standard output and error
// together) and its exit status, -1 when it ended by a signal.
inline ProgramRun run_command(const std::string &command)
{
    std::FILE *out = ::popen((command + " 2>&1").c_str(), "r");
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

// Runs the program with the arguments in the tree's folder, with the tree
// as its home and temporary folder and the environment settings given
// ("NAME=value ..."). A timeout ends a run that never stops by itself: its
// status is then not 0.
inline ProgramRun run_program(TempTree &tree, const std::string &args, const std::string &env = "")
{
    tree.isolate();
    return run_command("cd '" + tree.root() + "' && " + env + " timeout 60 " + KIV_PROGRAM + " " + args);
}

// Runs the program as run_program does with the folder of the tree
// read-only for it, as on a read-only disk, also when the tests run as
// root (who may write into any folder of his): the folder is then mounted
// read-only in a mount namespace of the program's own, or, on a machine
// that makes no namespaces, the program runs as the unprivileged user
// "nobody", to whom the rest of the tree is given for the run. *refused
// is the system's error for a write so refused (EROFS or EACCES).
inline ProgramRun run_program_readonly(TempTree &tree, const std::string &folder, const std::string &args,
                                       int *refused)
{
    tree.isolate();
    const std::string program = std::string("timeout 60 ") + KIV_PROGRAM + " " + args;
    *refused = EACCES;
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555);
        ProgramRun run = run_command("cd '" + tree.root() + "' && " + program);
        ::chmod(folder.c_str(), 0755);
        return run;
    }
    if (run_command("unshare -r -m true").status == 0) {
        *refused = EROFS;
        return run_command("cd '" + tree.root() + "' && unshare -r -m sh -c \"mount --bind '" + folder + "' '" +
                           folder + "' && mount -o remount,bind,ro '" + folder + "' '" + folder + "' && exec " +
                           program + "\"");
    }
    const std::string root = "'" + tree.root() + "'";
    run_command("chmod 0755 " + root + " && chown -R nobody " + root + " && chown root '" + folder + "'");
    ProgramRun run = run_command("cd " + root + " && setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                 program);
    run_command("chown -R root " + root);
    return run;
}

// The lines of a run's output.
inline std::vector<std::string> lines_of(const std::string &output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that begin with "error: " or "warning: ", but the MIDI
// driver's note on a machine without a sequencer.
inline std::vector<std::string> problems(const std::string &output)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_of(output))
        if ((line.rfind("error: ", 0) == 0 || line.rfind("warning: ", 0) == 0) &&
            line.rfind("warning: coremidi: ", 0) != 0)
            found.push_back(line);
    return found;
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
