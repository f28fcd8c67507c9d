/*
 * jpatcher.h: patchers, the documents of Kiv.
 *
 * A patcher is a kernel object of the "nobox" class "jpatcher": an ordered
 * list of boxes (the first the backmost), a list of patch cords, and the
 * views that show it. Other code reaches it through messages, attributes
 * and the functions below. A patcher made with no arguments is locked,
 * invisible, titled and named with the empty symbol; one made from a
 * patcher dictionary takes its settings and boxes from it; a top-level
 * patcher gets a scheduler of its own, chained to the global one, while a
 * subpatcher shares its creator's.
 *
 * Names inside a patcher: every box has an id ("obj-%ld", or "obj-%s-%ld"
 * with the patcher's "boxidprefix"), unique in its patcher and kept in the
 * saved document; a box may have a scripting name, unique in its patcher
 * (a taken name becomes name[1], name[2], ...). A moniker is a small
 * dictionary that names a box, patch cord or patcher by ids, so undo records
 * survive the objects being freed and made again.
 *
 * Views hear of every change through "boxnotify", "linenotify" and
 * "patchernotify" (a symbol and the object), always on the main thread and
 * in the order of the changes: a change made on another thread is queued.
 *
 * Threads: a patcher takes no lock; it is built, changed and freed on the
 * main thread or under the scheduler that serves it. The notification calls
 * may come from any thread.
 */
#ifndef KIV_JPATCHER_H
#define KIV_JPATCHER_H

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* How the patcher tells its pvar objects that a box got or lost a
 * scripting name: the objects layer installs its two functions at its
 * start-up (null: nothing is told). Main thread. */
KIV_EXPORT void jpatcher_set_pvar_hooks(long (*connect)(t_object *pvar, struct symbol *name),
                                        long (*disconnect)(t_object *pvar, struct symbol *name)) KIV_NOEXCEPT;

/* The box that became ready last (jbox_ready), or null. Main thread. */
KIV_EXPORT extern t_object *g_kiv_newest_box;

/* ---- Lifecycle ------------------------------------------------------------ */

/* Puts the box first in the box list (behind every other box). */
KIV_EXPORT void jpatcher_linkbox(t_object *p, t_object *box) KIV_NOEXCEPT;
/* Takes the box out of the list and forgets its id; nothing while the
 * patcher is freeing its boxes or when the box is not there. */
KIV_EXPORT void jpatcher_unlinkbox(t_object *p, t_object *box) KIV_NOEXCEPT;
/* Puts the cord first in the cord list / takes it out (as for boxes). */
KIV_EXPORT void jpatcher_linkline(t_object *p, t_object *line) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_unlinkline(t_object *p, t_object *line) KIV_NOEXCEPT;
/* Appends the view to the view list / takes it out (views are not owned). */
KIV_EXPORT void jpatcher_linkview(t_object *p, t_object *view) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_unlinkview(t_object *p, t_object *view) KIV_NOEXCEPT;
/* Sets every field to its new-patcher default and takes a new patcher id
 * (giving up the old one). Lists, tables, the controller and the redraw
 * element are kept. */
KIV_EXPORT void jpatcher_initdefaults(t_object *p) KIV_NOEXCEPT;
/* The visit functions of the editing-lock walks: set the abstraction byte
 * (non-zero flag: 1), set / clear the editing lock. Each answers 0 (go
 * on). */
KIV_EXPORT long jpatcher_setabstraction_fun(t_object *p, void *flag) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_noedit_fun(t_object *p, void *arg) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_allowedit_fun(t_object *p, void *arg) KIV_NOEXCEPT;
/* The quit task: frees the global patcher-name table. */
KIV_EXPORT void jpatcher_quittask(void *arg) KIV_NOEXCEPT;

/* ---- Hosting state ---------------------------------------------------------- */

