/*
 * dictionary.h: the keyed store of atoms behind every structured document.
 *
 * A dictionary (nobox class "dictionary") maps symbol keys to one atom
 * each, in entries (nobox class "dictionary_entry") kept in insertion
 * order, which is the order the JSON writer emits them in. Storing under an
 * existing key replaces the value in place: the key keeps its position.
 * How the kernel stores the entries is its own affair: plug-ins use the
 * functions below and the classes' methods.
 *
 * Values. An atom may hold a nested dictionary, an atom array (several
 * values) or a string object (text not yet made a symbol). Texts stored
 * with dictionary_appendstring and every string read from JSON are string
 * objects; the first converting fetch (noted per function) turns such a
 * value into a symbol for good and frees the string object. A converting
 * fetch of one atom converts only a value that is itself a string object;
 * the string objects inside an atom array stay as they are until a fetch
 * of the atoms (dictionary_getatoms and its kin) or their own conversion.
 *
 * Storage flags of an entry (only object atoms are ever freed):
 *   0       the dictionary owns the object and frees it with object_free
 *           when the entry is freed or its value replaced;
 *   0x1     reference: never freed by the dictionary;
 *   0x2     data: the same as 0x1;
 *   0x4     the object word is a memory block (sysmem_freeptr);
 *   0x2000  clone on store: the store keeps (and owns) a clone.
 * A fetched object is borrowed: it stays valid while the entry is
 * unchanged.
 *
 * Results are 0 for success and -1 for failure (a missing key, a null or
 * foreign dictionary) unless said otherwise.
 *
 * Threads: any thread. Each dictionary has a recursive mutex that every
 * operation takes while the dictionary is in locking mode (the default).
 * Read-only mode (dictionary_readonly with 1; dictionaries read from JSON
 * and class prototypes start so) takes no lock on reads, and concurrent
 * writers are then the caller's concern; but turning a string value into a
 * symbol still happens under the mutex, so threads that share a read-only
 * dictionary may all fetch from it. Callers that combine several
 * operations take dictionary_transaction_lock around them. Where two
 * dictionaries are locked at once, the destination is locked first.
 */
#ifndef KIV_DICTIONARY_H
#define KIV_DICTIONARY_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/systhread.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _hashtab;
struct _dictionary_store;

/* Storage flags. */
enum {
    DICTIONARY_FLAG_OWNED = 0x0,
    DICTIONARY_FLAG_REFERENCE = 0x1,
    DICTIONARY_FLAG_DATA = 0x2,
    DICTIONARY_FLAG_MEMORY = 0x4,
    DICTIONARY_FLAG_CLONE = 0x2000
};

/* The bytes an error text of dictionary_get_ex may need, terminator
 * included: names in the text are cut so that it always fits. */
#define DICTIONARY_ERRORTEXT_SIZE 256

/* One entry. An entry handed out by dictionary_funall belongs to its
 * dictionary and stays valid until its key is removed. Entries are objects
 * of the small-header kind: of the header, only the message list and the
 * magic word are the object's; the kernel keeps the rest. */
typedef struct _dictionary_entry {
    t_object e_ob;
    struct symbol *e_key;
    t_atom e_value;           /* copied in and out whole */
    t_atom_long e_flags;      /* storage flags */
} t_dictionary_entry;

KIV_STATIC_ASSERT(offsetof(t_dictionary_entry, e_key) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_dictionary_entry, e_value) == 40, "value second");
KIV_STATIC_ASSERT(offsetof(t_dictionary_entry, e_flags) == 56, "flags third");

/* The dictionary. Its hash-table object stands for the key table: it
 * carries the slot count (which orders dictionary_getkeys), the read-only
 * flag and the silent flag 0x100, and its dependants hear of every store
 * ("hashtab_entry_new") and of the table's end ("hashtab_free"). It holds
 * no entries itself. */
typedef struct _dictionary {
    t_object d_ob;
    struct _hashtab *d_hashtab;
    struct _dictionary_store *d_store;  /* the entries; the kernel's own */
    t_systhread_mutex d_mutex;      /* recursive */
    char d_locking;                 /* 1: operations lock; 0: read-only mode */
} t_dictionary;

KIV_STATIC_ASSERT(offsetof(t_dictionary, d_hashtab) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_dictionary, d_mutex) == 48, "mutex third");
KIV_STATIC_ASSERT(offsetof(t_dictionary, d_locking) == 56, "locking flag last");

/* ---- Classes, creation and freeing ----------------------------------- */

/* Makes and registers the nobox classes "dictionary" and
 * "dictionary_entry"; a later call does nothing. Kernel start-up runs it;
 * the creators below run it too when it has not run yet. Main thread. */
