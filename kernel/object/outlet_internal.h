// Cross-file internals of outlets and sending: the outlet class, the outlet
// layer's start-up, the per-thread send record and its stack-limit rule,
// the trace test, and the hooks through which the object layer, the message
// layer and the thread layer reach the send guard.
#ifndef KIV_KERNEL_OBJECT_OUTLET_INTERNAL_H
#define KIV_KERNEL_OBJECT_OUTLET_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kiv/class.h"
#include "kiv/dll.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"

// ---- Start-up -------------------------------------------------------------------

// Makes the outlet cache lock, and installs the send guard where the message
// layer's evaluation and the thread layer's scheduler-thread exit look for
// it. Once, on the main thread, during obex_init; a later call does nothing.
void outlet_init();

// ---- The send table ------------------------------------------------------------------
//
// What a send needs of an outlet's connections, kept apart from the public
// records so that a send reads one line of the outlet and one of the table
// where the records cost four: for each connection in serving order its
// receiver and, for a typed outlet, the connection's cached method; then
// for each the connection record itself, for the debugger, and the
// connection's monitor while it has one (the object kept under "monitor"
// while its flags have OUTLET_CONNECTION_MONITOR), so that a watched send
// calls it without looking it up in the record.
//
// The connection records stay the truth. Every change of them (outlet_add,
// outlet_rm, the patcher's re-ordering through outlet_connections_changed)
// rebuilds the table under the lock of connection changes: in place while
// no send or walk on this thread may be reading it and it has room, else
// as a new table. A monitor added or removed is written, under the same
// lock, into every table that holds its connection. A send walks the
// table it found when it began: connections made meanwhile are not served
// by it (they come first in the order, where it has passed), and a
// connection removed before its turn is skipped, because removal marks its
// entry (null receiver) in the outlet's table and in every table that a
// send still running on this thread may be walking. A table replaced while this thread runs a send (or walks a
// table) is kept until it runs none; otherwise it is freed at once. Tables
// are plain heap blocks, as the method cache's are: invisible to their
// users and to the memory layer's failure hook.

struct outlet_sendentry {
    t_object *receiver;  // null: removed while a send may walk this table
    method fn;           // typed outlet: the connection's cached method
};

// A connection record and its monitor, beside each entry.
struct outlet_sendlink {
    t_dll *connection;  // null for an entry removed
    t_object *monitor;  // null: none, or the entry removed
};

struct outlet_sendtab {
    t_symbol *type;            // the outlet's type when the table was made
    uint32_t count;            // entries
    uint32_t capacity;         // entries the block has room for (count or more)
    outlet_sendtab *kept;      // next on its thread's list of kept tables

    // Room for capacity entries (the first count in serving order), then
    // for as many links.
    outlet_sendentry *entries() { return reinterpret_cast<outlet_sendentry *>(this + 1); }
    outlet_sendlink *links() { return reinterpret_cast<outlet_sendlink *>(entries() + capacity); }
};

// The outlet as the kernel makes it: the public record, then the kernel's
// own words. An outlet with one connection (a link of a chain of objects)
// keeps that connection's receiver and cached method here too: the
// receiver lies in the same 16 bytes as o_flags and o_sendflags, the
// method in the next 16, so that such a hop reads the outlet alone (one
// line, now and then two) and no table.
struct outlet_record {
    t_outlet pub;
    t_object *single;     // the receiver of the only connection, or null
    method singlefn;      // a typed outlet's: the method its connection cached
    outlet_sendtab *tab;  // null without connections
    t_outlet *lender;     // substmess: the outlet whose connections it lends, or null
    // An untyped outlet's one connection: the receiver's entry last found
    // by name, and the method cache's generation it was found in (stored
    // first as 0 while it changes). Valid while the generation stands, for
    // the name the entry carries.
    t_messlist *hopentry;
    uint64_t hopgeneration;
};

static_assert(offsetof(outlet_record, single) == 120, "the single receiver shares the flags' 16 bytes");

inline outlet_record *outlet_rec(t_outlet *x) { return reinterpret_cast<outlet_record *>(x); }

