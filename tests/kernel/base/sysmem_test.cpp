// Memory blocks and handles: the header layout, the refusal of foreign
// pointers, resizing that always moves, and handle text appends.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/unexported.h"
#include "kiv/sysmem.h"
#include "tests/support/syslog_capture.h"

namespace {

uint64_t header_word(void *ptr, int index)
{
    return reinterpret_cast<uint64_t *>(static_cast<char *>(ptr) - 16)[index];
}

TEST(Sysmem, BlockCarriesSizeAndMagicAndIsAligned)
{
    t_ptr p = sysmem_newptr(37);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header_word(p, 0), 37u);
    EXPECT_EQ(header_word(p, 1), SYSMEM_MAGIC);
    EXPECT_EQ(sysmem_ptrsize(p), 37u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    sysmem_freeptr(p);
    EXPECT_EQ(sysmem_ptrsize(nullptr), 0u);
}

TEST(Sysmem, ZeroSizeAndNullAreQuiet)
{
    kivtest::SyslogCapture log;
    EXPECT_EQ(sysmem_newptr(0), nullptr);
    EXPECT_EQ(sysmem_newptrclear(0), nullptr);
    sysmem_freeptr(nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Sysmem, ForeignPointerIsRefusedAndLeaked)
{
    kivtest::SyslogCapture log;
    // A block from the C library: 32 bytes of zeros in front of the pointer
    // so the check reads memory we own.
    char *raw = static_cast<char *>(std::calloc(1, 64));
    char *foreign = raw + 32;
    sysmem_freeptr(foreign);
    char expected[64];
    std::snprintf(expected, sizeof expected, "sysmem_freeptr: trying to free bad ptr %p\n",
                  static_cast<void *>(foreign));
    EXPECT_TRUE(log.contains(expected));
    std::free(raw);  // still ours: it was not released
}

TEST(Sysmem, ResizeAlwaysMovesAndKeepsTheSmallerPrefix)
{
    t_ptr p = sysmem_newptr(10);
    std::memcpy(p, "0123456789", 10);
    t_ptr grown = sysmem_resizeptrclear(p, 20);
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, p);
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(grown[i], 0) << i;
    t_ptr shrunk = sysmem_resizeptr(grown, 4);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(sysmem_ptrsize(shrunk), 4u);
    EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
    EXPECT_EQ(sysmem_resizeptr(shrunk, 0), nullptr);  // released, no message

    t_ptr fresh = sysmem_resizeptr(nullptr, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(sysmem_ptrsize(fresh), 8u);
    sysmem_freeptr(fresh);
}

TEST(Sysmem, AllocationFailureIsLoggedAndResizeStillReleases)
{
    kivtest::SyslogCapture log;
    sysmem_test_failnth(1);
    EXPECT_EQ(sysmem_newptr(100), nullptr);
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 100!\n"));

    log.clear();
    t_ptr p = sysmem_newptr(16);
    sysmem_test_failnth(1);
    // The old block is released even though the new one could not be had
    // (ASan would report the leak otherwise).
    EXPECT_EQ(sysmem_resizeptr(p, 32), nullptr);
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 32!\n"));
    sysmem_test_failnth(0);
}

TEST(Sysmem, GrowingKeepsThePrefixAndOnFailureTheOldBlock)
{
    // Small and large blocks (a large one has a mapping of its own), up and
    // down, in and out of an arena: the prefix is kept, the size and magic
    // are right and the block frees as any other.
    for (bool arena : {false, true}) {
        if (arena)
            sysmem_arena_begin();
        for (t_ptr_size from : {t_ptr_size{48}, t_ptr_size{40} << 20}) {
            t_ptr p = sysmem_newptr(from);
            ASSERT_NE(p, nullptr);
            std::memset(p, 'a', 16);
            std::memset(p + from - 16, 'z', 16);
            for (t_ptr_size to : {from * 3, from - 8}) {
                t_ptr q = sysmem_growptr(p, to);
                ASSERT_NE(q, nullptr) << from << " to " << to;
                EXPECT_EQ(header_word(q, 1), SYSMEM_MAGIC);
                EXPECT_EQ(sysmem_ptrsize(q), to);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
                EXPECT_EQ(std::string(q, 16), std::string(16, 'a'));
                if (to > from) {
                    EXPECT_EQ(std::string(q + from - 16, 16), std::string(16, 'z'));
                }
                q[to - 1] = 'e';  // all of it is the caller's
                p = q;
            }
            sysmem_freeptr(p);
        }
        if (arena)
            sysmem_arena_end();
    }

    // Refused: the old block is kept whole and still the caller's.
    kivtest::SyslogCapture log;
    t_ptr p = sysmem_newptr(16);
    std::memcpy(p, "0123456789abcdef", 16);
    sysmem_test_failnth(1);
    EXPECT_EQ(sysmem_growptr(p, 64), nullptr);
    sysmem_test_failnth(0);
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 64!\n"));
    EXPECT_EQ(header_word(p, 1), SYSMEM_MAGIC);
    EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
    EXPECT_EQ(sysmem_growptr(p, 0), nullptr);
    EXPECT_EQ(sysmem_growptr(nullptr, 8), nullptr);
    EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
    sysmem_freeptr(p);
}

TEST(Sysmem, CopyAllowsOverlap)
{
    char text[] = "abcdef";
    sysmem_copyptr(text, text + 2, 4);
    EXPECT_STREQ(text, "ababcd");
}

TEST(Sysmem, Getbytes16IsAlignedWithoutHeader)
{
    t_ptr p = getbytes16(40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    freebytes16(p);
}

std::string handle_bytes(t_handle h)
{
    return std::string(*h, sysmem_handlesize(h));
}

TEST(SysmemHandle, AppendTextKeepsExactlyOneTerminator)
{
    struct Case {
        std::string initial;
        std::string expected;
    };
    const Case cases[] = {
        {std::string("abc\0", 4), std::string("abcdef\0", 7)},
        {"abc", std::string("abcdef\0", 7)},
        {"", std::string("def\0", 4)},
    };
    for (const Case &c : cases) {
        t_handle h = sysmem_newhandle(c.initial.size());
        ASSERT_NE(h, nullptr);
        if (!c.initial.empty())
            std::memcpy(*h, c.initial.data(), c.initial.size());
        EXPECT_EQ(sysmem_appendtextptrtohand("def", h), 0);
        EXPECT_EQ(handle_bytes(h), c.expected) << c.initial;
        sysmem_freehandle(h);
    }
    EXPECT_EQ(sysmem_appendtextptrtohand(nullptr, nullptr), -1);
}

TEST(SysmemHandle, NullTerminate)
{
    t_handle h = sysmem_newhandle(0);
    EXPECT_EQ(sysmem_nullterminatehandle(h), 0);
    EXPECT_EQ(handle_bytes(h), std::string("\0", 1));
    EXPECT_EQ(sysmem_nullterminatehandle(h), 0);
    EXPECT_EQ(sysmem_handlesize(h), 1u);
    sysmem_freehandle(h);
    EXPECT_EQ(sysmem_nullterminatehandle(nullptr), -1);
}

TEST(SysmemHandle, NullTerminateReportsFailedGrowth)
{
    t_handle h = sysmem_newhandle(3);
    std::memcpy(*h, "abc", 3);
    sysmem_test_failnth(1);
    EXPECT_EQ(sysmem_nullterminatehandle(h), -1);
    sysmem_test_failnth(0);
    EXPECT_EQ(handle_bytes(h), "abc");
    sysmem_freehandle(h);
}

TEST(SysmemHandle, LockStateAndClear)
{
    t_handle h = sysmem_newhandleclear(12);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(handle_bytes(h), std::string(12, '\0'));
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0x80);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);
    sysmem_freehandle(h);
}

TEST(SysmemHandle, PtrAndHandAndBeforeHand)
{
    t_handle h = sysmem_newhandle(0);
    EXPECT_EQ(sysmem_ptrandhand(const_cast<char *>("cd"), h, 2), 0);
    EXPECT_EQ(sysmem_ptrbeforehand(const_cast<char *>("ab"), h, 2), 0);
    EXPECT_EQ(sysmem_ptrandhand(const_cast<char *>("ef"), h, 2), 0);
    EXPECT_EQ(handle_bytes(h), "abcdef");
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0);  // left unlocked
    EXPECT_EQ(sysmem_ptrandhand(const_cast<char *>("x"), h, 0), -1);
    EXPECT_EQ(sysmem_ptrandhand(nullptr, h, 1), -1);
    EXPECT_EQ(sysmem_ptrbeforehand(const_cast<char *>("x"), nullptr, 1), -1);
    sysmem_freehandle(h);
}

