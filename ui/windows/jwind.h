// The window object, "jwind" (nobox): the top-level window that shows its
// owner's component (a patcher view, or any object that answers
// "getcomponent"), with the close and save steps, the old "window"
// keywords and the process's window list. Main thread only.
#ifndef KIV_UI_WINDOWS_JWIND_H
#define KIV_UI_WINDOWS_JWIND_H

#include "kiv/object.h"
#include "kiv/types.h"

struct symbol;

// Registers the class; nothing when it exists.
void jwind_initclass();
// The number of window objects made and not yet freed.
long jwind_windowcount();

// The window list, walked in the toolkit's order of top-level windows.
// Exported to plug-ins: jwind_getcount, jwind_getat, jwind_getactive,
// jwind_canfullscreen, jwind_nextuntitled (kiv/jwindow.h).
// Calls fn(owner, arg, window) from the last window to the first; the
// first non-zero answer stops the walk and is returned.
long jwind_iterate(long (*fn)(t_object *owner, void *arg, t_object *window), void *arg);
// Whether the toolkit window is a patcher window whose window object is
// the application's active non-floating window, or one that floats.
bool jwind_isactivenonfloatingwindow(void *toplevelwindow);
bool jwind_isfloating(void *toplevelwindow);
// Clears the application's "activewindow" when it is this window object.
void jwind_checkactive(t_object *window);
// A restored "UntitledN" keeps the next number above n.
void jwind_setuntitlednum_inuse(int n);
const char *jwind_getuntitledprefix();
void *jwind_getsyswind(t_object *window);
// Tells every window's owner "processactive" with the value (the
// application calls it as the program comes to the front or leaves it).
extern "C" void jwind_notifyprocessactive(long active);
// Tells every window's owner "refreshscrollbarmode".
void jwind_refreshscrollbarmode_all();

// The close steps of one window: 0 when its owner was told to close (or
// the window was hidden), -1 when refused or cancelled.
long jwind_closewindow(t_object *window);
// Closes every window, those with a close button first: -1 at the first
// refusal (the rest stay open), else 0.
long jwind_closeall_windows();
// While on, closes let changes go without the save question: the end of a
// timed or signalled run, with nobody to answer it.
void jwind_closewithoutasking(long on);

// Raised while a window's name is being set: the menus' update that a
// retitle brings does not retarget them meanwhile.
extern int g_kiv_inside_titleset;

// The cascade: how many windows hold each of the six slots (tests).
int jwind_cascadecount(int slot);

#endif
