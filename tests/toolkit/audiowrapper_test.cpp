// The audio device service over a paced device type (a thread that calls
// back every buffer's duration): the lists a settings view reads, the
// callbacks, what the object bound to "dsp" hears, and the threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/audiowrapper.h"
#include "kernel/media/realtime.h"
#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/toolkit/pacedaudio.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// Stands where the engine stands: bound to "dsp", it writes down what the
// device service tells it.
struct Listener {
    // The object header comes first, so the pointer object_alloc returns for this class serves as
    // a t_object and as a Listener.
    t_object ob;
};
// One log for the whole process, made on the first call; SetUp empties it, so a test reads its own
// entries in the order they arrived.
std::vector<std::string> &heard()
{
    static std::vector<std::string> h;
    return h;
}
void listener_sr(Listener *, t_atom_long n) { heard().push_back("sr " + std::to_string(n)); }
void listener_iovs(Listener *, t_atom_long n) { heard().push_back("iovs " + std::to_string(n)); }
void listener_notifystopped(Listener *) { heard().push_back("notifystopped"); }

t_object *listener_new()
{
    t_kivclass *c = kivtest::nobox_class("test_dsplistener", sizeof(Listener), [](t_kivclass *k) {
        classbuild<Listener> b(k);
        b.addmethod<listener_sr>("sr");
        b.addmethod<listener_iovs>("iovs");
        b.addmethod<listener_notifystopped, A_CANT>("notifystopped");
    });
    return static_cast<t_object *>(object_alloc(c));
}

// The I/O callback's record.
std::atomic<long> s_calls{0};
// The three records are atomic because the device's thread writes them while the test's thread
// polls. SetUp resets s_calls alone; the other two keep the last callback's values, so they mean
// something only once s_calls has moved.
std::atomic<long> s_samples{0};
std::atomic<bool> s_othertthread{false};
void io(t_object *, const float **, long numins, float **outs, long numouts, long samples)
{
    // The count goes up before the other records are written, so a count of n promises n - 1
    // finished callbacks. A test that waits for 5 can therefore read the size and thread flag.
    s_calls++;
    s_samples = samples;
    s_othertthread = systhread_ismainthread() == 0;
    for (long i = 0; i < numouts; ++i)
        for (long k = 0; k < samples; ++k)
            outs[i][k] = 1.0f;
    (void)numins;
}

class AudioWrapper : public testing::Test {
protected:
    void SetUp() override
    {
        heard().clear();
        s_calls = 0;
        listener = listener_new();
        // The listener must be bound before a test makes and starts a wrapper, or the first
        // messages to "dsp" would find nobody.
        gensym("dsp")->s_thing = listener;
    }
    void TearDown() override
    {
        // The wrapper goes first, while "dsp" still names a live listener: a test may end with its
        // device running, and whatever is sent while it closes needs a receiver.
        if (wrapper)
            object_free(wrapper);
        gensym("dsp")->s_thing = nullptr;
        object_free(listener);
    }

    // Gives null for an unknown type name. The fixture holds one wrapper at a time: a test that
    // wants another frees the first itself, since this overwrites the pointer.
    t_object *make(const char *type)
    {
        wrapper = static_cast<t_object *>(object_new(sym("nobox"), sym("jaudiowrapper"), listener, sym(type)));
        return wrapper;
    }
    // Arguments and result travel as untyped pointer-sized words: numbers go in through as_word,
    // and a numeric result is cast back by the caller.
    void *call(const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr)
    {
        return object_method(wrapper, sym(msg), a, b, c);
    }
    // A negative output leaves the leading number out, for messages that take just the two result
    // pointers (getinputchannelnames); 0 or more is passed first, as getdevicenames expects.
    std::vector<std::string> symbols(const char *msg, long output = -1)
    {
        t_symbol **out = nullptr;
        long count = 0;
        if (output < 0)
            call(msg, &out, &count);
        else
            call(msg, reinterpret_cast<void *>(output), &out, &count);
        std::vector<std::string> names;
        for (long i = 0; i < count; ++i)
            names.push_back(out[i]->s_name);
        // The caller owns the array, but not the symbols in it, so the names are copied and only
        // the array is freed.
        sysmem_freeptr(out);
        return names;
    }
    // Polls up to 400 times, 5 ms apart, so about 2 seconds at least before it gives up. It
    // doesn't report a timeout: the caller checks the condition again afterwards.
    static void wait_for(const std::function<bool()> &done)
    {
        for (int i = 0; i < 400 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    t_object *listener = nullptr;
    t_object *wrapper = nullptr;
};

// Goes through the pointer-sized integer first, so the number has the pointer's width before the
// cast.
void *as_word(long n) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(n)); }

