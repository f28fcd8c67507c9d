// The dict and dictwrap classes: how the built-in classes' registration
// reaches them.
#ifndef KIV_OBJECTS_DICT_DICTOBJ_H
#define KIV_OBJECTS_DICT_DICTOBJ_H

#include "kiv/class.h"
#include "kiv/object.h"

// Registers "dict" (box) and "dictwrap" (nobox, scripting) with their
// methods and attributes; the class-registration hooks of "dict" (its
// editor messages among them) run before it is registered. Main thread,
// when one of the two names is first asked for; a second call does nothing.
void dictobj_initclass();

// The class-registration hook of "dict", registered for it during static
// initialisation: adds the editor messages ("edit", "dblclick", "wclose",
// "edclose", "edcansave", "eddidsave", "okclose", "getsyntax").
void dictobj_register_editor(t_kivclass *c);

#endif
