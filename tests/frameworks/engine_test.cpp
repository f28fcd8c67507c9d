// The engine bound to "dsp" with the offline driver: the graph built from
// the objects' cords, sorted and summed; the chain built again whenever
// something changed and run once per vector; its settings and messages.
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/message.h"
#include "tests/frameworks/signal.h"
#include "tests/support/console_sink.h"

namespace sigtest {
namespace {

using Engine = Signal;

// Made last to first and joined out of order, the objects still run
// sources first; two outlets into one inlet are summed, an inlet without a
// cord reads zeros.
TEST_F(Engine, SortsSumsAndZeroes)
{
    t_object *sink = capture("sum", "2");
    t_object *a = make("ramp~", "300");
    t_object *b = make("ramp~", "140 1");
    ASSERT_TRUE(sink && a && b);
    ASSERT_TRUE(connect(b, 0, sink, 0));
    ASSERT_TRUE(connect(a, 0, sink, 0));
    set("vectorsize", t_atom_long{4});
    start();
    render(8);
    // The ramp starts again when the chain is built again.
    set("vectorsize", t_atom_long{2});
    render(8);
    free_now(sink);
    const std::vector<double> got = doubles(file("sum"));
    ASSERT_EQ(got.size(), 2u * 16);
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(got[2 * k], 440.0 + static_cast<double>(k % 8)) << k;
        EXPECT_EQ(got[2 * k + 1], 0.0) << k;
    }
}

// An output read by two objects keeps its samples for the later one while
// the objects run between them write theirs (one whose output nobody
// reads, two summed), in a 64-bit and a 32-bit chain.
TEST_F(Engine, AnOutputKeepsItsSamplesUntilItsLastReaderHasRun)
{
    for (t_atom_long bits32 : {0, 1}) {
        const std::string tag = bits32 ? "32" : "64";
        t_object *a = make("ramp~", "0 1");
        t_object *first = capture(("first" + tag).c_str());
        t_object *idle = make("ramp~", "100 1");
        t_object *b = make("ramp~", "1000 1");
        t_object *c = make("ramp~", "2000 1");
        t_object *summed = capture(("summed" + tag).c_str(), "2");
        ASSERT_TRUE(a && first && idle && b && c && summed);
        ASSERT_TRUE(connect(a, 0, first, 0));
        ASSERT_TRUE(connect(b, 0, summed, 0));
        ASSERT_TRUE(connect(c, 0, summed, 0));
        ASSERT_TRUE(connect(a, 0, summed, 1));
        set("float32", bits32);
        set("vectorsize", t_atom_long{4});
        start();
        render(8);
        stop();
        free_now(first);
        free_now(summed);
        for (t_object *x : {a, idle, b, c})
            free_now(x);
        const std::vector<double> once = doubles(file(("first" + tag).c_str()));
        const std::vector<double> both = doubles(file(("summed" + tag).c_str()));
        ASSERT_EQ(once.size(), 8u) << tag;
        ASSERT_EQ(both.size(), 16u) << tag;
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(once[k], static_cast<double>(k)) << tag << " " << k;
            EXPECT_EQ(both[2 * k], 3000.0 + 2.0 * static_cast<double>(k)) << tag << " " << k;
            EXPECT_EQ(both[2 * k + 1], static_cast<double>(k)) << tag << " " << k;
        }
    }
}

TEST_F(Engine, ObjectsOnALoopAreLeftOut)
{
    t_object *a = make("count~");
    t_object *b = make("count~");
    ASSERT_TRUE(connect(a, 0, b, 0));
    ASSERT_TRUE(connect(b, 0, a, 0));
    t_object *source = make("ramp~", "7");
    t_object *sink = capture("out");
    ASSERT_TRUE(connect(source, 0, sink, 0));
    kivtest::ConsoleSink console;
    start();
    EXPECT_TRUE(console.contains("dsp: signal loop: 2 objects left out"));
    render(64);
    free_now(sink);
    EXPECT_EQ(doubles(file("out")), std::vector<double>(64, 7.0));
    EXPECT_EQ(counts().builds.load(), 0);
}

// "dsp64" reaches the objects on every build: at the start, after a cord or
// an object came or went, and when the vector size, the rate or the chain's
// kind changed; their routines run once per vector.
TEST_F(Engine, BuildsAgainOnEveryChangeAndRunsOncePerVector)
{
    t_object *x = make("count~");
    ASSERT_NE(x, nullptr);
    start();
    EXPECT_EQ(counts().builds.load(), 1);
    render(64 * 10);
    EXPECT_EQ(counts().performs.load(), 10);
    render(32);
    EXPECT_EQ(counts().performs.load(), 10);
    render(32);
    EXPECT_EQ(counts().performs.load(), 11);
    EXPECT_EQ(counts().builds.load(), 1);

    t_object *source = make("ramp~", "1");
    render(64);
    EXPECT_EQ(counts().builds.load(), 2);
    ASSERT_TRUE(connect(source, 0, x, 0));
    render(64);
    EXPECT_EQ(counts().builds.load(), 3);
    disconnect(source, 0, x, 0);
    render(64);
    EXPECT_EQ(counts().builds.load(), 4);

    set("vectorsize", t_atom_long{32});
    render(64);
    EXPECT_EQ(counts().builds.load(), 5);
    EXPECT_EQ(counts().vectorsize.load(), 32);
    set("samplerate", 48000.0);
    render(64);
    EXPECT_EQ(counts().builds.load(), 6);
    EXPECT_EQ(counts().samplerate.load(), 48000.0);
    set("float32", t_atom_long{1});
    render(64);
    EXPECT_EQ(counts().builds.load(), 7);
    stop();
    start();
    EXPECT_EQ(counts().builds.load(), 8);
}

