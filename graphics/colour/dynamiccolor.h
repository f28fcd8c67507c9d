// Theme-following colours: what the object layer, the patcher and the
// object defaults ask of them beside the exported calls of
// kiv/dynamiccolor.h. Main thread.
#ifndef KIV_GRAPHICS_COLOUR_DYNAMICCOLOR_H
#define KIV_GRAPHICS_COLOUR_DYNAMICCOLOR_H

#include "kiv/dictionary.h"
#include "kiv/dynamiccolor.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The class flag bits.
constexpr long DYNAMICCOLOR_CLASS_CAPABLE = 0x1000000;
constexpr long DYNAMICCOLOR_CLASS_ALWAYS = 0x2000000;
constexpr long DYNAMICCOLOR_CLASS_VELLONLY = 0x4000000;

extern "C" {
// The core service's three calls.
void dynamiccolor_init(void);
void object_dynamiccolor_postprocess(t_object *x, t_dictionary *d);
}

// Readies the attribute-attributes named by the saved record before the
// record is applied, so that a saved "expression" finds its setter.
void dynamiccolor_process_saved_attr_attributes(t_object *x, t_dictionary *saved);

t_symbol *dynamiccolor_humanname_to_colorname(t_symbol *label);
t_symbol *dynamiccolor_colorname_to_humanname(t_symbol *id);
void dynamiccolor_rgba_from_colorname(t_jrgba *out, t_symbol *id);

t_kiv_err object_attr_dynamiccolor_getdefaultatoms(t_object *x, t_symbol *attrname, long *ac, t_atom **av);
t_kiv_err object_attr_dynamiccolor_getatomsforinspector(t_object *x, t_symbol *attrname, long *ac, t_atom **av);
long object_attr_dynamiccolor_equalsdefault(t_object *x, t_symbol *attrname);

// The extended accessors installed on marked class attributes.
t_kiv_err object_attr_dynamiccolor_getext(t_object *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err object_attr_dynamiccolor_setext(t_object *x, t_object *attr, long ac, t_atom *av);

// The effective default of the attribute for the object: null when the
// class attribute is unmarked, the empty symbol for none.
t_symbol *object_attr_dynamiccolor_getdefault(t_object *x, t_symbol *attrname);

#endif
