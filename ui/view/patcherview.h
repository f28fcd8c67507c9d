// The patcher view's calls for the parts above and beside it: its class
// (registered at start-up when the program has a display), and the seam
// by which the console object lets views hear its "kivwindow_updated".
// Views themselves are reached by message (kiv/jpatcherapi.h). Main
// thread only.
#ifndef KIV_UI_VIEW_PATCHERVIEW_H
#define KIV_UI_VIEW_PATCHERVIEW_H

#include "kiv/atom.h"
#include "kiv/object.h"

// Registers the nobox class "patcherview"; nothing when it exists.
void patcherview_initclass();
// The number of views made and not yet freed.
long patcherview_instancecount();
// The console object a shown view attaches to (null: none yet).
void patcherview_set_consolefinder(t_object *(*finder)());
// The search a view runs when its boxes change (find installs it; null:
// none). The view's find queue element runs it once for a burst.
void patcherview_set_finder(void (*finder)(t_object *view));

// ---- Inserting an object box to type into ----
struct _dictionary;
// Ends any text edit, places an empty object box at the canvas point
// (x, y) and starts editing it, typing the atom's symbol when hastext is
// set and showing the name completion when showcompletion is set. The
// new box, or null.
t_object *patcherview_inserttextobj_autocomplete(t_object *view, long hastext, t_atom *text, long showcompletion,
                                                 double x, double y);
// Makes one box from a dictionary holding its description under "box",
// through the view's patcher controller, opened for editing; the
// controller's answer.
t_kiv_err patcherview_doinsert(t_object *view, struct _dictionary *box);

// ---- View commands (menus, key commands, toolbar buttons) ----
struct symbol;
// Runs the command as the menus do: nothing while the patcher's controller
// is inside a transaction; the command's flags choose the target view (the
// window's associated view for flag 1); the target's owner runs it first
// when it has a method of that name, the view's own command after it when
// the owner failed or left the answer 0; then the view's command update is
// set. rv (may be null) receives the answer. 0, or the command's error.
t_kiv_err patcherview_docommand(t_object *view, struct symbol *command, long ac, t_atom *av, t_atom *rv);
// Whether the command is enabled on the view: the owner's answer when it
// handles "updatecommand", else the command's enable function (none:
// disabled, 0).
long patcherview_commandenabled(t_object *view, struct symbol *command);

// ---- The drawer ----
// What a view asks of its window's drawer controller (the root view's
// "drawercontroller"), installed by the controller's part; each may stay
// null, and then nothing opens. The default tab's name, showing a tab by
// name, and the Reference, Mappings and Search tabs; a tab shown sets the
// controller's "activeviewname" and sends the view
// "opendrawerwithpatcherview" with the tab's view.
struct PatcherDrawerControllerCalls {
    struct symbol *(*defaulttab)(t_object *controller) = nullptr;
    void (*clicked)(t_object *controller, struct symbol *tab) = nullptr;
    void (*reference)(t_object *controller) = nullptr;
    void (*mappings)(t_object *controller) = nullptr;
    void (*search)(t_object *controller) = nullptr;
};
void patcherview_setdrawercontrollercalls(const PatcherDrawerControllerCalls &calls);
// Shuts the drawer of the view's window (nothing without a frame): the
// window gives its room back, the drawer's view (the controller's
// "activeview") is deactivated and hidden unless the current tab shows
// it, the current tab's view is activated, and the view's clients hear
// "attr_modified" for "patcherdraweropen".
void patcherview_closepatcherdrawer(t_object *view);

#endif
