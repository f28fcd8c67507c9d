// The JSON writer: the fixed layout to the byte (the worked example),
// floats against the C library's "%0.15f", every atom kind and escape,
// write-read-write round trips that give the same bytes, the output's
// ownership and growth failure, and the callers that post and serialize.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::ConsoleSink;

// Tests compare the result by pointer, as with sym("y") near the end, which works because gensym
// returns the same symbol for the same text.
t_symbol *sym(const char *text) { return gensym(text); }

// The payload goes in as an integer whatever the type. With v left at 0, special(A_SYM) is
// therefore a symbol atom whose symbol pointer is null, a case the atom table below relies on.
t_atom special(short type, t_atom_long v = 0)
{
    t_atom a;
    a.a_type = type;
    a.a_w.w_long = v;
    return a;
}

// The fields are set directly and nothing is checked, so a null symbol can be passed through to
// the writer.
t_atom dollsym(t_symbol *s)
{
    t_atom a;
    a.a_type = A_DOLLSYM;
    a.a_w.w_sym = s;
    return a;
}

// The writer's text for a dictionary.
std::string write(t_dictionary *d)
{
    // The text is copied into a std::string before the writer is freed, because the handle belongs
    // to the writer. The checks are EXPECT since ASSERT cannot be used in a function that returns
    // a value.
    t_jsonwriter *w = jsonwriter_new();
    EXPECT_EQ(jsonwriter_writedictionary(w, d), 0);
    t_handle h = nullptr;
    EXPECT_EQ(jsonwriter_getoutput(w, &h), 0);
    std::string text(*h);
    // The one extra byte is the terminating NUL. Since the copy above stops at the first NUL, a
    // NUL inside the text would fail this check too.
    EXPECT_EQ(sysmem_handlesize(h), text.size() + 1) << "the handle is trimmed to the text";
    object_free(w);
    return text;
}

// The writer's text for one atom, and its result.
std::pair<std::string, t_kiv_err> write_atom(const t_atom &a)
{
    // Text and result come back together because a failing atom still produces text: A_SEMI gives
    // a quoted semicolon along with -1.
    t_jsonwriter *w = jsonwriter_new();
    t_kiv_err err = jsonwriter_writeatom(w, &a);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string text(*h);
    object_free(w);
    return {text, err};
}

// The dictionary of the layout's worked example.
t_dictionary *worked_example()
{
    // The caller frees only the returned dictionary. The nested ones are handed to it as they are
    // appended and are not freed separately.
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("a"), 1);
    t_dictionary *b = dictionary_new();
    dictionary_appendfloat(b, sym("c"), 2.5);
    dictionary_appenddictionary(d, sym("b"), &b->d_ob);
    t_atom list[3] = {along(1), asym("x"), afloat(0.1)};
    dictionary_appendatoms(d, sym("d"), 3, list);
    dictionary_appenddictionary(d, sym("e"), &dictionary_new()->d_ob);
    // This dictionary is the single element of the array under "f". As an array element it is
    // indented one level deeper than a dictionary that is a direct value, such as "b": its brace
    // follows two tabs, not one.
    t_dictionary *g = dictionary_new();
    t_atom nothing = special(A_NOTHING);
    dictionary_appendatom(g, sym("g"), &nothing);
    t_atom one = aobj(g);
    dictionary_appendatoms(d, sym("f"), 1, &one);
    dictionary_appendsym(d, sym("h"), sym(";"));
    return d;
}

// A nested dictionary writes its own indentation before the opening brace and a newline after the
// closing one. That is why tabs follow " : " and why the separating comma stands alone on a line.
// An empty dictionary keeps a blank line between its braces, and a symbol that is just ";" is
// escaped.
const char *const kWorkedExample =
    "{\n"
    "\t\"a\" : 1,\n"
    "\t\"b\" : \t{\n"
    "\t\t\"c\" : 2.5\n"
    "\t}\n"
    ",\n"
    "\t\"d\" : [ 1, \"x\", 0.1 ],\n"
    "\t\"e\" : \t{\n"
    "\n"
    "\t}\n"
    ",\n"
    "\t\"f\" : [ \t\t{\n"
    "\t\t\t\"g\" : null\n"
    "\t\t}\n"
    " ],\n"
    "\t\"h\" : \"\\u003b\"\n"
    "}\n";

