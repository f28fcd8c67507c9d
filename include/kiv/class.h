/*
 * class.h: classes and their message lists.
 *
 * Every object is an instance of a class: a record built at start-up or when
 * a plug-in loads, registered once in a name space ("box" or "nobox") and
 * kept for the whole run. Plug-ins may read and set the flags word, the
 * small-header byte and the obex offset directly, so the record layout is
 * part of the interface.
 */
#ifndef KIV_CLASS_H
#define KIV_CLASS_H

#include <stdarg.h>

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _hashtab;

/* One message-list entry: the message name (in entry 0: the class record
 * itself; null ends the list), the method, and up to 7 argument type codes
 * ending in 0. */
typedef struct messlist {
    struct symbol *m_sym;
    method m_fun;
    char m_type[8];
} t_messlist;

KIV_STATIC_ASSERT(sizeof(t_messlist) == 24, "a message-list entry is three words");
KIV_STATIC_ASSERT(offsetof(t_messlist, m_fun) == 8, "method second");
KIV_STATIC_ASSERT(offsetof(t_messlist, m_type) == 16, "type bytes third");

/* The four-character code 'obex' in the type word of entry 0 marks a
 * message list made by class_new; lists without it come from the older
 * class-building calls. */
#define KIV_MESSLIST_OBEX_MARK 0x6f626578LL

/* The class record. */
typedef struct kivclass {
    struct symbol *c_sym;            /* the class name */
    t_ptr_int c_reserved;            /* 0 */
    method c_freefun;                /* called when an instance is freed */
    long c_size;                     /* bytes of an instance, header included */
    char c_tiny;                     /* instances carry only the first two header words */
    char c_noinlet;                  /* no leftmost inlet of its own */
    struct symbol *c_filename;       /* the class name, or the plug-in's file name */
    t_messlist *c_newmess;           /* {class name, new method, codes} */
    method c_menufun;
    long c_flags;                    /* KIV_CLASS_FLAG_* */
    long c_messcount;                /* entries, counting entry 0, entry 1 and the terminator */
    t_messlist *c_messlist;
    struct _hashtab *c_attributes;   /* attribute objects by name */
    struct _hashtab *c_extra;        /* named class data */
    long c_obexoffset;               /* >0: offset of the obex pointer; 0: on the inlet list; <0: none */
    struct _hashtab *c_methods;      /* message name -> method object, from registration */
    method c_attr_get;               /* cached: null not looked up, (method)-1 absent */
    method c_attr_gettarget;
    method c_attr_getnames;
    struct kivclass *c_superclass;
} t_kivclass;

KIV_STATIC_ASSERT(offsetof(t_kivclass, c_sym) == 0, "class name first");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_freefun) == 16, "free method third");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_size) == 24, "instance size fourth");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_tiny) == 32, "small-header byte");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_noinlet) == 33, "no-inlet byte");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_filename) == 40, "file name");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_flags) == 64, "flags word");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_messlist) == 80, "message list");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_obexoffset) == 104, "obex offset");
KIV_STATIC_ASSERT(offsetof(t_kivclass, c_superclass) == 144, "superclass last");
KIV_STATIC_ASSERT(sizeof(t_kivclass) == 152, "class record is 19 words");

/* Class flag bits. */
enum {
    KIV_CLASS_FLAG_BOX = 0x1,              /* registered in "box" */
    KIV_CLASS_FLAG_NEWDICTIONARY = 0x4,    /* new method gets a creation dictionary */
    KIV_CLASS_FLAG_METHODOBJECTS = 0x8,    /* added methods kept only as method objects */
    KIV_CLASS_FLAG_UI = 0x10,              /* user-interface class */
    KIV_CLASS_FLAG_ALIAS = 0x20,           /* alias or copy of another class */
    KIV_CLASS_FLAG_MULTITOUCH = 0x40,
    KIV_CLASS_FLAG_STDARGS_ALL = 0x80,     /* "stdargs" gets the "@" words too */
    KIV_CLASS_FLAG_DONTZERO = 0x100,       /* instance body not zeroed by allocation */
    KIV_CLASS_FLAG_NOATTRIBUTES = 0x10000, /* no attribute fallback, no attribute names */
    KIV_CLASS_FLAG_PARAMETER = 0x40000,
    KIV_CLASS_FLAG_OBJECTMETHODS = 0x100000, /* some instances carry methods of their own */
    KIV_CLASS_FLAG_OUTLETS_PROXY = 0x400000, /* outlets run the proxy enter/exit steps */
    KIV_CLASS_FLAG_DYNAMICCOLOR = 0x1000000  /* a colour attribute follows the theme */
};