TEST(SysmemHandle, FailedGrowthKeepsContents)
{
    t_handle h = sysmem_newhandle(2);
    std::memcpy(*h, "ab", 2);
    sysmem_test_failnth(1);
    EXPECT_NE(sysmem_ptrandhand(const_cast<char *>("cd"), h, 2), 0);
    sysmem_test_failnth(0);
    EXPECT_EQ(handle_bytes(h), "ab");
    sysmem_freehandle(h);
}

// Sanitizer builds take every block from the heap, so that misuse is caught.
bool arenas_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Blocks made in a thread's arena behave as any block: header, size,
// resizing, refusal of a second free, freeing on another thread; and the
// arena's chunks all go back once their blocks are freed, whichever thread
// frees the last one and whether that comes before or after the arena ends.
// Frees every second one on another thread, then the rest on this one.
template <typename T>
void free_across_threads(const std::vector<T> &items, void (*release)(void *) noexcept)
{
    std::thread other([&] {
        for (size_t i = 0; i < items.size(); i += 2)
            release(items[i]);
    });
    other.join();
    for (size_t i = 1; i < items.size(); i += 2)
        release(items[i]);
}

TEST(SysmemArena, BlocksBehaveAsHeapBlocksAndChunksAreGivenBack)
{
    int64_t before = sysmem_test_arenachunks();
    std::vector<t_ptr> blocks;
    sysmem_arena_begin();
    sysmem_arena_begin();  // nested: the inner end keeps the arena open
    for (int i = 0; i < 20000; ++i) {
        t_ptr_size size = 1 + static_cast<t_ptr_size>(i * 37 % 3000);  // some too large for the arena
        t_ptr p = sysmem_newptr(size);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(header_word(p, 1), SYSMEM_MAGIC);
        ASSERT_EQ(sysmem_ptrsize(p), size);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, i & 0xff, size);
        blocks.push_back(p);
    }
    sysmem_arena_end();
    t_ptr grown = sysmem_resizeptr(blocks[5], 100);  // made in the arena, still open
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(sysmem_ptrsize(grown), 100u);
    EXPECT_EQ(static_cast<unsigned char>(grown[0]), 5u);
    blocks[5] = grown;
    sysmem_arena_end();
    if (arenas_in_use()) {
        EXPECT_GT(sysmem_test_arenachunks(), before);
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(blocks[i][0]), i == 5 ? 5u : (i & 0xff)) << i;
    if (arenas_in_use()) {
        // A second free is refused (a heap block's would be reading freed
        // memory, which the sanitizer rightly stops).
        kivtest::SyslogCapture log;
        sysmem_freeptr(blocks[1]);
        sysmem_freeptr(blocks[1]);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("sysmem_freeptr: trying to free bad ptr"), std::string::npos);
        blocks[1] = nullptr;
    }
    free_across_threads(blocks, sysmem_freeptr);
    EXPECT_EQ(sysmem_test_arenachunks(), before);
}

