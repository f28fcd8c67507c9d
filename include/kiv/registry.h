/*
 * registry.h: named objects, reference counts, attach and notify,
 * subscriptions and global symbol bindings.
 *
 * Any object may be registered under a name in a name space ("box",
 * "nobox", or any other symbol) so that other code can find it by name,
 * attach to it for notifications and hold references that keep it alive.
 * Registering a name that an object of the same class already holds gives
 * back the registered object (one more reference) and frees the new one,
 * so a named shared object is found or made in one call.
 *
 * A symbol whose text is "obj:" + name space + ":" + name (the single-symbol
 * form) names a registered object by itself; objects are never registered
 * under such a name.
 *
 * Threads: every function here may be called from any thread. Name tables,
 * registration records and clients tables change under the registry mutex
 * (recursive); retain counts change atomically. Notifications are sent on
 * the calling thread with the registry mutex released. A caller must hold a
 * reference to every object it passes in: finding an object by name gives
 * no reference of its own (call object_retain, or register the name again).
 */
#ifndef KIV_REGISTRY_H
#define KIV_REGISTRY_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct object;
struct _hashtab;

/* ---- Registering -------------------------------------------------------- */

/* Registers the object under the name in the name space (null: "nobox"; a
 * null name: a generated unique name; the empty name: unregisters the
 * object and gives it). Gives the object now registered under the name:
 * the object itself, or the object of the same class that already held
 * the name (the given object is then freed and the holder gets one more
 * reference). Null, and the given object freed, when the name is held by
 * an object of another class; null without freeing when the object is
 * registered in another name space ("object_register: object already
 * registered in %s, cannot reregister in %s", error), is being freed, or
 * the name space is empty. A name in the single-symbol form posts
 * "object_register: trying to register object using single symbol
 * registered object syntax %s" and gives the object unregistered. */
KIV_EXPORT void *object_register(struct symbol *name_space, struct symbol *name, void *x) KIV_NOEXCEPT;
/* Registers the object under the name or, when that is taken, under the
 * first free name base[1], base[2], ... (base: the name up to its first
 * "["); gives the name tried last. Null for a null argument or an empty
 * name space. */
KIV_EXPORT struct symbol *object_register_unique(struct symbol *name_space, struct symbol *name,
                                                 void *x) KIV_NOEXCEPT;
/* Gives up one registration: -1 while other registrations of the object
 * are outstanding (it stays registered), else 0. When the last one goes,
 * the object's clients hear "free" and are detached, and the name becomes
 * free. 0 for an invalid or unregistered object. */
KIV_EXPORT t_kiv_err object_unregister(void *x) KIV_NOEXCEPT;

/* ---- Finding ------------------------------------------------------------- */

/* The object registered under the name, or null. Accepts the single-symbol
 * form. */
KIV_EXPORT void *object_findregistered(struct symbol *name_space, struct symbol *name) KIV_NOEXCEPT;
/* The registration record ("reg_object") of the name, or null. A
 * single-symbol name found in another name space posts
 * "object_findregistered: looking for single sym registered object %s in
 * namespace:%s, but found in %s" and gives null. */
KIV_EXPORT struct object *object_findregistered_regob(struct symbol *name_space,
                                                       struct symbol *name) KIV_NOEXCEPT;
/* 0 and the object's name space (when name_space is not null) and name
 * when it is registered; -1 otherwise, also for a null name place or an
 * invalid object. */
KIV_EXPORT t_kiv_err object_findregisteredbyptr(struct symbol **name_space, struct symbol **name,
                                                void *x) KIV_NOEXCEPT;
/* The names registered in the name space as a new array (the caller frees
 * it with sysmem_freeptr; none for an empty name table) and their count:
 * 0, or -1 for a null or empty name space. */
KIV_EXPORT t_kiv_err object_register_getnames(struct symbol *name_space, long *count,
                                              struct symbol ***names) KIV_NOEXCEPT;

/* ---- References ------------------------------------------------------------ */

