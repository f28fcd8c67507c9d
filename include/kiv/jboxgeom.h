/*
 * jboxgeom.h: where a box is and what it offers to patch cords: its two
 * rectangles and their size rules, its inlets and outlets and their places
 * along its edges, the order in which an outlet serves its connections,
 * whether an outlet may be joined to an inlet, the box's place in its
 * patcher's front-to-back order, redraw requests and the box's path name.
 *
 * Rectangles. A box has a patching rectangle and a presentation rectangle
 * (x, y, width, height in patcher coordinates), named by the symbols
 * "patching_rect" and "presentation_rect"; a call given any other symbol
 * does nothing. Every rectangle set goes through the size rules
 * (jbox_checksize) and the views hear the rectangle's name when it changed.
 *
 * Inlets and outlets. A box that holds an object (`object`) works on that
 * object's lists: its inlets are inlet 0, the object itself, when
 * `drawfirstin` is set, then the object's extra inlets; its outlets are the
 * object's outlets; both are numbered from 0, left to right. An outlet
 * serves its connections right to left: descending x of the receiving
 * inlet (its box's x plus the inlet's left edge within the box), and for
 * equal x the lower box first. Patch cords keep this order on every
 * connect (jbox_sort_outlet).
 *
 * Z-order. A patcher's box list runs from the backmost box to the
 * frontmost; the background boxes ("background" 1) come first, and the
 * z-order calls never move a box out of its layer.
 *
 * Threads: main thread (or the scheduler that serves the patcher), except
 * jbox_dynlet_begin / jbox_dynlet_end, which any thread that changes a
 * running object's inlets or outlets brackets the change with.
 */
#ifndef KIV_JBOXGEOM_H
#define KIV_JBOXGEOM_H

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The drawing settings of inlets, outlets and the frame that the box views
 * read (jbox_getdrawparams). */
typedef struct _jboxdrawparams {
    float d_inletheight;
    float d_inletoffset;
    float d_outletheight;
    float d_outletoffset;
    float d_reserved;        /* not filled */
    float d_cornersize;
    float d_borderthickness; /* 0 for a box drawn without border */
    t_jrgba d_bordercolor;
    t_jrgba d_boxfillcolor;
} t_jboxdrawparams;

KIV_STATIC_ASSERT(offsetof(t_jboxdrawparams, d_borderthickness) == 24, "seven floats first");
KIV_STATIC_ASSERT(offsetof(t_jboxdrawparams, d_bordercolor) == 32, "colours after the floats");
KIV_STATIC_ASSERT(sizeof(t_jboxdrawparams) == 96, "draw parameters size");

/* ---- Rectangles ----------------------------------------------------------- */

/* Checks the proposal (jbox_checksize), stores it and tells the views with
 * the kind's name; a result equal to the stored rectangle changes nothing.
 * A new patching rectangle places the inlets again; an inlet or outlet box
 * inside a subpatcher re-orders its containing box's inlets or outlets.
 * 0; -1 for a null box or another kind. */
KIV_EXPORT t_kiv_err jbox_setrect(t_jbox *b, struct symbol *kind, double x, double y, double width,
                                  double height) KIV_NOEXCEPT;
/* Copies the rectangle of the kind; another kind leaves *r untouched. */
KIV_EXPORT void jbox_getrect(t_jbox *b, struct symbol *kind, t_rect *r) KIV_NOEXCEPT;
/* The size rules, applied to *r in place: a box whose layout waits for a
 * view takes any proposal; a ready box's pure move is never re-checked; a
 * zero presentation rectangle of a box outside the presentation stays; the
 * class's "oksize" (box, rect, kind) may change the proposal and end the
 * checks by answering 0; then the "min" (and a class's "max") of
 * "patching_size", and a text box is fitted to its text. */
KIV_EXPORT void jbox_checksize(t_jbox *b, struct symbol *kind, t_rect *r) KIV_NOEXCEPT;
/* Sets both rectangles again (the presentation one only in the
 * presentation) unless the layout waits for a view; gives the last
 * jbox_setrect's result (0 when nothing was set). */
KIV_EXPORT t_kiv_err jbox_validaterects(t_jbox *b) KIV_NOEXCEPT;
/* Replaces the first numbers of the kind's present rectangle (at most 4) by
 * the atoms, then jbox_setrect. */
