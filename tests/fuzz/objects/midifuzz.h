// What the MIDI fuzz targets share: the reader of the input's bytes, Kiv
// started with the MIDI layer in a home folder of its own and a driver
// added in process, and the two ways a packet comes in (queued by a driver
// or handed to the dispatcher by a plug-in host).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/mididriver.h"

namespace midifuzz {

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
};

// Starts Kiv quietly (once) with the sysmidi object and adds a driver named
// name, of a class of its own, with the send function (null for none).
inline t_object *start_with_driver(const char *target, const char *name, t_sysmidi_sendproc send)
{
    // The layer reads and writes its preferences in a folder of its own.
    if (!kivtest::home_in_temp(name))
        kivfuzz::fail(target, "no temporary folder");
    kivfuzz::start_quietly();
    sysmidi_createinstance();
    t_object *driver = kivtest::add_midi_driver(name, send);
    if (!driver)
        kivfuzz::fail(target, "no driver");
    return driver;
}

// A packet of the port from the input: a head byte (length in its low six
// bits, or with bit 6 in the next two bytes, up to 64 kB; stamped when
// taken with bit 7), the bytes (the input's, then counting up) and a time
// stamp byte.
inline void queue_packet(Reader &r, t_midiportinfo *port)
{
    uint8_t head = r.next();
    long length = head & 0x3F;
    if (head & 0x40)
        length = (static_cast<long>(r.next()) << 8) | r.next();
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = r.more() ? r.next() : static_cast<unsigned char>(i);
    double time = static_cast<double>(r.next()) * 50.0;
    sysmidi_enqbigpacket(port, bytes.data(), length, head >> 7, time);
}

// Up to seven bytes handed to the dispatcher as a plug-in host does, for one
// of the ports.
inline void direct_packet(Reader &r, t_midiportinfo *const *ports, int count)
{
    long length = r.next() % 8;
    std::vector<unsigned char> bytes(static_cast<size_t>(length) + 1);
    for (long i = 0; i < length; ++i)
        bytes[static_cast<size_t>(i)] = r.next();
    sched_midipacket_scheduler(ports[r.next() % count], bytes.data(), length, nullptr, 0.0);
}

}  // namespace midifuzz
