// File handles: opening and creating by path id, memory-backed handles and
// sub-files, transfers at the edges of their ranges, positions, whole-file
// reads and copies between handles.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/support/temp_tree.h"

namespace {

// Checks file handles by moving bytes through them and comparing the result with what a separate
// stream or the raw memory shows. Tests on disk share a fixture that gives them a temporary
// folder, its path id and a replaced default folder; tests on memory wrap a handle or a pointer
// and need no fixture. In a transfer the count goes in as the bytes wanted and comes back as the
// bytes moved, so it is set again before the next call. Handles left to the caller are freed only
// after the file handle is closed.
std::string slurp(const std::string &native)
{
    std::ifstream in(native, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The count includes the dot entries and the descriptor opendir itself holds, so only the
// difference between two calls means something.
int open_descriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// The path seams, the existing-file setting and the allocation failure counter outlive a single
// test, so the fixture puts them back after each one.
class SysfileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        // Must come before the default path is replaced below, or TearDown would restore the
        // replacement.
        saved_ = path_seams();
        folder_ = folderid(tree_.root());
        ASSERT_NE(folder_, 0);
        // The lambda captures nothing and so cannot reach folder_; the id is handed to it through
        // a static member.
        s_default = folder_;
        path_seams().default_path = [] { return s_default; };
    }

    void TearDown() override
    {
        path_seams() = saved_;
        // Forgets the file named by the save-as test, so that later creations do not take over its
        // permissions.
        path_setexistingfile(nullptr, 0);
        // Disarms an allocation failure that a test left set because an assertion ended it early.
        sysmem_test_failnth(0);
    }

    // A pathname that is wholly a folder leaves the name empty. A name left over, or an error,
    // gives 0, which SetUp treats as failure.
    static short folderid(const std::string &native)
    {
        short id = 0;
        char name[KIV_PATH_CHARS];
        return path_frompathname(native.c_str(), &id, name) == 0 && !name[0] ? id : 0;
    }

    // A file-backed handle on a file of the tree holding text.
    t_filehandle openfile(const std::string &name, const std::string &text, short perm = READ_PERM)
    {
        tree_.write(name, text);
        t_filehandle fh = nullptr;
        // A fatal assertion cannot be used in a function that returns a value, so a failed open is
        // recorded and the caller gets the null handle.
        EXPECT_EQ(path_opensysfile(name.c_str(), folder_, &fh, perm), 0);
        return fh;
    }

    static inline short s_default = 0;
    kivtest::TempTree tree_{"kivsysfile"};
    PathSeams saved_;
    short folder_ = 0;
};

TEST_F(SysfileTest, OpenReadWriteAndFailedOpensLeaveNoHandle)
{
    tree_.write("a.txt", "hello");
    // A non-null start value, never dereferenced, shows that a failed open stores null itself and
    // does not just leave the variable alone.
    t_filehandle fh = reinterpret_cast<t_filehandle>(&fh);
    EXPECT_EQ(path_opensysfile("missing.txt", folder_, &fh, READ_PERM), -1);
    EXPECT_EQ(fh, nullptr);
    fh = reinterpret_cast<t_filehandle>(&fh);
    EXPECT_EQ(path_opensysfile("a.txt", -30000, &fh, READ_PERM), -1);
    EXPECT_EQ(fh, nullptr);
    // A collective volume nobody mounted, and a folder, are not files.
    EXPECT_EQ(path_opensysfile("a.txt", 12, &fh, READ_PERM), -1);
    tree_.make("sub");
    EXPECT_EQ(path_opensysfile("sub", folder_, &fh, READ_PERM), -1);
    EXPECT_EQ(fh, nullptr);

    // Path 0 is the default folder.
    ASSERT_EQ(path_opensysfile("a.txt", 0, &fh, READ_PERM), 0);
    char buffer[16] = {0};
    // Asks for 16 bytes of a 5-byte file. The rest of the zeroed buffer ends the string for the
    // comparison below.
    t_ptr_size count = sizeof buffer;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_STREQ(buffer, "hello");
    // At the end of a whole file: nothing, and no error.
    count = 4;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), 0);
    EXPECT_EQ(count, 0u);
    // Read-only: writing fails with the platform's code, nothing written.
    count = 2;
    EXPECT_LT(sysfile_write(fh, &count, "xx"), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sysfile_close(fh), 0);
}

