// Binary message files: the format byte for byte, round trips, refused and
// damaged files, integers that don't fit, text files, failed writes that
// leave the old file whole, fast loading, and running out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kernel/data/bytestream_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/kernel/data/binbuf_testutil.h"
#include "tests/kernel/data/bytestream_testutil.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;
using kivtest::Binbuf;
using kivtest::ConsoleSink;
using kivtest::describe;
using kivtest::settext;

// The length is given because the header contains zero bytes, and a plain C string would end after
// the first byte.
const std::string kHeader("\x02\x00\x00\x00", 4);

std::string hex(const std::string &bytes)
{
    std::string out;
    // Room for a space, two digits and the terminator. The loop reads unsigned chars because a
    // negative char would be widened and printed with more digits, such as ffffffa0 for a0.
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%s%02x", out.empty() ? "" : " ", c);
        out += two;
    }
    return out;
}

// The binary form of the atoms, written in memory.
std::string encode(const std::vector<t_atom> &atoms, long *result = nullptr)
{
    Binbuf b;
    // binbuf_insq is handed a non-const pointer, so it works on a copy and the caller's atoms stay
    // as they were.
    std::vector<t_atom> copy = atoms;
    binbuf_insq(b.get(), static_cast<long>(copy.size()), copy.data(), 0, 0);
    t_handle h = sysmem_newhandle(0);
    t_toolfile *tf = toolfile_tohandle(h);
    long r = binbuf_tobinary(b.get(), tf);
    if (result)
        *result = r;
    // Closing the tool file leaves the handle to its owner; the bytes are read from it afterwards
    // and it is freed here.
    toolfile_close(tf, true);
    std::string bytes(*h ? *h : "", sysmem_handlesize(h));
    sysmem_freehandle(h);
    return bytes;
}

// Reads binary data from memory: the result and the atoms read.
short decode(const std::string &bytes, std::vector<t_atom> &atoms)
{
    Binbuf b;
    t_handle h = sysmem_newhandle(bytes.size());
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    t_toolfile *tf = toolfile_fromhandle(h, static_cast<t_atom_long>(bytes.size()));
    short r = binbuf_frombinary(b.get(), tf, "mem");
    toolfile_close(tf, false);
    sysmem_freehandle(h);
    // Filled on failure too, so the result has to be checked before the atoms are used.
    atoms = kivtest::atoms_of(b);
    return r;
}

class BinbufFile : public kivtest::FolderTest {};

TEST_F(BinbufFile, AMessageByteForByteAndBack)
{
    Binbuf b;
    settext(b, "foo 1 foo 2.5;");
    ASSERT_EQ(binbuf_write(b, "msg.kvb", folder_, 1), 0);
    // After the four header bytes, the high half of each lead byte gives the kind and the low half
    // a small value or a size. 70 is symbol 0, followed by "foo" and a zero because it is new; 51
    // is the integer 1; the second 70 is symbol 0 again without its text; 24 starts a four-byte
    // float, 00 00 20 40 for 2.5, low byte first; a0 is the semicolon.
    EXPECT_EQ(hex(slurp("msg.kvb")), "02 00 00 00 70 66 6f 6f 00 51 70 24 00 00 20 40 a0");
    EXPECT_TRUE(temporaries().empty());

    Binbuf back;
    // Reading replaces what the binbuf held, so none of these words may show up in the result.
    settext(back, "something there before");
    ASSERT_EQ(binbuf_read(back, "msg.kvb", folder_, 1), 0);
    EXPECT_EQ(describe(kivtest::atoms_of(back)), "S:foo L:1 S:foo F:2.5 ;");
    // The header may also say 3.
    tree_.write("three.kvb", std::string("\x03\x00\x00\x00\x51", 5));
    EXPECT_EQ(binbuf_read(back, "three.kvb", folder_, 1), 0);
    EXPECT_EQ(describe(kivtest::atoms_of(back)), "L:1");
}

