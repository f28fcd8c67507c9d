// Dictionary syntax into JSON and dictionaries, dictionaries from atoms
// and back, and the template test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/clipboardtext.h"
#include "kiv/dictutil.h"
#include "kiv/kivstring.h"
#include "tests/objects/dict_fixture.h"
#include "tests/support/syslog_capture.h"

namespace {

using dicttest::canon;
using dicttest::json_of;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;

// The translation of the text, as the dictionary the JSON reader makes of
// it (in the writer's text), or what went wrong.
std::string translated(const char *text)
{
    long size = 0;
    char *json = nullptr;
    if (dictobj_jsonfromstring(&size, &json, text) != 0)
        return "(refused)";
    // The reported size counts the text without its terminating zero, so it has to equal strlen.
    EXPECT_EQ(static_cast<size_t>(size), std::strlen(json));
    // Expected texts go through canon too, so spacing and number spelling in the translation don't
    // matter, only what the reader makes of it.
    std::string result = canon(json);
    sysmem_freeptr(json);
    return result;
}

struct SyntaxCase {
    const char *syntax;
    const char *json;
};

TEST(DictSyntax, TextsTranslateToTheJsonOfTheirMeaning)
{
    // A number with an exponent stays a string unless a decimal point comes before the exponent:
    // 1e5 and 2e3.0 are strings, 1.5e3 is 1500.0. Quotes keep a colon, a brace or a space as plain
    // text. A key with nothing after it gets "*", while a leading colon or a surplus closing brace
    // is dropped.
    const SyntaxCase cases[] = {
        {"a : 1 2 b : x c : { d : 3.5 }", R"({"a": [1, 2], "b": "x", "c": {"d": 3.5}})"},
        {"k :", R"({"k": "*"})"},
        {"n : -5", R"({"n": -5})"},
        {"n : 1e5", R"({"n": "1e5"})"},
        {"n : 1.5 2e3.0", R"({"n": [1.5, "2e3.0"]})"},
        {"k : hello world", R"({"k": ["hello", "world"]})"},
        {"k : \"hello world\"", R"({"k": "hello world"})"},
        {"k : \":\"", R"({"k": ":"})"},
        {"k : \"{\" \"}\" x", R"({"k": ["{", "}", "x"]})"},
        {"a : { b : { c : 1 } } z : 2", R"({"a": {"b": {"c": 1}}, "z": 2})"},
        {"{ a : 1 }", R"({"a": 1})"},
        {"", R"({})"},
        {"a : { }", R"({"a": {}})"},
        {"k : 5 }", R"({"k": 5})"},
        {"k : 1 x -2 3.25", R"({"k": [1, "x", -2, 3.25]})"},
        {"k : abc.5 1.5e3 1e5.0", R"({"k": ["abc.5", 1500.0, "1e5.0"]})"},
        {"k : -", R"({"k": "-"})"},
        {"a : : b", R"({"a": "*", ":": "b"})"},
        {": a : 1", R"({"a": 1})"},
        {"multi\tword : x\ty", "{\"multi\\tword\": \"x\\ty\"}"},
        {"k : \"unfinished text", R"({"k": "unfinished text"})"},
    };
    for (const SyntaxCase &c : cases)
        EXPECT_EQ(translated(c.syntax), canon(c.json)) << c.syntax;
}

// Keys and strings are escaped; a token is bare only as a number the JSON
// reader takes; an empty value or one of closing braces alone is a value.
TEST(DictSyntax, EveryTextGivesJsonTheReaderTakes)
{
    // Leading zeros don't mean octal: 0123 becomes 123, not 83. A backslash is an ordinary
    // character, so in "C:\" the quote after it still closes the string. A lone byte A0, which is
    // not valid UTF-8, becomes U+00A0, while the valid pair C3 A9 stays é.
    const SyntaxCase cases[] = {
        {R"(p : "C:\temp")", R"({"p": "C:\\temp"})"},
        {R"(p : "C:\")", R"({"p": "C:\\"})"},
        {R"(back\slash : 1)", R"({"back\\slash": 1})"},
        {"k : \"\"", R"({"k": ""})"},
        {"a : } }", R"({"a": "*"})"},
        {"k : .", R"({"k": "."})"},
        {"k : .5", R"({"k": 0.5})"},
        {"k : 007", R"({"k": 7})"},
        {"k : 0123 5", R"({"k": [123, 5]})"},
        {"k : 1.", R"({"k": 1.0})"},
        {"k : -.", R"({"k": "-."})"},
        {"\"{\" : 1", R"({"{": 1})"},
        {"k : a\x01z", R"({"k": "a\u0001z"})"},
        {"k : \xa0", R"({"k": "\u00a0"})"},
        {"k : caf\xc3\xa9", R"({"k": "café"})"},
    };
    for (const SyntaxCase &c : cases)
        EXPECT_EQ(translated(c.syntax), canon(c.json)) << c.syntax;
}

TEST(DictSyntax, NestingDeeperThanTheReaderTakesIsRefused)
{
    // Two levels, for instance, give "a : { a : { b : 1 } }", so the innermost entry sits in as
    // many nested dictionaries as levels says.
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "a : { ";
        text += "b : 1";
        for (int i = 0; i < levels; ++i)
            text += " }";
        return text;
    };
    // Both failure texts are excluded, since a plain inequality with one of them would also hold
    // for the other.
    EXPECT_NE(translated(nested(200).c_str()), "(does not parse)");
    EXPECT_NE(translated(nested(200).c_str()), "(refused)");
    EXPECT_EQ(translated(nested(JSONREADER_MAXDEPTH + 5).c_str()), "(refused)");
    // Size and pointer start with values a refusal must overwrite; starting from 0 and null, the
    // checks below would pass even if the call left them alone.
    long size = 7;
    char *json = reinterpret_cast<char *>(1);
    EXPECT_EQ(dictobj_jsonfromstring(&size, &json, nested(JSONREADER_MAXDEPTH + 5).c_str()), -1);
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(size, 0);
    // A missing argument gives -2, distinct from the -1 for text that is refused.
    EXPECT_EQ(dictobj_jsonfromstring(nullptr, &json, "a : 1"), -2);
    EXPECT_EQ(dictobj_jsonfromstring(&size, &json, nullptr), -2);
}

class DictFromText : public dicttest::DictTest {};

TEST_F(DictFromText, AParseErrorFillsTheCallersBufferOrTheSystemLog)
{
    // The call starts out holding a live dictionary, so the null check below shows the old one is
    // not left in the caller's variable after a failure.
    t_dictionary *d = dictionary_new();
    // The colon after the key is missing, which makes the text fail to parse; the key's length
    // would make a message that quoted it very long.
    std::string longkey(3000, 'k');
    std::string bad = "{\"" + longkey + "\" 1}";
    // The buffer has one byte more than the size the callee may use. The X in it must survive,
    // which shows that a long message is cut to fit.
    char errtext[DICTOBJ_ERRORSTRING_SIZE + 1];
    errtext[DICTOBJ_ERRORSTRING_SIZE] = 'X';
    EXPECT_NE(dictobj_dictionaryfromstring(&d, bad.c_str(), 1, errtext), 0);
    EXPECT_EQ(d, nullptr) << "the dictionary held before was freed";
    EXPECT_GT(std::strlen(errtext), 0u);
    // Strictly less, because the terminating zero has to fit within the size as well.
    EXPECT_LT(std::strlen(errtext), static_cast<size_t>(DICTOBJ_ERRORSTRING_SIZE));
    EXPECT_EQ(errtext[DICTOBJ_ERRORSTRING_SIZE], 'X');

    // With no error buffer the message goes to the system log, so the capture must exist before
    // the call.
    kivtest::SyslogCapture log;
    EXPECT_NE(dictobj_dictionaryfromstring(&d, "[1, 2", 1, nullptr), 0);
    EXPECT_TRUE(log.contains("dict_dictionaryfromstring(): json parsing failed to produce dictionary \n"));

    EXPECT_EQ(dictobj_dictionaryfromstring(&d, "[1, 2]", 1, nullptr), -1) << "an array is no dictionary";
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(dictobj_dictionaryfromstring(nullptr, "a : 1", 0, nullptr), -2);
    // The third argument is 0 for dictionary syntax and 1 for the JSON texts above.
    ASSERT_EQ(dictobj_dictionaryfromstring(&d, "a : 1", 0, nullptr), 0);
    EXPECT_EQ(json_of(d), canon(R"({"a": 1})"));
    object_free(d);
}

// The first atom decides: compressed JSON (a digit first), JSON ("{"
// first), else dictionary syntax of one atom's text or of all the atoms.
TEST_F(DictFromText, AtomsAreReadAsCompressedJsonJsonOrSyntax)
{
    const char *json = R"({"packed": [1, 2, 3]})";
    t_handle packed = sysmem_newhandle(0);
    ASSERT_EQ(compression_compressjson_headless(json, static_cast<long>(std::strlen(json)), packed), 0);
    // Compressed text is recognised by its leading digit, so the first case below means something
    // only if this holds.
    ASSERT_TRUE(**packed >= '0' && **packed <= '9') << *packed;

    struct Case {
        std::vector<t_atom> atoms;
        const char *expected;
    };
    // The cases hold only an atom referring to this string object, so it is freed after the loop.
    t_string *text = string_new("s : in a string");
    // A symbol with a space stays one value when it is one atom among several, as "hello world"
    // does. Inside a single atom's text the space separates, so "in a string" becomes three
    // values.
    const Case cases[] = {
        {{asym(*packed)}, json},
        {{asym(R"({"j": "son"})")}, R"({"j": "son"})"},
        {{asym("a : 1 b : two")}, R"({"a": 1, "b": "two"})"},
        {{asym("a"), asym(":"), along(1), asym("b"), asym(":"), asym("hello world")}, R"({"a": 1, "b": "hello world"})"},
        {{aobj(text)}, R"({"s": ["in", "a", "string"]})"},
    };
    for (const Case &c : cases) {
        t_dictionary *d = nullptr;
        // The cases are const and the call takes a non-const atom pointer, so it gets a copy.
        auto atoms = c.atoms;
        EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, static_cast<long>(atoms.size()), atoms.data()), 0);
        ASSERT_NE(d, nullptr) << c.expected;
        EXPECT_EQ(json_of(d), canon(c.expected));
        object_free(d);
    }
    t_dictionary *d = nullptr;
    // This is an integer atom, not text starting with a digit, so it is not taken for compressed
    // JSON.
    t_atom number = along(5);
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, 0, &number), -1);
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, 1, &number), -1);
    // The leading brace selects JSON, which then fails to parse. The result is still 0, so a
    // caller has to test the dictionary pointer and not just the return value.
    t_atom broken = asym("{ not json");
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&d, nullptr, 1, &broken), 0) << "no dictionary, no failure";
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(console_.texts().empty());
    object_free(text);
    sysmem_freehandle(packed);
}

