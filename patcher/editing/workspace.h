// Crash-recovery records of open patchers: a top patcher describes its
// tree (where it came from, its name, every patcher's saved state, undo
// log and windows) as a record dictionary ("getkivworkspacedata"), and is
// rebuilt from one ("restorefromkivworkspace"): reopened, its windows put
// back and its undo logs replayed, so the unsaved edits return as
// undoable history. The records are kept in the application's workspace
// store, which stands above the patcher layer: the application installs
// what it answers (workspace_set_hooks). Main thread only.
#ifndef KIV_PATCHER_EDITING_WORKSPACE_H
#define KIV_PATCHER_EDITING_WORKSPACE_H

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"

// What the workspace store and the projects answer. A null member (or no
// table) does nothing: no restore runs, no data is kept, no project loads.
struct patcher_workspace_hooks {
    // Non-zero while a restore runs (however the store flags it).
    long (*inside_restore)();
    void (*set_inside_restore)(long flag);
    long (*addclient)(t_object *patcher);
    void (*removeclient)(t_object *patcher);
    void (*removeclient_sync)(t_object *patcher);
    void (*notifychange)(t_object *patcher);
    // The store's data under the client name: kept (a copy is the
    // store's), looked up (borrowed; 0 when found), removed.
    long (*adddata)(const char *client, t_dictionary *data);
    long (*getdata)(const char *client, t_dictionary **data);
    void (*removedata)(const char *client);
    // Loads the project of the path; 0 and the project, else non-zero.
    long (*project_load)(const char *pathname, t_object **project);
};
void workspace_set_hooks(const patcher_workspace_hooks *hooks);

// Whether the name is one a log file of the default folder may have: no
// folder part, not "." or "..", not empty. A record naming anything else
// is never deleted or adopted.
bool workspace_plainname(const char *name);

// The patcher service's entries (the patcher model calls them): a patcher
// shown joins the store's clients unless marked, one freed leaves them; a
// box made during a restore gives its subpatchers their entries of the
// current record; a patcher made with the store's restore key takes the
// record stored under it.
struct t_jpatcher;
void jpatcher_workspace_add_imp(t_jpatcher *p);
void jpatcher_workspace_remove_imp(t_jpatcher *p);
void jpatcher_workspace_recoveredits_imp(t_object *box);
void jpatcher_workspace_kfv_restore_imp(t_jpatcher *p, t_hashtab *table);

#endif
