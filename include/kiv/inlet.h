/*
 * inlet.h: inlets and proxies.
 *
 * An object's first inlet is the object itself: a message to it is a
 * message to the object. Every further inlet is an inlet object (class
 * "inlet", small header) in the object's inlet list, the third word of its
 * header. An inlet forwards what arrives to its target: the owner itself,
 * under the same or another message name (intin, floatin, inlet_new), a
 * proxy that tells the owner which inlet was used, an outlet (pass-through
 * inlets of subpatchers) or any other object.
 *
 * Numbering: inlet 0 is the object itself (unless its class has the
 * no-inlet byte); the record at 0-based list position k is inlet k + 1.
 * The plain calls put a new record at the head of the list, so owners make
 * their inlets from right to left; inlet_append puts it at the end.
 *
 * Threads: inlets are made and freed by their owner (main thread or a
 * scheduler thread, like the owner itself) and called on the sending
 * thread. The proxy in use and its number are kept per thread, so two
 * threads forwarding through proxies of one owner each see their own.
 * Faults are reported by posting; no call here stops its caller.
 */
#ifndef KIV_INLET_H
#define KIV_INLET_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;
struct atom;
struct messlist;
struct _dll;
struct _hashtab;

/* The inlet record. Its first six words have the shape of an obex
 * container, which may head the list of an owner without inlet records to
 * hold its obex. */
typedef struct inlet {
    struct messlist *i_messlist;   /* small header: message list, magic */
    t_ptr_int i_magic;
    struct object *i_target;       /* receives what the inlet forwards */
    struct object *i_owner;        /* whose inlet list holds it; may be null */
    struct symbol *i_type;         /* the one message accepted, or null: all */
    method i_fn;                   /* the target's method for the mapped message, or nullfn */
    struct inlet *i_next;          /* the owner's next inlet */
    struct _dll *i_connections;    /* feeding outlets, newest first: data1 the
                                      connection record, data2 the outlet */
    char i_flag;                   /* 0 when made */
    short i_offset;                /* left edge within the owner's box, kept by the
                                      patcher for the connection order; 0 when made */
    struct _hashtab *i_obex;       /* the owner's obex, on the head record only */
} t_inlet;

KIV_STATIC_ASSERT(offsetof(t_inlet, i_target) == 16, "target after the small header");
KIV_STATIC_ASSERT(offsetof(t_inlet, i_owner) == 24, "owner third word");
KIV_STATIC_ASSERT(offsetof(t_inlet, i_next) == 48, "next sixth word");
KIV_STATIC_ASSERT(offsetof(t_inlet, i_offset) == 66, "offset in the flag word's padding");
KIV_STATIC_ASSERT(offsetof(t_inlet, i_obex) == 72, "obex last");
KIV_STATIC_ASSERT(sizeof(t_inlet) == 80, "inlet record is ten words");

/* ---- Making inlets --------------------------------------------------------
 * Each gives the new inlet (owned by the owner, freed with it) or null when
 * it cannot be made. The owner must have the full object header. */

/* A general inlet (null text: its messages reach the owner's methods by
 * name), or one that accepts only the named message and calls the owner's
 * method of that name. */
KIV_EXPORT void *inlet_new(void *owner, const char *msg) KIV_NOEXCEPT;
/* An inlet of the owner forwarding to target; type and msg may be null. */
KIV_EXPORT void *inlet4(void *owner, void *target, const char *type, const char *msg) KIV_NOEXCEPT;
/* An "int" inlet calling the owner's "in1".."in9" (floats truncated toward
 * zero), or a "float" inlet calling "ft1".."ft9" (ints made doubles). Any
 * other n posts "- external object error:" then "inlet %ld out of range"
 * and gives null. */
KIV_EXPORT void *intin(void *owner, short n) KIV_NOEXCEPT;
KIV_EXPORT void *floatin(void *owner, short n) KIV_NOEXCEPT;
/* A new inlet at the end of the owner's list. When the list is headed by an
 * obex container, the new record takes its obex and the container is freed
 * (a container that is not the only record is an error: "%s: inlet
 * obex_container should be only inlet, but is not"). */
