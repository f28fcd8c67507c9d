// Recent files and the workspace.
//
// The recent lists (patchers and projects) fill the "recent" menus; this
// build records nothing in them, so they stay empty. The workspace keeps
// named data of its clients for crash recovery and tells them when a quit
// might happen, will happen or was cancelled. Main thread only.
#ifndef KIV_APP_RECENT_H
#define KIV_APP_RECENT_H

#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"

KIV_BEGIN_C

// ---- Recent items ----------------------------------------------------------------------

// Adding an item: records nothing in this build; 0.
KIV_EXPORT short recent_add(char *name, short path, unsigned type, short flags) KIV_NOEXCEPT;
// Non-zero until the lists are set up.
long recent_initializing(void);
// A new block of one symbol atom per entry (the full path names) for the
// caller to free (sysmem_freeptr); count 0 and no block when the list is
// empty.
void recent_getlist(long *count, t_atom **atoms);
void recent_project_getlist(long *count, t_atom **atoms);
// Writes nothing in this build.
void recent_save(void);
// The class hook of "kiv": "recentfile", "recentproject", "sendrecentlist",
// "sendrecentprojectlist".
void kivobj_register_recent(t_kivclass *c);

// ---- The workspace -----------------------------------------------------------------------

typedef struct _kivworkspace t_kivworkspace;

// The global workspace, made on first use (its class registered, freed by a
// quit task) and kept in the application object's extra data as
// "workspace".
t_kivworkspace *kivworkspace_getglobal(void);
void kivworkspace_shutdown(void);
// Per-client data under "kivworkspacedata-" and the client's name (the key
// is cut at 127 characters).
t_kiv_err kivworkspace_adddata(t_kivworkspace *w, const char *client, t_dictionary *data);
// 0 with the stored dictionary, the dictionary's code otherwise (out set to
// null); -1 without an out pointer.
t_kiv_err kivworkspace_getdata(t_kivworkspace *w, const char *client, t_dictionary **data);
void kivworkspace_removedata(t_kivworkspace *w, const char *client);
long kivworkspace_hasclient(t_kivworkspace *w, t_object *client);
long kivworkspace_addclient(t_kivworkspace *w, t_object *client);
void kivworkspace_removeclient(t_kivworkspace *w, t_object *client);
void kivworkspace_removeclient_sync(t_kivworkspace *w, t_object *client);
void kivworkspace_notifychange(t_kivworkspace *w, t_object *client);
// A restore in progress is counted: 1 raises, 0 lowers.
void kivworkspace_set_inside_restore(t_kivworkspace *w, long flag);
long kivworkspace_inside_restore(t_kivworkspace *w, char *flag);
// The quit notices: might quit keeps a copy of the data until the quit
// will happen or was cancelled.
void kivworkspace_notifymightquit(t_kivworkspace *w);
void kivworkspace_notifywillquit(t_kivworkspace *w);
void kivworkspace_notifyquitcancelled(t_kivworkspace *w);
// Whether a quit might happen now (between the first notice and the
// second).
long kivworkspace_mightquit(t_kivworkspace *w);

KIV_END_C

#endif
