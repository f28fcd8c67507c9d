// gate, switch and grab through patch cords: where messages of every kind
// go as the control inlet changes, and what a grab takes from the object
// it asks.
#include <gtest/gtest.h>

#include <string>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

// Drives gate, switch and grab through their inlets and compares what comes out with a log of
// "outlet: message" entries. A test makes its object, attaches listeners, sends to inlet 0 or to a
// numbered inlet, then reads the log with heard_now. Reading empties the log, so an expectation
// covers just the messages since the previous read, and an unwanted message shows up as an extra
// entry.
class Steering : public objtest::Patch {};

// Every kind of message passes unchanged.
const char *const kMessages[] = {"bang", "7", "2.5", "1 2 3", "abc 1 def", "list x y"};
// Entries stand in the order of kMessages, so a message added there needs its entry here. Numbers
// gain their type as selector ("7" is heard as "int 7"), while words keep their own.
const Log kHeardAll(long outlet)
{
    std::string o = std::to_string(outlet) + ": ";
    return {o + "bang", o + "int 7", o + "float 2.5", o + "list 1 2 3", o + "abc 1 def", o + "list x y"};
}

TEST_F(Steering, GateWithOneOutlet)
{
    t_object *x = heard("gate");
    EXPECT_EQ(outlet_count(x), 1);
    // Without arguments the gate starts closed, so this 5 leaves no entry; the bang below reports
    // the state as int 1.
    send(x, 1, "5");
    send(x, "1");
    send(x, "bang");
    EXPECT_EQ(heard_now(), Log{"0: int 1"});
    for (const char *m : kMessages)
        send(x, 1, m);
    EXPECT_EQ(heard_now(), kHeardAll(0));
}

TEST_F(Steering, GateOpensLimitedOutlets)
{
    t_object *x = heard("gate", "3");
    struct Step {
        const char *control;
        long open;  // 0: closed
    };
    // Too large a number opens the last outlet (5 gives 3), a negative one the first (-2 gives 1,
    // not 2), and a float is truncated (2.9 gives 2).
    const Step steps[] = {{"5", 3}, {"-2", 1}, {"2.9", 2}, {"0", 0}, {"-9223372036854775807", 1}};
    for (const Step &s : steps) {
        send(x, s.control);
        send(x, "bang");
        send(x, 1, "abc 4");
        Log expected = {"0: int " + std::to_string(s.open)};
        if (s.open)
            expected.push_back(std::to_string(s.open - 1) + ": abc 4");
        EXPECT_EQ(heard_now(), expected) << s.control;
    }
    // The last step left outlet 1 open, which is why index 0 is the open one; reordering the steps
    // changes these texts.
    for (long i = 0; i < 3; ++i)
        EXPECT_EQ(assist(x, 2, i), "Gate Output " + std::to_string(i + 1) + (i == 0 ? " (Currently Open)" : " (Currently Closed)"));
}

TEST_F(Steering, GateCountsAndInitialState)
{
    EXPECT_EQ(outlet_count(make("gate", "0")), 1);
    EXPECT_EQ(outlet_count(make("gate", "500")), 100);
    t_object *x = heard("gate", "2 9");  // opens outlet min(9, 2)
    send(x, 1, "1");
    // As an initial state -1 means closed, whereas a negative number at the control inlet opens
    // outlet 1.
    t_object *closed = heard("gate", "2 -1");
    send(closed, 1, "1");
    EXPECT_EQ(heard_now(), Log{"1: int 1"});
}

TEST_F(Steering, SwitchOpensOneInput)
{
    t_object *x = heard("switch", "3");
    // Sends 10, 20 and 30 to inputs 1 to 3, so the value heard tells which input was open.
    auto all = [&] {
        for (long i = 1; i <= 3; ++i)
            send(x, i, std::to_string(i * 10).c_str());
    };
    all();
    EXPECT_EQ(heard_now(), Log{});
    // A negative control counts by its size here: -2 selects input 2, so 20 passes; 9 is limited
    // to input 3, so 30 passes.
    send(x, "-2");
    all();
    send(x, "9");
    all();
    send(x, "bang");
    send(x, "0");
    all();
    EXPECT_EQ(heard_now(), (Log{"0: int 20", "0: int 30", "0: int 3"}));
    send(x, "1");
    for (const char *m : kMessages)
        send(x, 1, m);
    EXPECT_EQ(heard_now(), kHeardAll(0));
}

TEST_F(Steering, SwitchCountsAndInitialState)
{
    // The control inlet is counted too: an argument of 1 is raised to two inputs, giving 3 inlets.
    EXPECT_EQ(inlet_count(make("switch", "1")), 3);
    EXPECT_EQ(inlet_count(make("switch", "101")), 101);
    t_object *x = heard("switch", "2 7");
    send(x, "bang");
    send(x, 2, "5");
    t_object *y = heard("switch", "2 -4");
    send(y, "bang");
    EXPECT_EQ(heard_now(), (Log{"0: int 2", "0: int 5", "0: int 0"}));
    // INT64_MIN has no positive counterpart in 64 bits; it must still end up at the last input, 2.
    send(x, std::to_string(INT64_MIN).c_str());
    send(x, "bang");
    EXPECT_EQ(heard_now(), (Log{"0: int 2"}));
}

// An int storing 5 answers the grab's bang out of the grab.
TEST_F(Steering, GrabTakesTheConnectedObjectsOutput)
{
    t_object *g = make("grab");
    listen(g, 1);
    t_object *i = make("int", "5");
    listen(i);
    connect(g, 1, i, 0);
    send(g, "bang");
    EXPECT_EQ(heard_now(), Log{"0: int 5"});
    // The int still has its own outlet afterwards.
    send(i, "bang");
    EXPECT_EQ(heard_now(), Log{"0: int 5"});
    send(g, "8.7");
    EXPECT_EQ(heard_now(), (Log{"0: int 8"}));
    // A list reaches the receiver's list method.
    t_object *p = make("pack");
    connect(g, 1, p, 0);
    // Cuts the cord to the int, so that pack alone answers the next message.
    outlet_rm(outlet_nth(g, 1), i);
    send(g, "3 4");
    EXPECT_EQ(heard_now(), (Log{"0: list 3 4"}));
}

TEST_F(Steering, GrabPairsResultOutletsWithTheReceiversOutlets)
{
    t_object *g = make("grab", "2");
    listen(g, 2);
    // trigger fires right to left, so the int from outlet 1 is logged before the bang from outlet
    // 0.
    t_object *t = make("trigger", "b i");
    connect(g, 2, t, 0);
    send(g, "4");
    EXPECT_EQ(heard_now(), (Log{"1: int 4", "0: bang"}));
}

TEST_F(Steering, GrabWithoutConnectionOrNameSendsNothing)
{
    t_object *g = make("grab");
    listen(g, 1);
    send(g, "bang");
    send(g, "abc 1");
    EXPECT_EQ(heard_now(), Log{});
}

TEST_F(Steering, GrabByName)
{
    t_object *g = heard("grab", "1 objtest_grabbed");
    EXPECT_EQ(outlet_count(g), 1);
    t_object *i = make("int", "6");
    t_symbol *name = gensym("objtest_grabbed");
    name->s_thing = i;
    send(g, "bang");
    // Nothing is bound to the new name, so the second bang adds no entry.
    send(g, "set objtest_other");
    send(g, "bang");
    // Symbols are shared by the whole process, so the binding must not outlast this test's int.
    name->s_thing = nullptr;
    EXPECT_EQ(heard_now(), Log{"0: int 6"});
}

}  // namespace