// Reads a text back and writes it again.
std::string rewrite(const std::string &text)
{
    // EXPECT records a failed read but does not stop, so the explicit check keeps a null
    // dictionary from reaching write() and object_free().
    t_dictionary *d = dictionary_fromjson(text.c_str());
    EXPECT_NE(d, nullptr) << text;
    if (!d)
        return "";
    std::string again = write(d);
    object_free(d);
    return again;
}

// ---- layout ----------------------------------------------------------------------------------

TEST(JsonWriter, TheWorkedExampleToTheByte)
{
    // The layout is checked twice: from a dictionary built in code, then from its own text, which
    // also shows that the reader accepts this layout and keeps the order of the keys.
    t_dictionary *d = worked_example();
    EXPECT_EQ(write(d), kWorkedExample);
    object_free(d);
    EXPECT_EQ(rewrite(kWorkedExample), kWorkedExample);
}

// The opening "[ " and the closing " ]" each bring their own space, so an empty array has two
// between its brackets. An array of one element keeps its brackets and does not collapse to a
// plain value.
TEST(JsonWriter, EmptyDictionariesArraysAndOneElementArrays)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(write(d), "{\n\n}\n");
    dictionary_appendatoms(d, sym("none"), 0, nullptr);
    t_atom one = along(3);
    dictionary_appendatoms(d, sym("one"), 1, &one);
    EXPECT_EQ(write(d), "{\n\t\"none\" : [  ],\n\t\"one\" : [ 3 ]\n}\n");
    object_free(d);
}

// ---- values -------------------------------------------------------------------------------------

// Fifteen decimals with the zeros cut, whenever that text reads back as the
// value; otherwise the shortest text that does (nothing is lost on a save).
TEST(JsonWriter, FloatsHaveFifteenDecimalsCutToOne)
{
    // Values near the limit show how the form is chosen. 6e-16 rounds at fifteen decimals to
    // 0.000000000000001, which reads back as 1e-15, so the exponent form is used; 1e-15 itself
    // survives and stays in decimals. 1.0 / 3.0 needs a sixteenth digit, while the literal with
    // fifteen threes does not. Whole numbers keep ".0", even at 1e20.
    const struct {
        double value;
        const char *text;
    } cases[] = {{3.0, "3.0"},
                 {0.5, "0.5"},
                 {-0.0, "-0.0"},
                 {1e-20, "1e-20"},
                 {2.0e15, "2000000000000000.0"},
                 {0.1, "0.1"},
                 {1.0 / 3.0, "0.3333333333333333"},
                 {-123456.75, "-123456.75"},
                 {1e-15, "0.000000000000001"},
                 {4e-16, "4e-16"},
                 {6e-16, "6e-16"},
                 // Sixteen decimals or more: the shortest exact text.
                 {1.0 / 65536, "1.52587890625e-05"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {0.333333333333333, "0.333333333333333"},
                 {1e19, "10000000000000000000.0"},
                 {1e20, "100000000000000000000.0"},
                 {5e-324, "5e-324"}};
    for (const auto &c : cases) {
        EXPECT_EQ(write_atom(afloat(c.value)).first, c.text) << c.value;
        // The reader takes every form back as the same double.
        t_dictionary *d = dictionary_fromjson((std::string("{ \"v\" : ") + c.text + " }").c_str());
        ASSERT_NE(d, nullptr) << c.text;
        // No case has the value -1, so a lookup that leaves this variable untouched fails the
        // comparison below.
        double back = -1;
        EXPECT_EQ(dictionary_getfloat(d, sym("v"), &back), 0) << c.text;
        // The sign is compared separately because -0.0 == 0.0 is true, so the value check alone
        // would miss a lost minus sign.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
        EXPECT_EQ(back, c.value) << c.text;
        object_free(d);
    }

    // The same as the C library's "%0.15f" with the zeros cut where that
    // reads back exactly, over many magnitudes; any text read back is the
    // value written.
    // Every other value has a short mantissa (halves, quarters, sixteenths
    // of small numbers), which fifteen decimals hold exactly.
    std::mt19937_64 rng(7);
    // Even rounds take 53 random bits as a fraction in [0, 1) and scale it by a power of two from
    // -100 to 99, so many of these values do not fit in fifteen decimals.
    for (int i = 0; i < 20000; ++i) {
        double v = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0, static_cast<int>(rng() % 200) - 100);
        // Odd rounds divide an integer below 4096 by at most 2048. The longest results have eleven
        // decimals, for example 4095 / 2048 = 1.99951171875, so the fixed form is exact and the
        // strict comparison below applies.
        if (i & 1)
            v = std::ldexp(static_cast<double>(rng() % 4096), -static_cast<int>(rng() % 12));
        if (rng() & 1)
            v = -v;
        // The values stay below 2 to the 99th, about thirty digits before the point, so 512 bytes
        // leave ample room.
        char expected[512];
        std::snprintf(expected, sizeof expected, "%0.15f", v);
        std::string e = expected;
        // Zeros are cut until one digit is left after the point: 2.500000000000000 becomes 2.5,
        // and 3.000000000000000 stops at 3.0.
        while (e.size() > 2 && e.back() == '0' && e[e.size() - 2] != '.')
            e.pop_back();
        std::string written = write_atom(afloat(v)).first;
        // The exact text is required only if the cut form reads back as v. For the other values
        // the check after this block still demands that the written text gives the same double.
        if (std::strtod(e.c_str(), nullptr) == v) {
            ASSERT_EQ(written, e) << v;
        }
        ASSERT_EQ(std::strtod(written.c_str(), nullptr), v) << written;
    }
    std::string huge = write_atom(afloat(1e308)).first;
    // 1e308 has 309 digits before the point, and ".0" makes 311, so a long number is written out
    // in full and not cut by a short buffer.
    EXPECT_EQ(huge.size(), 311u);
    EXPECT_EQ(huge.substr(huge.size() - 2), ".0");
}

