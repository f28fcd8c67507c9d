/*
 * object.h: objects, their header and their obex.
 *
 * Every instance of a kernel class begins with the object header. The obex
 * is a per-object table of extra data (attributes, registration, the patcher
 * and box the object belongs to, clocks to purge), made when first needed
 * and kept where the object's class says.
 *
 * Objects may be made and freed on the main thread or a scheduler thread.
 */
#ifndef KIV_OBJECT_H
#define KIV_OBJECT_H

#include "kiv/types.h"

KIV_BEGIN_C

struct messlist;
struct inlet;
struct outlet;
struct kivclass;
struct symbol;
struct atom;
struct _hashtab;
struct _hashtab_entry;

/* The magic word of a valid object; freeing an object clears it. */
#define KIV_OBJECT_MAGIC 0x68cebd9bL

/*
 * The object header. o_messlist points at entry 1 of the class's message
 * list, so entry 0, just before it, holds the class. A class with the small
 * header gives its instances only the first two words.
 */
typedef struct object {
    struct messlist *o_messlist;
    t_ptr_int o_magic;
    struct inlet *o_inlet;
    struct outlet *o_outlet;
} t_object;

KIV_STATIC_ASSERT(sizeof(t_object) == 32, "object header is four words");
KIV_STATIC_ASSERT(offsetof(t_object, o_messlist) == 0, "message list first");
KIV_STATIC_ASSERT(offsetof(t_object, o_magic) == 8, "magic word second");
KIV_STATIC_ASSERT(offsetof(t_object, o_inlet) == 16, "first inlet third");
KIV_STATIC_ASSERT(offsetof(t_object, o_outlet) == 24, "first outlet fourth");

/* ---- Allocation and creation ------------------------------------------ */

/* A new instance of the class (header set, body zeroed unless the class has
 * flag 0x100), or null for a null class, size 0 or no memory. A box class
 * learns its patcher and box from the "#P", "#B" and "##fresh_#B##"
 * bindings. The caller owns it (object_free). */
KIV_EXPORT void *object_alloc(struct kivclass *c) KIV_NOEXCEPT;
/* Creates an object by class name with atoms converted to the new method's
 * codes; null when the class or its new method is missing. */
KIV_EXPORT void *object_new_typed(struct symbol *name_space, struct symbol *classname, long ac,
                                  struct atom *av) KIV_NOEXCEPT;
/* The same with creation flags (passed to creation dictionaries). */
KIV_EXPORT void *object_new_typed_flags(struct symbol *name_space, struct symbol *classname,
                                        long ac, struct atom *av, long flags) KIV_NOEXCEPT;
/* Calls the class's new method directly with up to 8 words (no floats). */
KIV_EXPORT void *object_new(struct symbol *name_space, struct symbol *classname, ...) KIV_NOEXCEPT;
#define object_new(...) object_new(__VA_ARGS__, KIV_EIGHT_NULL_WORDS)
KIV_EXPORT void *object_new_imp(struct symbol *name_space, struct symbol *classname, void *p1,
                                void *p2, void *p3, void *p4, void *p5, void *p6, void *p7,
                                void *p8) KIV_NOEXCEPT;
/* Creates through the object maker's entry for the class name (its
 * "anything" entry otherwise); null when there is none. */
KIV_EXPORT void *newinstance(struct symbol *classname, short ac, struct atom *av) KIV_NOEXCEPT;

/* ---- Freeing ------------------------------------------------------------ */

/* -2 for null or an object without a message list; else freeobject, 0. */
KIV_EXPORT t_kiv_err object_free(void *x) KIV_NOEXCEPT;
/* Frees the object: its class's free methods (subclass first), its obex,
 * outlets and inlets, then the block. A retained object only loses one
 * reference. A bad pointer posts "freeobject: %lx: bad object" and changes
 * nothing. */
KIV_EXPORT void freeobject(t_object *x) KIV_NOEXCEPT;

/* ---- Identity and names -------------------------------------------------- */

/* 1 for null or a bad magic word, else 0. */
KIV_EXPORT long object_isnogood(void *x) KIV_NOEXCEPT;
KIV_EXPORT void object_zero(void *x) KIV_NOEXCEPT;
/* The class (null for null). */
KIV_EXPORT struct kivclass *object_class(void *x) KIV_NOEXCEPT;
/* The class name, the empty symbol for null or a classless object. */
KIV_EXPORT struct symbol *object_classname(void *x) KIV_NOEXCEPT;
/* 1 when the class name is the name (the empty symbol stands for no class),
 * 0 for a null name. */