TEST_F(AudioWrapper, TypesAndTheChoiceOfType)
{
    kivtest::PacedOptions two;
    two.name = "Two";
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type(two)));
    auto *types = static_cast<t_object *>(object_new(sym("nobox"), sym("jaw_typelist")));
    ASSERT_NE(types, nullptr);
    t_symbol **names = nullptr;
    long count = 0;
    object_method(types, sym("gettypes"), &names, &count);
    ASSERT_GE(count, 1);
    // Other types may already stand in the list, so the test looks at the last entry and not at a
    // fixed position.
    EXPECT_EQ(names[count - 1], sym("Two"));
    object_free(types);

    // The empty symbol: the first type; an unknown name: an error, no object.
    EXPECT_NE(make(""), nullptr);
    // Freed here because the next make overwrites the pointer; a null wrapper also tells TearDown
    // that nothing is left to free.
    object_free(wrapper);
    wrapper = nullptr;
    kivtest::ConsoleSink sink;
    EXPECT_EQ(make("Nope"), nullptr);
    EXPECT_TRUE(sink.contains("unknown audio device type Nope"));
}

// The platform's types are made on first use (a type list asking for
// them) and kept; a type added later comes after them.
TEST_F(AudioWrapper, TheTypesAreMadeOnFirstUseAndNotAfterTheQuitTask)
{
    auto names = [] {
        auto *types = static_cast<t_object *>(object_new(sym("nobox"), sym("jaw_typelist")));
        t_symbol **list = nullptr;
        long count = 0;
        if (types)
            object_method(types, sym("gettypes"), &list, &count);
        std::vector<t_symbol *> out(list, list + count);
        object_free(types);
        return out;
    };
    std::vector<t_symbol *> first = names();
    // Symbols are interned, so comparing the pointers compares the names, and equal vectors mean
    // the same types in the same order.
    EXPECT_EQ(names(), first) << "made once";
    kivtest::PacedOptions later;
    later.name = "Added Later";
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type(later)));
    std::vector<t_symbol *> now = names();
    ASSERT_EQ(now.size(), first.size() + 1);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), now.begin())) << "added after what was made";
}

