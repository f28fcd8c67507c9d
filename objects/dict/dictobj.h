// The dict and dictwrap classes: how the built-in classes' registration
// reaches them, and the seams through which they reach parts that are not
// there yet.
#ifndef KIV_OBJECTS_DICT_DICTOBJ_H
#define KIV_OBJECTS_DICT_DICTOBJ_H

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"

// Registers "dict" (box) and "dictwrap" (nobox, scripting) with their
// methods and attributes; the class-registration hooks of "dict" run
// before it is registered. Main thread, at start-up; a second call does
// nothing.
void dictobj_initclass();

// The class-registration hook of "dict": adds the editor messages ("edit",
// "dblclick", "wclose", "edclose", "edcansave", "eddidsave", "okclose",
// "getsyntax").
void dictobj_register_editor(t_kivclass *c);

// What the dictionary classes need of the application and of the class
// hooks, each with a safe default for a program without them. Null members
// keep their defaults.
struct dictobj_seams {
    // Runs the class-registration hooks registered under the class's name.
    // Default: gives "dict" its editor messages (dictobj_register_editor),
    // which is the one hook registered for it.
    void (*run_class_registration)(t_kivclass *c);
    // An alert over a window with up to three buttons (null: none); the
    // number of the button chosen, from 1. Default: 0 (no window, no
    // answer).
    long (*wind_advise_explain)(t_object *owner, const char *title, const char *explanation,
                                const char *button1, const char *button2, const char *button3);
    // The open dialog over a type list (0 types: any): 0 with the chosen
    // name, folder and type, else cancelled. Default: cancelled (1).
    short (*open_dialog)(char *name, short *path, t_fourcc *type, t_fourcc *types, short ntypes);
    // The prompt of the next save dialog. Default: nothing.
    void (*saveas_promptset)(const char *prompt);
    // The save dialog over a type list: 0 with the chosen name, folder and
    // type, else cancelled. Default: cancelled (1).
    short (*saveasdialog_extended)(char *name, short *path, t_fourcc *type, t_fourcc *types, short ntypes);
};

// Installs the seams (null restores every default). Main thread, at
// start-up; tests restore the defaults after.
void dictobj_set_seams(const dictobj_seams *seams);

#endif
