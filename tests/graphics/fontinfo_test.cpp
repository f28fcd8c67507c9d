// Old font numbers and names, the font map and old 8-bit text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/text/fontinfo_internal.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"

namespace {

// Checks the table that maps old font numbers to names and back, a separate map from one font name
// to another, and the conversion of old 8-bit text to UTF-8. The number table is set up before
// each test, but the tear-down clears only the font map, so a test that changes a number's name
// has to put it back. A successful conversion hands the caller a buffer to free, while a failed
// one posts an error and leaves the caller's pointer alone.
class Fontinfo : public testing::Test {
protected:
    void SetUp() override { fontinfo_init(); }
    void TearDown() override { fontmap_clear_for_tests(); }
};

TEST_F(Fontinfo, NumbersNameTheirLastEntry)
{
    // A number without an entry, such as 316, answers Arial and not null, which is why s_name can
    // be read unchecked. 65536 + 3 keeps only its low 16 bits, 3, and so names Geneva.
    const struct {
        int number;
        const char *name;
    } cases[] = {
        {3, "Geneva"},        {0, "Arial"},       {1, "Arial"},
        {12077, "Arial Black"}, {139, "Arial"},   {142, "@Arial Unicode MS"},
        {24, "Wingdings"},    {315, "WST_Span"},  {28711, "Object Background Color"},
        {316, "Arial"},       {-1, "Arial"},      {65536 + 3, "Geneva"},  // taken as 16 bits
    };
    for (const auto &c : cases)
        EXPECT_STREQ(fontinfo_getname(c.number)->s_name, c.name) << c.number;
}

TEST_F(Fontinfo, NamesMapBackIgnoringCase)
{
    // The two directions are not inverses: 0 and 1 both name Arial, but Arial maps back to 139
    // alone. Unknown and empty names give -1.
    const struct {
        const char *name;
        long number;
    } cases[] = {
        {"aRiAl", 139}, {"ARIAL", 139},         {"times new roman", 140}, {"Courier New", 141},
        {"Geneva", 3},  {"Arial Black", 12077}, {"MS Sans Serif", 133},   {"Wingdings", 24},
        {"Helvetica", -1}, {"", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fontinfo_getnumber(gensym(c.name)), c.number) << c.name;
    EXPECT_EQ(fontinfo_getnumber(nullptr), -1);
    // A name longer than the lower-casing buffer is cut, not overrun.
    EXPECT_EQ(fontinfo_getnumber(gensym(std::string(5000, 'a').c_str())), -1);
}

TEST_F(Fontinfo, AddedNumberReplacesItsNameAndTheOldNameStillMapsToIt)
{
    // Afterwards two names lead to 28711, while the number itself answers only the newer one.
    fontinfo_add(nullptr, 28711, gensym("Kiv Test Face"));
    EXPECT_STREQ(fontinfo_getname(28711)->s_name, "Kiv Test Face");
    EXPECT_EQ(fontinfo_getnumber(gensym("kiv test face")), 28711);
    EXPECT_EQ(fontinfo_getnumber(gensym("Object Background Color")), 28711);
    // Puts the table's own name back, since the tear-down does not, and NumbersNameTheirLastEntry
    // expects it.
    fontinfo_add(nullptr, 28711, gensym("Object Background Color"));
    EXPECT_STREQ(fontinfo_getname(28711)->s_name, "Object Background Color");
}

TEST_F(Fontinfo, SizesAndEncodingAnswers)
{
    EXPECT_EQ(fontinfo_getsize(12), 12.0);
    EXPECT_EQ(fontinfo_getencoding(), 0);
    EXPECT_EQ(fontinfo_prefcheckencoding(), 1);
}

TEST_F(Fontinfo, FontMapKeepsOneEntryPerNameAndAnswersTheFirst)
{
    // The three adds share one source name, so each replaces the target before it: Arial, then
    // Helvetica, then Times. The generic add works on the same entry as the plain one.
    fontmap_add(nullptr, gensym("Geneva"), gensym("Arial"));
    fontmap_add(nullptr, gensym("Geneva"), gensym("Helvetica"));
    fontmap_addgeneric(nullptr, gensym("Geneva"), gensym("Times"));
    fontmap_addsave(nullptr, gensym("Monaco"), gensym("Courier"));  // the save list only
    // Neither 0 nor 1, so both answers below are seen to be written.
    char mapped = 7;
    EXPECT_EQ(fontmap_getmapping(gensym("Geneva"), &mapped), gensym("Times"));
    EXPECT_EQ(mapped, 1);
    // A name without a mapping comes back unchanged, with the flag cleared.
    EXPECT_EQ(fontmap_getmapping(gensym("Monaco"), &mapped), gensym("Monaco"));
    EXPECT_EQ(mapped, 0);
    EXPECT_EQ(fontmap_getmapping(gensym("geneva"), nullptr), gensym("geneva"));  // by symbol, not by text
    EXPECT_EQ(fontmap_getmapping(nullptr, &mapped), nullptr);
}

// Both texts are std::string because they may contain zero bytes, which a C string would end at.
struct ConvertCase {
    std::string in;
    uint32_t encoding;
    long status;
    std::string out;
};

TEST_F(Fontinfo, ConvertsOldEncodingsToUtf8)
{
    // The first two rows reach the same character from different bytes: é is 0x8E in Mac Roman and
    // 0xE9 in Latin-1, and both become C3 A9.
    const ConvertCase cases[] = {
        {"caf\x8e", FONTINFO_ENCODING_MACROMAN, 0, "caf\xC3\xA9"},
        {"caf\xE9", FONTINFO_ENCODING_ISOLATIN1, 0, "caf\xC3\xA9"},
        {"\x80 5", FONTINFO_ENCODING_WINDOWSLATIN1, 0, "\xE2\x82\xAC 5"},
        {"\xC0", 0x501, 0, "\xC5\x94"},                                // Windows Central European
        {"\x82\xA0", FONTINFO_ENCODING_SHIFTJIS, 0, "\xE3\x81\x82"},  // あ
        {std::string("a\0\xE9z", 4), FONTINFO_ENCODING_ISOLATIN1, 0, std::string("a\0\xC3\xA9z", 5)},
        {"", FONTINFO_ENCODING_MACROMAN, 0, ""},
        // Bytes the encoding lacks, and a cut sequence, become U+FFFD.
        {"a\x81z", FONTINFO_ENCODING_WINDOWSLATIN1, FONTINFO_FALLBACKS_USED, "a\xEF\xBF\xBDz"},
        {"\xFF\xFE", FONTINFO_ENCODING_UTF8, FONTINFO_FALLBACKS_USED, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // The old six-byte form is no character: one U+FFFD per byte, the
        // valid sequence after it kept.
        {"\xFD\xA2\xA2\xA2\xA2\xA2\xC3\xA9", FONTINFO_ENCODING_UTF8, FONTINFO_FALLBACKS_USED,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9"},
        {"x\x82", FONTINFO_ENCODING_SHIFTJIS, FONTINFO_FALLBACKS_USED, "x\xEF\xBF\xBD"},
    };
    kivtest::ConsoleSink sink;
    for (const auto &c : cases) {
        char *out = nullptr;
        EXPECT_EQ(fontinfo_convert(nullptr, c.in.data(), static_cast<long>(c.in.size()), c.encoding, &out), c.status)
            << c.encoding;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, c.out.size()), c.out);
        // The terminator must sit right behind the expected bytes, which also rules out extra
        // output. strlen could not show this for the row with a zero byte inside.
        EXPECT_EQ(out[c.out.size()], 0);
        sysmem_freeptr(out);
    }
    // Fallback characters are reported through the status alone and post no console message.
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(Fontinfo, FailedConversionsPostAndLeaveTheResult)
{
    kivtest::ConsoleSink sink;
    // A valid address that no conversion would return, so an overwritten pointer shows. It must
    // not be freed.
    char sentinel = 0;
    char *out = &sentinel;
    EXPECT_EQ(fontinfo_convert(nullptr, "abc", 3, 0x7777, &out), FONTINFO_ERR_UNSUPPORTED);
    EXPECT_EQ(fontinfo_convert(nullptr, "abc", -2, FONTINFO_ENCODING_MACROMAN, &out), -1);
    EXPECT_EQ(fontinfo_convert(nullptr, nullptr, 3, FONTINFO_ENCODING_MACROMAN, &out), -1);
    EXPECT_EQ(out, &sentinel);
    // Each failure posts one line, in call order: the unknown encoding first, then the negative
    // length and the null text.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"error -8738 converting text", "error -1 converting text",
                                                       "error -1 converting text"}));
}

