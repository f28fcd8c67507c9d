// The snapshot window: the snapshot list of one object (a box that can
// take snapshots, or a patcher) in a list of its own, where the user
// restores, takes, adds, renames, embeds, deletes and reorders snapshots.
// Its edits run in a snapshot-command event context so that the list sends
// them through the patcher controller as undoable edits. It runs in a
// window of its own or docked in a holder, whose current tab and selection
// it follows. Main thread only.
//
// The window ("snapshotwindow", nobox) is made by class name with two
// objects: the object to show first (may be null) and the holder (null for
// a window of its own). Its one box is a "snapshotlistview".
#ifndef KIV_APP_PANELS_SNAPSHOTWINDOW_H
#define KIV_APP_PANELS_SNAPSHOTWINDOW_H

#include "kiv/object.h"

// Where a click at x on a snapshot row acts: the current-snapshot triangle
// restores, the circle beside it toggles embedding, further right selects
// (or, with the popup modifiers, opens the row's menu).
enum SnapshotClickZone { kSnapshotClickRestore, kSnapshotClickEmbed, kSnapshotClickSelect, kSnapshotClickPopup };
SnapshotClickZone snapshotlist_clickzone(int x, bool popupmodifiers);

// The position a dragged row moves to when dropped at the insertion row
// (0 to the count): one less when after the dragged row, so a drop just
// above or below the row itself gives the row's own index.
long snapshotlist_droptarget(long dragged, long insertion);

// The snapshot row the keys move to from the selected one (-1 none) among
// count snapshots: the next one, staying on the last.
long snapshotlist_nextrow(long selected, long count);
// The row a selection resolves to: the "New..." row (count) or beyond
// becomes the last snapshot, -1 when there is none.
long snapshotlist_fixrow(long selected, long count);

// The seven items of a row's popup menu, untranslated.
void snapshotlist_popupitems(bool embedded, const char *items[7]);

// The icons of a snapshot row (see the model's table): the main icon 0
// current, 1 not current, 2 current and changed; the side icon 3/4
// embedded, 5/6 not, the second of each pair on odd rows. -1 and -1 for the
// "New..." row or beyond.
void snapshotlist_rowicons(t_object *snapshots, long row, int *icon, int *side);

// The window's list box object, shown object and patcher; null for null.
t_object *snapshotwindow_listbox(t_object *window);
t_object *snapshotwindow_shown(t_object *window);
t_object *snapshotwindow_patcher(t_object *window);

// Names an edited snapshot inside a snapshot-command context. A name that
// is empty or only spaces leaves the snapshot's name alone: false then.
bool snapshotlist_rename(t_object *snapshots, long row, const char *name);

// The patcher-snapshots option shared by every snapshot window (on at
// start); setting it does not recheck open windows.
bool snapshotwindow_patchersnapshots();
void snapshotwindow_setpatchersnapshots(bool on);

#endif