TEST_F(AudioWrapper, ListsOfATypeAndItsDevice)
{
    kivtest::PacedOptions o;
    o.devices = {"Left Card", "Right Card"};
    o.defaultdevice = 1;
    o.inputs = {"1", "2"};
    o.outputs = {"3", "Main"};
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type(o)));
    ASSERT_NE(make("Paced"), nullptr);

    EXPECT_EQ(symbols("getdevicenames", 0), (std::vector<std::string>{"None", "Left Card", "Right Card"}));
    long index = -1;
    call("getdefaultdeviceindex", as_word(0), &index);
    // The type counts its cards from 0, so its default is 1 (Right Card); "None" in front moves
    // that to 2.
    EXPECT_EQ(index, 2);
    // Names that are their own position get the prefix; others stay.
    EXPECT_EQ(symbols("getinputchannelnames"), (std::vector<std::string>{"Input 1", "Input 2"}));
    // "3" stands at position 1, so it is not its own position and stays bare, where input "1" at
    // position 1 became "Input 1".
    EXPECT_EQ(symbols("getoutputchannelnames"), (std::vector<std::string>{"3", "Main"}));
    long n = 0;
    call("getnuminputchannels", &n);
    EXPECT_EQ(n, 2);

    double *rates = nullptr;
    long count = 0;
    call("getsamplerates", &rates, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(rates[1], 48000.0);
    sysmem_freeptr(rates);
    double rate = 0;
    call("getdefaultsamplerate", &rate);
    EXPECT_EQ(rate, 44100.0);
    long size = 0;
    // The size is read from the method's return value, not from the long whose address is passed.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(call("getdefaultvectorsize", &size)), 256);

    // The device made by name; positions count "None" as 0.
    call("createdevice", sym("Right Card"), sym("Right Card"));
    call("getcurrentoutputdeviceindex", &index);
    EXPECT_EQ(index, 2);
    call("createdevice", sym("Gone"), sym("Gone"));
    call("getcurrentinputdeviceindex", &index);
    // No card is called "Gone", so the wrapper is left without a device and the index falls back
    // to "None".
    EXPECT_EQ(index, 0);
    // Without a device: empty lists and the defaults.
    call("getsamplerates", &rates, &count);
    EXPECT_EQ(count, 0);
    call("getdefaultsamplerate", &rate);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(call("getdefaultvectorsize", &size)), 512);
    call("start");
    EXPECT_EQ(s_calls.load(), 0);
}

// The I/O callback runs on the device's thread once the device runs at the
// rate and size asked for; stopping tells "dsp" "notifystopped".
TEST_F(AudioWrapper, RunsTheCallbackOnItsThreadAndTellsTheStop)
{
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type()));
    ASSERT_NE(make("Paced"), nullptr);
    // Callback, rate and size are all set before start, so the device opens once, already at what
    // was asked.
    call("setiocallback", reinterpret_cast<void *>(&io));
    call("setsamplerate", as_word(48000));
    call("setvectorsize", as_word(64));
    call("start");
    wait_for([] { return s_calls >= 5; });
    EXPECT_GE(s_calls.load(), 5);
    EXPECT_EQ(s_samples.load(), 64);
    EXPECT_TRUE(s_othertthread.load());
    // The device runs exactly as asked, so there is no "sr" or "iovs" to report.
    EXPECT_TRUE(heard().empty());

    // The same rate again opens nothing; a new one restarts the device.
    const long opens = kivtest::paced_counts().opens;
    call("setsamplerate", as_word(48000));
    // The open count is a running total over the process, so it is compared with the reading taken
    // just before.
    EXPECT_EQ(kivtest::paced_counts().opens.load(), opens);
    call("setsamplerate", as_word(96000));
    EXPECT_EQ(kivtest::paced_counts().opens.load(), opens + 1);
    // The restart stops the running device first, which gives one "notifystopped"; the explicit
    // stop below adds the second.
    EXPECT_EQ(heard(), std::vector<std::string>{"notifystopped"});

    call("stop");
    EXPECT_EQ(heard(), (std::vector<std::string>{"notifystopped", "notifystopped"}));
    const long calls = s_calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // At 96000 Hz a buffer of 64 samples lasts about 0.67 ms, so a device still running would have
    // called back some 30 times in the 20 ms.
    EXPECT_EQ(s_calls.load(), calls);
}

