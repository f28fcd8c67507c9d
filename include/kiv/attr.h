/*
 * attr.h: attributes, their filters, class and instance attributes, and the
 * attribute value API.
 *
 * An attribute is a named, typed value of an object, read and written by
 * name. Every attribute is itself a kernel object of one of four classes
 * that answer the same accessor messages and differ in where the value
 * lives:
 *   "attribute"                the value is stored in the attribute itself;
 *   "attribute_threadspecific" one integer per thread;
 *   "attr_offset"              one element at a byte offset in the owner;
 *   "attr_offset_array"        an array at a byte offset in the owner, its
 *                              current count fixed or kept in the owner.
 * Class attributes live in the class's attribute table, instance attributes
 * in the object's obex under "attributes" (an instance attribute hides a
 * class attribute of the same name). Attributes of attributes (label,
 * style, category, default...) are instance attributes of the attribute.
 *
 * Values cross the API as atoms. A getter given a count and an atom pointer
 * that are both set writes into the caller's storage (at most that many
 * atoms); otherwise it allocates a memory block that the caller frees with
 * sysmem_freeptr. Results: 0 success, -1 failure, -2 a null attribute or
 * argument, -4 out of memory.
 *
 * Threads: class attributes are declared on the main thread before the
 * class is registered. Values may be read and written from any thread; a
 * free-standing attribute guards its storage with its own mutex, offset
 * attributes take no lock (group several reads and writes of one object
 * under object_attr_lock).
 */
#ifndef KIV_ATTR_H
#define KIV_ATTR_H

#include <stdarg.h>

#include "kiv/object.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct atom;
struct kivclass;
struct _hashtab;
struct _hashtab_entry;
struct _jrgba;

/* ---- Records ---------------------------------------------------------- */

/* The record every attribute kind begins with. */
typedef struct _attr {
    t_object ob;
    struct symbol *name;      /* the attribute's name */
    struct symbol *type;      /* element type ("long", "float64", "atom", ...) */
    t_atom_long flags;        /* ATTR_FLAGS_* */
    method get;               /* get(owner, attr, long *ac, t_atom **av) */
    method set;               /* set(owner, attr, long ac, t_atom *av) */
    struct object *filterget; /* the get filter (owned), or null */
    struct object *filterset; /* the set filter (owned), or null */
    void *reserved;           /* always null */
} t_attr;

KIV_STATIC_ASSERT(offsetof(t_attr, name) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_attr, flags) == 48, "flags word third");
KIV_STATIC_ASSERT(offsetof(t_attr, filterget) == 72, "get filter");
KIV_STATIC_ASSERT(sizeof(t_attr) == 96, "the common record is 12 words");

/* "attribute": the value lives in the attribute. */
typedef struct _attribute {
    t_attr attr;
    char *data;               /* count elements of the type's width, or null */
    t_atom_long count;
    t_systhread_mutex mutex;  /* plain; guards data and count */
} t_attribute;

/* "attribute_threadspecific": one signed 64-bit value per thread. */
typedef struct _attribute_threadspecific {
    t_attr attr;
    struct object *atoms;     /* an atom array kept with the attribute */
    t_systhread_key key;      /* the per-thread value */
} t_attribute_threadspecific;

/* "attr_offset": one element at owner + offset. */
typedef struct _attr_offset {
    t_attr attr;
    t_atom_long offset;
} t_attr_offset;

/* "attr_offset_array": elements at owner + offset; the current count is the
 * 64-bit integer at owner + offsetcount, or size when offsetcount is 0. */
typedef struct _attr_offset_array {
    t_attr attr;
    t_atom_long offset;
    t_atom_long size;
    t_atom_long offsetcount;
} t_attr_offset_array;

KIV_STATIC_ASSERT(offsetof(t_attribute, data) == 96, "kind fields follow the common record");
KIV_STATIC_ASSERT(offsetof(t_attr_offset, offset) == 96, "offset after the common record");
KIV_STATIC_ASSERT(offsetof(t_attr_offset_array, offsetcount) == 112, "count offset last");

