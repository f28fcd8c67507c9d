// The byte assembler of "jmidifile": a MIDI stream arrives one byte at a
// time (from the sequencer's input) and leaves as whole messages added to
// the sequence at the time of their last byte.
//
// The assembler keeps the current status byte; a channel message (and a
// system common message with data) completes when its length is reached,
// another system message at once, a system exclusive at its 0xF7, and a
// real-time byte at once wherever it falls. The toolkit's message reader decides how many of the
// gathered bytes make the message. Complaints go to the system log only:
// a malformed stream yields fewer or shorter messages, never an error.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <new>

#include "kernel/data/midifile_internal.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

constexpr uint32_t kFirstCapacity = 64;

// The message being assembled is lost: start afresh, waiting for a status.
void midibytes_reset(t_jmidifile *x)
{
    x->m_count = 0;
    x->m_status = 0;
    x->m_insysex = 0;
}

// Room for one more byte. False when the buffer cannot grow: the bytes
// gathered so far are gone and assembly starts afresh.
bool midibytes_reserve(t_jmidifile *x)
{
    if (!x->m_buffer) {
        x->m_buffer = reinterpret_cast<unsigned char *>(sysmem_newptr(kFirstCapacity));
        x->m_capacity = x->m_buffer ? kFirstCapacity : 0;
        midibytes_reset(x);
        return x->m_buffer != nullptr;
    }
    if (x->m_count + 1 < x->m_capacity)
        return true;
    if (x->m_capacity > UINT32_MAX / 2) {
        midibytes_reset(x);  // a system exclusive of 2 GB
        return false;
    }
    x->m_capacity *= 2;
    x->m_buffer = reinterpret_cast<unsigned char *>(sysmem_resizeptr(x->m_buffer, x->m_capacity));
    if (!x->m_buffer) {
        x->m_capacity = 0;
        midibytes_reset(x);
        return false;
    }
    return true;
}

// Status bytes switch the assembler's state. Bytes already gathered for a
// message that never completed cannot belong to the new one: they go, so
// one stray byte cannot hold up the rest of the stream.
void midibytes_take_status(t_jmidifile *x, unsigned char b)
{
    const bool status = b >= 0x80 && (b == 0xF0 || !x->m_insysex);
    if (status) {
        if (x->m_count != 0) {
            cpost("jmidifile_addbytes: status byte should be first");
            x->m_count = 0;
        }
        x->m_status = b;
    }
    if (b == 0xF0) {
        x->m_insysex = 1;
    } else if (b == 0xF7) {
        if (!x->m_insysex)
            cpost("jmidifile_addbytes: end sysex without start");
        x->m_insysex = 0;
    }
}

// The length a message waits for; 0 for the system messages that are
// offered whole at once. The system common messages that carry data (time
// code quarter frame, song position, song select) wait for it like channel
// messages: offered at their status byte alone they would be read with
// zeros for data, and their data bytes then lost as stray.
uint32_t midibytes_length(unsigned char status)
{
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        break;
    }
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        return 0;
    default:
        return 3;
    }
}

void midibytes_add(t_jmidifile *x, const juce::MidiMessage &m)
{
    if (!x->m_sequence)
        x->m_sequence = new juce::MidiMessageSequence();
    if (!x->m_added)
        x->m_added = new juce::MidiMessageSequence();
    x->m_sequence->addEvent(m);
    x->m_added->addEvent(m);
}

t_atom_long midibytes_offer(t_jmidifile *x, double ms)
{
    const unsigned char status = x->m_status;
    const bool channel = status < 0xF0;
    const int count = static_cast<int>(x->m_count);
    int used = 1;
    // A lone end of exclusive is a message of its own byte; the toolkit's
    // reader knows no length for it.
    juce::MidiMessage m(0xF7, ms / 1000.0);
    if (x->m_buffer[0] != 0xF7) {
        // Bytes from a live stream carry no length field in a system
        // exclusive.
        m = juce::MidiMessage(x->m_buffer, count, used, channel ? status : 0, ms / 1000.0, false);
    }
    if (used > count)
        return used;
    if (used < count)
        cpost("jmidifile_addbytes: only used %d bytes from %d. MIDI stream probably corrupt.\n", used, count);
    x->m_count = 0;
    // Data bytes under a system status make no message at all.
    if (m.getRawDataSize() == 0 || used <= 0)
        return 0;
    midibytes_add(x, m);
    return used;
}

}  // namespace

extern "C" t_atom_long jmidifile_addbyte(t_jmidifile *x, t_midifile_byte *mb) noexcept
{
    if (!x || !mb)
        return 0;
    try {
        if (!midibytes_reserve(x))
            return 0;
        const unsigned char b = mb->byte;
        // Real-time bytes (clock, start, stop, ...) may come between the
        // bytes of any other message, a system exclusive included: each is
        // a message of its own and leaves the one being assembled alone, so
        // a running clock cannot cut notes short.
        if (b >= 0xF8) {
            x->m_lastbytetime = mb->time;
            midibytes_add(x, juce::MidiMessage(b, mb->time / 1000.0));
            return 1;
        }
        midibytes_take_status(x, b);
        x->m_buffer[x->m_count++] = b;
        x->m_lastbytetime = mb->time;
        if (x->m_insysex)
            return 0;
        if (x->m_status < 0x80) {
            cpost("unknown status byte %d\n", x->m_status & 0xF0);
            x->m_count = 0;  // a data byte before any status: nothing to add it to
            return 0;
        }
        const uint32_t length = midibytes_length(x->m_status);
        if (length != 0 && x->m_count != length)
            return 0;
        return midibytes_offer(x, mb->time);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
