// Bpatchers run by the program without a display: an embedded patcher and
// file instances with their arguments load and run, a name the search
// cannot find or the document's own file is reported once and kept, and
// the rest of the document still loads and saves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using kivtest::ProgramRun;
using kivtest::read_file;
using kivtest::run_program;
using Lines = std::vector<std::string>;

// The file instance: [loadbang] -> [int #1] -> [print got].
const char *kInner = R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 200.0, 100.0], "boxes": [
{"box": {"kivclass": "newobj", "text": "loadbang", "id": "obj-1", "numinlets": 1, "numoutlets": 1, "patching_rect": [10.0, 10.0, 60.0, 22.0]}},
{"box": {"kivclass": "newobj", "text": "int #1", "id": "obj-2", "numinlets": 2, "numoutlets": 1, "patching_rect": [10.0, 40.0, 60.0, 22.0]}},
{"box": {"kivclass": "newobj", "text": "print got", "id": "obj-3", "numinlets": 1, "numoutlets": 0, "patching_rect": [10.0, 70.0, 60.0, 22.0]}}],
"lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}, {"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0]}}]}}
)";

// A document of one bpatcher record (its keys after the class) beside
// [loadbang] -> [print rest], which shows that the rest of it ran.
std::string document_with(const std::string &bpatcher_keys)
{
    return R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 400.0, 300.0], "boxes": [
{"box": {"kivclass": "bpatcher", "id": "obj-1", "numinlets": 0, "numoutlets": 0, "patching_rect": [10.0, 10.0, 200.0, 100.0], )" +
           bpatcher_keys + R"(}},
{"box": {"kivclass": "newobj", "text": "loadbang", "id": "obj-2", "numinlets": 1, "numoutlets": 1, "patching_rect": [250.0, 10.0, 60.0, 22.0]}},
{"box": {"kivclass": "newobj", "text": "print rest", "id": "obj-3", "numinlets": 1, "numoutlets": 0, "patching_rect": [250.0, 40.0, 60.0, 22.0]}}],
"lines": [{"patchline": {"source": ["obj-2", 0], "destination": ["obj-3", 0]}}]}}
)";
}

const char *kEmbeddedPrint = R"("embed": 1, "patcher": {"fileversion": 1, "rect": [0.0, 0.0, 200.0, 100.0], "boxes": [
{"box": {"kivclass": "newobj", "text": "loadbang", "id": "obj-1", "numinlets": 1, "numoutlets": 1, "patching_rect": [10.0, 10.0, 60.0, 22.0]}},
{"box": {"kivclass": "newobj", "text": "print inner", "id": "obj-2", "numinlets": 1, "numoutlets": 0, "patching_rect": [10.0, 40.0, 60.0, 22.0]}}],
"lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]})";

struct Case {
    const char *title;
    std::string keys;      // the bpatcher's record keys
    Lines said;            // what the run posts besides "rest: bang", in order
    const char *savedname; // the "name" the save keeps (null: none saved)
};

TEST(KivProgramBpatchers, LoadRunAndSaveAsTheirRecordsSay)
{
    const std::vector<Case> cases = {
        {"embedded", kEmbeddedPrint, {"inner: bang"}, nullptr},
        {"file with arguments", R"("name": "inner.kivpat", "args": [7, 8])", {"got: 7"}, "inner.kivpat"},
        {"name without suffix", R"("name": "inner", "args": [7, 8])", {"got: 7"}, "inner.kivpat"},
        {"one empty argument is none", R"("name": "inner", "args": [""])", {"got: 0"}, "inner.kivpat"},
        {"no such file", R"("name": "nosuch", "args": [7, 8])", {"error: bpatcher: error loading patcher nosuch"},
         "nosuch"},
        {"its own file",
         R"("name": "self.kivpat")",
         {"error: patcher attempting to load itself: self.kivpat",
          "error: perhaps you have mistakenly named a patcher file the same name as an object it contains. this is "
          "not permitted.",
          "error: bpatcher: error loading patcher self.kivpat"},
         "self.kivpat"},
    };
    for (const Case &c : cases) {
        kivtest::TempTree tree{"kivbpatcher"};
        tree.write("inner.kivpat", kInner);
        const std::string document = tree.write("self.kivpat", document_with(c.keys));
        ProgramRun run = run_program(tree, "--write '" + document + "'");
        EXPECT_EQ(run.status, 0) << c.title << "\n" << run.output;
        Lines said;
        for (const std::string &line : kivtest::lines_of(run.output))
            if (line != "rest: bang" && line.rfind("Kiv is ", 0) != 0 && line.rfind("warning: coremidi: ", 0) != 0)
                said.push_back(line);
        EXPECT_EQ(said, c.said) << c.title << "\n" << run.output;
        EXPECT_EQ(kivtest::count(run.output, "rest: bang"), 1u) << c.title << ": the rest of the document ran";
        const std::string saved = read_file(document);
        if (c.savedname) {
            EXPECT_NE(saved.find(std::string("\"name\" : \"") + c.savedname + "\""), std::string::npos)
                << c.title << "\n" << saved;
        } else {
            EXPECT_NE(saved.find("\"text\" : \"print inner\""), std::string::npos) << c.title << ": content saved";
        }
    }
}

}  // namespace
