// Character sets: the converter between the eight encodings and its exact
// errors, the Mac OS Roman conversions, UTF-8 counting, stepping and
// checking, the encoding guess, URL encoding, and UTF-8 <-> UTF-16 with
// composed normalisation.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/charset_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kiv/charset.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"

using kivtest::ConsoleSink;

namespace {

// Runs the character set functions on small inputs and compares converted bytes, lengths, result
// codes and console text exactly. Every test runs between a charset_init in SetUp and a
// charset_test_reset in TearDown, so none builds on the state of another. Results come back
// through out pointers as blocks that the test itself frees with sysmem_freeptr. A ConsoleSink
// placed before a call collects what is posted, which lets a test tell a reported failure from a
// quiet one. Symbols are compared by pointer, since gensym gives one symbol for one text.
const char kBadCharset[] = "charset: could not create new converter (bad or no character set supplied)";
const char kConvertError[] = "charset: error -1 converting character encodings";

class CharsetTest : public testing::Test {
protected:
    void SetUp() override { charset_init(); }
    void TearDown() override
    {
        // Zero switches the planned allocation failure off. ConformPlatformString ends with one
        // still set, so without this line it could strike in the next test.
        sysmem_test_failnth(0);
        charset_test_reset();
    }

    // charset_convert as a byte string; "" with the result code when it
    // fails.
    static std::string convert(const char *src, const std::string &in, const char *dst, long *result = nullptr)
    {
        char *out = nullptr;
        long outlen = 0;
        long r = charset_convert(gensym(src), in.data(), static_cast<long>(in.size()), gensym(dst), &out, &outlen);
        if (result)
            *result = r;
        // A failed call hands over no block, so nothing is freed here. The empty string alone does
        // not say why; a caller that needs the code passes result.
        if (r != 0)
            return "";
        // The length is given because UTF-16 text holds zero bytes: built from the pointer alone,
        // 68 00 69 00 would end after "h".
        std::string bytes(out, static_cast<size_t>(outlen));
        sysmem_freeptr(out);
        return bytes;
    }

