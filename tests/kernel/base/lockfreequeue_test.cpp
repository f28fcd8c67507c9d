// The lock-free queue: sizes, the full, empty and busy answers read from
// the two counters, order beside a std::deque model (also across the
// counters' wrap), and one producer with one consumer losing or repeating
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kiv/lockfreequeue.h"
#include "kiv/sysmem.h"

namespace {

// Frees the storage and the block.
void release(t_lockfreequeue *q)
{
    lockfreequeue_free(q);
    sysmem_freeptr(q);
}

TEST(LockFreeQueue, SizesAreDefaultedAndRoundedUpToPowersOfTwo)
{
    const struct {
        long capacity, itemsize;
        uint64_t slots, bytes;
    } cases[] = {
        {0, 0, 32, 8}, {1, -5, 32, 8}, {33, 12, 64, 16}, {2, 8, 2, 8}, {64, 1, 64, 1}, {3, 3, 4, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.capacity);
        t_lockfreequeue *q = lockfreequeue_new(c.capacity, c.itemsize);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->capacity, c.slots);
        EXPECT_EQ(q->span, 2 * c.slots);
        EXPECT_EQ(q->itemsize, c.bytes);
        EXPECT_EQ(sysmem_ptrsize(q->storage), 2 * c.slots * c.bytes);
        EXPECT_EQ(lockfreequeue_isempty(q), 1);
        release(q);
    }
    EXPECT_EQ(lockfreequeue_new(1L << 40, 8), nullptr);
}

TEST(LockFreeQueue, ResizeRefusesTheSameSizesAndReplacesTheStorage)
{
    t_lockfreequeue *q = lockfreequeue_new(4, 8);
    EXPECT_EQ(lockfreequeue_resize(q, 3, 7), -1);
    char *old = q->storage;
    EXPECT_EQ(lockfreequeue_resize(q, 5, 8), 0);
    EXPECT_EQ(q->capacity, 8u);
    EXPECT_NE(q->storage, old);
    EXPECT_EQ(lockfreequeue_resize(q, 0, 8), -1);
    EXPECT_EQ(lockfreequeue_resize(nullptr, 4, 8), -1);

    // Without memory the queue has no slots and refuses items.
    sysmem_test_failnth(1);
    EXPECT_EQ(lockfreequeue_resize(q, 16, 8), -1);
    sysmem_test_failnth(0);
    EXPECT_EQ(q->storage, nullptr);
    uint64_t v = 1;
    EXPECT_EQ(lockfreequeue_push(q, &v), LOCKFREEQUEUE_FULL);
    EXPECT_EQ(lockfreequeue_pop(q, &v), LOCKFREEQUEUE_EMPTY);
    release(q);

    sysmem_test_failnth(2);  // the storage of a new queue
    EXPECT_EQ(lockfreequeue_new(4, 8), nullptr);
    sysmem_test_failnth(0);
}

TEST(LockFreeQueue, FullEmptyAndBusyComeFromTheCounters)
{
    t_lockfreequeue *q = lockfreequeue_new(2, 8);
    uint64_t in = 11, out = 0;
    EXPECT_EQ(lockfreequeue_pop(q, &out), LOCKFREEQUEUE_EMPTY);
    EXPECT_EQ(lockfreequeue_push(q, &in), LOCKFREEQUEUE_OK);
    in = 12;
    EXPECT_EQ(lockfreequeue_push(q, &in), LOCKFREEQUEUE_OK);
    in = 13;
    EXPECT_EQ(lockfreequeue_push(q, &in), LOCKFREEQUEUE_FULL);
    EXPECT_EQ(lockfreequeue_pop(q, &out), LOCKFREEQUEUE_OK);
    EXPECT_EQ(out, 11u);
    EXPECT_EQ(lockfreequeue_push(q, &in), LOCKFREEQUEUE_OK);
    EXPECT_EQ(lockfreequeue_isempty(q), 0);

    // The consumer halfway through copying out the oldest of two items:
    // the slot the next push would reuse is still being read.
    q->readcount += 1;
    EXPECT_EQ(lockfreequeue_push(q, &in), LOCKFREEQUEUE_BUSY);
    q->readcount -= 1;
    // The producer halfway through copying in the only item.
    q->writecount = q->readcount + 1;
    EXPECT_EQ(lockfreequeue_pop(q, &out), LOCKFREEQUEUE_BUSY);
    EXPECT_EQ(lockfreequeue_push(nullptr, &in), -1);
    EXPECT_EQ(lockfreequeue_pop(q, nullptr), -1);
    release(q);
}

TEST(LockFreeQueue, RandomUseMatchesADequeModelAcrossTheCounterWrap)
{
    std::mt19937 rng(1106);
    t_lockfreequeue *q = lockfreequeue_new(8, 4);
    // Start just below the wrap of the 32-bit counters.
    q->writecount = q->readcount = 0xFFFFFF00u;
    std::deque<uint32_t> model;
    uint32_t next = 1;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2) {
            uint32_t v = next++;
            long r = lockfreequeue_push(q, &v);
            ASSERT_EQ(r, model.size() == 8 ? LOCKFREEQUEUE_FULL : LOCKFREEQUEUE_OK) << "step " << step;
            if (r == LOCKFREEQUEUE_OK)
                model.push_back(v);
        } else {
            uint32_t v = 0;
            long r = lockfreequeue_pop(q, &v);
            ASSERT_EQ(r, model.empty() ? LOCKFREEQUEUE_EMPTY : LOCKFREEQUEUE_OK) << "step " << step;
            if (r == LOCKFREEQUEUE_OK) {
                ASSERT_EQ(v, model.front()) << "step " << step;
                model.pop_front();
            }
        }
        ASSERT_EQ(lockfreequeue_isempty(q), model.empty() ? 1 : 0);
    }
    EXPECT_LT(q->writecount, 0xFFFFFF00u);  // the counters did wrap
    release(q);
}

// A 32-byte item whose words must agree, so a torn copy shows.
struct Item {
    uint64_t seq;
    uint64_t check[3];
};

TEST(LockFreeQueue, OneProducerAndOneConsumerLoseAndRepeatNothing)
{
    constexpr uint64_t kItems = 200000;
    t_lockfreequeue *q = lockfreequeue_new(16, sizeof(Item));
    std::thread producer([q] {
        for (uint64_t i = 0; i < kItems; ++i) {
            Item it{i, {~i, i * 3, i ^ 0x5555}};
            while (lockfreequeue_push(q, &it) != LOCKFREEQUEUE_OK)
                std::this_thread::yield();
        }
    });
    std::vector<uint64_t> received;
    received.reserve(kItems);
    bool torn = false;
    while (received.size() < kItems) {
        Item it{};
        if (lockfreequeue_pop(q, &it) != LOCKFREEQUEUE_OK) {
            std::this_thread::yield();
            continue;
        }
        torn |= it.check[0] != ~it.seq || it.check[1] != it.seq * 3 || it.check[2] != (it.seq ^ 0x5555);
        received.push_back(it.seq);
    }
    producer.join();
    EXPECT_FALSE(torn);
    for (uint64_t i = 0; i < kItems; ++i)
        ASSERT_EQ(received[i], i);
    EXPECT_EQ(lockfreequeue_isempty(q), 1);
    release(q);
}

}  // namespace
