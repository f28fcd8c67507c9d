// The collective container: its exact bytes, a write read back field by
// field, the refusals of the writer, and crafted directories that the
// reader must refuse without crashing or reading past what it holds.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/patcher/xpcoll_testutil.h"

using namespace kivtest;

namespace {

using ContainerTest = CollectiveTest;

// Gives two lowercase digits per byte, high half first, so that a mismatch prints readably even
// for zero bytes. The loop variable is unsigned on purpose: where char is signed, a byte from 0x80
// up would turn negative and index before the start of digits.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A collective being written into a growing memory handle, for looking at
// the bytes a writer call makes.
struct MemoryWrite {
    t_handle h = sysmem_newhandle(0);
    t_filehandle fh = nullptr;
    t_xpcoll *x = nullptr;
    MemoryWrite()
    {
        // The file handle works directly on h, which grows from zero size as the writer appends.
        // SYSFILE_KEEPHANDLE leaves h to this struct, and the destructor frees it after closing
        // fh.
        sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_KEEPHANDLE, &fh);
        xpcoll_beginwritetofilehandle("mem", kXpcollNoFolder, fh, &x);
    }
    ~MemoryWrite()
    {
        // Teardown runs from the user down to what it uses: the collective, then the file handle,
        // then the memory below it. The collective's fh is cleared first because this struct
        // closes fh itself further down.
        if (x) {
            x->fh = nullptr;
            object_free(x);
        }
        sysfile_setobject(fh, nullptr);
        sysfile_close(fh);
        sysmem_freehandle(h);
    }
    // Copies what has been written so far, from the given offset on. The offset must not exceed
    // the current size, since the unsigned subtraction would wrap. *h is looked up at the time of
    // the call because a growing handle may move its block.
    std::string bytes(size_t from = 0)
    {
        t_ptr_size size = 0;
        sysfile_geteof(fh, &size);
        return std::string(*h + from, size - from);
    }
};

}  // namespace

