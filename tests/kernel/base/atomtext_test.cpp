// Atom formatting and text: packing by format letters (caller storage and
// allocation, arrays, gathering letters), unpacking, the one-line text of
// atom lists with its flags and precisions, atoms from binbufs and objects,
// string atoms and argument replacement.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/kernel/data/binbuf_testutil.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::acomma;
using kivtest::adollar;
using kivtest::adollsym;
using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asemi;
using kivtest::asym;
using kivtest::ConsoleSink;
using kivtest::describe;

// An object whose "getvalueof" answers the atoms 1 and "two" under the
// count-and-pointer convention.
t_kiv_err valued_getvalueof(t_object *, long *ac, t_atom **av)
{
    // A new block is made when the caller passes no storage or room for fewer than two atoms;
    // otherwise the values go into the caller's own array. After a call that allocated, the caller
    // has to free the block.
    if (*ac < 2 || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
        *ac = 2;
    }
    (*av)[0] = along(1);
    (*av)[1] = asym("two");
    *ac = 2;
    return 0;
}

// Makes a fresh instance per call, which the test frees with object_free.
t_object *valued_new()
{
    // The static local runs the lambda on the first call only, so the class is built and
    // registered once however many tests create instances.
    static t_kivclass *c = [] {
        t_kivclass *made = class_new("atomtext_valued", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(made, dispatch_as_method(valued_getvalueof), "getvalueof", A_CANT, 0);
        class_register(gensym("nobox"), made);
        return made;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

class AtomText : public ::testing::Test {
protected:
    // Clears any allocation failure armed with sysmem_test_failnth, so a test that stops early
    // cannot make an allocation fail in the next one.
    void TearDown() override { sysmem_test_failnth(0); }
};

// atom_setformat into a new block, described.
template <typename... Args>
std::string packed(const char *fmt, Args... args)
{
    // A zero count with a null pointer asks atom_setformat to allocate. The block is described
    // into a std::string before it is freed, so the result doesn't depend on it.
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(atom_setformat(&ac, &av, fmt, args...), 0);
    std::string text = describe(ac, av);
    sysmem_freeptr(av);
    return text;
}

TEST_F(AtomText, SetformatScalars)
{
    t_symbol *s = gensym("sym");
    EXPECT_EQ(packed("lfs", 3, 2.5, s), "L:3 F:2.5 S:sym");
    // Spaces and the unknown letter '?' are skipped without consuming an argument; otherwise s
    // would not line up with its letter.
    EXPECT_EQ(packed("l f  s?", 3, 2.5, s), "L:3 F:2.5 S:sym");
    // 'l' keeps the low 32 bits as a signed value: 0x1FFFFFFFF has them all set, which reads as
    // -1. 'x' keeps all 64 bits and gives 8589934591.
    EXPECT_EQ(packed("l", static_cast<int64_t>(0x1FFFFFFFFLL)), "L:-1");
    EXPECT_EQ(packed("x", static_cast<int64_t>(0x1FFFFFFFFLL)), "L:8589934591");
    EXPECT_EQ(packed("cdz", 'A', 1.25, "text"), "L:65 F:1.25 S:text");
    EXPECT_EQ(packed("z", static_cast<const char *>(nullptr)), "S:<NULL>");
    t_atom a = asym("copied");
    // A null atom pointer still produces an atom, the long 0, so later positions don't shift.
    EXPECT_EQ(packed("aa", &a, static_cast<t_atom *>(nullptr)), "S:copied L:0");
    EXPECT_EQ(packed("o", static_cast<void *>(nullptr)), "O:null");

    // Nothing produced: the pointer is left alone.
    long ac = 9;
    t_atom *av = nullptr;
    EXPECT_EQ(atom_setformat(&ac, &av, "  "), 0);
    // The count is still written, going from 9 to 0, although no block is made.
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(atom_setformat(nullptr, &av, "l", 1), KIV_ERR_INVALID_PTR);
}

TEST_F(AtomText, SetformatCallerStorageStopsAtItsCapacity)
{
    t_atom mine[2];
    t_atom *av = mine;
    // With storage supplied, the count is the capacity on entry and the number of atoms written on
    // return.
    long ac = 2;
    // Three values meet room for two: the third is dropped and the call still reports success.
    EXPECT_EQ(atom_setformat(&ac, &av, "lll", 1, 2, 3), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(describe(2, mine), "L:1 L:2");
    t_atom_long values[] = {7, 8, 9};
    ac = 2;
    // 'l' fills the first slot, so the three-element array has one slot left and only its 7 is
    // stored.
    EXPECT_EQ(atom_setformat(&ac, &av, "lX", 1, 3, values), 0);
    EXPECT_EQ(describe(ac, mine), "L:1 L:7");
    // A negative capacity is treated as no room: nothing is written, the count becomes 0 and the
    // result is still success.
    ac = -1;
    EXPECT_EQ(atom_setformat(&ac, &av, "l", 1), 0);
    EXPECT_EQ(ac, 0);
}

TEST_F(AtomText, SetformatArrays)
{
    ConsoleSink sink;
    unsigned char bytes[] = {1, 255};
    t_atom_long longs[] = {-5, 6};
    float floats[] = {0.5f};
    double doubles[] = {1.5, 2.5};
    t_symbol *syms[] = {gensym("a"), gensym("b")};
    void *objs[] = {nullptr};
    const char *texts[] = {"t", nullptr};
    t_atom atoms[] = {along(4), asemi()};
    // Each capital letter consumes a count and then a pointer, so arguments must come in such
    // pairs. The byte 255 stays 255 because bytes are read as unsigned.
    EXPECT_EQ(packed("CXFDSOZA", 2, bytes, 2, longs, 1, floats, 2, doubles, 2, syms, 1, objs, 2, texts, 2, atoms),
              "L:1 L:255 L:-5 L:6 F:0.5 F:1.5 F:2.5 S:a S:b O:null S:t S:<NULL> L:4 ;");
    // 'L' works as an array of longs here but also posts a warning, which the sink captures for
    // the next check.
    EXPECT_EQ(packed("L", 1, longs), "L:-5");
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"atom_setformat: warning! 'L' is ambiguous!"});
    // A null array adds nothing, except Z ("<NULL>" each); counts of 0 or
    // below add nothing.
    EXPECT_EQ(packed("XZl", 3, static_cast<t_atom_long *>(nullptr), 2, static_cast<char **>(nullptr), 1),
              "S:<NULL> S:<NULL> L:1");
    // The skipped arrays still consume their count and pointer, so the final 'l' reads its own
    // argument, 1.
    EXPECT_EQ(packed("XCl", -2, longs, 0, bytes, 1), "L:1");
}

TEST_F(AtomText, SetformatGatheringLetters)
{
    kivtest::Binbuf b;
    kivtest::settext(b, "x 1;");
    t_object *valued = valued_new();
    // One argument can yield several atoms here: 'p' parses text into two, 'b' copies the binbuf's
    // three including the semicolon, and 'v' takes two from the object's getvalueof. The casts
    // make each variadic argument a plain pointer, as a Binbuf wrapper can't stand in for one.
    EXPECT_EQ(packed("pbvl", "a 2.5", static_cast<void *>(b), static_cast<void *>(valued), 9),
              "S:a F:2.5 S:x L:1 ; L:1 S:two L:9");
    // An object without the attribute gives nothing.
    EXPECT_EQ(packed("@l", gensym("nosuchattr"), static_cast<void *>(valued), 1), "L:1");
    object_free(valued);
}

TEST_F(AtomText, SetformatWithoutMemory)
{
    long ac = 0;
    // The pointer is deliberately not null: with a count of 0 it must not be taken for storage,
    // and it must be reset to null when the allocation fails.
    t_atom *av = reinterpret_cast<t_atom *>(0x8);
    sysmem_test_failnth(1);
    EXPECT_EQ(atom_setformat(&ac, &av, "ll", 1, 2), KIV_ERR_OUT_OF_MEM);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);
}

TEST_F(AtomText, Getformat)
{
    ConsoleSink sink;
    t_atom atoms[] = {along(300), afloat(2.5), asym("12abc"), asym("name")};
    t_atom_long l = 0, untouched = -1;
    unsigned char c = 0;
    double d = 0;
    float f = 0;
    // Two atoms serve three letters, so the last target keeps its -1. The char takes the low byte
    // of 300, which is 300 - 256 = 44.
    EXPECT_EQ(atom_getformat(2, atoms, "cdl", &c, &d, &untouched), 0);
    EXPECT_EQ(c, 44);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(untouched, -1);
    t_symbol *s = nullptr;
    const char *z = nullptr;
    // The null target for the third letter skips "12abc" while still consuming it, so 'z' reads
    // "name".
    EXPECT_EQ(atom_getformat(4, atoms, "lflz", &l, &f, static_cast<t_atom_long *>(nullptr), &z), 0);
    EXPECT_EQ(l, 300);
    EXPECT_EQ(f, 2.5f);
    EXPECT_STREQ(z, "name");
    // The three numeric letters share one target, so the last one wins: "12abc" converts to its
    // leading number, 12.
    EXPECT_EQ(atom_getformat(4, atoms, "xxls", &l, &l, &l, &s), 0);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(s, gensym("name"));
    // A symbol with no leading number gives 0 and a warning. The check below expects exactly one,
    // so converting "12abc" posted none.
    EXPECT_EQ(atom_getformat(1, atoms + 3, "f", &f), 0);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"name: bad number"});

    // Arrays consume at most the atoms left.
    t_atom_long longs[4] = {0, 0, 0, -1};
    t_atom copies[2];
    // 'X' takes three atoms, with 2.5 cut to 2, and leaves the guard value in longs[3]. 'A' asks
    // for five but gets the single atom left.
    EXPECT_EQ(atom_getformat(4, atoms, "XA", 3, longs, 5, copies), 0);
    EXPECT_EQ(longs[1], 2);
    EXPECT_EQ(longs[3], -1);
    EXPECT_EQ(describe(1, copies), "S:name");
    sink.clear();
    EXPECT_EQ(atom_getformat(1, atoms, "L", 1, longs), 0);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"atom_getformat: warning! 'L' is ambiguous!"});

    // Without atoms: zeros and the empty symbol.
    l = 5;
    s = nullptr;
    // A null atom array resets the targets, unlike a list that is merely too short, which leaves
    // them as they were.
    EXPECT_EQ(atom_getformat(2, nullptr, "ls", &l, &s), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(s, gensym(""));
    EXPECT_EQ(atom_getformat(0, atoms, "l", &l), 0);
}

