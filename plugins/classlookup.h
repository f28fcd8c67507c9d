// Class lookup by name for the parts above: loading the file that defines
// a name, making objects of box classes found case-free, file-type lists,
// and the object properties a plug-in bundle declares about itself.
// Main thread, or the thread that creates the objects; no locks.
#ifndef KIV_PLUGINS_CLASSLOOKUP_H
#define KIV_PLUGINS_CLASSLOOKUP_H

#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/classlookup.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "plugins/classhooks.h"

// Loads the file that defines the name: the file the class-name table
// lists for it (else the name), located on the search path as a plug-in or
// a document; the object name of the file found comes from the table. A
// plug-in ('iLaX') is handed to the plug-in loader, whose answer is given
// back unchanged (0 loaded, -1 refused or no plug-in, a path error code);
// -1 for no name, a file not found, or a file of another type (patchers
// named like a class are the patcher layer's).
long class_load(t_symbol *classname);

// A new object of the box class found case-free for the name, made with
// the atoms, or null. *found is 1 when a class was found (also when its
// object could not be made) or while memory is marked low, else 0.
t_object *auxtable_search(short *found, t_symbol *name, long ac, t_atom *av);
// A new object of the box class found or loaded case-free for the name,
// or null.
t_object *auxtable_checkname(const char *name, long ac, t_atom *av);
// True when a loaded box class of the name came from a file (its
// "filevolume" is not 0).
bool classname_isexternal(t_symbol *classname);
// 1 when the count is 0 or less (an empty list admits every type) or the
// type is in the list, else 0.
short typelist_included(t_fourcc type, const t_fourcc *types, short count);

// The value the plug-in bundle declares for the key, or null. The first
// request for a file reads its bundle (at that path, or located on the
// search path as a plug-in without one) and keeps what it read for the
// run: a bundle that could not be read, or was not found, keeps an empty
// table and every key reads null from then on. A class answers for its
// file name.
t_symbol *classfilename_getproperty(t_symbol *filename, t_symbol *key);
t_symbol *classfilename_getproperty_forfile(t_symbol *filename, short path, t_symbol *key);
// Posts "property %s of %s is %s" (key, class name, value) for the box
// class found case-free for the name; nothing when there is none.
void classname_printproperty(t_symbol *classname, t_symbol *key);

#endif
