// The MIDI layer inside Kiv: what the MIDI objects, the MIDI Setup window,
// the parameter mappings and the application object use beyond the
// drivers' interface (kiv/sysmidi.h).
//
// Texts the layer posts (errors unless said otherwise):
//   "No midi driver folder or default driver"
//   "sysmidi: %s: missing arguments", "sysmidi: %s: bad arguments"
//   "sysmidi: %s: no port %s", "sysmidi: %s: driver doesn't delete ports"
//   "sysmidi: %s: port %s cannot be deleted"
//   "sysmidi: %s: port %s already exists", "sysmidi: %s: no driver %s"
//   "sysmidi: %s: %s does not support dynamic port creation"
//   "sysmidi_driver: bad message"
//   "sysmidi: inportinfo: no port %s", "sysmidi: outportinfo: no port %s"
//   "sysmidi: revert" (post)
//   "input ports", "output ports" and " %ld -- %s (%s) %c %ld %ld %ld" (posts)
// With the debug switch on, warnings "MIDI packet header contains bad
// length %ld", "MIDI packet header invalid" and "MIDI input queue full: %ld
// bytes dropped", and the post "got data %ld bytes port %ld".
//
// Threads: start-up, messages, preferences and quitting on the main
// thread; lookups and sending also on scheduler threads.
#ifndef KIV_OBJECTS_MIDI_SYSMIDI_H
#define KIV_OBJECTS_MIDI_SYSMIDI_H

#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/sysmidi.h"
#include "kiv/types.h"

// ---- Start-up and quitting ------------------------------------------------------

// Registers the "nobox" class "sysmidi", installs the scheduler's MIDI
// seams and binds "sched_midipacket_scheduler". Kernel start-up; later calls
// do nothing.
void sysmidi_initclass();
// Makes the one sysmidi object: registered in "nobox" under a unique name,
// sent "init", freed by a quit task, bound to "#SM". Later calls do nothing.
void sysmidi_createinstance();
// Loads the drivers of the "mididrivers" folder, else of the folder that
// holds the plug-in "coremidi"; when none is available MIDI stays off, and
// when no driver could be loaded at all (none made its object) it posts "No
// midi driver folder or default driver".
void sysmidi_initdrivers();
// The native path of the "mididrivers" folder along the search path: true
// when there is one. Main thread.
bool sysmidi_driverfolder(char *native);
// Tries every plug-in of the folder as a driver: 0, or -1 when the folder
// cannot be opened.
long sysmidi_tryfolder(short path);
// Makes the named class's object as a driver and keeps it when it says it
// is available: 1 when an object was made (kept or not), 0 otherwise.
long sysmidi_trydriver(const char *filename, t_fourcc type, short path);
// Adds a driver made elsewhere: "setup", then its preferences file.
void sysmidi_adddriver(t_object *driver);
// At quit: every driver's preferences file, then "stop" to every driver.
void sysmidi_stop();
// Test-only: frees the object (without its quit-time writing) and forgets
// the id counter, so each test starts with no object.
void sysmidi_test_reset();

// ---- The registry ------------------------------------------------------------------

// Calls the port's driver's sendproc; nothing without the object or driver.
// The sender's thread.
void sysmidi_sendbytes(t_midiportinfo *port, long count, long byte1, long byte2, long byte3);
// Exact: the first port named name; partial: the first unmarked port whose
// name contains the text. While "#MD" is bound an unknown exact name gives
// the waiting record of that driver's preferences (made when absent).
t_midiportinfo *sysmidi_nametoport_flags(t_symbol *name, long isinput, long partial);
t_midiportinfo *sysmidi_abbrevtoport(long abbrev, long isinput);
t_midiportinfo *sysmidi_offsettoport(long offset, long isinput);
long sysmidi_idtooffset(t_atom_long id, long isinput);
// Indexes count the unmarked ports of a direction from 0.
t_midiportinfo *sysmidi_indextoport(long index, long isinput);
long sysmidi_porttoindex(t_midiportinfo *port, long isinput);
// A zeroed block of (count + 1) pointers to the unmarked ports in order, in
// *ports (the caller frees it with sysmem_freeptr); the count. 0 and no
// block without the object or ports.
long sysmidi_getindexedports(long isinput, t_midiportinfo ***ports);
// 16 times the number of entries, or 16 when there are none.
long sysmidi_inchans();
long sysmidi_outchans();
// A MIDI object's port argument: the port's id, with *abbrev and *found set
// when it named a port or a letter; 0 for "none", "all" or no object; else
// the first port's id, or -1 for no port.
t_atom_long sysmidi_parseport(t_symbol *s, long isinput, long *abbrev, long *found);
// Sends "openports" to the drivers once; nothing for an object whose
// "plugcontext" attribute is not 2.
void sysmidi_openports(t_object *x);
void sysmidi_doportenable(t_midiportinfo *port, long flag);
void sysmidi_domappingenable(t_midiportinfo *port, long flag, long isinput);
long sysmidi_has_outgoing_mapping();
// Sends "updateobjects" (port, direction) to the object.
void sysmidi_updateobjects(t_midiportinfo *port, long isinput);
long sysmidi_hasdriver();
long sysmidi_usingdriver();
// True when a packet waits; takes no lock.
long sysmidi_haspacket();
// 1 when a driver still holds MIDI on its way, sent and not yet delivered
// or come in and not yet queued (asked of every driver that answers
// "pendingmidi"); what it has queued is for sysmidi_haspacket, to be asked
// after this. Main thread.
long sysmidi_driverspending();
// Takes the next packet: 0 when one was taken (header->port null when it
// is not to be dispatched), -1 when none waits or an argument is null.
long sysmidi_rcvpacket(t_midipacketheader *header, t_midipacketdata *data);
t_linklist *sysmidi_getinports(t_object *x);
t_linklist *sysmidi_getoutports(t_object *x);
// Posts the port tables.
void sysmidi_listinfo();
// Forgets every waiting record.
void sysmidi_purge_missing();

// ---- The objects that use ports ----------------------------------------------------

// Lists an object to be told of port changes (false when no memory is
// left for it: the object must not keep a port then), and takes it off the
// list (before it is freed). Any thread; the global poll lock guards the
// list.
bool sysmidi_attachobject(t_object *x);
void sysmidi_detachobject(t_object *x);
// Tells every listed object once, whether or not it sits in a patcher
// with a window: "inportupdate" or "outportupdate" (port, direction) when
// a port changed, "inportdeleted" or "outportdeleted" (port) when it goes
// (its record is still valid); an object without the method is passed
// over. The messages "updateobjects" and "reassignobjects" of the sysmidi
// object come here. Main thread.
void sysmidi_tellobjects(t_midiportinfo *port, long isinput, long deleted);

// ---- Preferences -------------------------------------------------------------------

// Writes the driver's "midi@<name>.txt"; nothing without a preferences folder.
void sysmidi_savedriverprefs(t_object *driver, t_object *x);
void sysmidi_savedriver_prefs_portlists(t_object *driver, t_linklist *inputs, t_linklist *outputs, void *text);

#endif
