// The documentation browser class's state, for tests: the base address of
// each kind and its remembered rectangle. Main thread only.
#ifndef KIV_UI_DOCS_UNIBROWSER_INTERNAL_H
#define KIV_UI_DOCS_UNIBROWSER_INTERNAL_H

#include <string>

#include "kiv/atom.h"
#include "kiv/symbol.h"

// Registers "unibrowser" (whose constructor makes no window), defines its
// preferences and computes the base addresses; once.
void unibrowser_initclass();
// Computes the three base addresses again.
void unibrowser_computebases();
// The kind's base address ("docs", "file", "pman"): empty, or "file://"
// and the URL-encoded path of its "index.html".
std::string unibrowser_base(t_symbol *kind);
// The kind's rectangle preference (x, y, width, height).
void unibrowser_rect(t_symbol *kind, double rect[4]);
// Tests of the callers that ask for a browser: what makes one in place of
// the constructor, which makes none (null puts that back).
using UnibrowserMaker = void *(*)(t_symbol *s, long ac, t_atom *av);
void unibrowser_setmaker_for_tests(UnibrowserMaker maker);
// Reads the built-in versions again at the next computation.
void unibrowser_reset_for_tests();

#endif