TEST(BinbufFormat, IntegersTakeTheShortestForm)
{
    struct Case {
        t_atom_long value;
        const char *bytes;
    };
    // 0 to 15 fit in the low half of the lead byte, as in 57 for 7. Otherwise 11, 12 or 14 gives
    // the number of bytes that follow, low byte first. One byte is read as unsigned, so it reaches
    // 255 but -1 already needs two: ff ff. Two and four bytes are signed, so 32768 takes four,
    // since 00 80 means -32768.
    const Case cases[] = {
        {0, "50"},
        {7, "57"},
        {15, "5f"},
        {16, "11 10"},
        {200, "11 c8"},
        {255, "11 ff"},
        {256, "12 00 01"},
        {-1, "12 ff ff"},
        {-5, "12 fb ff"},
        {32767, "12 ff 7f"},
        {-32768, "12 00 80"},
        {32768, "14 00 80 00 00"},
        {70000, "14 70 11 01 00"},
        {INT32_MAX, "14 ff ff ff 7f"},
        {INT32_MIN, "14 00 00 00 80"},
    };
    for (const Case &c : cases) {
        std::string bytes = encode({along(c.value)});
        // Skips the four header bytes.
        EXPECT_EQ(hex(bytes.substr(4)), c.bytes) << c.value;
        std::vector<t_atom> atoms;
        ASSERT_EQ(decode(bytes, atoms), 0);
        EXPECT_EQ(describe(atoms), "L:" + std::to_string(c.value));
    }
}

TEST(BinbufFormat, SymbolsAreNumberedInOrderOfFirstUseAndRoundTripExactly)
{
    std::vector<t_atom> atoms;
    // 300 names cross both limits of the index: 0 to 15 sit in the lead byte, 16 to 255 take one
    // more byte and 256 upward take two.
    for (int i = 0; i < 300; i++)
        atoms.push_back(asym(("s" + std::to_string(i)).c_str()));
    std::string bytes = encode(atoms);
    // The seventeenth symbol: index 16 in one byte; the 257th: two bytes.
    std::string s16 = std::string("\x31\x10", 2) + "s16" + std::string(1, '\0');
    std::string s256 = std::string("\x32\x00\x01", 3) + "s256" + std::string(1, '\0');
    EXPECT_NE(bytes.find(s16), std::string::npos);
    EXPECT_NE(bytes.find(s256), std::string::npos);

    // Later uses carry the index only; symbols and dollar symbols share the
    // table; every kind of atom comes back as it was, and so do the bytes.
    atoms.push_back(asym("s16"));
    // The table is keyed by name and not by kind, so this reuses index 16 and appears as d1 10,
    // without the text.
    atoms.push_back(kivtest::adollsym("s16"));
    atoms.push_back(kivtest::adollsym("1-foo"));
    atoms.push_back(asym("s3"));
    atoms.push_back(afloat(-0.25));
    atoms.push_back(kivtest::acomma());
    atoms.push_back(kivtest::adollar(9));
    atoms.push_back(kivtest::adollar(1));
    atoms.push_back(asym(""));
    atoms.push_back(kivtest::asemi());
    bytes = encode(atoms);
    size_t tail = bytes.size();
    // The ten added atoms in order: 31 10 is s16 and d1 10 the dollar symbol of the same name. d2
    // 2c 01 is new index 300 with "1-foo" and its zero. 73 is s3, 24 with four bytes is -0.25, b0
    // the comma, and c9 and c1 are $9 and $1. 32 2d 01 is new index 301, the empty symbol, whose
    // text is just the zero, and a0 is the semicolon.
    EXPECT_EQ(hex(bytes.substr(tail - 27)),
              "31 10 d1 10 d2 2c 01 31 2d 66 6f 6f 00 73 24 00 00 80 be b0 c9 c1 32 2d 01 00 a0");
    std::vector<t_atom> back;
    ASSERT_EQ(decode(bytes, back), 0);
    EXPECT_EQ(describe(back), describe(atoms));
    EXPECT_EQ(encode(back), bytes);
}

