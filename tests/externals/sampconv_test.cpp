// Sample-type conversion: the stored bytes of every format in both byte
// orders, the rounding rules, dither and limits, reading back within one
// step, the interpolating writer's delay and resampling, frames that wrap
// at the ring's end, and G.711.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "externals/common/sampconv.h"
#include "tests/support/hexbytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct RingDeleter {
    void operator()(aq *x) const { aq_free(x); }
};
using Ring = std::unique_ptr<aq, RingDeleter>;

constexpr t_fourcc NONE = SNDFILE_FMT_NONE;
constexpr t_fourcc UNSN = SNDFILE_FMT_UNSN;
constexpr t_fourcc FL32 = SNDFILE_FMT_FL32;
constexpr t_fourcc FL64 = SNDFILE_FMT_FL64;
constexpr t_fourcc ULAW = SNDFILE_FMT_ULAW;
constexpr t_fourcc ALAW = SNDFILE_FMT_ALAW;

// The bytes one value is stored as: the interpolating writer at rate 1
// writes the previous vector's last sample first.
Bytes stored(double v, t_fourcc code, long bytes, long big, long floor = 0, long dither = 0)
{
    Ring x(aq_new(4 * bytes, 0));
    const double in[2] = {v, v};
    double phase = 0;
    EXPECT_EQ(aq_float2samptype_interp_ext(in, x.get(), 2, 0, 1, bytes, code, big, &phase, floor, dither, 1, v), 2);
    return Bytes(x->buffer, x->buffer + bytes);
}

std::string hex(const Bytes &b)
{
    return kivtest::hexbytes(b, " ");
}

struct StoreCase {
    t_fourcc code;
    long bytes;
    double value;
    long floor;
    Bytes big;     // big-endian flag 1
    Bytes little;  // big-endian flag 0
};

