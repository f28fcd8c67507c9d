// A table from symbols to pointers for the patcher's box ids. The kernel's
// hash table has a fixed slot count and an entry object per key, which a
// patcher of ten thousand boxes would turn into long scans; ids are looked
// up for every patch cord a document makes, so this table grows with its
// contents and keeps its entries inline (open addressing by the symbol's
// address, which never changes). It has no lock: its patcher's thread owns
// it.
#ifndef KIV_PATCHER_SYMMAP_H
#define KIV_PATCHER_SYMMAP_H

#include "kiv/symbol.h"
#include "kiv/types.h"

struct symmap_slot {
    t_symbol *key;  // null: empty; symmap_tombstone(): removed
    void *value;
};

struct symmap {
    symmap_slot *slots;  // capacity slots (a power of two), or null while empty
    long capacity;
    long count;          // live entries
    long used;           // live entries and tombstones
};

// An empty map needs no set-up: a zeroed record is one.
void symmap_free(symmap *m);
// The value under the key, or null.
void *symmap_get(const symmap *m, t_symbol *key);
// Stores (replacing); false when the table cannot grow (nothing stored).
bool symmap_put(symmap *m, t_symbol *key, void *value);
// Removes the key when it maps to the value (any value when value is null).
void symmap_remove(symmap *m, t_symbol *key, void *value);
// The keys in a new block the caller frees with sysmem_freeptr (count 0 and
// null when empty); false when the block cannot be had.
bool symmap_keys(const symmap *m, long *count, t_symbol ***keys);

#endif
