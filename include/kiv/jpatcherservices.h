/*
 * jpatcherservices.h: what a patcher answers about itself and its views:
 * showing it (which makes a view only when a view class is registered;
 * without one nothing is made and nothing fails), its window title, the
 * search of its boxes ("find"), its short description, closing while the
 * debugger holds its objects, the hosting questions (containing box, hub
 * holder, signal chain), the arrangement of sets of boxes (z-order,
 * moving, sizing, scaling, sorting, nearest inlet or outlet), and its help
 * name.
 *
 * Box sets are atoms naming boxes (box or moniker objects, box ids).
 * Arrays given back are new memory blocks the caller frees with
 * sysmem_freeptr.
 *
 * Threads: main thread (or the scheduler serving the patcher); "front" and
 * "frontnocheck" queue themselves on the main thread.
 */
#ifndef KIV_JPATCHERSERVICES_H
#define KIV_JPATCHERSERVICES_H

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _linklist;

/* ---- Views and titles -------------------------------------------------------- */

/* The first view accepted by the flags (1 visible only, 2 with a frame
 * only, 4 ask the parents too); null when none. */
KIV_EXPORT t_object *jpatcher_getview(t_object *p, long flags) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_getfirstview(t_object *p) KIV_NOEXCEPT;
/* 1 when the patcher could be shown on its own. */
KIV_EXPORT long jpatcher_canbevisible(t_object *p) KIV_NOEXCEPT;
/* The title when not empty (*fromtitle 1), else the name or the empty
 * symbol (*fromtitle 0). */
KIV_EXPORT struct symbol *jpatcher_get_windowtitle(t_object *p, long *fromtitle) KIV_NOEXCEPT;
/* Lays out the text of boxes made while no view was visible (a view
 * calls it when it comes into sight); one box / every box. */
