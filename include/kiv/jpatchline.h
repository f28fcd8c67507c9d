/*
 * jpatchline.h: patch cords.
 *
 * A patch cord joins outlet n of one box to inlet m of another. It is an
 * object of the "nobox" class "jpatchline" held in its patcher's cord list
 * from creation to freeing; it makes and breaks the real connection
 * between the outlet and the inlet, keeps the bends of its path
 * (midpoints), its own colour and its hidden and disabled states, and
 * writes its record into a patcher dictionary.
 *
 * Making a cord: object_new_typed("nobox", "jpatchline", ...) with the
 * patcher first, then either the cord record (a dictionary) or a source
 * (box object, or a box id or scripting name as a symbol), an outlet number
 * and optionally a destination and an inlet number. A symbol end is looked
 * up through the id-remap of a paste under way, then as a box id, then as a
 * scripting name. When both ends are known the cord plugs itself in; one
 * that cannot connect is freed and nothing is made:
 *   "patchcord outlet out of range: deleting patchcord"
 *   "patchcord inlet out of range: deleting patchcord"
 * (errors of the box). A placeholder box grows the inlets and outlets a
 * cord names, up to 1,024 of each; beyond that the cord is refused with the
 * out-of-range text of its end.
 *
 * The cord record, keys in this order: "source" [box id, outlet],
 * "destination" [box id, inlet], "hidden" 1 (when hidden), "color" (an own
 * colour, or every cord while the patcher's "imprint" is on), "midpoints"
 * (x y pairs), watchpoint keys, "disabled" 1, "order" (the connection's
 * place when the outlet has several).
 *
 * Messages: "insertsegment" (index, x, y), "removesegment" (index),
 * "setmidpoint" (index, x, y), "offsetmidpoints" (dx, dy), "straighten"
 * (optional flag), "lineup", and the direct calls "appendtodictionary",
 * "notify", "defaultattr", "setdefaultattr", "plugin", "unplug".
 *
 * Threads: main thread; the connection itself changes under the poll lock
 * of the scheduler that owns the source object.
 */
#ifndef KIV_JPATCHLINE_H
#define KIV_JPATCHLINE_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* The cord record is the patcher layer's own; reach it through the calls
 * and attributes below. */
typedef struct _jpatchline t_jpatchline;

/* Makes the cord and plugs it in when both ends are known (see above);
 * null when nothing was made ("jpatchline_new: missing patcher" without a
 * patcher first). */