/* Takes a reference (the retain count rises by one, the obex made when
 * needed): 0, or -1 when the object cannot have an obex. */
KIV_EXPORT t_kiv_err object_retain(void *x) KIV_NOEXCEPT;
/* Gives a reference back: freeobject, which frees the object only when its
 * last reference goes. 0. */
KIV_EXPORT t_kiv_err object_release(void *x) KIV_NOEXCEPT;
/* Used by freeobject: takes one from the retain count and answers 1 when
 * the object is to be freed now, else 0 (one registration is given up with
 * the reference). 1 for an invalid object or one without an obex. */
KIV_EXPORT long object_release_canfree(void *x) KIV_NOEXCEPT;
/* Takes one from the registration's reference count while it is above 1. 0. */
KIV_EXPORT t_kiv_err object_decrement_registered(void *x) KIV_NOEXCEPT;

/* ---- Names ---------------------------------------------------------------- */

/* A generated unique name: "u" and nine digits ("u%03d%06d": a random part
 * and a counter); released names are reused once more than 10000 wait. */
KIV_EXPORT struct symbol *symbol_unique(void) KIV_NOEXCEPT;
/* 1 when the symbol's text is "u" followed by exactly nine digits, else 0
 * (also for null). */
KIV_EXPORT long symbol_is_unique(struct symbol *s) KIV_NOEXCEPT;
/* The name space's table of names (made on first use); null for a null or
 * empty name space. */
KIV_EXPORT struct _hashtab *reg_object_namespace_fromsym(struct symbol *name_space) KIV_NOEXCEPT;
/* The name space's table when it exists, else null. */
KIV_EXPORT struct _hashtab *reg_object_namespace_lookup(struct symbol *name_space) KIV_NOEXCEPT;
/* The single-symbol form "obj:%s:%s" of the name when an object is
 * registered there, else null. */
KIV_EXPORT struct symbol *reg_object_singlesym(struct symbol *name_space, struct symbol *name) KIV_NOEXCEPT;
/* 0 and the parts of a single-symbol name under which an object is
 * registered; -1 and both parts null otherwise. */
KIV_EXPORT t_kiv_err reg_object_singlesym_split(struct symbol *s, struct symbol **name_space,
                                                struct symbol **name) KIV_NOEXCEPT;

/* ---- Registration records ------------------------------------------------- */

/* The record of a registration (nobox class "reg_object"). */
typedef struct _reg_object {
    t_object ob;
    struct symbol *name;            /* registered under */
    struct object *object;          /* the registered object */
    t_atom_long refcount;           /* registrations still outstanding */
    struct _hashtab *clients;       /* attached clients by address; null until the first */
} t_reg_object;

KIV_STATIC_ASSERT(sizeof(t_reg_object) == 64, "header and four fields");

/* Makes the classes "reg_object", "reg_object_pmap",
 * "reg_object_subscription_entry" and "reg_object_subscriber" and the
 * symbols "subscribe_attach" and "subscribe_detach". 0. Start-up, main
 * thread. */
KIV_EXPORT long reg_object_init(void) KIV_NOEXCEPT;
/* A new record for the object registered under the name in the name
 * space: refcount 1, no clients, kept in the object's obex with its name
 * space and name ("reg_object_new: no mobex for %s" when the object has no
 * obex; the record is still made). Null without memory. Called by
 * object_register under the registry mutex. */
KIV_EXPORT t_reg_object *reg_object_new(struct symbol *name_space, struct symbol *name, void *x) KIV_NOEXCEPT;
/* The record's free method: lets go of its clients (never freeing them)
 * and frees the clients table. */
KIV_EXPORT void reg_object_free(t_reg_object *x) KIV_NOEXCEPT;
/* An entry of the pointer map (object, name, name space); its free method
 * does nothing. */
KIV_EXPORT struct object *reg_object_pmap_new(void *x, struct symbol *name, struct symbol *name_space) KIV_NOEXCEPT;
KIV_EXPORT void reg_object_pmap_free(struct object *x) KIV_NOEXCEPT;

