// Cross-file internals of the patcher's controller: its record, and what
// the files of its edit commands (attributes, geometry), its undo log and
// its transactions share. Main thread only, like the controller.
#ifndef KIV_PATCHER_EDITING_CONTROLLER_INTERNAL_H
#define KIV_PATCHER_EDITING_CONTROLLER_INTERNAL_H

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/rect.h"
#include "patcher/editing/undomanager.h"
#include "patcher/jpatcher_internal.h"

// The controller record, fields in the documented order.
struct _jpatchercontroller {
    t_object ob;
    t_hashtab *obex;
    t_object *patcher;                 // the owner; not owned
    t_undomanager *undomanager;        // owned
    t_undoable_command *command;       // the open transaction's; null when none is open
    t_atom_long depth;                 // nesting of the open transaction, 0 when none
    double lastendtime;                // when the last transaction that reached the stack ended
    t_undoable_command *boxcommand;    // prepared for text entry; owned
    t_undoable_command *textcommand;
    long boxselectioncount;
    t_atom *boxselection;
    long lineselectioncount;
    t_atom *lineselection;
    t_object *view;                    // where operations select and notify; not owned
    t_pt pasteoffset;
    t_atom_long offsetdisabled;
    t_atom_long editnextbox;
    t_atom_long keepnewobjects;
    t_symbol *prototypename;
    t_pt placement;
    t_atomarray *pendingloadbangs;     // boxes made inside the open transaction
    short logpath;                     // the undo log's folder; 0 without a log
    char logname[512];                 // its file name; empty without a log
    char forceddirty;                  // "dirty 1" until the next clean state
    t_symbol *preparedid;              // the id of the box boxcommand and textcommand were prepared for
    t_symbol *placedid;                // the box the last creation opened for typing; null when none
    t_atom_long placedserial;          // the serial number of that creation's undo step
};

// ---- The controller (jpatchercontroller.cpp) ---------------------------------------

// True for a valid controller object.
bool controller_is(t_jpatchercontroller *c);
// The controller's patcher record (never null for a valid controller).
inline t_jpatcher *controller_patcher(t_jpatchercontroller *c) { return jpatcher_of(c->patcher); }
// While the undo manager replays a list the list messages only apply.
inline bool controller_replaying(t_jpatchercontroller *c) { return undomanager_replaying(c->undomanager); }
inline bool controller_restoring(t_jpatchercontroller *c) { return c->undomanager && c->undomanager->restoring; }
// The open command's lists; null without an open command.
inline t_linklist *controller_dolist(t_jpatchercontroller *c) { return c->command ? c->command->dolist : nullptr; }
inline t_linklist *controller_undolist(t_jpatchercontroller *c) { return c->command ? c->command->undolist : nullptr; }
// Records an invocation of the message with the atoms (taken over) to the
// controller into the open command's list, coalescing as the flags say.
void controller_record(t_jpatchercontroller *c, t_linklist *list, long flags, t_symbol *msg, long ac, t_atom *av,
                       t_invocation_matchfn match, t_invocation_keyfn key);
// The thing the atom names in the controller's patcher: a box or cord (by
// object, moniker or box id), or any other object as it is; null for none.
t_object *controller_resolve(t_jpatchercontroller *c, const t_atom *a);
// The coalescing key of a change of what the message names (an
// attribute, a rectangle) of the targets the atoms name.
t_symbol *controller_key(t_jpatchercontroller *c, t_symbol *what, long count, const t_atom *targets);
// A moniker of the object as an owned dictionary atom; false when the
// object has none.
bool controller_moniker(t_jpatchercontroller *c, t_object *x, t_atom *out);
// Adds the thing to the selection of the controller's view (cords to its
// cords, anything else to its boxes); nothing without a view.
void controller_select(t_jpatchercontroller *c, t_object *x);
// Whether the message is one of the controller's list messages, the only
// ones a history read from outside may replay.
bool controller_is_list_message(t_symbol *msg);
// The saved state is the current one: every patcher of the tree under the
// patcher (down to subpatchers with files of their own) takes its
// controller's top serial number, and its undo log is brought up to date.
void controller_marksaved(t_object *patcher);
// The serial number of the top undo step, else the saved one.
t_atom_long jpatchercontroller_topserialnumber(t_jpatchercontroller *c);
// The controller's clock for the 200 ms merge window: the system timer,
// or a test's stand-in (null puts the timer back).
double controller_now();
// Takes the top undo step off the stack as the open transaction when its
// serial number is the one given and no transaction is open; false, with
// nothing changed, otherwise.
bool controller_reopen(t_jpatchercontroller *c, t_atom_long serial);
void controller_setclock(double (*now)());