KIV_EXPORT void *inlet_append(struct object *owner, void *target, struct symbol *type,
                              struct symbol *msg) KIV_NOEXCEPT;
/* A new inlet right after previous (null previous: at the head). */
KIV_EXPORT void *inlet_insert_after(struct object *owner, void *target, struct symbol *type,
                                    struct symbol *msg, t_inlet *previous) KIV_NOEXCEPT;
/* Points the inlet at another target. */
KIV_EXPORT void inlet_to(t_inlet *x, void *target) KIV_NOEXCEPT;

/* ---- Queries ----------------------------------------------------------- */

/* The number of inlets: 0 when an obex container heads the list; else 1
 * (0 for a class with the no-inlet byte) plus the inlet records. */
KIV_EXPORT long inlet_count(struct object *x) KIV_NOEXCEPT;
/* Inlet n: the object itself for 0, else the record at position n - 1;
 * null beyond the end or when an obex container heads the list. */
KIV_EXPORT void *inlet_nth(struct object *x, long n) KIV_NOEXCEPT;

/* ---- Freeing ----------------------------------------------------------- */

/* The class's free method: frees an obex held in the record and unlinks it
 * from its owner's list ("inlet: %s: didn't find it", internal error, when
 * it is missing there). Free inlets with object_free or inlet_delete. */
KIV_EXPORT void inlet_free(t_inlet *x) KIV_NOEXCEPT;
/* Removes one inlet: the patch cords ending at it go (the patcher's
 * "freelinesconnectedto"), an obex it holds passes to the next record (or
 * to a new obex container), then it is freed. */
KIV_EXPORT void inlet_delete(t_inlet *x) KIV_NOEXCEPT;

/* ---- Connections -------------------------------------------------------- */

/* Records (connection non-null) or forgets (null) a feeding outlet. Errors:
 * "inlet: can only be connected to outlets"; internal errors "inlet_notify:
 * already in table" and "disconnect: not in inlet". */
KIV_EXPORT void inlet_notify(t_inlet *x, void *outlet, void *connection) KIV_NOEXCEPT;
/* 0 accepts a connection from an outlet of that type, 1 refuses: a typed
 * inlet takes its own type, int and float for each other, and list for int
 * or float; a general inlet asks its target's "checkin" (0 without one). */
KIV_EXPORT long inlet_checkin(t_inlet *x, struct symbol *type) KIV_NOEXCEPT;

/* ---- The inlet class's methods ------------------------------------------
 * What arrives is converted and renamed for the target; a message the
 * inlet's type refuses is reported on the owner ("inlet: bang: wrong
 * message %s", "inlet: int: wrong message or type %s", ...). */
