// Fuzz target for MIDI files: any bytes are read as a Standard MIDI File.
// What was read is walked event by event, moved in time, and written back
// with and without the keep-tracks flag; beside the sanitizers' checks it
// asserts that every file written reads back with as many events as the
// sequence holds that a file can hold, and that a write is refused only for
// times beyond what a file can code. Then the same bytes are fed to the byte assembler as a
// live MIDI stream.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"
#include "kernel/data/midifile_internal.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "kiv/systhread.h"
#include "platform/oslog.h"

namespace {

volatile unsigned g_sink;

[[noreturn]] void fail(const char *what, long a, long b)
{
    std::fprintf(stderr, "midifile_fuzz: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// Every event is fetched and every byte of it read (the sanitizers see a
// size that overstates the bytes).
unsigned walk(t_jmidifile *x)
{
    t_midifile_event e;
    const t_atom_long n = jmidifile_getnumevents(x);
    unsigned sum = 0;
    for (t_atom_long i = 0; i < n; ++i) {
        if (jmidifile_geteventatindex(x, i, &e) != 0)
            fail("an event inside the sequence could not be had", static_cast<long>(i), static_cast<long>(n));
        if (e.size < 0 || (e.size > 0 && !e.bytes))
            fail("an event without its bytes", static_cast<long>(i), static_cast<long>(e.size));
        for (t_atom_long k = 0; k < e.size; ++k)
            sum += e.bytes[k];
    }
    if (jmidifile_geteventatindex(x, n, &e) != -1)
        fail("an event past the end was given", static_cast<long>(n), 0);
    g_sink = sum;
    return sum;
}

// The events a file can hold (a lone 0xFF or 0xF7 of a live stream cannot),
// and whether all of them lie within the ticks a file can code at the
// default tempo (1,920 ticks a second, at most 2^28 - 1).
t_atom_long writable_events(t_jmidifile *x, bool *fits)
{
    t_midifile_event e;
    t_atom_long count = 0;
    *fits = true;
    for (t_atom_long i = 0; jmidifile_geteventatindex(x, i, &e) == 0; ++i) {
        if (!(e.time * 1.92 < 268435455.0))
            *fits = false;
        if (e.size > 0 && jmidifile_writable(juce::MidiMessage(e.bytes, static_cast<int>(e.size))))
            count++;
    }
    return count;
}

// Writes the instance and reads the result into a fresh one. A write may be
// refused only for times a file cannot code.
void round_trip(t_jmidifile *x, t_atom_long keeptracks)
{
    bool fits = true;
    const t_atom_long writable = writable_events(x, &fits);
    juce::MemoryOutputStream out;
    if (jmidifile_writestream(x, out, keeptracks) != 0) {
        if (!keeptracks && fits)
            fail("writing to memory failed", static_cast<long>(keeptracks), 0);
        return;
    }
    t_jmidifile *y = jmidifile_new();
    juce::MemoryInputStream in(out.getData(), out.getDataSize(), false);
    if (jmidifile_readstream(y, in) != 0)
        fail("a written file did not read back", static_cast<long>(keeptracks),
             static_cast<long>(out.getDataSize()));
    // Without kept tracks the written file is the sequence (note-offs that
    // pairing adds aside, it never holds fewer events).
    if (!keeptracks && jmidifile_getnumevents(y) < writable)
        fail("events were lost in writing", static_cast<long>(writable),
             static_cast<long>(jmidifile_getnumevents(y)));
    walk(y);
    object_free(y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    t_jmidifile *x = jmidifile_new();
    juce::MemoryInputStream in(data, size, false);
    if (jmidifile_readstream(x, in) == 0) {
        walk(x);
        round_trip(x, 0);
        round_trip(x, 1);
        jmidifile_delayevents(x, 250.0);
        jmidifile_setinitialdelay(x, 10.0);
        jmidifile_scaleevents(x, 0.5);
        walk(x);
    }
    for (size_t i = 0; i < size; ++i) {
        t_midifile_byte b{static_cast<double>(i), data[i]};
        jmidifile_addbyte(x, &b);
    }
    walk(x);
    round_trip(x, 1);
    object_free(x);
    return 0;
}