// Records without a header, in an arena and out of one, among blocks: each
// is aligned and its own, may be freed on another thread, and the arena's
// chunks go back once the last record and block in them are freed. The
// test failure hook fails a record as it fails a block.
TEST(SysmemArena, RecordsLiveBesideBlocksAndTheirChunksAreGivenBack)
{
    // Runs the step inside an arena, then outside one.
    auto in_and_out_of_arena = [](auto step) {
        sysmem_arena_begin();
        step();
        sysmem_arena_end();
        step();
    };
    int64_t before = sysmem_test_arenachunks();
    std::vector<unsigned char *> records;
    std::vector<t_ptr> blocks;
    in_and_out_of_arena([&] {
        for (int i = 0; i < 6000; ++i) {
            auto *r = static_cast<unsigned char *>(sysmem_record_new(40));
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
            std::memset(r, i & 0xff, 40);
            records.push_back(r);
            blocks.push_back(sysmem_newptr(24));
            ASSERT_NE(blocks.back(), nullptr);
            std::memset(blocks.back(), ~i & 0xff, 24);
        }
    });
    if (arenas_in_use()) {
        EXPECT_GT(sysmem_test_arenachunks(), before);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i][0], i % 6000 & 0xff) << i;
        ASSERT_EQ(records[i][39], i % 6000 & 0xff) << i;
        ASSERT_EQ(static_cast<unsigned char>(blocks[i][23]), ~(i % 6000) & 0xff) << i;
    }
    free_across_threads(records, sysmem_record_free);
    for (t_ptr b : blocks)
        sysmem_freeptr(b);
    EXPECT_EQ(sysmem_test_arenachunks(), before);
    sysmem_record_free(nullptr);

    kivtest::SyslogCapture log;
    in_and_out_of_arena([] {
        sysmem_test_failnth(1);
        EXPECT_EQ(sysmem_record_new(40), nullptr);
        EXPECT_EQ(sysmem_test_failpending(), 0);
    });
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 40!\n"));
}

// Whether the process's resident size grows only by the memory it touches:
// ThreadSanitizer makes shadow and meta pages of its own for every page
// touched, so its builds still run the arena but check no resident size.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentIsOurs = false;
#else
constexpr bool kResidentIsOurs = true;
#endif

