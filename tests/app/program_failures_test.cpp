// What the kiv program says when a document named on its command line
// cannot be opened or saved: one line naming the file and what is wrong,
// and the exit status 1, so that a script notices; the document on the
// disk stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using kivtest::ProgramRun;
using kivtest::read_file;
using kivtest::run_program;
using Lines = std::vector<std::string>;

const std::string kExample = std::string(KIV_EXAMPLES_DIR) + "/hello.kivpat";

// A patcher in the older message-text form: loadbang into print (its
// cords count the boxes from the last one made).
const char kOldFormat[] = "#N vpatcher 10 10 400 300;\n"
                          "#P newex 20 20 58 196617 loadbang;\n"
                          "#P newex 20 60 58 196617 print old;\n"
                          "#P connect 1 0 0 0;\n"
                          "#P pop;\n";

// A loadbang whose cord names a box the document does not hold.
const char kDanglingCord[] =
    "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ { \"box\" : { \"id\" : \"obj-1\", \"kivclass\" : "
    "\"newobj\", \"text\" : \"loadbang\", \"numinlets\" : 1, \"numoutlets\" : 1, \"patching_rect\" : [ 20.0, "
    "20.0, 58.0, 22.0 ] } } ], \"lines\" : [ { \"patchline\" : { \"source\" : [ \"obj-1\", 0 ], \"destination\" "
    ": [ \"obj-9\", 0 ] } } ] } }";

TEST(KivProgramFailures, ADocumentThatCannotBeOpenedSaysWhy)
{
    const struct {
        const char *what;
        const char *name;
        std::string contents;  // none: a folder
        int status;
        Lines problems;        // error and warning lines, exactly
        const char *logged;    // a system-log line, or null
    } cases[] = {
        {"an empty file", "empty.kivpat", "", 1, {"error: patcher file empty.kivpat is empty"}, nullptr},
        {"blanks only", "blank.kivpat", " \n\t\n", 1, {"error: patcher file blank.kivpat is empty"}, nullptr},
        {"random bytes", "noise.kivpat", std::string("\x93\xff\x00\x17 \x01\xfe{\x02", 10), 1,
         {"error: patcher file noise.kivpat is neither JSON nor patcher text"}, nullptr},
        {"JSON without a patcher", "data.kivpat", "{ \"boxes\" : [ ], \"lines\" : [ ] }", 1,
         {"error: patcher file data.kivpat missing patcher!"}, nullptr},
        {"a JSON array", "list.kivpat", "[ 1, 2, 3 ]", 1, {"error: patcher file list.kivpat missing patcher!"},
         nullptr},
        {"a folder", "folder.kivpat", "", 1, {}, "Kiv: unable to open "},  // + the name and ": Is a directory"
        {"a cord to a box that is not there", "cord.kivpat", kDanglingCord, 0,
         {"error: cord.kivpat: patchcord from obj-1 outlet 0 to obj-9 inlet 0: no box obj-9: deleting patchcord"},
         nullptr},
    };
    for (const auto &c : cases) {
        kivtest::TempTree tree{"kivopen"};
        std::string file = std::string(c.what) == "a folder" ? tree.make(c.name) : tree.write(c.name, c.contents);
        ProgramRun run = run_program(tree, "'" + file + "'");
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        EXPECT_EQ(kivtest::problems(run.output), c.problems) << c.what << "\n" << run.output;
        if (c.logged) {
            Lines lines = kivtest::lines_of(run.output);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), c.logged + file + ": Is a directory"), 1)
                << c.what << "\n" << run.output;
        }
    }
}

// A document that writes a file where it cannot be written: loadbang
// into "write PATH" into a dict.
std::string dict_writer(const std::string &target)
{
    return R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 600.0, 500.0], "boxes": [)"
           R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 60.0, 22.0]}},)"
           R"({"box": {"id": "obj-2", "kivclass": "newobj", "text": "if 1 then write )" +
           target +
           R"(", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 60.0, 300.0, 22.0]}},)"
           R"({"box": {"id": "obj-3", "kivclass": "newobj", "text": "dict d", "numinlets": 2, "numoutlets": 4, "patching_rect": [20.0, 100.0, 60.0, 22.0]}}],)"
           R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},)"
           R"( {"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0]}}]}})";
}

