// The scheduler's seams for MIDI input, which the built-in objects' MIDI
// layer fills at its class set-up: the layer owns the port record that the
// packet dispatch writes, and the input ring that the poll empties.
//
// Until the layer installs them no driver is in use and no packet ever
// waits. The ring shares the global scheduler's clock-list mutex: the timer
// thread asks haspacket while it holds that mutex and waits on it, so a
// writer that signals the timer thread under the same mutex is never lost.
#ifndef KIV_KERNEL_SCHED_SCHED_SEAMS_H
#define KIV_KERNEL_SCHED_SCHED_SEAMS_H

#include "kiv/object.h"

// take_packet takes at most one waiting packet and hands it to the input
// objects on the global scheduler (at its time stamp, or at T when that is
// more than 1000 ms before T), answering whether one came. haspacket is
// asked with the clock-list mutex held and takes no lock. stop stops the
// drivers at quit.
struct sched_midi_seams {
    long (*usingdriver)();
    long (*haspacket)();
    bool (*take_packet)(t_object *scheduler, double T);
    void (*stop)();
};

// Installs the seams (a null member keeps its default); null restores all
// defaults. Main thread, at start-up before polls run.
void sched_set_midi_seams(const sched_midi_seams *seams);

// The global scheduler's clock-list mutex, for code that shares it (the
// MIDI input ring). Not recursive; never held across a clock function, a
// MIDI hook or anything that reads a scheduler's time. Any thread; nothing
// before the global scheduler exists.
void sched_listmutex_lock();
void sched_listmutex_unlock();

// 1 while the scheduler is stopped (from sched_stop until sched_restart),
// for the menus that enable Resume and Stop. Any thread.
long sched_getstopped();

#endif
