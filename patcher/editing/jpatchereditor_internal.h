// Cross-file internals of the patcher's editing-side extensions: the
// dependency lists, the toolbar changes and the tabs. Main thread only.
#ifndef KIV_PATCHER_EDITING_JPATCHEREDITOR_INTERNAL_H
#define KIV_PATCHER_EDITING_JPATCHEREDITOR_INTERNAL_H

#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "patcher/jpatcher_internal.h"

// ---- Dependencies and toolbar changes (jpatcherdeps.cpp) -----------------------------

void jpatcher_cleardependencies(t_jpatcher *p);
void jpatcher_cleardependencylist(t_jpatcher *p);
void jpatcher_savedependencies(t_jpatcher *p, t_dictionary *d);
void jpatcher_restoredependencies(t_jpatcher *p, t_dictionary *d);
// Writes "dependency_cache" into a top patcher's dictionary (nothing for a
// subpatcher): an empty array when there is nothing to record.
void jpatcher_doappenddependencycachetodictionary(t_jpatcher *p, t_dictionary *d, long flags);
void jpatcher_toolbarmods_appendtodictionary(t_jpatcher *p, t_dictionary *d);
void jpatcher_toolbarmods_fromdictionary(t_jpatcher *p, t_dictionary *d);
// "excludetoolbaritem": out of the additions when there, else into the
// exclusions; "includetoolbaritem" the mirror.
void jpatcher_excludetoolbaritem(t_jpatcher *p, t_symbol *item);
void jpatcher_includetoolbaritem(t_jpatcher *p, t_symbol *item);
// The "dependency", "updatedependencies" and "getdependencylist" messages.
void jpatcher_class_adddependencies(t_kivclass *c);

// ---- The dirty state (jpatchereditor.cpp) ---------------------------------------------

// 1 when the patcher can be saved, belongs to no collective and some
// patcher of its tree has a top serial number other than its saved one.
long jpatcher_attrgetdirty_value(t_jpatcher *p);

// ---- The interface library's start-up (jpatcherapi_init.cpp) ---------------------------

// How long the last run of its initialisers took, in milliseconds.
double jpatcher_api_lastduration();
// Lets the next jpatcher_api_init run them again (tests and benchmarks).
void jpatcher_api_test_reset();

#endif
