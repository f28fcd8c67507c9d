// The toolkit's strings made from UTF-8 text without a length: malformed
// text (a stray or overlong byte that decodes to zero, a three-byte form of
// a two-byte character, a sequence cut short) is stored as it decodes, in a
// block sized by that decoding, whichever way the text comes in.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>

namespace {

struct Case {
    const char *what;
    std::string bytes;
    std::string stored;
};

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

const Case kCases[] = {
    {"plain text", "patcher", "patcher"},
    {"well-formed characters of two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
    {"an overlong zero of two bytes ends the text", "ab\xC0\x80" "cd", "ab"},
    {"an overlong zero of three bytes ends the text", "ab\xE0\x80\x80" "cd", "ab"},
    {"a stray continuation byte decodes to zero", "ab\x80" "cd", "ab"},
    {"a stray byte first leaves nothing", "\x80" "abc", ""},
    {"a three-byte form of a two-byte character", "a\xE0\x82\x80" "b", "a\xC2\x80" "b"},
    {"a sequence cut short by an ordinary character", "a\xE2\x82" "b", "a\xC2\x82" "b"},
    {"a sequence cut short by the end", "ab\xF0\x9F", "ab\x1F"},
    // Each counts one byte less than it holds: a byte copy ran 400 bytes
    // past its block.
    {"many overlong characters", repeat("\xE0\x82\x80", 400), repeat("\xC2\x80", 400)},
};

TEST(StringUtf8, MalformedTextIsStoredAsItDecodes)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const char *text = c.bytes.c_str();
        const juce::String made[] = {
            juce::String(juce::CharPointer_UTF8(text)),
            juce::String::fromUTF8(text),
            juce::String(juce::StringRef(juce::CharPointer_UTF8(text))),
        };
        for (const juce::String &s : made) {
            EXPECT_EQ(std::string(s.toRawUTF8()), c.stored);
            EXPECT_EQ(s.getNumBytesAsUTF8(), c.stored.size());
            // A copy made from the stored text is the same text.
            EXPECT_EQ(juce::String(s.getCharPointer()), s);
        }
    }
}

// Stepping a pointer over a character moves it exactly as far as reading the
// character does, never past the terminating zero: the XML reader steps with
// one and counts with the other, and a step by the first byte's count alone
// went past the end of a sound file's XML chunk.
TEST(StringUtf8, SteppingOverACharacterStopsWhereReadingItDoes)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const char *text = c.bytes.c_str();
        const char *end = text + c.bytes.size();
        juce::CharPointer_UTF8 stepped(text);
        while (!stepped.isEmpty()) {
            auto read = stepped;
            read.getAndAdvance();
            ++stepped;
            ASSERT_LE(stepped.getAddress(), end);
            ASSERT_EQ(stepped.getAddress(), read.getAddress());
        }
        EXPECT_EQ(stepped.getAddress(), end);
    }
}

}  // namespace