    static std::u16string units(const uint16_t *u, long count)
    {
        // Both types are 16 bits wide, so the units can be compared with u"" literals. The count
        // is in units, so a character beyond U+FFFF takes two.
        return std::u16string(reinterpret_cast<const char16_t *>(u), static_cast<size_t>(count));
    }
};

// ---- The converter

TEST_F(CharsetTest, ConvertsBetweenAllEightEncodings)
{
    // One text that every encoding can carry, in each encoding's bytes.
    const std::string text = "Kiv 8!";
    // Each ASCII character becomes one unit with a zero half: 'K' is 00 4B in big-endian order and
    // 4B 00 in little-endian.
    std::string utf16be, utf16le;
    for (char c : text) {
        utf16be += std::string(1, '\0') + c;
        utf16le += std::string(1, c) + '\0';
    }
    struct Form {
        const char *name;
        std::string bytes;
    };
    // Nine names stand for eight encodings: "utf-16" and "utf-16be" share their bytes, which fixes
    // plain "utf-16" as big-endian without a byte order mark.
    const Form forms[] = {
        {"utf-8", text},          {"utf-16", utf16be},     {"utf-16be", utf16be},
        {"utf-16le", utf16le},    {"iso-8859-1", text},    {"us-ascii", text},
        {"macroman", text},       {"ms-ansi", text},       {"shift_jis", text},
    };
    for (const Form &from : forms) {
        for (const Form &to : forms) {
            long result = -9;
            // A terminator byte is added unless the last byte is one already.
            std::string expected = to.bytes.back() ? to.bytes + '\0' : to.bytes;
            // All 81 pairs are tried, an encoding to itself included. Six characters make 12 bytes
            // of UTF-16: the big-endian form ends in '!' and grows to 13 bytes, while the
            // little-endian form ends in a zero and stays at 12.
            EXPECT_EQ(convert(from.name, from.bytes, to.name, &result), expected)
                << from.name << " -> " << to.name;
            EXPECT_EQ(result, 0) << from.name << " -> " << to.name;
        }
    }
}

TEST_F(CharsetTest, EachEncodingHasItsOwnBytes)
{
    struct Case {
        const char *dst;
        const char *utf8;
        std::string expected;  // without the added terminator
    };
    // Expected texts with zero bytes carry an explicit length, as a plain literal would stop at
    // the first zero. U+1F600 becomes the surrogates D83D DE00, whose last byte is already zero.
    const Case cases[] = {
        {"macroman", "\xc3\xa9", "\x8e"},
        {"iso-8859-1", "\xc3\xa9", "\xe9"},
        {"ms-ansi", "\xe2\x82\xac", "\x80"},
        {"shift_jis", "\xe6\x97\xa5\xe6\x9c\xac", "\x93\xfa\x96\x7b"},
        {"utf-16", "\xc3\xa9", std::string("\0\xe9", 2)},
        {"utf-16be", "\xf0\x9f\x98\x80", std::string("\xd8\x3d\xde\0", 4)},
        {"utf-16le", "\xc3\xa9", std::string("\xe9\0", 2)},
    };
    for (const Case &c : cases) {
        std::string out = convert("utf-8", c.utf8, c.dst);
        ASSERT_FALSE(out.empty()) << c.dst;
        // The terminator is added only when the last byte is not already 0.
        std::string expected = c.expected.back() ? c.expected + '\0' : c.expected;
        EXPECT_EQ(out, expected) << c.dst;
        // The way back starts from the bare expected bytes, not from out. With the added zero, 00
        // E9 would be 00 E9 00, which ends in half a UTF-16 unit and would not convert.
        EXPECT_EQ(convert(c.dst, c.expected, "utf-8"), std::string(c.utf8) + '\0') << c.dst;
    }
}

TEST_F(CharsetTest, TerminatorIsAddedOnlyWhenMissing)
{
    char *out = nullptr;
    long outlen = 0;
    ASSERT_EQ(charset_convert(gensym("utf-8"), "hi", 2, gensym("macroman"), &out, &outlen), 0);
    // The length counts the added zero: two converted bytes and one terminator. The block is
    // exactly that large.
    EXPECT_EQ(outlen, 3);
    EXPECT_EQ(std::string(out, 3), std::string("hi\0", 3));
    EXPECT_EQ(sysmem_ptrsize(out), 3u);
    sysmem_freeptr(out);

    ASSERT_EQ(charset_convert(gensym("utf-8"), "hi", 2, gensym("utf-16le"), &out, &outlen), 0);
    // The last byte of 68 00 69 00 is the high half of 'i', yet it counts as the terminator. No
    // zero unit follows the text, so its end is known from outlen.
    EXPECT_EQ(outlen, 4);
    EXPECT_EQ(std::string(out, 4), std::string("h\0i\0", 4));
    sysmem_freeptr(out);

    // The converter method itself adds nothing: exactly the converted bytes.
    t_object *x = charset_converter_new(gensym("utf-8"), gensym("macroman"));
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(charset_converter_convert(x, "hi", 2, &out, &outlen), 0);
    EXPECT_EQ(outlen, 2);
    EXPECT_EQ(sysmem_ptrsize(out), 2u);
    sysmem_freeptr(out);
    // Length 3 takes in the literal's own zero, which is converted like any other character. A
    // caller of the method who wants a terminator has to include it in the length.
    ASSERT_EQ(charset_converter_convert(x, "hi", 3, &out, &outlen), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outlen)), std::string("hi\0", 3));
    sysmem_freeptr(out);
    object_free(x);
}

TEST_F(CharsetTest, BadNamesAreRefusedWithTheExactError)
{
    // Names must match exactly, case included. "UTF-8" is refused here although a finished
    // converter stores that very spelling in its src or dst field.
    const char *names[] = {"binary", "UTF-8", "latin-1", "utf8", "MACROMAN", ""};
    for (const char *name : names) {
        ConsoleSink sink;
        EXPECT_EQ(charset_converter_new(gensym(name), gensym("utf-8")), nullptr) << name;
        EXPECT_EQ(charset_converter_new(gensym("utf-8"), gensym(name)), nullptr) << name;
        // One message for the bad source and one for the bad destination. The sink is new in each
        // round, so messages do not add up over the names.
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{kBadCharset, kBadCharset})) << name;
    }
    ConsoleSink sink;
    // A null name is reported when a converter is made directly, while charset_convert turns a
    // null symbol down without a message, as the next test shows.
    EXPECT_EQ(charset_converter_new(nullptr, gensym("utf-8")), nullptr);
    char *out = reinterpret_cast<char *>(1);
    long outlen = 7;
    // Both names are non-null here, so the call gets as far as making the converter. It passes on
    // that failure as -1, and the one message comes from there.
    EXPECT_EQ(charset_convert(gensym("utf-8"), "a", 1, gensym("binary"), &out, &outlen), -1);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{kBadCharset, kBadCharset}));
}

