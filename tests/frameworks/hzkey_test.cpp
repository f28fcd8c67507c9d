// hzkey~ loaded from its bundle and run by the engine: ramp~ -> hzkey~ ->
// capture~, rendered offline, against the formula written out here.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frameworks/audio/dspgraph.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "tests/frameworks/signal.h"

namespace sigtest {
namespace {

// The pitch of a frequency as patches have always computed it.
double pitch(double hz, double base = 440.0)
{
    // The factor is slightly larger than 12/ln 2 (17.31234049...), so an octave is not exactly 12
    // semitones: 880 Hz gives 69 + 12.00000000969396 = 81.00000000969396. The tests compare with
    // ==, so the factor and the multiplication by the reciprocal, rather than a division, must
    // stay as written.
    const double y = 69.0 + 17.31234050465299 * std::log(hz * (1.0 / base));
    // The log of 0 is minus infinity and that of a negative frequency is NaN; both fail isfinite
    // and become 0. The bound is the smallest normal double, so subnormal results are flushed to 0
    // as well.
    return std::isfinite(y) && (y == 0 || std::fabs(y) >= 2.2250738585072014e-308) ? y : 0.0;
}

// Works in double throughout, since the reciprocal promotes hz, and narrows only the final result;
// computing in float could round differently and fail the exact comparisons.
float pitch32(float hz)
{
    const float y = static_cast<float>(69.0 + 17.31234050465299 * std::log(hz * (1.0 / 440.0)));
    // isnormal is false for infinity, NaN, subnormals and also zero, hence the separate test that
    // lets a genuine 0 through.
    return std::isnormal(y) || y == 0 ? y : 0.0f;
}

// Each test builds its patches with chain(), renders, then calls close_captures() before it reads
// a file; alone() serves the tests that call a perform routine directly on vectors of their own.
class Hzkey : public Signal {
protected:
    void SetUp() override
    {
        Signal::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the class.
        ASSERT_TRUE(load_hzkey());
    }

    // ramp~ <ramp> -> hzkey~ <args> -> capture~ <name>.
    t_object *chain(const char *ramp, const char *name, const char *args = "")
    {
        t_object *source = make("ramp~", ramp);
        t_object *hz = make("hzkey~", args);
        t_object *sink = capture(name);
        // EXPECT is needed here because the ASSERT macros return without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(source && hz && sink);
        EXPECT_TRUE(connect(source, 0, hz, 0));
        EXPECT_TRUE(connect(hz, 0, sink, 0));
        captures.push_back(sink);
        // The hzkey~ is returned so that a test can still change its attributes before the engine
        // starts.
        return hz;
    }
    // A graph of the one object, its outlet feeding one channel.
    static dsp::Graph alone(t_object *x)
    {
        dsp::Graph g;
        dsp::GraphNode node;
        node.x = reinterpret_cast<t_pxobject *>(x);
        node.outchannels = {1};
        g.nodes.push_back(node);
        return g;
    }
    // Frees the captures, so their files are complete.
    void close_captures()
    {
        // Freeing a capture~ closes its file, which flushes what stdio still buffers; a file read
        // earlier could lack its last frames.
        for (t_object *c : captures)
            free_now(c);
        // Emptied so that a test which builds chains in a loop does not free the same objects
        // again in the next round.
        captures.clear();
    }

