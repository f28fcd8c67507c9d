// "clickscreen": a transparent box laid over a label or an icon to make it
// a button. It draws nothing and hands each mouse press and release to the
// object in its "listener" attribute, whose direct methods
// "clickscreen_mousedown" and "clickscreen_mouseup" take
//     void (t_object *listener, t_object *clickscreen, t_object *view, t_pt point, t_atom_long modifiers)
// (point in the box, modifiers as the box's own mouse messages get them).
// Without a listener, or a listener without the method, nothing happens.
// The listener is not saved and not owned: whoever sets it clears it
// before it goes. Main thread only.
#ifndef KIV_UI_WIDGETS_CLICKSCREEN_H
#define KIV_UI_WIDGETS_CLICKSCREEN_H

#include "kiv/object.h"
#include "kiv/rect.h"

// Registers the box class (at once; documents find it by name anyway).
void clickscreen_initclass();

// The form of the listener's two methods.
using clickscreen_method = void (*)(t_object *listener, t_object *clickscreen, t_object *view, t_pt point,
                                    t_atom_long modifiers);

#endif
