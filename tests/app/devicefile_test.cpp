// Device files written by "makehkvd": the exact bytes of every block, the
// argument forms, the output name, replacing an older device file whole,
// and what is refused; "openhkvd" opens the device's patcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "kernel/object/classbuild.h"
#include "kiv/jpatcherapi.h"
#include "kiv/binbuf.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"
#include "tests/support/hexbytes.h"
#include "tests/support/temp_tree.h"
#include "tests/support/text_eval.h"

namespace {

// Reads the whole file in binary mode, so zero bytes and line ends arrive unchanged. A file that
// cannot be opened gives an empty string rather than an error, so a device file that was never
// made shows up as a wrong size or a wrong text.
std::string bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Spells a 32-bit number as four bytes, lowest first, whatever the byte order of the machine: 10
// becomes 0A 00 00 00.
std::string le32(uint32_t n)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    return out;
}

// A box class that remembers the patcher it was made in ("#P" while a box
// is made).
struct t_witness {
    t_object ob;
};
// Written by witness_new and read by the test after "openhkvd"; a box constructor has no other way
// to hand the patcher back to the test.
t_object *s_witnessed = nullptr;
t_kivclass *s_witness_class = nullptr;
void *witness_new(t_symbol *, long, t_atom *)
{
    s_witnessed = gensym("#P")->s_thing;
    return object_alloc(s_witness_class);
}
// The class pointer is static and outlives a test, so a second call in the same process returns at
// once instead of registering the name again.
void witness_register()
{
    if (s_witness_class)
        return;
    auto b = classbuild<t_witness>::make<witness_new, nullptr>("devicewitness");
    b.registerclass("box");
    s_witness_class = b.klass();
}

// Each test gets its own temporary folder and makes it the default path, so the bare file names in
// the messages are looked up there and the device files land beside their patchers.
class DeviceFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        kiv_app_object_init();
        folder = tree.make("patchers");
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(folder.c_str(), &path, name), 0);
        path_setdefault(path, 0);
    }
    // The default path belongs to the whole process, so it is put back to 0 before the folder goes
    // away with the fixture.
    void TearDown() override { path_setdefault(0, 0); }

    void send(const std::string &line) { kivtest::eval_text("kiv " + line + ";\n"); }
    std::string at(const std::string &name) const { return folder + "/" + name; }

    kivtest::TempTree tree{"hkvd"};
    std::string folder;
    short path = 0;
    const std::string patch = "{ \"patcher\" : { \"boxes\" : [ ] } }\n";
};

// The layout is a run of tagged blocks: a four-letter tag, a four-byte length, then that many
// bytes. "hkpf" has length 4 and holds the kind; "ptch" holds the patcher's text.
TEST_F(DeviceFiles, AMidiDeviceHoldsTheKindThenThePatcherUnchanged)
{
    tree.write("patchers/foo.kivpat", patch);
    send("makehkvd midi foo.kivpat");
    std::string device = bytes_of(at("foo.hkvd"));
    std::string head = device.substr(0, 16);
    EXPECT_EQ(kivtest::hexbytes(std::vector<unsigned char>(head.begin(), head.end()), " "),
              "68 6B 70 66 04 00 00 00 6D 6D 6D 6D 70 74 63 68 ");
    EXPECT_EQ(device, "hkpf" + le32(4) + "mmmm" + "ptch" + le32(static_cast<uint32_t>(patch.size())) + patch);
    // 20 is the "hkpf" block (4 + 4 + 4) and the tag and length of "ptch" (4 + 4).
    EXPECT_EQ(device.size(), 20 + patch.size());
}

TEST_F(DeviceFiles, AnAnnotationIsItsTextAndItsZeroByte)
{
    tree.write("patchers/synth.kivpat", patch);
    // The path number stands between the file name and the annotation, so the annotation is the
    // fourth argument.
    send("makehkvd instrument synth.kivpat " + std::to_string(path) + " nineChars");
    std::string device = bytes_of(at("synth.hkvd"));
    // "nineChars" has 9 letters and its zero byte makes the length 10. The zero is added as a
    // char, since a string built from a literal would end before it. No padding follows, although
    // 10 is not a multiple of 4.
    std::string anno = "anno" + le32(10) + std::string("nineChars") + '\0';
    EXPECT_EQ(device, "hkpf" + le32(4) + "iiii" + anno + "ptch" + le32(static_cast<uint32_t>(patch.size())) + patch);
    EXPECT_EQ(device.size(), 28 + 10 + patch.size());
}

