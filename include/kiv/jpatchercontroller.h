/*
 * jpatchercontroller.h: the patcher's controller, its transactions and
 * its undoable edits.
 *
 * Every patcher has one controller (the "nobox" class
 * "jpatchercontroller"), made with it and freed with it. Edits that the
 * user can undo run inside named transactions, which nest: only the
 * outermost end closes one, and only a transaction that recorded something
 * to redo becomes a step of the patcher's history. Two transactions of the
 * same (non-empty) name, the second begun less than 200 ms after the first
 * ended, are one step. While a transaction is open the patcher's load bangs
 * are held back; the dependants of the view set on the controller (or,
 * without one, every view of the patcher) hear "begintransaction" at the
 * outermost begin and "endtransaction" at the outermost end or cancel.
 *
 * Each step records messages to the controller that take it back and make
 * it again; undo and redo replay them. They name boxes and patch cords by
 * monikers, so a step replays after its boxes were freed and made again.
 * The patcher is dirty exactly while its history stands elsewhere than
 * where the last save left it. While a patcher has unsaved steps they are
 * kept in an undo log file ("stack-<date>_<time>.log" in the default
 * folder) from which a patcher reopened after a crash can take them back;
 * the preference "crashrecovery" set to "Never" keeps no log.
 *
 * Boxes are named in the atoms of these calls by a box (or an object in a
 * box, or a moniker) as an object atom, or by a box id as a symbol. A
 * rectangle name is "patching_rect" or "presentation_rect".
 *
 * Threads: main thread, every function.
 */
#ifndef KIV_JPATCHERCONTROLLER_H
#define KIV_JPATCHERCONTROLLER_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;
struct _linklist;

/* The controller record is the patcher layer's own. */
typedef struct _jpatchercontroller t_jpatchercontroller;

/* ---- Transactions ------------------------------------------------------ */

/* Opens a transaction (the name is kept), or one more level of the open
 * one (the name is ignored). 0; -1 for what is not a controller; -4 when
 * memory fails. */
KIV_EXPORT t_kiv_err jpatchercontroller_begintransaction(t_jpatchercontroller *c, const char *name) KIV_NOEXCEPT;
/* The same, named by the key's label among the interface labels
 * "transactions" (the key's own name when it has none). */
KIV_EXPORT t_kiv_err jpatchercontroller_begintransaction_localized(t_jpatchercontroller *c, struct symbol *key) KIV_NOEXCEPT;
/* The same, named by the label of the application's menu command (the
 * empty name when there is none). */
KIV_EXPORT t_kiv_err jpatchercontroller_begintransaction_command(t_jpatchercontroller *c, struct symbol *command) KIV_NOEXCEPT;
/* The same, named by the menu's label (empty when there is none) followed,
 * when the command exists, by a blank and the command's label; at most
 * 2,047 bytes. */
KIV_EXPORT t_kiv_err jpatchercontroller_begintransaction_submenu_command(t_jpatchercontroller *c, struct symbol *menu,
                                                                         struct symbol *command) KIV_NOEXCEPT;
/* Renames the open transaction by the key's label. 0; -1 with none open. */
KIV_EXPORT t_kiv_err jpatchercontroller_renametransaction_localized(t_jpatchercontroller *c, struct symbol *key) KIV_NOEXCEPT;
/* Closes one level; the outermost closes the transaction. 0; -1 with none
 * open. */
