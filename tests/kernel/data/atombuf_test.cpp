// Atom buffers: construction, parsing with box flags, editing with symbol
// conversion, walking, the saved form, printing, pound-argument
// replacement, table data and refused counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/atombuf_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kernel/unexported.h"
#include "tests/kernel/data/binbuf_testutil.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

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

// Builds atom buffers from arrays or text, changes them, and compares them with expected strings.
// describe_buf gives the typed view, such as "S:a L:2", where a symbol and a separator with the
// same characters look different; parse and print go through the text reader and printer. A test
// owns each buffer it gets and frees it with atombuf_free, while calls that may replace a buffer
// take its address. Memory failures come from sysmem_test_failnth, a setting shared by the whole
// process, which the fixture clears after each test.
std::string describe_buf(const t_atombuf *x) { return describe(static_cast<long>(x->a_argc), x->a_argv); }

t_atombuf *parse(const std::string &text, long flags = 0)
{
    // Starts from null, so there is no earlier buffer for the reader to replace. The reader takes
    // the address of a text pointer, hence the local p. The caller owns the result.
    t_atombuf *x = nullptr;
    char *p = const_cast<char *>(text.c_str());
    atombuf_text_flags(&x, &p, static_cast<t_atom_long>(text.size()), flags);
    return x;
}

std::string print(const t_atombuf *x, long flags = 0)
{
    t_handle h = sysmem_newhandle(0);
    // Starts at -1 so that a size the printer failed to set is not taken for an empty text.
    t_atom_long size = -1;
    EXPECT_EQ(atombuf_totext_flags(x, h, &size, flags), 0);
    // The text is taken by its size, not up to a terminator, and for an empty text the handle's
    // block is not read at all.
    std::string text(size > 0 ? *h : "", static_cast<size_t>(size > 0 ? size : 0));
    sysmem_freehandle(h);
    return text;
}

class AtombufTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Both settings are global. A test that stops at a failed ASSERT would otherwise leave
        // them on for the next one.
        sysmem_test_failnth(0);
        cmdlex_setoldreadatom(0);
    }
};

TEST_F(AtombufTest, NewCopiesAndEmptyHasRoomForOneAtom)
{
    t_atombuf *empty = atombuf_new(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(atombuf_count(empty), 0);
    // The count is 0, yet the block covers the whole struct, so code may treat it as a complete
    // t_atombuf.
    EXPECT_GE(sysmem_ptrsize(empty), sizeof(t_atombuf));
    t_atom a;
    // 1 means there was no atom to give; 0 further down means one was stored in a.
    EXPECT_EQ(atombuf_firstatom(empty, &a), 1);
    atombuf_free(empty);
    t_atom atoms[] = {asym("a"), along(2)};
    t_atombuf *x = atombuf_new(2, atoms);
    EXPECT_EQ(describe_buf(x), "S:a L:2");
    EXPECT_EQ(atombuf_firstatom(x, &a), 0);
    EXPECT_EQ(describe(a), "S:a");
    atombuf_free(x);
    EXPECT_EQ(atombuf_count(nullptr), 0);
    atombuf_free(nullptr);

    kivtest::SyslogCapture log;
    // The pointer lies 16 bytes into a zeroed array, so the bytes just in front of it are also the
    // array's own. Freeing it must log one line and go no further.
    alignas(16) char bad[64] = {};
    atombuf_free(reinterpret_cast<t_atombuf *>(bad + 16));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("sysmem_freeptr: trying to free bad ptr"), std::string::npos);
    // Makes the next allocation fail; TearDown switches this off again.
    sysmem_test_failnth(1);
    EXPECT_EQ(atombuf_new(3, atoms), nullptr);
}

