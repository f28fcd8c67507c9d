/*
 * hashtab.h: the kernel's table from symbol keys to untyped values.
 *
 * A table is a kernel object (nobox class "hashtab"). Keys are interned
 * symbols hashed by address: slot = (key address) mod slot count, a null
 * key in slot 0. The slot count is fixed when the table is made and is
 * always odd (0 or less: 59; an even count is raised by one). Every slot is
 * a linked list (kiv/linklist.h) of entry objects (nobox class
 * "hashtab_entry"), made on the slot's first store, so slots get the list's
 * locking and safe walks. There is no rehashing.
 *
 * Release flags (the table's word and each entry's word; the same bits):
 *   0x1, 0x2  keep: the value is never released (0x2: plain data such as
 *             numbers and symbols);
 *   0x4       the value is a memory block (sysmem_freeptr);
 *   none      the value is freed with freeobject when it carries the
 *             object magic;
 *   0x100     silent: no notifications for the table (table word) or for
 *             the entry (entry word).
 * The store-call flags HASHTAB_STORE_* are understood by
 * hashtab_storeflags only and are not kept in the entry.
 *
 * Changes are announced to the table's dependants: "hashtab_entry_new"
 * with the key after a store, "hashtab_entry_free" with the key before a
 * delete or chuck of a key, "hashtab_free" when the table is cleared or
 * freed.
 *
 * Results are 0 for success and -1 for failure unless said otherwise;
 * absent keys post nothing.
 *
 * Threads: the table has no lock of its own; each slot list has its plain
 * mutex (none when the table is read-only), which serialises single
 * operations on one slot. Find-then-replace and count-then-copy are not
 * atomic across threads: tables that several threads change are guarded
 * by their owners. Walks release each slot's lock around every callback,
 * so callbacks may store into and delete from the table they walk.
 */
#ifndef KIV_HASHTAB_H
#define KIV_HASHTAB_H

#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

enum {
    HASHTAB_FLAG_KEEP = 0x1,
    HASHTAB_FLAG_DATA = 0x2,
    HASHTAB_FLAG_MEMORY = 0x4,
    HASHTAB_FLAG_SILENT = 0x100
};

/* Store-call flags of hashtab_storeflags. */
#define HASHTAB_STORE_DUPLICATE 0x20000000L  /* always add a new entry */
#define HASHTAB_STORE_NOREPLACE 0x40000000L  /* refuse when the key is present */

#define HASHTAB_DEFAULT_SLOTS 59

struct _hashtab;

/* One entry. */
typedef struct _hashtab_entry {
    t_object ob;
    struct symbol *key;             /* may be null */
    void *value;
    t_ptr_int flags;                /* the entry's release and notification flags */
    struct _hashtab *owner;         /* the table holding it; null when never stored */
} t_hashtab_entry;

KIV_STATIC_ASSERT(offsetof(t_hashtab_entry, key) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_hashtab_entry, owner) == 56, "owner last");

/* The table. */
typedef struct _hashtab {
    t_object ob;
    t_atom_long slotcount;          /* odd; fixed for the table's life */
    t_linklist **slots;             /* slotcount lists; a slot is null until used */
    t_ptr_int readonly;             /* passed on to every slot list */
    t_ptr_int flags;                /* release and notification flags */
    void *extension;                /* one word for the table's owner (null when made) */
} t_hashtab;

KIV_STATIC_ASSERT(offsetof(t_hashtab, slotcount) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_hashtab, flags) == 56, "flags word");

/* The two words that hashtab_cmpfn reads: the caller's match function and
 * its argument. */
typedef struct _hashtab_cmpdata {
    t_cmpfn match;
    void *arg;
} t_hashtab_cmpdata;

/* ---- Tables ------------------------------------------------------------- */

/* A new empty table (slot count rule above), flags 0, not read-only; null
 * when the object or its slot array cannot be allocated. */
KIV_EXPORT t_hashtab *hashtab_new(long slotcount) KIV_NOEXCEPT;
/* The class's free method (reached through freeobject): frees every slot
 * list (and so the entries and their values as the flags say), the slot
 * array, and announces "hashtab_free". */
KIV_EXPORT void hashtab_free(t_hashtab *x) KIV_NOEXCEPT;
/* Frees every slot list and sets every slot to null, announcing
 * "hashtab_free"; gives -1 in every case. */
