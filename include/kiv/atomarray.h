/*
 * atomarray.h: a resizable array of atoms, and bytes packed as text.
 *
 * An atom array is a kernel object (nobox class "atomarray") holding a
 * count and a memory block of exactly that many atoms: no spare capacity,
 * so every growth or shrink makes a new block, copies and releases the old
 * one. The storage pointer is null exactly when the count is 0. Dictionaries
 * keep their multi-atom values in atom arrays; code that reaches an array
 * by message ("getatoms", "getvalueof", "getsize", ...) accepts any object
 * that answers those messages.
 *
 * An allocation failure writes the sysmem_newptr message to the system log
 * and leaves the array empty.
 *
 * Results are 0 for success and -1 for failure; every function accepts a
 * null array and then gives -1 (or null, or does nothing).
 *
 * Threads: an array has no lock. Its owner serialises every use (a
 * dictionary holds its own lock while it works on its values); any thread
 * may use an array it owns.
 */
#ifndef KIV_ATOMARRAY_H
#define KIV_ATOMARRAY_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Flag bits. */
enum {
    ATOMARRAY_FLAG_FREECHILDREN = 0x1   /* the array owns the objects of its object atoms */
};

typedef struct _atomarray {
    t_object ob;
    t_atom_long ac;    /* number of atoms */
    t_atom *av;        /* a memory block of ac atoms; null when ac is 0 */
    t_atom_long flags; /* ATOMARRAY_FLAG_* */
} t_atomarray;

KIV_STATIC_ASSERT(offsetof(t_atomarray, ac) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_atomarray, av) == 40, "storage second");
KIV_STATIC_ASSERT(offsetof(t_atomarray, flags) == 48, "flags third");

/* ---- Creation and release --------------------------------------------- */

/* A new array holding a copy of the ac atoms at av (ac 0, a negative ac or
 * a null av: empty). When the storage cannot be had the array is returned
 * empty. Null only when the object itself cannot be made. The caller owns
 * it (object_free). */
KIV_EXPORT t_atomarray *atomarray_new(long ac, t_atom *av) KIV_NOEXCEPT;
/* The class's free method (reached through object_free): with flag 0x1 the
 * non-null object of every object atom is freed; then the storage goes. */
KIV_EXPORT void atomarray_free(t_atomarray *x) KIV_NOEXCEPT;

/* ---- Whole contents ----------------------------------------------------- */

/* Replaces the atoms with a copy of ac atoms: the same non-zero count
 * overwrites in place (the storage stays); another count makes new storage.
 * ac 0 (or below) empties the array and gives -1; allocation failure
 * empties it and gives -1; a null av with ac above 0 gives -1 and changes
 * nothing. Owned objects of replaced atoms are not freed. */
