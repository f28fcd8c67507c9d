// The console's controllers: each builds a small locked patcher holding
// one viewer box on the global console model, opens a view of it (the
// stand-alone "Kiv Console" window, or a window-less view for a patcher
// window's sidebar), answers the console's commands, keeps the filter rows
// and the console preferences. Main thread only.
#ifndef KIV_UI_CONSOLE_KIVWINDOWCONTROLLER_H
#define KIV_UI_CONSOLE_KIVWINDOWCONTROLLER_H

#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

struct t_kivwindowcontroller;

// Registers the class "kivwindowcontroller" and the console preferences;
// run with the console's classes.
void kivwindowcontroller_initclass();

// Shows the stand-alone console window, making it and its controller on
// first use, and turns the application's "kivatstartup" on.
extern "C" void kivwindowcontroller_showstandalone(void);
// Shows the stand-alone window when "kivatstartup" is on (start-up).
void kivwindow_mayshow(void);
t_object *kivwindowcontroller_getstandalonepatcher(void);
t_object *kivwindowcontroller_getstandalone(void);
// Clears the global console model on the main thread's queue.
void kivwindowcontroller_clearall(void);
// A controller for a sidebar and its window-less view (returned).
t_object *kivwindowcontroller_drawer(void);
// Replaces the controller's filter rows by one row of the criterion (1
// class, 2 patcher, 3 object) for the object.
void kivwindowcontroller_filter_helper(t_object *controller, long criterion, t_object *o);

// What the viewer box reads of its controller.
t_kivwindowcontroller *kivwindowcontroller_of(t_object *o);
t_object *kivwindowcontroller_rootview(t_kivwindowcontroller *c);
t_object *kivwindowcontroller_view(t_kivwindowcontroller *c);
bool kivwindowcontroller_now(t_kivwindowcontroller *c);
bool kivwindowcontroller_onlyerrors(t_kivwindowcontroller *c);
bool kivwindowcontroller_showtimes(t_kivwindowcontroller *c);
long kivwindowcontroller_filterrows(t_kivwindowcontroller *c);
// A filter row as it reads: "Object is print", "Class is Any".
std::string kivwindowcontroller_rowlabel(t_object *controller, long index);
// The boxes of a filter row (its searchrow), or null.
t_object *kivwindowcontroller_searchrow(t_object *controller, long index);
// A filter row's menu below the label of its area: the items numbered
// from 1; the number chosen, 0 for none. A test installs a chooser that
// answers in place of the popup (null: the popup again).
using kivwindowcontroller_menuchooser = long (*)(t_object *controller, t_object *row, long area,
                                                 const std::vector<std::string> &items);
void kivwindowcontroller_setmenuchooser(kivwindowcontroller_menuchooser chooser);
long kivwindowcontroller_choosemenu(t_kivwindowcontroller *x, t_object *view, t_object *row, long area,
                                    const std::vector<std::string> &items);

// The data of the global console model's "font" notification: a new
// name (null: unchanged) and size (<= 0: unchanged).
struct ConsoleFontChange {
    t_symbol *name;
    double size;
};

// A controller with its patcher and viewer box, not shown yet (freeing
// the patcher frees the controller).
t_object *kivwindowcontroller_make(bool sidebar);
t_object *kivwindowcontroller_patcher(t_object *controller);

// What the console preferences store: the saved rectangle (never below
// 100 by 100), the font name (not empty) and size (positive); a refused
// value gives -1 and changes nothing. A font change reaches every viewer.
void kivwindowcontroller_setrect(const double rect[4]);
void kivwindowcontroller_getrect(double rect[4]);
t_kiv_err kivwindowcontroller_setfontname(t_symbol *name);
t_kiv_err kivwindowcontroller_setfontsize(double size);

// The console font (preferences "kivwindow_fontname", "kivwindow_fontsize").
t_symbol *kivwindowcontroller_fontname();
double kivwindowcontroller_fontsize();

// The font panel's side of its client windows, which the application hands
// the console (the font panel's object stands below, out of the console's
// reach): what makes a window class a client (its font attributes and the
// "showfontpanel" and "hidefontpanel" commands) and what sets a client's
// font. Installed before the console's classes are made; without them the
// console is no client of the panel.
struct kivwindowcontroller_fonthooks {
    void (*clientwindow_initclass)(t_kivclass *c);
    void (*clientwindow_setfontinfo)(t_object *window, t_symbol *name, long face, double size);
};
void kivwindowcontroller_set_fonthooks(const kivwindowcontroller_fonthooks *hooks);

#endif
