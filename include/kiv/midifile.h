/*
 * midifile.h: MIDI files, the nobox class "jmidifile".
 *
 * A jmidifile holds a timed list of MIDI events (the sequence): read from a
 * Standard MIDI File (all tracks merged, meta events removed), added byte
 * by byte as a MIDI stream arrives, moved and scaled in time, given back
 * one by one with times in milliseconds, and written back as a type 1
 * Standard MIDI File at 960 ticks per quarter note. The sequencer and the
 * score follower make one each by name ("nobox", "jmidifile") and call its
 * methods by name.
 *
 * Nothing here posts to the console: a file that cannot be read or written
 * gives -1; the byte assembler writes its complaints to the system log:
 *   "jmidifile_addbytes: status byte should be first"
 *   "jmidifile_addbytes: end sysex without start"
 *   "unknown status byte %d\n"
 *   "jmidifile_addbytes: only used %d bytes from %d. MIDI stream probably corrupt.\n"
 *
 * Threads: jmidifile_initclass runs on the main thread during start-up. An
 * instance is used by one thread at a time (its owner's); instances share
 * nothing.
 */
#ifndef KIV_MIDIFILE_H
#define KIV_MIDIFILE_H

#include "kiv/types.h"

KIV_BEGIN_C

/* An instance (opaque: reached through the functions below). */
typedef struct _jmidifile t_jmidifile;

/* One byte of a MIDI stream for jmidifile_addbyte. */
typedef struct _midifile_byte {
    double time;          /* milliseconds */
    unsigned char byte;
} t_midifile_byte;

KIV_STATIC_ASSERT(offsetof(t_midifile_byte, byte) == 8, "the byte follows the time");

/* One event, filled by jmidifile_geteventatindex. */
typedef struct _midifile_event {
    double time;                  /* milliseconds */
    t_atom_long size;             /* bytes of the message */
    const unsigned char *bytes;   /* owned by the sequence; valid until it changes */
} t_midifile_event;

KIV_STATIC_ASSERT(offsetof(t_midifile_event, size) == 8, "size second");
KIV_STATIC_ASSERT(offsetof(t_midifile_event, bytes) == 16, "bytes third");

/* Registers the class "jmidifile" in "nobox"; later calls do nothing. */
KIV_EXPORT void jmidifile_initclass(void) KIV_NOEXCEPT;

/* A new, empty instance (jmidifile_initclass is run first when it has not
 * been); null when it cannot be made. The caller owns it (object_free). */
KIV_EXPORT t_jmidifile *jmidifile_new(void) KIV_NOEXCEPT;
/* The class's free method: the sequences, the source file and the byte
 * buffer go. */
KIV_EXPORT void jmidifile_free(t_jmidifile *x) KIV_NOEXCEPT;

/* Reads a Standard MIDI File ("read"): the name is a file name in the
 * folder path, or with path 0 possibly a whole pathname. Every track is
 * merged into a new sequence with times in seconds (following the file's
 * tempo changes), meta events removed and note-ons paired with note-offs;
 * it replaces the old sequence. A file of two or more tracks is kept as the
 * source for writing with the keep-tracks flag. Events added byte by byte
 * stay. 0; -1 (the instance unchanged) for a null name or a file that
 * cannot be found, opened or read as a MIDI file, whose time format is 0,
 * or whose times are not finite. */
KIV_EXPORT t_kiv_err jmidifile_read(t_jmidifile *x, const char *name, short path) KIV_NOEXCEPT;

/* Writes a type 1 Standard MIDI File at 960 ticks per quarter note
 * ("write"), through a temporary file in the same folder that then replaces
 * the file, so a failed write leaves an old file as it was. With keeptracks
 * 0: the sequence as one track. Otherwise: the source file's tracks, then
 * the events added byte by byte merged by channel into the first track
 * already using that channel (or a new track at the end); their meta and
 * system messages go to the first track. Seconds become ticks following the
 * tempo changes of the source and of the added events. Bytes a file
 * cannot hold stay out of it: a lone 0xFF (system reset) or 0xF7 from a
 * live stream, and a meta event cut short. The instance does not change.
 * 0; -1 for a null name, no sequence, a time that is not a number or lies
 * beyond the last tick a file can code (2^28 - 1), or a failed write. */
KIV_EXPORT t_kiv_err jmidifile_write(t_jmidifile *x, const char *name, short path, t_atom_long keeptracks) KIV_NOEXCEPT;

/* The number of events of the sequence ("getnumevents"); 0 when none. */
KIV_EXPORT t_atom_long jmidifile_getnumevents(t_jmidifile *x) KIV_NOEXCEPT;

/* Fills the record with event index of the sequence ("getevent"). 0; -1
 * for a null record, no sequence or an index outside it. */
KIV_EXPORT t_kiv_err jmidifile_geteventatindex(t_jmidifile *x, t_atom_long index, t_midifile_event *e) KIV_NOEXCEPT;

/* Moves every event later by ms milliseconds (earlier when negative)
 * ("delayevents"). 0; -1 when ms is 0, there is no sequence, or the first
 * event would move before time 0. */
KIV_EXPORT t_kiv_err jmidifile_delayevents(t_jmidifile *x, double ms) KIV_NOEXCEPT;

/* Multiplies every event time by the factor ("scaleevents"); the order of
 * the events is not touched. */
KIV_EXPORT void jmidifile_scaleevents(t_jmidifile *x, double factor) KIV_NOEXCEPT;

/* Empties the sequence and the added events and drops the source file
 * ("clear"). */
KIV_EXPORT void jmidifile_clear(t_jmidifile *x) KIV_NOEXCEPT;

/* Shifts every event so that the first falls at ms milliseconds
 * ("setinitialdelay"). 0; -1 when ms is negative or there is no sequence. */
KIV_EXPORT t_kiv_err jmidifile_setinitialdelay(t_jmidifile *x, double ms) KIV_NOEXCEPT;

/* Adds one byte of a MIDI stream ("addbyte"). When the byte completes a
 * message (a channel message, or a system common message with data, at its
 * length; another system message at once; a system exclusive at its 0xF7),
 * the message is added to the sequence and to the added events at the
 * byte's time and the number of bytes it used is given; otherwise 0. A
 * real-time byte (0xF8 to 0xFF) is a message of its own wherever it falls,
 * also between the bytes of another message, which it leaves alone (1). A channel message must bring its own status byte:
 * data bytes that continue under the previous status complete at the full
 * length and lose the byte that does not fit. A status byte arriving while
 * bytes of an unfinished message wait drops those bytes, and data bytes
 * before any status are dropped (both after their system-log line). */
KIV_EXPORT t_atom_long jmidifile_addbyte(t_jmidifile *x, t_midifile_byte *b) KIV_NOEXCEPT;

KIV_END_C

#endif
