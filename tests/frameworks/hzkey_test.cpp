// hzkey~ loaded from its bundle and run by the engine: ramp~ -> hzkey~ ->
// capture~, rendered offline, against the formula written out here.
#include <cmath>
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
    const double y = 69.0 + 17.31234050465299 * std::log(hz * (1.0 / base));
    return std::isfinite(y) && (y == 0 || std::fabs(y) >= 2.2250738585072014e-308) ? y : 0.0;
}

float pitch32(float hz)
{
    const float y = static_cast<float>(69.0 + 17.31234050465299 * std::log(hz * (1.0 / 440.0)));
    return std::isnormal(y) || y == 0 ? y : 0.0f;
}

class Hzkey : public Signal {
protected:
    void SetUp() override
    {
        Signal::SetUp();
        ASSERT_TRUE(load_hzkey());
    }

    // ramp~ <ramp> -> hzkey~ <args> -> capture~ <name>.
    t_object *chain(const char *ramp, const char *name, const char *args = "")
    {
        t_object *source = make("ramp~", ramp);
        t_object *hz = make("hzkey~", args);
        t_object *sink = capture(name);
        EXPECT_TRUE(source && hz && sink);
        EXPECT_TRUE(connect(source, 0, hz, 0));
        EXPECT_TRUE(connect(hz, 0, sink, 0));
        captures.push_back(sink);
        return hz;
    }
    // Frees the captures, so their files are complete.
    void close_captures()
    {
        for (t_object *c : captures)
            free_now(c);
        captures.clear();
    }

    std::vector<t_object *> captures;
};

TEST_F(Hzkey, PitchesOfFrequencies)
{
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
            const std::string name = std::to_string(float32) + "-" + std::to_string(vs);
            chain("1 37.25", name.c_str());
            start();
            render(vs * 9);
            stop();
            close_captures();
            const std::vector<double> got = doubles(file(name.c_str()));
            ASSERT_EQ(got.size(), static_cast<size_t>(vs * 9)) << name;
            for (size_t k = 0; k < got.size(); ++k) {
                const double hz = 1.0 + static_cast<double>(k) * 37.25;
                const double want = float32 ? pitch32(static_cast<float>(hz)) : pitch(hz);
                ASSERT_EQ(got[k], want) << name << " sample " << k;
            }
        }
    }
}

TEST_F(Hzkey, BaseAttribute)
{
    t_object *hz = chain("432", "432", "@base 432");
    EXPECT_EQ(object_attr_getfloat(hz, sym("base")), 432.0);
    chain("440", "zero", "@base 0");
    t_object *later = chain("440", "negative");
    object_attr_setfloat(later, sym("base"), -3.0);
    EXPECT_EQ(object_attr_getfloat(later, sym("base")), 440.0);
    t_atom none;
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
    dsp::Graph g;
    dsp::GraphNode node;
    node.x = reinterpret_cast<t_pxobject *>(hz);
    node.outchannels = {1};
    g.nodes.push_back(node);
    for (bool float32 : {false, true}) {
        dsp::Chain c(float32, 44100, 7);
        ASSERT_TRUE(c.build(g, engine()));
        const std::vector<double> hzs{440, 880, 220, 0, -1, 1000, 55};
        if (!float32) {
            ASSERT_EQ(c.performs().size(), 1u);
            const dsp::Perform64 &p = c.performs()[0];
            std::vector<double> v = hzs;
            double *io = v.data();
            p.fn(p.x, engine(), &io, 1, &io, 1, 7, p.flags, p.userparam);
            for (size_t k = 0; k < v.size(); ++k)
                EXPECT_EQ(v[k], pitch(hzs[k])) << k;
        } else {
            ASSERT_GE(c.words().size(), 6u);
            std::vector<t_sample> v(hzs.begin(), hzs.end());
            const t_ptr_int *w = c.words().data();
            t_ptr_int words[] = {w[0], w[1], reinterpret_cast<t_ptr_int>(v.data()),
                                 reinterpret_cast<t_ptr_int>(v.data()), 7};
            EXPECT_EQ(reinterpret_cast<t_perfroutine>(w[0])(words), words + 5);
            for (size_t k = 0; k < v.size(); ++k)
                EXPECT_EQ(v[k], pitch32(static_cast<float>(hzs[k]))) << k;
        }
    }
}

TEST_F(Hzkey, AssistTexts)
{
    t_object *hz = make("hzkey~");
    ASSERT_NE(hz, nullptr);
    char text[512] = "";
    object_method(hz, sym("assist"), nullptr, reinterpret_cast<void *>(1), nullptr, text);
    EXPECT_STREQ(text, "(signal) Frequency in Hz");
    object_method(hz, sym("assist"), nullptr, reinterpret_cast<void *>(2), nullptr, text);
    EXPECT_STREQ(text, "(signal) Floating-point MIDI Value");
}

}  // namespace
}  // namespace sigtest