/* ---- Construction ------------------------------------------------------
 *
 * Classes are built and registered on the main thread, at start-up or while
 * a plug-in loads, before any other thread sends to their instances.
 */

/* A new class record, or null. The codes after first_code are the new
 * method's argument codes, passed as ints and read as 16-bit values: at
 * most 6 are read; 0 ends them, and 8, 9 or 14 end them after being stored.
 * The message list holds entry 0 (the class, the 'obex' mark), "classname"
 * and the terminator. When the message-list block cannot be had: "class_new:
 * could not allocate messlist handle", the record is freed, null. The
 * caller registers the class (class_register) or frees it (class_free). */
KIV_EXPORT t_kivclass *class_new(const char *name, method mnew, method mfree, long size,
                                 method mmenu, long first_code, ...) KIV_NOEXCEPT;

/* Adds (or, for a name already added, replaces) a message; codes as ints
 * ending in 0, at most 6: a seventh is still stored, with the bug message
 * "class_addmethod: too many args!", and nothing after it is read. 0, or -2
 * for a null class. */
KIV_EXPORT t_kiv_err class_addmethod(t_kivclass *c, method m, const char *name, ...) KIV_NOEXCEPT;
/* Fills an entry: gensym(name), the method, the codes read as ints from
 * args up to a 0 (the rule of class_addmethod). */
KIV_EXPORT void messlist_init(t_messlist *entry, method m, const char *name, va_list args) KIV_NOEXCEPT;
/* Adds the entry's name, method and type bytes to the class: the message
 * list (unless flag 0x8) and a method object in the "methods" table. 0, or
 * -2 for a null class; 0 also when the method object cannot be made. */
KIV_EXPORT t_kiv_err class_addmethod_internal(t_kivclass *c, method m, struct symbol *name,
                                              const char *types) KIV_NOEXCEPT;
/* class_addmethod with flag 0x8 cleared for the call (set again after when
 * it was set). -2 for a null class. */
KIV_EXPORT t_kiv_err class_replacemethod(t_kivclass *c, method m, const char *name, ...) KIV_NOEXCEPT;
/* Frees a class that was never registered: its message list, attribute and
 * extra tables and the record. 0, or -2 for null. Registered classes,
 * aliases and copies must never be freed. */
KIV_EXPORT t_kiv_err class_free(t_kivclass *c) KIV_NOEXCEPT;

/* ---- Method objects ---------------------------------------------------- */

/* Every message of a class also lives as a method object (class
 * "method_object": the object header, then one embedded entry) in the
 * class's "methods" table. */

/* A method object holding {gensym(name), m, codes up to a 0, at most 7};
 * a blank one (null name and method) when m or name is null. Null when
 * allocation fails. The caller owns it (freeobject). */
