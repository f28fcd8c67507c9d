// The legacy objects of old text-format patchers ("float", "swap",
// "fswap", "opened") and the hook by which the application reports the
// files it opens.
#ifndef KIV_OBJECTS_LEGACY_H
#define KIV_OBJECTS_LEGACY_H

#include "kiv/symbol.h"
#include "kiv/path.h"

extern "C" {
void *real_new(double f);
void *opened_new(t_symbol *type, t_symbol *patcher);
// Hands an opened file to every "opened" object whose type it suits
// (making the hidden one first when there is none): 1 when one took it.
long opened_load(const char *name, short path, t_fourcc type);
}

// Installs the object maker's words of these objects and of the other
// built-in legacy words (start-up, main thread).
void legacy_words_init();

#endif
