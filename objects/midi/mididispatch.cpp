// The packet dispatcher: one incoming packet of a port handed to the MIDI
// input objects through the hooks they install, with the port's running
// status kept in its record; and the scheduler's side of the input ring,
// through which each poll step takes one packet.
#include <cmath>
#include <cstring>

#include "kernel/sched/sched_seams.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"

namespace {

// A packet older than this is dispatched at the poll's time.
constexpr double kStaleMs = 1000.0;

// Installed on the main thread by the MIDI input classes; read by the
// thread that dispatches.
struct DispatchHooks {
    std::atomic<t_midiin_sendinput> raw{nullptr};
    std::atomic<t_stdin_sendinput> channel{nullptr};
    std::atomic<t_stdin_handlemapping> mapping{nullptr};
};

DispatchHooks s_hooks;

// The data bytes a message of the status needs after it; -1 when the
// message has no fixed length (system exclusive).
long dispatch_databytes(unsigned char status)
{
    switch (status >> 4) {
    case 0xC:
    case 0xD:
        return 1;
    case 0xF:
        break;
    default:
        return 2;
    }
    switch (status) {
    case 0xF0:
    case 0xF7:
        return -1;
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

// Whether the bytes from data to the packet's end hold the data bytes of
// the message in force: a channel message is offered only whole, since the
// hooks read its data bytes without a length. Without a status byte of its
// own the packet continues the port's running status.
bool dispatch_whole(const t_midiportinfo *port, const unsigned char *data, unsigned char status)
{
    long left = static_cast<long>(port->pktlength - (data - port->pktdata));
    long needed = 0;
    if (status & 0x80)
        needed = dispatch_databytes(status);
    else if (port->statuskind != 7)
        needed = dispatch_databytes(static_cast<unsigned char>(0x80 | (port->statuskind << 4)));
    return left >= needed;
}

long dispatch_usingdriver() { return sysmidi_usingdriver(); }

bool dispatch_take_packet(t_object *scheduler, double T)
{
    t_midipacketheader header;
    t_midipacketdata data;
    if (sysmidi_rcvpacket(&header, &data) != 0)
        return false;
    if (header.port) {
        // A driver's stamp is outside input: one that is no time at all
        // runs at the poll's time like a stale one.
        double time = std::isfinite(header.time) && header.time >= T - kStaleMs ? header.time : T;
        unsigned char *bytes = data.big ? data.big : data.bytes;
        sched_midipacket_scheduler_impl(header.port, bytes, static_cast<long>(header.length), scheduler, 1, time);
    }
    sysmem_freeptr(data.big);
    return true;
}

const sched_midi_seams kSeams = {dispatch_usingdriver, sysmidi_haspacket, dispatch_take_packet, sysmidi_stop};

}  // namespace

void mididispatch_init()
{
    sched_set_midi_seams(&kSeams);
    symbol_setnotobject(gensym("sched_midipacket_scheduler"));
    gensym("sched_midipacket_scheduler")->s_thing =
        reinterpret_cast<t_object *>(reinterpret_cast<void *>(sched_midipacket_scheduler));
}

extern "C" void sched_set_midiin_sendinput_method(t_midiin_sendinput fn) noexcept { s_hooks.raw.store(fn); }
extern "C" void sched_set_stdin_sendinput_method(t_stdin_sendinput fn) noexcept { s_hooks.channel.store(fn); }
extern "C" void sched_set_stdin_handlemapping_method(t_stdin_handlemapping fn) noexcept { s_hooks.mapping.store(fn); }

extern "C" void sched_midipacket_scheduler_impl(t_midiportinfo *port, unsigned char *data, long length,
                                                t_object *scheduler, long from_poll, double time) noexcept
{
    if (!port || !data || length < 1)
        return;
    port->pktdata = data;
    port->pktlength = length;
    t_object *s = scheduler ? scheduler : scheduler_getglobal();
    scheduler_settime(s, time);
    t_atom_long *state = &port->statuskind;
    t_midiin_sendinput raw = s_hooks.raw.load();
    unsigned char status = data[0];
    if (status >= 0xF8) {
        unsigned char alone = status;
        if (raw)
            raw(1, s, state, port, &alone, 1);
        return;
    }
    if (raw)
        raw(2, s, state, port, data, length);
    unsigned char *at = data;
    if (status & 0x80) {
        port->statuskind = (status >> 4) & 7;
        port->channel = (status & 15) + port->chanoffset;
        if (status == 0xF0 || status == 0xF7)
            port->insysex = 1;
        else
            at = data + 1;
    }
    bool whole = dispatch_whole(port, at, status);
    t_stdin_handlemapping mapping = s_hooks.mapping.load();
    if (from_poll && mapping && whole)
        mapping(state, port, at);
    t_stdin_sendinput channel = s_hooks.channel.load();
    if (channel && whole)
        channel(s, state, port, at);
    if (port->insysex) {
        // The bytes from `at` to the end of the packet, no further.
        long left = static_cast<long>(port->pktlength - (at - data));
        if (raw)
            raw(3, s, state, port, at, left);
        if (left > 0 && std::memchr(at, 0xF7, static_cast<size_t>(left)))
            port->insysex = 0;
    }
}

extern "C" void sched_midipacket_scheduler(t_midiportinfo *port, unsigned char *data, long length,
                                           t_object *scheduler, double time) noexcept
{
    sched_midipacket_scheduler_impl(port, data, length, scheduler, 0, time);
}
