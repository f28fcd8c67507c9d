// The framework's stand-in classes: the sine, the buffer's reading and
// writing of sound files with its error handler.
#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "frameworks/audio/dspgraph.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "tests/frameworks/signal.h"

namespace sigtest {
namespace {

typedef long (*t_direct)(t_object *, short, t_symbol *);

long s_errors = 0;
long s_lasterror = 0;
void on_error(t_object *, long err)
{
    ++s_errors;
    s_lasterror = err;
}

// A buffer~ with the test's error handler, and its direct read and write
// of files in the test's folder.
struct DirectBuffer {
    t_object *buffer = nullptr;
    t_direct read = nullptr;
    t_direct write = nullptr;
    short folder = 0;
};

class Standins : public Signal {
protected:
    DirectBuffer direct_buffer()
    {
        s_errors = 0;
        s_lasterror = 0;
        DirectBuffer d;
        d.buffer = make("buffer~", "imported");
        if (!d.buffer)
            return d;
        object_method(d.buffer, sym("set_custom_error_handler"), reinterpret_cast<void *>(&on_error), d.buffer);
        d.read = dsp::method_as<t_direct>(object_method_direct_getmethod(d.buffer, sym("read_direct")));
        d.write = dsp::method_as<t_direct>(object_method_direct_getmethod(d.buffer, sym("write_direct")));
        char name[KIV_PATH_CHARS];
        EXPECT_EQ(path_frompathname(tree.root().c_str(), &d.folder, name), 0);
        return d;
    }
};

// cycle~ from its argument, then from a frequency signal (a ramp~ of 0 Hz
// holds the phase still).
TEST_F(Standins, CycleIsASine)
{
    set("vectorsize", t_atom_long{16});
    set("samplerate", 16000.0);
    t_object *sine = make("cycle~", "1000");
    t_object *sink = capture("sine");
    ASSERT_TRUE(connect(sine, 0, sink, 0));
    start();
    render(16);
    stop();
    t_object *still = make("ramp~", "0");
    ASSERT_TRUE(connect(still, 0, sine, 0));
    start();
    render(16);
    free_now(sink);
    const std::vector<double> got = doubles(file("sine"));
    ASSERT_EQ(got.size(), 32u);
    for (size_t k = 0; k < 16; ++k)
        EXPECT_NEAR(got[k], std::sin(2 * std::numbers::pi * static_cast<double>(k) / 16.0), 1e-12) << k;
    for (size_t k = 16; k < 32; ++k)
        EXPECT_EQ(got[k], got[16]) << k;
}

// A number sent to ramp~ starts its count again from that value at the
// next vector; the vectors before it and after it run on unbroken.
TEST_F(Standins, RampStartsAgainFromANumber)
{
    set("vectorsize", t_atom_long{4});
    set("samplerate", 1000.0);
    t_object *ramp = make("ramp~", "10 1");
    t_object *sink = capture("ramp");
    ASSERT_TRUE(connect(ramp, 0, sink, 0));
    start();
    render(8);
    t_atom a;
    atom_setfloat(&a, 100.0);
    object_method_typed(ramp, gensym("float"), 1, &a, nullptr);
    render(8);
    free_now(sink);
    const std::vector<double> want = {10, 11, 12, 13, 14, 15, 16, 17, 100, 101, 102, 103, 104, 105, 106, 107};
    EXPECT_EQ(doubles(file("ramp")), want);
}

// A fractional step, over vectors of 64 and of 7 samples (the wide loop and
// its remainder), gives each sample as start + n * step, each operation
// rounded on its own, on every processor.
TEST_F(Standins, RampSamplesAreTheFormulasRoundedStepByStep)
{
    for (long vs : {64, 7}) {
        set("vectorsize", t_atom_long{vs});
        const std::string name = "ramp" + std::to_string(vs);
        t_object *ramp = make("ramp~", "220.1 0.0013");
        t_object *sink = capture(name.c_str());
        ASSERT_TRUE(connect(ramp, 0, sink, 0));
        start();
        render(vs * 3);
        stop();
        free_now(sink);
        const std::vector<double> got = doubles(file(name.c_str()));
        ASSERT_EQ(got.size(), static_cast<size_t>(vs * 3)) << vs;
        volatile double step = 0.0013;  // kept from the compiler's fused forms
        for (size_t k = 0; k < got.size(); ++k) {
            const double product = static_cast<double>(k) * step;
            volatile double rounded = product;
            EXPECT_EQ(got[k], 220.1 + rounded) << vs << " sample " << k;
        }
    }
}

// Writes interleaved 16-bit frames as a WAVE file.
void write_wave(const std::string &path, int channels, const std::vector<short> &frames)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const sf_count_t count = static_cast<sf_count_t>(frames.size()) / channels;
    ASSERT_EQ(sf_writef_short(f, frames.data(), count), count);
    sf_close(f);
}

// A file's frames as 16-bit samples, with its format and channels.
std::vector<short> read_shorts(const std::string &path, SF_INFO *info)
{
    *info = SF_INFO{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    if (!f)
        return {};
    std::vector<short> got(static_cast<size_t>(info->frames * info->channels));
    got.resize(static_cast<size_t>(sf_readf_short(f, got.data(), info->frames) * info->channels));
    sf_close(f);
    return got;
}

// A WAVE file read into a buffer~ and written out as AIFF keeps its
// frames; a file it cannot read goes to the error handler.
TEST_F(Standins, BufferReadsAndWritesDirectly)
{
    std::vector<short> frames;
    for (short k = 0; k < 100; ++k)
        frames.insert(frames.end(), {static_cast<short>(k * 100), static_cast<short>(-k * 100)});
    write_wave(file("in.wav"), 2, frames);

    DirectBuffer b = direct_buffer();
    ASSERT_TRUE(b.buffer && b.read && b.write);
    EXPECT_EQ(b.read(b.buffer, b.folder, sym("in.wav")), 0);
    EXPECT_EQ(b.write(b.buffer, b.folder, sym("out.aif")), 0);
    EXPECT_EQ(s_errors, 0);
    SF_INFO back{};
    const std::vector<short> again = read_shorts(file("out.aif"), &back);
    EXPECT_EQ(back.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.samplerate, 48000);
    EXPECT_EQ(again, frames);

    tree.write("junk.wav", "not a sound file");
    EXPECT_NE(b.read(b.buffer, b.folder, sym("junk.wav")), 0);
    EXPECT_NE(b.read(b.buffer, b.folder, sym("missing.wav")), 0);
    EXPECT_EQ(s_errors, 2);
    EXPECT_NE(s_lasterror, 0);
}

// The buffer reads a file a block of frames at a time: a file of a block
// and a half (and one of exactly a block) comes back whole, each frame in
// its place across the seam. (Samples under half the full scale come back
// exactly through the 24-bit file the buffer writes.)
TEST_F(Standins, BufferReadsAFileOfMoreThanOneBlockWhole)
{
    DirectBuffer b = direct_buffer();
    ASSERT_TRUE(b.buffer && b.read && b.write);
    for (const int count : {65536, 65536 + 32768 + 1}) {
        std::vector<short> frames;
        for (int k = 0; k < count; ++k)
            frames.insert(frames.end(), {static_cast<short>(k % 16384), static_cast<short>(-(k * 13 % 16384))});
        write_wave(file("long.wav"), 2, frames);
        EXPECT_EQ(b.read(b.buffer, b.folder, sym("long.wav")), 0) << count;
        EXPECT_EQ(b.write(b.buffer, b.folder, sym("long.aif")), 0) << count;
        SF_INFO back{};
        EXPECT_TRUE(read_shorts(file("long.aif"), &back) == frames) << count;
        EXPECT_EQ(back.frames, count);
    }
    EXPECT_EQ(s_errors, 0);
}

}  // namespace
}  // namespace sigtest
