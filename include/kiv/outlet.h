/*
 * outlet.h: outlets, their connections, and sending through them.
 *
 * An outlet is the sending end of a patch cord: a kernel object of the class
 * "outlet" (small header) in its owner's outlet list, with an ordered list
 * of connections, each naming one receiver (an object, an inlet object of
 * one, or another outlet). A message sent to an outlet object is sent out of
 * the outlet.
 *
 * Owners make their outlets from right to left: the plain calls put a new
 * outlet at the head of the list, so the last one made is outlet 0. The
 * connection made last is served first.
 *
 * Threads. Sends run synchronously on the calling thread (the main thread or
 * a scheduler thread): every receiver's method has run when a sender
 * returns, and nothing is queued. Sends walk the connections without a lock;
 * connections change only under the scheduler's poll lock (g_timer_critical
 * for the global scheduler), which the scheduler holds while its clocks run,
 * so a change made on the main thread never meets a send made by a clock.
 * The recorded last message of every outlet shares one process-wide mutex.
 *
 * The stack-depth guard. Each thread that sends keeps a send record: a depth
 * and the lowest stack address a send may use (its real stack's lower end
 * plus 64 KB). A send that finds the stack past that address stops; the
 * whole chain on that thread then unwinds without sending further, and when
 * the outermost send has returned the top patcher's outlets are disabled and
 * the error "stack overflow -- outlets are disabled until this message is
 * cleared" is raised in its window, on the main thread. Dismissing the error
 * enables the outlets again. A runaway feedback loop therefore stops and
 * never exhausts the thread's stack.
 */
#ifndef KIV_OUTLET_H
#define KIV_OUTLET_H

#include "kiv/atom.h"
#include "kiv/dll.h"
#include "kiv/object.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct messlist;

/*
 * The outlet record. Connections are "dll" nodes (dll.h), newest first,
 * whose payload words are used as:
 *   data1  the receiver (object, inlet object or outlet);
 *   data2  for a typed outlet, the receiver's method for the outlet's type,
 *          looked up once when the connection was made (nullfn when the
 *          receiver lacks it); null for an untyped outlet;
 *   extra  flags: OUTLET_CONNECTION_MONITOR, OUTLET_CONNECTION_BREAK.
 * A connection's obex rides on its first-inlet word and holds its monitor.
 */
typedef struct outlet {
    struct messlist *o_messlist;   /* small header */
    t_ptr_int o_magic;
    t_dll *o_connections;          /* served first; null when unconnected */
    t_object *o_owner;             /* may be null */
    struct symbol *o_type;         /* the one message sent, or null: untyped */
    t_object *o_chainedinlet;      /* the inlet whose target this outlet is */
    struct outlet *o_next;         /* the owner's next outlet */
    struct symbol *o_cachedmsg;    /* last recorded message */
    t_atom o_cachedatom;           /* its one atom (type 0: none) */
    t_atom_long o_cachedcount;     /* 0, 1 or 2 to 10 */
    t_atom *o_cachedatoms;         /* memory block of 2 to 10 atoms, or null */
    t_object *o_probelistener;     /* told "setdata" after each recording */
    t_atom_long o_cacheserial;     /* recordings made so far */
    char o_flags;                  /* OUTLET_FLAG_* */
    char o_sendflags;              /* the kernel's own, in what was padding: the tests every send
                                    * makes, cached; plug-ins leave it alone */
} t_outlet;

KIV_STATIC_ASSERT(offsetof(t_outlet, o_connections) == 16, "connections after the small header");
KIV_STATIC_ASSERT(offsetof(t_outlet, o_owner) == 24, "owner third");
KIV_STATIC_ASSERT(offsetof(t_outlet, o_type) == 32, "type fourth");
KIV_STATIC_ASSERT(offsetof(t_outlet, o_next) == 48, "next outlet sixth");
KIV_STATIC_ASSERT(offsetof(t_outlet, o_cachedatom) == 64, "cached atom");
KIV_STATIC_ASSERT(offsetof(t_outlet, o_cacheserial) == 104, "cache serial");
KIV_STATIC_ASSERT(offsetof(t_outlet, o_flags) == 112, "flags byte last");
KIV_STATIC_ASSERT(sizeof(t_outlet) == 120, "the kernel's byte sits in the padding");

enum {
    OUTLET_FLAG_DISABLED = 0x10,   /* sends nothing */
    OUTLET_FLAG_CACHECUT = 0x20    /* the last recording was cut to 10 atoms */
};

enum {
    OUTLET_CONNECTION_MONITOR = 0x1,   /* a monitor hangs on the connection */
    OUTLET_CONNECTION_BREAK = 0x2      /* the message debugger stops here */
};

/* The most atoms an outlet records of one send. */
#define OUTLET_CACHE_MAX 10

