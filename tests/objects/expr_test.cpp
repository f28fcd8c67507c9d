// The "expr" object: its inlets, what each inlet stores, output, box text
// written as expression text, and expr_new and expr_eval for plug-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/expr.h"
#include "kiv/jboxgeom.h"
#include "objects/expr/expr_internal.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"
#include "tests/objects/expr_fixture.h"

namespace {

using exprtest::ExprObjects;
using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

// Adds nothing to ExprObjects; the derived name gives these tests a suite of their own.
class Expr : public ExprObjects {};

// The highest position an expression reads fixes the inlet count, and the letter of each position
// fixes the type. $i1 + $i3 has three inlets although $i2 is absent, and $i9 alone has nine.
TEST_F(Expr, InletsKeepTheirPlaces)
{
    struct {
        const char *text;
        std::vector<std::string> extra;   // types of inlets 1..
    } cases[] = {
        {"$i1 * 2", {}},
        {"$i1 + $i3", {"int", "int"}},
        {"$f2 * 2", {"float"}},
        {"$i1 + $f2 + $s3[0]", {"float", "symbol"}},
        {"$i9", {"int", "int", "int", "int", "int", "int", "int", "int"}},
        {"$~1", {}},
    };
    for (const auto &c : cases) {
        t_object *x = box("expr", c.text);
        ASSERT_NE(x, nullptr) << c.text;
        EXPECT_EQ(inlet_count(x), 1 + static_cast<long>(c.extra.size())) << c.text;
        // Inlet 0 is the left one and is not listed in extra, so entry i describes inlet i + 1.
        for (size_t i = 0; i < c.extra.size(); i++)
            EXPECT_EQ(inlet_type(x, static_cast<long>(i) + 1), c.extra[i]) << c.text << " inlet " << i + 1;
        EXPECT_EQ(outlet_count(x), 1);
    }
}

// Position 2 is not read by the expression. The 100 sent to its inlet disappears without an error,
// and the result is 1 + 10 = 11.
TEST_F(Expr, UnreadPositionsGetIntInletsThatStoreNothing)
{
    t_object *x = box("expr", "$i1 + $i3");
    ASSERT_NE(x, nullptr);
    // A reference, because the list grows with each message the box sends. A copy taken here would
    // miss what arrives after this line.
    std::vector<std::string> &got = listen(x);
    send_int(x, 1, 100);
    send_int(x, 2, 10);
    send_int(x, 0, 1);
    EXPECT_EQ(got, std::vector<std::string>{"int 11"});
    EXPECT_TRUE(errors().empty());
}

// Conversion follows the type of the position: the integer 3 becomes 3.0 for $f2, so the product
// is a float. In the second box 2.9 becomes 2 and -1.9 becomes -1, sum 1; rounding down would give
// 2 - 2 = 0.
TEST_F(Expr, RightInletsConvertAndStoreWithoutOutput)
{
    t_object *x = box("expr", "$f2 * 2");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send_int(x, 1, 3);
    EXPECT_TRUE(got.empty());
    send(x, 0, "bang");
    EXPECT_EQ(got, std::vector<std::string>{"float 6"});

    t_object *y = box("expr", "$i1 + $i2");
    std::vector<std::string> &goty = listen(y);
    send_float(y, 1, 2.9);
    send_float(y, 0, -1.9);
    EXPECT_EQ(goty, std::vector<std::string>{"int 1"});
}

// The position's type, not the message's, decides the arithmetic: 7 gives 3 through $i1 / 2 and
// 3.5 through $f1 / 2. 7.9 is cut to 7 before the division, so the result is 3. A "symbol" message
// that carries a number stores that number.
TEST_F(Expr, LeftInletStoresByKindAndOutputs)
{
    struct {
        // In box text a quote needs a backslash to reach the expression as a character, hence the
        // triple escapes in the literals. Texts passed as ready atoms, as in ExprEvalResults, have
        // plain quotes.
        const char *text;
        const char *msg;
        t_atom in;
        const char *sent;
    } cases[] = {
        {"$i1 / 2", "int", along(7), "int 3"},
        {"$f1 / 2", "int", along(7), "float 3.5"},
        {"$i1 / 2", "float", afloat(7.9), "int 3"},
        {"$f1 / 2", "float", afloat(7.5), "float 3.75"},
        {"$i1 + 1", "symbol", along(4), "int 5"},
        {"$f1 + 1", "symbol", afloat(0.5), "float 1.5"},
        {"size(\\\"$s1\\\")", "symbol", asym("nosuch"), "int 0"},
    };
    for (auto &c : cases) {
        t_object *x = box("expr", c.text);
        ASSERT_NE(x, nullptr) << c.text;
        std::vector<std::string> &got = listen(x);
        // No bang follows: a message to the left inlet stores its value and evaluates at once.
        send(x, 0, c.msg, {c.in});
        EXPECT_EQ(got, std::vector<std::string>{c.sent}) << c.text << " " << c.msg;
    }
    EXPECT_TRUE(errors().empty());
}

// Five messages are refused, each with one error. The single output is 0 + 0 + t[0] = 5, which
// shows that neither the integer positions nor the table name changed.
TEST_F(Expr, WrongTypesAreReportedAndChangeNothing)
{
    t_object *x = box("expr", "$i1 + $i2 + $s3[0]");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    table("t", {5});
    // Position 3 needs its table before anything evaluates; with no symbol stored, reading $s3[0]
    // would post an error of its own.
    send_symbol(x, 2, "t");
    // The digit in sm1, in2 and ft2 counts from 0 while the errors count from 1: sm1 addresses the
    // position reported as inlet 2.
    send(x, 0, "sm1", {asym("foo")});          // a symbol into an integer position
    send(x, 0, "in2", {along(3)});             // an integer into a symbol position
    send(x, 0, "ft2", {afloat(3)});
    send(x, 0, "sm2", {along(3)});
    send(x, 0, "symbol", {asym("foo")});       // the left inlet takes numbers only
    EXPECT_EQ(got, std::vector<std::string>{"int 5"});
    // The prefixes are part of the expected text and differ from the message names: sm reports as
    // "list", in as "expr_integer", ft as "expr_flt" and symbol as "set".
    EXPECT_EQ(errors(), (std::vector<std::string>{"list: bad type for inlet 2", "expr_integer: bad type for inlet 3",
                                                  "expr_flt: bad type for inlet 3", "list: inlet 3 expects a symbol",
                                                  "set: bad type for inlet 1"}));
}

// Counting from 0, in9, ft9 and sm9 would mean a tenth position, which does not exist, so each is
// refused. The ninth position is reached through its own inlet, index 8.
TEST_F(Expr, NinthPositionHasNoInletMessages)
{
    t_object *x = box("expr", "$i9");
    ASSERT_NE(x, nullptr);
    send(x, 0, "in9", {along(1)});
    send(x, 0, "ft9", {afloat(1)});
    send(x, 0, "sm9", {asym("a")});
    EXPECT_EQ(errors(), (std::vector<std::string>{"expr_integer: inlet out of range 10",
                                                  "expr_flt: inlet out of range 10", "list: inlet out of range 10"}));
    std::vector<std::string> &got = listen(x);
    send_int(x, 8, 4);
    send(x, 0, "bang");
    EXPECT_EQ(got, std::vector<std::string>{"int 4"});
}

// One "set" fills the positions from left to right and converts each atom to the type of its
// position; the bang that follows shows what was stored.
TEST_F(Expr, SetStoresEveryPositionWithoutOutput)
{
    t_object *x = box("expr", "$i1 + $f2");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send(x, 0, "set", {along(1), afloat(2.5)});
    EXPECT_TRUE(got.empty());
    send(x, 0, "bang");
    EXPECT_EQ(got, std::vector<std::string>{"float 3.5"});
    EXPECT_TRUE(errors().empty());

    // Ten atoms for an expression that reads two positions. 7.9 becomes 7 and 2 becomes 2.0, so
    // the bang gives float 9. Atoms three to nine pass without an error and the tenth is reported
    // as out of range.
    send(x, 0, "set", {afloat(7.9), along(2), along(0), along(0), along(0), along(0), along(0), along(0),
                       along(0), along(5)});
    send(x, 0, "bang");
    EXPECT_EQ(got.back(), "float 9");
    EXPECT_EQ(errors(), std::vector<std::string>{"expr_integer: inlet out of range 10"});
}

// Index -1 yields the table itself instead of an element (ExprEvalResults gets the symbol "t" from
// it). A box has no message for such a result, so it posts an error and sends nothing.
TEST_F(Expr, ResultsThatAreNotNumbersSendNothing)
{
    table("tab", {1, 2});
    t_object *x = box("expr", "tab[-1]");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send(x, 0, "bang");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(errors(), std::vector<std::string>{"bang: unrecognized result 7"});
}

// A signal position compiles but has no value to evaluate. As the first position it fails at the
// bang; as the second it is reported while the box is made, and the box remains with its left
// inlet alone.
TEST_F(Expr, SignalInlets)
{
    t_object *x = box("expr", "$~1");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send(x, 0, "bang");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(errors(), std::vector<std::string>{"ex_eval: unexpected type 20"});

    // Drops the error of the first box, so that the check below sees what the second one posts.
    console_.clear();
    t_object *y = box("expr", "$i1 + $~2");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(inlet_count(y), 1);
    // The newline belongs to the posted text, and the inlet number counts from 0 here.
    EXPECT_EQ(errors(), std::vector<std::string>{"bad type (14) inlet = 1\n"});
}

// Both attempts return null and post one error each. The list is compared as a whole, so a second
// message for the same failure would fail the test.
TEST_F(Expr, BoxWithoutExpressionOrWithBadOneIsNotMade)
{
    EXPECT_EQ(box_atoms("expr", 0, nullptr), nullptr);
    EXPECT_EQ(box("expr", "1 +"), nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{"missing an expression", "missing operand"}));
}