std::string atoms_of(t_dictionary *d)
{
    // A zero count with a null pointer leaves the allocation to the call, and the caller frees the
    // array.
    long ac = 0;
    t_atom *av = nullptr;
    if (dictobj_dictionarytoatoms(d, &ac, &av) != 0) {
        sysmem_freeptr(av);
        return "(none)";
    }
    std::string text = dicttest::atoms_text(ac, av);
    sysmem_freeptr(av);
    return text;
}

TEST_F(DictFromText, ADictionaryAsAtomsReadsBackAsItself)
{
    struct Case {
        const char *json;
        const char *atoms;
    };
    // Text that would read as punctuation comes out quoted, which lets it survive the way back. An
    // empty dictionary inside another is written as "{ }", but an empty one at the top, or one
    // whose sole value is an empty array, yields no atoms.
    const Case cases[] = {
        {R"({"a": [1, 2], "b": "x", "c": {"d": 3.5}})", "a : 1 2 b : x c : { d : 3.5 }"},
        {R"({"q": ["{", ":", "}"], "e": {}})", "q : \"{\" \":\" \"}\" e : { }"},
        {R"({"deep": {"er": {"est": 1}}})", "deep : { er : { est : 1 } }"},
        {R"({"empty": []})", "(none)"},
        {R"({})", "(none)"},
    };
    for (const Case &c : cases) {
        t_dictionary *d = dictionary_fromjson(c.json);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(atoms_of(d), c.atoms) << c.json;
        long ac = 0;
        t_atom *av = nullptr;
        // Cases without atoms have nothing to read back, so the round trip is skipped for them.
        if (dictobj_dictionarytoatoms(d, &ac, &av) == 0) {
            t_dictionary *back = nullptr;
            EXPECT_EQ(dictobj_dictionaryfromatoms(&back, ac, av), 0);
            EXPECT_EQ(json_of(back), json_of(d)) << c.json;
            object_free(back);
        }
        sysmem_freeptr(av);
        object_free(d);
    }
}