TEST_F(CharsetTest, NullAndEmptyArgumentsGiveMinusOneQuietly)
{
    // One sink covers the whole test, so the single check at the end proves that none of these
    // calls posted anything.
    ConsoleSink sink;
    char *out = nullptr;
    long outlen = 0;
    t_symbol *u8 = gensym("utf-8");
    t_symbol *u16 = gensym("utf-16le");
    EXPECT_EQ(charset_convert(nullptr, "a", 1, u16, &out, &outlen), -1);
    EXPECT_EQ(charset_convert(u8, "a", 1, nullptr, &out, &outlen), -1);
    EXPECT_EQ(charset_convert(u8, nullptr, 1, u16, &out, &outlen), -1);
    EXPECT_EQ(charset_convert(u8, "a", 1, u16, nullptr, &outlen), -1);
    // A length of zero is an error, not an empty result. A caller with empty text has to handle it
    // before calling.
    EXPECT_EQ(charset_convert(u8, "a", 0, u16, &out, &outlen), -1);
    EXPECT_EQ(charset_convert(u8, "a", 1, u16, &out, nullptr), -1);
    t_object *x = charset_converter_new(u8, u16);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(charset_converter_convert(x, "a", 0, &out, &outlen), -1);
    EXPECT_EQ(charset_converter_convert(x, "a", -3, &out, &outlen), -1);
    EXPECT_EQ(charset_converter_convert(nullptr, "a", 1, &out, &outlen), -1);
    // None of the failed calls has written to out, so a caller that starts with null can still
    // tell that there is nothing to free.
    EXPECT_EQ(out, nullptr);
    object_free(x);
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(CharsetTest, TextThatDoesNotConvertIsReported)
{
    struct Case {
        const char *src;
        std::string in;
        const char *dst;
    };
    // The literal "a\xff" "b" is split because a hex escape takes in every hex digit that follows,
    // and 'b' is one.
    const Case cases[] = {
        {"utf-8", "caf\xc3\xa9", "us-ascii"},        // no form in the destination
        {"utf-8", "a\xff" "b", "utf-16le"},          // invalid input
        {"utf-8", "ab\xe2\x82", "utf-16be"},         // ends inside a sequence
        {"utf-8", "\xe6\x97\xa5", "macroman"},       // no form in Mac Roman
        {"utf-16le", std::string("a", 1), "utf-8"},  // half a unit
    };
    for (const Case &c : cases) {
        ConsoleSink sink;
        long result = 0;
        EXPECT_EQ(convert(c.src, c.in, c.dst, &result), "");
        EXPECT_EQ(result, -1) << c.in;
        // Each failure posts the same text exactly once, whether the input was invalid, cut short
        // or without a form in the destination.
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{kConvertError})) << c.in;
    }
    // A converter that failed once still works.
    t_object *x = charset_converter_new(gensym("utf-8"), gensym("utf-16le"));
    char *out = nullptr;
    long outlen = 0;
    ConsoleSink sink;
    // This stops inside a three-byte sequence. If the converter kept that half-read state, the
    // next call would begin in the wrong place and fail on good text.
    EXPECT_EQ(charset_converter_convert(x, "\xe2\x82", 2, &out, &outlen), -1);
    ASSERT_EQ(charset_converter_convert(x, "\xe2\x82\xac", 3, &out, &outlen), 0);
    // U+20AC in little-endian order is AC 20. The method adds no terminator, so these two bytes
    // are the whole result.
    EXPECT_EQ(std::string(out, static_cast<size_t>(outlen)), "\xac\x20");
    sysmem_freeptr(out);
    object_free(x);
}

