// The drawing side of a box's text field: its font, its layout in a view,
// its painting, and the measuring the field's box fits itself with. The
// measuring keeps one cache per field, by font, blanks flag and wrap width,
// dropped whenever the field says its layout went stale. Main thread.
#ifndef KIV_GRAPHICS_TEXT_TEXTFIELDLAYOUT_H
#define KIV_GRAPHICS_TEXT_TEXTFIELDLAYOUT_H

#include "kiv/jfont.h"
#include "kiv/object.h"

// The box's font, underlined when the field's "underline" is set (a new
// font: jfont_destroy), or null.
t_jfont *textfield_createfont(t_object *tf);
// Lays the text shown in the view out in the view's drawing context, in
// the box's rectangle less the margins (an empty text shows "emptytext").
// 0 with the layout in *layout (jtextlayout_destroy); -1 without an out
// pointer, without a context (*layout null) or without a font (*layout the
// empty layout).
t_kiv_err textfield_newtextlayout(t_object *tf, t_object *view, t_jtextlayout **layout);
// Draws the text into the view's drawing context, in the box's text colour
// (an empty text in the theme colour "toolbar_searchbar_emptytext");
// nothing in the view it is being edited in.
void textfield_paint(t_object *tf, t_object *view);
// The layout hook: width and height in (available) and out (needed, with
// margins), the line count and the smallest size the font allows. 1; 0
// without a font (nothing written).
long textfield_layoutinfo(t_object *tf, long blanks, double *width, double *height, long *lines, double *minwidth,
                          double *minheight);
// Drops the field's cache (the discard hook).
void textfield_discardcache(t_object *tf);
// Drops the layouts the paints share (tests).
void textfield_forgetlayouts();
// How many fields hold a cache (tests).
long textfield_cachecount();

#endif
