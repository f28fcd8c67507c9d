// The program's colour messages end to end: "boxcolor" from a document
// saved in the preferences folder and read back at the next start, and a
// themecolor box naming a colour nobody defined.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using Lines = std::vector<std::string>;

// A document of object boxes joined by cords {from, outlet, to, inlet}.
std::string patch_of(const Lines &texts, const std::vector<std::array<int, 4>> &cords)
{
    return kivtest::boxes_document(texts, cords);
}

Lines lines_of(const std::string &text, char end)
{
    // A separator at the very end adds no empty line: "a\rb\r" gives two lines, and so does
    // "a\rb". The count of 16 below relies on this.
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, end);)
        lines.push_back(line);
    return lines;
}

bool has_line(const std::string &output, const std::string &wanted)
{
    // The whole line has to match, so "bc: 255 0 0" is not found in a line that goes on after the
    // last number.
    for (const std::string &line : lines_of(output, '\n'))
        if (line == wanted)
            return true;
    return false;
}

TEST(KivProgramColours, ABoxColourIsSavedAndReadBackAtTheNextStart)
{
    // Both runs share this tree, and with it the home folder where the settings are kept; that is
    // how the second start can see what the first one saved.
    kivtest::TempTree tree{"kivboxcolor"};
    // Entry 0 never changes, whatever asks.
    const std::string set = tree.write("set.kivpat", patch_of({"loadbang", "t b b",
                                                               "if 1 then send kiv boxcolor 1 255 0 0 1",
                                                               "if 1 then send kiv boxcolor 0 1 2 3 1"},
                                                              {{0, 0, 1, 0}, {1, 0, 2, 0}, {1, 1, 3, 0}}));
    kivtest::ProgramRun run = kivtest::run_program(tree, "'" + set + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // The settings file ends its lines with carriage returns, unlike the program's output, so it
    // is split at those.
    const Lines file =
        lines_of(kivtest::read_file(tree.path("home/.local/share/Vantrel/Kiv 8/Settings/kivboxcolors.txt")), '\r');
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(file.size(), 16u);
    // The patch asked for 1 2 3 here, and the entry still has its grey.
    EXPECT_EQ(file[0], "kiv boxcolor 0 170 170 170 0;");
    // Sent as 255 0 0 1 and saved as 255 0 0 0: the three colour numbers are kept, the fourth is
    // not.
    EXPECT_EQ(file[1], "kiv boxcolor 1 255 0 0 0;");
    EXPECT_EQ(file[2], "kiv boxcolor 2 255 189 156 0;");

    // This patch sets no colour, so the red it reports can only come from the saved file. The
    // answers are sent to the name bc, where box 4 receives them and box 5 prints them with "bc:"
    // in front.
    const std::string get = tree.write("get.kivpat", patch_of({"loadbang", "t b b",
                                                               "if 1 then send kiv getboxcolor 1 bc",
                                                               "if 1 then send kiv getboxcolor 0 bc", "r bc",
                                                               "print bc"},
                                                              {{0, 0, 1, 0}, {1, 0, 3, 0}, {1, 1, 2, 0}, {4, 0, 5, 0}}));
    run = kivtest::run_program(tree, "'" + get + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has_line(run.output, "bc: 255 0 0")) << run.output;
    EXPECT_TRUE(has_line(run.output, "bc: 170 170 170")) << run.output;
}

TEST(KivProgramColours, AThemecolorOfAnUnknownNameSaysSo)
{
    kivtest::TempTree tree{"kivthemecolor"};
    const std::string doc = tree.write("theme.kivpat", patch_of({"loadbang", "themecolor nosuch"}, {{0, 0, 1, 0}}));
    kivtest::ProgramRun run = kivtest::run_program(tree, "'" + doc + "'");
    // An unknown colour name is only reported; the program still ends normally.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("themecolor: unknown color name 'nosuch'"), std::string::npos) << run.output;
}

// The patcher's "styles" are defined while it loads: a damaged entry costs
// only itself, and the document saves back as it was read.
TEST(KivProgramColours, APatchersStylesLoadAndSaveBackAsRead)
{
    kivtest::TempTree tree{"kivstyles"};
    std::string text = patch_of({"loadbang", "print done"}, {{0, 0, 1, 0}});
    // Three entries: a complete style, a bare number where a style should be, and a style whose
    // "default" is a number instead of a set of colours.
    const std::string styles =
        ", \"styles\": [{\"name\": \"Warm\", \"parentstyle\": \"global\", \"multi\": 0, "
        "\"default\": {\"bgcolor\": [0.9, 0.5, 0.1, 1.0], \"elementcolor\": [0.8, 0.4, 0.2, 1.0]}}, 7, "
        "{\"name\": \"Cool\", \"default\": 3}]";
    // The last "}}" closes the patcher and then the document, so inserting before it makes
    // "styles" the patcher's last member; the text starts with a comma for that reason.
    text.insert(text.rfind("}}"), styles);
    const std::string doc = tree.write("styles.kivpat", text);
    // With --write the document is saved over itself, so what is read from the same path
    // afterwards is the program's own output.
    kivtest::ProgramRun run = kivtest::run_program(tree, "--write '" + doc + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // The patch still loads and runs with the damaged entries in it.
    EXPECT_TRUE(has_line(run.output, "done: bang")) << run.output;
    const std::string saved = kivtest::read_file(doc);
    EXPECT_NE(saved.find("\"Warm\""), std::string::npos) << saved;
    // The style with the unusable "default" is not dropped when saving.
    EXPECT_NE(saved.find("\"Cool\""), std::string::npos) << saved;
}

}  // namespace
