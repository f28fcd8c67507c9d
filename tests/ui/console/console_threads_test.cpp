// Posting from many threads at once while the main thread drains: every
// row arrives, each thread's in its own order, and the error count is
// exact.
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

namespace kivtest {
namespace {

constexpr int kThreads = 8;
constexpr int kEach = 12500;

// The i-th post of thread t, by one of seven ways of posting; true for the
// kinds that count as errors.
bool post_one(int t, int i, t_object *own, t_object *tap)
{
    char tag[32];
    std::snprintf(tag, sizeof tag, "t%d_%d", t, i);
    switch (i % 7) {
    case 0:
        post("%s", tag);
        return false;
    case 1:
        object_post(own, "%s", tag);
        return false;
    case 2:
        error("%s", tag);
        return true;
    case 3:
        object_warn(own, "%s", tag);
        return true;
    case 4:
        bug("%s", tag);
        return true;
    case 5: {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, gensym("tag"), gensym(tag));
        object_postdictionary(own, d, 0);
        object_free(d);
        return false;
    }
    default:
        kivcore_object_poststring(tap, 4, 7, tag);
        return false;
    }
}

TEST_F(Console, EightThreadsPostingAtOnceLoseNothingAndKeepTheirOrder)
{
    ASSERT_EQ(kivwindow_setqueuesize(100000), 0);
    std::vector<t_poster *> own, taps;
    for (int t = 0; t < kThreads; ++t) {
        own.push_back(poster_new(("poster" + std::to_string(t)).c_str()));
        taps.push_back(poster_new());
        taps.back()->target = &own.back()->ob;
        taps.back()->id = t;
    }
    std::barrier start(kThreads);
    std::atomic<long> errors{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            long mine = 0;
            for (int i = 0; i < kEach; ++i)
                mine += post_one(t, i, &own[t]->ob, &taps[t]->ob) ? 1 : 0;
            errors += mine;
            ++done;
        });
    }
    const long total = static_cast<long>(kThreads) * kEach;
    EXPECT_TRUE(console_serve_until([&] { return done.load() == kThreads && kivwindow_getsize(model) >= total; }));
    for (std::thread &th : threads)
        th.join();
    console_drain(model);

    ASSERT_EQ(kivwindow_getsize(model), total);
    EXPECT_EQ(kivwindow_errorcount(model), errors.load());
    const std::regex tag("t(\\d+)_(\\d+)");
    std::vector<int> next(kThreads, 0);
    long out_of_order = 0;
    for (long r = 0; r < total; ++r) {
        Postrow *row = kivwindow_getrow(model, r);
        std::cmatch m;
        ASSERT_TRUE(std::regex_search(row->text, m, tag)) << row->text;
        int t = std::stoi(m[1]);
        int i = std::stoi(m[2]);
        if (i != next[t])
            ++out_of_order;
        next[t] = i + 1;
        if (i % 7 == 6) {
            EXPECT_EQ(row->kind, 0);
            EXPECT_EQ(row->number, t);
            EXPECT_EQ(row->object, &own[t]->ob);
        }
    }
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
    for (t_poster *x : own)
        object_free(x);
    for (t_poster *x : taps)
        object_free(x);
}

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