KIV_EXPORT t_kiv_err hashtab_clear(t_hashtab *x) KIV_NOEXCEPT;
/* Frees the table without releasing any value; gives -1. */
KIV_EXPORT t_kiv_err hashtab_chuck(t_hashtab *x) KIV_NOEXCEPT;
/* The number of entries; 0 for null. */
KIV_EXPORT t_atom_long hashtab_getsize(t_hashtab *x) KIV_NOEXCEPT;
/* Sets the read-only flag of the table and of every existing slot list. */
KIV_EXPORT t_kiv_err hashtab_readonly(t_hashtab *x, long readonly) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err hashtab_flags(t_hashtab *x, long flags) KIV_NOEXCEPT;
KIV_EXPORT t_atom_long hashtab_getflags(t_hashtab *x) KIV_NOEXCEPT;
/* Posts the table's slot statistics to the console. */
KIV_EXPORT t_kiv_err hashtab_print(t_hashtab *x) KIV_NOEXCEPT;

/* ---- Storing -------------------------------------------------------------- */

/* Stores the value under the key with the entry flags. An existing entry's
 * old value is released (unless the table's or the old entry's flags keep
 * it) and replaced, and the entry takes the new flags. With
 * HASHTAB_STORE_DUPLICATE a new entry is always added (lookups find the
 * earlier one); with HASHTAB_STORE_NOREPLACE a present key is refused: -1
 * and "hashtab_storeflags: collison (%s)" in the system log. A slot list
 * that cannot be made gives 0 and stores nothing. -1 for a null table. */
KIV_EXPORT t_kiv_err hashtab_storeflags(t_hashtab *x, struct symbol *key, void *val, long flags) KIV_NOEXCEPT;
/* Flags 0. */
KIV_EXPORT t_kiv_err hashtab_store(t_hashtab *x, struct symbol *key, void *val) KIV_NOEXCEPT;
/* Flags 0x2: the value is data and never released. */
KIV_EXPORT t_kiv_err hashtab_storelong(t_hashtab *x, struct symbol *key, t_atom_long val) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err hashtab_storesym(t_hashtab *x, struct symbol *key, struct symbol *val) KIV_NOEXCEPT;
/* As hashtab_store, but an existing entry's value is replaced without
 * being released and its flags are kept. */
KIV_EXPORT t_kiv_err hashtab_store_safe(t_hashtab *x, struct symbol *key, void *val) KIV_NOEXCEPT;

/* ---- Looking up ------------------------------------------------------------ */

/* Clears *val, then stores the value; -1 when absent or val is null. */
KIV_EXPORT t_kiv_err hashtab_lookup(t_hashtab *x, struct symbol *key, void **val) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err hashtab_lookuplong(t_hashtab *x, struct symbol *key, t_atom_long *val) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err hashtab_lookupsym(t_hashtab *x, struct symbol *key, struct symbol **val) KIV_NOEXCEPT;
/* Value and entry flags; -1 when either place is null or the key absent. */
KIV_EXPORT t_kiv_err hashtab_lookupflags(t_hashtab *x, struct symbol *key, void **val, t_ptr_uint *flags) KIV_NOEXCEPT;
/* The entry itself; -1 (and null) when absent or e is null. */
KIV_EXPORT t_kiv_err hashtab_lookupentry(t_hashtab *x, struct symbol *key, t_hashtab_entry **e) KIV_NOEXCEPT;
/* Sets the entry's flags (with 0x1 or 0x2 also on its slot element, so
 * removing the key releases neither the value nor the entry). -1 when
 * absent. */
KIV_EXPORT t_kiv_err hashtab_keyflags(t_hashtab *x, struct symbol *key, t_ptr_uint flags) KIV_NOEXCEPT;
/* The entry's flags; 0 when absent. */
KIV_EXPORT t_ptr_uint hashtab_getkeyflags(t_hashtab *x, struct symbol *key) KIV_NOEXCEPT;
/* The first value (slot order, then insertion order) with match(value,
 * arg) non-zero stored in *val; -1 when none or val is null. */
KIV_EXPORT t_kiv_err hashtab_findfirst(t_hashtab *x, void **val, t_cmpfn match, void *arg) KIV_NOEXCEPT;
/* The keys, in slot order and within a slot in insertion order. With *kc 0
 * or *kv null an array of exactly the entry count is allocated (the caller
 * frees it with sysmem_freeptr); otherwise the caller's array and count are
 * the capacity. *kc becomes the number copied; an empty table gives 0 and
 * null. 0 in every case. */
KIV_EXPORT t_kiv_err hashtab_getkeys(t_hashtab *x, long *kc, struct symbol ***kv) KIV_NOEXCEPT;
/* Appends every value (entry) to the list, in hashtab_getkeys order; with
 * a null list one is made (kind 0, flags 0; the caller owns it) when the
 * table has entries. The list, or null. */
