// Cross-file internals of attribute arguments: the forms of the argument
// scans that take full-width counts, for callers whose atoms do not come
// from a box (text parsed into a dictionary, creation arguments).
#ifndef KIV_KERNEL_OBJECT_ATTRARGS_INTERNAL_H
#define KIV_KERNEL_OBJECT_ATTRARGS_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"

// True when the atom is an attribute name argument: a symbol "@name".
bool attr_args_isname(const t_atom &a);
// attr_args_offset and attr_args_dictionary over ac atoms.
long attr_args_offset_long(long ac, const t_atom *av);
void attr_args_dictionary_long(t_dictionary *d, long ac, const t_atom *av);

#endif
