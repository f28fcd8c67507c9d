// Decoding what another application's drag brings: colours, addresses and
// the program's own "browserfile:" lines, and the bytes that are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/dropdecoding.h"

namespace {

// Packs the four channels as 16-bit values in the host's byte order, red first and alpha last,
// eight bytes in all. The length is passed explicitly because channels may hold zero bytes, which
// would end a plain C string early.
std::string colour(uint16_t r, uint16_t g, uint16_t b, uint16_t a)
{
    const uint16_t v[4] = {r, g, b, a};
    return std::string(reinterpret_cast<const char *>(v), sizeof v);
}

// Gives the raw code units in the host's byte order, with no byte order mark and no terminator.
// Two bytes per unit is what lets the table cut "abc" from six bytes to five and so leave half a
// unit at the end.
std::string utf16(const std::u16string &s)
{
    return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

// One drop and its expected outcome. The bytes are a std::string so that a row can carry embedded
// zeros and odd lengths; files are compared in order.
struct Case {
    const char *what;
    const char *format;
    std::string bytes;
    bool taken;
    std::vector<std::string> files;
    std::string text;
};

TEST(DropDecoding, DecodesColoursAddressesAndFilesAndRefusesTheRest)
{
    // Fills the text column of rows that are not taken. It is never compared, since the last check
    // expects "before" for those.
    const std::string refused;
    // Colours come out as hex in the order alpha, red, green, blue, each channel scaled by
    // 255/65535 and truncated: 32768 gives 127.5, so 7f, where keeping the high byte would give
    // 80.
    const Case cases[] = {
        {"opaque red", "application/x-color", colour(65535, 0, 0, 65535), true, {}, "color: ffff0000"},
        {"transparent blue: no leading zeros", "application/x-color", colour(0, 0, 65535, 0), true, {}, "color: ff"},
        {"halves truncate", "application/x-color", colour(32768, 65535, 257, 65535), true, {}, "color: ff7fff01"},
        {"short colour", "application/x-color", colour(1, 2, 3, 4).substr(0, 6), false, {}, refused},
        {"long colour", "application/x-color", colour(1, 2, 3, 4) + "xy", false, {}, refused},
        {"web address with a title", "_NETSCAPE_URL", "https://example.com/a%20b\nExample", true, {},
         "https://example.com/a b"},
        {"two file lines", "_NETSCAPE_URL", "browserfile:/tmp/one.kivpat%0Abrowserfile:/tmp/t%C3%A9.txt", true,
         {"/tmp/one.kivpat", "/tmp/t\xc3\xa9.txt"}, ""},
        {"the last other line is the text", "_NETSCAPE_URL", "first%0Abrowserfile:/f%0Asecond", true, {"/f"},
         "second"},
        {"a terminating zero", "_NETSCAPE_URL", std::string("abc\0", 4), true, {}, "abc"},
        {"UTF-16 address", "text/x-moz-url", utf16(u"browserfile:/tmp/x%0Abrowserfile:/tmp/y\nTitle"), true,
         {"/tmp/x", "/tmp/y"}, ""},
        {"UTF-16 web address", "text/x-moz-url", utf16(u"https://example.com/\u00e9\nTitle"), true, {},
         "https://example.com/\xc3\xa9"},
        {"broken escape", "_NETSCAPE_URL", "a%zzb", false, {}, refused},
        {"cut escape", "_NETSCAPE_URL", "browserfile:/a%4", false, {}, refused},
        {"escape to no UTF-8", "_NETSCAPE_URL", "a%FFb", false, {}, refused},
        {"escaped zero", "_NETSCAPE_URL", "a%00b", false, {}, refused},
        {"raw bytes not UTF-8", "_NETSCAPE_URL", "a\xc3(b", false, {}, refused},
        {"an empty file line only", "_NETSCAPE_URL", "browserfile:", false, {}, refused},
        {"nothing at all", "_NETSCAPE_URL", "", false, {}, refused},
        {"odd UTF-16", "text/x-moz-url", utf16(u"abc").substr(0, 5), false, {}, refused},
        {"unpaired surrogate", "text/x-moz-url", utf16(u"ab") + std::string("\x00\xd8", 2), false, {}, refused},
        {"plain text", "text/plain", "hello", false, {}, refused},
        {"UTF8_STRING", "UTF8_STRING", "hello", false, {}, refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        juce::StringArray files;
        // A marker that shows whether the decoder wrote the text: a refused drop has to leave it
        // as it was, a taken one has to replace it.
        juce::String text = "before";
        const bool taken = dropdecoding_decode(c.format, c.bytes.data(), c.bytes.size(), files, text);
        EXPECT_EQ(taken, c.taken);
        std::vector<std::string> got;
        for (const auto &f : files)
            got.push_back(f.toStdString());
        // Checked for refused rows too, whose expected list is empty: a drop refused halfway must
        // not leave files behind.
        EXPECT_EQ(got, c.files);
        EXPECT_EQ(text.toStdString(), c.taken ? c.text : std::string("before"));
    }
}

}  // namespace