KIV_EXPORT t_kiv_err atomarray_setatoms(t_atomarray *x, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atomarray_setatoms64(t_atomarray *x, t_atom_long ac, t_atom *av) KIV_NOEXCEPT;
/* Stores the count and the array's own storage (not a copy: neither free
 * it nor keep it across changes); -1 when a place is null. */
KIV_EXPORT t_kiv_err atomarray_getatoms(t_atomarray *x, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atomarray_getatoms64(t_atomarray *x, t_atom_long *ac, t_atom **av) KIV_NOEXCEPT;
/* Copies the atoms out (the "getvalueof" message). When *ac is not 0 and
 * *av is not null, min(count, *ac) atoms go into the caller's storage (a
 * negative *ac counts as 0) and *ac becomes the number copied. Otherwise a
 * memory block of all the atoms is allocated (the caller frees it with
 * sysmem_freeptr) and count and pointer are stored; an empty array (or no
 * memory) stores 0 and null and gives -1. -1 when a place is null. */
KIV_EXPORT t_kiv_err atomarray_copyatoms(t_atomarray *x, long *ac, t_atom **av) KIV_NOEXCEPT;
/* Empties the array; owned objects are not freed. */
KIV_EXPORT void atomarray_clear(t_atomarray *x) KIV_NOEXCEPT;
/* The number of atoms; 0 for null. */
KIV_EXPORT t_atom_long atomarray_getsize(t_atomarray *x) KIV_NOEXCEPT;

/* ---- One atom ------------------------------------------------------------- */

/* Copies atom index out / overwrites it; -1 for an index outside 0 to
 * count - 1 or a null atom. */
KIV_EXPORT t_kiv_err atomarray_getindex(t_atomarray *x, long index, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atomarray_setindex(t_atomarray *x, long index, t_atom *av) KIV_NOEXCEPT;
/* Puts a copy of the atom last (atomarray_appendatom) or first, moving the
 * others up (atomarray_insertatom); on an empty array the same as
 * atomarray_setatoms with one atom. 0; -1 for a null atom or when the new
 * storage cannot be had (the array is then empty). */
KIV_EXPORT t_kiv_err atomarray_appendatom(t_atomarray *x, t_atom *a) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atomarray_insertatom(t_atomarray *x, t_atom *a) KIV_NOEXCEPT;
/* Copies count atoms behind the old ones. 0 (also for a count of 0, which
 * changes nothing); -1 for a negative count, null atoms, a size beyond the
 * address space, or when the new storage cannot be had (the array is then
 * empty). */
KIV_EXPORT t_kiv_err atomarray_appendatoms(t_atomarray *x, long count, t_atom *av) KIV_NOEXCEPT;
/* Removes atom index (0 <= index < count), moving the later ones down; the
 * storage shrinks by one atom. Other indices do nothing. The object of a
 * removed object atom is never freed. */
KIV_EXPORT void atomarray_chuckindex(t_atomarray *x, long index) KIV_NOEXCEPT;
/* Moves atoms without changing the count. Direction below 0: atoms
 * index + 1 to count - 1 move one place down (atom index is overwritten,
 * the last atom stays duplicated); above 0: atoms index to count - 2 move
 * one place up (the last atom is overwritten, atom index stays duplicated);
 * 0 does nothing. 0; -1 for an index outside 0 to count - 1. */
KIV_EXPORT t_kiv_err atomarray_shift(t_atomarray *x, long index, long direction) KIV_NOEXCEPT;

/* ---- Flags, walks and copies -------------------------------------------- */

KIV_EXPORT void atomarray_flags(t_atomarray *x, long flags) KIV_NOEXCEPT;
/* The flags word; 0 for null. */
KIV_EXPORT long atomarray_getflags(t_atomarray *x) KIV_NOEXCEPT;
/* Calls fun(pointer to atom i, arg) for i from 0 while i is below the
 * count, reading the count and storage again before every call. */
KIV_EXPORT void atomarray_funall(t_atomarray *x, method fun, void *arg) KIV_NOEXCEPT;
/* A new array with a copy of the atoms and flags 0: object atoms are
 * shared, not cloned. Null for null. The caller owns it. */
KIV_EXPORT t_atomarray *atomarray_duplicate(t_atomarray *x) KIV_NOEXCEPT;
/* A new array with a copy of the atoms and the same flags (the
 * "object_clone" message); every object atom of the copy holds the clone of
 * the source's object ("object_clone" sent to it). An object that cannot be
 * cloned leaves null in its atom and writes "atomarray_clone: non-clonable
 * entity; class is %s" to the system log (the empty text when the class is
 * unknown, "<NULL>" for a null object). Null for null. */
KIV_EXPORT t_atomarray *atomarray_clone(t_atomarray *x) KIV_NOEXCEPT;

/* ---- JSON text ---------------------------------------------------------- */

/* The array as JSON text in a new handle that the caller owns (frees with
 * sysmem_freehandle); the JSON writer's result; -1 for a null array or
 * place, or when no JSON writer is available. */
KIV_EXPORT t_kiv_err atomarray_serializeblob(t_atomarray *x, t_handle *out) KIV_NOEXCEPT;
/* Replaces the atoms with those of a JSON array text (size is not used).
 * When the text holds an array, the array takes its atoms (the flags stay;
 * the old atoms are released as the flags say) and every string object in
 * it becomes a symbol. Anything else parsed is freed and the array stays as
 * it was. The JSON reader's result: 0, or -1 when the text is not valid
 * JSON or no JSON reader is available. */
KIV_EXPORT t_kiv_err atomarray_deserializeblob(t_atomarray *x, long size, const char *text) KIV_NOEXCEPT;

/* ---- Bytes packed as text ------------------------------------------------
 *
 * n bytes are packed into (8n + 5) / 6 characters of six bits each, read
 * from the bytes as one little-endian bit stream (bit 0 of byte 0 first),
 * with the alphabet
 * ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+".
 * In a dictionary they are one entry holding an atom array of three atoms:
 * the long n, a type symbol, and a string object holding the text.
 */

/* Packs n bytes and appends [n, type, string] under the key
 * (dictionary_appendatomarray). 0; -1 for null data with n above 0, a
 * negative n, a null dictionary, when the text cannot be allocated or the
 * dictionary refuses the entry (nothing is then kept). */
KIV_EXPORT t_kiv_err binarydata_appendtodictionary(const void *data, t_atom_long n,
                                                   struct symbol *key, struct symbol *type,
                                                   t_object *dictionary) KIV_NOEXCEPT;
/* Unpacks the bytes of an object answering "getatoms" with [n, type,
 * string]: stores a new block of n bytes (the caller frees it with
 * sysmem_freeptr), n and the type symbol; 0. -1 (the places cleared, no
 * block kept) when an argument is null, there are fewer than 3 atoms, n is
 * 0 or below, atom 2 is not a valid object, the bytes cannot be allocated,
 * or the text holds a character outside the alphabet. Characters beyond n
 * bytes are dropped; a short text leaves the remaining bytes 0. */
KIV_EXPORT t_kiv_err atomarray_decodebinarydata(t_object *x, char **bytes, t_atom_long *n,
                                                struct symbol **type) KIV_NOEXCEPT;
/* Builds the decoding table; later calls do nothing. Any thread. */
KIV_EXPORT void atomarray_initdecodingtable(void) KIV_NOEXCEPT;

KIV_END_C

#endif
