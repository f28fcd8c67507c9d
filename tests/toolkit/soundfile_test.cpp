// The sound file service and its formats: the headerless raw format, the
// AIFF reader's instrument and marker chunks, the always-AIFC writer, and
// "jsoundfile" reading, writing and playing files (checked against
// libsndfile's reading of what it wrote).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"
#include "toolkit/soundfile.h"
#include "toolkit/soundfile_rawformat.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put_be32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}
void put_be16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
void put_text(Bytes &b, const char *t) { b.insert(b.end(), t, t + std::strlen(t)); }
uint32_t be32(const Bytes &b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// An AIFF file of 16-bit mono samples 0..frames-1 at 44100 Hz with the
// given extra chunks (id + body each) before the sound data.
Bytes aiff_file(const std::vector<std::pair<std::string, Bytes>> &chunks, int frames = 16)
{
    Bytes body;
    put_text(body, "AIFF");
    put_text(body, "COMM");
    put_be32(body, 18);
    put_be16(body, 1);
    put_be32(body, static_cast<uint32_t>(frames));
    put_be16(body, 16);
    const unsigned char rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    body.insert(body.end(), rate, rate + 10);
    for (const auto &c : chunks) {
        put_text(body, c.first.c_str());
        put_be32(body, static_cast<uint32_t>(c.second.size()));
        body.insert(body.end(), c.second.begin(), c.second.end());
        if (c.second.size() & 1)
            body.push_back(0);
    }
    put_text(body, "SSND");
    put_be32(body, static_cast<uint32_t>(8 + 2 * frames));
    put_be32(body, 0);
    put_be32(body, 0);
    for (int i = 0; i < frames; ++i)
        put_be16(body, static_cast<uint16_t>(i * 256));
    Bytes file;
    put_text(file, "FORM");
    put_be32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// base note 60, detune -5, notes 10..100, velocities 1..127, gain -3,
// sustain loop forward 1..2, release loop back-and-forth 3..4.
Bytes inst_body()
{
    Bytes b = {60, static_cast<unsigned char>(-5), 10, 100, 1, 127};
    for (int16_t w : {int16_t{-3}, int16_t{1}, int16_t{1}, int16_t{2}, int16_t{2}, int16_t{3}, int16_t{4}})
        put_be16(b, static_cast<uint16_t>(w));
    return b;
}

// Markers (id, position, name); `claimed` overrides the count.
Bytes mark_body(const std::vector<std::tuple<int16_t, uint32_t, std::string>> &markers, int claimed = -1)
{
    Bytes b;
    put_be16(b, static_cast<uint16_t>(claimed < 0 ? static_cast<int>(markers.size()) : claimed));
    for (const auto &[id, pos, name] : markers) {
        put_be16(b, static_cast<uint16_t>(id));
        put_be32(b, pos);
        b.push_back(static_cast<unsigned char>(name.size()));
        put_text(b, name.c_str());
        if ((name.size() & 1) == 0)
            b.push_back(0);
    }
    return b;
}

std::unique_ptr<juce::AudioFormatReader> aiff_reader(const Bytes &file)
{
    auto *in = new juce::MemoryInputStream(file.data(), file.size(), true);
    return std::unique_ptr<juce::AudioFormatReader>(juce::AiffAudioFormat().createReaderFor(in, true));
}

uint16_t marker_count(const void *block)
{
    uint16_t n;
    std::memcpy(&n, static_cast<const char *>(block) + offsetof(MarkerChunk, numMarkers), 2);
    return n;
}

TEST(SoundFileFormats, RawReaderClearsPastItsLengthAndReadsBigEndianWords)
{
    Bytes data;
    for (uint32_t i = 0; i < 10; ++i)
        put_be32(data, 0x01000000u * i + i);
    VtlRawAudioFormat format;
    EXPECT_EQ(format.getFormatName(), "Vtl Raw file");
    EXPECT_FALSE(format.canDoStereo());
    EXPECT_EQ(format.getPossibleBitDepths(), juce::Array<int>({32, 0}));
    EXPECT_EQ(format.getPossibleSampleRates().size(), 9);
    auto *in = new juce::MemoryInputStream(data.data(), data.size(), false);
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(in, true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_EQ(reader->lengthInSamples, 0);
    reader->lengthInSamples = 10;
    std::vector<int> a(9, 77), b(9, 77);
    int *dest[] = {a.data() + 1, b.data() + 1};
    ASSERT_TRUE(reader->readSamples(dest, 2, 0, 4, 8));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a[static_cast<size_t>(i) + 1], 0x01000000 * (4 + i) + 4 + i) << i;
    EXPECT_EQ(a[7], 0);
    EXPECT_EQ(a[8], 0);
    EXPECT_EQ(a[0], 77);  // nothing before the offset
    for (size_t i = 1; i < 9; ++i)
        EXPECT_EQ(b[i], 0);  // cleared, never read into
}

TEST(SoundFileFormats, RawWriterKeepsEachSamplesTopBytes)
{
    struct Case {
        int bits;
        Bytes expected;  // frame of channel 0 = 0x12345678, channel 1 null
    };
    const Case cases[] = {{8, {0x12, 0}},
                          {16, {0x12, 0x34, 0, 0}},
                          {24, {0x12, 0x34, 0x56, 0, 0, 0}},
                          {32, {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0}}};
    for (const Case &c : cases) {
        juce::MemoryBlock written;
        auto *out = new juce::MemoryOutputStream(written, false);
        std::unique_ptr<juce::AudioFormatWriter> w(
            VtlRawAudioFormat().createWriterForFloat(out, 44100, 2, c.bits, {}, 0, false));
        ASSERT_NE(w, nullptr);
        const int sample = 0x12345678;
        const int *channels[] = {&sample, nullptr};
        ASSERT_TRUE(w->write(channels, 1));
        w.reset();
        EXPECT_EQ(Bytes(static_cast<const unsigned char *>(written.getData()),
                        static_cast<const unsigned char *>(written.getData()) + written.getSize()),
                  c.expected)
            << c.bits;
    }
    juce::MemoryOutputStream keep;
    EXPECT_EQ(VtlRawAudioFormat().createWriterForFloat(&keep, 44100, 1, 0, {}, 0, true), nullptr);
}

TEST(SoundFileFormats, AiffWriterAlwaysWritesAifcAndDeclaresFloatData)
{
    for (bool isfloat : {true, false}) {
        juce::MemoryBlock written;
        auto *out = new juce::MemoryOutputStream(written, false);
        std::unique_ptr<juce::AudioFormatWriter> w(
            juce::AiffAudioFormat().createWriterForFloat(out, 48000, 2, 32, {}, 0, isfloat));
        ASSERT_NE(w, nullptr);
        w.reset();
        const Bytes b(static_cast<const unsigned char *>(written.getData()),
                      static_cast<const unsigned char *>(written.getData()) + written.getSize());
        ASSERT_EQ(b.size(), isfloat ? 92u : 86u);
        auto text = [&](size_t at, size_t n) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)); };
        EXPECT_EQ(text(0, 4), "FORM");
        EXPECT_EQ(be32(b, 4), isfloat ? 84u : 78u);
        EXPECT_EQ(text(8, 8), "AIFCFVER");
        EXPECT_EQ(be32(b, 16), 4u);
        EXPECT_EQ(be32(b, 20), 0xA2805140u);
        EXPECT_EQ(text(24, 4), "COMM");
        EXPECT_EQ(be32(b, 28), isfloat ? 44u : 38u);
        EXPECT_EQ(text(50, 4), isfloat ? "fl32" : "NONE");
        EXPECT_EQ(b[54], isfloat ? 21 : 14);
        EXPECT_EQ(text(55, b[54]), isfloat ? "32-bit floating point" : "not compressed");
        const size_t ssnd = isfloat ? 76 : 70;
        EXPECT_EQ(text(ssnd, 4), "SSND");
        EXPECT_EQ(be32(b, ssnd + 4), 8u);
    }
    juce::MemoryOutputStream keep;
    EXPECT_EQ(juce::AiffAudioFormat().createWriterForFloat(&keep, 44100, 1, 12, {}, 0, false), nullptr);
    EXPECT_EQ(juce::AiffAudioFormat().createWriterForFloat(nullptr, 44100, 1, 32, {}, 0, true), nullptr);
}

