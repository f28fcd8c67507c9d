// The dict.view box: a named dictionary shown as a tree in every patcher
// view, rebuilt on the main thread whenever the dictionary reports a
// change, with branches opened and closed by depth or by key path.
#ifndef KIV_UI_WIDGETS_DICTVIEW_H
#define KIV_UI_WIDGETS_DICTVIEW_H

#include "kiv/object.h"

struct symbol;
class DictionaryViewComponent;
struct t_dict_view;

// Registers "dict.view" (alias "dictionaryview") and "dvwindow". Main thread.
void dictionaryview_initclass();
// The box object of a box (or the object itself), or null.
t_dict_view *dict_view_of(t_object *o);
// The component shown in the view, or null.
DictionaryViewComponent *dict_view_component(t_dict_view *x, t_object *view);
// The bound name (empty until bound).
struct symbol *dict_view_name(t_dict_view *x);

// The dictionary window's class ("dvwindow"), and the box and patcher of
// its window (null without one).
void dvwindow_initclass();
t_object *dvwindow_box(t_object *o);
t_object *dvwindow_patcher(t_object *o);

#endif
