// The MIDI layer's shared inside: the sysmidi object's record, its
// process-wide state, and the few helpers its files share.
#ifndef KIV_OBJECTS_MIDI_SYSMIDI_INTERNAL_H
#define KIV_OBJECTS_MIDI_SYSMIDI_INTERNAL_H

#include <atomic>

#include "kernel/object/classbuild.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/sysmidi.h"
#include "kiv/types.h"

// The input ring's positions. Guarded by the global scheduler's clock-list
// mutex; the positions are also read without it (through std::atomic_ref)
// to ask whether a packet waits.
struct midiring {
    t_atom_long capacity;  // bytes of storage; one is always left unused
    t_atom_long read;      // next byte to take
    t_atom_long write;     // next byte to fill
};

// The sysmidi object. The lists own their records and drivers; `portsopen`
// is main-thread state.
struct t_sysmidi {
    t_object ob;
    midiring ring;
    unsigned char *ringbuffer;
    t_linklist *drivers;
    t_linklist *inports;
    t_linklist *outports;
    t_linklist *missinginports;
    t_linklist *missingoutports;
    short portsopen;
};

// The one instance: written on the main thread (made, freed) under the
// clock-list mutex, read from any thread.
t_sysmidi *sysmidi_object();

// The port lists of a direction (null without the object).
t_linklist *sysmidi_portlist(long isinput);
t_linklist *sysmidi_missinglist(long isinput);

// The input ring's side of making and freeing the object: a ring of 8192
// zeroed bytes (false when memory runs out), and its release.
bool midiring_init(t_sysmidi *x);
void midiring_free(t_sysmidi *x);
// Publishes (or, with null, withdraws) the instance under the clock-list
// mutex, so that no writer meets a ring being freed.
void midiring_publish(t_sysmidi *x);
// Drops the queued packets of the port: they stay in the ring with no port
// and are skipped when taken. Before the port's record is freed.
void midiring_forgetport(t_midiportinfo *port);

// Frees a port record that is in no list any more, after its queued packets
// were dropped; the scheduler's poll is kept out meanwhile, so no dispatch
// is writing the record.
void sysmidi_freeport(t_midiportinfo *port);
// Empties the four port lists, freeing the records.
void sysmidi_clearports(t_sysmidi *x);

// Test-only: ids count from 1 again.
void sysmidi_ports_test_reset();

// Installs the scheduler's MIDI seams and binds "sched_midipacket_scheduler".
void mididispatch_init();

// The driver bound to "#MD" while its preferences are read, else null.
t_object *sysmidi_prefsdriver();

// The name of a driver object (its `name` field), or null.
t_symbol *sysmidi_drivername(t_object *driver);

// Calls fn(driver) for every driver in load order (the list unlocked
// around each call).
template <typename Fn>
void sysmidi_eachdriver(Fn &&fn)
{
    t_sysmidi *x = sysmidi_object();
    if (!x || !x->drivers)
        return;
    constexpr auto step = [](void *driver, void *arg) { (*static_cast<Fn *>(arg))(static_cast<t_object *>(driver)); };
    linklist_funall(x->drivers, classbuild_exact(+step), &fn);
}
// Sends the message with no arguments to every driver that answers it.
void sysmidi_senddrivers(t_symbol *msg);
// The first driver whose name is name ignoring case, or null.
t_object *sysmidi_finddriver(t_symbol *name);
// The first port of the direction named exactly name (no waiting record is
// made), or null.
t_midiportinfo *sysmidi_findport(t_symbol *name, long isinput);
// The messages of the class.
void sysmidi_addmessages(classbuild<t_sysmidi> &b);

// Flags of one byte shared with the drivers' threads.
inline char sysmidi_loadflag(const char &flag)
{
    return std::atomic_ref<char>(const_cast<char &>(flag)).load(std::memory_order_relaxed);
}
inline void sysmidi_storeflag(char &flag, char value)
{
    std::atomic_ref<char>(flag).store(value, std::memory_order_relaxed);
}

#endif
