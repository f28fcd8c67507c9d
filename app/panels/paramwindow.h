// The Parameter Objects window: every parameter object of a hub's tree as
// a row, one column per setting, each edit one undoable step of the
// patcher's controller ("setparameterattr"). The hub's "show_window" opens
// it. Its rectangle and column state are kept in "parameter_window.json"
// in the preferences folder, which is outside data: read once a run,
// checked, written when the window closes and when a column is shown or
// hidden. Main thread only.
#ifndef KIV_APP_PANELS_PARAMWINDOW_H
#define KIV_APP_PANELS_PARAMWINDOW_H

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

// Registers the window's classes; the host's start-up step of that name.
void param_hub_window_initclass();
// The start-up step: the classes wait until first asked for.
void param_hub_window_step();

// The hub's window, made (and shown) when there is none; null without a
// hub. "show_window" on a hub does this.
t_object *paramwindow_show(t_object *hub);
// Makes the window's patcher and table without showing them; for tests,
// which run without a display. The window object, or null.
t_object *paramwindow_make(t_object *hub);
t_object *paramwindow_table(t_object *window);

// The rectangle the next window opens at (the file's, read once a run).
t_rect paramwindow_rect();
// The window's state as read from a dictionary made safe: "rect" only when
// four finite numbers with a size; "columns" only the window's columns,
// each once, widths clamped to the column's limits. A new dictionary
// ("rect" and "columns" when present); null for null.
t_dictionary *paramwindow_cleanstate(t_dictionary *d);

// The rows listed and the n-th listed parameter object.
long paramwindow_rowcount(t_object *window);
t_object *paramwindow_row(t_object *window, long n);
// The search: case-sensitive substrings of long and short names; a text
// that matches nothing leaves the rows as they are.
void paramwindow_search(t_object *window, const char *text);

// Forgets what was read this run (the next window reads the file again);
// tests only.
void paramwindow_reset_for_tests();

#endif
