// The port layer of the MIDI objects: what every port-using box (the
// channel-message inputs and outputs, the raw inputs and midiout) shares.
// It reads a port and up to two numbers from the creation arguments, keeps
// the object's choice of port (one port, none, all ports, or the port its
// channel implies), follows ports that change or go, takes messages from
// the class's relay and chooses the port a value is sent through.
//
// Texts: "%s: bad argument" (error, with the class name).
//
// Threads: creation, freeing, the port messages and the port broadcast on
// the main thread; "input" on the thread of the scheduler that serves the
// object; sending on the sender's thread. A change of port is made under
// the global poll lock, so a dispatch never sees half of one.
#ifndef KIV_OBJECTS_MIDI_MIDICOMMON_H
#define KIV_OBJECTS_MIDI_MIDICOMMON_H

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "kiv/types.h"
#include "objects/through.h"

// Port modes: the port follows the channel, the object's port alone (none
// when it has none), every port.
enum : signed char { MIDI_PORTMODE_CHANNEL = -1, MIDI_PORTMODE_ONE = 0, MIDI_PORTMODE_ALL = 1 };

// What follows the object header in every port-using object.
struct t_midicommon {
    t_object ob;
    t_object *host;          // the plug-in host's interface, or null
    t_midiportinfo *port;    // null for none
    t_through *relay;        // the class's relay (inputs), one reference held
    t_atom_long direction;   // 1 input, 0 output
    t_atom_long portnumber;  // the port's id + 1 when chosen by name or letter, else 0
    t_atom_long channel;     // inputs: absolute; outputs: 1 to the output channel count
    short abbrev;            // the letter of the explicitly chosen port, 0 for none
    short savedabbrev;       // the letter of the port argument (a = 1 ... z = 26), else 0
    char enabled;
    char matchport;
    char rawclass;           // midiin and midiout
    signed char portmode;
    // The scheduler the relay knows the object under, and whether the
    // object is connected to it yet (a busy relay is tried again later).
    t_object *scheduler;
    char attached;
};

// A class's constructor as getmidiargs calls it: (port id, first number,
// second number, count of numbers, abbreviation, found flag); the new
// object or null.
using midicommon_ctor = void *(*)(t_atom_long portid, t_atom_long n1, t_atom_long n2, long count, long abbrev,
                                  long found);

// Reads the creation arguments, calls the constructor with the hand-over
// values set around the call, and applies the attribute arguments to the
// object made. Null (after "%s: bad argument" for a float or a symbol
// among the numbers) when no object is made.
void *getmidiargs(midicommon_ctor ctor, long direction, const char *classname, long ac, t_atom *av);

// The common setup, from a class's constructor: the port choice, the plug-in
// host, the class's relay (inputs), the drivers' ports opened once, and the
// object listed for the port broadcasts. False when the object could not be
// listed: the constructor frees it and makes nothing, since an object
// deaf to the broadcasts would keep a port after the port is freed.
bool midicommon_setup(t_midicommon *x, t_atom_long portid, t_atom_long channel, long abbrev, long found,
                      long direction);
// Leaves the relay and the broadcast list; every class's free method.
void midicommon_free(t_midicommon *x);

// The messages, attributes and direct calls every port-using class has.
void midicommon_addmethods(t_kivclass *c, long direction);
// The hook is called with every port-using class, those set up already and
// those set up later (null: no more calls): the application replaces
// "dblclick", "objectspecific_enumerate" and "objectspecific_itemchosen"
// there with its port menus. Main thread.
void midicommon_setclasshook(void (*hook)(t_kivclass *));

// The relay name of a class: "##midiin_<class>##" for the raw inputs
// ("midiin" for xmidiin), "##stdin_<class>##" for the others.
t_symbol *midicommon_getsymbol(const char *classname);

// Taking an input message: whether it passes the object's enable, port and
// mode tests; *channel (absolute) becomes the channel within the object's
// port when it has one.
bool midicommon_take(t_midicommon *x, t_midiportinfo *from, t_atom_long *channel);
// Whether the port of a message passes (the raw inputs: no channel).
bool midicommon_takeport(t_midicommon *x, t_midiportinfo *from);
// The port a value goes out of, or null when nothing is to be sent; a
// channel-message output in port mode -1 takes the port of its channel.
t_midiportinfo *midicommon_sendport(t_midicommon *x, bool bychannel);
// The output port whose channel offset the channel (1-based) implies.
t_midiportinfo *midicommon_channelport(t_atom_long channel);
// Whether the output follows its channel to a port: no port chosen, no
// plug-in host, match-port off, port mode -1.
bool midicommon_followschannel(const t_midicommon *x);

// The hand-over of the stay flag: the target flags' bit that keeps input
// on the dispatching scheduler.
long midicommon_stayflags();

// ---- The classes ---------------------------------------------------------------------------

// The channel-message inputs, the raw inputs and the outputs; each makes
// its class and registers it in "box".
void bendin_initclass();
void ctlin_initclass();
void notein_initclass();
void pgmin_initclass();
void polyin_initclass();
void touchin_initclass();
void midiin_initclass();  // midiin and xmidiin
void rtin_initclass();
void sysexin_initclass();
void bendout_initclass();
void ctlout_initclass();
void noteout_initclass();
void pgmout_initclass();
void polyout_initclass();
void touchout_initclass();
void midiout_initclass();
// The MIDI bytes' formatter and parser.
void midiformat_initclass();
void midiparse_initclass();

// The inputs' relays, which the dispatcher's hooks send to: the channel
// messages' (one per class) and the raw inputs' three; made once, by the
// first class of each kind or at start-up before the hooks go in.
void stdin_addrelays();
void midiin_addrelays();

// The dispatcher's hooks: channel messages to the channel-message inputs'
// relays, the parameter mappings, raw bytes to the raw inputs' relays.
void stdin_sendinput(t_object *scheduler, t_atom_long *state, t_midiportinfo *port, unsigned char *data);
void stdin_handlemapping(t_atom_long *state, t_midiportinfo *port, unsigned char *data);
void midiin_sendinput(long which, t_object *scheduler, t_atom_long *state, t_midiportinfo *port,
                      unsigned char *bytes, long length);

#endif
