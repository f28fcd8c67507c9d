// Patches run end to end: documents under tests/<part>/documents/, each
// opened by the kiv program with no user interface, and what their print
// boxes (and the program) put on the console, line by line and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>

#include "kernel/base/symbol_internal.h"
#include "kiv/object.h"
#include "tests/support/program_run.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The lines every run posts whatever the patch does: the start and end, the
// MIDI driver's note on a machine without devices, and the loader's note to
// the system log.
bool startup_line(const std::string &line)
{
    // The toolkit's debug build (the sanitizer tree) prints every X error;
    // a window manager still asking about a window the quitting program
    // has just closed makes one now and then.
    for (const char *prefix : {"Kiv is starting: ", "Kiv is quitting", "warning: coremidi: ",
                               "bad trigger of collective load", "ERROR: X returned "})
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The lines the patches posted.
Lines patch_lines(const std::string &output)
{
    Lines lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !startup_line(line))
            lines.push_back(line);
    return lines;
}

struct Document {
    const char *name;
    std::vector<const char *> files;   // under tests/, copied beside each other; the .kivpat ones opened in order
    std::vector<std::string> bundles;  // plug-in bundles copied beside them
    const char *options;
    const char *env;
    Lines expected;
};

class DocumentRun : public testing::Test {
protected:
    // Copies the files and bundles into the tree and runs the program on
    // the documents among them.
    kivtest::ProgramRun run(const Document &d)
    {
        std::string args = d.options;
        for (const char *file : d.files) {
            const fs::path from = fs::path(KIV_TESTS_DIR) / file;
            const std::string copy = tree.path(from.filename().string());
            fs::copy_file(from, copy, fs::copy_options::overwrite_existing);
            if (from.extension() == ".kivpat")
                args += " '" + copy + "'";
        }
        for (const std::string &bundle : d.bundles)
            fs::copy(bundle, tree.path(fs::path(bundle).filename().string()),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return kivtest::run_program(tree, args, d.env);
    }

    void expect_lines(const Document &d)
    {
        kivtest::ProgramRun r = run(d);
        EXPECT_EQ(r.status, 0) << d.name << "\n" << r.output;
        EXPECT_EQ(patch_lines(r.output), d.expected) << d.name << "\n" << r.output;
    }

    kivtest::TempTree tree{"kivdocuments"};
};

const std::string kBundles = KIV_TEST_BUNDLES;
const std::string kPlugins = KIV_PLUGINS_DIR;

std::string json_quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A document of object boxes joined by cords {from, outlet, to, inlet},
// boxes counted from 0.
std::string patch_of(const std::vector<std::string> &texts, const std::vector<std::array<int, 4>> &cords = {})
{
    std::string boxes, lines;
    for (size_t i = 0; i < texts.size(); ++i) {
        boxes += std::string(i ? ", " : "") + "{\"box\": {\"kivclass\": \"newobj\", \"text\": " + json_quoted(texts[i]) + ", \"id\": \"obj-" + std::to_string(i + 1) +
                 "\", \"numinlets\": 1, \"numoutlets\": 1, \"patching_rect\": [20.0, " +
                 std::to_string(20 + 40 * i) + ".0, 120.0, 22.0]}}";
    }
    for (size_t i = 0; i < cords.size(); ++i) {
        const auto &c = cords[i];
        lines += std::string(i ? ", " : "") + "{\"patchline\": {\"source\": [\"obj-" + std::to_string(c[0] + 1) +
                 "\", " + std::to_string(c[1]) + "], \"destination\": [\"obj-" + std::to_string(c[2] + 1) + "\", " +
                 std::to_string(c[3]) + "]}}";
    }
    return "{\"patcher\": {\"fileversion\": 1, \"rect\": [100.0, 100.0, 600.0, 500.0], \"boxes\": [" + boxes +
           "], \"lines\": [" + lines + "]}}\n";
}

TEST_F(DocumentRun, PatchesPrintTheirResultsInOrder)
{
    const std::string version = std::to_string(static_cast<short>(kivversion()));
    const Document documents[] = {
        // loadbang -> t b b -> int 3 -> + 4 -> expr $i1 * 2 -> if $i1 > 10 then $i1 -> print result
        {"expression chain", {"objects/documents/expr_chain.kivpat"}, {}, "", "", {"result: 14"}},
        // seq reads its text file and plays it from "start": the second
        // event 2 s of scheduler time after the first. The run's end is
        // counted from after the load, on a timer that a loaded machine
        // makes late: each run ends a good second away from that event.
        {"seq through midiparse",
         {"objects/documents/seq_notes.txt", "objects/documents/seq_notes.kivpat"},
         {},
         "--run-for=3000",
         "",
         {"seq: reading seq_notes.txt", "note: 60 100", "note: 60 0"}},
        {"seq before its second event",
         {"objects/documents/seq_notes.txt", "objects/documents/seq_notes.kivpat"},
         {},
         "--run-for=400",
         "",
         {"seq: reading seq_notes.txt", "note: 60 100"}},
        // noteout's velocity comes in first, then the pitch that sends the
        // note through the virtual port's loop back into notein.
        {"MIDI loop back",
         {"objects/documents/midi_loopback.kivpat"},
         {},
         "--run-for=500",
         "KIV_MIDI_VIRTUAL=1",
         {"vel: 100", "pitch: 60"}},
        {"midilist sent to kiv",
         {"objects/documents/midilist.kivpat"},
         {},
         "",
         "KIV_MIDI_VIRTUAL=2",
         {"input ports", " 1 -- Virtual In 1 (virtual) - 1 1 0", " 2 -- Virtual In 2 (virtual) - 2 3 0",
          "output ports", " 1 -- Virtual Out 1 (virtual) - 1 2 0", " 2 -- Virtual Out 2 (virtual) - 2 4 0"}},
        // "; kiv <question> <receiver>" for every answering message, one
        // receiver each; "nobody" is bound to nothing and hears nothing.
        // "seteventinterval 0" is refused, "5" taken.
        {"answers of kiv",
         {"app/documents/kiv_answers.kivpat"},
         {},
         "",
         "",
         {"sys: macintosh", "arch: x64", "rt: 1", "ver: " + version, "evi: 2", "rr: 30.", "slop: 25.", "poll: 40",
          "queue: 100", "sysq: 1000", "pre: 0", "refresh: 1", "interval: 1.", "latency: mixerlatency 30.",
          "evi: 2", "evi: 5"}},
        // "; kiv openfile doc other.kivhelp" twice (the second refused),
        // "closefile doc", opened again under the freed name, no image
        // without a window, closed twice (the second refused), a missing
        // file, "exportimage" without arguments, with an unbound name and
        // with a number, and a translation no one installed.
        {"files opened and closed by kiv",
         {"app/documents/kiv_openfile.kivpat", "app/documents/other.kivhelp"},
         {},
         "",
         "",
         {"error: openfile: doc: symbol in use", "error: exportimage: no patcherview for patcher",
          "error: closefile: no patcher associated with doc", "error: openfile: missing.kivpat: file not found",
          "error: exportimage: missing arguments", "error: exportimage: no patcher associated with nobody",
          "error: exportimage: no patcher associated with (null)", "error: Klingon: no such translation"}},
        // A box of the bundle's class, found beside the document: its
        // object takes the int and refuses the message it does not know.
        {"class of a plug-in bundle",
         {"plugins/documents/bundle_class.kivpat"},
         {kBundles + "/good.kvo"},
         "",
         "",
         {"error: good: doesn't understand \"hello\""}},
        // A plug-in's processing graph: three cords from one outlet fire
        // right to left by where they end; a cord back to the source would
        // close a loop and makes no edge.
        {"patcher domain of a plug-in",
         {"plugins/documents/domain_order.kivpat"},
         {kBundles + "/domain.kvo"},
         "",
         "",
         {"error: domain: infinite loop connecting outlet 0 to (domain) inlet 0", "fires: 200 100 10"}},
    };
    for (const Document &d : documents)
        expect_lines(d);
}

// The program on a machine without MIDI devices says so, once, through the
// driver that found none: the drivers loaded, and the MIDI layer has no
// error to add. The patch runs all the same.
TEST_F(DocumentRun, WithoutMidiDevicesThePatchStillRuns)
{
    kivtest::ProgramRun r = run({"no devices", {"objects/documents/expr_chain.kivpat"}, {}, "", "env -u KIV_MIDI_VIRTUAL", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(kivtest::count(r.output, "warning: coremidi: ALSA sequencer not available ("), 1u) << r.output;
    EXPECT_EQ(kivtest::count(r.output, "No midi driver folder or default driver"), 0u) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"result: 14"}) << r.output;
}

// A document edited through its controller while it runs (its load bang
// sets a box's hint as the interface would) keeps one undo log in its
// folder, and none once the end of the run saves it with the edit.
TEST_F(DocumentRun, AnEditWhileRunningIsLoggedUntilTheSave)
{
    kivtest::ProgramRun r =
        run({"undo log", {"app/documents/undo_edit.kivpat"}, {kBundles + "/undoer.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"undo logs: 1"}) << r.output;
    for (const auto &e : fs::directory_iterator(tree.root()))
        EXPECT_NE(e.path().filename().string().rfind("stack-", 0), 0u) << e.path();
    EXPECT_NE(kivtest::read_file(tree.path("undo_edit.kivpat")).find("\"hint\" : \"set by undoer\""),
              std::string::npos);
}

// Boxes of a plug-in's parameter class saved in parameter mode come back
// with their parameter settings (each posts them at the load bang), and
// the save at the end of the run writes the document's very bytes.
TEST_F(DocumentRun, ParameterBoxesComeBackWithTheirSettingsAndSaveTheSame)
{
    const std::string before =
        kivtest::read_file((fs::path(KIV_TESTS_DIR) / "app/documents/parameters.kivpat").string());
    kivtest::ProgramRun r =
        run({"parameters", {"app/documents/parameters.kivpat"}, {kBundles + "/paramdial.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    Lines lines = patch_lines(r.output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"cutoff: type 1 range 0 127 unitstyle 3 initial 64",
                            "depth: type 0 range -1. 1. unitstyle 1 initial -",
                            "shape: type 2 range sine saw square unitstyle 9 initial 2"}))
        << r.output;
    EXPECT_EQ(kivtest::read_file(tree.path("parameters.kivpat")), before);
}

// A parameter saved with an initial value holds it once its document has
// loaded, and again when the document saved at the end of that run is
// loaded anew.
TEST_F(DocumentRun, AnInitialValueHoldsAfterLoadAndAfterASavedReload)
{
    const Document d{"initial value", {"app/documents/initial_value.kivpat"}, {kBundles + "/paramdial.kvo"},
                     "--write", "", {"level = 4"}};
    expect_lines(d);
    kivtest::ProgramRun again = kivtest::run_program(tree, "'" + tree.path("initial_value.kivpat") + "'", "");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(patch_lines(again.output), Lines{"level = 4"}) << again.output;
}

// The mappings of a document's parameters load after the parameters and
// save as they were read, types and parameters in their order; an older
// file's "toggle" comes back as "trigger".
TEST_F(DocumentRun, ParameterMappingsComeBackInTheirOrderAndSaveTheSame)
{
    const fs::path source = fs::path(KIV_TESTS_DIR) / "app/documents/mappings.kivpat";
    const std::string before = kivtest::read_file(source.string());
    kivtest::ProgramRun r = run({"mappings", {"app/documents/mappings.kivpat"}, {kBundles + "/paramdial.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(kivtest::read_file(tree.path("mappings.kivpat")), before);

    std::string older = before;
    const size_t trigger = older.find("\"trigger\" : 1");
    ASSERT_NE(trigger, std::string::npos);
    older.replace(trigger, 9, "\"toggle\"");
    const std::string copy = tree.path("older.kivpat");
    std::ofstream(copy, std::ios::binary) << older;
    kivtest::ProgramRun again = kivtest::run_program(tree, "--write '" + copy + "'", "");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(kivtest::read_file(copy), before);
}

// Mapped parameters driven in the program: keys pressed through the
// program's key entry, then controller and note messages sent to the
// virtual output, which loops them back into an input whose mapping input
// the patch switches on. Each group is read once a note of its own that no
// mapping uses comes back, which the mappings have seen before [notein];
// the patch quits after the second (the time given is only a bound).
// Keys: a toggle at its min goes to max and ignores its release; a
// momentary switch follows press and release; a cycle past its max starts
// at min, and one from 3 to 0 at 0 goes to 3. In key mapping mode, with a
// box the focus of a view (the bundle links one): a key learned on a
// mapped parameter takes the old key's place and keeps its range and
// trigger; backspace deletes the focus's mapping, and where there is none
// its character is learned instead. MIDI: controller 39 after 7
// completes the 14-bit pair named by 7 (7 = 10, 39 = 3: 1283) and after
// other messages is controller 39 again; a note-off with velocity 64 is a
// release (the momentary gate closes, the latch stays); relative mode 2
// with 66 moves 4 of 127; pickup ignores 0.1 and 0.2 while the parameter
// sits at 0.5 and follows 0.55; steps 1 turns 1 of 127 into max.
TEST_F(DocumentRun, MidiAndKeysDriveAMappedDocumentsParameters)
{
    kivtest::ProgramRun r = run({"mapped events",
                                 {"app/documents/mapped_events.kivpat"},
                                 {kBundles + "/paramdial.kvo", kBundles + "/keypress.kvo"},
                                 "--run-for=60000",
                                 "KIV_MIDI_VIRTUAL=1",
                                 {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output),
              (Lines{"tog = 1", "tog = 1", "mom = 1", "mom = 0", "cyc = 0", "cycr = 3",
                     // learning and backspace in key mapping mode
                     "lrn = 8", "lrn = 2", "lrn = 2", "lrn = 2", "bsp = 0", "bsp = 1",
                     // the first group back
                     "wide = 1283", "fine = 0", "gate = 1", "latch = 1", "rel = 54", "pick = 0.5", "step = 1000",
                     // the second
                     "wide = 1283", "fine = 99", "gate = 0", "latch = 1", "pick = 0.551181"}))
        << r.output;
}

// Banks kept for a partner host's device come back with the document and
// are written as read by a program that has no such device.
TEST_F(DocumentRun, ParameterBanksSaveAsTheyWereRead)
{
    const fs::path source = fs::path(KIV_TESTS_DIR) / "app/documents/banks.kivpat";
    const std::string before = kivtest::read_file(source.string());
    ASSERT_NE(before.find("\"parameterbanks\""), std::string::npos);
    kivtest::ProgramRun r = run({"banks", {"app/documents/banks.kivpat"}, {kBundles + "/paramdial.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(kivtest::read_file(tree.path("banks.kivpat")), before);
}

// Two boxes that ask for one long name: the second joins the hub as
// gain[1], the save writes both names under "parameters", and the saved
// document run and saved again keeps its bytes.
TEST_F(DocumentRun, EqualParameterNamesAreSavedNumberedAndStayPut)
{
    kivtest::ProgramRun r =
        run({"gain twice", {"app/documents/gain_twice.kivpat"}, {kBundles + "/paramdial.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string first = kivtest::read_file(tree.path("gain_twice.kivpat"));
    const size_t entry = first.find("\"parameters\" : ");
    ASSERT_NE(entry, std::string::npos) << first;
    const std::string parameters = first.substr(entry);
    EXPECT_NE(parameters.find("[ \"gain\", \"gain\", 0 ]"), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("[ \"gain[1]\", \"gain\", 0 ]"), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("\"inherited_shortname\" : 1"), std::string::npos) << parameters;

    kivtest::ProgramRun again = kivtest::run_program(tree, "--write '" + tree.path("gain_twice.kivpat") + "'", "");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(kivtest::read_file(tree.path("gain_twice.kivpat")), first);
}

// A document whose load bang edits it through its controller (the test
// object makes two boxes and a cord, copies and pastes the first, deletes
// the second) saves the boxes and the cord the edits leave.
TEST_F(DocumentRun, EditsThroughTheControllerAreSaved)
{
    kivtest::ProgramRun r =
        run({"box edits", {"app/documents/box_edits.kivpat"}, {kBundles + "/boxeditor.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"boxeditor: done"}) << r.output;
    const std::string saved = kivtest::read_file(tree.path("box_edits.kivpat"));
    EXPECT_NE(saved.find("\"id\" : \"obj-10\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"id\" : \"obj-11\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("int 2"), std::string::npos) << saved;
    EXPECT_EQ(kivtest::count(saved, "\"text\" : \"int 1\""), 2u) << "the box and its pasted copy\n" << saved;
    EXPECT_NE(saved.find("[ 215.0, 55.0, 50.0, 22.0 ]"), std::string::npos) << "pasted 15 points off\n" << saved;
    EXPECT_EQ(kivtest::count(saved, "\"patchline\""), 1u) << "the cord to the deleted box went with it\n" << saved;
}

// A subpatcher box saved showing its view, with its scroll offset and its
// background mode, keeps those settings when the program saves the
// document after an edit (the test object's).
TEST_F(DocumentRun, ContainedViewSettingsAreSavedUnchanged)
{
    kivtest::ProgramRun r = run(
        {"contained view", {"app/documents/contained_view.kivpat"}, {kBundles + "/boxeditor.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"boxeditor: done"}) << r.output;
    const std::string saved = kivtest::read_file(tree.path("contained_view.kivpat"));
    ASSERT_NE(saved.find("\"text\" : \"p shown\""), std::string::npos) << saved;
    // Only the subpatcher box has these entries.
    for (const char *entry : {"\"viewvisibility\" : 1", "\"offset\" : [ 10.0, 20.0 ]", "\"bgmode\" : 2"})
        EXPECT_EQ(kivtest::count(saved, entry), 1u) << entry << "\n" << saved;
    EXPECT_NE(saved.find("\"id\" : \"obj-10\""), std::string::npos) << "the edit was saved\n" << saved;
}

// A document whose load bang enters "testadd 2" into a box through its
// controller, run twice: the class name typed is remembered across runs,
// first in the history, its date past the one the first run gave it.
TEST_F(DocumentRun, TypedClassNamesAreRememberedAcrossRuns)
{
    const std::string history = tree.path("home/.local/share/Vantrel/Kiv 8/Settings/userhistory.kivpref");
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        kivtest::ProgramRun r =
            run({"box typing", {"app/documents/box_typing.kivpat"}, {kBundles + "/boxtyper.kvo"}, "", "", {}});
        EXPECT_EQ(r.status, 0) << r.output;
        Lines lines = patch_lines(r.output);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "boxtyper: typed"), lines.end()) << r.output;
        const std::string saved = kivtest::read_file(history);
        const size_t first = saved.find("\"text\" : ");
        const std::string typed = "\"text\" : \"testadd\"";
        EXPECT_EQ(saved.compare(first, typed.size(), typed), 0) << saved;
        EXPECT_EQ(kivtest::count(saved, "\"testadd\""), 1u) << saved;
        EXPECT_NE(saved.find("\"date\" : " + std::to_string(pass)), std::string::npos) << saved;
    }
}

// A plug-in's mappable classes: each object's own range and its
// parameter's range follow each other both ways (a size attribute, a
// minimum and maximum pair), the parameter follows an object whose range
// cannot be written, and the value kinds give their Enum items and ranges.
TEST_F(DocumentRun, MappableClassesKeepTheirRangesInStepWithTheirParameters)
{
    kivtest::ProgramRun r = run({"parammap", {"app/documents/parammap.kivpat"}, {kBundles + "/parammap.kvo"}, "", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    Lines lines = patch_lines(r.output);
    std::sort(lines.begin(), lines.end());
    Lines expected{"pmbit: start param 0 1 object 0 10",
                   "pmbit: items x y z param 0 1 object 0 10",
                   "pmswitch: start param off on object 0 10",
                   "pmswitch: items x y z param off on object 0 10",
                   "pmcount: start param 0 3 object size 4",
                   "pmcount: size 8 param 0 7 object size 8",
                   "pmcount: range 0 15 param 0 15 object size 16",
                   "pmrange: start param 0 10 object 0 10",
                   "pmrange: hi 80 param 0 80 object 0 80",
                   "pmrange: range 2 50 param 2 50 object 2 50",
                   "pmfollow: start param 0 10 object 0 10",
                   "pmfollow: range 3 4 param 0 10 object 0 10",
                   "pmfollow: mode 2 param 0 30 object 0 30"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << r.output;
}

// ramp~ -> hzkey~ -> capture~ for 440, 880, 220, 0 and -1 Hz, rendered
// offline: the first document makes the plug-in's class and the test
// bundle's capture~ known, the chain's
// load bang starts, renders one vector and stops. In the 32-bit chain the
// pitches are single floats.
TEST_F(DocumentRun, SignalChainWritesThePitches)
{
    const struct {
        bool float32;
        std::vector<double> frame;
    } chains[] = {
        {false, {69.0, 81.00000000969396, 56.99999999030604, 0.0, 0.0}},
        {true, {69.0, 81.0, 57.0, 0.0, 0.0}},
    };
    for (const auto &c : chains) {
        std::vector<const char *> files = {"frameworks/documents/hzkey_setup.kivpat"};
        if (c.float32)
            files.push_back("frameworks/documents/dsp_float32.kivpat");
        files.push_back("frameworks/documents/hzkey_chain.kivpat");
        fs::remove(tree.path("pitches.raw"));
        expect_lines(
            {"hzkey~ chain", files, {kPlugins + "/hzkey.kvo", kBundles + "/capture.kvo"}, "", "", {"chain: rendered"}});
        const std::string bytes = kivtest::read_file(tree.path("pitches.raw"));
        const size_t channels = c.frame.size();
        ASSERT_EQ(bytes.size(), 64 * channels * sizeof(double)) << "float32 " << c.float32;
        for (size_t k = 0; k < 64 * channels; ++k) {
            double v;
            std::memcpy(&v, bytes.data() + k * sizeof v, sizeof v);
            ASSERT_EQ(v, c.frame[k % channels]) << "sample " << k << ", float32 " << c.float32;
        }
    }
}

// A new user's recording: the document's load bang chooses the offline
// driver at 44100 Hz and vectors of 64, sends the recorder a sample type,
// "open <folder>/<name>" and "record 1000", and renders a little more than
// a second. Two ramps feed the recorder's first two inputs (a third input
// records silence); the recording starts one sample late (silence first).
// The recorder's plug-in is found by name in the program's own folders.
// The document is written into the test's folder with the row's recorder,
// sample type and name in place of "tapeloom~ 2", "samptype int16" and
// "TEMPDIR/t".
TEST_F(DocumentRun, RecorderWritesTheFileItIsAskedFor)
{
    const struct {
        size_t channels;
        const char *samptype;
        const char *open;
        const char *file;
        size_t header;
        size_t bytes;  // per sample
        const char *magic;
        std::string silence;  // the first frame's bytes
    } rows[] = {
        {2, "samptype int16", "t", "t.aiff", 54, 2, "FORM", std::string(4, '\0')},
        {2, "samptype int16", "t.wav", "t.wav", 46, 2, "RIFF", std::string(4, '\0')},
        {3, "samptype int16", "t.wav", "t.wav", 68, 2, "RIFF", std::string(6, '\0')},
        {2, "samptype int8", "t.wav", "t.wav", 46, 1, "RIFF", "\x80\x80"},
        {2, "samptype int8", "t", "t.aiff", 54, 1, "FORM", std::string(2, '\0')},
        {2, "samptype mulaw", "t.au", "t.au", 24, 1, ".snd", "\xff\xff"},
        {2, "samptype float32", "t", "t.aiff", 72, 4, "FORM", std::string(8, '\0')},
    };
    const std::string document =
        kivtest::read_file(std::string(KIV_TESTS_DIR) + "/frameworks/documents/tapeloom_record.kivpat");
    // The box text that is what (followed by the text's closing quote).
    const auto put = [](std::string &text, const std::string &what, const std::string &by) {
        const size_t at = text.find(what + "\"");
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), by);
    };
    for (const auto &r : rows) {
        const std::string what = std::to_string(r.channels) + " inputs, " + r.samptype + ", open " + r.open;
        std::string text = document;
        put(text, "tapeloom~ 2", "tapeloom~ " + std::to_string(r.channels));
        put(text, "samptype int16", r.samptype);
        put(text, "TEMPDIR/t", tree.path(r.open));
        const std::string patch = tree.path("record.kivpat");
        std::ofstream(patch, std::ios::binary) << text;
        fs::remove(tree.path(r.file));
        kivtest::ProgramRun run = kivtest::run_program(tree, "'" + patch + "'");
        EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
        EXPECT_EQ(patch_lines(run.output),
                  Lines{"dsp: on, driver NonRealTime, 44100 Hz, vector size 64, I/O vector size 512, 64-bit chain of "
                        "3 routines, 3 signal objects"})
            << what << "\n" << run.output;
        const std::string b = kivtest::read_file(tree.path(r.file));
        ASSERT_EQ(b.size(), r.header + 44100 * r.channels * r.bytes) << what;
        EXPECT_EQ(b.substr(0, 4), r.magic) << what;
        EXPECT_EQ(b.substr(r.header, r.channels * r.bytes), r.silence) << what;
        if (r.magic[0] == '.') {
            EXPECT_EQ(b.substr(12, 4), std::string("\0\0\0\1", 4)) << what;  // encoding 1: mu-law
        }
        if (r.bytes == 4) {
            EXPECT_EQ(b.substr(8, 4), "AIFC") << what;
            EXPECT_EQ(b.substr(50, 4), "fl32") << what;
        }
        if (r.bytes != 2)
            continue;
        // Sixteen bits: channel c at frame k is its ramp one sample earlier.
        const bool wave = r.magic[0] == 'R';
        for (size_t k = 1; k < 44100; ++k)
            for (size_t c = 0; c < r.channels; ++c) {
                const size_t at = r.header + (k * r.channels + c) * 2;
                const auto hi = static_cast<unsigned char>(b[wave ? at + 1 : at]);
                const auto lo = static_cast<unsigned char>(b[wave ? at : at + 1]);
                const double got = static_cast<int16_t>(hi << 8 | lo) / 32768.0;
                const double want =
                    c < 2 ? -0.5 + static_cast<double>(c) / 64 + static_cast<double>(k - 1) * 0.00001 : 0.0;
                ASSERT_NEAR(got, want, 1.0 / 32768) << what << ", frame " << k << ", channel " << c;
            }
    }
}

// What a document asks the desktop to open. The opener is a stand-in
// "xdg-open" first on PATH that writes its arguments, one a line, so a
// test sees exactly what reached it; no shell may ever see the text. Web,
// mail and document addresses reach it whole, as one argument; anything
// that could run a command or a program is refused with its text named.
// One run opens a document asking for every address and an old-format
// text whose bare line asks for one. The openers it starts share its
// output, so the run is over once they are too; they may finish in any
// order, so what reached them is compared sorted.
TEST_F(DocumentRun, LaunchedAddressesReachTheOpenerWholeAndNothingElseRuns)
{
    tree.make("stub");
    const std::string opened = tree.path("opened.txt");
    const std::string stub = tree.write("stub/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                                           opened + "'\n");
    fs::permissions(stub, fs::perms::owner_all);
    const std::string program = tree.write("run.sh", "#!/bin/sh\ntouch '" + tree.path("RAN") + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    const std::string document = tree.write("other.kivpat", patch_of({"loadbang"}));
    const std::string env = "PATH='" + tree.path("stub") + "':\"$PATH\"";
    const struct {
        std::string text;  // after "launchbrowser "
        bool opens;        // false: refused
    } rows[] = {
        {"http://x/$(touch${IFS}FILE)", false},
        {"http://x/`touch${IFS}FILE`", false},
        {"run.sh", false},
        {program, false},
        {"file://" + program, false},
        {"file://" + tree.path("missing.kivpat"), false},
        {"ftp://kiv.example/a", false},
        {"http:", false},
        {"https://kiv.example/a?b=$(c)&d='e'", true},
        {"HTTP://kiv.example/%41", true},
        {"mailto:someone@kiv.example", true},
        {"file://" + document, true},
        {"file:" + document, true},
    };
    std::vector<std::string> boxes = {"loadbang"};
    std::vector<std::array<int, 4>> cords;
    Lines refusals, reached;
    const auto refusal = [](const std::string &text) {
        return "error: launchbrowser: " + text + ": not a web, mail or document address";
    };
    for (const auto &r : rows) {
        cords.push_back({0, 0, static_cast<int>(boxes.size()), 0});
        boxes.push_back("if 1 then send kiv launchbrowser " + r.text);
        (r.opens ? reached : refusals).push_back(r.opens ? r.text : refusal(r.text));
    }
    tree.write("launch.kivpat", patch_of(boxes, cords));
    // A bare line of old-format text goes to the application object too.
    tree.write("old.txt", "#N vpatcher 10 10 400 300;\n#P pop;\nkiv launchbrowser http://x/`touch${IFS}FILE`;\n");
    refusals.push_back(refusal("http://x/`touch${IFS}FILE`"));
    kivtest::ProgramRun run = kivtest::run_program(tree, "launch.kivpat old.txt", env);
    EXPECT_EQ(run.status, 0) << run.output;
    Lines posted = patch_lines(run.output);
    std::istringstream in(kivtest::read_file(opened));
    Lines got;
    for (std::string line; std::getline(in, line);)
        got.push_back(line);
    for (Lines *lines : {&posted, &got, &refusals, &reached})
        std::sort(lines->begin(), lines->end());
    EXPECT_EQ(posted, refusals) << run.output;
    EXPECT_EQ(got, reached) << run.output;
    EXPECT_FALSE(fs::exists(tree.path("FILE")));
    EXPECT_FALSE(fs::exists(tree.path("RAN")));
}

void add_bound_name(t_symbol *s, void *names)
{
    if (s->s_thing)
        static_cast<std::set<std::string> *>(names)->insert(s->s_name);
}

// A name a message box can address as it stands: no blanks, separators,
// quotes or escapes, not a number and not an argument.
bool addressable(const std::string &name)
{
    if (name.empty() || name.find_first_of(" \t\r\n;,\"\\$`{}") != std::string::npos)
        return false;
    if (std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-' || name[0] == '.' || name[0] == '+')
        return false;
    return !(name[0] == '#' && name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[1])));
}

// Every name bound in a started program (this one's names, and the names
// whose holders keep something that is not an object under them, whether
// or not this process made them) gets a bang, an int and a list from a
// document after it loaded. The program runs on to its end; the names that
// hold no object answer as unbound names do. The object maker "#N" is left
// out: a message to it makes an object (an int, a pack), which only the
// old text format's next line adopts, and one made from a running patch
// belongs to nobody and lives until the program ends (the sanitizer tree's
// program reports it as a leak).
TEST_F(DocumentRun, EveryBoundNameAnswersAMessageWithoutACrash)
{
    const std::vector<std::string> notobjects = {
        "##_initialenable_##", "g_kiv_snaptogrid", "##plugsync_host##", "##suspend##", "__#appname#__",
        "__MSG_STACK_CURRENT__", "__takeover", "clock_setowner", "dialog_setkey", "g_kiv_newest", "name+password",
        "name+password+remember", "sched_disablequeue", "sched_midipacket_scheduler", "sched_start",
        "systimer_notifystartiovector", "##temppath##", "__locatefile_extended_flags__",
        "__path_getsearchpath_forcontext__", "__pathlist_default__", "__pathlist_help__", "__pathlist_search__",
        "__pathlist_startup__", "__pref_resfile__", "qelem_setowner", "objdata_ismemberofcategory",
        "objdata_getcategorybadge", "tapcontroller_show"};
    std::set<std::string> names(notobjects.begin(), notobjects.end());
    symtab_each(add_bound_name, &names);
    names.erase("#N");
    std::vector<std::string> boxes = {"loadbang", "print done"};
    std::vector<std::array<int, 4>> cords = {{0, 0, 1, 0}};
    for (const std::string &name : names)
        for (const char *message : {"bang", "7", "1 2 3"})
            if (addressable(name)) {
                cords.push_back({0, 0, static_cast<int>(boxes.size()), 0});
                boxes.push_back("if 1 then send " + name + " " + message);
            }
    ASSERT_GT(names.size(), notobjects.size());
    tree.write("names.kivpat", patch_of(boxes, cords));
    kivtest::ProgramRun run = kivtest::run_program(tree, "names.kivpat");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(kivtest::count(run.output, "corrupt object"), 0u) << run.output;
    EXPECT_EQ(kivtest::count(run.output, "garbage object"), 0u) << run.output;
    EXPECT_EQ(kivtest::count(run.output, "done: bang"), 1u) << run.output;
    for (const std::string &name : notobjects)
        EXPECT_EQ(kivtest::count(run.output, "error: " + name + ": no such object\n"), 3u) << name << "\n" << run.output;
}

// An error object feeding a print box that posts at the error level: an
// error of the running patch is posted, printed once by the print box, and
// the patch runs on. (Errors of the load come before the cords, so the
// error object hears none of them.)
TEST_F(DocumentRun, AnErrorPrintedAtTheErrorLevelIsNotHandedRoundAgain)
{
    tree.write("errors.kivpat", patch_of({"error 1", "print @level 2", "loadbang", "t b b", "nosuchclass 1",
                                          "if 1 then send nosuchname 2", "print after"},
                                         {{0, 0, 1, 0}, {2, 0, 3, 0}, {3, 1, 5, 0}, {3, 0, 6, 0}}));
    kivtest::ProgramRun run = kivtest::run_program(tree, "errors.kivpat");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(patch_lines(run.output),
              (Lines{"error: newobj: nosuchclass: No such object", "error: nosuchname: no such object",
                     "error: print: error nosuchname: no such object", "after: bang"}))
        << run.output;
}

// A box text of many words, long enough to take the reader's ways for long
// texts (the string handed over rather than copied, the atoms counted
// before they are read, the printed text given to the text field whole):
// the document loads, and its save writes the text back as it was read,
// the short box beside it too.
TEST_F(DocumentRun, ALongBoxTextIsSavedWhole)
{
    std::string text = "print";
    for (int i = 0; i < 30000; ++i)
        text += i % 2 ? " " + std::to_string(i) : " w" + std::to_string(i);
    tree.write("long.kivpat", patch_of({text, "print short"}));
    kivtest::ProgramRun run = kivtest::run_program(tree, "--write long.kivpat");
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
    const std::string saved = kivtest::read_file(tree.path("long.kivpat"));
    EXPECT_NE(saved.find(json_quoted(text)), std::string::npos) << saved.substr(0, 2000);
    EXPECT_NE(saved.find(json_quoted("print short")), std::string::npos);
}

// Found by fuzzing the message-text loader: an old-format "newobj" inside a
// patcher being built took that patcher as its object, so the patcher held
// itself (saving never ended, quitting freed it twice). The box gets a
// placeholder instead; the program quits cleanly (the sanitizer tree's
// program would report a double free).
TEST_F(DocumentRun, ADocumentCannotMakeAPatcherHoldItself)
{
    const struct {
        const char *text;
        Lines expected;
    } rows[] = {
        {"#N vpatcher 10 10 400 300;\n#P newobj 20 20 50 196617 p sub;\n#P pop;\n",
         {"error: newobj: p sub: a box cannot hold the patcher it is in"}},
        {"#N vpatcher 10 10 400 300;\n#N vpatcher 20 20 200 200;\n#P newobj 20 20 50 196617 print inner;\n#P pop;\n"
         "#P newobj 20 20 50 196617 p outer;\n#P pop;\n",
         {"error: newobj: print inner: a box cannot hold the patcher it is in"}},
    };
    for (const auto &r : rows) {
        tree.write("self.txt", r.text);
        // Written back it is refused as every old-format document is
        // (Kiv writes only JSON), and says so: the run still quits cleanly.
        for (const bool write : {false, true}) {
            kivtest::ProgramRun run = kivtest::run_program(tree, write ? "--write self.txt" : "self.txt");
            Lines expected = r.expected;
            if (write)
                expected.push_back("error: self.txt: not saved: Kiv writes patchers only as JSON documents, and this "
                                   "one is in an older format");
            EXPECT_EQ(run.status, write ? 1 : 0) << r.text << write << "\n" << run.output;
            EXPECT_EQ(patch_lines(run.output), expected) << r.text << write << "\n" << run.output;
        }
    }
}

// Old-format text with a subpatcher in a box that takes cords, then a
// "newobj" with nothing made for it: the box took the cord made before it,
// which the patcher freed first, and quitting freed it again (the sanitizer
// tree's program reported a use after free). The document runs through
// its subpatcher and quits cleanly.
TEST_F(DocumentRun, AnOldFormatBoxAfterACordLeavesTheCordToThePatcher)
{
    tree.write("sub.txt", "#N vpatcher 10 10 400 300;\n#N vpatcher 20 20 200 200;\n#P outlet 20 60 15 0;\n"
                          "#P inlet 20 20 15 0;\n#P connect 0 0 1 0;\n#P pop;\n#P newobj 20 60 50 196617 p sub;\n"
                          "#P newex 20 20 50 196617 loadbang;\n#P newex 20 100 50 196617 print out;\n"
                          "#P connect 1 0 2 0;\n#P connect 2 0 0 0;\n#P newobj 20 140 50 196617 t b;\n#P pop;\n");
    kivtest::ProgramRun run = kivtest::run_program(tree, "sub.txt");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(patch_lines(run.output), Lines{"out: bang"}) << run.output;
}

// A bundle beside a downloaded document is checked as any other, in the
// program's own run mode too: one that others may change, or whose code
// is reached through a link leading out of it, is refused; a malformed one
// is refused with what is wrong with it.
TEST_F(DocumentRun, BundlesBesideADocumentAreCheckedInAnOrdinaryRun)
{
    const std::string refused = "error: good: cannot be loaded due to system security policy";
    const std::string elsewhere = tree.make("elsewhere");
    const struct {
        const char *what;
        std::function<void(const std::string &bundle)> spoil;
        Lines expected;
    } rows[] = {
        {"whole", [](const std::string &) {}, {"error: good: doesn't understand \"hello\""}},
        {"group-writable folder",
         [](const std::string &b) { fs::permissions(b, fs::perms::group_write, fs::perm_options::add); },
         {refused}},
        {"world-writable executable",
         [](const std::string &b) {
             fs::permissions(b + "/Contents/Linux/good", fs::perms::others_write, fs::perm_options::add);
         },
         {refused}},
        {"executable linked outside",
         [&](const std::string &b) {
             fs::rename(b + "/Contents/Linux/good", elsewhere + "/good");
             fs::create_symlink(elsewhere + "/good", b + "/Contents/Linux/good");
         },
         {refused}},
        {"code folder linked outside",
         [&](const std::string &b) {
             fs::rename(b + "/Contents/Linux", elsewhere + "/Linux");
             fs::create_symlink(elsewhere + "/Linux", b + "/Contents/Linux");
         },
         {refused}},
        {"no Contents", [](const std::string &b) { fs::remove_all(b + "/Contents"); },
         {"error: good: bundle has no Contents folder"}},
        {"broken property list",
         [](const std::string &b) { std::ofstream(b + "/Contents/Info.plist") << "<plist><dict>"; },
         {"error: good: bundle's Info.plist is not a property list"}},
        {"no executable", [](const std::string &b) { fs::remove(b + "/Contents/Linux/good"); },
         {"error: good: bundle has no executable in Contents/Linux"}},
        {"executable not a library",
         [](const std::string &b) { std::ofstream(b + "/Contents/Linux/good") << "#!/bin/sh\n"; },
         {"error: good: bundle's executable is not a shared library"}},
    };
    for (const auto &r : rows) {
        fs::remove_all(tree.path("good.kvo"));
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        fs::copy(kBundles + "/good.kvo", tree.path("good.kvo"), fs::copy_options::recursive);
        r.spoil(tree.path("good.kvo"));
        fs::copy_file(fs::path(KIV_TESTS_DIR) / "plugins/documents/bundle_class.kivpat", tree.path("bundle.kivpat"),
                      fs::copy_options::overwrite_existing);
        kivtest::ProgramRun run = kivtest::run_program(tree, "bundle.kivpat");
        EXPECT_EQ(run.status, 0) << r.what << "\n" << run.output;
        EXPECT_EQ(patch_lines(run.output), r.expected) << r.what << "\n" << run.output;
    }
}

// Classes that exist for tests are the tests' own: the program a user
// runs has none of them.
TEST_F(DocumentRun, TheProgramHasNoTestClasses)
{
    tree.write("capture.kivpat", patch_of({"capture~ written.raw", "mc.capture~ written.raw"}));
    kivtest::ProgramRun run = kivtest::run_program(tree, "capture.kivpat");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(patch_lines(run.output),
              (Lines{"error: newobj: capture~: No such object", "error: newobj: mc.capture~: No such object"}))
        << run.output;
    EXPECT_FALSE(fs::exists(tree.path("written.raw")));
}

// The same recording driven through a send box: "[s dsp]" takes the
// engine's messages (its driver, rate, vector size, start, status, render
// and stop), although the engine, not a relay, holds the name. The file
// reads back through libsndfile with the two ramps in it.
TEST_F(DocumentRun, ASendBoxDrivesTheSignalEngineThroughARecording)
{
    std::string text =
        kivtest::read_file(std::string(KIV_TESTS_DIR) + "/frameworks/documents/tapeloom_send_dsp.kivpat");
    const size_t at = text.find("TEMPDIR/t\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, tree.path("t.wav"));
    const std::string patch = tree.path("senddsp.kivpat");
    std::ofstream(patch, std::ios::binary) << text;
    kivtest::ProgramRun run = kivtest::run_program(tree, "'" + patch + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(patch_lines(run.output),
              Lines{"dsp: on, driver NonRealTime, 44100 Hz, vector size 64, I/O vector size 512, 64-bit chain of "
                    "3 routines, 3 signal objects"})
        << run.output;
    SF_INFO info{};
    SNDFILE *file = sf_open(tree.path("t.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(info.frames, 44100);
    std::vector<double> frames(static_cast<size_t>(info.frames) * 2);
    ASSERT_EQ(sf_readf_double(file, frames.data(), info.frames), info.frames);
    sf_close(file);
    // Channel c at frame k is its ramp one sample earlier (silence first).
    EXPECT_EQ(frames[0], 0.0);
    for (size_t k = 1; k < 44100; ++k)
        for (size_t c = 0; c < 2; ++c)
            ASSERT_NEAR(frames[k * 2 + c], -0.5 + static_cast<double>(c) / 64 + static_cast<double>(k - 1) * 0.00001,
                        1.0 / 32768)
                << "frame " << k << ", channel " << c;
}

}  // namespace

// A subpatcher with two inlet boxes and three outlet boxes: 2 and 5 go in,
// their sum and each of them pass out. The document comes
// back as it was read; in its second form the bang last out of the trigger
// deletes the middle outlet box by script, after the messages passed: the
// holding box loses its middle outlet and that outlet's cord, the cord of
// the right one now leaves the second outlet, and the outlet boxes left
// save the numbers 1 and 2.
TEST_F(DocumentRun, OutletBoxesGiveTheHoldingBoxItsOutletsAndTakeThemAway)
{
    const Lines passed = {"right: 2", "left: 5", "sum: 7"};
    const Document kept = {"outlet boxes", {"patcher/documents/outlet_boxes.kivpat"}, {}, "--write", "", passed};
    const std::string original = kivtest::read_file((fs::path(KIV_TESTS_DIR) / kept.files[0]).string());
    for (int pass = 0; pass < 2; ++pass) {
        expect_lines(kept);
        EXPECT_EQ(kivtest::read_file(tree.path("outlet_boxes.kivpat")), original) << "pass " << pass;
    }

    const Document deleting = {
        "outlet box deleted", {"patcher/documents/outlet_boxes_delete.kivpat"}, {}, "--write", "", passed};
    expect_lines(deleting);
    const std::string saved = kivtest::read_file(tree.path("outlet_boxes_delete.kivpat"));
    auto cord = [](const char *from, int outlet, const char *to) {
        return std::string("\"source\" : [ \"") + from + "\", " + std::to_string(outlet) +
               " ],\n\t\t\t\t\t\"destination\" : [ \"" + to + "\", 0 ]";
    };
    EXPECT_NE(saved.find(cord("obj-3", 0, "obj-4")), std::string::npos) << saved;
    EXPECT_NE(saved.find(cord("obj-3", 1, "obj-6")), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"destination\" : [ \"obj-5\", 0 ]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"obj-3\", 2 ]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("left through"), std::string::npos) << saved;
    for (const char *kept_box : {"\"comment\" : \"sum\",\n\t\t\t\t\t\t\t\t\t\"index\" : 1",
                                 "\"comment\" : \"right through\",\n\t\t\t\t\t\t\t\t\t\"index\" : 2"})
        EXPECT_NE(saved.find(kept_box), std::string::npos) << kept_box << "\n" << saved;
}

// A preset box stores the state of the objects on its include outlet and
// recalls it (the driver changes them between); saved with the document,
// the slot names the box by id and comes back with it, resolved at the load
// bang and recalled into the objects of the next run.
TEST_F(DocumentRun, PresetSlotsAreRecalledAndTravelWithTheDocument)
{
    const std::string bundle = kBundles + "/pnum.kvo";
    kivtest::ProgramRun r = run({"preset slots", {"app/documents/preset_slots.kivpat"}, {bundle}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"pnum: 5 0"}) << r.output;
    std::string saved = kivtest::read_file(tree.path("preset_slots.kivpat"));
    const size_t data = saved.find("\"preset_data\"");
    ASSERT_NE(data, std::string::npos) << saved;
    EXPECT_NE(saved.find("\"obj-1\", \"pnum\", \"int\", 5", data), std::string::npos) << saved;
    // The next run only changes the objects and recalls the saved slot.
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"pdriver 1", "pdriver 2"}, {"pnum 5", "pnum 7"}})
        saved.replace(saved.find(from), from.size(), to);
    tree.write("preset_slots.kivpat", saved);
    r = kivtest::run_program(tree, "'" + tree.path("preset_slots.kivpat") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"pnum: 5 0"}) << r.output;
}

// "write" then "read" of a preset file in a run: the slot overwritten
// between them comes back as the file kept it.
TEST_F(DocumentRun, APresetFileWrittenAndReadBackRestoresItsSlots)
{
    const std::string bundle = kBundles + "/pnum.kvo";
    std::string doc = kivtest::read_file((fs::path(KIV_TESTS_DIR) / "app/documents/preset_slots.kivpat").string());
    const std::string file = tree.path("slots.kivpresets");
    const std::string from = "pdriver 1";
    doc.replace(doc.find(from), from.size(), "pdriver 4 " + file);
    tree.write("preset_file.kivpat", doc);
    const std::string open = "'" + tree.path("preset_file.kivpat") + "'";
    kivtest::ProgramRun r = run({"preset file", {}, {bundle}, open.c_str(), "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"pnum: 5 0"}) << r.output;
    const std::string written = kivtest::read_file(file);
    EXPECT_NE(written.find("\"obj-1\", \"pnum\", \"int\", 5"), std::string::npos) << written;
}

// Linked by "pattrstorage" to the box named "keeper", the preset box hands
// storing and recalling to that box's object, and saves only the name.
TEST_F(DocumentRun, APresetBoxLinkedToAStorageObjectHandsItTheWork)
{
    const std::string bundle = kBundles + "/pnum.kvo";
    kivtest::ProgramRun r =
        run({"preset storage", {"app/documents/preset_storage.kivpat"}, {bundle}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), (Lines{"pstore: store 2", "pstore: int 2", "pnum: 9 90"})) << r.output;
    std::string saved = kivtest::read_file(tree.path("preset_storage.kivpat"));
    EXPECT_NE(saved.find("\"pattrstorage\" : \"keeper\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"preset_data\""), std::string::npos) << saved;
}

// Old-format text: the slot lines of "#X append" fill the holder that the
// next preset box adopts, the box index naming the object.
TEST_F(DocumentRun, OldFormatPresetLinesAreAdopted)
{
    const std::string bundle = kBundles + "/pnum.kvo";
    fs::copy(bundle, tree.path("pnum.kvo"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(KIV_TESTS_DIR) / "app/documents/preset_old.txt", tree.path("preset_old.txt"),
                  fs::copy_options::overwrite_existing);
    kivtest::ProgramRun r = kivtest::run_program(tree, "'" + tree.path("preset_old.txt") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), Lines{"pnum: 12 13"}) << r.output;
}

// A cord saved with a watchpoint (id 3, watch and print) gets it back when
// the document loads; once the load bang switches tracing on, the int the
// cord carries is posted as a watchpoint row before the print box hears
// it. Saved again, the cord keeps its watchpoint.
TEST_F(DocumentRun, AWatchedCordPostsWhatItCarriesWhileTracing)
{
    const Lines expected = {"wiretap: (to print)  5", "x: 5"};
    kivtest::ProgramRun r = run({"watchpoint", {"app/documents/watchpoint.kivpat"}, {}, "--write", "", expected});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), expected) << r.output;
    std::string saved = kivtest::read_file(tree.path("watchpoint.kivpat"));
    EXPECT_NE(saved.find("\"watchpoint_id\" : 3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"watchpoint_flags\" : 5"), std::string::npos) << saved;
    r = kivtest::run_program(tree, "'" + tree.path("watchpoint.kivpat") + "'");
    EXPECT_EQ(patch_lines(r.output), expected) << r.output;
}

namespace {

// A box of a plug-in writes through the sound file service: a 24-bit
// stereo WAVE at 48000 Hz that libsndfile and Python's wave module read as
// written (2.0 without the float flag stores the largest 24-bit value), and
// a file cut to half its size read back: "jsoundfile fail" and nothing
// else, the destination left as it was.
TEST_F(DocumentRun, APluginsBoxWritesAndReadsSoundFilesThroughTheService)
{
    fs::copy(kBundles + "/sfwriter.kvo", tree.path("sfwriter.kvo"), fs::copy_options::recursive);
    tree.write("sound.kivpat", patch_of({"loadbang", "sfwriter"}, {{{0, 0, 1, 0}}}));
    kivtest::ProgramRun r = kivtest::run_program(tree, "'" + tree.path("sound.kivpat") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), (Lines{"sfwriter: wrote 0", "jsoundfile fail", "sfwriter: cut read 99"}))
        << r.output;

    SF_INFO info{};
    SNDFILE *file = sf_open(tree.path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    ASSERT_EQ(info.frames, 3);
    int frames[6] = {};
    ASSERT_EQ(sf_readf_int(file, frames, 3), 3);
    sf_close(file);
    // 24-bit samples in the top bits: 0.5 keeps the top 24 bits of
    // 0.5 x 2147483647, 2.0 is clamped to the largest value.
    EXPECT_EQ(frames[0] >> 8, 4194303);
    EXPECT_EQ(frames[4] >> 8, 8388607);

    const std::string script = "import wave, struct\n"
                               "w = wave.open('" + tree.path("out.wav") + "', 'rb')\n"
                               "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                               "d = w.readframes(3)\n"
                               "print(int.from_bytes(d[12:15], 'little', signed=True))\n";
    tree.write("readwave.py", script);
    FILE *py = popen(("python3 '" + tree.path("readwave.py") + "' 2>&1").c_str(), "r");
    ASSERT_NE(py, nullptr);
    std::string said;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, py))
        said += buffer;
    EXPECT_EQ(pclose(py), 0) << said;
    EXPECT_EQ(said, "2 3 48000 3\n8388607\n");
}

}  // namespace

// A "dictionary" message through a watched cord: the post shows the text
// of the dictionary it names, which the objects layer gives the patcher
// layer's watchpoints; the print box still hears the name (and prints the
// entries itself).
TEST_F(DocumentRun, AWatchedCordPostsTheTextOfTheDictionaryItCarries)
{
    const Lines expected = {"wiretap: (to print) dictionary a : 1", "x: dictionary wd", "x: a: 1"};
    kivtest::ProgramRun r = run({"watchdict", {"app/documents/watchdict.kivpat"}, {}, "", "", expected});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), expected) << r.output;
}

// Three "addsnapshot" to the patcher of Scene.kivpat, each after its
// parameter boxes got new values, write Scene.kivsnap, Scene_<today> and
// Scene_<today>_1 into the fresh user folder's Snapshots folder, each JSON
// with tabs and without a file reference; "restore 1" brings the second
// values back. The saved document holds the list, and opened again (its
// load bang cut off) restores the entry "current_snapshot" names.
TEST_F(DocumentRun, SnapshotsAreFilesRestoredSavedAndRestoredOnReopening)
{
    const Lines expected = {"gain = 3.5", "pan = 4.5"};
    kivtest::ProgramRun r =
        run({"snapshots", {"app/documents/Scene.kivpat"}, {kBundles + "/paramdial.kvo"}, "--write", "", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), expected) << r.output;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::snprintf(date, sizeof date, "%d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::set<std::string> files;
    fs::path folder;
    for (const auto &e : fs::recursive_directory_iterator(tree.root()))
        if (e.path().extension() == ".kivsnap") {
            files.insert(e.path().filename().string());
            folder = e.path().parent_path();
        }
    EXPECT_EQ(files, (std::set<std::string>{"Scene.kivsnap", std::string("Scene_") + date + ".kivsnap",
                                            std::string("Scene_") + date + "_1.kivsnap"}));
    EXPECT_EQ(folder.filename(), "Snapshots");
    for (const std::string &f : files) {
        const std::string text = kivtest::read_file((folder / f).string());
        EXPECT_EQ(text.find("fileref"), std::string::npos) << text;
        EXPECT_NE(text.find("\n\t\"filetype\""), std::string::npos) << text;
        kivtest::ProgramRun parsed = kivtest::run_command(
            "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + (folder / f).string() + "'");
        EXPECT_EQ(parsed.status, 0) << f << "\n" << parsed.output;
    }

    const std::string doc = tree.path("Scene.kivpat");
    const std::string script = tree.write("cut.py",
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "p = d['patcher']\n"
        "l = p['snapshot']['snapshotlist']\n"
        "assert l['current_snapshot'] == 1 and len(l['entries']) == 3, l\n"
        "p['lines'] = [c for c in p['lines'] if c['patchline']['source'][0] != 'obj-1']\n"
        "json.dump(d, open(sys.argv[1], 'w'), indent='\\t')\n");
    kivtest::ProgramRun cut = kivtest::run_command("python3 '" + script + "' '" + doc + "'");
    ASSERT_EQ(cut.status, 0) << cut.output;
    r = kivtest::run_program(tree, "'" + doc + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), expected) << r.output;
}

namespace {

// A document of theme-capable boxes run twice with --write: each box reads
// back against the theme (no colour record exists in the program, so the
// theme colour is 0 0 0 0: a saved colour within 2^-23 of it keeps
// following, one farther is fixed); the driver then binds one box to
// another theme colour and fixes one, and the saves keep those bindings.
TEST_F(DocumentRun, ThemeColourBindingsAreSavedAndReadBack)
{
    const Document doc{"theme colours", {"app/documents/theme_colours.kivpat"}, {kBundles + "/themebox.kvo"},
                       "--write", "", {}};
    kivtest::ProgramRun r = run(doc);
    ASSERT_EQ(r.status, 0) << r.output;
    Lines lines = patch_lines(r.output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"default: on 1 themebox_bg", "far: on 0 themebox_bg", "fixed: on 1 themebox_bg",
                            "near: on 1 themebox_bg", "other: on 1 themebox_bg"}))
        << r.output;
    const std::string saved = kivtest::read_file(tree.path("theme_colours.kivpat"));
    EXPECT_EQ(kivtest::count(saved, "\"expression\" : \"themecolor.themebox_other\""), 1u) << saved;
    EXPECT_EQ(kivtest::count(saved, "\"expression\" : \"\""), 2u) << "the fixed box and the far one\n" << saved;
    EXPECT_EQ(kivtest::count(saved, "\"saved_attribute_attributes\""), 3u) << saved;

    kivtest::ProgramRun again = kivtest::run_program(tree, "--write '" + tree.path("theme_colours.kivpat") + "'");
    ASSERT_EQ(again.status, 0) << again.output;
    lines = patch_lines(again.output);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"default: on 1 themebox_bg", "far: on 0 themebox_bg", "fixed: on 0 themebox_bg",
                            "near: on 1 themebox_bg", "other: on 1 themebox_other"}))
        << again.output;
}

// A patch's "; kiv setcolor" reaches the theme colour records the program
// read at start: a box following that colour turns red at once, a fixed
// one keeps its colour.
TEST_F(DocumentRun, SetcolorFromAPatchTurnsFollowingBoxesRed)
{
    const std::string doc = tree.write(
        "setcolor.kivpat",
        R"({"patcher": {"fileversion": 1, "rect": [100.0, 100.0, 600.0, 500.0], "boxes": [
 {"box": {"id": "obj-5", "kivclass": "themebox", "varname": "follower", "numinlets": 0, "numoutlets": 0, "patching_rect": [20.0, 140.0, 40.0, 20.0],
   "bgcolor": [0.0, 0.0, 0.0, 1.0], "saved_attribute_attributes": {"bgcolor": {"expression": "themecolor.menu_text"}}}},
 {"box": {"id": "obj-6", "kivclass": "themebox", "varname": "fixed", "numinlets": 0, "numoutlets": 0, "patching_rect": [20.0, 170.0, 40.0, 20.0],
   "bgcolor": [0.0, 1.0, 0.0, 1.0], "saved_attribute_attributes": {"bgcolor": {"expression": ""}}}},
 {"box": {"id": "obj-1", "kivclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 80.0, 22.0]}},
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "t colours b", "numinlets": 1, "numoutlets": 2, "patching_rect": [20.0, 50.0, 80.0, 22.0]}},
 {"box": {"id": "obj-3", "kivclass": "newobj", "text": "if 1 then send kiv setcolor menu_text 1 0 0 1", "numinlets": 1, "numoutlets": 1, "patching_rect": [120.0, 80.0, 300.0, 22.0]}},
 {"box": {"id": "obj-4", "kivclass": "newobj", "text": "themedriver", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 110.0, 80.0, 22.0]}}],
 "lines": [{"patchline": {"source": ["obj-1", 0], "destination": ["obj-2", 0]}},
  {"patchline": {"source": ["obj-2", 1], "destination": ["obj-3", 0]}},
  {"patchline": {"source": ["obj-2", 0], "destination": ["obj-4", 0]}}]}}
)");
    fs::copy(kBundles + "/themebox.kvo", tree.path("themebox.kvo"), fs::copy_options::recursive);
    kivtest::ProgramRun r = kivtest::run_program(tree, "'" + doc + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(patch_lines(r.output), (Lines{"fixed: 0.00 1.00 0.00 1.00", "follower: 1.00 0.00 0.00 1.00"}))
        << r.output;
}

// Style attributes read and saved through a whole run: the document's
// "styles" define Warm (parent "global") and its patcher holds an object
// background. A box reads its own value, else Warm's, else the patcher's,
// else the global style's; "knobcolor" reads the styles' "elementcolor"
// until the box holds its own. The driver then gives "warm" the colour it
// inherits (it stays inherited and is not saved), "plain" its own
// "knobcolor" and fill angle, and "chooser" the style Warm (its own
// "bgcolor" is given up). The second run reads back what the first saved,
// and saving again changes nothing.
TEST_F(DocumentRun, StyleAttributesReadTheChainAndSaveOnlyOwnValues)
{
    const Document doc{"style chain", {"app/documents/style_chain.kivpat"}, {kBundles + "/stylebox.kvo"},
                       "--write", "", {}};
    kivtest::ProgramRun r = run(doc);
    ASSERT_EQ(r.status, 0) << r.output;
    // The global style's fill is the gradient from its element colour. Boxes
    // are listed frontmost first.
    EXPECT_EQ(patch_lines(r.output),
              (Lines{"chooser: bg 0.00 0.00 1.00 1.00 knob 0.38 0.38 0.40 1.00 fill gradient  0.38 0.38 0.40 1.00",
                     "own: bg 0.00 1.00 0.00 1.00 knob 0.80 0.40 0.20 1.00 fill gradient  0.38 0.38 0.40 1.00",
                     "warm: bg 0.90 0.50 0.10 1.00 knob 0.80 0.40 0.20 1.00 fill gradient  0.38 0.38 0.40 1.00",
                     "plain: bg 0.20 0.20 0.20 1.00 knob 0.38 0.38 0.40 1.00 fill gradient  0.38 0.38 0.40 1.00"}))
        << r.output;
    const std::string file = tree.path("style_chain.kivpat");
    const std::string saved = kivtest::read_file(file);
    EXPECT_EQ(kivtest::count(saved, "\"bgcolor\" : [ 0.0, 1.0, 0.0, 1.0 ]"), 1u) << "the own box's\n" << saved;
    EXPECT_EQ(kivtest::count(saved, "\"bgcolor\" : [ 0.9, 0.5, 0.1, 1.0 ]"), 1u) << "Warm's alone\n" << saved;
    EXPECT_EQ(kivtest::count(saved, "\"bgcolor\" : [ 0.2, 0.2, 0.2, 1.0 ]"), 0u) << "the patcher's is not\n" << saved;
    EXPECT_EQ(kivtest::count(saved, "\"knobcolor\""), 1u) << saved;
    EXPECT_EQ(kivtest::count(saved, "\"bgfillcolor_angle\" : 45.0"), 1u) << saved;
    EXPECT_EQ(kivtest::count(saved, "\"bgfillcolor_type\" : \"gradient\""), 1u) << saved;
    EXPECT_EQ(kivtest::count(saved, "dynamiccolor"), 0u) << saved;
    EXPECT_EQ(kivtest::count(saved, "\"style\" : \"Warm\""), 3u) << saved;
    EXPECT_EQ(kivtest::count(saved, "\"name\" : \"Warm\""), 1u) << saved;

    kivtest::ProgramRun again = kivtest::run_program(tree, "--write '" + file + "'");
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(patch_lines(again.output),
              (Lines{"chooser: bg 0.90 0.50 0.10 1.00 knob 0.80 0.40 0.20 1.00 fill gradient  0.38 0.38 0.40 1.00",
                     "own: bg 0.00 1.00 0.00 1.00 knob 0.80 0.40 0.20 1.00 fill gradient  0.38 0.38 0.40 1.00",
                     "warm: bg 0.90 0.50 0.10 1.00 knob 0.80 0.40 0.20 1.00 fill gradient  0.38 0.38 0.40 1.00",
                     "plain: bg 0.20 0.20 0.20 1.00 knob 0.10 0.20 0.30 1.00 fill gradient  0.38 0.38 0.40 1.00"}))
        << again.output;
    const std::string resaved = kivtest::read_file(file);
    kivtest::ProgramRun third = kivtest::run_program(tree, "--write '" + file + "'");
    ASSERT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(kivtest::read_file(file), resaved) << "a document saves back as it was read";
}

}  // namespace

namespace {

// [loadbang] -> [defer] -> [t b report]: the right outlet asks
// [eventreporter] for the context it runs in and [print] shows it, then the
// left one tells the program to quit. The deferred message leaves from the
// main thread's queue, whose service runs in the toolkit's asynchronous
// event: it runs as the queue element of the defer box of this document,
// the same with a display and without one. Without one the program never
// connects to an X server (its connections are traced).
TEST_F(DocumentRun, ADeferredMessageLeavesFromTheMainThreadsQueueWithOrWithoutADisplay)
{
    tree.write("deferred.kivpat", patch_of({"loadbang", "defer", "t b report", "eventreporter", "print",
                                            "if 1 then send kiv quit"},
                                           {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 1, 3, 0}, {3, 0, 4, 0}, {2, 0, 5, 0}}));
    const Lines expected = {"print: event class_queue variant_none 0 defer deferred.kivpat <none>"};
    // Started before a run isolates this process's environment: the window
    // manager finds its settings through the system's data folders.
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);

    if (kivtest::run_command("strace -f -o /dev/null true").status != 0) {
        ADD_FAILURE() << "strace cannot run here (scripts/setup.sh installs it)";
    } else {
        // The address sanitizer's leak check cannot run under a tracer: in
        // its tree the traced run leaves it out (the untraced run below
        // keeps it).
        const std::string trace = tree.path("connects.txt");
        kivtest::ProgramRun r = kivtest::run_program(
            tree, "deferred.kivpat",
            "env -u DISPLAY ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=connect -o '" + trace + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(patch_lines(r.output), expected) << r.output;
        const std::string connects = kivtest::read_file(trace);
        EXPECT_EQ(connects.find("X11"), std::string::npos) << connects;
        for (int port = 6000; port < 6064; ++port)
            EXPECT_EQ(connects.find("htons(" + std::to_string(port) + ")"), std::string::npos) << connects;
    }

    if (!session)
        GTEST_SKIP() << "no X server for window tests: " << why;
    kivtest::ProgramRun shown = kivtest::run_program(tree, "deferred.kivpat", "DISPLAY=" + session->display());
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(patch_lines(shown.output), expected) << shown.output;
}

}  // namespace