KIV_EXPORT t_kiv_err jbox_setrect_fromatoms(t_jbox *b, struct symbol *kind, long ac, t_atom *av) KIV_NOEXCEPT;
/* The "bfixwidth" message of a class without a text field: sizes the box
 * to its class prototype's rectangle of the kind the argument names (a
 * view: its mode; a symbol: itself; else "patching_rect"), through the
 * size attributes. Nothing without a prototype rectangle. */
KIV_EXPORT void jbox_set_to_defaultsize(t_jbox *b, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* 1 when x <= px < x + width and y <= py < y + height, else 0 (0 for
 * another kind). */
KIV_EXPORT long jbox_intersectspt(t_jbox *b, struct symbol *kind, t_pt pt) KIV_NOEXCEPT;
/* Non-zero when the view is locked and the box hidden, or the view shows
 * the presentation and the box is not in it. */
KIV_EXPORT long jbox_hiddenforview(t_jbox *b, t_object *view) KIV_NOEXCEPT;

/* ---- Inlets and outlets ----------------------------------------------------- */

/* Takes the object's lists into the box and stores each extra inlet's left
 * edge (truncated) as its offset. */
KIV_EXPORT void jbox_io(t_jbox *b) KIV_NOEXCEPT;
/* Makes the object the content of an object box: redraw, `drawfirstin` 0,
 * `object` set, lists emptied; then an object with "imbed" is sent it with
 * the box, any other sets `drawfirstin` unless its class has no inlet and
 * the lists are taken (jbox_io). Null empties the box. */
KIV_EXPORT void jbox_setinlet(t_jbox *b, t_object *o) KIV_NOEXCEPT;
/* Inlet n (with `drawfirstin`, inlet 0 is `object`) / outlet n; null when
 * there is none. */
KIV_EXPORT void *jbox_getinlet(t_jbox *b, long n) KIV_NOEXCEPT;
KIV_EXPORT void *jbox_getoutlet(t_jbox *b, long n) KIV_NOEXCEPT;
KIV_EXPORT long jbox_numinlets(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_numoutlets(t_jbox *b) KIV_NOEXCEPT;
/* The 1-based position of an extra inlet in the inlet list / of an outlet
 * in the outlet list; 0 when it is not there or the box holds no object. */
KIV_EXPORT long jbox_getinletindex(t_jbox *b, void *inlet) KIV_NOEXCEPT;
KIV_EXPORT long jbox_getoutletindex(t_jbox *b, void *outlet) KIV_NOEXCEPT;
/* The rectangle of inlet n (outlet n with a non-zero flag) relative to the
 * box's top-left corner, and the patcher's `ioradius` when asked. 0; -1
 * for a number beyond the count or missing box or output (*r untouched). */
KIV_EXPORT long jbox_ioplacement(t_jbox *b, void *ignored, long n, t_rect *r, double *ioradius, long outlet) KIV_NOEXCEPT;
/* Fills the draw parameters from the box's patcher. */
KIV_EXPORT void jbox_getdrawparams(t_jbox *b, t_object *view, t_jboxdrawparams *params) KIV_NOEXCEPT;
/* Keeps a subpatcher box's extra inlets (outlets) in the left-to-right
 * order of their inlet (outlet) boxes inside the subpatcher; the cords
 * renumber and the views hear "inletoutlet". */
KIV_EXPORT void jbox_moveinlet(t_jbox *b, void *inlet) KIV_NOEXCEPT;
KIV_EXPORT void jbox_moveoutlet(t_jbox *b, void *outlet) KIV_NOEXCEPT;
/* Takes the object's present lists, then jbox_moveinlet / jbox_moveoutlet:
 * for inlet and outlet objects of subpatchers when made or moved. */
KIV_EXPORT void jbox_inlet(t_jbox *b, void *inlet) KIV_NOEXCEPT;
KIV_EXPORT void jbox_outlet(t_jbox *b, void *outlet) KIV_NOEXCEPT;
/* Re-sorts the outlet's connections right to left (stable): descending
 * integer x of the receiving inlet, then descending integer y. */
KIV_EXPORT void jbox_sort_outlet(t_jbox *b, void *outlet) KIV_NOEXCEPT;
/* Non-zero when a cord of the patcher ends at inlet n (starts at outlet n
 * with a non-zero flag) of the box. */
KIV_EXPORT long jbox_io_isconnected(t_jbox *b, long n, long outlet) KIV_NOEXCEPT;
/* A running change of inlets or outlets: begin enters the global critical
 * region, end updates the box (jbox_dynlet_update) and leaves it. Update:
 * jbox_io, every cord of the box renumbers its ends, the views hear
 * "inletoutlet", the box is redrawn. */
KIV_EXPORT void jbox_dynlet_begin(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_dynlet_end(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_dynlet_update(t_jbox *b) KIV_NOEXCEPT;

/* ---- Connection tests --------------------------------------------------------- */

/* 1 when outlet n of the source may be joined to inlet m of the
 * destination, else 0. A number below 0 means any (not both). With both
 * numbers the outlet must accept the inlet, and then the source object's
 * "connectionaccept" (source object, destination object, outlet number,
 * inlet number, outlet, inlet), when it has one, decides. */
KIV_EXPORT long jbox_outletcanconnecttoinlet(t_jbox *dest, t_jbox *src, long outletnum, long inletnum) KIV_NOEXCEPT;
KIV_EXPORT long jbox_outletcanconnect(t_jbox *dest, t_jbox *src, long outletnum) KIV_NOEXCEPT;
KIV_EXPORT long jbox_inletcanconnect(t_jbox *src, t_jbox *dest, long inletnum) KIV_NOEXCEPT;

/* ---- Z-order ---------------------------------------------------------------------
 * Each tells the views "zorder" when it moves the box. bringtofront,
 * bringforward, sendtoback and sendbackward called while the patcher's box
 * list is being walked are queued (low priority) and give 0. */

/* Directly in front of / behind the other box; without one, to the back /
 * front. 0; -1 when the other box is in another patcher or the move fails. */
KIV_EXPORT t_kiv_err jbox_orderafter(t_jbox *b, t_jbox *other) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_orderbefore(t_jbox *b, t_jbox *other) KIV_NOEXCEPT;
/* One place forward / back past its neighbour; -1 when there is none. */
KIV_EXPORT t_kiv_err jbox_orderincrement(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_orderdecrement(t_jbox *b) KIV_NOEXCEPT;
/* The front (back) of its layer. -1 when the box is not in its patcher. */
KIV_EXPORT t_kiv_err jbox_bringtofront(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_sendtoback(t_jbox *b) KIV_NOEXCEPT;
/* One place forward (back) inside its layer; the views hear "zorder" even
 * when it cannot move. bringforward: -1 when not in its patcher;
 * sendbackward: -1 when the box is first. */
KIV_EXPORT t_kiv_err jbox_bringforward(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_sendbackward(t_jbox *b) KIV_NOEXCEPT;
/* 1 when bringforward (sendbackward) would move the box. */
KIV_EXPORT long jbox_canmoveforward(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_canmovebackward(t_jbox *b) KIV_NOEXCEPT;

/* ---- Redraws and the rest --------------------------------------------------------- */

/* Asks the views to redraw the whole box / its contents: the request waits
 * in the patcher's redraw element, set only while the deciding patcher (the
 * box's, or the one of an enclosing bpatcher box) has visible views. */
KIV_EXPORT void jbox_redraw(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_redrawcontents(t_jbox *b) KIV_NOEXCEPT;
/* Redraws every other box of the class (not while the patcher is freed) /
 * the box when it is not the other and has its class. */
KIV_EXPORT void jbox_redrawpeers(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_redrawifpeer(t_jbox *b, t_object *other) KIV_NOEXCEPT;
/* The views hear "showcaption" / "hidecaption". */
KIV_EXPORT void jbox_show_caption(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT void jbox_hide_caption(t_jbox *b) KIV_NOEXCEPT;
/* Sends the patcher "grabfocus" with the box. */
KIV_EXPORT void jbox_grabfocus(t_jbox *b) KIV_NOEXCEPT;
/* The ids from the outermost box down to this one joined by "::" (an
 * object hosting several copies of a patcher numbers its box "%s.%ld"), at
 * most 2047 characters; the empty symbol for no box. */
KIV_EXPORT struct symbol *jbox_get_boxpath(t_jbox *b) KIV_NOEXCEPT;
/* 1 when the box's object is a bpatcher (or a patcher in one) / of class
 * "vst~" / of class "kiv~" or "hkvd~". */
KIV_EXPORT long jbox_containsbpatcher(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_containsvsttilde(t_jbox *b) KIV_NOEXCEPT;
KIV_EXPORT long jbox_containskivtilde(t_jbox *b) KIV_NOEXCEPT;

KIV_END_C

#endif