// Resident memory of the process, in KB.
long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Room reserved on one thread is made present there, is not reserved twice,
// and holds the blocks another thread's arena makes next: filling it adds
// no more than the part of a slab already open that was never handed out.
TEST(SysmemArena, ReservedRoomIsMadeOnceAndHoldsTheNextBlocks)
{
    if (!arenas_in_use())
        GTEST_SKIP() << "sanitizer builds use no arenas";
    std::thread([] { sysmem_arena_reserve(size_t{8} << 20); }).join();
    long reserved = resident_kb();
    std::thread([] { sysmem_arena_reserve(size_t{8} << 20); }).join();
    if (kResidentIsOurs) {
        EXPECT_LT(resident_kb() - reserved, 512) << "room there already: nothing more made";
    }
    std::vector<t_ptr> blocks;
    sysmem_arena_begin();
    for (int i = 0; i < 3000; ++i) {  // about 6 MB
        t_ptr p = sysmem_newptr(2000);
        ASSERT_NE(p, nullptr);
        std::memset(p, i & 0xff, 2000);
        blocks.push_back(p);
    }
    sysmem_arena_end();
    if (kResidentIsOurs) {
        EXPECT_LT(resident_kb() - reserved, 2560) << "the blocks went to the reserved room";
    }
    for (t_ptr p : blocks)
        sysmem_freeptr(p);
}

// Preparing makes no more than it is asked for present, and the blocks an
// arena makes next land in that room (present already, made now or by an
// earlier test in the same process), cleared as the call asks.
TEST(SysmemArena, PreparedRoomIsBoundedAndHoldsTheNextClearedBlocks)
{
    if (!arenas_in_use())
        GTEST_SKIP() << "sanitizer builds use no arenas";
    sysmem_arena_begin();
    t_ptr first = sysmem_newptr(16);  // a slab is open
    ASSERT_NE(first, nullptr);
    long before = resident_kb();
    sysmem_arena_prepare(size_t{4} << 16);
    long prepared = resident_kb() - before;
    if (kResidentIsOurs) {
        EXPECT_LE(prepared, 512) << "no more than asked for (the open slab holds 2 MB)";
    }
    std::vector<t_ptr> blocks;
    for (int i = 0; i < 100; ++i) {  // about 200 KB
        t_ptr p = sysmem_newptrclear(2000);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(std::all_of(p, p + 2000, [](char c) { return c == 0; }));
        blocks.push_back(p);
    }
    sysmem_arena_end();
    if (kResidentIsOurs) {
        EXPECT_LT(resident_kb() - before - prepared, 96) << "the blocks went to the prepared room";
    }
    for (t_ptr p : blocks)
        sysmem_freeptr(p);
    sysmem_freeptr(first);
}

// A load's room in the heap is made present up to a bound however much is
// asked, goes back to the heap, and holds the blocks the thread makes next:
// writing them makes next to nothing more resident. (A heap that handed
// the room back to the system when it was freed, or a range cut short,
// would have the blocks fault in afresh.)
TEST(SysmemHeap, PreparedRoomIsBoundedAndHoldsTheNextBlocks)
{
    if (!arenas_in_use() || !kResidentIsOurs)
        GTEST_SKIP() << "a sanitizer's allocator stands in for the heap";
    long before = resident_kb();
    sysmem_heap_prepare(size_t{1} << 30);
    long prepared = resident_kb() - before;
    EXPECT_LE(prepared, 16 * 1024 + 256) << "no more than one load is ever given";
    std::vector<t_ptr> blocks;
    for (int i = 0; i < 96; ++i) {  // 12 MB
        t_ptr p = sysmem_newptr(size_t{128} << 10);
        ASSERT_NE(p, nullptr);
        std::memset(p, i, size_t{128} << 10);
        blocks.push_back(p);
    }
    EXPECT_LT(resident_kb() - before - prepared, 1024) << "the blocks went to the prepared room";
    for (t_ptr p : blocks)
        sysmem_freeptr(p);
}

