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
/* Moves segment index of the cord (between bends index and index + 1,
 * counted from 1) by dx, dy as one step of a drag of bends (first: the
 * first step), by sending the cord "movesegment". The cord's result when
 * it refuses (-1: no such segment, or a cord class without the message),
 * else the last recording's; -1 for no cord. */
KIV_EXPORT t_kiv_err jpatchercontroller_movesegment(t_jpatchercontroller *c, t_atom *cord, long first, long index,
                                                    double dx, double dy) KIV_NOEXCEPT;
/* Removes bend index of the cord as a step. 0; -1 for no cord. */
KIV_EXPORT t_kiv_err jpatchercontroller_removesegment(t_jpatchercontroller *c, t_atom *cord, long index) KIV_NOEXCEPT;

/* ---- Text entry ---------------------------------------------------------------
 * Editing a box's text in place is one step named by the key "typing". */

/* Prepares the records of both outcomes of editing the box's text (the box
 * with its cords, and its text and rectangles), replacing earlier ones;
 * the text field calls it at the first change. Always -1: preparing is no
 * step of its own. */
KIV_EXPORT t_kiv_err jpatchercontroller_beginentertext(t_jpatchercontroller *c, t_atom *box) KIV_NOEXCEPT;
/* Ends editing: sets the text (null: keeps the field's), enters it into
 * the box (which may be made again under the same id) and records the
 * step, joining an open one; fixwidth fits the box's width for the view.
 * An entry not prepared for this box (no beginentertext, or one for
 * another box) is prepared first, so undo always gives the box back as it
 * was. Each entry uses up its preparation.
 * The result of "entertext"; -1 when the box does not exist. */
KIV_EXPORT t_kiv_err jpatchercontroller_entertext(t_jpatchercontroller *c, t_atom *box, long fixwidth,
                                                  const char *text) KIV_NOEXCEPT;

/* ---- Boxes and patch cords ---------------------------------------------------
 * Creation flags (bits of the first atom of "newobjects"): 0x1 bring the
 * new boxes to the front, 0x2 scroll the view to them, 0x4 move them to
 * the patcher's offset point, 0x8 fit their widths to their texts, 0x10
 * select them, 0x20 shift them right off other boxes, 0x40 bring them into
 * the visible part of the view, 0x80 give them the pending prototype name,
 * 0x100 move them to the placement point, 0x200 record nothing, 0x400
 * connect the one new box to the selection, 0x800 add them to the recent
 * objects. */

/* Makes boxes from the {"box": record} dictionaries as one step ("insert
 * object", "insert objects"). The result of ending the step; with no step
 * of its own (while undoing or redoing) 0, or -1 when the new boxes are
 * kept for the caller. -1 for no controller. */
KIV_EXPORT t_kiv_err jpatchercontroller_newobjects(t_jpatchercontroller *c, t_atom_long flags, long count,
                                                   t_atom *dictionaries) KIV_NOEXCEPT;
/* Makes one box from the record (the caller keeps it) as a step; the box,
 * or null. */
KIV_EXPORT t_object *jpatchercontroller_createobject(t_jpatchercontroller *c, struct _dictionary *d,
                                                     t_atom_long flags) KIV_NOEXCEPT;
/* Ends the cord being drawn at the box's inlet as a step ("connect"): the
 * cord's own result; -1 for a missing cord. */
KIV_EXPORT t_kiv_err jpatchercontroller_completeconnection(t_jpatchercontroller *c, t_object *cord, t_object *box,
                                                           long inlet) KIV_NOEXCEPT;
/* Connects the outlet to the inlet as a step named by the key's label
 * (null: "insertobject"); nothing when that cord exists. 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_connectobjects(t_jpatchercontroller *c, t_object *src, long outlet,
                                                       t_object *dst, long inlet, struct symbol *key) KIV_NOEXCEPT;
/* jpatcher_connectobj with the colour code and hidden flag; its result.
 * Records nothing. */
KIV_EXPORT t_kiv_err jpatchercontroller_doconnectobj(t_object *p, t_object *src, long outlet, t_object *dst,
                                                     long inlet, void *reserved, long color,
                                                     long hidden) KIV_NOEXCEPT;
/* Replaces the box by the prototype of the name for the class of the
 * box's object (a ".kivproto" record, else the prototype's message text,
 * whose first box is taken), as the step "Apply Prototype (name)" that
 * undo takes back; flags as "replace" takes them. The replace's result;
 * -1 for a box not in a patcher or a prototype the class does not have. */
