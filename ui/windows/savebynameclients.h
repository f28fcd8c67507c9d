// The two clients of the save-by-name overlay, "nobox" objects made by a
// toolbar command for the occasion and freed by the overlay's "cleanup":
// "favoritesave" saves the view's selection as a snippet under the typed
// name, "projectsave" copies a project under it. Neither is made within
// 1000 ms after an overlay of its class began to disappear, so the click
// on the command's button that took the focus from the overlay does not
// open a new one at once. Main thread only.
#ifndef KIV_UI_WINDOWS_SAVEBYNAMECLIENTS_H
#define KIV_UI_WINDOWS_SAVEBYNAMECLIENTS_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

class PatcherFrameComponent;

// Made and, with a frame, shown in its overlay; null within the 1000 ms,
// without a view (window, project) or memory.
t_object *favoritesave_new(t_object *view, PatcherFrameComponent *frame, t_symbol *command, long count,
                           t_atom *box);
t_object *projectsave_new(t_object *window, PatcherFrameComponent *frame, t_symbol *command, t_object *project);

// Saving a selection as a snippet is the view's: until it can, the saver
// is a stub that stores nothing and answers -1. The hooks let the view (or
// a test) install the real ones; null restores the stubs. The saver gives
// the snippet's file-database id (0), or -1 when nothing was saved.
typedef long (*t_snippetsaver)(t_object *view, const char *name, t_atom_long *id);
typedef void (*t_snippetshower)(t_atom_long id);
void favoritesave_setsnippethooks(t_snippetsaver save, t_snippetshower show);

// Test-only: forgets the classes' last disappearance times and restarts
// the snippet serial at 1.
void savebyname_reset_for_tests();

void favoritesave_initclass();
void projectsave_initclass();

#endif