TEST_F(ContainerTest, AnEmptyCollectiveIsItsHeaderAndAnEmptyDirectory)
{
    ASSERT_TRUE(write_collective(folder, "empty.kvf", {}));
    // The directory starts right after the 16 header bytes, so header length and directory offset
    // are both 16. The dlst chunk states 8 because a chunk's length counts its own tag and length
    // words. The explicit string lengths 16 and 8 keep the zero bytes, at which a plain literal
    // would be cut.
    EXPECT_EQ(hex(file_bytes("empty.kvf")), hex(std::string("kv@c\0\0\0\x10\0\0\0\0\0\0\0\x10", 16) +
                                                 std::string("dlst\0\0\0\x08", 8)));
    t_xpcoll *x = xpcoll_open("empty.kvf", folder, fourcc("kv@c"), 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(xpcoll_entrycount(x), 0);
}

TEST_F(ContainerTest, StringsArePaddedSoTextAndZeroFillWholeWords)
{
    // One zero is appended, then more up to a multiple of four. "abc" makes 4 bytes and a stated
    // length of 8 + 4 = 12 (0x0c); "abcd" makes 5, padded to 8, and a length of 16 (0x10). The
    // empty string still takes a whole word of zeros.
    struct Case {
        const char *text;
        const char *bytes;
    } cases[] = {
        {"abc", "666e616d0000000c61626300"},
        {"abcd", "666e616d0000001061626364000000"
                 "00"},
        {"ab", "666e616d0000000c61620000"},
        {"", "666e616d0000000c00000000"},
        {"abcdefg", "666e616d00000010616263646566670" "0"},
    };
    for (const Case &c : cases) {
        // A fresh writer per case means that one chunk follows the 16-byte header, which bytes(16)
        // skips.
        MemoryWrite w;
        ASSERT_NE(w.x, nullptr);
        ASSERT_EQ(xpcoll_writechunkstring(w.x, fourcc("fnam"), c.text), 0);
        EXPECT_EQ(hex(w.bytes(16)), c.bytes) << c.text;
    }
}

TEST_F(ContainerTest, ThreeFilesWrittenAndReadBackKeepEveryField)
{
    t_xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("three.kvf", folder, &w), 0);
    const std::string bodies[] = {"{\"patcher\":{}}", "plain text", "resource bytes"};
    // Adds one entry to w from a temporary handle. The handle is freed at once, so the later read
    // back also shows that the bytes were stored before xpcoll_addhandle returned.
    auto add = [&](const std::string &data, const char *name, const char *type, t_fourcc rtype, long flags,
                   uint32_t date) {
        t_handle h = sysmem_newhandle(data.size());
        std::memcpy(*h, data.data(), data.size());
        EXPECT_EQ(xpcoll_addhandle(w, h, name, fourcc(type), rtype, 128, flags, date), 0);
        sysmem_freehandle(h);
    };
    // Both nonzero dates in this test lie above 2147483647, so passing them through a signed
    // 32-bit value on the way would not go unnoticed in the sums of moddate below.
    add(bodies[0], "Main Patch.kivpat", "JSON", 0, XPCENTRY_FLAG_MAIN | XPCENTRY_FLAG_LOAD, 3900000000u);
    add(bodies[1], "ReadMe.TXT", "TEXT", 0, XPCENTRY_FLAG_EXTRACT | XPCENTRY_FLAG_LOWPRIORITY, 3800000001u);
    add(bodies[2], "Icons", "rsrc", fourcc("PICT"), 0, 0);
    // These fields have no argument in xpcoll_addhandle, so they are set on the entry itself. That
    // must happen before xpcoll_endwrite, which puts the directory with the entries' fields behind
    // the data.
    t_xpcentry *last = xpcoll_entryatindex(w, 2);
    ASSERT_NE(last, nullptr);
    last->rsrcname = gensym("icon set");
    last->author = gensym("someone");
    last->creator = fourcc("Kiv ");
    last->creatorversion = 7;
    last->compression = 0x51;
    last->version = 3;
    ASSERT_EQ(xpcoll_endwrite(w), 0);
    object_free(w);

    t_xpcoll *x = xpcoll_open("three.kvf", folder, fourcc("kv@c"), 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(xpcoll_entrycount(x), 3);
    t_xpcentry *a = xpcoll_entryatindex(x, 0);
    t_xpcentry *b = xpcoll_entryatindex(x, 1);
    t_xpcentry *c = xpcoll_entryatindex(x, 2);
    // Symbols are compared by pointer: gensym returns the same symbol for the same text.
    EXPECT_EQ(a->name, gensym("Main Patch.kivpat"));
    EXPECT_EQ(a->lowername, gensym("main patch.kivpat"));
    EXPECT_EQ(a->type, fourcc("JSON"));
    EXPECT_EQ(a->offset, 16u);
    EXPECT_EQ(a->size, bodies[0].size());
    EXPECT_EQ(a->flags, XPCENTRY_FLAG_MAIN | XPCENTRY_FLAG_LOAD);
    EXPECT_EQ(a->moddate, 3900000000u);
    // The test sets no merge action, so this is the value an entry has by default.
    EXPECT_EQ(a->mergeaction, XPCENTRY_MERGE_USECOLLECTIVE);
    // Entry data is packed without padding: the first body has 14 bytes, so the second entry
    // starts at 16 + 14 = 30.
    EXPECT_EQ(b->offset, 16u + bodies[0].size());
    EXPECT_EQ(b->flags, XPCENTRY_FLAG_EXTRACT | XPCENTRY_FLAG_LOWPRIORITY);
    EXPECT_EQ(b->moddate, 3800000001u);
    EXPECT_EQ(c->type, fourcc("rsrc"));
    EXPECT_EQ(c->rsrctype, fourcc("PICT"));
    EXPECT_EQ(c->rsrcid, 128);
    EXPECT_EQ(c->rsrcname, gensym("icon set"));
    EXPECT_EQ(c->flags, XPCENTRY_FLAG_HIDDEN);  // added with a resource type
    EXPECT_EQ(c->author, gensym("someone"));
    EXPECT_EQ(c->creator, fourcc("Kiv "));
    EXPECT_EQ(c->creatorversion, 7);
    EXPECT_EQ(c->compression, 0x51);
    EXPECT_EQ(c->version, 3);
    EXPECT_EQ(c->size, bodies[2].size());

    // Names are matched in any case; the entries' bytes are theirs alone.
    EXPECT_EQ(xpcoll_getentry(x, "MAIN PATCH.KIVPAT"), a);
    EXPECT_EQ(xpcoll_getentry(x, "readme.txt"), b);
    EXPECT_EQ(xpcoll_getentry(x, "icons"), nullptr);  // hidden
    // The test holds its own reference while it opens files through x->vol, so that x is still
    // there for the second open after read_all has closed the first handle.
    xpcoll_reference(x);
    t_filehandle fh = nullptr;
    ASSERT_EQ(xpcoll_openfile("readme.TXT", x->vol, &fh, READ_PERM), 0);
    EXPECT_EQ(read_all(fh), bodies[1]);
    ASSERT_EQ(xpcoll_openfile(nullptr, x->vol, &fh, READ_PERM), 0);  // the main entry
    EXPECT_EQ(read_all(fh), bodies[0]);
    xpcoll_dereference(x);
}

TEST_F(ContainerTest, UnknownSubChunksAreSkippedAndOldTypesReadAsNew)
{
    std::string data = "0123456789";
    // The name is stored decomposed (e and a combining acute accent).
    std::string entry = chunk("dire", number("type", fourcc("xcfm")) + chunk("zzzz", "whatever") + text("fnam", "ae\xcc\x81.kve") +
                                          number("sz32", 10) + number("of32", 16) + number("cksm", 77));
    std::string bytes = collective(data, chunk("dlst", chunk("note", "skip me") + entry));
    t_filehandle fh = nullptr;
    ASSERT_EQ(sysfile_openptrsize(bytes.data(), bytes.size(), 0, &fh), 0);
    t_xpcoll *x = xpcoll_opensysfile("crafted", fourcc("kv@c"), fh, 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(xpcoll_entrycount(x), 1);
    t_xpcentry *e = xpcoll_entryatindex(x, 0);
    // The old type code in the file comes back as the current one; the entry is not refused for
    // it.
    EXPECT_EQ(e->type, fourcc("iLaF"));
    EXPECT_EQ(e->name, gensym("a\xc3\xa9.kve"));  // read back composed
    EXPECT_EQ(e->size, 10u);
    EXPECT_EQ(e->offset, 16u);
    EXPECT_EQ(e->checksum, 77);
}

// Every length, offset and string of a crafted file is checked: the
// directory fails with the opener's text and nothing is read past what the
// file holds.
TEST_F(ContainerTest, CraftedDirectoriesAreRefused)
{
    // Ten data bytes behind a 16-byte header put the directory at offset 26, the figure that the
    // entry cases below are measured against.
    const std::string data = "0123456789";
    // A well-formed entry that ends exactly at 26. It goes into several cases so that the damage
    // around it is the only ground for refusal.
    const std::string good = dire("a.txt", 16, 10);
    // Each case breaks one rule. A zero length is below the 8 bytes of a chunk's own header, and a
    // reader stepping by it would not move on. An entry of 11 bytes at 16 ends at 27, inside the
    // file but past the directory's start at 26, so the directory bounds the data. 0xfffffff0 +
    // 0x20 wraps to 0x10 in 32 bits and would look small enough, so the sum needs a wider type.
    struct Case {
        const char *why;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"short header", std::string("kv@c\0\0\0\x10\0\0", 10)},
        {"header too short to hold an offset", std::string("kv@c\0\0\0\x0c\0\0\0\x0c", 12) + chunk("dlst", "")},
        {"header longer than the file", std::string("kv@c\xff\xff\xff\xff", 8) + std::string(8, '\0')},
        {"directory offset past the end", std::string("kv@c\0\0\0\x10", 8) + be32(0) + be32(4000)},
        {"huge directory offset", std::string("kv@c\0\0\0\x10", 8) + be32(0xffffffffu) + be32(0xffffffffu)},
        {"first chunk not dlst", collective(data, chunk("dlsx", good))},
        {"zero-length directory", collective(data, chunk("dlst", good, 0))},
        {"directory longer than the file", collective(data, chunk("dlst", good, 0x7fffffff))},
        {"zero-length entry", collective(data, chunk("dlst", chunk("dire", "", 0) + good))},
        {"entry longer than the directory", collective(data, chunk("dlst", chunk("dire", number("sz32", 1), 400)))},
        {"zero-length field", collective(data, chunk("dlst", chunk("dire", chunk("fnam", "", 0))))},
        {"field longer than its entry", collective(data, chunk("dlst", chunk("dire", chunk("sz32", be32(1), 64))))},
        {"number without its value", collective(data, chunk("dlst", chunk("dire", chunk("sz32", ""))))},
        {"name without its zero", collective(data, chunk("dlst", chunk("dire", chunk("fnam", "abcd"))))},
        {"entry past the end", collective(data, chunk("dlst", dire("a.txt", 16, 11)))},
        {"entry offset past the end", collective(data, chunk("dlst", dire("a.txt", 4000, 1)))},
        {"entry end wraps", collective(data, chunk("dlst", dire("a.txt", 0xfffffff0u, 0x20)))},
    };
    for (const Case &c : cases) {
        // Every refusal prints the same text, so the message of the case before must be gone for
        // the check below to mean anything.
        console.clear();
        t_filehandle fh = nullptr;
        ASSERT_EQ(sysfile_openptrsize(const_cast<char *>(c.bytes.data()), c.bytes.size(), 0, &fh), 0);
        EXPECT_EQ(xpcoll_opensysfile("crafted", fourcc("kv@c"), fh, 0, 0, nullptr), nullptr) << c.why;
        EXPECT_TRUE(console.contains("crafted: error -1 making directory")) << c.why;
        sysfile_close(fh);  // the opener leaves the handle to its caller
    }
    // The same from disk, through the file opener.
    tree.write("bad.kvf", cases[9].bytes);
    console.clear();
    // The bytes on disk are those of the zero-length entry, picked by position: a case inserted
    // ahead of it in the table changes what is tested here.
    EXPECT_EQ(xpcoll_open("bad.kvf", folder, fourcc("kv@c"), 1, 0, nullptr), nullptr);
    EXPECT_TRUE(console.contains("bad.kvf: error -1 making directory"));
    // A refused collective must not stay registered in the global list.
    EXPECT_EQ(linklist_getsize(xpcoll_list()), 0);
}

TEST_F(ContainerTest, AnEntryWhoseEndPassesThirtyTwoBitsIsRefused)
{
    t_xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("big.kvf", folder, &w), 0);
    // A sparse file that already holds nearly 4 GiB.
    const uint64_t end = 0xfffffff0u;
    ASSERT_EQ(sysfile_seteof(w->fh, end), 0);
    // The rows build on each other and must stay in order. From 0xfffffff0, 32 and 17 bytes pass
    // the 32-bit limit; 15 bytes end exactly at 0xffffffff and are taken. After that even one more
    // byte is refused, and the count stays at 1.
    struct Case {
        size_t size;
        t_kiv_err result;
        long entries;
    } cases[] = {{32, -1, 0}, {17, -1, 0}, {15, 0, 1}, {1, -1, 1}};
    for (const Case &c : cases) {
        t_handle h = sysmem_newhandleclear(c.size);
        EXPECT_EQ(xpcoll_addhandle(w, h, "x.bin", fourcc("TEXT"), 0, 0, 0, 0), c.result) << c.size;
        sysmem_freehandle(h);
        EXPECT_EQ(xpcoll_entrycount(w), c.entries) << c.size;
    }
    t_ptr_size eof = 0;
    sysfile_geteof(w->fh, &eof);
    EXPECT_EQ(eof, end + 15);  // nothing of a refused entry was appended
    object_free(w);            // abandoned: no file is left
    EXPECT_FALSE(path_exists(folder, "big.kvf"));
    // Looks for any file in the folder, not just the final name, so a leftover temporary file of
    // the writer would show up too.
    t_folderstate *state = path_openfolder(folder);
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_foldernextfile(state, nullptr, name, 0), 0) << name;
    path_closefolder(state);
}