TEST_F(AtombufTest, ParsingWithBoxFlags)
{
    struct Case {
        const char *text;
        long flags;
        const char *atoms;
    };
    // With flags 3 the comma stays in its word, so "a b, c" gives the symbol "b,". With flags 0
    // the same comma becomes an atom of its own, and four atoms come out instead of three.
    const Case cases[] = {
        {"a b, c", 3, "S:a S:b, S:c"},
        {"a b, c", 0, "S:a S:b , S:c"},
        {"x $1 1.5;", 0, "S:x $1 F:1.5 ;"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        t_atombuf *x = parse(c.text, c.flags);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(describe_buf(x), c.atoms) << c.text;
        atombuf_free(x);
    }
    // The old reader keeps the quotes as part of the symbol and splits "a,b" at the comma,
    // although flags 3 are passed.
    cmdlex_setoldreadatom(1);
    t_atombuf *old = parse("\"abc\" a,b", 3);
    EXPECT_EQ(describe_buf(old), "S:\"abc\" S:a , S:b");
    atombuf_free(old);
}

TEST_F(AtombufTest, ParsingGrowsPastItsFirstArray)
{
    // Counts at and around where the reader's room runs out and grows:
    // every atom kept, in order.
    for (int n : {127, 128, 129, 384, 385, 10000}) {
        std::string text;
        for (int i = 0; i < n; i++)
            text += std::to_string(i) + " ";
        t_atombuf *x = parse(text);
        ASSERT_EQ(atombuf_count(x), n);
        // Mismatches are summed and checked once, so a broken reader gives one failure for each n
        // rather than up to ten thousand. Each atom must be the long equal to its own index.
        int wrong = 0;
        for (int i = 0; i < n; i++)
            wrong += x->a_argv[i].a_type != A_LONG || x->a_argv[i].a_w.w_long != i;
        EXPECT_EQ(wrong, 0) << n;
        atombuf_free(x);
    }
    t_atombuf *x = parse("1 2");
    // atombuf_text frees the buffer it replaces.
    char *p = const_cast<char *>("again");
    // A length of -1 has the reader find the end of the text itself. x is passed by address
    // because it comes back pointing to the new buffer.
    atombuf_text(&x, &p, -1);
    EXPECT_EQ(describe_buf(x), "S:again");
    atombuf_free(x);
}

TEST_F(AtombufTest, ALongTextIsReadWholeHoweverItsAtomsAreCounted)
{
    // A long text's atoms are counted roughly first: blanks of every kind,
    // separators without blanks, and escaped blanks and quotes (which make
    // the count high) all read as the short texts do.
    std::string blanks, packed, escaped, quoted;
    std::string blanks_atoms, packed_atoms;
    for (int i = 0; i < 3000; i++) {
        // Cycles through vertical tab, form feed and tab, so a reader that knew just the space
        // would run the numbers together.
        blanks += std::to_string(i) + (i % 3 == 0 ? "\v" : i % 3 == 1 ? "\f" : "\t");
        blanks_atoms += (i ? " L:" : "L:") + std::to_string(i);
        // Four characters make four atoms, so 3000 rounds give 12000 atoms without a single blank.
        // This is the case where counting blanks would come out far too low.
        packed += "a;b,";
        packed_atoms += i ? " S:a ; S:b ," : "S:a ; S:b ,";
        // Each round adds "w", a backslash and a blank. The escaped blank does not end the word,
        // so all 3000 rounds form one symbol of 2 * 3000 = 6000 characters.
        escaped += "w\\ ";
    }
    for (int i = 0; i < 2000; i++)
        quoted += "q ";
    // The quotes hold 2000 times "q ", which is one symbol of 4000 characters; "end" is the second
    // atom. Counting blanks would suggest about 2000 atoms.
    quoted = "\"" + quoted + "\" end";
    t_atombuf *x = parse(blanks);
    EXPECT_EQ(describe_buf(x), blanks_atoms);
    atombuf_free(x);
    x = parse(packed);
    EXPECT_EQ(describe_buf(x), packed_atoms);
    atombuf_free(x);
    // Too short to be counted, yet more atoms than the reader's frame.
    x = parse(std::string(200, ';'));
    ASSERT_EQ(atombuf_count(x), 200);
    EXPECT_EQ(x->a_argv[199].a_type, A_SEMI);
    atombuf_free(x);
    x = parse(escaped);
    ASSERT_EQ(atombuf_count(x), 1);
    EXPECT_EQ(std::strlen(x->a_argv[0].a_w.w_sym->s_name), 6000u);
    atombuf_free(x);
    x = parse(quoted, 3);
    ASSERT_EQ(atombuf_count(x), 2);
    EXPECT_EQ(std::strlen(x->a_argv[0].a_w.w_sym->s_name), 4000u);
    atombuf_free(x);

    // When a buffer cannot be had, what was read so far is kept, in order:
    // the whole text when only the counted buffer is refused.
    const int n = 10000;
    std::string numbers;
    for (int i = 0; i < n; i++)
        numbers += std::to_string(i) + " ";
    // Fails the first, second, third and fourth allocation in turn, so each run loses a different
    // buffer on the way.
    for (int fail = 1; fail <= 4; ++fail) {
        sysmem_test_failnth(fail);
        x = parse(numbers);
        // Switched off before the checks, which may allocate themselves.
        sysmem_test_failnth(0);
        ASSERT_NE(x, nullptr) << fail;
        const t_atom_long count = atombuf_count(x);
        if (fail == 1) {
            EXPECT_EQ(count, n);
        }
        // At least 128 atoms must survive whichever allocation fails, and the sum below shows that
        // they are the first ones of the text, with no gap.
        EXPECT_GE(count, 128) << fail;
        int wrong = 0;
        for (t_atom_long i = 0; i < count; i++)
            wrong += x->a_argv[i].a_type != A_LONG || x->a_argv[i].a_w.w_long != i;
        EXPECT_EQ(wrong, 0) << fail;
        atombuf_free(x);
    }
}

TEST_F(AtombufTest, TheTextInABlockIsTheTextInAHandle)
{
    // Long enough to need far more than the printer's own room: 3000 words, with a semicolon after
    // every seventh one, beginning with the first, and 1.5 after the others.
    std::string many;
    for (int i = 0; i < 3000; i++)
        many += "w" + std::to_string(i) + (i % 7 ? " 1.5 " : " ; ");
    // A symbol that prints escaped, longer than its name.
    many += "\"a b;c\"";
    for (const std::string &text : {std::string(), std::string("print 1 2.5 $1 a\\ b"), many}) {
        for (long flags : {0L, 3L}) {
            t_atombuf *x = parse(text, flags);
            t_atom_long size = -1;
            char *block = atombuf_totext_block(x, &size, flags);
            ASSERT_NE(block, nullptr);
            // The handle printer serves as the reference, so the two ways of printing cannot drift
            // apart for any of these texts or flags.
            EXPECT_EQ(std::string(block), print(x, flags)) << text.substr(0, 40);
            EXPECT_EQ(static_cast<size_t>(size), std::strlen(block));
            // One byte more than the size, for the terminator, which the size leaves out.
            EXPECT_EQ(sysmem_ptrsize(block), static_cast<t_ptr_size>(size + 1)) << "no spare room kept";
            sysmem_freeptr(block);
            atombuf_free(x);
        }
    }
}

TEST_F(AtombufTest, EditingConvertsTheNewSymbols)
{
    t_atom two[] = {asym("a"), asym("b")};
    t_atombuf *x = atombuf_new(2, two);
    t_atom more[] = {asym("$1"), asym(";")};
    // The return value is the address passed in, not the buffer. The buffer itself may have moved,
    // so x is the pointer to go on using.
    EXPECT_EQ(atombuf_append(&x, nullptr, 2, more), &x);
    EXPECT_EQ(describe_buf(x), "S:a S:b $1 ;");
    EXPECT_EQ(describe(more[0]), "S:$1");  // the caller's atoms stay as they were
    // describe writes a dollar atom as "$1" and a dollar symbol with one more "$", so "$2-x" shows
    // up as "$$2-x" below.
    t_atom front[] = {asym(","), asym("$2-x")};
    atombuf_prepend(&x, nullptr, 2, front);
    EXPECT_EQ(describe_buf(x), ", $$2-x S:a S:b $1 ;");
    // Conversion drops the backslash, and the escaped blank becomes part of the symbol "q r".
    t_atom whole[] = {asym("q\\ r"), along(4)};
    atombuf_replace(&x, nullptr, 2, whole);
    EXPECT_EQ(describe_buf(x), "S:q r L:4");
    // Without an atom array the result is empty, whatever the count says.
    atombuf_replace(&x, nullptr, 5, nullptr);
    EXPECT_EQ(atombuf_count(x), 0);
    atombuf_free(x);

    // A null buffer counts as empty.
    t_atombuf *none = nullptr;
    atombuf_append(&none, nullptr, 1, more);
    EXPECT_EQ(describe_buf(none), "$1");
    atombuf_free(none);
}

TEST_F(AtombufTest, CountsAbove32767AreRefused)
{
    ConsoleSink sink;
    t_atom one = asym("kept");
    t_atombuf *x = atombuf_new(1, &one);
    // 40000 is above the limit of 32767. The count is refused as a whole rather than cut down, so
    // "kept" must stay alone through all three calls, each of which posts its own error.
    std::vector<t_atom> many(40000, along(1));
    atombuf_append(&x, nullptr, 40000, many.data());
    atombuf_prepend(&x, nullptr, 40000, many.data());
    atombuf_replace(&x, nullptr, 40000, many.data());
    EXPECT_EQ(describe_buf(x), "S:kept");
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), (std::vector<std::string>{"atombuf_append: too many atoms (40000)",
                                                                     "atombuf_prepend: too many atoms (40000)",
                                                                     "atombuf_replace: too many atoms (40000)"}));
    // No memory: the old buffer stays.
    sysmem_test_failnth(1);
    // The count is fine this time, so it is the failed allocation that stops the append.
    atombuf_append(&x, nullptr, 1, many.data());
    sysmem_test_failnth(0);
    EXPECT_EQ(describe_buf(x), "S:kept");
    atombuf_free(x);
}

