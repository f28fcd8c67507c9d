// The ALSA driver: on a machine without sound devices it says why it cannot
// offer the system's ports and is not kept, and Kiv runs on without them;
// on a sequencer (a stand-in, or the machine's own where there is one) it
// reports MIDI on its way as work still to come.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "kiv/sysmem.h"

#include "tests/objects/midi_fixture.h"

// The ALSA driver's class set-up, and its hook that finds the library's
// calls through a stand-in (its sources are linked into the test).
extern "C" void coremidi_classinit(void);
void alsalib_test_set(void *(*resolve)(const char *name));

namespace {

using miditest::MidiLayer;

// ---- A stand-in for the sequencer -----------------------------------------------------------

// The sequencer as the driver meets it, in process: one other client, a
// loop-through port like the kernel's "Midi Through", that hands what is
// sent to it to the ports connected from it. The test decides when each
// step of a message's way happens: an event sent stays in the output pool
// until delivered, a delivered event waits in our input queue until the
// reader is woken, and the reader can be stopped holding an event it took.
namespace standin {

constexpr int kOurs = 128;
constexpr int kThrough = 14;

struct ClientRecord {
    int client;
};
struct PortRecord {
    int client;
    int port;
};
struct PoolRecord {
    size_t outpool, outfree, inpool, infree;
};

struct Sequencer {
    std::mutex lock;
    std::condition_variable changed;
    bool holdoutput = false;
    std::deque<snd_seq_event_t> held;    // sent, not yet delivered
    std::deque<snd_seq_event_t> queued;  // delivered to our input port, not yet read
    bool connected = false;              // our input port from the through port
    bool stallreader = false;
    bool stalled = false;                // the reader holds an event it took
    snd_seq_event_t taken = {};
    int wake[2] = {-1, -1};              // the reader's poll descriptor and its writing end
    int ports = 0;
};

Sequencer &seq()
{
    static Sequencer s;
    return s;
}

snd_seq_t *handle() { return reinterpret_cast<snd_seq_t *>(&seq()); }

int no_handler(snd_lib_error_handler_t) { return 0; }
const char *error_text(int) { return "stand-in error"; }
int open_seq(snd_seq_t **h, const char *, int, int)
{
    *h = handle();
    return 0;
}
int close_seq(snd_seq_t *) { return 0; }
int set_name(snd_seq_t *, const char *) { return 0; }
int client_id(snd_seq_t *) { return kOurs; }
int create_port(snd_seq_t *, const char *, unsigned, unsigned) { return seq().ports++; }
int connect_from(snd_seq_t *, int, int client, int port)
{
    std::lock_guard<std::mutex> hold(seq().lock);
    seq().connected = seq().connected || (client == kThrough && port == 0);
    return 0;
}
int disconnect_from(snd_seq_t *, int, int client, int port)
{
    std::lock_guard<std::mutex> hold(seq().lock);
    seq().connected = seq().connected && !(client == kThrough && port == 0);
    return 0;
}
int poll_count(snd_seq_t *, short) { return 1; }
int poll_fill(snd_seq_t *, pollfd *fds, unsigned space, short)
{
    if (space < 1)
        return 0;
    fds[0] = pollfd{seq().wake[0], POLLIN, 0};
    return 1;
}

// The next event of our input queue; none (and the wake-up read) when it
// is empty.
int event_input(snd_seq_t *, snd_seq_event_t **ev)
{
    std::unique_lock<std::mutex> hold(seq().lock);
    Sequencer &s = seq();
    if (s.queued.empty()) {
        char bytes[16];
        while (read(s.wake[0], bytes, sizeof bytes) > 0) {
        }
        return -EAGAIN;
    }
    s.taken = s.queued.front();
    s.queued.pop_front();
    if (s.stallreader) {
        s.stalled = true;
        s.changed.notify_all();
        s.changed.wait(hold, [&] { return !s.stallreader; });
        s.stalled = false;
    }
    *ev = &s.taken;
    return 0;
}

// The through port hands the event on, as its sender.
void deliver(Sequencer &s, snd_seq_event_t ev)
{
    if (!s.connected)
        return;
    ev.source.client = kThrough;
    ev.source.port = 0;
    s.queued.push_back(ev);
}

int output_direct(snd_seq_t *, snd_seq_event_t *ev)
{
    std::lock_guard<std::mutex> hold(seq().lock);
    if (ev->dest.client != kThrough || ev->dest.port != 0)
        return -ENOENT;
    if (seq().holdoutput)
        seq().held.push_back(*ev);
    else
        deliver(seq(), *ev);
    return static_cast<int>(sizeof *ev);
}

size_t client_size() { return sizeof(ClientRecord); }
void client_set(snd_seq_client_info_t *info, int client) { reinterpret_cast<ClientRecord *>(info)->client = client; }
int client_get(const snd_seq_client_info_t *info) { return reinterpret_cast<const ClientRecord *>(info)->client; }
const char *client_name(snd_seq_client_info_t *) { return "Midi Through"; }
int next_client(snd_seq_t *, snd_seq_client_info_t *info)
{
    auto *c = reinterpret_cast<ClientRecord *>(info);
    if (c->client >= kThrough)
        return -ENOENT;
    c->client = kThrough;
    return 0;
}
size_t port_size() { return sizeof(PortRecord); }
void port_set_client(snd_seq_port_info_t *info, int client) { reinterpret_cast<PortRecord *>(info)->client = client; }
void port_set_port(snd_seq_port_info_t *info, int port) { reinterpret_cast<PortRecord *>(info)->port = port; }
int port_client(const snd_seq_port_info_t *info) { return reinterpret_cast<const PortRecord *>(info)->client; }
int port_port(const snd_seq_port_info_t *info) { return reinterpret_cast<const PortRecord *>(info)->port; }
const char *port_name(const snd_seq_port_info_t *) { return "Midi Through Port-0"; }
unsigned port_caps(const snd_seq_port_info_t *)
{
    return SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
}
int next_port(snd_seq_t *, snd_seq_port_info_t *info)
{
    auto *p = reinterpret_cast<PortRecord *>(info);
    if (p->client != kThrough || p->port >= 0)
        return -ENOENT;
    p->port = 0;
    return 0;
}

// Our pools as the kernel reports them: 500 cells each, those in use
// taken off the free count.
size_t pool_size() { return sizeof(PoolRecord); }
int get_pool(snd_seq_t *, snd_seq_client_pool_t *info)
{
    std::lock_guard<std::mutex> hold(seq().lock);
    *reinterpret_cast<PoolRecord *>(info) = PoolRecord{500, 500 - seq().held.size(), 500, 500 - seq().queued.size()};
    return 0;
}
size_t pool_outpool(const snd_seq_client_pool_t *info) { return reinterpret_cast<const PoolRecord *>(info)->outpool; }
size_t pool_outfree(const snd_seq_client_pool_t *info) { return reinterpret_cast<const PoolRecord *>(info)->outfree; }
size_t pool_inpool(const snd_seq_client_pool_t *info) { return reinterpret_cast<const PoolRecord *>(info)->inpool; }
size_t pool_infree(const snd_seq_client_pool_t *info) { return reinterpret_cast<const PoolRecord *>(info)->infree; }

// A call of the stand-in under the library's name, at the library's own
// type (a stand-in of another type does not compile).
template <typename Fn>
std::pair<const char *, void *> as_call(const char *name, Fn fn)
{
    return {name, reinterpret_cast<void *>(fn)};
}
#define STANDIN_CALL(real, ours) as_call<decltype(&::real)>(#real, ours)

// The library's calls as the driver finds them by name; the MIDI coder is
// the library's own, which needs no device.
void *resolve(const char *name)
{
    static const std::pair<const char *, void *> calls[] = {
        STANDIN_CALL(snd_lib_error_set_handler, no_handler),
        STANDIN_CALL(snd_strerror, error_text),
        STANDIN_CALL(snd_seq_open, open_seq),
        STANDIN_CALL(snd_seq_close, close_seq),
        STANDIN_CALL(snd_seq_set_client_name, set_name),
        STANDIN_CALL(snd_seq_client_id, client_id),
        STANDIN_CALL(snd_seq_create_simple_port, create_port),
        STANDIN_CALL(snd_seq_connect_from, connect_from),
        STANDIN_CALL(snd_seq_disconnect_from, disconnect_from),
        STANDIN_CALL(snd_seq_poll_descriptors_count, poll_count),
        STANDIN_CALL(snd_seq_poll_descriptors, poll_fill),
        STANDIN_CALL(snd_seq_event_input, event_input),
        STANDIN_CALL(snd_seq_event_output_direct, output_direct),
        STANDIN_CALL(snd_seq_client_pool_sizeof, pool_size),
        STANDIN_CALL(snd_seq_get_client_pool, get_pool),
        STANDIN_CALL(snd_seq_client_pool_get_output_pool, pool_outpool),
        STANDIN_CALL(snd_seq_client_pool_get_output_free, pool_outfree),
        STANDIN_CALL(snd_seq_client_pool_get_input_pool, pool_inpool),
        STANDIN_CALL(snd_seq_client_pool_get_input_free, pool_infree),
        STANDIN_CALL(snd_seq_query_next_client, next_client),
        STANDIN_CALL(snd_seq_query_next_port, next_port),
        STANDIN_CALL(snd_seq_client_info_sizeof, client_size),
        STANDIN_CALL(snd_seq_client_info_set_client, client_set),
        STANDIN_CALL(snd_seq_client_info_get_client, client_get),
        STANDIN_CALL(snd_seq_client_info_get_name, client_name),
        STANDIN_CALL(snd_seq_port_info_sizeof, port_size),
        STANDIN_CALL(snd_seq_port_info_set_client, port_set_client),
        STANDIN_CALL(snd_seq_port_info_set_port, port_set_port),
        STANDIN_CALL(snd_seq_port_info_get_client, port_client),
        STANDIN_CALL(snd_seq_port_info_get_port, port_port),
        STANDIN_CALL(snd_seq_port_info_get_name, port_name),
        STANDIN_CALL(snd_seq_port_info_get_capability, port_caps),
        STANDIN_CALL(snd_midi_event_new, ::snd_midi_event_new),
        STANDIN_CALL(snd_midi_event_free, ::snd_midi_event_free),
        STANDIN_CALL(snd_midi_event_no_status, ::snd_midi_event_no_status),
        STANDIN_CALL(snd_midi_event_encode_byte, ::snd_midi_event_encode_byte),
        STANDIN_CALL(snd_midi_event_reset_decode, ::snd_midi_event_reset_decode),
        STANDIN_CALL(snd_midi_event_decode, ::snd_midi_event_decode),
    };
    for (const auto &[known, at] : calls)
        if (std::strcmp(known, name) == 0)
            return at;
    return nullptr;
}
#undef STANDIN_CALL

}  // namespace standin

class CoreMidi : public MidiLayer {};

TEST_F(CoreMidi, WithoutASequencerItWarnsAndIsUnavailable)
{
    struct stat info;
    if (stat("/dev/snd/seq", &info) == 0)
        GTEST_SKIP() << "this machine has a sequencer";
    coremidi_classinit();
    auto *driver = static_cast<t_object *>(object_new(gensym("box"), gensym("coremidi")));
    ASSERT_NE(driver, nullptr);
    auto *fields = reinterpret_cast<t_sysmididriver *>(driver);
    EXPECT_EQ(fields->name, gensym("coremidi"));
    object_method(driver, gensym("mididriverinfo"));
    EXPECT_EQ(fields->available, 0);
    auto texts = posts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string head = "coremidi: ALSA sequencer not available (";
    const std::string tail = "): MIDI runs without system ports";
    EXPECT_EQ(texts[0].rfind(head, 0), 0u) << texts[0];
    ASSERT_GT(texts[0].size(), head.size() + tail.size());
    EXPECT_EQ(texts[0].substr(texts[0].size() - tail.size()), tail);
    // Sending to a port of a driver that never opened does nothing.
    t_midiportinfo *p = sysmidi_createport(1, 0, gensym("x"), driver, 0, SYSMIDI_PORT_UNREGISTERED);
    ASSERT_NE(p, nullptr);
    sysmidi_sendbytes(p, 3, 0x90, 1, 2);
    sysmem_freeptr(p);
    object_free(driver);
}

// The driver on the stand-in sequencer, its ports open.
class CoreMidiOnAStandIn : public MidiLayer {
protected:
    void SetUp() override
    {
        MidiLayer::SetUp();
        if (HasFatalFailure())
            return;
        standin::Sequencer &s = standin::seq();
        s.holdoutput = s.connected = s.stallreader = s.stalled = false;
        s.held.clear();
        s.queued.clear();
        s.ports = 0;
        ASSERT_EQ(pipe2(s.wake, O_NONBLOCK | O_CLOEXEC), 0);
        alsalib_test_set(standin::resolve);
        coremidi_classinit();
        driver = static_cast<t_object *>(object_new(gensym("box"), gensym("coremidi")));
        ASSERT_NE(driver, nullptr);
        object_method(driver, gensym("mididriverinfo"));
        ASSERT_NE(reinterpret_cast<t_sysmididriver *>(driver)->available, 0);
        object_method(sm(), gensym("adddriver"), gensym("coremidi"), driver);
        out = port("Midi Through Midi Through Port-0", 0);
        in = port("Midi Through Midi Through Port-0", 1);
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
    }