TEST_F(ContainerTest, AFailedWriteLeavesTheOlderCollectiveWhole)
{
    ASSERT_TRUE(write_collective(folder, "keep.kvf", {{"old.txt", "old"}}));
    const std::string before = file_bytes("keep.kvf");

    // The finished file cannot be put in place.
    t_xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("keep.kvf", folder, &w), 0);
    t_handle h = sysmem_newhandle(3);
    std::memcpy(*h, "new", 3);
    EXPECT_EQ(xpcoll_addhandle(w, h, "new.txt", fourcc("TEXT"), 0, 0, 0, 0), 0);
    sysmem_freehandle(h);
    ASSERT_NE(w->writetemp, nullptr);
    // The writer fills a temporary file, and xpcoll_endwrite puts it in place of the old one.
    // Unlinking its name leaves the open handle usable, so the failure comes when the file is to
    // be put in place.
    ASSERT_EQ(unlink(tree.path(w->writetemp->s_name).c_str()), 0);
    EXPECT_NE(xpcoll_endwrite(w), 0);
    object_free(w);
    EXPECT_EQ(file_bytes("keep.kvf"), before);

    // A write given up before its end.
    ASSERT_EQ(xpcoll_beginwrite("keep.kvf", folder, &w), 0);
    // Freeing without xpcoll_endwrite gives the write up; the older file was not touched by
    // beginning it.
    object_free(w);
    EXPECT_EQ(file_bytes("keep.kvf"), before);

    // A folder that cannot take the file.
    short gone = make_folder("gone");
    // The path id was obtained while the folder existed, so xpcoll_beginwrite gets an id whose
    // folder is gone and fails on creating the file.
    ASSERT_EQ(rmdir(tree.path("gone").c_str()), 0);
    EXPECT_EQ(xpcoll_beginwrite("x.kvf", gone, &w), -1);
    EXPECT_TRUE(console.contains("x.kvf: can't create file error -1"));
}

