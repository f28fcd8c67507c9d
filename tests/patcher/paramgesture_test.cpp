// User gestures: per-thread records, subscribers called once in order when
// the gesture ends, and the calls that are harmless without a gesture.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kiv/parameter.h"

namespace {

// Subscribers are plain functions given just one pointer, so they reach the running test's list
// through this global; it is valid from SetUp to TearDown.
std::vector<int> *s_calls = nullptr;

void note_call(void *arg) { s_calls->push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg))); }
// Adds 100 so the list shows which function ran: argument 1 is recorded as 101 here and as 1 by
// note_call.
void note_call_twice(void *arg) { s_calls->push_back(100 + static_cast<int>(reinterpret_cast<intptr_t>(arg))); }

class UserGesture : public testing::Test {
protected:
    void SetUp() override { s_calls = &calls_; }
    void TearDown() override
    {
        // A test may leave its gesture open, as the thread test does. Ending it must come before
        // s_calls is cleared, since a subscriber still waiting would write through the pointer.
        usergesture_end();
        s_calls = nullptr;
    }
    static void *arg(intptr_t n) { return reinterpret_cast<void *>(n); }
    std::vector<int> calls_;
};

TEST_F(UserGesture, SubscribersAreCalledOnceInOrderWhenTheGestureEnds)
{
    EXPECT_EQ(usergesture_add_vell_undo_subscriber(note_call, arg(1)), 0) << "no gesture open";
    ASSERT_NE(usergesture_begin(1), nullptr);
    EXPECT_EQ(usergesture_isopen(1), 1);
    EXPECT_EQ(usergesture_isopen(2), 0) << "another opener's token";
    EXPECT_EQ(usergesture_add_vell_undo_subscriber(note_call, arg(1)), 1);
    EXPECT_EQ(usergesture_add_vell_undo_subscriber(note_call, arg(2)), 1) << "another argument";
    EXPECT_EQ(usergesture_add_vell_undo_subscriber(note_call_twice, arg(1)), 1) << "another function";
    EXPECT_EQ(usergesture_add_vell_undo_subscriber(note_call, arg(1)), 0) << "the same pair again";
    EXPECT_TRUE(calls_.empty());
    usergesture_end();
    // Order of subscription: note_call with 1, note_call with 2, then note_call_twice with 1 as
    // 101. The refused repeat adds no second 1.
    EXPECT_EQ(calls_, (std::vector<int>{1, 2, 101}));
    EXPECT_EQ(usergesture_isopen(1), 0);

    usergesture_end();
    usergesture_end();
    EXPECT_EQ(calls_.size(), 3u) << "ending without a gesture calls nothing";
}

TEST_F(UserGesture, AReplacedGestureDropsItsSubscribersUncalled)
{
    usergesture_begin(1);
    usergesture_add_vell_undo_subscriber(note_call, arg(7));
    // Begins again with no end between, so 7 must never reach the list.
    usergesture_begin(2);
    EXPECT_EQ(usergesture_isopen(2), 1);
    usergesture_add_vell_undo_subscriber(note_call, arg(8));
    usergesture_end();
    EXPECT_EQ(calls_, std::vector<int>{8});
}

TEST_F(UserGesture, EachThreadHasItsOwnGesture)
{
    usergesture_begin(1);
    long open_elsewhere = -1, added_elsewhere = -1, own = -1;
    std::thread other([&] {
        // Asked before this thread begins its own gesture, so an answer of 0 shows that the main
        // thread's open gesture with the same token is not seen here.
        open_elsewhere = usergesture_isopen(1);
        added_elsewhere = usergesture_add_vell_undo_subscriber(note_call, arg(3));
        usergesture_begin(1);
        own = usergesture_isopen(1);
        usergesture_end();
    });
    // The join must come before the checks, which read locals the other thread writes.
    other.join();
    EXPECT_EQ(open_elsewhere, 0);
    EXPECT_EQ(added_elsewhere, 0);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(usergesture_isopen(1), 1) << "the other thread's end left this one open";
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
