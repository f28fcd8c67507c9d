// Class-registration hooks: classes whose methods partly come from parts
// built later get them from hooks registered under their class name. The
// later part registers its hooks during static initialisation; the class's
// set-up runs them after the class has its own methods and before it is
// registered. Names are compared exactly. Main thread; unlocked.
#ifndef KIV_PLUGINS_CLASSHOOKS_H
#define KIV_PLUGINS_CLASSHOOKS_H

#include "kiv/class.h"
#include "kiv/symbol.h"

typedef void (*t_class_registration_hook)(t_kivclass *c);

// Appends the hook to the name's hooks (duplicates are kept). Safe from
// static initialisers in any order.
void register_class_registration_hook(const char *classname, t_class_registration_hook hook);
// Runs the hooks registered under the class's own name, in the order of
// registration; a name without hooks does nothing.
void run_class_registration(t_kivclass *c);
// The same under the given name, for a class registered under a name that
// differs from its own.
void run_class_registration_with_name(t_kivclass *c, const char *classname);

// A property its bundle gives a class (null when none): the patcher's
// dependency list leaves out the classes their bundles keep out of
// collectives.
t_symbol *class_getproperty(t_kivclass *c, t_symbol *key);

#endif
