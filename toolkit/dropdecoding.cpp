/*
 * Turns the bytes of a drop into file names or text for the window peers. A peer gets here through
 * the hook that dropdecoding_install sets, and dropdecoding_decode picks the colour or the address
 * path by format name. An address is brought to UTF-8, cut at its first line end, unescaped,
 * checked and split into lines. The outputs are written only after a whole drop has decoded, so a
 * refused one leaves them unchanged.
 */
#include "toolkit/dropdecoding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/host.h"

namespace {

// Appends code point c as UTF-8.
void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// Whether s is well-formed UTF-8 without a zero byte: no overlong forms,
// no surrogates, nothing past U+10FFFF. A zero would cut the toolkit's
// string short.
bool valid_utf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto b = uint8_t(s[i]);
        if (b == 0)
            return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // n counts the continuation bytes and min is the smallest code point that needs this
        // length: C0 80 gives c = 0, below 0x80, and is refused as overlong.
        size_t n;
        uint32_t c, min;
        if ((b & 0xe0) == 0xc0) {
            n = 1, c = b & 0x1f, min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            n = 2, c = b & 0x0f, min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            n = 3, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The lead byte and its n followers must all be there before s[i + k] is read.
        if (s.size() - i <= n)
            return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto t = uint8_t(s[i + k]);
            if ((t & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (t & 0x3f);
        }
        if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

// UTF-16 in the machine's byte order as UTF-8; false for an odd length, a
// zero or an unpaired surrogate.
bool utf16_to_utf8(const uint8_t *bytes, size_t size, std::string &out)
{
    if (size % 2 != 0)
        return false;
    const size_t n = size / 2;
    auto unit = [&](size_t k) {
        uint16_t u;
        std::memcpy(&u, bytes + 2 * k, 2);
        return uint32_t(u);
    };
    for (size_t k = 0; k < n; ++k) {
        uint32_t c = unit(k);
        if (c == 0)
            return false;
        if (c >= 0xdc00 && c <= 0xdfff)
            return false;
        if (c >= 0xd800 && c <= 0xdbff) {
            if (k + 1 >= n)
                return false;
            // Moves k on, so the loop doesn't meet the low half again as an unpaired surrogate.
            const uint32_t low = unit(++k);
            if (low < 0xdc00 || low > 0xdfff)
                return false;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, c);
    }
    return true;
}

// Value of a hexadecimal digit in either case, or -1, which percent_decode takes as a broken
// escape.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The address with its percent escapes removed; false when an escape is
// not two hexadecimal digits or the result is not UTF-8.
bool percent_decode(const std::string &in, std::string &out)
{
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (in.size() - i < 3)
            return false;
        const int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    // Checked after unescaping, because escapes can bring in a zero (%00) or a stray byte (%FF).
    return valid_utf8(out);
}

bool decode_color(const uint8_t *bytes, size_t size, juce::String &text)
{
    if (size != 8)
        return false;
    uint32_t v[4];
    for (int k = 0; k < 4; ++k) {
        uint16_t u;
        std::memcpy(&u, bytes + 2 * k, 2);
        // The product stays below 2^24, so 32 bits are enough; 32768 gives 127 and only 65535
        // gives 255.
        v[k] = uint32_t(u) * 255 / 65535;
    }
    const uint32_t argb = (v[3] << 24) | (v[0] << 16) | (v[1] << 8) | v[2];
    text = "color: " + juce::String::toHexString(int(argb));
    return true;
}

// The first line of an address drag is the address (a title may follow).
bool decode_url(std::string address, juce::StringArray &files, juce::String &text)
{
    // Cut before unescaping: a raw line end finishes the address, while an escaped one (%0A)
    // survives to separate the lines split below.
    const auto end = address.find_first_of("\r\n");
    if (end != std::string::npos)
        address.resize(end);
    std::string decoded;
    if (!percent_decode(address, decoded))
        return false;
    static const std::string kFile = "browserfile:";
    juce::StringArray found;
    juce::String last;
    size_t start = 0;
    for (;;) {
        const auto feed = decoded.find('\n', start);
        const auto line = decoded.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        if (line.compare(0, kFile.size(), kFile) == 0) {
            // A bare prefix names no file and is dropped without becoming text.
            if (line.size() > kFile.size())
                found.add(juce::String::fromUTF8(line.data() + kFile.size(), int(line.size() - kFile.size())));
        } else {
            last = juce::String::fromUTF8(line.data(), int(line.size()));
        }
        if (feed == std::string::npos)
            break;
        start = feed + 1;
    }
    if (found.isEmpty() && last.isEmpty())
        return false;
    // Files are added to the caller's list, but text is replaced, with an empty string when no
    // other line came.
    files.addArray(found);
    text = last;
    return true;
}

bool decode_for_peer(const juce::String &format, const juce::MemoryBlock &data, juce::StringArray &files,
                     juce::String &text)
{
    return dropdecoding_decode(format, data.getData(), data.getSize(), files, text);
}

}  // namespace

bool dropdecoding_decode(const juce::String &format, const void *data, size_t size, juce::StringArray &files,
                         juce::String &text)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (bytes == nullptr && size != 0)
        return false;
    // Colours leave before the trimming below, since their zero bytes are values: eight zeros are
    // transparent black.
    if (format == "application/x-color")
        return decode_color(bytes, size, text);
    // A source may end its text with a terminating zero.
    while (size >= 2 && bytes[size - 1] == 0 && bytes[size - 2] == 0)
        size -= 2;
    std::string address;
    if (format == "text/x-moz-url") {
        if (!utf16_to_utf8(bytes, size, address))
            return false;
    } else if (format == "_NETSCAPE_URL") {
        // Trimming in pairs can leave one zero, which valid_utf8 would refuse.
        if (size != 0 && bytes[size - 1] == 0)
            --size;
        address.assign(reinterpret_cast<const char *>(bytes), size);
        // Covers the title as well, and stops a raw lead byte from being completed by an escaped
        // continuation byte later.
        if (!valid_utf8(address))
            return false;
    } else {
        return false;
    }
    return decode_url(std::move(address), files, text);
}

void dropdecoding_install()
{
    juce::ComponentPeer::externalDropDecoder = decode_for_peer;
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_TOOLKIT, dropdecoding_install);
