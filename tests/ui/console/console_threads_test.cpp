// Posting from many threads at once while the main thread drains: every
// row arrives, each thread's in its own order, and the error count is
// exact; resizing the ring meanwhile tears no row.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/dictionary.h"
#include "tests/ui/console/console_fixture.h"
#include "tests/ui/console/console_flood.h"

namespace kivtest {
namespace {

TEST_F(Console, EightThreadsPostingAtOnceLoseNothingAndKeepTheirOrder) { eight_threads_flood(model); }

// Resizing the ring while threads post into it: the rows queued at each
// resize go, none is listed twice or torn, and posting goes on after it.
TEST_F(Console, ResizingWhileThreadsPostKeepsEveryListedRowWhole)
{
    constexpr int kPosters = 4;
    constexpr int kRows = 20000;
    ASSERT_EQ(kivwindow_setqueuesize(10000), 0);
    std::barrier start(kPosters + 1);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRows; ++i)
                post("r%d_%d", t, i);
            ++done;
        });
    start.arrive_and_wait();
    for (long size = 20000; done.load() < kPosters; size = size == 20000 ? 10000 : 20000) {
        ASSERT_EQ(kivwindow_setqueuesize(size), 0);
        for (int i = 0; i < 8; ++i)
            sched_dequeue();
    }
    for (std::thread &th : threads)
        th.join();
    console_drain(model);
    post("after the resizes");
    console_drain(model);

    const std::regex whole("r(\\d+)_(\\d+)");
    std::vector<int> last(kPosters, -1);
    long rows = kivwindow_getsize(model);
    ASSERT_GT(rows, 0);
    for (long i = 0; i < rows; ++i) {
        const Postrow *row = kivwindow_getrow(model, i);
        std::cmatch m;
        if (!std::regex_match(row->text, m, whole))
            continue;  // a flood report
        int t = std::stoi(m[1]), n = std::stoi(m[2]);
        ASSERT_LT(t, kPosters);
        EXPECT_GT(n, last[t]) << "thread " << t << " listed out of order or twice";
        last[t] = n;
    }
    bool after = false;  // a flood report may be listed after it
    for (long i = std::max(0L, rows - 3); i < rows; ++i)
        after = after || std::string(kivwindow_getrow(model, i)->text) == "after the resizes";
    EXPECT_TRUE(after);
    ASSERT_EQ(kivwindow_setqueuesize(10000), 0);
}

}  // namespace
}  // namespace kivtest