// ---- The undo log (undolog.cpp) ------------------------------------------------------

// Makes the controller's log file when it has none (empty until the next
// update writes it).
void jpatchercontroller_createlogfile(t_jpatchercontroller *c);
// Deletes the log file and forgets it; nothing without one.
void controller_deletelogfile(t_jpatchercontroller *c);
// After a restore: a patcher whose edits came back says so.
long jpatcher_notifyloadfinished_fun(t_object *patcher, void *arg);

// ---- Attribute commands (controllerattr.cpp) ------------------------------------------

void controller_addattrmessages(t_kivclass *c);
t_kiv_err jpatchercontroller_setattr_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
long jpatchercontroller_match_setattr_invocation(t_invocation *existing, t_invocation *incoming);
t_symbol *jpatchercontroller_hash_setattr_invocation(t_invocation *x);
long jpatchercontroller_match_setpatcherattr_invocation(t_invocation *existing, t_invocation *incoming);

// ---- Snapshot, bank and group commands (snapshotcommands.cpp) ----------------------------
// "replacesnapshot", "addsnapshot", "deletesnapshot", "movesnapshot",
// "namesnapshot", "autosavesnapshot", the three "parameterbanks_" messages
// and the four "boxgroup_" messages, in that order.
void controller_addsnapshotmessages(t_kivclass *c);
// Dissolves, through "boxgroup_delete", every group holding the box; the
// id lists of their boxes, for controller_regroup to make them again
// through "boxgroup_create" (a box entered or replaced anew keeps its id).
std::vector<std::vector<t_atom>> controller_dissolvegroups(t_jpatchercontroller *c, t_object *box);
void controller_regroup(t_jpatchercontroller *c, std::vector<std::vector<t_atom>> &dissolved);
// Records the groups a paste made as one step ("boxgroup_create_wrapper"):
// each group with boxes as "boxgroup_create", undone by "boxgroup_delete".
void controller_processnewgroups(t_jpatchercontroller *c);
// After a paste of a "group" clipping: the view's selected boxes join their
// group, else the new boxes (more than one) become a group, undoably.
void controller_newgroup_fromnewobjects(t_jpatchercontroller *c, t_object *view);
// The "boxgroup_create" and "boxgroup_delete" pair of the boxes into the
// open command's do and undo lists.
void jpatchercontroller_jboxgroup_newcreateinvocations(t_jpatchercontroller *c, long count, t_atom *boxes);

// ---- Mapping commands (mappingcommands.cpp) -------------------------------------------
// "mapping_state", "mapping_update", "mapping_delete", "mapping_create".
void controller_addmappingmessages(t_kivclass *c);

// ---- Geometry commands (controllergeom.cpp) --------------------------------------------

// The geometry messages, and those of cord layout ("alignlines",
// "route"), each in its place of the class's message list.
void controller_addgeommessages(t_kivclass *c);
void controller_addcordmessages(t_kivclass *c);
// Straightens the cords between the boxes (their outlet 0 or inlet 0) by
// moving boxes; a box that served as anchor stays put. The result of
// collecting the cords.
t_kiv_err jpatchercontroller_alignconnections_imp(t_jpatchercontroller *c, t_object *ignored, long count, t_atom *boxes);
t_kiv_err jpatchercontroller_setboxrect_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
// Fills av with the seven atoms of a "setboxrect" list: the rectangle
// name, the flags, the box atom, x, y, width, height.
void controller_setboxrect_atoms(t_atom *av, t_symbol *name, long flags, const t_atom &box, const t_rect &r);
long jpatchercontroller_match_setboxrect_invocation(t_invocation *existing, t_invocation *incoming);
t_symbol *jpatchercontroller_hash_setboxrect_invocation(t_invocation *x);

