// The MIDI objects' place in the built-in table: every class that uses MIDI
// ports and the MIDI bytes' formatter and parser, registered in their fixed
// order when one of their names is first asked for; the relays and the
// dispatcher's channel and mapping hooks stay at start-up, as MIDI input
// reaches the relays and the parameter mappings whether or not any MIDI
// class exists.
#include <atomic>

#include "kernel/object/classbuild.h"
#include "kiv/sysmidi.h"
#include "objects/midi/midicommon.h"

namespace {

// The MIDI classes in their order.
void (*const kMidiClasses[])() = {
    bendin_initclass,  bendout_initclass, ctlin_initclass,   ctlout_initclass,    midiformat_initclass,
    midiin_initclass,  notein_initclass,  noteout_initclass, midiout_initclass,   midiparse_initclass,
    pgmin_initclass,   pgmout_initclass,  polyin_initclass,  polyout_initclass,   rtin_initclass,
    sysexin_initclass, touchin_initclass, touchout_initclass,
};

void midi_classes()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    for (void (*initclass)() : kMidiClasses)
        initclass();
}

// The hooks go in once the relays they send to exist.
void midi_hooks()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    stdin_addrelays();
    midiin_addrelays();
    sched_set_midiin_sendinput_method(midiin_sendinput);
    sched_set_stdin_sendinput_method(stdin_sendinput);
    sched_set_stdin_handlemapping_method(stdin_handlemapping);
}

constexpr class_deferred_name kMidiNames[] = {
    {"box", "bendin"}, {"box", "bendout"}, {"box", "ctlin"}, {"box", "ctlout"}, {"box", "midiformat"},
    {"box", "midiin"}, {"box", "xmidiin"}, {"box", "notein"}, {"box", "noteout"}, {"box", "midiout"},
    {"box", "midiparse"}, {"box", "pgmin"}, {"box", "pgmout"}, {"box", "polyin"}, {"box", "polyout"}, {"box", "rtin"},
    {"box", "sysexin"}, {"box", "touchin"}, {"box", "touchout"},
};

}  // namespace

KIV_BUILTIN_FAMILY("midi", 320, midi_classes, kMidiNames, midi_hooks);
