/*
 * quickmap.h: a two-way map between pointer-sized keys.
 *
 * A quickmap (nobox class "quickmap") holds pairs (key1, key2) in two hash
 * tables, key1 to key2 and key2 to key1, so either side finds the other.
 * Keys are symbols, objects or numbers stored as pointers; the map never
 * releases them. Adding a pair whose key1 (or key2) is already present
 * replaces that key's partner in that direction only: the partner's own
 * entry in the other table stays until dropped.
 *
 * Results are 0 for success and -1 for failure; every function accepts a
 * null map and then gives -1 (or does nothing).
 *
 * Threads: each table slot has its own lock, which serialises single
 * calls; the owner serialises compound use.
 */
#ifndef KIV_QUICKMAP_H
#define KIV_QUICKMAP_H

#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _quickmap {
    t_object ob;
    t_hashtab *forward;    /* key1 -> key2 */
    t_hashtab *backward;   /* key2 -> key1 */
} t_quickmap;

KIV_STATIC_ASSERT(offsetof(t_quickmap, forward) == 32, "fields follow the object header");

/* A new empty map; null when it or one of its tables cannot be made. The
 * caller owns it (object_free). */
KIV_EXPORT t_quickmap *quickmap_new(void) KIV_NOEXCEPT;
/* The class's free method: frees both tables, releasing no key. */
KIV_EXPORT void quickmap_free(t_quickmap *x) KIV_NOEXCEPT;
/* Stores key1 -> key2 and key2 -> key1; the backward store's result. */
KIV_EXPORT t_kiv_err quickmap_add(t_quickmap *x, void *key1, void *key2) KIV_NOEXCEPT;
/* Removes key1 from the forward and key2 from the backward table; the
 * backward removal's result (-1 when key2 was absent). */
KIV_EXPORT t_kiv_err quickmap_drop(t_quickmap *x, void *key1, void *key2) KIV_NOEXCEPT;
/* Stores key1's partner (key2's partner); 0, or -1 with *key2 (*key1)
 * cleared when absent. -1 for a null place. */
KIV_EXPORT t_kiv_err quickmap_lookup_key1(t_quickmap *x, void *key1, void **key2) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err quickmap_lookup_key2(t_quickmap *x, void *key2, void **key1) KIV_NOEXCEPT;
/* The pair of key2 or, when it is absent, of the smallest stored key2
 * above it, the keys compared as signed 64-bit numbers. The walk over the
 * sorted keys starts from a virtual predecessor -1 and picks the first key
 * at least key2 whose predecessor is at most key2, so for a key2 below -1
 * only a stored key after one at most key2 can be picked. Stores the found
 * key2 (key2 itself first) and its key1; 0, or -1 (*key1 null) when none is
 * picked or a place is null. */
KIV_EXPORT t_kiv_err quickmap_lookup_key2_approximate(t_quickmap *x, void *key2, void **key1,
                                                      void **key2found) KIV_NOEXCEPT;
/* Makes both tables read-only (no slot locks) or writable again. */
KIV_EXPORT void quickmap_readonly(t_quickmap *x, long readonly) KIV_NOEXCEPT;

KIV_END_C

#endif
