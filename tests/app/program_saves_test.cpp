// What a save by the kiv program keeps: everything of a document the
// program did not change (placeholders' records with an embedded patcher,
// entries of parts not built yet, long texts), and, when the save is
// killed midway, the document as it was, with its temporary file removed
// by the next save or the next start.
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

// A document in the program's own form holding a bpatcher with its
// embedded patcher (which has box groups of its own), an object box of a
// class that is not there with its saved attributes, and the patcher
// entries "parameters" and "boxgroups".
const std::string kKept = std::string(KIV_TESTS_DIR) + "/app/documents/kept_entries.kivpat";

const Lines kPlaceholders = {"error: newobj: granulator~: No such object"};

void replace_once(std::string &text, const std::string &what, const std::string &by)
{
    size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), by);
}

TEST(KivProgramSaves, ASaveChangesNothingTheProgramDidNotChange)
{
    kivtest::TempTree tree{"kivkept"};
    const std::string original = read_file(kKept);
    ASSERT_FALSE(original.empty());
    std::string document = tree.write("kept.kivpat", original);
    ProgramRun run = run_program(tree, "--write '" + document + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(kivtest::problems(run.output), kPlaceholders) << run.output;
    EXPECT_EQ(read_file(document), original);
}

// An object box that names a style keeps the name: the document, in the
// program's own form, is written back byte for byte.
TEST(KivProgramSaves, AnObjectBoxKeepsTheStyleItNames)
{
    kivtest::TempTree tree{"kivboxstyle"};
    const std::string original = read_file(std::string(KIV_TESTS_DIR) + "/app/documents/box_style.kivpat");
    ASSERT_NE(original.find("\"style\" : \"mystyle\""), std::string::npos);
    std::string document = tree.write("box_style.kivpat", original);
    ProgramRun run = run_program(tree, "--write '" + document + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(document), original);
}

// A text a patcher keeps as a symbol is cut to what a symbol holds, and the
// load says so once; a text the patcher keeps as it was read (here an
// object box's text inside the bpatcher's embedded patcher, naming no
// class) stays whole.
TEST(KivProgramSaves, LongTextsAreKeptWholeOrReportedOnce)
{
    kivtest::TempTree tree{"kivlong"};
    std::string text = read_file(kKept);
    const std::string described(40000, 'd');
    const std::string inside(40000, 'i');
    replace_once(text, "\"description\" : \"\"", "\"description\" : \"" + described + "\"");
    replace_once(text, "\"text\" : \"print inside\"", "\"text\" : \"" + inside + "\"");
    std::string document = tree.write("kept.kivpat", text);
    ProgramRun run = run_program(tree, "--write '" + document + "'");
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    Lines expected = {"warning: kept.kivpat: \"description\" holds 40000 characters: a patcher keeps only its first "
                      "32767"};
    expected.insert(expected.end(), kPlaceholders.begin(), kPlaceholders.end());
    Lines problems = kivtest::problems(run.output);
    // The box of the long text names no class, and says so once (a posted
    // line is cut, so only its start is compared).
    const std::string nosuch = "error: newobj: " + inside.substr(0, 1000);
    auto named = std::remove_if(problems.begin(), problems.end(),
                                [&](const std::string &line) { return line.rfind(nosuch, 0) == 0; });
    EXPECT_EQ(problems.end() - named, 1);
    problems.erase(named, problems.end());
    std::sort(problems.begin(), problems.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(problems, expected);
    std::string saved = read_file(document);
    EXPECT_NE(saved.find("\"description\" : \"" + std::string(32767, 'd') + "\""), std::string::npos);
    EXPECT_NE(saved.find("\"text\" : \"" + inside + "\""), std::string::npos) << "kept whole";
}

// The save temporaries beside the document: hidden, named after it.
Lines temporaries(const std::string &folder)
{
    Lines found;
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(".big.kivpat.kivsave", 0) == 0)
            found.push_back(name);
    }
    return found;
}

