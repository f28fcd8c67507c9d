// Object prototypes: saved boxes (their attributes and state) in the
// "object-prototypes" folders, one subfolder per class ("kiv" and "k4v"
// hold class folders themselves), gathered at start-up into a table by
// class name. A ".kivproto" file holds a box dictionary as JSON, any other
// prototype file message text. The first file found under a name wins.
// Main thread only.
#ifndef KIV_PATCHER_BOXES_OBJECTPROTOTYPE_H
#define KIV_PATCHER_BOXES_OBJECTPROTOTYPE_H

#include "kiv/dictionary.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

// One prototype file.
struct t_prototype {
    t_symbol *filename;  // with its suffix
    t_symbol *name;      // without its file-type suffix
    short folder;
};

// Gathers the application's "object-prototypes" folder of the search path
// (which leaves the search path) and binds "#XXX" to an object that
// swallows what a prototype's text sends it. Once per run.
void prototype_init5();
// Adds every class folder of the folder to the table.
void prototype_gather(short folder);
// Adds the class folder to the class's record and scans the record's
// folders again.
void prototype_update(t_symbol *classname, short folder);
// The class's prototype of the name, or null.
const t_prototype *prototype_getnamed(t_symbol *classname, t_symbol *name);
// Reads a ".kivproto" prototype of the class (null: the first class of the
// table that has one of the name) into a new dictionary the caller frees:
// the read's result; -1 when there is none (*d untouched) or the file is
// gone or holds message text (*d null).
t_kiv_err prototype_getdictionary(t_symbol *classname, t_symbol *name, t_dictionary **d);
// Reads any prototype of the class as message text into a new message
// buffer the caller frees: the read's result; -1 (and null) when the class
// has no prototype of the name.
t_kiv_err prototype_getbinbuf(t_symbol *classname, t_symbol *name, void **binbuf);
// Forgets the table (test-only; "#XXX" stays bound).
void prototype_test_reset();

#endif
