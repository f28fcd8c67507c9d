// Patcher templates and patcher defaults: the parts the patcher model needs
// when it loads a patcher, and the hooks the application's template menu and
// preferences fill in.
//
// Main thread only.
#ifndef KIV_PATCHER_TEMPLATES_H
#define KIV_PATCHER_TEMPLATES_H

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// ---- Template folders -------------------------------------------------------------------

// The template folders, in the order they are searched. The application's
// template menu sets them each time it lists them; until then there are
// none. At most TEMPLATES_MAXFOLDERS are kept.
enum { TEMPLATES_MAXFOLDERS = 64 };
void templates_setfolders(const short *paths, long count);
// At most max path ids into paths; their count.
long templates_getfolders(short *paths, long max);

// The file name of a template name: the name itself when it holds ".kivpat",
// else the name followed by ".kivpat", cut to fit size bytes.
void templates_filename(const char *name, char *out, long size);
// Looks for the template's file in the template folders, in order: 0 with
// the file name (filename: at least 512 bytes) and the folder's path id, or
// -1 when no folder holds it or none is known.
long templates_find(const char *name, char *filename, short *path);

// ---- Applying templates ------------------------------------------------------------------

// Applies the attributes of the named template's file to the patcher; a
// template that is not found changes nothing.
void templates_applyattributes(t_object *patcher, t_symbol *name);
// Applies the "patcher" dictionary inside a template file's dictionary to
// the patcher (nothing without one).
void templates_applyattributesfrompatcherdictionary(t_object *patcher, t_dictionary *d);

// ---- Default templates -------------------------------------------------------------------

// The default template name of a class namespace (the empty symbol: none).
t_symbol *templates_getdefaultname(t_symbol *classnamespace);
void templates_setdefaultname(t_symbol *classnamespace, t_symbol *name);
// Finds the default template of the namespace. Making a patcher from it is
// not done yet: the result is always null, and callers make a blank one.
t_object *templates_loaddefault(t_symbol *classnamespace);
// A new untitled patcher made from the template file of the path name,
// shown, marked "##template_file_pathname##" with it; null when the file
// cannot be read or holds no patcher.
t_object *templates_load(const char *pathname);

// ---- Patcher defaults ---------------------------------------------------------------------

// Drops every default kept for the patcher (it is going).
void patcherdefaults_forget(t_object *patcher);

// ---- Tests -------------------------------------------------------------------------------

void templates_test_reset();
void patcherdefaults_test_reset();

#endif
