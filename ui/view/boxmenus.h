// Two services of boxes in a view: the menu a box shows on a right click in
// a locked view (its parameter items, then the items its object adds, then
// those it lists through "objectspecific_enumerate"), and
// the quick control object made above a box for one of its messages or
// attributes. Main thread only.
#ifndef KIV_UI_VIEW_BOXMENUS_H
#define KIV_UI_VIEW_BOXMENUS_H

#include <functional>

#include "kiv/jpopupmenu.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The box's context menu in the view: built, shown next to the box and the
// choice dispatched; the number of items (0: no menu was shown).
t_atom_long boxcontextmenu_show(t_object *box, t_object *view);

// Asked in place of showing the context menu (tests choose through it):
// the chosen item's id, 0 for none. Null shows the menu.
using BoxContextMenuPopupHook = std::function<int(t_jpopupmenu *menu, t_object *box, t_object *view)>;
void boxcontextmenu_setpopuphook(BoxContextMenuPopupHook hook);

// The parameter layer's part of the menu (the parameter layer's own calls
// by default; tests put a stand-in device's in place). Null restores them.
using BoxParameterItems = void (*)(t_object *box, long *count, t_symbol **names, char **shortcuts, char *checks);
using BoxParameterAction = void (*)(t_object *box, long action);
void boxcontextmenu_setparameterlayer(BoxParameterItems items, BoxParameterAction action);

// A new control above the box, connected to its inlet, for the message or
// attribute: "bang" a button, "int" a number box, "float" a float number
// box, an attribute an attribute control, any other message a message box
// with "$1".. placeholders (its text opened for editing) - one undoable
// "insertobject" step.
void jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, t_symbol *name);

#endif