// ---- Text entry (controllertext.cpp) -------------------------------------------------

// "entertext" and "settext", in their place of the class's message list.
void controller_addtextmessages(t_kivclass *c);
t_kiv_err jpatchercontroller_entertext_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
t_kiv_err jpatchercontroller_settext_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
// Adds a text record of the box ("entertext" with retype set, else
// "settext", carrying the re-parse flag when set) to the list of the open
// command: appended to a do list, put first on an undo list. 0; -1 when
// the box, its text field, the open command or the record is missing.
t_kiv_err jpatchercontroller_savetext(t_jpatchercontroller *c, t_linklist *list, t_atom *box, long retype,
                                      long reparse);

// ---- Interface labels (localize.cpp) ------------------------------------------------

// Asks for the interface labels (the patcher layer's start-up); they are
// read at the first lookup.
void localize_init();
// Reads the groups of a labels file (later groups replace earlier ones of
// the same name); the read's result.
t_kiv_err localize_interface_fromjsonfile(const char *name, short path);
// Forgets every label and that they were asked for (test-only).
void localize_reset();

// ---- Boxes and cords made and removed (controllerobjects.cpp) ---------------------------

// "newobjects", "removeobjects", "createobject" / "newlines",
// "removelines", "completeconnection", "connectobjects", each in its
// place of the class's message list.
void controller_addobjectmessages(t_kivclass *c);
void controller_addcordmakingmessages(t_kivclass *c);
t_kiv_err jpatchercontroller_newobjects_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
t_kiv_err jpatchercontroller_removeobjects_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
t_kiv_err jpatchercontroller_newlines_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
t_kiv_err jpatchercontroller_removelines_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
// Adds to the command's list (in the list's direction) a record that
// makes the boxes again, frontmost first with their places, followed when
// run by one of the cords with an end on them. 0; -1 when no record could
// be made.
t_kiv_err jpatchercontroller_saveboxes(t_jpatchercontroller *c, t_undoable_command *cmd, t_linklist *list,
                                       t_atom_long flags, long count, t_atom *boxes);
// The same without cords, taking the place of the list's first record of
// the same boxes: its content is replaced on a do list and kept on an undo
// list.
t_kiv_err jpatchercontroller_refreshboxes(t_jpatchercontroller *c, t_undoable_command *cmd, t_linklist *list,
                                          t_atom_long flags, long count, t_atom *boxes);
t_kiv_err jpatchercontroller_savelines(t_jpatchercontroller *c, t_undoable_command *cmd, t_linklist *list, long count,
                                       t_atom *cords);
// Posts the new boxes of the patcher's log (placement, selection, load
// bangs, records) as the creation flags say.
void jpatchercontroller_processnewobjects(t_jpatchercontroller *c, t_object *view, t_atom_long flags);
// Holds the boxes for their load bangs at the end of the transaction,
// when the preference "loadbangonpaste" is on and no restore runs.
void jpatchercontroller_queueloadbangfornewobjects(t_jpatchercontroller *c, long count, t_atom *boxes);
// Shifts the new boxes right until they overlap no other box / connects
// the one new box to the saved selection (automatic connection).
void jpatchercontroller_avoidcollisions(t_jpatchercontroller *c, long count, t_atom *boxes);
void jpatchercontroller_autoconnect(t_jpatchercontroller *c, long count, t_atom *boxes);

// ---- Stacking order and visibility (controllerorder.cpp) -------------------------------

