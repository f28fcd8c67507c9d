// The reference sidebar's own calls: its class, where it asks for class
// information (tests give it a source, since the program has none), and
// what it shows, for tests. Main thread only.
#ifndef KIV_UI_DOCS_REFBARWINDOW_INTERNAL_H
#define KIV_UI_DOCS_REFBARWINDOW_INTERNAL_H

#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// Registers the "nobox" class "refbarwindow" (and "markup"); once.
void refbarwindow_initclass();

// Where the sidebar asks for the class information of (registry, name);
// null puts back the program's own lookup, which finds none. The source
// keeps the dictionaries it gives.
using RefbarClassInfoLookup = t_dictionary *(*)(t_symbol *registry, t_symbol *name);
void refbarwindow_setclassinfolookup(RefbarClassInfoLookup lookup);

// What a sidebar holds; empty for another object.
struct RefbarState {
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    t_object *observed = nullptr;
    t_object *title = nullptr;    // the title comment's box
    t_object *refbar = nullptr;   // the refbar box
    t_object *panel = nullptr;    // the details panel's box
    t_object *details = nullptr;  // the details markup's box
    t_symbol *objectname = nullptr;
    t_symbol *pagename = nullptr;
    t_symbol *registry = nullptr;
    bool hasinfo = false;
    // History entries, newest first: "name page".
    std::vector<std::string> back, forward;
};
RefbarState refbarwindow_state(t_object *x);

#endif
