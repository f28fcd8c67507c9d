/*
 * sysmidi.h: the MIDI layer as MIDI drivers and plug-ins see it: the port
 * record they share with it, the three fields of a driver object that the
 * layer reads, the registry of ports, the queue of incoming packets and the
 * packet dispatcher that hands incoming MIDI to the input objects.
 *
 * One "sysmidi" object (bound to "#SM") keeps the registry for the whole
 * run. A driver is an object of a plug-in class found in the "mididrivers"
 * folder; it answers "mididriverinfo" (filling `available`), "setup",
 * "openports", "portenable", "saveprefs" and "stop", creates its ports with
 * sysmidi_createport and queues incoming MIDI with sysmidi_enqbigpacket
 * from any thread. Outgoing bytes reach it through its `sendproc`, on the
 * thread that sends them. A driver that hands MIDI on later than it is
 * given answers "pendingmidi" too (a direct call on the main thread with a
 * pointer to a long, which it sets non-zero while MIDI sent through it is
 * not yet delivered, or MIDI come in for its ports is not yet queued): a
 * run that ends when idle waits for that.
 *
 * The direction flag of every call is non-zero for input, zero for output.
 * Without the sysmidi object the lookups give null, the counts 1, and
 * nothing is created or queued.
 *
 * Threads: the registry functions may be called from the main thread, the
 * scheduler threads and the drivers' threads; each port list carries its
 * own reader-writer lock. sysmidi_enqbigpacket may be called from any
 * thread. The hook setters run on the main thread at class set-up.
 */
#ifndef KIV_SYSMIDI_H
#define KIV_SYSMIDI_H

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* One MIDI port, a memory block shared with its driver. The layer frees
 * registered ports; the driver reads and writes `data1` to `data3` (bit 2 of
 * `data2` shows the port in text style 2 in the MIDI Setup window). The five
 * dispatch-state fields are written by the packet dispatcher on the poll's
 * thread and read by the MIDI input objects. */
typedef struct _midiportinfo {
    t_symbol *name;          /* unique within a direction */
    t_object *driver;        /* the driver that owns the port */
    t_atom_long refnum;      /* the driver's reference number */
    t_atom_long id;          /* unique for the run */
    short abbrev;            /* 0 none, 1 = letter a ... 26 = letter z */
    short chanoffset;        /* added to the port's 0-based channels */
    char enabled;            /* the port passes MIDI */
    char dynamic;            /* made on request; its preferences file re-creates it */
    char saved;              /* written to its driver's preferences file */
    char deletemarked;       /* marked for deletion */
    t_atom_long data1;       /* the driver's own words */
    t_atom_long data2;
    t_atom_long data3;
    t_atom_long statuskind;  /* dispatch: (status >> 4) & 7 of the last status byte */
    t_atom_long channel;     /* dispatch: (status & 15) + chanoffset */
    t_atom_long insysex;     /* dispatch: a system-exclusive message is open */
    t_atom_long pktlength;   /* dispatch: length of the packet being dispatched */
    unsigned char *pktdata;  /* dispatch: its bytes */
    char mapping;            /* takes part in the parameter mappings */
} t_midiportinfo;

KIV_STATIC_ASSERT(offsetof(t_midiportinfo, name) == 0, "name first");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, driver) == 8, "driver second");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, refnum) == 16, "refnum at 16");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, id) == 24, "id at 24");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, abbrev) == 32, "abbreviation at 32");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, chanoffset) == 34, "channel offset at 34");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, enabled) == 36, "enable flag at 36");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, dynamic) == 37, "dynamic flag at 37");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, saved) == 38, "saved flag at 38");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, deletemarked) == 39, "delete mark at 39");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, data1) == 40, "driver words from 40");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, data2) == 48, "second driver word at 48");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, data3) == 56, "third driver word at 56");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, statuskind) == 64, "dispatch state from 64");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, channel) == 72, "channel at 72");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, insysex) == 80, "system-exclusive flag at 80");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, pktlength) == 88, "packet length at 88");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, pktdata) == 96, "packet bytes at 96");
KIV_STATIC_ASSERT(offsetof(t_midiportinfo, mapping) == 104, "mapping flag at 104");
KIV_STATIC_ASSERT(sizeof(t_midiportinfo) == 112, "port record is 112 bytes");

/* A driver's send function: 1 to 3 bytes (count) out of the port, on the
 * sender's thread; no queue, no allocation. */
