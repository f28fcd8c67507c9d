// Saving patchers as templates, and the default-settings files of the
// object-defaults editor. Main thread only.
#ifndef KIV_APP_TEMPLATEFILES_H
#define KIV_APP_TEMPLATEFILES_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// Saves the patcher as the template "name" in the "Templates" folder of the
// user's program folder; with setdefault the name becomes the default
// template of the patcher's class namespace. Errors are posted.
void templates_savepatcher(t_object *patcher, const char *name, long setdefault);

// The object-defaults editor's messages: "loadskin" name reads
// "<name>.kivdefaults" from the default-settings folder into the editor;
// "saveskin" asks for a name and writes the editor's settings there.
t_kiv_err defaults_loadskin(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv);
t_kiv_err defaults_saveskin(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv);

// Forgets the default-settings folder (tests).
void templatefiles_test_reset();

#endif