TEST_F(DictFromText, ACallersBlockGrowsAsNeeded)
{
    t_dictionary *d = dictionary_fromjson(R"({"a": [1, 2, 3, 4, 5, 6, 7, 8], "b": {"c": [9, 10]}})");
    // On entry ac is the capacity of the block, on return the number of atoms. The result here
    // needs 18 atoms, 10 for a and 8 for b, so a block of 2 cannot hold it.
    long ac = 2;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
    ASSERT_EQ(dictobj_dictionarytoatoms(d, &ac, &av), 0);
    EXPECT_EQ(dicttest::atoms_text(ac, av), "a : 1 2 3 4 5 6 7 8 b : { c : 9 10 }");
    // The call takes av by address and may replace the block, so the pointer to free is the one it
    // left there.
    sysmem_freeptr(av);
    object_free(d);
}

TEST(DictValidate, TemplatesMatchByKeyTypeAndValue)
{
    struct Case {
        const char *tmpl;
        const char *candidate;
        long expected;
    };
    // Each template key must be in the candidate, whose extra keys are ignored. "*" accepts
    // whatever value is there, and sub-dictionaries are matched by the same rules. An array
    // matches as a prefix: [1, 2] accepts [1, 2, 3] but not [1]. Types count, so integer 1 does
    // not match 1.0.
    const Case cases[] = {
        {R"({"a": "*"})", R"({"a": 5, "z": 1})", 1},
        {R"({"a": "*"})", R"({"z": 1})", 0},
        {R"({"a": [1, 2]})", R"({"a": [1, 2, 3]})", 1},
        {R"({"a": [1, 2]})", R"({"a": [1]})", 0},
        {R"({"a": [1, 2]})", R"({"a": [1, 3]})", 0},
        {R"({"a": 1})", R"({"a": 1.0})", 0},
        {R"({"a": "text"})", R"({"a": "text"})", 1},
        {R"({"a": "text"})", R"({"a": "other"})", 0},
        {R"({"s": {"t": "*"}})", R"({"s": {"t": [1, 2]}})", 1},
        {R"({"s": {"t": "*"}})", R"({"s": {"u": 1}})", 0},
        {R"({})", R"({"x": 1})", 1},
    };
    for (const Case &c : cases) {
        t_dictionary *t = dictionary_fromjson(c.tmpl);
        t_dictionary *d = dictionary_fromjson(c.candidate);
        EXPECT_EQ(dictobj_validate(&t->d_ob, &d->d_ob), c.expected) << c.tmpl << " / " << c.candidate;
        object_free(t);
        object_free(d);
    }
    // The template is built by hand to store a symbol, where the candidate's value comes from a
    // JSON string.
    t_dictionary *t = dictionary_new();
    dictionary_appendsym(t, gensym("s"), gensym("text"));
    t_dictionary *d = dictionary_fromjson(R"({"s": "text"})");
    EXPECT_EQ(dictobj_validate(&t->d_ob, &d->d_ob), 1) << "a symbol matches a string of its text";
    // A missing template or candidate counts as no match, although an empty template matches.
    EXPECT_EQ(dictobj_validate(&t->d_ob, nullptr), 0);
    EXPECT_EQ(dictobj_validate(nullptr, &d->d_ob), 0);
    object_free(t);
    object_free(d);
}

}  // namespace
