// Grace periods of the relays' readers: what is retired goes at once when
// nothing reads, waits for a reading under way, and is never freed under
// readers that keep finding the newest block while writers replace it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "objects/relayepoch.h"
#include "tests/support/sched_run.h"

namespace {

void count_freed(void *p) { static_cast<std::atomic<int> *>(p)->fetch_add(1); }

void serve() { kiv_host_serve(-1); }

TEST(RelayEpoch, WithoutReadersWhatIsRetiredGoesAtOnce)
{
    std::atomic<int> freed{0};
    relayepoch_retire(count_freed, &freed);
    relayepoch_retire(count_freed, &freed);
    EXPECT_EQ(freed.load(), 0);  // retiring frees nothing by itself
    relayepoch_reclaim();
    EXPECT_EQ(freed.load(), 2);
    EXPECT_EQ(relayepoch_test_waiting(), 0);
}

// A reading on another thread keeps what is retired while it lasts, not
// what was retired before it began; when it ends the main thread frees
// the rest.
TEST(RelayEpoch, AReadingKeepsWhatWasRetiredDuringIt)
{
    std::atomic<int> before{0}, during{0};
    std::atomic<int> state{0};  // 1: reading, 2: may end
    relayepoch_retire(count_freed, &before);
    std::thread reader([&] {
        relayepoch_begin();
        state = 1;
        while (state.load() != 2)
            std::this_thread::yield();
        relayepoch_end();
    });
    while (state.load() != 1)
        std::this_thread::yield();
    relayepoch_retire(count_freed, &during);
    relayepoch_reclaim();
    EXPECT_EQ(before.load(), 1);
    EXPECT_EQ(during.load(), 0);
    serve();
    EXPECT_EQ(during.load(), 0);
    state = 2;
    reader.join();
    serve();
    EXPECT_EQ(during.load(), 1);
    EXPECT_EQ(relayepoch_test_waiting(), 0);
}

// Readers on several threads read the newest of a chain of blocks while a
// writer replaces it and retires the old one, which is poisoned when it
// goes: no reader ever sees a poisoned block.
struct Block {
    std::atomic<long> magic;
    long serial;
};

constexpr long kMagic = 0x5eedf00d;

void block_free(void *p)
{
    auto *b = static_cast<Block *>(p);
    b->magic.store(0);
    delete b;
}

// Both ways of ordering the readers' marks: the process-wide barrier (where
// the system has one) and the readers' own fences.
class RelayEpochWays : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { was_ = relayepoch_test_asymmetric(GetParam()); }
    void TearDown() override { relayepoch_test_asymmetric(was_); }

private:
    bool was_ = false;
};

INSTANTIATE_TEST_SUITE_P(Barriers, RelayEpochWays, ::testing::Bool());

TEST_P(RelayEpochWays, ReadersNeverSeeAFreedBlock)
{
    std::atomic<Block *> current{new Block{{kMagic}, 0}};
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0}, reads{0};
    auto reader = [&] {
        while (!stop.load(std::memory_order_relaxed)) {
            relayepoch_begin();
            Block *b = current.load(std::memory_order_acquire);
            for (int i = 0; i < 50; ++i)
                if (b->magic.load(std::memory_order_relaxed) != kMagic)
                    bad++;
            relayepoch_end();
            reads++;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    while (reads.load() == 0)
        std::this_thread::yield();
    // Until the readers have read a good many blocks, or long enough.
    for (long serial = 1; serial <= 20000 || (reads.load() < 20000 && serial <= 2000000); ++serial) {
        Block *old = current.exchange(new Block{{kMagic}, serial}, std::memory_order_acq_rel);
        relayepoch_retire(block_free, old);
        relayepoch_reclaim();
    }
    stop = true;
    for (std::thread &t : readers)
        t.join();
    relayepoch_reclaim();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(relayepoch_test_waiting(), 0);
    block_free(current.load());
}

}  // namespace
