// The sound-file header writer. Each header is built whole in memory and
// written with one write, so its length depends only on the type, the
// format and the channel count, and a rewrite at the start of the file with
// the final size ends exactly where the first header did.
#include <climits>
#include <cstdint>
#include <cstring>

#include "kernel/media/sndfile_internal.h"
#include "kiv/byteorder.h"

namespace {

constexpr long kAiffHeader = 54;
constexpr long kAifcHeader = 72;
constexpr long kWaveHeader = 46;
constexpr long kWaveExtensibleHeader = 68;
constexpr long kAuHeader = 24;

// A header under construction: fields appended in order.
struct header {
    unsigned char bytes[kWaveExtensibleHeader + 4] = {};
    long length = 0;

    void text(const char (&t)[5])
    {
        std::memcpy(bytes + length, t, 4);
        length += 4;
    }
    void be(uint32_t v, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            bytes[length++] = static_cast<unsigned char>(v >> (8 * i));
    }
    void le(uint32_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes[length++] = static_cast<unsigned char>(v >> (8 * i));
    }
    void raw(const void *p, long n)
    {
        std::memcpy(bytes + length, p, static_cast<size_t>(n));
        length += n;
    }
};

// The file layer's error, or -1 when fewer bytes went out than asked.
long write_header(t_filehandle fh, const header &h)
{
    t_ptr_size count = static_cast<t_ptr_size>(h.length);
    const t_kiv_err err = sysfile_write(fh, &count, h.bytes);
    if (err)
        return err;
    return count == static_cast<t_ptr_size>(h.length) ? 0 : -1;
}

// Frames as the AIFF COMM chunk states them: a signed 32-bit division of
// the data bytes by the frame size.
uint32_t aiff_frames(long databytes, long channels, long samplesize)
{
    const auto data = static_cast<int32_t>(static_cast<uint32_t>(databytes));
    return static_cast<uint32_t>(static_cast<int64_t>(data) / (static_cast<int64_t>(channels) * samplesize));
}

uint32_t wave_tag(t_fourcc format)
{
    if (format == SNDFILE_FMT_FL32 || format == SNDFILE_FMT_FL64)
        return 3;
    if (format == SNDFILE_FMT_ALAW)
        return 6;
    if (format == SNDFILE_FMT_ULAW)
        return 7;
    return 1;
}

t_fourcc aifc_compression(t_fourcc format)
{
    if (format == SNDFILE_FMT_FL32)
        return SNDFILE_FOURCC('f', 'l', '3', '2');
    if (format == SNDFILE_FMT_FL64)
        return SNDFILE_FOURCC('f', 'l', '6', '4');
    if (format == SNDFILE_FMT_ALAW)
        return SNDFILE_FOURCC('a', 'l', 'a', 'w');
    if (format == SNDFILE_FMT_ULAW)
        return SNDFILE_FOURCC('u', 'l', 'a', 'w');
    return format;
}

// The channel mask of an extensible header: the low n bits for n channels;
// a mask names at most 32 positions, so more channels name none.
uint32_t wave_channel_mask(long channels)
{
    if (channels > 32)
        return 0;
    return channels == 32 ? 0xFFFFFFFFu : (uint32_t{1} << channels) - 1;
}

}  // namespace

long sf_aiff_writeheader(t_filehandle fh, long databytes, long channels, long samplesize, long rate,
                         t_fourcc format)
{
    const bool plain = format == SNDFILE_FMT_NONE;
    const auto data = static_cast<uint32_t>(databytes);
    unsigned char extended[10];
    double_to_ieee_80(extended, static_cast<double>(rate));
    header h;
    h.text("FORM");
    h.be(data + (plain ? kAiffHeader : kAifcHeader) - 8, 4);
    h.text(plain ? "AIFF" : "AIFC");
    if (!plain) {
        h.text("FVER");
        h.be(4, 4);
        h.be(0xA2805140, 4);  // AIFC version 1
    }
    h.text("COMM");
    h.be(plain ? 18 : 24, 4);
    h.be(static_cast<uint32_t>(channels), 2);
    h.be(aiff_frames(databytes, channels, samplesize), 4);
    // Compressed types read their size from the compression type.
    h.be(plain ? static_cast<uint32_t>(samplesize * 8) : 16, 2);
    h.raw(extended, 10);
    if (!plain) {
        h.be(aifc_compression(format), 4);
        h.be(0, 2);  // an empty compression name and its pad byte
    }
    h.text("SSND");
    h.be(data + 8, 4);
    h.be(0, 4);  // offset
    h.be(0, 4);  // block size
    return write_header(fh, h);
}