TEST_F(CharsetTest, MemoryFailuresAreReportedAndLeakNothing)
{
    t_object *x = charset_converter_new(gensym("utf-8"), gensym("macroman"));
    ASSERT_NE(x, nullptr);
    char *out = nullptr;
    long outlen = 0;
    struct Case {
        // Which allocation fails, counted from the call that sets it: the first is the temporary
        // block, the second the output block, as the two messages show.
        int failing;
        const char *text;
    };
    const Case cases[] = {
        {1, "charset: memory error allocating temporary character buffer"},
        {2, "charset: memory error allocating output character buffer"},
    };
    for (const Case &c : cases) {
        ConsoleSink sink;
        // Set only now, with the converter already made, so that the count begins with the
        // conversion's own allocations.
        sysmem_test_failnth(c.failing);
        // Memory failures give -4, which keeps them apart from the -1 of bad arguments and bad
        // text.
        EXPECT_EQ(charset_converter_convert(x, "abc", 3, &out, &outlen), -4);
        sysmem_test_failnth(0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{c.text}));
    }
    object_free(x);

    // Nothing at all of the temporary block for a length it cannot hold.
    x = charset_converter_new(gensym("utf-8"), gensym("macroman"));
    ConsoleSink sink;
    // The length is far larger than the four bytes behind "abc", so the refusal has to come before
    // the text is read.
    EXPECT_EQ(charset_converter_convert(x, "abc", LONG_MAX / 2, &out, &outlen), -4);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{cases[0].text}));
    object_free(x);
}

TEST_F(CharsetTest, ConverterClassIsFoundByNameAndCalledDirectly)
{
    t_kivclass *c = class_findbyname(gensym("nobox"), gensym("charset_converter"));
    ASSERT_NE(c, nullptr);
    t_object *x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("charset_converter"),
                                                     gensym("iso-8859-1"), gensym("utf-8")));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), c);
    auto *conv = reinterpret_cast<t_charset_converter *>(x);
    // The converter stores its own upper-case name for the encoding, not the text of the symbol it
    // was given.
    EXPECT_STREQ(conv->src, "ISO-8859-1");
    EXPECT_STREQ(conv->dst, "UTF-8");
    char *out = nullptr;
    long outlen = 0;
    // The length travels as a pointer so that each argument has the width the message call
    // expects. The result comes back as a pointer too and is cast to an integer.
    auto r = reinterpret_cast<t_ptr_int>(object_method(x, gensym("convert"), const_cast<char *>("\xe9"),
                                                       reinterpret_cast<void *>(1), &out, &outlen));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outlen)), "\xc3\xa9");
    sysmem_freeptr(out);
    object_free(x);
    charset_init();  // again: nothing changes
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("charset_converter")), c);
}

// ---- Mac OS Roman

TEST_F(CharsetTest, MacRomanConversionsShareOneConverterEach)
{
    long len = 0;
    // With -1 the text runs up to and including its terminator, so the result is four characters
    // and a zero. The call with length 5 below gives the four characters alone.
    char *roman = charset_utf8tomacroman("caf\xc3\xa9", -1, &len);
    ASSERT_NE(roman, nullptr);
    EXPECT_EQ(std::string(roman, static_cast<size_t>(len)), std::string("caf\x8e\0", 5));
    sysmem_freeptr(roman);
    roman = charset_utf8tomacroman("caf\xc3\xa9", 5, &len);
    ASSERT_NE(roman, nullptr);
    EXPECT_EQ(std::string(roman, static_cast<size_t>(len)), "caf\x8e");
    sysmem_freeptr(roman);
    {
        ConsoleSink sink;
        EXPECT_EQ(charset_utf8tomacroman("\xe6\x97\xa5", -1, &len), nullptr);
        // A failed conversion sets the length to 0, so the 4 left by the call before does not
        // survive.
        EXPECT_EQ(len, 0);
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{kConvertError}));
    }
    EXPECT_EQ(charset_utf8tomacroman(nullptr, -1, &len), nullptr);

    t_symbol *ascii = gensym("plain");
    // Plain ASCII reads the same in both encodings, so the very same symbol comes back.
    EXPECT_EQ(charset_macromantoutf8_sym(ascii), ascii);
    EXPECT_EQ(charset_macromantoutf8_sym(gensym("caf\x8e \xa5")), gensym("caf\xc3\xa9 \xe2\x80\xa2"));
    EXPECT_EQ(charset_macromantoutf8_sym(nullptr), nullptr);
}

