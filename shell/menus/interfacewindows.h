// The front window's menu state: which items are enabled for the window in
// front, the processing of a chosen menu-bar item, the Window menu's list
// of open windows and the paste-from menus. Main thread only.
#ifndef KIV_APP_INTERFACEWINDOWS_H
#define KIV_APP_INTERFACEWINDOWS_H

#include "kiv/object.h"
#include "shell/menus/jmenu.h"

// interface_gettopwindow and interface_gettopnonfloatingwindow, which the
// parts above call: shell/menus/jmenu.h.

// Runs a chosen item for the window, then has the bar refresh its command
// states: jmenu_process's result.
long interface_process(long id, t_object *window);
// Disables every "owner" and "window" item (enabling the edit commands
// while the edit-menu override is set).
void interface_setmenus_default(void);
// The edit-menu override: a native dialog owns the edit commands.
void interface_editmenuoverride_enable(long flag);
long interface_editmenuoverride(void);
// Adds a window to the window list when it is listed and visible: 0.
long interface_addwindow(t_object *window);
// A method of the window layer's class, or null while it is not loaded.
// The class is built in, never a plug-in, so it is only looked up: searching
// the disk for it found nothing.
method interface_windowlayer_method(const char *name);

#endif
