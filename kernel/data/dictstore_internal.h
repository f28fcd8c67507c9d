// The entries of one dictionary, kept compactly: entry records cut from
// blocks that never move (an entry stays where it is until its key is
// removed), the insertion order linked through the two header words a
// small-header entry does not use, and, past a few keys, a flat
// open-addressing index from key address to entry.
//
// A store has no lock of its own: its dictionary's mutex (or read-only
// mode, where writers are the caller's concern) guards it. The one
// exception is the walk count, which readers of a read-only dictionary on
// several threads change at once, atomically.
#ifndef KIV_KERNEL_DATA_DICTSTORE_INTERNAL_H
#define KIV_KERNEL_DATA_DICTSTORE_INTERNAL_H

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

// Fills an empty store (*s null) at once from n key and value pairs, in
// order: pairs[2i] is a symbol atom holding the key, pairs[2i + 1] the
// value, stored with flags 0. A repeated key keeps its first place and
// takes the later value; the value it replaces is handed to replaced().
// False (nothing made, nothing handed over) when memory runs out.
bool dictstore_fill(t_dictstore **s, const t_atom *pairs, t_atom_long n, void (*replaced)(const t_atom &));

// Frees the store after handing every live entry, in order, to
// release() (which must not use the store). A null store does nothing.
void dictstore_free(t_dictstore *s, void (*release)(t_dictionary_entry *e));

// Removes every entry, handing each live one, in order, to release();
// the store is freed (*s null) unless a walk is under way.
void dictstore_clear(t_dictstore **s, void (*release)(t_dictionary_entry *e));

// The keys in insertion order into keys (room for dictstore_count).
void dictstore_keys(const t_dictstore *s, t_symbol **keys);

#endif
