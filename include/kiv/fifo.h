/*
 * fifo.h: a bounded list of the most recent items.
 *
 * A fifo (nobox class "fifo") keeps at most `bound` items, the newest at
 * index 0; recently used file names are kept this way. Items are untyped
 * pointers, usually symbols. An item leaving the fifo is taken out without
 * being released ("chuck" mode, the default); with `chuck` set to 0 it is
 * freed as an object instead.
 *
 * Every function accepts a null fifo and then does nothing (0 or null).
 *
 * Threads: the item list has its own lock, which serialises single calls;
 * the owner serialises compound use.
 */
#ifndef KIV_FIFO_H
#define KIV_FIFO_H

#include "kiv/atom.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Flags of fifo_symbols_fromatoms. */
enum {
    FIFO_FLAG_UNIQUE = 0x2,       /* each symbol added as by fifo_add_unique */
    FIFO_FLAG_OLDESTFIRST = 0x4   /* atoms read from the first: the first ends up oldest */
};

typedef struct _fifo {
    t_object ob;
    t_linklist *items;   /* newest at index 0; lock kind 0, flags 0 */
    t_atom_long bound;   /* the number of items kept */
    t_atom_long chuck;   /* non-zero (default): leaving items are not released */
} t_fifo;

KIV_STATIC_ASSERT(offsetof(t_fifo, items) == 32, "fields follow the object header");

/* A new empty fifo keeping bound items, chuck mode on; the class is made
 * and registered on the first call. Null when it cannot be made. The
 * caller owns it (object_free). */
KIV_EXPORT t_fifo *fifo_new(long bound) KIV_NOEXCEPT;
/* The class's free method: fifo_clear, then the item list goes. */
KIV_EXPORT void fifo_free(t_fifo *x) KIV_NOEXCEPT;
/* Puts the item at index 0, unless it is there already (then null and
 * nothing changes). An item found elsewhere moves to the front. When the
 * count then exceeds the bound, the item at index bound - 1 (not the last:
 * the oldest item stays at the end) is taken out and is the result (in
 * delete mode it has been freed: compare it, never use it); otherwise
 * null. */
KIV_EXPORT void *fifo_add_unique(t_fifo *x, void *item) KIV_NOEXCEPT;
/* 1 when the item is held, else 0. */
KIV_EXPORT long fifo_contains(t_fifo *x, void *item) KIV_NOEXCEPT;
/* The number of items. */
KIV_EXPORT t_atom_long fifo_getitemcount(t_fifo *x) KIV_NOEXCEPT;
/* Takes every item out (released in delete mode). */
KIV_EXPORT void fifo_clear(t_fifo *x) KIV_NOEXCEPT;
/* For a fifo of symbols: a new block (the caller frees it with
 * sysmem_freeptr) of one symbol atom per item, newest first, and its count.
 * 0; -1, the places untouched, for an empty fifo, a null place or when the
 * block cannot be had. */
KIV_EXPORT t_kiv_err fifo_symbols_toatoms_newestfirst(t_fifo *x, long *ac, t_atom **av) KIV_NOEXCEPT;
/* Adds ac symbols, from the last atom to the first (so a list written
 * newest first is rebuilt in the same order), or from the first with
 * FIFO_FLAG_OLDESTFIRST. A symbol atom adds its symbol, a string object its
 * text's symbol, any other atom (and every atom of a null av) the symbol
 * "kiv". With FIFO_FLAG_UNIQUE each is added as by fifo_add_unique;
 * otherwise it goes to index 0 unchecked, trimmed to the bound the same
 * way. Nothing for ac of 0 or below. */
KIV_EXPORT void fifo_symbols_fromatoms(t_fifo *x, long ac, t_atom *av, long flags) KIV_NOEXCEPT;

KIV_END_C

#endif