// A device that starts at another rate or size than asked tells "dsp" what
// it runs at ("sr" first) and passes no audio; 48001.5 Hz counts as 48000.
TEST_F(AudioWrapper, MismatchedDeviceTellsTheEngineAndStaysSilent)
{
    kivtest::PacedOptions o;
    o.name = "Fixed";
    o.fixedrate = 44100;
    o.fixedsize = 128;
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type(o)));
    kivtest::PacedOptions near;
    near.name = "Near";
    near.fixedrate = 48001.5;
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type(near)));

    ASSERT_NE(make("Fixed"), nullptr);
    call("setiocallback", reinterpret_cast<void *>(&io));
    call("setsamplerate", as_word(48000));
    call("setvectorsize", as_word(64));
    // The device's own count shows that it really runs: without waiting for three more of its
    // callbacks, a zero s_calls could just mean that nothing had started yet.
    const long before = kivtest::paced_counts().callbacks;
    call("start");
    EXPECT_EQ(heard(), (std::vector<std::string>{"sr 44100", "iovs 128"}));
    wait_for([before] { return kivtest::paced_counts().callbacks >= before + 3; });
    EXPECT_EQ(s_calls.load(), 0);
    call("stop");
    object_free(wrapper);

    // Drops whatever stopping and freeing the first wrapper told "dsp", so the empty log checked
    // at the end speaks for the second device alone.
    heard().clear();
    ASSERT_NE(make("Near"), nullptr);
    call("setiocallback", reinterpret_cast<void *>(&io));
    call("setsamplerate", as_word(48000));
    call("setvectorsize", as_word(64));
    call("start");
    // The first device left s_calls at 0, so these calls can only come from this one.
    wait_for([] { return s_calls >= 2; });
    EXPECT_GE(s_calls.load(), 2);
    EXPECT_TRUE(heard().empty());
}

TEST_F(AudioWrapper, WorkerThreadsJoinAndLeave)
{
    ASSERT_TRUE(jaudiowrapper_addtype(kivtest::paced_type()));
    ASSERT_NE(make("Paced"), nullptr);
    EXPECT_GE(reinterpret_cast<t_ptr_int>(call("audiothreadcount")), 1);
    call("setsamplerate", as_word(44100));
    call("setvectorsize", as_word(256));
    call("start");
    int policy = -1;
    sched_param before{};
    // The thread's own policy is noted before it joins, to compare with what it has after leaving.
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &before), 0);
    void *membership = call("audiothreadjoin");
    EXPECT_NE(membership, nullptr);
    // Round-robin where the system grants it (a privileged process).
    int joined = -1;
    sched_param during{};
    pthread_getschedparam(pthread_self(), &joined, &during);
    sched_param probe{};
    probe.sched_priority = sched_get_priority_min(SCHED_RR);
    // Asks the system directly whether this thread may run round-robin, and only then expects it
    // of the join. The joined policy was read above, so the probe can't colour it, and the old
    // policy is put back at once.
    if (sched_setscheduler(0, SCHED_RR, &probe) == 0) {
        sched_setscheduler(0, policy, &before);
        EXPECT_EQ(joined, SCHED_RR);
    }
    call("audiothreadleave", membership);
    int after = -1;
    sched_param left{};
    pthread_getschedparam(pthread_self(), &after, &left);
    EXPECT_EQ(after, policy);
    // A null membership must be accepted too; getting past this call is the check.
    call("audiothreadleave", nullptr);
    // One buffer's duration, truncated: 5.804988... ms.
    EXPECT_EQ(milliseconds_to_nanoseconds(256 * 1000.0 / 44100), 5804988u);
    // 512 samples at 48000 Hz last 10.666666... ms; rounding to the nearest nanosecond would give
    // 10666667, so this pins the truncation.
    EXPECT_EQ(milliseconds_to_nanoseconds(512 * 1000.0 / 48000), 10666666u);
    EXPECT_EQ(milliseconds_to_nanoseconds(0), 0u);

    kivtest::ConsoleSink sink;
    // A nonzero word means capture is authorized and prints nothing; zero prints the message
    // checked below.
    call("audiocaptureauth", as_word(1));
    EXPECT_TRUE(sink.texts().empty());
    call("audiocaptureauth", as_word(0));
    EXPECT_TRUE(sink.contains("audio capture not authorized"));
}

}  // namespace