/* Flag bits of t_attr.flags. */
#define KIV_ATTR_FLAG_NOGET 0x1L            /* code may not get */
#define KIV_ATTR_FLAG_NOSET 0x2L            /* code may not set */
#define KIV_ATTR_FLAG_USER_NOGET 0x100L     /* "get" + name does not reach it */
#define KIV_ATTR_FLAG_USER_NOSET 0x200L     /* a message of its name does not reach it */
#define KIV_ATTR_FLAG_GET_TYPE65 0x10000L   /* method type of the get accessor */
#define KIV_ATTR_FLAG_GET_TYPE66 0x20000L
#define KIV_ATTR_FLAG_GET_TYPE67 0x40000L
#define KIV_ATTR_FLAG_GET_TYPE68 0x80000L
#define KIV_ATTR_FLAG_SET_TYPE65 0x1000000L /* method type of the set accessor */
#define KIV_ATTR_FLAG_SET_TYPE66 0x2000000L
#define KIV_ATTR_FLAG_SET_TYPE67 0x4000000L
#define KIV_ATTR_FLAG_SET_TYPE68 0x8000000L
#define KIV_ATTR_FLAG_NODICTIONARY 0x10000000L /* not settable from attribute dictionaries */
#define KIV_ATTR_FLAG_MODIFIED 0x20000000L  /* set since the last object_attr_cleanall */

/* The callback of a procedure filter: proc(owner, attr, ac, av). */
typedef t_kiv_err (*attr_filter_procfn)(void *owner, t_object *attr, long ac, struct atom *av);

/* ---- Set-up -------------------------------------------------------------- */

/* Makes and registers (nobox) "attribute", "attribute_threadspecific",
 * "attr_offset", "attr_offset_array", "attr_filter_clip" and
 * "attr_filter_proc". 0. Kernel start-up, main thread, once. */
KIV_EXPORT t_kiv_err attr_init(void) KIV_NOEXCEPT;
/* Adds the common attribute messages (all direct call only). 0. */
KIV_EXPORT t_kiv_err attr_setup_class(struct kivclass *c) KIV_NOEXCEPT;

/* ---- Common messages of every attribute ------------------------------------
 * Each takes the attribute first. */

