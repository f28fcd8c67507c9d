// Compressed clipboard text: the exact written form (checked against an
// independent decoder of the encoding), reading back through changed line
// ends and surrounding text, refusal of damaged or oversized blocks with the
// handle untouched, allocation failure; the MD5 digest, substitution, and
// the plain dump of a dictionary with its console post.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/clipboardtext_internal.h"
#include "kiv/atomarray.h"
#include "kiv/clipboardtext.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::along;
using kivtest::asym;

const std::string kBegin = "----------begin_kiv5_patcher----------";
const std::string kEnd = "-----------end_kiv5_patcher-----------";
// A character's place here is its six-bit value: "." is 0, "A" to "Z" are 1 to 26, "a" to "z" 27
// to 52, "0" to "9" 53 to 62 and "+" is 63. The order of this string is therefore the encoding
// itself.
const char kAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// The decoder of the toolkit's memory-block text encoding, written from its
// description: the byte count, ".", then six bits a character, least
// significant bits first.
std::vector<unsigned char> decode_block(const std::string &encoded)
{
    // The first point ends the byte count. Points further on are data characters of value 0, so
    // the search must run from the front.
    size_t dot = encoded.find('.');
    size_t count = std::stoul(encoded.substr(0, dot));
    std::vector<unsigned char> out(count, 0);
    size_t bit = 0;
    for (size_t i = dot + 1; i < encoded.size(); ++i) {
        // Expects joined data without line ends: a character outside the alphabet has no place to
        // subtract from.
        int v = static_cast<int>(std::strchr(kAlphabet, encoded[i]) - kAlphabet);
        // Bits fill each byte from its lowest bit up, across character borders. "3o" holds 56 and
        // 41: byte 0 is 56 plus the two low bits of 41 moved up by six, 56 + 64 = 0x78, and the
        // other four bits start byte 1. The test against count drops the spare bits of the last
        // character, such as two after 8 bytes, where 11 characters carry 66 bits.
        for (int k = 0; k < 6; ++k, ++bit) {
            if ((v >> k) & 1 && bit / 8 < count)
                out[bit / 8] = static_cast<unsigned char>(out[bit / 8] | (1 << (bit % 8)));
        }
    }
    return out;
}

// Computes the checksum that ends a zlib stream without calling zlib. The sum a starts at 1, so
// empty text gives 1; "a" (97) gives a = 98 and b = 98, hence 0x00620062. Reducing at each step
// keeps both sums within 16 bits.
uint32_t adler32_of(const std::string &s)
{
    uint32_t a = 1, b = 0;
    for (unsigned char c : s) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Reads up to the first 0 byte, so it suits written blocks but not decompressed bytes that may
// contain zeros.
std::string handle_text(t_handle h) { return std::string(*h); }

std::string compress(const std::string &json)
{
    t_handle h = sysmem_newhandle(0);
    // The length goes along with the pointer, so text with 0 bytes is compressed whole. EXPECT is
    // used because ASSERT can't return from a function with a result.
    EXPECT_EQ(compression_compressjson(json.data(), static_cast<long>(json.size()), h), 0);
    std::string text = handle_text(h);
    sysmem_freehandle(h);
    return text;
}

// 0 or -1, and the handle's text on success.
long decompress(const std::string &text, std::string *out, bool headless = false)
{
    // Starts from an empty handle on each call. On failure *out keeps its former value, so callers
    // check the result before they compare the text.
    t_handle h = sysmem_newhandle(0);
    long err = headless ? compression_decompressjson_headless(text.data(), static_cast<long>(text.size()), h)
                        : compression_decompressjson(text.data(), static_cast<long>(text.size()), h);
    if (err == 0) {
        // Cut to the bytes and their 0 byte.
        EXPECT_EQ((*h)[sysmem_handlesize(h) - 1], 0);
        *out = std::string(*h, sysmem_handlesize(h) - 1);
    }
    sysmem_freehandle(h);
    return err;
}

// Cuts at carriage returns and keeps empty lines: "a\rb\r" gives "a" and "b" and leaves start at
// 4, the size of the text. Characters after the last return would leave start short of the size
// and fail the check below.
std::vector<std::string> split_cr(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p; (p = text.find('\r', start)) != std::string::npos; start = p + 1)
        lines.push_back(text.substr(start, p - start));
    EXPECT_EQ(start, text.size()) << "every line ends with a carriage return";
    return lines;
}