/* ---- Attach and detach ------------------------------------------------------
 *
 * A client attached to a registered object (its server) hears, through its
 * "notify" method, every notification the server sends:
 *   notify(client, server's name, message, server, data).
 * When the server goes the client hears "willfree", then "free", and is
 * then no longer attached. Clients are never freed by their servers.
 */

/* Attaches the client to the object registered under the name: the server,
 * or null for a null client, a name nobody holds, or no memory. A client
 * that is the server hears its own notifications. Attaching twice changes
 * nothing. */
KIV_EXPORT void *object_attach(struct symbol *name_space, struct symbol *name, void *client) KIV_NOEXCEPT;
/* Attaches to a registered server: 0; -1 when it is not registered, after
 * "object_attach_byptr: %s is not registered. trying to attach %s" (error;
 * class names of server and client). */
KIV_EXPORT t_kiv_err object_attach_byptr(void *client, void *server) KIV_NOEXCEPT;
/* Registers the server under a generated unique name in the name space
 * when it is not registered yet, then attaches. 0; -1 when the server
 * cannot be registered. */
KIV_EXPORT t_kiv_err object_attach_byptr_register(void *client, void *server,
                                                  struct symbol *name_space) KIV_NOEXCEPT;
/* Detaches the client: 0 (also when it was not attached); -1 for a null
 * client, a name nobody holds, or a server without clients. */
KIV_EXPORT t_kiv_err object_detach(struct symbol *name_space, struct symbol *name, void *client) KIV_NOEXCEPT;
/* Detaches from a server: 0, or -1 when the server is not registered. */
KIV_EXPORT t_kiv_err object_detach_byptr(void *client, void *server) KIV_NOEXCEPT;
/* The client's record of its servers (kept in its obex): add and remove.
 * Used by attaching, detaching and unregistering, under the registry
 * mutex. 0; -1 when the client cannot have an obex. */
KIV_EXPORT t_kiv_err object_attach_addserver(void *client, void *server) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_detach_removeserver(void *client, void *server) KIV_NOEXCEPT;
/* Sets (flag non-zero) or clears whether the object hears its own
 * notifications. 0, or -1 when the object cannot have an obex. */
KIV_EXPORT t_kiv_err object_obex_autostimulate_set(void *x, long flag) KIV_NOEXCEPT;

/* ---- Notify ---------------------------------------------------------------- */

/* One notification, as handed to each client. */
typedef struct _obex_notification {
    struct symbol *msg;     /* the message */
    struct symbol *name;    /* the sender's registered name (null when never registered) */
    void *sender;
    void *data;             /* depends on the message */
} t_obex_notification;

/* Tells the sender's listeners: the sender itself first when it hears
 * itself, then every attached client, then (for an object in a box of a
 * box class that is not a user-interface class) the box's own listeners
 * with the box as sender. Runs synchronously on the calling thread. 0; -1
 * for a null or invalid sender. */
KIV_EXPORT t_kiv_err object_notify(void *x, struct symbol *msg, void *data) KIV_NOEXCEPT;
/* Calls the client's "notify" method with the notification (its cached
 * method); the method's result, or null when it has none. */
KIV_EXPORT void *object_obex_notify_fn(void *client, t_obex_notification *n) KIV_NOEXCEPT;

/* ---- Subscriptions ---------------------------------------------------------- */

/* Subscribes the client to the name: attached now when something is
 * registered there (the client alone is told "subscribe_attach", and the
 * server is given), else later, as soon as an object of the class (null or
 * empty: any class) is registered under the name (every client of the
 * object then hears "subscribe_attach"). Null when nothing is registered
 * yet, for a null client and when the client is already subscribed. */
KIV_EXPORT void *object_subscribe(struct symbol *name_space, struct symbol *name,
                                  struct symbol *classname, void *client) KIV_NOEXCEPT;
/* Ends the subscription and detaches: 0; -1 for a null client or one that
 * is not subscribed. The class name is ignored. */
