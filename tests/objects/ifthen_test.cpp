// The "if" object: its outlets and inlets, what each input stores, which
// message goes where, and creation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/objects/expr_fixture.h"

namespace {

using exprtest::ExprObjects;
using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

// Builds "if" boxes from their text, feeds their inlets and compares the messages that arrive at
// each outlet or named receiver. A test takes its log from listen or bind before sending; the log
// is a reference that keeps growing, so one comparison at the end covers the whole run. Values
// sent to the right inlets are only stored, and input at the left inlet or a bang makes the box
// evaluate. Errors gather separately in the console and are read with errors().
class If : public ExprObjects {};

TEST_F(If, ThenSendsThroughTheOnlyOutlet)
{
    t_object *x = box("if", "$i1 > 3 then bang");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 1);
    EXPECT_EQ(inlet_count(x), 1);
    std::vector<std::string> &got = listen(x);
    send_int(x, 0, 4);
    // 3 > 3 is false and there is no else part, so this input sends nothing.
    send_int(x, 0, 3);
    EXPECT_EQ(got, std::vector<std::string>{"bang"});
}

TEST_F(If, Out2SendsThroughTheRightOutlet)
{
    // The out2 in the else part is what gives the box its second outlet: 5 goes left as itself, 2
    // makes the right outlet send 0.
    t_object *x = box("if", "$i1 > 3 then $i1 else out2 0");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(outlet_count(x), 2);
    std::vector<std::string> &left = listen(x, 0);
    std::vector<std::string> &right = listen(x, 1);
    send_int(x, 0, 5);
    send_int(x, 0, 2);
    EXPECT_EQ(left, std::vector<std::string>{"int 5"});
    EXPECT_EQ(right, std::vector<std::string>{"int 0"});
}

TEST_F(If, SendNamesTheReceiver)
{
    std::vector<std::string> &foo = bind("foo");
    // Both branches name a receiver, so the box has no outlet at all; $f2 appears just in the else
    // message, yet still makes the second inlet.
    t_object *x = box("if", "$i1 == 1 then send foo hello $i1 else send foo $f2");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 0);
    ASSERT_EQ(inlet_count(x), 2);
    send_float(x, 1, 2.5);
    send_int(x, 0, 1);
    send_int(x, 0, 0);
    EXPECT_EQ(foo, (std::vector<std::string>{"hello 1", "float 2.5"}));
}

TEST_F(If, TruthIsANonZeroValueWord)
{
    t_object *x = box("if", "$f1 then go");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    // Negative zero has its sign bit set, so its word is not zero and it counts as true; of these
    // four values 0.0 alone sends nothing.
    for (double f : {0.5, -0.0, 0.0, 1e-300})
        send_float(x, 0, f);
    EXPECT_EQ(got, (std::vector<std::string>{"go", "go", "go"}));

    // Every symbol counts as true.
    table("t", {0});
    // The table's one element is 0, so "yes" cannot come from reading that element.
    t_object *y = box("if", "t[-1] then yes else no");
    ASSERT_NE(y, nullptr);
    std::vector<std::string> &goty = listen(y);
    send(y, 0, "bang");
    EXPECT_EQ(goty, std::vector<std::string>{"yes"});
}

TEST_F(If, RightInletsStoreForTheNextEvaluation)
{
    t_object *x = box("if", "$i1 > $i2 then $i2");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(inlet_count(x), 2);
    std::vector<std::string> &got = listen(x);
    // Storing 7 on the right sends nothing; then 9 > 7 sends the stored 7, and 7 > 7 is false.
    send_int(x, 1, 7);
    EXPECT_TRUE(got.empty());
    send_int(x, 0, 9);
    send_int(x, 0, 7);
    EXPECT_EQ(got, std::vector<std::string>{"int 7"});
}

TEST_F(If, MessageReferencesMakeInlets)
{
    // The highest position, $s4, sets the inlet count, and the letters set the types, whatever the
    // order in the message. The symbol is read by the message alone, so while unset it goes out as
    // 0.
    t_object *x = box("if", "1 then $f3 $s4 $i2");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(inlet_count(x), 4);
    EXPECT_EQ(inlet_type(x, 1), "int");
    EXPECT_EQ(inlet_type(x, 2), "float");
    EXPECT_EQ(inlet_type(x, 3), "symbol");
    std::vector<std::string> &got = listen(x);
    send(x, 0, "bang");
    send_float(x, 2, 1.5);
    send_symbol(x, 3, "z");
    send_int(x, 1, 4);
    send(x, 0, "bang");
    EXPECT_EQ(got, (std::vector<std::string>{"list 0 0 0", "list 1.5 z 4"}));
}

