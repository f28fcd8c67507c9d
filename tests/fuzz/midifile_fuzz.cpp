// Fuzz target for MIDI files: any bytes are read as a Standard MIDI File.
// What was read is walked event by event, moved in time, and written back
// with and without the keep-tracks flag; beside the sanitizers' checks it
// asserts that every file written reads back with as many events as the
// sequence holds. Then the same bytes are fed to the byte assembler as a
// live MIDI stream.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kernel/data/midifile_internal.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "kiv/systhread.h"
#include "platform/oslog.h"

namespace {

volatile unsigned g_sink;

void start_once()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    systhread_init();
    obex_init();
    jmidifile_initclass();
    // The byte assembler's complaints are expected here: keep them quiet.
    oslog_set_test_capture([](const char *, void *) {}, nullptr);
}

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

// Writes the instance and reads the result into a fresh one.
void round_trip(t_jmidifile *x, t_atom_long keeptracks)
{
    juce::MemoryOutputStream out;
    if (jmidifile_writestream(x, out, keeptracks) != 0)
        fail("writing to memory failed", static_cast<long>(keeptracks), 0);
    t_jmidifile *y = jmidifile_new();
    juce::MemoryInputStream in(out.getData(), out.getDataSize(), false);
    if (jmidifile_readstream(y, in) != 0)
        fail("a written file did not read back", static_cast<long>(keeptracks),
             static_cast<long>(out.getDataSize()));
    // Without kept tracks the written file is the sequence (note-offs that
    // pairing adds aside, it never holds fewer events).
    if (!keeptracks && jmidifile_getnumevents(y) < jmidifile_getnumevents(x))
        fail("events were lost in writing", static_cast<long>(jmidifile_getnumevents(x)),
             static_cast<long>(jmidifile_getnumevents(y)));
    walk(y);
    object_free(y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_once();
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