KIV_EXPORT void inlet_bang(t_inlet *x) KIV_NOEXCEPT;
KIV_EXPORT void inlet_int(t_inlet *x, t_atom_long v) KIV_NOEXCEPT;
KIV_EXPORT void inlet_float(t_inlet *x, double f) KIV_NOEXCEPT;
KIV_EXPORT void inlet_fixfix(t_inlet *x, long a, long b) KIV_NOEXCEPT;
KIV_EXPORT void inlet_list(t_inlet *x, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT void inlet_anything(t_inlet *x, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;

/* ---- Default receiving methods ------------------------------------------- */

/* The default "list" method: the object's own "list" method when it has
 * one; otherwise atoms 2.. set inlets 1.. (longs and floats only, converted
 * for each inlet's type), then the first atom goes to the object's "int" or
 * "float" method. A count of 0 does nothing. */
KIV_EXPORT void stdlist(struct object *x, struct symbol *s, short ac, struct atom *av) KIV_NOEXCEPT;
/* Calls the object's "int" method with the value truncated toward zero. */
KIV_EXPORT void stdfloat(struct object *x, double f) KIV_NOEXCEPT;
/* The default "inletinfo" method: every inlet but the first is cold
 * (*cold = 1). */
KIV_EXPORT void stdinletinfo(struct object *x, void *box, long index, char *cold) KIV_NOEXCEPT;
/* Older interface: an instance of the class whose message list this is; a
 * null list is refused (null) unless a class definition is under way, which
 * is then installed and used. */
KIV_EXPORT void *newobject(struct messlist *m) KIV_NOEXCEPT;

/* ---- Proxies ---------------------------------------------------------------
 * A proxy (nobox class "proxy") sits behind a general inlet of its owner and
 * forwards bang, int, float, list and anything to the owner, writing its
 * number to the owner's location (when given) and making it the thread's
 * active number for the call, so that proxy_getinlet tells the owner's
 * method which inlet was used. Nested forwarding restores the outer state.
 * Making a proxy sets flag 0x400000 on the owner's class. */

/* A proxy whose inlet heads the owner's list / ends it / follows the inlet
 * of previous (null: at the head); null when it cannot be made. Free it
 * with proxy_delete or with the owner. */
KIV_EXPORT void *proxy_new(void *owner, long number, long *location) KIV_NOEXCEPT;
KIV_EXPORT void *proxy_append(void *owner, long number, long *location) KIV_NOEXCEPT;
KIV_EXPORT void *proxy_insert(void *owner, long number, long *location, void *previous) KIV_NOEXCEPT;
/* A proxy that takes an existing inlet (its target becomes the proxy). */
KIV_EXPORT void *proxy_new_forinlet(void *owner, long number, long *location, void *inlet) KIV_NOEXCEPT;
/* The proxy record alone, without an inlet: owner's methods looked up once,
 * 0 written to the location. */
KIV_EXPORT void *proxy_construct(void *owner, long number, long *location) KIV_NOEXCEPT;
/* Gives the proxy a new inlet (its former inlet, if any, points at the
 * owner again); gives the former inlet. */
KIV_EXPORT void *proxy_setinletptr(void *proxy, void *inlet) KIV_NOEXCEPT;
KIV_EXPORT void *proxy_getinletptr(void *proxy) KIV_NOEXCEPT;
/* Deletes the proxy's inlet (inlet_delete) and frees the proxy. */
KIV_EXPORT void proxy_delete(void *proxy) KIV_NOEXCEPT;
/* "anything" messages reach the owner under this message name instead. */
KIV_EXPORT void proxy_anythingmap(void *proxy, struct symbol *s) KIV_NOEXCEPT;
/* The number of the inlet through which the message being handled reached
 * the object on this thread: 0 for its own inlet. */
KIV_EXPORT long proxy_getinlet(struct object *owner) KIV_NOEXCEPT;
/* The senders' steps around a send of an owner with flag 0x400000: while
 * the owner sends, a message back into its own first inlet reads inlet 0. */
KIV_EXPORT long proxy_enteroutlet_formaster(struct object *owner) KIV_NOEXCEPT;
KIV_EXPORT void proxy_exitoutlet_formaster(struct object *owner, long saved) KIV_NOEXCEPT;

/* The proxy class's methods. */
KIV_EXPORT void proxy_bang(void *proxy) KIV_NOEXCEPT;
KIV_EXPORT void proxy_int(void *proxy, t_atom_long v) KIV_NOEXCEPT;
KIV_EXPORT void proxy_float(void *proxy, double f) KIV_NOEXCEPT;
KIV_EXPORT void proxy_list(void *proxy, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT void proxy_anything(void *proxy, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;
/* 0 accepts an outlet of the type: the owner has that method or
 * "anything", or, for list/float/int, an "int" or "float" method. */
KIV_EXPORT long proxy_checkin(void *proxy, struct symbol *type) KIV_NOEXCEPT;
/* The class's free method: nothing to release. */
KIV_EXPORT void proxy_free(void *proxy) KIV_NOEXCEPT;
/* Makes the "proxy" class and the per-thread keys. Kernel start-up, main
 * thread; a second call does nothing. */
KIV_EXPORT void proxy_initclass(void) KIV_NOEXCEPT;

KIV_END_C

#endif
