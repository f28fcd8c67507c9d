// Atoms: the conversion tables of the getters, reading numbers out of
// symbols, the array and out-parameter forms with their counts and results,
// allocation failure, equality, and what atoms say about the objects they
// hold (objects of small test classes laid out as string objects are).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::ConsoleSink;
using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::SyslogCapture;

// NaN compares unequal even to itself, which the equality cases rely on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();





// Writes the type and the raw word directly, for atom types such as A_SEMI or A_DOLLAR. Several
// rows give a nonzero word on purpose: A_DOLLAR with 3 must still read as 0, which shows that the
// getters go by the type and not by the bits.
t_atom atyped(short type, t_atom_long word)
{
    t_atom a;
    a.a_type = type;
    a.a_w.w_long = word;
    return a;
}

// An object of a small class of the given name: a header with or without
// the magic word, a string text (where a string object keeps it), and
// whether its class answers "object_clone". The classes are real but never
// registered; the objects live on the stack.
struct FakeObject {
    // Has to stay the first member, since fake_clone casts a t_object pointer straight back to a
    // FakeObject pointer.
    t_object header;
    const char *text;
};
// A fake whose class is named "string" is read as if it were a t_string. If the offsets differed,
// other bytes would be taken for the text pointer.
static_assert(offsetof(FakeObject, text) == offsetof(t_string, s_text),
              "the text sits where a string object keeps it");

// Holds each clone in the order it was made and owns them all. Tests that make clones need the
// AtomObjects fixture, which empties this list; otherwise the clones would leak and the size
// checks of a later test would start too high.
std::vector<FakeObject *> g_clones;

// Copies the whole fake to the heap and returns the address of the copy's header, so a test can
// compare the pointer in a cloned atom with the entry in g_clones. The caller must not free the
// result.
t_object *fake_clone(t_object *x)
{
    g_clones.push_back(new FakeObject(*reinterpret_cast<FakeObject *>(x)));
    return &g_clones.back()->header;
}

t_kivclass *fake_class(const char *classname, bool clonable)
{
    // Kept for the whole run, as classes are.
    static auto *made = new std::map<std::string, t_kivclass *>;
    // The suffix keeps two classes of one name apart: "thing" with the clone method and "thing"
    // without it would otherwise share one entry, and whichever was asked for first would decide
    // for both.
    std::string key = std::string(classname) + (clonable ? "+clone" : "");
    // Indexing the map adds a null entry for a new key, and the reference lets the block below
    // fill it in place. Later calls with the same key get the same class back.
    t_kivclass *&c = (*made)[key];
    if (!c) {
        c = class_new(classname, nullptr, nullptr, sizeof(FakeObject), nullptr, 0);
        if (clonable)
            class_addmethod(c, reinterpret_cast<method>(fake_clone), "object_clone", A_CANT, 0);
    }
    return c;
}

// Returns the object by value, so the test has to keep it in a local variable that outlives the
// atoms pointing to it. The class comes from fake_class, so two fakes of one name and one clonable
// setting share it.
FakeObject fake(const char *classname, bool valid = true, const char *text = nullptr,
                bool clonable = false)
{
    FakeObject f{};
    // The header finds its class through this pointer, set one entry past the start of the class's
    // message list. A null classname leaves it null, which gives an object whose class cannot be
    // told.
    f.header.o_messlist = classname ? fake_class(classname, clonable)->c_messlist + 1 : nullptr;
    // With the magic word 0 the object has a readable class but does not count as valid, which
    // separates the checks that need the magic from those that read the class alone.
    f.header.o_magic = valid ? KIV_OBJECT_MAGIC : 0;
    f.text = text;
    return f;
}

// Frees the clones a test made.
class AtomObjects : public testing::Test {
protected:
    void TearDown() override
    {
        for (FakeObject *f : g_clones)
            delete f;
        // Clearing matters as much as deleting: pointers left here would be deleted a second time
        // after the next test.
        g_clones.clear();
    }
};

