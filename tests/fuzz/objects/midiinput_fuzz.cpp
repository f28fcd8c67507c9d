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
#include "tests/fuzz/objects/midifuzz.h"

namespace {

constexpr int kPorts = 4;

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
    s.driver = midifuzz::start_with_driver("midiinput_fuzz", "midifuzz", nullptr);
    for (t_midiportinfo *&p : s.ports)
        p = make_port();
    sched_set_midiin_sendinput_method(raw_hook);
    sched_set_stdin_sendinput_method(channel_hook);
    sched_set_stdin_handlemapping_method(mapping_hook);
}

using midifuzz::Reader;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    Reader r{data, size};
    while (r.more()) {
        uint8_t op = r.next();
        switch (op & 7) {
        case 0: case 1: case 2: case 3: midifuzz::queue_packet(r, s.ports[op & 3]); break;
        case 4: op_poll(r); break;
        case 5: op_take(r); break;
        case 6: (op & 8) ? op_replace(r) : op_toggle(r); break;
        default: midifuzz::direct_packet(r, s.ports, kPorts); break;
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
