// What midiformat and midiparse share: the "midievent" message both send,
// the "hires" attribute that decides how both treat pitch bend, and the
// help text of their pitch-bend inlet or outlet, which follows it. Main
// thread or the scheduler thread that serves the object, like the objects.
#ifndef KIV_OBJECTS_MIDI_MIDIFORMAT_H
#define KIV_OBJECTS_MIDI_MIDIFORMAT_H

#include "kiv/class.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

// The ways of treating pitch bend (the values of "hires").
enum : t_atom_long {
    MIDIBYTES_BEND_7BIT = 0,   // the most significant byte alone, 0 to 127
    MIDIBYTES_BEND_REAL = 1,   // -1 to 1
    MIDIBYTES_BEND_14BIT = 2   // -8192 to 8191
};

// The selector of the message that carries a whole MIDI message's bytes.
t_symbol *midibytes_midievent();

// Sends "midievent" and the count bytes (at most 3) out of the outlet.
void midibytes_sendevent(void *out, const t_atom_long *bytes, long count);

// Declares the attribute "hires" of the class, stored at offset as type
// ("char" or "long"), with what the inspector shows of it.
void midibytes_addhires(t_kivclass *c, const char *type, long offset);

// The help text of the pitch-bend inlet or outlet for a hires value.
const char *midibytes_bendassist(t_atom_long hires);

#endif