typedef void (*t_sysmidi_sendproc)(t_object *driver, t_midiportinfo *port, long count, long byte1, long byte2,
                                   long byte3);

/* The fields of a driver object that the layer reads, right after the
 * object header; a driver class may add its own after them. */
typedef struct _sysmididriver {
    t_object ob;
    t_symbol *name;              /* e.g. "coremidi": names "midi@<name>.txt" */
    t_atom_long available;       /* non-zero after "mididriverinfo": keep the driver */
    t_sysmidi_sendproc sendproc;
} t_sysmididriver;

KIV_STATIC_ASSERT(offsetof(t_sysmididriver, name) == sizeof(t_object), "name follows the object header");
KIV_STATIC_ASSERT(offsetof(t_sysmididriver, available) == sizeof(t_object) + 8, "availability word second");
KIV_STATIC_ASSERT(offsetof(t_sysmididriver, sendproc) == sizeof(t_object) + 16, "send function third");

/* Flags of sysmidi_createport. */
enum {
    SYSMIDI_PORT_ENABLED = 0x1,
    SYSMIDI_PORT_DYNAMIC = 0x2,
    SYSMIDI_PORT_SAVED = 0x4,
    SYSMIDI_PORT_UNREGISTERED = 0x8 /* the record is returned to the caller, who owns it */
};

/* The header of an incoming packet as it stands in the input queue, and as
 * sysmidi_rcvpacket gives it back. */
typedef struct _midipacketheader {
    t_midiportinfo *port;
    t_atom_long flags;  /* 0x80: stamp with the scheduler's time when taken out */
    t_atom_long length; /* payload bytes */
    double time;        /* ms of the scheduler's time */
} t_midipacketheader;

KIV_STATIC_ASSERT(sizeof(t_midipacketheader) == 32, "a packet header is four words");
KIV_STATIC_ASSERT(offsetof(t_midipacketheader, time) == 24, "the time stamp is the fourth word");

/* The payload of a taken packet: up to 16 bytes inline (big is null), else
 * big holds a block of exactly the payload's length that the receiver
 * frees with sysmem_freeptr. */
typedef struct _midipacketdata {
    unsigned char bytes[16];
    unsigned char *big;
} t_midipacketdata;

KIV_STATIC_ASSERT(offsetof(t_midipacketdata, big) == 16, "the block pointer follows 16 inline bytes");

/* ---- The registry ------------------------------------------------------- */

/* The sysmidi object, or null before it exists. */
KIV_EXPORT t_object *sysmidi_getinstance(void) KIV_NOEXCEPT;
/* The next port id: 1, 2, 3, ... for the run. Any thread. */
KIV_EXPORT t_atom_long sysmidi_uniqueid(void) KIV_NOEXCEPT;
/* A new port record (SYSMIDI_PORT_* flags): registered at the end of its
 * direction's list, where it takes over the abbreviation, offset, enable
 * and mapping of a waiting record of the same name; with
 * SYSMIDI_PORT_UNREGISTERED it is returned unregistered. Null without the
 * sysmidi object (unless unregistered), a null name or driver, or no
 * memory. */
KIV_EXPORT t_midiportinfo *sysmidi_createport(t_atom_long id, t_atom_long refnum, t_symbol *name, t_object *driver,
                                              long isinput, long flags) KIV_NOEXCEPT;
/* Removes and frees every port of the direction marked for deletion; the
 * packets still queued for them are dropped first. */
KIV_EXPORT void sysmidi_deletemarked(long isinput) KIV_NOEXCEPT;
/* The first port of the direction with the id (marked ports count), or
 * null. */
KIV_EXPORT t_midiportinfo *sysmidi_idtoport(t_atom_long id, long isinput) KIV_NOEXCEPT;
/* The first port of the direction with exactly that name, or null. While a
 * driver's preferences are read, an unknown name gives that driver's
 * waiting record of the name, made when absent. */
KIV_EXPORT t_midiportinfo *sysmidi_nametoport(t_symbol *name, long isinput) KIV_NOEXCEPT;
/* The first port whose data1 equals value, or null. */
KIV_EXPORT t_midiportinfo *sysmidi_data1toport(t_atom_long value, long isinput) KIV_NOEXCEPT;
/* The name of the entry at that list position (marked ports counted), or
 * null. */
KIV_EXPORT t_symbol *sysmidi_indextoname(long index, long isinput) KIV_NOEXCEPT;
/* Calls fn(port, arg) for every port of the direction in list order,
 * marked ports included. */
