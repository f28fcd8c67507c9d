// Eight threads released by one barrier post 12,500 rows each, mixing
// every way of posting (plain, an object's, errors, warnings, bugs, an
// object's dictionary and a watchpoint's tap), while the main thread
// drains: every row arrives, each thread's in its own order, and the error
// count is exact. Run by the console's own tests and by the program's.
#ifndef KIV_TESTS_UI_CONSOLE_CONSOLE_FLOOD_H
#define KIV_TESTS_UI_CONSOLE_CONSOLE_FLOOD_H

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/dictionary.h"
#include "tests/ui/console/console_fixture.h"

namespace kivtest {

constexpr int kFloodThreads = 8;
constexpr int kFloodEach = 12500;

// The i-th post of thread t, by one of seven ways of posting; true for the
// kinds that count as errors.
inline bool flood_post_one(int t, int i, t_object *own, t_object *tap)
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

// The flood into the model, checked.
inline void eight_threads_flood(t_object *model)
{
    ASSERT_EQ(kivwindow_setqueuesize(100000), 0);
    std::vector<t_poster *> own, taps;
    for (int t = 0; t < kFloodThreads; ++t) {
        own.push_back(poster_new(("poster" + std::to_string(t)).c_str()));
        taps.push_back(poster_new());
        taps.back()->target = &own.back()->ob;
        taps.back()->id = t;
    }
    std::barrier start(kFloodThreads);
    std::atomic<long> errors{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kFloodThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            long mine = 0;
            for (int i = 0; i < kFloodEach; ++i)
                mine += flood_post_one(t, i, &own[t]->ob, &taps[t]->ob) ? 1 : 0;
            errors += mine;
            ++done;
        });
    }
    const long total = static_cast<long>(kFloodThreads) * kFloodEach;
    EXPECT_TRUE(console_serve_until([&] { return done.load() == kFloodThreads && kivwindow_getsize(model) >= total; }));
    for (std::thread &th : threads)
        th.join();
    console_drain(model);

    ASSERT_EQ(kivwindow_getsize(model), total);
    EXPECT_EQ(kivwindow_errorcount(model), errors.load());
    const std::regex tag("t(\\d+)_(\\d+)");
    std::vector<int> next(kFloodThreads, 0);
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
    EXPECT_EQ(next, std::vector<int>(kFloodThreads, kFloodEach));
    for (t_poster *x : own)
        object_free(x);
    for (t_poster *x : taps)
        object_free(x);
}

}  // namespace kivtest

#endif
