/*
 * newload.h: the creators behind the object maker "#N".
 *
 * Box text that names no word of the object maker is made by newload:
 * today a box class already loaded, found in any letter case; a name that
 * finds nothing posts "<name>: No such object" for the box being made (the
 * object bound to "#B") and gives null, so the box becomes a placeholder.
 * Loading plug-ins, abstractions and patcher files by name comes with the
 * patcher loader.
 *
 * Threads: main thread (creation binds "#P" and "#B").
 */
#ifndef KIV_NEWLOAD_H
#define KIV_NEWLOAD_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The number of patcher files being loaded (the loader counts them): an
 * object box reads it to tell a box the user typed from one read from a
 * file. 0 while nothing loads. Main thread. */
KIV_EXPORT extern long g_jpatcher_loaddepth;

/* An object of the class, abstraction or patcher file of the name, made
 * with the atoms; null after "%s: No such object" when there is none, or
 * when the class exists but could not make its object (nothing posted). */
KIV_EXPORT void *newload(struct symbol *name, long ac, t_atom *av) KIV_NOEXCEPT;
/* The patcher of old-format text: the patcher bound to "#PO" (unbound
 * again) while old-format text is pasted into it; else a new "jpatcher"
 * with the window left, top, right - left, bottom - top (each through
 * single precision), locked 1 and visible 0. */
KIV_EXPORT void *vpatcher_new(t_atom_long left, t_atom_long top, t_atom_long right, t_atom_long bottom) KIV_NOEXCEPT;

KIV_END_C

#endif
