// Asynchronous files: requests run in the order they were queued, from
// any thread; the ring's limit; requests on closed and memory-backed
// files; quitting serves what is queued; and a handle is never freed while
// requests of it wait. Waits are for events, bounded only by a generous
// guard against a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/files/asyncfile_internal.h"
#include "kiv/asyncfile.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/support/temp_tree.h"

namespace {

// Only a hang ever runs this long: wait_for returns as soon as its condition holds, so raising the
// value does not slow a passing test.
constexpr auto kHang = std::chrono::seconds(60);

// Waits until the condition holds; false after the guard time.
template <typename Condition>
bool wait_for(Condition condition)
{
    // The steady clock never jumps, so a change of the system time can neither shorten nor stretch
    // the guard.
    auto until = std::chrono::steady_clock::now() + kHang;
    // The condition is tested before the time, so one that already holds returns true without a
    // sleep. It runs again about every millisecond on the calling thread, so it should read only
    // atomics or other synchronised state.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A callback that holds the worker until released.
struct Gate {
    // Set by the worker and polled by the test in block().
    std::atomic<bool> entered{false};
    // Set by the test, or by TearDown, and polled by the worker in hold_worker.
    std::atomic<bool> open{false};
};
// Global because a callback is a plain function that receives nothing but its parameters. All
// tests share it, so SetUp has to reset it.
Gate g_gate;

void hold_worker(t_asyncfile_params *)
{
    // Announced before the spin, so that block() can tell the worker is inside a request. Until
    // the gate opens, the worker serves nothing that is queued behind it.
    g_gate.entered = true;
    while (!g_gate.open.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Atomic because the worker adds to it while the test thread polls it.
std::atomic<long> g_done{0};
void count_done(t_asyncfile_params *) { g_done.fetch_add(1); }

class AsyncfileTest : public testing::Test {
protected:
    // Puts the shared gate and counter back before each test. A fatal failure here makes
    // GoogleTest skip the test body, so the tests can rely on the tree and the folder.
    void SetUp() override
    {
        g_gate.entered = false;
        g_gate.open = false;
        g_done = 0;
        ASSERT_TRUE(tree.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may have left the worker in hold_worker. The
        // gate opens before the reset because that callback would otherwise never return.
        g_gate.open = true;
        asyncfile_test_reset();
    }

    // Reports a failed creation by file name and then returns null, so each caller asserts on the
    // handle before using it.
    t_asyncfile *create(const char *name, long permission = READ_WRITE_PERM)
    {
        t_asyncfile *h = nullptr;
        EXPECT_EQ(asyncfile_create(name, folder, permission, 0x54455854, &h, 2), 0) << name;
        return h;
    }

    // Reads the whole file as bytes. A file that cannot be opened gives an empty string, just as
    // an empty file does.
    std::string contents(const char *name)
    {
        std::ifstream in(tree.path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Holds the worker inside a running request of the handle.
    void block(t_asyncfile *h, t_asyncfile_params *p)
    {
        asyncfile_params_default(p);
        p->handle = h;
        p->callback = hold_worker;
        // This request is waited for, so once it returns 0 the worker is known to serve the ring.
        ASSERT_EQ(asyncfile_geteof(h, nullptr), 0);  // the worker runs
        // With no buffer and a count of zero, the read serves only to get its callback run. The
        // parameters stay in use until the gate opens, so the caller must keep them alive that
        // long.
        ASSERT_EQ(asyncfile_read(p), 0);
        // Once the callback has been entered, the blocker no longer takes up a slot: the ring test
        // still queues ASYNCFILE_RING_SLOTS writes after it.
        ASSERT_TRUE(wait_for([] { return g_gate.entered.load(); }));
    }

    // A member of the fixture, so the folder is removed only after TearDown has reset the worker.
    kivtest::TempTree tree{"asyncfile"};
    short folder = 0;
};

TEST_F(AsyncfileTest, AWriteIsSeenByTheSizeRequestAfterIt)
{
    t_asyncfile *h = create("out.raw");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->af_permission, READ_WRITE_PERM);
    EXPECT_EQ(h->af_flags, 2);
    char data[1000];
    std::memset(data, 'k', sizeof data);
    t_asyncfile_params *p = asyncfile_params_new();
    ASSERT_NE(p, nullptr);
    p->handle = h;
    p->buffer = data;
    p->count = sizeof data;
    // 24 + 1000 bytes should leave a file of 1024 bytes, the gap at the front included.
    p->position = 24;
    p->callback = asyncfile_callback_new(count_done);
    ASSERT_EQ(asyncfile_write(p), 0);
    // Requests run in order and this one blocks until it is served. The write is therefore over,
    // and its parameters and the counter can be read below without another wait.
    long size = 0;
    EXPECT_EQ(asyncfile_geteof(h, &size), 0);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(g_done.load(), 1);
    EXPECT_EQ(p->kind, ASYNCFILE_WRITE);
    EXPECT_EQ(p->result, 0);
    // The count stays as requested, while done tells how much was transferred.
    EXPECT_EQ(p->count, 1000);
    EXPECT_EQ(p->done, 1000);

    char back[1000] = {};
    // Clears the handle, the callback and the results of the write, so the read starts from
    // nothing and does not count in g_done again.
    asyncfile_params_default(p);
    p->handle = h;
    p->buffer = back;
    p->count = sizeof back;
    p->position = 24;
    // With this flag the call returns after the read has run, so the result and the buffer can be
    // checked at once. The return value tells only that the request was accepted.
    p->flags = ASYNCFILE_FLAG_SYNC;
    ASSERT_EQ(asyncfile_read(p), 0);
    EXPECT_EQ(p->result, 0);
    EXPECT_EQ(p->done, 1000);
    EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);

    EXPECT_EQ(asyncfile_seteof(h, 100), 0);
    EXPECT_EQ(asyncfile_geteof(h, &size), 0);
    EXPECT_EQ(size, 100);
    asyncfile_params_free(p);
    asyncfile_callback_free(count_done);
    EXPECT_EQ(asyncfile_close(h), 0);
    EXPECT_EQ(contents("out.raw").size(), 100u);
}

TEST_F(AsyncfileTest, CreatingEmptiesAFileAndOpeningForReadingNeedsOne)
{
    tree.write("old.raw", "previous contents");
    t_asyncfile *h = create("old.raw", WRITE_PERM);
    ASSERT_NE(h, nullptr);
    // A value no file size can have, so the 0 below must have come from the call.
    long size = -5;
    EXPECT_EQ(asyncfile_geteof(h, &size), 0);
    EXPECT_EQ(size, 0);
    asyncfile_close(h);

    // Never dereferenced. It is non-null so that the check below proves a failed creation clears
    // the caller's pointer.
    t_asyncfile *none = reinterpret_cast<t_asyncfile *>(1);
    EXPECT_NE(asyncfile_create("missing.raw", folder, READ_PERM, 0, &none, 0), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(AsyncfileTest, WritesFromSeveralThreadsLandInRequestOrder)
{
    t_asyncfile *h = create("order.raw");
    ASSERT_NE(h, nullptr);
    constexpr int kThreads = 6;
    constexpr int kEach = 300;
    constexpr int kRecord = 8;
    std::mutex order;  // makes "queued" the order the ring saw
    std::vector<int> queued;
    std::vector<int> served;  // the worker's only
    std::vector<int> ids;     // the request that got each position
    // Both vectors get their full size of 1800 entries here and are not resized, since queued
    // requests hold pointers into them.
    std::vector<t_asyncfile_params> params(kThreads * kEach);
    std::vector<std::vector<char>> records(kThreads * kEach, std::vector<char>(kRecord));
    // Captures nothing, so it can become a plain function pointer; the target vector travels in
    // userdata. A position of 4840 is recorded as slot 605.
    auto record_served = [](t_asyncfile_params *p) {
        static_cast<std::vector<int> *>(p->userdata)->push_back(static_cast<int>(p->position / kRecord));
    };
    long position = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                // Gives each thread its own range: thread 2 at i = 5 uses id 605, so no two
                // threads touch the same parameters or record.
                int id = t * kEach + i;
                t_asyncfile_params *p = &params[id];
                asyncfile_params_default(p);
                // Held from reading the position until it is advanced. If it were released
                // earlier, another thread could queue in between, and the order in queued would no
                // longer match the ring's.
                std::lock_guard<std::mutex> hold(order);
                // Seven digits and the terminator fill the 8 bytes exactly: id 605 becomes
                // "0000605".
                std::snprintf(records[id].data(), kRecord, "%07d", id);
                p->handle = h;
                p->buffer = records[id].data();
                p->count = kRecord;
                p->position = position;
                p->userdata = &served;
                p->callback = +record_served;
                // Retrying under the lock keeps the order, and cannot deadlock because the
                // worker's callback does not take the lock.
                while (asyncfile_write(p) != 0)  // a full ring drains
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                queued.push_back(static_cast<int>(position / kRecord));
                ids.push_back(id);
                position += kRecord;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    long size = 0;
    // Queued after all threads are joined, so it is served last. When it returns, the worker has
    // finished with served and the test may read it.
    ASSERT_EQ(asyncfile_geteof(h, &size), 0);  // after every write
    EXPECT_EQ(size, kThreads * kEach * kRecord);
    EXPECT_EQ(served, queued);
    asyncfile_close(h);
    std::string text = contents("order.raw");
    ASSERT_EQ(text.size(), static_cast<size_t>(kThreads * kEach * kRecord));
    // Slot n starts at byte 8n and must hold the digits of the request that was given that
    // position. The eighth byte, the terminator, is left out of the comparison.
    for (int slot = 0; slot < kThreads * kEach; slot++)
        ASSERT_EQ(text.substr(static_cast<size_t>(slot) * kRecord, kRecord - 1), records[ids[slot]].data())
            << slot;
}

// The worker is held first, so nothing drains while the ring is filled and the limit is met
// exactly.
TEST_F(AsyncfileTest, TheRingHolds4096Requests)
{
    t_asyncfile *h = create("ring.raw");
    ASSERT_NE(h, nullptr);
    t_asyncfile_params blocker;
    block(h, &blocker);
    // One more than fits; the last one is the request to be refused.
    std::vector<t_asyncfile_params> params(ASYNCFILE_RING_SLOTS + 1);
    char byte = 'x';
    for (int i = 0; i <= ASYNCFILE_RING_SLOTS; i++) {
        params[i] = t_asyncfile_params{};
        params[i].handle = h;
        params[i].buffer = &byte;
        params[i].count = 1;
        params[i].position = i;
        params[i].callback = count_done;
    }
    for (int i = 0; i < ASYNCFILE_RING_SLOTS; i++)
        ASSERT_EQ(asyncfile_write(&params[i]), 0) << i;
    EXPECT_EQ(asyncfile_test_queued(), ASYNCFILE_RING_SLOTS);
    EXPECT_EQ(asyncfile_write(&params[ASYNCFILE_RING_SLOTS]), -1);
    long size = 0;
    // Size requests need a slot too. With the ring full they fail at once instead of waiting, and
    // the size is set to -1.
    EXPECT_EQ(asyncfile_geteof(h, &size), -1);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(asyncfile_seteof(h, 0), -1);
    g_gate.open = true;
    // The ring has to drain before the next size request, which could otherwise be refused as
    // well.
    ASSERT_TRUE(wait_for([] { return g_done.load() == ASYNCFILE_RING_SLOTS; }));
    ASSERT_EQ(asyncfile_geteof(h, &size), 0);
    // The refused write was aimed at the byte after these, so it would have made the file one byte
    // longer.
    EXPECT_EQ(size, ASYNCFILE_RING_SLOTS);
    asyncfile_close(h);
}

TEST_F(AsyncfileTest, RequestsOnAClosedOrMemoryFileFail)
{
    t_asyncfile *h = create("any.raw");  // starts the worker
    ASSERT_NE(h, nullptr);
    asyncfile_close(h);

    // A zeroed handle has no file, which is how a closed one looks to the worker.
    auto *closed = reinterpret_cast<t_asyncfile *>(sysmem_newptrclear(sizeof(t_asyncfile)));
    char buffer[4];
    t_asyncfile_params p{};
    p.handle = closed;
    p.buffer = buffer;
    p.count = 4;
    p.flags = ASYNCFILE_FLAG_SYNC;
    p.callback = count_done;
    // Queuing succeeds even so; the failure shows only in the result.
    ASSERT_EQ(asyncfile_read(&p), 0);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(g_done.load(), 1) << "the callback runs all the same";
    asyncfile_close(closed);

    t_handle memory = sysmem_newhandleclear(16);
    t_filehandle fh = nullptr;
    ASSERT_EQ(sysfile_openhandle(memory, SYSFILE_WRITABLE, &fh), 0);
    // Built by hand around a memory-backed file, since asyncfile_create takes a name and a folder.
    auto *inmemory = reinterpret_cast<t_asyncfile *>(sysmem_newptrclear(sizeof(t_asyncfile)));
    inmemory->af_file = fh;
    inmemory->af_permission = READ_WRITE_PERM;
    long size = 0;
    // The block has 16 bytes, so 32 is refused and the size stays 16, while 8 fits and is
    // accepted.
    EXPECT_EQ(asyncfile_seteof(inmemory, 32), -1) << "beyond the memory block";
    EXPECT_EQ(asyncfile_geteof(inmemory, &size), 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(asyncfile_seteof(inmemory, 8), 0);
    EXPECT_EQ(asyncfile_geteof(inmemory, &size), 0);
    EXPECT_EQ(size, 8);
    p = t_asyncfile_params{};
    p.handle = inmemory;
    p.buffer = buffer;
    p.count = 4;
    p.flags = ASYNCFILE_FLAG_SYNC;
    ASSERT_EQ(asyncfile_write(&p), 0);
    EXPECT_EQ(p.result, -1) << "memory-backed files are not written";
    // Closed before the memory is freed, because the file is backed by that block.
    asyncfile_close(inmemory);
    sysmem_freehandle(memory);
}

TEST_F(AsyncfileTest, QuittingServesEveryQueuedWrite)
{
    t_asyncfile *h = create("quit.raw");
    ASSERT_NE(h, nullptr);
    t_asyncfile_params blocker;
    // Keeps all 500 writes waiting, so that quitting meets a full backlog rather than finished
    // work.
    block(h, &blocker);
    constexpr int kWrites = 500;
    std::vector<t_asyncfile_params> params(kWrites);
    std::vector<char> data(kWrites, 'q');
    for (int i = 0; i < kWrites; i++) {
        params[i] = t_asyncfile_params{};
        params[i].handle = h;
        params[i].buffer = &data[i];
        params[i].count = 1;
        params[i].position = i;
        params[i].callback = count_done;
        ASSERT_EQ(asyncfile_write(&params[i]), 0);
    }
    // Quitting waits for the held worker, so another thread has to open the gate. The delay lets
    // asyncfile_terminate normally start while the writes are still queued.
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_gate.open = true;
    });
    asyncfile_terminate();
    opener.join();
    // Needs no wait: asyncfile_terminate returns only after the queue has been served.
    EXPECT_EQ(g_done.load(), kWrites);
    EXPECT_EQ(contents("quit.raw").size(), static_cast<size_t>(kWrites));
    t_asyncfile_params late{};
    late.handle = h;
    late.buffer = data.data();
    late.count = 1;
    EXPECT_EQ(asyncfile_write(&late), -1) << "nothing after quit";
    t_asyncfile *another = nullptr;
    EXPECT_EQ(asyncfile_create("another.raw", folder, READ_WRITE_PERM, 0, &another, 0), -1);
    EXPECT_EQ(asyncfile_close(h), 0) << "closes the file itself";
}

TEST_F(AsyncfileTest, AHandleOutlivesItsQueuedRequestsWhenTheCloseCannotBeQueued)
{
    t_asyncfile *h = create("full.raw");
    ASSERT_NE(h, nullptr);
    t_asyncfile_params blocker;
    block(h, &blocker);
    std::vector<t_asyncfile_params> params(ASYNCFILE_RING_SLOTS);
    char byte = 'f';
    for (int i = 0; i < ASYNCFILE_RING_SLOTS; i++) {
        params[i] = t_asyncfile_params{};
        params[i].handle = h;
        params[i].buffer = &byte;
        params[i].count = 1;
        params[i].position = i;
        params[i].callback = count_done;
        ASSERT_EQ(asyncfile_write(&params[i]), 0);
    }
    std::atomic<bool> closed{false};
    // The close blocks until the queued writes are done, so it runs on its own thread while this
    // one checks it and opens the gate.
    std::thread closer([&] {
        asyncfile_close(h);  // the ring is full: the close cannot be queued
        closed = true;
    });
    // A closer that starts late also leaves the flag false, so a slow machine cannot fail this
    // check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load()) << "the handle is still needed by queued writes";
    g_gate.open = true;
    closer.join();
    // The join is enough of a wait, as the close returns only after the last queued write.
    EXPECT_EQ(g_done.load(), ASYNCFILE_RING_SLOTS);
    EXPECT_EQ(contents("full.raw").size(), static_cast<size_t>(ASYNCFILE_RING_SLOTS));
}

TEST_F(AsyncfileTest, ParametersComeZeroed)
{
    t_asyncfile_params *p = asyncfile_params_new();
    ASSERT_NE(p, nullptr);
    t_asyncfile_params zero{};
    EXPECT_EQ(std::memcmp(p, &zero, sizeof zero), 0);
    p->count = 5;
    // Any non-null pointer would do; it only has to be gone after the defaults are set.
    p->buffer = p;
    asyncfile_params_default(p);
    EXPECT_EQ(std::memcmp(p, &zero, sizeof zero), 0);
    asyncfile_params_free(p);
    // The callback object is the function itself, which is why other tests assign count_done
    // directly.
    EXPECT_EQ(asyncfile_callback_new(count_done), &count_done);
    // Null parameters are refused, whereas closing a null handle counts as success.
    EXPECT_EQ(asyncfile_read(nullptr), -1);
    EXPECT_EQ(asyncfile_close(nullptr), 0);
}

}  // namespace
