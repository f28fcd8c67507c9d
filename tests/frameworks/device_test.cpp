// The engine on a device: a paced device type (a thread calling back every
// buffer's duration) stands for a sound card, so the chain runs on an
// audio thread as it would on a machine with one.
#include <chrono>
#include <functional>
#include <thread>

#include "kernel/host.h"
#include "toolkit/audiowrapper.h"
#include "tests/frameworks/signal.h"
#include "tests/toolkit/pacedaudio.h"

namespace sigtest {
namespace {

class Device : public Signal {
protected:
    // The paced types a test added go with the list, made again as the
    // machine has it: later tests see no devices.
    void TearDown() override
    {
        Signal::TearDown();
        jaudiowrapper_shutdown();
        jaudiowrapper_setup();
    }
    // Serves the main thread (the engine's checks run there) until done.
    static bool serve_until(const std::function<bool()> &done)
    {
        for (int i = 0; i < 400 && !done(); ++i) {
            kiv_host_serve(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};

TEST_F(Device, RunsTheChainOnTheAudioThread)
{
    ASSERT_TRUE(load_hzkey());
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type()));
    t_object *source = make("ramp~", "880");
    t_object *hz = make("hzkey~");
    t_object *tap = make("count~");
    t_object *sink = capture("device");
    ASSERT_TRUE(connect(source, 0, hz, 0));
    ASSERT_TRUE(connect(hz, 0, tap, 0));
    ASSERT_TRUE(connect(tap, 0, sink, 0));
    set("driver", "Paced");
    set("samplerate", 48000.0);
    set("iovectorsize", t_atom_long{128});
    start();
    ASSERT_EQ(getlong("attr_dspstate"), 1);
    ASSERT_TRUE(serve_until([] { return counts().performs >= 20; }));
    EXPECT_TRUE(counts().audiothread.load());
    EXPECT_EQ(counts().samplerate.load(), 48000.0);
    const long stops = kivtest::paced_counts().stops;
    stop();
    EXPECT_EQ(kivtest::paced_counts().stops.load(), stops + 1);
    EXPECT_EQ(getlong("attr_dspstate"), 0);
    free_now(sink);
    const std::vector<double> got = doubles(file("device"));
    ASSERT_GE(got.size(), 20u * 64);
    ASSERT_EQ(got.size() % 64, 0u);
    for (double v : got)
        ASSERT_EQ(v, 81.00000000969396);
}

// A device that stops by itself ("notifystopped" that the engine did not
// ask for) leaves the engine off; it can start again.
TEST_F(Device, ADeviceThatStopsByItselfTurnsTheEngineOff)
{
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type()));
    make("count~");
    set("driver", "Paced");
    start();
    ASSERT_TRUE(serve_until([] { return counts().performs >= 2; }));
    kivtest::paced_fail_all();
    EXPECT_EQ(getlong("attr_dspstate"), 0);
    serve_until([] { return false; });
    const long performs = counts().performs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counts().performs.load(), performs);
    start();
    EXPECT_TRUE(serve_until([performs] { return counts().performs >= performs + 2; }));
}

// A device that runs at another rate and buffer size than asked tells the
// engine, which takes them, builds again and runs.
TEST_F(Device, TheEngineFollowsTheDevicesRateAndBufferSize)
{
    kivtest::PacedOptions fixed;
    fixed.name = "Fixed";
    fixed.fixedrate = 44100;
    fixed.fixedsize = 128;
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type(fixed)));
    make("count~");
    set("driver", "Fixed");
    set("samplerate", 48000.0);
    set("iovectorsize", t_atom_long{64});
    start();
    ASSERT_TRUE(serve_until([] { return counts().performs >= 4; }));
    EXPECT_EQ(getfloat("samplerate"), 44100.0);
    EXPECT_EQ(getlong("iovectorsize"), 128);
    EXPECT_EQ(counts().samplerate.load(), 44100.0);
}

}  // namespace
}  // namespace sigtest