// Forgets the entry an outlet's one connection found by name (its
// receiver changed).
inline void outlet_forget_hop(outlet_record *rec)
{
    std::atomic_ref<uint64_t>(rec->hopgeneration).store(0, std::memory_order_relaxed);
    std::atomic_ref<t_messlist *>(rec->hopentry).store(nullptr, std::memory_order_release);
}

// The table a send through x walks: the lending outlet's while substmess
// lends x another's connections (followed through nested lendings: the
// chain is as long as the nesting).
inline outlet_sendtab *outlet_sendtab_of(t_outlet *x)
{
    while (t_outlet *lender = outlet_rec(x)->lender)
        x = lender;
    return outlet_rec(x)->tab;
}

// Builds x's table from its connection records as they stand (in place or
// replacing the old one, kept or freed as above); *monitors tells whether
// a connection has a monitor. False without memory: the old table's count
// stays (its entries may already be those of the first connections as
// they now stand). An outlet without connections needs no memory. Under
// the lock of connection changes.
bool outlet_sendtab_rebuild(t_outlet *x, bool *monitors);

// The connection record c of x goes: its entry is marked removed in x's
// table and in the tables this thread keeps. Before the record is freed.
void outlet_sendtab_forget(t_outlet *x, t_dll *c);

// The monitor of x's connection record c changed (outlet_addmonitor,
// outlet_removemonitor): written into x's table, the table a send through
// x walks while x is lent another's connections, and the tables this
// thread keeps. Under the lock of connection changes.
void outlet_sendtab_setmonitor(t_outlet *x, t_dll *c);

// x's table goes (the outlet is freed).
void outlet_sendtab_drop(t_outlet *x);

// ---- Outlets ----------------------------------------------------------------------

// The senders' cached flags (o_sendflags): set when the outlet is made, on
// every change of its connections or their monitors, and for all of an
// owner's outlets when the owner gets a proxy (the proxy steps matter only
// to an owner with proxies of its own). Zero lets a send take the common
// case. The byte sits beside o_flags, so a send's tests read one line.
enum : unsigned char {
    OUTLET_SEND_PROXY = 0x1,     // the owner's class runs the proxy enter and exit steps
    OUTLET_SEND_MONITORS = 0x2,  // some connection has a monitor
    OUTLET_SEND_LENT = 0x4,      // substmess lends it another outlet's connections
    OUTLET_SEND_EMPTY = 0x8,     // no connections (nor lent ones): a send has nothing to serve
    // Not a step of the send but its shape: the outlet is typed for that
    // message and its one connection is kept in the outlet (single).
    OUTLET_SEND_SINGLE_BANG = 0x10,
    OUTLET_SEND_SINGLE_INT = 0x20,
    OUTLET_SEND_SINGLE_FLOAT = 0x40,
    OUTLET_SEND_SINGLE = 0x70
};

inline unsigned char &outlet_sendflags(t_outlet *x) { return reinterpret_cast<unsigned char &>(x->o_sendflags); }

// The cached flags the outlet's owner and connections call for.
unsigned char outlet_sendflags_now(t_outlet *x);
// The same, told whether a connection has a monitor.
unsigned char outlet_sendflags_with(t_outlet *x, bool monitors);
// Sets the cached flags of every outlet of the owner.
void outlet_refresh_sendflags(t_object *owner);

// The class "outlet" (made on the first outlet creation, any thread: made
// once under a lock).
t_kivclass *outlet_class();
// True when x is a valid object of the class "outlet".
bool outlet_isoutlet(const void *x);

// A new outlet at the head of the owner's list (null owner: in no list); null
// type: untyped. Null when it cannot be allocated. Not exported: plug-ins
// use outlet_new.
void *c_outlet_new(t_object *owner, t_symbol *type);

// Frees every outlet of the object (freeobject's outlet step): each is freed
// as its class says, which unlinks it.
void outlet_freeall(t_object *x);
// The object reached by the first connection of the object's first outlet;
// an inlet object or an outlet stands for its owner. Null when none.
t_object *outlet_firstconnected(t_object *x);

