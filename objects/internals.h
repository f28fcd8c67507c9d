// The built-in classes' start-up: kiv_internals_init registers every
// standard object class in one fixed order, each family through its own
// set-up function, most of them when one of their names is first asked for
// (see internals.cpp). Main thread, once, during start-up; no patcher
// exists yet, so no set-up function may make objects. A set-up left until
// first use may run on any thread.
#ifndef KIV_OBJECTS_INTERNALS_H
#define KIV_OBJECTS_INTERNALS_H

#include "kernel/object/class_seams.h"

// Registers the standard classes (a second call does nothing).
void kiv_internals_init();
// Registers the classes that follow the standard ones: key and keyup
// (a second call does nothing).
void kiv_internals_late_init();
// The start-up step of the built-in classes: the standard classes, then
// those that follow them.
void internals_initclass();
// The patcher layer's classes, registered right after the patcher layer's
// own start-up: pvar, whose patcher learns of it through its hooks.
void kiv_patcher_internals_init();

// One place of the registration order: what it registers, and the set-up
// function, null while the family it names is not built.
struct internals_step {
    const char *name;
    void (*init)();
};

// The whole order, empty places included; *count gets its length.
const internals_step *kiv_internals_steps(long *count);
// The places kiv_internals_init has run, in the order it ran them (indexes
// into the order); *count gets their number. The classes of places left
// until first use are registered first.
const long *kiv_internals_ran(long *count);

// A place whose classes register on first use of one of its names: the
// names (every class, alias and object-maker word its classes' set-up
// registers), that set-up, and what stays at start-up (null: nothing).
struct internals_deferred {
    const char *place;
    const class_deferred_name *names;
    long count;
    void (*classes)();
    void (*eager)();
};

// The places left until first use; *count gets their number.
const internals_deferred *kiv_internals_deferred(long *count);

// ---- The families' set-up functions ------------------------------------------

// Numbers.
void abs_initclass();
void accum_initclass();
void integer_initclass();
void random_initclass();
void change_initclass();
void stripnote_initclass();
// Gate, switch and grab.
void gate_initclass();
void switch_initclass();
void grab_initclass();
// Route, messfilt and select.
void route_initclass();
void select_initclass();
// Pack and unpack; trigger, bangbang and bag.
void pack_initclass();
void unpack_initclass();
void trigger_initclass();
void bangbang_initclass();
void bag_initclass();
// The binary operators: their classes, then their class-name table
// entries (which must be made on the main thread at start-up); obj2_init
// does both.
void obj2_init();
void obj2_classes_init();
void obj2_names_init();
// The patcher event objects.
void active_initclass();
void closebang_initclass();
void freebang_initclass();
void savebang_initclass();
// print (and its companion class printobj); error.
void print_initclass();
void error_initclass();
// The named relays and their users (see through.h); value.
void value_initclass();
// key and keyup.
void key_initclass();
void pcontrol_initclass();
void keyup_initclass();
// The MIDI objects: every class that uses MIDI ports, and the MIDI bytes'
// formatter and parser, in their fixed order; then the dispatcher's
// channel and mapping hooks.
void kiv_internals_midi_init();
// Its two halves: the classes, and the relays and dispatcher's hooks that
// stay at start-up (MIDI input reaches the relays and the parameter
// mappings whether or not any MIDI class exists).
void kiv_internals_midi_classes();
void kiv_internals_midi_hooks();
// MIDI bytes and sequences.
void midiformat_initclass();
void midiparse_initclass();
void midiseq_initclass();
void follow_initclass();

#endif