    void TearDown() override
    {
        // The driver's receive thread ends with the layer, before the
        // stand-in goes.
        sysmidi_test_reset();
        alsalib_test_set(nullptr);
        standin::Sequencer &s = standin::seq();
        for (int &fd : s.wake) {
            close(fd);
            fd = -1;
        }
        MidiLayer::TearDown();
    }

    static void wake_reader()
    {
        const char byte = 1;
        ASSERT_EQ(write(standin::seq().wake[1], &byte, 1), 1);
    }

    // Waits (at most 20 s) for the condition; whether it came.
    template <typename Fn>
    static bool wait_for(Fn &&ready)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    t_object *driver = nullptr;
    t_midiportinfo *out = nullptr;
    t_midiportinfo *in = nullptr;
};

// A note on its way from our output, through the sequencer and back to our
// input, is pending work at every step until it waits in the layer's
// queue: held in the sequencer's output pool, in our input queue, and taken
// out of it by the driver's reader but not yet handed on.
TEST_F(CoreMidiOnAStandIn, MidiOnItsWayIsPendingWorkUntilItIsQueued)
{
    standin::Sequencer &s = standin::seq();
    sysmidi_openports(nullptr);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> hold(s.lock);
        return s.connected;
    }));
    EXPECT_EQ(sysmidi_driverspending(), 0);

    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.holdoutput = true;
        s.stallreader = true;
    }
    sysmidi_sendbytes(out, 3, 0x90, 60, 100);
    EXPECT_EQ(sysmidi_driverspending(), 1) << "held in the output pool";

    {
        std::lock_guard<std::mutex> hold(s.lock);
        ASSERT_EQ(s.held.size(), 1u);
        standin::deliver(s, s.held.front());
        s.held.clear();
    }
    EXPECT_EQ(sysmidi_driverspending(), 1) << "in our input queue";
    EXPECT_EQ(sysmidi_haspacket(), 0);

    wake_reader();
    {
        std::unique_lock<std::mutex> hold(s.lock);
        ASSERT_TRUE(s.changed.wait_for(hold, std::chrono::seconds(20), [&] { return s.stalled; }));
        EXPECT_TRUE(s.queued.empty());
    }
    EXPECT_EQ(sysmidi_driverspending(), 1) << "taken by the reader";
    EXPECT_EQ(sysmidi_haspacket(), 0);

    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stallreader = false;
    }
    s.changed.notify_all();
    ASSERT_TRUE(wait_for([] { return sysmidi_driverspending() == 0; }));
    EXPECT_EQ(sysmidi_haspacket(), 1);
    drain();
    const std::vector<unsigned char> note{0x90, 60, 100};
    const auto calls = heard();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [&](const miditest::Heard &h) { return h.port == in && h.bytes == note; }))
        << testing::PrintToString(calls);
}