KIV_EXPORT void dictionary_initclass(void) KIV_NOEXCEPT;
/* dictionary_new_hashsize(0). */
KIV_EXPORT t_dictionary *dictionary_new(void) KIV_NOEXCEPT;
/* A new empty dictionary in locking mode whose hash table has the slot
 * count (0: 59); null when it cannot be made. The caller owns it and frees
 * it with object_free. */
KIV_EXPORT t_dictionary *dictionary_new_hashsize(unsigned long slotcount) KIV_NOEXCEPT;
/* The class's free method (reached through object_free): frees every entry
 * and every value the dictionary owns, then the mutex. */
KIV_EXPORT void dictionary_free(t_dictionary *d) KIV_NOEXCEPT;
/* A new entry with the key, a copy of the atom (null: a nothing atom) and
 * flags 0; null when it cannot be made. */
KIV_EXPORT t_dictionary_entry *dictionary_entry_new(struct symbol *key, const t_atom *value) KIV_NOEXCEPT;
/* The entry class's free method: releases an object value as the flags
 * say (0x1, 0x2: kept; 0x4: sysmem_freeptr; else object_free). */
KIV_EXPORT void dictionary_entry_free(t_dictionary_entry *e) KIV_NOEXCEPT;

/* ---- Storing ----------------------------------------------------------
 * Each stores under the key, replacing the value of an existing key in
 * place (an owned old value is freed, unless it is the very value stored
 * again). Listeners of the dictionary's hash table hear
 * "hashtab_entry_new" with the key for every store. */

/* The atom with the storage flags; -1 for a null atom. With flags exactly
 * 0x2000 an object is cloned ("object_clone") and the clone stored; an
 * object that cannot be cloned is stored itself as a reference (flag 1)
 * after "dictionary_appendatom_flags: non-clonable object; class is %s"
 * in the system log. On failure nothing is stored and the caller keeps
 * the value. */