TEST_F(SysfileTest, CreateKeepsOldBytesUntilTheEndIsSet)
{
    tree_.write("doc.txt", "0123456789");
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_createsysfile("doc.txt", folder_, 0x54455854, &fh), 0);
    t_ptr_size count = 3;
    ASSERT_EQ(sysfile_write(fh, &count, "abc"), 0);
    // Read back while the handle is still open: the write is already visible in the file, and only
    // the first three of the ten old bytes have changed.
    EXPECT_EQ(slurp(tree_.path("doc.txt")), "abc3456789");
    t_ptr_size pos = 0;
    ASSERT_EQ(sysfile_getpos(fh, &pos), 0);
    // The position after the write is 3, so the file is cut from ten bytes to three. Without this
    // step the old tail would stay behind the new text.
    ASSERT_EQ(sysfile_seteof(fh, pos), 0);
    EXPECT_EQ(sysfile_close(fh), 0);
    EXPECT_EQ(slurp(tree_.path("doc.txt")), "abc");

    // A new file, and one named by a pathname given with path 0.
    tree_.make("deep/er");
    std::string pathname = tree_.path("deep/er/new.bin");
    ASSERT_EQ(path_createsysfile(pathname.c_str(), 0, 0, &fh), 0);
    count = 2;
    EXPECT_EQ(sysfile_write(fh, &count, "ok"), 0);
    sysfile_close(fh);
    EXPECT_EQ(slurp(pathname), "ok");
    // A pathname into a folder that does not exist is refused, not moved
    // into the default folder under its last name.
    std::string nowhere = tree_.path("nowhere/new.bin");
    fh = reinterpret_cast<t_filehandle>(&fh);
    EXPECT_EQ(path_createsysfile(nowhere.c_str(), 0, 0, &fh), -1);
    EXPECT_EQ(fh, nullptr);
    // The last name of the refused pathname must not turn up in the fixture's folder, which is the
    // default folder during the test.
    EXPECT_FALSE(std::filesystem::exists(tree_.path("new.bin")));
    EXPECT_EQ(path_createsysfile("x", 12, 0, &fh), -1);
}

TEST_F(SysfileTest, SaveAsGivesTheNewFileTheReplacedFilesPermissions)
{
    std::string old = tree_.write("old.kivpat", "{}");
    // Set explicitly, because the mode of a freshly written file depends on the umask.
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    // Names the file whose permissions the next creation takes over. The new file has another
    // name, so the mode can only come from this setting.
    path_setexistingfile("old.kivpat", folder_);
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_createsysfile("old.kivpat.tmp", folder_, 0, &fh), 0);
    sysfile_close(fh);
    struct stat st;
    ASSERT_EQ(stat(tree_.path("old.kivpat.tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SysfileTest, FailedAllocationClosesTheDescriptor)
{
    tree_.write("a.txt", "x");
    // Counted after the test file is written and closed, so the open under test is all that can
    // change the number.
    int before = open_descriptors();
    t_filehandle fh = nullptr;
    // Armed directly before the open, so that the first allocation to fail is one made there and
    // not in the test's own set-up.
    sysmem_test_failnth(1);
    EXPECT_EQ(path_opensysfile("a.txt", folder_, &fh, READ_PERM), -1);
    sysmem_test_failnth(0);
    EXPECT_EQ(fh, nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SysfileTest, SubfileReadsStopAtTheRangeAndRefuseWrites)
{
    t_filehandle fh = openfile("coll.bin", "HEADERpayload-TAIL");
    ASSERT_NE(fh, nullptr);
    // HEADER fills bytes 0 to 5, so the range covers bytes 6 to 13 of the file. From here on
    // positions and sizes count from the start of the range.
    ASSERT_EQ(sysfile_subfile(fh, 6, 8), 0);  // "payload-"
    t_ptr_size size = 0;
    EXPECT_EQ(sysfile_geteof(fh, &size), 0);
    EXPECT_EQ(size, 8u);
    ASSERT_EQ(sysfile_setpos(fh, SYSFILE_FROMSTART, 4), 0);
    char buffer[16] = {0};
    t_ptr_size count = 10;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), 0);
    // From position 4 only 8 - 4 = 4 bytes are left. A read cut short by the range is still a
    // success; the error comes only with the next one, which finds nothing at all.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "oad-");
    count = 1;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), SYSFILE_EOF_ERR);
    EXPECT_EQ(count, 0u);
    t_ptr_size pos = 0;
    EXPECT_EQ(sysfile_getpos(fh, &pos), 0);
    EXPECT_EQ(pos, 8u);
    count = 1;
    EXPECT_EQ(sysfile_write(fh, &count, "x"), -1);
    // Cutting "its" end would cut the whole file.
    EXPECT_EQ(sysfile_seteof(fh, 2), -1);
    // Moves are clamped into the range.
    EXPECT_EQ(sysfile_setpos(fh, SYSFILE_FROMSTART, -5), 0);
    EXPECT_EQ(sysfile_getpos(fh, &pos), 0);
    EXPECT_EQ(pos, 0u);
    // 100 past the end would be 108 and is pulled back to 8, the end of the range, not the end of
    // the file.
    EXPECT_EQ(sysfile_setpos(fh, SYSFILE_FROMLEOF, 100), 0);
    EXPECT_EQ(sysfile_getpos(fh, &pos), 0);
    EXPECT_EQ(pos, 8u);
    sysfile_close(fh);
    EXPECT_EQ(slurp(tree_.path("coll.bin")), "HEADERpayload-TAIL");
}

