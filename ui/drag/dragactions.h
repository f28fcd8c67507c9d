// The drop actions of the patcher and of boxes: methods their classes get
// through registration hooks, each called as (receiver, drag, item index,
// view, data) when its action is chosen. Main thread only.
#ifndef KIV_UI_DRAG_DRAGACTIONS_H
#define KIV_UI_DRAG_DRAGACTIONS_H

#include <string>

#include "kiv/class.h"
#include "kiv/object.h"

// Adds the patcher's "drag_*" handlers to its class.
void patcherdrag_addhandlers(t_kivclass *c);

// The item's name as box text writes it: between double quotes when it
// holds a blank, a tab, a line break, a comma or a semicolon.
std::string dragaction_quotedname(t_object *drag, long index);
// The arguments of a list of files: the prefix, a blank, then each item's
// name (one pair of enclosing quotes removed, paths conformed, quoted
// again when it holds a blank), each followed by a blank; at most 2,048
// bytes per item.
std::string jpatcher_drag_format_args(t_object *drag, const char *prefix);

// The patcher handlers a box's connect actions make their new box with.
t_object *patcherdrag_attr_attrui(t_object *patcher, t_object *drag, long index, t_object *view);
t_object *patcherdrag_quop_attrset(t_object *patcher, t_object *drag, long index, t_object *view);
t_object *patcherdrag_message(t_object *patcher, t_object *drag, long index, t_object *view);

// Whether a drag hovers the box now.
bool jbox_draghighlighted(t_object *box);

#endif
