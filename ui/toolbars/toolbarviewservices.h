// What a patcher view does for its window's toolbars: rebuilding their items
// ("refreshtoolbars", a new toolbar id) and setting the bottom toolbar's
// progress strip ("setprogress", "setprogresscolor"); where a command's
// item stands on the screen ("gettoolbaritemscreenboundsandbar",
// "gettoolbaritemscreenbounds"); the toolbars' timers
// around the patcher's transactions and the unpinned toolbars kept with
// the patcher. Main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARVIEWSERVICES_H
#define KIV_UI_TOOLBARS_TOOLBARVIEWSERVICES_H

#include "kiv/class.h"
#include "kiv/object.h"

// Adds the view's toolbar messages to its class.
void toolbars_addviewservices(t_kivclass *c);
// Every toolbar of the view's frame rebuilds its items while the view shows
// toolbars.
void toolbars_refresh(t_object *view);
// A transaction of the view's patcher began or ended: the toolbars of its
// frame (its root view's) restart their update timers.
void toolbars_transactionchanged(t_object *view);
// The bits of the view's own frame's unpinned toolbars (left 1, top 2,
// right 4, bottom 8); -1 without a frame.
long toolbars_unpinnedbits(t_object *view);
// Sets the patcher's "toolbars_unpinned_last_save" to those bits; nothing
// without a frame.
void toolbars_saveunpinned(t_object *view);

#endif