// A memory handle of the text, wrapped.
t_filehandle memoryfile(const std::string &text, long flags, t_handle *out = nullptr)
{
    // The memory has exactly the size of the text, with no terminator, so the handle's end is the
    // text's end.
    t_handle h = sysmem_newhandle(text.size());
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    t_filehandle fh = nullptr;
    EXPECT_EQ(sysfile_openhandle(h, flags, &fh), 0);
    // A caller that does not pass SYSFILE_OWNHANDLE needs the memory handle back, to look at it
    // and to free it after the close.
    if (out)
        *out = h;
    return fh;
}

TEST(SysfileMemory, ReadsAtTheEndGiveNothingAndNoError)
{
    t_filehandle fh = memoryfile("abcdef", SYSFILE_OWNHANDLE);
    char buffer[8];
    t_ptr_size count = 8;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), 0);
    EXPECT_EQ(count, 6u);
    count = 3;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), 0);
    EXPECT_EQ(count, 0u);
    // A sub-file of memory reads from its offset.
    ASSERT_EQ(sysfile_subfile(fh, 2, 3), 0);
    // No move was needed after reading to the end: setting a range also puts the position at its
    // start.
    count = 8;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), 0);
    EXPECT_EQ(std::string(buffer, count), "cde");
    // A range that claims more than the memory holds reads only what is
    // there.
    ASSERT_EQ(sysfile_subfile(fh, 4, 1000), 0);
    // The offset counts from the start of the memory, not of the earlier range: 4 gives "ef",
    // while 2 + 4 would already be the end.
    count = 8;
    EXPECT_EQ(sysfile_read(fh, &count, buffer), 0);
    EXPECT_EQ(std::string(buffer, count), "ef");
    EXPECT_EQ(sysfile_close(fh), 0);
}