KIV_EXPORT struct object *method_object_new(method m, const char *name, ...) KIV_NOEXCEPT;
/* A method object holding a copy of the entry (blank for null). */
KIV_EXPORT struct object *method_object_new_messlist(const t_messlist *entry) KIV_NOEXCEPT;
/* Accessors of the embedded entry; null, or nothing, for a null object. */
KIV_EXPORT struct symbol *method_object_getname(struct object *mo) KIV_NOEXCEPT;
KIV_EXPORT void method_object_setname(struct object *mo, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT t_messlist *method_object_getmesslist(struct object *mo) KIV_NOEXCEPT;
KIV_EXPORT void method_object_setmesslist(struct object *mo, const t_messlist *entry) KIV_NOEXCEPT;
KIV_EXPORT method method_object_getmethod(struct object *mo) KIV_NOEXCEPT;
KIV_EXPORT void method_object_setmethod(struct object *mo, method m) KIV_NOEXCEPT;
/* The class's free method: nothing to release. */
KIV_EXPORT void method_object_free(struct object *mo) KIV_NOEXCEPT;
/* Makes and registers the "method_object" class (nobox); obex_init. */
KIV_EXPORT void method_object_initclass(void) KIV_NOEXCEPT;

/* ---- Registration ------------------------------------------------------
 *
 * Two name spaces hold the classes: "box" (classes that can sit in a
 * patcher box) and "nobox" (all others; a null name space means "nobox").
 * Classes are never removed from them.
 */

/* Registers the class: 0; -2 for a null class; -1 before obex_init made the
 * name-space table; -3 when the name is taken in that name space (the
 * earlier class stays). Registration freezes the attribute and extra tables
 * for lock-free reading and publishes the method table. Main thread. */
KIV_EXPORT t_kiv_err class_register(struct symbol *name_space, t_kivclass *c) KIV_NOEXCEPT;
/* The last steps of registering a box class: the file name and path of a
 * plug-in being loaded, then class_doregister("box"). */
KIV_EXPORT t_kiv_err box_class_register(t_kivclass *c) KIV_NOEXCEPT;
/* Enters the class under its name: 0, or -3 when the name is taken. */
KIV_EXPORT t_kiv_err class_doregister(struct symbol *name_space, t_kivclass *c) KIV_NOEXCEPT;
/* Registers a copy of the record under another name (flag 0x20), in "box"
 * when the class is a box class, else "nobox"; the registration result, -1
 * when the copy cannot be made. The copy shares the class's tables. */
KIV_EXPORT t_kiv_err class_alias(t_kivclass *c, struct symbol *aliasname) KIV_NOEXCEPT;
/* Registers a copy of a registered class under a new name and name space
 * (null: the source's); -1 when the source is not found; else the
 * registration result. */
KIV_EXPORT t_kiv_err class_copy(struct symbol *src_name_space, struct symbol *src_classname,
                                struct symbol *dst_name_space, struct symbol *dst_classname) KIV_NOEXCEPT;

/* ---- Lookup ------------------------------------------------------------ */

/* The class registered under the name (null name space: "nobox"), else
 * (once the plug-in part has started) the one registered under the name
 * less its plug-in suffix (".kvo"; at most 511 characters of the name are
 * looked at), or null. Never loads. A missing name space is made. Any
 * thread once start-up is over. */
KIV_EXPORT t_kivclass *class_getifloaded(struct symbol *name_space, struct symbol *classname) KIV_NOEXCEPT;
/* The class, loading its plug-in when it is not registered yet; null for a
 * null name or when it cannot be found. "patcher", "p" and the object
 * maker's names are never loaded from files in "box" (or a null name
 * space). */
KIV_EXPORT t_kivclass *class_findbyname(struct symbol *name_space, struct symbol *classname) KIV_NOEXCEPT;
/* The name space's table of class name to class, made when absent; null
 * before obex_init or when it cannot be made. */
KIV_EXPORT struct _hashtab *class_namespace_fromsym(struct symbol *name_space) KIV_NOEXCEPT;
/* The class names of a name space (null: "nobox") as hashtab_getkeys gives
 * them (the caller frees an array it did not pass in); 0. */
KIV_EXPORT t_kiv_err class_namespace_getclassnames(struct symbol *name_space, long *kc,
                                                   struct symbol ***kv) KIV_NOEXCEPT;
/* 1 when the hash-table entry's key has the symbol's text ignoring letter
 * case; 0 otherwise or when either is missing. */
KIV_EXPORT long class_symcompare_casefree(void *entry, void *sym) KIV_NOEXCEPT;
/* The name symbol; null for null. */
KIV_EXPORT struct symbol *class_nameget(t_kivclass *c) KIV_NOEXCEPT;
/* The name space the class was registered in; the empty symbol when none. */
KIV_EXPORT struct symbol *class_namespace(t_kivclass *c) KIV_NOEXCEPT;
/* The method for a message ("free": object_free), method_false when absent
 * or the class has no message list. */
KIV_EXPORT method class_method(t_kivclass *c, struct symbol *name) KIV_NOEXCEPT;
/* The entry for a message: the "nonmethod" entry for a null class or one
 * without a message list, the "free" entry for "free", else the entry or
 * null. */
KIV_EXPORT t_messlist *class_mess(t_kivclass *c, struct symbol *name) KIV_NOEXCEPT;
/* The method object from the method table; null before registration or when
 * absent. */
KIV_EXPORT struct object *class_getmethod_object(t_kivclass *c, struct symbol *name) KIV_NOEXCEPT;

/* ---- Per-class data ----------------------------------------------------
 *
 * The extra table holds named class data. Storing needs the main thread and
 * an unregistered class (registration makes the table read-only); reading
 * is lock-free from any thread.
 */

/* The value stored under the key, or null. */
KIV_EXPORT void *class_extra_lookup(t_kivclass *c, struct symbol *key) KIV_NOEXCEPT;
/* Store with entry flags (those of the hash table): -2 for a null argument,
 * -1 when the table cannot be made, else 0. class_extra_store uses 0. */
KIV_EXPORT t_kiv_err class_extra_store(t_kivclass *c, struct symbol *key, struct object *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err class_extra_storeflags(t_kivclass *c, struct symbol *key, struct object *value,
                                            long flags) KIV_NOEXCEPT;
/* Stores item under item_key in the extra table's sub-table table_key (made
 * read-only with the default size when absent): -2 for a null argument, -1
 * when it cannot be made, else 0. */
KIV_EXPORT t_kiv_err class_sticky(t_kivclass *c, struct symbol *table_key,
                                  struct symbol *item_key, struct object *item) KIV_NOEXCEPT;
/* Deletes the item (or, for a null item key or "all", the whole sub-table):
 * the deletion's result; -1 when there is no such table. */
KIV_EXPORT t_kiv_err class_sticky_clear(t_kivclass *c, struct symbol *table_key,
                                        struct symbol *item_key) KIV_NOEXCEPT;
/* Stores the adornment under its class name in "adornments": 0, -2 for a
 * null argument. */
KIV_EXPORT t_kiv_err class_addadornment(t_kivclass *c, struct object *adornment) KIV_NOEXCEPT;
/* The adornment stored under the class name, or null. */
KIV_EXPORT void *class_adornment_get(t_kivclass *c, struct symbol *classname) KIV_NOEXCEPT;
/* "filevolume": -1 for a null class, -2 for path 0, else 0. */
KIV_EXPORT t_kiv_err class_setpath(t_kivclass *c, short path) KIV_NOEXCEPT;
/* The stored path, 0 when none. */
KIV_EXPORT short class_getpath(t_kivclass *c) KIV_NOEXCEPT;
/* Flag tests (0 for a null class) and setters. */
KIV_EXPORT long class_is_box(t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT long class_is_ui(t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT long class_is_multitouch(t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT void class_set_ui(t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT void class_set_multitouch(t_kivclass *c) KIV_NOEXCEPT;
/* The obex offset (0 for a null class) and its setter. */
KIV_EXPORT long class_obexoffset_get(t_kivclass *c) KIV_NOEXCEPT;
KIV_EXPORT void class_obexoffset_set(t_kivclass *c, long offset) KIV_NOEXCEPT;
/* Adds "get" + name (any arguments) for every attribute the user may get;
 * -1 without an attribute table, else 0. */
KIV_EXPORT t_kiv_err class_dumpout_wrap(t_kivclass *c) KIV_NOEXCEPT;
/* Asks the application for the class's reference-page information. */
KIV_EXPORT void class_getclassinfo_private(void *ignored, struct symbol *name, long flags) KIV_NOEXCEPT;

/* Do-nothing methods: method_true gives 1, method_false and nullfn 0. */
KIV_EXPORT void *method_true(void *x, ...) KIV_NOEXCEPT;
KIV_EXPORT void *method_false(void *x, ...) KIV_NOEXCEPT;
KIV_EXPORT void *nullfn(void *x, ...) KIV_NOEXCEPT;

KIV_END_C

#endif
