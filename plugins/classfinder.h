// The class finder: class names by category, the categories sorted by name
// without regard to letter case and the class names of each sorted the
// same way. A category is found by its symbol, so names that differ only in
// case are two categories; duplicate class names are kept. Main thread.
#ifndef KIV_PLUGINS_CLASSFINDER_H
#define KIV_PLUGINS_CLASSFINDER_H

#include "kiv/object.h"
#include "kiv/symbol.h"

// "oblist": adds the class name to the category, making the category when
// it is new. The receiver is not used.
void finder_symaddclass(t_object *receiver, t_symbol *category, t_symbol *classname);
// The category's class names in order: their number in *count and a new
// memory block of them in *classes (null for none) that the caller frees.
// An unknown category gives 0.
void finder_getclasses(t_symbol *category, long *count, t_symbol ***classes);
// "findertest": posts "cat: %s" for every category and after each " %s"
// for every class name in it.
void finder_test();

#endif
