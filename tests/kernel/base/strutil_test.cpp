// Text utilities: bounded copies, case, length-prefixed strings, quoting,
// brackets, type codes, database patterns, version texts and base64.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "tests/support/syslog_capture.h"

namespace {

// A buffer pre-filled with a marker so that bytes written past the end of a
// copy show.
struct Buffer {
    char bytes[64];
    // What bytes held when the constructor ended; untouchedFrom compares against it.
    char before[64];
    explicit Buffer(const char *start = "")
    {
        // The order matters: the marker fills the whole buffer, the start text with its terminator
        // goes over it, and the snapshot comes last. The start text must fit 64 bytes with its
        // terminator.
        std::memset(bytes, '#', sizeof bytes);
        std::strcpy(bytes, start);
        std::memcpy(before, bytes, sizeof bytes);
    }
    // True when nothing from index `from` on has changed.
    bool untouchedFrom(size_t from) const { return std::memcmp(bytes + from, before + from, sizeof bytes - from) == 0; }
};

// ---- Bounded copies and formats

TEST(StrutilCopy, StrncpyZero)
{
    struct Case {
        const char *src;
        long size;
        const char *expected;   // null: gives null and writes nothing
    };
    // The size counts the terminator: 4 leaves room for "hel", and 6 just holds "hello". Size 40
    // shows that the rest of the buffer is not padded with zeros, as strncpy would do. Zero and
    // negative sizes are refused.
    const Case cases[] = {
        {"hello", 4, "hel"}, {"hello", 6, "hello"}, {"hello", 40, "hello"},
        {"hello", 1, ""},    {"", 8, ""},           {"hello", 0, nullptr},
        {"hello", -3, nullptr},
    };
    for (const Case &c : cases) {
        // The preset text shows whether a refused call wrote anything, even a lone terminator.
        Buffer b("xyz");
        char *result = strncpy_zero(b.bytes, c.src, c.size);
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        if (!c.expected) {
            EXPECT_EQ(result, nullptr);
            EXPECT_STREQ(b.bytes, "xyz");
            continue;
        }
        EXPECT_EQ(result, b.bytes);
        EXPECT_STREQ(b.bytes, c.expected);
        EXPECT_TRUE(b.untouchedFrom(std::strlen(c.expected) + 1)) << "wrote past the terminator";
    }
    char dst[4];
    EXPECT_EQ(strncpy_zero(nullptr, "a", 4), nullptr);
    EXPECT_EQ(strncpy_zero(dst, nullptr, 4), nullptr);
}

TEST(StrutilCopy, StrncatZero)
{
    struct Case {
        const char *dst;
        const char *src;
        long size;
        const char *expected;   // null: gives null and writes nothing
    };
    // The size is that of the whole destination, not the room left in it. With "abc" in 5 bytes,
    // one more character fits before the terminator. At 4 the text already fills the destination,
    // which gives null instead of an empty append.
    const Case cases[] = {
        {"abc", "de", 5, "abcd"}, {"abc", "de", 6, "abcde"}, {"abc", "de", 40, "abcde"},
        {"", "xyz", 3, "xy"},     {"abc", "de", 4, nullptr}, {"abc", "de", 3, nullptr},
        {"abc", "de", 0, nullptr},
    };
    for (const Case &c : cases) {
        Buffer b(c.dst);
        char *result = strncat_zero(b.bytes, c.src, c.size);
        SCOPED_TRACE(std::string(c.dst) + " + " + c.src + " size " + std::to_string(c.size));
        EXPECT_EQ(result, c.expected ? b.bytes : nullptr);
        EXPECT_STREQ(b.bytes, c.expected ? c.expected : c.dst);
        if (c.size > 0) {
            EXPECT_TRUE(b.untouchedFrom(static_cast<size_t>(c.size))) << "wrote past the size";
        }
    }
}

TEST(StrutilCopy, StrncatZeroRefusesAnUnterminatedDestination)
{
    // No terminator within the 4 bytes, so the search for the end of the text must stop at the
    // size. The check uses memcmp because the array is not a C string.
    char dst[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(strncat_zero(dst, "x", 4), nullptr);
    EXPECT_EQ(std::memcmp(dst, "abcd", 4), 0);
}

// Turns its arguments into the va_list that vsnprintf_zero takes, so both functions can be tested
// with the same calls.
int vformat(char *dst, long size, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = vsnprintf_zero(dst, size, fmt, args);
    va_end(args);
    return result;
}

TEST(StrutilCopy, SnprintfZeroCutsAndGivesTheWholeLength)
{
    Buffer b;
    // The result is the length of the uncut text, 7 + 3 = 10, while only 4 characters and the
    // terminator are stored. A result equal to or above the size therefore means that the text was
    // cut.
    EXPECT_EQ(snprintf_zero(b.bytes, 5, "%s%d", "abcdefg", 123), 10);
    EXPECT_STREQ(b.bytes, "abcd");
    // Index 5 is the first byte past the given size and must still hold the marker.
    EXPECT_EQ(b.bytes[5], '#');

    Buffer v;
    EXPECT_EQ(vformat(v.bytes, 5, "%s%d", "abcdefg", 123), 10);
    EXPECT_STREQ(v.bytes, "abcd");

    Buffer untouched("keep");
    // Size 0 gives 0, unlike the standard snprintf, which would return the length 1 here.
    EXPECT_EQ(snprintf_zero(untouched.bytes, 0, "%s", "x"), 0);
    EXPECT_EQ(vformat(untouched.bytes, 0, "%s", "x"), 0);
    EXPECT_STREQ(untouched.bytes, "keep");
    EXPECT_EQ(snprintf_zero(nullptr, 8, "%s", "x"), 0);

    Buffer exact;
    // The boundary case: five digits need six bytes with the terminator, so a result equal to the
    // size already means a lost character.
    EXPECT_EQ(snprintf_zero(exact.bytes, 5, "%d", 12345), 5);
    EXPECT_STREQ(exact.bytes, "1234");
}

// ---- Case

TEST(StrutilCase, OnlyAsciiLettersChange)
{
    // '@' and '[' lie just outside A to Z, and '`' and '{' just outside a to z, so a range that is
    // off by one shows up here. The bytes from \xc3 on are two accented letters in UTF-8 and must
    // pass through unchanged.
    char text[] = "AbC-z09[`{@\xc3\x89\xc3\xa9";
    lower_string(text);
    EXPECT_STREQ(text, "abc-z09[`{@\xc3\x89\xc3\xa9");
    upper_string(text);
    EXPECT_STREQ(text, "ABC-Z09[`{@\xc3\x89\xc3\xa9");
    lower_string(nullptr);
    upper_string(nullptr);

    EXPECT_EQ(char_tolower('Q'), 'q');
    EXPECT_EQ(char_tolower('q'), 'q');
    EXPECT_EQ(char_toupper('q'), 'Q');
    EXPECT_EQ(char_toupper('['), '[');
    // As a signed char, 0xc9 is -55. A byte outside ASCII must come back with that value, not as
    // 201.
    EXPECT_EQ(char_tolower('\xc9'), static_cast<signed char>(0xc9));
    EXPECT_EQ(char_toupper('\xe9'), static_cast<signed char>(0xe9));
}

// ---- Length-prefixed strings

TEST(StrutilPstring, CopiesBothWays)
{
    // A length-prefixed string keeps its length in one byte, so 300 characters are cut to 255.
    // Character i goes to p[i + 1], which puts the 'L' at index 254, the last one that fits, into
    // p[255].
    std::string longtext(300, 'k');
    longtext[254] = 'L';
    unsigned char p[256];
    ctopcpy(p, longtext.c_str());
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[255], 'L');

    // 255 characters and a terminator take 256 bytes. The marker fill leaves no zero byte in the
    // array, so the terminator has to come from ptoccpy.
    char c[257];
    std::memset(c, '#', sizeof c);
    ptoccpy(c, p);
    EXPECT_EQ(std::string(c), longtext.substr(0, 255));

    unsigned char q[256];
    ctopcpy(q, "");
    EXPECT_EQ(q[0], 0);
    ctopcpy(q, "abc");
    unsigned char r[8];
    std::memset(r, '#', sizeof r);
    pstrcpy(q, r);   // source first
    // Four bytes are copied, the length and "abc", and the fifth keeps its marker because no
    // terminator is added. The literal is split because "a", "b" and "c" would otherwise be read
    // as more digits of the \x escape.
    EXPECT_EQ(std::memcmp(r, "\x03" "abc#", 5), 0);
}

// ---- Texts as memory blocks

TEST(StrutilBlocks, NewstrCopiesIntoABlock)
{
    char *copy = newstr("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    // Five characters and the terminator; the block has no spare bytes.
    EXPECT_EQ(sysmem_ptrsize(copy), 6u);
    freestring(copy);
    EXPECT_EQ(newstr(nullptr), nullptr);
    freestring(nullptr);
}

TEST(StrutilBlocks, NewstrWithoutMemoryGivesNull)
{
    kivtest::SyslogCapture log;
    // Fails the one allocation that newstr makes. It has to be set back to 0 afterwards, or the
    // setting could reach into later tests.
    sysmem_test_failnth(1);
    EXPECT_EQ(newstr("hello"), nullptr);
    sysmem_test_failnth(0);
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 6!\n"));
}

TEST(StrutilBlocks, FreestringRefusesATextThatIsNoBlock)
{
    kivtest::SyslogCapture log;
    // Zeroed, so that the bytes in front of the text are known and not leftover stack contents
    // that might pass for a block header.
    alignas(16) char storage[32] = {};
    char *text = storage + 16;   // the header the check reads lies in storage
    std::strcpy(text, "abc");
    freestring(text);
    // The address changes from run to run, so the expected line is built with the same %p format.
    char expected[64];
    std::snprintf(expected, sizeof expected, "sysmem_freeptr: trying to free bad ptr %p\n", static_cast<void *>(text));
    EXPECT_TRUE(log.contains(expected));
    EXPECT_STREQ(text, "abc");
}

// ---- Quoting and brackets

TEST(StrutilQuote, QuotestringQuotesOnlyTextsWithBlanks)
{
    struct Case {
        const char *text;
        const char *quoted;   // null: the same pointer comes back
    };
    // Blanks are spaces, tabs and newlines. A text with a quote at both ends comes back as it is,
    // but an opening quote alone does not count: "\"a b" gets a further pair around it. A lone
    // quote has no blank and is left alone.
    const Case cases[] = {
        {"a b", "\"a b\""},  {"a\tb", "\"a\tb\""}, {"line\n", "\"line\n\""}, {"ab", nullptr},
        {"", nullptr},        {"\"a b\"", nullptr}, {"\"a b", "\"\"a b\""},   {"\"", nullptr},
    };
    for (const Case &c : cases) {
        const char *result = quotestring(c.text);
        if (c.quoted) {
            EXPECT_STREQ(result, c.quoted) << c.text;
        } else {
            // Compares pointers, not characters: a text that needs no quotes must come back
            // without being copied.
            EXPECT_EQ(result, c.text) << c.text;
        }
    }
    EXPECT_EQ(quotestring(nullptr), nullptr);
}

TEST(StrutilQuote, QuotestringLongTexts)
{
    std::string text(3000, 'x');
    text[10] = ' ';
    const char *result = quotestring(text.c_str());
    ASSERT_NE(result, text.c_str());
    // 2,045 characters and two quotes make 2,047, the length checked below.
    EXPECT_EQ(std::string(result), "\"" + text.substr(0, 2045) + "\"");
    // Its own buffer comes back unchanged.
    EXPECT_EQ(quotestring(result), result);
    EXPECT_EQ(std::strlen(result), 2047u);

    // A blank past the first 2,045 bytes is not looked for.
    std::string late(3000, 'y');
    // Index 2045 is the 2,046th byte, the first one not looked at. Index 2044 is the last one that
    // still leads to quoting.
    late[2045] = ' ';
    EXPECT_EQ(quotestring(late.c_str()), late.c_str());
    late[2044] = ' ';
    EXPECT_NE(quotestring(late.c_str()), late.c_str());
}

TEST(StrutilQuote, QuotestringCopy)
{
    struct Case {
        const char *src;
        long escaped;
        const char *expected;
    };
    // With escaping, a text with a blank gets an inner pair of backslashed quotes inside the outer
    // pair, so "a b" grows from 3 to 9 characters. A text without blanks gets only the plain outer
    // pair when escaping is on, and none when it is off.
    const Case cases[] = {
        {"a b", 1, "\"\\\"a b\\\"\""},
        {"a b", 0, "\"a b\""},
        {"ab", 1, "\"ab\""},
        {"ab", 0, "ab"},
        {"", 1, "\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + (c.escaped ? " escaped" : ""));
        // The smallest size that works, terminator included: 10 for the escaped "a b". Each case
        // is tried with exactly this size and with one byte less.
        long fits = static_cast<long>(std::strlen(c.expected)) + 1;
        Buffer b;
        EXPECT_EQ(quotestring_copy(c.src, b.bytes, fits, c.escaped), 0);
        EXPECT_STREQ(b.bytes, c.expected);
        EXPECT_TRUE(b.untouchedFrom(static_cast<size_t>(fits)));
        // One byte short: nothing half-quoted, nothing past the size.
        Buffer s("old");
        // Too small a size gives -1 and empties the destination, so the "old" must be gone.
        EXPECT_EQ(quotestring_copy(c.src, s.bytes, fits - 1, c.escaped), -1);
        EXPECT_STREQ(s.bytes, "");
        EXPECT_TRUE(s.untouchedFrom(static_cast<size_t>(fits - 1)));
    }
    char dst[8];
    // Null pointers and a size of 0 give -2, which keeps bad arguments apart from a destination
    // that is too small.
    EXPECT_EQ(quotestring_copy(nullptr, dst, 8, 0), -2);
    EXPECT_EQ(quotestring_copy("a", nullptr, 8, 0), -2);
    EXPECT_EQ(quotestring_copy("a", dst, 0, 0), -2);
}

TEST(StrutilQuote, Debracket)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    // Brackets go only when the text starts with one, and nested pairs go as well: "[[x]]" becomes
    // "x". What lies between the outer pair is not matched up, so "[x] [y]" gives "x] [y". A lone
    // "[" ends up empty, while "x]" stays whole.
    const Case cases[] = {
        {"[1 2 3]", "1 2 3"}, {"[[x]]", "x"}, {"[[a b]]", "a b"}, {"x]", "x]"}, {"[x] [y]", "x] [y"},
        {"[", ""},             {"[]", ""},     {"[[]", ""},         {"", ""},     {"a[b]", "a[b]"},
    };
    for (const Case &c : cases) {
        // The text is changed in place, so each case needs a writable copy and not the literal
        // itself.
        Buffer b(c.text);
        debracket(b.bytes);
        EXPECT_STREQ(b.bytes, c.expected) << c.text;
    }
    debracket(nullptr);
}

// ---- Other functions

TEST(StrutilOther, OSTypeString)
{
    // The highest byte comes first: 0x54, 0x45, 0x58, 0x54 read "TEXT". A trailing blank (0x20) is
    // kept, but zero bytes end the text, so 0x41420000 gives just "AB".
    EXPECT_STREQ(OSTypeString(0x54455854u), "TEXT");
    EXPECT_STREQ(OSTypeString(0x4b495620u), "KIV ");
    EXPECT_STREQ(OSTypeString(0x41420000u), "AB");
}

TEST(StrutilOther, SqlstringEscape)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {{"50%_off", "50[%][_]off"}, {"", ""}, {"plain", "plain"}, {"%%__", "[%][%][_][_]"}};
    for (const Case &c : cases) {
        char *escaped = sqlstring_escape(c.text);
        ASSERT_NE(escaped, nullptr) << c.text;
        EXPECT_STREQ(escaped, c.expected);
        // The block is sized for the worst case, in which each character grows to three. "%%__"
        // fills its 13 bytes, while "plain" uses 6 of 16. The caller owns the block and releases
        // it with sysmem_freeptr.
        EXPECT_EQ(sysmem_ptrsize(escaped), 3 * std::strlen(c.text) + 1);
        sysmem_freeptr(escaped);
    }
    EXPECT_EQ(sqlstring_escape(nullptr), nullptr);
    sysmem_test_failnth(1);
    EXPECT_EQ(sqlstring_escape("a_b"), nullptr);
    sysmem_test_failnth(0);
}

TEST(StrutilOther, Versioncmp)
{
    struct Case {
        const char *a;
        const char *b;
        long expected;
    };
    // The sign is the reverse of semver_compare: 1 means that b is newer than a, as with 1.10.0
    // against 1.2.0. A 0 does not prove that they are equal, since null or a text that does not
    // parse gives 0 too. Moving to another pre-release series gives -1 even when the numbers are
    // higher, as from 1.0.0-alpha.1 to 2.0.0-beta.1.
    const Case cases[] = {
        {"1.2.0", "1.10.0", 1},
        {"2.0.0", "1.9.9", -1},
        {"1.0.0", "garbage", 0},
        {"garbage", "1.0.0", 0},
        {"1.0.0", "1.0.0", 0},
        {"1.0.0+a", "1.0.0+b", 0},
        {"1.0.0-beta.1", "1.0.0-beta.2", 1},
        {"1.0.0-beta.2", "1.0.0", 1},
        {"1.0.0", "1.0.0-beta.2", -1},
        {"1.0.0-rc", "1.0.0-rc.1", 1},
        // b's pre-release is of another series than a's: no update offered.
        {"1.0.0-alpha.1", "1.0.0-beta.1", -1},
        {"1.0.0-alpha.1", "2.0.0-beta.1", -1},
        {"1 0", "1.0", 0},
        {nullptr, "1.0.0", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(versioncmp(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " against " << c.b;
}

TEST(StrutilOther, Versioncanparse)
{
    struct Case {
        const char *text;
        long expected;
    };
    // Two numbers are enough, but a leading letter, a letter in place of a number or a trailing
    // blank makes the text unusable.
    const Case cases[] = {{"1.2.3", 1}, {"1.2.3-rc.1+b", 1}, {"1.2", 1},  {"1.x", 0},
                          {"v1.2", 0},  {"1.2.3 ", 0},        {nullptr, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(versioncanparse(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// ---- Base64

std::string encode(const std::string &data, long linebreaks)
{
    char *text = nullptr;
    t_ptr_size size = 0;
    EXPECT_EQ(b64_doencode(data.data(), data.size(), &text, &size, linebreaks), 0);
    if (!text)
        return "<null>";
    // The reported size includes the terminator, so callers must not take it for the text length.
    EXPECT_EQ(size, std::strlen(text) + 1);
    std::string result(text);
    sysmem_freeptr(text);
    return result;
}

// The decoded bytes, or "<err N>" for a failure (which must leave a null
// result and a length of 0).
std::string decode(const std::string &text, long linebreaks)
{
    char *out = nullptr;
    // Starts at a value that is not 0, so a failure that forgets to reset the length is noticed.
    t_ptr_size length = 99;
    t_kiv_err err = b64_dounencode(text.data(), text.size(), &out, &length, linebreaks);
    if (err) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
        return "<err " + std::to_string(err) + ">";
    }
    EXPECT_NE(out, nullptr);
    // Built from the length because decoded data may hold zero bytes, as "//4A" does in its third
    // byte.
    std::string result(out, length);
    sysmem_freeptr(out);
    return result;
}

TEST(StrutilBase64, StandardVectorsBothWays)
{
    struct Case {
        std::string data;
        const char *text;
    };
    // The first six cases go through the three endings: one byte left over gives "==", two give
    // "=", none gives no padding. In the last, ff fe 00 splits into the 6-bit values 63, 63, 56
    // and 0, which are '/', '/', '4' and 'A'.
    const Case cases[] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                          {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const Case &c : cases) {
        EXPECT_EQ(encode(c.data, 0), c.text);
        EXPECT_EQ(decode(c.text, 0), c.data);
        // A text without line breaks must also decode when they are allowed.
        EXPECT_EQ(decode(c.text, 1), c.data);
    }
    // Empty data still gives an allocated empty text, since a null one would read "<null>". With
    // line breaks on, no newline is added either.
    EXPECT_EQ(encode("", 0), "");
    EXPECT_EQ(encode("", 1), "");
}

TEST(StrutilBase64, NonlEntryPoints)
{
    char *text = nullptr;
    t_ptr_size size = 0;
    ASSERT_EQ(b64_encode_nonl("foobar", 6, &text, &size), 0);
    EXPECT_STREQ(text, "Zm9vYmFy");
    EXPECT_EQ(size, 9u);
    // The terminator counted in the size ends the text for the decoder.
    char *data = nullptr;
    t_ptr_size length = 0;
    ASSERT_EQ(b64_unencode_nonl(text, size, &data, &length), 0);
    EXPECT_EQ(std::string(data, length), "foobar");
    // The block is as large as the 9 bytes of input, although only 6 bytes were decoded. Only the
    // length tells how many bytes count.
    EXPECT_EQ(sysmem_ptrsize(data), size);
    sysmem_freeptr(data);
    sysmem_freeptr(text);
}

TEST(StrutilBase64, LineBreaksEveryLineOfSixtyFour)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    struct Case {
        size_t bytes;
        std::vector<size_t> lines;   // characters per line
    };
    // Three bytes make four characters, so 48 bytes fill a line of 64 exactly and must not start
    // an empty second one. 256 bytes take 86 groups, or 344 characters: five full lines and 24
    // more.
    const Case cases[] = {{48, {64}}, {49, {64, 4}}, {96, {64, 64}}, {256, {64, 64, 64, 64, 64, 24}}};
    for (const Case &c : cases) {
        std::string data = all.substr(0, c.bytes);
        std::string text = encode(data, 1);
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        std::vector<size_t> lines;
        // Collects only lines closed by a newline. Characters after the last newline would be
        // missed here, which is why the last character is checked as well.
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(nl - at);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(encode(data, 0).find('\n'), std::string::npos);
        EXPECT_EQ(decode(text, 1), data);
        EXPECT_EQ(decode(encode(data, 0), 0), data);
    }
    EXPECT_EQ(decode("Zm9v\r\nYmFy\n", 1), "foobar");
    // Without the line break option, a newline is a foreign character like any other and fails the
    // whole text.
    EXPECT_EQ(decode("Zm9v\nYmFy", 0), "<err -1>");
}

TEST(StrutilBase64, MalformedTextIsRefused)
{
    // Missing or surplus padding, padding at the front, data after padding, and characters outside
    // the alphabet. The last text uses '-' and '_' from the URL-safe variant, which is not
    // accepted.
    const char *cases[] = {"Zg=",  "Zm9",      "Z===",      "=Zg=",     "Zg==Zg==", "Zg=a",
                           "Zm9v!", "Zm 9v",   "Zm9v\xc3\xa9", "Zm9v-_Ab"};
    for (const char *text : cases)
        EXPECT_EQ(decode(text, 0), "<err -1>") << text;
    EXPECT_EQ(decode("Zg= =", 1), "f");   // blanks are skipped with line breaks
    // Padding ends the data even with line breaks on, so a second encoded text on the next line is
    // refused and not appended.
    EXPECT_EQ(decode("Zg==\nZg==", 1), "<err -1>");
}

TEST(StrutilBase64, EmptyTextAndNoMemory)
{
    // A non-null start value shows that the call itself sets the result to null.
    char *out = reinterpret_cast<char *>(1);
    t_ptr_size length = 5;
    // A text of length 0 gives -4, the same code as running out of memory, so a caller can't tell
    // the two apart by the code.
    EXPECT_EQ(b64_unencode_nonl("Zg==", 0, &out, &length), -4);
    EXPECT_EQ(out, nullptr);

    sysmem_test_failnth(1);
    EXPECT_EQ(b64_unencode_nonl("Zg==", 4, &out, &length), -4);
    EXPECT_EQ(out, nullptr);

    char *text = reinterpret_cast<char *>(1);
    t_ptr_size size = 5;
    // Set afresh, so that the first allocation of the encoder fails, whatever the decoder above
    // used up.
    sysmem_test_failnth(1);
    EXPECT_EQ(b64_encode_nonl("f", 1, &text, &size), -4);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(size, 0u);
    sysmem_test_failnth(0);

    // Null arguments give -2. The failure is switched off before these calls, so the code can't
    // come from a lack of memory.
    EXPECT_EQ(b64_encode_nonl(nullptr, 3, &text, &size), -2);
    EXPECT_EQ(b64_encode_nonl("f", 1, nullptr, &size), -2);
    EXPECT_EQ(b64_unencode_nonl(nullptr, 4, &out, &length), -2);
}

}  // namespace
