// The font panel's object: one for the program, attached to the application
// object from its creation. It follows the active window and its selection
// (the targets), shows the targets' common font in the panel window, turns
// the panel's choices (the application's "fontpanelfont..." attributes)
// into one "changefont" step for boxes, and keeps the recent and favourite
// font lists ("recentfonts.kivfonts", "favoritefonts.kivfonts" in the
// preferences folder).
//
// The panel windows and the font tables stand above the patcher layer: the
// application installs what they answer (fontpanel_set_hooks). Main thread
// only.
#ifndef KIV_PATCHER_EDITING_FONTPANEL_H
#define KIV_PATCHER_EDITING_FONTPANEL_H

#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// What the panel windows and the font tables answer. A null member (or no
// table) answers 0 or nothing; without a fixed-width test every font
// counts as fixed-width.
struct fontpanel_hooks {
    // The system's own panel (the "nativefontpanel" preference chooses it
    // where there is one).
    long (*native_isvisible)();
    void (*native_show)(long show);
    void (*native_setselection)(const char *name, const t_jrgba *color, long fixedwidthonly, long mixed, double size);
    // The toolkit's panel.
    long (*toolkit_isvisible)();
    void (*toolkit_show)(long show);
    void (*toolkit_setselection)(const char *name, long fixedwidthonly, long mixed, double size);
    // Whether the family is a fixed-width font; the default fixed-width
    // font's name.
    long (*isfixedwidth)(const char *family);
    const char *(*default_fixedwidth)();
};
void fontpanel_set_hooks(const fontpanel_hooks *hooks);

// The one object, made (with its class) on first use; null when it cannot
// be made.
t_object *fontpanel_getinstance();
// When a panel is visible, shows the current targets' font in it (the
// main queue's every run).
void fontpanel_refresh();
// Writes both font lists; a list unchanged since it was read is left as its
// file has it.
void fontpanel_shutdown();

// The recent fonts, oldest first (at most 20); with the flag a fresh copy
// holding only the fixed-width ones. Both dictionaries are the panel's.
void fontpanel_addrecent(t_symbol *name);
t_dictionary *fontpanel_getrecent(long fixedwidthonly);
t_dictionary *fontpanel_getfavorites();
// Adds a name that is not empty and not yet a favourite.
void fontpanel_addfavorite(t_symbol *name);
// The name when it is a fixed-width font, else the default fixed-width
// font's name.
t_symbol *fontpanel_enforce_fixedwidth(t_symbol *name);

// Gives a window class (text editor, console, inspector) the attributes
// the panel reads of a client window ("fonttarget", "fontname",
// "fontface", "fontsize", "fontcolor", "fontpanel_isclientwindow",
// "fontpanel_isfixedwidth") and the commands "showfontpanel" and
// "hidefontpanel".
void fontpanel_clientwindow_initclass(t_kivclass *c);
void fontpanel_clientwindow_setfontinfo(t_object *window, t_symbol *name, long face, double size);
void fontpanel_clientwindow_getfontinfo(t_object *window, t_symbol **name, double *size, long *face);

// Frees the object and forgets its lists and hooks' effects (test-only);
// the lists are read again at the next creation.
void fontpanel_test_reset();
// The current targets and client (test-only).
long fontpanel_test_targets(t_object ***targets);
t_object *fontpanel_test_client();

#endif
