// Cross-file internals of dictionaries: the classes, the read-only maker
// the JSON reader fills documents with, and the conversion of a stored
// string object into a symbol.
#ifndef KIV_KERNEL_DATA_DICTIONARY_INTERNAL_H
#define KIV_KERNEL_DATA_DICTIONARY_INTERNAL_H

#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/symbol.h"

// The classes made by dictionary_initclass; null before it ran. Any
// thread.
t_kivclass *dictionary_class();
t_kivclass *dictionary_entry_class();

// True when x is a valid object of the class "dictionary".
bool dictionary_isdictionary(const void *x);

// A new empty dictionary already in read-only mode (its order list never
// gets a lock of its own); null when it cannot be made. What
// dictionary_new_hashsize followed by dictionary_readonly(d, 1) gives,
// without making and dropping the order list's mutex. Any thread.
t_dictionary *dictionary_new_readonly(unsigned long slotcount);

// dictionary_appendatom_flags without the checks of its arguments: d is a
// dictionary and value not null. For the JSON reader's stores.
t_kiv_err dictionary_store(t_dictionary *d, t_symbol *key, const t_atom *value, t_atom_long flags);

// Calls fn(entry, index, context) for every entry in insertion order,
// holding the dictionary's lock (locking mode) and the order list's read
// lock the whole time: fn must change neither. Stops when fn answers true.
// For readers of a whole dictionary, such as the JSON writer.
typedef bool (*dictionary_visit_fn)(void *entry, t_atom_long index, void *context);
void dictionary_walk(t_dictionary *d, dictionary_visit_fn fn, void *context);

// Frees a hash table made for a dictionary without releasing the entries
// it points at (the order list owns them); announces "hashtab_free" as
// freeing a table does. Null does nothing.
void dictionary_hashtab_free(struct _hashtab *table);

// Turns the atom into the symbol of its text when it holds a string
// object, freeing the string object when owned is true. The type word is
// written last (release order), so that a lock-free reader that sees the
// symbol type also sees the symbol. It takes the process-wide conversion
// lock and looks at the atom again under it, so that threads converting
// one atom at once free its string only once. A caller of a dictionary in
// locking mode holds the dictionary's mutex (taken before the conversion
// lock, never after it).
void dictionary_atom_tosymbol(t_atom *a, bool owned);

#endif
