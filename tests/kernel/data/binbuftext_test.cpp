// Message text: every case of the lexer (current and older), parsing whole
// texts (Mac OS Roman included), the printer and its float trimming, exact
// round trips, the display texts and atom_setparse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kiv/binbuf.h"
#include "kiv/charset.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "tests/kernel/data/binbuf_testutil.h"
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
using kivtest::atoms_of;
using kivtest::Binbuf;
using kivtest::describe;
using kivtest::settext;
using kivtest::totext;

// Allocation failures, the choice of lexer and other binbuf test state outlive a single test. They
// are put back in TearDown because a failed ASSERT leaves the test body early, before the body's
// own reset lines can run.
class BinbufText : public ::testing::Test {
protected:
    void SetUp() override { charset_init(); }
    void TearDown() override
    {
        // Zero switches injected allocation failures off. A failure left armed would hit some
        // allocation in the next test.
        sysmem_test_failnth(0);
        cmdlex_setoldreadatom(0);
        binbuf_test_reset();
    }
};

// Every atom of the text read with readatom_flags.
std::vector<t_atom> lex(const std::string &text, long flags = 0)
{
    std::vector<t_atom> atoms;
    std::vector<char> token(kTokenBuffer);
    // The reader wants a char **, so the constness is cast away here. p and pos together hold the
    // place in the text and must be carried from one call to the next.
    char *p = const_cast<char *>(text.data());
    t_atom_long pos = 0;
    t_atom a;
    // The length comes from size(), so 0 bytes inside the text are passed to the reader too. A
    // zero result stops the loop, whether the text has ended or a token gave no atom.
    while (readatom_flags(token.data(), &p, &pos, static_cast<t_atom_long>(text.size()), &a, flags))
        atoms.push_back(a);
    return atoms;
}

std::string print(const std::vector<t_atom> &atoms)
{
    Binbuf b;
    // binbuf_insq takes a pointer to writable atoms, so it is given a copy and the caller's const
    // vector stays as it is.
    std::vector<t_atom> copy = atoms;
    binbuf_insq(b.get(), static_cast<long>(copy.size()), copy.data(), 0, 0);
    return totext(b);
}

