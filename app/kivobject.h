// The application object "kiv" (its record is the shell's, shell/appstate.h):
// the process-wide values its messages read and write, and the pieces its
// class is built from (each family of messages adds itself to the class
// being made).
#ifndef KIV_APP_KIVOBJECT_H
#define KIV_APP_KIVOBJECT_H

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "shell/appstate.h"

// Process-wide values of the application object's messages. Main thread
// writes them; the readers named beside each may run on any thread.
extern "C" {
extern short g_kiv_notypeinfo;             // "notypeinfo"
extern char g_kiv_optionsdirty;            // set by "interval"
extern char g_kiv_flush;                   // "enablerefresh": the redraw handler runs
extern char g_kiv_nostatusitem;            // "kivinwmenu"
extern char g_kivremote_cpost_enable;      // "debugipc"
}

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

#endif