TEST(SysfileMemory, WritesFitGrowOrAreRefused)
{
    t_handle h = nullptr;
    t_filehandle fh = memoryfile("0123456789", SYSFILE_WRITABLE, &h);
    ASSERT_EQ(sysfile_setpos(fh, SYSFILE_FROMSTART, 4), 0);
    t_ptr_size count = 10;
    EXPECT_EQ(sysfile_write(fh, &count, "ABCDEFGHIJ"), 0);
    // From position 4 only 10 - 4 = 6 bytes fit. The call still returns 0, so a caller learns of
    // the lost bytes only from the count.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(*h, 10), "0123ABCDEF");
    sysfile_close(fh);
    EXPECT_EQ(sysmem_handlesize(h), 10u);  // the caller kept it
    sysmem_freehandle(h);

    t_handle grow = sysmem_newhandleclear(100);
    ASSERT_EQ(sysfile_openhandle(grow, SYSFILE_WRITABLE | SYSFILE_GROW, &fh), 0);
    ASSERT_EQ(sysfile_setpos(fh, SYSFILE_FROMSTART, 95), 0);
    count = 10;
    EXPECT_EQ(sysfile_write(fh, &count, "0123456789"), 0);
    EXPECT_EQ(count, 10u);
    t_ptr_size size = 0;
    sysfile_geteof(fh, &size);
    EXPECT_EQ(size, 105u);
    // The write ends at 95 + 10 = 105, and the memory grows to twice that. Until the close, the
    // file's size and the size of its memory differ.
    EXPECT_EQ(sysmem_handlesize(grow), 210u);
    // Closing trims the growing memory to its size; the caller keeps it.
    sysfile_close(fh);
    EXPECT_EQ(sysmem_handlesize(grow), 105u);
    // Reads through the handle again, since growing may have moved the block.
    EXPECT_EQ(std::string(*grow + 95, 10), "0123456789");
    sysmem_freehandle(grow);

    fh = memoryfile("abc", 0, &h);
    count = 1;
    EXPECT_EQ(sysfile_write(fh, &count, "x"), -1);
    sysfile_close(fh);
    sysmem_freehandle(h);
}

TEST(SysfileMemory, PositionsAreClampedIntoTheContents)
{
    struct Case {
        int64_t start;
        long mode;
        int64_t distance;
        t_ptr_size expected;
    };
    // With ten bytes, -4 from the end gives 10 - 4 = 6, and 2 from the mark at 3 gives 5.
    // SYSFILE_ATMARK ignores the distance, and the unknown mode 9 leaves the position at 3 without
    // an error.
    const Case cases[] = {
        {3, SYSFILE_FROMSTART, -5, 0}, {3, SYSFILE_FROMSTART, 50, 10}, {3, SYSFILE_FROMLEOF, 5, 10},
        {3, SYSFILE_FROMLEOF, -4, 6},  {3, SYSFILE_FROMLEOF, -50, 0},  {3, SYSFILE_FROMMARK, 2, 5},
        {3, SYSFILE_FROMMARK, -9, 0},  {10, SYSFILE_FROMMARK, -10, 10}, {3, SYSFILE_ATMARK, 7, 3},
        {3, 9, 7, 3},
    };
    for (const Case &c : cases) {
        t_filehandle fh = memoryfile("0123456789", SYSFILE_OWNHANDLE);
        ASSERT_EQ(sysfile_setpos_64(fh, SYSFILE_FROMSTART, c.start), 0);
        EXPECT_EQ(sysfile_setpos_64(fh, c.mode, c.distance), 0);
        // 99 lies outside the contents, so a getpos that stored nothing would be noticed.
        t_ptr_size pos = 99;
        EXPECT_EQ(sysfile_getpos(fh, &pos), 0);
        EXPECT_EQ(pos, c.expected) << "from " << c.start << " mode " << c.mode << " by " << c.distance;
        sysfile_close(fh);
    }
}

TEST(SysfileMemory, EndOfFileStaysWithinTheMemory)
{
    t_filehandle fh = memoryfile("0123456789", SYSFILE_OWNHANDLE);
    ASSERT_EQ(sysfile_setpos(fh, SYSFILE_FROMSTART, 8), 0);
    // One byte more than the memory holds is refused: setting the end does not enlarge memory
    // opened without SYSFILE_GROW.
    EXPECT_EQ(sysfile_seteof(fh, 11), -1);
    EXPECT_EQ(sysfile_seteof(fh, 4), 0);
    t_ptr_size pos = 0;
    sysfile_getpos(fh, &pos);
    // The position was 8, beyond the new end, and is pulled back to it.
    EXPECT_EQ(pos, 4u);
    sysfile_close(fh);
}