TEST_F(AtombufTest, SetConvertsARange)
{
    t_atom atoms[] = {asym("$1"), asym(";"), asym("a\\,b"), asym("$2")};
    // atombuf_new copies symbols as they are, so "$1" and ";" are still plain symbols here. That
    // lets the calls below show which indices get converted.
    t_atombuf *x = atombuf_new(4, atoms);
    // Converts two atoms from index 1, so "$1" at index 0 and "$2" at index 3 stay symbols.
    atombuf_set(x, 1, 2);
    EXPECT_EQ(describe_buf(x), "S:$1 ; S:a,b S:$2");
    // A count of 0 reaches to the end of the buffer: both index 0 and index 3 change.
    atombuf_set(x, 0, 0);
    EXPECT_EQ(describe_buf(x), "$1 ; S:a,b $2");
    // The last index is 3, so the first range runs past the end and the second begins beyond it.
    atombuf_set(x, 3, 100);
    atombuf_set(x, 9, 1);
    atombuf_free(x);
}

TEST_F(AtombufTest, WalkingAndSubstitution)
{
    t_atom atoms[] = {asym("p"), asym("foo"), along(3)};
    t_atombuf *x = atombuf_new(3, atoms);
    std::vector<t_atom> seen;
    t_atom_long i = 0;
    t_atom a;
    // atombuf_next moves i forward itself and returns nonzero at the end, leaving i equal to the
    // atom count.
    while (atombuf_next(x, &i, &a) == 0)
        seen.push_back(a);
    EXPECT_EQ(describe(seen), "S:p S:foo L:3");
    EXPECT_EQ(i, 3);
    t_atom five = along(5);
    // Index 1 is replaced. Index 3 equals the count and -1 lies before the start, so those two
    // calls change nothing.
    atombuf_subst(x, &five, 1);
    atombuf_subst(x, &five, 3);
    atombuf_subst(x, &five, -1);
    EXPECT_EQ(describe_buf(x), "S:p L:5 L:3");
    atombuf_free(x);
}