TEST_F(BinbufFile, IntegersBeyond32BitsFailTheWriteAndKeepTheOldFile)
{
    // The largest integer the format stores is 2147483647 and the smallest -2147483648, so all
    // three values are out of range. The write has to fail as a whole: the old content survives
    // and no second file stays in the folder.
    for (t_atom_long big : {t_atom_long{3000000000}, t_atom_long{-3000000000}, t_atom_long{INT64_MAX}}) {
        tree_.write("keep.kvb", "old");
        Binbuf b;
        t_atom atoms[] = {asym("a"), along(big), kivtest::asemi()};
        binbuf_insq(b.get(), 3, atoms, 0, 0);
        ConsoleSink sink;
        EXPECT_EQ(binbuf_write(b, "keep.kvb", folder_, 1), 1);
        EXPECT_EQ(sink.texts(KIV_POST_WARNING),
                  std::vector<std::string>{"bf_putatom: atom contains value too big for binbuf!"});
        EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"keep.kvb: error -1 writing file"});
        EXPECT_EQ(slurp("keep.kvb"), "old");
        EXPECT_EQ(names(), std::vector<std::string>{"keep.kvb"});
    }

    // Objects are not stored; the rest is written.
    Binbuf b;
    t_atom atoms[] = {asym("a"), kivtest::aobj(b.get()), along(1)};
    binbuf_insq(b.get(), 3, atoms, 0, 0);
    ConsoleSink sink;
    // An object is reported but, unlike an integer that is too big, does not fail the write. The
    // bytes show "a" followed directly by 1, with no gap marker.
    EXPECT_EQ(binbuf_write(b, "obj.kvb", folder_, 1), 0);
    EXPECT_EQ(sink.texts(KIV_POST_BUG), std::vector<std::string>{"bf_putatom"});
    EXPECT_EQ(hex(slurp("obj.kvb")), "02 00 00 00 70 61 00 51");
}

TEST_F(BinbufFile, RefusedAndDamagedFiles)
{
    struct Case {
        std::string bytes;
        short result;
        const char *message;
    };
    // Only the bad magic number gives -1; the other refusals give 1. 40 and f0 are lead bytes of
    // no known kind. A symbol index may be at most the number of symbols read so far: 71 asks for
    // index 1 while the table is empty, and index 5 comes when only "a" is known. A two-byte index
    // is read as signed, so ff ff is reported as -1.
    const Case cases[] = {
        {std::string("\x02\x00\x00\x01\x51", 5), 1, "bad.kvb: can't read old format files"},
        {std::string("\x04\x00\x00\x00\x51", 5), -1, "bad.kvb: bad magic number"},
        {std::string("\x02\x00", 2), 1, "bad.kvb: error -39 reading file"},
        {kHeader + "\x51\x40", 1, "bad file byte 64"},
        {kHeader + "\x51\xf0", 1, "bad file byte 240"},
        {kHeader + "\x71", 1, "bad symbol index 1"},
        {kHeader + "\x70" + std::string("a\0", 2) + "\x31\x05", 1, "bad symbol index 5"},
        {kHeader + "\x32\xff\xff", 1, "bad symbol index -1"},
        {kHeader + "\x12\x01", 1, "unexpected end of file"},
        {kHeader + "\x70" + "abc", 1, "unexpected end of file"},
        {kHeader + "\x24\x00\x00", 1, "unexpected end of file"},
        {kHeader + "\x13\x00\x00\x00", 1, "bf_getlong: data size error 3"},
    };
    for (const Case &c : cases) {
        tree_.write("bad.kvb", c.bytes);
        Binbuf b;
        // Old content makes the last check meaningful: after a failed read the binbuf must be
        // empty, holding neither these words nor the atoms read before the damage.
        settext(b, "left from before");
        ConsoleSink sink;
        EXPECT_EQ(binbuf_read(b, "bad.kvb", folder_, 1), c.result) << hex(c.bytes);
        EXPECT_EQ(sink.texts(), std::vector<std::string>{c.message}) << hex(c.bytes);
        EXPECT_EQ(b->b_natoms, 0) << hex(c.bytes);
    }

    // A float of another size is posted and still read as four bytes.
    tree_.write("float.kvb", kHeader + std::string("\x22\x00\x00\x20\x40\x51", 6));
    Binbuf b;
    ConsoleSink sink;
    // The lead byte 22 claims a size of 2, but 00 00 20 40 is taken whole as 2.5, which leaves 51
    // to be read as the integer 1.
    EXPECT_EQ(binbuf_read(b, "float.kvb", folder_, 1), 0);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"unknown floating-point size"});
    EXPECT_EQ(describe(kivtest::atoms_of(b)), "F:2.5 L:1");

    sink.clear();
    EXPECT_EQ(binbuf_read(b, "missing.kvb", folder_, 1), 1);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"missing.kvb: error -2 opening file: No such file or directory"});

    // Starts at -1 so that the 0 below proves the call stored an answer. The return value says
    // whether the file could be examined, and isnew carries the verdict: the old format is not an
    // error here. msg.kvb does not exist in this test's folder, hence the 1.
    short isnew = -1;
    tree_.write("old.kvb", std::string("\x02\x00\x00\x01", 4));
    EXPECT_EQ(bf_newformat("old.kvb", folder_, &isnew), 0);
    EXPECT_EQ(isnew, 0);
    EXPECT_EQ(bf_newformat("msg.kvb", folder_, &isnew), 1);
    tree_.write("new.kvb", kHeader);
    EXPECT_EQ(bf_newformat("new.kvb", folder_, &isnew), 0);
    EXPECT_EQ(isnew, 1);
}

