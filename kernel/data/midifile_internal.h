// Cross-file internals of MIDI files: the instance record, which holds the
// toolkit's MIDI classes, and the steps of reading and writing that work on
// streams rather than files (the fuzz target and the tests drive them).
#ifndef KIV_KERNEL_DATA_MIDIFILE_INTERNAL_H
#define KIV_KERNEL_DATA_MIDIFILE_INTERNAL_H

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

#include "kiv/midifile.h"
#include "kiv/object.h"

// The instance. Used by one thread at a time (its owner's).
struct _jmidifile {
    t_object m_ob;
    juce::MidiMessageSequence *m_sequence;  // every event, seconds; null until first needed
    juce::MidiFile *m_source;               // the last file read, kept when it had 2+ tracks (seconds)
    juce::MidiMessageSequence *m_added;     // added byte by byte since the last clear (seconds)
    unsigned char *m_buffer;                // memory block: the message being assembled
    uint32_t m_capacity;
    uint32_t m_count;
    unsigned char m_status;                 // the current status byte
    double m_lastbytetime;                  // milliseconds
    char m_insysex;                         // 1 between 0xF0 and 0xF7
};

// 500 ms per quarter note (120 beats per minute) over 960 ticks.
constexpr double kMidifileDefaultMsPerTick = 0.5208333333333334;
constexpr int kMidifileTicksPerQuarter = 960;

// The toolkit's file for a name in a folder (path 0: the name may be a
// whole pathname); with mustexist the file must be there. An empty
// juce::File when the name cannot be resolved.
juce::File jmidifile_getmidifile(const char *name, short path, bool mustexist);

// Rewrites the time stamps of seq from seconds to ticks at 960 per quarter
// note, integrating over the tempo changes in tempos (seconds, sorted): the
// time between two tempo changes counts at the tempo in force then. Then
// re-pairs note-ons and note-offs.
void convertSecondsToTicks(juce::MidiMessageSequence &seq, const juce::MidiMessageSequence &tempos);

// Whether a file can hold the message so that it reads back as it is and
// leaves the events after it alone: not a lone 0xFF or 0xF7, not a meta
// event cut short, not an exclusive without its 0xF7, not a short message
// with a data byte of 0x80 or more. Reading keeps only such messages;
// writing leaves the others out.
bool jmidifile_writable(const juce::MidiMessage &m);

// "read" from a stream: 0, or -1 with the instance unchanged.
t_kiv_err jmidifile_readstream(t_jmidifile *x, juce::InputStream &in);
// "write" to a stream (the caller has checked for a sequence): 0 or -1.
t_kiv_err jmidifile_writestream(t_jmidifile *x, juce::OutputStream &out, t_atom_long keeptracks);

#endif
