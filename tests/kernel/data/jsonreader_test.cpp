// The JSON reader: the values a text becomes, the special strings, bytes
// and escapes inside strings, numbers at their limits, the exact error
// texts with line, character and text, the hash-size pre-scan, nesting
// limits, allocation failure, and the conveniences around the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/json_internal.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/console_sink.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

std::string describe(const t_atom &a);

// Entries in insertion order, values as stored (strings not converted).
std::string describe_dictionary(t_dictionary *d)
{
    struct Walk {
        std::string text;
    } walk;
    dictionary_funall(d,
                      reinterpret_cast<method>(reinterpret_cast<void (*)()>(+[](t_dictionary_entry *e, Walk *w) {
                          if (!w->text.empty())
                              w->text += "|";
                          w->text += std::string(e->e_key ? e->e_key->s_name : "<null>") + ":" +
                                     describe(e->e_value);
                      })),
                      &walk);
    return "{" + walk.text + "}";
}

// A compact, typed picture of a value: 5 a long, f1.5 a float, 'x' a
// symbol, "x" a string object, {k:v|...} a dictionary, [a|b] an atom array.
std::string describe(const t_atom &a)
{
    char text[64];
    switch (a.a_type) {
    case A_NOTHING:
        return "null";
    case A_LONG:
        return std::to_string(a.a_w.w_long);
    case A_FLOAT:
        std::snprintf(text, sizeof text, "f%.17g", a.a_w.w_float);
        return text;
    case A_SYM:
        return "'" + std::string(a.a_w.w_sym->s_name) + "'";
    case A_SEMI:
        return ";";
    case A_COMMA:
        return ",";
    case A_DOLLAR:
        return "$" + std::to_string(a.a_w.w_long);
    case A_DOLLSYM:
        return "$$" + std::string(a.a_w.w_sym->s_name);
    case A_OBJ: {
        t_object *o = a.a_w.w_obj;
        t_symbol *cls = object_classname(o);
        if (cls == sym("dictionary"))
            return describe_dictionary(reinterpret_cast<t_dictionary *>(o));
        if (cls == sym("string"))
            return "\"" + std::string(string_getptr(reinterpret_cast<t_string *>(o))) + "\"";
        if (cls == sym("atomarray")) {
            auto *array = reinterpret_cast<t_atomarray *>(o);
            std::string out = "[";
            for (t_atom_long i = 0; i < array->ac; ++i)
                out += (i ? "|" : "") + describe(array->av[i]);
            return out + "]";
        }
        return "<" + std::string(cls->s_name) + ">";
    }
    default:
        return "?";
    }
}

void release(t_atom &a)
{
    if (a.a_type == A_OBJ && a.a_w.w_obj)
        object_free(a.a_w.w_obj);
    a.a_type = A_NOTHING;
}

// Parses, describes and frees; the error text when the parse fails.
std::string read(const std::string &text)
{
    t_jsonreader *x = jsonreader_new();
    t_atom out;
    atom_setlong(&out, -12345);
    std::string result;
    if (jsonreader_parse_len(x, text.data(), static_cast<t_atom_long>(text.size()), &out) == 0) {
        result = describe(out);
        release(out);
    } else {
        EXPECT_EQ(out.a_type, A_LONG) << "the output is left alone on failure";
        EXPECT_EQ(out.a_w.w_long, -12345);
        char error[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(x, nullptr, error);
        result = std::string("error: ") + error;
    }
    object_free(x);
    return result;
}

struct Case {
    std::string text;
    std::string expected;
};

// ---- values --------------------------------------------------------------------------------

TEST(JsonReader, TextsBecomeDictionariesArraysAndAtoms)
{
    const Case cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {"[5]", "[5]"},
        {"{\"a\":1,\"a\":2}", "{a:2}"},
        {"{\"b\":1,\"a\":2,\"b\":3}", "{b:3|a:2}"},
        {"[1.5e3, -0, 1.]", "[f1500|0|f1]"},
        {"[true,false,null]", "[1|0|null]"},
        {" \t\r\n{ \"a\" : [ 1 , { \"b\" : { } } ] , \"c\" : \"text\" }\n ", "{a:[1|{b:{}}]|c:\"text\"}"},
        {"[[],[[]],{}]", "[[]|[[]]|{}]"},
        {"{\"\":\"\"}", "{:\"\"}"},
        {"[-12.25e-1, 0.5, 2.5E+2, 1E2, 0]", "[f-1.2250000000000001|f0.5|f250|f100|0]"},
        {"{\"a\":{\"c\":null},\"b\":[],\"d\":{},\"e\":\"s\",\"f\":null}", "{a:{c:null}|b:[]|d:{}|e:\"s\"|f:null}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(JsonReader, SpecialStringsBecomeSemicolonCommaAndDollarAtoms)
{
    EXPECT_EQ(read("[\";\", \",\", \"$1\", \"$1x\", \"$12\", \"\\u003b\", \"$10\", \"$0\", \"$\"]"),
              "[;|,|$1|$$1x|\"$12\"|\";\"|$$10|\"$0\"|\"$\"]");
    EXPECT_EQ(read("{\"k\":\";\"}"), "{k:;}");
    // A key is always a symbol, whatever its text.
    EXPECT_EQ(read("{\";\":1}"), "{;:1}");
}

TEST(JsonReader, ObjectsAreReadOnlyDictionariesAndArraysOwnTheirObjects)
{
    t_jsonreader *x = jsonreader_new();
    t_atom out;
    ASSERT_EQ(jsonreader_parse(x, "{\"a\":[{\"b\":\"s\"}],\"s\":\"t\"}", &out), 0);
    auto *d = reinterpret_cast<t_dictionary *>(out.a_w.w_obj);
    EXPECT_EQ(d->d_locking, 0);
    EXPECT_EQ(dictionary_entryisstring(d, sym("s")), 1);
    t_symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, sym("s"), &s), 0);
    EXPECT_EQ(s, sym("t"));
    t_object *array = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, sym("a"), &array), 0);
    EXPECT_EQ(atomarray_getflags(reinterpret_cast<t_atomarray *>(array)), ATOMARRAY_FLAG_FREECHILDREN);
    object_free(d);
    char error[JSONREADER_ERRORSTRING_SIZE];
    jsonreader_errorstring(x, nullptr, error);
    EXPECT_STREQ(error, "error: none");
    object_free(x);
}

