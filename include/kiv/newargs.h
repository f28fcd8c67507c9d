/*
 * newargs.h: creation dictionaries, class prototypes and argument
 * substitution in dictionaries.
 *
 * A class with the flag 0x4 (KIV_CLASS_FLAG_NEWDICTIONARY) is made from a
 * creation dictionary instead of a list of arguments: its new method gets
 * one object atom holding a dictionary that starts from the class's
 * defaults (its prototype, or the patcher's overridden prototype), and is
 * then overridden by the attribute arguments written in the box ("@name
 * values..."). It may hold "#P", a reference (flag 1) to the patcher the
 * object is made in.
 *
 * Threads: the main thread (object creation, box pasting), except
 * object_dictionaryarg, which any thread may call.
 */
#ifndef KIV_NEWARGS_H
#define KIV_NEWARGS_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The class's prototype: the dictionary of default attribute values kept
 * in its extra table under "prototype", made empty and read-only on the
 * first request. It belongs to the class. Null for a null class. */
KIV_EXPORT t_dictionary *dictionary_prototypefromclass(t_kivclass *c) KIV_NOEXCEPT;

/* The creation dictionary for making an object of the class from the
 * arguments:
 *  - a dictionary as the first argument is used itself (its missing
 *    defaults added; *created untouched: the caller keeps it);
 *  - otherwise a copy of the patcher's overridden prototype, or of the
 *    class prototype with "#P" referring to the patcher (*created set to 1:
 *    the caller frees it after making the object).
 * Remaining arguments go to the class's "stdargs" method, if it has one,
 * (dictionary, class name, count, atoms: all of them with flags bit 0x1 or
 * class flag 0x80, else those before the first "@name"), then their
 * attribute argument groups are stored in the dictionary. Null when no
 * dictionary could be had. */
KIV_EXPORT t_dictionary *object_dictionary_fromnewargs(t_object *patcher, t_kivclass *c, long ac, t_atom *av,
                                                       long flags, long *created) KIV_NOEXCEPT;
/* The dictionary the first argument holds, for new methods of classes made
 * from dictionaries; null when ac is not positive or the first argument is
 * not a dictionary. */
KIV_EXPORT t_dictionary *object_dictionaryarg(long ac, t_atom *av) KIV_NOEXCEPT;

/* Replaces placeholders (the marker character and a digit, as
 * atom_replacearg does: "#1" is argument 1) in the atoms of one entry, in
 * place. 1 when anything changed: *outac and *outav (a new block the
 * caller frees with sysmem_freeptr) then hold the values as they were
 * before, string objects as symbols, so that a saved document can keep the
 * placeholders. 0 when nothing changed (outputs 0 and null) or the key is
 * missing (outputs untouched); also 0 for null arguments. An argument that
 * is an object is stored as a clone the dictionary owns (a placeholder
 * whose object cannot be cloned stays as it was). */
KIV_EXPORT long dictionary_replaceargs(t_dictionary *d, struct symbol *key, long ac, t_atom *av, char marker,
                                       long fill, long *outac, t_atom **outav) KIV_NOEXCEPT;

KIV_END_C

#endif
