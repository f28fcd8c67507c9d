// The expression language through real "expr" boxes: what each expression
// sends for a bang, or the error that refuses it, case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/objects/expr_fixture.h"

namespace {

using exprtest::ExprObjects;
using kivtest::asym;

// The fields combine in three ways: null sent with an error for text that does not compile, "" for
// a box that is made but sends nothing, and a value that may still come with an error, as 7 / 0
// sends 7 and reports the division.
struct Case {
    const char *text;    // box text after "expr"
    const char *sent;    // what a bang sends ("" nothing); null: the box is not made
    const char *error;   // the one error posted, or null for none
};

// googletest finds this through the namespace of Case and uses it to print parameters; without it
// a failure would show the bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.text; }

// Serves both TEST_P and TEST_F. Tests of the second kind have no parameter and must not call
// GetParam.
class ExprLanguage : public ExprObjects, public testing::WithParamInterface<Case> {
protected:
    // Makes the box, bangs it, and checks what is sent and posted.
    void check(const Case &c, t_object *x)
    {
        // A refused text has no box to bang, but its error is still checked below.
        if (!c.sent) {
            EXPECT_EQ(x, nullptr);
        } else {
            // Returns from check() alone, before x is used.
            ASSERT_NE(x, nullptr);
            std::vector<std::string> &got = listen(x);
            send(x, 0, "bang");
            // "" stands for no message at all, so it becomes an empty list and not a list with one
            // empty string.
            EXPECT_EQ(got, c.sent[0] ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
        }
        // The new variable already hides the member function in its own initializer, hence this->.
        std::vector<std::string> errors = this->errors();
        // The comparison is with the whole list, so a second error fails too. In the other branch
        // errors.front() is evaluated only when the expectation fails, and then the list has an
        // element.
        if (c.error)
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(errors.empty()) << errors.front();
    }
};

// Values and operators.
const Case kValues[] = {
    {"10 - 2 - 3", "int 5", nullptr},
    {"2 * -3", "int -6", nullptr},
    {"2 - -3", "int 5", nullptr},
    {"-2 * 3 + 1", "int -5", nullptr},
    {"(1 + 2) * 3", "int 9", nullptr},
    {"[1 + 2] * 3", "int 9", nullptr},
    {"7 / 2", "int 3", nullptr},
    {"7 / 2.", "float 3.5", nullptr},
    {"7 / 0", "int 7", "divide by zero detected"},
    {"7.5 / 0", "float 7.5", nullptr},
    {"7 / 0.", "float 7", "divide by zero detected"},
    {"7 % 0.5", "int 0", "divide by zero detected"},
    {"-7 % 3", "int -1", nullptr},
    {"7.9 % 3", "int 1", nullptr},
    {"1 < 2", "int 1", nullptr},
    {"1 < 2.5", "float 1", nullptr},
    {"3 < 2 < 1", "int 1", nullptr},
    {"2 == 2.", "float 1", nullptr},
    {"1 != 1", "int 0", nullptr},
    {"0.5 && 1", "int 0", nullptr},
    {"1.5 || 0", "int 1", nullptr},
    {"!0.5", "int 0", nullptr},
    {"!0", "int 1", nullptr},
    {"~5", "int -6", nullptr},
    {"-8 >> 1", "int -4", nullptr},
    {"1 << 65", "int 2", nullptr},
    {"6 & 3 | 8 ^ 1", "int 11", nullptr},
    {"1 + 2 * 3 == 7 && 4 > 3", "int 1", nullptr},
    {"0x1F + 1", "int 32", nullptr},
    {"-2.5 * 2", "float -5", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Values, ExprLanguage, testing::ValuesIn(kValues));

// Functions.
const Case kFunctions[] = {
    {"fact(0)", "int 1", nullptr},
    {"fact(-2)", "int 0", nullptr},
    {"fact(3.9)", "int 6", nullptr},
    {"fact(20)", "int 2432902008176640000", nullptr},
    {"min(2, 2.0)", "float 2", nullptr},
    {"max(3, 1.5)", "int 3", nullptr},
    {"min(3, 1.5)", "float 1.5", nullptr},
    {"log(1)", "float 0", nullptr},
    {"ln(1)", "float 0", nullptr},
    {"log10(100)", "float 2", nullptr},
    {"exp(0)", "float 1", nullptr},
    {"sqrt(16)", "float 4", nullptr},
    {"atan2(0, 1)", "float 0", nullptr},
    {"round(2.5)", "float 3", nullptr},
    {"round(-2.5)", "float -3", nullptr},
    {"round(3)", "float 3", nullptr},
    {"ceil(1.2)", "float 2", nullptr},
    {"floor(-1.2)", "float -2", nullptr},
    {"bitfill(3)", "int 127", nullptr},
    {"bitfill(2.9)", "int 0", nullptr},
    {"fmod(7, 0)", "float 0", nullptr},
    {"fmod(7.5, 2)", "float 1.5", nullptr},
    {"pow(2, 10)", "int 1024", nullptr},
    {"pow(2, 0.5)", "float 1.41421", nullptr},
    {"int(-2.7) + float(1)", "float -1", nullptr},
    {"abs(-3) + abs(-1.5)", "float 4.5", nullptr},
    {"random(5, 5)", "int 5", nullptr},
    {"sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + atan(0)", "float 1", nullptr},
    {"sinh(0) + cosh(0) + tanh(0)", "float 1", nullptr},
    {"max(1, max(2, 3))", "int 3", nullptr},
};
// min and max return the chosen argument with its own type: max(3, 1.5) is the integer 3, min(3,
// 1.5) the float 1.5, and the tie min(2, 2.0) gives the float. round takes halves away from zero
// and returns a float even for an integer. fact cuts 3.9 to 3, and 20! is the largest factorial
// that fits in 64 bits.
INSTANTIATE_TEST_SUITE_P(Functions, ExprLanguage, testing::ValuesIn(kFunctions));

// Texts that do not compile: the box is not made.
const Case kCompileErrors[] = {
    {"--3", nullptr, "missing operand"},
    {"!-3", nullptr, "missing operand"},
    {"+3", nullptr, "not a unary operator"},
    {"1 +", nullptr, "missing operand"},
    {"1.2.3", nullptr, "expr: syntax error 1.2.3 "},
    {"$i0", nullptr, "inlet out of range: 0 "},
    {"$i10", nullptr, "inlet out of range: 10 "},
    {"$i1 + $f1", nullptr, "inlets can only have one type: $f1 "},
    {"$x1", nullptr, "syntax error $x1 "},
    {"\\\"abc\\\"", nullptr, "symbols allowed for functions only"},
    {"\\\"\\\"", nullptr, "empty symbol: \"\" "},
    {"size(\\\"1\\\")", nullptr, "bad symbol name: 1\") "},
    {"$s1", nullptr, "tables need left bracket"},
    {"foo(1)", nullptr, "function foo not found"},
    {"max(1)", nullptr, "function \"max\" needs 2 arguments"},
    {"max(1, 2, 3)", nullptr, "function \"max\" needs 2 arguments"},
    {"max(1,)", nullptr, "illegal comma"},
    {"(1, 2)", nullptr, "illegal comma"},
    {"sin()", nullptr, "missing argument"},
    {"()", nullptr, "empty \"()\""},
    {"t[]", nullptr, "empty \"[]\""},
    {"(1 + 2", nullptr, "open parenthesis not matched"},
    {"t[1", nullptr, "open bracket not matched"},
    {"(1]", nullptr, "parenthesis or brackets not matched"},
    {"x", nullptr, "bad string \"x\""},
    {"a = 1", nullptr, " ="},
    {"1 ; 2", nullptr, "expr: ';' not implemented\n"},
    {"1 2", nullptr, "missing operation"},
    {"1 & & 2", nullptr, "missing operand"},
    {"5x", nullptr, "bad string \"x\""},
    {"1 @ 2", nullptr, "syntax error @ 2 "},
    // A unary operator with a left operand, and a stray closer: refused
    // rather than compiled into something that reads the wrong operands.
    {"1 ! 2", nullptr, "ex_parse: unary operator should be first"},
    {"max(1 ! 2, 3)", nullptr, "ex_parse: unary operator should be first"},
    {"1 ) 2", nullptr, "parenthesis or brackets not matched"},
};
// Where a message quotes text, it is the rest of the expression from the refused token on, with a
// closing space: 1 @ 2 reports "@ 2 ". Positions run from 1 to 9, and one position cannot be read
// as two types.
INSTANTIATE_TEST_SUITE_P(CompileErrors, ExprLanguage, testing::ValuesIn(kCompileErrors));

// Results at the edges of the integer and float ranges: wrapped or
// saturated, never undefined.
const Case kEdges[] = {
    {"-1 << 63", "int -9223372036854775808", nullptr},
    {"-9223372036854775807 - 2", "int 9223372036854775807", nullptr},
    {"-9223372036854775807 - 1 / -1", "int -9223372036854775806", nullptr},
    {"(-9223372036854775807 - 1) / -1", "int -9223372036854775808", nullptr},
    {"(-9223372036854775807 - 1) % -1", "int 0", nullptr},
    {"-(-9223372036854775807 - 1)", "int -9223372036854775808", nullptr},
    {"abs(-9223372036854775807 - 1)", "int -9223372036854775808", nullptr},
    {"fact(65) != 0", "int 1", nullptr},
    {"fact(66)", "int 0", nullptr},
    {"fact(1000000000000000000)", "int 0", nullptr},
    {"pow(10, 30)", "int 9223372036854775807", nullptr},
    {"pow(-10, 31)", "int -9223372036854775808", nullptr},
    {"int(sqrt(-1))", "int 0", nullptr},
    {"int(pow(10., 400.))", "int 9223372036854775807", nullptr},
    {"1 << -1", "int -9223372036854775808", nullptr},
    {"sqrt(-1) == sqrt(-1)", "float 0", nullptr},
    {"sqrt(-1) != sqrt(-1)", "float 1", nullptr},
    {"!sqrt(-1)", "int 0", nullptr},
    {"7 % sqrt(-1)", "int 0", "divide by zero detected"},
};
// The most negative integer is written as -9223372036854775807 - 1, since a larger literal would
// saturate. 65! contains 63 factors of two, so its low 64 bits are not zero; 66! contains 64 and
// wraps to 0. sqrt(-1) is NaN: unequal to itself, and 0 as an integer, which makes it a zero
// divisor for %.
INSTANTIATE_TEST_SUITE_P(Edges, ExprLanguage, testing::ValuesIn(kEdges));

// Runs for the four groups instantiated on ExprLanguage. The suites derived from it need their own
// TEST_P, because googletest ties parameterized tests to the suite name and does not inherit them.
TEST_P(ExprLanguage, BangSendsTheValue)
{
    const Case &c = GetParam();
    check(c, box("expr", c.text));
}

// Texts the box reader would read otherwise (as numbers), handed to the
// object as one symbol, as the lexer sees them in a longer expression.
const Case kLexer[] = {
    {"1e3", nullptr, "expr: syntax error 1e3 "},
    {"2.5E-1", nullptr, "expr: syntax error 2.5E-1 "},
    {"0x1.5", nullptr, "expr: syntax error 0x1.5 "},
    {"99999999999999999999", "int 9223372036854775807", nullptr},
    {"0x1FFFFFFFFFFFFFFFFF", "int -1", nullptr},
    {"0xff", "int 255", nullptr},
    {".5+1", "float 1.5", nullptr},
    {"1e", nullptr, "expr: syntax error 1e "},
    {"$i1x", nullptr, "bad string \"x\""},
    {"$i", nullptr, "syntax error $i "},
    {"$i1.5", nullptr, "syntax error $i1.5 "},
};

// A separate suite keeps these texts away from BangSendsTheValue, which would pass them through
// the box reader.
class ExprLexer : public ExprLanguage {};
// An oversized decimal stops at the largest integer, while the oversized hexadecimal number comes
// out as -1, with 64 bits set. Exponents are refused in each form tried here, though .5 without a
// leading digit is accepted.
INSTANTIATE_TEST_SUITE_P(Symbols, ExprLexer, testing::ValuesIn(kLexer));

TEST_P(ExprLexer, OneSymbolCompilesAsText)
{
    const Case &c = GetParam();
    // One symbol atom carries the whole text, spaces or not, so nothing splits or converts it
    // before the expression lexer.
    t_atom a = asym(c.text);
    check(c, box_atoms("expr", 1, &a));
}

// ---- Tables ----------------------------------------------------------------------------------

class ExprTables : public ExprLanguage {
protected:
    // Runs before each test, so every case starts from the same two tables, whatever an earlier
    // store wrote. The base class is set up first because table() belongs to it.
    void SetUp() override
    {
        ExprLanguage::SetUp();
        // Three elements with the sum 70. The expected numbers in kTables depend on exactly these
        // values.
        t_ = table("t", {10, 20, 40});
        table("empty", {});
    }
    kivtest::TableData *t_ = nullptr;
};

const Case kTables[] = {
    {"t[1]", "int 20", nullptr},
    {"t[4]", "int 20", nullptr},
    {"t[1.5]", "int 30", nullptr},
    {"t[0.25]", "int 12", nullptr},
    {"t[2.5]", "int 40", nullptr},
    {"t[-1]", "", "bang: unrecognized result 7"},
    {"t[-2]", "int 20", nullptr},
    {"t[-4]", "int 40", nullptr},
    {"t[-9223372036854775807 - 1]", "int 20", nullptr},
    {"t[-1.5]", "int 40", nullptr},
    {"t[sqrt(-1)]", "int 10", nullptr},
    {"t[max(\\\"t\\\", 1)]", "", "bad argument for table \"t\""},
    {"empty[3]", "int 0", nullptr},
    {"nosuch[0]", "", "no such table \"nosuch\""},
    {"size(\\\"t\\\")", "int 3", nullptr},
    {"size(\\\"nosuch\\\")", "int 0", nullptr},
    {"size(1)", "int 0", "size: need a table name"},
    {"sum(\\\"t\\\")", "int 70", nullptr},
    {"avg(\\\"t\\\")", "int 23", nullptr},
    {"avg(\\\"empty\\\")", "int 0", nullptr},
    {"sum(2)", "int 0", "sum: need a table name"},
    {"Sum(\\\"t\\\", 0, -1)", "int 70", nullptr},
    {"Sum(\\\"t\\\", 1, 2)", "int 20", nullptr},
    {"Sum(\\\"t\\\", -5, 100)", "int 70", nullptr},
    {"Sum(\\\"t\\\", 2, 1)", "int 0", nullptr},
    {"Sum(\\\"t\\\", 0, 1.5)", "int 0", "Sum: boundries have to be int values"},
    {"Sum(1, 0, 1)", "int 0", "Sum: need a table name"},
    {"Avg(\\\"t\\\", 0, 3)", "int 23", nullptr},
    {"Avg(\\\"t\\\", 0, -1)", "int 0", nullptr},
    {"Avg(\\\"t\\\", 0, 6)", "int 11", nullptr},
    {"Avg(\\\"t\\\", -9223372036854775807, 9223372036854775807)", "int 0", nullptr},
    {"Avg(\\\"t\\\", 0., 3)", "int 0", "Avg: boundries have to be int values"},
    {"store(\\\"t\\\", 1.5, 7)", "int 0", "store: arguments have to be integer"},
    {"store(1, 1, 7)", "int 0", "store: need a table name"},
    {"store(\\\"nosuch\\\", 1, 7)", "int 7", nullptr},
    {"store(\\\"empty\\\", 1, 7)", "int 7", nullptr},
    {"checksum(1, 2, 3)", "int 0", "checksum: no current object"},
};
// Integer indices wrap into the table: 4 reads element 1, and -2 also reads element 1. A fraction
// interpolates and is cut, so t[0.25] is 12.5 and sends 12. Sum leaves out its upper bound, with
// -1 meaning up to the end. Avg divides by the width asked for, not by the elements found: from 0
// to 6 it gives 70 / 6 = 11.
INSTANTIATE_TEST_SUITE_P(Tables, ExprTables, testing::ValuesIn(kTables));

TEST_P(ExprTables, BangSendsTheValue)
{
    const Case &c = GetParam();
    check(c, box("expr", c.text));
}

TEST_F(ExprTables, StoreWritesTheElementModuloTheSizeAndTellsTheTable)
{
    t_object *x = box("expr", "store(\\\"t\\\", $i1, $i2)");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    // The value goes to the right inlet first, because the index sent to the left one triggers the
    // store.
    send_int(x, 1, 7);
    send_int(x, 0, 4);
    send_int(x, 1, 9);
    send_int(x, 0, -5);
    EXPECT_EQ(got, (std::vector<std::string>{"int 7", "int 9"}));
    // -5 lands on element 0, and 4 modulo 3 on element 1. Element 2 keeps its 40.
    EXPECT_EQ((*t_->handle)[0], 9);
    EXPECT_EQ((*t_->handle)[1], 7);
    EXPECT_EQ((*t_->handle)[2], 40);
    // One notice for each of the two stores.
    EXPECT_EQ(t_->modified, 2);
}

TEST_F(ExprTables, SymbolInletNamesTheTable)
{
    table("u", {1, 2, 3, 4});
    t_object *x = box("expr", "$s1[$i2] + size(\\\"$s1\\\")");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    // No symbol has arrived yet, so evaluation stops with an error and sends nothing. The error
    // counts inlets from 0.
    send(x, 0, "bang");
    EXPECT_EQ(errors(), std::vector<std::string>{"no string for inlet 0"});
    send_int(x, 1, 2);
    send_symbol(x, 0, "t");
    send_symbol(x, 0, "u");
    // With index 2, table t gives 40 + 3 = 43 and table u gives 3 + 4 = 7. The same stored symbol
    // serves the subscript and the quoted name.
    EXPECT_EQ(got, (std::vector<std::string>{"int 43", "int 7"}));
}

TEST_F(ExprLanguage, RandomStaysInItsRange)
{
    t_object *x = box("expr", "random(0, 10)");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    // With even odds, the chance that 500 draws miss one of ten values is about 1 in 10^22, so a
    // failure here points to the range and not to bad luck.
    for (int i = 0; i < 500; i++)
        send(x, 0, "bang");
    // Sorting works on a copy and leaves the box's own record in its order.
    std::vector<std::string> seen = got;
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::vector<std::string> all;
    for (int i = 0; i < 10; i++)
        all.push_back("int " + std::to_string(i));
    // Sorted as text, like seen. For one-digit numbers this changes nothing, but with a wider
    // range "int 10" would come before "int 2".
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all);
}

// The checksum comes from the object bound to "__sxformat__"; its low 8 bits.
struct Former {
    // The object header comes first, so a pointer to it and a pointer to the whole struct hold the
    // same address.
    t_object ob;
};

// The result goes back through the last pointer and is not masked here; the test relies on the
// expression function to keep the low 8 bits.
void former_checksum(Former *, t_atom_long a, t_atom_long b, t_atom_long c, t_atom_long *sum) { *sum = a * 256 + b + c; }

TEST_F(ExprLanguage, ChecksumAsksTheFormattingObject)
{
    // The static builds and registers the class once per process, so repeating the test does not
    // register it again.
    static t_kivclass *c = [] {
        auto b = classbuild<Former>::make<nullptr, nullptr>("expr_test_former");
        b.addmethod<former_checksum, A_CANT>("checksum");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *former = static_cast<Former *>(object_alloc(c));
    // The binding is global and must be in place before the bang; without it the function reports
    // that there is no current object.
    gensym("__sxformat__")->s_thing = &former->ob;
    t_object *x = box("expr", "checksum(3, 2.9, 300)");
    ASSERT_NE(x, nullptr);
    std::vector<std::string> &got = listen(x);
    send(x, 0, "bang");
    // Unbound before the object is freed, so the symbol does not point to released memory and the
    // checksum case in kTables again finds nothing bound.
    gensym("__sxformat__")->s_thing = nullptr;
    freeobject(&former->ob);
    // 2.9 is passed as 2, so the object returns 768 + 2 + 300 = 1070, whose low 8 bits are 46.
    EXPECT_EQ(got, std::vector<std::string>{"int " + std::to_string((3 * 256 + 2 + 300) & 0xff)});
}

}  // namespace