// The replacement counts as success: the result is 0 and the only trace is the warning, posted
// once for each value. The sink is created first so that it is in place when they are posted.
TEST(JsonWriter, InfinityAndNanAreWrittenZeroWithAWarning)
{
    ConsoleSink console;
    EXPECT_EQ(write_atom(afloat(std::numeric_limits<double>::infinity())), std::make_pair(std::string("0.0"), 0L));
    EXPECT_EQ(write_atom(afloat(std::nan(""))).first, "0.0");
    EXPECT_EQ(console.texts(KIV_POST_WARNING),
              (std::vector<std::string>{
                  "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0",
                  "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0"}));
}

// The table pairs each atom with its text and result, and an error result never means empty
// output. A symbol that is exactly ";", "," or "$" is escaped, while the A_SEMI and A_COMMA atoms
// write the bare character, which keeps the two apart in the text. String objects "$1" and "$1x"
// have their dollar escaped, but "$12" and the symbol "$1" do not.
TEST(JsonWriter, EveryAtomKind)
{
    ConsoleSink console;
    t_string *s = string_new("say \"hi\"");
    t_string *semi = string_new(";");
    t_string *dollar = string_new("$1");
    t_string *dollarx = string_new("$1x");
    t_string *dollar12 = string_new("$12");
    // The writer has no form for an object of this class, so it falls back to the class name in
    // quotes and reports -1.
    t_object *foreign = static_cast<t_object *>(object_new(sym("nobox"), sym("jsonreader")));
    const struct {
        t_atom atom;
        const char *text;
        t_kiv_err result;
    } cases[] = {
        {special(A_NOTHING), "null", 0},
        {along(-42), "-42", 0},
        {along(INT64_MIN), "-9223372036854775808", 0},
        {asym("plain"), "\"plain\"", 0},
        {asym(";"), "\"\\u003b\"", 0},
        {asym(","), "\"\\u002c\"", 0},
        {asym("$"), "\"\\u0024\"", 0},
        {asym("$1"), "\"$1\"", 0},
        {asym(";;"), "\";;\"", 0},
        {special(A_SYM), "\"\"", 0},
        {special(A_SEMI), "\";\"", -1},
        {special(A_COMMA), "\",\"", -1},
        {special(A_DOLLAR, 3), "\"$3\"", -1},
        {dollsym(sym("1x")), "\"$1x\"", -1},
        {dollsym(nullptr), "\"\"", -1},
        {dollsym(sym("")), "\"\\u0024\"", -1},
        {aobj(s), "\"say \\\"hi\\\"\"", 0},
        {aobj(semi), "\"\\u003b\"", 0},
        {aobj(dollar), "\"\\u00241\"", 0},
        {aobj(dollarx), "\"\\u00241x\"", 0},
        {aobj(dollar12), "\"$12\"", 0},
        {aobj(foreign), "\"jsonreader\"", -1},
        {aobj(nullptr), "\"\"", -1},
        {special(A_GIMME), "null", -1},
    };
    for (const auto &c : cases) {
        auto got = write_atom(c.atom);
        EXPECT_EQ(got.first, c.text) << c.text;
        EXPECT_EQ(got.second, c.result) << c.text;
    }
    // The number in the message is the type of the rejected atom, here the A_GIMME case at the end
    // of the table.
    EXPECT_TRUE(console.contains("jsonwriter_writeatom: unsupported atom type: 8"));
    // The atoms only pointed at these objects and writing them took no ownership, so each is freed
    // here once.
    for (t_object *o : {&s->ob, &semi->ob, &dollar->ob, &dollarx->ob, &dollar12->ob, foreign})
        object_free(o);
}

