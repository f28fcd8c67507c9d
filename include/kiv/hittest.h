/*
 * hittest.h: what lies under a point of a patcher view (a box and its part,
 * or a patch cord), the box nearest to a point, boxes in z-order, and the
 * snapping of moved points to the grid, to other boxes and to straight
 * patch cords.
 *
 * Points are in the patcher coordinates of the view: its presentation
 * rectangles in a presentation view, else the patching ones. A view read
 * here answers the attributes "presentation", "locked",
 * "unlockedinteraction" (behaves as locked), "autolockunselected",
 * "zoomfactor", "selectedboxes" and "visiblecanvasrect"; a null view,
 * where one is allowed, is an unlocked patching view at zoom 1.
 *
 * Threads: main thread.
 */
#ifndef KIV_HITTEST_H
#define KIV_HITTEST_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Hit codes; the index is written only with an inlet or an outlet. */
enum {
    JBOX_HITTEST_NOTHING = 0,
    JBOX_HITTEST_CONTENT = 1, /* a click operates the object */
    JBOX_HITTEST_INLET = 2,
    JBOX_HITTEST_OUTLET = 3,
    JBOX_HITTEST_BOX = 7      /* select or move the box (its margin included) */
};

/* The part of the box under the point into *code (required) and, for an
 * inlet or an outlet, its number into *index (optional). The modifiers'
 * Option bit (0x8) inverts the preference "prioritizepatchlines". 0. */
KIV_EXPORT long jbox_hittest(t_object *box, t_object *view, long modifiers, unsigned *code, long *index, double x,
                             double y) KIV_NOEXCEPT;
/* The box under the point and its part, as a click finds it: boxes that
 * are hidden, ignore clicks, lie in a locked background or (in a
 * presentation view) outside the presentation are never the answer; the
 * others are tried nearest first (containing ones frontmost first). Null
 * box and code 0 when nothing is hit. 0; -1 for a null patcher or view, or
 * when the boxes cannot be listed. */
KIV_EXPORT t_kiv_err jpatcher_hittest(t_object *p, t_object *view, unsigned *code, t_object **box, long *index,
                                      double x, double y) KIV_NOEXCEPT;
/* The hit test inside the patcher view the box shows for the outer view,
 * the point relative to the box (the box's scroll offset applied); nested
 * contained views are followed. Code 0, null and 0 without one. */
KIV_EXPORT void jboxview_hittest(t_object *box, t_object *view, unsigned *code, t_object **hitbox, long *index,
                                 double x, double y) KIV_NOEXCEPT;
/* The box containing the point, frontmost first, else the one whose
 * rectangle lies nearest (squared distance below 1e10; the first on a
 * tie), or null. 0; -1 for a null patcher, boxes or out-pointer. */
KIV_EXPORT t_kiv_err jpatcher_nearestbox(t_object *p, t_object *view, long count, t_atom *boxes, t_object **out,
                                         double x, double y) KIV_NOEXCEPT;
/* Rewrites the boxes in the patcher's z-order, back to front (front to
 * back with reverse). 0; -1 for a null patcher or array. */
KIV_EXPORT t_kiv_err jpatcher_sortboxes_byzorder(t_object *p, long reverse, long count, t_atom *boxes) KIV_NOEXCEPT;
/* The first patch cord, in cord-list order, whose "hittest" of the 5 by 5
 * square about the point answers a number of 0 or more; that number into
 * *value. Null and 0 without a hit. 0. */
KIV_EXPORT t_kiv_err jpatcher_hittest_line(t_object *p, t_object *view, t_object **line, long *value, double x,
                                           double y) KIV_NOEXCEPT;
/* The top-level patcher of the file open in a window, or null. There are
 * no patcher windows yet: always null. */
KIV_EXPORT t_object *jpatcher_windowalreadyopen(const char *filename, short path) KIV_NOEXCEPT;

/* ---- Snapping ---------------------------------------------------------------------- */

/* Rounds each given coordinate to the patcher's "gridsize" step, halves
 * away from zero; a step of 0 leaves it. */
KIV_EXPORT void jpatcher_snappointtogrid(t_object *p, double *x, double *y) KIV_NOEXCEPT;
/* Snap types: the edge or centre of the other box that the point takes. */
enum {
    JPATCHER_SNAP_LEFT = 1,
    JPATCHER_SNAP_TOP = 2,
    JPATCHER_SNAP_RIGHT = 3,
    JPATCHER_SNAP_BOTTOM = 4,
    JPATCHER_SNAP_VCENTER = 5,
    JPATCHER_SNAP_HCENTER = 6
};
/* Moves the coordinate of the type to the edge of the nearest box (of the
 * boxes, a count of 0: all) that is not excluded, shows in the view's
 * "visiblecanvasrect" and has that edge within the tolerance; that box,
 * or null (nothing moved). */
KIV_EXPORT t_object *jpatcher_snappointtoobject(t_object *p, t_object *view, double *x, double *y, long count,
                                                t_atom *boxes, double tolerance, long excludecount,
                                                t_atom *exclude, long type) KIV_NOEXCEPT;
/* The straight, downward, nearly vertical patch cord (ends within the
 * tolerance across) joining the box to a box not excluded, by the end rule
 * (3: not at end 0; 1: not at the box's last inlet or outlet; any end set:
 * every end): *endindex (-1 for none) its inlet or outlet number at the
 * box, *isdest 1 when the box is its destination, its end at the box
 * (near) and at the other box (far). The last cord taken wins. */
KIV_EXPORT void jpatcher_snapobjecttoconnection(t_object *p, t_object *box, long excludecount, t_atom *exclude,
                                                long endrule, long anyend, double tolerance, long *endindex,
                                                double *nearx, double *neary, long *isdest, double *farx,
                                                double *fary) KIV_NOEXCEPT;

KIV_END_C

#endif