TEST(Atom, SettersWriteTypeAndValueAndRefuseNull)
{
    t_atom a;
    // Only the address of this int is used. It is no object, so the setter must store the pointer
    // without looking behind it.
    int dummy;
    EXPECT_EQ(atom_setlong(&a, -7), 0);
    EXPECT_EQ(a.a_type, A_LONG);
    EXPECT_EQ(a.a_w.w_long, -7);
    EXPECT_EQ(atom_setfloat(&a, 2.5), 0);
    EXPECT_EQ(a.a_type, A_FLOAT);
    EXPECT_EQ(a.a_w.w_float, 2.5);
    EXPECT_EQ(atom_setsym(&a, gensym("x")), 0);
    EXPECT_EQ(a.a_type, A_SYM);
    EXPECT_EQ(a.a_w.w_sym, gensym("x"));
    EXPECT_EQ(atom_setobj(&a, &dummy), 0);
    EXPECT_EQ(a.a_type, A_OBJ);
    EXPECT_EQ(static_cast<void *>(a.a_w.w_obj), &dummy);

    // A null atom is refused with an error code whatever the value is, while the getters below
    // answer null with neutral values.
    EXPECT_EQ(atom_setlong(nullptr, 1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setfloat(nullptr, 1), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setsym(nullptr, ps_), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setobj(nullptr, &dummy), KIV_ERR_INVALID_PTR);
}

// One row per source atom: what each numeric getter makes of it.
struct NumericCase {
    const char *name;
    t_atom atom;
    // Floats are cut toward zero, so -2.7 gives -2, and a symbol is read as text: "12abc" gives 12
    // because reading stops at the letters.
    t_atom_long getlong;
    double getfloat;
    // A value from 0 to 255. Longs are clipped as they are, while floats count as a fraction of
    // one: 0.5 * 255 is 127.5, cut to 127. Symbols give 0 even when their text is a number.
    long charfix;
    // Written as plain numbers, so the rows also pin the values of the type constants: a symbol is
    // 3, an object 4, a semicolon 10.
    long type;
    // Agrees with getlong for longs and floats but does not read symbols: "42.9" gives 42 there
    // and 0 here.
    t_atom_long toint;
    double tofloat;
};

TEST(Atom, NumericGettersFollowTheConversionTable)
{
    int dummy;
    const NumericCase cases[] = {
        {"long", along(5), 5, 5.0, 5, 1, 5, 5.0},
        {"negative long", along(-3), -3, -3.0, 0, 1, -3, -3.0},
        {"long 300", along(300), 300, 300.0, 255, 1, 300, 300.0},
        {"float -2.7", afloat(-2.7), -2, -2.7, 0, 2, -2, -2.7},
        {"float 0.5", afloat(0.5), 0, 0.5, 127, 2, 0, 0.5},
        {"float 2.9", afloat(2.9), 2, 2.9, 255, 2, 2, 2.9},
        {"symbol 42.9", asym("42.9"), 42, static_cast<double>(42.9f), 0, 3, 0, 0.0},
        {"symbol 12abc", asym("12abc"), 12, 12.0, 0, 3, 0, 0.0},
        {"symbol with blanks", asym("  -7"), -7, -7.0, 0, 3, 0, 0.0},
        {"object", aobj(&dummy), 0, 0.0, 0, 4, 0, 0.0},
        {"semicolon", atyped(A_SEMI, 9), 0, 0.0, 0, 10, 0, 0.0},
        {"dollar", atyped(A_DOLLAR, 3), 0, 0.0, 0, 12, 0, 0.0},
        {"argument code", atyped(A_DEFLONG, 4), 0, 0.0, 0, 5, 0, 0.0},
        {"nothing", atyped(A_NOTHING, 8), 0, 0.0, 0, 0, 0, 0.0},
    };
    ConsoleSink sink;
    for (const NumericCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atom_getlong(&c.atom), c.getlong);
        EXPECT_EQ(atom_getfloat(&c.atom), c.getfloat);
        EXPECT_EQ(atom_getcharfix(&c.atom), c.charfix);
        EXPECT_EQ(atom_gettype(&c.atom), c.type);
        EXPECT_EQ(atom_toint(&c.atom), c.toint);
        EXPECT_EQ(atom_tofloat(&c.atom), c.tofloat);
        // Of all the rows only the object one may give a pointer back; for the others the stored
        // word must not leak out as an address.
        EXPECT_EQ(atom_getobj(&c.atom), c.type == A_OBJ ? &dummy : nullptr);
    }
    // Each symbol in the table starts with a number, blanks aside, so no conversion has a reason
    // to warn.
    EXPECT_TRUE(sink.texts().empty());
}

TEST(Atom, NullAtomGivesNeutralValues)
{
    // A null atom reads like one of type A_NOTHING: zero for numbers, ps_ for the symbol, null for
    // the object and type 0.
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_getfloat(nullptr), 0.0);
    EXPECT_EQ(atom_getsym(nullptr), ps_);
    EXPECT_EQ(atom_getobj(nullptr), nullptr);
    EXPECT_EQ(atom_getcharfix(nullptr), 0);
    EXPECT_EQ(atom_gettype(nullptr), 0);
    EXPECT_EQ(atom_toint(nullptr), 0);
    EXPECT_EQ(atom_tofloat(nullptr), 0.0);
}

TEST(Atom, SymbolWithoutNumberWarnsOncePerConversion)
{
    ConsoleSink sink;
    t_atom a = asym("abc");
    // The failed conversion still returns 0, so the console warning is the only sign that the text
    // held no number.
    EXPECT_EQ(atom_getlong(&a), 0);
    EXPECT_EQ(atom_getfloat(&a), 0.0);
    t_atom empty = asym("");
    EXPECT_EQ(atom_getlong(&empty), 0);
    // A text that is itself a format must reach the console unchanged.
    t_atom percent = asym("%s%n");
    EXPECT_EQ(atom_getfloat(&percent), 0.0);
    // "abc" appears twice because atom_getlong and atom_getfloat each warn on their own; nothing
    // remembers that the symbol was already reported.
    EXPECT_EQ(sink.texts(KIV_POST_WARNING),
              (std::vector<std::string>{"abc: bad number", "abc: bad number", ": bad number",
                                        "%s%n: bad number"}));
    // The list above holds warnings only. The same total over all levels shows that nothing was
    // posted at another level.
    EXPECT_EQ(sink.texts().size(), 4u);
    // Converting to an integer without reading the text says nothing.
    sink.clear();
    // atom_toint and atom_tofloat go by the atom's type and give 0 for a symbol, so there is no
    // failed reading to report.
    EXPECT_EQ(atom_toint(&a), 0);
    EXPECT_EQ(atom_tofloat(&a), 0.0);
    EXPECT_TRUE(sink.texts().empty());
}

