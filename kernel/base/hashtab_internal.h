// Cross-file internals of the hash table.
#ifndef KIV_KERNEL_BASE_HASHTAB_INTERNAL_H
#define KIV_KERNEL_BASE_HASHTAB_INTERNAL_H

#include <cstddef>
#include <vector>

#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

extern "C" {
// Makes the nobox classes "hashtab" and "hashtab_entry" (instance bodies
// not zeroed, methods direct calls only). Called once by obex_init after
// linklist_initclass; registering both is obex_init's step. Main thread.
KIV_EXPORT void hashtab_initclass(void) KIV_NOEXCEPT;
}

// The classes made by hashtab_initclass; null before it ran. Object
// freeing asks for the entry class to keep entries out of the free map.
t_kivclass *hashtab_class(void);
t_kivclass *hashtab_entry_class(void);

// hashtab_new, with extra bytes (a multiple of 8) in the table's own block
// for its owner, cleared, given in *room; they go with the table's block.
// A table of at most 15 slots gets its slot array on its first store (a
// block of its own); until then it reads as empty. Null when the table
// cannot be made. Any thread.
t_hashtab *hashtab_new_extra(long slotcount, size_t extra, void **room);
// Whether p lies in the table's own block past the table itself (room
// given by hashtab_new_extra). Any thread.
bool hashtab_in_block(t_hashtab *x, const void *p);
// Whether a table made by hashtab_new_extra never took a store (it has no
// slot array of its own yet, so holds no entry). Any thread.
bool hashtab_never_stored(t_hashtab *x);

// A new empty table, read-only from the start: hashtab_new and then
// hashtab_readonly, without walking slots that cannot exist yet.
t_hashtab *hashtab_new_readonly(long slotcount);
// The same, with extra bytes for its owner in the table's own block as
// hashtab_new_extra gives them, but with a small table's slot array made at
// once in the same block: for a table that is made to take an entry at
// once. Null when the table cannot be made. Any thread.
t_hashtab *hashtab_new_readonly_extra(long slotcount, size_t extra, void **room);
// The room of extra bytes of a table made by hashtab_new_readonly_extra with
// the same extra. Any thread.
void *hashtab_extra_room(t_hashtab *x, size_t extra);

// The key and value of every entry, slot by slot in the order of
// hashtab_getkeys, each slot read under its lock; the caller then works
// on the copy, free to change the table. False (and an empty copy) when
// the copy cannot be made. Any thread.
struct hashtab_pair {
    t_symbol *key;
    void *value;
};
bool hashtab_pairs(t_hashtab *x, std::vector<hashtab_pair> &out);
// The same copy into the caller's array of cap pairs, without allocating:
// the number of pairs, or -1 when the table holds more than cap (the
// array's contents are then not to be used). Any thread.
long hashtab_pairs_into(t_hashtab *x, hashtab_pair *out, long cap);

// Makes the table read-only, as hashtab_readonly(x, 1) does, and calls fn
// for every entry, slot by slot in the order of hashtab_funall, in one pass
// over the slots and directly rather than through the method dispatcher. A
// slot list that then takes no lock (of the mutex kind) is read in place;
// any other goes through linklist_funall's counted walk. fn must not
// remove entries of this table. Any thread, with the rules of
// hashtab_funall.
void hashtab_readonly_each(t_hashtab *x, void (*fn)(t_hashtab_entry *entry, void *arg), void *arg);

// The same walk for a table already read-only, which it leaves as it is
// (nothing is written, so readers on other threads race with nothing);
// false, nothing called, when the table is not read-only.
bool hashtab_readonly_walk(t_hashtab *x, void (*fn)(t_hashtab_entry *entry, void *arg), void *arg);

// Seam filled by the attach-and-notify family: tells the table's
// dependants of a change (message "hashtab_entry_new" or
// "hashtab_entry_free" with the key as data, "hashtab_free" with null).
// Until a hook is installed nothing is sent. The hook runs on the thread
// that changed the table, with no slot lock held. Install it on the main
// thread during start-up (tests install and remove their own).
typedef void (*hashtab_notify_hook)(t_object *table, t_symbol *message, void *data);
void hashtab_set_notify_hook(hashtab_notify_hook hook);

// A new empty table (read-only when asked) with a filter of its keys: 512
// bits in the table's own block, to which its extension word points, one
// bit set for each key ever stored (by the key's address) before its entry
// is placed, and never cleared. A look-up of a key whose bit is clear
// answers "absent" at once, without the slot's walk or lock. For tables
// asked mostly for what they lack: the attribute tables, of which every
// value set asks a class and an object for accessors they do not have. The
// table's mark is a bit of the flags word that hashtab_flags keeps and
// hashtab_getflags hides; the extension word is not the owner's to use.
// Null when the table cannot be made. Any thread.
t_hashtab *hashtab_new_keyfiltered(long slotcount, bool readonly);

// Whether a key may be in the table: false only for a key-filtered table
// that never held it, which no look-up can then find it in. Any thread.
bool hashtab_may_hold(const t_hashtab *x, const t_symbol *key);

#endif
