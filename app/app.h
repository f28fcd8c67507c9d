// Start-up of the application part: its service objects and the
// application object.
#ifndef KIV_APP_APP_H
#define KIV_APP_APP_H

#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/kiv_export.h"
#include "plugins/handover_table.h"

KIV_BEGIN_C
// Hands the application's five static service objects to the kernel's
// setters: the core interface first, then the patcher interface library,
// text editors, the file database and projects (the parts below register
// their own, and their pieces of the core interface and the patcher
// interface library, right after it). The first step of start-up, before
// anything is posted; main thread. The objects last for the run.
void register_kivcore_interface(void);
// Makes the class "kiv" and its one instance, binds it to "kiv" (so that
// messages to "kiv" from text files and message boxes reach it), registers
// it in "nobox" and applies the preferences' start values. The kernel's
// object-maker step calls it right after the object maker; main thread; a
// second call changes nothing.
void kiv_app_object_init(void);
// Hands the plug-in loader the application shell's functions (which folders
// the security checks spare, the prompt, the obtrusive error) and the
// hand-over list's table to the hand-over. Early start-up, after the
// service objects; only stores pointers. Main thread.
void register_plugin_services(void);
// Installs the console's row writer on standard output and the hand-over
// of posts and errors to their subscribers, called on the posting thread
// for every post. Early start-up, before anything is posted; main thread.
void console_install_hooks(void);
KIV_END_C

// The functions handed to the older plug-in framework, generated from the
// hand-over list (plugins/handover/).
extern const machoglue_family kiv_handover_table[kMachoglueFamilies];

// The kernel's setters as register_kivcore_interface calls them, in its
// order; tests record the calls through their own.
struct kivapp_setters {
    void (*core)(kivcore_interface *);
    void (*patcher)(kivpatcher_interface *);
    void (*jed)(interface_jed *);
    void (*kivdb)(interface_kivdb *);
    void (*project)(interface_project *);
};
void register_kivcore_interface_with(const kivapp_setters &setters);

#endif