TEST_F(Expr, AssistTexts)
{
    // Kind 1 asks about inlets and kind 2 about outlets, with the index counted from 0. The
    // leading spaces in two of the inlet and outlet texts are part of what is expected.
    t_object *x = box("expr", "$i1 + $i2");
    ASSERT_NE(x, nullptr);
    struct {
        long kind, index;
        const char *text;
    } cases[] = {
        {1, 0, " Evaluate Expression, int $i1, float $f1, table $s1"},
        {1, 1, "int $i2, float $f2, table $s2"},
        {2, 0, " Expression Result"},
    };
    for (auto &c : cases)
        EXPECT_EQ(assist(x, c.kind, c.index), c.text);
    char cold = 0;
    // The inlet index travels by value in a pointer argument; the answer is written through the
    // last pointer. Inlet 1 stores without evaluating and so reports itself as cold.
    object_method(x, gensym("inletinfo"), nullptr, reinterpret_cast<void *>(1L), &cold);
    EXPECT_EQ(cold, 1);
}

// ---- Box text as expression text ---------------------------------------------------------------

TEST_F(Expr, BoxTextBecomesExpressionText)
{
    // Floats are written with six decimals ("%f"): the expression reads
    // 0.100000.
    t_object *x = box("expr", "0.1 * 10 == 1.");
    // 0.1 * 10 rounds to exactly 1.0 in double arithmetic, so the comparison holds. Its result is
    // a float because its operands are floats.
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send(x, 0, "bang");
    EXPECT_EQ(got, std::vector<std::string>{"float 1"});
    // A dollar argument is written as "$ ", which the lexer refuses.
    EXPECT_EQ(box("expr", "$1 + 1"), nullptr);
    // The quoted rest of the text starts at the refused token. The digit of $1 is already gone,
    // and a space follows each atom, the last included.
    EXPECT_EQ(errors(), std::vector<std::string>{"syntax error $ + 1 "});
}