TEST_F(ContainerTest, AddingAFileCopiesAllOfItAndPassesACopyErrorOn)
{
    // 10003 bytes are more than read_all's 4096-byte buffer holds, so reading back takes several
    // calls (4096, 4096, 1811). The different tail shows that the end arrived.
    tree.write("source.txt", std::string(10000, 'q') + "end");
    t_xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("files.kvf", folder, &w), 0);
    t_filehandle src = nullptr;
    ASSERT_EQ(path_opensysfile("source.txt", folder, &src, READ_PERM), 0);
    sysfile_setpos(src, SYSFILE_FROMSTART, 500);  // the whole file is copied anyway
    EXPECT_EQ(xpcoll_addfilehandle(w, "source.txt", src, fourcc("TEXT"), 42, 0), 0);
    sysfile_close(src);
    // A handle that cannot be read: an error and no entry.
    ASSERT_EQ(path_opensysfile("source.txt", folder, &src, WRITE_PERM), 0);
    EXPECT_NE(xpcoll_addfilehandle(w, "unreadable.txt", src, fourcc("TEXT"), 0, 0), 0);
    sysfile_close(src);
    EXPECT_EQ(xpcoll_entrycount(w), 1);
    ASSERT_EQ(xpcoll_endwrite(w), 0);
    object_free(w);

    t_xpcoll *x = xpcoll_open("files.kvf", folder, fourcc("kv@c"), 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(xpcoll_entrycount(x), 1);
    EXPECT_EQ(xpcoll_entryatindex(x, 0)->moddate, 42u);
    xpcoll_reference(x);
    t_filehandle fh = nullptr;
    ASSERT_EQ(xpcoll_openfile("source.txt", x->vol, &fh, READ_PERM), 0);
    EXPECT_EQ(read_all(fh), std::string(10000, 'q') + "end");
    xpcoll_dereference(x);
}

