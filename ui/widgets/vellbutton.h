// "vell.button": the least round button box that hover help's popup needs
// (the partner host's own is outside the program): it takes "hint" and
// "activebgcolor", draws a disc, and notifies its clients "modified" when
// clicked. Main thread only.
#ifndef KIV_UI_WIDGETS_VELLBUTTON_H
#define KIV_UI_WIDGETS_VELLBUTTON_H

#include "kiv/object.h"

// Registers the box class, once.
void vellbutton_initclass();
// What a click does: tells the clients "modified".
void vellbutton_click(t_object *button);

#endif