TEST_F(Fontinfo, HandleIsReadAgainInItsRealEncodingOnlyWithoutFallbacks)
{
    auto handle = [](const char *text) {
        // The extra byte holds the terminator, which STREQ needs when the handle is read later.
        t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(strlen(text) + 1));
        memcpy(*h, text, strlen(text) + 1);
        return h;
    };
    // Latin-1 "café" first read as Mac Roman: "cafÈ".
    t_handle h = handle("caf\xC3\x88");
    fontinfo_reconverthandle(nullptr, h, FONTINFO_ENCODING_ISOLATIN1);
    // È is byte 0xE9 in Mac Roman, and 0xE9 is é in Latin-1. The text is reached through *h again
    // after the call, because the contents behind a handle may move when its size changes.
    EXPECT_STREQ(*h, "caf\xC3\xA9");
    sysmem_freehandle(h);

    // Windows Latin 1 has no character 0x81 ("Å" in Mac Roman): unchanged.
    h = handle("x\xC3\x85");
    fontinfo_reconverthandle(nullptr, h, FONTINFO_ENCODING_WINDOWSLATIN1);
    EXPECT_STREQ(*h, "x\xC3\x85");
    sysmem_freehandle(h);

    // Text Mac Roman cannot hold stays as it was.
    h = handle("\xE3\x81\x82");
    fontinfo_reconverthandle(nullptr, h, FONTINFO_ENCODING_ISOLATIN1);
    EXPECT_STREQ(*h, "\xE3\x81\x82");
    sysmem_freehandle(h);
}

}  // namespace