KIV_EXPORT t_linklist *hashtab_tolinklist(t_hashtab *x, t_linklist *ll) KIV_NOEXCEPT;
KIV_EXPORT t_linklist *hashtab_entriestolinklist(t_hashtab *x, t_linklist *ll) KIV_NOEXCEPT;

/* ---- Removing -------------------------------------------------------------- */

/* Removes the key's entry, releasing its value unless the table's or the
 * entry's flags keep it; -1 when absent. */
KIV_EXPORT t_kiv_err hashtab_delete(t_hashtab *x, struct symbol *key) KIV_NOEXCEPT;
/* Removes the key's entry without releasing its value; -1 when absent. */
KIV_EXPORT t_kiv_err hashtab_chuckkey(t_hashtab *x, struct symbol *key) KIV_NOEXCEPT;

/* ---- Walks -----------------------------------------------------------------
 * Slot by slot, each slot a walk of its list (see linklist.h). */

/* fun(entry, arg) for every entry. 0. */
KIV_EXPORT t_kiv_err hashtab_funall(t_hashtab *x, method fun, void *arg) KIV_NOEXCEPT;
/* fun(entry, arg) for every entry in the order cmp(entry, entry) sorts
 * them. 0. */
KIV_EXPORT t_kiv_err hashtab_funall_sorted(t_hashtab *x, method fun, void *arg, t_cmpfn cmp) KIV_NOEXCEPT;
/* fun(value, arg) for every value that is an object; values that the
 * entry's or the table's flags mark as data (0x2) or memory blocks (0x4)
 * are never read as objects. 0. */
KIV_EXPORT t_kiv_err hashtab_objfunall(t_hashtab *x, method fun, void *arg) KIV_NOEXCEPT;
/* Sends the message with up to 8 words (object_method_imp) to every value
 * that is an object, unless the entry's or the table's flags have 0x2 or
 * 0x4. 0. */
KIV_EXPORT t_kiv_err hashtab_methodall(t_hashtab *x, struct symbol *s, ...) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err hashtab_methodall_imp(t_hashtab *x, void *s, void *p1, void *p2, void *p3,
                                           void *p4, void *p5, void *p6, void *p7, void *p8) KIV_NOEXCEPT;

/* ---- Entries ---------------------------------------------------------------- */

/* A new entry with flags 0 and no owner; null when it cannot be made. */
KIV_EXPORT t_hashtab_entry *hashtab_entry_new(struct symbol *key, void *value) KIV_NOEXCEPT;
/* The entry class's free method: releases the value as the entry's and the
 * owner's flags say (0x4 first, then keep, then an object), then clears
 * value, flags and owner. */
KIV_EXPORT void hashtab_entry_free(t_hashtab_entry *x) KIV_NOEXCEPT;
/* Sets the value to null. */
KIV_EXPORT void hashtab_entry_null(t_hashtab_entry *x) KIV_NOEXCEPT;
/* The "forward" message: sends s with up to 7 words to the value when it is
 * an object and neither the entry's nor the owner's flags have 0x2 or 0x4;
 * the method's result, else 0. */
KIV_EXPORT void *hashtab_entry_forward(t_hashtab_entry *x, struct symbol *s, void *p1, void *p2,
                                       void *p3, void *p4, void *p5, void *p6, void *p7) KIV_NOEXCEPT;
/* The "objfun" message: fun(value, arg) when the value is an object (not
 * flagged 0x2 or 0x4). */
KIV_EXPORT void hashtab_entry_objfun(t_hashtab_entry *x, method fun, void *arg) KIV_NOEXCEPT;
/* The match step of hashtab_findfirst: data->match(entry's value,
 * data->arg). */
KIV_EXPORT long hashtab_cmpfn(t_hashtab_entry *x, t_hashtab_cmpdata *data) KIV_NOEXCEPT;
/* Under the list's read lock: the first entry whose key is key stored in *o
 * and its index; -1 and null when absent. */
KIV_EXPORT t_atom_long linklist_findfirst_hashkey(t_linklist *x, void **o, struct symbol *key) KIV_NOEXCEPT;

/* Sorts the symbols by their texts in byte order, ascending and stable. 0;
 * -1 when the temporary list cannot be made. */
KIV_EXPORT t_kiv_err symbolarray_sort(long ac, struct symbol **av) KIV_NOEXCEPT;

KIV_END_C

#endif