// The expression language separates a function's arguments with commas:
// an object box of expr or if keeps them and its text reaches the
// expression as typed, while any other class's box (and a semicolon in
// these) is still refused. (Saved and loaded again: the program's document
// tests.)
TEST_F(Expr, ObjectBoxesOfExpressionsKeepTheirCommas)
{
    kivtest::Patcher p;
    t_object *b = kivtest::objectbox(p, "expr pow($f1, 2) + max($f2, 1)");
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    ASSERT_EQ(object_classname(x), gensym("expr"));
    EXPECT_EQ(inlet_count(x), 2);
    std::vector<std::string> &got = listen(x);
    // Right inlet first, since the left one evaluates: 3 * 3 + max(0.5, 1) = 10, then 2 * 2 +
    // max(4, 1) = 8.
    send_float(x, 1, 0.5);
    send_float(x, 0, 3.0);
    send_float(x, 1, 4.0);
    send_float(x, 0, 2.0);
    EXPECT_EQ(got, (std::vector<std::string>{"float 10", "float 8"}));
    t_object *cond = jbox_get_object(kivtest::objectbox(p, "if max($i1, 5) > 5 then out2 $i1 else small"));
    ASSERT_NE(cond, nullptr);
    ASSERT_EQ(object_classname(cond), gensym("if"));
    std::vector<std::string> &left = listen(cond, 0);
    std::vector<std::string> &right = listen(cond, 1);
    // For 7, max(7, 5) > 5 holds and out2 sends 7 from the right outlet. For 2 the maximum is 5,
    // the condition fails and "small" leaves on the left.
    for (t_atom_long n : {7, 2}) {
        t_atom a = kivtest::along(n);
        typedmess(cond, gensym("int"), 1, &a);
    }
    EXPECT_EQ(right, std::vector<std::string>{"int 7"});
    EXPECT_EQ(left, std::vector<std::string>{"small"});
    EXPECT_TRUE(errors().empty()) << testing::PrintToString(errors());

    for (const char *refused : {"pack 1, 2", "expr 1; 2", "pack a\\,b"}) {
        console_.clear();
        // This local hides the fixture's box() helper inside the loop. The box itself is made even
        // for refused text, so the failure shows in the console and in the class of the object it
        // holds.
        t_object *box = kivtest::objectbox(p, refused);
        ASSERT_NE(box, nullptr) << refused;
        EXPECT_EQ(errors(), std::vector<std::string>{"object box has comma or semicolon"}) << refused;
        EXPECT_NE(object_classname(jbox_get_object(box)), gensym("pack")) << refused;
    }
}

