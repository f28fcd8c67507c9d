/*
 * patcherdefaults.h: default values kept per key and per patcher.
 *
 * A default is a list of atoms stored under a key symbol for one patcher,
 * or for every patcher at once (the patcher address -1, PATCHERDEFAULT_ANY).
 * A lookup starts at the patcher asked about and walks up its chain of
 * parent patchers (their attribute "parentpatcher"); the first patcher with
 * a default for the key gives it, and when the chain ends the default kept
 * for every patcher gives it. The table lives for the whole run; it does
 * not notice freed patchers, so an owner that stores a default for a
 * patcher removes it before that patcher goes.
 *
 * Threads: main thread only; the table has no lock.
 */
#ifndef KIV_PATCHERDEFAULTS_H
#define KIV_PATCHERDEFAULTS_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The patcher address that stands for every patcher. */
#define PATCHERDEFAULT_ANY ((t_object *)(intptr_t)-1)

/* Stores a copy of the atoms (ac of 0 or less: an empty default) under the
 * key for the patcher (PATCHERDEFAULT_ANY for every patcher), in place of
 * an earlier one. 0; -2 for a null key, or atoms missing while ac > 0; -4
 * when memory ran out (the earlier default then stays). */
KIV_EXPORT t_kiv_err patcher_setdefault(t_object *patcher, struct symbol *key, long ac, t_atom *av) KIV_NOEXCEPT;
/* The default of the key that answers for the patcher (see above; a null
 * patcher asks for the one kept for every patcher). 0 with *ac the number
 * of atoms; -1 when there is none (nothing written); -2 when ac or av is
 * null; -4 when memory ran out.
 * The atoms go into the caller's array when *ac and *av are both set and
 * *ac is at least the number of atoms; otherwise *av becomes a new block
 * (from sysmem_newptr) that the caller frees with sysmem_freeptr. An empty
 * default gives *ac 0 and leaves *av as it was. */
KIV_EXPORT t_kiv_err patcher_getdefault(t_object *patcher, struct symbol *key, long *ac, t_atom **av) KIV_NOEXCEPT;
/* Removes the default kept for exactly that patcher and key. 0, or -1 when
 * there is none. */
KIV_EXPORT t_kiv_err patcher_removedefault(t_object *patcher, struct symbol *key) KIV_NOEXCEPT;

KIV_END_C

#endif
