// The number objects through patch cords: abs, accum, int, random, change
// and stripnote, with the numbers a patch can push to their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

class Numbers : public objtest::Patch {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_F(Numbers, AbsByMode)
{
    t_object *i = heard("abs");
    send(i, "-2.5");
    send(i, "-7");
    sendint(i, 0, INT64_MIN);  // has no absolute value: given back as it is
    sendfloat(i, 0, -1e30);    // saturates at the largest long
    sendfloat(i, 0, kNaN);
    EXPECT_EQ(heard_now(), (Log{"0: int 2", "0: int 7", "0: int -9223372036854775808", "0: int 9223372036854775807",
                                "0: int 0"}));
    t_object *f = heard("abs", "0.0");
    send(f, "-3");
    send(f, "-2.5");
    sendfloat(f, 0, -0.0);
    EXPECT_EQ(heard_now(), (Log{"0: float 3.0", "0: float 2.5", "0: float 0.0"}));
    EXPECT_EQ(assist(i, 1, 1), "(none)");
}

TEST_F(Numbers, AccumFloatModeAddsAndMultiplies)
{
    t_object *x = heard("accum", "2.5");
    send(x, "bang");
    send(x, 1, "1");  // the middle inlet adds in float mode too
    send(x, "bang");
    send(x, 2, "2");
    send(x, "bang");
    send(x, "set 0.25");
    send(x, "bang");
    EXPECT_EQ(heard_now(), (Log{"0: float 2.5", "0: float 3.5", "0: float 7.0", "0: float 0.25"}));
}

TEST_F(Numbers, AccumIntegerModeRoundsHalfAwayFromZero)
{
    t_object *x = heard("accum", "1");
    send(x, "2.5");
    send(x, "-2.5");
    send(x, "-2.4");
    send(x, 1, "2.9");  // the middle inlet is an int inlet here: 2
    send(x, "bang");
    send(x, 2, "0.5");
    send(x, "bang");
    send(x, "set 7.9");
    send(x, "bang");
    sendfloat(x, 0, kInf);
    sendfloat(x, 0, -kInf);
    sendfloat(x, 0, kNaN);
    EXPECT_EQ(heard_now(), (Log{"0: int 3", "0: int -3", "0: int -2", "0: int 0", "0: int 0", "0: int 7",
                                "0: int 9223372036854775807", "0: int -9223372036854775808", "0: int 0"}));
}

TEST_F(Numbers, IntStoresSendsAndSendsByName)
{
    t_object *x = heard("i", "4");
    send(x, "bang");
    send(x, "3.9");
    send(x, 1, "7");
    send(x, "bang");
    send(x, "set 9");
    send(x, "bang");
    sendfloat(x, 0, 1e300);
    EXPECT_EQ(heard_now(), (Log{"0: int 4", "0: int 3", "0: int 7", "0: int 9", "0: int 9223372036854775807"}));

    // "send name [int]": the object bound to the name gets "int".
    t_object *target = heard("int");
    t_symbol *name = gensym("objtest_int_target");
    name->s_thing = target;
    send(x, "send objtest_int_target 12");
    send(x, "send objtest_int_target");
    send(x, "send objtest_nobody");
    name->s_thing = nullptr;
    EXPECT_EQ(heard_now(), (Log{"0: int 12", "0: int 12"}));
    console.clear();
    send(x, "send 5");
    send(x, "send");
    EXPECT_EQ(console.texts(1),
              (Log{"missing or incorrect arguments to send", "missing or incorrect arguments to send"}));
}

TEST_F(Numbers, RandomStaysInRangeAndRepeatsWithItsSeed)
{
    for (const char *args : {"0 7", "-5 7"}) {
        t_object *x = heard("random", args);
        for (int i = 0; i < 20; ++i)
            send(x, "bang");
        EXPECT_EQ(heard_now(), Log(20, "0: int 0")) << args;
    }
    t_object *a = heard("random", "6 42");
    for (int i = 0; i < 200; ++i)
        send(a, "bang");
    Log first = heard_now();
    std::set<std::string> seen(first.begin(), first.end());
    EXPECT_EQ(seen, (std::set<std::string>{"0: int 0", "0: int 1", "0: int 2", "0: int 3", "0: int 4", "0: int 5"}));
    send(a, "seed 42");
    for (int i = 0; i < 200; ++i)
        send(a, "bang");
    EXPECT_EQ(heard_now(), first);
    send(a, 1, "-3");
    send(a, "bang");
    EXPECT_EQ(heard_now(), Log{"0: int 0"});
    console.clear();
    send(a, "5");  // no int method of its own
    EXPECT_EQ(heard_now(), Log{});
}

TEST_F(Numbers, ChangeTransitions)
{
    t_object *x = heard("change");
    send(x, "0");
    send(x, "3");
    send(x, "3");
    send(x, "0");
    EXPECT_EQ(heard_now(), (Log{"1: int 1", "0: int 3", "2: int 1", "0: int 0"}));

    t_object *up = heard("change", "0 +");
    send(up, "1");
    send(up, "5");
    send(up, "2");
    send(up, "mode -");
    send(up, "1");
    send(up, "mode");
    send(up, "4");
    EXPECT_EQ(heard_now(), (Log{"1: int 1", "0: int 1", "0: int 1", "0: int -1", "0: int 4"}));

    // The single argument "+" sets the mode and keeps the value 0.
    t_object *plus = heard("change", "+");
    send(plus, "0");
    send(plus, "2");
    EXPECT_EQ(heard_now(), (Log{"1: int 1", "0: int 1"}));
}

TEST_F(Numbers, ChangeComparesIntsExactlyAndFloatsAsDoubles)
{
    t_object *x = heard("change", "1.5");
    send(x, "1.5");
    send(x, "2");    // stored as an int
    send(x, "2.0");  // equal as a double
    send(x, "2.5");
    sendfloat(x, 0, kNaN);  // a NaN never counts as a change
    EXPECT_EQ(heard_now(), (Log{"0: int 2", "0: float 2.5"}));

    // Two ints beyond double precision still differ.
    t_object *big = heard("change", "9007199254740992");
    send(big, "9007199254740993");
    EXPECT_EQ(heard_now(), Log{"0: int 9007199254740993"});

    // Without a float argument floats are truncated (and saturate).
    t_object *i = heard("change");
    send(i, "0.9");
    sendfloat(i, 0, 1e30);
    EXPECT_EQ(heard_now(), (Log{"1: int 1", "0: int 9223372036854775807"}));

    // "set" stores without output; the transition counts from there.
    t_object *s = heard("change");
    send(s, "set 5");
    send(s, "5");
    send(s, "0");
    EXPECT_EQ(heard_now(), (Log{"2: int 1", "0: int 0"}));
}

TEST_F(Numbers, StripnotePassesNoteOns)
{
    t_object *x = heard("stripnote");
    send(x, "60");
    send(x, 1, "100");
    send(x, "61");
    send(x, "62.7");
    send(x, "64 0");  // a list sets the velocity first, then the pitch
    send(x, 1, "0");
    send(x, "63");
    send(x, "ft1 5.7");
    send(x, "60");
    EXPECT_EQ(heard_now(), (Log{"1: int 100", "0: int 61", "1: int 100", "0: int 62", "1: int 5", "0: int 60"}));
}

}  // namespace