TEST(SysfileMemory, PointerBackedHandlesUseTheCallersBytes)
{
    // Seven letters and a terminator. The handle is given only the seven, so the terminator stays
    // out of its reach and the string comparisons below hold.
    char data[8] = "abcdefg";
    t_filehandle fh = nullptr;
    // Growing is refused for a plain pointer, and the handle is set to null.
    EXPECT_EQ(sysfile_openptrsize(data, 7, SYSFILE_GROW, &fh), -1);
    EXPECT_EQ(fh, nullptr);
    ASSERT_EQ(sysfile_openptrsize(data, 7, SYSFILE_WRITABLE, &fh), 0);
    ASSERT_EQ(sysfile_setpos(fh, SYSFILE_FROMSTART, 5), 0);
    t_ptr_size count = 4;
    EXPECT_EQ(sysfile_write(fh, &count, "XYZW"), 0);
    // From position 5 two of the seven bytes remain, so "XY" is written and "ZW" dropped.
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(data, "abcdeXY");
    sysfile_close(fh);
    EXPECT_STREQ(data, "abcdeXY");
}

// An owner that counts the "fclose" messages it gets.
struct Owner {
    // Must stay first: the handle is given the address of this member, and the method receives it
    // as an Owner.
    t_object ob;
    long closes;
};

void *owner_fclose(Owner *x)
{
    ++x->closes;
    return nullptr;
}

TEST(SysfileMemory, CloseTellsTheOwner)
{
    // Static, so the class is made and registered once even when the tests are repeated in one
    // process.
    static t_kivclass *c = [] {
        t_kivclass *made = class_new("sysfile_test_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(made, reinterpret_cast<method>(reinterpret_cast<void (*)()>(owner_fclose)), "fclose", 0);
        class_register(gensym("nobox"), made);
        return made;
    }();
    auto *owner = static_cast<Owner *>(object_alloc(c));
    ASSERT_NE(owner, nullptr);
    // Set here so that the count does not depend on what the allocation leaves in the field.
    owner->closes = 0;
    t_filehandle fh = memoryfile("x", SYSFILE_OWNHANDLE);
    sysfile_setobject(fh, &owner->ob);
    sysfile_close(fh);
    EXPECT_EQ(owner->closes, 1);
    object_free(owner);
}

TEST_F(SysfileTest, SpoolcopyCopiesAndReportsFailures)
{
    t_filehandle src = openfile("src.txt", "short");
    tree_.write("dst.txt", "a much longer old text");
    t_filehandle dst = nullptr;
    ASSERT_EQ(path_createsysfile("dst.txt", folder_, 0, &dst), 0);
    // The old text has 22 bytes and the test never sets the end, so the copy itself must cut the
    // destination to the five it wrote.
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 0), 0);
    sysfile_close(dst);
    EXPECT_EQ(slurp(tree_.path("dst.txt")), "short");

    // A destination that refuses writes.
    sysfile_setpos(src, SYSFILE_FROMSTART, 0);
    t_handle h = nullptr;
    dst = memoryfile("12345", 0, &h);
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 0), -1);
    sysfile_close(dst);
    sysmem_freehandle(h);

    // A destination too small for what was read: bytes would be lost.
    sysfile_setpos(src, SYSFILE_FROMSTART, 0);
    dst = memoryfile("123", SYSFILE_WRITABLE, &h);
    // Three of five bytes fit, and such a write reports success with a short count. The copy has
    // to compare the counts to notice the loss.
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 0), -1);
    EXPECT_EQ(std::string(*h, 3), "sho");
    sysfile_close(dst);
    sysmem_freehandle(h);

    // A growing memory destination takes a copy longer than one pass.
    std::string big(10000, 'q');
    // A different last byte shows that the end of the copy landed at 9999, which the size alone
    // would not.
    big[9999] = 'z';
    sysfile_close(src);
    src = openfile("big.bin", big);
    t_handle grow = sysmem_newhandle(0);
    ASSERT_EQ(sysfile_openhandle(grow, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_KEEPHANDLE, &dst), 0);
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 0), 0);
    t_ptr_size size = 0;
    sysfile_geteof(dst, &size);
    EXPECT_EQ(size, 10000u);
    EXPECT_EQ((*grow)[9999], 'z');
    sysfile_close(dst);
    sysfile_close(src);
    sysmem_freehandle(grow);
}

