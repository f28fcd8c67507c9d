// Patchers as compressed clipboard text: zlib at level 9 through the
// toolkit's compressing stream, the toolkit's memory-block text encoding,
// 60-character lines between marker lines, the whole framed by
// preformatted-code tags and every line ended by a carriage return.
//
// Reading is tolerant of what mail programs, forums and editors do to such
// a text (other line ends, indentation, text around it) but never of damage
// to the data itself: a block that does not decode to a complete zlib
// stream, or that would decompress beyond the limit, is refused rather than
// pasted as half a patcher.
#include "kiv/clipboardtext.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/data/clipboardtext_internal.h"
#include "kiv/sysmem.h"

namespace {

// The family's one piece of process-wide state.
struct ClipboardTextState {
    // The decompression limit in bytes; any thread reads it, only tests
    // change it (compression_test_setlimit).
    std::atomic<t_ptr_size> limit{COMPRESSION_MAX_DECOMPRESSED};
};

ClipboardTextState s_clip;

constexpr const char kBeginMarker[] = "----------begin_kiv5_patcher----------";
constexpr const char kEndMarker[] = "-----------end_kiv5_patcher-----------";
constexpr long kMarkerLength = 38;
static_assert(sizeof kBeginMarker - 1 == kMarkerLength && sizeof kEndMarker - 1 == kMarkerLength);
constexpr const char kOpenTags[] = "<pre><code>";
constexpr const char kCloseTags[] = "</code></pre>";
constexpr size_t kLineLength = 60;
constexpr int kCompressionLevel = 9;
// Decompression grows its buffer while fewer than this many bytes are free.
constexpr size_t kMinFree = 1024;
constexpr size_t kGrowStep = 32768;

bool is_encoded_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+';
}

// The zlib stream of the bytes in the toolkit's text encoding; false when
// memory ran out.
bool encode(const char *bytes, long length, std::string &encoded)
{
    try {
        juce::MemoryOutputStream compressed;
        {
            juce::GZIPCompressorOutputStream zipper(compressed, kCompressionLevel, 0);
            if (length > 0 && !zipper.write(bytes, static_cast<size_t>(length)))
                return false;
            zipper.flush();
        }
        encoded = compressed.getMemoryBlock().toBase64Encoding().toStdString();
        return true;
    } catch (...) {
        return false;
    }
}

// The encoded text of a compressor's arguments: false when they are not
// a handle and length bytes (none: a length of 0) or memory ran out.
bool encode_arguments(const char *bytes, long length, t_handle h, std::string &encoded)
{
    return h && length >= 0 && (bytes || length == 0) && encode(bytes, length, encoded);
}

// The position of the begin marker: it must lie wholly before the first 0
// byte and start below length - 38. -1 when there is none.
long find_begin_marker(const char *text, long length)
{
    if (!text || length <= kMarkerLength)
        return -1;
    long end = static_cast<long>(strnlen(text, static_cast<size_t>(length)));
    for (long p = 0; p + kMarkerLength <= end && p < length - kMarkerLength; ++p) {
        if (text[p] == '-' && std::memcmp(text + p, kBeginMarker, kMarkerLength) == 0)
            return p;
    }
    return -1;
}

// The encoded characters from start on, up to the end marker, a 0 byte or
// the position limit, whichever comes first.
void collect_encoded(const char *text, long start, long limit, long length, bool endmarker, std::string &out)
{
    for (long q = start; q < limit && text[q]; ++q) {
        char c = text[q];
        if (endmarker && c == '-' && q + kMarkerLength <= length &&
            std::memcmp(text + q, kEndMarker, kMarkerLength) == 0)
            break;
        if (is_encoded_char(c))
            out.push_back(c);
    }
}

// The toolkit's decoder sizes its block from the decimal count before the
// first ".", so a damaged count could ask for gigabytes. The count must be
// a plain number the characters after the dot can actually fill. The
// decoder ignores characters beyond the count but still walks them with an
// int bit position, so they are cut off here.
bool trim_to_length_prefix(std::string &encoded)
{
    size_t dot = encoded.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 10)
        return false;
    uint64_t count = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (encoded[i] < '0' || encoded[i] > '9')
            return false;
        count = count * 10 + static_cast<uint64_t>(encoded[i] - '0');
    }
    uint64_t chars = (count * 8 + 5) / 6;
    if (count > INT_MAX || chars > encoded.size() - dot - 1)
        return false;
    encoded.resize(dot + 1 + static_cast<size_t>(chars));
    return true;
}