// Formats into a newly allocated block, checks the reported size and frees the block. The default
// precision of -1 leaves the choice to the flags.
std::string gettext(std::vector<t_atom> atoms, long flags = 0, long precision = -1)
{
    long size = 0;
    char *text = nullptr;
    EXPECT_EQ(atom_gettext_precision(static_cast<long>(atoms.size()), atoms.data(), &size, &text, flags, precision),
              0);
    std::string result = text ? text : "(null)";
    // The size counts the terminating zero, except for an empty list, where it is 0.
    EXPECT_EQ(size, static_cast<long>(result.size() + (atoms.empty() ? 0 : 1)));
    sysmem_freeptr(text);
    return result;
}

TEST_F(AtomText, GettextItemsAndFlags)
{
    struct Case {
        std::vector<t_atom> atoms;
        long flags;
        long precision;
        const char *text;
    };
    // Trailing zeros are trimmed but the point stays, so 3.0 at precision 2 gives "3."; at
    // precision 0 there is no point and "100" keeps its zeros. Flag 0x10 keeps the zeros, 0x8
    // separates items with commas, 0x4 forces quotes, 0x80 drops the backslashes, 0x2 drops both
    // quotes and backslashes, and 0x100 omits the space after an item ending in a line break.
    // Large values differ by sign: 2e16 uses an exponent, -2e16 is written out.
    const Case cases[] = {
        {{along(1), afloat(1.0), afloat(0.25), asym("a b")}, 0, -1, "1 1. 0.25 \"a b\""},
        {{along(1), afloat(1.0), asym("a b")}, 0x8, -1, "1, 1., \"a b\""},
        {{afloat(3.0)}, 0x10, -1, "3.000000"},
        {{afloat(3.0)}, 0, 2, "3."},
        {{afloat(100.0)}, 0, 0, "100"},
        {{afloat(0.1)}, 0x20, -1, "0.1"},
        {{afloat(1.0 / 3)}, 0x40, -1, "0.33"},
        {{afloat(2e16)}, 0, -1, "2.000000e+16"},
        {{afloat(-2e16)}, 0, -1, "-20000000000000000."},
        {{asym("a,b;c$d\"e\\f")}, 0, -1, "a\\,b\\;c\\$d\\\"e\\\\f"},
        {{asym("a,b")}, 0x80, -1, "a,b"},
        {{asym("a,b \"q\"")}, 0x2, -1, "a,b \"q\""},
        {{asym("a\"b c,")}, 0, -1, "\"a\\\"b c,\""},
        {{asym("ab")}, 0x4, -1, "\"ab\""},
        {{asym("ab")}, 0x6, -1, "\"ab\""},
        {{asym("a"), acomma(), asym("b"), asemi()}, 0, -1, "a, b ;"},
        {{adollar(3), adollsym("1 x"), adollsym("1,")}, 0, -1, "$3 \"$1 x\" $1\\,"},
        {{asym("line\n"), asym("next"), asym("\r"), asym("x")}, 0x100, -1, "line\nnext\rx"},
        {{asym("line\n"), asym("next")}, 0, -1, "line\n next"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gettext(c.atoms, c.flags, c.precision), c.text) << c.text;
    }
    // The precision is cut to 256 digits.
    EXPECT_EQ(gettext({afloat(0.5)}, 0x10, 1000).size(), 258u);
    // A null symbol and an atom type with no text form both print a placeholder instead of
    // failing.
    t_atom nullsym = asym("x");
    nullsym.a_w.w_sym = nullptr;
    t_atom other = along(0);
    other.a_type = A_GIMME;
    EXPECT_EQ(gettext({nullsym, other}), "<unknown> <unknown>");
}

