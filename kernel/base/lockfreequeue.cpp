// The single-producer, single-consumer ring. Each side owns one counter and
// advances it by one before and one after copying an item; the other side
// only reads it. An odd counter therefore marks a copy in progress, which
// is how each side avoids the one slot the other may still be touching.
// The increments are sequentially consistent read-modify-writes, so an item
// copied in before the producer's second increment is visible to a
// consumer that has read the counter past it, and a slot is reused only
// after the consumer's second increment for it.
#include "kiv/lockfreequeue.h"

#include <atomic>
#include <cstring>

#include "kiv/sysmem.h"

namespace {

// Counter distances are taken in 32 bits, so a full queue's span (twice the
// capacity) must stay well inside that range.
constexpr uint64_t kMaxCapacity = 1ull << 30;
constexpr uint64_t kMaxItemSize = 1ull << 40;

std::atomic_ref<uint32_t> lfq_counter(uint32_t &c) { return std::atomic_ref<uint32_t>(c); }

uint64_t lfq_pow2(uint64_t v)
{
    uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

char *lfq_slot(t_lockfreequeue *x, uint32_t counter)
{
    return x->storage + ((counter / 2) & (x->capacity - 1)) * x->itemsize;
}

}  // namespace

extern "C" t_lockfreequeue *lockfreequeue_new(long capacity, long itemsize) noexcept
{
    auto *x = reinterpret_cast<t_lockfreequeue *>(sysmem_newptrclear(sizeof(t_lockfreequeue)));
    if (!x)
        return nullptr;
    if (capacity < 2)
        capacity = 32;
    if (itemsize <= 0)
        itemsize = 8;
    if (lockfreequeue_resize(x, capacity, itemsize) != 0) {
        sysmem_freeptr(x);
        return nullptr;
    }
    return x;
}

extern "C" t_kiv_err lockfreequeue_resize(t_lockfreequeue *x, long capacity, long itemsize) noexcept
{
    if (!x || capacity <= 0 || itemsize <= 0)
        return -1;
    if (static_cast<uint64_t>(capacity) > kMaxCapacity || static_cast<uint64_t>(itemsize) > kMaxItemSize)
        return -1;
    uint64_t cap = lfq_pow2(static_cast<uint64_t>(capacity));
    uint64_t size = lfq_pow2(static_cast<uint64_t>(itemsize));
    if (cap == x->capacity && size == x->itemsize)
        return -1;
    sysmem_freeptr(x->storage);
    x->storage = sysmem_newptrclear(2 * cap * size);
    if (!x->storage) {
        // No slots: every push finds the queue full, every pop finds it
        // empty.
        x->capacity = x->span = x->itemsize = 0;
        return -1;
    }
    x->capacity = cap;
    x->span = 2 * cap;
    x->itemsize = size;
    return 0;
}

extern "C" long lockfreequeue_push(t_lockfreequeue *x, const void *item) noexcept
{
    if (!x || !item)
        return -1;
    if (!x->storage)
        return LOCKFREEQUEUE_FULL;
    uint32_t w = lfq_counter(x->writecount).load(std::memory_order_relaxed);
    uint32_t r = lfq_counter(x->readcount).load(std::memory_order_acquire);
    uint64_t distance = static_cast<uint32_t>(w - r);
    if (distance >= x->span)
        return LOCKFREEQUEUE_FULL;
    if (distance == x->span - 1)
        return LOCKFREEQUEUE_BUSY;
    uint32_t at = lfq_counter(x->writecount).fetch_add(1, std::memory_order_seq_cst);
    std::memcpy(lfq_slot(x, at), item, x->itemsize);
    lfq_counter(x->writecount).fetch_add(1, std::memory_order_seq_cst);
    return LOCKFREEQUEUE_OK;
}

extern "C" long lockfreequeue_pop(t_lockfreequeue *x, void *item) noexcept
{
    if (!x || !item)
        return -1;
    if (!x->storage)
        return LOCKFREEQUEUE_EMPTY;
    uint32_t r = lfq_counter(x->readcount).load(std::memory_order_relaxed);
    uint32_t w = lfq_counter(x->writecount).load(std::memory_order_acquire);
    if (w == r)
        return LOCKFREEQUEUE_EMPTY;
    if (static_cast<uint32_t>(w - r) == 1)
        return LOCKFREEQUEUE_BUSY;
    uint32_t at = lfq_counter(x->readcount).fetch_add(1, std::memory_order_seq_cst);
    std::memcpy(item, lfq_slot(x, at), x->itemsize);
    lfq_counter(x->readcount).fetch_add(1, std::memory_order_seq_cst);
    return LOCKFREEQUEUE_OK;
}

extern "C" long lockfreequeue_isempty(t_lockfreequeue *x) noexcept
{
    if (!x)
        return 1;
    uint32_t w = lfq_counter(x->writecount).load(std::memory_order_acquire);
    uint32_t r = lfq_counter(x->readcount).load(std::memory_order_acquire);
    return w == r ? 1 : 0;
}

extern "C" void lockfreequeue_free(t_lockfreequeue *x) noexcept
{
    if (!x)
        return;
    sysmem_freeptr(x->storage);
    x->storage = nullptr;
}
