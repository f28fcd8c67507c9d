// The boxes' own drawing: the "paint" methods of the object box, the
// subpatcher inlet and outlet boxes, the placeholder of a missing
// user-interface class and the preset box, which the views call with
// themselves while a box component paints (the context they draw into is
// the view's, patcherview_get_jgraphics). The classes are built by the
// patcher part when first needed; these methods join them then, through
// class-registration hooks found by class name. What the files share is
// below. Main thread only (painting).
#ifndef KIV_UI_VIEW_BOXPAINT_H
#define KIV_UI_VIEW_BOXPAINT_H

#include "kiv/class.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

// The painters, each (box, view). Without a context for the view they draw
// nothing.
void jnewobj_paint(t_object *box, t_object *view);
void jinlet_paint(t_object *box, t_object *view);
void joutlet_paint(t_object *box, t_object *view);
void juibogus_paint(t_object *box, t_object *view);
void jpreset_paint(t_object *box, t_object *view);

// The class-registration hooks: "juibogus" gets its painter from its own
// hook; the others from the hook every box class runs ("jbox"), by name.
void jbogus_register_editor(t_kivclass *c);
void boxpaint_register_box(t_kivclass *c);

// The context the view paints with and the box's size in it (origin 0, 0):
// false when the view is not painting. A document may give any size: a
// NaN or negative side counts as 0, a huge one is held to 2^30.
bool boxpaint_begin(t_object *box, t_object *view, t_jgraphics **g, double *width, double *height);

// The part of the area (in the box's units) that the context can show:
// inside its clip. Empty (width or height 0) when none shows or the
// context's transform cannot be inverted. What a box draws slot by slot,
// line by line or as text is bounded by what shows, not by the box's size
// (the toolkit's text drawing cannot take positions beyond its integers).
t_rect boxpaint_visible(t_jgraphics *g, const t_rect &area);

// The theme colour's first value (second with second set; a colour of one
// value gives its first); fallback when the theme does not define it.
t_jrgba boxpaint_themecolor(const char *id, bool second, const t_jrgba &fallback);

// A colour attribute of the object (styles and all); fallback when it
// cannot be read.
t_jrgba boxpaint_attrcolor(t_object *x, const char *name, const t_jrgba &fallback);

// The system font's name, as the fonts take it.
const char *boxpaint_systemfont();

// Draws the text laid out in the rectangle with the justification and
// flags, in the colour.
void boxpaint_text(t_jgraphics *g, t_jfont *font, const char *text, const t_rect &r, long justification, long flags,
                   const t_jrgba &color);

#endif