TEST_F(SysfileTest, WholeFileReads)
{
    t_filehandle fh = openfile("whole.txt", "0123456789");
    char *block = nullptr;
    EXPECT_EQ(sysfile_readtoptr(fh, &block), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, 10), "0123456789");
    // The block belongs to the caller, who frees it.
    sysmem_freeptr(block);

    // From a position past the start the handle holds only what was read.
    sysfile_setpos(fh, SYSFILE_FROMSTART, 6);
    t_handle h = nullptr;
    EXPECT_EQ(sysfile_readtohandle(fh, &h), 0);
    ASSERT_NE(h, nullptr);
    // Ten bytes less the six skipped: the handle's size is 4, so its size alone tells how much was
    // read.
    EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), "6789");
    sysmem_freehandle(h);
    sysfile_close(fh);

    fh = openfile("empty.txt", "");
    // As with the handles above, a non-null value shows that the failure clears the pointer. An
    // empty file counts as a failure here.
    block = reinterpret_cast<char *>(&block);
    EXPECT_EQ(sysfile_readtoptr(fh, &block), -1);
    EXPECT_EQ(block, nullptr);
    sysfile_close(fh);
}

TEST_F(SysfileTest, UnbufferedTransfersMoveTheSameBytes)
{
    t_filehandle fh = openfile("raw.bin", "", READ_WRITE_PERM);
    t_ptr_size count = 6;
    EXPECT_EQ(sysfile_write_possibly_unbuffered(fh, &count, "abcdef", 0), 0);
    EXPECT_EQ(count, 6u);
    // The write left the position at 6. From 2 there are four bytes left, fewer than the eight
    // asked for.
    sysfile_setpos(fh, SYSFILE_FROMSTART, 2);
    char buffer[8] = {0};
    count = 8;
    EXPECT_EQ(sysfile_read_possibly_unbuffered(fh, &count, buffer, 0), 0);
    EXPECT_EQ(std::string(buffer, count), "cdef");
    sysfile_close(fh);
}

TEST_F(SysfileTest, InfoForAnOpenFileAndResourceForks)
{
    tree_.make("sub");
    short sub = folderid(tree_.path("sub"));
    tree_.write("sub/inside.txt", "x");
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_opensysfile("inside.txt", sub, &fh, READ_PERM), 0);
    char name[KIV_PATH_CHARS] = {0};
    short path = 0;
    EXPECT_EQ(path_infoforopensysfile(fh, name, &path), 0);
    EXPECT_STREQ(name, "inside.txt");
    // The id is that of the folder directly holding the file, not of the tree's root.
    EXPECT_EQ(path, sub);
    sysfile_close(fh);
    t_filehandle memory = memoryfile("x", SYSFILE_OWNHANDLE);
    // Memory has no file name or folder to report.
    EXPECT_EQ(path_infoforopensysfile(memory, name, &path), -1);
    sysfile_close(memory);

    // Linux has no resource forks; a collective volume gets a placeholder.
    EXPECT_EQ(path_openressysfile("inside.txt", sub, &fh, READ_PERM), -1);
    EXPECT_EQ(fh, nullptr);
    EXPECT_EQ(path_createressysfile("inside.txt", sub, 0, &fh), -1);
    short refnum = 5;
    EXPECT_EQ(path_openresfile("inside.txt", sub, &refnum, READ_PERM), -1);
    ASSERT_EQ(path_openressysfile("entry", 11, &fh, READ_PERM), 0);
    // The placeholder keeps the volume's path id as its reference number, and its flag tells it
    // from a handle on real bytes. It is still closed like the others.
    EXPECT_EQ(fh->fs_refnum, 11);
    EXPECT_EQ(fh->fs_flags, static_cast<uint32_t>(SYSFILE_NOFORK));
    EXPECT_EQ(sysfile_close(fh), 0);
}

}  // namespace
