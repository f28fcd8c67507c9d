// The application object "kiv": its record, the process-wide values its
// messages read and write, and the pieces its class is built from (each
// family of messages adds itself to the class being made).
#ifndef KIV_APP_KIVOBJECT_H
#define KIV_APP_KIVOBJECT_H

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

// Process-wide values of the application object's messages. Main thread
// writes them; the readers named beside each may run on any thread.
extern "C" {
extern short g_kiv_notypeinfo;             // "notypeinfo"
extern char g_kiv_optionsdirty;            // set by "interval"
extern char g_kiv_flush;                   // "enablerefresh": the redraw handler runs
extern double g_kiv_flushrate;             // "refreshrate": frames per second of the redraw handler
extern char g_kiv_nostatusitem;            // "kivinwmenu"
extern char g_kivremote_cpost_enable;      // "debugipc"
extern char g_kiv_safemode;                // "safemode"
extern char g_kiv_wantpreempt;             // the requested overdrive ("overdrive" preference)
extern char g_kiv_lockpreempt;             // nesting count of overdrive locks
extern char g_kiv_savepreempt;             // the overdrive saved by the first lock
extern long g_kiv_testing_dialogsuppress;  // "testing_dialogsuppress": dialogs answer at once
}

// The application object, null before it is made.
t_kivapp *kiv_appobject();

// The valid object bound to the symbol, or null (also for a symbol bound to
// a number or a function).
t_object *kivobj_thing(t_symbol *s);

// Sends the answer to the thing of the receiver symbol as a typed message;
// nothing when the symbol has no thing or its thing is no valid object.
void kivobj_answer(t_symbol *receiver, t_symbol *msg, long ac, t_atom *av);
void kivobj_answer_long(t_symbol *receiver, t_atom_long value);
void kivobj_answer_float(t_symbol *receiver, double value);

// The families of the class's own messages, added in this order while the
// class is made (kivobject.cpp). The scheduler and timing messages; the
// system and environment messages; the diagnostic and test messages with
// those kept so that old patches get no error; the device-file messages;
// the file, window and service messages the class carries so far.
void kivobj_sched_messages(const kivbuild &b);
void kivobj_system_messages(const kivbuild &b);
void kivobj_diag_messages(const kivbuild &b);
void kivobj_devicefile_messages(const kivbuild &b);
void kivobj_service_messages(const kivbuild &b);
// Opening, closing and exporting patcher files by name, document and
// window settings (kivobject_files.cpp); colours, themes, file formats,
// help, translations and services (kivobject_look.cpp).
void kivobj_files_messages(const kivbuild &b);
void kivobj_look_messages(const kivbuild &b);
// The messages added after the documentation mark is cleared.
void kivobj_late_messages(const kivbuild &b);

// Adds a documented message: the class marks every message it adds
// "undocumented" 1 unless told otherwise, and these carry 0.
template <auto F, int... Codes>
void kivobj_documented(const kivbuild &b, const char *name);
void kivobj_mark_documented(t_kivclass *c, const char *name);

template <auto F, int... Codes>
void kivobj_documented(const kivbuild &b, const char *name)
{
    b.addmethod<F, Codes...>(name);
    kivobj_mark_documented(b.klass(), name);
}

// The main-thread handlers follow these (handlers.cpp): the queue and poll
// handlers' minimum interval in ms, the redraw rate in frames per second,
// overdrive (the scheduler polled by the timer thread). Main thread.
void kivapp_handlers_seteventinterval(t_atom_long ms);
void kivapp_handlers_setrefreshrate(double fps);
void kivapp_handlers_setoverdrive(bool on);

// Overdrive locks ("lockoverdrive", "unlockoverdrive"): the message
// debugger holds overdrive off while it stops a send.
void kivobj_lockoverdrive(t_kivapp *x, t_atom_long on);
void kivobj_unlockoverdrive(t_kivapp *x, t_atom_long on);

#endif