TEST_F(ContainerTest, TheDebugSwitchTracesTheDirectory)
{
    ASSERT_TRUE(write_collective(folder, "trace.kvf", {{"a.txt", "abc", "TEXT", XPCENTRY_FLAG_LOAD, 0}}));
    // Switched on before the open, because the trace is made while the directory is being read.
    xpcoll_setdebug(1);
    t_xpcoll *x = xpcoll_open("trace.kvf", folder, fourcc("kv@c"), 0, 0, nullptr);
    ASSERT_NE(x, nullptr);
    char first[256];
    // The line holds the address of x, so it can only be built after the open. The directory
    // starts at 16 header bytes plus 3 data bytes, which is 19.
    snprintf(first, sizeof first, "xpcoll %lx (trace.kvf) reading directory: starts at offset 19\n",
             reinterpret_cast<unsigned long>(x));
    for (const char *line : {static_cast<const char *>(first), "--- chunk type dire:\n", "  filetype: TEXT\n", "  filename: a.txt\n",
                             "  size: 3\n", "  offset: 16\n", "  item flags: 1\n", "  file mod date is zero\n",
                             "-------\n"})
        EXPECT_TRUE(logged(line)) << line;
    EXPECT_FALSE(logged("  version: 0\n"));  // zero versions are not traced
    // The switch belongs to no single collective, so it is turned off again for whatever runs
    // next.
    xpcoll_setdebug(0);
}
