// The Parameter Mappings window: the MIDI or key mappings of one top-level
// patcher as a table, one row per mapping record of the model, each
// setting edited in place and handed to the model as an undoable step; the
// mappings removed, undone and redone, saved and loaded as a file.
//
// Classes: "parameter_map_window" (nobox; the model makes it with the top
// patcher, attaches both ways and fills it by "clear" and "addsomerows")
// and its table box "parameter_map_windata". Main thread only.
#ifndef KIV_APP_PANELS_MAPPINGSWINDOW_H
#define KIV_APP_PANELS_MAPPINGSWINDOW_H

#include "kiv/object.h"
#include "kiv/symbol.h"

// Registers both classes; the host's start-up step of that name.
void parameter_map_window_initclass();
// The start-up step: the classes wait until first asked for.
void parameter_map_window_step();

// The window's table box object (its "getviewer"), or null.
t_object *mappingswindow_table(t_object *window);
// The source type shown ("midi" or "key").
t_symbol *mappingswindow_filter(t_object *window);
// Shows the source type (as the tab and the model's "updatefilter" do).
void mappingswindow_setfilter(t_object *window, t_symbol *filter);
// The number of rows the table lists.
long mappingswindow_rowcount(t_object *window);
// The n-th listed row's record, or null.
void *mappingswindow_row(t_object *window, long n);
// Makes the window's patcher, table and view selector without showing
// them (what "makepatcherview" does around opening the view); false
// without a table. For tests, which run without a display.
bool mappingswindow_maketable(t_object *window);
// The view selector ("tab" box object: "MIDI" and "Keyboard"), or null.
t_object *mappingswindow_tabs(t_object *window);
// The re-selections queued by edits and not yet run.
long mappingswindow_pendingselections();

#endif
