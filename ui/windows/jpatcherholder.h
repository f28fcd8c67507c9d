// The window class "jpatcherholder": a patcher view shown in a small,
// always-on-top, modal panel whose click screen turns actions on its boxes
// into messages to a client. Made with the view, the owner and the client.
// Main thread only.
#ifndef KIV_UI_WINDOWS_JPATCHERHOLDER_H
#define KIV_UI_WINDOWS_JPATCHERHOLDER_H

#include "kiv/object.h"

class JPatcherHolderComponent;

// Registers the class (once; made at start-up with a display).
void jpatcherholder_initclass();
// The holder's panel (null for another object).
JPatcherHolderComponent *jpatcherholder_getcomponent(t_object *holder);

#endif