TEST_F(AtomText, GettextObjects)
{
    t_string *str = string_new("its text");
    kivtest::Binbuf b;
    t_object fake{};
    // A string object gives its contents and another object its class name; a null pointer and a
    // zero-filled object get the placeholder.
    EXPECT_EQ(gettext({aobj(str), aobj(b.get()), aobj(nullptr), aobj(&fake)}),
              "its text binbuf <nogood_object> <nogood_object>");
    object_free(str);
}

TEST_F(AtomText, GettextBuffersAndRefusals)
{
    t_atom atoms[] = {asym("abcdefghij")};
    char buf[4] = "zzz";
    char *text = buf;
    long size = 4;
    // The buffer holds three characters and the terminator, so the text is cut to "abc" and the
    // call still succeeds.
    EXPECT_EQ(atom_gettext(1, atoms, &size, &text, 0), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(size, 4);
    EXPECT_EQ(atom_gettext(0, atoms, &size, &text, 0), 0);
    EXPECT_STREQ(buf, "");
    char *made = nullptr;
    size = 0;
    // Even an empty list allocates a block holding just the terminator, so the caller has
    // something to free although the size is 0.
    EXPECT_EQ(atom_gettext(0, atoms, &size, &made, 0), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, "");
    EXPECT_EQ(size, 0);
    sysmem_freeptr(made);
    EXPECT_EQ(atom_gettext(-1, atoms, &size, &text, 0), -1);
    EXPECT_EQ(atom_gettext(1, nullptr, &size, &text, 0), -1);
    made = nullptr;
    size = 0;
    sysmem_test_failnth(1);
    EXPECT_EQ(atom_gettext(1, atoms, &size, &made, 0), KIV_ERR_OUT_OF_MEM);
    EXPECT_EQ(made, nullptr);
}

TEST_F(AtomText, Setbinbuf)
{
    kivtest::Binbuf b;
    kivtest::settext(b, "a 1, $1 $2-x;");
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(atom_setbinbuf(&ac, &av, b), 0);
    EXPECT_EQ(describe(ac, av), "S:a L:1 , $1 $$2-x ;");
    sysmem_freeptr(av);
    t_atom mine[3];
    av = mine;
    ac = 3;
    // Caller storage limits the copy to its three atoms, without an error.
    EXPECT_EQ(atom_setbinbuf(&ac, &av, b), 0);
    EXPECT_EQ(describe(ac, mine), "S:a L:1 ,");
    kivtest::Binbuf empty;
    EXPECT_EQ(atom_setbinbuf(&ac, &av, empty), 0);
    EXPECT_EQ(ac, 0);
    ac = 4;
    // A null binbuf counts as an empty one: success with a count of 0.
    EXPECT_EQ(atom_setbinbuf(&ac, &av, nullptr), 0);
    EXPECT_EQ(ac, 0);
    // A null count pointer returns 0 here, whereas atom_setformat and atom_setobjval answer
    // KIV_ERR_INVALID_PTR.
    EXPECT_EQ(atom_setbinbuf(nullptr, &av, b), 0);
    ac = 0;
    av = nullptr;
    sysmem_test_failnth(1);
    // Failure to allocate is reported as -1, not as KIV_ERR_OUT_OF_MEM.
    EXPECT_EQ(atom_setbinbuf(&ac, &av, b), -1);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(ac, 0);
}

TEST_F(AtomText, ObjectValuesAndStringAtoms)
{
    t_object *valued = valued_new();
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(atom_setobjval(&ac, &av, valued), 0);
    EXPECT_EQ(describe(ac, av), "L:1 S:two");
    sysmem_freeptr(av);
    EXPECT_EQ(atom_setobjval(nullptr, &av, valued), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(atom_setattrval(&ac, &av, gensym("nosuchattr"), valued), -1);
    object_free(valued);

    t_string *str = string_new("1 two");

    t_atom a = aobj(str);
    // The whole text becomes one symbol, space included; it is not parsed into a long and a
    // symbol. Atoms that hold no string object, and a null pointer, are left alone.
    string_toatom(&a);
    EXPECT_EQ(describe(a), "S:1 two");
    t_atom other = along(3);
    string_toatom(&other);
    string_toatom(nullptr);
    EXPECT_EQ(describe(other), "L:3");
}

TEST_F(AtomText, ReplaceArg)
{
    // Numbering starts at 0: $0 is 5 and $1 is 7, so $2 and above are missing.
    t_atom args[] = {along(5), along(7)};
    struct Case {
        t_atom atom;
        char marker;
        long markmissing;
        long replaced;
        const char *result;
    };
    // A marker that is the whole symbol takes the argument with its type, so "$1" becomes the long
    // 7, while "$1-x" stays a symbol, "7-x". A missing argument becomes 0, or '#' and its number
    // when markmissing is set, and both count as replaced. Dollar atoms answer to the '$' marker
    // only.
    const Case cases[] = {
        {asym("$2"), '$', 1, 1, "S:#2"},
        {asym("$2"), '$', 0, 1, "L:0"},
        {asym("$1"), '$', 0, 1, "L:7"},
        {asym("$1-x"), '$', 0, 1, "S:7-x"},
        {asym("$5-x"), '$', 0, 1, "S:0-x"},
        {asym("$5-x"), '$', 1, 1, "S:#5-x"},
        {asym("#0"), '#', 0, 1, "L:5"},
        {asym("#0"), '$', 0, 0, "S:#0"},
        {asym("$x"), '$', 0, 0, "S:$x"},
        {adollar(1), '$', 0, 1, "L:7"},
        {adollar(-1), '$', 1, 1, "S:#-1"},
        {adollsym("0y"), '$', 0, 1, "S:5y"},
        {adollsym("1y"), '#', 0, 0, "$$1y"},
        {along(1), '$', 0, 0, "L:1"},
    };
    for (const Case &c : cases) {
        // The replacement happens in place, so each row works on a copy of its const atom.
        t_atom a = c.atom;
        EXPECT_EQ(atom_replacearg(&a, 2, args, c.marker, c.markmissing, 0), c.replaced) << c.result;
        EXPECT_EQ(describe(a), c.result);
    }
    EXPECT_EQ(atom_replacearg(nullptr, 2, args, '$', 0, 0), 0);

    // A string object becomes a new string (the old one freed unless kept).
    t_string *old = string_new("$0 and more");
    t_atom s = aobj(old);
    // The last argument of 1 keeps the old string, which is why it can still be read below and
    // must be freed by the test.
    EXPECT_EQ(atom_replacearg(&s, 2, args, '$', 0, 1), 1);
    ASSERT_TRUE(atomisstring(&s));
    EXPECT_STREQ(string_getptr(reinterpret_cast<t_string *>(s.a_w.w_obj)), "5 and more");
    EXPECT_STREQ(string_getptr(old), "$0 and more");
    object_free(old);
    t_string *whole = string_new("$1");
    t_atom w = aobj(whole);
    // With 0 the call frees the old string itself, so the test must not. The text is only a
    // marker, so the atom becomes a plain long.
    EXPECT_EQ(atom_replacearg(&w, 2, args, '$', 0, 0), 1);
    EXPECT_EQ(describe(w), "L:7");
    // The string made by the first replacement belongs to the caller and is reachable only through
    // the atom.
    object_free(s.a_w.w_obj);
}

}  // namespace