KIV_EXPORT t_kiv_err dictionary_appendatom_flags(t_dictionary *d, struct symbol *key, const t_atom *value,
                                                 t_atom_long flags) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendatom(t_dictionary *d, struct symbol *key, const t_atom *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendlong(t_dictionary *d, struct symbol *key, t_atom_long value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendfloat(t_dictionary *d, struct symbol *key, double value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendsym(t_dictionary *d, struct symbol *key, struct symbol *value) KIV_NOEXCEPT;
/* The dictionary takes ownership of the object (on success). */
KIV_EXPORT t_kiv_err dictionary_appendobject(t_dictionary *d, struct symbol *key, t_object *value) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendobject_flags(t_dictionary *d, struct symbol *key, t_object *value,
                                                   t_atom_long flags) KIV_NOEXCEPT;
/* A new string object of the text (owned). */
KIV_EXPORT t_kiv_err dictionary_appendstring(t_dictionary *d, struct symbol *key, const char *text) KIV_NOEXCEPT;
/* Owned; -1 (nothing stored) unless the object is an atom array
 * (dictionary, for dictionary_appenddictionary). */
KIV_EXPORT t_kiv_err dictionary_appendatomarray(t_dictionary *d, struct symbol *key, t_object *array) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appenddictionary(t_dictionary *d, struct symbol *key, t_object *dict) KIV_NOEXCEPT;
/* A new atom array (owned) of copies of the atoms, also for one or none.
 * Without flag 0x1 or 0x2 the array owns the objects its atoms hold; with
 * flags exactly 0x2000 the objects are cloned first. */
KIV_EXPORT t_kiv_err dictionary_appendatoms_flags(t_dictionary *d, struct symbol *key, long ac, const t_atom *av,
                                                  t_atom_long flags) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendatoms(t_dictionary *d, struct symbol *key, long ac, const t_atom *av) KIV_NOEXCEPT;
/* The binbuf's atoms as dictionary_appendatoms; -1 for an empty binbuf. */
KIV_EXPORT t_kiv_err dictionary_appendbinbuf(t_dictionary *d, struct symbol *key, void *binbuf) KIV_NOEXCEPT;
/* The current value of the object's attribute (the frozen value when
 * frozen is non-zero), object values cloned: several atoms, or any value
 * of an array attribute, as an atom array. -1 when the object has no such
 * attribute; else the attribute getter's result. */
KIV_EXPORT t_kiv_err dictionary_appendattribute_frozen(t_dictionary *d, struct symbol *key,
                                                       struct symbol *attrname, long frozen, t_object *obj) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendattribute(t_dictionary *d, struct symbol *key, struct symbol *attrname,
                                                t_object *obj) KIV_NOEXCEPT;

/* ---- Fetching ----------------------------------------------------------
 * A missing key gives -1; outputs are untouched unless said otherwise. */

/* Converting. A copy of the stored atom. */
KIV_EXPORT t_kiv_err dictionary_getatom(t_dictionary *d, struct symbol *key, t_atom *value) KIV_NOEXCEPT;
/* Converting. atom_getlong of the value (a float truncated, a symbol read
 * with "%lld", "%s: bad number" when nothing converts; other kinds 0);
 * 0 whenever the key exists. */
KIV_EXPORT t_kiv_err dictionary_getlong(t_dictionary *d, struct symbol *key, t_atom_long *value) KIV_NOEXCEPT;
/* Converting. atom_getfloat of the value (a symbol read in single
 * precision); 0 whenever the key exists. */
KIV_EXPORT t_kiv_err dictionary_getfloat(t_dictionary *d, struct symbol *key, double *value) KIV_NOEXCEPT;
/* Converting. A symbol value, or the empty symbol and -1. */
KIV_EXPORT t_kiv_err dictionary_getsym(t_dictionary *d, struct symbol *key, struct symbol **value) KIV_NOEXCEPT;
/* Converting. *value is cleared first; an object value and 0, else -1. */
KIV_EXPORT t_kiv_err dictionary_getobject(t_dictionary *d, struct symbol *key, t_object **value) KIV_NOEXCEPT;
/* Converting. *value is cleared first; an object value is stored, with 0
 * only when it is an atom array. */
KIV_EXPORT t_kiv_err dictionary_getatomarray(t_dictionary *d, struct symbol *key, t_object **value) KIV_NOEXCEPT;
/* Converting. An object value is stored, with 0 only when it is a
 * dictionary; another value gives -1 and leaves *value alone. */
KIV_EXPORT t_kiv_err dictionary_getdictionary(t_dictionary *d, struct symbol *key, t_object **value) KIV_NOEXCEPT;
/* Not converting. The text the value reads as (borrowed): a symbol's name,
 * a string object's own text, ";" ",", "$0" to "$9" for dollars (a number
 * above 9 gives "$0"), "$" and the name for a dollar symbol, else the
 * empty text; 0 whenever the key exists. */
KIV_EXPORT t_kiv_err dictionary_getstring(t_dictionary *d, struct symbol *key, const char **value) KIV_NOEXCEPT;
/* The value's atoms (borrowed): an atom array's own count and storage, any
 * other value one atom, the entry's own. With convert non-zero every
 * string object among them becomes a symbol in place. -1 for null
 * outputs. */
KIV_EXPORT t_kiv_err dictionary_getatoms_ext(t_dictionary *d, struct symbol *key, long convert, long *ac,
                                             t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_getatoms(t_dictionary *d, struct symbol *key, long *ac, t_atom **av) KIV_NOEXCEPT;
/* Converting. A copy of the atoms: with *ac and *av both non-zero, at most
 * *ac atoms into the caller's storage (*ac becomes the number copied);
 * otherwise a new block of all of them (the caller frees it with
 * sysmem_freeptr), and -1 with a null block for a value of no atoms. */
KIV_EXPORT t_kiv_err dictionary_copyatoms(t_dictionary *d, struct symbol *key, long *ac, t_atom **av) KIV_NOEXCEPT;
/* As the plain getters, but a missing key stores the default (still -1). */
KIV_EXPORT t_kiv_err dictionary_getdeflong(t_dictionary *d, struct symbol *key, t_atom_long *value,
                                           t_atom_long def) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_getdeffloat(t_dictionary *d, struct symbol *key, double *value, double def) KIV_NOEXCEPT;
/* A symbol value and 0; a missing key or another value: the default, -1. */
KIV_EXPORT t_kiv_err dictionary_getdefsym(t_dictionary *d, struct symbol *key, struct symbol **value,
                                          struct symbol *def) KIV_NOEXCEPT;
/* Found: the converted atom, 0; missing: a copy of the default, -1. */
KIV_EXPORT t_kiv_err dictionary_getdefatom(t_dictionary *d, struct symbol *key, t_atom *value, const t_atom *def) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_getdefstring(t_dictionary *d, struct symbol *key, const char **value,
                                             const char *def) KIV_NOEXCEPT;
/* Converting dictionary_getatoms_ext; on failure only *av becomes the
 * default (*ac stays as the caller set it). dictionary_copydefatoms is the
 * same call (no copy is made). */
KIV_EXPORT t_kiv_err dictionary_getdefatoms(t_dictionary *d, struct symbol *key, long *ac, t_atom **av,
                                            t_atom *def) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_copydefatoms(t_dictionary *d, struct symbol *key, long *ac, t_atom **av,
                                             t_atom *def) KIV_NOEXCEPT;
/* Sets the object's attribute from the entry's atoms (converting); a null
 * dictionary means the class prototype, which is also tried when the key
 * is missing from a given dictionary. The setter's result, or -1. */
KIV_EXPORT t_kiv_err dictionary_getattribute(t_dictionary *d, struct symbol *key, struct symbol *attrname,
                                             t_object *obj) KIV_NOEXCEPT;
/* Fetches through a key path: "a::b::c" descends into the dictionaries
 * under a and b, "b[1]" into the dictionary held by atom 1 of b's atoms,
 * and a final "c[2]" narrows the result to atom 2 of c (count 0 and a null
 * pointer when out of range). A missing final key gives 0 with the outputs
 * untouched. A failing descent writes one of "no dictionary named %s,
 * cannot get value", "index %ld out of range for dictionary named %s",
 * "index %ld for dictionary named %s is not itself a dictionary" into
 * errstr (when not null; it must hold DICTIONARY_ERRORTEXT_SIZE bytes) and
 * gives -1. */
KIV_EXPORT t_kiv_err dictionary_get_ex(t_dictionary *d, struct symbol *path, long *ac, t_atom **av,
                                       char *errstr) KIV_NOEXCEPT;

/* ---- Entries and keys ------------------------------------------------- */

/* 1 when the key exists, else 0 (not converting). */
KIV_EXPORT long dictionary_hasentry(t_dictionary *d, struct symbol *key) KIV_NOEXCEPT;
/* 1 when the value is a string object (not converting). */
KIV_EXPORT long dictionary_entryisstring(t_dictionary *d, struct symbol *key) KIV_NOEXCEPT;
/* Converting. 1 when the value is an atom array (a dictionary). */
KIV_EXPORT long dictionary_entryisatomarray(t_dictionary *d, struct symbol *key) KIV_NOEXCEPT;
KIV_EXPORT long dictionary_entryisdictionary(t_dictionary *d, struct symbol *key) KIV_NOEXCEPT;
/* The number of entries; 0 for null. */
KIV_EXPORT t_atom_long dictionary_getentrycount(t_dictionary *d) KIV_NOEXCEPT;
/* The count and a new block of the keys (the caller frees it with
 * dictionary_freekeys): in hash-table slot order, or in insertion order
 * for the _ordered form. No entries: count 0, a null block, 0. -1 for null
 * outputs, and for the ordered form when the block cannot be had. */
KIV_EXPORT t_kiv_err dictionary_getkeys(t_dictionary *d, long *numkeys, struct symbol ***keys) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_getkeys_ordered(t_dictionary *d, long *numkeys, struct symbol ***keys) KIV_NOEXCEPT;
KIV_EXPORT void dictionary_freekeys(t_dictionary *d, long numkeys, struct symbol **keys) KIV_NOEXCEPT;
/* Calls fun(entry, arg) for every entry in insertion order, under the
 * lock for the whole walk. fun may use this dictionary (the mutex is
 * recursive) but must not wait for another thread that needs it. */
KIV_EXPORT void dictionary_funall(t_dictionary *d, method fun, void *arg) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *dictionary_entry_getkey(t_dictionary_entry *e) KIV_NOEXCEPT;
/* Not converting. */
KIV_EXPORT void dictionary_entry_getvalue(t_dictionary_entry *e, t_atom *value) KIV_NOEXCEPT;
/* An atom array's count and storage (both outputs non-null), else 1 and
 * the entry's own atom; with convert, string objects become symbols. */
KIV_EXPORT void dictionary_entry_getvalues_ext(t_dictionary_entry *e, long convert, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT void dictionary_entry_getvalues(t_dictionary_entry *e, long *ac, t_atom **av) KIV_NOEXCEPT;

/* ---- Removing, modes and locking -------------------------------------- */

/* Removes the entry and frees its owned value. */
KIV_EXPORT t_kiv_err dictionary_deleteentry(t_dictionary *d, struct symbol *key) KIV_NOEXCEPT;
/* Removes the entry but not its value, which becomes the caller's. */
KIV_EXPORT t_kiv_err dictionary_chuckentry(t_dictionary *d, struct symbol *key) KIV_NOEXCEPT;
/* Frees every entry and owned value; the hash table goes back to 59
 * slots. 0. */
KIV_EXPORT t_kiv_err dictionary_clear(t_dictionary *d) KIV_NOEXCEPT;
/* 1: read-only mode (no operation locks); 0: locking mode. Takes no lock:
 * switch modes only while no other thread uses the dictionary. 0. */
KIV_EXPORT t_kiv_err dictionary_readonly(t_dictionary *d, long readonly) KIV_NOEXCEPT;
/* Take and release the mutex directly, whatever the mode. 0. */
KIV_EXPORT t_kiv_err dictionary_transaction_lock(t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_transaction_unlock(t_dictionary *d) KIV_NOEXCEPT;

KIV_END_C

#endif
