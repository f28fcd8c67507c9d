// The platform's text service: strict UTF-8 -> UTF-16, UTF-16 -> UTF-8 with
// lone surrogates replaced, composed normalisation through ICU, and the
// system converter behind the kernel's encoding names.
#include <gtest/gtest.h>

#include <string>

#include "platform/textconv.h"

namespace {

// Two tests loop over this list, so a name added here must both map to itself and open against
// every other name in both directions.
const char *const kConverterNames[] = {"UTF-8",    "UTF-16BE", "UTF-16LE", "ISO-8859-1",
                                       "US-ASCII", "MS-ANSI",  "MACROMAN", "SHIFT_JIS"};

TEST(TextconvUtf, MakesStringsOnlyFromWellFormedUtf8)
{
    struct Case {
        std::string bytes;
        bool ok;
        std::u16string expected;
    };
    // The explicit length 3 in the third row keeps the zero byte and what follows it; a plain
    // literal would stop after "a".
    const Case cases[] = {
        {"h\xc3\xa9", true, u"h\u00e9"},
        {"\xf0\x9f\x98\x80", true, u"\U0001F600"},
        {std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},  // the caller's length rules
        {"", true, u""},
        {"\xc3\x28", false, u""},
        {"\xe2\x82", false, u""},          // cut short
        {"\xc0\xaf", false, u""},          // overlong
        {"\xe0\x80\xaf", false, u""},      // overlong
        {"\xed\xa0\x80", false, u""},      // an encoded surrogate
        {"\xf4\x90\x80\x80", false, u""},  // past U+10FFFF
        {"\xff", false, u""},
    };
    for (const Case &c : cases) {
        // The preset text shows two things: refused input must leave the output as it was, and
        // valid empty input must clear it.
        textconv_string out = u"untouched";
        EXPECT_EQ(textconv_fromutf8(c.bytes.data(), c.bytes.size(), out), c.ok) << c.bytes;
        EXPECT_EQ(out, c.ok ? c.expected : u"untouched") << c.bytes;
    }
    textconv_string out;
    // A null pointer is refused even at length 0, while the empty row above, with a real pointer
    // and the same length, succeeds.
    EXPECT_FALSE(textconv_fromutf8(nullptr, 0, out));
}

TEST(TextconvUtf, WritesUtf8AndReplacesLoneSurrogates)
{
    struct Case {
        std::u16string units;
        std::string expected;
    };
    const Case cases[] = {
        {u"h\u00e9\u20ac", "h\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xd800)) + u"x", "\xef\xbf\xbdx"},
        {u"x" + std::u16string(1, char16_t(0xdc00)), "x\xef\xbf\xbd"},
        {u"", ""},
    };
    for (const Case &c : cases) {
        std::string out;
        ASSERT_TRUE(textconv_toutf8(c.units.data(), c.units.size(), out));
        EXPECT_EQ(out, c.expected);
        // The size bound must cover the real output: the first row's 3 units take 1 + 2 + 3 = 6
        // bytes.
        EXPECT_LE(out.size(), textconv_utf8_maxsize(c.units.size()));
    }
}

TEST(TextconvNormalize, ComposesToFormC)
{
    struct Case {
        std::u16string in;
        std::u16string expected;
    };
    // In the fourth row the dot below sorts before the dot above, so it joins the "a" as U+1EA1
    // and U+0307 stays behind.
    const Case cases[] = {
        {u"Cafe\u0301", u"Caf\u00e9"},
        {u"\u1100\u1161\u11a8", u"\uac01"},      // Hangul jamo to one syllable
        {u"\u212b", u"\u00c5"},                  // the angstrom sign is a singleton
        {u"a\u0307\u0323", u"\u1ea1\u0307"},     // marks are reordered, then composed
        {u"\u00e9t\u00e9", u"\u00e9t\u00e9"},    // already composed
        {u"\U0001F600", u"\U0001F600"},
        {u"", u""},
    };
    for (const Case &c : cases) {
        // Normalising works in place, so each constant row is copied first.
        textconv_string text = c.in;
        ASSERT_TRUE(textconv_normalize_nfc(text));
        EXPECT_EQ(text, c.expected);
    }
}

TEST(TextconvIconv, NamesMapInOnePlace)
{
    EXPECT_STREQ(textconv_iconvname("MACROMAN"), "MACINTOSH");
    for (const char *name : kConverterNames) {
        if (std::string(name) != "MACROMAN") {
            EXPECT_STREQ(textconv_iconvname(name), name);
        }
    }
    EXPECT_EQ(textconv_iconvname(nullptr), nullptr);
}

TEST(TextconvIconv, OpensEveryPairAndRefusesUnknownNames)
{
    for (const char *from : kConverterNames) {
        for (const char *to : kConverterNames) {
            textconv_iconv *cd = textconv_iconv_open(from, to);
            // Not an ASSERT, so one failed pair does not hide the rest; the close below then gets
            // null, which the end of this test requires it to accept.
            EXPECT_NE(cd, nullptr) << from << " -> " << to;
            textconv_iconv_close(cd);
        }
    }
    EXPECT_EQ(textconv_iconv_open("NOT-A-CHARSET", "UTF-8"), nullptr);
    EXPECT_EQ(textconv_iconv_open("UTF-8", nullptr), nullptr);
    textconv_iconv_close(nullptr);
}

TEST(TextconvIconv, ConvertsInOneCallOrFails)
{
    textconv_iconv *cd = textconv_iconv_open("MACROMAN", "UTF-8");
    ASSERT_NE(cd, nullptr);
    char out[8];
    size_t produced = 99;
    // One byte for "a", two for 8e and three for a5 make 6, which fits the 8-byte buffer. The
    // output is read by its count, not by a terminator.
    EXPECT_EQ(textconv_iconv_convert(cd, "a\x8e\xa5", 3, out, sizeof out, &produced), 0);
    EXPECT_EQ(std::string(out, produced), "a\xc3\xa9\xe2\x80\xa2");
    // Too little room is a failure, not a short result.
    EXPECT_EQ(textconv_iconv_convert(cd, "\x8e\x8e\x8e", 3, out, 4, &produced), -1);
    EXPECT_EQ(textconv_iconv_convert(cd, "a", 1, nullptr, 4, &produced), -1);
    EXPECT_EQ(produced, 0u);
    textconv_iconv_close(cd);

    cd = textconv_iconv_open("UTF-8", "SHIFT_JIS");
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(textconv_iconv_convert(cd, "\xe6\x97\xa5", 3, out, sizeof out, &produced), 0);
    EXPECT_EQ(std::string(out, produced), "\x93\xfa");
    // The buffer has ample room here, so the failure comes from the character itself: Shift_JIS
    // has no U+1F600, and no substitute may be written.
    EXPECT_EQ(textconv_iconv_convert(cd, "\xf0\x9f\x98\x80", 4, out, sizeof out, &produced), -1);
    textconv_iconv_close(cd);
}

}  // namespace
