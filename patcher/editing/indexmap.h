// The row index map: the rows of one data-view section (or of a chooser
// list) as opaque row ids in display order, with a lookup from an id back
// to its position. Position to id is one array read and id to position one
// hash lookup, neither locked, because the views ask them for every
// painted row; the changing operations hold the map's own mutex and take no
// other lock. Changes and lookups run on the main thread. Row ids are never
// dereferenced; the map owns its entries, its array and its table.
#ifndef KIV_PATCHER_EDITING_INDEXMAP_H
#define KIV_PATCHER_EDITING_INDEXMAP_H

#include "kiv/linklist.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _indexmap t_indexmap;

// A new empty map (capacity 100, a 1021-slot table); null when the class is
// not made yet or memory is short. Freed with object_free.
t_indexmap *indexmap_new(void) KIV_NOEXCEPT;
// Appends the id. An id already in the map is left where it is: a second
// entry for it could never be found, deleted or freed again.
void indexmap_append(t_indexmap *x, void *id) KIV_NOEXCEPT;
// Inserts the id at the position, clamped into 0..count; an id already in
// the map is ignored as by indexmap_append.
void indexmap_insert(t_indexmap *x, t_atom_long index, void *id) KIV_NOEXCEPT;
// 0 when the id was removed, -1 when it is not in the map.
t_kiv_err indexmap_delete(t_indexmap *x, void *id) KIV_NOEXCEPT;
// Removes every listed id that is present (absent or repeated ids are
// skipped) in one pass, keeping the others' order; 0.
t_kiv_err indexmap_delete_multi(t_indexmap *x, t_atom_long count, void **ids) KIV_NOEXCEPT;
void indexmap_clear(t_indexmap *x) KIV_NOEXCEPT;
// The id at the position; null out of range.
void *indexmap_datafromindex(t_indexmap *x, t_atom_long index) KIV_NOEXCEPT;
// 0 and the position, or -1 with *index untouched when the id is absent.
t_kiv_err indexmap_indexfromdata(t_indexmap *x, void *id, t_atom_long *index) KIV_NOEXCEPT;
t_atom_long indexmap_getsize(t_indexmap *x) KIV_NOEXCEPT;
// The capacity of the entry array (for tests of the growth rule).
t_atom_long indexmap_getcapacity(t_indexmap *x) KIV_NOEXCEPT;
// Reorders the rows by linklist_sort with cmp(id a, id b) (non-zero keeps
// a before b) and renumbers them.
void indexmap_sort(t_indexmap *x, t_cmpfn cmp) KIV_NOEXCEPT;

KIV_END_C

// Makes the class, once, at the start of the patcher interface library.
void indexmap_initclass();

#endif
