// The binary operators through patch cords: both forms, the right operand
// from the argument and the right inlet, the tolerance of the float
// comparisons, and the results that do not fit or are undefined in C++.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

// Each helper builds a new operator, feeds its left inlet once and returns the result as text, so
// no operand carries over from one case to the next.
class Operators : public objtest::Patch {
protected:
    // One left operand in, the result heard.
    std::string result(const char *op, const char *args, const char *left)
    {
        t_object *x = heard(op, args);
        if (!x)
            return "(no object)";
        send(x, left);
        Log h = heard_now();
        // A heard line such as "0: int 3" loses its three-character prefix and becomes "int 3".
        // Any number of results other than one comes back as a count, so silence or a double
        // output fails with a readable message.
        return h.size() == 1 ? h[0].substr(3) : "(" + std::to_string(h.size()) + " results)";
    }
    // Takes the operand as a double instead of message text, so NaN, infinities and sums with
    // rounding errors arrive exactly.
    std::string resultf(const char *op, const char *args, double left)
    {
        t_object *x = heard(op, args);
        sendfloat(x, 0, left);
        Log h = heard_now();
        return h.size() == 1 ? h[0].substr(3) : "(" + std::to_string(h.size()) + " results)";
    }
};

// Arguments and left operand are written as in a patch; the decimal point in the argument selects
// the float form.
struct Case {
    const char *op;
    const char *args;
    const char *left;
    const char *result;
};

