/*
 * jpatcherquery.h: questions about a patcher's patch cords and walks over a
 * patcher with its subpatchers.
 *
 * Box sets are atoms: boxes or monikers as object atoms, box ids as
 * symbols. Set queries mark the set with a temporary-mark level of their
 * own, so they may run inside other marked operations.
 *
 * Arrays given back are new memory blocks of object atoms in the order
 * stated, which the caller frees with sysmem_freeptr; no array is made when
 * nothing matches (count 0, array null).
 *
 * Threads: main thread (or the scheduler serving the patcher).
 */
#ifndef KIV_JPATCHERQUERY_H
#define KIV_JPATCHERQUERY_H

#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* ---- Cord sets: cords in cord-list order. 0; -1 for a missing output. ---- */

/* Cords with both ends in the set. */
KIV_EXPORT t_kiv_err jpatcher_getfullyconnectedlines(t_object *p, long count, t_atom *boxes, long *linecount,
                                                     t_atom **lines) KIV_NOEXCEPT;
/* Cords with either end in the set. */
KIV_EXPORT t_kiv_err jpatcher_getsemiconnectedlines(t_object *p, long count, t_atom *boxes, long *linecount,
                                                    t_atom **lines) KIV_NOEXCEPT;
/* Cords into the set / out of the set. */
KIV_EXPORT t_kiv_err jpatcher_getinletlines(t_object *p, long count, t_atom *boxes, long *linecount,
                                            t_atom **lines) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_getoutletlines(t_object *p, long count, t_atom *boxes, long *linecount,
                                             t_atom **lines) KIV_NOEXCEPT;

/* ---- Single cords -------------------------------------------------------------- */

/* List-search predicate: 1 when the cord has exactly the four ends of the
 * atoms (source box, outlet, destination box, inlet). */
KIV_EXPORT long jpatcher_findline(t_object *line, t_atom *ends) KIV_NOEXCEPT;
/* The first cord from the box holding the source object to the one holding
 * the destination object with those numbers, or null. */
KIV_EXPORT t_object *jpatcher_linefromobjects(t_object *p, t_object *src, t_object *dst, long outlet,
                                              long inlet) KIV_NOEXCEPT;
/* The numbers of cords ending at / starting from the box (a cord from the
 * box to itself counts in both); outputs optional. 0. */
KIV_EXPORT t_kiv_err jpatcher_getboxconnectioncounts(t_object *p, t_object *box, long *incoming,
                                                     long *outgoing) KIV_NOEXCEPT;
/* Calls fn(cord, a1, a2, a3) for every cord. */
KIV_EXPORT void jpatcher_applytolines(t_object *p, void (*fn)(t_object *line, void *a1, void *a2, void *a3),
                                      void *a1, void *a2, void *a3) KIV_NOEXCEPT;

/* ---- Cords and boxes -------------------------------------------------------------- */

/* The cords with the box at either end as {"patchline": record}
 * dictionaries in a new block of object atoms (the caller frees the block
 * and the dictionaries). 0; -1 for a missing output. */
KIV_EXPORT t_kiv_err jpatcher_baglines(t_object *p, t_object *box, long *count, t_atom **dictionaries) KIV_NOEXCEPT;
/* Gives every atom to the patcher's "newpatchline". 0; -1 for a missing
 * patcher, count or atoms. */
KIV_EXPORT t_kiv_err jpatcher_restorelines(t_object *p, long count, t_atom *dictionaries) KIV_NOEXCEPT;
/* Frees every cord attached to the inlet or outlet object; with the flag
 * also the object itself, after which the box takes its lists again and
 * its cords renumber. 0. */
KIV_EXPORT t_kiv_err jpatcher_freelinesconnectedto(t_object *p, t_object *box, long flag, void *io) KIV_NOEXCEPT;
/* The given boxes and every box downstream of them, in box-list order. 0;
 * -1 for a missing output. Not inside an open temporary-mark level: it
 * uses the mark words as flags and leaves the level at 0. */
KIV_EXPORT t_kiv_err jpatcher_findconnected(t_object *p, long count, t_atom *boxes, long *outcount,
                                            t_atom **out) KIV_NOEXCEPT;
