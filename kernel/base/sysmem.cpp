// Memory blocks and handles. This is the lowest layer of the kernel: it calls
// nothing of the kernel but cpost, so it can report trouble while the console
// is not running or is itself short of memory.
#include "kiv/sysmem.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

#include "kernel/base/sysmem_internal.h"
#include "kernel/unexported.h"
#include "kiv/syslog.h"

namespace {

constexpr size_t kHeader = 16;
constexpr uint8_t kLockBit = 0x80;
constexpr const char *kNewptrFailed = "sysmem_newptr: unable to allocate block of size %d!\n";

struct SysmemState {
    std::atomic<char> pagealign{0};          // stored only, never read back
    std::atomic<int64_t> failcountdown{0};   // test-only failure hook
    std::atomic<int64_t> arenachunks{0};     // arena chunks not yet given back; any thread
};

SysmemState s_sysmem;

// The heap's policy, set when the kernel starts. A real-time program keeps the memory it had: freed memory is not
// handed back to the system (to be faulted in again, page by page, on the
// audio thread or while the next document loads), large blocks come from
// the heap rather than fresh mappings, and freed small blocks go straight
// back into the heap instead of piling up in glibc's fast bins, whose
// consolidation made freeing a large document many times slower than
// reading it.
constexpr int kTrimThreshold = 256 << 20;
constexpr int kTopPad = 16 << 20;
constexpr int kMmapThreshold = 32 << 20;
constexpr uintptr_t kPageBytes = 4096;  // the smallest page size

// Pages made present at once, not one fault at a time (an older kernel
// refuses, and they then fault as before). Making pages present holds the
// process's map lock for the whole call, and a thread mapping a library
// meanwhile (the start-up's helper) waits that long: a chunk taken in the
// ordinary way is made present alone (four chunks a call, 256 KB, made the
// start-up about 0.1 ms slower than a call per chunk).
void pages_make_present(void *at, size_t length)
{
#ifdef MADV_POPULATE_WRITE
    madvise(at, length, MADV_POPULATE_WRITE);
#else
    (void)at;
    (void)length;
#endif
}

// A block of at least kMmapThreshold bytes gets a fresh mapping of its own,
// unmapped again when freed, so every page of it costs a fault when first
// written, however often a block that size was made before; smaller blocks
// reuse heap pages already present. Here a fault costs tens of microseconds,
// and filling a 64 MB block page by page took about half a second: a box
// text that long passes through several such blocks while it loads, and
// cost many times as much per byte as a 16 MB one. Large pages cut the
// faults 512-fold. Only the pages wholly inside the block are advised.
void pages_advise_large(void *block, size_t size)
{
#ifdef MADV_HUGEPAGE
    if (!block || size < static_cast<size_t>(kMmapThreshold))
        return;
    auto start = (reinterpret_cast<uintptr_t>(block) + kPageBytes - 1) & ~(kPageBytes - 1);
    auto end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPageBytes - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// The part of the heap a kernel's start (or a document's load) is about to
// use, made present in one call: a fresh page costs a fault the first time
// a block on it is written, and on a virtual machine with shadow page
// tables that fault costs about twice what making the page present in a
// batch and then writing it does (the program's start took 110 fewer faults
// and about 0.9 ms less). A block as large as that part is taken from the
// heap's top, made present and given back at once: it goes back into the
// top, and the next blocks are cut from the same pages. Only memory the
// heap handed us is touched; a block that came from elsewhere than the top
// only costs the call its time.
constexpr size_t kHeapReady = 512 << 10;

void heap_make_ready(size_t bytes)
{
    void *volatile block = std::malloc(bytes);  // volatile: the pair must not be optimised away
    if (!block)
        return;
    auto start = (reinterpret_cast<uintptr_t>(block) + kPageBytes - 1) & ~(kPageBytes - 1);
    auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPageBytes - 1);
    if (end > start)
        pages_make_present(reinterpret_cast<void *>(start), end - start);
    std::free(block);
}

}  // namespace

bool sysmem_setpolicy(void)
{
    bool ok = mallopt(M_MXFAST, 0) != 0;
    ok = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) != 0 && ok;
    ok = mallopt(M_TOP_PAD, kTopPad) != 0 && ok;
    ok = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) != 0 && ok;
    heap_make_ready(kHeapReady);
    return ok;
}

namespace {

// The most made present for one load. A larger load's other pages fault as
// they are first written, as they always did: the call holds the process's
// map lock throughout (16 MB held it about 7 ms), and a block past the
// mapping threshold would be a mapping of its own, made present and
// unmapped again for nothing.
constexpr size_t kHeapPrepareMost = 16 << 20;
static_assert(kHeapPrepareMost < static_cast<size_t>(kMmapThreshold), "the block must come from the heap");

}  // namespace