// Chunks come back whole (slabs of them included) and are handed out again
// to later arenas: blocks of one round never overlap those of another that
// is still alive.
TEST(SysmemArena, ChunksGivenBackAreUsedAgain)
{
    int64_t before = sysmem_test_arenachunks();
    std::vector<t_ptr> kept;
    for (int round = 0; round < 3; ++round) {
        std::vector<t_ptr> blocks;
        sysmem_arena_begin();
        for (int i = 0; i < 3000; ++i) {  // about 6 MB: several slabs
            t_ptr p = sysmem_newptr(2000);
            ASSERT_NE(p, nullptr);
            std::memset(p, (round * 7 + i) & 0xff, 2000);
            blocks.push_back(p);
        }
        sysmem_arena_end();
        kept.push_back(blocks[1500]);  // outlives its round
        blocks[1500] = nullptr;
        std::thread other([&] {
            for (size_t i = blocks.size(); i-- > 0;) {
                ASSERT_TRUE(!blocks[i] || blocks[i][1999] == static_cast<char>((round * 7 + i) & 0xff)) << i;
                sysmem_freeptr(blocks[i]);
            }
        });
        other.join();
    }
    for (size_t r = 0; r < kept.size(); ++r) {
        EXPECT_EQ(kept[r][0], static_cast<char>((r * 7 + 1500) & 0xff));
        sysmem_freeptr(kept[r]);
    }
    EXPECT_EQ(sysmem_test_arenachunks(), before);
}

// Whether the page holding p is resident (an unmapped page is not).
bool page_resident(const void *p)
{
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char v = 0;
    if (mincore(reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(p) & ~(page - 1)), page, &v) != 0)
        return false;
    return (v & 1) != 0;
}

// A slab emptied while a reader releases goes back to the system; other
// slabs keep their pages for the next reader. A block that outlives the
// rest keeps its chunk and its bytes, and chunks handed out again are
// whole, cleared blocks zero.
TEST(SysmemArena, SlabsEmptiedWhileReleasingLeaveTheProcess)
{
    for (bool releasing : {false, true, false}) {
        std::vector<t_ptr> blocks;
        sysmem_arena_begin();
        for (int i = 0; i < 3000; ++i) {  // about 6 MB: several slabs
            t_ptr p = sysmem_newptrclear(2000);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(std::count(p, p + 2000, 0), 2000) << releasing << " " << i;
            std::memset(p, i & 0xff, 2000);
            blocks.push_back(p);
        }
        sysmem_arena_end();
        t_ptr kept = blocks[1500];
        blocks[1500] = nullptr;
        const t_ptr probe = blocks.back();  // in a slab of this round's alone
        if (releasing)
            sysmem_arena_release_begin();
        for (t_ptr p : blocks)
            sysmem_freeptr(p);
        if (releasing)
            sysmem_arena_release_end();
        if (arenas_in_use() && kResidentIsOurs) {
            EXPECT_EQ(page_resident(probe), !releasing) << releasing;
        }
        EXPECT_EQ(static_cast<unsigned char>(kept[1999]), 1500u & 0xff);
        sysmem_freeptr(kept);
    }
}

// An arena that ends early leaves its chunk's pages past the last block to
// the system: the chunk was made present whole when handed out. Its blocks
// keep their bytes, and a later arena's cleared blocks are zero.
TEST(SysmemArena, AnArenaEndedEarlyGivesBackTheRestOfItsChunk)
{
    if (!arenas_in_use() || !kResidentIsOurs)
        GTEST_SKIP() << "sanitizer builds use no arenas, or make pages of their own";
    for (int round = 0; round < 2; ++round) {
        sysmem_arena_begin();
        t_ptr first = sysmem_newptrclear(100);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(std::count(first, first + 100, 0), 100);
        std::memset(first, 0x5a, 100);
        const uintptr_t chunk = reinterpret_cast<uintptr_t>(first) & ~uintptr_t{0xffff};
        const auto *tail = reinterpret_cast<const char *>(chunk + 0xf000);  // the chunk's last page
        const bool made = page_resident(tail);
        sysmem_arena_end();
        if (made) {
            EXPECT_FALSE(page_resident(tail)) << round;
        }
        EXPECT_TRUE(page_resident(first));
        EXPECT_EQ(std::count(first, first + 100, 0x5a), 100);
        sysmem_freeptr(first);
    }
}

// Cleared blocks read as zeros whether their chunk is new or was used
// before: a chunk given back and handed out again holds old bytes.
TEST(SysmemArena, ClearedBlocksAreZeroInUsedChunksToo)
{
    for (int round = 0; round < 3; ++round) {
        std::vector<t_ptr> blocks;
        sysmem_arena_begin();
        for (int i = 0; i < 1500; ++i) {  // about 3 MB: a slab and more
            t_ptr p = sysmem_newptrclear(1 + i % 2000);
            ASSERT_NE(p, nullptr);
            const t_ptr_size size = sysmem_ptrsize(p);
            ASSERT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size)) << round << " " << i;
            std::memset(p, 0xa5, size);
            blocks.push_back(p);
        }
        sysmem_arena_end();
        for (t_ptr p : blocks)
            sysmem_freeptr(p);
    }
}

}  // namespace