// Adds boxes until the text reaches approx, then closes it, so the result is somewhat longer than
// asked for. Box 3 has the id "obj-3" and the text "metro 21". The same size gives the same text
// in each run.
std::string patcher_json(size_t approx)
{
    std::string json = "{\n\t\"patcher\" : {\n\t\t\"boxes\" : [ ";
    for (int i = 0; json.size() < approx; ++i)
        json += "{ \"id\" : \"obj-" + std::to_string(i) + "\", \"text\" : \"metro " + std::to_string(i * 7) + "\" }, ";
    // The empty box takes up the comma left after the last numbered one, which keeps the list
    // valid JSON.
    return json + "{ } ]\n\t}\n}\n";
}

// The data lines between the markers, joined.
std::string data_of(const std::vector<std::string> &lines)
{
    std::string data;
    for (size_t i = 2; i + 2 < lines.size(); ++i)
        data += lines[i];
    return data;
}

class ClipboardText : public ::testing::Test {
protected:
    // Both settings outlive a test, so they are put back here, which also happens when an ASSERT
    // leaves the test early. Otherwise a planned allocation failure or a small limit would reach
    // the next test.
    void TearDown() override
    {
        sysmem_test_failnth(0);
        compression_test_setlimit(0);
    }
};

TEST_F(ClipboardText, WritesTheExactFormAndReadsItBack)
{
    for (size_t size : {size_t(0), size_t(1000), size_t(20000)}) {
        SCOPED_TRACE(size);
        std::string json = size ? patcher_json(size) : "";
        std::string text = compress(json);
        std::vector<std::string> lines = split_cr(text);
        // Must stop the test when it fails: the indexes counted back from the end below would wrap
        // around on a shorter list.
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[0], "<pre><code>");
        EXPECT_EQ(lines[1], kBegin);
        EXPECT_EQ(lines[lines.size() - 2], kEnd);
        EXPECT_EQ(lines.back(), "</code></pre>");
        // The bound leaves out the last data line, which may have 1 to 60 characters; the full
        // lines before it must have exactly 60.
        for (size_t i = 2; i + 3 < lines.size(); ++i)
            EXPECT_EQ(lines[i].size(), 60u) << "line " << i;
        std::string last = lines[lines.size() - 3];
        EXPECT_GE(last.size(), 1u);
        EXPECT_LE(last.size(), 60u);

        // The data is the decimal size of a level-9 zlib stream of the text,
        // a point and its bits.
        std::string data = data_of(lines);
        std::vector<unsigned char> z = decode_block(data);
        // decode_block took its size from this same prefix, so the comparison proves the way the
        // number is written: plain decimal, without leading zeros or other characters.
        EXPECT_EQ(data.substr(0, data.find('.')), std::to_string(z.size()));
        // Two header bytes and four checksum bytes are read below, so a shorter stream must end
        // the test here.
        ASSERT_GE(z.size(), 6u);
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0xDA) << "compression level 9";
        // The checksum is stored with its highest byte first, unlike the bits of the text
        // encoding. The casts come before the shifts so that a high byte can't run into the sign
        // of an int.
        uint32_t stored = (uint32_t(z[z.size() - 4]) << 24) | (uint32_t(z[z.size() - 3]) << 16) |
                          (uint32_t(z[z.size() - 2]) << 8) | z[z.size() - 1];
        EXPECT_EQ(stored, adler32_of(json));
        // Eight bytes are written as "8." and 11 characters, 13 in all, so one data line is
        // enough. The last four bytes are the checksum of empty text, 1.
        if (size == 0) {
            EXPECT_EQ(lines.size(), 5u) << "the fixed lines and one data line";
            EXPECT_EQ(z, (std::vector<unsigned char>{0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
        }

        std::string back;
        ASSERT_EQ(decompress(text, &back), 0);
        EXPECT_EQ(back, json);
    }
}

TEST_F(ClipboardText, HandleIsSizedAsTheWritersAlwaysDid)
{
    std::string json = patcher_json(5000);
    t_handle h = sysmem_newhandle(0);
    ASSERT_EQ(compression_compressjson(json.data(), static_cast<long>(json.size()), h), 0);
    size_t L = data_of(split_cr(*h)).size();
    // The size is more than the text needs. With L = 120 the text has 120 data characters, 100
    // characters in the four fixed lines and six returns, 226 in all, while the handle has 120 + 2
    // + 115 = 237 bytes. The length of the text must therefore come from its 0 byte, not from the
    // handle's size.
    EXPECT_EQ(sysmem_handlesize(h), L + (L + 12) / 60 + 115);
    // Writes into the handle that still holds the framed block, so the new text and the new size
    // must replace the old ones rather than add to them.
    ASSERT_EQ(compression_compressjson_headless(json.data(), static_cast<long>(json.size()), h), 0);
    std::string headless = *h;
    EXPECT_EQ(headless.size(), L);
    EXPECT_EQ(headless.find_first_of("\r\n"), std::string::npos) << "one line, no markers";
    EXPECT_EQ(sysmem_handlesize(h), L + L / 60 + 11);
    sysmem_freehandle(h);

    std::string back;
    ASSERT_EQ(decompress(headless, &back, true), 0);
    EXPECT_EQ(back, json);
}

TEST_F(ClipboardText, ReadsThroughChangedLineEndsAndSurroundingText)
{
    std::string json = patcher_json(3000);
    std::string text = compress(json);
    // Moves on by the length of the inserted text. Without that, replacing "\r" by "\r\n" would
    // find its own return again and never end.
    auto replace_all = [](std::string s, const std::string &from, const std::string &to) {
        for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
            s.replace(p, from.size(), to);
        return s;
    };
    // Line ends, blanks and ">" lie outside the data alphabet and can be skipped. The words in the
    // last variant are made of letters that do belong to it, so the reader must use the byte count
    // to tell where the data ends.
    const std::vector<std::pair<const char *, std::string>> variants = {
        {"line feeds", replace_all(text, "\r", "\n")},
        {"carriage return and line feed", replace_all(text, "\r", "\r\n")},
        {"indented and quoted", replace_all(text, "\r", "\n  > \t")},
        {"blank lines between", replace_all(text, "\r", "\r\n\r\n")},
        {"inside a message", "Hi all,\nhere is the patch:\n\n" + text + "\nThanks! -- J.\n"},
        {"words after the data", replace_all(text, kEnd, "sent from my phone\n" + kEnd)},
    };
    for (const auto &[name, variant] : variants) {
        SCOPED_TRACE(name);
        EXPECT_EQ(compression_istextcompressedjson(variant.data(), static_cast<long>(variant.size())), 1);
        std::string back;
        ASSERT_EQ(decompress(variant, &back), 0);
        EXPECT_EQ(back, json);
    }
}

TEST_F(ClipboardText, FindsTheBeginMarkerOnlyWhereItCountsAsOne)
{
    // These characters are no readable block, as they have no count and no point. An answer of 1
    // thus means that a marker with something after it was found, not that decompression will
    // succeed.
    const std::string tail = "\rAAAA\r";
    // The 0 byte is built as a string of its own because a literal would end at it. The full size
    // is passed on, so the search itself has to stop at that byte.
    std::string with_nul = "abc" + std::string(1, '\0') + kBegin + tail;
    const struct {
        const char *name;
        std::string text;
        short expected;
    } cases[] = {
        {"plain JSON", "{ \"patcher\" : { } }", 0},
        {"marker at the start", kBegin + tail, 1},
        {"marker with nothing after it", kBegin, 0},
        {"marker after a 0 byte", with_nul, 0},
        {"end marker only", kEnd + tail, 0},
        {"marker cut short", kBegin.substr(0, 30) + tail, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compression_istextcompressedjson(c.text.data(), static_cast<long>(c.text.size())), c.expected);
    }
    EXPECT_EQ(compression_istextcompressedjson(nullptr, 100), 0);

    // No marker: -1 and the handle as it was.
    t_handle h = sysmem_newhandle(0);
    // Gives the handle known contents, so that clearing or overwriting it on failure would show.
    sysmem_appendtextptrtohand("kept", h);
    std::string plain = "{ }";
    EXPECT_EQ(compression_decompressjson(plain.data(), static_cast<long>(plain.size()), h), -1);
    EXPECT_STREQ(*h, "kept");
    sysmem_freehandle(h);
}

TEST_F(ClipboardText, RefusesDamagedBlocksAndLeavesTheHandleAlone)
{
    std::string json = patcher_json(4000);
    std::string text = compress(json);
    std::vector<std::string> lines = split_cr(text);
    std::string data = data_of(lines);
    // Puts changed data back into an intact frame with lines of 60, so each case differs from a
    // good block in its data alone. Empty data gives no data line at all.
    auto rebuild = [&](const std::string &newdata) {
        std::string t = "<pre><code>\r" + kBegin + "\r";
        for (size_t i = 0; i < newdata.size(); i += 60)
            t += newdata.substr(i, 60) + "\r";
        return t + kEnd + "\r</code></pre>\r";
    };
    std::string flipped = data;
    // The middle lies far behind the few digits of the count, so the damage hits the compressed
    // stream. Choosing between two letters makes sure that the character really changes.
    size_t mid = data.size() / 2;
    flipped[mid] = flipped[mid] == 'Q' ? 'R' : 'Q';
    std::string prefix = data.substr(0, data.find('.'));
    // Keeps the point as its first character, so the cases can set another count in front or drop
    // the point with substr(1).
    std::string body = data.substr(data.find('.'));
    // The second case cuts at a line end: of 1234 characters it drops the last 34 and the full
    // line before them and keeps 1140. Twelve characters carry nine bytes, so the third case loses
    // the whole checksum. In the last case 16 characters do hold the promised 12 bytes, and the
    // contents alone are wrong.
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"one character changed", rebuild(flipped)},
        {"last data line lost", rebuild(data.substr(0, data.size() - data.size() % 60 - 60))},
        {"no end of the stream", rebuild(data.substr(0, data.size() - 12))},
        {"absurd length", rebuild("99999999999" + body)},
        {"length beyond the data", rebuild(std::to_string(std::stoul(prefix) + 100) + body)},
        {"no point", rebuild(prefix + body.substr(1))},
        {"no data at all", rebuild("")},
        {"not zlib", rebuild("12.ABCDEFGHIJKLMNOP")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        t_handle h = sysmem_newhandle(0);
        sysmem_appendtextptrtohand("kept", h);
        EXPECT_EQ(compression_decompressjson(c.text.data(), static_cast<long>(c.text.size()), h), -1);
        EXPECT_STREQ(*h, "kept");
        // Four characters and the 0 byte. The text could compare equal in a handle that had been
        // resized, so the size is checked too.
        EXPECT_EQ(sysmem_handlesize(h), 5u);
        sysmem_freehandle(h);
    }
}

