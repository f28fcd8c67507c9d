// Fuzz target for sound files opened from memory as the sound file service
// opens them: every format in turn (the toolkit's, then the headerless raw
// format, which takes anything), a read of every channel, then the AIFF
// reader's instrument and marker blocks, every marker looked up. Beside the
// sanitizers' checks (a marker walk or chunk copy past its block is a heap
// overflow) it asserts that the blocks begin with their chunk ids.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "kiv/sndfile.h"
#include "tests/fuzz/fuzz_support.h"
#include "toolkit/soundfile.h"
#include "toolkit/soundfile_rawformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat(new VtlRawAudioFormat, false);
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(data, size, false)));
    if (!reader)
        kivfuzz::fail("soundfile_fuzz", "the raw format refused a stream", "");
    if (reader->getFormatName() == vtlRawFormatName)
        reader->lengthInSamples = static_cast<juce::int64>(size / 4);

    const int channels = static_cast<int>(std::min<unsigned int>(reader->numChannels, 64));
    const int frames = static_cast<int>(std::min<juce::int64>(reader->lengthInSamples, 4096));
    if (channels > 0 && frames > 0) {
        std::vector<std::vector<int>> samples(static_cast<size_t>(channels), std::vector<int>(static_cast<size_t>(frames)));
        std::vector<int *> pointers;
        for (auto &c : samples)
            pointers.push_back(c.data());
        reader->read(pointers.data(), channels, 0, frames, true);
    }

    if (const void *inst = reader->getInstrumentData()) {
        InstrumentChunk copy;
        std::memcpy(&copy, inst, sizeof copy);
        if (std::memcmp(&copy.ckID, "INST", 4) != 0)
            kivfuzz::fail("soundfile_fuzz", "an instrument block without its id", "");
    }
    if (const auto *markers = static_cast<const MarkerChunk *>(reader->getMarkerData())) {
        if (std::memcmp(&markers->ckID, "MARK", 4) != 0)
            kivfuzz::fail("soundfile_fuzz", "a marker block without its id", "");
        for (long id = -2; id < 4; ++id)
            soundfile_searchmarkers(markers, id);
    }
    return 0;
}
