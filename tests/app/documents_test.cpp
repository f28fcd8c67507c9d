// Patches run end to end: documents under tests/<part>/documents/, each
// opened by the kiv program with no user interface, and what their print
// boxes (and the program) put on the console, line by line and in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/object.h"
#include "tests/app/program_run.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The lines every run posts whatever the patch does: the start and end, the
// MIDI layer's notes on a machine without devices, the language line and
// the loader's notes to the system log.
bool startup_line(const std::string &line)
{
    for (const char *prefix : {"Kiv is starting: ", "Kiv is quitting", "warning: coremidi: ",
                               "error: No midi driver folder or default driver", "bad trigger of collective load",
                               "translation_getpreferredlanguage-> ",
                               "error locating temporary folder"})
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

TEST_F(DocumentRun, PatchesPrintTheirResultsInOrder)
{
    const std::string version = std::to_string(static_cast<short>(kivversion()));
    const Document documents[] = {
        // loadbang -> t b b -> int 3 -> + 4 -> expr $i1 * 2 -> if $i1 > 10 then $i1 -> print result
        {"expression chain", {"objects/documents/expr_chain.kivpat"}, {}, "", "", {"result: 14"}},
        // seq reads its text file and plays it from "start": the second
        // event 500 ms of scheduler time after the first.
        {"seq through midiparse",
         {"objects/documents/seq_notes.txt", "objects/documents/seq_notes.kivpat"},
         {},
         "--run-for=1000",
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
    };
    for (const Document &d : documents)
        expect_lines(d);
}

// The program on a machine without MIDI devices says so and runs the
// patch all the same.
TEST_F(DocumentRun, WithoutMidiDevicesThePatchStillRuns)
{
    kivtest::ProgramRun r = run({"no devices", {"objects/documents/expr_chain.kivpat"}, {}, "", "env -u KIV_MIDI_VIRTUAL", {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(kivtest::count(r.output, "warning: coremidi: ALSA sequencer not available ("), 1u) << r.output;
    EXPECT_EQ(kivtest::count(r.output, "No midi driver folder or default driver"), 1u) << r.output;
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

// ramp~ -> hzkey~ -> capture~ for 440, 880, 220, 0 and -1 Hz, rendered
// offline: the first document makes the plug-in's class known, the chain's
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
        expect_lines({"hzkey~ chain", files, {kPlugins + "/hzkey.kvo"}, "", "", {"chain: rendered"}});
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
    const std::string document = kivtest::read_file(KIV_TESTS_DIR "/frameworks/documents/tapeloom_record.kivpat");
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

}  // namespace