TEST(JsonWriter, StringEscapes)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, sym("k\"ey\\"), sym("\b\t\n\r\f\x01\x1f/\xC3\xA9\x7f"));
    EXPECT_EQ(write(d), "{\n\t\"k\\\"ey\\\\\" : \"\\b\\t\\n\\r\\f\\u0001\\u001f/\xC3\xA9\x7f\"\n}\n");
    object_free(d);
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writestring(w, nullptr);
    jsonwriter_writeline(w, "x");
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    EXPECT_STREQ(*h, "\"\"x\n");
    object_free(w);
}

// Plain text is copied a word at a time: an escape in any place of texts
// of every length around the word size (first word, a middle one, the
// last, overlapped one) gives the same text as escaping byte by byte.
TEST(JsonWriter, EscapesInEveryPlaceOfTextsAroundTheWordSize)
{
    auto escaped = [](const std::string &text) {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    };
    for (size_t n = 1; n <= 25; ++n) {
        // When at equals n no character is replaced, so each length is also tried as plain text.
        // Over all lengths and the four characters this makes 1400 texts.
        for (size_t at = 0; at <= n; ++at) {
            for (char special : {'"', '\\', '\n', '\x02'}) {
                std::string text;
                for (size_t i = 0; i < n; ++i)
                    text += static_cast<char>('a' + i % 26);
                if (at < n)
                    text[at] = special;
                t_jsonwriter *w = jsonwriter_new();
                jsonwriter_writestring(w, text.c_str());
                t_handle h = nullptr;
                ASSERT_EQ(jsonwriter_getoutput(w, &h), 0);
                EXPECT_EQ(std::string(*h), escaped(text)) << n << " " << at;
                object_free(w);
            }
        }
    }
}

TEST(JsonWriter, ArraysOfOtherClassesAreAskedBySizeAndIndex)
{
    // An atom array is also written when it is reached by message only.
    t_atom atoms[2] = {along(1), asym("two")};
    t_atomarray *array = atomarray_new(2, atoms);
    t_jsonwriter *w = jsonwriter_new();
    // The array is passed as a bare object, without its own type. The null array that follows is
    // written like an empty one, and the two outputs simply join.
    jsonwriter_writeatomarray(w, &array->ob);
    jsonwriter_writeatomarray(w, nullptr);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    EXPECT_STREQ(*h, "[ 1, \"two\" ][  ]");
    object_free(w);
    object_free(array);
}

// What a hook writing large values as it goes is offered: only objects the
// writer would otherwise write as their class name; a value it declines is
// written so, and one it writes element by element reads as the atom array
// of the same elements would.
struct HookSeen {
    // One instance is shared between the test and the hook through the context pointer. It logs
    // each object offered, in order, and names the one the hook agrees to write.
    std::vector<t_object *> offered;
    t_object *mine = nullptr;
};

