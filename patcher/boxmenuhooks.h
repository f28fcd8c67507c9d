// The box context menu the views build: the patcher's boxes answer
// "boxcontextmenu" through the hook the user-interface part installs at
// its start-up. Not exported: plug-ins send the message. Main thread; null
// uninstalls (a box then shows no menu and answers 0).
#ifndef KIV_PATCHER_BOXMENUHOOKS_H
#define KIV_PATCHER_BOXMENUHOOKS_H

#include "kiv/types.h"

struct object;

// The menu of the box in the view; the number of its items.
using BoxContextMenuHook = t_atom_long (*)(struct object *box, struct object *view);
void jbox_set_boxcontextmenu_hook(BoxContextMenuHook hook);

#endif
