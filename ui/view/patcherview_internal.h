// The patcher view object ("patcherview", nobox): one on-screen view of
// one patcher. It owns the view's canvas and, when it made its own window,
// that window; the rest of the program reaches it by message and by its
// attributes, never by this record. The record and the calls its files
// share. Main thread only, except the patcher's count of visible views,
// which changes atomically.
#ifndef KIV_UI_VIEW_PATCHERVIEW_INTERNAL_H
#define KIV_UI_VIEW_PATCHERVIEW_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jgraphics.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

class PatcherComponent;
class PatcherFrameComponent;

// The selection summary of a canvas, filled at most once per interface
// event for the menus.
struct t_pvselinfo {
    long long counters[23];
};

struct t_patcherview {
    t_object ob;
    t_hashtab *obex;
    t_object *patcher;
    t_object *owner;
    t_object *wind;
    long ownswind;
    PatcherComponent *patchercomponent;
    PatcherFrameComponent *framecomponent;
    t_jgraphics *jgraphics;
    t_symbol *title;
    char visible;
    char locked;
    char autolockunselected;
    char operateselected;
    char unlockedinteraction;
    char presentation;
    char ismappingenabled;
    char enablehscroll;
    char enablevscroll;
    char skipactivation;
    char listwindow;
    char inwindowmessage;
    char grid;
    char gridsnap;
    char snaptoobjects;
    char toolbarvisible;
    char active;
    char freeing;
    char showcpuusage;
    t_symbol *toolbarid;
    t_object *findmaster;
    t_qelem *findqelem;
    char findactive;
    char findactivelocked;
    long findboxcount;
    t_atom *findboxes;
    long findpatchercount;
    t_atom *findpatchers;
    long findresult;
    long drawerwidth;
    t_linklist *mouselisteners;
    t_object *drawercontroller;
    // The window's sidebar console (a window-less view of its own
    // patcher), made on the first "keepopenkivsidebar" and kept, like a
    // drawer tab's view, until this view goes.
    t_object *sidebarconsole;
    // A help patcher's reference sidebar, and its view, when the window
    // has no drawer controller to make one: made when the drawer is asked
    // to open without a view, kept until this view goes.
    t_object *sidebarreference;
    t_object *sidebarreferenceview;
    t_object *keydelegate;
    t_linklist *tempwindows;
    t_object *explorertarget;
    t_object *transientobject;
    t_object *captionowner;
    char fitinwindow;
    char overridelockedcommandenable;
    t_object *commandupdate;
    t_atom_long selinfoevent;  // the id of the event the summary was made in
    t_pvselinfo selinfo;
    char consoleshowing;
    char consoleerror;
    t_object *mapping_ctx_box;
};

// ---- Class and lifetime (patcherview.cpp) ----
void patcherview_initclass();
t_kivclass *patcherview_class();
// Whether the object is a view of this class.
bool patcherview_is(t_object *x);
void patcherview_dovisible(t_patcherview *x, long front);
void patcherview_invis(t_patcherview *x);
void patcherview_activate(t_patcherview *x, long state);
// The number of views made and not yet freed.
long patcherview_instancecount();

// ---- Attributes (patcherview_attrs.cpp) ----
void patcherview_addattributes(t_kivclass *c);
void patcherview_setlocked(t_patcherview *x, char locked);
void patcherview_setpresentation(t_patcherview *x, char presentation);
// The root view of the view's window: the window's "assoc", else itself.
t_patcherview *patcherview_rootview(t_patcherview *x);

// ---- Notifications (patcherview_notify.cpp) ----
void patcherview_addnotifications(t_kivclass *c);
// The command update, coalesced on the redraw queue.
void patcherview_commandupdate_set(t_patcherview *x);

// ---- Layers and other services (patcherview_services.cpp) ----
void patcherview_addservices(t_kivclass *c);
// Drags: the drag-in-progress mark and file drags for the owner.
void patcherview_adddrag(t_kivclass *c);

// ---- Box hints, progress and box menus (patcherview_hints.cpp) ----
void patcherview_addhintservices(t_kivclass *c);

// ---- Geometry, zoom and scrolling (patcherview_geometry.cpp) ----
// The messages of the view's rectangles, coordinates and scrolling.
void patcherview_addgeometry(t_kivclass *c);
void patcherview_getrect(t_patcherview *x, t_rect *r);
void patcherview_getsaverect(t_patcherview *x, t_rect *r);
// The accessors of the attributes "zoomfactor", "rect", "windowrect",
// "viewspan", "minimumviewspan" and "visiblecanvasrect" (also
// "unclippedcanvasrect").
t_kiv_err patcherview_zoomfactor_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err patcherview_zoomfactor_set(t_patcherview *x, t_object *attr, long ac, t_atom *av);
t_kiv_err patcherview_rect_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err patcherview_rect_set(t_patcherview *x, t_object *attr, long ac, t_atom *av);
t_kiv_err patcherview_windowrect_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err patcherview_windowrect_set(t_patcherview *x, t_object *attr, long ac, t_atom *av);
t_kiv_err patcherview_viewspan_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err patcherview_minimumviewspan_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err patcherview_minimumviewspan_set(t_patcherview *x, t_object *attr, long ac, t_atom *av);
t_kiv_err patcherview_visiblecanvasrect_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err patcherview_visiblecanvasrect_set(t_patcherview *x, t_object *attr, long ac, t_atom *av);

// ---- Commands and their enablement (patcherview_commands.cpp) ----
// The commands, "command", "anything", "updatecommand", "commandupdate".
void patcherview_addcommands(t_kivclass *c);
// What the command update's queue element runs ("docommandupdate"): the
// toolbars, then the menus.
void patcherview_docommandupdate(t_patcherview *x);

// ---- Images (patcherview_images.cpp) ----
// The messages "getimage", "getzoomedimage" and "getboximage".
void patcherview_addimages(t_kivclass *c);

// ---- Saving through the window (patcherview_windowsave.cpp) ----
// What the window asks to show and save the document; the save messages.
void patcherview_addwindowsave(t_kivclass *c);
// Save menu enablement: whether s is one of the view's save messages
// ("save", "saveas" and their window forms); then *enabled says whether
// its window can save (an untitled document too: its Save asks for a name).
bool patcherview_saveenabled(t_patcherview *x, t_symbol *s, long *enabled);

#endif