KIV_EXPORT t_kiv_err jpatchercontroller_applyboxprototype(t_jpatchercontroller *c, t_object *box,
                                                          struct symbol *name, long flags) KIV_NOEXCEPT;
/* Removes the boxes with their cords as a step that brings them back with
 * their ids, places and cords. The patcher's result of "remove"; 0 and
 * "%s: object in use by debugger" (nothing removed) when a message is
 * passing through one of them; -1 for no box. */
KIV_EXPORT t_kiv_err jpatchercontroller_removeobjects(t_jpatchercontroller *c, long count, t_atom *boxes) KIV_NOEXCEPT;
/* Removes the cords (cords or monikers) as a step. 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_removelines(t_jpatchercontroller *c, long count, t_atom *cords) KIV_NOEXCEPT;

/* ---- Copy and paste ----------------------------------------------------------
 * Clippings travel through the system clipboard as patcher JSON (plain or
 * compressed) or older patcher text. The paste offset cascades pastes of
 * one copy: copy sets it to (15, 15), cut to (0, 0), and every paste from
 * the clipboard adds 15. */

/* A new clipping of the boxes ("boxes", and "lines" for the cords among
 * them) in *d (the caller's). 0; -1 for no boxes. */
KIV_EXPORT t_kiv_err jpatchercontroller_copytodictionary(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                         struct _dictionary **d) KIV_NOEXCEPT;
/* Puts the clipping of the boxes on the clipboard (compressed when the
 * flag is set). 0; -1 for no boxes (the clipboard unchanged). */
KIV_EXPORT t_kiv_err jpatchercontroller_copyboxes(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                  long compressed) KIV_NOEXCEPT;
/* Copies the boxes, then removes them, as one step. */
KIV_EXPORT void jpatchercontroller_cutboxes(t_jpatchercontroller *c, long count, t_atom *boxes) KIV_NOEXCEPT;
/* Pastes the clipboard (a patcher dictionary before patcher text) as one
 * step, selected, in front and in view. */