TEST(JsonReader, BytesInsideStrings)
{
    const Case cases[] = {
        {"[\"\\u00e9\"]", "[\"\xC3\xA9\"]"},
        {"[\"\\u0041\\u07FF\\uFFFF\"]", "[\"A\xDF\xBF\xEF\xBF\xBF\"]"},
        // Surrogate halves are encoded one by one.
        {"[\"\\ud83d\\ude00\"]", "[\"\xED\xA0\xBD\xED\xB8\x80\"]"},
        {"[\"\\b\\f\\n\\r\\t\\\"\\\\\\/\"]", "[\"\b\f\n\r\t\"\\/\"]"},
        // U+0000 ends the text where it stands.
        {"[\"a\\u0000b\"]", "[\"a\"]"},
        // A raw 0xA0 that continues a UTF-8 sequence is kept.
        {"[\"\xC3\xA0\"]", "[\"\xC3\xA0\"]"},
        {"[\"\xE2\x80\xA0\xF0\x9F\xA0\x80\xF0\xA0\x80\x80\"]", "[\"\xE2\x80\xA0\xF0\x9F\xA0\x80\xF0\xA0\x80\x80\"]"},
        // A lone 0xA0 between tokens is a blank.
        {"[\xA0" "1]", "[1]"},
        // Control bytes are dropped, inside strings too.
        {"[\"a\x07" "b\x01\"]", "[\"ab\"]"},
        {"[1,\x0B\x0C 2]", "[1|2]"},
        // Bytes of invalid UTF-8 pass through as they are.
        {"[\"\xFF\xFE\x80\"]", "[\"\xFF\xFE\x80\"]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.text), c.expected) << c.text;
    EXPECT_EQ(read("[\"\xA0\"]").rfind("error: parsing string, possible missing quote", 0), 0u);
    EXPECT_EQ(read("[\"a\tb\"]").rfind("error: parsing string, possible missing quote", 0), 0u);
    EXPECT_EQ(read("[\"a\nb\"]").rfind("error: parsing string, possible missing quote", 0), 0u);
}

TEST(JsonReader, NumbersAtTheirLimits)
{
    EXPECT_EQ(read("[99999999999999999999, -99999999999999999999, 9223372036854775807]"),
              "[9223372036854775807|-9223372036854775808|9223372036854775807]");
    EXPECT_EQ(read("[1e999, -1e999, 1e-999, 4.9e-324]"), "[finf|f-inf|f0|f4.9406564584124654e-324]");
    std::string longdigits = "[" + std::string(5000, '7') + "." + std::string(5000, '1') + "]";
    EXPECT_EQ(read(longdigits).substr(0, 3), "[fi");
    for (const char *bad : {"[01]", "[0e5]", "[-]", "[1.e5x]", "[+1]", "[.5]", "[1e]", "[--1]"})
        EXPECT_EQ(read(bad).rfind("error: ", 0), 0u) << bad;
}

// Every float the reader makes is the correctly rounded value of its text,
// bit for bit (the sign of zero too), whether the text is short enough for
// the quick conversion or not: the edges of that path (19 significant
// digits, 2^53, 10^22) and a sweep of generated decimals around them.
TEST(JsonReader, FloatsAreTheCorrectlyRoundedValueOfTheirText)
{
    std::vector<std::string> texts = {
        "127.0", "0.0", "-0.0", "-0.000", "-0.0E-3", "1.", "0.1", "0.3", "2.675", "1e22", "1e23", "1e-22",
        "1e-23", "9007199254740992.0", "9007199254740993.0", "9007199254740994.0", "1234567890123456789.0",
        "12345678901234567890.0", "0.0000000000000000000001234", "123456789012345678e-5", "4.35", "5e-324",
        "1.7976931348623157e308", "3.0e+0", "8.5E-1", "0.000001", "72057594037927936.5", "1e+22", "10e21",
    };
    uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string digits = std::to_string(next() % 100000000) + std::to_string(next() % 100000000) +
                             std::to_string(next() % 10000);
        digits = digits.substr(0, 1 + next() % digits.size());
        if (digits[0] == '0')
            digits[0] = '1';  // no leading zero before more digits
        size_t point = next() % digits.size();
        std::string text = (next() % 2 ? "-" : "") + digits.substr(0, point + 1) + "." + digits.substr(point + 1);
        if (text.back() == '.')
            text += "0";
        if (next() % 3 == 0)
            text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
        texts.push_back(text);
    }
    for (const std::string &text : texts) {
        t_jsonreader *x = jsonreader_new();
        t_atom out;
        std::string json = "[" + text + ", 0]";
        ASSERT_EQ(jsonreader_parse(x, json.c_str(), &out), 0) << text;
        object_free(x);
        auto *array = reinterpret_cast<t_atomarray *>(out.a_w.w_obj);
        ASSERT_EQ(array->av[0].a_type, A_FLOAT) << text;
        double got = array->av[0].a_w.w_float, expected = std::strtod(text.c_str(), nullptr);
        uint64_t gotbits = 0, expectedbits = 0;
        std::memcpy(&gotbits, &got, sizeof got);
        std::memcpy(&expectedbits, &expected, sizeof expected);
        EXPECT_EQ(gotbits, expectedbits) << text;
        object_free(array);
    }
}

// ---- failures ---------------------------------------------------------------------------------

TEST(JsonReader, MalformedTextsGiveTheirExactErrors)
{
    const Case cases[] = {
        {"5", "parsing object, possible missing initial '{' character: line=1, char=2, text='...5'"},
        {"\"x\"", "parsing object, possible missing initial '{' character: line=1, char=2, text='...\"'"},
        {"true", "parsing object, possible missing initial '{' character: line=1, char=2, text='...t'"},
        {"", "parsing object, possible missing initial '{' character: line=1, char=1, text='...'"},
        {"{", "parsing object: line=1, char=2, text='...{'"},
        {"[1,2", "parsing number: line=1, char=5, text='...[1,2'"},
        {"{\"a\":", "value expected for key 'a': line=1, char=6, text='...{\"a\":'"},
        {"[1,]", "value expected in array, possible extra comma or missing ']': line=1, char=5, text='...[1,]'"},
        {"{\"a\":1,}", "key expected, possible extra comma or missing '}': line=1, char=9, text='...{\"a\":1,}'"},
        {"[1}", "'}' character unexpected: line=1, char=4, text='...[1}'"},
        {"{\"a\":1]", "']' character unexpected: line=1, char=8, text='...{\"a\":1]'"},
        {"[1 x", "',' or ']' character expected in array: line=1, char=5, text='...[1 x'"},
        {"{\"a\":1 x",
         "',' or '}' character expected after value for key 'a': line=1, char=9, text='...{\"a\":1 x'"},
        {"[1x", "syntax error in array: line=1, char=4, text='...[1x'"},
        {"{\"a\":1x", "syntax error in value for key 'a': line=1, char=8, text='...{\"a\":1x'"},
        {"[tru", "parsing boolean: line=1, char=5, text='...[tru'"},
        {"[nul]", "parsing null: line=1, char=6, text='...[nul]'"},
        {"[\"ab", "parsing string, possible missing quote: line=1, char=5, text='...[\"ab'"},
        {"{\"ab", "parsing key, possible missing quote: line=1, char=5, text='...{\"ab'"},
        {"[\"\\u12", "parsing unicode escape: line=1, char=7, text='...[\"\\u12'"},
        {"{\"a\" 1", "':' character expected after key: line=1, char=7, text='...{\"a\" 1'"},
        {"{}}", "',' or ']' or '}' character expected: line=1, char=4, text='...{}}'"},
        {"[1] [2]", "',' or ']' or '}' character expected: line=1, char=6, text='...[1] ['"},
        {"{\n\t\"a\" : 1,\n\t\"b\" : ]\n}",
         "value expected for key 'b': line=3, char=9, text='...{ \"a\" : 1, \"b\" : ]'"},
        {"[\r\n1,\r\n]", "value expected in array, possible extra comma or missing ']': line=3, char=2, text='...[ 1, ]'"},
        {"[\r\r1,\n\n]", "value expected in array, possible extra comma or missing ']': line=5, char=2, text='...[ 1, ]'"},
        // Later pairs of an object name their own key.
        {"{\"a\":1,\"b\":2 x",
         "',' or '}' character expected after value for key 'b': line=1, char=15, text='...{\"a\":1,\"b\":2 x'"},
        {"{\"a\":1,\"b\" 2", "':' character expected after key: line=1, char=13, text='...{\"a\":1,\"b\" 2'"},
        {"{\"a\":{\"c\":1},\"b\":x", "value expected for key 'b': line=1, char=19, text='...{\"a\":{\"c\":1},\"b\":x'"},
        // Around strings read whole and the colon after a key: where such a
        // read ends or cannot start, the count goes on as byte by byte.
        {"{\"a\"\t:\t", "value expected for key 'a': line=1, char=8, text='...{\"a\" : '"},
        {"{\"a\" : \"b\" \"c\"}",
         "',' or '}' character expected after value for key 'a': line=1, char=13, text='...{\"a\" : \"b\" \"'"},
        {"{\"ab\\u0041\" : 1 x",
         "',' or '}' character expected after value for key 'abA': line=1, char=18, text='...{\"ab\\u0041\" : 1 x'"},
        {"[\"x\xa0y\" x", "parsing string, possible missing quote: line=1, char=5, text='...[\"x\xa0'"},
        {"{\"k\" :: 1}", "value expected for key 'k': line=1, char=8, text='...{\"k\" ::'"},
        {"{\"a\"", "':' character expected after key: line=1, char=5, text='...{\"a\"'"},
        {"{\"a\" \n: 1 x", "',' or '}' character expected after value for key 'a': line=2, char=6, text='...{\"a\" : 1 x'"},
        {"{\"a\": \"b\\\"c\" x",
         "',' or '}' character expected after value for key 'a': line=1, char=15, text='...{\"a\": \"b\\\"c\" x'"},
        {"[ \"\",  \"\" x", "',' or ']' character expected in array: line=1, char=12, text='...[ \"\", \"\" x'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.text), "error: " + c.expected) << c.text;
}

// Blanks, line breaks and numbers are read many bytes at a time; the line,
// the character and the values come out as a byte-by-byte read gives them:
// indentation of every length around sixteen bytes, a run that the text's
// end cuts, line breaks of each kind inside a run, and numbers whose bytes
// stop at each point of their form.
TEST(JsonReader, RunsOfBlanksAndNumbersCountAsByteByByte)
{
    for (size_t n = 0; n <= 40; ++n) {
        std::string tabs(n, '\t'), mixed;
        for (size_t i = 0; i < n; ++i)
            mixed += i % 3 ? '\t' : ' ';
        std::string tail = "[1,\n" + tabs;  // the text ends inside the run
        EXPECT_EQ(read(tail), "error: value expected in array, possible extra comma or missing ']': line=2, char=" +
                                  std::to_string(n + 1) + ", text='...[1, '")
            << n;
        EXPECT_EQ(read("[1,\n" + mixed + "2.5e1 x]"),
                  "error: ',' or ']' character expected in array: line=2, char=" + std::to_string(n + 8) +
                      ", text='...[1, 2.5e1 x'")
            << n;
        EXPECT_EQ(read("{\"a\" :\r\n" + mixed + "\n\r\n" + tabs + "[ 12.5,\r\r" + mixed + "-7e2 ] }"),
                  "{a:[f12.5|f-700]}")
            << n;
    }
    const Case cases[] = {
        {"[1.5e+x]", "error: syntax error in array: line=1, char=8, text='...[1.5e+x'"},
        {"[-0.5e-", "error: parsing number: line=1, char=8, text='...[-0.5e-'"},
        {"[12.34.5]", "error: syntax error in array: line=1, char=8, text='...[12.34.'"},
        {"[0.25", "error: parsing number: line=1, char=6, text='...[0.25'"},
        {"[1\x01" "2, -3\x02.5]", "[12|f-3.5]"},
        {"[1\xa0" "2]", "error: ',' or ']' character expected in array: line=1, char=5, text='...[1\xa0" "2'"},
        {"[7\n,8\r]", "[7|8]"},
        {"{\"a\":-0}", "{a:0}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(JsonReader, TheErrorTextShowsAtMost64BytesBeforeTheFault)
{
    std::string text = "[";
    for (int i = 0; i < 100; ++i)
        text += "1,";
    text += "]";
    std::string tail;
    for (int i = 0; i < 32; ++i)
        tail += "1,";
    EXPECT_EQ(read(text), "error: value expected in array, possible extra comma or missing ']': line=1, char=203, "
                          "text='..." + tail + "]'");
}

TEST(JsonReader, ErrorTextsFitTheirBufferWhateverTheKey)
{
    std::string key(5000, 'k');
    key[300] = '\xC3';
    key[301] = '\xA9';
    std::string text = "{\"" + key + "\":1 x";
    t_jsonreader *x = jsonreader_new();
    t_atom out;
    ASSERT_EQ(jsonreader_parse(x, text.c_str(), &out), -1);
    std::vector<char> error(JSONREADER_ERRORSTRING_SIZE + 64, '#');
    jsonreader_errorstring(x, text.c_str(), error.data());
    EXPECT_LT(std::strlen(error.data()), static_cast<size_t>(JSONREADER_ERRORSTRING_SIZE));
    EXPECT_EQ(error[JSONREADER_ERRORSTRING_SIZE], '#');
    EXPECT_EQ(std::string(error.data()).rfind("',' or '}' character expected after value for key 'kkk", 0), 0u);
    // The smaller buffer of a caller that keeps only a few hundred bytes.
    char small[256];
    jsonreader_errorstring_sized(x, text.c_str(), small, sizeof small);
    EXPECT_LT(std::strlen(small), sizeof small);
    object_free(x);
}

TEST(JsonReader, NestingDeeperThanTheLimitIsRefused)
{
    std::string ok = std::string(JSONREADER_MAXDEPTH, '[') + std::string(JSONREADER_MAXDEPTH, ']');
    EXPECT_EQ(read(ok).substr(0, 4), "[[[[");
    std::string deep(JSONREADER_MAXDEPTH + 1, '[');
    EXPECT_EQ(read(deep), "error: objects and arrays nested deeper than 512: line=1, char=514, text='..." +
                              std::string(65, '[') + "'");
    std::string objects;
    for (int i = 0; i <= JSONREADER_MAXDEPTH; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(read(objects).rfind("error: objects and arrays nested deeper than 512", 0), 0u);
    // Much deeper texts of both kinds fail the same way, without recursion.
    std::string wild;
    for (int i = 0; i < 200000; ++i)
        wild += i % 2 ? "{\"k\":" : "[";
    EXPECT_EQ(read(wild).rfind("error: objects and arrays nested deeper", 0), 0u);
}

TEST(JsonReader, EveryAllocationFailureFailsCleanly)
{
    const std::string text = "{\"a\":[1,\"s\",{\"b\":null},[2.5]],\"c\":\"text\",\"d\":{}}";
    const std::string expected = "{a:[1|\"s\"|{b:null}|[f2.5]]|c:\"text\"|d:{}}";
    int failures = 0;
    for (int n = 1; n <= 80; ++n) {
        t_jsonreader *x = jsonreader_new();
        ASSERT_NE(x, nullptr);
        t_atom out;
        atom_setlong(&out, 7);
        sysmem_test_failnth(n);
        t_kiv_err err = jsonreader_parse(x, text.c_str(), &out);
        sysmem_test_failnth(0);
        if (err == 0) {
            EXPECT_EQ(describe(out), expected) << "failing allocation " << n;
            release(out);
        } else {
            ++failures;
            EXPECT_EQ(out.a_type, A_LONG);
        }
        object_free(x);
    }
    EXPECT_GT(failures, 10);
}

TEST(JsonReader, LongStringsAreWholeAndLeaveTheReaderAsItWas)
{
    // Strings long enough to be handed over in the reader's buffer, beside
    // short ones read after them into the buffer that follows: escapes,
    // multi-byte characters and a zero byte as in a short string.
    const std::string plain(100000, 'a');
    std::string escaped, escaped_value;
    for (int i = 0; i < 20000; i++) {
        escaped += "x\\n\\u00e9";
        escaped_value += "x\n\xC3\xA9";
    }
    const std::string text = "{\"long\":\"" + plain + "\",\"short\":\"s\",\"list\":[\"" + escaped +
                             "\",\"t\",\"" + plain + "\\u0000cut\"],\"after\":\"u\"}";
    const std::string expected = "{long:\"" + plain + "\"|short:\"s\"|list:[\"" + escaped_value + "\"|\"t\"|\"" +
                                 plain + "\"]|after:\"u\"}";
    EXPECT_EQ(read(text), expected);
    // Each allocation refused in turn: the parse fails cleanly or reads
    // the whole text.
    int failures = 0;
    for (int n = 1; n <= 40; ++n) {
        t_jsonreader *x = jsonreader_new();
        ASSERT_NE(x, nullptr);
        t_atom out;
        atom_setlong(&out, 7);
        sysmem_test_failnth(n);
        t_kiv_err err = jsonreader_parse_len(x, text.data(), static_cast<t_atom_long>(text.size()), &out);
        sysmem_test_failnth(0);
        if (err == 0) {
            EXPECT_EQ(describe(out), expected) << "failing allocation " << n;
            release(out);
        } else {
            ++failures;
            EXPECT_EQ(out.a_type, A_LONG);
        }
        object_free(x);
    }
    EXPECT_GT(failures, 10);
}

// ---- the reader's state across parses, lengths and conveniences ------------------------------

TEST(JsonReader, LengthsAndZeroBytes)
{
    t_jsonreader *x = jsonreader_new();
    t_atom out;
    const char text[] = "[1]\0garbage";
    ASSERT_EQ(jsonreader_parse_len(x, text, sizeof text - 1, &out), 0);
    EXPECT_EQ(describe(out), "[1]");
    release(out);
    ASSERT_EQ(jsonreader_parse_len(x, "[2]", 4, &out), 0) << "a counted final 0x00 is not scanned";
    release(out);
    EXPECT_EQ(jsonreader_parse_len(x, "[3]", 0, &out), -1);
    EXPECT_EQ(jsonreader_parse_len(x, "[3]", 2, &out), -1);
    EXPECT_EQ(jsonreader_parse(x, nullptr, &out), -1);
    EXPECT_EQ(jsonreader_parse(x, "[]", nullptr), -1);
    EXPECT_EQ(jsonreader_parse(nullptr, "[]", &out), -1);
    // The reader is reusable after a failure.
    ASSERT_EQ(jsonreader_parse(x, "{\"z\":true}", &out), 0);
    EXPECT_EQ(describe(out), "{z:1}");
    release(out);
    object_free(x);
}

// A key whose symbol is shorter than its text (cut to the longest name the
// symbol table keeps, or ending at a zero byte) met again gives the same
// symbol, read without going past the symbol's name (the sanitizer builds
// catch that).
TEST(JsonReader, KeysLongerThanTheirSymbolsAreReadAgainAlike)
{
    const std::string longkey(40000, 'k');
    const struct {
        std::string key;     // as written in the text
        std::string symbol;  // the text of its symbol
    } cases[] = {
        {longkey, longkey.substr(0, 32767)},
        {"a\\u0000b", "a"},
    };
    t_jsonreader *x = jsonreader_new();
    for (const auto &c : cases) {
        std::string text = "[{\"" + c.key + "\":1},{\"" + c.key + "\":2}]";
        t_atom out;
        ASSERT_EQ(jsonreader_parse(x, text.c_str(), &out), 0) << c.symbol.size();
        auto *array = reinterpret_cast<t_atomarray *>(out.a_w.w_obj);
        ASSERT_EQ(array->ac, 2);
        for (t_atom_long i = 0; i < 2; ++i) {
            auto *d = reinterpret_cast<t_dictionary *>(array->av[i].a_w.w_obj);
            t_atom_long value = 0;
            EXPECT_EQ(dictionary_getlong(d, gensym(c.symbol.c_str()), &value), 0) << c.symbol.size();
            EXPECT_EQ(value, i + 1);
        }
        release(out);
    }
    object_free(x);
}

TEST(JsonReader, ParseByMessageAndTheConveniences)
{
    t_object *x = static_cast<t_object *>(object_new(sym("nobox"), sym("jsonreader")));
    ASSERT_NE(x, nullptr);
    t_atom out;
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, sym("parse"), (void *)"[7]", &out)), 0);
    EXPECT_EQ(describe(out), "[7]");
    release(out);
    object_free(x);

    t_dictionary *d = dictionary_fromjson("{\"a\":\"b\"}");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->d_locking, 0);
    object_free(d);
    EXPECT_EQ(dictionary_fromjson("[1]"), nullptr);
    EXPECT_EQ(dictionary_fromjson("{"), nullptr);
    EXPECT_EQ(dictionary_fromjson(nullptr), nullptr);

    const char *text = "{\"a\":{\"b\":\"}{\"}} rest";
    EXPECT_STREQ(json_skipobject(text), " rest");
    EXPECT_EQ(json_skipobject("{\"a\":{}"), nullptr);
    EXPECT_EQ(json_skipobject(" {}"), nullptr);
    EXPECT_EQ(json_skipobject(nullptr), nullptr);
}

// ---- hash sizes ----------------------------------------------------------------------------------

// An object of the given number of keys, padded to at least size bytes with
// a string without colons or braces.
std::string big_object(int keys, size_t size, const std::string &inside = "")
{
    std::string text = "{" + inside;
    for (int i = 0; i < keys; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"pad\":\"";
    if (text.size() + 2 < size)
        text += std::string(size - text.size() - 2, 'p');
    return text + "\"}";
}

long slots_of(t_dictionary *d) { return static_cast<long>(d->d_hashtab->slotcount); }

TEST(JsonReader, LargeTextsGiveBigObjectsAFittingHashSize)
{
    const struct {
        int keys;
        size_t size;
        long slots;
    } cases[] = {{20000, 300000, 557}, {600, 300000, 113}, {400, 300000, 59},
                 {60000, 300000, 1997}, {600, 1000, 59}};
    for (const auto &c : cases) {
        std::string text = big_object(c.keys, c.size);
        t_dictionary *d = dictionary_fromjson(text.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(slots_of(d), c.slots) << c.keys << " keys in " << text.size() << " bytes";
        EXPECT_EQ(dictionary_getentrycount(d), c.keys + 1);
        object_free(d);
    }
    std::string small = "{\"a\":{\"b\":1}}";
    t_dictionary *d = dictionary_fromjson(small.c_str());
    t_object *inner = nullptr;
    dictionary_getdictionary(d, sym("a"), &inner);
    EXPECT_EQ(slots_of(reinterpret_cast<t_dictionary *>(inner)), 59);
    object_free(d);
}

// The pre-scan counts each object's own colons: those of the objects
// inside it (keys, and colons in their strings) are theirs, wherever they
// sit beside the braces. Just under and at the threshold, each inner
// object holding more colons than the outer one has keys.
TEST(JsonReader, ThePreScanCountsOnlyAnObjectsOwnColons)
{
    for (const auto &[keys, slots] : {std::pair{498, 59L}, std::pair{499, 113L}}) {
        std::string text = "{";
        for (int i = 0; i < keys; ++i)
            text += "\"k" + std::to_string(i) + "\":{\"a\":1,\"b\":\"x::" + std::string(i % 17, ':') + "\"},";
        text += "\"pad\":\"" + std::string(300000, 'p') + "\"}";
        t_dictionary *d = dictionary_fromjson(text.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(slots_of(d), slots) << keys + 1 << " colons of its own (the keys and the pad)";
        t_object *inner = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, sym("k7"), &inner), 0);
        EXPECT_EQ(slots_of(reinterpret_cast<t_dictionary *>(inner)), 59);
        object_free(d);
    }
}

// A large text is read into arena memory: whether the read succeeds or
// fails part way, nothing of it is held once the value and the reader are
// freed.
TEST(JsonReader, LargeTextsGiveBackAllTheirMemory)
{
    std::string text = "[";
    for (int i = 0; i < 3000; ++i)
        text += std::string(i ? ", " : "") + "{ \"id\" : \"obj-" + std::to_string(i) +
                "\", \"rect\" : [ 1.5, 2, 3 ], \"text\" : \"metro 500\" }";
    text += "]";
    ASSERT_GT(text.size(), 100000u);
    int64_t before = sysmem_test_arenachunks();
    for (bool whole : {true, false}) {
        std::string input = whole ? text : text.substr(0, text.size() - 30);
        t_jsonreader *x = jsonreader_new();
        t_atom out;
        atom_setlong(&out, 0);
        ASSERT_EQ(jsonreader_parse_len(x, input.data(), static_cast<t_atom_long>(input.size()), &out),
                  whole ? 0 : -1);
        if (whole) {
            ASSERT_EQ(out.a_type, A_OBJ);
            auto *a = reinterpret_cast<t_atomarray *>(out.a_w.w_obj);
            EXPECT_EQ(atomarray_getsize(a), 3000);
            object_free(out.a_w.w_obj);
        }
        object_free(x);
        EXPECT_EQ(sysmem_test_arenachunks(), before) << (whole ? "whole" : "cut");
    }
}

// A document's text is read once and freed: the reader gives its pages
// back behind the scan. What it reads, the hash sizes its pre-scan gives
// and the error text of a cut text are those of an ordinary read; the
// front of the text reads as zeros afterwards, its last stretch is intact.
TEST(JsonReader, ATextReadOnceIsReadAsAnyTextAndGivenBackBehindTheScan)
{
    std::string text = "{ \"patcher\" : { \"big\" : " + big_object(700, 1000) + ", \"boxes\" : [ ";
    for (int i = 0; text.size() < (size_t{5} << 20); ++i)
        text += std::string(i ? ", " : "") + "{ \"box\" : { \"id\" : \"obj-" + std::to_string(i) +
                "\", \"patching_rect\" : [ 1.5, 2.0, 29.5, 22.0 ], \"text\" : \"+ 1\" } }";
    text += " ] } }";
    for (bool whole : {true, false}) {
        std::string input = whole ? text : text.substr(0, text.size() - 100);
        auto length = static_cast<t_atom_long>(input.size());
        char *once = sysmem_newptr(length + 1);
        ASSERT_NE(once, nullptr);
        std::memcpy(once, input.c_str(), input.size() + 1);
        t_jsonreader *plain = jsonreader_new();
        t_jsonreader *reader = jsonreader_new();
        t_atom expected, got;
        atom_setlong(&expected, 0);
        atom_setlong(&got, 0);
        t_kiv_err plainerr = jsonreader_parse_len(plain, input.data(), length, &expected);
        ASSERT_EQ(jsonreader_parse_len_once(reader, once, length, &got), plainerr) << whole;
        ASSERT_EQ(plainerr, whole ? 0 : -1);
        if (whole) {
            EXPECT_EQ(describe(got), describe(expected));
            t_object *patcher = nullptr, *big = nullptr;
            dictionary_getdictionary(reinterpret_cast<t_dictionary *>(got.a_w.w_obj), sym("patcher"), &patcher);
            dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), sym("big"), &big);
            ASSERT_NE(big, nullptr);
            EXPECT_EQ(slots_of(reinterpret_cast<t_dictionary *>(big)), 113) << "the pre-scan read the whole text";
            release(got);
            release(expected);
        } else {
            char a[JSONREADER_ERRORSTRING_SIZE], b[JSONREADER_ERRORSTRING_SIZE];
            jsonreader_errorstring(plain, input.data(), a);
            jsonreader_errorstring(reader, once, b);
            EXPECT_STREQ(b, a);
        }
        size_t zeros = static_cast<size_t>(std::count(once, once + (1 << 20), '\0'));
        EXPECT_GT(zeros, size_t{900} << 10) << "the text's front was given back";
        size_t keep = size_t{32} << 10;
        EXPECT_EQ(std::memcmp(once + input.size() - keep, input.data() + input.size() - keep, keep), 0);
        sysmem_freeptr(once);
        object_free(plain);
        object_free(reader);
    }
}

TEST(JsonReader, DeepNestingStopsThePreScanForLaterObjects)
{
    // The top object holds, first, an object nested eleven deep, then a big
    // object: once the deep one was seen, later objects get the default.
    std::string nest = "\"n\":";
    for (int i = 0; i < 11; ++i)
        nest += "{\"x\":";
    nest += "1" + std::string(11, '}') + ",";
    for (const bool deep : {false, true}) {
        std::string text = "{" + std::string(deep ? nest : "") + "\"big\":" + big_object(1000, 300000) + "}";
        t_dictionary *d = dictionary_fromjson(text.c_str());
        ASSERT_NE(d, nullptr);
        t_object *big = nullptr;
        ASSERT_EQ(dictionary_getdictionary(d, sym("big"), &big), 0);
        EXPECT_EQ(slots_of(reinterpret_cast<t_dictionary *>(big)), deep ? 59 : 113);
        object_free(d);
    }
}

// ---- records kept compact ------------------------------------------------------------------

// The slot counts of every dictionary in the value, depth first.
std::string slots_in(const t_atom &a)
{
    if (a.a_type != A_OBJ || !a.a_w.w_obj)
        return "";
    t_object *o = a.a_w.w_obj;
    t_symbol *cls = object_classname(o);
    std::string out;
    if (cls == sym("dictionary")) {
        auto *d = reinterpret_cast<t_dictionary *>(o);
        out = std::to_string(slots_of(d)) + (d->d_locking ? "w" : "r") + "(";
        long n = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys_ordered(d, &n, &keys);
        for (long i = 0; i < n; ++i) {
            t_atom v;
            dictionary_getatom(d, keys[i], &v);
            out += slots_in(v);
        }
        dictionary_freekeys(d, n, keys);
        out += ")";
    } else if (cls == sym("atomarray")) {
        auto *array = reinterpret_cast<t_atomarray *>(o);
        out = "a" + std::to_string(array->flags) + "(";
        for (t_atom_long i = 0; i < array->ac; ++i)
            out += slots_in(array->av[i]);
        out += ")";
    } else if (cls == sym("string")) {
        out = "s" + std::to_string(reinterpret_cast<t_string *>(o)->s_capacity);
    }
    return out;
}

t_atomarray *array_at(t_dictionary *d, const char *key)
{
    t_object *array = nullptr;
    dictionary_getatomarray(d, sym(key), &array);
    return reinterpret_cast<t_atomarray *>(array);
}

t_dictionary *dictionary_at(t_dictionary *d, const char *key)
{
    t_object *inner = nullptr;
    dictionary_getdictionary(d, sym(key), &inner);
    return reinterpret_cast<t_dictionary *>(inner);
}

// A document whose box records hold every kind of value the reader gives.
std::string kept_document()
{
    const std::string elements[] = {
        // Integers at the edges of their codes, floats exact in single
        // precision and not, and the literals.
        R"({"box":{"a":0,"b":-1,"c":63,"d":64,"e":-65,"f":9223372036854775807,"g":-9223372036854775808,)"
        R"("h":0.0,"i":-0.0,"j":29.5,"k":0.1,"l":1e300,"m":5e-324,"n":true,"o":false,"p":null}})",
        // Strings: empty, escaped, a zero byte, UTF-8, the special texts.
        R"({"box":{"t":"","u":"a\"b\\c\n","v":"x\u0000y","w":"\u00e9\u6c34","x":";","y":",","z":"$1","q":"$2abc",)"
        R"("r":"$1x"}})",
        // Containers: empty, nested, a repeated key, and a subpatcher.
        R"({"box":{"e1":{},"e2":[],"n":[[1,[2,[3]]],{"k":[{"j":"s"}]}],"dup":1,"dup":"two","o":2},"patcher":)"
        R"({"boxes":[{"box":{"text":"inner"}}],"lines":[]}})",
        // Long strings, taken whole by the reader.
        "{\"box\":{\"text\":\"" + std::string(3000, 'L') + "\",\"more\":\"" + std::string(9000, 'M') + "\"}}",
        // A big object: its hash size comes from the pre-scan.
        "{\"box\":" + big_object(700, 20000) + "}",
        // Records whose own keys repeat, are none, or are many enough for
        // a hash size of their own.
        R"({"box":{"a":1},"k":2,"box":{"b":3}})",
        "{}",
        big_object(600, 100),
    };
    std::string text = "{\"boxes\":[{\"top\":1}],\"patcher\":{\"rect\":[0,0,1,1],\"boxes\":[";
    for (const std::string &e : elements)
        text += e + ",";
    text += "5,null,\"text\",[{\"x\":1}]],\"lines\":[{\"patchline\":{\"source\":[\"obj-1\",0],";
    text += "\"destination\":[\"obj-2\",1]}}],\"other\":[{\"a\":1}],\"pad\":\"" + std::string(300000, 'p') + "\"}}";
    return text;
}

TEST(JsonReader, KeptRecordsAreMadeAsTheParseWouldHaveMadeThem)
{
    const std::string text = kept_document();
    auto length = static_cast<t_atom_long>(text.size());
    t_jsonreader *x = jsonreader_new();
    t_atom plain, kept;
    ASSERT_EQ(jsonreader_parse_len(x, text.data(), length, &plain), 0);
    char *once = sysmem_newptr(length + 1);
    std::memcpy(once, text.c_str(), text.size() + 1);
    t_jsonrecords *records = nullptr;
    ASSERT_EQ(jsonreader_parse_len_once_keeping(x, once, length, &kept, &records), 0);
    sysmem_freeptr(once);
    ASSERT_NE(records, nullptr);
    auto *d = reinterpret_cast<t_dictionary *>(kept.a_w.w_obj);
    t_dictionary *patcher = dictionary_at(d, "patcher");
    // Only the elements that are dictionaries, of the top patcher's boxes
    // and lines, are kept; the rest is as the parse gave it.
    t_atomarray *boxes = array_at(patcher, "boxes");
    t_atomarray *lines = array_at(patcher, "lines");
    ASSERT_EQ(boxes->ac, 12);
    for (t_atom_long i = 0; i < 12; ++i)
        EXPECT_EQ(jsonrecords_holds(records, boxes->av + i), i < 8 ? 1 : 0) << i;
    EXPECT_EQ(jsonrecords_holds(records, lines->av), 1);
    EXPECT_EQ(describe(array_at(d, "boxes")->av[0]), "{top:1}");
    EXPECT_EQ(describe(array_at(patcher, "other")->av[0]), "{a:1}");
    // A record made, and made again, is the dictionary the parse made;
    // made for the last time it stands for nothing more.
    for (t_atomarray *array : {boxes, lines}) {
        for (t_atom_long i = 0; i < array->ac; ++i) {
            if (!jsonrecords_holds(records, array->av + i))
                continue;
            t_atom first, last;
            ASSERT_EQ(jsonrecords_make(records, array->av + i, 0, &first), 0);
            ASSERT_EQ(jsonrecords_make(records, array->av + i, 1, &last), 0);
            EXPECT_EQ(describe(first), describe(last));
            release(first);
            t_atom standin = array->av[i];
            array->av[i] = last;
            EXPECT_EQ(jsonrecords_holds(records, &standin), 0);
            EXPECT_EQ(jsonrecords_make(records, &standin, 1, &first), -1);
        }
    }
    EXPECT_EQ(describe(kept), describe(plain));
    EXPECT_EQ(slots_in(kept), slots_in(plain));
    EXPECT_NE(slots_in(plain).find("113r("), std::string::npos) << "the big record has its pre-scanned size";
    jsonrecords_free(records);
    release(kept);
    release(plain);
    object_free(x);
}

TEST(JsonReader, AParseThatKeepsNothingOrFailsGivesNoRecords)
{
    const std::string truncated = kept_document().substr(0, 200);
    const Case cases[] = {
        {"{\"patcher\":{\"boxes\":[1,[{\"box\":{}}]],\"lines\":{\"a\":{}}}}", "{patcher:{boxes:[1|[{box:{}}]]|lines:{a:{}}}}"},
        {"[{\"patcher\":{\"boxes\":[{\"box\":{}}]}}]", "[{patcher:{boxes:[{box:{}}]}}]"},
        {"{\"patcher\":{\"boxes\":[]}}", "{patcher:{boxes:[]}}"},
        {truncated, ""},
    };
    for (const Case &c : cases) {
        auto length = static_cast<t_atom_long>(c.text.size());
        char *once = sysmem_newptr(length + 1);
        std::memcpy(once, c.text.c_str(), c.text.size() + 1);
        t_jsonreader *x = jsonreader_new();
        // Set on entry whatever it held.
        int marker = 0;
        t_jsonrecords *records = reinterpret_cast<t_jsonrecords *>(&marker);
        t_atom out;
        atom_setlong(&out, 0);
        t_kiv_err err = jsonreader_parse_len_once_keeping(x, once, length, &out, &records);
        EXPECT_EQ(records, nullptr) << c.text;
        if (c.expected.empty()) {
            EXPECT_EQ(err, -1);
            t_jsonreader *plain = jsonreader_new();
            t_atom ignored;
            ASSERT_EQ(jsonreader_parse_len(plain, c.text.data(), length, &ignored), -1);
            char a[JSONREADER_ERRORSTRING_SIZE], b[JSONREADER_ERRORSTRING_SIZE];
            jsonreader_errorstring(plain, c.text.data(), a);
            jsonreader_errorstring(x, once, b);
            EXPECT_STREQ(b, a);
            object_free(plain);
        } else {
            ASSERT_EQ(err, 0) << c.text;
            EXPECT_EQ(describe(out), c.expected);
            release(out);
        }
        sysmem_freeptr(once);
        object_free(x);
    }
}

// A text cut or spoilt anywhere inside the records it would keep (where
// their values are written rather than made) fails with the plain parse's
// error text, or gives what the plain parse gives.
TEST(JsonReader, TextsBrokenInsideKeptRecordsFailAsAPlainParse)
{
    const std::string whole = "{\"patcher\":{\"boxes\":[{\"box\":{\"text\":\"+ 1\",\"rect\":[1.5,[2,{}],\";\"],"
                              "\"n\":{\"k\":{\"j\":[\"v\",null,true]},\"e\":[]}}}],\"lines\":[{\"patchline\":"
                              "{\"source\":[\"obj-1\",0]}}]}}";
    std::vector<std::string> texts;
    for (size_t n = 20; n < whole.size(); ++n)
        texts.push_back(whole.substr(0, n));
    for (size_t i = 20; i < whole.size(); ++i)
        for (char spoil : {'}', ']', ',', ':', '"', 'x'})
            texts.push_back(whole.substr(0, i) + spoil + whole.substr(i + 1));
    for (const std::string &text : texts) {
        auto length = static_cast<t_atom_long>(text.size());
        t_jsonreader *plain = jsonreader_new();
        t_atom expected;
        t_kiv_err want = jsonreader_parse_len(plain, text.data(), length, &expected);
        char *once = sysmem_newptr(length + 1);
        std::memcpy(once, text.c_str(), text.size() + 1);
        t_jsonreader *x = jsonreader_new();
        t_jsonrecords *records = nullptr;
        t_atom got;
        ASSERT_EQ(jsonreader_parse_len_once_keeping(x, once, length, &got, &records), want) << text;
        if (want != 0) {
            char a[JSONREADER_ERRORSTRING_SIZE], b[JSONREADER_ERRORSTRING_SIZE];
            jsonreader_errorstring(plain, text.data(), a);
            jsonreader_errorstring(x, once, b);
            EXPECT_STREQ(b, a);
            EXPECT_EQ(records, nullptr);
        } else {
            // Only what kept parses remain here: make its records in place.
            std::string made = describe(got);
            if (records && got.a_type == A_OBJ && object_classname(got.a_w.w_obj) == sym("dictionary")) {
                t_dictionary *patcher = dictionary_at(reinterpret_cast<t_dictionary *>(got.a_w.w_obj), "patcher");
                for (const char *key : {"boxes", "lines"}) {
                    t_atomarray *array = patcher ? array_at(patcher, key) : nullptr;
                    for (t_atom_long i = 0; array && i < array->ac; ++i) {
                        t_atom record;
                        if (jsonrecords_holds(records, array->av + i) &&
                            jsonrecords_make(records, array->av + i, 1, &record) == 0)
                            array->av[i] = record;
                    }
                }
                made = describe(got);
            }
            EXPECT_EQ(made, describe(expected)) << text;
            release(expected);
            release(got);
        }
        jsonrecords_free(records);
        sysmem_freeptr(once);
        object_free(x);
        object_free(plain);
    }
}

// Out of memory at each allocation of a parse that keeps records, and of
// the making of every record: a parse either fails whole or gives the
// document, and a record either is made whole or is not made at all.
TEST(JsonReader, KeptRecordsMeetEveryAllocationFailureCleanly)
{
    const std::string text = "{\"patcher\":{\"boxes\":[{\"box\":{\"text\":\"+ 1\",\"rect\":[1.5,2,3,4],\"n\":{\"k\":\"v\"}}},"
                             "{\"box\":{\"text\":\"" + std::string(2500, 'x') + "\"}}],\"lines\":[{\"patchline\":"
                             "{\"source\":[\"obj-1\",0]}}]}}";
    t_atom plain;
    t_jsonreader *reader = jsonreader_new();
    ASSERT_EQ(jsonreader_parse_len(reader, text.data(), static_cast<t_atom_long>(text.size()), &plain), 0);
    const std::string expected = describe(plain);
    release(plain);
    object_free(reader);
    // The run allocates nothing of its own: the checks come after it.
    t_atom out;
    bool parsed = false, whole = false, codes = true;
    std::string got;
    auto check = [&] {
        got = !parsed ? "" : whole ? describe(out) : "part";
        if (parsed)
            release(out);
        EXPECT_TRUE(codes);
        EXPECT_TRUE(got.empty() || got == "part" || got == expected) << got;
    };
    kivtest::each_allocation_failing(
        [&] {
            parsed = whole = false;
            t_jsonreader *x = jsonreader_new();
            auto length = static_cast<t_atom_long>(text.size());
            char *once = x ? sysmem_newptr(length + 1) : nullptr;
            t_jsonrecords *records = nullptr;
            if (once) {
                std::memcpy(once, text.c_str(), text.size() + 1);
                parsed = jsonreader_parse_len_once_keeping(x, once, length, &out, &records) == 0;
            }
            if (parsed) {
                whole = true;
                auto *patcher = dictionary_at(reinterpret_cast<t_dictionary *>(out.a_w.w_obj), "patcher");
                for (t_atomarray *array : {array_at(patcher, "boxes"), array_at(patcher, "lines")}) {
                    for (t_atom_long i = 0; i < array->ac; ++i) {
                        if (!jsonrecords_holds(records, array->av + i))
                            continue;
                        t_atom made;
                        t_kiv_err err = jsonrecords_make(records, array->av + i, 1, &made);
                        if (err == 0)
                            array->av[i] = made;
                        whole = whole && err == 0;
                        codes = codes && (err == 0 || err == -4);
                    }
                }
            }
            jsonrecords_free(records);
            sysmem_freeptr(once);
            object_free(x);
        },
        check);
    check();
    EXPECT_EQ(got, expected);
}

// Records kept after others were made for the last time, around a chunk
// given back: each is still made whole.
TEST(JsonReader, RecordsKeptAfterOthersWereMadeAreMadeWhole)
{
    const std::string texts[] = {"{\"big\":\"" + std::string(70000, 'b') + "\"}", "{\"a\":1}", "{\"c\":[2.5]}"};
    t_atom values[3];
    for (int i = 0; i < 3; ++i) {
        t_dictionary *d = dictionary_fromjson(texts[i].c_str());
        ASSERT_NE(d, nullptr);
        atom_setobj(values + i, d);
    }
    const std::string expected[] = {describe(values[0]), describe(values[1]), describe(values[2])};
    t_jsonrecords *r = jsonrecords_new();
    t_atom standins[3];
    // The first record fills a chunk of its own; the second begins the
    // next, given back once it is made while the first is still kept.
    ASSERT_EQ(jsonrecords_keep(r, values, standins), 1);
    ASSERT_EQ(jsonrecords_keep(r, values + 1, standins + 1), 1);
    t_atom made;
    ASSERT_EQ(jsonrecords_make(r, standins + 1, 1, &made), 0);
    EXPECT_EQ(describe(made), expected[1]);
    release(made);
    ASSERT_EQ(jsonrecords_keep(r, values + 2, standins + 2), 1);
    for (int i : {2, 0}) {
        ASSERT_EQ(jsonrecords_make(r, standins + i, 1, &made), 0);
        EXPECT_EQ(describe(made), expected[i]);
        release(made);
    }
    // Every record made for the last time: nothing more is kept.
    EXPECT_EQ(jsonrecords_keep(r, values, standins), 0);
    jsonrecords_free(r);
    for (t_atom &v : values)
        release(v);
}

}  // namespace
