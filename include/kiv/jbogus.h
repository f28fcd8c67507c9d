/*
 * jbogus.h: placeholders for objects that could not be made.
 *
 * When a patcher names a class that cannot be made, a placeholder takes
 * the missing object's place so that the patcher loads and saves back
 * unchanged: "jbogus" sits in an object box (the box keeps the text),
 * "juibogus" is a box of its own for a missing user-interface class and
 * keeps every key of its record as a saved attribute ("realclass" names
 * the class it stands for). Both accept every message and do nothing.
 * Their inlets and outlets grow when patch cords name them, up to 1,024
 * of each.
 *
 * Threads: main thread.
 */
#ifndef KIV_JBOGUS_H
#define KIV_JBOGUS_H

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The most inlets, and the most outlets, a placeholder grows to. */
#define JBOGUS_MAXIO 1024

/* A new "jbogus" object (no inlet, no outlet). */
KIV_EXPORT void *jbogus_new(void) KIV_NOEXCEPT;
/* Every message of a placeholder: nothing. 0. */
KIV_EXPORT long jbogus_donothing(t_object *x) KIV_NOEXCEPT;
/* The help name of a "jbogus" (256-byte buffer): the first word of its
 * box's text, or the class-name table's help name of that word; "jbogus"
 * without box, field or text. */
KIV_EXPORT void jbogus_helpname(t_object *x, char *name) KIV_NOEXCEPT;
/* Inlet n (outlet n) of the box, growing the box's object to n + 1 inlets
 * (untyped outlets) first; null for n < 0 or n >= JBOGUS_MAXIO or when one
 * cannot be made. */
KIV_EXPORT void *jbogus_makeinlet(t_jbox *b, long n) KIV_NOEXCEPT;
KIV_EXPORT void *jbogus_makeoutlet(t_jbox *b, long n) KIV_NOEXCEPT;
/* A "juibogus" box from its creation dictionary (with "#P" and
 * "realclass"): a deep copy of the record is kept and every key but
 * "arguments" and "#P" that is no attribute yet becomes a saved instance
 * attribute ("save" 1, "bogus" 1). Null without a dictionary or memory. */
KIV_EXPORT void *juibogus_new(struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* "realclass" of a "juibogus" (also through *name) / its text into the
 * 256-byte buffer. */
KIV_EXPORT struct symbol *juibogus_postname(t_object *x, struct symbol **name) KIV_NOEXCEPT;
KIV_EXPORT void juibogus_helpname(t_object *x, char *name) KIV_NOEXCEPT;

KIV_END_C

#endif
