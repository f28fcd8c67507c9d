// Cross-file internals of the main-thread queue, the redraw queue, deferred
// and scheduled calls and spawned tasks: the records, the purge that freeing
// an object runs, the event-context seam and test-only resets.
#ifndef KIV_KERNEL_SCHED_QUEUE_INTERNAL_H
#define KIV_KERNEL_SCHED_QUEUE_INTERNAL_H

#include <cstdint>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

// ---- Records ----------------------------------------------------------------

// A main-thread queue element. next, queued and the queue's links change only
// under the queue mutex.
struct _qelem {
    struct _qelem *next;
    void *owner;          // passed to fn
    method fn;            // called as fn(owner)
    int16_t queued;       // 1 while in the queue
    t_object *purgeowner; // freeing this object takes the element out
    void *stats;          // always null
};

// The two words of a small object header.
struct queue_smallheader {
    struct messlist *o_messlist;
    t_ptr_int o_magic;
};

// A redraw-queue element: a "sysqelem" object. queued changes only under the
// redraw lock.
struct sysqelem_record {
    t_object ob;
    void *arg1;    // kept for the function to read
    void *arg2;
    method fn;     // called as fn(owner, element)
    void *owner;
    char queued;
};

// A deferred call: small header, then the call. Made by one thread, run and
// freed on the main thread (or freed by the purge of its target).
struct defer_record {
    queue_smallheader header;
    void *target;
    t_symbol *sym;
    method fn;
    short argc;
    t_atom *argv;   // a memory block of argc atoms, or null
    void *element;  // a t_qelem, or a sysqelem_record for defer_sys_low
    char idle;      // put on the idle entry points
    char sys;       // the element is a redraw-queue element
};

// ---- Main-thread queue --------------------------------------------------------

// Calls the dequeue-trigger hook when one is installed (the message
// debugger's stop loop asks for a service this way). Any thread.
void qelem_trigger();

// The queue-service serial number: raised by every main-thread service that
// is not disabled and by every redraw service. Any thread reads it.
long long queue_serialno();
void queue_serialno_incr();

// Marks the object as owning queue elements (obex flag 0x20), making its
// obex when missing; false when it cannot have one (not an object, small
// header). Any thread.
bool qelem_markpurgeowner(t_object *x);

// The purge that freeing an object with obex flag 0x20 runs: takes every
// main-thread element whose purge owner is the object out of the queue and
// frees the deferred records among them, drops the deferred calls to the
// object waiting on the redraw queue, and kills the spawned tasks of the
// object. Any thread; takes the queue mutex, the redraw lock and the task
// list lock one after the other, never two at once.
void qelem_purgeowner(t_object *x);

// ---- Deferred calls and spawned tasks -------------------------------------------

// True when x is a valid deferred record.
bool defer_isrecord(const void *x);
// Drops (frees) the deferred records on the redraw queue whose target is x.
void defer_purgeredraw(t_object *x);
// Marks every spawned task of the target killed.
void spawn_purgetarget(t_object *x);
// Makes the classes of scheduled calls, scheduled-call queues and spawned
// tasks (part of defer_init). Main thread.
void schedule_init();

// ---- Redraw queue ------------------------------------------------------------------

// Takes out of the redraw list every element the predicate accepts (their
// queued flags cleared) and then, with no lock held, hands each to dispose.
void sysqelem_purge_if(bool (*accept)(sysqelem_record *e, void *arg), void *arg,
                       void (*dispose)(sysqelem_record *e));

// ---- Event contexts --------------------------------------------------------------
//
// Seam: the queue services open an event context around every element (kind
// 3 for the main-thread queue, 5 for the redraw queue) whose object is the
// element's owner, and a deferred call moves the context on to its target.
// The event-context family installs the real calls; until then nothing is
// opened.
struct queue_eventcontext_seams {
    void (*begin)(long kind, void *object);
    void (*end)();
    // When this thread's current context names `from` as its object, it
    // names `to` instead.
    void (*retarget)(void *from, void *to);
};

// Installs the seams (a null member keeps its default); null restores all
// defaults. Main thread, at start-up.
void queue_set_eventcontext_seams(const queue_eventcontext_seams *seams);
void queue_eventcontext_begin(long kind, void *object);
void queue_eventcontext_end();
void queue_eventcontext_retarget(void *from, void *to);

enum : long {
    QUEUE_EVENTCONTEXT_QELEM = 3,
    QUEUE_EVENTCONTEXT_SYSQELEM = 5
};

// ---- Test-only resets ----------------------------------------------------------------

// Empties the main-thread queue (deferred calls are released; other
// elements stay allocated, unqueued) and restores throttle, hooks, the
// disable value and the serial number. The hooks go back to what
// qelem_test_keepstartup saw (none before it).
void qelem_test_reset();
// Keeps the hooks the host's start-up installed (the main loop's trigger,
// the event contexts) for the resets of a test program that runs whole in
// one process. Main thread, after the start.
void qelem_test_keepstartup();
// Empties the redraw queue and restores its throttle and hook (the one
// sysqelem_test_keepstartup saw; none before it).
void sysqelem_test_reset();
void sysqelem_test_keepstartup();
// Forgets every quit task (their entries are freed, nothing runs).
void quittask_test_reset();

#endif
