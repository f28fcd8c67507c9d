// The window class of patcher views shown as popovers ("jpopupholder"): the
// view's canvas in a JPopupHolderComponent, set up from the attribute
// dictionary the view was made with. Main thread only.
#ifndef KIV_UI_WINDOWS_JPOPUPHOLDER_H
#define KIV_UI_WINDOWS_JPOPUPHOLDER_H

#include "kiv/object.h"

class JPopupHolderComponent;

// Registers the class (once; made at start-up with a display).
void jpopupholder_initclass();
// The holder's panel (null for another object).
JPopupHolderComponent *jpopupholder_getcomponent(t_object *holder);

#endif
