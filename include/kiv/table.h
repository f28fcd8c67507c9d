/*
 * table.h: named tables of numbers.
 *
 * Tables are objects of the plug-in class "tabledata" published under a
 * name (the name symbol's s_thing). The kernel knows them only by their
 * messages: "gettabhandle" stores a handle of numbers, "getsize" stores
 * their count, and their dependants react to "modified".
 *
 * Threads: any thread: expressions read and write tables on whichever
 * thread evaluates them (the main thread or a scheduler's). The table's
 * numbers are not locked; users of one table serialise themselves.
 */
#ifndef KIV_TABLE_H
#define KIV_TABLE_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* When the name's object is a "tabledata" object: asks it for its handle
 * and its size and gives 0. Otherwise, or for a null place, -1 (the places
 * untouched). */
KIV_EXPORT t_kiv_err table_get(struct symbol *name, t_atom_long ***handle, long *size) KIV_NOEXCEPT;
/* When the name's object is a "tabledata" object: tells its dependants
 * "modified" and gives 0. Otherwise -1. */
KIV_EXPORT t_kiv_err table_dirty(struct symbol *name) KIV_NOEXCEPT;
/* No table is ever made from a handle: null. */
KIV_EXPORT void *tabfromhandle(t_atom_long **handle, long size) KIV_NOEXCEPT;

KIV_END_C

#endif
