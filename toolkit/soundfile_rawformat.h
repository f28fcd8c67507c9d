// The headerless sound-file format: big-endian 32-bit samples, one per
// frame (".data" and ".raw" files), with a writer that keeps the top bits
// of each 32-bit sample for 8, 16 and 24-bit files. Its reader accepts any
// content, so a format manager tries it last; whoever opens a file sets the
// reader's length (bytes / 4), which the stream alone does not tell.
#ifndef KIV_TOOLKIT_SOUNDFILE_RAWFORMAT_H
#define KIV_TOOLKIT_SOUNDFILE_RAWFORMAT_H

#include <juce_audio_formats/juce_audio_formats.h>

extern const char *const vtlRawFormatName;   // "Vtl Raw file"
extern const char *const vtlRawExtensions[];  // ".data", ".raw", null

class VtlRawAudioFormat : public juce::AudioFormat {
public:
    VtlRawAudioFormat();
    ~VtlRawAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    // A reader on any stream: 44100 Hz, 32-bit integers, one channel, no
    // length until the opener sets it.
    juce::AudioFormatReader *createReaderFor(juce::InputStream *stream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *stream, double sampleRate,
                                             unsigned int channels, int bits,
                                             const juce::StringPairArray &metadata, int quality) override;
    using juce::AudioFormat::createWriterFor;
    // As createWriterFor; isFloat marks the 32-bit values as float bit
    // patterns (the bytes written are the same). Null for 0 bits; metadata
    // and quality are not used.
    juce::AudioFormatWriter *createWriterForFloat(juce::OutputStream *stream, double sampleRate,
                                                  unsigned int channels, int bits,
                                                  const juce::StringPairArray &metadata, int quality,
                                                  bool isFloat);
};

#endif
