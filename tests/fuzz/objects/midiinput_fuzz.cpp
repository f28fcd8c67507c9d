// Fuzz target for incoming MIDI: arbitrary packets of four ports queued
// (small, large, stamped now or not, on disabled ports), taken out and
// dispatched through the scheduler's poll and the plug-in hosts' entry,
// while ports are deleted and made again and switched off and on. Beside
// the sanitizers' checks it asserts that every hook reads only inside the
// packet being dispatched and that the ring ends empty with no packet lost
// track of.
//
// Input: a sequence of operations; the low 3 bits of a byte choose one,
// the bytes after it give its arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kPorts = 4;

struct FuzzDriver {
    t_sysmididriver fields;
};

struct FuzzState {
    t_object *driver = nullptr;
    t_midiportinfo *ports[kPorts] = {};
    long made = 0;
    volatile unsigned sum = 0;
};

FuzzState s;

// Reads every byte a hook was given: an overread is the sanitizer's.
void touch(const t_midiportinfo *port, const unsigned char *data, long length)
{
    if (data < port->pktdata || data + length > port->pktdata + port->pktlength)
        kivfuzz::fail("midiinput_fuzz", "a hook was given bytes outside the packet");
    for (long i = 0; i < length; ++i)
        s.sum = s.sum + data[i];
}

void raw_hook(long which, t_object *, t_atom_long *, t_midiportinfo *port, unsigned char *data, long length)
{
    if (which == 1) {
        if (length != 1 || data[0] < 0xF8)
            kivfuzz::fail("midiinput_fuzz", "a real-time call without its one byte");
        return;
    }
    touch(port, data, length);
}

long rest(t_midiportinfo *port, unsigned char *data)
{
    return static_cast<long>(port->pktlength - (data - port->pktdata));
}

void channel_hook(t_object *, t_atom_long *state, t_midiportinfo *port, unsigned char *data)
{
    long left = rest(port, data);
    // A channel message is offered only with its data bytes.
    long kind = static_cast<long>(state[0]);
    if (kind < 7 && left < ((kind == 4 || kind == 5) ? 1 : 2))
        kivfuzz::fail("midiinput_fuzz", "a channel message offered without its data bytes");
    touch(port, data, left);
}

void mapping_hook(t_atom_long *, t_midiportinfo *port, unsigned char *data) { touch(port, data, rest(port, data)); }

t_midiportinfo *make_port()
{
    std::string name = "fuzz " + std::to_string(s.made++);
    t_midiportinfo *p = sysmidi_createport(sysmidi_uniqueid(), 0, gensym(name.c_str()), s.driver, 1, SYSMIDI_PORT_ENABLED);
    if (!p)
        kivfuzz::fail("midiinput_fuzz", "no port");
    return p;
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // The layer reads and writes its preferences in a folder of its own.
    char home[] = "/tmp/kivmidifuzz.XXXXXX";
    if (!mkdtemp(home))
        kivfuzz::fail("midiinput_fuzz", "no temporary folder");
    setenv("HOME", home, 1);
    kivfuzz::start_quietly();
    sysmidi_createinstance();
    auto b = classbuild<FuzzDriver>::make<nullptr, nullptr>("midifuzz_driver");
    b.registerclass("nobox");
    s.driver = static_cast<t_object *>(object_alloc(b.klass()));
    reinterpret_cast<t_sysmididriver *>(s.driver)->name = gensym("midifuzz");
    object_method(sysmidi_getinstance(), gensym("adddriver"), gensym("midifuzz"), s.driver);
    for (t_midiportinfo *&p : s.ports)
        p = make_port();
    sched_set_midiin_sendinput_method(raw_hook);
    sched_set_stdin_sendinput_method(channel_hook);
    sched_set_stdin_handlemapping_method(mapping_hook);
}

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
};

void op_queue(Reader &r, int port)
{
    uint8_t head = r.next();
    long length = head & 0x3F;
    if (head & 0x40)  // large: up to 64 kB
        length = (static_cast<long>(r.next()) << 8) | r.next();
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = r.more() ? r.next() : static_cast<unsigned char>(i);
    double time = static_cast<double>(r.next()) * 50.0;
    sysmidi_enqbigpacket(s.ports[port], bytes.data(), length, head >> 7, time);
}

void op_poll(Reader &r)
{
    double T = static_cast<double>(r.next()) * 20.0;
    sched_takepoll(1, &T);
}

void op_take(Reader &)
{
    t_midipacketheader header;
    t_midipacketdata data;
    if (sysmidi_rcvpacket(&header, &data) == 0)
        sysmem_freeptr(data.big);
}

void op_replace(Reader &r)
{
    int i = r.next() % kPorts;
    s.ports[i]->deletemarked = 1;
    sysmidi_deletemarked(1);
    s.ports[i] = make_port();
}

void op_toggle(Reader &r)
{
    int i = r.next() % kPorts;
    s.ports[i]->enabled = s.ports[i]->enabled ? 0 : 1;
}

void op_direct(Reader &r)
{
    long length = r.next() % 8;
    std::vector<unsigned char> bytes(static_cast<size_t>(length) + 1);
    for (long i = 0; i < length; ++i)
        bytes[static_cast<size_t>(i)] = r.next();
    sched_midipacket_scheduler(s.ports[r.next() % kPorts], bytes.data(), length, nullptr, 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    Reader r{data, size};
    while (r.more()) {
        uint8_t op = r.next();
        switch (op & 7) {
        case 0: case 1: case 2: case 3: op_queue(r, op & 3); break;
        case 4: op_poll(r); break;
        case 5: op_take(r); break;
        case 6: (op & 8) ? op_replace(r) : op_toggle(r); break;
        default: op_direct(r); break;
        }
    }
    // Everything queued is taken: the ring ends empty.
    for (int guard = 0; sysmidi_haspacket() && guard < 1000000; ++guard) {
        double T = 0;
        sched_takepoll(1, &T);
    }
    if (sysmidi_haspacket())
        kivfuzz::fail("midiinput_fuzz", "packets left in the ring");
    for (t_midiportinfo *p : s.ports)
        p->enabled = 1;
    return 0;
}
