// The seam through which the theme colours take a colour attribute's value
// before the generic colour setter stores it.
#ifndef KIV_GRAPHICS_DRAW_JCOLORATTR_H
#define KIV_GRAPHICS_DRAW_JCOLORATTR_H

#include "kiv/atom.h"
#include "kiv/jcolorattr.h"
#include "kiv/symbol.h"

// Offered the object, the attribute's name and the atoms first; gives 1
// when it took them (a symbol naming a theme colour), else 0 and changes
// nothing. Null uninstalls (nothing is taken). Gives the hook it replaced.
// Main thread, at start-up.
typedef long (*t_jgraphics_dynamiccolor_fn)(t_object *x, t_symbol *attrname, long ac, t_atom *av);
t_jgraphics_dynamiccolor_fn jgraphics_attr_set_dynamiccolor_hook(t_jgraphics_dynamiccolor_fn fn);

#endif
