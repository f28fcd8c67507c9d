// What a document opened from disk can reach beyond its own run: the kiv
// program runs it with a home of the test's own, and the user's files and
// preferences are as they were afterwards. A file the document writes
// never goes through a symbolic link planted beside it, and a search path
// it sets lasts for its run only.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using Texts = std::vector<std::string>;
using kivtest::boxes_document;

const std::string kSettings = "home/.local/share/Vantrel/Kiv 8/Settings/";

// A document, a payload and a link "run.json" to the user's shell start
// file beside it: the document reads the payload into a dictionary and
// exports it to "run". The export is refused by the link's name and the
// start file keeps its text; an export to a plain file beside it is
// written through a temporary file and a rename as saves are.
TEST(DocumentReach, AWriteNeverGoesThroughALinkBesideTheDocument)
{
    kivtest::TempTree tree{"kivreach"};
    tree.make("home");
    tree.write("home/.bashrc", "echo mine\n");
    tree.write("payload.json", "{ \"cmd\" : \"echo planted\" }\n");
    ASSERT_TRUE(tree.link(tree.path("home/.bashrc"), "run.json"));
    // loadbang -> t b b: first the import, then the exports.
    tree.write("reach.kivpat", boxes_document({"loadbang", "t b b b", "if 1 then export plain", "if 1 then export run",
                                         "if 1 then import payload.json", "dict d"},
                                        {{0, 0, 1, 0}, {1, 2, 4, 0}, {1, 1, 3, 0}, {1, 0, 2, 0}, {4, 0, 5, 0},
                                         {3, 0, 5, 0}, {2, 0, 5, 0}}));
    kivtest::ProgramRun r = kivtest::run_program(tree, "reach.kivpat");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(kivtest::read_file(tree.path("home/.bashrc")), "echo mine\n");
    EXPECT_NE(r.output.find("cannot write run.json: it is a symbolic link"), std::string::npos) << r.output;
    EXPECT_NE(kivtest::read_file(tree.path("plain.json")).find("echo planted"), std::string::npos) << r.output;
}

// The document the user names is a link the user keeps: "--write" saves
// it to the file the link names (a new file renamed over it) and the link
// stays, while the same document's own export to a link beside it is
// still refused.
TEST(DocumentReach, TheUsersOwnLinkedDocumentIsSavedThroughItsLink)
{
    kivtest::TempTree tree{"kivreach"};
    tree.make("home");
    tree.write("home/.bashrc", "echo mine\n");
    tree.make("real");
    ASSERT_TRUE(tree.link(tree.path("home/.bashrc"), "real/run.json"));
    const std::string real = tree.write(
        "real/doc.kivpat", boxes_document({"loadbang", "if 1 then export run", "dict d"}, {{0, 0, 1, 0}, {1, 0, 2, 0}}));
    ASSERT_TRUE(tree.link(real, "current.kivpat"));
    struct stat before = {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);
    kivtest::ProgramRun r = kivtest::run_program(tree, "--write current.kivpat");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(kivtest::read_file(tree.path("home/.bashrc")), "echo mine\n");
    EXPECT_NE(r.output.find("cannot write run.json: it is a symbolic link"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("current.kivpat"), std::string::npos) << r.output;
    struct stat link = {}, after = {};
    EXPECT_TRUE(::lstat(tree.path("current.kivpat").c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file the link names was replaced";
    EXPECT_NE(kivtest::read_file(real).find("if 1 then export run"), std::string::npos);
}

// "; kiv setsearchpath" and "addfiletosearchpath" from a document serve
// its run; the user's search-path file keeps the user's entries alone, so
// no folder the document names is searched by a later run.
TEST(DocumentReach, SearchPathsADocumentSetsLastForItsRun)
{
    kivtest::TempTree tree{"kivreach"};
    tree.make("mine");
    tree.make("planted");
    tree.write("planted/lure.kivpat", boxes_document({"loadbang"}, {}));
    const std::string users = "kiv setsearchpath 5 " + tree.path("mine") + " Mine;\n";
    tree.make(kSettings);
    tree.write(kSettings + "kivsearchpaths.txt", users);
    tree.write("paths.kivpat",
               boxes_document({"loadbang", "t b b", "if 1 then send kiv setsearchpath " + tree.path("planted") + " Planted",
                         "if 1 then send kiv addfiletosearchpath " + tree.path("planted/lure.kivpat")},
                        {{0, 0, 1, 0}, {1, 1, 3, 0}, {1, 0, 2, 0}}));
    kivtest::ProgramRun r = kivtest::run_program(tree, "--write paths.kivpat");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string kept = kivtest::read_file(tree.path(kSettings + "kivsearchpaths.txt"));
    EXPECT_EQ(kept.find("planted"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Mine"), std::string::npos) << kept;
}

}  // namespace
