#include "ui/console/postqueue.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <thread>

#include "kernel/base/kiv_assert.h"
#include "ui/console/postrow.h"

Postqueue::Slot *Postqueue::slots_new(uint64_t count)
{
    static_assert(std::is_trivially_copyable_v<Slot> && std::is_trivially_destructible_v<Slot>);
    void *ring = ::mmap(nullptr, count * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<Slot *>(ring);
}

void Postqueue::slots_delete(Slot *ring, uint64_t count)
{
    if (ring)
        ::munmap(ring, count * sizeof(Slot));
}

Postqueue::Postqueue(int size)
{
    total = std::max(size, 2);
    capacity.store(static_cast<uint64_t>(total - 1), std::memory_order_relaxed);
    slots.store(slots_new(static_cast<uint64_t>(total - 1)), std::memory_order_relaxed);
}

Postqueue::~Postqueue()
{
    std::vector<Postrow *> left;
    dequeue(left, ready());
    for (Postrow *row : left)
        postrow_free(row);
    slots_delete(slots.load(std::memory_order_relaxed), capacity.load(std::memory_order_relaxed));
}

bool Postqueue::enqueue(Postrow *row)
{
    for (;;) {
        // The reader's count first: the write count read after it is never
        // behind it, so the difference is the rows waiting.
        uint64_t done = taken.load(std::memory_order_acquire);
        uint64_t at = written.load(std::memory_order_acquire);
        if (at & kResizing) {
            { std::lock_guard<std::mutex> wait(resizer); }
            continue;
        }
        // Read after the count: a count from after a resize comes with the
        // resized ring.
        uint64_t cap = capacity.load(std::memory_order_relaxed);
        Slot *ring = slots.load(std::memory_order_relaxed);
        // Only slots the reader has said it is done with are claimed; a
        // ring that looks full because the reader moved on meanwhile (or a
        // resize) is looked at again.
        if (at - done >= cap) {
            if (taken.load(std::memory_order_acquire) != done)
                continue;
            return false;
        }
        if (written.compare_exchange_weak(at, at + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            Slot &slot = ring[at % cap];
            slot.row = row;
            // Sequentially consistent, like the reader's look at it: the
            // model's wake-up flag is read after this, and the reader reads
            // this after clearing the flag, so a row is never left unseen.
            std::atomic_ref<uint64_t>(slot.filled).store(at + 1);
            return true;
        }
    }
}

int Postqueue::dequeue(std::vector<Postrow *> &out, int max)
{
    uint64_t from = taken.load(std::memory_order_relaxed);
    uint64_t cap = capacity.load(std::memory_order_relaxed);
    Slot *ring = slots.load(std::memory_order_relaxed);
    uint64_t most = static_cast<uint64_t>(std::min(std::max(max, 0), ready()));
    out.reserve(out.size() + static_cast<size_t>(most));
    uint64_t at = from;
    while (at - from < most) {
        Slot &slot = ring[at % cap];
        if (filled(slot) != at + 1)
            break;  // still being written: taken next time
        out.push_back(slot.row);
        ++at;
    }
    taken.store(at, std::memory_order_release);
    return static_cast<int>(at - from);
}

int Postqueue::ready() const
{
    uint64_t t = taken.load(std::memory_order_acquire);
    uint64_t w = written.load(std::memory_order_acquire) & ~kResizing;
    return static_cast<int>(w > t ? w - t : 0);
}

int Postqueue::size() const { return total; }

void Postqueue::resize(int size)
{
    KIV_ASSERT_MAIN_THREAD();
    size = std::max(size, 2);
    Slot *fresh = slots_new(static_cast<uint64_t>(size - 1));
    std::vector<Postrow *> dropped;
    {
        std::lock_guard<std::mutex> hold(resizer);
        uint64_t end = written.fetch_or(kResizing) & ~kResizing;
        // No slot is claimed from now on; those claimed already are filled
        // in a moment.
        Slot *ring = slots.load(std::memory_order_relaxed);
        uint64_t cap = capacity.load(std::memory_order_relaxed);
        for (uint64_t at = taken.load(std::memory_order_relaxed); at < end; ++at) {
            while (filled(ring[at % cap]) != at + 1)
                std::this_thread::yield();
            dropped.push_back(ring[at % cap].row);
        }
        total = size;
        capacity.store(static_cast<uint64_t>(size - 1), std::memory_order_relaxed);
        slots.store(fresh, std::memory_order_relaxed);
        taken.store(end + 1, std::memory_order_release);
        // Past every count a writer may have read: its claim fails.
        written.store(end + 1, std::memory_order_release);
        slots_delete(ring, cap);
    }
    for (Postrow *row : dropped)
        postrow_free(row);
}