TEST(SampConv, EveryFormatStoresItsBytesInBothOrders)
{
    const double step16 = 1.0 / 32768;
    const StoreCase cases[] = {
        {NONE, 1, 0.5, 0, {0x40}, {0x40}},
        {NONE, 1, -1.0, 0, {0x80}, {0x80}},
        {NONE, 1, 1.0, 0, {0x7F}, {0x7F}},
        {UNSN, 1, 0.0, 0, {0x80}, {0x80}},
        {UNSN, 1, 0.0, 1, {0x80}, {0x80}},
        {UNSN, 1, 0.5, 0, {0xC0}, {0xC0}},
        {UNSN, 1, 1.0, 0, {0xFF}, {0xFF}},
        {UNSN, 1, -1.0, 0, {0x00}, {0x00}},
        {NONE, 2, 0.5, 0, {0x40, 0x00}, {0x00, 0x40}},
        {NONE, 2, 0.5, 1, {0x40, 0x00}, {0x00, 0x40}},
        {NONE, 2, 1.0, 0, {0x7F, 0xFF}, {0xFF, 0x7F}},
        {NONE, 2, -1.0, 0, {0x80, 0x00}, {0x00, 0x80}},
        {NONE, 2, 7.5, 0, {0x7F, 0xFF}, {0xFF, 0x7F}},     // limited to 1 first
        {NONE, 2, NAN, 0, {0x00, 0x00}, {0x00, 0x00}},     // silence
        {NONE, 2, 0.5 * step16, 0, {0x00, 0x00}, {0x00, 0x00}},   // halves to even
        {NONE, 2, 1.5 * step16, 0, {0x00, 0x02}, {0x02, 0x00}},
        {NONE, 2, 2.5 * step16, 0, {0x00, 0x02}, {0x02, 0x00}},
        {NONE, 2, -1.5 * step16, 0, {0xFF, 0xFE}, {0xFE, 0xFF}},
        {NONE, 2, -0.5 * step16, 1, {0xFF, 0xFF}, {0xFF, 0xFF}},  // floor
        {NONE, 2, 1.75 * step16, 1, {0x00, 0x01}, {0x01, 0x00}},
        {NONE, 3, 0.5, 0, {0x40, 0x00, 0x00}, {0x00, 0x00, 0x40}},
        {NONE, 3, -1.0, 0, {0x80, 0x00, 0x00}, {0x00, 0x00, 0x80}},
        {NONE, 3, 1.0, 0, {0x7F, 0xFF, 0xFF}, {0xFF, 0xFF, 0x7F}},
        {NONE, 3, -1.0 / 8388608, 0, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
        {NONE, 3, 0x123456 / 8388608.0, 0, {0x12, 0x34, 0x56}, {0x56, 0x34, 0x12}},
        {NONE, 4, 0.25, 0, {0x20, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x20}},
        {NONE, 4, 1.0, 0, {0x7F, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F}},
        {NONE, 4, -1.0, 0, {0x80, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}},
        {FL32, 4, 0.5, 0, {0x3F, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x3F}},
        {FL32, 4, 2.0, 0, {0x40, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x40}},  // floats are not limited
        {FL64, 8, 0.5, 0, {0x3F, 0xE0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
        {FL64, 8, -2.0, 0, {0xC0, 0x00, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {ULAW, 1, 0.0, 0, {0xFF}, {0xFF}},
        {ULAW, 1, 1.0, 0, {0x80}, {0x80}},
        {ULAW, 1, -1.0, 0, {0x00}, {0x00}},
        {ALAW, 1, 0.0, 0, {0xD5}, {0xD5}},
        {ALAW, 1, 1.0, 0, {0xAA}, {0xAA}},
        {ALAW, 1, -1.0, 0, {0x2A}, {0x2A}},
    };
    for (const StoreCase &c : cases) {
        const std::string what = std::to_string(c.bytes) + " bytes of " + std::to_string(c.value);
        EXPECT_EQ(hex(stored(c.value, c.code, c.bytes, 1, c.floor)), hex(c.big)) << what << " big-endian";
        EXPECT_EQ(hex(stored(c.value, c.code, c.bytes, 0, c.floor)), hex(c.little)) << what << " little-endian";
    }
}

// Rate 1 from phase 0 converts whole blocks at once; any other rate goes
// sample by sample. Both must store the same integers for every value.
TEST(SampConv, BlockAndSampleBySampleConversionsAgree)
{
    std::vector<double> in = {0.0, -0.0, 1.0, -1.0, 1.5, -7.0, NAN, INFINITY, -INFINITY, 1e-300, 0.999999,
                              -0.999999, 0.7, -0.3};
    for (double steps : {0.5, 1.5, 2.5, 127.5, 128.5, -0.5, -1.5, 32767.5, -32767.5, 8388607.5, 2147483647.5})
        for (double n : {128.0, 32768.0, 8388608.0, 2147483648.0})
            in.push_back(steps / n);
    const long count = static_cast<long>(in.size());
    const struct {
        t_fourcc code;
        long bytes;
    } formats[] = {{NONE, 1}, {UNSN, 1}, {NONE, 2}, {NONE, 3}, {NONE, 4}};
    for (const auto &f : formats)
        for (long big : {0L, 1L}) {
            Ring once(aq_new(count * f.bytes, 0));
            Ring twice(aq_new(2 * count * f.bytes, 0));
            double phase = 0;
            ASSERT_EQ(aq_float2samptype(in.data(), once.get(), count, 0, 1, f.bytes, f.code, big, &phase, 1), count);
            ASSERT_EQ(aq_float2samptype(in.data(), twice.get(), count, 0, 1, f.bytes, f.code, big, &phase, 2),
                      2 * count);
            for (long i = 0; i < count; ++i)
                ASSERT_EQ(std::memcmp(once->buffer + i * f.bytes, twice->buffer + 2 * i * f.bytes, f.bytes), 0)
                    << f.bytes << " bytes, big " << big << ", value " << in[i];
        }
}

TEST(SampConv, UnsupportedPairingsWriteNothingButCountFrames)
{
    const struct {
        t_fourcc code;
        long bytes;
    } pairs[] = {{NONE, 8}, {NONE, 5}, {FL32, 2}, {FL64, 4}, {UNSN, 2}, {ULAW, 2}, {SNDFILE_FMT_UNKNOWN, 2}};
    for (const auto &p : pairs) {
        EXPECT_EQ(aq_samptype_supported(p.code, p.bytes), 0);
        Ring x(aq_new(64, 0));
        const double in[4] = {0.5, 0.5, 0.5, 0.5};
        double phase = 0;
        EXPECT_EQ(aq_float2samptype_interp_ext(in, x.get(), 4, 0, 1, p.bytes, p.code, 0, &phase, 0, 0, 1, 0.5), 4);
        EXPECT_EQ(aq_float2samptype(in, x.get(), 4, 0, 1, p.bytes, p.code, 0, &phase, 1), 4);
        EXPECT_EQ(Bytes(x->buffer, x->buffer + 64), Bytes(64, 0));
        double out[3] = {1, 1, 1};
        aq_samptype2float(x.get(), out, 3, 0, 1, p.bytes, p.code, 0, 1);
        EXPECT_EQ(out[0] + out[1] + out[2], 0.0) << "readers fill zeros";
    }
    EXPECT_EQ(aq_samptype_supported(NONE, 3), 1);
    EXPECT_EQ(aq_samptype_supported(FL64, 8), 1);
}

// Every supported pairing in both orders: a ramp across full scale written
// and read back lands within one quantisation step.
TEST(SampConv, EveryFormatReadsBackWithinOneStep)
{
    const struct {
        t_fourcc code;
        long bytes;
        double step;
    } formats[] = {
        {NONE, 1, 1.0 / 128}, {UNSN, 1, 1.0 / 128}, {NONE, 2, 1.0 / 32768}, {NONE, 3, 1.0 / 8388608},
        {NONE, 4, 1.0 / 2147483648.0}, {FL32, 4, 1e-7}, {FL64, 8, 0},
        // G.711: the top step, from its lower edge to full scale.
        {ULAW, 1, 1156 / 32768.0}, {ALAW, 1, 1024 / 32768.0},
    };
    constexpr long n = 201;
    std::vector<double> in(n);
    for (long i = 0; i < n; ++i)
        in[i] = -1.0 + 2.0 * i / (n - 1);
    for (const auto &f : formats)
        for (long big : {0L, 1L}) {
            Ring x(aq_new(n * 3 * f.bytes, 0));
            double phase = 0;
            // Channel 1 of 3: the others stay zero.
            ASSERT_EQ(aq_float2samptype(in.data(), x.get(), n, f.bytes, 3, f.bytes, f.code, big, &phase, 1), n);
            std::vector<double> out(n);
            aq_samptype2float(x.get(), out.data(), n, 1, 3, f.bytes, f.code, big, 1);
            std::vector<float> out32(n);
            aq_samptype2float32(x.get(), out32.data(), n, 1, 3, f.bytes, f.code, big, 1);
            for (long i = 0; i < n; ++i) {
                ASSERT_NEAR(out[i], in[i], f.step * 1.0001) << f.bytes << " bytes, sample " << i << " big " << big;
                ASSERT_EQ(out32[i], static_cast<float>(out[i]));
            }
            std::vector<double> other(n);
            aq_samptype2float(x.get(), other.data(), n, 0, 3, f.bytes, f.code, big, 1);
            const double silence = f.code == UNSN ? -1.0 : (f.code == ULAW || f.code == ALAW ? other[0] : 0.0);
            EXPECT_EQ(other, std::vector<double>(n, silence)) << "the other channels are untouched";
        }
}

TEST(SampConv, ReadersDecodeNegativeFullScaleInBothOrders)
{
    Ring x(aq_new(4, 0));
    double out = 0;
    std::memcpy(x->buffer, "\x00\x80", 2);
    aq_samptype2float(x.get(), &out, 1, 0, 1, 2, NONE, 0, 1);
    EXPECT_EQ(out, -1.0);
    std::memcpy(x->buffer, "\x80\x00", 2);
    aq_samptype2float(x.get(), &out, 1, 0, 1, 2, NONE, 1, 1);
    EXPECT_EQ(out, -1.0);
    std::memcpy(x->buffer, "\x56\x34\x12", 3);
    aq_samptype2float(x.get(), &out, 1, 0, 1, 3, NONE, 0, 1);
    EXPECT_EQ(out, 0x12345600 / 2147483648.0) << "24 bits are the top of a 32-bit word";
}

// A 16-bit stereo ring of 4 frames holding 1000 * frame + channel.
Ring numbered_ring()
{
    Ring x(aq_new(16, 0));
    for (int frame = 0; frame < 4; ++frame)
        for (int channel = 0; channel < 2; ++channel) {
            const auto s = static_cast<int16_t>(1000 * frame + channel);
            std::memcpy(x->buffer + 4 * frame + 2 * channel, &s, 2);
        }
    return x;
}

std::vector<double> read_ring(aq *x, long n, long channel, double rate)
{
    std::vector<double> out(n);
    aq_samptype2float(x, out.data(), n, channel, 2, 2, NONE, 0, rate);
    for (double &v : out)
        v *= 32768;
    return out;
}

TEST(SampConv, ReadersStepFromTheHeadAndWrap)
{
    Ring x = numbered_ring();
    x->head.store(12);
    EXPECT_EQ(read_ring(x.get(), 3, 1, 1), (std::vector<double>{3001, 1, 1001}));
    EXPECT_EQ(read_ring(x.get(), 3, 0, 2), (std::vector<double>{3000, 1000, 3000}));
    EXPECT_EQ(read_ring(x.get(), 3, 0, -1), (std::vector<double>{3000, 2000, 1000}));
    EXPECT_EQ(read_ring(x.get(), 9, 1, 1).back(), 3001) << "a call may read around the ring more than once";
    x->head.store(0);
    EXPECT_EQ(read_ring(x.get(), 4, 0, 0.5), (std::vector<double>{0, 500, 1000, 1500}));
    x->head.store(13);  // frame 3 and half a sample
    EXPECT_EQ(read_ring(x.get(), 3, 0, 0.5), (std::vector<double>{1500, 0, 500}));
    EXPECT_EQ(read_ring(x.get(), 2, 0, 1), (std::vector<double>{3000, 0})) << "whole rates take whole samples";
}

// Writes a vector through the interpolating (or stepping) writer into a
// 64-bit float ring and gives the frames as doubles.
std::vector<double> write_frames(const std::vector<double> &in, double rate, double prev, double *phase,
                                 bool interp = true)
{
    Ring x(aq_new(8 * 64, 0));
    const long k = interp ? aq_float2samptype_interp(in.data(), x.get(), static_cast<long>(in.size()), 0, 1, 8,
                                                     FL64, 0, phase, rate, prev)
                          : aq_float2samptype(in.data(), x.get(), static_cast<long>(in.size()), 0, 1, 8, FL64, 0,
                                              phase, rate);
    std::vector<double> frames(static_cast<size_t>(k));
    if (k > 0)
        std::memcpy(frames.data(), x->buffer, 8 * frames.size());
    return frames;
}

TEST(SampConv, TheInterpolatingWriterDelaysByOneSampleAndResamples)
{
    const std::vector<double> in = {0.1, 0.2, 0.3, 0.4};
    double phase = 0;
    EXPECT_EQ(write_frames(in, 1, 0.05, &phase), (std::vector<double>{0.05, 0.1, 0.2, 0.3}));
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(write_frames(in, 1, 0.05, &phase, false), in) << "the stepping writer has no delay";

    std::vector<double> twice = write_frames({0.1, 0.2, 0.3}, 2, 0, &phase);
    ASSERT_EQ(twice.size(), 6u);
    const double expected[] = {0, 0.05, 0.1, 0.15, 0.2, 0.25};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(twice[i], expected[i], 1e-15) << i;
    EXPECT_EQ(write_frames({0.1, 0.2, 0.3}, 2, 0, &phase, false), (std::vector<double>{0.1, 0.1, 0.2, 0.2, 0.3, 0.3}));

    EXPECT_EQ(write_frames(in, 0.5, 0.05, &phase), (std::vector<double>{0.05, 0.2}));

    // A fraction of a frame is carried: 3 x 1.5 = 4.5 frames.
    phase = 0;
    EXPECT_EQ(write_frames({0.1, 0.2, 0.3}, 1.5, 0, &phase).size(), 4u);
    EXPECT_NEAR(phase, 0.5 / 1.5, 1e-15);
    phase = 0.25;
    const std::vector<double> carried = write_frames({0.1, 0.2, 0.3}, 1, 0.05, &phase);
    ASSERT_EQ(carried.size(), 3u);
    EXPECT_NEAR(carried[0], 0.05 + 0.05 * 0.75, 1e-15) << "a phase moves the first frame back";

    // Rate 0 writes nothing and keeps the phase.
    phase = 0.3;
    EXPECT_TRUE(write_frames(in, 0, 0, &phase).empty());
    EXPECT_EQ(phase, 0.3);
    EXPECT_TRUE(write_frames({}, 1, 0, &phase).empty());
}

TEST(SampConv, DitherAddsTriangularNoiseFromRand)
{
    // d = r1 / 2147483646.5 - r2 / 2147483646.5 from two successive rand()
    // values, added to v x (N - 1) before rounding.
    std::srand(12345);
    std::vector<long> expected;
    for (int i = 0; i < 2; ++i) {
        const double r1 = std::rand();
        const double r2 = std::rand();
        expected.push_back(std::lrint(0.25 * 32767 + (r1 / 2147483646.5 - r2 / 2147483646.5)));
    }
    std::srand(12345);
    Ring x(aq_new(64, 0));
    const double in[2] = {0.25, 0.25};
    double phase = 0;
    ASSERT_EQ(aq_float2samptype_interp_ext(in, x.get(), 2, 0, 1, 2, NONE, 0, &phase, 0, 1, 1, 0.25), 2);
    int16_t s[2];
    std::memcpy(s, x->buffer, 4);
    EXPECT_EQ(s[0], expected[0]);
    EXPECT_EQ(s[1], expected[1]);

    // Dithered full scale is limited to N - 1 and -N; floor with dither
    // stays within a step below.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(hex(stored(1.0, NONE, 2, 1, 0, 1)).substr(0, 2), "7F");
        const Bytes low = stored(-1.0, NONE, 2, 1, 1, 1);
        EXPECT_TRUE(low == Bytes({0x80, 0x00}) || low == Bytes({0x80, 0x01}) || low == Bytes({0x80, 0x02}))
            << hex(low);
        const Bytes zero = stored(0.0, UNSN, 1, 0, 0, 1);
        EXPECT_GE(zero[0], 127);
        EXPECT_LE(zero[0], 129);
    }
}

TEST(SampConv, FramesWrapAtTheRingsEndAndNeverPassIt)
{
    // 3 channels of 2 bytes in a ring of 4 frames; channel 2 from frame 2.
    Ring x(aq_new(24, 0));
    x->tail.store(12);
    const double in[3] = {0.25, 0.5, -0.25};
    double phase = 0;
    ASSERT_EQ(aq_float2samptype(in, x.get(), 3, 4, 3, 2, NONE, 1, &phase, 1), 3);
    EXPECT_EQ(hex(Bytes(x->buffer, x->buffer + 24)),
              "00 00 00 00 E0 00 00 00 00 00 00 00 00 00 00 00 20 00 00 00 00 00 40 00 ");

    // A ring that is not a whole number of frames (the sizing helper
    // prevents it): a sample that would pass the end restarts at the
    // channel's offset instead.
    Ring odd(aq_new(100, 0));
    odd->tail.store(96);
    std::vector<double> many(40, 0.5);
    ASSERT_EQ(aq_float2samptype_interp(many.data(), odd.get(), 40, 4, 3, 2, NONE, 0, &phase, 1, 0.5), 40);
    EXPECT_EQ(hex(Bytes(odd->buffer + 96, odd->buffer + 100)), "00 00 00 00 ");
    EXPECT_EQ(hex(Bytes(odd->buffer + 4, odd->buffer + 6)), "00 40 ");

    // An offset beyond the ring writes nothing.
    Ring small(aq_new(4, 0));
    ASSERT_EQ(aq_float2samptype(in, small.get(), 3, 4, 3, 2, NONE, 1, &phase, 1), 3);
    EXPECT_EQ(hex(Bytes(small->buffer, small->buffer + 4)), "00 00 00 00 ");
}

// The recorder's call for all channels of a frame stores what one call per
// channel stores, byte for byte, with the same phase after it: the formats
// and rules its fast form takes and the ones it hands on, channel groups
// cut short, vectors not a multiple of the groups' frames, rings that wrap
// between frames or inside one, and values at and past the limits.
TEST(SampConv, AllChannelsAtOnceStoreWhatOneCallPerChannelStores)
{
    struct Case {
        t_fourcc code;
        long bytes;
        long big;
        long floor;
        long dither;
        long count;     // channels handed over
        long channels;  // channels per frame
        long n;
        long size;      // ring bytes
        long tail;
        double rate;
        double phase;
    };
    const Case cases[] = {
        {NONE, 2, 0, 0, 0, 64, 64, 2048, 2 * 64 * 2 * 2048, 0, 1, 0},   // the recorder's usual vector
        {NONE, 3, 0, 0, 0, 64, 64, 2048, 2 * 64 * 3 * 2048, 0, 1, 0},
        {NONE, 2, 1, 0, 0, 16, 16, 67, 16 * 2 * 100, 16 * 2 * 3, 1, 0},  // big-endian, odd vector
        {NONE, 3, 1, 0, 0, 8, 8, 65, 8 * 3 * 100, 8 * 3 * 7, 1, 0},
        {NONE, 2, 0, 0, 0, 11, 13, 29, 13 * 2 * 40, 13 * 2 * 2, 1, 0},  // channels left over, frame not full
        {NONE, 3, 0, 0, 0, 7, 7, 33, 7 * 3 * 50, 7 * 3 * 4, 1, 0},
        {NONE, 2, 0, 0, 0, 9, 9, 1, 9 * 2 * 8, 0, 1, 0},                 // one frame: the previous sample only
        {NONE, 2, 0, 0, 0, 8, 8, 64, 8 * 2 * 80, 8 * 2 * 50, 1, 0},     // wraps between two frames
        {NONE, 3, 1, 0, 0, 12, 12, 64, 12 * 3 * 70, 12 * 3 * 60, 1, 0},
        {NONE, 2, 0, 0, 0, 8, 8, 64, 8 * 2 * 80 + 6, 8 * 2 * 50, 1, 0}, // wraps inside a frame
        {NONE, 3, 0, 0, 0, 4, 4, 40, 4 * 3 * 30, 0, 1, 0},               // more frames than the ring holds
        {NONE, 2, 0, 0, 0, 8, 8, 64, 8 * 2 * 80, 0, 0.75, 0},            // resampled
        {NONE, 2, 0, 0, 0, 8, 8, 64, 8 * 2 * 80, 0, 1, 0.5},             // from a phase
        {NONE, 2, 0, 1, 0, 8, 8, 64, 8 * 2 * 80, 0, 1, 0},               // floored
        {NONE, 3, 0, 0, 1, 8, 8, 64, 8 * 3 * 80, 0, 1, 0},               // dithered
        {NONE, 1, 0, 0, 0, 8, 8, 64, 8 * 80, 0, 1, 0},
        {NONE, 4, 1, 0, 0, 8, 8, 64, 8 * 4 * 80, 0, 1, 0},
        {UNSN, 1, 0, 0, 0, 8, 8, 64, 8 * 80, 0, 1, 0},
        {FL32, 4, 1, 0, 0, 8, 8, 64, 8 * 4 * 80, 0, 1, 0},
        {ULAW, 1, 0, 0, 0, 8, 8, 64, 8 * 80, 0, 1, 0},
    };
    const double step = 1.0 / 32768;
    const double edges[] = {1.0, -1.0, 1.5, -7.0, NAN, INFINITY, -INFINITY, 0.5 * step, 1.5 * step, -2.5 * step,
                            (32767.5) * step, -32768.5 * step, 0.5 / 8388608, 1e-300, -0.0};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << k.bytes << " big " << k.big << " count " << k.count << "/"
                                        << k.channels << " n " << k.n << " size " << k.size << " tail " << k.tail
                                        << " rate " << k.rate << " phase " << k.phase);
        std::srand(7);
        std::vector<std::vector<double>> in(static_cast<size_t>(k.count), std::vector<double>(k.n));
        std::vector<double> prevs(static_cast<size_t>(k.count));
        size_t e = 0;
        for (long c = 0; c < k.count; ++c) {
            for (double &v : in[c])
                v = (std::rand() % 2 == 0) ? edges[e++ % std::size(edges)] : 2.4 * std::rand() / RAND_MAX - 1.2;
            prevs[c] = edges[(e + c) % std::size(edges)];
        }
        std::vector<const double *> ins;
        for (const auto &v : in)
            ins.push_back(v.data());
        Ring once(aq_new(k.size, 0));
        Ring each(aq_new(k.size, 0));
        for (aq *x : {once.get(), each.get()}) {
            std::memset(x->buffer, 0xA5, static_cast<size_t>(k.size));
            x->tail.store(k.tail);
        }
        double phase_once = k.phase;
        std::srand(11);
        const long got = aq_float2samptype_interp_frames(ins.data(), k.count, once.get(), k.n, k.channels, k.bytes,
                                                         k.code, k.big, &phase_once, k.floor, k.dither, k.rate,
                                                         prevs.data());
        double phase_each = k.phase;
        long want = 0;
        std::srand(11);
        for (long c = 0; c < k.count; ++c) {
            phase_each = k.phase;
            want = aq_float2samptype_interp_ext(ins[c], each.get(), k.n, c * k.bytes, k.channels, k.bytes, k.code,
                                                k.big, &phase_each, k.floor, k.dither, k.rate, prevs[c]);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(phase_once, phase_each);
        EXPECT_EQ(std::memcmp(once->buffer, each->buffer, static_cast<size_t>(k.size)), 0)
            << hex(Bytes(once->buffer, once->buffer + std::min<long>(k.size, 96))) << "\n"
            << hex(Bytes(each->buffer, each->buffer + std::min<long>(k.size, 96)));
    }

    // Nothing to hand over writes nothing and leaves the phase alone.
    Ring x(aq_new(64, 0));
    double phase = 0.25;
    const double one = 0.5;
    const double *ins[1] = {&one};
    EXPECT_EQ(aq_float2samptype_interp_frames(ins, 0, x.get(), 1, 1, 2, NONE, 0, &phase, 0, 0, 1, &one), 0);
    EXPECT_EQ(aq_float2samptype_interp_frames(nullptr, 1, x.get(), 1, 1, 2, NONE, 0, &phase, 0, 0, 1, &one), 0);
    EXPECT_EQ(phase, 0.25);
    EXPECT_EQ(hex(Bytes(x->buffer, x->buffer + 4)), "00 00 00 00 ");
}

TEST(SampConv, G711FollowsTheSegmentCoding)
{
    EXPECT_EQ(sf_mulaw_encode(0), 0xFF);
    EXPECT_EQ(sf_alaw_encode(0), 0xD5);
    EXPECT_EQ(sf_mulaw_decode(0xFF), 0);
    EXPECT_EQ(sf_alaw_decode(0xD5), 0);
    EXPECT_EQ(sf_mulaw_decode(0x80), 31612 / 32768.0) << "the lower edge of the top step";
    EXPECT_EQ(sf_mulaw_decode(0x00), -31612 / 32768.0);
    EXPECT_EQ(sf_alaw_decode(0xAA), 31744 / 32768.0);
    EXPECT_EQ(sf_alaw_decode(0x2A), -31744 / 32768.0);
    EXPECT_EQ(sf_alaw_decode(0x55 ^ 0x85), 80 / 32768.0) << "segment 0 steps by 16";
    EXPECT_EQ(sf_mulaw_encode(NAN), 0xFF);
    // Every code's value lies at the lower edge of its step: a little
    // further from zero (less than the smallest step) encodes to the code
    // again. Encoding is monotonic.
    const auto inside = [](double edge, int code) {
        return std::copysign(std::fabs(edge) + 4 / 32768.0, (code & 0x80) ? 1.0 : -1.0);
    };
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(sf_mulaw_encode(inside(sf_mulaw_decode(static_cast<unsigned char>(c)), c)), c);
        EXPECT_EQ(sf_alaw_encode(inside(sf_alaw_decode(static_cast<unsigned char>(c)), c)), c);
    }
    double last_mu = -2;
    double last_a = -2;
    for (int i = -32768; i <= 32768; i += 7) {
        const double v = i / 32768.0;
        const double mu = sf_mulaw_decode(sf_mulaw_encode(v));
        const double a = sf_alaw_decode(sf_alaw_encode(v));
        EXPECT_GE(mu, last_mu) << i;
        EXPECT_GE(a, last_a) << i;
        last_mu = mu;
        last_a = a;
    }
}

}  // namespace