KIV_EXPORT t_kiv_err jpatchercontroller_endtransaction(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* Closes one level without keeping anything; at the outermost level with
 * revert set, what the transaction did is taken back first. 0; -1 with
 * none open. */
KIV_EXPORT t_kiv_err jpatchercontroller_canceltransaction(t_jpatchercontroller *c, long revert) KIV_NOEXCEPT;
/* 1 while a transaction is open, else 0. */
KIV_EXPORT char jpatchercontroller_insidetransaction(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* The pair callers outside the controller use: begin as
 * jpatchercontroller_begintransaction_localized; end as
 * jpatchercontroller_endtransaction, or with discard set as a cancel
 * without revert. Both do nothing while an undo or redo runs. */
KIV_EXPORT void jpatchercontroller_wrapper_begin(t_jpatchercontroller *c, struct symbol *key) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_wrapper_end(t_jpatchercontroller *c, long discard) KIV_NOEXCEPT;
/* The view that operations select in and whose dependants hear the
 * transaction notices (null: every view of the patcher hears them). */
KIV_EXPORT void jpatchercontroller_setpatcherview(t_jpatchercontroller *c, t_object *view) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_setkeepnewobjects(t_jpatchercontroller *c, long flag) KIV_NOEXCEPT;
/* The next single new box made opens for text editing. */
KIV_EXPORT void jpatchercontroller_setautoeditnextbox(t_jpatchercontroller *c) KIV_NOEXCEPT;

/* ---- Undo and redo ------------------------------------------------------ */

/* Undo and redo the top step (nothing with none); the view's selection is
 * emptied first. */
KIV_EXPORT void jpatchercontroller_undo(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_redo(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* 1 when there is a step to undo (redo), else 0. */
KIV_EXPORT long jpatchercontroller_canundo(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT long jpatchercontroller_canredo(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* The top step's name (the controller's; valid until the history
 * changes), or the empty text. */
KIV_EXPORT const char *jpatchercontroller_topundoname(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT const char *jpatchercontroller_topredoname(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* The top step's category ("snapshotlist", "parameter_map", ...), or the
 * empty symbol. */
KIV_EXPORT struct symbol *jpatchercontroller_topundocategory(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatchercontroller_topredocategory(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* Replaces the history by the one the dictionary holds (the form a
 * patcher's "undo" record holds: "savedserialnumber", "undostack",
 * "redostack"). Steps of messages that are not the controller's list
 * messages are left out. */
KIV_EXPORT void jpatchercontroller_restoreundofromdictionary(t_jpatchercontroller *c, struct _dictionary *d) KIV_NOEXCEPT;

/* ---- Attributes ------------------------------------------------------------
 * Each change is a step of its own unless a transaction is open. inherit
 * is -1 for an attribute that no style gives; else 1 (the style's value)
 * or 0 (the target's own). */

/* Sets the attribute of every target (boxes, cords, objects in boxes) to
 * the values. 0; -1 for a missing name, a negative count or no target. */
KIV_EXPORT t_kiv_err jpatchercontroller_setattr(t_jpatchercontroller *c, long count, t_atom *targets,
                                                struct symbol *attr, long inherit, long valuecount,
                                                t_atom *values) KIV_NOEXCEPT;
/* The same with the colour's four components. */
KIV_EXPORT t_kiv_err jpatchercontroller_setcolorattr(t_jpatchercontroller *c, long count, t_atom *targets,
                                                     struct symbol *attr, long inherit, t_jrgba *color) KIV_NOEXCEPT;
/* Sets, for every entry of the dictionary in its order, the attribute
 * "<prefix>_<key>" of the targets to the entry's value. 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_dictionary_setattr(t_jpatchercontroller *c, struct symbol *prefix,
                                                           struct _dictionary *d, long inherit, long count,
                                                           t_atom *targets) KIV_NOEXCEPT;
/* Sets the patcher's own attribute; its dependants hear
 * "patcherattrchange" with the name. 0; -1 for a missing name or when
 * memory fails. */
KIV_EXPORT t_kiv_err jpatchercontroller_setpatcherattr(t_jpatchercontroller *c, struct symbol *attr, long count,
                                                       t_atom *values) KIV_NOEXCEPT;
/* Sets an attribute of the parameter of the long name in the patcher. -1
 * while no parameter answers to the name. */
KIV_EXPORT t_kiv_err jpatchercontroller_setparameterattr(t_jpatchercontroller *c, struct symbol *longname,
                                                         struct symbol *attr, long count, t_atom *values) KIV_NOEXCEPT;
/* Gives the boxes' changed attributes their defaults again. 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_setdefaults(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                    long keepstyle) KIV_NOEXCEPT;
/* Records the targets' current values of the attribute into the open
 * transaction, to redo (doflag set) or to undo. 0; -1 with no open
 * transaction, no target or no name. */
KIV_EXPORT t_kiv_err jpatchercontroller_saveattr(t_jpatchercontroller *c, long doflag, long count, t_atom *targets,
                                                 struct symbol *attr) KIV_NOEXCEPT;
/* The same for an attribute of the patcher itself. */
KIV_EXPORT t_kiv_err jpatchercontroller_savepatcherattr(t_jpatchercontroller *c, long doflag,
                                                        struct symbol *attr) KIV_NOEXCEPT;

/* ---- Geometry --------------------------------------------------------------- */

/* Sets the box's named rectangle. flags: 1 records it as a step of its own
 * (else a transaction must be open), 2 scales the box's font size with
 * the rectangle. */
KIV_EXPORT void jpatchercontroller_setboxrect(t_jpatchercontroller *c, long flags, t_atom *box, struct symbol *rectname,
                                              t_rect *rect) KIV_NOEXCEPT;
/* At the end of a mouse move or resize inside its open transaction:
 * records the box's start rectangle and font size (when above 0) to undo
 * and its current ones to redo. 0; -1 with no open transaction. */
KIV_EXPORT t_kiv_err jpatchercontroller_finishmoveorsizebox(t_jpatchercontroller *c, t_object *box,
                                                            struct symbol *rectname, t_rect *start,
                                                            double startfontsize) KIV_NOEXCEPT;
/* Records the boxes' current rectangles into the list (a list of the open
 * step; null: its undo list). 0; -1 with no list and no open transaction. */
KIV_EXPORT t_kiv_err jpatchercontroller_dosaveboxrects(t_jpatchercontroller *c, struct _linklist *list,
                                                       struct symbol *rectname, long count, t_atom *boxes) KIV_NOEXCEPT;
/* Asks the patcher to move the boxes' named rectangles (records nothing).
 * 0; -1 without boxes or when memory fails. */
KIV_EXPORT t_kiv_err jpatchercontroller_moveboxes(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                  struct symbol *rectname, double dx, double dy) KIV_NOEXCEPT;
/* Fits the box's width to its text, in the rectangle the view shows (null:
 * both rectangles); nothing for a box class that cannot. */
KIV_EXPORT void jpatchercontroller_dofixwidth(t_object *box, t_object *view) KIV_NOEXCEPT;
/* Moves the bends of the cords, recording them (first: the first step of
 * a drag). The last recording's result, 0 when none. */
KIV_EXPORT t_kiv_err jpatchercontroller_movelines(t_jpatchercontroller *c, long first, long count, t_atom *cords,
                                                  double dx, double dy) KIV_NOEXCEPT;
/* Moving one segment of a cord belongs to the canvas: -1 until it comes. */
KIV_EXPORT t_kiv_err jpatchercontroller_movesegment(t_jpatchercontroller *c, t_atom *cord, long first, long index,
                                                    double dx, double dy) KIV_NOEXCEPT;
/* Removes bend index of the cord as a step. 0; -1 for no cord. */
KIV_EXPORT t_kiv_err jpatchercontroller_removesegment(t_jpatchercontroller *c, t_atom *cord, long index) KIV_NOEXCEPT;

KIV_END_C

#endif