uint32_t adler32(const std::vector<char> &data, size_t size)
{
    constexpr uint32_t kBase = 65521;
    constexpr size_t kRun = 5552;  // the longest run before the sums must be reduced
    uint32_t a = 1, b = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
    while (size > 0) {
        size_t run = size < kRun ? size : kRun;
        size -= run;
        while (run--) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

// The toolkit's stream stops quietly at damage, exactly as it stops at the
// end, so a clean end is recognised by what only a complete stream has: its
// last four bytes are the Adler-32 checksum of everything it gave.
bool stream_ended_cleanly(const juce::MemoryBlock &compressed, const std::vector<char> &out, size_t used)
{
    if (compressed.getSize() < 6)
        return false;
    const unsigned char *tail = static_cast<const unsigned char *>(compressed.getData()) + compressed.getSize() - 4;
    uint32_t stored = (uint32_t(tail[0]) << 24) | (uint32_t(tail[1]) << 16) | (uint32_t(tail[2]) << 8) | tail[3];
    return stored == adler32(out, used);
}

// Reads the decompressed bytes into out (used bytes); false when the data
// is damaged, too large or memory ran out.
bool inflate_block(const juce::MemoryBlock &compressed, std::vector<char> &out, size_t &used)
{
    const size_t limit = static_cast<size_t>(s_clip.limit.load(std::memory_order_relaxed));
    juce::MemoryInputStream source(compressed, false);
    juce::GZIPDecompressorInputStream unzipper(&source, false, juce::GZIPDecompressorInputStream::zlibFormat, -1);
    used = 0;
    for (;;) {
        if (out.size() - used < kMinFree) {
            size_t grown = out.size() + std::max(kGrowStep, out.size() / 2);
            out.resize(std::min<size_t>(grown, limit + 1));
            if (out.size() - used == 0)
                return false;  // past the limit
        }
        size_t room = out.size() - used;
        int n = unzipper.read(out.data() + used, static_cast<int>(std::min<size_t>(room, INT_MAX)));
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
        if (used > limit)
            return false;
    }
    return stream_ended_cleanly(compressed, out, used);
}

// Decodes and decompresses the collected characters into the handle (with
// a 0 byte behind them). The handle changes only on success; the text may
// be cut.
t_kiv_err decode_into(std::string &encoded, t_handle h)
{
    try {
        if (!trim_to_length_prefix(encoded))
            return KIV_ERR_GENERIC;
        juce::MemoryBlock compressed;
        if (!compressed.fromBase64Encoding(juce::StringRef(encoded.c_str())))
            return KIV_ERR_GENERIC;
        std::vector<char> out;
        size_t used = 0;
        if (!inflate_block(compressed, out, used))
            return KIV_ERR_GENERIC;
        // Always a 0 byte of its own behind the bytes, even when the last
        // decompressed byte is a 0.
        if (sysmem_resizehandle(h, static_cast<t_ptr_size>(used + 1)) != 0)
            return KIV_ERR_GENERIC;
        if (used > 0)
            std::memcpy(*h, out.data(), used);
        (*h)[used] = 0;
        return KIV_ERR_NONE;
    } catch (...) {
        return KIV_ERR_GENERIC;
    }
}

void put(char *&p, const char *text, size_t n)
{
    std::memcpy(p, text, n);
    p += n;
}

void put_line(char *&p, const char *text, size_t n)
{
    put(p, text, n);
    *p++ = '\r';
}

}  // namespace

void compression_test_setlimit(t_ptr_size limit)
{
    s_clip.limit.store(limit ? limit : COMPRESSION_MAX_DECOMPRESSED, std::memory_order_relaxed);
}

extern "C" {

t_kiv_err compression_compressjson(const char *bytes, long length, t_handle h) noexcept
{
    std::string encoded;
    if (!encode_arguments(bytes, length, h, encoded))
        return KIV_ERR_GENERIC;
    size_t L = encoded.size();
    // Room for the data, its line ends and the fixed lines (105 bytes with
    // the 0 byte), as the clipboard writers have always sized it.
    if (sysmem_resizehandle(h, static_cast<t_ptr_size>(L + (L + 12) / kLineLength + 115)) != 0)
        return KIV_ERR_GENERIC;
    char *p = *h;
    put_line(p, kOpenTags, sizeof kOpenTags - 1);
    put_line(p, kBeginMarker, kMarkerLength);
    for (size_t i = 0; i < L; i += kLineLength)
        put_line(p, encoded.data() + i, std::min(kLineLength, L - i));
    put_line(p, kEndMarker, kMarkerLength);
    put_line(p, kCloseTags, sizeof kCloseTags - 1);
    *p = 0;
    return KIV_ERR_NONE;
}

t_kiv_err compression_compressjson_headless(const char *bytes, long length, t_handle h) noexcept
{
    std::string encoded;
    if (!encode_arguments(bytes, length, h, encoded))
        return KIV_ERR_GENERIC;
    size_t L = encoded.size();
    if (sysmem_resizehandle(h, static_cast<t_ptr_size>(L + L / kLineLength + 11)) != 0)
        return KIV_ERR_GENERIC;
    std::memcpy(*h, encoded.c_str(), L + 1);
    return KIV_ERR_NONE;
}

t_kiv_err compression_decompressjson(const char *text, long length, t_handle h) noexcept
{
    if (!h)
        return KIV_ERR_GENERIC;
    long begin = find_begin_marker(text, length);
    if (begin < 0)
        return KIV_ERR_GENERIC;
    std::string encoded;
    try {
        encoded.reserve(static_cast<size_t>(length) + 1);
        collect_encoded(text, begin + kMarkerLength, length - kMarkerLength, length, true, encoded);
    } catch (...) {
        return KIV_ERR_GENERIC;
    }
    return decode_into(encoded, h);
}

t_kiv_err compression_decompressjson_headless(const char *text, long length, t_handle h) noexcept
{
    if (!h || !text || length < 0)
        return KIV_ERR_GENERIC;
    std::string encoded;
    try {
        encoded.reserve(static_cast<size_t>(length) + 1);
        collect_encoded(text, 0, length, length, false, encoded);
    } catch (...) {
        return KIV_ERR_GENERIC;
    }
    return decode_into(encoded, h);
}

short compression_istextcompressedjson(const char *text, long length) noexcept
{
    return find_begin_marker(text, length) >= 0 ? 1 : 0;
}

}  // extern "C"
