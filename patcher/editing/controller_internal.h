// Cross-file internals of the patcher's controller: its record, and what
// the files of its edit commands (attributes, geometry), its undo log and
// its transactions share. Main thread only, like the controller.
#ifndef KIV_PATCHER_EDITING_CONTROLLER_INTERNAL_H
#define KIV_PATCHER_EDITING_CONTROLLER_INTERNAL_H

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
long jpatchercontroller_match_setboxrect_invocation(t_invocation *existing, t_invocation *incoming);
t_symbol *jpatchercontroller_hash_setboxrect_invocation(t_invocation *x);

// ---- Interface labels (localize.cpp) ------------------------------------------------

// Asks for the interface labels (the patcher layer's start-up); they are
// read at the first lookup.
void localize_init();
// Reads the groups of a labels file (later groups replace earlier ones of
// the same name); the read's result.
t_kiv_err localize_interface_fromjsonfile(const char *name, short path);
// Forgets every label and that they were asked for (test-only).
void localize_reset();

#endif