TEST_F(ClipboardText, RefusesBlocksThatDecompressBeyondTheLimit)
{
    // The limit counts decompressed bytes and is inclusive: 1048576 bytes pass and one more is
    // refused. Zeros compress to a small block, so its own length gives no hint of the size to
    // come.
    compression_test_setlimit(1 << 20);
    std::string fits(1 << 20, '\0');
    std::string over((1 << 20) + 1, '\0');
    std::string back;
    EXPECT_EQ(decompress(compress(fits), &back), 0);
    EXPECT_EQ(back.size(), fits.size());
    EXPECT_EQ(decompress(compress(over), &back), -1);
}

TEST_F(ClipboardText, AllocationFailureChangesNothing)
{
    std::string json = patcher_json(1000);
    std::string text = compress(json);
    t_handle h = sysmem_newhandle(0);
    sysmem_appendtextptrtohand("kept", h);
    // Armed after the handle has been filled, so the failure hits the call under test and not the
    // preparation. It is armed anew before the second call.
    sysmem_test_failnth(1);
    EXPECT_EQ(compression_compressjson(json.data(), static_cast<long>(json.size()), h), -1);
    EXPECT_STREQ(*h, "kept");
    sysmem_test_failnth(1);
    EXPECT_EQ(compression_decompressjson(text.data(), static_cast<long>(text.size()), h), -1);
    EXPECT_STREQ(*h, "kept");
    // With allocation working again, the refusals below can come from the arguments alone.
    sysmem_test_failnth(0);
    EXPECT_EQ(compression_compressjson(nullptr, 3, h), -1);
    EXPECT_EQ(compression_compressjson(json.data(), -1, h), -1);
    EXPECT_EQ(compression_compressjson(json.data(), 3, nullptr), -1);
    sysmem_freehandle(h);
}