/* Marks every box reachable downstream of the box (depth first). */
KIV_EXPORT void jpatcher_markconnected(t_object *p, t_object *box) KIV_NOEXCEPT;
/* Up to n boxes nearest to the bottom middle of the box (distance to the
 * middle of their top edge, x and y distances added), in the order kept:
 * the first n met, each later nearer one replacing the farthest kept. Flag
 * bit 0 admits boxes without inlets; excluded: class names ended by the
 * empty symbol (null: none). 0; -1 for a missing output. */
KIV_EXPORT t_kiv_err jpatcher_getneighbors(t_object *p, t_object *box, long flags, long n,
                                           struct symbol **excluded, long *count, t_atom **out) KIV_NOEXCEPT;
/* Sorts the cord atoms in place by the smaller x of their two ends (nulls
 * last). 0. */
KIV_EXPORT t_kiv_err jpatcher_sortlines(t_object *p, long count, t_atom *lines) KIV_NOEXCEPT;

/* ---- Walks ------------------------------------------------------------------------ */

/* The visit of jpatcher_iterate: the argument first, then the object (or
 * box, or patcher); non-zero stops. */
typedef long (*t_jpatcher_iterfn)(void *arg, t_object *x);
/* The visit of the traversals: the patcher first, then the argument. */
typedef long (*t_jpatcher_travfn)(t_object *patcher, void *arg);

/* Iterate flags. */
enum {
    JPATCHER_ITERATE_SUBPATCHERS = 0x1,  /* enter the objects' subpatchers */
    JPATCHER_ITERATE_OBJECTSONLY = 0x2,  /* skip boxes without an object */
    JPATCHER_ITERATE_BOXES = 0x4,        /* visit boxes, not their objects */
    JPATCHER_ITERATE_BOXNAMESPACE = 0x8, /* only subpatchers in the "box" name space */
    JPATCHER_ITERATE_PATCHERS = 0x10     /* visit each patcher first; non-zero skips it */
};

/* Calls fn for every box of the patcher in box-list order (see the flags);
 * *result gets the top-level box where a visit stopped the walk, or null.
 * Gives the patcher when its own visit (flag 0x10) stopped it, else null. */
KIV_EXPORT t_object *jpatcher_iterate(t_object *p, t_jpatcher_iterfn fn, void *arg, long flags,
                                      t_object **result) KIV_NOEXCEPT;

/* Traverse flags. */
enum {
    JPATCHER_TRAVERSE_SKIPFILES = 0x1,   /* skip subpatchers loaded from their own files */
    JPATCHER_TRAVERSE_POSTORDER = 0x2,   /* visit a patcher after its subpatchers */
    JPATCHER_TRAVERSE_SKIPONLY = 0x4     /* a non-zero visit skips that subpatcher only */
};

/* Pre-order walk of the patcher and every subpatcher; a non-zero visit
 * stops it. *result (optional) is 1 when stopped, else 0. */
KIV_EXPORT void jpatcher_traverse(t_object *p, t_jpatcher_travfn fn, void *arg, long *result) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_traverse_flags(t_object *p, t_jpatcher_travfn fn, void *arg, long *result, long flags) KIV_NOEXCEPT;
/* As jpatcher_traverse, skipping patchers already in the table (patcher to
 * patcher) and adding every patcher visited. */
KIV_EXPORT void jpatcher_traverseunique(t_object *p, t_jpatcher_travfn fn, void *arg, t_hashtab *visited,
                                        long *result) KIV_NOEXCEPT;
/* Clears the visited flag of the patcher and all its subpatchers. */
KIV_EXPORT void jpatcher_traverseclear(t_object *p) KIV_NOEXCEPT;
/* Always null. */
KIV_EXPORT void jpatcher_getparent(t_object *p, t_object **result) KIV_NOEXCEPT;
/* The patcher of the box holding the patcher; else its associated
 * object's "parentpatcher"; else its creating patcher while that is valid;
 * else null. / The last patcher up that chain. */
KIV_EXPORT t_object *jpatcher_getparentpatcher(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_gettoppatcher(t_object *p) KIV_NOEXCEPT;
/* With the flag: 1 when the box holding the patcher is of the class;
 * without: when any box up the chain is. */
KIV_EXPORT long jpatcher_containedwithin(t_object *p, struct symbol *classname, long nearest) KIV_NOEXCEPT;

KIV_END_C

#endif