long sf_wave_writeheader(t_filehandle fh, long databytes, long channels, long samplesize, long rate,
                         t_fourcc format)
{
    static const unsigned char kGuidTail[10] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38};
    static const unsigned char kGuidEnd[2] = {0x9B, 0x71};
    const bool extensible = channels > 2;
    const auto data = static_cast<uint32_t>(databytes);
    const auto block = static_cast<uint32_t>(channels * samplesize);
    const auto bits = static_cast<uint32_t>(samplesize * 8);
    header h;
    h.text("RIFF");
    h.le(data + (extensible ? kWaveExtensibleHeader : kWaveHeader) - 8, 4);
    h.text("WAVE");
    h.text("fmt ");
    h.le(extensible ? 40 : 18, 4);
    h.le(extensible ? 0xFFFE : wave_tag(format), 2);
    h.le(static_cast<uint32_t>(channels), 2);
    h.le(static_cast<uint32_t>(rate), 4);
    h.le(block * static_cast<uint32_t>(rate), 4);  // bytes per second
    h.le(block, 2);
    h.le(bits, 2);
    if (extensible) {
        h.le(22, 2);  // extra bytes
        h.le(bits, 2);  // valid bits
        h.le(wave_channel_mask(channels), 4);
        h.le(wave_tag(format), 4);
        h.raw(kGuidTail, 10);
        h.raw(kGuidEnd, 2);
    } else {
        h.le(0, 2);
    }
    h.text("data");
    h.le(data, 4);
    return write_header(fh, h);
}

long sf_au_writeheader(t_filehandle fh, long databytes, long channels, long samplesize, long rate,
                       t_fourcc format)
{
    uint32_t encoding;
    if (format == SNDFILE_FMT_ULAW)
        encoding = 1;
    else if (format == SNDFILE_FMT_ALAW)
        encoding = 27;  // G.711 A-law; 2 would be 8-bit linear
    else if (format == SNDFILE_FMT_FL32)
        encoding = 6;
    else if (format == SNDFILE_FMT_FL64)
        encoding = 7;
    else
        encoding = samplesize >= 1 && samplesize <= 4 ? static_cast<uint32_t>(samplesize) + 1 : 3;
    header h;
    h.text(".snd");
    h.be(kAuHeader, 4);
    h.be(static_cast<uint32_t>(databytes), 4);
    h.be(encoding, 4);
    h.be(static_cast<uint32_t>(rate), 4);
    h.be(static_cast<uint32_t>(channels), 4);
    return write_header(fh, h);
}

long sndfile_writeheader(t_filehandle fh, t_fourcc type, long databytes, long channels, long samplesize, long rate,
                         t_fourcc format) noexcept
{
    // The AIFF writer divides by the frame size: a header without frames
    // (or with counts no header field can hold) is refused before anything
    // is written.
    if (!fh || channels < 1 || samplesize < 1 || channels > INT32_MAX || samplesize > INT32_MAX)
        return -1;
    if (type == SNDFILE_TYPE_AIFF)
        return sf_aiff_writeheader(fh, databytes, channels, samplesize, rate, format);
    if (type == SNDFILE_TYPE_WAVE)
        return sf_wave_writeheader(fh, databytes, channels, samplesize, rate, format);
    if (type == SNDFILE_TYPE_ULAW)
        return sf_au_writeheader(fh, databytes, channels, samplesize, rate, format);
    return -1;
}
