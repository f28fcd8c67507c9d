// Drawing with fills: a _fillspec (one colour, or a two-colour gradient
// with an angle or explicit points) or an object's fill attribute turned
// into a context's source, a filled rectangle, or a toolkit fill type.
// Main thread, inside painting; a context is used by one thread at a time.
#ifndef KIV_GRAPHICS_DRAW_JFILL_H
#define KIV_GRAPHICS_DRAW_JFILL_H

#include <juce_graphics/juce_graphics.h>

#include "graphics/style/fill.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"

// A colour fill sets the context's source colour (when there is a context)
// and gives null. A gradient fill needs a context: its gradient becomes the
// source and is given with a reference the caller drops with
// jgraphics_pattern_destroy; null without a context.
t_jpattern *jgraphics_setfill_fromfillspec(t_jgraphics *g, const t_fillspec *fill, const t_rect *rect);
// The same with the object's fill attribute; null, the source unchanged,
// when the object has no readable fill of that name.
t_jpattern *jgraphics_attr_setfill(t_object *x, t_jgraphics *g, t_symbol *attrname, const t_rect *rect);
// The same with the fill's colours changed first by the dictionary's
// entries, in this order: "darker", "brighter", "contrasting",
// "contrastwith", "interpolated" (with "proportion", 0.5), "overlay",
// "withalpha". The attribute keeps its value.
t_jpattern *jgraphics_attr_setfill_transformed(t_object *x, t_jgraphics *g, t_symbol *attrname,
                                               const t_rect *rect, t_dictionary *changes);
// Fills the rectangle with the object's fill attribute (nothing when it has
// none); the context's transform is as before afterwards.
void jgraphics_attr_fillrect(t_object *x, t_jgraphics *g, t_symbol *attrname, const t_rect *rect);
// The fill as a toolkit fill type in the rectangle (x, y, width, height):
// a gradient always runs from pt1 with color1 to pt2 with color2.
void jgraphics_filltype_from_fillspec(const t_fillspec *fill, double x, double y, double width, double height,
                                      juce::FillType &out);

#endif
