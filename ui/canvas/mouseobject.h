// What the mouse pointer is over, as the patcher's services ask it: the
// box whose component is the topmost component under the pointer, else the
// patcher whose canvas content is, else nothing (also without a display).
// Main thread only.
#ifndef KIV_UI_CANVAS_MOUSEOBJECT_H
#define KIV_UI_CANVAS_MOUSEOBJECT_H

#include "kiv/object.h"

t_object *jmouse_getobject(void);

#endif