TEST_F(CharsetTest, MacRomanSymbolStaysWhenNoConverterCanBeMade)
{
    // Before start-up has made the encodings there is no converter.
    charset_test_reset();
    t_symbol *saved = ps_macroman;
    // With this pointer null, making the converter is given no name, which leads to the bad
    // charset message. The pointer belongs to the whole program, so it must be put back.
    ps_macroman = nullptr;
    t_symbol *s = gensym("caf\x8e");
    {
        ConsoleSink sink;
        EXPECT_EQ(charset_macromantoutf8_sym(s), s);
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{kBadCharset}));
    }
    ps_macroman = saved;
    // The failed attempt is not remembered: once the name is back, the same symbol converts.
    EXPECT_EQ(charset_macromantoutf8_sym(s), gensym("caf\xc3\xa9"));
}

// ---- Counting and stepping

TEST_F(CharsetTest, CountsCharactersByLeadByte)
{
    struct Case {
        const char *text;
        long chars;
        long bytes;
    };
    // A lead byte sets how many bytes its character claims. In "a\xe2\x82" the E2 claims three,
    // but only two come before the terminator, so the text counts as two characters in three
    // bytes.
    const Case cases[] = {
        {"h\xc3\xa9llo", 5, 6},
        {"\xe0\xa4\x85", 1, 3},
        {"\xf0\x9f\x98\x80", 1, 4},
        {"", 0, 0},
        {"\xbf\xc0\xc1\xf5\xff", 5, 5},  // bytes that begin nothing count alone
        {"a\xe2\x82", 2, 3},            // a cut sequence stops at the terminator
        {"\xf0\x9f", 1, 2},
    };
    for (const Case &c : cases) {
        // Starts at -1 so that a count of 0 for the empty text must have been written by the call.
        long bytes = -1;
        EXPECT_EQ(charset_utf8_count(c.text, &bytes), c.chars) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
    EXPECT_EQ(charset_utf8_count("abc", nullptr), 3);
    long bytes = -1;
    EXPECT_EQ(charset_utf8_count(nullptr, &bytes), 0);
    EXPECT_EQ(bytes, 0);
}

TEST_F(CharsetTest, StepsForwardAndBackByCharacters)
{
    char text[] = "h\xc3\xa9llo";
    long offset = 0;
    // Two characters are 'h' with one byte and é with two, so the step ends at byte 3.
    EXPECT_EQ(charset_utf8_offset(text, 2, &offset), text + 3);
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(charset_utf8_offset(text, 99, &offset), text + 6);  // stops at the terminator
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(charset_utf8_offset(text, 0, &offset), text);
    EXPECT_EQ(offset, 0);

    char he[] = "h\xc3\xa9";
    // The offset is measured from the pointer passed in, not from the start of the string, so a
    // step back is negative: é takes two bytes, which gives -2.
    EXPECT_EQ(charset_utf8_offset(he + 3, -1, &offset), he + 1);
    EXPECT_EQ(offset, -2);
    char emoji[] = "a\xf0\x9f\x98\x80z";
    // Back over 'z', the emoji and 'a' is 1 + 4 + 1 = 6 bytes. The call is not told where the
    // string begins, so the caller must not ask for more steps than there are characters in front.
    EXPECT_EQ(charset_utf8_offset(emoji + 6, -3, &offset), emoji);
    EXPECT_EQ(offset, -6);
    EXPECT_EQ(charset_utf8_offset(emoji, 2, nullptr), emoji + 5);
}

TEST_F(CharsetTest, ChecksUtf8AndNotesAscii)
{
    struct Case {
        std::string bytes;
        long len;  // -1: up to the terminator
        long valid;
        // Independent of valid: "abc" with length 5 is not valid but still noted as ASCII, so the
        // note alone does not vouch for the text.
        long ascii;
    };
    // Only some malformed forms are refused. C0 and F5 begin no sequence and fail at once, while
    // E0 80 80 passes because its lead byte and its two continuation bytes have the right shape.
    // The 21-letter texts fill two blocks of eight and leave five bytes over.
    const Case cases[] = {
        {"\xc3\x28", 2, 0, 0},
        {"abc", 3, 1, 1},
        {"abc", -1, 1, 1},
        {"abc", 4, 1, 1},  // the terminator as the length's last byte
        {"abc", 5, 0, 1},  // shorter than the length said
        {"h\xc3\xa9", 3, 1, 0},
        {"\xf0\x9f\x98\x80", -1, 1, 0},
        {"\xe0\x80\x80", 3, 1, 0},  // overlong forms are not looked for
        {"\xed\xa0\x80", 3, 1, 0},  // nor surrogates
        {"\xc0\x80", 2, 0, 0},
        {"\xf5\x80\x80\x80", 4, 0, 0},
        {"\x80", 1, 0, 0},
        {"\xc3\xa9", 1, 0, 0},  // the continuation lies past the length
        {"\xe2\x82", -1, 0, 0},
        {"a\xc3", 1, 1, 1},  // only the length is looked at
        {"", 0, 1, 1},
        // Longer texts, read eight bytes at a time while they are plain.
        {"abcdefghijklmnopqrstu", 21, 1, 1},
        {"abcdefghijklmnopqrstu", -1, 1, 1},
        {"abcdefghi\xc3\xa9jklmnop", 18, 1, 0},
        {"abcdefghijkl\x80mnopqrst", 21, 0, 0},
        {std::string("abcdefghij\0klmnopq", 18), 18, 0, 1},  // a zero byte before the length's end
        {std::string("abcdefghijklmnop\0", 17), 17, 1, 1},
        {"abcdefgh\xf0\x9f\x98", 11, 0, 0},  // cut short at the end
    };
    for (const Case &c : cases) {
        long ascii = -1;
        // c_str guarantees a zero behind the bytes, which the cases with length -1 and with "abc"
        // at length 4 depend on.
        EXPECT_EQ(charset_isvalidutf8(c.bytes.c_str(), c.len, &ascii), c.valid) << c.bytes << " " << c.len;
        EXPECT_EQ(ascii, c.ascii) << c.bytes << " " << c.len;
    }
    EXPECT_EQ(charset_isvalidutf8("abc", 3, nullptr), 1);
    EXPECT_EQ(charset_isvalidutf8(nullptr, 3, nullptr), 0);
}

// ---- The encoding guess

TEST_F(CharsetTest, GuessesTheEncodingOfABuffer)
{
    std::string utf16text;  // 50 bytes of little-endian UTF-16 without a mark
    for (int i = 0; i < 25; ++i)
        utf16text += std::string(1, static_cast<char>('a' + i % 26)) + '\0';
    struct Case {
        std::string bytes;
        const char *expected;
        // For "ab\0\0cd\xe9" the note is 1 although E9 follows the zeros; where E9 comes first it
        // is 0. With a "binary" result it therefore does not describe the whole buffer.
        long ascii;
    };
    // A byte order mark decides before the content does: C3 28 is not valid UTF-8, yet the two
    // marked texts are named UTF-16. Without a mark, valid UTF-8 comes first, then zero bytes lead
    // to "binary", and the rest is taken for "macroman".
    const Case cases[] = {
        {"\xff\xfe\xc3\x28", "utf-16le", 0},
        {"\xfe\xff\xc3\x28", "utf-16be", 0},
        {"plain text\n", "utf-8", 1},
        {"caf\xc3\xa9", "utf-8", 0},
        {"", "utf-8", 1},
        {"caf\xe9 cr\xe8me br\xfbl\xe9", "macroman", 0},
        {std::string("ab\0\0cd\xe9", 7), "binary", 1},
        {std::string("\xe9\0a\0\0b", 6), "binary", 0},  // both kinds of half-zero pair
        {utf16text, "binary", 1},                      // zeros in the head of a long buffer
        {std::string("\0\xe9x", 3), "binary", 1},  // a zero byte in the tail
        {"\xe9", "macroman", 0},
    };
    for (const Case &c : cases) {
        long ascii = -1;
        EXPECT_EQ(charset_whichencoding(c.bytes.data(), static_cast<long>(c.bytes.size()), &ascii),
                  gensym(c.expected))
            << c.bytes;
        EXPECT_EQ(ascii, c.ascii) << c.bytes;
    }
    EXPECT_EQ(charset_whichencoding("up to the end", -1, nullptr), gensym("utf-8"));
    EXPECT_EQ(charset_whichencoding("caf\xe9", -1, nullptr), gensym("macroman"));
    // A null buffer gets the same answer as text that is neither UTF-8 nor binary, so the result
    // is a usable symbol here too.
    EXPECT_EQ(charset_whichencoding(nullptr, 4, nullptr), gensym("macroman"));
}

TEST_F(CharsetTest, GuessNeverReadsPastAnOddLength)
{
    // Not UTF-8; its pairs (E9 41) (00 42) leave one byte. Read as a pair
    // with the zero byte behind it, that byte would make "binary".
    const unsigned char bytes[] = {0xe9, 0x41, 0x00, 0x42, 0x43};
    std::unique_ptr<char[]> exact(new char[sizeof bytes]);  // the sanitizer build sees any overrun
    std::memcpy(exact.get(), bytes, sizeof bytes);
    EXPECT_EQ(charset_whichencoding(exact.get(), sizeof bytes, nullptr), gensym("macroman"));
    // Here the byte behind the text is known to be zero, so an overrun would change the answer
    // itself and show in a build without the sanitizer.
    char padded[sizeof bytes + 1] = {};
    std::memcpy(padded, bytes, sizeof bytes);
    EXPECT_EQ(charset_whichencoding(padded, sizeof bytes, nullptr), gensym("macroman"));
}

// ---- URL encoding and blanks

TEST_F(CharsetTest, UrlEncodesEveryUnsafeByte)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"a b/c~", "a%20b/c%7E"},
        {"AZaz09!$&*+,-./;=?@_`", "AZaz09!$&*+,-./;=?@_`"},
        {"\"#%'():<>[\\]^{|}", "%22%23%25%27%28%29%3A%3C%3E%5B%5C%5D%5E%7B%7C%7D"},
        {"\t\n\x7f\x01", "%09%0A%7F%01"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // An escaped byte becomes three characters and the call is not told the size, so the
        // caller must provide 3 * length + 1. The four control bytes use all 13. The '#' filling
        // would show up in the comparison if the terminator were missing.
        std::vector<char> dst(3 * std::strlen(c.text) + 1, '#');
        EXPECT_EQ(charset_urlencode(c.text, dst.data()), 0);
        EXPECT_STREQ(dst.data(), c.expected);
    }
    char dst[4];
    EXPECT_EQ(charset_urlencode(nullptr, dst), -1);
    EXPECT_EQ(charset_urlencode("a", nullptr), -1);
}

