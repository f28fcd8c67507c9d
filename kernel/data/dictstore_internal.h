// The entries of one dictionary, kept compactly: entry records cut from
// blocks that never move (an entry stays where it is until its key is
// removed), the insertion order linked through the two header words a
// small-header entry does not use, and, past a few keys, a flat
// open-addressing index from key address to entry (for a store filled at
// once with a few hundred keys at most, entry numbers of one byte).
//
// A store has no lock of its own: its dictionary's mutex (or read-only
// mode, where writers are the caller's concern) guards it. The one
// exception is the walk count, which readers of a read-only dictionary on
// several threads change at once, atomically.
#ifndef KIV_KERNEL_DATA_DICTSTORE_INTERNAL_H
#define KIV_KERNEL_DATA_DICTSTORE_INTERNAL_H

#include <cstddef>

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/symbol.h"

typedef struct _dictionary_store t_dictstore;

// The key's live entry, or null. A null store holds nothing.
t_dictionary_entry *dictstore_find(const t_dictstore *s, t_symbol *key);

// Adds an entry for a key the caller found absent, with the value and
// storage flags, at the end of the order; *s is made on the first
// addition. Null (nothing changed) when memory runs out.
t_dictionary_entry *dictstore_add(t_dictstore **s, t_symbol *key, const t_atom &value, t_atom_long flags);

// Takes a live entry out: its key is gone at once, and its record is no
// longer an object. The value is the caller's (released or kept before
// the call). While a walk is under way the record stays in the order,
// skipped, until the last walk ends. A store left empty and unwalked is
// freed (*s becomes null).
void dictstore_remove(t_dictstore **s, t_dictionary_entry *e);

// Live entries; 0 for a null store.
t_atom_long dictstore_count(const t_dictstore *s);

// The first live entry in insertion order, and the one after e (e may
// have been removed meanwhile); null at the end. Use them between
// dictstore_walk_begin and dictstore_walk_end whenever the callback of a
// walk may change the dictionary.
t_dictionary_entry *dictstore_first(const t_dictstore *s);
t_dictionary_entry *dictstore_next(const t_dictionary_entry *e);
void dictstore_walk_begin(t_dictstore *s);
void dictstore_walk_end(t_dictstore *s);

// Asks for the memory that a walk over the atoms after index i will soon
// read: the nearer an atom, the further along its path (its object, the
// dictionary's entry store, the objects its entries hold, then the same
// for the dictionary its first entry holds). Walks over large arrays of
// dictionaries (writing, freeing) are bound by memory, not by work. Only
// addresses and headers are read; nothing is changed. The atoms' objects
// must be valid or null.
void dictstore_prefetch_ahead(const t_atom *atoms, t_atom_long count, t_atom_long i);

// Asks for the store and the first entries that follow it (without
// reading them), or for the objects the first few entries hold (reading
// the entries), before a walk reads them one by one.
void dictstore_prefetch(const t_dictstore *s);
void dictstore_prefetch_values(const t_dictstore *s);

// The bytes a store of n entries made by dictstore_fill takes; 0 when n
// is out of range (0 or below, or too many).
size_t dictstore_bytes(t_atom_long n);

// Makes a store in the given memory (dictstore_bytes(n) of them) and
// fills it at once from n key and value pairs. A pinned store lies in
// memory that the caller keeps and frees (its dictionary's own block);
// otherwise the memory is a block of its own that the store frees.
// pairs[2i] is a symbol atom
// holding the key, pairs[2i + 1] the value, stored with flags 0. A
// repeated key keeps its first place and takes the later value; the value
// it replaces is handed to replaced(). Null (nothing handed over) when
// memory for the index runs out.
t_dictstore *dictstore_fill(void *memory, bool pinned, const t_atom *pairs, t_atom_long n,
                           void (*replaced)(const t_atom &));

// Moves a pinned store into memory of its own, so that it may change
// hands; its entries move with it (no walk may be under way). False when
// memory runs out; an unpinned or null store stays as it is.
bool dictstore_unpin(t_dictstore **s);

// Frees the store after handing every live entry, in order, to
// release() (which must not use the store). A null store does nothing.
void dictstore_free(t_dictstore *s, void (*release)(t_dictionary_entry *e));

// Removes every entry, handing each live one, in order, to release();
// the store is freed (*s null) unless a walk is under way.
void dictstore_clear(t_dictstore **s, void (*release)(t_dictionary_entry *e));

// The keys in insertion order into keys (room for dictstore_count).
void dictstore_keys(const t_dictstore *s, t_symbol **keys);

#endif