TEST_F(BinbufFile, TextFilesEndEachMessageWithALineFeed)
{
    Binbuf b;
    settext(b, "foo 1 2.5, bar; baz \"two words\";");
    ASSERT_EQ(binbuf_write(b, "msg.txt", folder_, 0), 0);
    // Only the semicolon ends the line; the comma and the message after it stay on it. The symbol
    // containing a space is written in quotes, without which it would read back as two.
    EXPECT_EQ(slurp("msg.txt"), "foo 1 2.5, bar;\nbaz \"two words\";\n");
    Binbuf back;
    ASSERT_EQ(binbuf_read(back, "msg.txt", folder_, 0), 0);
    EXPECT_EQ(describe(kivtest::atoms_of(back)), describe(kivtest::atoms_of(b)));

    // A float written as text reads back as the same number.
    Binbuf fine;
    // The first value is exactly 1/65536. The small values are written out in full without an
    // exponent, and the comparison below is exact, so a writer that rounds to a few digits would
    // fail.
    t_atom small[] = {afloat(0.0000152587890625), afloat(1e-9), afloat(0.1)};
    binbuf_insert(fine, nullptr, 3, small);
    ASSERT_EQ(binbuf_write(fine, "fine.txt", folder_, 0), 0);
    EXPECT_EQ(slurp("fine.txt"), "0.0000152587890625 0.000000001 0.1;\n");
    ASSERT_EQ(binbuf_read(back, "fine.txt", folder_, 0), 0);
    std::vector<t_atom> read = kivtest::atoms_of(back);
    ASSERT_EQ(read.size(), 4u);  // and the semicolon that ends the message
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(read[i].a_type, A_FLOAT);
        EXPECT_EQ(read[i].a_w.w_float, small[i].a_w.w_float);
    }

    // Written over a longer file: nothing of it is left.
    tree_.write("long.txt", std::string(5000, 'x'));
    ASSERT_EQ(binbuf_write(b, "long.txt", folder_, 0), 0);
    EXPECT_EQ(slurp("long.txt"), slurp("msg.txt"));
    EXPECT_TRUE(temporaries().empty());

    ConsoleSink sink;
    // A missing text file gives -1, where a missing binary file gives 1.
    EXPECT_EQ(binbuf_read(back, "missing.txt", folder_, 0), -1);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"missing.txt: can't load, error -2: No such file or directory"});
    sink.clear();
    EXPECT_EQ(binbuf_write(b, "nowhere/msg.txt", folder_, 0), 1);
    ASSERT_EQ(sink.texts().size(), 1u);
    // The error number is left open because it depends on the system; only the text around it is
    // checked.
    EXPECT_EQ(sink.texts()[0].rfind("nowhere/msg.txt: error ", 0), 0u);
    EXPECT_NE(sink.texts()[0].find(" creating file"), std::string::npos);
}

