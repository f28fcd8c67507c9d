// The start of the kiv program as a user sees it: each running program
// has a temporary folder of its own, also when two start together; a
// damaged preferences file is kept aside and reported, not silently
// replaced; and a run says nothing that reads as a failure when nothing
// failed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kivprocess.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using kivtest::ProgramRun;
using kivtest::read_file;
using kivtest::run_program;
using Lines = std::vector<std::string>;

const char kSettings[] = "home/.local/share/Vantrel/Kiv 8/Settings";

// The folders of running programs in the product's temporary folder, each
// with whether another process holds its lock.
struct Runs {
    Lines names;
    bool allheld = true;
};

// Whether a process holds a whole-file lock on the entry, read from the
// system's list of locks: trying the lock would take it for a moment from
// a program about to take it, which then leaves that folder and makes
// another.
bool flocked(const std::string &entry)
{
    struct stat st = {};
    if (::stat(entry.c_str(), &st) != 0)
        return false;
    char device[64];
    std::snprintf(device, sizeof device, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::istringstream locks(read_file("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
        if (line.find(" FLOCK ") != std::string::npos && line.find(device) != std::string::npos)
            return true;
    return false;
}

Runs runs_in(const std::string &root)
{
    Runs r;
    std::error_code failed;
    for (const auto &entry : fs::directory_iterator(root, failed)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("vtl_run_", 0) != 0)
            continue;
        r.names.push_back(name);
        r.allheld = r.allheld && flocked(entry.path().string());
    }
    return r;
}

// A document that saves a dictionary to the file when it loads: the save
// records its temporary file in the run's temporary folder, the folder's
// first use.
std::string dict_saver(const std::string &target)
{
    return kivtest::boxes_document({"loadbang", "if 1 then write " + target, "dict d"}, {{0, 0, 1, 0}, {1, 0, 2, 0}});
}

// Two programs started together under one home, twenty times, each saving
// a file as its document loads: each makes a folder of its own and holds
// it while it runs, neither finds the other's things in its own ("error
// locating temporary folder"), both end well, and their folders go with
// them.
TEST(KivProgramStart, TwoProgramsStartedTogetherEachHaveATemporaryFolder)
{
    kivtest::TempTree tree{"kivtwo"};
    tree.isolate_for_program();
    const std::string root = tree.path(std::string(kSettings) + "/temp64-Brimblefax");
    const std::string firstdoc = tree.write("first.kivpat", dict_saver(tree.path("first.json")));
    const std::string seconddoc = tree.write("second.kivpat", dict_saver(tree.path("second.json")));
    for (int round = 0; round < 20; ++round) {
        kivtest::KivProcess first({"--run-for=60000", firstdoc}, "");
        kivtest::KivProcess second({"--run-for=60000", seconddoc}, "");
        ASSERT_TRUE(first.started() && second.started());
        // Both saved once each holds a folder of its own. A folder
        // is made before its lock is taken, and a start may meet another's
        // folder in that moment (the maker then makes a new one): the
        // state waited for is two folders, both held.
        // A start on a loaded machine can take most of a minute.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        Runs now;
        while (((now = runs_in(root)).names.size() != 2 || !now.allheld) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(now.names.size(), 2u) << "round " << round;
        EXPECT_TRUE(now.allheld) << "round " << round;
        first.signal(SIGTERM);
        second.signal(SIGTERM);
        EXPECT_EQ(first.finish(60000), 0) << "round " << round;
        EXPECT_EQ(second.finish(60000), 0) << "round " << round;
        for (const kivtest::KivProcess *kiv : {&first, &second}) {
            const Lines &log = kiv->log();
            EXPECT_EQ(std::count(log.begin(), log.end(), "error locating temporary folder"), 0) << "round " << round;
            std::string console;
            for (const std::string &line : kiv->console())
                console += line + "\n";
            EXPECT_TRUE(kivtest::problems(console).empty()) << "round " << round << "\n" << console;
        }
        EXPECT_TRUE(runs_in(root).names.empty()) << "round " << round;
        EXPECT_TRUE(fs::exists(tree.path("first.json")) && fs::exists(tree.path("second.json"))) << "round " << round;
    }
}

// A run that writes no file has no temporary folder of its own: its start
// only clears away what killed runs left there.
TEST(KivProgramStart, ARunThatSavesNothingMakesNoTemporaryFolder)
{
    kivtest::TempTree tree{"kivnotemp"};
    tree.isolate_for_program();
    const std::string root = tree.path(std::string(kSettings) + "/temp64-Brimblefax");
    const std::string document =
        tree.write("started.kivpat", kivtest::boxes_document({"loadbang", "print started"}, {{0, 0, 1, 0}}));
    // The first runs of a new home save the preferences it lacks (some of
    // them once a moment of the run has passed): runs until one leaves the
    // settings as they were.
    const std::string settings = tree.path(kSettings);
    auto files = [&] {
        std::vector<std::pair<std::string, fs::file_time_type>> listed;
        std::error_code failed;
        for (const auto &entry : fs::directory_iterator(settings, failed))
            if (entry.is_regular_file(failed))
                listed.emplace_back(entry.path().filename().string(), entry.last_write_time(failed));
        std::sort(listed.begin(), listed.end());
        return listed;
    };
    bool settled = false;
    for (int run = 0; run < 10 && !settled; ++run) {
        auto before = files();
        ASSERT_EQ(run_program(tree, "--run-for=300 '" + document + "'").status, 0);
        settled = !before.empty() && files() == before;
    }
    ASSERT_TRUE(settled);
    tree.make(std::string(kSettings) + "/temp64-Brimblefax/vtl_run_killed/inside");
    kivtest::KivProcess kiv({"--run-for=120000", document}, "");
    ASSERT_TRUE(kiv.started());
    ASSERT_TRUE(kiv.waitForConsoleLine([](const std::string &l) { return l == "started: bang"; }, 120000))
        << testing::PrintToString(kiv.console());
    EXPECT_EQ(runs_in(root).names, Lines{});
    kiv.signal(SIGTERM);
    EXPECT_EQ(kiv.finish(60000), 0);
    EXPECT_EQ(runs_in(root).names, Lines{});
}

// A preferences file that cannot be read is moved aside before anything
// is written, under its name and ".damaged" (a number after it when that
// is taken), and the start says so; the program starts from the defaults
// and saves them as the file.
TEST(KivProgramStart, ADamagedPreferencesFileIsKeptAndReported)
{
    const struct {
        const char *what;
        std::string contents;
    } cases[] = {
        {"cut short", "{\n\t\"preferences\" : \t{\n\t\t\"eventinterval\" : "},
        {"no preferences in it", "{ \"other\" : { \"eventinterval\" : 5 } }"},
        {"not JSON", "eventinterval 5;\n"},
    };
    kivtest::TempTree tree{"kivprefs"};
    tree.isolate_for_program();
    const std::string prefs = tree.path(std::string(kSettings) + "/kivpreferences.kivpref");
    std::string kept = prefs + ".damaged";
    for (const auto &c : cases) {
        tree.make(kSettings);
        tree.write(std::string(kSettings) + "/kivpreferences.kivpref", c.contents);
        ProgramRun run = run_program(tree, "");
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
        const std::string leaf = fs::path(kept).filename().string();
        EXPECT_EQ(kivtest::problems(run.output),
                  Lines{"error: kivpreferences.kivpref could not be read: kept as " + leaf +
                        "; the preferences start from their defaults"})
            << c.what << "\n" << run.output;
        EXPECT_EQ(read_file(kept), c.contents) << c.what;
        EXPECT_NE(read_file(prefs).find("\"preferences\""), std::string::npos) << c.what;
        // The file the run wrote reads back: nothing to say the next time.
        ProgramRun again = run_program(tree, "");
        EXPECT_TRUE(kivtest::problems(again.output).empty()) << c.what << "\n" << again.output;
        kept = prefs + ".damaged" + std::to_string(&c - cases + 2);
    }
    EXPECT_TRUE(fs::exists(prefs + ".damaged") && fs::exists(prefs + ".damaged2") && fs::exists(prefs + ".damaged3"));
}

// Two programs started together on a folder without preferences: the
// first one's read finds no file, and the second saves its own before the
// first goes on (the first is held there by a preloaded library,
// tests/support/heldopen.c, as a loaded machine may hold it). A file that
// was not there when it was read is no damage: nothing is moved aside,
// nothing is reported, and the preferences the second saved stay.
TEST(KivProgramStart, PreferencesSavedByAnotherStartMeanwhileAreNotTakenForDamaged)
{
    kivtest::TempTree tree{"kivprefsrace"};
    tree.isolate_for_program();
    const std::string document = tree.write(
        "started.kivpat",
        R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 600.0, 500.0], "boxes": [)"
        R"({"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 60.0, 22.0]}},)"
        R"({"box": {"id": "obj-2", "kivclass": "newobj", "text": "print started", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 60.0, 80.0, 22.0]}}],)"
        R"( "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}}]}})");
    const std::string prefs = tree.path(std::string(kSettings) + "/kivpreferences.kivpref");
    // The sanitizer's runtime would refuse a library loaded before it.
    const char *asan = std::getenv("ASAN_OPTIONS");
    kivtest::KivProcess first({"--run-for=120000", document}, "",
                              {std::string("LD_PRELOAD=") + KIV_HELDOPEN_LIBRARY, "KIV_TEST_HELDOPEN=kivpreferences.kivpref",
                               std::string("ASAN_OPTIONS=verify_asan_link_order=0 ") + (asan ? asan : "")});
    ASSERT_TRUE(first.started());
    // Held, or (when its start reads no missing file) started.
    ASSERT_TRUE(first.waitForConsoleLine(
        [](const std::string &l) { return l == "held open: kivpreferences.kivpref" || l == "started: bang"; },
        120000))
        << testing::PrintToString(first.console());
    kivtest::KivProcess second({"--run-for=100"}, "");
    ASSERT_EQ(second.finish(120000), 0) << testing::PrintToString(second.console());
    ASSERT_TRUE(first.waitForConsoleLine([](const std::string &l) { return l == "started: bang"; }, 120000))
        << testing::PrintToString(first.console());
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(60000), 0);
    std::string console;
    for (const std::string &line : first.console())
        console += line + "\n";
    EXPECT_TRUE(kivtest::problems(console).empty()) << console;
    EXPECT_FALSE(fs::exists(prefs + ".damaged"));
    EXPECT_NE(read_file(prefs).find("\"preferences\""), std::string::npos);
}

