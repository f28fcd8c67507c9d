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

using Standins = Signal;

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

long s_errors = 0;
long s_lasterror = 0;
void on_error(t_object *, long err)
{
    ++s_errors;
    s_lasterror = err;
}

typedef long (*t_direct)(t_object *, short, t_symbol *);

// A WAVE file read into a buffer~ and written out as AIFF keeps its
// frames; a file it cannot read goes to the error handler.
TEST_F(Standins, BufferReadsAndWritesDirectly)
{
    s_errors = 0;
    s_lasterror = 0;
    const std::string wave = file("in.wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(wave.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> frames;
    for (short k = 0; k < 100; ++k)
        frames.insert(frames.end(), {static_cast<short>(k * 100), static_cast<short>(-k * 100)});
    ASSERT_EQ(sf_writef_short(f, frames.data(), 100), 100);
    sf_close(f);

    t_object *buffer = make("buffer~", "imported");
    ASSERT_NE(buffer, nullptr);
    object_method(buffer, sym("set_custom_error_handler"), reinterpret_cast<void *>(&on_error), buffer);
    auto read = dsp::method_as<t_direct>(object_method_direct_getmethod(buffer, sym("read_direct")));
    auto write = dsp::method_as<t_direct>(object_method_direct_getmethod(buffer, sym("write_direct")));
    ASSERT_TRUE(read && write);
    short folder = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);

    EXPECT_EQ(read(buffer, folder, sym("in.wav")), 0);
    EXPECT_EQ(write(buffer, folder, sym("out.aif")), 0);
    EXPECT_EQ(s_errors, 0);
    SF_INFO back{};
    f = sf_open(file("out.aif").c_str(), SFM_READ, &back);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(back.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.samplerate, 48000);
    std::vector<short> again(200);
    EXPECT_EQ(sf_readf_short(f, again.data(), 100), 100);
    sf_close(f);
    EXPECT_EQ(again, frames);

    tree.write("junk.wav", "not a sound file");
    EXPECT_NE(read(buffer, folder, sym("junk.wav")), 0);
    EXPECT_NE(read(buffer, folder, sym("missing.wav")), 0);
    EXPECT_EQ(s_errors, 2);
    EXPECT_NE(s_lasterror, 0);
}

}  // namespace
}  // namespace sigtest