// A save killed while it writes (here by the file-size limit, which ends
// the program with a signal at a fixed point of the write) leaves the
// document whole and its temporary file beside it, one at most however
// many saves are killed; the next start removes it, and so does the next
// save of the document, which then succeeds.
TEST(KivProgramSaves, AKilledSaveLeavesTheDocumentWholeAndItsTemporaryIsRemovedLater)
{
    kivtest::TempTree tree{"kivkilled"};
    std::string bulk = "[ ";
    for (int i = 0; i < 200000; ++i)
        bulk += "0.25, ";
    bulk += "0.5 ]";
    std::string text = read_file(kKept);
    replace_once(text, "\t\t\"parameters\" : ", "\t\t\"bulk\" : " + bulk + ",\n\t\t\"parameters\" : ");
    const std::string folder = tree.make("docs");
    const std::string document = tree.write("docs/big.kivpat", text);
    // Made the program's own by one save, so that a whole save rewrites it
    // byte for byte.
    ASSERT_EQ(run_program(tree, "--write '" + document + "'").status, 0);
    const std::string original = read_file(document);
    ASSERT_GT(original.size(), 1000000u);
    const std::string killed = "cd '" + tree.root() + "' && sh -c \"ulimit -c 0; ulimit -f 512; exec " +
                               KIV_PROGRAM + " --write '" + document + "'\"";
    for (int round = 0; round < 3; ++round) {
        ProgramRun run = kivtest::run_command(killed);
        EXPECT_NE(run.status, 0) << "round " << round << "\n" << run.output;
        EXPECT_EQ(read_file(document), original) << "round " << round;
        EXPECT_EQ(temporaries(folder), Lines{".big.kivpat.kivsave"}) << "round " << round;
    }

    ProgramRun start = run_program(tree, "");
    EXPECT_EQ(start.status, 0) << start.output;
    EXPECT_TRUE(temporaries(folder).empty()) << "the next start removes it";

    EXPECT_NE(kivtest::run_command(killed).status, 0);
    ASSERT_EQ(temporaries(folder).size(), 1u);
    ProgramRun save = run_program(tree, "--write '" + document + "'");
    EXPECT_EQ(save.status, 0) << save.output;
    EXPECT_TRUE(temporaries(folder).empty()) << "the next save removes it";
    EXPECT_EQ(read_file(document), original);
}

// A menubar's script, saved with its box as "#X" lines, is written back
// exactly as it was read by a run that installed its bar at the load bang
// (the document around it takes the program's own form).
TEST(KivProgramSaves, AMenubarsScriptIsWrittenBackByteForByte)
{
    kivtest::TempTree tree{"kivmenubar"};
    const std::string original = R"({
	"patcher" : 	{
		"fileversion" : 1,
		"rect" : [ 100.0, 100.0, 400.0, 300.0 ],
		"boxes" : [ 			{
				"box" : 				{
					"kivclass" : "newobj",
					"text" : "loadbang",
					"id" : "obj-1",
					"numinlets" : 1,
					"numoutlets" : 1,
					"patching_rect" : [ 20.0, 20.0, 60.0, 22.0 ]
				}
			}
, 			{
				"box" : 				{
					"kivclass" : "newobj",
					"text" : "t 1",
					"id" : "obj-2",
					"numinlets" : 1,
					"numoutlets" : 1,
					"patching_rect" : [ 20.0, 50.0, 40.0, 22.0 ]
				}
			}
, 			{
				"box" : 				{
					"kivclass" : "newobj",
					"text" : "menubar 5",
					"id" : "obj-3",
					"numinlets" : 1,
					"numoutlets" : 5,
					"patching_rect" : [ 20.0, 80.0, 120.0, 22.0 ],
					"save" : [ "#N", "menubar", 5, 0, ";", "#X", "about", "My", "Patch", ";", "#X", "closeitem", ";", "#X", "menutitle", 5, "Tools", ";", "#X", "item", 5, 1, "Run/R", ";", "#X", "item", 5, 2, "(Stop", ";", "#X", "end", ";" ]
				}
			}
 ],
		"lines" : [ 			{
				"patchline" : 				{
					"source" : [ "obj-1", 0 ],
					"destination" : [ "obj-2", 0 ]
				}
			}
, 			{
				"patchline" : 				{
					"source" : [ "obj-2", 0 ],
					"destination" : [ "obj-3", 0 ]
				}
			}
 ]
	}
}
)";
    std::string document = tree.write("menus.kivpat", original);
    ProgramRun run = run_program(tree, "--write --run-for=300 '" + document + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(kivtest::problems(run.output), Lines{}) << run.output;
    const std::string saved = R"("save" : [ "#N", "menubar", 5, 0, ";", "#X", "about", "My", "Patch", ";", "#X", "closeitem", ";", "#X", "menutitle", 5, "Tools", ";", "#X", "item", 5, 1, "Run/R", ";", "#X", "item", 5, 2, "(Stop", ";", "#X", "end", ";" ])";
    EXPECT_NE(read_file(document).find(saved), std::string::npos) << read_file(document);
}

}  // namespace
