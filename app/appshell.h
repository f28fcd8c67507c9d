// The program's own state and the calls it makes into subsystems that are
// not built yet (their stand-ins are in standins.cpp,
// under their owners).
#ifndef KIV_APP_APPSHELL_H
#define KIV_APP_APPSHELL_H

#include "kernel/host.h"
#include "kiv/types.h"
#include "shell/appstate.h"
#include "shell/shell.h"

struct object;
struct symbol;

KIV_BEGIN_C

// ---- The program's state (main thread writes) ------------------------------------------
// The shell's own: shell/appstate.h and shell/shell.h.

// The command line's arguments joined with blanks (a memory block), or null
// when that text is empty.
extern char *g_kivapp_commandline;

// Sets the plug options (plug_getoptions reads them); not for plug-ins,
// which the hand-over gives it by address only. Main thread.
void plug_setoptions(long audio, long midi, void *extra);

// ---- Start-up and shut-down --------------------------------------------------------------

// The three sequences: the early start-up (before the toolkit's desktop
// exists; 0, or -1 when the host refused to start), the main start-up (0)
// and the shut-down. Main thread.
// A run that writes its documents back ("--write") starts in the full
// environment, not in runtime mode.
long kiv_early_startup(bool write);
long kiv_startup(void);
void kiv_shutdown(void);
// Marks drop-loading ready: nothing to do, files are opened once the
// handlers exist.
void kiv_startup_phase2(void);
// The outside audio framework: app/audioload.h.

// ---- The About window --------------------------------------------------------------------

// The menu command "about": makes the one About object on first use,
// builds its patcher when it has none (the window was closed), shows it
// and gives the object. Main thread.
struct object *sysabout_show(void);
// Builds the About object's patcher (centred on the first display's usable
// area) and keeps it there; the patcher, or null.
struct object *sysabout_makepatcher(struct object *about);
// The About object's patcher; null once its window was closed.
struct object *sysabout_patcher(struct object *about);

// ---- Quitting ------------------------------------------------------------------------------

// The program's answer whether it is the front process.
long kivapp_isfront(void);

// ---- Menus ---------------------------------------------------------------------------------

// Start-up steps: the interface definitions read from the "interfaces"
// folder, and deleted at shut-down.
void interface_init(void);
void interface_shutdown(void);

// ---- Subsystems not built yet ------------------------------------------------------------

void kiv_cancelwelcome(void);
void jwind_notifyprocessactive(long active);
void kiv_cef_shutdown(long force);
void kivremote_prepare(const char *commandline, long mode);
// The preferred language's code and name (texts the caller frees with
// sysmem_freeptr), 0; -1 when unknown.
long translation_getpreferredlanguage(char **code, char **name);

KIV_END_C

#endif