TEST(Atom, FloatReadFromSymbolPassesThroughSinglePrecision)
{
    t_atom a = asym("0.1");
    // The text is read as a float and then widened, so the result is about 0.1000000015 and not
    // the double nearest to 0.1. The next check makes sure the two are told apart.
    EXPECT_EQ(atom_getfloat(&a), static_cast<double>(0.1f));
    EXPECT_NE(atom_getfloat(&a), 0.1);
    double d = 0;
    // The argument form takes the same way through float, even though its result is a double.
    EXPECT_EQ(atom_arg_getdouble(&d, 0, 1, &a), 0);
    EXPECT_EQ(d, static_cast<double>(0.1f));
    // Beyond single precision, integers lose their low digits.
    t_atom big = asym("16777217");
    // 16777217 is 2^24 + 1, one more than a float's 24-bit significand can count in steps of one,
    // so it rounds to 16777216. Reading the same text as an integer keeps the last digit.
    EXPECT_EQ(atom_getfloat(&big), 16777216.0);
    EXPECT_EQ(atom_getlong(&big), 16777217);
}

// Floats that no 64-bit integer can hold still convert to something defined.
TEST(Atom, FloatsBeyondTheIntegerRangeSaturate)
{
    struct Case {
        double value;
        // Casting a double outside the target range to an integer is undefined in C++, so the
        // limits must be applied before the cast. 9223372036854775808.0 is 2^63, one past
        // INT64_MAX, and saturates; its negative is exactly INT64_MIN and fits. NaN has no nearest
        // integer and gives 0.
        t_atom_long expected;
        long charfix;
    } cases[] = {
        {kNaN, 0, 0},
        {kInf, INT64_MAX, 255},
        {-kInf, INT64_MIN, 0},
        {1e300, INT64_MAX, 255},
        {-1e300, INT64_MIN, 0},
        {9223372036854775808.0, INT64_MAX, 255},
        {-9223372036854775808.0, INT64_MIN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        t_atom a = afloat(c.value);
        // Both integer getters are checked, since they must agree on floats although they differ
        // on symbols.
        EXPECT_EQ(atom_getlong(&a), c.expected);
        EXPECT_EQ(atom_toint(&a), c.expected);
        EXPECT_EQ(atom_getcharfix(&a), c.charfix);
    }
}

TEST(Atom, CharfixClipsAfterTruncating)
{
    struct Case {
        t_atom atom;
        // Floats are multiplied by 255, cut and clipped: 0.996 gives 253.98 and so 253, 254.5 /
        // 255 gives 254, and 0.001 gives 0.255 and so 0. A long is not scaled, so the long 1 stays
        // 1 while the float 1.0 becomes 255.
        long expected;
    } cases[] = {
        {afloat(0.5), 127},    {afloat(1.0), 255},   {afloat(0.996), 253},
        {afloat(254.5 / 255), 254}, {afloat(-0.5), 0}, {afloat(0.001), 0},
        {along(300), 255},     {along(-5), 0},       {along(0), 0},
        {along(1), 1},         {along(254), 254},    {along(255), 255},
        {asym("100"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(atom_getfloat(&c.atom));
        EXPECT_EQ(atom_getcharfix(&c.atom), c.expected);
    }
}

TEST_F(AtomObjects, GetsymOfEachSourceType)
{
    // An object yields its text as a symbol only when three things hold: the class is "string",
    // the magic word is there and the text is not null. Each of the next three fakes breaks
    // exactly one of them, and each must give ps_.
    FakeObject hi = fake("string", true, "hi");
    FakeObject invalid = fake("string", false, "hi");
    FakeObject other = fake("thing", true, "hi");
    FakeObject notext = fake("string", true, nullptr);
    struct Case {
        const char *name;
        t_atom atom;
        t_symbol *expected;
    } cases[] = {
        {"long", along(1), ps_},
        {"float", afloat(1.5), ps_},
        {"symbol", asym("name"), gensym("name")},
        {"string object", aobj(&hi), gensym("hi")},
        {"string without magic", aobj(&invalid), ps_},
        {"other class", aobj(&other), ps_},
        {"string without text", aobj(&notext), ps_},
        {"null object", aobj(nullptr), ps_},
        {"comma", atyped(A_COMMA, 0), ps_},
        {"dollar symbol", atyped(A_DOLLSYM, 0), ps_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atom_getsym(&c.atom), c.expected);
    }
}

TEST(Atom, ArgumentGettersRefuseBadArgumentsAndLeaveResult)
{
    t_atom av[2] = {along(4), afloat(2.5)};
    struct Case {
        const char *name;
        // False passes a null result pointer, the one bad argument that cannot be written as a
        // value in the row.
        bool result;
        long idx;
        long ac;
        const t_atom *atoms;
    } cases[] = {
        {"index at count", true, 2, 2, av},
        {"negative index", true, -1, 2, av},
        {"count 0", true, 0, 0, av},
        {"negative count", true, 0, -1, av},
        {"null atoms", true, 0, 2, nullptr},
        {"null result", false, 0, 2, av},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // These start values show that a refused call leaves the caller's variable as it was, so a
        // default set beforehand survives a missing argument.
        t_atom_long l = 99;
        float f = 99;
        double d = 99;
        t_symbol *s = gensym("untouched");
        // A usable index runs from 0 to ac - 1, so index 2 of 2 atoms is refused, as is any index
        // when the count is 0 or negative.
        EXPECT_EQ(atom_arg_getlong(c.result ? &l : nullptr, c.idx, c.ac, c.atoms), -1);
        EXPECT_EQ(atom_arg_getfloat(c.result ? &f : nullptr, c.idx, c.ac, c.atoms), -1);
        EXPECT_EQ(atom_arg_getdouble(c.result ? &d : nullptr, c.idx, c.ac, c.atoms), -1);
        EXPECT_EQ(atom_arg_getsym(c.result ? &s : nullptr, c.idx, c.ac, c.atoms), -1);
        EXPECT_EQ(l, 99);
        EXPECT_EQ(f, 99.0f);
        EXPECT_EQ(d, 99.0);
        EXPECT_EQ(s, gensym("untouched"));
    }
}

TEST(Atom, ArgumentGettersConvertAsTheGetters)
{
    t_atom av[4] = {along(4), afloat(-3.9), asym("0.1"), aobj(nullptr)};
    t_atom_long l = 0;
    float f = 0;
    double d = 0;
    t_symbol *s = nullptr;
    EXPECT_EQ(atom_arg_getlong(&l, 1, 4, av), 0);
    // The float -3.9 is cut toward zero to -3, not rounded to -4.
    EXPECT_EQ(l, -3);
    // Index 3 holds a null object. An atom of an unsuitable type is still a success and converts
    // to 0; -1 is kept for bad arguments.
    EXPECT_EQ(atom_arg_getlong(&l, 3, 4, av), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(atom_arg_getfloat(&f, 2, 4, av), 0);
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(atom_arg_getdouble(&d, 0, 4, av), 0);
    EXPECT_EQ(d, 4.0);
    EXPECT_EQ(atom_arg_getsym(&s, 0, 4, av), 0);
    // A long has no symbol form, so the call succeeds and gives ps_ without turning the number
    // into text.
    EXPECT_EQ(s, ps_);
    EXPECT_EQ(atom_arg_getsym(&s, 2, 4, av), 0);
    EXPECT_EQ(s, gensym("0.1"));
}

TEST(Atom, ArraySettersTouchTheShorterLengthAndReportShortStorage)
{
    const t_atom_long vals[5] = {1, 2, 3, 4, 5};
    t_atom av[5];
    for (t_atom &a : av)
        a = asym("old");
    // Three atoms for five values: the first three are stored, and -1 says that some values found
    // no place. The fourth atom keeps its old symbol.
    EXPECT_EQ(atom_setlong_array(3, av, 5, vals), -1);
    EXPECT_EQ(atom_getlong(&av[2]), 3);
    EXPECT_EQ(av[3].a_w.w_sym, gensym("old"));

    for (t_atom &a : av)
        a = asym("old");
    // Five atoms for three values: everything fits, so the result is 0 and the atoms past the
    // third stay as they were.
    EXPECT_EQ(atom_setlong_array(5, av, 3, vals), 0);
    EXPECT_EQ(atom_getlong(&av[2]), 3);
    EXPECT_EQ(av[3].a_type, A_SYM);

    // Nothing is touched, but the result still compares the counts.
    for (t_atom &a : av)
        a = asym("old");
    // The result depends on the counts alone: -1 when there are fewer atoms than values, else 0.
    // That holds even where a null pointer or a count of 0 or below means that nothing is written.
    EXPECT_EQ(atom_setlong_array(3, nullptr, 5, vals), -1);
    EXPECT_EQ(atom_setlong_array(5, av, 3, nullptr), 0);
    EXPECT_EQ(atom_setlong_array(5, av, 0, vals), 0);
    EXPECT_EQ(atom_setlong_array(0, av, 5, vals), -1);
    EXPECT_EQ(atom_setlong_array(-2, av, 5, vals), -1);
    for (const t_atom &a : av)
        EXPECT_EQ(a.a_w.w_sym, gensym("old"));
}

TEST(Atom, ArrayGettersReportUnreadAtoms)
{
    t_atom av[5] = {along(1), along(2), along(3), along(4), along(5)};
    t_atom_long vals[5] = {0, 0, 0, 0, -9};
    // The getters turn the comparison round: five atoms for three places leave two unread, hence
    // -1, although the three places are filled.
    EXPECT_EQ(atom_getlong_array(5, av, 3, vals), -1);
    EXPECT_EQ(vals[2], 3);
    EXPECT_EQ(vals[3], 0);
    EXPECT_EQ(atom_getlong_array(3, av, 5, vals), 0);
    // The last two places have no atom behind them and keep their earlier contents; the -9 was put
    // there to show it.
    EXPECT_EQ(vals[4], -9);
    // As with the setters, null pointers stop the copying but not the comparison of counts: 5
    // against 3 gives -1, 3 against 5 gives 0.
    EXPECT_EQ(atom_getlong_array(5, nullptr, 3, vals), -1);
    EXPECT_EQ(atom_getlong_array(3, av, 5, nullptr), 0);
    EXPECT_EQ(atom_getlong_array(3, av, 0, vals), -1);
}

TEST(Atom, ArraySettersStoreEachElementType)
{
    int o1, o2;
    t_atom av[2];
    const unsigned char bytes[2] = {200, 7};
    EXPECT_EQ(atom_setchar_array(2, av, 2, bytes), 0);
    EXPECT_EQ(av[0].a_type, A_LONG);
    // Bytes are taken as unsigned, so 200 stays 200 and does not turn into -56.
    EXPECT_EQ(av[0].a_w.w_long, 200);

    const float floats[2] = {0.1f, -1.5f};
    EXPECT_EQ(atom_setfloat_array(2, av, 2, floats), 0);
    EXPECT_EQ(av[0].a_type, A_FLOAT);
    // Atoms hold doubles, so a float is widened exactly. It stays the single-precision 0.1, unlike
    // the double array below, which keeps the full 0.1.
    EXPECT_EQ(av[0].a_w.w_float, static_cast<double>(0.1f));

    const double doubles[2] = {0.1, 2.0};
    EXPECT_EQ(atom_setdouble_array(2, av, 2, doubles), 0);
    EXPECT_EQ(av[0].a_w.w_float, 0.1);

    t_symbol *const syms[2] = {gensym("a"), gensym("b")};
    EXPECT_EQ(atom_setsym_array(2, av, 2, syms), 0);
    EXPECT_EQ(av[1].a_type, A_SYM);
    EXPECT_EQ(av[1].a_w.w_sym, gensym("b"));

    void *const objs[2] = {&o1, &o2};
    EXPECT_EQ(atom_setobj_array(2, av, 2, objs), 0);
    EXPECT_EQ(av[1].a_type, A_OBJ);
    EXPECT_EQ(static_cast<void *>(av[1].a_w.w_obj), &o2);

    const t_atom src[2] = {along(8), asym("z")};
    // Atoms are copied whole, type and value, so one call can store a long beside a symbol.
    EXPECT_EQ(atom_setatom_array(2, av, 2, src), 0);
    EXPECT_EQ(av[0].a_type, A_LONG);
    EXPECT_EQ(av[1].a_w.w_sym, gensym("z"));
}

TEST(Atom, ArrayGettersConvertEachElement)
{
    FakeObject o = fake("thing");
    // One atom of each kind, for a look at every target type. As a char, 300 keeps its low eight
    // bits, 300 - 256 = 44, and -1 becomes 255; atom_getcharfix would clip them to 255 and 0.
    const t_atom av[4] = {along(300), afloat(-1.0), asym("0.1"), aobj(&o)};

    unsigned char bytes[4];
    EXPECT_EQ(atom_getchar_array(4, av, 4, bytes), 0);
    EXPECT_EQ(bytes[0], 44);   // low 8 bits, no clipping
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 0);

    float floats[4];
    EXPECT_EQ(atom_getfloat_array(4, av, 4, floats), 0);
    EXPECT_EQ(floats[0], 300.0f);
    EXPECT_EQ(floats[2], 0.1f);

    double doubles[4];
    EXPECT_EQ(atom_getdouble_array(4, av, 4, doubles), 0);
    EXPECT_EQ(doubles[1], -1.0);
    EXPECT_EQ(doubles[2], static_cast<double>(0.1f));

    t_symbol *syms[4];
    EXPECT_EQ(atom_getsym_array(4, av, 4, syms), 0);
    EXPECT_EQ(syms[0], ps_);
    EXPECT_EQ(syms[2], gensym("0.1"));

    void *objs[4];
    EXPECT_EQ(atom_getobj_array(4, av, 4, objs), 0);
    // An atom that holds no object gives null, so a caller never mistakes the long 300 for an
    // address.
    EXPECT_EQ(objs[0], nullptr);
    EXPECT_EQ(objs[3], &o);

    t_atom copy[4];
    EXPECT_EQ(atom_getatom_array(4, av, 4, copy), 0);
    // The atom form does not convert: the symbol "0.1" stays a symbol, while the float and double
    // forms read its text.
    EXPECT_EQ(copy[2].a_type, A_SYM);
    EXPECT_EQ(copy[2].a_w.w_sym, gensym("0.1"));
}

TEST(Atom, AllocUsesCallerStorageOrAllocatesOne)
{
    t_atom mine;
    // A count of at least one together with a pointer offers the caller's own storage. It is used
    // as it is, and the flag becomes 0 to say that there is nothing to free.
    long ac = 1;
    t_atom *av = &mine;
    char flag = 7;
    EXPECT_EQ(atom_alloc(&ac, &av, &flag), 0);
    EXPECT_EQ(av, &mine);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(flag, 0);

    // av still points to mine here, but a count of 0 means that no storage is offered. A new atom
    // replaces the pointer and the flag turns to 1, telling the caller to free it.
    ac = 0;
    flag = 7;
    EXPECT_EQ(atom_alloc(&ac, &av, &flag), 0);
    ASSERT_NE(av, &mine);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(av->a_type, A_NOTHING);
    sysmem_freeptr(av);

    av = nullptr;
    // A null pointer outweighs the stale count of 5: one atom is allocated and the count is
    // corrected to 1. The flag may be left out.
    ac = 5;
    EXPECT_EQ(atom_alloc(&ac, &av, nullptr), 0);
    EXPECT_EQ(ac, 1);
    sysmem_freeptr(av);

    EXPECT_EQ(atom_alloc(nullptr, &av, nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_alloc(&ac, nullptr, nullptr), KIV_ERR_INVALID_PTR);
}

TEST(Atom, AllocArrayChecksCallerStorageOrAllocates)
{
    t_atom mine[4];
    long ac = 4;
    t_atom *av = mine;
    char flag = 7;
    // Ten atoms are wanted and four offered. The call fails and does not allocate behind the
    // caller's back; count and pointer stay, and the flag says that nothing is owed to
    // sysmem_freeptr.
    EXPECT_EQ(atom_alloc_array(10, &ac, &av, &flag), -1);
    EXPECT_EQ(ac, 4);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(flag, 0);

    EXPECT_EQ(atom_alloc_array(3, &ac, &av, &flag), 0);
    // On success the count changes from the capacity, 4, to the number asked for, 3.
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(av, mine);

    ac = 0;
    flag = 7;
    EXPECT_EQ(atom_alloc_array(10, &ac, &av, &flag), 0);
    ASSERT_NE(av, mine);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(ac, 10);
    EXPECT_EQ(flag, 1);
    // The block is exactly as long as asked for, with no spare atoms at the end.
    EXPECT_EQ(sysmem_ptrsize(av), 10 * sizeof(t_atom));
    EXPECT_EQ(av[9].a_type, A_NOTHING);
    sysmem_freeptr(av);

    av = nullptr;
    ac = 0;
    // A size of zero or less gets the same error as a failed allocation, and pointer and count are
    // left as they were.
    EXPECT_EQ(atom_alloc_array(0, &ac, &av, &flag), KIV_ERR_OUT_OF_MEM);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(atom_alloc_array(-3, &ac, &av, &flag), KIV_ERR_OUT_OF_MEM);
    EXPECT_EQ(av, nullptr);
}

TEST(Atom, CopyatomsFillsCallerStorageOrAllocates)
{
    const t_atom src[3] = {along(1), afloat(2.5), asym("c")};
    t_atom mine[2];
    long ac = 2;
    t_atom *av = mine;
    // Three atoms into room for two: the copy is cut short and the result is still 0, so the
    // returned count is the only sign that the third is missing.
    EXPECT_EQ(copyatoms(3, src, &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(mine[1].a_w.w_float, 2.5);

    ac = 0;
    av = nullptr;
    EXPECT_EQ(copyatoms(3, src, &ac, &av), 0);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(av[2].a_w.w_sym, gensym("c"));
    sysmem_freeptr(av);

    ac = 9;
    av = nullptr;
    // With nothing to copy and no storage offered the call fails, and the leftover count of 9 is
    // set to 0 so that it cannot be used with the null pointer.
    EXPECT_EQ(copyatoms(0, src, &ac, &av), -1);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);
    // A null source is nothing to copy, not something to read.
    EXPECT_EQ(copyatoms(3, nullptr, &ac, &av), -1);
    EXPECT_EQ(av, nullptr);
    ac = 2;
    av = mine;
    // When the caller brings storage, having nothing to copy is a success with count 0, unlike the
    // same call without storage just above.
    EXPECT_EQ(copyatoms(3, nullptr, &ac, &av), 0);
    EXPECT_EQ(ac, 0);

    EXPECT_EQ(copyatoms(3, src, nullptr, &av), -1);
    EXPECT_EQ(copyatoms(3, src, &ac, nullptr), -1);
}

TEST(Atom, AtomCopyAllowsOverlap)
{
    t_atom av[4] = {along(1), along(2), along(3), along(4)};
    // Source and target overlap by two atoms. A plain copy from the front would spread the 1 over
    // the whole array; done correctly it becomes 1, 1, 2, 3.
    atom_copy(3, av, av + 1);
    EXPECT_EQ(atom_getlong(&av[1]), 1);
    EXPECT_EQ(atom_getlong(&av[3]), 3);
    // A count of 0 and a null source both leave the target alone; av[0] is checked afterwards and
    // still holds 1.
    atom_copy(0, av + 1, av);
    atom_copy(2, nullptr, av);
    EXPECT_EQ(atom_getlong(&av[0]), 1);
}

TEST(Atom, DynamicArrayOnlyAllocatesBeyondLocalCapacity)
{
    t_atom local[8];
    // The arguments are the local array, its capacity and the number needed. Up to and including 8
    // the local array serves, and a negative number counts as fitting.
    EXPECT_EQ(atom_dynamic_start(local, 8, 8), local);
    EXPECT_EQ(atom_dynamic_start(local, 8, 0), local);
    EXPECT_EQ(atom_dynamic_start(local, 8, -1), local);
    t_atom *big = atom_dynamic_start(local, 8, 9);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(big, local);
    EXPECT_EQ(sysmem_ptrsize(big), 9 * sizeof(t_atom));
    // Writes the ninth and last atom, so a block that is too short would show up under ASan.
    big[8] = along(1);
    atom_dynamic_end(local, big);   // released: ASan would report a leak
    atom_dynamic_end(local, local);  // the caller's own array is never freed
    atom_dynamic_end(local, nullptr);
}

TEST(Atom, AllocationFailureGivesDocumentedResults)
{
    SyslogCapture log;
    const t_atom src[2] = {along(1), along(2)};
    long ac = 0;
    t_atom *av = nullptr;
    // A value that no call stores, so the later checks for 0 prove that the failing calls clear
    // the flag themselves.
    char flag = 7;

    // Makes the next allocation fail. It is armed again before each call, so each of the five
    // functions meets its own failure.
    sysmem_test_failnth(1);
    EXPECT_EQ(atom_alloc(&ac, &av, &flag), KIV_ERR_OUT_OF_MEM);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);
    // The flag has to be 0 after a failure, or the caller would go on to free a block that was
    // never made.
    EXPECT_EQ(flag, 0);

    sysmem_test_failnth(1);
    EXPECT_EQ(atom_alloc_array(4, &ac, &av, &flag), KIV_ERR_OUT_OF_MEM);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(flag, 0);

    sysmem_test_failnth(1);
    EXPECT_EQ(copyatoms(2, src, &ac, &av), -1);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);

    sysmem_test_failnth(1);
    EXPECT_EQ(cloneatoms(2, src, &ac, &av), -1);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);

    t_atom local[1];
    sysmem_test_failnth(1);
    // Capacity 1 and a need of 2 force an allocation. When that fails the result is null and not
    // the local array, which would be too small.
    EXPECT_EQ(atom_dynamic_start(local, 1, 2), nullptr);
    // Switches the failures off, so that later allocations work again.
    sysmem_test_failnth(0);

    // Each failure was the memory family's to report, once.
    EXPECT_EQ(log.lines().size(), 5u);
}

TEST(Atom, EqualityRules)
{
    int o;
    struct Case {
        const char *name;
        t_atom a;
        t_atom b;
        // Longs and floats compare with a small tolerance, and the rows bound it: 3.0005 equals 3
        // and 3.002 does not. It reaches only away from zero, as if the float were cut first:
        // -3.0005 equals -3, but 2.9999 would become 2 and so differs from 3.
        long expected;
    } cases[] = {
        {"longs", along(2), along(2), 1},
        {"different longs", along(2), along(3), 0},
        {"floats", afloat(0.5), afloat(0.5), 1},
        {"NaN", afloat(kNaN), afloat(kNaN), 0},
        {"long and float", along(1), afloat(1.0), 1},
        {"small fraction", along(3), afloat(3.0005), 1},
        {"just below", along(3), afloat(2.9999), 0},
        {"fraction too big", along(3), afloat(3.002), 0},
        {"negative small fraction", along(-3), afloat(-3.0005), 1},
        {"long and NaN", along(0), afloat(kNaN), 0},
        {"long and infinity", along(INT64_MAX), afloat(kInf), 0},
        {"long and huge float", along(INT64_MAX), afloat(1e300), 0},
        {"same symbol", asym("a"), asym("a"), 1},
        {"different symbols", asym("a"), asym("b"), 0},
        {"long and its text", along(5), asym("5"), 0},
        {"same object", aobj(&o), aobj(&o), 0},
        {"semicolons", atyped(A_SEMI, 0), atyped(A_SEMI, 0), 0},
        {"commas", atyped(A_COMMA, 0), atyped(A_COMMA, 0), 0},
        {"dollars", atyped(A_DOLLAR, 1), atyped(A_DOLLAR, 1), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Converted to an integer, infinity and 1e300 both saturate to INT64_MAX, so comparing
        // only the converted values would wrongly find them equal to that long. Objects,
        // semicolons, commas and dollars are never equal here, even when both atoms hold the same
        // thing.
        EXPECT_EQ(atom_equal(&c.a, &c.b), c.expected);
        // Each pair is compared both ways round, because a long beside a float could easily be
        // treated differently from a float beside a long.
        EXPECT_EQ(atom_equal(&c.b, &c.a), c.expected);
    }
    t_atom a = along(1);
    EXPECT_EQ(atom_equal(&a, nullptr), 0);
    // Two null pointers are not equal either; there is no atom to compare.
    EXPECT_EQ(atom_equal(nullptr, nullptr), 0);
}

TEST_F(AtomObjects, ObjectPredicatesReadClassAndMagic)
{
    FakeObject str = fake("string", true, "x");
    FakeObject badstr = fake("string", false, "x");
    // Made without the magic word on purpose: for an atom array the class name alone is enough,
    // while a string in the same state is refused.
    FakeObject arr = fake("atomarray", false);
    FakeObject dict = fake("dictionary", true);
    // Valid magic but no class to read, so each of the three questions must be answered with 0 and
    // without following the null pointer.
    FakeObject anon = fake(nullptr, true);
    struct Case {
        const char *name;
        t_atom atom;
        long isstring;
        long isatomarray;
        long isdictionary;
    } cases[] = {
        {"string", aobj(&str), 1, 0, 0},
        {"string without magic", aobj(&badstr), 0, 0, 0},
        {"atomarray without magic", aobj(&arr), 0, 1, 0},
        {"dictionary", aobj(&dict), 0, 0, 1},
        {"class not known", aobj(&anon), 0, 0, 0},
        {"null object", aobj(nullptr), 0, 0, 0},
        {"symbol", asym("string"), 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atomisstring(&c.atom), c.isstring);
        EXPECT_EQ(atomisatomarray(&c.atom), c.isatomarray);
        EXPECT_EQ(atomisdictionary(&c.atom), c.isdictionary);
    }
    EXPECT_EQ(atomisstring(nullptr), 0);
    EXPECT_EQ(atomisatomarray(nullptr), 0);
    EXPECT_EQ(atomisdictionary(nullptr), 0);
}

TEST_F(AtomObjects, GetobjclassNeedsMagicAndTheSameClass)
{
    FakeObject dict = fake("dictionary", true);
    FakeObject stale = fake("dictionary", false);
    t_atom a = aobj(&dict);
    t_atom b = aobj(&stale);
    t_atom c = along(1);
    // Returns the object itself and not just a yes, so the caller can use it directly. The rows
    // below each spoil one condition: the class name, the name pointer, the magic word, the atom's
    // type and the atom pointer.
    EXPECT_EQ(atom_getobjclass(&a, gensym("dictionary")), &dict);
    EXPECT_EQ(atom_getobjclass(&a, gensym("string")), nullptr);
    EXPECT_EQ(atom_getobjclass(&a, nullptr), nullptr);
    EXPECT_EQ(atom_getobjclass(&b, gensym("dictionary")), nullptr);
    EXPECT_EQ(atom_getobjclass(&c, gensym("dictionary")), nullptr);
    EXPECT_EQ(atom_getobjclass(nullptr, gensym("dictionary")), nullptr);
}

TEST_F(AtomObjects, CloneatomsClonesObjectsAndLogsTheOthers)
{
    SyslogCapture log;
    FakeObject yes = fake("buffer", true, nullptr, true);
    FakeObject no = fake("thing", true, nullptr, false);
    const t_atom src[4] = {aobj(&yes), aobj(&no), aobj(nullptr), along(3)};
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(cloneatoms(4, src, &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    // Of four atoms just one is cloned. The object without a clone method keeps its original
    // pointer, so source and copy share it, and the null object and the long are copied plainly.
    ASSERT_EQ(g_clones.size(), 1u);
    EXPECT_EQ(av[0].a_w.w_obj, &g_clones[0]->header);
    EXPECT_EQ(av[1].a_w.w_obj, &no.header);
    EXPECT_EQ(av[2].a_w.w_obj, nullptr);
    EXPECT_EQ(atom_getlong(&av[3]), 3);
    // The source atoms must still point to the originals; cloning changes only the copy.
    EXPECT_EQ(src[0].a_w.w_obj, &yes.header);
    // A single line is expected: the null object is passed over silently, since there is nothing
    // that could have been cloned.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"cloneatoms: non-clonable object; class is thing"}));
    // Frees the atoms only. The clone they point to belongs to g_clones and goes in TearDown.
    sysmem_freeptr(av);

    // Into caller storage: only what fits is copied and cloned.
    t_atom mine[1];
    ac = 1;
    av = mine;
    EXPECT_EQ(cloneatoms(4, src, &ac, &av), 0);
    EXPECT_EQ(ac, 1);
    // Room for one atom means one more clone, two in all with the first call. Cloning objects that
    // do not fit would leave clones nobody holds.
    ASSERT_EQ(g_clones.size(), 2u);
    EXPECT_EQ(mine[0].a_w.w_obj, &g_clones[1]->header);
}

TEST(Atom, CloneatomsOfAnInvalidObjectLogsUnknownClass)
{
    SyslogCapture log;
    // This class does answer "object_clone", but the object lacks the magic word and so must not
    // be sent the message. No clone is made, which is why the test can do without the fixture.
    FakeObject o = fake("buffer", false, nullptr, true);
    const t_atom src[1] = {aobj(&o)};
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(cloneatoms(1, src, &ac, &av), 0);
    // The original pointer stays in the copy, and the log line still names the class, since that
    // can be read without the magic word.
    EXPECT_EQ(static_cast<void *>(av[0].a_w.w_obj), &o);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"cloneatoms: non-clonable object; class is buffer"}));
    sysmem_freeptr(av);
}

TEST(Atom, CouldBeRgba)
{
    struct Case {
        const char *name;
        // Four atoms or more can be a colour, and only the first four are looked at: the fifth may
        // even be a symbol. Each of the four must be a long or a float from 0 to 1, both ends
        // included; "1" as a symbol does not count.
        std::vector<t_atom> atoms;
        long expected;
    } cases[] = {
        {"1 0 0 1", {along(1), along(0), along(0), along(1)}, 1},
        {"floats with a fifth atom", {afloat(0.5), afloat(0.0), afloat(1.0), along(1), asym("x")}, 1},
        {"three atoms", {along(1), along(0), along(0)}, 0},
        {"above one", {along(2), along(0), along(0), along(1)}, 0},
        {"below zero", {afloat(-0.01), along(0), along(0), along(1)}, 0},
        {"NaN", {afloat(kNaN), along(0), along(0), along(1)}, 0},
        {"a symbol holding a number", {asym("1"), along(0), along(0), along(1)}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atoms_could_be_rgba(static_cast<long>(c.atoms.size()), c.atoms.data()),
                  c.expected);
    }
    EXPECT_EQ(atoms_could_be_rgba(4, nullptr), 0);
}

}  // namespace