TEST_F(CharsetTest, BlanksAreTheAsciiControlsAndSpace)
{
    // The range goes past one byte on purpose: 288 is 256 + 32 and would pass for a space if the
    // value were cut to eight bits.
    for (long c = -1; c < 300; ++c)
        EXPECT_EQ(charset_isspace(c), (c >= 9 && c <= 13) || c == 32) << c;
}

// ---- UTF-16 and composed form

TEST_F(CharsetTest, Utf8ToUnicode)
{
    ConsoleSink sink;
    long len = -1;
    uint16_t *u = UTF8ToUnicode("h\xc3\xa9\xf0\x9f\x98\x80", &len);
    ASSERT_NE(u, nullptr);
    // The length counts units: 'h', é and a surrogate pair make four. The zero checked next lies
    // behind them and is not counted.
    EXPECT_EQ(units(u, len), u"h\u00e9\U0001F600");
    EXPECT_EQ(u[len], 0);
    sysmem_freeptr(u);
    EXPECT_TRUE(sink.texts().empty());

    // Not UTF-8: what is readable survives, the rest becomes "*", once told.
    u = charset_utf8tounicode("a\xff\xfe" "b\xc3", &len);
    ASSERT_NE(u, nullptr);
    // Each unreadable byte gives one star, the cut C3 at the end included, so five bytes become
    // five units. The message still appears only once.
    EXPECT_EQ(units(u, len), u"a**b*");
    sysmem_freeptr(u);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"Attempting to convert non UTF-8 characters"}));

    // Null is treated as empty text and still gives a block to free, unlike UnicodeToUTF8, which
    // returns null for null.
    u = UTF8ToUnicode(nullptr, &len);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(u[0], 0);
    sysmem_freeptr(u);
    u = UTF8ToUnicode("", nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u[0], 0);
    sysmem_freeptr(u);
}

