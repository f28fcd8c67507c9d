// The dict and dictwrap classes: how the built-in classes' registration
// reaches them, and the seam through which their set-up reaches the
// class-registration hooks.
#ifndef KIV_OBJECTS_DICT_DICTOBJ_H
#define KIV_OBJECTS_DICT_DICTOBJ_H

#include "kiv/class.h"
#include "kiv/object.h"

// Registers "dict" (box) and "dictwrap" (nobox, scripting) with their
// methods and attributes; the class-registration hooks of "dict" run
// before it is registered. Main thread, at start-up; a second call does
// nothing.
void dictobj_initclass();

// The class-registration hook of "dict": adds the editor messages ("edit",
// "dblclick", "wclose", "edclose", "edcansave", "eddidsave", "okclose",
// "getsyntax").
void dictobj_register_editor(t_kivclass *c);

// The seam through which the class set-up reaches the class-registration
// hooks, which live in the plug-in part. A null member keeps its default.
struct dictobj_seams {
    // Runs the hooks registered under the class's name. Default: gives
    // "dict" its editor messages (dictobj_register_editor), which is the
    // one hook registered for it.
    void (*run_class_registration)(t_kivclass *c);
};

// Installs the seams (null restores every default). Main thread, at
// start-up; tests restore the defaults after.
void dictobj_set_seams(const dictobj_seams *seams);

#endif