/* ---- Making outlets ------------------------------------------------------
 * The owner must have the full object header. Each gives the new outlet, or
 * null when it cannot be allocated. The owner frees its outlets when it is
 * freed. Main thread (or the thread that makes the owner). */

/* A new outlet at the head of the owner's list (a null owner: in no list);
 * the type text is interned, null makes an untyped outlet. */
KIV_EXPORT void *outlet_new(void *owner, const char *type) KIV_NOEXCEPT;
/* The same with the types "bang", "int", "float" and "list". */
KIV_EXPORT void *bangout(void *owner) KIV_NOEXCEPT;
KIV_EXPORT void *intout(void *owner) KIV_NOEXCEPT;
KIV_EXPORT void *floatout(void *owner) KIV_NOEXCEPT;
KIV_EXPORT void *listout(void *owner) KIV_NOEXCEPT;
/* A new outlet at the end of the owner's list; the symbol is ignored. */
KIV_EXPORT void *outlet_append(t_object *owner, struct symbol *ignored, struct symbol *type) KIV_NOEXCEPT;
/* A new outlet right after previous (null previous: at the head). */
KIV_EXPORT void *outlet_insert_after(t_object *owner, struct symbol *ignored, struct symbol *type,
                                     void *previous) KIV_NOEXCEPT;

/* ---- The outlet list ------------------------------------------------------ */

/* The number of outlets of the owner (0 for null). */
KIV_EXPORT long outlet_count(t_object *owner) KIV_NOEXCEPT;
/* The outlet at the 0-based position, null beyond the end. */
KIV_EXPORT void *outlet_nth(t_object *owner, long index) KIV_NOEXCEPT;
/* The outlet's 0-based position in its owner's list, 0 without owner. */
KIV_EXPORT long outlet_ordinal(void *x) KIV_NOEXCEPT;
/* Nonzero enables the outlet, zero disables it (a disabled outlet sends
 * nothing and its senders give 0). */
KIV_EXPORT void outlet_enable(void *x, short enable) KIV_NOEXCEPT;

/* The class's free method: removes every connection, unlinks the outlet
 * from its owner's list (bug "outlet: %s: didn't find it" with the owner's
 * class name when it is not there) and frees its recording. */
KIV_EXPORT void outlet_free(void *x) KIV_NOEXCEPT;
/* Asks the owner's patcher to drop the patch cords of this outlet
 * ("freelinesconnectedto" with the box, 0 and the outlet, when the owner's
 * obex has "#P" and "#B"), then frees the outlet. */
KIV_EXPORT void outlet_delete(void *x) KIV_NOEXCEPT;

/* ---- Connections ----------------------------------------------------------
 * Made and removed under the lock of the scheduler serving the owner. */

/* 0 when the connection was made, 1 when refused: a null receiver, one
 * already connected (warning "outlet_add: already in table" on the
 * receiver), one whose "checkin" refuses (error "can't connect (%s) to (%s)"
 * on the owner, then the post "(doesn't match \"type\")"), or one without
 * a method for a typed outlet's message. The new connection is served
 * first. A receiver that is an inlet object records the outlet too. */
KIV_EXPORT long outlet_add(void *x, void *receiver) KIV_NOEXCEPT;
/* Removes the connection to the receiver (bug "outlet_rm: wasn't in table"
 * when there is none). */
KIV_EXPORT void outlet_rm(void *x, void *receiver) KIV_NOEXCEPT;
/* 1 when a connection to the receiver would be made, else 0 (silent). */
KIV_EXPORT long outlet_canadd(void *x, void *receiver) KIV_NOEXCEPT;
/* 0 accepts a new connection to the receiver, 1 refuses it; verbose posts
 * the reasons as outlet_add does. */
KIV_EXPORT long outlet_docheck(void *x, void *receiver, char verbose) KIV_NOEXCEPT;
/* 1 when a connection reaches the object or one of its inlet objects. */
KIV_EXPORT short outlet_connected(void *x, void *object) KIV_NOEXCEPT;
/* The receiver of the first connection, or null. */
KIV_EXPORT void *outlet_get(void *x) KIV_NOEXCEPT;
/* The position of the connection to the receiver in serving order, -1. */
KIV_EXPORT long outlet_getorder(void *x, void *receiver) KIV_NOEXCEPT;
/* 1 with two or more connections, else 0. */
KIV_EXPORT long outlet_hasmultipleconnections(void *x) KIV_NOEXCEPT;
/* The scheduler's recursive poll lock, the global scheduler's when the
 * scheduler is chained to it (or is null). */
KIV_EXPORT t_critical scheduler_get_timer_critical(t_object *scheduler) KIV_NOEXCEPT;

/* ---- Monitors and notification ---------------------------------------- */

