// route, routepass, messfilt and select through patch cords: which
// arguments match which messages, in which order they fire, and what goes
// out of the reject outlet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

// Adds nothing to Patch but a suite name for tests that wire their own objects, and a base for
// RoutingTable. Logged entries read as outlet number, counted from 0, then what came out.
class Routing : public objtest::Patch {};

// One message and the whole log it must produce, in firing order; an empty log would mean silence.
// The highest outlet number in these tables is the reject outlet.
struct Case {
    const char *message;
    Log heard;
};

class RoutingTable : public Routing {
protected:
    // One object takes all the cases in turn, so each expected log relies on heard_now having
    // emptied the log of the case before. ASSERT_NE leaves just this helper when creation fails;
    // the calling test goes on to its next table.
    void run(const char *name, const char *args, const std::vector<Case> &cases)
    {
        t_object *x = heard(name, args);
        ASSERT_NE(x, nullptr);
        for (const Case &c : cases) {
            send(x, c.message);
            EXPECT_EQ(heard_now(), c.heard) << name << " " << args << " <- " << c.message;
        }
    }
};

TEST_F(RoutingTable, RouteFiresEveryMatchLeftToRight)
{
    // Both arguments equal 1, so int 1 fires outlet 0 and then outlet 1, while 2 matches neither
    // and leaves by outlet 2 unchanged.
    run("route", "1 1", {{"1", {"0: bang", "1: bang"}}, {"2", {"2: int 2"}}});
    // A lone float 1.0 does not match the int argument 1, but as the head of a list it does: 1.0 5
    // sends int 5. The matched head is dropped, and what is left decides the type: nothing gives
    // bang, one number an int or float, several a list, and a leading symbol becomes the selector.
    run("route", "1", {{"1.0", {"1: float 1.0"}}, {"1.0 5", {"0: int 5"}}, {"1 2.5", {"0: float 2.5"}},
                       {"1 2 3", {"0: list 2 3"}}, {"1 foo 3", {"0: foo 3"}}, {"list 1", {"0: bang"}}});
    run("route", "abc", {{"abc 1 2", {"0: list 1 2"}}, {"abc xyz 3", {"0: xyz 3"}}, {"abc", {"0: bang"}},
                         {"abc 2.5", {"0: float 2.5"}}, {"def 1", {"1: def 1"}}, {"bang", {"1: bang"}}});
    // routepass matches as route does but keeps the head, so abc 1 2 leaves whole instead of as
    // list 1 2.
    run("routepass", "abc 1", {{"abc 1 2", {"0: abc 1 2"}}, {"1", {"1: int 1"}}, {"1 7", {"1: list 1 7"}},
                               {"xyz", {"2: xyz"}}});
    // 4 5 matches twice: as a list at outlet 0, sent whole, and by its head 4 at outlet 1, sent
    // without it. A lone 4 is an int, so the list argument passes it by.
    run("route", "list 4", {{"4 5", {"0: list 4 5", "1: int 5"}}, {"4", {"1: bang"}}, {"5 5", {"0: list 5 5"}}});
    run("route", "int float bang", {{"3", {"0: int 3"}}, {"2.5", {"1: float 2.5"}}, {"bang", {"2: bang"}},
                                    {"list 3 4", {"3: list 3 4"}}});
    run("route", "symbol", {{"symbol foo", {"0: foo"}}});
}

// Lists meet int and float arguments in single precision: 16777217 is
// 16777216 as a float.
TEST_F(RoutingTable, RouteListsCompareInSinglePrecision)
{
    // The argument rounds to 16777216 and so meets 16777216.0, while 16777218 is itself a
    // single-precision value and stays different.
    run("route", "16777217", {{"16777216.0 9", {"0: int 9"}}, {"16777218.0 9", {"1: list 16777218.0 9"}}});
    // The rounding serves list heads: a lone int 16777217 is still refused by a float argument.
    run("route", "16777216.0", {{"16777217 9", {"0: int 9"}}, {"16777217", {"1: int 16777217"}}});
    run("route", "0.1", {{"0.1 9", {"0: int 9"}}});
}

TEST_F(Routing, RouteEmptyListProducesNothing)
{
    t_object *x = heard("route", "list");
    // An empty list is sent both directly, with no atoms, and as text; neither may reach even the
    // reject outlet.
    typedmess(x, gensym("list"), 0, nullptr);
    send(x, "list");
    EXPECT_EQ(heard_now(), Log{});
}

// A message at a right inlet replaces that inlet's argument.
TEST_F(Routing, RouteRightInletsReplaceArguments)
{
    t_object *x = heard("route", "1 abc");
    // Just the head of a message counts at a right inlet: xyz 9 stores xyz, and 7 8 below stores
    // 7. The type may change too, as when 2.5 replaces the int 1 or bang replaces xyz.
    send(x, 2, "xyz 9");
    send(x, "xyz 5");
    send(x, 1, "2.5");
    send(x, "2.5");
    send(x, 1, "7 8");
    send(x, "7");
    send(x, 2, "bang");
    send(x, "bang");
    EXPECT_EQ(heard_now(), (Log{"1: int 5", "0: bang", "0: bang", "1: bang"}));
    EXPECT_EQ(assist(x, 1, 2), "Change Selector for Match bang");
    EXPECT_EQ(assist(x, 2, 0), "Outputs if Input Matches 7");
}

TEST_F(Routing, RouteHelpName)
{
    for (const char *name : {"route", "routepass"}) {
        // The object answers by writing into this buffer; it starts empty so that an unanswered
        // message fails the comparison.
        char help[256] = "";
        object_method(make(name), gensym("helpname"), help);
        EXPECT_STREQ(help, name);
    }
}