TEST_F(CharsetTest, UnicodeToUtf8)
{
    const uint16_t abc[] = {'a', 'b', 'c', 0, 'x'};
    long len = -1;
    // A count of 0 means up to the zero unit, so the 'x' behind it is not converted.
    char *text = UnicodeToUTF8(abc, 0, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(len, 3);
    sysmem_freeptr(text);
    text = charset_unicodetoutf8(abc, 2, &len);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(len, 2);
    sysmem_freeptr(text);

    // Beyond ASCII the result is composed, in a block of 3 bytes a unit + 1.
    const uint16_t decomposed[] = {'C', 'a', 'f', 'e', 0x301, 0};
    text = UnicodeToUTF8(decomposed, 0, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Caf\xc3\xa9");
    // For composed text the length reported is the size of the block, not of the text: 'e' and
    // U+0301 join, four units remain, and 4 * 3 + 1 is 13, while the string has 5 bytes. The ASCII
    // results above report the text length.
    EXPECT_EQ(len, 4 * 3 + 1);
    EXPECT_EQ(sysmem_ptrsize(text), 13u);
    sysmem_freeptr(text);

    const uint16_t pair[] = {0xd83d, 0xde00, 0xd800, 'z'};  // an emoji, then a lone surrogate
    // The array has no zero unit, so the count is required. The lone D800 becomes U+FFFD, bytes EF
    // BF BD, and the 'z' after it is kept.
    text = UnicodeToUTF8(pair, 4, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "\xf0\x9f\x98\x80\xef\xbf\xbdz");
    sysmem_freeptr(text);

    EXPECT_EQ(UnicodeToUTF8(nullptr, 3, &len), nullptr);
    EXPECT_EQ(len, 0);
}

TEST_F(CharsetTest, ConformComposesValidNonAsciiTextOnly)
{
    char *result = nullptr;
    long size = -1;
    // A result of 1 means a new block that the caller must free; 0 means the text can be used as
    // it is and nothing was allocated.
    EXPECT_EQ(kivstring_conform("Cafe\xcc\x81", 6, &result, &size), 1);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "Caf\xc3\xa9");
    EXPECT_EQ(size, 4 * 3 + 1);  // four units once composed
    sysmem_freeptr(result);

    // Already composed: still a new copy.
    EXPECT_EQ(kivstring_conform("\xc3\xa9t\xc3\xa9", 5, &result, nullptr), 1);
    EXPECT_STREQ(result, "\xc3\xa9t\xc3\xa9");
    sysmem_freeptr(result);

    struct Case {
        const char *text;
        // A negative length gives 0 here. It does not mean up to the terminator, as it does for
        // charset_isvalidutf8.
        long nbytes;
    };
    const Case untouched[] = {
        {"plain", 5},
        {"Cafe\xcc\x81", 4},   // the high bytes lie past what is looked at
        {"Caf\xe9", 4},        // not UTF-8: nothing to compose
        {"a\0\xc3\xa9", 4},    // the look stops at the terminator
        {"Cafe\xcc\x81", -1},
    };
    for (const Case &c : untouched) {
        // The block from before has been freed, so the pointer is cleared; otherwise the check for
        // null below would see the old address.
        result = nullptr;
        EXPECT_EQ(kivstring_conform(c.text, c.nbytes, &result, &size), 0) << c.text;
        EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(kivstring_conform("\xc3\xa9", 2, nullptr, &size), 0);
    EXPECT_EQ(kivstring_conform(nullptr, 2, &result, &size), 0);
}

TEST_F(CharsetTest, ConformPlatformString)
{
    const textconv_string s = u"A\u030a";  // A + ring above: one character composed
    char *result = nullptr;
    long size = -1;
    // The 99 has no effect: the string has two units and is converted whole.
    EXPECT_EQ(kivstring_conform_cfstring(&s, 99, &result, &size), 1);
    EXPECT_STREQ(result, "\xc3\x85");
    EXPECT_EQ(size, 1 * 3 + 1);
    sysmem_freeptr(result);
    EXPECT_EQ(kivstring_conform_cfstring(nullptr, 0, &result, &size), 0);
    EXPECT_EQ(kivstring_conform_cfstring(&s, 0, nullptr, &size), 0);
    sysmem_test_failnth(1);
    result = nullptr;
    // An allocation failure shows only as 0, the same answer as for a null argument, and the
    // result pointer stays as it was.
    EXPECT_EQ(kivstring_conform_cfstring(&s, 0, &result, &size), 0);
    EXPECT_EQ(result, nullptr);
}

}  // namespace
