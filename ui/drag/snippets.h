// Snippets: small patchers saved as files of their own (".kivsnip") with a
// "snippetinfo" dictionary that describes them. The patcher fills that
// dictionary ("getsnippetinfo"), decides whether a dragged snippet fits it
// and pastes a dropped one; the file-database lookups find nothing while
// the program has no file database. Main thread.
#ifndef KIV_UI_DRAG_SNIPPETS_H
#define KIV_UI_DRAG_SNIPPETS_H

#include <string>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"

// The patcher method: fills the dictionary for the boxes the atoms name
// (a count of 0 or no atoms: every box) as the view shows them (none: the
// patcher's first view). A null dictionary does nothing. 0.
t_atom_long jpatcher_getsnippetinfo(t_object *patcher, t_object *view, t_dictionary *info, long count, t_atom *boxes);

// 1 when the first item's snippet fits the patcher, else 0. The last
// answer is kept for the same patcher and name.
long jpatcher_wantsdrag_snippet(t_object *patcher, t_object *drag);
// Forgets the kept answer (tests).
void snippet_clearfitcache();
// Pastes the snippet file at the drop point moved 10 units left and up.
void jpatcher_snippet_drop(t_object *patcher, t_object *drag, long index, t_object *view, const char *name);

// The file-database query that finds the dictionary's snippet (by its
// "id", else its "name", a name's double quotes doubled); empty when the
// dictionary names neither.
std::string snippet_locatequery(t_dictionary *d);
// 0 and the file's name and folder when the database finds it; -1 (the
// name empty, the folder 0) when it does not or cannot ask.
long snippet_locate(t_dictionary *d, char *name, short *path);
// 1 when a snippet "<name> Example" is known, else 0.
long snippet_exists_forobjectname(const char *name);
void snippet_showbrowserforname(const char *name);
void snippet_showbrowserforid(t_atom_long id);
// 1 when snippets of the folder are read-only: every folder but the
// user's own snippets folder and the folders inside it.
long snippet_pathisreadonly(short path);
// Saving a snippet by name is not offered: -1.
long patcherview_savesnippetwithname(t_object *view, const char *name);

// The text of the placeholder picture (a 256 x 256 PNG, base64).
const std::string &snippet_placeholderimage();

#endif
