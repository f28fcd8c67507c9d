// The view's find and its smaller services, shared by the view's files:
// the messages each file adds to the class, the showing of boxes with a
// flash, and where a window keeps its find bar. Main thread only.
#ifndef KIV_UI_VIEW_VIEWSERVICES_H
#define KIV_UI_VIEW_VIEWSERVICES_H

#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/subclass.h"

class FindComponent;
class TingeComponent;
struct t_patcherview;

// A command of these files: its function and enable function; the message
// of its name runs the view's command dispatcher.
t_kiv_err patcherview_servicecommand(t_patcherview *x, struct symbol *s, long ac, t_atom *av, t_atom *rv);
template <auto Command, auto Enable>
void patcherview_addservicecommand(t_kivclass *c, const char *name)
{
    class_addcommand(
        c, classbuild_callback<Command, t_kiv_err, void *, struct symbol *, long, t_atom *, t_atom *>(),
        classbuild_callback<Enable, long, void *, struct symbol *>(),
        classbuild_callback<patcherview_servicecommand, t_kiv_err, void *, struct symbol *, long, t_atom *, t_atom *>(),
        name);
}

// ---- Find (patcherview_find.cpp) ----
void patcherview_addfind(t_kivclass *c);
// Shows the root frame's find bar for the view, the view (or, locked, its
// "findmaster") as the bar's master; nothing without a frame.
void patcherview_find(t_patcherview *x);
// The search: the patcher's matches for the bar's text and flags, shown
// on the bar's labels.
void patcherview_dofindsearch(t_object *view);
// A view activated: while its find bar is active for it, the bar takes
// it as master again and the view searches.
void patcherview_findactivated(t_patcherview *x);
// A view going: the find bar it is master of tells nobody.
void patcherview_findfree(t_patcherview *x);
// The items of the menu of subpatchers with matches: id and text.
std::vector<std::pair<int, std::string>> patcherview_findsubpatcheritems(t_patcherview *x);

// Where a window keeps its find bar: its frame answers the bar of a root
// view (null: no frame, finding shows nothing) and shows or hides it.
struct FindBarSlot {
    FindComponent *(*bar)(t_object *rootview) = nullptr;
    void (*show)(t_object *rootview, bool visible, bool selectall) = nullptr;
};
void patcherview_setfindbarslot(const FindBarSlot &slot);

// ---- Showing boxes and the screens over the canvas (patcherview_screens.cpp) ----
void patcherview_addscreens(t_kivclass *c);
// Shows the boxes the atoms name (args: one argument atom per box for its
// "tingeaction", or null): flashed with the tinge flag, else scrolled into
// view when scroll is set. The kept tinge when tinge and keep are set.
TingeComponent *patcherview_showboxes(t_patcherview *x, long count, t_atom *boxes, t_atom *args, bool scroll,
                                      bool animate, bool tinge, bool keep);

// A document of the reference sidebar, its "kind" and "name" (and
// "altname") attributes telling which: tutorials, vignettes and topics go
// to the program's "showdoc", an object's help patcher opens.
extern "C" void objectinfo_open(t_object *item) noexcept;

// ---- The drawer (patcherview_drawer.cpp) ----
// "opendrawerwithpatcherview", "deactivatedrawerview", the sidebar
// commands and the attribute "patcherdraweropen".
void patcherview_adddrawer(t_kivclass *c);
// A view going: the view its drawer shows lets go of the window.
void patcherview_drawerleave(t_patcherview *x);
// Whether the window's drawer is open on the sidebar tab of that name
// (translated).
bool patcherview_drawershows(t_patcherview *x, const char *tab);

// ---- Mapping mode (patcherview_mapping.cpp) ----
void patcherview_addmapping(t_kivclass *c);

#endif
