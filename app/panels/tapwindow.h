// The Watchpoints window: every watchpoint of the run in one table (its
// number, action, sender, patcher, last value, count and recent history),
// with menus to change its action, remove it, show its patcher, reset its
// count and manage its history. Action changes and removals are undoable
// edits of the cord's "wiretap_info" through its patcher's controller. The
// window's rectangle is the preference "tapwindow_rect"; its column widths
// are kept in "tapwindow.kivpref". Main thread only.
#ifndef KIV_APP_PANELS_TAPWINDOW_H
#define KIV_APP_PANELS_TAPWINDOW_H

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

// Shows the window, making it first when there is none. Also bound as the
// thing of the symbol "tapcontroller_show", where the menu command finds it.
void tapcontroller_show();
// The open window's patcher, or null.
t_object *tapcontroller_patcher();
// The current viewer box (the last one made), or null.
t_object *tapviewer_current();

// The rectangle the next window opens at, and setting it: the preference's
// accessors. A value that is not four finite numbers with a positive width
// and height leaves the kept rectangle as it was.
t_rect tapcontroller_defrect();
void tapcontroller_setdefrect(long ac, t_atom *av);

// The column widths of a dictionary read from outside, made safe: only
// the viewer's columns, only numbers, clamped to each column's limits; 0
// (hidden) only for columns that can be hidden. A new dictionary the
// caller frees; null for null.
t_dictionary *tapviewer_cleanwidths(t_dictionary *d);

// A cell's text and the action menu index of a watchpoint's flags (the
// table rows: 1, 2, 3 and 5 are indexes 1 to 4, anything else 0).
void tapviewer_celltext(t_object *wiretap, t_symbol *column, char *text, long size);
long tapviewer_actionindex(long flags);
long tapviewer_actionflags(long index);

// The menu choices of a watchpoint's number cell and action cell, as the
// viewer's data view makes them.
void tapviewer_numberchoice(t_object *wiretap, long choice);
void tapviewer_actionchoice(t_object *wiretap, long index);

// Restores the preference to its first value and forgets the window's
// state; tests only.
void tapwindow_reset_for_tests();

#endif
