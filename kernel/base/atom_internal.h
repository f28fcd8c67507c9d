// Cross-file internals of atoms: what the atom family asks of objects.
//
// An object's class name and its clone come straight from the object layer,
// a string object's text from the string family.
#ifndef KIV_KERNEL_BASE_ATOM_INTERNAL_H
#define KIV_KERNEL_BASE_ATOM_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The name symbol of the object's class (read whether or not the magic word
// is present); null for null or an object without a class.
t_symbol *atom_object_classname(t_object *x);
// The text of a string object (string_getptr), or null.
const char *atom_string_text(t_object *x);
// A new clone of a valid object owned by the caller (object_clone), or null
// when it cannot be cloned.
t_object *atom_object_clone(t_object *x);

// True when x is non-null and its header carries the object magic word.
bool atom_object_isvalid(const t_object *x);

// True when atom_replacearg with this marker would look at the atom at all:
// a symbol or string whose text begins with the marker and a digit, or a
// dollar atom for "$". Callers that must copy atoms before replacing them
// ask first, and copy nothing for the many entries that hold no argument.
bool atom_replaceable(const t_atom *a, char marker);

#endif