void sysmem_heap_prepare(size_t bytes) noexcept
{
    heap_make_ready(std::min(bytes, kHeapPrepareMost));
}

namespace {

// True when the test hook says this allocation must fail.
bool sysmem_should_fail()
{
    int64_t n = s_sysmem.failcountdown.load(std::memory_order_relaxed);
    while (n > 0) {
        if (s_sysmem.failcountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 1;
    }
    return false;
}

void *heap_alloc(size_t bytes)
{
    return sysmem_should_fail() ? nullptr : std::malloc(bytes);
}

// ---- Bulk arenas ---------------------------------------------------------------
//
// Reading a large document makes millions of small blocks, one after the
// other, most of which live exactly as long as the document. Between
// sysmem_arena_begin and sysmem_arena_end a thread takes its small blocks
// from chunks of its own by bumping a pointer, instead of asking the heap
// for each (the heap's search cost a quarter of the reading time); the
// blocks lie one after the other as the heap's would, so walking the
// document later reads memory in order. A freed block's room is not used
// again: a chunk goes back to the heap when its last block is freed and
// its thread has moved on to another chunk. So a chunk holds no more than
// what the document it was made for once took. Sanitizer builds never use
// arenas, so that every misuse of a block is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define KIV_SYSMEM_ARENAS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_SYSMEM_ARENAS 0
#endif
#endif
#ifndef KIV_SYSMEM_ARENAS
#define KIV_SYSMEM_ARENAS 1
#endif

constexpr unsigned kChunkShift = 16;                    // 64 KB, aligned to their size
constexpr size_t kChunkBytes = size_t{1} << kChunkShift;
constexpr size_t kArenaMaxBlock = 2048;                 // larger blocks come from the heap
constexpr int64_t kOwnerShare = int64_t{1} << 40;       // the bumping thread's hold on its chunk

// At the start of each chunk. balance is kOwnerShare less the frees while
// the thread still bumps in the chunk; when it moves on it adds the blocks
// it made less kOwnerShare, and from then on the balance is the number of
// live blocks: whoever brings it to zero gives the chunk back.
struct alignas(16) ArenaChunk {
    std::atomic<int64_t> balance;
    int64_t made;
    bool fromheap;   // made by the heap (no slab could be had), not cut from a slab
    bool zeroed;     // never handed out before, straight from a fresh mapping: its
                     // blocks are zero already and need no clearing
};

// ---- Slabs ------------------------------------------------------------------------
//
// Chunks are cut from slabs of 2 MB, mapped on a 2 MB boundary (a chunk
// finds its slab by its address). A chunk's pages are made present in one
// call when the chunk is first handed out: reading a large document then
// costs a call per chunk where it cost a page fault per 4 KB (a fault
// costs microseconds, and the faults were near half of a first read),
// while a run that fills only part of a slab (the program's start-up)
// pays for no page it does not use: making a whole slab present cost the
// start-up as much as all the pages it used. (A slab is not asked to be one
// large page: on a virtual machine that hands free 2 MB blocks back to its
// host, the first touch of such a page cost 5 to 12 ms in a start after a
// pause, far more than the small pages it replaced.) Chunks given back to a slab still in use
// are handed out again first, lowest address first. A slab whose chunks
// are all back is kept for the next reader, as the heap keeps freed memory
// (up to the heap's trim threshold); beyond that it goes back to the
// system. Process-wide, under one mutex (the pool's fields are changed
// only under it): a chunk is taken or given back once per 64 KB of
// blocks. When no slab can be mapped, chunks come from the heap.
constexpr size_t kSlabBytes = size_t{2} << 20;
constexpr unsigned kSlabChunks = kSlabBytes / kChunkBytes;
static_assert(kSlabChunks <= 32, "a slab's free chunks fit one word");

struct Slab {
    char *base;
    uint32_t free;    // a bit per chunk given out and back, or never given out
    uint32_t present; // a bit per chunk whose pages were made present
    Slab *prev;       // the list of slabs with free chunks
    Slab *next;
    bool listed;
    uint32_t used = 0; // a bit per chunk ever handed out (the others still hold the mapping's zeros)
};

constexpr size_t kSpareSlabs = static_cast<size_t>(kTrimThreshold) / kSlabBytes;

struct SlabPool {
    // Above zero while a reader frees a document's records as it goes
    // (sysmem_arena_release_begin); any thread.
    std::atomic<int> releasing{0};
    std::mutex lock;
    std::unordered_map<uintptr_t, Slab *> slabs;  // by base address
    Slab *open = nullptr;                          // slabs with free chunks
    Slab *spare = nullptr;                         // unused slabs kept mapped, through next
    size_t sparecount = 0;
};

SlabPool &slab_pool()
{
    static SlabPool *pool = new SlabPool;  // never destroyed: chunks may be freed during exit
    return *pool;
}

constexpr uint32_t kSlabAllFree = kSlabChunks == 32 ? ~uint32_t{0} : (uint32_t{1} << kSlabChunks) - 1;

char *slab_map()
{
    void *raw = mmap(nullptr, kSlabBytes * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    uintptr_t end = start + kSlabBytes * 2;
    if (end > aligned + kSlabBytes)
        munmap(reinterpret_cast<void *>(aligned + kSlabBytes), end - aligned - kSlabBytes);
    return reinterpret_cast<char *>(aligned);
}

void slab_list(SlabPool &pool, Slab *s)
{
    s->prev = nullptr;
    s->next = pool.open;
    if (pool.open)
        pool.open->prev = s;
    pool.open = s;
    s->listed = true;
}

void slab_unlist(SlabPool &pool, Slab *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        pool.open = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->listed = false;
}

// Records a new slab under its base address; false when the table cannot
// grow. The table's nodes come from operator new, which may throw, and the
// memory family's callers are noexcept.
bool slab_record(SlabPool &pool, char *base, Slab *s)
{
    try {
        return pool.slabs.emplace(reinterpret_cast<uintptr_t>(base), s).second;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// A chunk's memory from a slab, or null when none can be mapped; zeroed
// tells a chunk never handed out before.
void *slab_take(bool *zeroed)
{
    SlabPool &pool = slab_pool();
    char *chunk = nullptr;
    bool populate = false;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        Slab *s = pool.open;
        if (!s && pool.spare) {
            s = pool.spare;
            pool.spare = s->next;
            --pool.sparecount;
            slab_list(pool, s);
        }
        if (!s) {
            char *base = slab_map();
            if (!base)
                return nullptr;
            s = new (std::nothrow) Slab{base, kSlabAllFree, 0, nullptr, nullptr, false, 0};
            if (s && !slab_record(pool, base, s)) {
                delete s;
                s = nullptr;
            }
            if (!s) {
                munmap(base, kSlabBytes);
                return nullptr;
            }
            slab_list(pool, s);
        }
        unsigned i = static_cast<unsigned>(__builtin_ctz(s->free));
        uint32_t bit = uint32_t{1} << i;
        s->free &= ~bit;
        *zeroed = !(s->used & bit);
        s->used |= bit;
        if (!s->free)
            slab_unlist(pool, s);
        populate = !(s->present & bit);
        s->present |= bit;
        chunk = s->base + i * kChunkBytes;
    }
    // Outside the lock: another thread wanting a chunk meanwhile need not
    // wait the tens of microseconds this takes.
    if (populate)
        pages_make_present(chunk, kChunkBytes);
    return chunk;
}

void slab_give(void *chunk)
{
    auto address = reinterpret_cast<uintptr_t>(chunk);
    SlabPool &pool = slab_pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    auto it = pool.slabs.find(address & ~(kSlabBytes - 1));
    if (it == pool.slabs.end())
        return;
    Slab *s = it->second;
    s->free |= uint32_t{1} << ((address - reinterpret_cast<uintptr_t>(s->base)) / kChunkBytes);
    if (s->free != kSlabAllFree) {
        if (!s->listed)
            slab_list(pool, s);
        return;
    }
    if (s->listed)
        slab_unlist(pool, s);
    // While a load frees its parsed records as the patch grows, a slab they
    // emptied goes back to the system, so that the records and the patch
    // are never resident whole at once. Whole slabs, not chunks: each call
    // makes every thread of the program drop its cached translations.
    const bool release = pool.releasing.load(std::memory_order_acquire) > 0;
    if (!release && pool.sparecount < kSpareSlabs) {
        s->next = pool.spare;
        pool.spare = s;
        ++pool.sparecount;
        return;
    }
    pool.slabs.erase(it);
    munmap(s->base, kSlabBytes);
    delete s;
}

constexpr size_t kChunkFirst = (sizeof(ArenaChunk) + 15) & ~size_t{15};

// Which chunk-sized pieces of the address space are arena chunks: a bit per
// piece, in leaves made on first use and kept for good. Any thread reads
// them without a lock (every free asks); a bit is set before its chunk
// gives out blocks and cleared before the chunk goes back to the heap.
constexpr unsigned kAddressBits = 48;
constexpr unsigned kLeafBits = 16;
constexpr size_t kLeafWords = (size_t{1} << kLeafBits) / 64;
constexpr size_t kRootSize = size_t{1} << (kAddressBits - kChunkShift - kLeafBits);

struct ArenaMap {
    std::atomic<std::atomic<uint64_t> *> root[kRootSize];
};

ArenaMap s_arenamap;   // zero-initialised: no leaves yet

// The thread's arena: the nesting depth of begin/end and the chunk it
// bumps in. Trivially destructible, so a thread that ends inside an arena
// only leaves its last chunk held (as its blocks would be anyway).
struct ArenaState {
    int depth;
    ArenaChunk *chunk;
    char *next;
    char *end;
};

// Initial-exec: every block made reads it, and the general model costs a
// call into the dynamic loader each time.
thread_local ArenaState t_arena __attribute__((tls_model("initial-exec")));

size_t arena_piece(const void *p) { return reinterpret_cast<uintptr_t>(p) >> kChunkShift; }

// The leaf of the piece when it was made, else null.
[[gnu::always_inline]] inline std::atomic<uint64_t> *arena_leaf_made(size_t piece)
{
    size_t r = piece >> kLeafBits;
    return r < kRootSize ? s_arenamap.root[r].load(std::memory_order_acquire) : nullptr;
}

std::atomic<uint64_t> *arena_leaf(size_t piece, bool make)
{
    size_t r = piece >> kLeafBits;
    if (r >= kRootSize)
        return nullptr;
    std::atomic<uint64_t> *leaf = s_arenamap.root[r].load(std::memory_order_acquire);
    if (leaf || !make)
        return leaf;
    auto *fresh = static_cast<std::atomic<uint64_t> *>(std::calloc(kLeafWords, sizeof(uint64_t)));
    if (!fresh)
        return nullptr;
    if (!s_arenamap.root[r].compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel)) {
        std::free(fresh);
        return leaf;
    }
    return fresh;
}

bool arena_mark(const void *chunk, bool on)
{
    size_t piece = arena_piece(chunk);
    std::atomic<uint64_t> *leaf = arena_leaf(piece, on);
    if (!leaf)
        return false;
    uint64_t bit = uint64_t{1} << (piece & 63);
    std::atomic<uint64_t> &word = leaf[(piece & ((size_t{1} << kLeafBits) - 1)) >> 6];
    if (on)
        word.fetch_or(bit, std::memory_order_release);
    else
        word.fetch_and(~bit, std::memory_order_release);
    return true;
}

// The arena chunk holding the block at p, or null for a heap block. Every
// free asks: inline, without a call for the leaf.
[[gnu::always_inline]] inline ArenaChunk *arena_chunkof(const void *p)
{
    size_t piece = arena_piece(p);
    std::atomic<uint64_t> *leaf = arena_leaf_made(piece);
    if (!leaf)
        return nullptr;
    uint64_t word = leaf[(piece & ((size_t{1} << kLeafBits) - 1)) >> 6].load(std::memory_order_acquire);
    if (!(word & (uint64_t{1} << (piece & 63))))
        return nullptr;
    return reinterpret_cast<ArenaChunk *>(reinterpret_cast<uintptr_t>(p) & ~(kChunkBytes - 1));
}

void arena_giveback(ArenaChunk *c)
{
    arena_mark(c, false);
    bool fromheap = c->fromheap;
    c->~ArenaChunk();
    if (fromheap)
        std::free(c);
    else
        slab_give(c);
    s_sysmem.arenachunks.fetch_sub(1, std::memory_order_relaxed);
}

// Drops one hold on the chunk: a freed block's, or the owner's share
// (as -(made - kOwnerShare)).
void arena_drop(ArenaChunk *c, int64_t amount)
{
    if (c->balance.fetch_sub(amount, std::memory_order_acq_rel) == amount)
        arena_giveback(c);
}

// The thread moves on from its chunk.
void arena_retire()
{
    ArenaChunk *c = t_arena.chunk;
    // A chunk is made present whole when it is handed out, and no block is
    // ever cut from it after this: the pages past its last block go back
    // (a burst that ends early, as each of the start's steps' runs does,
    // left most of its last chunk resident for nothing). A chunk retired
    // because it is full has less than a page left and keeps it.
    if (c && !c->fromheap)
        sysmem_pages_discard(t_arena.next, static_cast<size_t>(t_arena.end - t_arena.next));
    t_arena.chunk = nullptr;
    t_arena.next = t_arena.end = nullptr;
    if (c)
        arena_drop(c, kOwnerShare - c->made);
}

bool arena_refill()
{
    arena_retire();
    bool zeroed = false;
    void *raw = slab_take(&zeroed);
    bool fromheap = !raw;
    if (fromheap)
        raw = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (!raw)
        return false;
    auto *c = new (raw) ArenaChunk{};
    c->balance.store(kOwnerShare, std::memory_order_relaxed);
    c->made = 0;
    c->fromheap = fromheap;
    c->zeroed = zeroed && !fromheap;
    if (!arena_mark(c, true)) {
        c->~ArenaChunk();
        if (fromheap)
            std::free(raw);
        else
            slab_give(raw);
        return false;
    }
    s_sysmem.arenachunks.fetch_add(1, std::memory_order_relaxed);
    t_arena.chunk = c;
    t_arena.next = static_cast<char *>(raw) + kChunkFirst;
    t_arena.end = static_cast<char *>(raw) + kChunkBytes;
    return true;
}

// A size rounded up as the arena cuts its room: whole 16 bytes.
size_t arena_rounded(size_t size) { return (size + 15) & ~size_t{15}; }

size_t arena_bytes(size_t size) { return kHeader + arena_rounded(size); }

// Takes the room from the thread's chunk, which has it.
void *arena_bump(size_t bytes)
{
    void *p = t_arena.next;
    t_arena.next += bytes;
    // The blocks after it are about to be written: ask for their memory
    // now (past the chunk's end this asks for nothing that matters).
    __builtin_prefetch(t_arena.next + 512, 1);
    ++t_arena.chunk->made;
    return p;
}

// Room of bytes from the thread's chunk, a new chunk taken when it has too
// little; null when none can be had.
void *arena_room(size_t bytes)
{
    if (static_cast<size_t>(t_arena.end - t_arena.next) < bytes && !arena_refill())
        return nullptr;
    return arena_bump(bytes);
}

// Room for a block of this data size (header included) from the thread's
// arena, or null when the heap must give it; zeroed tells room that holds
// zeros already.
void *arena_alloc(size_t size, bool *zeroed)
{
    if (!KIV_SYSMEM_ARENAS || !t_arena.depth || size > kArenaMaxBlock)
        return nullptr;
    void *room = arena_room(arena_bytes(size));
    if (room)
        *zeroed = t_arena.chunk->zeroed;
    return room;
}

uint64_t *block_header(void *ptr)
{
    return reinterpret_cast<uint64_t *>(static_cast<char *>(ptr) - kHeader);
}

t_ptr block_start(void *raw, t_ptr_size size, bool clear)
{
    uint64_t *header = static_cast<uint64_t *>(raw);
    header[0] = size;
    header[1] = SYSMEM_MAGIC;
    t_ptr data = static_cast<char *>(raw) + kHeader;
    if (clear)
        std::memset(data, 0, size);
    return data;
}

// Every block the quick way below does not make: a new arena chunk, the
// heap, the test hook, failure.
[[gnu::noinline]] t_ptr block_new_slow(t_ptr_size size, bool clear)
{
    if (size == 0)
        return nullptr;
    void *raw = nullptr;
    bool zeroed = false;
    if (size <= SIZE_MAX - kHeader && !sysmem_should_fail()) {
        raw = arena_alloc(size, &zeroed);
        if (!raw) {
            raw = std::malloc(size + kHeader);
            pages_advise_large(raw, size + kHeader);
        }
    }
    if (!raw) {
        cpost(kNewptrFailed, static_cast<int>(size));
        return nullptr;
    }
    return block_start(raw, size, clear && !zeroed);
}

// The quick way, taken for most blocks while an arena is open: room left
// in the thread's chunk and no test failure pending.
t_ptr block_new(t_ptr_size size, bool clear)
{
    if (KIV_SYSMEM_ARENAS && t_arena.depth && size - 1 < kArenaMaxBlock &&
        s_sysmem.failcountdown.load(std::memory_order_relaxed) <= 0) {
        size_t bytes = arena_bytes(size);
        if (static_cast<size_t>(t_arena.end - t_arena.next) >= bytes)
            return block_start(arena_bump(bytes), size, clear && !t_arena.chunk->zeroed);
    }
    return block_new_slow(size, clear);
}

t_ptr block_resize(void *ptr, t_ptr_size newsize, bool clear)
{
    t_ptr_size oldsize = sysmem_ptrsize(ptr);
    t_ptr fresh = block_new(newsize, false);
    if (fresh) {
        t_ptr_size keep = oldsize < newsize ? oldsize : newsize;
        if (keep)
            std::memcpy(fresh, ptr, keep);
        if (clear && newsize > oldsize)
            std::memset(fresh + oldsize, 0, newsize - oldsize);
    }
    sysmem_freeptr(ptr);
    return fresh;
}

// A record without the block header, from the thread's arena when one is
// open, else from the heap (sizes rounded as the arena's blocks are).
void *record_new(size_t size)
{
    size_t bytes = arena_rounded(size);
    if (KIV_SYSMEM_ARENAS && t_arena.depth && bytes - 1 < kArenaMaxBlock &&
        s_sysmem.failcountdown.load(std::memory_order_relaxed) <= 0)
        if (void *room = arena_room(bytes))
            return room;
    void *raw = size && !sysmem_should_fail() ? std::malloc(size) : nullptr;
    if (!raw && size)
        cpost(kNewptrFailed, static_cast<int>(size));
    return raw;
}

// A handle is the address of the master pointer, the first field of this
// record; the record never moves, the data it points at may.
struct MasterRecord {
    char *data;
    t_ptr_size size;
    uint8_t state;
};

MasterRecord *master_of(t_handle handle)
{
    return reinterpret_cast<MasterRecord *>(handle);
}

void handle_reportmismatch(const char *what, t_handle handle, t_ptr_size requested)
{
    t_ptr_size actual = sysmem_handlesize(handle);
    if (actual != requested)
        cpost("%s: allocsize %lld is not equal to requested size %lld\n", what,
              static_cast<long long>(actual), static_cast<long long>(requested));
}

// Resizes the data; on failure the old data stays as it was.
short handle_setsize(t_handle handle, t_ptr_size newsize)
{
    if (!handle)
        return kSysmemNilHandle;
    MasterRecord *master = master_of(handle);
    if (newsize == master->size)
        return 0;
    if (newsize == 0) {
        std::free(master->data);
        master->data = nullptr;
        master->size = 0;
        return 0;
    }
    char *moved = sysmem_should_fail() ? nullptr
                                       : static_cast<char *>(std::realloc(master->data, newsize));
    if (!moved)
        return kSysmemMemFull;
    pages_advise_large(moved, newsize);
    master->data = moved;
    master->size = newsize;
    return 0;
}

// Grows the handle by count bytes; the old contents are kept at the start.
t_kiv_err handle_grow(t_handle handle, t_ptr_size count)
{
    t_ptr_size oldsize = sysmem_handlesize(handle);
    return sysmem_resizehandle(handle, oldsize + count);
}

}  // namespace

extern "C" {

t_ptr sysmem_newptr(t_ptr_size size) noexcept { return block_new(size, false); }

t_ptr sysmem_newptrclear(t_ptr_size size) noexcept { return block_new(size, true); }

t_ptr sysmem_resizeptr(void *ptr, t_ptr_size newsize) noexcept { return block_resize(ptr, newsize, false); }

t_ptr sysmem_resizeptrclear(void *ptr, t_ptr_size newsize) noexcept { return block_resize(ptr, newsize, true); }

void sysmem_freeptr(void *ptr) noexcept
{
    if (!ptr)
        return;
    uint64_t *header = block_header(ptr);
    if (header[1] != SYSMEM_MAGIC) {
        cpost("sysmem_freeptr: trying to free bad ptr %p\n", ptr);
        return;
    }
    header[1] = 0;
    if (ArenaChunk *c = KIV_SYSMEM_ARENAS ? arena_chunkof(header) : nullptr)
        arena_drop(c, 1);
    else
        std::free(header);
}

void *sysmem_record_new(size_t size) noexcept { return record_new(size); }

void sysmem_record_free(void *record) noexcept
{
    if (!record)
        return;
    if (ArenaChunk *c = KIV_SYSMEM_ARENAS ? arena_chunkof(record) : nullptr)
        arena_drop(c, 1);
    else
        std::free(record);
}

void sysmem_arena_begin(void) noexcept
{
    if (KIV_SYSMEM_ARENAS)
        ++t_arena.depth;
}

void sysmem_arena_end(void) noexcept
{
    if (KIV_SYSMEM_ARENAS && t_arena.depth > 0 && --t_arena.depth == 0)
        arena_retire();
}

void sysmem_arena_release_begin(void) noexcept
{
    if (KIV_SYSMEM_ARENAS)
        slab_pool().releasing.fetch_add(1, std::memory_order_acq_rel);
}

void sysmem_arena_release_end(void) noexcept
{
    if (KIV_SYSMEM_ARENAS)
        slab_pool().releasing.fetch_sub(1, std::memory_order_acq_rel);
}

void sysmem_pages_discard(void *from, size_t bytes) noexcept
{
    auto start = (reinterpret_cast<uintptr_t>(from) + kPageBytes - 1) & ~(kPageBytes - 1);
    auto end = (reinterpret_cast<uintptr_t>(from) + bytes) & ~(kPageBytes - 1);
    if (from && end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
}

void sysmem_copyptr(const void *src, void *dst, t_ptr_size bytes) noexcept
{
    if (bytes && src && dst)
        std::memmove(dst, src, bytes);
}

t_ptr sysmem_growptr(void *ptr, t_ptr_size newsize) noexcept
{
    if (!ptr || newsize == 0 || newsize > SIZE_MAX - kHeader)
        return nullptr;
    uint64_t *header = block_header(ptr);
    if (header[1] != SYSMEM_MAGIC)
        return nullptr;
    if (KIV_SYSMEM_ARENAS && arena_chunkof(header)) {
        // An arena's block cannot be resized where it lies.
        t_ptr fresh = block_new(newsize, false);
        if (!fresh)
            return nullptr;
        std::memcpy(fresh, ptr, std::min<t_ptr_size>(header[0], newsize));
        sysmem_freeptr(ptr);
        return fresh;
    }
    void *raw = sysmem_should_fail() ? nullptr : std::realloc(header, newsize + kHeader);
    if (!raw) {
        cpost(kNewptrFailed, static_cast<int>(newsize));
        return nullptr;
    }
    pages_advise_large(raw, newsize + kHeader);
    static_cast<uint64_t *>(raw)[0] = newsize;
    return static_cast<char *>(raw) + kHeader;
}

t_ptr_size sysmem_ptrsize(void *ptr) noexcept { return ptr ? block_header(ptr)[0] : 0; }

void sysmem_setmempagealign(char alignflag) noexcept { s_sysmem.pagealign.store(alignflag); }

t_ptr getbytes(t_ptr_size size) noexcept { return sysmem_newptr(size); }

void freebytes(void *ptr, t_ptr_size) noexcept { sysmem_freeptr(ptr); }

t_ptr getbytes16(t_ptr_size size) noexcept
{
    void *raw = nullptr;
    if (sysmem_should_fail() || posix_memalign(&raw, 16, size ? size : 1) != 0)
        return nullptr;
    return static_cast<t_ptr>(raw);
}

void freebytes16(void *ptr) noexcept { std::free(ptr); }

t_handle sysmem_newhandle(t_ptr_size size) noexcept
{
    MasterRecord *master = static_cast<MasterRecord *>(heap_alloc(sizeof(MasterRecord)));
    if (!master)
        return nullptr;
    *master = MasterRecord{nullptr, 0, 0};
    t_handle handle = &master->data;
    if (handle_setsize(handle, size) != 0) {
        std::free(master);
        return nullptr;
    }
    handle_reportmismatch("sysmem_newhandle", handle, size);
    return handle;
}

t_handle sysmem_newhandleclear(t_ptr_size size) noexcept
{
    t_handle handle = sysmem_newhandle(size);
    if (handle) {
        sysmem_hlock(handle);
        if (size)
            std::memset(*handle, 0, size);
        sysmem_hunlock(handle);
    }
    return handle;
}

t_kiv_err sysmem_resizehandle(t_handle handle, t_ptr_size newsize) noexcept
{
    short err = handle_setsize(handle, newsize);
    if (handle)
        handle_reportmismatch("sysmem_resizehandle", handle, newsize);
    return err;
}

t_ptr_size sysmem_handlesize(t_handle handle) noexcept { return handle ? master_of(handle)->size : 0; }

long sysmem_lockhandle(t_handle handle, long lock) noexcept
{
    if (!handle)
        return 0;
    MasterRecord *master = master_of(handle);
    long old = master->state & kLockBit;
    if (lock)
        master->state |= kLockBit;
    else
        master->state &= static_cast<uint8_t>(~kLockBit);
    return old;
}

void sysmem_hlock(t_handle handle) noexcept { sysmem_lockhandle(handle, 1); }

void sysmem_hunlock(t_handle handle) noexcept { sysmem_lockhandle(handle, 0); }

void sysmem_freehandle(t_handle handle) noexcept
{
    if (!handle)
        return;
    MasterRecord *master = master_of(handle);
    std::free(master->data);
    std::free(master);
}

t_kiv_err sysmem_ptrandhand(void *src, t_handle handle, t_ptr_size size) noexcept
{
    if (!src || !handle || !size)
        return -1;
    t_ptr_size oldsize = sysmem_handlesize(handle);
    if (t_kiv_err err = handle_grow(handle, size))
        return err;
    sysmem_hlock(handle);
    std::memcpy(*handle + oldsize, src, size);
    sysmem_hunlock(handle);
    return 0;
}

t_kiv_err sysmem_ptrbeforehand(void *src, t_handle handle, t_ptr_size size) noexcept
{
    if (!src || !handle || !size)
        return -1;
    t_ptr_size oldsize = sysmem_handlesize(handle);
    if (t_kiv_err err = handle_grow(handle, size))
        return err;
    sysmem_hlock(handle);
    if (oldsize)
        std::memmove(*handle + size, *handle, oldsize);
    std::memcpy(*handle, src, size);
    sysmem_hunlock(handle);
    return 0;
}

t_kiv_err sysmem_appendtextptrtohand(const char *text, t_handle handle) noexcept
{
    if (!text || !handle)
        return -1;
    t_ptr_size size = sysmem_handlesize(handle);
    bool terminated = size > 0 && (*handle)[size - 1] == 0;
    t_ptr_size length = std::strlen(text);
    if (!terminated)
        return sysmem_ptrandhand(const_cast<char *>(text), handle, length + 1);
    // The text begins on the old terminator, so exactly one remains.
    if (length == 0)
        return 0;
    if (t_kiv_err err = handle_grow(handle, length))
        return err;
    sysmem_hlock(handle);
    std::memcpy(*handle + size - 1, text, length + 1);
    sysmem_hunlock(handle);
    return 0;
}

t_kiv_err sysmem_nullterminatehandle(t_handle handle) noexcept
{
    if (!handle)
        return -1;
    t_ptr_size size = sysmem_handlesize(handle);
    if (size > 0 && (*handle)[size - 1] == 0)
        return 0;
    // A failed growth is reported: the text is not terminated, and callers
    // that went on to read it as a C string would run off its end.
    if (handle_grow(handle, 1) != 0)
        return -1;
    (*handle)[size] = 0;
    return 0;
}

void sysmem_test_failnth(int64_t n) { s_sysmem.failcountdown.store(n < 0 ? 0 : n); }

bool sysmem_test_shouldfail(void) { return sysmem_should_fail(); }

int64_t sysmem_test_failpending(void) { return s_sysmem.failcountdown.load(); }

int64_t sysmem_test_arenachunks(void) { return s_sysmem.arenachunks.load(); }

}  // extern "C"

#if KIV_SYSMEM_ARENAS
namespace {

// Makes up to `limit` bytes of the open slabs' chunks that were never
// handed out nor made present present, lowest first, one call per run of
// neighbouring chunks. They are marked under the lock and made present
// outside it: a thread that takes one meanwhile only meets the page faults
// it would have met anyway, and no thread makes them present twice.
void slabs_make_present(SlabPool &pool, size_t limit)
{
    std::vector<std::pair<char *, size_t>> ranges;
    std::unique_lock<std::mutex> hold(pool.lock);
    try {
        size_t marked = 0;
        for (Slab *s = pool.open; s && marked < limit; s = s->next)
            for (unsigned i = 0; i < kSlabChunks && marked < limit; ++i) {
                uint32_t bit = uint32_t{1} << i;
                if ((s->present & bit) || !(s->free & bit))
                    continue;
                s->present |= bit;
                marked += kChunkBytes;
                char *at = s->base + i * kChunkBytes;
                if (!ranges.empty() && ranges.back().first + ranges.back().second == at)
                    ranges.back().second += kChunkBytes;
                else
                    ranges.emplace_back(at, kChunkBytes);
            }
    } catch (const std::bad_alloc &) {
        // The chunks marked so far are made present; the rest fault.
    }
    hold.unlock();
    for (const auto &[at, length] : ranges)
        pages_make_present(at, length);
}

}  // namespace
#endif

extern "C" {

void sysmem_arena_prepare(size_t bytes) noexcept
{
#if KIV_SYSMEM_ARENAS
    slabs_make_present(slab_pool(), bytes);
#else
    (void)bytes;
#endif
}

void sysmem_arena_reserve(size_t bytes) noexcept
{
#if KIV_SYSMEM_ARENAS
    SlabPool &pool = slab_pool();
    // First the chunks of the open slabs that were never handed out.
    slabs_make_present(pool, kSlabBytes * 64);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(pool.lock);
            size_t room = pool.sparecount * kSlabBytes;
            for (Slab *s = pool.open; s; s = s->next)
                room += static_cast<size_t>(__builtin_popcount(s->free)) * kChunkBytes;
            if (room >= bytes || pool.sparecount >= kSpareSlabs)
                return;
        }
        // Mapped and made present outside the lock: the other threads go
        // on taking chunks meanwhile.
        char *base = slab_map();
        if (!base)
            return;
        pages_make_present(base, kSlabBytes);
        auto *s = new (std::nothrow) Slab{base, kSlabAllFree, kSlabAllFree, nullptr, nullptr, false, 0};
        std::lock_guard<std::mutex> hold(pool.lock);
        if (!s || !pool.slabs.emplace(reinterpret_cast<uintptr_t>(base), s).second) {
            delete s;
            munmap(base, kSlabBytes);
            return;
        }
        s->next = pool.spare;
        pool.spare = s;
        ++pool.sparecount;
    }
#else
    (void)bytes;
#endif
}

}  // extern "C"
