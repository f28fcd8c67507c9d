// The headerless format's reader and writer.
#include "toolkit/soundfile_rawformat.h"

#include <cstring>

const char *const vtlRawFormatName = "Vtl Raw file";
const char *const vtlRawExtensions[] = {".data", ".raw", nullptr};

namespace {

juce::StringArray raw_extensions()
{
    juce::StringArray list;
    // The array carries no count: its null entry ends the loop, so a new extension must go before
    // it.
    for (const char *const *e = vtlRawExtensions; *e; ++e)
        list.add(*e);
    return list;
}

// Reads one channel of big-endian 32-bit integers. With no header to consult, the constructor's
// fixed values describe the data. The base class owns the stream and deletes it with the reader.
class VtlRawAudioFormatReader : public juce::AudioFormatReader {
public:
    explicit VtlRawAudioFormatReader(juce::InputStream *in) : juce::AudioFormatReader(in, vtlRawFormatName)
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        // While this is 0, a read from any start of 0 or more finds nothing left and gives
        // silence, so the real length must be set before reading.
        lengthInSamples = 0;
        numChannels = 1;
        usesFloatingPointData = false;
    }

    bool readSamples(int *const *dest, int destchannels, int offset, juce::int64 start, int count) override
    {
        const juce::int64 left = lengthInSamples - start;
        // A read past the end first clears the full range in each requested channel, then shrinks
        // to the samples that exist. With length 10, start 8 and count 4, four samples are zeroed
        // and two are read; at start 12, left is -2 and count becomes 0.
        if (left < count) {
            for (int c = 0; c < destchannels; ++c)
                if (dest[c])
                    std::memset(dest[c] + offset, 0, sizeof(int) * static_cast<size_t>(count));
            count = static_cast<int>(juce::jmax<juce::int64>(left, 0));
        }
        if (count < 1 || destchannels < 1 || !dest[0])
            return true;
        int *out = dest[0] + offset;
        // Samples start at byte 0 and take 4 bytes each, so sample 2 is at byte 8.
        input->setPosition(start * 4);
        const int want = count * 4;
        const int got = juce::jmax(0, input->read(out, want));
        // Bytes the stream no longer holds read as silence.
        if (got < want)
            std::memset(reinterpret_cast<char *>(out) + got, 0, static_cast<size_t>(want - got));
        // Swaps in place on little-endian hosts. Because the zero fill comes first, a sample cut
        // short keeps its top bytes: 12 34 alone gives 0x12340000.
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<int>(juce::ByteOrder::swapIfLittleEndian(static_cast<juce::uint32>(out[i])));
        return true;
    }
};

class VtlRawAudioFormatWriter : public juce::AudioFormatWriter {
public:
    VtlRawAudioFormatWriter(juce::OutputStream *out, double rate, unsigned int channels, unsigned int bits,
                            bool isFloat)
        : juce::AudioFormatWriter(out, vtlRawFormatName, rate, channels, bits)
    {
        // The flag serves the base class's conversion helpers; write copies the same bits either
        // way.
        usesFloatingPointData = isFloat;
    }

    // Each sample keeps its top bytes, big-endian: 1 for 8 bits, 2 for 16,
    // 3 for 24 and all 4 for 32 (a float's bit pattern as it is). Other
    // depths keep as many whole bytes as they need, at most 4.
    bool write(const int **data, int count) override
    {
        const size_t bytes = juce::jlimit<size_t>(1, 4, (bitsPerSample + 7) / 8);
        const size_t size = static_cast<size_t>(count) * numChannels * bytes;
        // The block is reused between calls and only grows, so size, not the block's own size,
        // must limit the output.
        buffer.ensureSize(size, false);
        auto *p = static_cast<unsigned char *>(buffer.getData());
        for (int i = 0; i < count; ++i) {
            for (unsigned int c = 0; c < numChannels; ++c) {
                // A null channel still fills its place in the interleaved frame, as zeros, so the
                // channels after it stay aligned.
                const auto v = data[c] ? static_cast<juce::uint32>(data[c][i]) : 0u;
                // Top byte first: 0x12345678 at 16 bits gives 12 34, and the rest is dropped
                // without rounding.
                for (size_t b = 0; b < bytes; ++b)
                    *p++ = static_cast<unsigned char>(v >> (24 - 8 * b));
            }
        }
        return output->write(buffer.getData(), size);
    }

private:
    juce::MemoryBlock buffer;
};

}  // namespace

VtlRawAudioFormat::VtlRawAudioFormat() : juce::AudioFormat(vtlRawFormatName, raw_extensions()) {}

VtlRawAudioFormat::~VtlRawAudioFormat() = default;

juce::Array<int> VtlRawAudioFormat::getPossibleSampleRates()
{
    return {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 0};
}

juce::Array<int> VtlRawAudioFormat::getPossibleBitDepths() { return {32, 0}; }

bool VtlRawAudioFormat::canDoStereo() { return false; }

bool VtlRawAudioFormat::canDoMono() { return true; }

// Reads nothing from the stream and has no failing path, so the flag for deleting it goes unused.
juce::AudioFormatReader *VtlRawAudioFormat::createReaderFor(juce::InputStream *stream, bool)
{
    return new VtlRawAudioFormatReader(stream);
}

juce::AudioFormatWriter *VtlRawAudioFormat::createWriterFor(juce::OutputStream *stream, double rate,
                                                            unsigned int channels, int bits,
                                                            const juce::StringPairArray &metadata, int quality)
{
    return createWriterForFloat(stream, rate, channels, bits, metadata, quality, false);
}

juce::AudioFormatWriter *VtlRawAudioFormat::createWriterForFloat(juce::OutputStream *stream, double rate,
                                                                 unsigned int channels, int bits,
                                                                 const juce::StringPairArray &, int,
                                                                 bool isFloat)
{
    // No writer for 0 bits: the stream stays the caller's.
    if (bits == 0)
        return nullptr;
    // From here the writer owns the stream and deletes it.
    return new VtlRawAudioFormatWriter(stream, rate, channels, static_cast<unsigned int>(bits), isFloat);
}
