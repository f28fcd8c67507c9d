// Memory blocks and handles. This is the lowest layer of the kernel: it calls
// nothing of the kernel but cpost, so it can report trouble while the console
// is not running or is itself short of memory.
#include "kiv/sysmem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include "kernel/base/sysmem_internal.h"
#include "kiv/syslog.h"

namespace {

constexpr size_t kHeader = 16;
constexpr uint8_t kLockBit = 0x80;
constexpr const char *kNewptrFailed = "sysmem_newptr: unable to allocate block of size %d!\n";

struct SysmemState {
    std::atomic<char> pagealign{0};          // stored only, never read back
    std::atomic<int64_t> failcountdown{0};   // test-only failure hook
};

SysmemState s_sysmem;

// The heap's policy, set once when the kernel is loaded, before its first
// block. A real-time program keeps the memory it had: freed memory is not
// handed back to the system (to be faulted in again, page by page, on the
// audio thread or while the next document loads), large blocks come from
// the heap rather than fresh mappings, and freed small blocks go straight
// back into the heap instead of piling up in glibc's fast bins, whose
// consolidation made freeing a large document many times slower than
// reading it.
constexpr int kTrimThreshold = 256 << 20;
constexpr int kTopPad = 16 << 20;
constexpr int kMmapThreshold = 32 << 20;

bool sysmem_setpolicy()
{
    bool ok = mallopt(M_MXFAST, 0) != 0;
    ok = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) != 0 && ok;
    ok = mallopt(M_TOP_PAD, kTopPad) != 0 && ok;
    return mallopt(M_MMAP_THRESHOLD, kMmapThreshold) != 0 && ok;
}

[[maybe_unused]] const bool s_policy = sysmem_setpolicy();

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

uint64_t *block_header(void *ptr)
{
    return reinterpret_cast<uint64_t *>(static_cast<char *>(ptr) - kHeader);
}

t_ptr block_new(t_ptr_size size, bool clear)
{
    if (size == 0)
        return nullptr;
    void *raw = (size > SIZE_MAX - kHeader) ? nullptr : heap_alloc(size + kHeader);
    if (!raw) {
        cpost(kNewptrFailed, static_cast<int>(size));
        return nullptr;
    }
    uint64_t *header = static_cast<uint64_t *>(raw);
    header[0] = size;
    header[1] = SYSMEM_MAGIC;
    t_ptr data = static_cast<char *>(raw) + kHeader;
    if (clear)
        std::memset(data, 0, size);
    return data;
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

t_ptr sysmem_newptr(t_ptr_size size) { return block_new(size, false); }

t_ptr sysmem_newptrclear(t_ptr_size size) { return block_new(size, true); }

t_ptr sysmem_resizeptr(void *ptr, t_ptr_size newsize) { return block_resize(ptr, newsize, false); }

t_ptr sysmem_resizeptrclear(void *ptr, t_ptr_size newsize) { return block_resize(ptr, newsize, true); }

void sysmem_freeptr(void *ptr)
{
    if (!ptr)
        return;
    uint64_t *header = block_header(ptr);
    if (header[1] != SYSMEM_MAGIC) {
        cpost("sysmem_freeptr: trying to free bad ptr %p\n", ptr);
        return;
    }
    header[1] = 0;
    std::free(header);
}

void sysmem_copyptr(const void *src, void *dst, t_ptr_size bytes)
{
    if (bytes && src && dst)
        std::memmove(dst, src, bytes);
}

t_ptr_size sysmem_ptrsize(void *ptr) { return ptr ? block_header(ptr)[0] : 0; }

void sysmem_setmempagealign(char alignflag) { s_sysmem.pagealign.store(alignflag); }

t_ptr getbytes(t_ptr_size size) { return sysmem_newptr(size); }

void freebytes(void *ptr, t_ptr_size) { sysmem_freeptr(ptr); }

t_ptr getbytes16(t_ptr_size size)
{
    void *raw = nullptr;
    if (sysmem_should_fail() || posix_memalign(&raw, 16, size ? size : 1) != 0)
        return nullptr;
    return static_cast<t_ptr>(raw);
}

void freebytes16(void *ptr) { std::free(ptr); }

t_handle sysmem_newhandle(t_ptr_size size)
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

t_handle sysmem_newhandleclear(t_ptr_size size)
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

t_kiv_err sysmem_resizehandle(t_handle handle, t_ptr_size newsize)
{
    short err = handle_setsize(handle, newsize);
    if (handle)
        handle_reportmismatch("sysmem_resizehandle", handle, newsize);
    return err;
}

t_ptr_size sysmem_handlesize(t_handle handle) { return handle ? master_of(handle)->size : 0; }

long sysmem_lockhandle(t_handle handle, long lock)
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

void sysmem_hlock(t_handle handle) { sysmem_lockhandle(handle, 1); }

void sysmem_hunlock(t_handle handle) { sysmem_lockhandle(handle, 0); }

void sysmem_freehandle(t_handle handle)
{
    if (!handle)
        return;
    MasterRecord *master = master_of(handle);
    std::free(master->data);
    std::free(master);
}

t_kiv_err sysmem_ptrandhand(void *src, t_handle handle, t_ptr_size size)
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

t_kiv_err sysmem_ptrbeforehand(void *src, t_handle handle, t_ptr_size size)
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

t_kiv_err sysmem_appendtextptrtohand(const char *text, t_handle handle)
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

t_kiv_err sysmem_nullterminatehandle(t_handle handle)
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

}  // extern "C"
