// Text reading: line breaks made the chosen one (also across the reading
// chunks), byte-order marks, other character sets made UTF-8, binary
// refused, length limits, and reading a named file whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

struct Read {
    t_kiv_err err;
    std::string text;
};

// Reads the bytes through a memory-backed handle, as a file would be.
Read readtext(const std::string &bytes, long flags, t_ptr_size maxlen = 0)
{
    t_handle data = sysmem_newhandle(bytes.size());
    if (!bytes.empty())
        std::memcpy(*data, bytes.data(), bytes.size());
    t_filehandle fh = nullptr;
    EXPECT_EQ(sysfile_openhandle(data, SYSFILE_OWNHANDLE, &fh), 0);
    t_handle text = sysmem_newhandle(0);
    Read result;
    result.err = sysfile_readtextfile(fh, text, maxlen, flags);
    result.text.assign(*text ? *text : "", sysmem_handlesize(text));
    sysmem_freehandle(text);
    sysfile_close(fh);
    return result;
}

TEST(SysfileText, LineBreaksBecomeTheChosenOne)
{
    const std::string mixed("a\r\nb\rc\nd", 8);
    struct Case {
        std::string input;
        long flags;
        std::string expected;
    };
    const Case cases[] = {
        {mixed, TEXT_LB_UNIX, "a\nb\nc\nd"},
        {mixed, TEXT_LB_NATIVE, "a\nb\nc\nd"},
        {mixed, TEXT_LB_PC, "a\r\nb\r\nc\r\nd"},
        {mixed, TEXT_LB_MAC, "a\rb\rc\rd"},
        {mixed, 0, mixed},
        // The first bit set wins.
        {mixed, TEXT_LB_MAC | TEXT_LB_UNIX, "a\rb\rc\rd"},
        // A line feed after a dropped one is a break of its own.
        {"a\r\n\nb\n\rc", TEXT_LB_UNIX, "a\n\nb\n\nc"},
        {"\r\n\r\n", TEXT_LB_PC, "\r\n\r\n"},
        {"", TEXT_LB_PC, ""},
        // Breaks at the ends, runs of them, and texts already in the chosen
        // form (the one-byte breaks are rewritten where they lie).
        {"\r\rx\n\n", TEXT_LB_UNIX, "\n\nx\n\n"},
        {"x\n\ny\n", TEXT_LB_UNIX, "x\n\ny\n"},
        {"\n\r\nx\r", TEXT_LB_MAC, "\r\rx\r"},
        {"x\r\ry", TEXT_LB_MAC, "x\r\ry"},
        {"\r\n\r\nx", TEXT_LB_MAC, "\r\rx"},
    };
    for (const Case &c : cases) {
        Read got = readtext(c.input, c.flags);
        EXPECT_EQ(got.err, 0);
        EXPECT_EQ(got.text, c.expected) << "flags " << c.flags;
    }
}

TEST(SysfileText, CarriageReturnAndLineFeedAcrossChunksAreOneBreak)
{
    std::string input(4095, 'x');
    input += "\r\ny";
    Read got = readtext(input, TEXT_LB_PC);
    ASSERT_EQ(got.err, 0);
    EXPECT_EQ(got.text, std::string(4095, 'x') + "\r\ny");
    got = readtext(input, TEXT_LB_UNIX);
    EXPECT_EQ(got.text, std::string(4095, 'x') + "\ny");

    // A chunk of plain line feeds after one ending in a carriage return:
    // its first line feed is the same break; any other starts afresh.
    const std::string head = std::string(4095, 'x') + "\r";
    struct Case {
        std::string tail;
        std::string expected;
    };
    const Case cases[] = {
        {"\nb\nc\n", "\nb\nc\n"},
        {"\n\nb", "\n\nb"},
        {"b\nc\n\n", "\nb\nc\n\n"},
        {std::string(5000, 'y') + "\n", "\n" + std::string(5000, 'y') + "\n"},
    };
    for (const Case &c : cases) {
        got = readtext(head + c.tail, TEXT_LB_UNIX);
        ASSERT_EQ(got.err, 0);
        EXPECT_EQ(got.text, std::string(4095, 'x') + c.expected) << c.tail.substr(0, 8);
    }
}

TEST(SysfileText, CharacterSets)
{
    // A UTF-8 byte-order mark goes, unless the file's bytes are kept.
    EXPECT_EQ(readtext("\xEF\xBB\xBFhi\n", TEXT_LB_UNIX).text, "hi\n");
    EXPECT_EQ(readtext("\xEF\xBB\xBFhi", TEXT_ENCODING_USE_FILE).text, "\xEF\xBB\xBFhi");
    // Bytes that are not UTF-8 are read as Mac OS Roman: é in Latin-1
    // (0xE9) is È there.
    EXPECT_EQ(readtext("caf\xE9\r\n", TEXT_LB_UNIX).text, "caf\xC3\x88\n");
    // Binary is refused, and kept as it is with the file's own bytes.
    std::string binary("ab\0\0cd", 6);
    EXPECT_EQ(readtext(binary, TEXT_LB_UNIX).err, -1);
    Read kept = readtext(binary, TEXT_ENCODING_USE_FILE);
    EXPECT_EQ(kept.err, 0);
    EXPECT_EQ(kept.text, binary);
}

