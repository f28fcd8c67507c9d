// The shell's state: the application object's record and the process-wide
// values its preferences and messages read and write. The program makes
// the object (the class "kiv" and its one instance) and hands it to the
// shell, whose preferences are attributes of it; everything below the
// program reads it from here.
#ifndef KIV_SHELL_APPSTATE_H
#define KIV_SHELL_APPSTATE_H

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// The one instance of the nobox class "kiv". Every field is an attribute
// (declared by offset) except the package build state.
struct t_kivapp {
    t_object ob;
    t_object *activewindow;             // "activewindow": kept by the window layer
    t_object *activenonfloatingwindow;  // "activenonfloatingwindow"
    t_atom_long eventinterval;          // "eventinterval": ms of the queue and poll handlers
    t_symbol *fontpanelfontname;        // "fontpanelfontname"
    double fontpanelfontsize;           // "fontpanelfontsize"
    double mixerlatency;                // "mixerlatency": ms
    double mixerramptime;               // "mixerramptime": ms
    double fontpanelfontcolor[4];       // "fontpanelfontcolor": red, green, blue, alpha
    t_atom_long locked;                 // "locked"
    char fontpanelfontface;             // "fontpanelfontface"
    char mixerparallel;                 // "mixerparallel"
    char mixerasyncmode;                // "mixerasyncmode"
    char mixergbitmode;                 // "mixergbitmode"
    char openkivzip;                    // "openkivzip"
    char scrollbarmode;                 // "scrollbarmode"
    char arrowkeysscrollpatcher;        // "arrowkeysscrollpatcher"
    char nativefontpanel;               // "nativefontpanel"
    char quitting;                      // "quitting": set while the application quits
    char isruntime;                     // "isruntime"
    char islib;                         // "islib"
    t_symbol *kivurlproxy;              // "kivurlproxy": proxy of URL requests
    t_symbol *pbs;                      // package build state: "development" or "production"
    char disablevirtualmidisources;     // "disablevirtualmidisources": read by the MIDI layer
    char disablevirtualmididestinations;
};

using kivbuild = classbuild<t_kivapp>;

// Process-wide values of the application object's messages and
// preferences. Main thread writes them; the readers named beside each may
// run on any thread.
extern "C" {
extern double g_kiv_flushrate;             // "refreshrate": frames per second of the redraw handler
extern char g_kiv_safemode;                // "safemode": Shift, Option and Control held at the start
extern char g_kiv_wantpreempt;             // the requested overdrive ("overdrive" preference)
extern char g_kiv_lockpreempt;             // nesting count of overdrive locks
extern char g_kiv_savepreempt;             // the overdrive saved by the first lock
extern long g_kiv_testing_dialogsuppress;  // "testing_dialogsuppress": dialogs answer at once
extern char g_kiv_setdlgtofilepath;        // "setdlgtofilepath": save dialogs start at the file's folder
}

// The application object, null before the program made it; the program
// hands it over once, right after making it. Main thread.
t_kivapp *kiv_appobject();
void kiv_setappobject(t_kivapp *x);

// Overdrive locks (the application object's "lockoverdrive" and
// "unlockoverdrive", and message tracing, shell/desktop/tracing.cpp): the
// message debugger holds overdrive off while it may stop a send. Main
// thread.
void kivobj_lockoverdrive(t_kivapp *x, t_atom_long on);
void kivobj_unlockoverdrive(t_kivapp *x, t_atom_long on);

// The main-thread handlers follow these (handlers.cpp): the queue and poll
// handlers' minimum interval in ms, the redraw rate in frames per second,
// overdrive (the scheduler polled by the timer thread). Main thread.
void kivapp_handlers_seteventinterval(t_atom_long ms);
void kivapp_handlers_setrefreshrate(double fps);
void kivapp_handlers_setoverdrive(bool on);

#endif