// An expression is evaluated on the thread that sends it a number, the
// scheduler's among them; its table functions read and write the table
// there.
TEST_F(Expr, TableFunctionsRunOnTheSchedulerThread)
{
    // store returns the value it wrote, so the sum is 9 + 3 = 12. The table must show the new
    // element and one change notice.
    kivtest::TableData *t = table("t", {3, 4, 5});
    t_object *x = box("expr", "store(\\\"t\\\", 0, $i1) + size(\\\"t\\\")");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    // The lambda works on this test's locals, and the checks below read them without a lock, so
    // they rely on the call returning after the lambda has run.
    kivtest::on_scheduler_thread([&] { send_int(x, 0, 9); });
    EXPECT_EQ(got, std::vector<std::string>{"int 12"});
    EXPECT_EQ((*t->handle)[0], 9);
    EXPECT_EQ(t->modified, 1);
}

TEST_F(Expr, TooLongTextIsCutAndReported)
{
    // The loop stops at 301 characters, well beyond the 255 that are kept.
    std::string text = "1";
    while (text.size() < 300)
        text += " + 1";
    t_object *x = box("expr", text.c_str());
    // 255 characters hold "1" and 63 times " + 1" and the start of a 64th,
    // whose "+" lacks its operand.
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{"expr: args truncated", "missing operand"}));

    console_.clear();
    // 1 + 60 * 4 = 241 characters, which fits, and the sum of 61 ones proves that nothing was cut.
    std::string fits = "1";
    for (int i = 0; i < 60; i++)
        fits += " + 1";
    x = box("expr", fits.c_str());
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send(x, 0, "bang");
    EXPECT_EQ(got, std::vector<std::string>{"int 61"});
}