KIV_EXPORT void jpatcher_update_box_before_vis(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_update_boxes_before_vis(t_object *p) KIV_NOEXCEPT;
/* The rectangle of the first view with a holder (for saving: its save
 * rectangle), else the default rectangle. 0; -1 without patcher or
 * rectangle. */
KIV_EXPORT t_kiv_err jpatcher_getrect_imp(t_object *p, t_rect *r, long forsave) KIV_NOEXCEPT;
/* Tells the unlocked views of the other presentation state about the
 * view's selection ("tinge"); with flag a new list of (view, answer)
 * pairs, else null. */
KIV_EXPORT struct _linklist *jpatcher_checktinge(t_object *p, t_object *view, long viewcount, long position,
                                                 long flag) KIV_NOEXCEPT;
/* Clears *allunlocked when the view is unlocked. */
KIV_EXPORT void jpatcher_clearifunlocked(t_object *view, long *allunlocked) KIV_NOEXCEPT;
/* The object on the message stack that forbids closing (after showing
 * "patcher cannot be closed because objects are in use by debugger" for
 * it), or null. */
KIV_EXPORT t_object *jpatcher_forbidclose(t_object *p) KIV_NOEXCEPT;

/* ---- Search and description ---------------------------------------------------- */

enum {
    JPATCHER_FIND_CLASSNAME = 0x1,
    JPATCHER_FIND_TEXT = 0x2,
    JPATCHER_FIND_VARNAME = 0x4,
    JPATCHER_FIND_CASESENSITIVE = 0x10000,
    JPATCHER_FIND_WHOLE = 0x20000
};
/* The boxes of the patcher matching the pattern (their ids as symbols) and
 * (patcher id, count) pairs for the subpatchers with matches, in the order
 * they first matched. 0; -1 for a missing patcher, pattern or output. An
 * empty pattern gives nothing. */
KIV_EXPORT t_kiv_err jpatcher_find(t_object *p, const char *pattern, long flags, long *count, t_atom **boxes,
                                   long *patchercount, t_atom **patchers) KIV_NOEXCEPT;
/* A one-line description of the patcher as seen from its box, cut to
 * size bytes (at most 512). */
KIV_EXPORT void jpatcher_getdescription(t_object *p, char *text, long size) KIV_NOEXCEPT;

/* ---- Hosting ------------------------------------------------------------------------ */

/* The boxes in box-list order as object atoms. 0; -1 for a missing output
 * or memory. An empty patcher gives 0 and no array. */
KIV_EXPORT t_kiv_err jpatcher_getboxes(t_object *p, long *count, t_atom **boxes) KIV_NOEXCEPT;
/* The box at position n, or null. */
KIV_EXPORT t_object *jpatcher_getnthobject(t_object *p, long n) KIV_NOEXCEPT;
/* The highest patcher holding the same "##plugdevice##", else the top
 * patcher. */
KIV_EXPORT t_object *jpatcher_get_hubholder(t_object *p) KIV_NOEXCEPT;
/* The signal chain serving the patcher, or null; setting it references
 * the new and dereferences the old. */
KIV_EXPORT t_object *jpatcher_getdspchain(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_setdspchain(t_object *p, t_object *chain) KIV_NOEXCEPT;
/* The box under "#B" in the object's obex, or null. */
KIV_EXPORT t_object *jpatcher_getjboxfromobj(t_object *p, t_object *o) KIV_NOEXCEPT;

/* A colour attribute as four numbers. 0; -1 when it cannot be read or
 * does not hold four values (the colour unchanged then). */
KIV_EXPORT t_kiv_err object_attr_getcolor(t_object *x, struct symbol *name, t_jrgba *color) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setcolor(t_object *x, struct symbol *name, t_jrgba *color) KIV_NOEXCEPT;
/* Four numbers into the colour; -1 (colour unchanged) for fewer. */
KIV_EXPORT t_kiv_err jrgba_attr_set(t_jrgba *color, long ac, t_atom *av) KIV_NOEXCEPT;
/* 1 when the associated object is of the class "tyx.patcher" /
 * "quoppatcher". */
KIV_EXPORT long jpatcher_is_tyx_patcher(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_is_quop_patcher(t_object *p) KIV_NOEXCEPT;
/* 1 when a patcher load's event context is open on the calling thread. */
KIV_EXPORT long jpatcher_loading_eventcontext(void) KIV_NOEXCEPT;
/* Puts the list in place of the box list / cord list; the old list goes
 * without freeing its boxes or cords. */
KIV_EXPORT void jpatcher_swapboxlist(t_object *p, struct _linklist *list) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_swaplinelist(t_object *p, struct _linklist *list) KIV_NOEXCEPT;
/* The "latency" attribute's accessors: always 0; the value is ignored. */
KIV_EXPORT t_kiv_err jpatcher_latency_get(t_object *p, t_object *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_latency_set(t_object *p, t_object *attr, long ac, t_atom *av) KIV_NOEXCEPT;
/* The message through the typed call; its result. */
KIV_EXPORT t_kiv_err jpatcher_call_object_method_typed(t_object *x, struct symbol *selector, long ac, t_atom *av) KIV_NOEXCEPT;
/* The file list's name tests: the object's class name / the patcher's
 * name is the name. */
KIV_EXPORT long jpatcher_findnamedextern(t_object *x, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_findnamedpatcher(t_object *p, struct symbol *name) KIV_NOEXCEPT;

/* ---- Arrangement --------------------------------------------------------------------- */

/* Removes from the box atoms those named by the atoms / carrying the
 * current mark, keeping the order; *count becomes the number kept. 0; -1
 * for a missing patcher. */
KIV_EXPORT t_kiv_err jpatcher_excludeboxes(t_object *p, long namecount, t_atom *names, long *count, t_atom *boxes) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_excludemarkedboxes(t_object *p, long *count, t_atom *boxes) KIV_NOEXCEPT;
/* A comparator answers 1 when the first box may stay ahead. */
typedef long (*t_jbox_cmpfn)(void *a, void *b);
KIV_EXPORT long jbox_cmpfn_patching_rect_leftright(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_cmpfn_patching_rect_rightleft(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_cmpfn_presentation_rect_leftright(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_cmpfn_presentation_rect_rightleft(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_cmpfn_patching_rect_topbottom(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_cmpfn_patching_rect_bottomtop(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_cmpfn_presentation_rect_topbottom(void *a, void *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_cmpfn_presentation_rect_bottomtop(void *a, void *b) KIV_NOEXCEPT;
/* Sorts the box atoms with the comparator (ties keep their order when the
 * comparator answers 1 for them). 0; -1 with fewer than two entries. */
KIV_EXPORT t_kiv_err jpatcher_sortboxes(t_object *p, long count, t_atom *boxes, t_jbox_cmpfn cmp) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_sortboxes_byxpos_sym(t_object *p, struct symbol *rectname, long ascending, long count,
                                                   t_atom *boxes) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_sortboxes_byypos_sym(t_object *p, struct symbol *rectname, long ascending, long count,
                                                   t_atom *boxes) KIV_NOEXCEPT;
/* The inlet or outlet nearest to (x, y) among the boxes (kind 0 outlet,
 * 1 inlet); *box null and *index -1 when none. 0; -1 without patcher or
 * boxes. */
KIV_EXPORT t_kiv_err jpatcher_nearestconnectableio(t_object *p, t_object *view, t_object *from, long fromindex,
                                                   long outlets, long inlets, double x, double y, long count,
                                                   t_atom *boxes, t_object **box, long *index, long *kind) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_nearestinlet(t_object *p, t_object *view, long count, t_atom *boxes, t_object **box,
                                           long *index, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_nearestoutlet(t_object *p, t_object *view, long count, t_atom *boxes, t_object **box,
                                            long *index, double x, double y) KIV_NOEXCEPT;

/* ---- Files ------------------------------------------------------------------------------ */

/* Follows the patcher's file and its subpatchers' files along the search
 * path (see the patcher's documentation). */
KIV_EXPORT void jpatcher_updatepathids(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_updateobjectpaths(t_object *p) KIV_NOEXCEPT;
/* The name of the patcher's help patcher into text (at least 512 bytes). */
KIV_EXPORT void jpatcher_helpname(t_object *p, char *text) KIV_NOEXCEPT;
/* Opens the patcher's file (its file name, else the file it was imported
 * from) in its folder as a new document, shows it and adds it to the
 * recent files with the patcher's file type. 0; -1 when the patcher has
 * no file name or the file cannot be loaded. Also the direct message
 * "openoriginal". */
KIV_EXPORT t_kiv_err jpatcher_openoriginal(t_object *p) KIV_NOEXCEPT;
/* Shows the patcher's project ("vis"); nothing without one. Also the
 * direct message "showproject". */
KIV_EXPORT void jpatcher_showproject(t_object *p) KIV_NOEXCEPT;
/* The top patcher's project, or null. Also the direct message
 * "getproject". */
KIV_EXPORT t_object *jpatcher_getproject(t_object *p) KIV_NOEXCEPT;

/* ---- Object defaults ------------------------------------------------------------------- */

/* One changed object default, as the object-defaults store reports it
 * ("defaultvaluechanged"). */
typedef struct _defaults_change {
    t_object *store;
    t_atom_long oldcount;
    t_atom *oldatoms;
    struct symbol *attrname;
    struct symbol *classname;
    t_atom_long newcount;
    t_atom *newatoms;
    struct symbol *defaultattrname;
} t_defaults_change;

/* Applies the change to the box's object when it is of the change's class
 * and its attribute of that name carries "defaultname". */
KIV_EXPORT void jpatcher_box_updatedefaultvalue(t_defaults_change *change, t_object *box) KIV_NOEXCEPT;

KIV_END_C

#endif