KIV_EXPORT long object_classname_compare(void *x, struct symbol *name) KIV_NOEXCEPT;
/* 1 when the object is a patcher ("jpatcher") / a bpatcher; 0 for null. */
KIV_EXPORT long ispatcher(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT long isbpatcher(t_object *x) KIV_NOEXCEPT;
/* The name space of the object's class, the empty symbol when none. */
KIV_EXPORT struct symbol *object_namespace(t_object *x) KIV_NOEXCEPT;

/* ---- The obex ----------------------------------------------------------- */

/* 0 and the value when found; -1 and null otherwise (also for an object that
 * cannot have an obex). The keys "attributes", "#P", "#B", "time" and "#S"
 * answer from their fast slots (0 even when empty). */
KIV_EXPORT t_kiv_err object_obex_lookup(void *x, struct symbol *key, t_object **value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_obex_lookuplong(void *x, struct symbol *key, t_atom_long *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_obex_lookupsym(void *x, struct symbol *key, struct symbol **value) KIV_NOEXCEPT;
/* Stores with the hash table's entry flags, making the obex when needed;
 * "#P", "#B" and "#S" live only in their slots. The table's result; -1 when
 * the object cannot have an obex. */
KIV_EXPORT t_kiv_err object_obex_store(void *x, struct symbol *key, t_object *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_obex_storeflags(void *x, struct symbol *key, t_object *value,
                                            long flags) KIV_NOEXCEPT;
/* Store plain data (flag 2: never freed). */
KIV_EXPORT t_kiv_err object_obex_storelong(void *x, struct symbol *key, t_atom_long value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_obex_storesym(void *x, struct symbol *key, struct symbol *value) KIV_NOEXCEPT;
/* Removes the key without freeing its value; -1 when there is no obex. */
KIV_EXPORT t_kiv_err object_obex_chuck(void *x, struct symbol *key) KIV_NOEXCEPT;
/* The obex, or null. */
KIV_EXPORT struct _hashtab *object_obex_get(void *x) KIV_NOEXCEPT;
/* Keeps the obex where the class says: -1 for null or an object that cannot
 * have one. */
KIV_EXPORT t_kiv_err object_obex_set(void *x, struct _hashtab *obex) KIV_NOEXCEPT;
/* For objects whose obex rides on the inlet list: keeps the obex in the
 * head record of the inlet list, making an obex container as the head when
 * the object has no inlet (a null obex and no inlet change nothing). A head
 * that already holds an obex refuses another: "object_obex_set_sneaky:
 * already existing outlet object %s for %s" (error) and -1. 0 otherwise;
 * -1 when the container cannot be made. */
KIV_EXPORT t_kiv_err object_obex_set_sneaky(void *x, struct _hashtab *obex) KIV_NOEXCEPT;
/* The obex, made and attached when absent; null when the object cannot have
 * one. */
KIV_EXPORT struct _hashtab *object_obex_enforce(void *x) KIV_NOEXCEPT;
/* Sends the message out of the outlet stored under "dumpout"; the lookup's
 * result when there is none. */
KIV_EXPORT t_kiv_err object_obex_dumpout(void *x, struct symbol *s, long argc, struct atom *argv) KIV_NOEXCEPT;
/* Sets or clears obex flag 0x10 (the object's clocks are purged when it is
 * freed); -1 when the object cannot have an obex. */
KIV_EXPORT t_kiv_err object_obex_needsschedpurge_set(void *x, long on) KIV_NOEXCEPT;
/* Frees the object's obex and clears its obex pointer. */
KIV_EXPORT void object_obex_free_internal(void *x) KIV_NOEXCEPT;
/* Obsolete entry: does nothing. */
KIV_EXPORT void object_obex_free(void *x) KIV_NOEXCEPT;
/* Frees an obex table: "dumpout", "#P" and "#B" are left alone. */
KIV_EXPORT void obex_free(struct _hashtab *obex) KIV_NOEXCEPT;
/* A new obex container holding the owner. */
KIV_EXPORT t_object *obex_container_new(t_object *owner) KIV_NOEXCEPT;
/* Makes an object value's obex (and nested tables) read-only; used on class
 * tables at registration once obex_init has finished. */
KIV_EXPORT void obex_recursive_readonly_cb(struct _hashtab_entry *e, void *arg) KIV_NOEXCEPT;
/* Posts the warning "object_obex_quickref obsolete". */
KIV_EXPORT void object_obex_quickref(void *x) KIV_NOEXCEPT;

/* ---- Cloning ------------------------------------------------------------ */

/* Sends "object_clone"; the new object (owned by the caller) or null. */
KIV_EXPORT t_object *object_clone(t_object *x) KIV_NOEXCEPT;
/* A copy of the instance of the same class with its own obex and clones of
 * its attributes; null when there is no class or no memory. */
KIV_EXPORT t_object *object_clone_generic(t_object *x) KIV_NOEXCEPT;
/* 1 when the class answers "object_clone" with something other than
 * method_false. */
KIV_EXPORT long class_clonable(struct kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT long object_clonable(t_object *x) KIV_NOEXCEPT;

/* ---- Values and references -------------------------------------------- */

/* Sends "getvalueof" (count and atoms in and out); -2 for null pointers. */
KIV_EXPORT t_kiv_err object_getvalueof(void *x, long *ac, struct atom **av) KIV_NOEXCEPT;
/* Sends "setvalueof", then notifies "setvalueof"; -2 for null arguments. */
KIV_EXPORT t_kiv_err object_setvalueof(void *x, long ac, struct atom *av) KIV_NOEXCEPT;
/* The "_ext" messages when the object has them, else the plain ones. */
KIV_EXPORT t_kiv_err object_getvalueof_ext(void *x, long *ac, struct atom **av, void *extra) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_setvalueof_ext(void *x, long ac, struct atom *av, void *extra) KIV_NOEXCEPT;
/* A reference object whose messages are carried out on the object. */
KIV_EXPORT t_object *object_reference_new(t_object *x) KIV_NOEXCEPT;
/* The referenced object. */
KIV_EXPORT void *object_reference_decorator(t_object *ref, struct symbol *s) KIV_NOEXCEPT;
KIV_EXPORT void object_reference_free(t_object *ref) KIV_NOEXCEPT;

/* ---- Patchers and boxes ------------------------------------------------- */

/* The top patcher of the object's patcher (or of the object when it is a
 * patcher), or null. */
KIV_EXPORT t_object *object_top_patcher(t_object *x) KIV_NOEXCEPT;
/* As above, else through the receiver of the object's first connection. */
KIV_EXPORT t_object *object_top_patcher_with_fallback(t_object *x) KIV_NOEXCEPT;
/* The subpatcher at *index (then incremented) through the object's
 * "subpatcher" message; null when none. */
KIV_EXPORT void *object_subpatcher(t_object *x, long *index, void *arg) KIV_NOEXCEPT;
/* Walks every patcher of the program calling fn(patcher, arg); the window
 * class's "iterate" result. */
KIV_EXPORT long patcher_eachdo(method fn, void *arg) KIV_NOEXCEPT;
KIV_EXPORT long patcher_doeachdo(t_object *x, void *walk) KIV_NOEXCEPT;
/* -1 (true) when the object box's object understands the message, else 0. */
KIV_EXPORT long newex_knows(t_object *box, struct symbol *mess) KIV_NOEXCEPT;
/* The "sendbox" message of every box class: sends the message named by the
 * first atom to the object's box. 0, or -1. */
KIV_EXPORT t_kiv_err object_sendbox(t_object *x, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;

/* ---- Other -------------------------------------------------------------- */

/* The default path id. */
KIV_EXPORT short defvolume(void) KIV_NOEXCEPT;
/* The program version number (sign-extended 16-bit), 0x822 at start. */
KIV_EXPORT long kivversion(void) KIV_NOEXCEPT;
KIV_EXPORT void kivversion_set(short version) KIV_NOEXCEPT;

/* Starts the object layer (class name spaces, the free map, the kernel's
 * own classes): 0, also when called again; -1 when a table cannot be made.
 * Main thread, once, during kernel start-up. */
KIV_EXPORT long obex_init(void) KIV_NOEXCEPT;

/* A "symobject" wrapping the symbol (the empty symbol for null); the caller
 * owns it. */
KIV_EXPORT t_object *symobject_new(struct symbol *sym) KIV_NOEXCEPT;
/* 1 when the symobject wraps the symbol, else 0: a list match function. */
KIV_EXPORT long symobject_linklist_match(void *symobject, void *sym) KIV_NOEXCEPT;

/* A "mutex_object" holding a new mutex made with the flags of
 * systhread_mutex_new; null when it cannot be made. Free it with
 * object_free. */
KIV_EXPORT t_object *mutex_object_new(long flags) KIV_NOEXCEPT;
/* The class's free method: destroys and releases the mutex. */
KIV_EXPORT void mutex_object_free(t_object *x) KIV_NOEXCEPT;

KIV_END_C

#endif
