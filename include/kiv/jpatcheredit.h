/*
 * jpatcheredit.h: changing what a patcher holds.
 *
 * Boxes are made from box records ("newobject") or from the creation
 * messages of old-format text, patch cords from cord records
 * ("newpatchline") or by their ends ("connect"), and both are removed by
 * message. A record names its class by "kivclass", looked up in the
 * patcher's class name space ignoring letter case; a class that cannot be
 * found or made leaves a placeholder ("juibogus") that keeps the record, so
 * the patcher saves back what it read.
 *
 * Boxes are named in message atoms by a box (or a moniker dictionary) as
 * an object atom, or by a box id as a symbol; "connect" also takes numbers,
 * the positions in the box list (0: the backmost box).
 *
 * Messages of the patcher (a = any atoms, r = a returned atom):
 *   "newobject" (a, r)      a box from {"box": record} or a record; result
 *                           0 and the box (a placeholder for an unknown
 *                           class, posting "%s: no such object"), -1 for
 *                           no record or no "kivclass"
 *   "newpatchline" (a, r)   a cord from {"patchline": record}; always 0
 *   "connect" (a)           source, outlet, destination, inlet, optional
 *                           colour code (negative: hidden); -1 and
 *                           "patcher: connect: invalid arguments" for any
 *                           other shape, -1 when no cord was made
 *   "disconnect", "sendpatchline" (a)  source box, outlet, destination box,
 *                           inlet (then a message for the cord); -1 while
 *                           the message debugger holds its stop loop
 *   "remove" (a)            frees the named boxes (and their cords)
 *   "replace" (a)           a paste dictionary whose "boxes" hold the new
 *                           box, an optional number (keep annotation, hint
 *                           and layers), the boxes to replace: each gives
 *                           its place, id and cords to the new box
 *   "imbed" (direct: box)   puts the patcher into the box ("patcher:
 *                           already in a box" when it is in another one)
 *   "allowmod" (direct)     lets the nearest patcher with a file, and its
 *                           subpatchers without one, be edited
 *   old format: "fasten", "lcolor", "hidden", "noclick", "background",
 *                           "setbglock", "origin", "getlinecount",
 *                           "grabfocus"
 *
 * Threads: main thread (or the scheduler serving the patcher); "remove"
 * called on another thread does its whole work later on the main thread.
 */
#ifndef KIV_JPATCHEREDIT_H
#define KIV_JPATCHEREDIT_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* "newobject": see above. rv (may be null) gets the box as an object
 * atom, or null. */
KIV_EXPORT t_kiv_err jpatcher_newobject(t_object *p, struct symbol *s, long ac, t_atom *av, t_atom *rv) KIV_NOEXCEPT;
/* "newpatchline": see above. */
KIV_EXPORT t_kiv_err jpatcher_newpatchline(t_object *p, struct symbol *s, long ac, t_atom *av, t_atom *rv) KIV_NOEXCEPT;
/* A placeholder box for the class from a copy of the record (null: an
 * empty one) that gains "#P" and "realclass"; posts "%s: no such object"
 * for it. Null when none could be made (nothing posted). */
KIV_EXPORT t_object *jpatcher_makejuibogus(t_object *p, struct symbol *classname, struct _dictionary *record) KIV_NOEXCEPT;
/* Moves a new box by the patcher's new-object offset (its presentation
 * rectangle only when it has an area); nothing while the offset is 0, 0. */
KIV_EXPORT void jpatcher_offsetobject(t_object *p, t_object *box) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_setoffset(t_object *p, double x, double y) KIV_NOEXCEPT;
/* The offset into *pt (0, 0 for no patcher). */
KIV_EXPORT void jpatcher_getoffset(t_object *p, t_pt *pt) KIV_NOEXCEPT;
/* The box the atom names (see above), or null. */
KIV_EXPORT t_object *jpatcher_boxfromatom(t_object *p, t_atom *a) KIV_NOEXCEPT;

/* "connect": see above. */
KIV_EXPORT t_kiv_err jpatcher_connect(t_object *p, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* A cord between the boxes, stored as the patcher's last cord; null for a
 * missing box or when a cord with exactly these ends exists already. */
KIV_EXPORT t_object *jpatcher_doconnectobj(t_object *p, t_object *src, long outlet, t_object *dst, long inlet) KIV_NOEXCEPT;
/* The same, coloured from the palette when the code is not 0 and hidden
 * when hidden is not 0. 0, or -1 when no cord was made. */
KIV_EXPORT t_kiv_err jpatcher_connectobj(t_object *p, t_object *src, long outlet, t_object *dst, long inlet,
                                         long colorcode, long hidden) KIV_NOEXCEPT;
/* The same, with a cord's formatting (jpatchline_getformatting; null:
 * none) applied to the new cord. */
KIV_EXPORT t_kiv_err jpatcher_connectobj_withlineformat(t_object *p, t_object *src, long outlet, t_object *dst,
                                                        long inlet, struct _dictionary *format) KIV_NOEXCEPT;
/* "deleteobj": the views hear "free", then the box is freed. */
KIV_EXPORT void jpatcher_deleteobj(t_object *p, t_object *box) KIV_NOEXCEPT;
/* The colour of an old cord or box colour code: entry code - 1 of the
 * sixteen-colour palette, entry 0 (white) for codes outside 1 to 16. */
KIV_EXPORT void set_jrgba_from_boxcolor_index(long code, t_jrgba *color) KIV_NOEXCEPT;

KIV_END_C

#endif
