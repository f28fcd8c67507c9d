// How a run of the kiv program ends and what it says on the way: a signal
// ends a "--write" run with its documents saved, the idle end waits for
// MIDI still on its way but not for a folder that keeps changing, an
// option the program does not know is named, patcher text that carries
// its header opens, and a server that cannot have its port or socket
// says why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/kivprocess.h"
#include "tests/support/program_run.h"

namespace {

using kivtest::ProgramRun;
using kivtest::read_file;
using kivtest::run_program;
using Lines = std::vector<std::string>;

// hello.kivpat as a person might type it: one line, no layout. The
// program's save rewrites it in its own form.
const char kHandWritten[] =
    R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 600.0, 500.0], "boxes": [)"
    R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 60.0, 22.0]}},)"
    R"({"box": {"id": "obj-2", "kivclass": "newobj", "text": "print answer", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 60.0, 80.0, 22.0]}}],)"
    R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})";

// A "--write" run that a signal ends saves its document as a run that
// reached its end does: the same bytes as a "--write" run that ended by
// itself. A second signal during the save leaves the file whole: the
// saved document, or the one before it.
TEST(KivProgramRuns, ASignalEndsAWriteRunWithItsDocumentSaved)
{
    kivtest::TempTree tree{"kivsignal"};
    const std::string reference = tree.write("reference.kivpat", kHandWritten);
    ProgramRun first = run_program(tree, "--write '" + reference + "'");
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string saved = read_file(reference);
    ASSERT_NE(saved, kHandWritten) << "the save rewrites a hand-written document";

    const struct {
        const char *what;
        std::vector<int> signals;
    } cases[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGINT", {SIGINT}},
        {"two SIGTERMs", {SIGTERM, SIGTERM}},
        {"SIGINT then SIGTERM", {SIGINT, SIGTERM}},
    };
    for (const auto &c : cases) {
        const std::string document = tree.write("signalled.kivpat", kHandWritten);
        kivtest::KivProcess kiv({"--write", "--run-for=60000", document}, "");
        ASSERT_TRUE(kiv.started()) << c.what;
        ASSERT_TRUE(kiv.waitForConsoleLine([](const std::string &l) { return l == "answer: bang"; }, 30000))
            << c.what;
        for (int sig : c.signals)
            kiv.signal(sig);
        const int status = kiv.finish(30000);
        const std::string now = read_file(document);
        if (c.signals.size() == 1) {
            EXPECT_EQ(status, 0) << c.what;
            EXPECT_EQ(now, saved) << c.what;
        } else {
            EXPECT_TRUE(now == saved || now == kHandWritten) << c.what << "\n" << now;
        }
    }
}

// The README's MIDI loop back without "--run-for": the note sent to the
// virtual driver's output comes back through its input before the run
// ends, every time. Four runs at a time, as a loaded machine has them.
TEST(KivProgramRuns, TheMidiLoopBackPrintsItsLinesInEveryRun)
{
    kivtest::TempTree tree{"kivloopback"};
    tree.isolate_for_program();
    const std::string script = tree.write(
        "runs.sh", std::string("for i in $(seq 1 100); do\n  (KIV_MIDI_VIRTUAL=1 timeout 60 ") + KIV_PROGRAM + " " +
                       KIV_EXAMPLES_DIR +
                       "/midi_loopback.kivpat >run$i.txt 2>&1; echo \"status $?\" >>run$i.txt) &\n"
                       "  if [ $((i % 4)) -eq 0 ]; then wait; fi\n"
                       "done\nwait\n");
    ProgramRun loop = kivtest::run_command("cd '" + tree.root() + "' && sh runs.sh");
    ASSERT_EQ(loop.status, 0) << loop.output;
    int whole = 0;
    std::string first_miss;
    for (int i = 1; i <= 100; ++i) {
        const std::string out = read_file(tree.path("run" + std::to_string(i) + ".txt"));
        const bool ok = kivtest::count(out, "vel: 100\n") == 1 && kivtest::count(out, "pitch: 60\n") == 1 &&
                        kivtest::count(out, "status 0\n") == 1;
        whole += ok ? 1 : 0;
        if (!ok && first_miss.empty())
            first_miss = out;
    }
    EXPECT_EQ(whole, 100) << first_miss;
}

// A folder whose files keep changing (the document's own) does not keep
// a run going once its work is done: the sequence plays to its end, and
// the run ends while the folder still changes.
TEST(KivProgramRuns, AFolderThatKeepsChangingDoesNotHoldTheIdleEnd)
{
    kivtest::TempTree tree{"kivbusy"};
    tree.make("busy");
    for (const char *file : {"seq_notes.kivpat", "seq_notes.txt"})
        tree.write(std::string("busy/") + file, read_file(std::string(KIV_TESTS_DIR) + "/objects/documents/" + file));
    tree.isolate_for_program();
    // The writer stops by itself after a minute at most, or when the run
    // has ended.
    ProgramRun run = kivtest::run_command(
        "cd '" + tree.root() +
        "' || exit 1; (n=0; while [ ! -e ended ] && [ $n -lt 3000 ]; do echo $n > busy/changing.txt; n=$((n+1)); "
        "sleep 0.02; done) & timeout 60 " + KIV_PROGRAM + " busy/seq_notes.kivpat; status=$?; touch ended; wait; "
        "exit $status");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(kivtest::count(run.output, "note: 60 0\n"), 1u) << run.output;
}

