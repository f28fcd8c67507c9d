// Named relays: the "through" object bound to a name's symbol passes every
// message sent to the name to the objects that listen to it (send and
// receive boxes, value objects, the MIDI input objects). A relay keeps one
// scheduler group per receiving scheduler: a message reaches the
// receivers under the sender's own scheduler at once, on the sender's
// thread, and the receivers under a private scheduler that is not chained
// to the global one through a shared copy that a clock on their own
// scheduler passes on when that scheduler's time reaches the sender's.
// Sends from the main thread reach every receiver at once.
//
// Threads: through_new, through_detach and the stored value are safe on
// any thread. through_add and through_rm run on the thread that serves the
// receiver (main thread or its scheduler's); dispatch runs on any thread
// and takes no lock: the groups it reads stay until it is done (for a
// plain send inside a send through an outlet, until the thread's
// outermost send returns). A relay is
// freed by its last holder, a group after its last receiver left and every
// dispatch that could still see it ended.
#ifndef KIV_OBJECTS_THROUGH_H
#define KIV_OBJECTS_THROUGH_H

#include <atomic>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

struct t_through;

// The stored message of a name (the value objects'): a reference-counted
// block that a reader holds while it uses it, so storing on another thread
// never frees it under the reader.
struct through_data {
    std::atomic<long> refs;
    long count;
    t_atom atoms[1];  // count of them
};

// The most atoms one message may hold: outlets pass a 16-bit count.
constexpr long kThroughMaxAtoms = 32767;

// Called once when a dispatched message is no longer needed.
using through_donefn = void (*)(void *arg);

// Flags of through_scheduler_sendit_extended: stay on the sender's
// scheduler (receivers that would need a copy are skipped).
enum : long { THROUGH_STAY = 0x1 };

// Registers the classes "through" ("nobox"), "send" / "s" and "receive" /
// "r" ("box"). Main thread, at start-up.
void through_initclass();
void send_initclass();
void receive_initclass();

// The relay bound to the name (made and bound when the name is free), with
// one reference more for the caller; null after posting "%s: already
// exists" when the name is bound to another kind of object.
t_through *through_new(t_symbol *name);
// The same without the post: null, *other the object, when the name is
// bound to another kind of object (*other null otherwise).
t_through *through_new_unless_held(t_symbol *name, t_object **other);
// Drops one reference; the last frees the relay (or group) and, for a
// relay, unbinds its name. A relay let go of while the calling thread
// reads relays (inside a dispatch) is freed when that reading ends.
void through_detach(t_through *x);
// The name of the relay.
t_symbol *through_name(t_through *x);
// Connects the receiver (an outlet or an object) to the relay's receivers
// under the scheduler (none: served at once on every sender's thread). 0;
// -1 when a new scheduler group was needed and the relay was busy (nothing
// connected: try again later, on the main thread).
long through_add(t_through *x, t_object *scheduler, void *receiver);
// Disconnects what through_add connected with the same arguments.
void through_rm(t_through *x, t_object *scheduler, void *receiver);

// Dispatches the message to every receiver: at once where the receiver's
// scheduler is the sender's (or either is none, or both are chained to
// the global scheduler), else through a shared copy passed on by the
// receiver's scheduler (skipped with THROUGH_STAY). A sender on the main
// thread counts as having no scheduler. The handler, when given, is told
// "handlesend" (name, selector, count, atoms). done(arg) runs exactly once,
// when no receiver needs the message any more.
void through_scheduler_sendit_extended(t_through *x, t_object *scheduler, t_object *handler, long flags,
                                       t_symbol *s, long ac, t_atom *av, through_donefn done, void *arg);
void through_scheduler_sendit(t_through *x, t_object *scheduler, t_object *handler, long flags, t_symbol *s,
                              long ac, t_atom *av);
// The same for an int, a float and a bang with no handler, no flags and
// no completion: the commonest sends, which read no more than they need
// (x is a relay, never null). Each answers what the last receiver served
// at once from the relay's list of them answered (a receive's outlet:
// its send's answer; a receiver by name: null), else null, so that a
// method may hand it back as its own result and end in the receiver's
// send.
void *through_send_int(t_through *x, t_object *scheduler, t_atom_long n) noexcept;
void *through_send_float(t_through *x, t_object *scheduler, double f) noexcept;
void *through_send_bang(t_through *x, t_object *scheduler) noexcept;
// Sends the relay "dblclick": the menu of its senders and receivers.
void through_dblclick(t_through *x);

// Replaces the stored message by the atoms (after first, when given): 0;
// -1, nothing changed, when they are more than kThroughMaxAtoms or memory
// ran out. A count of 0 leaves nothing stored.
long through_setdata(t_through *x, t_symbol *first, long ac, const t_atom *av);
// The stored message with a reference the caller gives back with
// through_data_release; null when nothing is stored.
through_data *through_getdata(t_through *x);
void through_data_release(through_data *d);

// ---- Senders and receivers of a name -------------------------------------------------

// The most objects the search gives.
constexpr long kThroughSearchMax = 256;

// One found object and its menu text, "%s %s (%s)": class name, name and
// its patcher's "fulltitle".
struct through_found {
    t_object *object;
    char text[256];
};

// Adds to found (up to kThroughSearchMax; *count is the number so far) the
// "send", "receive" and "value" objects of the patcher's object boxes that
// use the relay. Main thread.
void through_search_patcher(t_through *x, t_object *patcher, through_found *found, long *count);

// How the menu of senders and receivers is shown: the application's popup
// menu, given the found objects in order, reveals the one chosen. Until it
// is installed the search finds the objects and nothing is shown. Main
// thread.
void through_set_menu(void (*show)(const through_found *found, long count));

// The relay an object of the classes above uses (null for other objects).
t_through *through_of(t_object *x);
// The object as a relay (null when it is not one).
t_through *through_relay(t_object *x);
// The outlet whose connections are the relay's receivers under the
// scheduler: its group's, else the relay's own.
void *through_outlet(t_through *x, t_object *scheduler);

// Test-only: holds (true) or lets go (false) the relay's group lock, as a
// change of its groups under way does.
void through_test_holdchanges(t_through *x, bool hold);

#endif