TEST_F(BinbufFile, AWriteThatFailsMidwayLeavesTheOldFileWhole)
{
    Binbuf b;
    std::string text;
    // Each message adds a new name and a number, so both the binary and the text form run well
    // past the 2048 bytes allowed below, and the failure comes after part of the data has been
    // written.
    for (int i = 0; i < 400; i++)
        text += "receiver" + std::to_string(i) + " " + std::to_string(i * 1000) + ";";
    settext(b, text);
    for (short binary : {1, 0}) {
        tree_.write("doc", "the old document");
        ConsoleSink sink;
        {
            // The limit holds for this block only. It has to be gone before the second write of
            // this round and before the next round puts its old document in place.
            kivtest::FileSizeLimit limit(2048);
            EXPECT_EQ(binbuf_write(b, "doc", folder_, binary), 1);
        }
        // The two formats report the same failure with different numbers, -1 for binary and 1 for
        // text.
        EXPECT_EQ(sink.texts(), std::vector<std::string>{binary ? "doc: error -1 writing file"
                                                                 : "doc: error 1 writing file"});
        EXPECT_EQ(slurp("doc"), "the old document");
        EXPECT_EQ(names(), std::vector<std::string>{"doc"});

        // Without the limit the same write succeeds and reads back.
        ASSERT_EQ(binbuf_write(b, "doc", folder_, binary), 0);
        Binbuf back;
        ASSERT_EQ(binbuf_read(back, "doc", folder_, binary), 0);
        EXPECT_EQ(back->b_natoms, b->b_natoms);
        EXPECT_EQ(describe(kivtest::atoms_of(back)), describe(kivtest::atoms_of(b)));
    }
}

// ---- Fast loading

std::vector<std::string> g_heard;

struct Listener {
    t_object ob;
};

void *listener_anything(Listener *x, t_symbol *s, long ac, t_atom *av)
{
    std::string atoms = describe(ac, av);
    g_heard.push_back(s->s_name + (atoms.empty() ? "" : " " + atoms));
    return x;
}