void controller_addordermessages(t_kivclass *c);
// Monikers (owned dictionary atoms) of the boxes the atoms name.
std::vector<t_atom> controller_monikers(t_jpatchercontroller *c, long ac, t_atom *av);
void controller_addvisibilitymessages(t_kivclass *c);
// Records the boxes' stacking places as one "setzorder" into the list of
// the open command (appended to its do list, else put first). 0; -1 with
// no open command or when memory fails.
t_kiv_err jpatchercontroller_savezorders(t_jpatchercontroller *c, t_linklist *list, long count, t_atom *boxes);
// Puts each box of the (box, box in front or "") pairs back behind its
// neighbour. 0; -1 for an odd count.
t_kiv_err jpatchercontroller_setzorder_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av);
// An order message of the patcher as a step named after the menu command,
// recording the attribute's old values too when one is named. The result
// of ending the step; 0 while undoing or redoing.
t_kiv_err jpatchercontroller_modifyzorder_imp(t_jpatchercontroller *c, t_symbol *command, t_symbol *msg,
                                              t_symbol *attr, long ac, t_atom *av);

// ---- Copy and paste (controllerclipboard.cpp, clipboard.cpp) ----------------------------

// "copy", "cut", "paste", "pastereplace", "replace", "duplicate",
// "disableoffset" / "pastedictobjat", each in its place.
void controller_addclipboardmessages(t_kivclass *c);
void controller_addpastemessages(t_kivclass *c);
// {"patchline": the cord's record}; null when memory fails.
t_dictionary *controller_cordrecord(t_object *cord);
// The view's selected boxes and cords, kept for automatic connection /
// forgotten.
void controller_saveselection(t_jpatchercontroller *c);
void controller_freeselection(t_jpatchercontroller *c);

void clipboard_initclass();
// The next free untitled window name ("Untitled1", ...).
t_symbol *patcher_next_untitled();
// The untitled names' prefix, and a number a restored window's name took,
// which later names skip.
const char *patcher_untitled_prefix();
void patcher_untitled_inuse(int n);
// The system clipboard's text; 0, else the error of reading it.
long clipboard_readtext(std::string &out);
// Which kinds the clipboard holds: 1 text, 2 patcher text, 4 patcher
// dictionary, 8 image, 16 attribute dictionary. Kept until the
// clipboard's change number moves.
long clipboard_datatypes();
// How many objects the clipping holds: 0, 1, or 2 for more.
long clipboard_objectcount();
// The clipboard's JSON (plain or compressed) as a new dictionary; the
// reader's error after "clipboard JSON conversion" and its text, -1 when
// the text is no dictionary.
t_kiv_err clipboard_todictionary(t_dictionary **d);
t_kiv_err clipboard_fromdictionary_compress(t_dictionary *d, long compress);
// The clipboard's patcher text into the binbuf; *header in: wrap text
// without the patcher header as a patcher; out: 1 when it had one.
t_kiv_err clipboard_tobinbuf(void *binbuf, short *header);
void clipboard_frombinbuf(void *binbuf);
// The text a text field pastes from patcher text; false for none.
bool clipboard_getcopytext(std::string &out);
bool clipboard_getcopytext_binbuf(const char *text, std::string &out);
long clipboard_ishandlebinbuf(const char *text);
long clipboard_ishandlejson(const char *text);
long clipboard_objectcount_binbuf(const char *text);
long clipboard_isobject(const char *text, long length);
// A new patcher from the clipboard ("newfrom").
void clipboard_newfrom();
// Forgets the cached answers (test-only).
void clipboard_test_reset();

// ---- Object collections (objectcollection.cpp) ---------------------------------------------

void objectcollection_initclass();
// The coalesced save's work, and the restore at registration.
void objectcollection_save();
void objectcollection_restore();
// A copy of the named list (the caller frees it); -1 when there is none.
t_kiv_err objectcollection_getlist(t_object *collection, t_symbol *list, long *count, t_atom **symbols);
// Forgets every collection and a pending save (test-only).
void objectcollection_test_reset();

#endif