KIV_EXPORT void *jpatchline_new(struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;

/* Makes the connection: the outlet and inlet of the numbers (a placeholder
 * grows them), outlet_add unless the cord is disabled, the outlet's
 * connections re-sorted, the views told. 0; -1 without both boxes, without
 * the outlet or inlet, or when the outlet refuses ("error connecting outlet
 * %d to %s inlet %d", 1-based, on the source object). A connected cord
 * stays as it is (0). */
KIV_EXPORT t_kiv_err jpatchline_plugin(t_jpatchline *x) KIV_NOEXCEPT;
/* Breaks the connection (when made); the views hear "linechanged". 0. */
KIV_EXPORT t_kiv_err jpatchline_unplug(t_jpatchline *x) KIV_NOEXCEPT;
/* Tells both objects ("patchlineupdate") and the views that the connection
 * was made (kind 1), broken (0) or may have moved in its outlet's order
 * (2: nothing when it did not). -1 without both boxes. */
KIV_EXPORT t_kiv_err jpatchline_patchlineupdate(t_jpatchline *x, long kind) KIV_NOEXCEPT;
/* Finds the cord's inlet (outlet) again among its box's and stores its
 * number ("jpatchline_updateinletnum: inlet not found" / "..._outletnum:
 * outlet not found" when gone); redraws with the flag. */
KIV_EXPORT void jpatchline_updateinletnum(t_jpatchline *x, long redraw) KIV_NOEXCEPT;
KIV_EXPORT void jpatchline_updateoutletnum(t_jpatchline *x, long redraw) KIV_NOEXCEPT;

/* The centre of the source outlet / one above the centre of the
 * destination inlet (patching rectangles); without that box a midpoint or
 * the other end. 0; -1 with nothing to give (0, 0). */
KIV_EXPORT t_kiv_err jpatchline_getstartpoint(t_jpatchline *x, double *px, double *py) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_getendpoint(t_jpatchline *x, double *px, double *py) KIV_NOEXCEPT;

/* Midpoints. insertsegment: before midpoint index (a negative index or one
 * past the end appends), 0 or -4 without memory; removesegment: that one,
 * any other index the last; setmidpoint: the snapping rule, -1 without
 * midpoints; offsetmidpoints moves them all; settrail: the "midpoints"
 * setter (x y pairs plus the patcher's paste offset, snapped). */
KIV_EXPORT t_kiv_err jpatchline_insertsegment(t_jpatchline *x, long index, double px, double py) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_removesegment(t_jpatchline *x, long index) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_setmidpoint(t_jpatchline *x, long index, double px, double py) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_offsetmidpoints(t_jpatchline *x, double dx, double dy) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_settrail(t_jpatchline *x, long ac, t_atom *av) KIV_NOEXCEPT;
/* Two midpoints half way down when the end lies below the start, else four
 * points around; set as "midpoints". */
KIV_EXPORT void jpatchline_lineup(t_jpatchline *x) KIV_NOEXCEPT;
/* The snapping rules: straight first and last segments; straight ends
 * applied again (notifying with the flag); one midpoint snapped to its
 * neighbour (-1 without midpoints). */
KIV_EXPORT void jpatchline_straightenends(t_jpatchline *x) KIV_NOEXCEPT;
KIV_EXPORT long jpatchline_dostraighten(t_jpatchline *x, long notify) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_dosetmidpoint(t_jpatchline *x, long index, double px, double py) KIV_NOEXCEPT;

/* The own colour, or the patcher's "patchlinecolor" when it has none. */
KIV_EXPORT void jpatchline_getcolor(t_jpatchline *x, t_jrgba *color) KIV_NOEXCEPT;
/* 1 when the cord has no own colour. */
KIV_EXPORT long jpatchline_defaultattr(t_jpatchline *x) KIV_NOEXCEPT;
/* The cord has an own colour exactly when the flag is 0; with redraw the
 * views hear "linechanged". */
KIV_EXPORT void jpatchline_setdefaultattr(t_jpatchline *x, long flag, long redraw) KIV_NOEXCEPT;
/* Release the cached drawing; the first also tells the views
 * "linechanged". */
KIV_EXPORT void jpatchline_notifychanged(t_jpatchline *x) KIV_NOEXCEPT;
KIV_EXPORT void jpatchline_freepath(t_jpatchline *x) KIV_NOEXCEPT;
/* A new dictionary of "patchlinecolor" (own colour only), "disabled" and
 * "hidden" (the caller frees it) / applies those keys. */
KIV_EXPORT struct _dictionary *jpatchline_getformatting(t_jpatchline *x) KIV_NOEXCEPT;
KIV_EXPORT void jpatchline_applyformatting(t_jpatchline *x, struct _dictionary *d) KIV_NOEXCEPT;
/* Writes the cord record (keys above). */
KIV_EXPORT t_kiv_err jpatchline_appendtodictionary(t_jpatchline *x, struct _dictionary *d) KIV_NOEXCEPT;
/* The "notify" method: "attr_modified" of "lastmessage" from the cord or
 * its watchpoint tells the views "watchpoint_gotmessage". 0. */
KIV_EXPORT t_kiv_err jpatchline_notify(t_jpatchline *x, struct symbol *s, struct symbol *msg, void *sender,
                                       void *data) KIV_NOEXCEPT;

/* The message type of an outlet: its type symbol; for the outlet of a
 * subpatcher's inlet object, the type of the first outlet feeding that
 * inlet that has one (through any nesting). Owner and ordinal of the
 * outlet giving it when asked. Null when none has a type. */
KIV_EXPORT struct symbol *outlet_gets2(void *outlet, t_object **owner, long *ordinal) KIV_NOEXCEPT;

/* ---- Drawing --------------------------------------------------------------
 * A connection type draws its cords with a painter of its own: called with
 * the cord, the view, and whether the cord is selected and hovered, it
 * draws into the view's current drawing context (patcherview_get_jgraphics,
 * jcolorattr.h) in the patcher's coordinates. */

typedef void (*t_jpatchline_paintmethod)(t_jpatchline *x, t_object *view, long selected, long hovered);

/* Cords of the type (the type symbol of their outlet, else of their inlet)
 * draw with the painter from now on, replacing the type's painter before;
 * the two numbers are kept with it. A cord takes its painter when it is
 * connected (or its "defpaintmethod" is set): cords connected before keep
 * theirs. Main thread. */
KIV_EXPORT void jpatchline_addpaintmethod(struct symbol *type, t_jpatchline_paintmethod paint, double a,
                                          double b) KIV_NOEXCEPT;

/* ---- Accessors (attributes of the same names) ---------------------------- */

/* -1 for a null cord; the points of "startpoint" / "endpoint". */
KIV_EXPORT t_kiv_err jpatchline_get_startpoint(t_object *l, double *x, double *y) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_get_endpoint(t_object *l, double *x, double *y) KIV_NOEXCEPT;
KIV_EXPORT long jpatchline_get_nummidpoints(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT char jpatchline_get_pending(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT char jpatchline_get_hidden(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_set_hidden(t_object *l, char c) KIV_NOEXCEPT;
/* The own colour or the patcher's; -1 for a null cord or colour. */
KIV_EXPORT t_kiv_err jpatchline_get_color(t_object *l, t_jrgba *prgba) KIV_NOEXCEPT;
/* Gives the cord an own colour (unless it equals the patcher's). */
KIV_EXPORT t_kiv_err jpatchline_set_color(t_object *l, t_jrgba *prgba) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatchline_get_box1(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT long jpatchline_get_outletnum(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatchline_get_box2(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT long jpatchline_get_inletnum(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT double jpatchline_get_straightthresh(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_set_straightthresh(t_object *l, double d) KIV_NOEXCEPT;
KIV_EXPORT char jpatchline_get_straightstart(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_set_straightstart(t_object *l, char c) KIV_NOEXCEPT;
KIV_EXPORT char jpatchline_get_straightend(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchline_set_straightend(t_object *l, char c) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatchline_get_nextline(t_object *l) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatchline_get_wiretap(t_object *l) KIV_NOEXCEPT;
/* A watchpoint's "id" and "flags". */
KIV_EXPORT long wiretap_get_id(t_object *w) KIV_NOEXCEPT;
KIV_EXPORT long wiretap_get_flags(t_object *w) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err wiretap_set_flags(t_object *w, long flags) KIV_NOEXCEPT;
/* How a watchpoint's post shows a "dictionary" message naming a registered
 * dictionary: the function gives the named dictionary's text in a new
 * block the caller frees with sysmem_freeptr, or null when no dictionary
 * has the name (the post then shows the name). The objects layer, which
 * keeps the registry, installs it at its start-up; null: names only. The
 * function is called on the thread that sends through the watched cord.
 * Main thread. */
KIV_EXPORT void wiretap_set_dictionary_hook(char *(*totext)(struct symbol *name)) KIV_NOEXCEPT;

KIV_END_C

#endif