TEST_F(Engine, VectorsUpTo2048)
{
    make("count~");
    kivtest::ConsoleSink console;
    set("vectorsize", t_atom_long{2049});
    set("vectorsize", t_atom_long{0});
    EXPECT_EQ(console.texts(), (std::vector<std::string>{"dsp: vector size 2049 outside 1 to 2048",
                                                         "dsp: vector size 0 outside 1 to 2048"}));
    EXPECT_EQ(getlong("vectorsize"), 64);
    set("vectorsize", t_atom_long{2048});
    start();
    render(2048 * 3);
    EXPECT_EQ(counts().performs.load(), 3);
    EXPECT_EQ(counts().vectorsize.load(), 2048);
}

// An object freed while the chain holds it never runs again; what it fed
// reads zeros from then on.
TEST_F(Engine, FreeingAnObjectTakesItOutOfTheChain)
{
    t_object *source = make("ramp~", "5");
    t_object *middle = make("count~");
    t_object *sink = capture("out");
    ASSERT_TRUE(connect(source, 0, middle, 0));
    ASSERT_TRUE(connect(middle, 0, sink, 0));
    start();
    render(64);
    free_now(middle);
    const long performs = counts().performs;
    render(64);
    EXPECT_EQ(counts().performs.load(), performs);
    free_now(sink);
    std::vector<double> want(64, 5.0);
    want.insert(want.end(), 64, 0.0);
    EXPECT_EQ(doubles(file("out")), want);
}

// One multichannel inlet takes every channel as an input of its own; a
// plain inlet sums them.
TEST_F(Engine, MultichannelOutletsAndInlets)
{
    t_object *source = make("mc.sig~", "1 2 3");
    const std::string path = file("mc");
    t_object *mc = make("mc.capture~", ("\"" + path + "\"").c_str());
    t_object *plain = capture("plain");
    ASSERT_TRUE(source && mc && plain);
    ASSERT_TRUE(connect(source, 0, mc, 0));
    ASSERT_TRUE(connect(source, 0, plain, 0));
    start();
    render(64);
    set("float32", t_atom_long{1});
    render(64);
    free_now(mc);
    free_now(plain);
    const std::vector<double> got = doubles(path);
    ASSERT_EQ(got.size(), 3u * 128);
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(got[k], static_cast<double>(k % 3 + 1)) << k;
    EXPECT_EQ(doubles(file("plain")), std::vector<double>(128, 6.0));
}

TEST_F(Engine, MessagesAndSettings)
{
    t_object *dsp = engine();
    double sr = 0;
    object_method(dsp, sym("getsr"), &sr);
    EXPECT_EQ(sr, 44100.0);
    EXPECT_EQ(sys_getsr(), 44100.0f);
    send("sr", 48000);
    EXPECT_EQ(getfloat("samplerate"), 48000.0);
    EXPECT_EQ(sys_getsr(), 48000.0f);
    send("iovs", 256);
    EXPECT_EQ(getlong("iovectorsize"), 256);

    kivtest::ConsoleSink console;
    render(64);
    set("samplerate", -1.0);
    EXPECT_EQ(console.texts(), (std::vector<std::string>{"dsp: render: the NonRealTime driver is not running",
                                                         "dsp: sample rate -1 must be above 0"}));
    // The kernel's uses: the scheduler's close switches the engine off, the
    // parallel tasks get one thread offline.
    set("attr_dspstate", t_atom_long{1});
    EXPECT_EQ(getlong("attr_dspstate"), 1);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(dsp, sym("audiothreadcount"))), 1);
    EXPECT_EQ(object_method(dsp, sym("audiothreadjoin")), nullptr);
    object_method(dsp, sym("audiothreadleave"), nullptr);
    console.clear();
    make("count~");
    render(64);
    send("status");
    EXPECT_EQ(console.texts(),
              std::vector<std::string>{"dsp: on, driver NonRealTime, 48000 Hz, vector size 64, I/O vector size 256, "
                                       "64-bit chain of 1 routines, 1 signal objects"});
    set("attr_dspstate", t_atom_long{0});
    EXPECT_EQ(getlong("attr_dspstate"), 0);
}

// Without a driver chosen, the first start takes a device type that has a
// device, else the offline driver (machines without sound cards).
TEST_F(Engine, DefaultDriverWithoutDevices)
{
    set("driver", "");
    start();
    EXPECT_EQ(object_attr_getsym(engine(), sym("driver")), sym("NonRealTime"));
    EXPECT_EQ(getlong("attr_dspstate"), 1);
}

}  // namespace
}  // namespace sigtest
