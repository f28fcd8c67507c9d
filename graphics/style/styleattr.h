// Style attributes: class attributes whose reads walk from the object
// through its named style, that style's parents, its patcher and the
// global style while the object holds no value of its own, and whose writes
// keep an own value only when it differs from the inherited one.
#ifndef KIV_GRAPHICS_STYLE_STYLEATTR_H
#define KIV_GRAPHICS_STYLE_STYLEATTR_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jstyle.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// ---- Declaring -----------------------------------------------------------------------------

// class_attr_setstyle, class_addstyleattr, class_attr_stylemap,
// class_attr_style_alias and object_attr_isstyleattr: kiv/jstyle.h.

// ---- Accessors -----------------------------------------------------------------------------

t_kiv_err object_style_getter(t_object *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err object_style_setter(t_object *x, t_object *attr, long ac, t_atom *av);
void object_attr_invoke_setter(t_object *x, t_object *attr, long ac, t_atom *av, long usedefault);
// Gives the class attribute, while it keeps its default setter, a setter
// that stores as the default does and then drops every remembered style
// read: for values a read's walk follows that are kept outside the styles'
// own tables (a patcher's "style", a style's parent).
void class_attr_invalidates_styles(t_kivclass *c, const char *name);

// ---- Queries -------------------------------------------------------------------------------

extern "C" long attribute_isstyleattr(t_object *attr);
t_symbol *object_attr_stylemapname(t_object *x, t_symbol *name);
t_symbol *object_attr_attrname_forstylemap(t_object *x, t_symbol *key);
t_object *object_style_attrlookup(t_object *x, t_symbol *name);
t_kiv_err object_style_getparent(t_object *x, t_object *reading, t_object **parent);
t_kiv_err jpatcher_style_getparent(t_object *patcher, t_object *reading, t_object **parent);

// Whether two values agree: same count, float atoms closer than 0.001,
// other atoms equal by atom_equal.
bool style_atoms_match(long na, t_atom *a, long nb, t_atom *b);

// ---- Other operations ----------------------------------------------------------------------

void object_updateinherited_forstyle(t_object *x);
void object_attr_style_process(t_object *x, t_dictionary *d);
void style_applydifferences(t_object *patcher, t_object *x, t_symbol *stylename, t_dictionary *styledict);

#endif