// The return value tells the writer what happened: 0 declines, and the writer falls back to the
// class name; 1 means the value has been written. The object is logged before that choice, so
// declined ones show up in the list too.
long write_mine(t_jsonwriter *w, t_object *o, void *context)
{
    auto *seen = static_cast<HookSeen *>(context);
    seen->offered.push_back(o);
    if (o != seen->mine)
        return 0;
    jsonwriter_openarray(w);
    t_dictionary *element = dictionary_new();
    dictionary_appendlong(element, sym("n"), 1);
    t_atom elements[3] = {along(7), asym("x"), aobj(element)};
    for (long i = 0; i < 3; ++i) {
        // This call comes before each element and takes its index, so the hook writes no
        // separators itself. The array must be opened before the first one and closed after the
        // last.
        jsonwriter_nextelement(w, i);
        jsonwriter_writeatom(w, elements + i);
    }
    jsonwriter_closearray(w);
    // The element dictionary is the hook's own and can be freed once it has been turned into text.
    // It is written without being offered to the hook, as the test's list of offered objects
    // shows.
    object_free(element);
    return 1;
}

TEST(JsonWriter, AHookWritesTheObjectsTheWriterDoesNotKnowAndOnlyThose)
{
    // Despite its name, this is not the object the hook writes; that is placeholder. It is an
    // empty atom array, which the writer handles itself, so it must not appear among the offered
    // objects.
    t_object *mine = reinterpret_cast<t_object *>(atomarray_new(0, nullptr));
    t_object *declined = reinterpret_cast<t_object *>(linklist_new());
    // The placeholder stands for the value the hook writes: an object of a
    // class the writer does not write itself.
    t_object *placeholder = reinterpret_cast<t_object *>(linklist_new());
    t_dictionary *d = dictionary_new();
    t_atom ref = aobj(placeholder), other = aobj(declined), array = aobj(mine);
    // The reference flag leaves these objects owned by the test, which is why all three are freed
    // separately after the dictionary.
    dictionary_appendatom_flags(d, sym("a"), &ref, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendatom_flags(d, sym("b"), &other, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendatom_flags(d, sym("c"), &array, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendstring(d, sym("d"), "text");

    // This dictionary holds in plain form what the hooked output should look like: an atom array
    // where the hook writes, and a symbol with the class name where it declines. Writing it
    // without a hook gives the reference text.
    t_dictionary *expected = dictionary_new();
    t_dictionary *element = dictionary_new();
    dictionary_appendlong(element, sym("n"), 1);
    t_atom atoms[3] = {along(7), asym("x"), aobj(element)};
    dictionary_appendatomarray(expected, sym("a"), reinterpret_cast<t_object *>(atomarray_new(3, atoms)));
    dictionary_appendsym(expected, sym("b"), sym("linklist"));
    dictionary_appendatomarray(expected, sym("c"), reinterpret_cast<t_object *>(atomarray_new(0, nullptr)));
    dictionary_appendstring(expected, sym("d"), "text");

    HookSeen seen;
    seen.mine = placeholder;
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_setobjecthook(w, write_mine, &seen);
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    // The text is copied here because the writer is used again below, and its output grows.
    std::string text(*h);
    EXPECT_EQ(text, write(expected));
    EXPECT_EQ(seen.offered, (std::vector<t_object *>{placeholder, declined}));
    // Cleared, the hook is asked nothing.
    jsonwriter_setobjecthook(w, nullptr, &seen);
    // The same object is now written as its class name, and the text is added after the earlier
    // dictionary, since reading the output does not clear it.
    jsonwriter_writeatom(w, &ref);
    EXPECT_EQ(seen.offered.size(), 2u);
    jsonwriter_getoutput(w, &h);
    EXPECT_EQ(std::string(*h), text + "\"linklist\"");
    object_free(w);
    object_free(d);
    object_free(expected);
    // The element needs its own free: the expected array was made without the flag that frees its
    // children, unlike the arrays in RandomDocument.
    object_free(element);
    object_free(placeholder);
    object_free(declined);
    object_free(mine);
}

// ---- round trips --------------------------------------------------------------------------------------

// A random value: every atom kind, nested dictionaries and arrays, texts
// with escapes and the special strings.
class RandomDocument {
public:
    // The seed alone decides the document, so a seed named in a failure message rebuilds the same
    // one.
    explicit RandomDocument(uint32_t seed) : rng_(seed) {}

    // Makes zero to five entries. Keys come from the same small pool as the texts, so they can be
    // empty, need escapes or repeat within one dictionary.
    t_dictionary *dictionary(int depth)
    {
        t_dictionary *d = dictionary_new();
        int n = static_cast<int>(rng_() % 6);
        for (int i = 0; i < n; ++i) {
            t_atom a = value(depth);
            dictionary_appendatom(d, sym(text().c_str()), &a);
        }
        return d;
    }

private:
    std::string text()
    {
        static const char *const texts[] = {"a", "b", "name", "", ";", ",", "$", "$1", "$1x", "$12", "$0",
                                            "q\"uote", "back\\slash", "tab\there", "line\nfeed", "\x01\x02",
                                            "caf\xC3\xA9", "\xE2\x82\xAC", "f\x0c", "/slash", "n u l l", "true"};
        return texts[rng_() % (sizeof texts / sizeof texts[0])];
    }

    t_atom value(int depth)
    {
        // Below depth 3 the choice drops to the first ten cases, none of which nests. Dictionaries
        // and arrays therefore stop there, and the recursion always ends.
        switch (rng_() % (depth > 3 ? 10 : 12)) {
        case 0:
            // Two 32-bit draws fill all 64 bits, so negative and very large integers occur as
            // well.
            return along(static_cast<t_atom_long>((static_cast<uint64_t>(rng_()) << 32) | rng_()));
        case 1:
            return afloat(std::ldexp(static_cast<double>(rng_()) / 4294967296.0, static_cast<int>(rng_() % 80) - 40));
        case 2:
            return asym(text().c_str());
        case 3:
            return aobj(string_new(text().c_str()));
        case 4:
            return special(A_NOTHING);
        case 5:
            // This kind, like the comma and dollar atoms, reports -1 when written alone. Inside a
            // dictionary it does not fail the whole write, since write() still expects 0.
            return special(A_SEMI);
        case 6:
            return special(A_COMMA);
        case 7:
            return special(A_DOLLAR, static_cast<t_atom_long>(rng_() % 12));
        case 8:
            return dollsym(sym(text().c_str()));
        case 9:
            // Whole numbers from -1000 to 999 check that the ".0" is kept; without it the value
            // would read back as an integer and the second text would differ.
            return afloat(static_cast<double>(static_cast<int>(rng_() % 2000) - 1000));
        case 10:
            return aobj(dictionary(depth + 1));
        default: {
            // The count is zero to three. The vector holds just the atoms, so it can go away once
            // the array has been made from them.
            std::vector<t_atom> atoms(rng_() % 4);
            for (auto &a : atoms)
                a = value(depth + 1);
            t_atomarray *array = atomarray_new(static_cast<long>(atoms.size()), atoms.data());
            // With this flag the array frees the objects inside it, so freeing the outermost
            // dictionary releases the strings and containers nested in arrays.
            atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
            return aobj(array);
        }
        }
    }

    std::mt19937 rng_;
};

// The comparison is between two texts, not two dictionaries. The original is freed before the
// second pass, so everything in the second text must have come through the first one.
TEST(JsonWriter, WhatTheWriterWroteReadsBackToTheSameBytes)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        RandomDocument random(seed);
        t_dictionary *d = random.dictionary(0);
        std::string first = write(d);
        object_free(d);
        std::string second = rewrite(first);
        ASSERT_EQ(second, first) << "seed " << seed;
    }
}

// ---- the output ---------------------------------------------------------------------------------------

TEST(JsonWriter, TheOutputIsTheWritersUnlessDetached)
{
    t_jsonwriter *w = jsonwriter_new();
    t_handle h = nullptr;
    // A writer that has written nothing still hands out a valid empty string, not a null handle.
    EXPECT_EQ(jsonwriter_getoutput(w, &h), 0);
    EXPECT_STREQ(*h, "");
    t_atom a = along(1);
    jsonwriter_writeatom(w, &a);
    jsonwriter_writeatom(w, &a);  // values are simply concatenated
    // After this call, freeing the writer leaves the handle alive and the caller has to free it.
    // The handle is fetched before the writer goes, as there is nothing to ask afterwards.
    EXPECT_EQ(jsonwriter_detachoutput(w, 1), 0);
    jsonwriter_getoutput(w, &h);
    object_free(w);
    EXPECT_STREQ(*h, "11");
    sysmem_freehandle(h);
    EXPECT_EQ(jsonwriter_getoutput(nullptr, &h), -1);
}

TEST(JsonWriter, AnOutputThatCannotGrowIsReportedNotOverrun)
{
    t_dictionary *d = dictionary_new();
    std::string big(100000, 'x');
    dictionary_appendsym(d, sym("big"), sym(big.c_str()));
    t_jsonwriter *w = jsonwriter_new();
    // The failure is armed after the dictionary, the symbol and the writer exist, and disarmed
    // right after the write, so that it hits the growth of the output and not the setup.
    sysmem_test_failnth(1);
    jsonwriter_writedictionary(w, d);
    sysmem_test_failnth(0);
    t_handle h = nullptr;
    EXPECT_EQ(jsonwriter_getoutput(w, &h), -1);
    // Even with an error the caller receives a handle to what was written. The next check shows
    // that its terminating NUL still lies within the block.
    ASSERT_NE(h, nullptr);
    EXPECT_LT(std::strlen(*h), sysmem_handlesize(h));
    object_free(w);
    object_free(d);
}

// The writer is created by class name and driven by method name, as code without the C functions
// would do it. The result must match that of the direct calls, including the handle returned
// through a pointer argument.
TEST(JsonWriter, WritingByMessage)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("n"), 5);
    auto *w = static_cast<t_object *>(object_new(sym("nobox"), sym("jsonwriter")));
    ASSERT_NE(w, nullptr);
    object_method(w, sym("writedictionary"), d);
    t_handle h = nullptr;
    object_method(w, sym("getoutput"), &h);
    EXPECT_STREQ(*h, "{\n\t\"n\" : 5\n}\n");
    object_free(w);
    object_free(d);
}