// Every failure to open or write a file names the file and gives the
// system's reason in its words: on the console for what a document does,
// in the system log for a name on the command line.
TEST(KivProgramFailures, AFileFailureNamesTheFileAndTheSystemsReason)
{
    const struct {
        const char *what;
        std::string args;  // "{}" stands for the tree's folder
        std::string document;  // written as doc.kivpat when not empty, "{}" as above
        int status;
        Lines problems;      // "{}" as above
        const char *logged;  // a system-log line, or null
    } cases[] = {
        {"a name in a missing folder", "nofolder/x.kivpat", "", 1, {},
         "Kiv: unable to open nofolder/x.kivpat: No such file or directory"},
        {"a folder given as a document", "afolder", "", 1, {}, "Kiv: unable to open afolder: Is a directory"},
        {"a file under a file taken for a folder", "plain.txt/x.kivpat", "", 1, {},
         "Kiv: unable to open plain.txt/x.kivpat: Not a directory"},
        {"a write into a missing folder", "doc.kivpat", dict_writer("{}/nofolder/out.json"), 0,
         {"error: error -2 writing {}/nofolder/out.json: No such file or directory",
          "error: dict: cannot write dictionary: -2"},
         nullptr},
        {"a write under a file taken for a folder", "doc.kivpat", dict_writer("{}/plain.txt/out.json"), 0,
         {"error: error -20 writing {}/plain.txt/out.json: Not a directory",
          "error: dict: cannot write dictionary: -20"},
         nullptr},
    };
    auto filled = [](std::string text, const std::string &root) {
        for (size_t at; (at = text.find("{}")) != std::string::npos;)
            text.replace(at, 2, root);
        return text;
    };
    for (const auto &c : cases) {
        kivtest::TempTree tree{"kivreason"};
        tree.make("afolder");
        tree.write("plain.txt", "text");
        if (!c.document.empty())
            tree.write("doc.kivpat", filled(c.document, tree.root()));
        ProgramRun run = kivtest::run_command("cd '" + tree.root() + "' && HOME='" + tree.make("home") +
                                              "' TMPDIR='" + tree.make("tmp") + "' timeout 60 " + KIV_PROGRAM + " " +
                                              c.args);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        Lines problems;
        for (const std::string &p : c.problems)
            problems.push_back(filled(p, tree.root()));
        EXPECT_EQ(kivtest::problems(run.output), problems) << c.what << "\n" << run.output;
        if (c.logged) {
            Lines lines = kivtest::lines_of(run.output);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), c.logged), 1) << c.what << "\n" << run.output;
        }
    }
}

// A document whose save fails is left whole, nothing is left beside it,
// and the run ends with status 1 after saying which file and why.
class KivProgramSaveFailures : public testing::Test {
protected:
    void SetUp() override
    {
        folder = tree.make("docs");
        original = read_file(kExample);
        ASSERT_FALSE(original.empty());
        document = tree.write("docs/hello.kivpat", original);
    }

    void expect_whole(const Lines &entries)
    {
        EXPECT_EQ(read_file(document), original);
        Lines found;
        for (const auto &entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, entries) << "nothing left beside the document";
    }

    kivtest::TempTree tree{"kivsave"};
    std::string folder, original, document;
};

// Run as root too: the folder is read-only for the program however the
// helper makes it so, and the error is the system's for that way.
TEST_F(KivProgramSaveFailures, AReadOnlyFolder)
{
    int refused = 0;
    ProgramRun run = kivtest::run_program_readonly(tree, folder, "--write '" + document + "'", &refused);
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string reason = refused == EROFS ? "Read-only file system" : "Permission denied";
    EXPECT_EQ(kivtest::problems(run.output),
              Lines{"error: jpatcher_saveto: error -" + std::to_string(refused) + " writing hello.kivpat: " + reason})
        << run.output;
    expect_whole({"hello.kivpat"});
}

// The folder is a small file system of the program's own, filled up
// before the run.
TEST_F(KivProgramSaveFailures, AFullDisk)
{
    if (kivtest::run_command("unshare -r -m true").status != 0)
        GTEST_SKIP() << "no mount namespace can be made here for a file system of the test's own";
    tree.isolate_for_program();
    ProgramRun run = kivtest::run_command(
        "cd '" + tree.root() + "' && unshare -r -m sh -c \"mount -t tmpfs -o size=64k tmpfs docs && cp '" +
        kExample + "' docs/hello.kivpat && (cat /dev/zero > docs/filler 2>/dev/null; true) && timeout 60 " +
        KIV_PROGRAM + " --write docs/hello.kivpat; status=\\$?; cmp -s '" + kExample +
        "' docs/hello.kivpat && echo whole; ls -A docs; exit \\$status\"");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(kivtest::problems(run.output),
              Lines{"error: jpatcher_saveto: error -28 writing hello.kivpat: No space left on device"})
        << run.output;
    Lines lines = kivtest::lines_of(run.output);
    Lines tail(lines.end() - std::min<size_t>(lines.size(), 3), lines.end());
    EXPECT_EQ(tail, (Lines{"whole", "filler", "hello.kivpat"})) << run.output;
}

// A document read from the older message-text form has no way back into
// that form: it runs, and is not written.
TEST_F(KivProgramSaveFailures, ADocumentInAnOlderFormat)
{
    original = kOldFormat;
    fs::remove(document);
    document = tree.write("docs/old.pat", original);
    ProgramRun run = run_program(tree, "--write '" + document + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(kivtest::problems(run.output),
              Lines{"error: old.pat: not saved: Kiv writes patchers only as JSON documents, and this one is in an "
                    "older format"})
        << run.output;
    EXPECT_EQ(kivtest::count(run.output, "old: bang"), 1u) << run.output;
    expect_whole({"old.pat"});
}

}  // namespace
