// Plug-in hosting: the "nobox" class "jpluginwrapper", through which an
// audio object (its owner) loads one plug-in (VST3 on Linux), runs its
// audio and MIDI from the signal chain, shows its editor and manages its
// parameters, programs, presets and state. Every method is a direct call
// that callers fetch by name; the object is made with six words:
//     object_new(gensym("nobox"), gensym("jpluginwrapper"), format symbol,
//                file name, path id, owner, identifier string, unique id)
// and is null when the plug-in cannot be loaded (the reason posted).
//
// Threads: "perform" and "perform64" run on the audio thread (no lock, no
// copy of the audio); everything else on the main thread.
#ifndef KIV_APP_PLUGINHOST_PLUGINWRAPPER_H
#define KIV_APP_PLUGINHOST_PLUGINWRAPPER_H

#include "kiv/lockfreequeue.h"

namespace juce {
class MidiBuffer;
}

// Registers "jpluginwrapper" and "jpluginwrapper_editorview" in "nobox",
// makes the format manager and the preset format table (once). Host
// start-up, main thread.
void jpluginwrapper_initclass(void);

// Takes every item out of a queue of MIDI messages (status and data bytes
// in an item's first three bytes) into the buffer at position 0: 2 bytes
// for a program change or channel pressure (0xC0-0xDF), 3 otherwise.
void pluginwrapper_midi_fromqueue(t_lockfreequeue *queue, juce::MidiBuffer &midi);
// Puts each event of the buffer into the queue as 4 bytes (its first three
// and a zero byte); what does not fit is dropped.
void pluginwrapper_midi_toqueue(const juce::MidiBuffer &midi, t_lockfreequeue *queue);

#endif