TEST_F(RoutingTable, MessfiltWalksFromTheLast)
{
    // The opposite order to route: 3 matches both arguments and leaves outlet 1 before outlet 0.
    run("messfilt", "int int", {{"3", {"1: int 3", "0: int 3"}}, {"2.5", {"2: float 2.5"}}});
    // A type name passes the message whole, but a match on the selector foo strips it, so foo 7
    // leaves as int 7. An int does not satisfy float, which is why 3 is rejected.
    run("messfilt", "bang float list foo",
        {{"bang", {"0: bang"}},
         {"2.5", {"1: float 2.5"}},
         {"1 2", {"2: list 1 2"}},
         {"foo", {"3: bang"}},
         {"foo 7", {"3: int 7"}},
         {"foo 7 8", {"3: list 7 8"}},
         {"foo 1.5", {"3: float 1.5"}},
         {"foo bar 1", {"3: bar 1"}},
         {"baz 1", {"4: baz 1"}},
         {"3", {"4: int 3"}}});
}

TEST_F(Routing, MessfiltKeepsTenArguments)
{
    // Twelve arguments are given; ten outlets for those kept and one for rejects make eleven.
    t_object *x = make("messfilt", "a b c d e f g h i j k l");
    EXPECT_EQ(outlet_count(x), 11);
}

TEST_F(RoutingTable, SelectFiresTheFirstMatchOnly)
{
    // 2.7 is cut to 2 and matches the first 2 at outlet 1; the second 2 stays silent. A rejected
    // 3.5 leaves uncut, and of the list 2 9 just the head is compared.
    run("select", "1 2 2", {{"2.7", {"1: bang"}}, {"abc", {"3: abc"}}, {"bang", {"3: symbol bang"}},
                            {"3", {"3: int 3"}}, {"3.5", {"3: float 3.5"}}, {"2 9", {"1: bang"}}});
    run("select", "abc bang", {{"symbol abc", {"0: bang"}}, {"abc", {"0: bang"}}, {"bang", {"1: bang"}},
                               {"symbol def", {"2: symbol def"}}, {"abc 1", {"0: bang"}}, {"def 1", {"2: def 1"}}});
    // A float value matches only the same float, until the fallback is on.
    run("select", "1.5", {{"1", {"1: int 1"}}, {"1.5", {"0: bang"}}, {"1.2", {"1: float 1.2"}}});
}

TEST_F(Routing, SelectFallbackStartsWithANumberAtARightInlet)
{
    t_object *x = heard("select", "1.5");
    send(x, "1");
    // Storing 1.7 here turns on truncated comparison, so both 1 and 1.2 now match it as 1.
    send(x, 1, "1.7");
    send(x, "1");
    send(x, "1.2");
    EXPECT_EQ(heard_now(), (Log{"1: int 1", "0: bang", "0: bang"}));
    // Set from the start with no arguments at all.
    t_object *y = heard("select");
    // 3 is compared and rejected first, then 4 is stored as the value, so the lone 4 that follows
    // matches.
    send(y, "3 4");
    send(y, "4");
    EXPECT_EQ(heard_now(), (Log{"1: int 3", "0: bang"}));
    // A list without the fallback leaves value 0 alone.
    t_object *z = heard("select", "0");
    send(z, "3 4");
    send(z, "4");
    EXPECT_EQ(heard_now(), (Log{"1: int 3", "1: int 4"}));
}

TEST_F(Routing, SelectRightInletsSetValues)
{
    t_object *x = heard("select", "1 2");
    send(x, 1, "symbol foo");
    send(x, 2, "bar 4");
    send(x, 2, "list 7 8");  // ignored
    send(x, "foo");
    send(x, "bar");
    // in1 sent to the left inlet sets the same value as a message at inlet 1, so foo is replaced
    // by 9.
    send(x, "in1 9");
    send(x, "9");
    EXPECT_EQ(heard_now(), (Log{"0: bang", "1: bang", "0: bang"}));
}

TEST_F(Routing, SelectExactComparesAsDoubles)
{
    t_object *x = heard("select", "2 @exact 1");
    // The attribute words are not counted as values: one value outlet and the reject outlet.
    EXPECT_EQ(outlet_count(x), 2);
    EXPECT_EQ(object_attr_getchar(x, gensym("exact")), 1);
    send(x, "2.5");
    send(x, "2.0");
    send(x, "2");
    send(x, 1, "2.5");
    send(x, "2");
    EXPECT_EQ(heard_now(), (Log{"1: float 2.5", "0: bang", "0: bang", "1: int 2"}));
    // Off: 2.5 truncated matches the int.
    t_object *y = heard("select", "2");
    send(y, "2.5");
    EXPECT_EQ(heard_now(), (Log{"0: bang"}));
    t_kivclass *c = class_findbyname(gensym("box"), gensym("select"));
    EXPECT_EQ(object_attr_getsym(class_attr_get(c, gensym("exact")), gensym("style")), gensym("onoff"));
    EXPECT_EQ(object_attr_getsym(class_attr_get(c, gensym("exact")), gensym("label")), gensym("Match Float Values"));
    EXPECT_EQ(object_attr_getsym(class_attr_get(c, gensym("exact")), gensym("introduced")), gensym("8.1.2"));
}

// Under exact a symbol value is read as a number.
TEST_F(Routing, SelectExactReadsSymbolValues)
{
    t_object *x = heard("select", "abc @exact 1");
    // abc is read as 0, with the complaint checked below, so the number 0 matches it.
    send(x, "0");
    send(x, "abc");
    EXPECT_EQ(heard_now(), (Log{"0: bang", "0: bang"}));
    EXPECT_TRUE(console.contains("abc: bad number"));
}

}  // namespace