TEST(SoundFileFormats, AiffFloatFileReadsBackThroughTheToolkitAndLibsndfile)
{
    kivtest::TempTree tree("soundfile");
    const std::string name = tree.path("f.aif");
    const float samples[] = {0.25f, -0.5f, 0.75f, -1.0f};
    {
        auto *out = new juce::FileOutputStream(juce::File(name));
        std::unique_ptr<juce::AudioFormatWriter> w(
            juce::AiffAudioFormat().createWriterForFloat(out, 44100, 1, 32, {}, 0, true));
        ASSERT_NE(w, nullptr);
        int bits[4];
        std::memcpy(bits, samples, sizeof bits);
        const int *ch[] = {bits};
        ASSERT_TRUE(w->write(ch, 4));
    }
    SF_INFO info{};
    SNDFILE *f = sf_open(name.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    float back[4] = {};
    EXPECT_EQ(sf_readf_float(f, back, 4), 4);
    sf_close(f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], samples[i]);
}

TEST(SoundFileFormats, AiffReaderHandsOutInstrumentAndMarkerChunks)
{
    const Bytes marks = mark_body({{1, 100, "a"}, {2, 200, "loop end"}});
    auto reader = aiff_reader(aiff_file({{"MARK", marks}, {"INST", inst_body()}}));
    ASSERT_NE(reader, nullptr);
    InstrumentChunk inst;
    ASSERT_NE(reader->getInstrumentData(), nullptr);
    std::memcpy(&inst, reader->getInstrumentData(), sizeof inst);
    EXPECT_EQ(std::memcmp(&inst.ckID, "INST", 4), 0);
    EXPECT_EQ(inst.ckSize, 20u);
    EXPECT_EQ(inst.baseNote, 60);
    EXPECT_EQ(inst.detune, -5);
    EXPECT_EQ(inst.gain, -3);
    EXPECT_EQ(inst.sustainLoop.endLoop, 2);
    EXPECT_EQ(inst.releaseLoop.playMode, 2);
    const void *m = reader->getMarkerData();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::memcmp(m, "MARK", 4), 0);
    EXPECT_EQ(marker_count(m), 2);
    int16_t id;
    uint32_t pos;
    std::memcpy(&id, static_cast<const char *>(m) + 10, 2);
    std::memcpy(&pos, static_cast<const char *>(m) + 12, 4);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(pos, 100u);

    auto plain = aiff_reader(aiff_file({}));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getInstrumentData(), nullptr);
    EXPECT_EQ(plain->getMarkerData(), nullptr);
}