TEST_F(ClipboardText, Md5GivesTheStandardDigestInLowerCase)
{
    // The last text has 80 characters and so runs past a single 64-byte block of MD5.
    const struct {
        const char *text;
        const char *digest;
    } cases[] = {
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        char *hex = nullptr;
        ASSERT_EQ(md5_hash(c.text, static_cast<long>(std::strlen(c.text)), &hex), 0);
        EXPECT_STREQ(hex, c.digest);
        // The digest is allocated by the call and belongs to the caller, who frees it.
        sysmem_freeptr(hex);
    }
    char *hex = nullptr;
    // A length of 0 is refused even with a valid pointer, and hex must stay null so that there is
    // nothing to free.
    EXPECT_EQ(md5_hash("abc", 0, &hex), -1);
    EXPECT_EQ(hex, nullptr);
    EXPECT_EQ(md5_hash(nullptr, 3, &hex), -1);
    EXPECT_EQ(md5_hash("abc", 3, nullptr), -1);
}

TEST_F(ClipboardText, SubstituteReplacesEveryOccurrence)
{
    // "aaa" with "a" to "aa" shows that inserted text isn't searched again. A null replacement
    // deletes like an empty one, and an empty or null search text gives an unchanged copy. In the
    // last case both letters begin with the byte 0xC3, and just the one whose second byte matches
    // too is replaced.
    const struct {
        const char *text, *find, *replacement;
        long ignorecase;
        const char *expected;
    } cases[] = {
        {"aXbx", "x", "y", 0, "aXby"},
        {"aXbx", "x", "y", 1, "ayby"},
        {"aaa", "a", "aa", 0, "aaaaaa"},
        {"one two one", "one", "", 0, " two "},
        {"one two", "one", nullptr, 0, " two"},
        {"same", "", "x", 0, "same"},
        {"same", nullptr, "x", 0, "same"},
        {"\xc3\x84pfel \xc3\xa4pfel", "\xc3\x84", "A", 0, "Apfel \xc3\xa4pfel"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        char *s = stringutils_substitute(c.text, c.find, c.replacement, c.ignorecase);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.expected);
        // The block must fit the text and its 0 byte exactly, whether the text grew or shrank.
        EXPECT_EQ(sysmem_ptrsize(s), std::strlen(c.expected) + 1);
        sysmem_freeptr(s);
    }
    EXPECT_EQ(stringutils_substitute(nullptr, "a", "b", 0), nullptr);
}

