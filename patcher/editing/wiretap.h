// Watchpoints: a "wiretap" sits on one patch cord and, while message tracing
// is on, keeps the last message the cord carried, counts the messages,
// keeps a history of their atoms, posts them and lets the debugger stop at
// the cord. The cord makes and frees its watchpoint ("wiretap_info").
//
// Threads: the list of watchpoints and their ids belong to the main thread;
// "monitor" runs on the thread that sends through the outlet, and each
// watchpoint's last message and history are guarded by a lock of its own.
#ifndef KIV_PATCHER_EDITING_WIRETAP_H
#define KIV_PATCHER_EDITING_WIRETAP_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The trace switch the application keeps in the kernel: non-zero while
// message tracing is on. Written on the main thread (then every watchpoint
// is armed again: wiretap_redraw), read by the senders of every thread.
extern "C" char g_kiv_trace;

// Watchpoint action bits ("flags").
enum : long {
    WIRETAP_WATCH = 0x1,  // the outlet hands each message to the watchpoint
    WIRETAP_BREAK = 0x2,  // the debugger stops at the cord while tracing
    WIRETAP_PRINT = 0x4   // recorded messages are posted
};

// A new watchpoint on the outlet's connection to the receiver: the id
// asked for when it is 1 to 1000 and free, else the lowest free one, else
// 0 (more than 1000). Null when memory ran out. Main thread.
t_object *wiretap_new(void *outlet, t_object *source, t_object *destination, void *receiver, t_object *patcher,
                      t_object *cord, long id, long flags);
// Takes the watchpoint off its connection (before it is freed).
void wiretap_remove(t_object *x);
// The source object and the id.
void wiretap_info(t_object *x, t_object **source, long *id);
// The number of watchpoints.
long wiretap_count();
// Tracing was switched: hangs every watchpoint on its connection again
// (with its flags while tracing is on, with none while it is off) and tells
// its cord and its clients ("redraw") that it changed. The application
// calls it whenever it switches tracing (C linkage, as the application
// declares it).
extern "C" void wiretap_redraw();
// The text of a history's atoms, oldest first, at most count of them (all
// when count is 0 or less), cut to size characters when size is above 0:
// a new block the caller frees with sysmem_freeptr, or null when empty.
char *history_totext_count(t_object *history, long count, long flags, long size);
// The watchpoint's history object.
t_object *wiretap_history(t_object *x);

// What the Watchpoints window reads and changes of a watchpoint. Main
// thread; each answers 0 (or null) for a null watchpoint.
t_symbol *wiretap_senderclass(t_object *x);
t_object *wiretap_patcher(t_object *x);
t_object *wiretap_cord(t_object *x);
long wiretap_id(t_object *x);
long wiretap_flags(t_object *x);
t_atom_long wiretap_getcount(t_object *x);
void wiretap_resetcount(t_object *x);
long wiretap_recording(t_object *x);
void wiretap_setrecording(t_object *x, long on);
// The watchpoint of the id (the first of them for id 0); null for none.
t_object *wiretap_find(long id);
// The index-th watchpoint by ascending id; null past the last.
t_object *wiretap_nth(long index);
// The newest atoms of a history, newest first: at most count of them into
// out; the number given.
long history_newest(t_object *history, long count, t_atom *out);
// The number of atoms a history holds, and emptying it.
long history_length(t_object *history);
void history_clear(t_object *history);

// The Watchpoints window's viewer, told of each new watchpoint so it adds
// a row (null: none told). Main thread, at start-up.
void wiretap_set_viewerhook(void (*added)(t_object *wiretap));

// The application's switch of message tracing, which the last watchpoint
// to go turns off; without one the switch is cleared directly. Main thread,
// at start-up; null restores the default.
void wiretap_set_tracehook(void (*trace_enable)(long state));

#endif
