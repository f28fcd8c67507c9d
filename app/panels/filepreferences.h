// The File Preferences window: a table window whose one box, [fpviewer],
// lists search-path slots (one row per slot, the row id the slot's number
// from 1) with their label, folder, and "search subfolders" and
// "embedded" flags.
//
// One window object ("filepreferences", "nobox") serves two owners:
// - none: the application's window (its "filepreferences" message), which
//   edits the search-path preferences of the path layer (kiv/path.h)
//   directly; slots 1 to 4, the built-in folders, are read-only there;
// - an owner object (a project's search paths): every read and write of a
//   slot is a message to the owner ("pathslot_getprefsize",
//   "pathslot_getname", "pathslot_getpath", "pathslot_getflags" (slot,
//   pointer to the result), "pathslot_setname", "pathslot_setpath",
//   "pathslot_setflags" (slot, value), "pathslot_addslot" (slot, null, 1),
//   "pathslot_removeslot" (slot), "pathslot_isreadonly" (slot) and
//   "pathslot_listpaths" (a text handle the window frees)).
//
// Its commands (the toolbar group "filepreferenceswindow"): "addpath",
// "removepath", "listpaths", "revealinfinder".
//
// Texts: "could not make fpviewer" (error) when the table box cannot be
// made.
//
// Main thread only.
#ifndef KIV_APP_PANELS_FILEPREFERENCES_H
#define KIV_APP_PANELS_FILEPREFERENCES_H

#include <vector>

#include "kiv/object.h"

extern "C" {
// Registers "filepreferences" in "nobox" and "fpviewer" in "box"; later
// calls do nothing.
void filepreferences_initclass(void);
// Shows the window of the window object (nothing for null): built on first
// use at 200, 100, 585 x 380, then its rows brought up to date and its
// commands refreshed.
void filepreferences_doshow(t_object *window);
// Brings the rows of the application's window up to date, when it is
// open: the path layer calls it whenever it stores a slot above slot 1.
void filepreferences_update(void);
}

// For tests and the window's commands: the window object's table box
// (null while closed), its number of rows, and the slot commands applied
// to the given slots in that order, as a selection would give them.
t_object *filepreferences_table(t_object *window);
long filepreferences_rowcount(t_object *window);
struct _jdataview *filepreferences_dataview(t_object *table);
void filepreferences_removeslots(t_object *window, const std::vector<long> &slots);
// Test-only: forgets the application's window (the menu's object stays
// its owner's to free).
void filepreferences_test_forget();

#endif
