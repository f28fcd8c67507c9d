// Cross-file internals of atoms: the hooks through which the object layer,
// the string object and object cloning reach the atom family.
//
// Atoms sit below the object model, so what they need of objects is asked
// through these hooks. Each has a safe default while nothing is installed:
// no class name is known (so no object counts as a string, atom array or
// dictionary), a string has no text, and nothing can be cloned. The owning
// family installs its real function once at start-up, before other threads
// run; passing null puts the default back.
#ifndef KIV_KERNEL_BASE_ATOM_INTERNAL_H
#define KIV_KERNEL_BASE_ATOM_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The name symbol of the object's class, or null when it is not known.
using atom_classname_fn = t_symbol *(*)(t_object *x);
// The text of a string object (string_getptr), or null.
using atom_stringtext_fn = const char *(*)(t_object *x);
// A new clone of the object owned by the caller (object_clone), or null
// when the object cannot be cloned.
using atom_clone_fn = t_object *(*)(t_object *x);

void atom_set_classname_hook(atom_classname_fn fn);
void atom_set_stringtext_hook(atom_stringtext_fn fn);
void atom_set_clone_hook(atom_clone_fn fn);
// Test-only: every hook back to its default.
void atom_test_reset_hooks();

// The calls the atom family makes through the hooks.
t_symbol *atom_object_classname(t_object *x);
const char *atom_string_text(t_object *x);
t_object *atom_object_clone(t_object *x);

// True when x is non-null and its header carries the object magic word.
bool atom_object_isvalid(const t_object *x);

#endif