TEST(SysfileText, Utf16IsConvertedBeforeItsLineBreaks)
{
    // "a", CR LF, "é", "ਊ" (U+0A0A: bytes 0A 0A), LF in UTF-16LE with a mark.
    const std::string le("\xFF\xFE" "a\0\r\0\n\0\xE9\0\x0A\x0A\n\0", 14);
    Read got = readtext(le, TEXT_LB_PC);
    ASSERT_EQ(got.err, 0);
    EXPECT_EQ(got.text, "a\r\n\xC3\xA9\xE0\xA8\x8A\r\n");
    const std::string be("\xFE\xFF\0a\0\r\0\n", 8);
    got = readtext(be, TEXT_LB_UNIX | TEXT_NULL_TERMINATE);
    ASSERT_EQ(got.err, 0);
    EXPECT_EQ(got.text, std::string("a\n\0", 3));
}

TEST(SysfileText, TerminatorAndLengthLimit)
{
    Read got = readtext("one\rtwo", TEXT_LB_UNIX | TEXT_NULL_TERMINATE);
    EXPECT_EQ(got.text, std::string("one\ntwo\0", 8));
    // Our own terminator is not mistaken for binary in other sets.
    got = readtext("caf\xE9", TEXT_NULL_TERMINATE);
    EXPECT_EQ(got.err, 0);
    EXPECT_EQ(got.text, std::string("caf\xC3\x88\0", 6));
    EXPECT_EQ(readtext("abcdef", 0, 4).text, "abcd");
    EXPECT_EQ(readtext("ab\r\ncdef", TEXT_LB_PC, 3).text, "ab\r\n");
    EXPECT_EQ(readtext("abcdef", TEXT_LB_UNIX | TEXT_NULL_TERMINATE, 2).text, std::string("ab\0", 3));
    // A text made shorter keeps its terminator right after it.
    EXPECT_EQ(readtext("a\r\nb\r\n", TEXT_LB_UNIX | TEXT_NULL_TERMINATE).text, std::string("a\nb\n\0", 5));
    EXPECT_EQ(readtext("ab\r\ncd", TEXT_LB_MAC | TEXT_NULL_TERMINATE, 3).text, std::string("ab\r\0", 4));
}

TEST(SysfileText, ReadingFromAPositionAndFailures)
{
    t_handle data = sysmem_newhandle(6);
    std::memcpy(*data, "abcdef", 6);
    t_filehandle fh = nullptr;
    ASSERT_EQ(sysfile_openhandle(data, SYSFILE_OWNHANDLE, &fh), 0);
    sysfile_setpos(fh, SYSFILE_FROMSTART, 4);
    t_handle text = sysmem_newhandle(0);
    // The rest of the text, with no stale bytes after it.
    EXPECT_EQ(sysfile_readtextfile(fh, text, 0, 0), 0);
    EXPECT_EQ(std::string(*text, sysmem_handlesize(text)), "ef");
    EXPECT_EQ(sysfile_readtextfile(nullptr, text, 0, 0), 0);
    EXPECT_EQ(sysfile_readtextfile(fh, nullptr, 0, 0), 0);
    // The handle cannot grow: failure, nothing crashes.
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
    sysmem_test_failnth(1);
    EXPECT_EQ(sysfile_readtextfile_low(fh, text, 0, TEXT_LB_PC), -1);
    sysmem_test_failnth(0);
    sysmem_freehandle(text);
    sysfile_close(fh);
}

TEST(SysfileText, ReadtohandleReadsANamedFileWhole)
{
    kivtest::TempTree tree("kivtext");
    ASSERT_TRUE(tree.ok());
    tree.write("notes.txt", "\xEF\xBB\xBFline 1\r\nline 2\r");
    tree.write("data.bin", std::string("\x01\x00\x00\x02", 4));
    short folder = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);

    t_handle h = nullptr;
    long size = 0;
    ASSERT_EQ(readtohandle("notes.txt", folder, &h, &size), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(*h, static_cast<size_t>(size)), "line 1\nline 2\n");
    sysmem_freehandle(h);

    kivtest::ConsoleSink sink;
    EXPECT_EQ(readtohandle("gone.txt", folder, &h, &size), 1);
    EXPECT_EQ(readtohandle("data.bin", folder, &h, &size), 1);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"gone.txt: can't open", "data.bin: read failed"}));
}

}  // namespace
