// What a patcher view does for its window's toolbars: rebuilding their items
// ("refreshtoolbars", a new toolbar id) and setting the bottom toolbar's
// progress strip ("setprogress", "setprogresscolor"). Main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARVIEWSERVICES_H
#define KIV_UI_TOOLBARS_TOOLBARVIEWSERVICES_H

#include "kiv/class.h"
#include "kiv/object.h"

// Adds the view's toolbar messages to its class.
void toolbars_addviewservices(t_kivclass *c);
// Every toolbar of the view's frame rebuilds its items while the view shows
// toolbars.
void toolbars_refresh(t_object *view);

#endif
