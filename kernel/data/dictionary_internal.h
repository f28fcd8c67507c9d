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

// A new empty dictionary already in read-only mode (no mutex until one is
// asked for); null when it cannot be made. What dictionary_new_hashsize
// followed by dictionary_readonly(d, 1) gives. Any thread.
t_dictionary *dictionary_new_readonly(unsigned long slotcount);

// A new read-only dictionary (as dictionary_new_readonly) holding n key
// and value pairs (pairs[2i] a symbol atom holding the key, pairs[2i + 1]
// the value, owned with flags 0), as n stores in a row would give, its
// entries allocated right after it. Null when memory runs out; the values
// are then still the caller's.
t_dictionary *dictionary_new_filled(unsigned long slotcount, const t_atom *pairs, t_atom_long n);

// The slot count of the key table that a dictionary asked for with
// slotcount gets (0 asks for the default). Any thread.
t_atom_long dictionary_table_slots(unsigned long slotcount);
// Whether the class's objects are plain when made now, so that
// dictionary_value_alloc may make one with the first fields bytes of it
// (header included) written by the caller: not while a subclass is under
// construction or before the object layer starts, nor for a class with an
// obex, a small header, box or parameter flags. Any thread (the subclass
// under construction is the thread's own).
bool dictionary_value_isplain(const t_kivclass *c, size_t fields);
// An instance of a class for which dictionary_value_isplain said yes, with
// room for extra bytes right after it (its size rounded up to 16), made as
// object_alloc makes one except that only the bytes from written on are
// zeroed: the caller writes the rest at once. Null when memory runs out
// (the memory family says so); object_alloc then says which object is not
// made. The kernel's value classes are made by the thousand reading a
// document. Any thread.
t_object *dictionary_value_alloc(t_kivclass *c, size_t written, size_t extra);

// Frees a value as a dictionary that held it with flags 0 frees it when
// it goes (dictionary_new_filled's values, for one). Any thread.
void dictionary_release_value(const t_atom *value);

// The key's entry, or null; no lock is taken (the caller holds the
// dictionary) and nothing is converted.
t_dictionary_entry *dictionary_findentry(t_dictionary *d, t_symbol *key);

// Gives the dictionary a new key table of the slot count (the old one
// announces its end); -1 when it cannot be made. The caller holds the
// dictionary.
t_kiv_err dictionary_setslots(t_dictionary *d, t_atom_long slotcount);

// Exchanges the entries and key tables of two dictionaries; the mutexes
// and modes stay. False (nothing changed) when memory runs out. The
// caller holds both.
bool dictionary_swapentries(t_dictionary *a, t_dictionary *b);

// Frees an owned value as a dictionary does (object_free, or directly for
// plain values of the kernel's own classes).
void dictionary_value_free(t_object *x);

// dictionary_appendatom_flags without the checks of its arguments: d is a
// dictionary and value not null. For the JSON reader's stores.
t_kiv_err dictionary_store(t_dictionary *d, t_symbol *key, const t_atom *value, t_atom_long flags);

// Calls fn(entry, index, context) for every entry in insertion order,
// holding the dictionary's lock (locking mode) the whole time: fn must not
// change the dictionary. Stops when fn answers true. For readers of a
// whole dictionary, such as the JSON writer.
typedef bool (*dictionary_visit_fn)(void *entry, t_atom_long index, void *context);
void dictionary_walk(t_dictionary *d, dictionary_visit_fn fn, void *context);

// Runs fn(entry, context) for an entry of the dictionary (one a walk
// handed out), with its value safe to read and to convert as a keyed fetch
// has it: under the dictionary's mutex in locking mode; in read-only mode
// lock-free for atoms that are no objects, and otherwise under the
// conversion lock (and the mutex too, when something has made one). A
// read-only dictionary gets no mutex from this. fn must be short: no
// messages, no locks of its own but the symbol table's.
typedef void (*dictionary_entry_fn)(t_dictionary_entry *entry, void *context);
void dictionary_entry_visit(t_dictionary *d, t_dictionary_entry *e, dictionary_entry_fn fn, void *context);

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