// Only the last extension gives way to ".hkvd", so "two.dots.kivpat" becomes "two.dots.hkvd"; a
// name without a dot has it appended.
TEST_F(DeviceFiles, KindWordsAndTheOutputName)
{
    const struct {
        std::string patcher;
        std::string message;
        std::string device;
        std::string kind;
    } cases[] = {
        {"a.kivpat", "makehkvd a a.kivpat", "a.hkvd", "aaaa"},
        {"m.kivpat", "makehkvd m m.kivpat", "m.hkvd", "mmmm"},
        {"i.kivpat", "makehkvd i i.kivpat", "i.hkvd", "iiii"},
        {"audio.kivpat", "makehkvd audio audio.kivpat", "audio.hkvd", "aaaa"},
        // Any other word is the file name itself, and the kind is audio.
        {"named.kivpat", "makehkvd named.kivpat extra", "named.hkvd", "aaaa"},
        // A number first: the name is read from the second atom.
        {"numbered.kivpat", "makehkvd 5 numbered.kivpat", "numbered.hkvd", "aaaa"},
        {"two.dots.kivpat", "makehkvd midi two.dots.kivpat", "two.dots.hkvd", "mmmm"},
        {"nodot", "makehkvd midi nodot", "nodot.hkvd", "mmmm"},
    };
    for (const auto &c : cases) {
        tree.write("patchers/" + c.patcher, patch);
        send(c.message);
        std::string device = bytes_of(at(c.device));
        // The size is asserted before the kind is read: substr(8, 4) throws on a text shorter than
        // 8 bytes, as that of a missing file would be.
        ASSERT_EQ(device.size(), 20 + patch.size()) << c.message;
        // The kind sits at byte 8, after the "hkpf" tag and its length.
        EXPECT_EQ(device.substr(8, 4), c.kind) << c.message;
    }
}

TEST_F(DeviceFiles, AnOlderDeviceFileIsReplacedWhole)
{
    // The old file is far longer than the new one, so writing over its start without cutting it
    // off would leave a tail of x's and a size of 4096.
    tree.write("patchers/big.hkvd", std::string(4096, 'x'));
    tree.write("patchers/big.kivpat", patch);
    send("makehkvd midi big.kivpat");
    EXPECT_EQ(bytes_of(at("big.hkvd")).size(), 20 + patch.size());
}

// These requests fail silently: no device file appears and the console stays empty, also for
// "makehkvd" or "openhkvd" without a name.
TEST_F(DeviceFiles, NothingIsWrittenForAMissingOrEmptyPatcher)
{
    kivtest::ConsoleSink sink;
    tree.write("patchers/empty.kivpat", "");
    for (const char *line : {"makehkvd midi missing.kivpat", "makehkvd midi empty.kivpat", "makehkvd",
                             "makehkvd midi", "openhkvd", "openhkvd missing.hkvd"})
        send(line);
    EXPECT_FALSE(std::ifstream(at("missing.hkvd")).good());
    EXPECT_FALSE(std::ifstream(at("empty.hkvd")).good());
    EXPECT_EQ(sink.texts(), std::vector<std::string>{});
}

TEST_F(DeviceFiles, AnOutputThatCannotBeWrittenIsReported)
{
    tree.write("patchers/blocked.kivpat", patch);
    // A folder already holds the output's name, so opening it as a file for writing fails whatever
    // rights the user running the test has.
    tree.make("patchers/blocked.hkvd");
    kivtest::ConsoleSink sink;
    send("makehkvd midi blocked.kivpat");
    EXPECT_EQ(sink.texts(1), std::vector<std::string>{"Could not open blocked.hkvd for writing"});
    EXPECT_EQ(bytes_of(at("blocked.kivpat")), patch) << "the patcher file is not touched";
}

TEST_F(DeviceFiles, OpeningADeviceFileMakesItsPatcher)
{
    witness_register();
    tree.write("patchers/dev.kivpat", "{ \"patcher\" : { \"boxes\" : [ { \"box\" : { \"kivclass\" : \"newobj\", "
                                      "\"text\" : \"devicewitness\", \"id\" : \"obj-1\", "
                                      "\"patching_rect\" : [ 10.0, 10.0, 90.0, 22.0 ] } } ] } }\n");
    send("makehkvd midi dev.kivpat");
    // Cleared after "makehkvd", so that a patcher found below can only come from "openhkvd".
    s_witnessed = nullptr;
    kivtest::ConsoleSink sink;
    send("openhkvd dev.hkvd");
    ASSERT_NE(s_witnessed, nullptr);
    EXPECT_EQ(object_classname(s_witnessed), gensym("jpatcher"));
    EXPECT_EQ(jpatcher_get_count(s_witnessed), 1);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{});
    // The opened patcher is still alive after the message, and the test frees it through the
    // pointer its box recorded.
    object_free(s_witnessed);
}

}  // namespace