/* The outlets-disabled byte of a top patcher (0 for null), and its setter. */
KIV_EXPORT char jpatcher_get_outletsdisabled(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_set_outletsdisabled(t_object *p, char disabled) KIV_NOEXCEPT;
/* The top patcher: the last patcher reached by following parents (the
 * patcher of its box, its associated object's "parentpatcher", or its
 * creating patcher while that is a valid object); the patcher itself when
 * it has no parent; null for null. */
KIV_EXPORT t_object *jpatcher_get_toppatcher(t_object *p) KIV_NOEXCEPT;
/* The parent as above, or null. */
KIV_EXPORT t_object *jpatcher_get_parentpatcher(t_object *p) KIV_NOEXCEPT;

/* ---- Box ids ---------------------------------------------------------------- */

/* A fresh box id: the first "obj-%ld" (or "obj-%s-%ld" with the prefix) that
 * no box of the patcher carries; every number tried is used up. */
KIV_EXPORT struct symbol *jpatcher_newobjid(t_object *p) KIV_NOEXCEPT;
/* The box with the id, or null (one table lookup). */
KIV_EXPORT t_object *jpatcher_getboxfromid(t_object *p, struct symbol *id) KIV_NOEXCEPT;
/* As above; when no box has the id and it ends in "." and a positive N, the
 * id before the dot is looked up: a "poly~" box then also gives its
 * subpatcher N-1 through *subpatcher (null when it has none, and then the
 * box too is null). *subpatcher may be null. */
KIV_EXPORT t_object *jpatcher_getboxfromid_ex(t_object *p, struct symbol *id, t_object **subpatcher) KIV_NOEXCEPT;
/* The first patch cord from outlet of box1 to inlet of box2, or null. */
KIV_EXPORT t_object *jpatcher_getpatchline(t_object *p, t_object *box1, long outlet, t_object *box2,
                                           long inlet) KIV_NOEXCEPT;
/* Records old -> new in the id-remap dictionary of the paste under way
 * (nothing without one) / the recorded new symbol, else the symbol. */
KIV_EXPORT void jpatcher_appendnamechange(t_object *p, struct symbol *oldname, struct symbol *newname) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatcher_getnamechange(t_object *p, struct symbol *name) KIV_NOEXCEPT;

/* ---- Scripting names ----------------------------------------------------------- */

/* The box with the scripting name, or null. */
KIV_EXPORT t_object *jpatcher_getnamedbox(t_object *p, struct symbol *name) KIV_NOEXCEPT;
/* As jpatcher_getboxfromid_ex on scripting names; a "poly~" box is given
 * also when it has no such subpatcher. */
KIV_EXPORT t_object *jpatcher_getnamedbox_ex(t_object *p, struct symbol *name, t_object **subpatcher) KIV_NOEXCEPT;
/* Every scripting name of the patcher in a new block the caller frees with
 * sysmem_freeptr (count 0 and null when none). 0; -1 for null arguments. */
KIV_EXPORT t_kiv_err jpatcher_getboxnames(t_object *p, long *count, struct symbol ***names) KIV_NOEXCEPT;
/* The name when no box has it, else the first free "%s[%d]". */
KIV_EXPORT struct symbol *jpatcher_uniqueboxname(t_object *p, struct symbol *name) KIV_NOEXCEPT;
/* The name when no patcher or only this one holds it as its global patcher
 * name, else the first "%s[%d]" free or held by this one. */
KIV_EXPORT struct symbol *jpatcher_uniqueglobalpatchername(t_object *p, struct symbol *name) KIV_NOEXCEPT;
/* Asks every registered pvar to connect to / let go of the name; connecting
 * also tells the patcher's clients "varname_set". Nothing for null. */
KIV_EXPORT void jpatcher_varname_set(t_object *p, struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_varname_unset(t_object *p, struct symbol *name) KIV_NOEXCEPT;
/* The file name without its patcher suffix, else the title, else
 * "patcher", into text (at least 512 bytes). */
KIV_EXPORT void jpatcher_namestring(t_object *p, char *text) KIV_NOEXCEPT;

/* ---- Monikers ------------------------------------------------------------------ */

/* A new moniker for the box, cord or patcher (the caller frees it), or null
 * when either argument is null or the object cannot be named. */
KIV_EXPORT struct _dictionary *jpatcher_monikerforobject(t_object *p, t_object *x) KIV_NOEXCEPT;
/* What the moniker names, or null; an object that is not a dictionary is
 * given back unchanged. */
KIV_EXPORT t_object *jpatcher_objectformoniker(t_object *p, t_object *moniker) KIV_NOEXCEPT;
/* 1 when both name the same thing, else 0. */
KIV_EXPORT long jpatcher_comparemonikers(t_object *p, t_object *a, t_object *b) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_compareboxatoms(t_object *p, const t_atom *a, const t_atom *b) KIV_NOEXCEPT;
/* The patcher with the patcher id ("pat-%ld"), or null. */
KIV_EXPORT t_object *jpatcher_frompatcherid(struct symbol *id) KIV_NOEXCEPT;

/* ---- The new-object log ------------------------------------------------------------ */

/* Starts logging (nested starts keep the log). 0. */
KIV_EXPORT t_kiv_err jpatcher_beginlognewobjects(t_object *p) KIV_NOEXCEPT;
/* The number of logged boxes; 0 without a log. */
KIV_EXPORT long jpatcher_getnewobjectssize(t_object *p) KIV_NOEXCEPT;
/* The logged boxes as object atoms in a new block the caller frees with
 * sysmem_freeptr. 0; -1 (count 0, null) without arguments, log or boxes,
 * or without memory. */
KIV_EXPORT t_kiv_err jpatcher_getnewobjects(t_object *p, long *count, t_atom **boxes) KIV_NOEXCEPT;
/* Ends logging and frees the log (not the boxes). 0. */
KIV_EXPORT t_kiv_err jpatcher_endlognewobjects(t_object *p) KIV_NOEXCEPT;

/* ---- Temporary marks ----------------------------------------------------------------- */

/* Opens a mark level (the level bit becomes 1, or doubles) / closes it. */
KIV_EXPORT void jpatcher_box_pushtemp(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_box_poptemp(t_object *p) KIV_NOEXCEPT;
/* Sets or clears / gives the current level bit of a box (0 for null). */
KIV_EXPORT void jpatcher_box_settemp(t_object *p, t_object *box, long on) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_box_checktemp(t_object *p, t_object *box) KIV_NOEXCEPT;
/* Clears the current level bit on every box. */
KIV_EXPORT void jpatcher_box_cleartemp(t_object *p) KIV_NOEXCEPT;
/* Marks each box named by an atom (monikers or boxes; symbols as box
 * ids). With no level open: "jpatcher_box_marktemp: not inside
 * jpatcher_box_pushtemp!" (internal error) and nothing marked. */
KIV_EXPORT void jpatcher_box_marktemp(t_object *p, long count, t_atom *atoms) KIV_NOEXCEPT;

/* ---- Notifications to views -------------------------------------------------------------
 * Any thread: the views hear the message on the main thread, at once when
 * the call is made there, else from the main-thread queue in order. */

KIV_EXPORT void jpatcher_boxnotify(t_object *p, t_object *box, struct symbol *s) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_linenotify(t_object *p, t_object *line, struct symbol *s) KIV_NOEXCEPT;
/* Every cord of the patcher is told to the views as "linechanged", so they
 * draw it again: what a cord is drawn in (the patcher's cord colours, its
 * style) changed. On the thread that changed it, as the calls above. */
KIV_EXPORT void jpatcher_updatelines(t_object *p) KIV_NOEXCEPT;
/* Also, at once: "title" tells the tab holding the patcher. */
KIV_EXPORT void jpatcher_patchernotify(t_object *p, struct symbol *s) KIV_NOEXCEPT;
/* A view's change: for "locked" the patcher is locked exactly when every
 * view is (not in runtime mode). */
KIV_EXPORT void jpatcher_viewnotify(t_object *p, t_object *view, struct symbol *s) KIV_NOEXCEPT;
/* The views hear "patchernotify" "redraw". */
KIV_EXPORT void jpatcher_redraw(t_object *p) KIV_NOEXCEPT;
/* Every box with a pending redraw gets it (the redraw element's function,
 * and the same called directly). */
KIV_EXPORT void jpatcher_redrawqfn(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_redrawpendingnow(t_object *p) KIV_NOEXCEPT;
/* Sets / clears the controller's dirty state. */
KIV_EXPORT void jpatcher_dirty(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_clean(t_object *p) KIV_NOEXCEPT;
/* "dirty" to the views of the patcher and of each parent without a file of
 * its own, up to the first that has one. */
KIV_EXPORT void jpatcher_updatedirty(t_object *p) KIV_NOEXCEPT;
/* A bulk update: boxes moved in it update their cords once, at its end. */
KIV_EXPORT void jpatcher_beginbulkupdate(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_finishbulkupdate(t_object *p) KIV_NOEXCEPT;
/* "begintransaction" / "endtransaction" to the view, or every view. */
KIV_EXPORT void jpatcher_notifybegintransaction(t_object *p, t_object *view) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_notifyendtransaction(t_object *p, t_object *view) KIV_NOEXCEPT;
/* Objects told of mouse presses, drags and releases on the boxes. */
KIV_EXPORT void jpatcher_addboxlistener(t_object *p, t_object *listener) KIV_NOEXCEPT;
KIV_EXPORT void jpatcher_removeboxlistener(t_object *p, t_object *listener) KIV_NOEXCEPT;
/* Sends the object "pupdate" with itself and the patcher (default path set
 * to the patcher's); nothing for null. */
KIV_EXPORT void jpatcher_pupdate(t_object *p, t_object *x) KIV_NOEXCEPT;
/* Only for a top patcher: every object of its tree that has
 * "notifypreview" gets it with the value. */
KIV_EXPORT void jpatcher_notifypreview(t_object *p, t_atom_long value) KIV_NOEXCEPT;

KIV_END_C

#endif