/* On the connection to the receiver: sets its flags word and keeps the
 * monitor (never freed by the connection) under the key, replacing an
 * earlier value. Nothing when there is no such connection. The monitor
 * receives "monitor" (message, count, atoms) before each receiver call
 * while the flags have OUTLET_CONNECTION_MONITOR. */
KIV_EXPORT void outlet_addmonitor(void *x, t_object *monitor, void *receiver, struct symbol *key,
                                  long flags) KIV_NOEXCEPT;
/* Clears the flag bits and forgets the key's value (not freed). */
KIV_EXPORT void outlet_removemonitor(void *x, void *receiver, struct symbol *key, long flags) KIV_NOEXCEPT;
/* Tells the objects that really send through this outlet (through
 * pass-through inlets) that a connection changed: their "userconnect"
 * method gets (owner, outlet). */
KIV_EXPORT void outlet_notify(void *x) KIV_NOEXCEPT;

/* ---- Recorded messages (patch-cord probes) -------------------------------
 * Recording runs only while target flag 0x1 and the "eventprobing"
 * preference are set. */

/* Records a send (at most 10 atoms; more sets OUTLET_FLAG_CACHECUT); an
 * outlet without connections records nothing. Any thread. */
KIV_EXPORT void outlet_cache(void *x, struct symbol *msg, long ac, t_atom *av) KIV_NOEXCEPT;
/* With msg, ac and av all given: the recorded message, the atoms (into the
 * caller's array when *ac is nonzero and *av non-null, at most *ac of them;
 * else into a new memory block the caller frees, null for none) and the
 * count, and the serial when given. Gives the cut flag (flags & 0x20). */
KIV_EXPORT long outlet_cache_getdata(void *x, struct symbol **msg, long *ac, t_atom **av,
                                     t_atom_long *serial) KIV_NOEXCEPT;
/* Forgets the recording. */
KIV_EXPORT void outlet_cache_clear(void *x) KIV_NOEXCEPT;

/* ---- Sending -------------------------------------------------------------
 * Each gives 0 when the send was refused (a null or disabled outlet, a top
 * patcher whose outlets are disabled, the thread unwinding a stack
 * overflow, the depth guard, or the message debugger abandoning the send)
 * and 1 otherwise, whatever the receivers did. Any thread that may run the
 * receivers' methods; no allocation. */

/* To an outlet typed for the message, the method cached in the connection
 * is called (silently nothing when the receiver lacks it); otherwise the
 * receiver's entry of that name, or the error "doesn't understand \"int\""
 * (etc.) on the receiver ("bad receiver" for an invalid one). No
 * conversion is made: an "int" reaches only an "int" method. */
KIV_EXPORT void *outlet_bang(void *x) KIV_NOEXCEPT;
KIV_EXPORT void *outlet_int(void *x, t_atom_long n) KIV_NOEXCEPT;
KIV_EXPORT void *outlet_float(void *x, double f) KIV_NOEXCEPT;
/* Every receiver gets "list" through stdlist; the symbol is only shown to
 * the message debugger. */
KIV_EXPORT void *outlet_list(void *x, struct symbol *s, short ac, t_atom *av) KIV_NOEXCEPT;
/* Typed sending of the message to every receiver ("list" goes to
 * outlet_list). */
KIV_EXPORT void *outlet_anything(void *x, struct symbol *s, short ac, t_atom *av) KIV_NOEXCEPT;
/* The same with the strict look-up (no "anything" fallback), no "list"
 * hand-over and no recording. */
KIV_EXPORT void *outlet_anything_exact(void *x, struct symbol *s, short ac, t_atom *av) KIV_NOEXCEPT;

/* The grab-style senders: each receiver (the owner of an inlet object) is
 * sent the message while its outlets, paired head first with the chain of
 * substitute outlets (at most 60 pairs, ending at the stop outlet), take
 * the substitutes' connections and types; everything is put back after. */
KIV_EXPORT void *outlet_substmess(void *x, void *substitute, struct symbol *s, short ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT void *substmess(t_object *x, void *stop, void *substitute, struct symbol *s, short ac,
                           t_atom *av) KIV_NOEXCEPT;
/* outlet_substmess on every receiver, each taken as an outlet. */
KIV_EXPORT void *outlet_fanmess(void *x, void *substitute, struct symbol *s, short ac, t_atom *av) KIV_NOEXCEPT;

/* object_method (owner, message, a1, a2) on the owner of every inlet object
 * connected to the outlet whose class name is the one given. */
KIV_EXPORT void outlet_msg(void *x, struct symbol *classname, struct symbol *msg, void *a1, void *a2) KIV_NOEXCEPT;
/* Sends atoms the natural way: one long, float or symbol as "int", "float"
 * or that message; a list starting with a number as "list"; a list
 * starting with a symbol as that message. Other atoms send nothing (0). */
KIV_EXPORT void *outlet_atoms(void *x, short ac, t_atom *av) KIV_NOEXCEPT;

KIV_END_C

#endif
