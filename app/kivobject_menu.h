// The menu commands of the application object: documents, windows, the
// message tracer, documentation and web pages, inspector windows, help and
// graphics engines. Every message is added to "kiv" by its class hook;
// what other parts call directly is declared here. Main thread only unless
// said otherwise.
#ifndef KIV_APP_KIVOBJECT_MENU_H
#define KIV_APP_KIVOBJECT_MENU_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// Opens the documentation browser of that kind (null or the empty symbol:
// the default one) at the first symbol of the atoms (none: its start page);
// a new window when the message is "opendoc" or "openunibrowser", or when
// Option is held. Nothing opens while the browser's class is missing. The
// program's answer to the shell's kiv_showbrowserwindow (shell/shell.h).
void kivdoc_showbrowserwindow(t_symbol *kind, t_symbol *msg, long argc, t_atom *argv);
// The package manager's browser at "#/store/packages/" and the URL-encoded
// name, or at its start page for null or the empty symbol.
void kiv_showpackagebrowser(t_symbol *package);

// The window-menu report: when the first atom is the id of a menu item and
// an object is bound to "menubar", that object gets "windowmenuindex" with
// the item's 1-based position in its menu.
void kivmenu_windowmenureport(long argc, t_atom *argv);

// The object of the class of that name in the "nobox" registry made with
// the atoms; null, without a word, while the class does not exist (its
// subsystem is not part of this program yet) or when it refuses.
t_object *kivmenu_newbyname(const char *classname, long argc, t_atom *argv);

// The first atom when it is a symbol, else null; whether a symbol is
// missing or empty.
t_symbol *kivmenu_firstsymbol(long argc, t_atom *argv);
inline bool kivmenu_empty(t_symbol *s) { return !s || !s->s_name[0]; }

// Frees the documents the File menu made during the run (new patchers)
// that are still there: the program's end calls it before the kernel
// goes, as it frees the command line's documents.
void kivmenu_freedocuments();

// The largest number of engine names a graphics-engine preference offers.
enum { KIVMENU_MAXENGINES = 32 };

// Test-only: puts the menu commands' process-wide state back.
void kivmenu_reset_for_tests(void);

#endif