// A symbol position the condition reads starts as the empty symbol: a
// message never carries a null one.
TEST_F(If, UnsetSymbolPositionIsTheEmptySymbol)
{
    // The escapes leave a backslash before each quote in the box text, so the quotes reach the
    // expression.
    t_object *x = box("if", "size(\\\"$s1\\\") == 0 then set $s1");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send(x, 0, "bang");
    EXPECT_EQ(got, std::vector<std::string>{"set "});
}

TEST_F(If, LeftInletConvertsByKind)
{
    t_object *x = box("if", "$i1 > 0 then $i1");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    // 0.7 is truncated to 0 before the comparison, so it fails the test; 2.9 becomes 2 and passes.
    send_float(x, 0, 0.7);
    send_float(x, 0, 2.9);
    EXPECT_EQ(got, std::vector<std::string>{"int 2"});

    t_object *y = box("if", "$f1 > 0 then $f1");
    std::vector<std::string> &goty = listen(y);
    send_int(y, 0, 3);
    EXPECT_EQ(goty, std::vector<std::string>{"float 3"});
}

TEST_F(If, TypeConflictsKeepTheOldValue)
{
    t_object *x = box("if", "$i1 then 1");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send_int(x, 0, 5);
    // The symbol is refused for an int position, but the box still evaluates with the stored 5,
    // hence the second "int 1".
    send_symbol(x, 0, "foo");
    EXPECT_EQ(got, (std::vector<std::string>{"int 1", "int 1"}));
    EXPECT_EQ(errors(), std::vector<std::string>{"type conflict, 0, if 1, in 3"});

    // Errors accumulate, so the first box's conflict is dropped before the second box is checked.
    console_.clear();
    t_object *y = box("if", "$i1 + $f2 then $i1 $f2");
    std::vector<std::string> &goty = listen(y);
    // Fills positions 1 and 2 without output, truncating 3.7 to 3; the surplus third item raises
    // no error. The two lists heard come from the symbol and the bang.
    send(y, 0, "set", {afloat(3.7), along(2), asym("a")});
    send(y, 0, "symbol", {asym("b")});
    send(y, 0, "bang");
    EXPECT_EQ(goty, (std::vector<std::string>{"list 3 2", "list 3 2"}));
    EXPECT_EQ(errors(), (std::vector<std::string>{"type conflict, 0, if 1, in 3"}));
}

TEST_F(If, CreationFailures)
{
    EXPECT_EQ(box("if", "$i1"), nullptr);
    EXPECT_EQ(box("if", "then 1"), nullptr);
    EXPECT_EQ(box_atoms("if", 0, nullptr), nullptr);
    EXPECT_EQ(box("if", "1 + then 1"), nullptr);
    // Four failed boxes leave five errors: an empty condition ends as "bad expression " with
    // nothing after it, and "1 +" reports both the missing operand and the whole expression.
    EXPECT_EQ(errors(), (std::vector<std::string>{"if: missing then", "bad expression ", "if: missing then",
                                                  "missing operand", "bad expression 1 + "}));
}

TEST_F(If, AssistTexts)
{
    t_object *x = box("if", "$i1 then 1 else out2 2");
    ASSERT_NE(x, nullptr);
    struct {
        // Kind 1 asks about an inlet, 2 about an outlet. The index counts from 0 and the $
        // positions from 1, so inlet 2 reads $i3, though this box has a single inlet.
        long kind, index;
        const char *text;
    } cases[] = {
        {1, 0, "int = $i1, float = $f1"},
        {1, 2, "int = $i3, float = $f3"},
        {2, 0, " Message Following \"then\" or \"else\""},
        {2, 1, " Message if \"out2\" Follows then or else"},
    };
    for (auto &c : cases)
        EXPECT_EQ(assist(x, c.kind, c.index), c.text);
}

}  // namespace
