// A patcher's history, shared by the controller's files: recorded messages
// (invocations), named steps made of them (undoable commands), and the
// undo and redo stacks of one controller (the undo manager) with the
// serial numbers that tell the saved state from the current one. Every
// function here runs on the main thread, where the controller lives; no
// lock guards any of it.
#ifndef KIV_PATCHER_EDITING_UNDOMANAGER_H
#define KIV_PATCHER_EDITING_UNDOMANAGER_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

struct _jpatchercontroller;

struct t_rectrun;

// One recorded message. Every invocation the controller records or reads
// targets the controller itself, and its atoms name boxes and cords by
// monikers, never by pointer, so a step replays after its objects were
// freed and made again.
struct t_invocation {
    t_object ob;
    t_object *target;   // not owned
    t_symbol *message;
    t_atom_long count;
    t_atom *atoms;      // owned, and so are the objects its atoms hold
    t_rectrun *run;     // owned; null but for a run of rectangles (below)
};

// A run of rectangles: the "setboxrect" records (flags 1) of one rectangle
// name that the end of a move or resize adds box after box, kept as each
// box's id and rectangle. Recorded one by one, each would hold a moniker
// dictionary and an atom block, which a move of a large selection makes by
// the thousand. The invocation that holds a run has the message
// "setboxrect" and no atoms (so no coalescing matches or keys it); it
// stands in its list for the records it was made of: it replays them in
// the order they would have run and is written to a dictionary as them,
// so neither undo nor the undo log can tell the difference.
struct t_rectrun_entry {
    t_symbol *id;  // the box's
    t_rect rect;
};
struct t_rectrun {
    t_symbol *rectname;
    t_rectrun_entry *entries;  // owned
    long count;
    long room;
    bool backwards;  // on an undo list, where records are put first: the last added runs first
};

// One named step. The undo list runs in list order by undo (its entries
// are prepended, so it runs backwards through the recording); the do list
// in list order by redo.
struct t_undoable_command {
    t_object ob;
    char *name;                 // owned; never null
    t_atom_long serialnumber;   // 0 until pushed
    t_linklist *dolist;
    t_linklist *undolist;
    t_hashtab *docoalesce;      // key -> invocation of the do list; not owning
    t_hashtab *undocoalesce;    // the same for the undo list
    t_symbol *category;
};

struct t_undomanager {
    t_object ob;
    struct _jpatchercontroller *controller;  // not owned
    t_linklist *undostack;                   // index 0 the most recent; owns its commands
    t_linklist *redostack;                   // index 0 the most recently undone
    t_atom_long serialcounter;               // the last number given
    t_atom_long savedserialnumber;
    t_undoable_command *current;             // the command being undone or redone
    t_qelem *logupdate;
    unsigned char undoing;
    unsigned char redoing;
    char restoring;                          // while the undo log is replayed
};

// Compares two invocations ("do they address the same target?") and keys
// one for the coalescing tables (null: no key).
typedef long (*t_invocation_matchfn)(t_invocation *existing, t_invocation *incoming);
typedef t_symbol *(*t_invocation_keyfn)(t_invocation *x);

// Flags of undoable_command_add_invocation: the newest invocation replaces
// an older one of the same target always (2), or on the do list only (1).
enum { UNDO_COALESCE_DOLIST = 1, UNDO_COALESCE_ALWAYS = 2 };

// Registers "invocation", "undoable_command" and "undomanager" (nobox).
void undomanager_initclass();

// A new invocation that takes over the atom block (and the objects its
// atoms hold); null (the block then freed with its objects) when memory
// fails.
t_invocation *invocation_new(t_object *target, t_symbol *message, long count, t_atom *atoms);
// A new invocation of a copy of the atoms (invocation_copyatoms); null
// when memory fails.
t_invocation *invocation_new_cloned(t_object *target, t_symbol *message, long count, const t_atom *atoms);
// Copies ac atoms into out, every object among them cloned: an invocation
// owns what it holds, so an object that cannot be cloned becomes a null
// object rather than be freed by two owners.
void invocation_copyatoms(long ac, const t_atom *av, t_atom *out);
// Sends the message to the target by typed dispatch; the result is dropped.
void invocation_invoke(t_invocation *x);

t_undoable_command *undoable_command_new(const char *name);
void undoable_command_free(t_undoable_command *x);
void undoable_command_setname(t_undoable_command *x, const char *name);
// Adds the invocation to the command's do list or undo list, merging it
// with an earlier one of the same target (see the flags above). The
// invocation belongs to the command afterwards, or is freed.
void undoable_command_add_invocation(t_undoable_command *x, t_linklist *list, long flags, t_invocation *inv,
                                     t_invocation_matchfn match, t_invocation_keyfn key);
// Adds to the command's list, unmerged, the record "setboxrect" of the
// rectangle name with flags 1 and the box of the id at the rectangle, as
// undoable_command_add_invocation adds one without coalescing (put first
// on an undo list, appended to a do list): the run of rectangles of the
// same target and name standing at that end of the list takes it, else a
// new run starts there. false when memory fails (nothing is added then).
bool undoable_command_add_rect(t_undoable_command *x, t_linklist *list, t_object *target, t_symbol *rectname,
                               t_symbol *id, const t_rect &rect);
// Forgets both coalescing tables (the invocations stay in their lists).
void undoable_command_dropcoalescing(t_undoable_command *x);

// A manager of the controller with empty stacks; its log update runs the
// undo log's writer on the main thread's queue.
t_undomanager *undomanager_new(struct _jpatchercontroller *controller);
void undomanager_free(t_undomanager *x);
// Numbers the command and puts it on top of the undo stack, which owns it
// then (out of memory it is freed); the redo stack is emptied.
void undomanager_pushundoablecommand(t_undomanager *x, t_undoable_command *cmd);
// 0, or -1 with an empty stack.
t_kiv_err undomanager_undo(t_undomanager *x);
t_kiv_err undomanager_redo(t_undomanager *x);
// True while an undo or redo list runs (list messages then only apply).
bool undomanager_replaying(t_undomanager *x);
// The serial number of the top undo command, else the saved one.
t_atom_long undomanager_topserialnumber(t_undomanager *x);
t_undoable_command *undomanager_topundo(t_undomanager *x);
t_undoable_command *undomanager_topredo(t_undomanager *x);
// Writes the stacks (all of them, or only the commands between the saved
// and the current state) under "undo" of the dictionary. 0; -1 when there
// is nothing to write or an argument is missing.
t_kiv_err undomanager_appendtodictionary(t_undomanager *x, t_dictionary *d, long all);
// Replaces the stacks by those under "undo" of the dictionary. 0; -1 when
// it has no "undo" dictionary (nothing changes then).
t_kiv_err undomanager_fromdictionary(t_undomanager *x, t_dictionary *d);

// ---- The undo log (undolog.cpp) -------------------------------------------------

// The log update's function: writes the unsaved commands to the
// controller's log file, making it first, or deletes the file when there
// are none.
void undomanager_doupdatelogfile(t_undomanager *x);
// Reads the controller's log into empty stacks and replays it onto the
// patcher as it was loaded from its file.
void undomanager_loadfromlogfile(t_undomanager *x);
// True when the preference "crashrecovery" is "Never".
bool undolog_disabled();

#endif
