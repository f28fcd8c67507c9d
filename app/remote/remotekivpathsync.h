// The partner's side of the search path: the class "remotekivpathsync"
// (nobox), which a partner process makes through this process's server
// with the id of its own instance. Main thread.
#ifndef KIV_APP_REMOTE_REMOTEKIVPATHSYNC_H
#define KIV_APP_REMOTE_REMOTEKIVPATHSYNC_H

#include "kiv/object.h"

// Registers the class; a second call does nothing.
void remotekivpathsync_initclass(void);
// The newest instance, which the path layer tells of its changes, or null.
t_object *remotekivpathsync_instance(void);

#endif