KIV_EXPORT void jpatchercontroller_paste(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* Pastes the clipboard with the clipping's rectangle at the point: the
 * paste's result (-1 when the clipboard holds no patcher data). */
KIV_EXPORT t_kiv_err jpatchercontroller_pasteat(t_jpatchercontroller *c, double x, double y) KIV_NOEXCEPT;
/* The same with the dictionary (the caller's). 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_pastedictobjat(t_jpatchercontroller *c, struct _dictionary *d, double x,
                                                       double y) KIV_NOEXCEPT;
/* Pastes the patcher dictionary (or its "group") with the creation flags
 * as a step. The patcher's paste result; -1 for no dictionary. */
KIV_EXPORT t_kiv_err jpatchercontroller_pastefromdictionary(t_jpatchercontroller *c, struct _dictionary *d,
                                                            t_atom_long flags) KIV_NOEXCEPT;
/* Pastes patcher text (header: it carries the patcher header) as a step.
 * 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_pastefrombinbuf(t_jpatchercontroller *c, void *binbuf, long header,
                                                        t_atom_long flags) KIV_NOEXCEPT;
/* Copies and pastes the boxes 15 points off as one step: the paste's
 * result; -1 for no boxes. */
KIV_EXPORT t_kiv_err jpatchercontroller_duplicateboxes(t_jpatchercontroller *c, long count,
                                                       t_atom *boxes) KIV_NOEXCEPT;
/* Puts the clipping's first box in the place of each box (its id, place,
 * stacking position and cords). The patcher's result; -1 for no
 * dictionary. */
KIV_EXPORT t_kiv_err jpatchercontroller_replaceboxes(t_jpatchercontroller *c, struct _dictionary *d, long count,
                                                     t_atom *boxes, t_atom_long flags) KIV_NOEXCEPT;
/* Sets whether pastes leave the patcher's offset as the caller set it;
 * the previous setting. */
KIV_EXPORT t_atom_long jpatchercontroller_disableoffset(t_jpatchercontroller *c, t_atom_long flag) KIV_NOEXCEPT;
/* Pastes the patcher or snippet file found by name at the point (with
 * asgroup, a JSON file as one group named after the file). 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_dopastefileat(t_jpatchercontroller *c, const char *name, void *reserved,
                                                      long asgroup, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_pastefileat(t_jpatchercontroller *c, const char *name, double x,
                                                    double y) KIV_NOEXCEPT;
/* The same at (0, 0) into every subpatcher the object holds. 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_pastefileintoobject(void *reserved, t_object *o,
                                                            const char *name) KIV_NOEXCEPT;

/* ---- Mapping commands (main thread only) -------------------------------- */

/* The mapping commands as undoable steps of category "parameter_map": the
 * mapping given in its full dictionary form ("srctype", "srcname",
 * "dstname", ...). With apply clear the step is only recorded, for a caller
 * that has made the change already. The direct operation's result (0 or
 * -1; 0 when not applied); -1 without a dictionary. */
KIV_EXPORT t_kiv_err jpatchercontroller_mapping_create(t_jpatchercontroller *c, struct _dictionary *mapping,
                                                       unsigned char apply) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_mapping_delete(t_jpatchercontroller *c, struct _dictionary *mapping,
                                                       unsigned char apply) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_mapping_create_doimp(t_jpatchercontroller *c, struct _dictionary *mapping,
                                                             long apply) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_mapping_delete_doimp(t_jpatchercontroller *c, struct _dictionary *mapping,
                                                             long apply) KIV_NOEXCEPT;
/* Changes the mapping the first dictionary names ("srctype", "dstname")
 * to the settings of the second; the update's result. */
KIV_EXPORT t_kiv_err jpatchercontroller_mapping_update(t_jpatchercontroller *c, struct _dictionary *mapping,
                                                       struct _dictionary *now) KIV_NOEXCEPT;
/* Replaces every mapping of the patcher by the state's "parameter_map"
 * section (parameters no box carries are left out). */
KIV_EXPORT void jpatchercontroller_mapping_state(t_jpatchercontroller *c, struct _dictionary *state) KIV_NOEXCEPT;

/* ---- Snapshot and bank commands (main thread only) ----------------------
 * The object is the one that keeps the snapshot list (or, for banks, the
 * one errors are posted for); steps name it by its moniker or its box's.
 * Snapshot steps have the category "snapshotlist". An object without a
 * snapshot list records nothing. */

KIV_EXPORT void jpatchercontroller_replacesnapshot(t_jpatchercontroller *c, t_object *x, struct symbol *id,
                                                   struct _dictionary *snapshot) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_addsnapshot(t_jpatchercontroller *c, t_object *x, struct _dictionary *snapshot,
                                               long index) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_deletesnapshot(t_jpatchercontroller *c, t_object *x, struct symbol *id,
                                                  long index) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_movesnapshot(t_jpatchercontroller *c, t_object *x, struct symbol *id,
                                                long position) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_namesnapshot(t_jpatchercontroller *c, t_object *x, struct symbol *id,
                                                struct symbol *oldname, struct symbol *newname) KIV_NOEXCEPT;
/* Sets the object's attribute "autosavesnapshot" as a step. */
KIV_EXPORT void jpatchercontroller_autosavesnapshot(t_jpatchercontroller *c, t_object *x, char flag) KIV_NOEXCEPT;
/* The banks of the parameter hub of the controller's patcher tree (index
 * -1: a new bank at the end). The bank layer's result; -1 without a hub or
 * banks, and -1 with the error "new bank: bad number of parameter
 * arguments (%ld provided, should be between 0 and 8" for more than 8
 * parameters ("edit bank: ... between 0 and 16" for an edit: names, or
 * slot and name pairs). */
KIV_EXPORT t_kiv_err jpatchercontroller_parameterbanks_newbank(t_jpatchercontroller *c, t_object *x, long index,
                                                               struct symbol *name, long count,
                                                               t_atom *atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_parameterbanks_editbank(t_jpatchercontroller *c, t_object *x, long index,
                                                                struct symbol *name, long count,
                                                                t_atom *atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_parameterbanks_deletebank(t_jpatchercontroller *c, t_object *x,
                                                                  long index) KIV_NOEXCEPT;

/* ---- Box groups (main thread only) ---------------------------------------
 * Making, dissolving, growing and shrinking the group of the boxes the
 * atoms name (create and append need two boxes, delete and remove one),
 * through the patcher's first view. 0 on success; -1 otherwise, and a
 * failed operation leaves no step. Until a view makes groups every call
 * fails. */
KIV_EXPORT t_kiv_err jpatchercontroller_jboxgroup_create(t_jpatchercontroller *c, long count,
                                                         t_atom *atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_jboxgroup_delete(t_jpatchercontroller *c, long count,
                                                         t_atom *atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_jboxgroup_append(t_jpatchercontroller *c, long count,
                                                         t_atom *atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatchercontroller_jboxgroup_remove(t_jpatchercontroller *c, long count,
                                                         t_atom *atoms) KIV_NOEXCEPT;

KIV_END_C

#endif