// The outlet cache lock (one plain mutex for every outlet's recording).
t_systhread_mutex outlet_cachelock();

// True when sends record themselves (outlet_cache): target flag 0x1 and the
// "eventprobing" preference both set.
bool outlet_recording();
// The "eventprobing" preference ("Event Probing", category "Debugging"),
// which the application's preferences write. Off at start.
void outlet_set_eventprobing(bool on);

// ---- The send record ------------------------------------------------------------

// One per thread that sends, made at its first send (a memory block). A
// send that finds no send running on its thread is the outermost one: it
// marks the record running and, when it returns, runs what waits for the
// thread to be at rest (the recovery of an overflow, freeing kept tables).
// Sends inside it change nothing here, so that a chain of sends carries no
// counter from one to the next.
struct outlet_sendrecord {
    t_atom_long running;      // 1 while a send runs on this thread
    uintptr_t limit;          // lowest stack address a send may use
    t_object *overflowowner;  // the owner whose send hit the limit
    t_atom_long overflow;     // 1 from the hit until the outermost send returns
    outlet_sendtab *kept;     // tables replaced meanwhile, freed at rest
    t_atom_long walks;        // table walks outside sends now running (outlet_msg)
    void (*restfn)();         // runs once when the outermost send returns (outlet_call_atrest)
};

// The calling thread's send record, made when missing; null only when it
// cannot be allocated (the memory layer has reported it).
outlet_sendrecord *outlet_sendrecord_get();
// The calling thread's send record, or null when it has none yet.
outlet_sendrecord *outlet_sendrecord_peek();
// Frees the calling thread's send record (the scheduler-thread exit hook).
void outlet_sendrecord_release();
// Frees the tables the record keeps, when the thread runs no send and
// walks no table.
void outlet_sendrecord_atrest(outlet_sendrecord *r);

// The room kept below the limit for what runs between two depth tests.
constexpr uintptr_t kOutletStackMargin = 65536;

// The stack limit of a thread whose stack spans [low, high) as the thread
// layer reports it: low plus the margin. For the process's initial thread
// the reported span follows the stack resource limit, which may be
// "unlimited": there the span is cut to `cap` below high. A span that the
// system could not report (low == high == 0) falls back to `here` (the
// caller's frame) less `size`, never wrapping below the margin.
uintptr_t outlet_stacklimit(uintptr_t low, uintptr_t high, bool initial, size_t cap, uintptr_t here,
                            size_t size);

// The process-wide overflow counter (s_outlet_insideoverflow): threads
// inside an overflow plus live error listeners.
std::atomic<int32_t> &outlet_insideoverflow();

// The send guard of message evaluation: false when this thread is unwinding
// a stack overflow or its stack is past the limit (inside a send that starts
// the overflow, so the chain unwinds and the top patcher's outlets are
// disabled as for an outlet send); true otherwise.
bool outlet_sendguard();

// The trace test: message tracing applies to the calling thread.
bool outlet_traceapplies();

// ---- The error listener --------------------------------------------------------
//
// Made by the recovery of an overflow whose owner has a top patcher (nobox
// class "outlet_error_listener", made on the first overflow). It raises the
// error on the main thread through the patcher service and lives until the
// application sends it "errordismissed"; freeing it enables the top
// patcher's outlets again. Each live listener counts in the overflow
// counter.

// A listener for the owner, its error queued for the main thread; null when
// it cannot be made.
t_object *outlet_error_listener_new(t_object *owner);
// The queue element's function: shows the error in the top patcher's window.
void outlet_error_listener_putuperror(t_object *listener);
// "errordismissed": frees the listener.
void outlet_error_listener_errordismissed(t_object *listener);
// The class's free method.
void outlet_error_listener_free(t_object *listener);

// ---- Tests ------------------------------------------------------------------------

// Test-only: the overflow counter to 0, the eventprobing preference off, and
// this thread's send record back to depth 0 without an overflow.
void outlet_test_reset();

#endif