// ---- expr_new and expr_eval --------------------------------------------------------------

TEST_F(Expr, ExprNewReportsEachPositionsKind)
{
    t_atom atoms[] = {asym("$i1"), asym("+"), asym("$f3"), asym("+"), asym("$s4[0]"), asym("+"), asym("$~5")};
    // Nine entries, one per possible position, because expr_new writes a type into each of them,
    // also for positions the text does not read.
    t_atom types[9];
    // 77 is a marker: it gives each entry a known type and value, so the loop below can tell that
    // the type was replaced and the value was not.
    for (t_atom &t : types)
        atom_setlong(&t, 77);
    t_object *x = expr_new(7, atoms, types);
    ASSERT_NE(x, nullptr);
    short want[9] = {A_LONG, A_NOTHING, A_FLOAT, A_SYM, A_OBJ, A_NOTHING, A_NOTHING, A_NOTHING, A_NOTHING};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(types[i].a_type, want[i]) << i;
        EXPECT_EQ(types[i].a_w.w_long, 77) << "values are left alone";
    }
    // Unlike a box, an object from expr_new gets no further inlets for the positions it reads, and
    // no outlet.
    EXPECT_EQ(inlet_count(x), 1);
    EXPECT_EQ(outlet_count(x), 0);
    freeobject(x);
}

// A null types array is accepted. The faulty text posts the compiler's error and then the text
// itself; with no atoms there is just the second message.
TEST_F(Expr, ExprNewPostsBadExpressions)
{
    t_atom atoms[] = {asym("1"), asym("+")};
    EXPECT_EQ(expr_new(2, atoms, nullptr), nullptr);
    EXPECT_EQ(expr_new(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{"missing operand", "bad expression 1 + ", "bad expression "}));
}

// A plug-in may make its expression before any expr box exists, while the
// class still waits for its first use: in a fresh process, the program
// started as usual.
void expr_new_first()
{
    // Must be read before expr_new, whose first use brings the class into being.
    bool waiting = expr_class() == nullptr;
    t_atom atoms[] = {asym("$i1"), asym("+"), asym("$i2")};
    t_object *x = expr_new(3, atoms, nullptr);
    t_atom in[] = {along(5), along(6)};
    t_atom r;
    // Without an object there is no evaluation, and done stays 0 so that r, which has no initial
    // value, is not read below.
    long done = x ? expr_eval(x, 2, in, &r) : 0;
    // EXPECT_EXIT matches its pattern against the child's standard error, so the findings are
    // printed there.
    std::fprintf(stderr, "waiting %d made %d result %lld", waiting, x != nullptr,
                 done ? static_cast<long long>(atom_getlong(&r)) : -1LL);
    // Leaves at once with code 0, without running static destructors or exit handlers.
    std::_Exit(0);
}

TEST(ExprNew, WorksBeforeAnyBoxOfItsClass)
{
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // the classes that earlier tests in this process had registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expr_new_first(), testing::ExitedWithCode(0), "waiting 1 made 1 result 11");
}