// A chunk's claims never lead a reader past it: a count larger than the
// markers it holds, a name running past its end, a short "INST".
TEST(SoundFileFormats, AiffChunksClaimingMoreThanTheyHoldKeepOnlyWhatIsThere)
{
    Bytes marks = mark_body({{1, 100, "a"}, {2, 200, "b"}}, 400);
    marks.push_back(0);  // a third marker's id, cut short
    marks.push_back(3);
    auto reader = aiff_reader(aiff_file({{"MARK", marks}, {"INST", Bytes{60, 0xFB}}}));
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->getMarkerData(), nullptr);
    EXPECT_EQ(marker_count(reader->getMarkerData()), 2);
    InstrumentChunk inst;
    std::memcpy(&inst, reader->getInstrumentData(), sizeof inst);
    EXPECT_EQ(inst.ckSize, 2u);
    EXPECT_EQ(inst.detune, -5);
    EXPECT_EQ(inst.gain, 0);

    Bytes longname = mark_body({{1, 100, "a"}});
    longname[8] = 200;  // the name's length byte points far past the chunk
    auto cut = aiff_reader(aiff_file({{"MARK", longname}}));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(marker_count(cut->getMarkerData()), 0);
}

// ---- jsoundfile ---------------------------------------------------------------------

class JSoundFile : public testing::Test {
protected:
    void SetUp() override
    {
        jsoundfile_initclass();
        ASSERT_TRUE(tree.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
        x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jsoundfile")));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override
    {
        if (x)
            object_free(x);
    }

    template <typename R, typename... A>
    R call(const char *name, A... args)
    {
        // Through void (*)(void): the direct method's own type.
        auto fn = reinterpret_cast<R (*)(t_object *, A...)>(
            reinterpret_cast<void (*)(void)>(object_getmethod(x, gensym(name))));
        EXPECT_NE(fn, nullptr) << name;
        return fn(x, args...);
    }
    long open(const char *name, int channels = -1, int block = 0)
    {
        return call<long>("open", folder, name, channels, block);
    }
    // Writes interleaved floats as a new file (opening it as the target).
    long write(const char *name, t_fourcc format, int rate, const std::vector<float> &data, int channels,
               int bits, bool isfloat)
    {
        open(name);
        call<void>("format", format);
        call<void>("sr", static_cast<double>(rate));
        return call<long>("writefloats", data.data(), static_cast<unsigned int>(data.size() / channels), channels,
                          bits, static_cast<unsigned char>(isfloat));
    }
    std::vector<float> read(unsigned int start, unsigned int count, int channels)
    {
        std::vector<float> out(static_cast<size_t>(count) * static_cast<size_t>(channels), 99.0f);
        call<void>("readfloats", out.data(), start, count, channels);
        return out;
    }
    void put(const char *name, const Bytes &bytes)
    {
        std::ofstream(tree.path(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                               static_cast<long>(bytes.size()));
    }

    kivtest::TempTree tree{"jsoundfile"};
    short folder = 0;
    t_object *x = nullptr;
};

t_fourcc code(const char (&c)[5])
{
    return (t_fourcc{static_cast<unsigned char>(c[0])} << 24) | (t_fourcc{static_cast<unsigned char>(c[1])} << 16) |
           (t_fourcc{static_cast<unsigned char>(c[2])} << 8) | static_cast<unsigned char>(c[3]);
}

TEST_F(JSoundFile, WritesA24BitStereoWaveThatLibsndfileReadsAsWritten)
{
    EXPECT_EQ(call<t_fourcc>("getformat"), code("FLAC"));
    const std::vector<float> data = {0.5f, -0.5f, 0.25f, -0.25f, 2.0f, -2.0f};
    ASSERT_EQ(write("s.wav", code("WAVE"), 48000, data, 2, 0, false), 0);
    SF_INFO info{};
    SNDFILE *f = sf_open(tree.path("s.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 3);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    int back[6] = {};
    EXPECT_EQ(sf_readf_int(f, back, 3), 3);
    sf_close(f);
    // libsndfile gives 24-bit samples in the top bits of an int.
    EXPECT_EQ(back[0] >> 8, 4194303);  // 0.5 * 2147483647 keeps its top 24 bits
    EXPECT_EQ(back[4] >> 8, 8388607);  // 2.0 clamps to the largest value
    EXPECT_EQ(back[5] >> 8, -8388608);  // -2147483647 keeps its top 24 bits

    // And back through the object itself.
    ASSERT_EQ(open("s.wav"), 0);
    EXPECT_EQ(call<t_fourcc>("getformat"), code("WAVE"));
    EXPECT_EQ(call<long>("getsr"), 48000);
    EXPECT_EQ(call<int>("getchannelcount"), 2);
    EXPECT_EQ(call<int64_t>("getlength"), 3);
    EXPECT_EQ(call<int>("getbitspersample"), 24);
    EXPECT_FALSE(call<bool>("getisfloatdata"));
    const auto back2 = read(0, 3, 2);
    EXPECT_NEAR(back2[0], 0.5f, 1e-6);
    EXPECT_NEAR(back2[3], -0.25f, 1e-6);
}

TEST_F(JSoundFile, ReadsAverageToMonoAndCopyMonoToBothChannels)
{
    ASSERT_EQ(write("st.aif", code("AIFF"), 44100, {0.5f, 0.25f, -1.0f, 0.0f}, 2, 32, true), 0);
    ASSERT_EQ(open("st.aif"), 0);
    EXPECT_TRUE(call<bool>("getisfloatdata"));
    EXPECT_EQ(read(0, 2, 1), (std::vector<float>{0.375f, -0.5f}));
    EXPECT_EQ(read(0, 2, 2), (std::vector<float>{0.5f, 0.25f, -1.0f, 0.0f}));

    ASSERT_EQ(write("mono.aif", code("AIFF"), 44100, {0.5f, -0.25f}, 1, 32, true), 0);
    ASSERT_EQ(open("mono.aif"), 0);
    EXPECT_EQ(read(0, 2, 2), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));

    // More channels than two, and reads growing past what an earlier read
    // of another file needed.
    ASSERT_EQ(write("three.aif", code("AIFF"), 44100, {0.5f, 0.25f, -0.75f, 1.0f, -1.0f, 0.0f, 0.125f, 0.5f, 0.375f}, 3,
                    32, true),
              0);
    ASSERT_EQ(open("three.aif"), 0);
    EXPECT_EQ(read(1, 2, 3), (std::vector<float>{1.0f, -1.0f, 0.0f, 0.125f, 0.5f, 0.375f}));
    EXPECT_EQ(read(0, 3, 1), (std::vector<float>{0.0f, 0.0f, 1.0f / 3.0f}));
    EXPECT_EQ(read(0, 1, 2), (std::vector<float>{0.5f, 0.25f}));
}

TEST_F(JSoundFile, RawFilesReadTheirLengthFromTheSizeAndForcefloatReadsBitPatterns)
{
    Bytes data;
    for (float f : {0.5f, -2.0f, 1e-3f}) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put_be32(data, bits);
    }
    put("f.raw", data);
    // In memory mode (default path) every format is tried and raw takes it.
    ASSERT_EQ(open("f.raw"), 0);
    EXPECT_EQ(call<t_fourcc>("getformat"), code("DATA"));
    EXPECT_EQ(call<int64_t>("getlength"), 3);
    object_attr_setchar(x, gensym("forcefloat"), 1);
    EXPECT_EQ(read(0, 3, 1), (std::vector<float>{0.5f, -2.0f, 1e-3f}));
    object_attr_setchar(x, gensym("forcefloat"), 0);
    const auto asints = read(0, 1, 1);
    EXPECT_FLOAT_EQ(asints[0], static_cast<float>(0x3F000000) / 2147483648.0f);

    // Writing raw with the float flag gives the same bytes back.
    ASSERT_EQ(write("w.raw", code("DATA"), 44100, {0.5f, -2.0f, 1e-3f}, 1, 32, true), 0);
    std::ifstream in(tree.path("w.raw"), std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, data);
}

// Opened through the default path, the whole file is read into memory and
// every format tried in turn (no extension is asked), raw last. There is
// then no target to write to.
TEST_F(JSoundFile, FilesOfTheDefaultPathAreReadFromMemory)
{
    ASSERT_EQ(write("w.wav", code("WAVE"), 22050, {0.5f, -0.5f}, 1, 16, false), 0);
    std::ifstream in(tree.path("w.wav"), std::ios::binary);
    put("wave.bin", Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    put("noise.bin", Bytes(10, 0x7f));
    const short before = path_getdefault();
    path_setdefault(folder, 0);
    const long wave = call<long>("open", short{0}, "wave.bin", -1, 0);
    const t_fourcc waveformat = call<t_fourcc>("getformat");
    const long wavesr = call<long>("getsr");
    const long noise = call<long>("open", short{0}, "noise.bin", -1, 0);
    const t_fourcc noiseformat = call<t_fourcc>("getformat");
    const int64_t noiselength = call<int64_t>("getlength");
    const long missing = call<long>("open", short{0}, "missing.bin", -1, 0);
    path_setdefault(before, 0);
    EXPECT_EQ(wave, 0);
    EXPECT_EQ(waveformat, code("WAVE"));
    EXPECT_EQ(wavesr, 22050);
    EXPECT_EQ(noise, 0);
    EXPECT_EQ(noiseformat, code("DATA"));
    EXPECT_EQ(noiselength, 2);  // 10 bytes: two whole 32-bit samples
    EXPECT_NE(missing, 0);
    const std::vector<float> one = {0.0f};
    EXPECT_EQ(call<long>("writefloats", one.data(), 1u, 1, 16, static_cast<unsigned char>(0)), -1);
}

TEST_F(JSoundFile, AiffInstrumentValuesAndMarkers)
{
    put("i.aif", aiff_file({{"MARK", mark_body({{1, 100, "a"}, {7, 12, "bb"}})}, {"INST", inst_body()}}));
    ASSERT_EQ(open("i.aif"), 0);
    EXPECT_EQ(call<t_fourcc>("getformat"), code("AIFF"));
    const std::pair<const char *, long> expected[] = {
        {"getsustainloopmode", 1}, {"getsustainloopstart", 1}, {"getsustainloopend", 2},
        {"getreleaseloopmode", 2}, {"getreleaseloopstart", 3}, {"getreleaseloopend", 4},
        {"getbasepitch", 60},      {"getdetune", -5},          {"getlowpitch", 10},
        {"gethighpitch", 100},     {"getlowvelocity", 1},      {"gethighvelocity", 127},
        {"getgain", -3}};
    for (const auto &[name, value] : expected)
        EXPECT_EQ(call<long>(name), value) << name;
    EXPECT_EQ(call<long>("searchmarkers", 7L), 12);
    EXPECT_EQ(call<long>("searchmarkers", 1L), 100);
    EXPECT_EQ(call<long>("searchmarkers", 3L), 0);

    // A file without the chunks keeps the instrument values, has no markers.
    put("plain.aif", aiff_file({}));
    ASSERT_EQ(open("plain.aif"), 0);
    EXPECT_EQ(call<long>("getdetune"), -5);
    EXPECT_EQ(call<long>("searchmarkers", 7L), 0);
}

TEST_F(JSoundFile, WriteErrorsAndRefusals)
{
    kivtest::ConsoleSink sink;
    // No target: nothing was opened by a folder's path.
    const std::vector<float> one = {0.0f};
    EXPECT_EQ(call<long>("writefloats", one.data(), 1u, 1, 16, static_cast<unsigned char>(0)), -1);
    // Nothing to write: -1 without a message.
    EXPECT_EQ(write("z.wav", code("WAVE"), 44100, {}, 1, 16, false), -1);
    EXPECT_TRUE(sink.texts().empty());
    // A depth the format lacks.
    EXPECT_EQ(write("b.aif", code("AIFF"), 44100, one, 1, 12, false), -1);
    EXPECT_TRUE(sink.contains("jsoundfile_writefloats: bogus format specified"));
    sink.clear();
    // More frames than one write takes: refused before anything is read
    // or allocated (frames x 4 x channels is counted in 64 bits).
    sink.clear();
    EXPECT_EQ(call<long>("writefloats", one.data(), 0x80000000u, 2, 16, static_cast<unsigned char>(0)), -1);
    EXPECT_TRUE(sink.contains("jsoundfile_writefloats: too many frames for one file"));
    EXPECT_EQ(write("no/such/folder.wav", code("WAVE"), 44100, one, 1, 16, false), -1);
    EXPECT_TRUE(sink.contains("jsoundfile_writefloats: could not create output stream. check permissions of output "
                              "directory."));
}

TEST_F(JSoundFile, ATruncatedFilePostsFailAndLeavesTheDestination)
{
    std::vector<float> data(4096);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f;
    ASSERT_EQ(write("t.wav", code("WAVE"), 44100, data, 1, 16, false), 0);
    std::ifstream in(tree.path("t.wav"), std::ios::binary);
    Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    whole.resize(whole.size() / 2);
    put("t.wav", whole);
    ASSERT_EQ(open("t.wav"), 0);
    kivtest::SyslogCapture log;
    kivtest::ConsoleSink sink;
    const auto got = read(0, 4096, 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"jsoundfile fail\n"});
    EXPECT_TRUE(sink.texts().empty());
    EXPECT_EQ(got[0], 99.0f);
    // What the file still holds reads.
    log.clear();
    EXPECT_NEAR(read(0, 16, 1)[1], data[1], 1e-4);
    EXPECT_TRUE(log.lines().empty());
}

struct Stops {
    int count = 0;
};
void on_stop(t_object *owner) { ++reinterpret_cast<Stops *>(owner)->count; }

TEST_F(JSoundFile, PlaybackStoppingAtTheEndCallsBackExactlyOnce)
{
    std::vector<float> data(300, 0.5f);
    ASSERT_EQ(write("p.aif", code("AIFF"), 44100, data, 1, 16, false), 0);
    Stops stops;
    ASSERT_EQ(open("p.aif", 2, 64), 0);
    call<void>("setcallback", reinterpret_cast<t_object *>(&stops), &on_stop);
    const double rate = 44100;
    call<void>("preparetoplay", 64u, &rate);
    const double backwards = -1.0;
    call<void>("speed", &backwards);  // ignored
    call<void>("start");
    std::vector<double> left(64), right(64);
    double *outs[] = {left.data(), right.data()};
    int calls = 0;
    bool heard = false;
    for (; calls < 20; ++calls) {
        call<void>("playsamples", 2u, 64u, outs);
        heard = heard || left[10] > 0.4;
        if (stops.count)
            break;
    }
    EXPECT_TRUE(heard);
    EXPECT_EQ(stops.count, 1);
    EXPECT_LE(calls, 8);  // at normal speed the 300 frames end within 6 blocks
    for (int i = 0; i < 3; ++i)
        call<void>("playsamples", 2u, 64u, outs);
    EXPECT_EQ(stops.count, 1);
    double where = -1;
    call<void>("getposition", &where);
    EXPECT_GE(where, 0.99);
}

// A WAVE file: one "fmt " chunk (PCM), then a "data" chunk claiming
// `claimed` bytes and holding `held`, then an "iXML" chunk when given.
Bytes wave_file(uint16_t channels, uint16_t bits, uint32_t claimed, size_t held, const std::string &ixml = {})
{
    auto le = [](Bytes &b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    Bytes body;
    put_text(body, "WAVEfmt ");
    le(body, 16, 4);
    le(body, 1, 2);
    le(body, channels, 2);
    le(body, 44100, 4);
    le(body, 44100u * 2u, 4);
    le(body, 2, 2);
    le(body, bits, 2);
    put_text(body, "data");
    le(body, claimed, 4);
    body.resize(body.size() + held);
    if (!ixml.empty()) {
        put_text(body, "iXML");
        le(body, static_cast<uint32_t>(ixml.size()), 4);
        body.insert(body.end(), ixml.begin(), ixml.end());
        if (ixml.size() & 1)
            body.push_back(0);
    }
    Bytes file;
    put_text(file, "RIFF");
    le(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Headers that claim what no file of their size holds: a channel count
// read as negative (64 bytes) or past any real file's (4,000 channels in
// 108 bytes) is refused with an error naming the file; a frame count is
// held to what the file holds; 65,535 markers claimed in a 90-byte AIFC
// header are read as the few that are there; a frame larger than any real
// one (two samples of 32,767 bits) fails its reads, and one of no bytes
// (samples of no bits) is no file to read; a category chunk ending in the
// first letter of a tag is read within itself; XML text that ends inside a
// character, or holds an entity whose name is a character cut short, is read
// within its text. Each once crashed "readfloats" or its reads (a division
// by the frame's size), read past its chunk or text (under the address
// sanitizer), read for ever or kept the reader busy for seconds.
TEST_F(JSoundFile, HeadersClaimingMoreThanTheFileHoldsAreHeldToIt)
{
    Bytes marks = aiff_file({}, 0);
    marks[11] = 'C';  // AIFC
    marks.resize(38);  // no sound data: a MARK chunk in its place
    put_text(marks, "MARK");
    put_be32(marks, 0x7FFFFFF0u);
    put_be16(marks, 0xFFFF);
    marks.resize(90, 0);
    ASSERT_EQ(marks.size(), 90u);
    Bytes widesamples = aiff_file({}, 4200);
    widesamples[21] = 2;  // two channels of 32,767 bits: 8,191 bytes a frame
    widesamples[26] = 0x7F;
    widesamples[27] = 0xFF;
    Bytes nobits = aiff_file({}, 0);
    nobits.resize(38);  // no sound data
    nobits[24] = 0x41;  // 16,640 frames of samples of no bits: frames of no bytes
    nobits[26] = 0;
    nobits[27] = 0;
    nobits.resize(64, 0);
    const struct {
        const char *name;
        Bytes bytes;
        long opened;
        const char *error;
        int64_t mostframes;
        std::vector<std::string> readlog;
    } cases[] = {
        {"negative.wav", wave_file(0xFFFF, 16, 20, 20), -1, "jsoundfile: negative.wav has 65535 channels, more than 1024", 0, {}},
        {"wide.wav", wave_file(4000, 16, 0x7FFFFFF0u, 64), -1, "jsoundfile: wide.wav has 4000 channels, more than 1024", 0, {}},
        {"long.wav", wave_file(2, 16, 0x7FFFFFF0u, 64), 0, nullptr, 108 / 4, {"jsoundfile fail\n"}},
        {"marks.aif", marks, 0, nullptr, 0, {}},
        {"widesamples.aif", widesamples, 0, nullptr, 1, {"jsoundfile fail\n"}},
        {"nobits.aif", nobits, -1, nullptr, 0, {}},
        {"tags.aif", aiff_file({{"CATE", Bytes{0, 0, 0, 0, 'R'}}}), 0, nullptr, 16, {}},
        {"cutxml.wav", wave_file(1, 16, 8, 8, "<BWFXML>a\xE2"), 0, nullptr, 4, {}},
        {"entityxml.wav", wave_file(1, 16, 8, 8, "<BWFXML>&\xF0;xy"), 0, nullptr, 4, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.bytes);
        kivtest::ConsoleSink sink;
        ASSERT_EQ(open(c.name), c.opened);
        if (c.error) {
            EXPECT_EQ(sink.texts(), std::vector<std::string>{c.error});
        }
        if (c.opened != 0)
            continue;
        EXPECT_LE(call<int64_t>("getlength"), c.mostframes);
        kivtest::SyslogCapture log;
        read(0, 64, 1);
        EXPECT_EQ(log.lines(), c.readlog);
    }
}

}  // namespace
