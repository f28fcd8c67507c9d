// The menubar object: a patch's own menu bar, read from a script saved with
// the patch ("#X" lines), installed on 1 and removed on 0. Its custom items
// send their numbers out of the outlet of their menu. One application bar
// is remembered for the whole process: the first install remembers it, the
// first removal brings it back. Main thread only, except "int", which
// defers its work there.
#ifndef KIV_APP_MENUBAR_H
#define KIV_APP_MENUBAR_H

#include <string>

#include "kiv/object.h"

// Registers "menubar" (box) and its receiver "mbreceiver" (nobox), bound to
// "menubar". A second call does nothing.
void menubar_initclass(void);
// The script without its creation line, as the script editor shows it.
std::string menubar_script(t_object *x);
// What confirming the script editor with the text does: the patcher marked
// modified when the text changed, the script read again in place of the
// old one, the bar installed again when it was.
void menubar_edit_script(t_object *x, const char *text);
// Test-only: removes any remembered application bar without restoring it.
void menubar_reset_for_tests(void);

#endif
