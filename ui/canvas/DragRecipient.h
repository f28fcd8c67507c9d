// The part of the canvas and of its box components that drags reach: the
// object a drop goes to and the view it is made in. Until drops are built
// the recipient takes no drags.
#ifndef KIV_UI_CANVAS_DRAGRECIPIENT_H
#define KIV_UI_CANVAS_DRAGRECIPIENT_H

#include "kiv/object.h"

class DragRecipient {
public:
    virtual ~DragRecipient() = default;
    // The object a drop is handed to, and the view it happens in.
    virtual t_object *getDragReceiver() = 0;
    virtual t_object *getDragReference() = 0;
};

#endif