// ---- callers ---------------------------------------------------------------------------------------------

TEST(JsonWriter, PostDictionaryPostsTheJsonText)
{
    ConsoleSink console;
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, sym("k"), sym("v"));
    // The whole text is posted as one console entry, with its newlines inside. The null dictionary
    // after it posts nothing, so the list holds a single text.
    postdictionary(d);
    postdictionary(nullptr);
    EXPECT_EQ(console.texts(), (std::vector<std::string>{"{\n\t\"k\" : \"v\"\n}\n"}));
    object_free(d);
}

TEST(JsonWriter, AtomArraysSerializeThroughTheWriterAndReader)
{
    t_atom atoms[2] = {along(1), asym("x")};
    t_atomarray *array = atomarray_new(2, atoms);
    // The flag matters further down: the nested "[ 3 ]" read into this array becomes an object,
    // which is freed together with the array.
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    t_handle h = nullptr;
    EXPECT_EQ(atomarray_serializeblob(array, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(*h, "[ 1, \"x\" ]");
    // The serialized handle belongs to the caller, unlike the output of a writer that has not been
    // detached.
    sysmem_freehandle(h);
    // Reading replaces the contents and does not append: two atoms become three. The count is
    // asserted before the elements are looked at.
    EXPECT_EQ(atomarray_deserializeblob(array, 0, "[ \"y\", 2.5, [ 3 ] ]"), 0);
    ASSERT_EQ(array->ac, 3);
    EXPECT_EQ(array->av[0].a_w.w_sym, sym("y"));
    EXPECT_EQ(array->av[1].a_w.w_float, 2.5);
    // The text breaks off after the comma, so the read fails, and the count checked next shows
    // that a failed read keeps the earlier three elements.
    EXPECT_EQ(atomarray_deserializeblob(array, 0, "[ 1,"), -1);
    EXPECT_EQ(array->ac, 3);
    object_free(array);
}

}  // namespace