    std::vector<t_object *> captures;
};

TEST_F(Hzkey, PitchesOfFrequencies)
{
    // The hz string serves twice, as the ramp~ argument and as the name of the capture file, so it
    // has to be unique within the table.
    const struct {
        const char *hz;
        double expected;
    } cases[] = {{"440", 69.0},
                 {"880", 81.00000000969396},
                 {"220", 56.99999999030604},
                 {"0", 0.0},
                 {"-1", 0.0}};
    for (const auto &c : cases)
        chain(c.hz, c.hz);
    start();
    render(64 * 3);
    close_captures();
    for (const auto &c : cases) {
        const std::vector<double> got = doubles(file(c.hz));
        ASSERT_EQ(got.size(), 64u * 3) << c.hz;
        for (double v : got)
            ASSERT_EQ(v, c.expected) << c.hz;
    }
}

TEST_F(Hzkey, TheThirtyTwoBitChain)
{
    set("float32", t_atom_long{1});
    chain("880", "880");
    chain("440", "440");
    chain("0", "0");
    start();
    render(64);
    close_captures();
    // Neighbouring floats between 64 and 128 are 2^-17 (about 0.0000076) apart, so the excess of
    // 0.0000000097 in the 64-bit pitch vanishes and exactly 81 is left. The last check of this
    // test confirms that rounding.
    EXPECT_EQ(doubles(file("880")), std::vector<double>(64, 81.0));
    EXPECT_EQ(doubles(file("440")), std::vector<double>(64, 69.0));
    EXPECT_EQ(doubles(file("0")), std::vector<double>(64, 0.0));
    EXPECT_EQ(static_cast<float>(81.00000000969396), 81.0f);
}

// Vectors of 1 to 7 samples take the pairs, fours and the rest: each
// sample as the formula gives it alone.
TEST_F(Hzkey, ShortVectorsGiveTheScalarResults)
{
    for (t_atom_long float32 : {0, 1}) {
        for (long vs = 1; vs <= 7; ++vs) {
            set("float32", float32);
            set("vectorsize", t_atom_long{vs});
            // Every round needs its own file name, such as "0-5" for 64-bit vectors of 5, because
            // capture~ truncates the file it opens.
            const std::string name = std::to_string(float32) + "-" + std::to_string(vs);
            chain("1 37.25", name.c_str());
            start();
            // Nine whole vectors, so that every rendered sample comes from a vector of the length
            // under test.
            render(vs * 9);
            stop();
            close_captures();
            const std::vector<double> got = doubles(file(name.c_str()));
            ASSERT_EQ(got.size(), static_cast<size_t>(vs * 9)) << name;
            for (size_t k = 0; k < got.size(); ++k) {
                // The ramp rises by 37.25 per sample: sample 2 is 75.5 Hz and the last one at
                // vector size 7, sample 62, is 2310.5 Hz. All are multiples of a quarter and exact
                // in float, so the 32-bit chain gets the same frequencies.
                const double hz = 1.0 + static_cast<double>(k) * 37.25;
                const double want = float32 ? pitch32(static_cast<float>(hz)) : pitch(hz);
                ASSERT_EQ(got[k], want) << name << " sample " << k;
            }
        }
    }
}

TEST_F(Hzkey, BaseAttribute)
{
    // In all three chains the input equals the base in effect, so each must give 69. A base of 0
    // has to act like 440 for that, and a negative one has to leave the 440 in place.
    t_object *hz = chain("432", "432", "@base 432");
    EXPECT_EQ(object_attr_getfloat(hz, sym("base")), 432.0);
    chain("440", "zero", "@base 0");
    t_object *later = chain("440", "negative");
    object_attr_setfloat(later, sym("base"), -3.0);
    EXPECT_EQ(object_attr_getfloat(later, sym("base")), 440.0);
    t_atom none;
    // Setting the attribute with no atoms at all must also leave the base unchanged.
    object_attr_setvalueof(later, sym("base"), 0, &none);
    EXPECT_EQ(object_attr_getfloat(later, sym("base")), 440.0);
    start();
    render(64);
    close_captures();
    for (const char *name : {"432", "zero", "negative"})
        EXPECT_EQ(doubles(file(name)), std::vector<double>(64, 69.0)) << name;
}

// The routines also serve a vector that is both their input and output.
TEST_F(Hzkey, InputAndOutputMayBeTheSameVector)
{
    t_object *hz = make("hzkey~");
    ASSERT_NE(hz, nullptr);
    const dsp::Graph g = alone(hz);
    for (bool float32 : {false, true}) {
        dsp::Chain c(float32, 44100, 7);
        ASSERT_TRUE(c.build(g, engine()));
        // Seven values match the vector size given to the chain and leave a remainder after fours
        // and after pairs. The 0 and -1 sit among valid inputs, so a zeroed result must not spill
        // into its neighbours.
        const std::vector<double> hzs{440, 880, 220, 0, -1, 1000, 55};
        if (!float32) {
            ASSERT_EQ(c.performs().size(), 1u);
            const dsp::Perform64 &p = c.performs()[0];
            // The call overwrites its input, so it works on a copy and hzs stays intact for the
            // expected values.
            std::vector<double> v = hzs;
            double *io = v.data();
            p.fn(p.x, engine(), &io, 1, &io, 1, 7, p.flags, p.userparam);
            for (size_t k = 0; k < v.size(); ++k)
                EXPECT_EQ(v[k], pitch(hzs[k])) << k;
        } else {
            ASSERT_GE(c.words().size(), 6u);
            std::vector<t_sample> v(hzs.begin(), hzs.end());
            const t_ptr_int *w = c.words().data();
            // Keeps the routine and its first argument from the built chain but substitutes the
            // test's own vectors and length for the three words after them.
            t_ptr_int words[] = {w[0], w[1], reinterpret_cast<t_ptr_int>(v.data()),
                                 reinterpret_cast<t_ptr_int>(v.data()), 7};
            // A 32-bit routine returns the address just past its own words, where the next routine
            // would start: one word for the routine and four arguments make 5. That address is
            // only compared here, never read.
            EXPECT_EQ(reinterpret_cast<t_perfroutine>(w[0])(words), words + 5);
            for (size_t k = 0; k < v.size(); ++k)
                EXPECT_EQ(v[k], pitch32(static_cast<float>(hzs[k]))) << k;
        }
    }
}

// Inputs at the edges of the domain and of the number formats, through both
// chains and both ways a routine can be handed its vectors (apart, and one
// vector for input and output). 23 samples take the pairs and fours with a
// remainder. The pitches were recorded from the routines before they were
// reworked for speed, and must not change.
TEST_F(Hzkey, EdgeInputsKeepTheirRecordedPitches)
{
    // The two columns differ where narrowing matters. 8.1757989... Hz lies next to the zero of the
    // formula, so rounding the input to float moves the pitch from just below 0 to just above it.
    // The smallest subnormal double gives 0 even in 64 bits, because multiplying it by 1/440
    // underflows to 0 before the log.
    const struct {
        double hz;
        double pitch64;
        float pitch32;
    } cases[] = {
        {0.0, 0x0p+0, 0x0p+0f},
        {-0.0, 0x0p+0, 0x0p+0f},
        {-1.0, 0x0p+0, 0x0p+0f},
        {-HUGE_VAL, 0x0p+0, 0x0p+0f},
        {HUGE_VAL, 0x0p+0, 0x0p+0f},
        {NAN, 0x0p+0, 0x0p+0f},
        {-NAN, 0x0p+0, 0x0p+0f},
        {0x0.0000000000001p-1022, 0x0p+0, 0x0p+0f},
        {0x0.012688b70e62bp-1022, -0x1.834f973938deep+13, 0x0p+0f},
        {0x1p-1022, -0x1.806302b77f26cp+13, 0x0p+0f},
        {1e-300, -0x1.76da8a2c9c9dbp+13, 0x0p+0f},
        {1e-30, -0x1.34114ec111282p+10, -0x1.34114ep+10f},
        {1e-5, -0x1.d7624e26e2e8p+7, -0x1.d7624ep+7f},
        {8.175798915643707, -0x1.dece28p-25, 0x1.e663p-21f},
        {1.0, -0x1.2302b24d6cf2p+5, -0x1.2302b2p+5f},
        {440.0, 0x1.14p+6, 0x1.14p+6f},
        {880.0, 0x1.44000000a68a8p+6, 0x1.44p+6f},
        {1e300, 0x1.749484c801c3cp+13, 0x0p+0f},
        {0x1.fffffffffffffp+1023, 0x1.7edcfd52e6e7p+13, 0x0p+0f},
        {0x1.fffffep+127, 0x1.76e7ea6e74eefp+10, 0x1.76e7eap+10f},
        {0x1p-149, -0x1.c81815987a514p+10, -0x1.c81816p+10f},
        {0x1p-126, -0x1.831815978aea3p+10, -0x1.831816p+10f},
        {1e-40, -0x1.97b9b725f313p+10, -0x1.97b9b8p+10f},
    };
    constexpr long n = sizeof cases / sizeof cases[0];
    t_object *hz = make("hzkey~");
    ASSERT_NE(hz, nullptr);
    const dsp::Graph g = alone(hz);
    for (bool in_place : {false, true}) {
        dsp::Chain c64(false, 44100, n);
        ASSERT_TRUE(c64.build(g, engine()));
        ASSERT_EQ(c64.performs().size(), 1u);
        const dsp::Perform64 &p = c64.performs()[0];
        // The input is filled anew on each pass because the in-place call destroys it. No row
        // expects -7, so a sample the routine failed to write shows up.
        std::vector<double> in, out(n, -7.0);
        for (const auto &c : cases)
            in.push_back(c.hz);
        double *ip = in.data();
        double *op = in_place ? ip : out.data();
        p.fn(p.x, engine(), &ip, 1, &op, 1, n, p.flags, p.userparam);
        // Comparing bits also tells -0 from +0, which == would not.
        for (long k = 0; k < n; ++k)
            EXPECT_EQ(std::bit_cast<uint64_t>(op[k]), std::bit_cast<uint64_t>(cases[k].pitch64))
                << "64-bit, " << (in_place ? "in place" : "apart") << ", " << cases[k].hz << " Hz gave " << op[k];

        dsp::Chain c32(true, 44100, n);
        ASSERT_TRUE(c32.build(g, engine()));
        ASSERT_GE(c32.words().size(), 6u);
        std::vector<t_sample> fin, fout(n, -7.0f);
        // Narrowing turns 1e300 into infinity and 1e-300 into 0, which is why both rows expect 0
        // from the 32-bit chain.
        for (const auto &c : cases)
            fin.push_back(static_cast<t_sample>(c.hz));
        t_sample *fop = in_place ? fin.data() : fout.data();
        const t_ptr_int *w = c32.words().data();
        t_ptr_int words[] = {w[0], w[1], reinterpret_cast<t_ptr_int>(fin.data()), reinterpret_cast<t_ptr_int>(fop), n};
        EXPECT_EQ(reinterpret_cast<t_perfroutine>(w[0])(words), words + 5);
        for (long k = 0; k < n; ++k)
            EXPECT_EQ(std::bit_cast<uint32_t>(fop[k]), std::bit_cast<uint32_t>(cases[k].pitch32))
                << "32-bit, " << (in_place ? "in place" : "apart") << ", " << cases[k].hz << " Hz gave " << fop[k];
    }
}

TEST_F(Hzkey, AssistTexts)
{
    t_object *hz = make("hzkey~");
    ASSERT_NE(hz, nullptr);
    char text[512] = "";
    // The 1 asks about an inlet and the 2 below about an outlet; the null after it is index 0,
    // passed as a pointer-sized argument like the others.
    object_method(hz, sym("assist"), nullptr, reinterpret_cast<void *>(1), nullptr, text);
    EXPECT_STREQ(text, "(signal) Frequency in Hz");
    object_method(hz, sym("assist"), nullptr, reinterpret_cast<void *>(2), nullptr, text);
    EXPECT_STREQ(text, "(signal) Floating-point MIDI Value");
}

}  // namespace
}  // namespace sigtest