TEST_F(BinbufText, CurrentLexer)
{
    struct Case {
        std::string text;
        // Bit 1 makes a comma ordinary text, bit 2 does the same for a semicolon, and 4 keeps line
        // ends on the token before them. With 3, "a,b;c" is therefore one symbol.
        long flags;
        const char *atoms;
    };
    // In the expected text S: marks a symbol, L: an integer and F: a float. A bare ; or , is a
    // separator atom, $1 a dollar atom, and $$1-foo a dollar symbol holding "1-foo". Decimal
    // integers stop at the 64-bit limits, while sixteen hex f digits wrap to -1. A closed quote
    // forces a symbol, so "12" in quotes gives S:12, but without the closing quote it is still the
    // number 12. Literals are split after \x0b because the hex escape would otherwise take in the
    // following e.
    const Case cases[] = {
        {"foo 1 2.5 -3 bar;", 0, "S:foo L:1 F:2.5 L:-3 S:bar ;"},
        {"a,b", 0, "S:a , S:b"},
        {"  \t\n\x0b\x0c\r ", 0, ""},
        {"a\tb\nc\rd\x0b" "e\x0c" "f", 0, "S:a S:b S:c S:d S:e S:f"},
        {"caf\xc3\xa9\xc2\xa0x", 0, "S:caf\xc3\xa9\xc2\xa0x"},
        // Numbers.
        {"1. .5 -.5 007 0x1F 0xff -0", 0, "F:1 F:0.5 F:-0.5 L:7 L:31 L:255 L:0"},
        {"1e5 +5 1.2.3 - . -0x1 0x 0xg 1a 12-", 0, "S:1e5 S:+5 S:1.2.3 S:- S:. S:-0x1 S:0x S:0xg S:1a S:12-"},
        {"99999999999999999999 -99999999999999999999", 0, "L:9223372036854775807 L:-9223372036854775808"},
        {"0xffffffffffffffff", 0, "L:-1"},
        // Dollars.
        {"$1 $0 $9 $10 $12 $1-foo $a $", 0, "$1 $0 $9 $$10 S:$12 $$1-foo S:$a S:$"},
        {"\\$1 $\\1", 0, "S:$1 $1"},
        // Quotes and escapes.
        {"\"a b\" \"12\" \"\" \"$1\"", 0, "S:a b S:12 S: S:$1"},
        {"\"a;b,c\"d", 0, "S:a;b,cd"},
        {"a\\ b \\; \\, \\\\ x\\", 0, "S:a b S:; S:, S:\\ S:x"},
        {"\"1\\\"2\"", 0, "S:1\"2"},
        {"\"unclosed 12", 0, "S:unclosed 12"},
        {"\"12", 0, "L:12"},
        // Separators by flags.
        {"a,b;c", 3, "S:a,b;c"},
        {"a,b;c", 1, "S:a,b ; S:c"},
        {"a,b;c", 2, "S:a , S:b;c"},
        {";;,", 0, "; ; ,"},
        // Line ends kept by flag 4.
        {"a\nb", 4, "S:a\n S:b"},
        {"a\n\r\nb c", 4, "S:a\n\r\n S:b S:c"},
        {"\"x\ny\"", 0, "S:x\ny"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(lex(c.text, c.flags)), c.atoms) << c.text;
}

TEST_F(BinbufText, EndsOfTextAndTokenLimits)
{
    EXPECT_EQ(describe(lex("")), "");
    // A 0 byte ends a token's text; a token that begins with one gives no
    // atom, which ends the reading.
    EXPECT_EQ(describe(lex(std::string("ab\0cd e", 7))), "S:ab S:e");
    // The leading space is skipped, the next token begins with the 0 byte, and so x and y are not
    // reached.
    EXPECT_EQ(describe(lex(std::string(" \0x y", 5))), "");

    // A token holds at most 32767 bytes. Outside quotes the rest starts a new token, so 40000
    // letters give symbols of 32767 and 7233 bytes, and y is the third atom.
    std::string longtoken(40000, 'x');
    std::vector<t_atom> split = lex(longtoken + " y");
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(std::strlen(split[0].a_w.w_sym->s_name), 32767u);
    EXPECT_EQ(std::strlen(split[1].a_w.w_sym->s_name), 40000u - 32767u);
    // Inside quotes and after backslashes the excess is dropped, so the
    // token stays one atom and the text after it stays in step.
    std::vector<t_atom> quoted = lex("\"" + longtoken + " z\" y");
    ASSERT_EQ(quoted.size(), 2u);
    EXPECT_EQ(std::strlen(quoted[0].a_w.w_sym->s_name), 32767u);
    EXPECT_EQ(describe(quoted[1]), "S:y");

    // A character cut in two at the limit goes whole into the next token,
    // so the text printed from the atoms is still UTF-8.
    std::string cut = std::string(32766, 'x') + "\xc3\xa9y";
    std::vector<t_atom> whole = lex(cut);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(std::strlen(whole[0].a_w.w_sym->s_name), 32766u);
    EXPECT_EQ(describe(whole[1]), "S:\xc3\xa9y");
    std::vector<t_atom> dropped = lex("\"" + cut + "\"");
    ASSERT_EQ(dropped.size(), 1u);
    // In quotes the y is dropped along with the character before it, even though a single byte of
    // room is left. Once something has been dropped, later text is not squeezed in.
    EXPECT_EQ(std::string(dropped[0].a_w.w_sym->s_name), std::string(32766, 'x'));
}

TEST_F(BinbufText, StringModeMakesStringObjects)
{
    std::string longtoken(40000, 'q');
    // Flag 8 turns what would be symbols into string objects, while numbers and dollar atoms stay
    // as they are. The 40000-byte token comes back whole, so the 32767-byte limit on symbols does
    // not apply here.
    std::vector<t_atom> atoms = lex("foo 12 \"bar baz\" $1 " + longtoken, 8);
    ASSERT_EQ(atoms.size(), 5u);
    EXPECT_EQ(describe(atoms[1]), "L:12");
    EXPECT_EQ(describe(atoms[3]), "$1");
    // Each pair gives an atom's index and the text expected in it. Atoms 1 and 3 are left out
    // because they hold no object.
    const std::pair<int, std::string> strings[] = {{0, "foo"}, {2, "bar baz"}, {4, longtoken}};
    for (const auto &[i, text] : strings) {
        ASSERT_TRUE(atomisstring(&atoms[i])) << i;
        auto *s = reinterpret_cast<t_string *>(atoms[i].a_w.w_obj);
        EXPECT_EQ(std::string(string_getptr(s)), text);
        // The string objects belong to whoever asked for the atoms, so each one is freed here.
        object_free(s);
    }
}

TEST_F(BinbufText, OlderLexer)
{
    struct Case {
        const char *text;
        const char *atoms;
    };
    // This lexer drops the quotes when the token has a space in it and otherwise keeps them as
    // part of the symbol, so "12" in quotes stays a symbol with its quotes. A semicolon splits
    // even quoted text. In the fifth case the symbol itself ends in a space, which is why two
    // spaces stand before the semicolon.
    const Case cases[] = {
        {"\"abc\"", "S:\"abc\""},
        {"\"a b\" c", "S:a b S:c"},
        {"\"12\" 12 $1 $1-x", "S:\"12\" L:12 $1 $$1-x"},
        {"\"a;b\"", "S:\"a ; S:b\""},
        {"\";", "S:\"  ;"},
        {"a\\;b", "S:a;b"},
    };
    // The switch is global and changes what readatom_flags does, so lex needs no change to reach
    // the older lexer.
    cmdlex_setoldreadatom(1);
    for (const Case &c : cases)
        EXPECT_EQ(describe(lex(c.text)), c.atoms) << c.text;
    // The older lexer takes no flags.
    EXPECT_EQ(describe(lex("a,b", 3)), "S:a , S:b");
    // The call returns the setting it replaces, here the 1 made above.
    EXPECT_EQ(cmdlex_setoldreadatom(0), 1);
}

TEST_F(BinbufText, TextAndAddtext)
{
    Binbuf b;
    ASSERT_EQ(settext(b, "foo 1 2.5, bar;"), 0);
    EXPECT_EQ(describe(atoms_of(b)), "S:foo L:1 F:2.5 , S:bar ;");
    char *text = const_cast<char *>("more; x");
    // A length of -1 reads up to the terminating 0. Unlike binbuf_text, this call appends to the
    // atoms already there.
    ASSERT_EQ(binbuf_addtext(b, &text, -1), 0);
    // The two calls treat a semicolon differently: the one from settext is a separator atom, the
    // one from binbuf_addtext a symbol whose text is ";".
    EXPECT_EQ(describe(atoms_of(b)), "S:foo L:1 F:2.5 , S:bar ; S:more S:; S:x");
    // The same pointer is used again, which works because binbuf_addtext left it at the start of
    // the text. Four bytes cover just "more", and the earlier atoms are replaced.
    ASSERT_EQ(binbuf_text(b, &text, 4), 0);
    EXPECT_EQ(describe(atoms_of(b)), "S:more");
    ASSERT_EQ(settext(b, ""), 0);
    EXPECT_EQ(b->b_natoms, 0);
    // A null text pointer is accepted and returns 0, even with a length that is not zero.
    EXPECT_EQ(binbuf_text(b, nullptr, 5), 0);
}

TEST_F(BinbufText, LargeTextsAppendInBatches)
{
    std::string text;
    for (int i = 0; i < 10000; i++)
        text += "m " + std::to_string(i) + ";\n";
    Binbuf b;
    ASSERT_EQ(settext(b, text), 0);
    std::vector<t_atom> atoms = atoms_of(b);
    ASSERT_EQ(atoms.size(), 30000u);
    // Each line gives three atoms: m, the number and the semicolon. The last number is therefore
    // at 9999 * 3 + 1 = 29998, and a batch lost or added twice would move it.
    EXPECT_EQ(describe(atoms[29998]), "L:9999");
}

TEST_F(BinbufText, MacRomanTextIsConvertedFirst)
{
    struct Case {
        std::string text;
        const char *atoms;
    };
    // Text that is valid UTF-8 is left alone, and other text is taken as Mac Roman: 0xc3 followed
    // by ( is not UTF-8, so it becomes a square root sign. The bytes 0xd4 and 0xd5 act as opening
    // and closing quotes, which keeps "a b" together. A 0 byte ends the whole text here, so the c
    // after it is lost, whereas the lexer alone would go on to the next token.
    const Case cases[] = {
        {"caf\x8e au", "S:caf\xc3\xa9 S:au"},
        {"\xd4" "a b\xd5 \x8e", "S:a b S:\xc3\xa9"},
        {"caf\xc3\xa9", "S:caf\xc3\xa9"},
        {"\xc3(", "S:\xe2\x88\x9a("},
        {std::string("a\0b c", 5), "S:a"},
        {std::string("ab c\0", 5), "S:ab S:c"},
        {"abcdefghij\x8e", "S:abcdefghij\xc3\xa9"},
        {std::string("abcdefghij\0kl", 13), "S:abcdefghij"},
    };
    for (const Case &c : cases) {
        Binbuf b;
        ASSERT_EQ(settext(b, c.text), 0);
        EXPECT_EQ(describe(atoms_of(b)), c.atoms) << c.text;
    }
}

TEST_F(BinbufText, GrowthFailureEmptiesTheBinbuf)
{
    // The sink collects posted messages so that the warning can be counted below.
    kivtest::ConsoleSink sink;
    Binbuf b;
    ASSERT_EQ(settext(b, "kept"), 0);
    std::string text;
    // A hundred atoms are more than the binbuf has room for after "kept", which forces the
    // allocation that is made to fail.
    for (int i = 0; i < 100; i++)
        text += "atom ";
    sysmem_test_failnth(1);
    char *p = const_cast<char *>(text.c_str());
    EXPECT_EQ(binbuf_addtext(b, &p, -1), 1);
    sysmem_test_failnth(0);
    // The atom "kept" from before the call is gone too, so a caller can't count on the old
    // contents after a failed append.
    EXPECT_EQ(b->b_natoms, 0);
    EXPECT_EQ(sink.texts(KIV_POST_WARNING).size(), 1u);
}

TEST_F(BinbufText, Printer)
{
    struct Case {
        std::vector<t_atom> atoms;
        const char *text;
    };
    // A semicolon is followed by a return and a comma joins the word before it. Symbols that would
    // read back as numbers are quoted, so "12" gets quotes and 1e5, which the lexer reads as a
    // symbol, does not. Spaces in a symbol also bring quotes. A dollar symbol gets backslashes
    // instead, because quoted text reads back as a plain symbol.
    const Case cases[] = {
        {{asym("foo"), along(1), afloat(2.5), acomma(), asym("bar"), asemi(), asym("baz")},
         "foo 1 2.5, bar;\rbaz"},
        {{asemi(), asemi(), acomma(), asym("a")}, ";\r;\r, a"},
        {{asym("a"), acomma()}, "a,"},
        {{afloat(0.00001), afloat(100.0), afloat(-2.999991), afloat(1.999999), afloat(3.14159)},
         "0.00001 100. -3. 1.999999 3.14159"},
        {{adollar(3), adollsym("1-foo"), adollsym("1 x"), adollsym("1;")}, "$3 $1-foo $1\\ x $1\\;"},
        {{asym("12"), asym("-1.5"), asym("1."), asym("-."), asym("0x10"), asym("1e5"), asym("-")},
         "\"12\" \"-1.5\" \"1.\" \"-.\" \"0x10\" 1e5 -"},
        {{asym("a b"), asym(";"), asym("$1"), asym("$0"), asym(""), asym("a\"b"), asym("a\\b")},
         "\"a b\" \\; \\$1 \\$0 \"\" a\\\"b a\\\\b"},
        {{asym("a b;c\""), asym("$1 x")}, "\"a b;c\\\"\" \"$1 x\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print(c.atoms), c.text);
    Binbuf b;
    t_atom obj = aobj(b.get());
    // An object prints as its class name in parentheses. That text names the class and does not
    // lead back to the object.
    EXPECT_EQ(print({obj, asym("x")}), "(binbuf) x");
    EXPECT_EQ(print({aobj(nullptr)}), "(NULL)");
}

TEST_F(BinbufText, EatzerosRoundsAwayPrintingNoise)
{
    struct Case {
        double value;
        const char *text;
    };
    // The input is "%f" text with six decimals. "2.999991" carries up to "3." and "99.999991"
    // gains a digit to become "100.", while "1.999999" and "0.999999" are left as they are. The
    // point stays so that the text still reads as a float.
    const Case cases[] = {
        {2.999991, "3."},      {2.12997, "2.13"},      {12.50001, "12.5"},    {2.00001, "2."},
        {3.14159, "3.14159"},  {1.999999, "1.999999"}, {-2.999991, "-3."},    {99.999991, "100."},
        {2.39999, "2.4"},      {20.1203, "20.1203"},   {5.04001, "5.04"},     {0.999999, "0.999999"},
        {1e10 + 0.999995, "10000000001."},            {1e20, "100000000000000000000."},
    };
    for (const Case &c : cases) {
        char text[512];
        std::snprintf(text, sizeof text, "%f", c.value);
        // The integer part is passed beside the text. Converting a double beyond the 64-bit range
        // is undefined in C++, so 1e20 is given as INT64_MAX instead.
        eatzeros(text, c.value < 9e18 ? static_cast<t_atom_long>(c.value) : INT64_MAX);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

// Text written by the printer reads back as the same text.
TEST_F(BinbufText, TextRoundTripsExactly)
{
    // These texts are already in the printer's own form, with a return after each semicolon and
    // quotes only where it would put them. Other spellings of the same atoms would come back
    // changed.
    const char *texts[] = {
        "foo 1 2.5, bar;\rbaz",
        "\\$1 $1 $1-foo $0 $10 \\$0 \\$10",
        "\"a b\" \\; \\, \\\\ \\\" \"\"",
        "\"12\" \"-1.5\" \"0x10\" 0.00001 -3. 1e5",
        "$1\\ x caf\xc3\xa9 \"tab\there\"",
        ";\r;\r, a",
    };
    for (const char *text : texts) {
        Binbuf b;
        ASSERT_EQ(settext(b, text), 0);
        EXPECT_EQ(totext(b), text);
    }
}

// Symbols with every kind of awkward text come back as the same symbol.
TEST_F(BinbufText, SymbolsRoundTripThroughText)
{
    // The list mixes names that look like numbers, dollars or separators with names holding
    // quotes, backslashes and white space. Each needs the printer to protect it exactly where the
    // lexer would otherwise read something else.
    const char *names[] = {"", "12", "-1", "1.", "-.", "0x1F", "$1", "$0", "$10", "$12", "$1-foo",
                           ";", ",", ";x", "a;b", "a b", "a\"b", "a\\b", "\\", "\"", " ", "a\nb",
                           "#1", "(x)", "-", ".", "+5"};
    std::vector<t_atom> atoms;
    for (const char *name : names)
        atoms.push_back(asym(name));
    std::string text = print(atoms);
    Binbuf b;
    ASSERT_EQ(settext(b, text), 0);
    // Comparing descriptions checks types as well as text: a name that came back as a number would
    // show as L:12, not S:12.
    EXPECT_EQ(describe(atoms_of(b)), describe(atoms)) << text;
}

TEST_F(BinbufText, SlashAndRequoteAgreeWithThePrinter)
{
    const char *names[] = {"plain", "a b", "12", ";", "$1", "a\"b c", "x,y", ""};
    for (const char *name : names) {
        std::vector<char> buf(kSlashBuffer);
        // A zero result means that nothing needed a backslash and the buffer holds no text, so the
        // name is copied in before requote works on it.
        if (!slash_flags(buf.data(), gensym(name), 0))
            std::strcpy(buf.data(), name);
        requote(buf.data());
        EXPECT_EQ(std::string(buf.data()), print({asym(name)})) << name;
    }
    std::vector<char> buf(kSlashBuffer);
    EXPECT_EQ(slash_flags(buf.data(), gensym("plain"), 0), 0);
    EXPECT_STREQ(buf.data(), "");
    // With both separators excused there is nothing to escape and the result is 0. With commas
    // alone excused, the semicolon still gets its backslash.
    EXPECT_EQ(slash_flags(buf.data(), gensym("a,b;c"), SLASH_NO_COMMA | SLASH_NO_SEMI), 0);
    EXPECT_EQ(slash_flags(buf.data(), gensym("a,b;c"), SLASH_NO_COMMA), 1);
    EXPECT_STREQ(buf.data(), "a,b\\;c");
}

TEST_F(BinbufText, TotextHandles)
{
    Binbuf b;
    t_handle h = sysmem_newhandle(5);
    // The odd starting value shows that the call really sets the size to 0.
    t_atom_long size = 9;
    EXPECT_EQ(binbuf_totext(b, h, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(sysmem_handlesize(h), 5u);  // an empty binbuf leaves the handle alone
    ASSERT_EQ(settext(b, "a b"), 0);
    // The handle must shrink from 5 bytes to 3 while locked. The size counts the text "a b"
    // without a terminating 0.
    sysmem_hlock(h);
    EXPECT_EQ(binbuf_totext(b, h, &size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(sysmem_handlesize(h), 3u);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 0x80);  // its lock state came back
    // A text too long for the printer's stack room needs a block: without
    // one the print fails and the handle is left one byte long.
    std::string longer;
    // Sixty repeats make about 180 bytes of printed text.
    for (int i = 0; i < 60; ++i)
        longer += "ab ";
    ASSERT_EQ(settext(b, longer.c_str()), 0);
    sysmem_test_failnth(1);
    EXPECT_EQ(binbuf_totext(b, h, &size), 1);
    sysmem_test_failnth(0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(sysmem_handlesize(h), 1u);
    EXPECT_EQ(binbuf_totext(b, nullptr, &size), 1);
    sysmem_freehandle(h);
}

TEST_F(BinbufText, DisplayTexts)
{
    Binbuf b;
    // The type is overwritten by hand to get atoms that none of the helpers make: one with no
    // display text and one that marks the end of a list.
    t_atom other = along(0);
    other.a_type = A_GIMME;
    t_atom none = along(0);
    none.a_type = A_NOTHING;
    struct Case {
        t_atom atom;
        const char *string;
        const char *attostr;
        const char *append;
    };
    // The three functions differ on purpose-built cases: a float is "2.50", "?" or "2.500000 ".
    // appendatom adds a space after most atoms but none after a dollar symbol, and adds nothing
    // for separators.
    const Case cases[] = {
        {none, "(end)", "(end)", ""},
        {along(-4), "-4", "-4", "-4 "},
        {afloat(2.5), "2.50", "?", "2.500000 "},
        {asym("a b"), "a b", "a b", "a b "},
        {aobj(b.get()), "binbuf", "binbuf", "binbuf "},
        {aobj(nullptr), "NULL", "NULL", "NULL "},
        {asemi(), ";", ";", ""},
        {acomma(), ",", ",", ""},
        {adollar(2), "$2", "$2", "$2 "},
        {adollsym("1-x"), "$1-x", "$1-x", "$1-x"},
        {other, "?", "?", ""},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(atom_string(&c.atom), c.string);
        EXPECT_STREQ(attostr(c.atom.a_type, &c.atom.a_w), c.attostr);
        // The text must start empty for each case because appendatom adds to what is there.
        char text[64] = "";
        appendatom(&c.atom, text);
        EXPECT_STREQ(text, c.append);
    }
    EXPECT_STREQ(atom_string(nullptr), "(end)");

    t_atom atoms[] = {asym("a"), along(1), asemi(), adollsym("2x")};
    char text[128];
    // The semicolon adds nothing, so the length is 2 for "a ", 2 for "1 " and 3 for "$2x".
    EXPECT_EQ(atoms_totext(text, 4, atoms), 7);
    EXPECT_STREQ(text, "a 1 $2x");
    // The result counts the space after the last atom, although that space is cut from the text: 4
    // is returned for the three characters "a 1".
    EXPECT_EQ(atoms_totext(text, 2, atoms), 4);
    EXPECT_STREQ(text, "a 1");

    // A bounded append never writes past its buffer.
    std::string longname(3000, 'n');
    t_atom big = asym(longname.c_str());
    char small[16] = "ab ";
    appendatom_bounded(&big, small, sizeof small);
    // Of the 16 bytes, 3 hold "ab " and 1 the terminating 0, which leaves 12 for the name.
    EXPECT_EQ(std::string(small), "ab " + std::string(12, 'n'));

    EXPECT_STREQ(mayquote("plain"), "plain");
    EXPECT_STREQ(mayquote("\"a b\""), "\"a b\"");
    EXPECT_STREQ(mayquote("a b"), "\"a b\"");
}

TEST_F(BinbufText, Setparse)
{
    long ac = 0;
    // A null pointer with a count of 0 asks atom_setparse to allocate the atoms. The caller then
    // owns them and frees av at the end of the test.
    t_atom *av = nullptr;
    EXPECT_EQ(atom_setparse(&ac, &av, "foo 1, $1"), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(describe(ac, av), "S:foo L:1 , $1");
    // Caller storage: at most its count.
    t_atom mine[2];
    t_atom *mp = mine;
    // With storage supplied, the count goes in as the room available and comes out as the number
    // of atoms stored, so c is dropped.
    long n = 2;
    EXPECT_EQ(atom_setparse(&n, &mp, "a b c"), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(describe(n, mine), "S:a S:b");
    n = 5;
    EXPECT_EQ(atom_setparse(&n, &mp, ""), 0);
    EXPECT_EQ(n, 0);
    n = 5;
    EXPECT_EQ(atom_setparse(&n, &mp, nullptr), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(atom_setparse(nullptr, &mp, "a"), 0);
    // A text without atoms allocates nothing.
    t_atom *none = nullptr;
    n = 0;
    EXPECT_EQ(atom_setparse(&n, &none, "   "), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(none, nullptr);
    // No memory: no atoms.
    sysmem_test_failnth(1);
    t_atom *failed = nullptr;
    n = 0;
    // The result is 0 even when memory runs out, so callers must look at the count and not at the
    // return value.
    EXPECT_EQ(atom_setparse(&n, &failed, "a b"), 0);
    sysmem_test_failnth(0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(failed, nullptr);
    sysmem_freeptr(av);

    t_atom room[3];
    // The last argument is the room in the array. The fourth word is left out, and n is set to the
    // number stored.
    text_toatoms("x y z w", &n, room, 3);
    EXPECT_EQ(describe(n, room), "S:x S:y S:z");
}

}  // namespace