TEST_F(AtombufTest, Misc)
{
    struct Case {
        const char *text;
        short bits;
    };
    // Bit 1 appears when the first word is "p" or "patcher", and bit 2 when a comma or semicolon
    // stands between other atoms. "patcher a, b" has both and gives 3, while a lone ";" gives 0.
    const Case cases[] = {{"p foo", 1}, {"patcher", 1}, {"foo; bar", 2}, {";", 0}, {"patcher a, b", 3}, {"", 0}};
    for (const Case &c : cases) {
        t_atombuf *x = parse(c.text);
        EXPECT_EQ(atombuf_misc(x), c.bits) << c.text;
        atombuf_free(x);
    }
}

TEST_F(AtombufTest, SavedFormReadsBackAsTheSameText)
{
    // Not a real object: the pointer is carried in an atom but must never be followed.
    t_object *obj = reinterpret_cast<t_object *>(0x10);
    t_atom atoms[] = {asemi(), adollar(2), asym("a;b"), along(7), afloat(1.5), acomma(), adollsym("1-foo"),
                      asym("$1"), asym("plain"), adollsym("3 x"), aobj(obj)};
    t_atombuf *x = atombuf_new(11, atoms);
    t_atom out[12];
    // An object atom has no saved form, so slot 10 must keep its 99. Slot 11 lies beyond the
    // buffer's eleven atoms and must keep its 98, although the array has room for 12.
    out[10] = along(99);
    out[11] = along(98);
    atombuf_save(x, out, 12);
    // Separators and dollar atoms are saved as symbols. A symbol that merely looks like one gets a
    // backslash, as in "a\;b" and "\$1", so that reading can tell the two apart.
    EXPECT_EQ(describe(11, out),
              "S:; S:$2 S:a\\;b L:7 F:1.5 S:, S:$1-foo S:\\$1 S:plain S:$3\\ x L:99");
    EXPECT_EQ(out[8].a_w.w_sym, gensym("plain"));
    EXPECT_EQ(describe(out[11]), "L:98");
    // The saved texts, read as box text again, give the atoms back.
    std::string text = "; $2 a\\;b 7 1.5 , $1-foo \\$1 plain $3\\ x";
    std::string joined;
    // describe puts two characters such as "L:" in front of a number, and substr(2) removes them:
    // "L:7" becomes "7".
    for (int i = 0; i < 10; i++)
        joined += (i ? " " : "") + (out[i].a_type == A_SYM ? std::string(out[i].a_w.w_sym->s_name)
                                                           : describe(out[i]).substr(2));
    EXPECT_EQ(joined, text);
    t_atombuf *back = parse(joined);
    // Compares ten atoms, leaving out the object, whose pointer describe would have to follow.
    EXPECT_EQ(describe_buf(back), describe(10, atoms));
    atombuf_free(back);
    // A dollar symbol whose own text begins with "$" and a digit gets a
    // backslash behind the leading "$".
    t_atom odd = adollsym("$3");
    t_atombuf *y = atombuf_new(1, &odd);
    atombuf_save(y, out, 1);
    EXPECT_EQ(describe(out[0]), "S:$\\$3");
    atombuf_free(y);
    // Room for one atom with eleven in the buffer: the save has to stop at the caller's count.
    atombuf_save(x, out, 1);
    atombuf_free(x);
}