TEST_F(ClipboardText, StringifyAndPostDictionary)
{
    t_dictionary *d = dictionary_new();
    t_atom two[] = {along(1), along(2)};
    dictionary_appendatoms(d, gensym("a"), 2, two);
    t_dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, gensym("c"), gensym("x"));
    t_dictionary *innermost = dictionary_new();
    dictionary_appendfloat(innermost, gensym("e"), 0.5);
    // Once appended, the inner dictionaries and the empty array are left to the dictionary that
    // holds them; freeing d at the end is the one release for all of them.
    dictionary_appenddictionary(inner, gensym("d"), reinterpret_cast<t_object *>(innermost));
    dictionary_appenddictionary(d, gensym("b"), reinterpret_cast<t_object *>(inner));
    dictionary_appendatomarray(d, gensym("empty"), reinterpret_cast<t_object *>(atomarray_new(0, nullptr)));
    t_atom mixed[] = {asym("hello world"), along(3)};
    dictionary_appendatoms(d, gensym("f"), 2, mixed);

    char *text = nullptr;
    dictionary_stringify(d, &text);
    ASSERT_NE(text, nullptr);
    // Each level indents by three more spaces. A key with a dictionary or an empty array still
    // gets its colon and space, text with a space is quoted, and no line end follows the last
    // entry.
    EXPECT_STREQ(text, "a: 1 2\nb: \n   c: x\n   d: \n      e: 0.5\nempty: \nf: \"hello world\" 3");
    sysmem_freeptr(text);

    kivtest::ConsoleSink sink;
    t_object *owner = reinterpret_cast<t_object *>(d);
    object_postdictionary(owner, d, 2);
    ASSERT_EQ(sink.rows().size(), 1u);
    EXPECT_EQ(sink.rows()[0].object, owner);
    EXPECT_EQ(sink.rows()[0].kind, 2);
    EXPECT_EQ(sink.rows()[0].flags, 23);

    t_dictionary *empty = dictionary_new();
    dictionary_stringify(empty, &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    sysmem_freeptr(text);
    // Neither an empty nor a null dictionary may add a row, so the count stays at the one from the
    // post above.
    object_postdictionary(nullptr, empty, 0);
    object_postdictionary(nullptr, nullptr, 0);
    EXPECT_EQ(sink.rows().size(), 1u) << "an empty text posts nothing";
    object_free(empty);
    object_free(d);
}

}  // namespace
