// The seq object's record and the parts of it that the score follower
// (follow), whose record begins with seq's, shares: creation and freeing,
// the methods it reuses, byte recording, reading a file by name, and
// reading events of the sequence.
//
// Threads: a seq's messages arrive on the main thread or on the scheduler
// thread that serves it; reading, writing and dumping files always run on
// the main thread (they are deferred there). The sequence (the jmidifile in
// `events`) may therefore be replaced or changed on one thread while the
// other plays or records, so every use of it holds `lock`; the lock is
// never held while anything is sent out of an outlet or posted, so a
// receiver may send the object anything. The other fields belong to the
// thread that sends the object its messages.
#ifndef KIV_OBJECTS_MIDI_SEQ_H
#define KIV_OBJECTS_MIDI_SEQ_H

#include <mutex>

#include "kiv/atom.h"
#include "kiv/clock.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

struct t_midiseq {
    t_object ob;
    void *out;                // MIDI bytes while playing
    void *doneout;            // bang after the last event; null for none
    t_atom_long tickcount;    // ticks since the last start (tick mode)
    t_atom_long lasttick;     // time of the previous tick, whole ms
    double mode;              // 0 internal clock, -1 driven by "tick"
    t_clock *clock;           // calls the playback step
    double recstart;          // when recording began
    t_symbol *filename;       // the creation argument, or null
    char playing;
    char recording;
    char following;           // the score follower's flag; seq only clears it
    char insysex;             // a system exclusive is being recorded
    t_jmidifile *events;      // the sequence (under lock)
    t_atom_long index;        // the next event to play
    double scale;             // sequence ms to real ms
    double playhead;          // sequence time up to which events may play
    double appendoffset;      // added to recorded times when appending
    std::mutex *lock;         // guards events and what it holds
};

// One event copied out of the sequence, so that it stays valid after the
// lock is let go (the sequence may change meanwhile, even from a receiver
// of the bytes sent).
class midiseq_event {
public:
    midiseq_event() = default;
    ~midiseq_event();
    midiseq_event(const midiseq_event &) = delete;
    midiseq_event &operator=(const midiseq_event &) = delete;

    // Copies the event; false (and no bytes) when memory ran out.
    bool assign(const t_midifile_event &e);
    const unsigned char *bytes() const { return large_ ? large_ : small_; }

    double time = 0.0;
    t_atom_long size = 0;

private:
    unsigned char small_[32] = {};
    unsigned char *large_ = nullptr;
};

// Makes what seq and follow share (the clock, an empty sequence and the
// lock) for an object allocated by the caller: false when memory ran out
// (the caller frees the object, midiseq_free copes with a half-made one).
bool midiseq_setup(t_midiseq *x);
// The free method's part for seq's fields.
void midiseq_free(t_midiseq *x);

// The new method, also the creator of the old text format's word "seq":
// "seq" [file name].
void *midiseq_new(t_symbol *s, long ac, t_atom *av);

// Methods follow shares.
void midiseq_start(t_midiseq *x, t_atom_long speed);
void midiseq_bang(t_midiseq *x);
void midiseq_stop(t_midiseq *x);
void midiseq_int(t_midiseq *x, t_atom_long byte);
void midiseq_record(t_midiseq *x);
void midiseq_append(t_midiseq *x);
void midiseq_delay(t_midiseq *x, t_atom_long ms);
void midiseq_print(t_midiseq *x);
void midiseq_rw(t_midiseq *x, t_symbol *s, long ac, t_atom *av);
void midiseq_dump(t_midiseq *x);

// Reads the file found along the search path under the name (a MIDI file
// or the text form): 0, or 1 when no such file of either type was found.
long midiseq_locate(t_midiseq *x, const char *name);

// A time of the sequence in whole milliseconds, truncated. The sequence
// keeps its times in seconds, so a whole millisecond may come back a few
// units in the last place below itself (1001 as 1000.9999999999999): a time
// that close to a whole millisecond counts as that millisecond.
t_atom_long midiseq_wholems(double ms);

// The number of events, and a copy of event index (false when there is
// none). Any thread; takes the lock.
t_atom_long midiseq_count(t_midiseq *x);
bool midiseq_event_at(t_midiseq *x, t_atom_long index, midiseq_event *e);

#endif
