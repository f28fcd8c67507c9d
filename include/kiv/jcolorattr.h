/*
 * jcolorattr.h: the accessors classes install for attributes holding a
 * colour (t_jrgba) inside the object, and the drawing context a patcher
 * view paints its boxes with.
 *
 * Threads: the colour accessors run on the thread that sets or reads the
 * attribute, under the attribute machinery's own rules; the view calls are
 * main thread only (painting).
 */
#ifndef KIV_JCOLORATTR_H
#define KIV_JCOLORATTR_H

#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct atom;

/* ---- Colour attributes ----------------------------------------------------- */

/* Reads the attribute with room for four atoms and stores the first four as
 * red, green, blue and alpha (components it did not give are left as they
 * were). 0, or the error of object_attr_getvalueof (the colour untouched). */
KIV_EXPORT t_kiv_err object_attr_getjrgba(t_object *x, struct symbol *name, t_jrgba *color) KIV_NOEXCEPT;
/* The setter: a symbol naming a theme colour is taken by the theme colours
 * when they want it; an "alias" of a styled attribute forwards the atoms to
 * it (its result); otherwise the four doubles at the attribute's offset
 * become (none) 0 0 0 1, (r) r 0 0 1, (r g) r g 0 1, (r g b) r g b 1 or
 * (r g b a), not clamped. 0 (nothing stored for an attribute without an
 * offset). */
KIV_EXPORT t_kiv_err jgraphics_attr_setrgba(t_object *x, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;
/* The getter: four float atoms from the attribute's offset, in the caller's
 * storage when *av is given (it must hold four atoms), else in a new array
 * (sysmem_freeptr); *ac becomes 4. 0; -1 without an offset or for caller
 * storage too small. */
KIV_EXPORT t_kiv_err jgraphics_attr_getrgba(t_object *x, t_object *attr, long *ac, struct atom **av) KIV_NOEXCEPT;
/* The setter of an older colour attribute given as integers 0..255: red,
 * green and blue divided by 255 and limited to 0..1 (missing ones 0),
 * alpha 1; set on the attribute named by its "stylealias" (unless that is
 * "attrname" or empty), else stored as jgraphics_attr_setrgba stores. 0, or
 * the forwarded result. */
KIV_EXPORT t_kiv_err jgraphics_attr_setrgb_alias(t_object *x, t_object *attr, long ac, struct atom *av) KIV_NOEXCEPT;

/* ---- The drawing context of a view's paint --------------------------------- */

/* The painter sets the context before it paints the view's boxes and sets
 * null after; the view does not own it. Null for a view not painting. */
KIV_EXPORT void patcherview_set_jgraphics(t_object *view, t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT t_jgraphics *patcherview_get_jgraphics(t_object *view) KIV_NOEXCEPT;

KIV_END_C

#endif
