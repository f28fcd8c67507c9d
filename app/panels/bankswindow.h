// The Parameter Banks window: the parameter banks of one hub as a table,
// one row per bank record of the banks model (its name and eight slots);
// banks added and removed, renamed in their Name cell and filled from a
// menu of the hub's parameters. Edits go to the hub ("bankschanged"),
// which applies them through the banks model as undoable steps. Main
// thread only.
#ifndef KIV_APP_PANELS_BANKSWINDOW_H
#define KIV_APP_PANELS_BANKSWINDOW_H

#include "kiv/object.h"
#include "kiv/rect.h"

// Registers both classes; the host's start-up step of that name.
void param_banks_window_initclass();
// The start-up step: the classes wait until first asked for.
void param_banks_window_step();

// The hub's banks window, made (not shown) when there is none; null
// without a hub. The hub's "showbankswindow" makes it and shows it.
t_object *bankswindow_make(t_object *hub);
t_object *bankswindow_table(t_object *window);
// The rectangle the next banks window opens at.
t_rect bankswindow_rect();
// The rows listed.
long bankswindow_rowcount(t_object *window);

#endif