// Text that is stored (a box's text in a saved document) must read back as
// the same numbers; the printed text elsewhere keeps its six-decimal,
// noise-trimmed form.
TEST_F(AtombufTest, StoredTextKeepsEveryFloatExactly)
{
    struct Case {
        double value;
        const char *stored;   // null: the same as printed; "*": read back only
        const char *printed;
    };
    // For 1e-9 the printed form keeps no digits and gives "0.", while the stored form writes all
    // nine decimals. 2.12997 prints as 2.13 but is stored whole. For 1e300 both texts are null, so
    // just their equality and the value read back are checked.
    const Case cases[] = {
        {0.0000152587890625, "0.0000152587890625", "0.000015"},
        {-0.0000152587890625, "-0.0000152587890625", "-0.000015"},
        {1e-9, "0.000000001", "0."},
        {2.12997, "2.12997", "2.13"},
        {12.50001, "12.50001", "12.5"},
        {1.0 / 3, "0.3333333333333333", "0.333333"},
        {123456789.123, nullptr, "123456789.123"},
        {0.1, nullptr, "0.1"},
        {-0.5, nullptr, "-0.5"},
        {2.0, nullptr, "2."},
        {1e20, nullptr, "100000000000000000000."},
        {5e-324, "*", "0."},
        {1e300, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // The symbol in front and the long behind show that the float's text neither runs into its
        // neighbours nor swallows them.
        t_atom atoms[] = {asym("ramp~"), afloat(c.value), along(3)};
        t_atombuf *x = atombuf_new(3, atoms);
        t_handle h = sysmem_newhandle(0);
        t_atom_long size = -1;
        ASSERT_EQ(atombuf_totext_exact(x, h, &size, 3), 0);
        std::string stored(*h, static_cast<size_t>(size));
        sysmem_freehandle(h);
        std::string printed = print(x, 3);
        if (c.printed) {
            EXPECT_EQ(printed, std::string("ramp~ ") + c.printed + " 3") << c.value;
        }
        if (!c.stored || *c.stored != '*') {
            EXPECT_EQ(stored, c.stored ? std::string("ramp~ ") + c.stored + " 3" : printed) << c.value;
        }
        // Only the kernel asks for exact floats: the bit is not the caller's.
        EXPECT_EQ(print(x, 3 | PRINT_EXACT_FLOATS), printed);
        t_atombuf *back = parse(stored, 3);
        ASSERT_EQ(atombuf_count(back), 3);
        // The type matters as much as the value: 2.0 is written "2.", and without the point it
        // would come back as a long.
        EXPECT_EQ(back->a_argv[1].a_type, A_FLOAT) << stored;
        // Compared exactly on purpose, since a tolerance would hide the loss this test looks for.
        EXPECT_EQ(back->a_argv[1].a_w.w_float, c.value) << stored;
        EXPECT_EQ(describe(back->a_argv[2]), "L:3");
        atombuf_free(back);
        atombuf_free(x);
    }
}

TEST_F(AtombufTest, Printing)
{
    t_atombuf *x = parse("a b, c; $1 \"d e\"");
    // The printer ends a message with ";" and a carriage return, puts no blank before a separator,
    // and quotes a symbol that contains a blank.
    EXPECT_EQ(print(x), "a b, c;\r$1 \"d e\"");
    atombuf_free(x);
    t_atom atoms[] = {asym("a,b;c")};
    x = atombuf_new(1, atoms);
    EXPECT_EQ(print(x), "a\\,b\\;c");
    // Each flag turns off the backslash for one separator, so the text no longer reads back as a
    // single symbol.
    EXPECT_EQ(print(x, SLASH_NO_COMMA | SLASH_NO_SEMI), "a,b;c");
    t_atom_long size = 5;
    t_handle h = sysmem_newhandle(10);
    EXPECT_EQ(atombuf_totext(x, h, &size), 0);
    // Five characters plus two backslashes. The 5 that size held before the call is simply
    // overwritten.
    EXPECT_EQ(size, 7);
    // A text too long for the printer's stack room needs a block: without
    // one the print fails and the handle is left one byte long.
    std::vector<t_atom> words(60, asym("word"));
    t_atombuf *longer = atombuf_new(static_cast<long>(words.size()), words.data());
    sysmem_test_failnth(1);
    EXPECT_EQ(atombuf_totext(longer, h, &size), 1);
    sysmem_test_failnth(0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(sysmem_handlesize(h), 1u);
    atombuf_free(longer);
    atombuf_free(x);
    t_atombuf *empty = atombuf_new(0, nullptr);
    EXPECT_EQ(atombuf_totext(empty, h, &size), 0);
    EXPECT_EQ(size, 0);
    // An empty buffer is a success and leaves the handle with no bytes, unlike the failed print
    // above, which leaves one.
    EXPECT_EQ(sysmem_handlesize(h), 0u);
    atombuf_free(empty);
    sysmem_freehandle(h);
}

// Texts on either side of the printer's stack room, and far past it, come
// out whole, each in a block of their own size.
TEST_F(AtombufTest, TextsAroundThePrintersRoomComeOutWhole)
{
    // With the terminator, 127 characters take 128 bytes and 128 characters take 129, so the list
    // crosses that edge one step at a time.
    for (size_t n : {1u, 126u, 127u, 128u, 129u, 200u, 5000u}) {
        std::string want(n, 'q');
        t_atom one[] = {asym(want.c_str())};
        t_atombuf *x = atombuf_new(1, one);
        t_atom_long size = -1;
        char *text = atombuf_totext_block(x, &size, 0);
        ASSERT_NE(text, nullptr) << n;
        EXPECT_EQ(std::string(text), want) << n;
        EXPECT_EQ(size, static_cast<t_atom_long>(n)) << n;
        EXPECT_GE(sysmem_ptrsize(text), n + 1) << n;
        sysmem_freeptr(text);
        atombuf_free(x);
    }
}

// The text goes into the caller's room when it fits there with its
// terminator, else into a block of its own; either way it is the text the
// block printer makes.
TEST_F(AtombufTest, TextIntoTheCallersRoomOnlyWhenItFits)
{
    char room[8];
    for (size_t n : {0u, 1u, 6u, 7u, 8u, 300u}) {
        std::string want(n, 'r');
        t_atom one[] = {asym(want.c_str())};
        // For length 0 the buffer has no atoms at all, rather than one atom holding an empty
        // symbol.
        t_atombuf *x = n ? atombuf_new(1, one) : atombuf_new(0, nullptr);
        std::memset(room, 'x', sizeof room);
        t_atom_long size = -1;
        char *text = atombuf_totext_room(x, room, sizeof room, &size, 0);
        ASSERT_NE(text, nullptr) << n;
        EXPECT_EQ(std::string(text), want) << n;
        EXPECT_EQ(size, static_cast<t_atom_long>(n)) << n;
        // Seven characters and the terminator fill the eight bytes exactly, so 7 is the last
        // length that stays in room and 8 the first that gets its own block.
        EXPECT_EQ(text == room, n < sizeof room) << n;
        // The caller owns the text just when it is not in room; room itself is on the stack and
        // must not be freed.
        if (text != room)
            sysmem_freeptr(text);
        atombuf_free(x);
    }
}

TEST_F(AtombufTest, PoundArguments)
{
    t_atom atoms[] = {asym("#1"), asym("#2-x"), asym("#3"), asym("plain"), adollar(1)};
    t_atombuf *x = atombuf_new(5, atoms);
    t_atom args[] = {along(10), asym("one"), afloat(2.5)};
    // The number after "#" is used directly as an index into args, so "#1" takes "one" and args[0]
    // is not used here. "#2-x" takes 2.5, written with two decimals inside a symbol, and "#3",
    // past the three arguments, becomes 0. The dollar atom is left alone.
    EXPECT_EQ(atombuf_replacepoundargs(x, 3, args), 1);
    EXPECT_EQ(describe_buf(x), "S:one S:2.50-x L:0 S:plain $1");
    // Nothing is left to replace, and the result 0 says so.
    EXPECT_EQ(atombuf_replacepoundargs(x, 3, args), 0);
    atombuf_free(x);
    // atombuf_new leaves "$1" a plain symbol, so with '$' as the mark it is replaced by args[1],
    // while "#4" comes out unchanged.
    t_atom marked[] = {asym("#4"), asym("$1")};
    x = atombuf_new(2, marked);
    EXPECT_EQ(atombuf_replaceargs(x, 2, args, '$', ATOMBUF_REPLACE_MARKMISSING), 1);
    EXPECT_EQ(describe_buf(x), "S:#4 S:one");
    atombuf_free(x);
}

TEST_F(AtombufTest, TableData)
{
    ConsoleSink sink;
    t_atom atoms[] = {asym("tab"), along(1), along(2), asym("x")};
    t_handle h = nullptr;
    t_atom_long count = 0;
    // The first atom must be the given name. The longs after it are copied until another type
    // turns up, so "x" ends the table with two values and causes the warning.
    ASSERT_EQ(atombuf_gethandle(4, atoms, &h, &count, gensym("tab")), 0);
    EXPECT_EQ(count, 2);
    t_atom_long second;
    // Values are stored as words of 8 bytes, so the second begins at byte 8; memcpy reads it from
    // the handle's char block.
    std::memcpy(&second, *h + 8, 8);
    EXPECT_EQ(second, 2);
    sysmem_freehandle(h);
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"extra baggage after tab"});
    // 1 means that this is not the wanted table, either for lack of atoms or because of another
    // name. -1 below is kept for lack of memory.
    EXPECT_EQ(atombuf_gethandle(0, atoms, &h, &count, gensym("tab")), 1);
    EXPECT_EQ(atombuf_gethandle(4, atoms, &h, &count, gensym("other")), 1);
    sysmem_test_failnth(1);
    EXPECT_EQ(atombuf_gethandle(3, atoms, &h, &count, gensym("tab")), -1);
}

TEST_F(AtombufTest, FromBinbuf)
{
    kivtest::Binbuf b;
    kivtest::settext(b, "a 1; b 2");
    t_atom_long p1 = 0, p2 = 0;
    t_atom skip;
    // Two reads step over "a" and 1, so p1 is 2 and p2 is 16, two value words of 8 bytes. The copy
    // therefore begins at the semicolon.
    binbuf_getatom(b, &p1, &p2, &skip);
    binbuf_getatom(b, &p1, &p2, &skip);
    t_atombuf *x = atombuf_frombinbuf(b, p1, p2, p1);
    EXPECT_EQ(describe_buf(x), "; S:b L:2");
    atombuf_free(x);
}

}  // namespace