KIV_EXPORT t_kiv_err object_unsubscribe(struct symbol *name_space, struct symbol *name,
                                        struct symbol *classname, void *client) KIV_NOEXCEPT;
/* The subscription entry of the name, made when missing (null without
 * memory or for a null name space or name). */
KIV_EXPORT struct object *object_regob_subscription_entry_get(struct symbol *name_space,
                                                               struct symbol *name) KIV_NOEXCEPT;
/* Frees the entry and its subscribers: 0, or -1 when there is none. */
KIV_EXPORT t_kiv_err object_regob_subscription_entry_delete(struct symbol *name_space,
                                                            struct symbol *name) KIV_NOEXCEPT;
/* Attaches the subscriber's client to the object of the record unless the
 * subscriber names another class. 0. */
KIV_EXPORT t_kiv_err reg_object_subscriber_attach(struct object *subscriber, t_reg_object *regob) KIV_NOEXCEPT;
/* The records of subscriptions and their free methods. */
KIV_EXPORT struct object *reg_object_subscription_entry_new(struct symbol *name_space,
                                                             struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT void reg_object_subscription_entry_free(struct object *x) KIV_NOEXCEPT;
KIV_EXPORT struct object *reg_object_subscriber_new(struct symbol *name_space, struct symbol *name,
                                                     struct symbol *classname, void *client) KIV_NOEXCEPT;
KIV_EXPORT void reg_object_subscriber_free(struct object *x) KIV_NOEXCEPT;

/* ---- Global symbol bindings -------------------------------------------------
 *
 * An object binds itself to a name for its class; clients that reference
 * the name for that class are attached to a shared record (class
 * "globalsymbol", registered in "nobox") and hear "globalsymbol_binding"
 * and "globalsymbol_unbinding" with the object as data. The empty name
 * does nothing.
 */

/* Makes the class, the table and the lock and the symbols
 * "globalsymbol_binding" and "globalsymbol_unbinding". Start-up, main
 * thread, after obex_init; a second call does nothing. */
KIV_EXPORT void globalsymbol_initclass(void) KIV_NOEXCEPT;
/* A record of the name and class holding the object (refcount 0),
 * registered under a unique name and entered in the table; null without
 * memory or before globalsymbol_initclass. */
KIV_EXPORT struct object *globalsymbol_new(struct symbol *name, struct symbol *classname, void *x) KIV_NOEXCEPT;
/* The record's free method: its key leaves the table. */
KIV_EXPORT void globalsymbol_free(struct object *x) KIV_NOEXCEPT;
/* The record's "getname" method: its name. */
KIV_EXPORT struct symbol *globalsymbol_getname(struct object *x) KIV_NOEXCEPT;
/* The object bound to the name for the class, or null when none is bound
 * yet; the client is attached to the record in either case and holds one
 * reference to it. */
KIV_EXPORT void *globalsymbol_reference(void *client, const char *name, const char *classname) KIV_NOEXCEPT;
/* Gives back a reference: the client is detached; the record goes with its
 * last reference when no object is bound. */
KIV_EXPORT void globalsymbol_dereference(void *client, const char *name, const char *classname) KIV_NOEXCEPT;
/* Binds the object to the name for its class and tells the record's
 * clients "globalsymbol_binding": 0; -1 for the empty name, or when the key
 * is held by a record of another class ("%s: already bound to a %s",
 * object error). */
KIV_EXPORT t_kiv_err globalsymbol_bind(void *x, const char *name) KIV_NOEXCEPT;
/* Unbinds: the clients hear "globalsymbol_unbinding"; the record goes when
 * nobody references it. */
KIV_EXPORT void globalsymbol_unbind(void *x, const char *name) KIV_NOEXCEPT;
/* Makes the record of the name for the object's class notify the message
 * and data to its clients; nothing when there is no record. */
KIV_EXPORT void globalsymbol_notify(void *x, const char *name, struct symbol *msg, void *data) KIV_NOEXCEPT;

KIV_END_C

#endif
