// The patcher class's part in styling: its style attributes, and its own
// colours in its dictionary ("bgcolor" saved as "default_bgcolor" and
// "locked_bgcolor" as "bgcolor"). Main thread only.
#ifndef KIV_GRAPHICS_STYLE_STYLEPATCHER_H
#define KIV_GRAPHICS_STYLE_STYLEPATCHER_H

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The class hook of "jpatcher": the colours of the default colour table
// (the shades "darkcolor" and "lightcolor" hidden and not settable),
// "bgfillcolor" as a fill, and "textjustification", as style attributes.
void jpatcher_class_style_init(t_kivclass *c);

// A style attribute of the patcher changed: boxes with a "fontchanged"
// method are told of a font or justification change, and every box is
// redrawn, in the patcher's box order; for the cord colour every cord too.
void jpatcher_style_attrchanged_boxes(t_object *patcher, t_symbol *name);

// The patcher's style changed: every box's layers are invalidated and the
// box redrawn, in the patcher's box order; each cord without a colour of
// its own, which shows the patcher's cord colour, drops its cached drawing
// and tells the views "linechanged".
void jpatcher_style_redraw(t_object *patcher);

// Whether a patcher's colour equals its theme default, which is then not
// saved; installed by the theme colours, null uninstalls.
void stylepatcher_set_equalsdefault(long (*equalsdefault)(t_object *patcher, t_symbol *attr));

#endif