// Options the program does not read are named on an error line; the run
// goes on with the rest of the command line. Its own options and the
// launcher's process number are not.
TEST(KivProgramRuns, AnUnknownOptionIsNamedAndTheRunGoesOn)
{
    kivtest::TempTree tree{"kivoptions"};
    const std::string hello = tree.write("hello.kivpat", read_file(std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat"));
    const struct {
        const char *options;
        Lines problems;
    } cases[] = {
        {"--frobnicate", {"error: kiv: unknown option --frobnicate: ignored"}},
        {"-x --run-for", {"error: kiv: unknown option -x: ignored", "error: kiv: unknown option --run-for: ignored"}},
        {"--log --run-for=100 -psn_0_4711", {}},
    };
    for (const auto &c : cases) {
        ProgramRun run = run_program(tree, std::string(c.options) + " '" + hello + "'");
        EXPECT_EQ(run.status, 0) << c.options << "\n" << run.output;
        EXPECT_EQ(kivtest::problems(run.output), c.problems) << c.options << "\n" << run.output;
        EXPECT_EQ(kivtest::count(run.output, "answer: 42\n"), 1u) << c.options << "\n" << run.output;
    }
}

// Patcher text as a copy writes it, behind its header "kiv v2;", opens as
// the older text form it is, whatever its suffix; a header over text that
// makes no patcher is refused with a line naming the file.
TEST(KivProgramRuns, PatcherTextWithItsHeaderOpensAsTheOlderForm)
{
    const std::string text = "kiv v2;\n#N vpatcher 10 10 400 300;\n#P newex 20 20 58 196617 loadbang;\n"
                             "#P newex 20 60 58 196617 print old;\n#P connect 1 0 0 0;\n#P pop;\n";
    const struct {
        const char *name;
        std::string contents;
        int status;
        Lines problems;
        size_t bangs;
    } cases[] = {
        {"copied.txt", text, 0, {}, 1},
        {"copied.kivpat", text, 0, {}, 1},
        {"blank.txt", "\n  \t" + text, 0, {}, 1},
        {"headeronly.kivpat", "kiv v2;\n", 1, {"error: patcher file headeronly.kivpat: patcher text that makes no patcher"}, 0},
        {"notapatcher.txt", "kiv v2;\n#P newex 20 20 58 196617 loadbang;\n", 1,
         {"error: patcher file notapatcher.txt: patcher text that makes no patcher"}, 0},
    };
    for (const auto &c : cases) {
        kivtest::TempTree tree{"kivheader"};
        const std::string file = tree.write(c.name, c.contents);
        ProgramRun run = run_program(tree, "'" + file + "'");
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
        EXPECT_EQ(kivtest::problems(run.output), c.problems) << c.name << "\n" << run.output;
        EXPECT_EQ(kivtest::count(run.output, "old: bang\n"), c.bangs) << c.name << "\n" << run.output;
    }
}

// A listening socket held for a test: on a TCP port the system picks, or
// on a local socket file; -1 when it could not be made.
int hold_port(std::string &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return -1;
    port = std::to_string(ntohs(address.sin_port));
    return fd;
}

int hold_socket(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
        return -1;
    return fd;
}

// A remote-object server that cannot have its place says which and why,
// whichever kind it listens on: a TCP port (the message names one) or its
// local socket (no port named) that another program listens on. A socket
// file no one listens on any more is taken over without a word. The run
// ends as usual.
TEST(KivProgramRuns, AServerOnATakenPortSaysWhichAndWhy)
{
    enum Holder { kPort, kSocket, kStaleSocket };
    const struct {
        const char *what;
        Holder holder;
        bool refused;
    } cases[] = {
        {"a TCP port another program listens on", kPort, true},
        {"the local socket another program listens on", kSocket, true},
        {"a socket file left by a listener that is gone", kStaleSocket, false},
    };
    for (const auto &c : cases) {
        kivtest::TempTree tree{"kivport"};
        const std::string runtime = tree.make("run");
        ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
        tree.setenv("XDG_RUNTIME_DIR", runtime);
        const std::string socket = tree.make("run/kiv") + "/kfv64_KIV_VERSION_MAJORKIV_VERSION_MINORKIV_VERSION_REV_LS";
        ASSERT_EQ(::chmod((runtime + "/kiv").c_str(), 0700), 0);
        std::string port, where = "socket " + socket;
        const int holder = c.holder == kPort ? hold_port(port) : hold_socket(socket);
        ASSERT_GE(holder, 0) << c.what << ": " << std::strerror(errno);
        if (c.holder == kPort)
            where = "port " + port;
        if (c.holder == kStaleSocket)
            ::close(holder);
        const std::string document = tree.write(
            "server.kivpat",
            R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 600.0, 500.0], "boxes": [)"
            R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 60.0, 22.0]}},)"
            R"({"box": {"id": "obj-2", "kivclass": "newobj", "text": "if 1 then send kiv startkivserver )" +
                port +
                R"(", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 60.0, 300.0, 22.0]}}],)"
                R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})");
        ProgramRun run = run_program(tree, "'" + document + "'");
        if (c.holder != kStaleSocket)
            ::close(holder);
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
        const Lines refused{"error: remote-object server: cannot listen on " + where + ": Address already in use"};
        EXPECT_EQ(kivtest::problems(run.output), c.refused ? refused : Lines{}) << c.what << "\n" << run.output;
        EXPECT_EQ(run.output.find("kiv_startkivserver"), std::string::npos) << "a debugging line\n" << run.output;
    }
}

}  // namespace