t_kivclass *listener_class()
{
    // Built and registered once, on the first call, and shared by the tests that follow; building
    // it again would register the same name twice.
    static t_kivclass *c = [] {
        t_kivclass *made = class_new("binbuffile_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(made, dispatch_as_method(listener_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), made);
        return made;
    }();
    return c;
}

class FastLoad : public kivtest::FolderTest {
protected:
    void SetUp() override
    {
        // The base class runs first here and last in TearDown, so the folder is there for as long
        // as the listener is.
        FolderTest::SetUp();
        g_heard.clear();
        listener_ = static_cast<Listener *>(object_alloc(listener_class()));
        gensym("fastear")->s_thing = &listener_->ob;
    }
    void TearDown() override
    {
        // The symbol outlives the listener, so it is unbound before the object is freed.
        gensym("fastear")->s_thing = nullptr;
        object_free(listener_);
        FolderTest::TearDown();
    }
    Listener *listener_ = nullptr;
};

TEST_F(FastLoad, EvaluatesFilesAndHandlesWithoutABinbuf)
{
    // "fastear hello $1 <name>;" with the name in Mac OS Roman (0x8e) and in
    // UTF-8.
    std::string roman = kHeader + "\x70" + std::string("fastear\0", 8) + "\x71" + std::string("hello\0", 6) +
                        "\xc1\x72" + std::string("caf\x8e\0", 5) + "\xa0";
    // The lead bytes 70, 71 and 72 introduce symbols 0, 1 and 2, c1 is "$1" and a0 the semicolon.
    // The accented letter takes two bytes here, so the last name needs 6 with its zero where the
    // Roman form needs 5.
    std::string utf8 = kHeader + "\x70" + std::string("fastear\0", 8) + "\x71" + std::string("hello\0", 6) +
                       "\xc1\x72" + std::string("caf\xc3\xa9\0", 6) + "\xa0";
    // Here slot 0 stands for "$0" and the caller supplies it, so "$1" is 42. binbuf_eval differs:
    // its arguments begin with "$1".
    t_atom args[] = {along(0), along(42)};
    tree_.write("roman.kvb", roman);
    tree_.write("utf8.kvb", utf8);
    // The Roman byte 8e is converted on loading, so both files are heard with the same UTF-8 name,
    // c3 a9.
    EXPECT_EQ(bf_fastload("roman.kvb", folder_, 1, 2, args), listener_);
    EXPECT_EQ(bf_fastload("utf8.kvb", folder_, 1, 2, args), listener_);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"hello L:42 S:caf\xc3\xa9", "hello L:42 S:caf\xc3\xa9"}));

    // From a handle the bytes are taken as they are.
    g_heard.clear();
    t_handle h = sysmem_newhandle(utf8.size());
    std::memcpy(*h, utf8.data(), utf8.size());
    EXPECT_EQ(bf_singlefast(h, static_cast<long>(utf8.size()), 2, args), listener_);
    EXPECT_EQ(g_heard, std::vector<std::string>{"hello L:42 S:caf\xc3\xa9"});
    (*h)[0] = 9;
    // The first byte was just changed to 9, which is not an accepted header, so the same data is
    // now refused.
    EXPECT_EQ(bf_singlefast(h, static_cast<long>(utf8.size()), 2, args), nullptr);
    sysmem_freehandle(h);

    // A table makes nothing; bad headers, damaged data and missing files
    // give null and evaluate nothing.
    g_heard.clear();
    tree_.write("table.kvb", kHeader + "\x70" + std::string("table\0", 6) + "\x51\x52");
    tree_.write("header.kvb", std::string("\x05\x00\x00\x00", 4));
    // 7f refers to symbol 15 when only "fastear" has been read. The receiver is already known at
    // that point, and still nothing may be sent.
    tree_.write("damaged.kvb", kHeader + "\x70" + std::string("fastear\0", 8) + "\x7f");
    ConsoleSink sink;
    EXPECT_EQ(bf_fastload("table.kvb", folder_, 1, 0, nullptr), nullptr);
    EXPECT_EQ(bf_fastload("header.kvb", folder_, 1, 0, nullptr), nullptr);
    EXPECT_EQ(bf_fastload("damaged.kvb", folder_, 1, 2, args), nullptr);
    EXPECT_EQ(bf_fastload("missing.kvb", folder_, 1, 0, nullptr), nullptr);
    // Four loads give three messages: the table is well formed and returns null silently.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"header.kvb: can't open, bad header.", "bad symbol index 15",
                                                      "missing.kvb: can't open, error -2: No such file or directory"}));
    EXPECT_TRUE(g_heard.empty());
}

// ---- Running out of memory

TEST_F(BinbufFile, RunningOutOfMemoryNeverCrashesOrHalfWrites)
{
    Binbuf b;
    std::vector<t_atom> atoms;
    for (int i = 0; i < 1500; i++)
        atoms.push_back(asym(("oom" + std::to_string(i)).c_str()));
    binbuf_insq(b.get(), static_cast<long>(atoms.size()), atoms.data(), 0, 0);
    // Written before any allocation is made to fail, as the reference for every round below.
    ASSERT_EQ(binbuf_write(b, "full.kvb", folder_, 1), 0);
    const std::string full = slurp("full.kvb");
    ConsoleSink sink;
    // n selects the allocation that fails. A call that makes fewer than n allocations succeeds, so
    // either result is accepted, but nothing in between: all 1500 atoms or none, the complete new
    // file or the old one.
    for (int n = 1; n < 40; n++) {
        Binbuf back;
        sysmem_test_failnth(n);
        short read = binbuf_read(back, "full.kvb", folder_, 1);
        // Switched off at once, so that the checks, the next file and the freeing of the binbuf
        // run with normal memory. The binbuf itself is likewise created before the failure is
        // armed.
        sysmem_test_failnth(0);
        if (read == 0)
            EXPECT_EQ(back->b_natoms, 1500) << n;
        else
            EXPECT_EQ(back->b_natoms, 0) << n;

        tree_.write("doc.kvb", "old");
        sysmem_test_failnth(n);
        short written = binbuf_write(b, "doc.kvb", folder_, 1);
        sysmem_test_failnth(0);
        EXPECT_EQ(slurp("doc.kvb"), written == 0 ? full : "old") << n;
        EXPECT_TRUE(temporaries().empty()) << n;
    }
}

}  // namespace