// A document of unknown classes run without a MIDI device: the run says
// what the document lacks and nothing else that reads as a failure. The
// start line names the platform as it is; the note that the document comes
// from no collective is given once, and the preferred language, only with
// --log. Without it every line is one the program is meant to write: the
// start and the end, the refused realtime scheduling, the MIDI driver's
// note and the document's errors.
TEST(KivProgramStart, ARunSaysNothingThatReadsAsAFailure)
{
    std::string boxes;
    for (int i = 1; i <= 12; ++i)
        boxes += std::string(i > 1 ? ", " : "") + "{ \"box\" : { \"id\" : \"obj-" + std::to_string(i) +
                 "\", \"kivclass\" : \"newobj\", \"text\" : \"" + (i % 2 ? "nosuchthing" : "nothingeither") +
                 "\", \"numinlets\" : 1, \"numoutlets\" : 0, \"patching_rect\" : [ 20.0, " + std::to_string(i * 30) +
                 ".0, 80.0, 22.0 ] } }";
    kivtest::TempTree tree{"kivquiet"};
    std::string document =
        tree.write("unknown.kivpat", "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " + boxes + " ], \"lines\" : [ ] } }");
    for (const char *options : {"", "--log"}) {
        ProgramRun run = run_program(tree, std::string(options) + " '" + document + "'", "env -u KIV_MIDI_VIRTUAL");
        EXPECT_EQ(run.status, 0) << run.output;
        Lines problems = kivtest::problems(run.output);
        std::sort(problems.begin(), problems.end());
        problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
        EXPECT_EQ(problems, (Lines{"error: newobj: nosuchthing: No such object",
                                   "error: newobj: nothingeither: No such object"}))
            << run.output;
        Lines lines = kivtest::lines_of(run.output);
        auto starting = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string &l) { return l.rfind("Kiv is starting: ", 0) == 0; });
        ASSERT_NE(starting, lines.end()) << run.output;
        EXPECT_EQ(starting->rfind("Kiv is starting: Version 8.2.2 (", 0), 0u) << *starting;
        EXPECT_EQ(starting->substr(starting->size() - 13), ") (x64 linux)") << *starting;
        EXPECT_EQ(kivtest::count(run.output, "bad trigger of collective load for patcher unknown.kivpat\n"),
                  options[0] ? 1u : 0u)
            << run.output;
        EXPECT_EQ(kivtest::count(run.output, "No midi driver folder or default driver"), 0u) << run.output;
        EXPECT_EQ(kivtest::count(run.output, "translation_getpreferredlanguage-> "), options[0] ? 1u : 0u)
            << run.output;
        if (options[0])
            continue;
        for (const std::string &line : lines) {
            bool meant = line == "Kiv is quitting" || line == "set_realtime() failed." || line.empty();
            for (const char *prefix : {"Kiv is starting: ", "warning: coremidi: ", "error: newobj: "})
                meant = meant || line.rfind(prefix, 0) == 0;
            EXPECT_TRUE(meant) << line;
        }
    }
}

}  // namespace
