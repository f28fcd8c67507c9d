// defer: every message leaves from the main thread's queue, unchanged and
// in the order it came, also when it came on the main thread; one sent from
// another thread arrives on the main thread; a box freed before the queue
// runs sends nothing.
#include <gtest/gtest.h>

#include <thread>

#include "kiv/qelem.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

class Defer : public objtest::Patch {};

TEST_F(Defer, MessagesWaitForTheQueueAndLeaveUnchangedInOrder)
{
    t_object *d = heard("defer");
    ASSERT_NE(d, nullptr);
    for (const char *message : {"7", "2.5", "bang", "1 2 3", "symbol foo", "hello 1 world", "list abc 2"})
        send(d, message);
    EXPECT_EQ(heard_now(), Log{}) << "nothing before the queue is served";
    sched_dequeue();
    EXPECT_EQ(heard_now(), (Log{"0: int 7", "0: float 2.5", "0: bang", "0: list 1 2 3", "0: symbol foo",
                                "0: hello 1 world", "0: list abc 2"}));
    EXPECT_EQ(assist(d, 1, 0), "Any Message to Pass On from the Main Thread's Queue");
    EXPECT_EQ(assist(d, 2, 0), "The Message, from the Main Thread");
}

TEST_F(Defer, AMessageFromAnotherThreadArrivesOnTheMainThread)
{
    t_object *d = heard("defer");
    ASSERT_NE(d, nullptr);
    std::thread other([d] {
        t_atom five;
        atom_setlong(&five, 5);
        object_method_typed(d, gensym("int"), 1, &five, nullptr);
    });
    other.join();
    EXPECT_EQ(heard_now(), Log{});
    sched_dequeue();
    EXPECT_EQ(heard_now(), Log{"0: int 5"});
}

TEST_F(Defer, ABoxFreedBeforeTheQueueRunsSendsNothing)
{
    t_object *d = heard("defer");
    ASSERT_NE(d, nullptr);
    send(d, "9");
    free_now(d);
    sched_dequeue();
    EXPECT_EQ(heard_now(), Log{});
}

}  // namespace
