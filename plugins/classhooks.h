// Class-registration hooks: classes whose methods partly come from parts
// built later get them from hooks registered under their class name. The
// later part registers its hooks during static initialisation; the class's
// set-up runs them after the class has its own methods and before it is
// registered, in the order of their ranks (as the host's start-up steps
// run), whatever order the static initialisers of the parts ran in. Each
// hook of a class takes a rank of its own, in steps of 10 leaving room
// between them; the ranks of a class's hooks are listed beside the class
// (KIV_CLASSHOOK_* below). Names are compared exactly. Main thread;
// unlocked.
#ifndef KIV_PLUGINS_CLASSHOOKS_H
#define KIV_PLUGINS_CLASSHOOKS_H

#include "kiv/class.h"
#include "kiv/symbol.h"

typedef void (*t_class_registration_hook)(t_kivclass *c);

// The ranks of the hooks of the classes that have several, lowest first.
enum : long {
    // "kiv": the preferences, the interface definitions, documentation,
    // the menu commands, the support information, quitting, recent files,
    // the remote server's preference, the templates, the views' settings.
    KIV_CLASSHOOK_KIV_PREFERENCES = 10,
    KIV_CLASSHOOK_KIV_INTERFACE = 20,
    KIV_CLASSHOOK_KIV_DOCS = 30,
    KIV_CLASSHOOK_KIV_MENU = 40,
    KIV_CLASSHOOK_KIV_SUPPORTINFO = 50,
    KIV_CLASSHOOK_KIV_QUIT = 60,
    KIV_CLASSHOOK_KIV_RECENT = 70,
    KIV_CLASSHOOK_KIV_REMOTE = 80,
    KIV_CLASSHOOK_KIV_DEFAULTS = 90,
    KIV_CLASSHOOK_KIV_VIEWS = 100,
    // "jpatcher": styles, assistance, the editor, the colour link, tabs,
    // the snapshot list.
    KIV_CLASSHOOK_JPATCHER_STYLE = 10,
    KIV_CLASSHOOK_JPATCHER_ASSIST = 20,
    KIV_CLASSHOOK_JPATCHER_EDITOR = 30,
    KIV_CLASSHOOK_JPATCHER_COLORLINK = 40,
    KIV_CLASSHOOK_JPATCHER_TABS = 50,
    KIV_CLASSHOOK_JPATCHER_SNAPSHOTS = 60,
    // drags and drops (the patcher's drag methods and drop actions)
    KIV_CLASSHOOK_JPATCHER_DRAG = 70,
    // snippets ("getsnippetinfo")
    KIV_CLASSHOOK_JPATCHER_SNIPPET = 80,
    // crash-recovery records
    KIV_CLASSHOOK_JPATCHER_WORKSPACE = 90,
    // "jbox": the editor, the box's interface, the style attributes of
    // object boxes, then the drawing of the boxes the views paint.
    KIV_CLASSHOOK_JBOX_EDITOR = 10,
    KIV_CLASSHOOK_JBOX_GUI = 20,
    KIV_CLASSHOOK_JBOX_STYLE = 30,
    KIV_CLASSHOOK_JBOX_PAINT = 40,
    // drags and drops (the boxes' drag methods, "droprole")
    KIV_CLASSHOOK_JBOX_DRAG = 50,
    // A class with one hook.
    KIV_CLASSHOOK_ONLY = 10
};

// Adds the hook to the name's hooks at the rank: after the hooks of lower
// ranks and of the same rank (duplicates are kept). Safe from static
// initialisers in any order.
void register_class_registration_hook(const char *classname, long rank, t_class_registration_hook hook);
// Runs the hooks registered under the class's own name, in the order of
// their ranks; a name without hooks does nothing.
void run_class_registration(t_kivclass *c);
// The same under the given name, for a class registered under a name that
// differs from its own.
void run_class_registration_with_name(t_kivclass *c, const char *classname);

// A property its bundle gives a class (null when none): the patcher's
// dependency list leaves out the classes their bundles keep out of
// collectives.
t_symbol *class_getproperty(t_kivclass *c, t_symbol *key);

#endif