KIV_EXPORT void sysmidi_iterate(void (*fn)(t_midiportinfo *port, void *arg), void *arg, long isinput) KIV_NOEXCEPT;
/* The number of entries of the list; 1 when it is empty or there is no
 * sysmidi object. */
KIV_EXPORT long sysmidi_numinports(void) KIV_NOEXCEPT;
KIV_EXPORT long sysmidi_numoutports(void) KIV_NOEXCEPT;

/* ---- Incoming MIDI ------------------------------------------------------ */

/* Queues one incoming packet of the port, stamped time (ms of the
 * scheduler's time), or stamped when the scheduler takes it out when
 * stampnow is non-zero; wakes the timer thread. Dropped silently when
 * there is no sysmidi object, the port is null, disabled or without a
 * driver, the length is 0 or less or bytes is null; dropped (a warning
 * when the debug switch is on) when the queue would grow past 8 MB or
 * memory runs out. Any thread; allocates only when the queue grows. */
KIV_EXPORT void sysmidi_enqbigpacket(t_midiportinfo *port, const unsigned char *bytes, t_atom_long length,
                                     long stampnow, double time) KIV_NOEXCEPT;

/* The hooks through which the dispatcher reaches the MIDI input objects
 * (installed at their class set-up; an unset hook is skipped). state
 * points at the port's `statuskind`, followed by its `channel`. which of
 * the raw-input hook: 1 a real-time byte alone, 2 the whole packet, 3 the
 * packet while a system-exclusive message is open. data of the other two
 * hooks is at the packet's first data byte (at the status byte of a
 * system-exclusive message); the port's `pktlength` and `pktdata` tell how
 * far the packet goes. */
typedef void (*t_midiin_sendinput)(long which, t_object *scheduler, t_atom_long *state, t_midiportinfo *port,
                                   unsigned char *data, long length);
typedef void (*t_stdin_sendinput)(t_object *scheduler, t_atom_long *state, t_midiportinfo *port,
                                  unsigned char *data);
typedef void (*t_stdin_handlemapping)(t_atom_long *state, t_midiportinfo *port, unsigned char *data);

/* One incoming event offered to the parameter mappings (through the
 * application's parameter_map_global_midievent): a note-off (kind 0),
 * note-on (1), control change (3) or pitch bend (6) of a port whose
 * mapping flag is set, with its two data bytes as they arrived. Lives on
 * the dispatching thread's stack for the one call. */
typedef struct _midi_eventnotification {
    char kind;
    unsigned char data1;
    unsigned char data2;
    t_atom_long channel; /* 0-based plus the port's channel offset */
    t_symbol *port;      /* the port's name */
    short abbrev;        /* the port's letter, 0 for none */
} t_midi_eventnotification;

KIV_STATIC_ASSERT(offsetof(t_midi_eventnotification, data2) == 2, "the data bytes follow the kind");
KIV_STATIC_ASSERT(offsetof(t_midi_eventnotification, channel) == 8, "channel at 8");
KIV_STATIC_ASSERT(offsetof(t_midi_eventnotification, port) == 16, "port name at 16");
KIV_STATIC_ASSERT(offsetof(t_midi_eventnotification, abbrev) == 24, "letter at 24");

KIV_EXPORT void sched_set_midiin_sendinput_method(t_midiin_sendinput fn) KIV_NOEXCEPT;
KIV_EXPORT void sched_set_stdin_sendinput_method(t_stdin_sendinput fn) KIV_NOEXCEPT;
KIV_EXPORT void sched_set_stdin_handlemapping_method(t_stdin_handlemapping fn) KIV_NOEXCEPT;

/* Dispatches one packet of the port at time on the scheduler (null: the
 * global one): the raw-input hook, the port's dispatch state, the mapping
 * hook when from_poll is set, then the channel hook, which is offered a
 * channel message only when the packet holds all of its data bytes.
 * Nothing for a null port or data or a length below 1. The thread that
 * runs the scheduler. */
KIV_EXPORT void sched_midipacket_scheduler_impl(t_midiportinfo *port, unsigned char *data, long length,
                                                t_object *scheduler, long from_poll, double time) KIV_NOEXCEPT;
/* The same without the mapping hook, for plug-in hosts, which find it
 * bound to the symbol "sched_midipacket_scheduler". */
KIV_EXPORT void sched_midipacket_scheduler(t_midiportinfo *port, unsigned char *data, long length,
                                           t_object *scheduler, double time) KIV_NOEXCEPT;

KIV_END_C

#endif
