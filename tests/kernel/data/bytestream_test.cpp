// Byte streams: reading memory and files through the buffer, moving the
// data into memory, writing through a temporary file that replaces the
// named one only when complete; and text files written with converted line
// ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/data/bytestream_internal.h"
#include "kiv/bytestream.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/kernel/data/bytestream_testutil.h"

namespace {

// A type other than 0 makes toolfile_new open for writing, while 0 opens for reading.
constexpr t_fourcc kText = 0x54455854;  // 'TEXT'

t_handle handle_of(const std::string &bytes)
{
    t_handle h = sysmem_newhandle(bytes.size());
    // With no bytes there is nothing to copy, so the handle's block is not touched.
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

std::string pattern(size_t n)
{
    std::string out(n, 0);
    // Steps of 7 visit all 26 letters before repeating. Since 512 is not a multiple of 26, a
    // buffer skipped or read twice changes the text and is noticed.
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>('a' + (i * 7) % 26);
    return out;
}

std::string readall(t_toolfile *x)
{
    std::string out;
    // Bytes come back as values from 0 up and the end as -1. Keeping the result in a long until it
    // is tested stops a byte such as 0xff from looking like the end.
    for (long c; (c = toolfile_getc(x)) >= 0;)
        out += static_cast<char>(c);
    return out;
}

TEST(Toolfile, ReadsAHandleUpToItsLengthAndKeepsItsLockState)
{
    t_handle h = handle_of("abcdef");
    // The length of 3 hides the second half of the handle: reading stops after c although d
    // follows in memory.
    t_toolfile *x = toolfile_fromhandle(h, 3);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(toolfile_getc(x), 'a');
    EXPECT_EQ(toolfile_getc(x), 'b');
    EXPECT_EQ(toolfile_getc(x), 'c');
    EXPECT_EQ(toolfile_getc(x), -1);
    EXPECT_EQ(toolfile_getc(x), -1);
    EXPECT_EQ(toolfile_length(x), 3);
    toolfile_seek(x, 1);
    char buf[16];
    // After the seek to 1 two bytes remain, so a request for 16 returns 2 and is not an error.
    EXPECT_EQ(toolfile_fread(x, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_EQ(toolfile_fwrite(x, "z", 1), 0);  // made for reading
    // Freeing the reader leaves the handle alive, and the test goes on to use it and frees it
    // itself.
    object_free(x);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);  // unlocked as it was

    // A length beyond the handle reads the handle; a locked one stays locked.
    sysmem_lockhandle(h, 1);
    x = toolfile_fromhandle(h, 1000);
    EXPECT_EQ(readall(x), "abcdef");
    object_free(x);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0x80);
    sysmem_freehandle(h);
}

// The base supplies the folder and the helpers that list it. The tests compare the complete list
// of names, so the folder must hold nothing but what a test puts there.
class ToolfileFile : public kivtest::FolderTest {};

TEST_F(ToolfileFile, ReadsAFileAcrossItsBufferAndFromMemoryAfterABurp)
{
    const std::string bytes = pattern(1500);
    tree_.write("data.bin", bytes);
    EXPECT_EQ(toolfile_new("missing.bin", folder_, 0), nullptr);

    t_toolfile *x = toolfile_new("data.bin", folder_, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(toolfile_getc(x), static_cast<unsigned char>(bytes[0]));
    std::vector<char> buf(2000);
    EXPECT_EQ(toolfile_fread(x, buf.data(), 1000), 1000);
    EXPECT_EQ(std::string(buf.data(), 1000), bytes.substr(1, 1000));
    // One byte and then 1000 have been read, so 499 of the 1500 are left, fewer than asked for.
    EXPECT_EQ(toolfile_fread(x, buf.data(), 2000), 499);
    EXPECT_EQ(toolfile_getc(x), -1);
    EXPECT_EQ(toolfile_fread(x, buf.data(), 10), 0);
    EXPECT_EQ(toolfile_length(x), 1500);

    // A seek clears the end.
    toolfile_seek(x, 700);
    EXPECT_EQ(toolfile_getc(x), static_cast<unsigned char>(bytes[700]));

    // The rest, buffered bytes included, moves into memory; the file closes.
    toolfile_burp(x);
    EXPECT_EQ(x->t_file, nullptr);
    EXPECT_EQ(readall(x), bytes.substr(701));
    // Position 0 now means the start of the data in memory, which is byte 701 of the file. What
    // was read before the burp can't be reached any more.
    toolfile_seek(x, 0);
    EXPECT_EQ(toolfile_getc(x), static_cast<unsigned char>(bytes[701]));
    object_free(x);  // frees the data toolfile_burp made
}

TEST_F(ToolfileFile, WritesATemporaryFileThatReplacesTheFileWhenFreed)
{
    tree_.write("out.txt", "the old text");
    t_toolfile *x = toolfile_new("out.txt", folder_, kText);
    ASSERT_NE(x, nullptr);
    const std::string bytes = pattern(700);
    EXPECT_EQ(toolfile_fwrite(x, bytes.data(), 700), 700);

    // One buffer has gone to the temporary file beside the old one, which
    // is untouched so far.
    t_ptr_size written = 0;
    ASSERT_EQ(sysfile_geteof(x->t_file, &written), 0);
    // Of the 700 bytes one full buffer of 512 has been written, and the other 188 wait in memory
    // until the object is freed.
    EXPECT_EQ(written, 512u);
    EXPECT_EQ(slurp("out.txt"), "the old text");
    // The two names are the old file and the temporary one.
    EXPECT_EQ(names().size(), 2u);
    EXPECT_EQ(temporaries().size(), 1u);

    // Freeing writes the remaining bytes and then puts the temporary file in place of the old one,
    // so the new text appears in one step.
    object_free(x);
    EXPECT_EQ(slurp("out.txt"), bytes);
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});

    // A new file is made; a folder that is not there can't be written.
    x = toolfile_new("new.txt", folder_, kText);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(toolfile_putc(x, 'n'), 0);
    object_free(x);
    EXPECT_EQ(slurp("new.txt"), "n");
    EXPECT_EQ(toolfile_new("nowhere/new.txt", folder_, kText), nullptr);
}

TEST_F(ToolfileFile, AFailedWriteLeavesTheFileAsItWas)
{
    tree_.write("keep.txt", "the old text");
    {
        // The limit lasts as long as this block, so the checks after it run without it.
        kivtest::FileSizeLimit limit(1024);
        t_toolfile *x = toolfile_new("keep.txt", folder_, kText);
        ASSERT_NE(x, nullptr);
        const std::string bytes = pattern(4096);
        // The limit lets two buffers of 512 through and the third fails, so the count returned is
        // 1024 of the 4096 asked for.
        EXPECT_EQ(toolfile_fwrite(x, bytes.data(), 4096), 1024);
        EXPECT_EQ(toolfile_error(x), -1);
        // The error sticks: later writes fail at once, even single bytes that would fit in the
        // buffer.
        EXPECT_EQ(toolfile_putc(x, 'x'), -1);
        EXPECT_EQ(toolfile_fwrite(x, "x", 1), 0);
        // toolfile_close is used here in place of object_free because it returns a result, which
        // lets the failure be checked.
        EXPECT_EQ(toolfile_close(x, true), -1);
    }
    EXPECT_EQ(slurp("keep.txt"), "the old text");
    EXPECT_EQ(names(), std::vector<std::string>{"keep.txt"});
}

TEST_F(ToolfileFile, ReplacingKeepsPermissionsLinksAndReadOnlyFiles)
{
    tree_.write("mode.txt", "old");
    // The new text arrives in a different file, so the old mode has to be carried over. 0640
    // differs from the common default of 0644, which makes a mode that was not copied show up.
    ASSERT_EQ(chmod(tree_.path("mode.txt").c_str(), 0640), 0);
    t_toolfile *x = toolfile_new("mode.txt", folder_, kText);
    ASSERT_NE(x, nullptr);
    toolfile_fwrite(x, "new", 3);
    object_free(x);
    struct stat st;
    ASSERT_EQ(stat(tree_.path("mode.txt").c_str(), &st), 0);
    // The mask removes the file type and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link is never written through: the file linked to keeps its text
    // and the link stays.
    tree_.write("real.txt", "old");
    ASSERT_TRUE(tree_.link(tree_.path("real.txt"), "link.txt"));
    EXPECT_EQ(toolfile_new("link.txt", folder_, kText), nullptr);
    EXPECT_EQ(slurp("real.txt"), "old");
    // lstat looks at the link itself, where stat would follow it and report on real.txt.
    ASSERT_EQ(lstat(tree_.path("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    if (geteuid() != 0) {  // the superuser may write anything
        tree_.write("locked.txt", "old");
        ASSERT_EQ(chmod(tree_.path("locked.txt").c_str(), 0444), 0);
        EXPECT_EQ(toolfile_new("locked.txt", folder_, kText), nullptr);
        EXPECT_EQ(slurp("locked.txt"), "old");
    }
    // The refused opens must not leave a temporary file behind either.
    EXPECT_TRUE(temporaries().empty());
}

// ---- Text files

std::string writetext(const std::string &text, long flags, t_kiv_err *err = nullptr)
{
    t_handle out = sysmem_newhandle(0);
    t_filehandle fh = nullptr;
    // The file grows the empty handle as it writes, and SYSFILE_KEEPHANDLE leaves the handle to
    // the caller when the file closes, so it can be read and freed below.
    EXPECT_EQ(sysfile_openhandle(out, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_KEEPHANDLE, &fh), 0);
    t_handle in = handle_of(text);
    t_kiv_err result = sysfile_writetextfile(fh, in, flags);
    // A caller that passes err checks the result itself. Otherwise any failure is reported here.
    if (err)
        *err = result;
    else
        EXPECT_EQ(result, 0);
    t_ptr_size size = 0;
    // The size has to be taken before the close, while the file handle can still be used.
    sysfile_geteof(fh, &size);
    sysfile_close(fh);
    std::string written(*out ? *out : "", size);
    sysmem_freehandle(in);
    sysmem_freehandle(out);
    return written;
}

TEST(TextFile, LineEndsBecomeTheChosenOne)
{
    const std::string ended("a;\rb;\0", 6);
    // A return followed by a newline is one line end, but a newline followed by a return is two.
    // That is why d and e end up with an empty line between them.
    const std::string mixed = "a\r\nb\nc\rd\n\re";
    struct Case {
        std::string text;
        long flags;
        std::string expected;
    };
    // A 0 byte at the end of the text is not written, whatever the flags, and a text of just that
    // byte gives an empty file.
    const Case cases[] = {
        {ended, TEXT_LB_NATIVE, "a;\nb;"},
        {mixed, TEXT_LB_NATIVE, "a\nb\nc\nd\n\ne"},
        {mixed, TEXT_LB_UNIX, "a\nb\nc\nd\n\ne"},
        {mixed, TEXT_LB_MAC, "a\rb\rc\rd\r\re"},
        {mixed, TEXT_LB_PC, "a\r\nb\r\nc\r\nd\r\n\r\ne"},
        {mixed, TEXT_LB_MAC | TEXT_LB_PC, "a\rb\rc\rd\r\re"},  // the first bit set wins
        {mixed, 0, mixed},
        {mixed, TEXT_NULL_TERMINATE, mixed},  // no line-end bit: as it is
        {ended, 0, "a;\rb;"},
        {std::string("\0", 1), TEXT_LB_NATIVE, ""},
        {"", TEXT_LB_PC, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(writetext(c.text, c.flags), c.expected) << "flags " << c.flags;

    // Longer than one piece: every line end converted.
    std::string pairs;
    // Each newline grows to two bytes, so the output is 10000 bytes, twice the input.
    for (int i = 0; i < 5000; i++)
        pairs += "\r\n";
    EXPECT_EQ(writetext(std::string(5000, '\n'), TEXT_LB_PC), pairs);
}

TEST(TextFile, FailuresAndNothingToWrite)
{
    t_handle h = handle_of("text");
    // A null file or a null handle is treated as nothing to write and returns 0, not an error.
    EXPECT_EQ(sysfile_writetextfile(nullptr, h, TEXT_LB_NATIVE), 0);
    char room[2];
    t_filehandle fh = nullptr;
    ASSERT_EQ(sysfile_openptrsize(room, sizeof room, 0, &fh), 0);  // read-only memory
    EXPECT_EQ(sysfile_writetextfile(fh, nullptr, TEXT_LB_NATIVE), 0);
    sysmem_lockhandle(h, 1);
    EXPECT_EQ(sysfile_writetextfile(fh, h, TEXT_LB_NATIVE), -1);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0x80);  // still locked after the failure
    sysfile_close(fh);
    sysmem_freehandle(h);
}

TEST_F(ToolfileFile, TextWrittenOverALongerFileLeavesNoTail)
{
    tree_.write("long.txt", "0123456789abcdefghij");
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_opensysfile("long.txt", folder_, &fh, READ_WRITE_PERM), 0);
    t_handle h = handle_of(std::string("a;\rb;\0", 6));
    EXPECT_EQ(sysfile_writetextfile(fh, h, TEXT_LB_NATIVE), 0);
    sysfile_close(fh);
    sysmem_freehandle(h);
    // The new text is 5 bytes over an old 20. If the file were not cut to the new length,
    // "56789abcdefghij" would still follow it.
    EXPECT_EQ(slurp("long.txt"), "a;\nb;");
}

}  // namespace