TEST_F(Operators, IntForms)
{
    // Rows read operator, right operand, left operand: {"-", "2", "5"} is 5 - 2. A remainder takes
    // the sign of the left operand, so -7 % 3 is -1. Division by 0 returns the left operand, and
    // an argument that is no number counts as 0. Shift counts use their low six bits: 65 shifts by
    // 1, 64 by 0 and -1 by 63. Products wrap, so 2 * -9223372036854775807 gives 2.
    const Case cases[] = {
        {"+", "1", "2", "int 3"},
        {"+", "1", "2.9", "int 3"},
        {"+", "", "5", "int 5"},
        {"+", "abc", "5", "int 5"},
        {"-", "2", "5", "int 3"},
        {"*", "-3", "4", "int -12"},
        {"/", "3", "-7", "int -2"},
        {"/", "0", "7", "int 7"},
        {"%", "3", "-7", "int -1"},
        {"%", "0", "7", "int 0"},
        {">", "3", "4", "int 1"},
        {">=", "3", "3", "int 1"},
        {"<", "3", "3", "int 0"},
        {"<=", "3", "4", "int 0"},
        {"==", "3", "3", "int 1"},
        {"!=", "3", "3", "int 0"},
        {"&&", "3", "0", "int 0"},
        {"&&", "3", "7", "int 1"},
        {"&", "12", "10", "int 8"},
        {"||", "0", "0", "int 0"},
        {"||", "0", "2", "int 1"},
        {"|", "12", "3", "int 15"},
        {">>", "1", "-8", "int -4"},
        {">>", "-1", "-9223372036854775807", "int -1"},
        {"<<", "65", "1", "int 2"},
        {"<<", "64", "5", "int 5"},
        {"<<", "-1", "1", "int -9223372036854775808"},
        // Wrapping and the results that would trap or be undefined.
        {"+", "1", "9223372036854775807", "int -9223372036854775808"},
        {"*", "2", "-9223372036854775807", "int 2"},
        {"/", "-1", "-9223372036854775808", "int -9223372036854775808"},
        {"%", "-1", "-9223372036854775808", "int 0"},
        {"/", "-1", "5", "int -5"},
        {"<<", "1", "-5", "int -10"},
        {"<<", "3", "-9223372036854775808", "int 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(result(c.op, c.args, c.left), c.result) << c.op << " " << c.args << " <- " << c.left;
}

TEST_F(Operators, FloatForms)
{
    // Comparisons answer with an int in the float form too. A remainder argument of 0. acts as 1,
    // so 7.5 leaves 0.5.
    const Case cases[] = {
        {"+", "1.5", "2", "float 3.5"},
        {"-", "0.5", "2.25", "float 1.75"},
        {"*", "2.", "1.5", "float 3.0"},
        {"%", "3.0", "-7.0", "float -1.0"},
        {"%", "0.", "7.5", "float 0.5"},
        {"%", "2.5", "7.0", "float 2.0"},
        {">", "1.5", "2", "int 1"},
        {">=", "1.5", "1.5", "int 1"},
        {"<", "1.5", "1.25", "int 1"},
        {"<=", "1.5", "1.75", "int 0"},
        {"==", "0.5", "0.5", "int 1"},
        {"!=", "0.5", "0.5", "int 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(result(c.op, c.args, c.left), c.result) << c.op << " " << c.args << " <- " << c.left;
}

// "/" multiplies by the reciprocal of the right operand.
TEST_F(Operators, FloatDivisionByTheReciprocal)
{
    // Five left operands give five results; setting the right inlet gives none. After 0.5 the
    // reciprocal is 2, so 3 becomes 6.0. After 0 it is infinite, with no replacement by 1 as in
    // the int form.
    t_object *x = heard("/", "3.0");
    sendfloat(x, 0, 1.0);
    send(x, 1, "0.5");
    send(x, "3");
    send(x, 1, "0");
    send(x, "2");
    t_object *z = heard("/", "0.0");
    send(z, "1");
    t_object *m = heard("%", "3.");
    // A 0 from the right inlet is used as it is and gives NaN, unlike the 0. given as an argument
    // in FloatForms.
    send(m, 1, "0");
    send(m, "2");
    Log h = heard_now();
    ASSERT_EQ(h.size(), 5u);
    t_atom third;
    // Repeats the operator's own arithmetic, since multiplying by a rounded reciprocal can differ
    // from a direct division in the last bit.
    atom_setfloat(&third, 1.0 * (1.0 / 3.0));
    EXPECT_EQ(h[0], "0: float " + objtest::atom_text(&third));
    EXPECT_EQ(h[1], "0: float 6.0");
    EXPECT_EQ(h[2], "0: float inf");
    EXPECT_EQ(h[3], "0: float inf");
    // The sign of a NaN made by such an operation is not fixed, so both spellings are accepted.
    EXPECT_TRUE(h[4] == "0: float nan" || h[4] == "0: float -nan") << h[4];
}

TEST_F(Operators, RightInletAndSetAndLists)
{
    t_object *x = heard("-", "2");
    // Stores the left operand without output; the bang then gives 5 - 2 = 3, and after the right
    // inlet 5 - 3 = 2.
    send(x, "set 5");
    send(x, "bang");
    send(x, 1, "3.9");  // truncated by the int inlet
    send(x, "bang");
    send(x, "4 2");     // the list sets the right operand first
    // The list gives 4 - 2 = 2. With the earlier right operand of 3 it would have been 1.
    EXPECT_EQ(heard_now(), (Log{"0: int 3", "0: int 2", "0: int 2"}));

    t_object *d = heard("/", "4");
    send(d, 1, "0");    // a right operand of 0 is 1
    send(d, "9");
    t_object *f = heard("+", "0.5");
    send(f, 1, "2");    // the float inlet converts the int
    send(f, "set 1.25");
    send(f, "bang");
    EXPECT_EQ(heard_now(), (Log{"0: int 9", "0: float 3.25"}));
}

// Floats beyond the longs saturate when an int form truncates them.
TEST_F(Operators, IntFormsSaturateFloats)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Adding 0 leaves the truncated operand itself to be seen. NaN has no nearest long and becomes
    // 0.
    EXPECT_EQ(resultf("+", "0", 1e300), "int 9223372036854775807");
    EXPECT_EQ(resultf("+", "0", -1e300), "int -9223372036854775808");
    EXPECT_EQ(resultf("+", "0", kNaN), "int 0");
    EXPECT_EQ(resultf("+", "0", std::numeric_limits<double>::infinity()), "int 9223372036854775807");
}

TEST_F(Operators, FuzzyComparisons)
{
    // One step of double precision above 0.3, so exact equality fails and a small tolerance is
    // enough.
    const double sum = 0.1 + 0.2;  // 0.30000000000000004
    t_object *eq = heard("==", "0.3");
    sendfloat(eq, 0, sum);
    send(eq, "fuzzy epsilon");
    sendfloat(eq, 0, sum);
    send(eq, "bang");  // bang compares exactly
    EXPECT_EQ(heard_now(), (Log{"0: int 0", "0: int 1", "0: int 0"}));
    t_atom got;
    long ac = 1;
    t_atom *av = &got;
    object_attr_getvalueof(eq, gensym("fuzzy"), &ac, &av);
    // The attribute reads back as the symbol it was set with, not as the number it means.
    EXPECT_EQ(atom_getsym(&got), gensym("epsilon"));

    // Against 0 the bound is the tolerance times the smallest normal float.
    t_object *zero = heard("==", "0.0 @fuzzy 0.1");
    // That bound is about 1.2e-39, so 0.05 is far from equal despite the tolerance of 0.1.
    send(zero, "0.05");
    // An int in the left inlet compares exactly.
    t_object *one = heard("==", "1.0 @fuzzy 0.5");
    // 1.2 lies within the tolerance of 1.0. The int 2 would too, as its distance of 1 is below 0.5
    // * (1 + 2), so its result of 0 shows the exact comparison.
    send(one, "1.2");
    send(one, "2");
    send(one, "1");
    EXPECT_EQ(heard_now(), (Log{"0: int 0", "0: int 1", "0: int 0", "0: int 1"}));

    struct Fuzzy {
        const char *op;
        const char *args;
        double left;
        const char *result;
    };
    // Rows with and without the attribute come in pairs, so the tolerance alone explains the
    // change. 0.29999999 misses 0.3 by 1e-8 and still passes, so epsilon is far wider than the
    // 2.2e-16 of a double. NaN equals nothing, whatever the tolerance.
    const Fuzzy cases[] = {
        {"!=", "0.3 @fuzzy epsilon", sum, "int 0"},
        {"!=", "0.3", sum, "int 1"},
        {">=", "0.3 @fuzzy epsilon", 0.29999999, "int 1"},
        {">=", "0.3", 0.29999999, "int 0"},
        {"<=", "0.3 @fuzzy epsilon", 0.30000001, "int 1"},
        {"<=", "0.3", 0.30000001, "int 0"},
        {"==", "0.3 @fuzzy epsilon", std::numeric_limits<double>::quiet_NaN(), "int 0"},
        {"!=", "0.3 @fuzzy epsilon", std::numeric_limits<double>::quiet_NaN(), "int 1"},
    };
    for (const Fuzzy &c : cases)
        EXPECT_EQ(resultf(c.op, c.args, c.left), c.result) << c.op << " " << c.args << " <- " << c.left;
}

// Beyond the largest float the difference is measured against it, not
// against the operands' sum.
TEST_F(Operators, FuzzyComparisonOfHugeNumbers)
{
    t_object *x = heard("==", "0.5");
    sendfloat(x, 1, 3e38);
    // The operands differ by 3e30. Against the largest float, about 3.4e38, a tolerance of 7e-9
    // allows 2.4e30 and fails, while 1e-8 allows 3.4e30 and passes. Against the sum of 6e38, 7e-9
    // would already have allowed 4.2e30.
    object_attr_setfloat(x, gensym("fuzzy"), 7e-9);
    sendfloat(x, 0, 3.00000003e38);
    object_attr_setfloat(x, gensym("fuzzy"), 1e-8);
    sendfloat(x, 0, 3.00000003e38);
    EXPECT_EQ(heard_now(), (Log{"0: int 0", "0: int 1"}));
}

TEST_F(Operators, FuzzyAttribute)
{
    t_object *x = make("==", "0.5");
    t_atom a;
    long ac = 1;
    t_atom *av = &a;
    object_attr_getvalueof(x, gensym("fuzzy"), &ac, &av);
    EXPECT_EQ(atom_gettype(&a), A_FLOAT);
    EXPECT_EQ(atom_getfloat(&a), 0.0);
    send(x, "fuzzy 3");
    send(x, "fuzzy nonsense");  // refused: the value stays
    // The count is both input and output, so it is set again before the second read.
    ac = 1;
    object_attr_getvalueof(x, gensym("fuzzy"), &ac, &av);
    // An int given as the tolerance keeps its type and is not turned into a float.
    EXPECT_EQ(atom_gettype(&a), A_LONG);
    EXPECT_EQ(atom_getlong(&a), 3);

    t_object *attr = object_attr_get(x, gensym("fuzzy"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_getsym(attr, gensym("label")), gensym("Fuzzy floating-point comparison epsilon"));
    // Only the four comparisons have a tolerance.
    EXPECT_EQ(object_attr_get(make(">", "0.5"), gensym("fuzzy")), nullptr);
    // The argument without a decimal point makes the int form, which has no tolerance even for
    // "==".
    EXPECT_EQ(object_attr_get(make("==", "1"), gensym("fuzzy")), nullptr);
}

}  // namespace
