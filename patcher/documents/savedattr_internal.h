// Cross-file internals of saved attributes: the name order every record of
// the patcher layer is written in, and applying a saved record.
#ifndef KIV_PATCHER_SAVEDATTR_INTERNAL_H
#define KIV_PATCHER_SAVEDATTR_INTERNAL_H

#include "kernel/unexported.h"
#include "kiv/dictionary.h"
#include "kiv/symbol.h"

// The dictionary held under the key, or null.
t_dictionary *savedattr_subdictionary(t_dictionary *d, t_symbol *key);

// Calls fn(key) for every key of the dictionary in insertion order (the
// keys taken first, so fn may change the dictionary).
template <typename Fn>
void savedattr_eachkey(t_dictionary *d, Fn &&fn)
{
    DictionaryKeys keys(d);
    for (t_symbol *key : keys)
        fn(key);
}

// Sorts the names by the byte order of their texts; gives the count.
long savedattr_sortednames(long count, t_symbol **names);
// Sets, for each attribute named in the saved record, the attributes of that
// attribute the record holds (the attribute made the object's own first).
// Names the object has no attribute for are skipped.
void savedattr_apply(void *x, t_dictionary *saved);
// object_isdefaultattribute for an attribute already found (attr is x's
// attribute of the name) and its value (vc, vv) already read.
long savedattr_isdefault(void *x, t_object *attr, t_symbol *name, long vc, const t_atom *vv);
// Whether the value (vc, vv) equals an attribute's "default" atoms (dc,
// dv) as savedattr_isdefault compares them; never when there are none.
long savedattr_equalsdefault(long dc, const t_atom *dv, long vc, const t_atom *vv);
// Appends an attribute's value (ac > 0) under the key as a dictionary
// writes an attribute: one atom alone, several or an array attribute's as a
// list, objects cloned.
void savedattr_appendvalue(t_dictionary *d, t_symbol *key, t_object *attr, long ac, t_atom *av);
// savedattr_appendvalue with whether the attribute is an array attribute
// already known.
void savedattr_appendvalue_as(t_dictionary *d, t_symbol *key, bool array, long ac, t_atom *av);

#endif