TEST_F(Expr, ExprEvalPlacesSuitingAtomsAndResetsTheRest)
{
    t_atom atoms[] = {asym("$i1"), asym("+"), asym("$i2")};
    t_object *x = expr_new(3, atoms, nullptr);
    ASSERT_NE(x, nullptr);
    t_atom in[] = {along(5), along(6)};
    t_atom r;
    ASSERT_EQ(expr_eval(x, 2, in, &r), 1);
    EXPECT_EQ(r.a_type, A_LONG);
    EXPECT_EQ(r.a_w.w_long, 11);
    // Position 1 beyond the count: the integer 0.
    ASSERT_EQ(expr_eval(x, 1, in, &r), 1);
    EXPECT_EQ(r.a_w.w_long, 5);
    // An atom that does not suit leaves the position as it was.
    t_atom wrong[] = {afloat(1.5), along(2)};
    // Position 1 refuses the float and keeps the 5 of the previous call, so the result is 5 + 2 =
    // 7. Stored values therefore outlive a call.
    ASSERT_EQ(expr_eval(x, 2, wrong, &r), 1);
    EXPECT_EQ(r.a_w.w_long, 7);
    freeobject(x);
}

TEST_F(Expr, ExprEvalResults)
{
    table("t", {3});
    struct {
        std::vector<t_atom> text;
        std::vector<t_atom> in;
        t_atom want;
    } cases[] = {
        {{asym("$f1"), asym("*"), along(2)}, {afloat(1.25)}, afloat(2.5)},
        {{asym("t[-1]")}, {}, asym("t")},
        {{asym("abs(\"foo\")")}, {}, asym("foo")},
        {{asym("min(\"$s1\",\"$s1\")")}, {asym("bar")}, asym("bar")},
        {{asym("min(\"$s1\",\"$s1\")")}, {}, asym("")},
    };
    for (auto &c : cases) {
        t_object *x = expr_new(static_cast<long>(c.text.size()), c.text.data(), nullptr);
        ASSERT_NE(x, nullptr);
        t_atom r;
        ASSERT_EQ(expr_eval(x, static_cast<long>(c.in.size()), c.in.data(), &r), 1);
        EXPECT_EQ(r.a_type, c.want.a_type);
        // Compares the raw value whatever its type. This works because equal symbols share one
        // pointer and 2.5 is exact in binary.
        EXPECT_EQ(std::memcmp(&r.a_w, &c.want.a_w, sizeof r.a_w), 0);
        freeobject(x);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(Expr, ExprEvalRefusesOtherObjectsAndFailedEvaluations)
{
    t_atom r;
    // 42 is a marker that the three failing calls must leave in place.
    atom_setlong(&r, 42);
    t_object *other = box("if", "1 then 2");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(expr_eval(nullptr, 0, nullptr, &r), 0);
    EXPECT_EQ(expr_eval(other, 0, nullptr, &r), 0);
    // A missing table does not stop compilation; the name is looked up during evaluation, which is
    // where the call fails.
    t_atom atoms[] = {asym("nosuch[0]")};
    t_object *x = expr_new(1, atoms, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(expr_eval(x, 0, nullptr, &r), 0);
    EXPECT_EQ(r.a_w.w_long, 42);
    freeobject(x);
    EXPECT_EQ(errors(), (std::vector<std::string>{"invalid object for expr_eval", "invalid object for expr_eval",
                                                  "no such table \"nosuch\""}));
}

// The most negative integer divided by -1 is itself; its remainder 0.
TEST_F(Expr, MostNegativeIntegerOverMinusOne)
{
    // In C++ this quotient overflows, which is undefined, and the x86 divide instruction traps on
    // it, so the evaluator needs its own answer for a divisor of -1, for the remainder too.
    t_object *x = box("expr", "$i1 / -1");
    t_object *y = box("expr", "$i1 % -1");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    std::vector<std::string> &gotx = listen(x);
    std::vector<std::string> &goty = listen(y);
    send_int(x, 0, INT64_MIN);
    send_int(y, 0, INT64_MIN);
    EXPECT_EQ(gotx, std::vector<std::string>{"int -9223372036854775808"});
    EXPECT_EQ(goty, std::vector<std::string>{"int 0"});
}

}  // namespace