// Before the ports are opened nothing reads our input queue, so what
// waits there (the system's announcements, what another program sends us)
// is no work to wait for: a run that never opens its ports still ends.
// Once they are open it is, until read.
TEST_F(CoreMidiOnAStandIn, InputIsPendingWorkOnlyWhileItIsRead)
{
    standin::Sequencer &s = standin::seq();
    snd_seq_event_t stranger = {};
    snd_seq_ev_set_noteon(&stranger, 0, 60, 100);
    stranger.source.client = 99;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.queued.push_back(stranger);
    }
    EXPECT_EQ(sysmidi_driverspending(), 0);
    sysmidi_openports(nullptr);
    EXPECT_EQ(sysmidi_driverspending(), 1);
    wake_reader();
    ASSERT_TRUE(wait_for([] { return sysmidi_driverspending() == 0; }));
}

// The same on the machine's own sequencer, where there is one: a note sent
// to its loop-through port comes back to our input, and from the send
// until it waits in the layer's queue the driver reports it pending.
TEST_F(CoreMidi, OnTheSequencerMidiOnItsWayIsPendingWork)
{
    struct stat info;
    if (stat("/dev/snd/seq", &info) != 0)
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq)";
    coremidi_classinit();
    auto *driver = static_cast<t_object *>(object_new(gensym("box"), gensym("coremidi")));
    ASSERT_NE(driver, nullptr);
    object_method(driver, gensym("mididriverinfo"));
    if (!reinterpret_cast<t_sysmididriver *>(driver)->available) {
        object_free(driver);
        GTEST_SKIP() << "the ALSA sequencer does not open here";
    }
    object_method(sm(), gensym("adddriver"), gensym("coremidi"), driver);
    t_midiportinfo *out = port("Midi Through Midi Through Port-0", 0);
    t_midiportinfo *in = port("Midi Through Midi Through Port-0", 1);
    if (!out || !in)
        GTEST_SKIP() << "the sequencer has no \"Midi Through\" port (snd-seq-dummy)";
    sysmidi_openports(nullptr);
    sysmidi_sendbytes(out, 3, 0x90, 60, 100);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool queued = false;
    while (!queued && std::chrono::steady_clock::now() < until) {
        const bool pending = sysmidi_driverspending() != 0;
        queued = sysmidi_haspacket() != 0;
        ASSERT_TRUE(pending || queued) << "the note went out of sight";
    }
    EXPECT_TRUE(queued);
}

}  // namespace
