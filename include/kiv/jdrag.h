/*
 * jdrag.h: what a drop target sees of a drag.
 *
 * Everything dragged inside the program (files from the desktop, colours,
 * texts, rows of lists, palette objects) travels as one shared drag: an
 * ordered list of items, each carrying an object that answers "getname"
 * and has a "dragrole" attribute, and a list of drop actions that the
 * receiver under the pointer offers. A patcher or box (or a plug-in
 * object through its "acceptsdrag_unlocked" or "acceptsdrag_locked"
 * method) inspects the items with the first four calls below, offers what
 * a drop would do with jdrag_add and its kin, and its action methods make
 * boxes at the drop point with the creation calls. An action method is
 * called as (receiver, drag, item index, view, data).
 *
 * Only one drag exists at a time: texts returned here live in static
 * buffers overwritten by the next call (copy what you keep). Main thread
 * only; nothing is locked.
 */
#ifndef KIV_JDRAG_H
#define KIV_JDRAG_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* ---- The items --------------------------------------------------------- */

/* The number of items; 0 for null. */
KIV_EXPORT long jdrag_itemcount(t_object *drag) KIV_NOEXCEPT;
/* The object the item carries (the drag keeps it), or null when there is
 * no such item. */
KIV_EXPORT t_object *jdrag_getobject(t_object *drag, long index) KIV_NOEXCEPT;
/* The item's name (its answer to "getname") in a 2,048-byte static
 * buffer, cut at a character boundary; the empty text when there is no
 * item or name. With quote set the name is put in double quotes when it
 * holds a blank, tab or line break (with escape set, escaped quotes). */
KIV_EXPORT const char *jdrag_getitemstring(t_object *drag, long index, long quote, long escape) KIV_NOEXCEPT;
/* 1 when at least one item exists and every item's "dragrole" is the
 * role; with bit 0 of flags, 1 when any item's is. Else 0. */
KIV_EXPORT long jdrag_matchdragrole(t_object *drag, struct symbol *role, long flags) KIV_NOEXCEPT;

/* ---- Drop actions ------------------------------------------------------ */

/* Offers an action: on a drop that chooses it, the message goes to the
 * receiver once (jdrag_add) or once per item (jdrag_add_iterated). The
 * description (copied) is the menu text: "%s" in it stands for the first
 * item's name. Actions are listed in the order added; the first is what a
 * plain drop does. The target is used only for a colour swatch in the
 * menu (message "drag_applycolor", data naming the target's attribute). */
KIV_EXPORT void jdrag_add(t_object *drag, t_object *target, struct symbol *msg, const char *description,
                          void *data) KIV_NOEXCEPT;
KIV_EXPORT void jdrag_add_iterated(t_object *drag, t_object *target, struct symbol *msg, const char *description,
                                   void *data) KIV_NOEXCEPT;
/* The two usual actions of an object that reads a file by the message:
 * "Read %s into this object" (message "drag_newobj_message", the message
 * as data) and, when the object sits in a box of an unlocked patcher,
 * "Connect a message box containing %s %s to this object". */
KIV_EXPORT void jdrag_object_add(t_object *drag, t_object *obj, struct symbol *msg) KIV_NOEXCEPT;
/* The same for a box: "Read %s into this object (using message %s)"
 * ("drag_jbox_message") and the connect action. */
KIV_EXPORT void jdrag_box_add(t_object *drag, t_object *box, struct symbol *msg) KIV_NOEXCEPT;
/* Performs a drop at (x, y) in the view: the first action, or the one
 * picked from a menu of them (two or more actions with Option held or
 * "forcemenu" set); nothing without actions. name is not used. */
KIV_EXPORT void jdrag_process_drop(t_object *drag, t_object *receiver, t_object *view, const char *name, double x,
                                   double y) KIV_NOEXCEPT;

/* ---- Making boxes at the drop ------------------------------------------ */

/* The next box made is placed relative to this box (40 above it). */
KIV_EXPORT void jdrag_setboxlocation(t_object *drag, t_object *box) KIV_NOEXCEPT;
/* The drop point in the view's patcher coordinates (view not used). */
KIV_EXPORT void jdrag_getlocation(t_object *drag, t_object *view, double *x, double *y) KIV_NOEXCEPT;
/* Makes a box from the record at the drop point, 25 units right and down
 * per item index, as the undoable step "insertobject" (steps made in quick
 * succession undo together). The dictionary is consumed; the new box, or
 * null. */
KIV_EXPORT t_object *jdrag_createobject(t_object *drag, t_object *view, struct _dictionary *d,
                                        long index) KIV_NOEXCEPT;
/* An object box "classname args" (widths fixed with "autofixwidth"
 * unless the class has "defaultvisibility"); the new box or null. */
KIV_EXPORT t_object *jdrag_createnewobj(t_object *drag, t_object *view, const char *classname, const char *args,
                                        long index) KIV_NOEXCEPT;
/* A message box "selector atoms" (floats with two decimals, trailing
 * zeros cut); the new box or null. */
KIV_EXPORT t_object *jdrag_createmessage(t_object *drag, t_object *view, struct symbol *sel, long ac, t_atom *av,
                                         long index) KIV_NOEXCEPT;

KIV_END_C

#endif
