// value: the stored shapes of every message, the name's one stored message
// shared by its objects and lost with the last of them, creation errors,
// sizes that do not fit, and storing and output racing on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kiv/atom.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "objects/through.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

class Values : public objtest::Patch {};

TEST_F(Values, TheLaterValueOutputsWhatTheFirstStored)
{
    make("value", "foo 1 2 3");
    t_object *v = heard("v", "foo");
    send(v, "bang");
    EXPECT_EQ(heard_now(), Log{"0: list 1 2 3"});
    make("value", "foo 4");  // more arguments replace the stored message
    send(v, "bang");
    EXPECT_EQ(heard_now(), Log{"0: int 4"});
    EXPECT_EQ(assist(v, 1, 0), "int or float Sets Value, bang Causes Output");
    EXPECT_EQ(assist(v, 2, 0), "Value Shared by All value foo Objects");
}

TEST_F(Values, EveryMessageStoresItsShape)
{
    struct Case {
        const char *stored;  // the message sent to one value
        const char *out;     // what a bang into another sends
    };
    const Case cases[] = {
        {"7", "0: int 7"},
        {"2.5", "0: float 2.5"},
        {"symbol foo", "0: symbol foo"},
        {"1 2 3", "0: list 1 2 3"},
        {"list abc 1", "0: abc 1"},  // a list beginning with a symbol comes out as its message
        {"set 5", "0: set 5"},
        {"hello", "0: hello"},
        {"list 1.5 x", "0: list 1.5 x"},
    };
    t_object *a = make("value", "shapes");
    t_object *b = heard("value", "shapes");
    for (const Case &c : cases) {
        send(a, c.stored);
        EXPECT_EQ(heard_now(), Log{}) << c.stored;  // storing never outputs
        send(b, "bang");
        EXPECT_EQ(heard_now(), Log{c.out}) << c.stored;
    }
    // An empty list empties the stored message.
    typedmess(a, gensym("list"), 0, nullptr);
    send(b, "bang");
    EXPECT_EQ(heard_now(), Log{});
}

TEST_F(Values, ABangBeforeAnythingIsStoredOutputsNothing)
{
    t_object *v = heard("value", "empty");
    send(v, "bang");
    EXPECT_EQ(heard_now(), Log{});
}

TEST_F(Values, TheLastHolderEmptiesTheName)
{
    t_object *first = make("value", "gone 9");
    free_now(first);
    EXPECT_EQ(gensym("gone")->s_thing, nullptr);
    t_object *v = heard("value", "gone");
    send(v, "bang");
    EXPECT_EQ(heard_now(), Log{});
}

TEST_F(Values, BadArgumentsMakeNoObject)
{
    t_object *box = make("int");
    t_symbol *b = gensym("#B");
    t_object *was = b->s_thing;
    b->s_thing = box;
    EXPECT_EQ(make("value"), nullptr);
    EXPECT_EQ(make("value", "5 foo"), nullptr);
    b->s_thing = was;
    auto rows = console.rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto &r : rows) {
        EXPECT_EQ(r.text, "value: new: missing or bad arguments");
        EXPECT_EQ(r.object, box);
        EXPECT_EQ(r.kind, 1);
    }
}

// A message of more atoms than an outlet can pass is refused whole; the
// stored message stays.
TEST_F(Values, AMessageThatDoesNotFitIsRefused)
{
    t_object *v = heard("value", "big 1");
    std::vector<t_atom> many(40000);
    for (size_t i = 0; i < many.size(); ++i)
        atom_setlong(&many[i], static_cast<t_atom_long>(i));
    object_method_typed(v, gensym("list"), static_cast<long>(many.size()), many.data(), nullptr);
    EXPECT_EQ(console.texts(1), std::vector<std::string>{"value: 40000 atoms do not fit (at most 32767)"});
    send(v, "bang");
    EXPECT_EQ(heard_now(), Log{"0: int 1"});
    // The most that fits is stored and comes out whole.
    object_method_typed(v, gensym("list"), kThroughMaxAtoms, many.data(), nullptr);
    t_through *relay = through_new(gensym("big"));
    through_data *d = through_getdata(relay);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, kThroughMaxAtoms);
    EXPECT_EQ(atom_getlong(&d->atoms[kThroughMaxAtoms - 1]), kThroughMaxAtoms - 1);
    through_data_release(d);
    through_detach(relay);
}

// One thread stores messages of changing sizes while another reads the
// stored one: a reader always holds a whole block (the sanitizer tree
// reports a freed one), and what it reads is one of the stored shapes.
TEST_F(Values, StoringAndReadingOnTwoThreads)
{
    t_object *v = make("value", "raced");
    t_through *relay = through_new(gensym("raced"));
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            through_data *d = through_getdata(relay);
            if (!d)
                continue;
            // Every stored list is 1 .. n.
            for (long i = 0; i < d->count; ++i)
                if (atom_getlong(&d->atoms[i]) != i + 1)
                    torn++;
            through_data_release(d);
        }
    });
    std::vector<t_atom> atoms(64);
    for (long i = 0; i < 64; ++i)
        atom_setlong(&atoms[static_cast<size_t>(i)], i + 1);
    for (int round = 0; round < 20000; ++round)
        object_method_typed(v, gensym("list"), 1 + round % 64, atoms.data(), nullptr);
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    through_detach(relay);
}

}  // namespace