/* The name / type; the empty symbol for a null attribute. */
KIV_EXPORT struct symbol *attr_getname(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *attr_gettype(t_object *attr) KIV_NOEXCEPT;
/* The accessor for "get", "set" (the filter wrappers when the attribute has
 * that filter), "get_ext" or "set_ext"; null when none. */
KIV_EXPORT method attr_getmethod(t_object *attr, struct symbol *which) KIV_NOEXCEPT;
/* The method type of the "get" or "set" accessor: 65 to 68 from the flags,
 * else 8. */
KIV_EXPORT long attr_getmethodtype(t_object *attr, struct symbol *which) KIV_NOEXCEPT;
/* Calls a get accessor (one attr_getmethod gave, or one saved from it, such
 * as a style attribute's own getter) on owner for attr, as the kernel calls
 * getters: the result is the accessor's. -1 for a null accessor. */
KIV_EXPORT t_kiv_err attr_call_getter(method get, void *owner, t_object *attr, long *ac,
                                      struct atom **av) KIV_NOEXCEPT;
/* 1 unless the flag bit forbids it; 0 for a null attribute. */
KIV_EXPORT long attr_canget(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT long attr_canset(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT long attr_usercanget(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT long attr_usercanset(t_object *attr) KIV_NOEXCEPT;
/* The value as display text: into the caller's buffer (text and size set),
 * else a new block the caller frees. At most maxatoms atoms and maxchars
 * characters when above 0; a shortened text ends in " ...". -1 for a null
 * attribute, owner or pointer, else 0. */
KIV_EXPORT t_kiv_err attr_gettext(t_object *attr, void *owner, long *textsize, char **text,
                                  long maxatoms, long maxchars, long flags) KIV_NOEXCEPT;
/* Sets the name (null: the empty symbol) / the type (null or empty: "atom").
 * 0, -2 for a null attribute. */
KIV_EXPORT t_kiv_err attr_setname(t_object *attr, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_settype(t_object *attr, struct symbol *type) KIV_NOEXCEPT;
/* Installs an accessor ("get", "set": null selects the kind's default;
 * "get_ext", "set_ext": kept in the attribute's obex). 0. */
KIV_EXPORT t_kiv_err attr_setmethod(t_object *attr, struct symbol *which, method m) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_setflags(t_object *attr, long flags) KIV_NOEXCEPT;
/* The flags; 0 for a null attribute. */
KIV_EXPORT long attr_getflags(t_object *attr) KIV_NOEXCEPT;
/* The value's argument format: dollar atoms "$1" to "$n", n between 1 and 9.
 * 0, -2 for a null attribute or pointer, -4 without memory. */
KIV_EXPORT t_kiv_err attr_getformat(t_object *attr, void *owner, long *ac, struct atom **av) KIV_NOEXCEPT;

/* ---- Constructors --------------------------------------------------------
 * Names are C texts; a null get or set selects the kind's default; null
 * when the object cannot be made. The caller owns the attribute until it
 * adds it to a class or object. */

/* A free-standing attribute of one zeroed element ("attribute: unknown type
 * '%s'" for an unknown type, which has no storage). */
KIV_EXPORT t_object *attribute_new(const char *name, struct symbol *type, long flags, method get,
                                   method set) KIV_NOEXCEPT;
/* The same with an initial value (one empty symbol for a "symbol" attribute
 * without atoms), set through the attribute's set filter. */
KIV_EXPORT t_object *attribute_new_atoms(const char *name, struct symbol *type, long flags, long ac,
                                         struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_new_parse(const char *name, struct symbol *type, long flags,
                                         const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_new_binbuf(const char *name, struct symbol *type, long flags,
                                          void *binbuf) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_new_attrval(const char *name, struct symbol *type, long flags,
                                           struct symbol *attrname, void *obj) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_new_objval(const char *name, struct symbol *type, long flags, void *obj) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_new_format(const char *name, struct symbol *type, long flags,
                                          const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_new_format_valist(const char *name, struct symbol *type, long flags,
                                                 const char *fmt, va_list args) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_threadspecific_new(const char *name, struct symbol *type, long flags,
                                                  method get, method set) KIV_NOEXCEPT;
KIV_EXPORT t_object *attr_offset_new(const char *name, struct symbol *type, long flags, method get,
                                     method set, long offset) KIV_NOEXCEPT;
/* Note the order: size before flags, offsetcount before offset. */
KIV_EXPORT t_object *attr_offset_array_new(const char *name, struct symbol *type, long size, long flags,
                                           method get, method set, long offsetcount, long offset) KIV_NOEXCEPT;

/* ---- Kind messages ---------------------------------------------------------- */

KIV_EXPORT long attribute_getsize(t_object *attr) KIV_NOEXCEPT;
/* Resizes the storage to n elements, keeping the leading ones and zeroing
 * new ones; 0, -2 for a null attribute, -4 without memory. */
KIV_EXPORT t_kiv_err attribute_setsize(t_object *attr, long n) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_clone(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attribute_get_default(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attribute_set_default(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT long attribute_threadspecific_getsize(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attribute_threadspecific_setsize(t_object *attr, long n) KIV_NOEXCEPT;
KIV_EXPORT t_object *attribute_threadspecific_clone(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attribute_threadspecific_get_default(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attribute_threadspecific_set_default(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT long attr_offset_getsize(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_offset_offset(t_object *attr, long offset) KIV_NOEXCEPT;
KIV_EXPORT long attr_offset_getoffset(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_object *attr_offset_clone(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attr_offset_get_default(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attr_offset_set_default(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_offset_array_offsetcount(t_object *attr, long offsetcount) KIV_NOEXCEPT;
KIV_EXPORT long attr_offset_array_getoffsetcount(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_offset_array_size(t_object *attr, long size) KIV_NOEXCEPT;
KIV_EXPORT long attr_offset_array_getsize(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_object *attr_offset_array_clone(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attr_offset_array_get_default(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT method attr_offset_array_set_default(t_object *attr) KIV_NOEXCEPT;

/* Free methods (reached through object_free). */
KIV_EXPORT void attribute_free(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT void attribute_threadspecific_free(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT void attr_offset_free(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT void attr_offset_array_free(t_object *attr) KIV_NOEXCEPT;

/* Default accessors: get(owner, attr, long *ac, t_atom **av) and
 * set(owner, attr, long ac, t_atom *av). */
KIV_EXPORT t_kiv_err attribute_method_get(void *owner, t_object *attr, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attribute_method_set(void *owner, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attribute_threadspecific_method_get(void *owner, t_object *attr, long *ac,
                                                         struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attribute_threadspecific_method_set(void *owner, t_object *attr, long ac,
                                                         struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_offset_get(void *owner, t_object *attr, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_offset_set(void *owner, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_offset_array_get(void *owner, t_object *attr, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_offset_array_set(void *owner, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;

/* For records built by hand: fills the common fields (filters and reserved
 * cleared); frees both filters; gives the clone copies of the filters and
 * of the "get_ext" and "set_ext" entries. */
KIV_EXPORT void attr_object_setup(t_object *attr, const char *name, struct symbol *type, long flags,
                                  method get, method set) KIV_NOEXCEPT;
KIV_EXPORT void attr_object_delete(t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT void attr_object_clone(t_object *attr, t_object *clone) KIV_NOEXCEPT;

/* ---- Filters ------------------------------------------------------------------
 * A filter answers "filter" (ignored symbol, ac, av, owner, attr) and edits
 * the atoms in place. */

/* Installs the get filter (the previous one is not freed) / the set filter
 * (the previous one is freed). -2 for a null attribute; -1, nothing changed,
 * when the filter does not answer "filter"; else 0. */
KIV_EXPORT t_kiv_err attr_filterget(t_object *attr, t_object *filter) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_filterset(t_object *attr, t_object *filter) KIV_NOEXCEPT;
KIV_EXPORT t_object *attr_get_filterset(t_object *attr) KIV_NOEXCEPT;
/* The "get" and "set" messages: the accessor with the filter. Always 0. */
KIV_EXPORT t_kiv_err attr_getter(t_object *attr, void *owner, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_setter(t_object *attr, void *owner, long ac, struct atom *av) KIV_NOEXCEPT;
/* The accessors handed out for a filtered attribute; -2 when the attribute
 * is null or has no such filter. At most 256 atoms reach a set filter. */
KIV_EXPORT t_kiv_err attr_filterget_wrap(void *owner, t_object *attr, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_filterset_wrap(void *owner, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_filterset_wrap_method(void *owner, t_object *attr, long ac, struct atom *av,
                                                method m) KIV_NOEXCEPT;

/* "attr_filter_clip": scale (when usescale), then clip to min and max. */
KIV_EXPORT t_object *attr_filter_clip_new(void) KIV_NOEXCEPT;
KIV_EXPORT void attr_filter_clip_free(t_object *filter) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_filter_clip_filter(t_object *filter, void *ignored, long ac, struct atom *av) KIV_NOEXCEPT;
/* "attr_filter_proc": calls proc(owner, attr, ac, av). */
KIV_EXPORT t_object *attr_filter_proc_new(method proc) KIV_NOEXCEPT;
KIV_EXPORT void attr_filter_proc_free(t_object *filter) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_filter_proc_filter(t_object *filter, void *ignored, long ac, struct atom *av,
                                             void *owner, t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_filter_proc_setproc(t_object *filter, method proc) KIV_NOEXCEPT;
KIV_EXPORT method attr_filter_proc_getproc(t_object *filter) KIV_NOEXCEPT;

/* Build and install filters: 0; -1 for a null attribute, an unregistered
 * filter class or a filter that cannot be made. */
KIV_EXPORT t_kiv_err attr_addfilterset_clip(t_object *attr, double min, double max, long usemin,
                                            long usemax) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_addfilterget_clip(t_object *attr, double min, double max, long usemin,
                                            long usemax) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_addfilterset_clip_scale(t_object *attr, double scale, double min, double max,
                                                  long usemin, long usemax) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_addfilterget_clip_scale(t_object *attr, double scale, double min, double max,
                                                  long usemin, long usemax) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_addfilter_clip(t_object *attr, double min, double max, long usemin,
                                         long usemax) KIV_NOEXCEPT;
/* The set filter of attr_addfilterset_clip_scale and a get filter dividing
 * by the scale again. */
KIV_EXPORT t_kiv_err attr_addfilter_clip_scale(t_object *attr, double scale, double min, double max,
                                               long usemin, long usemax) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_addfilterset_proc(t_object *attr, method proc) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err attr_addfilterget_proc(t_object *attr, method proc) KIV_NOEXCEPT;

/* A set accessor handing the value to the method object held by the
 * attribute's attribute "typedfun" ("attr_typedfun_set: no method object"
 * when there is none). 0, -2 for a null attribute. */
KIV_EXPORT t_kiv_err attr_typedfun_set(void *owner, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;

/* ---- Class attributes -------------------------------------------------------- */

/* Stores the attribute under its name (replacing and freeing one of the same
 * name). 0; -2 for a null class or attribute or a nameless attribute; -1
 * when it cannot be stored (no memory), the attribute staying the caller's. */
KIV_EXPORT t_kiv_err class_addattr(struct kivclass *c, t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_addattr_atoms(struct kivclass *c, const char *name, struct symbol *type,
                                         long flags, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_addattr_parse(struct kivclass *c, const char *name, struct symbol *type,
                                         long flags, const char *text) KIV_NOEXCEPT;
/* Values forwarded as eight words: no floating-point values. */
KIV_EXPORT t_kiv_err class_addattr_format(struct kivclass *c, const char *name, struct symbol *type,
                                          long flags, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT t_object *class_attr_get(struct kivclass *c, struct symbol *name) KIV_NOEXCEPT;
/* The names as a new array (the caller frees it); nothing for a class with
 * flag 0x10000. 0. */
KIV_EXPORT t_kiv_err class_attr_getnames(struct kivclass *c, long *count, struct symbol ***names) KIV_NOEXCEPT;
/* The accessor of a class attribute for a message (name: set; "get" + name:
 * get, *get set to 1), or null. */
KIV_EXPORT method class_attr_method(struct kivclass *c, struct symbol *methodname, t_object **attr,
                                    long *get) KIV_NOEXCEPT;

/* Attributes of class attributes: -1 when the class has no such attribute. */
KIV_EXPORT t_kiv_err class_attr_addattr(struct kivclass *c, struct symbol *attrname, t_object *attrattr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_attr_addattr_atoms(struct kivclass *c, const char *attrname,
                                              const char *attrattrname, struct symbol *type, long flags,
                                              long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_attr_addattr_parse(struct kivclass *c, const char *attrname,
                                              const char *attrattrname, struct symbol *type, long flags,
                                              const char *text) KIV_NOEXCEPT;
/* Values passed on as an argument list (floating-point values carried). */
KIV_EXPORT t_kiv_err class_attr_addattr_format(struct kivclass *c, const char *attrname,
                                               const char *attrattrname, struct symbol *type, long flags,
                                               const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT t_object *class_attr_attr_get(struct kivclass *c, struct symbol *attrname,
                                         struct symbol *attrattrname) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_attr_attr_setvalueof(struct kivclass *c, struct symbol *attrname,
                                                struct symbol *attrattrname, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_attr_attr_getvalueof(struct kivclass *c, struct symbol *attrname,
                                                struct symbol *attrattrname, long *ac, struct atom **av) KIV_NOEXCEPT;

/* ---- Instance attributes -------------------------------------------------------- */

/* Stores the attribute in the object's own table (replacing and freeing one
 * of the same name) and notifies "attr_added". 0; -2 for a null object or
 * attribute or a nameless attribute; -1 when the table cannot be made. */
KIV_EXPORT t_kiv_err object_addattr(void *x, t_object *attr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_addattr_atoms(void *x, const char *name, struct symbol *type, long flags,
                                          long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_addattr_parse(void *x, const char *name, struct symbol *type, long flags,
                                          const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_addattr_format(void *x, const char *name, struct symbol *type, long flags,
                                           const char *fmt, ...) KIV_NOEXCEPT;
/* Notifies "attr_deleted", removes and frees the instance attribute. 0 also
 * when there is none; -2 for null arguments; -1 for an invalid object or
 * one without an obex or an instance table. */
KIV_EXPORT t_kiv_err object_deleteattr(void *x, struct symbol *name) KIV_NOEXCEPT;
/* Removes it without freeing or notifying (the caller owns it). */
KIV_EXPORT t_kiv_err object_chuckattr(void *x, struct symbol *name) KIV_NOEXCEPT;
/* Adds clones of every attribute of the table as instance attributes. 0. */
KIV_EXPORT t_kiv_err object_attrhash_apply(void *x, struct _hashtab *attrs) KIV_NOEXCEPT;
KIV_EXPORT void object_attrhash_apply_cb(struct _hashtab_entry *e, void *x) KIV_NOEXCEPT;
/* Makes the attribute an instance attribute of the object (a clone of the
 * class attribute). 0, or -1 after "object_attr_enforcelocal: could not
 * enforce %s in %s". */
KIV_EXPORT t_kiv_err object_attr_enforcelocal(void *x, struct symbol *name) KIV_NOEXCEPT;

/* Attributes of an object's attributes (made local first when added). */
KIV_EXPORT t_kiv_err object_attr_addattr(void *x, struct symbol *attrname, t_object *attrattr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_addattr_atoms(void *x, const char *attrname, const char *attrattrname,
                                               struct symbol *type, long flags, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_addattr_parse(void *x, const char *attrname, const char *attrattrname,
                                               struct symbol *type, long flags, const char *text) KIV_NOEXCEPT;
/* Values forwarded as eight words: no floating-point values. */
KIV_EXPORT t_kiv_err object_attr_addattr_format(void *x, const char *attrname, const char *attrattrname,
                                                struct symbol *type, long flags, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT t_object *object_attr_attr_get(void *x, struct symbol *attrname, struct symbol *attrattrname) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_attr_setvalueof(void *x, struct symbol *attrname,
                                                 struct symbol *attrattrname, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_attr_getvalueof(void *x, struct symbol *attrname,
                                                 struct symbol *attrattrname, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_atom_long object_attr_attr_getlong(void *x, struct symbol *attrname,
                                                struct symbol *attrattrname) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *object_attr_attr_getsym(void *x, struct symbol *attrname,
                                                  struct symbol *attrattrname) KIV_NOEXCEPT;

/* ---- Finding attributes ------------------------------------------------------------ */

/* The instance attribute, else the class attribute, else the class's
 * "attr_get" answer; null when none. */
KIV_EXPORT t_object *object_attr_get(void *x, struct symbol *name) KIV_NOEXCEPT;
/* The accessor for a message named after an attribute (class attributes
 * first), or null. */
KIV_EXPORT method object_attr_method(void *x, struct symbol *methodname, t_object **attr, long *get) KIV_NOEXCEPT;
/* The names of all attributes (class first, then instance-only) as a new
 * array the caller frees. 0. */
KIV_EXPORT t_kiv_err object_attr_getnames(void *x, long *count, struct symbol ***names) KIV_NOEXCEPT;
/* The object holding the attribute's value (the class's "attr_gettarget"
 * answer), else the object itself. */
KIV_EXPORT t_object *object_attr_gettarget(void *x, struct symbol *name) KIV_NOEXCEPT;
/* The attribute's answer; 0 when the object has no such attribute. */
KIV_EXPORT long object_attr_usercanget(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_usercanset(void *x, struct symbol *name) KIV_NOEXCEPT;

/* ---- Per-object attribute state ------------------------------------------------ */

/* The object's recursive attribute lock, made on first use. The mutex's
 * result; unlock gives -1 for an object never locked. Any thread. */
KIV_EXPORT t_kiv_err object_attr_lock(void *x) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_unlock(void *x) KIV_NOEXCEPT;
/* 1 when disabled, else 0. */
KIV_EXPORT long object_attr_getdisabled(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_disabled(void *x, struct symbol *name) KIV_NOEXCEPT;
/* -1 when the object has no such attribute, else 0. */
KIV_EXPORT t_kiv_err object_attr_setdisabled(void *x, struct symbol *name, long flag) KIV_NOEXCEPT;
/* Freezes at the current value (flag non-zero) or thaws. 0; -1 when the
 * object has no such attribute or it was never frozen and flag is 0. */
KIV_EXPORT t_kiv_err object_attr_freeze(void *x, struct symbol *name, long flag) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_frozen(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_getenumenabled(void *x, struct symbol *name, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setenumenabled(void *x, struct symbol *name, long ac, struct atom *av) KIV_NOEXCEPT;
/* Accessors of attributes kept only so that old patches load. 0. */
KIV_EXPORT t_kiv_err object_attr_obsolete_getter(void *x, t_object *attr, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_obsolete_setter(void *x, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;

/* Predicates; 0 when the object has no such attribute. */
KIV_EXPORT long object_attr_inspectable(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_unique(void *x, struct symbol *name) KIV_NOEXCEPT;
/* 2 float types, 1 "char"/"long"/"atom_long", 0 otherwise or an array. */
KIV_EXPORT long object_attr_numeric(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_instanceattr(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_jboxattr(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_hasdefault(void *x, struct symbol *name) KIV_NOEXCEPT;
/* For the first object of an object list. */
KIV_EXPORT long objectlist_attr_isparam(t_object *objectlist, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long objectlist_params_purgeable(t_object *objectlist, struct symbol *name) KIV_NOEXCEPT;

/* ---- Values --------------------------------------------------------------------- */

/* 0; -1 for a null object, no such attribute or no accessor; else the
 * accessor's result. The _ext forms prefer "get_ext" / "set_ext". A set
 * marks the attribute modified and notifies "attr_modified" (not the
 * "set_ext" path). */
KIV_EXPORT t_kiv_err object_attr_getvalueof(void *x, struct symbol *name, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_getvalueof_ext(void *x, struct symbol *name, long *ac, struct atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setvalueof(void *x, struct symbol *name, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setvalueof_ext(void *x, struct symbol *name, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_getvalueof_imp(void *x, struct symbol *name, long *ac, struct atom **av,
                                                long extended) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setvalueof_imp(void *x, struct symbol *name, long ac, struct atom *av,
                                                long extended) KIV_NOEXCEPT;

/* The first atom converted; 0, 0.0 or null on any failure. No allocation. */
KIV_EXPORT t_atom_long object_attr_getlong(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_atom_float object_attr_getfloat(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *object_attr_getsym(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT char object_attr_getchar(void *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_object *object_attr_getobj(void *x, struct symbol *name) KIV_NOEXCEPT;
/* One atom; -1 for a null object or name, else object_attr_setvalueof's. */
KIV_EXPORT t_kiv_err object_attr_setlong(void *x, struct symbol *name, t_atom_long value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setfloat(void *x, struct symbol *name, t_atom_float value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setsym(void *x, struct symbol *name, struct symbol *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setobj(void *x, struct symbol *name, void *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setchar(void *x, struct symbol *name, char value) KIV_NOEXCEPT;

/* Array getters fill at most max elements and give the value's atom count
 * (0 on failure). Array setters set at most 256 elements; -1 for null
 * arguments. */
KIV_EXPORT long object_attr_getlong_array(void *x, struct symbol *name, long max, t_atom_long *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setlong_array(void *x, struct symbol *name, long count,
                                               const t_atom_long *vals) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_getchar_array(void *x, struct symbol *name, long max, unsigned char *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setchar_array(void *x, struct symbol *name, long count,
                                               const unsigned char *vals) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_getfloat_array(void *x, struct symbol *name, long max, float *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setfloat_array(void *x, struct symbol *name, long count,
                                                const float *vals) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_getdouble_array(void *x, struct symbol *name, long max, double *vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setdouble_array(void *x, struct symbol *name, long count,
                                                 const double *vals) KIV_NOEXCEPT;
KIV_EXPORT long object_attr_getsym_array(void *x, struct symbol *name, long max, struct symbol **vals) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setsym_array(void *x, struct symbol *name, long count,
                                              struct symbol *const *vals) KIV_NOEXCEPT;
/* The four doubles (red, green, blue, alpha) of a colour. */
KIV_EXPORT t_kiv_err object_attr_setjrgba(void *x, struct symbol *name, const struct _jrgba *color) KIV_NOEXCEPT;

/* Sets the value from text, a message buffer, another object's attribute,
 * another object's "getvalueof", or a format (floats carried). */
KIV_EXPORT t_kiv_err object_attr_setparse(void *x, struct symbol *name, const char *text) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setbinbuf(void *x, struct symbol *name, void *binbuf) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setattrval(void *x, struct symbol *name, struct symbol *srcname,
                                            void *src) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setobjval(void *x, struct symbol *name, void *src) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setformat(void *x, struct symbol *name, const char *fmt, ...) KIV_NOEXCEPT;

/* The frozen value when frozen; else -1 (frozenonly) or the value. */
KIV_EXPORT t_kiv_err object_attr_getvalueof_frozen(void *x, struct symbol *name, long frozenonly,
                                                   long *ac, struct atom **av) KIV_NOEXCEPT;
/* The value as display text (a new block the caller frees, or a shared
 * empty text of size 0 that is never freed). 0. */
KIV_EXPORT t_kiv_err object_attr_gettext(void *x, struct symbol *name, long *textsize, char **text) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_gettext_frozen(void *x, struct symbol *name, long frozen, long *textsize,
                                                char **text) KIV_NOEXCEPT;

/* "get" + name: sends the name and value to the object's "dumpout". */
KIV_EXPORT void object_attr_getdump(void *x, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;
/* The method classes answer "get" + name with; -1 for a message that is
 * not "get" + a name or a failed get, else 0. */
KIV_EXPORT t_kiv_err object_attr_dumpout(void *x, struct symbol *s, long ac, struct atom *av) KIV_NOEXCEPT;

/* Marks modified and notifies "attr_modified"; -1 when there is no such
 * attribute, else object_notify's result. */
KIV_EXPORT t_kiv_err object_attr_touch(void *x, struct symbol *name) KIV_NOEXCEPT;
/* Touches every attribute named in the text. Always -1. */
KIV_EXPORT t_kiv_err object_attr_touch_parse(void *x, const char *text) KIV_NOEXCEPT;
/* 1 when modified and different from its transform default, else 0. */
KIV_EXPORT long object_attr_getdirty(void *x, struct symbol *name) KIV_NOEXCEPT;
/* Clears the modified flag of every attribute. 0. */
KIV_EXPORT t_kiv_err object_attr_cleanall(void *x) KIV_NOEXCEPT;

KIV_END_C

#endif
