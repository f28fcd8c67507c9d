// Cross-file internals of the plug-in part.
#ifndef KIV_PLUGINS_PLUGINS_INTERNAL_H
#define KIV_PLUGINS_PLUGINS_INTERNAL_H

#include <cstddef>

#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/symbol.h"

// Memory is marked low when a class record could not be allocated while a
// definition completed; box lookups then make nothing until the end of the
// run. Any thread.
void plugins_memory_marklow();
bool plugins_memory_islow();
// Test-only: memory is no longer marked low.
void plugins_memory_test_clear();

// Removes a plug-in suffix (file type 'iLaX') from the name, in place;
// true when something was removed.
bool plugins_strip_suffix(char *name);

// The legacy creation object's entry for the name, or null ("anything" is
// not a name of its own).
t_messlist *objectmaker_find(t_symbol *name);

// The function or data of that name defined in the loaded library's own
// file, or null: dlsym also finds names in the libraries it depends on,
// which are not its to offer.
void *plugins_own_symbol(void *handle, const char *name);

// The properties of a plug-in bundle just loaded from a folder, as its
// first request for them would read them from the same bundle at that
// folder: they become the file name's properties unless the name was asked
// about before (the first reading is kept for the run). Main thread.
struct bundle_plist;
void classfilename_properties_loaded(t_symbol *filename, const bundle_plist &plist);

#endif
