// The application shell's own state and the calls it makes into
// subsystems that are not built yet (their stand-ins are in standins.cpp,
// under their owners).
#ifndef KIV_APP_APPSHELL_H
#define KIV_APP_APPSHELL_H

#include "kernel/host.h"
#include "kiv/types.h"

struct object;
struct symbol;

KIV_BEGIN_C

// ---- The shell's state (main thread writes) --------------------------------------------

// 1 when the program started in safe mode (Shift, Option and Control held).
extern char g_kiv_safemode;
// The redraw rate in frames per second behind the "refreshrate" preference.
extern double g_kiv_flushrate;
// The command line's arguments joined with blanks (a memory block), or null
// when that text is empty.
extern char *g_kivapp_commandline;
// The application's file name and name (sysinfo_acquire).
extern char g_kiv_appfilename[512];
extern char g_kiv_appname[256];
// The save-changes alert shows "Save" disabled; wind_nocancel's switch.
extern char g_kiv_advise_nosave;
extern char g_kiv_advise_nocancel;
// The "disableschedstop" preference: Command-Period never stops the
// scheduler.
extern char g_kiv_disable_schedstop;

// Sets the plug options (plug_getoptions reads them); not for plug-ins,
// which the hand-over gives it by address only. Main thread.
void plug_setoptions(long audio, long midi, void *extra);

// True in the program: its toolkit loop serves the main thread. The steps
// that only the program takes (locale, safe mode, the trigger hooks, the
// user's folders) ask this.
long kivapp_isprogram(void);
// True when the program's steps may use the user's folders (the program's
// mode, not a test's).
long kivapp_userfolders(void);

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

// ---- Version and system information ------------------------------------------------------

void sysinfo_acquire(void);
void sysinfo_copyappname(void);
void sysinfo_getappname(void);
// Writes the version text into a buffer of at least 1024 bytes.
void sysabout_getversion(char *text);
void get_kivversion(void);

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

// ---- Input state -------------------------------------------------------------------------

// The scheduler's should-stop test and its installation.
long sched_shouldstop(void);
void sched_ui_init(void);
// While set, Command-Period does not stop the scheduler (a modal panel
// owns the keys); the previous setting. Any thread.
bool sched_setignorecmdperiod(bool on);
// Safe mode from the keys held now (before the desktop exists).
void kivapp_checksafemode(void);

// ---- Quitting ------------------------------------------------------------------------------

// The program's answer whether it is the front process.
long kivapp_isfront(void);

// ---- Menus ---------------------------------------------------------------------------------

// Start-up steps: the native menus (nothing to prepare) and the interface
// definitions read from the "interfaces" folder; the application's menu
// bar made current, by the first main-thread queue service; the menu-bar
// model deleted at shut-down.
void sysmenu_init(void);
void interface_init(void);
void interface_shutdown(void);
void jmenu_startup(void);
void sysmenu_shutdown_step(void);
// The font panel shows the current selection again (app/fontpanel.h).
void fontpanel_refresh(void);

// ---- Subsystems not built yet ------------------------------------------------------------

void kiv_cancelwelcome(void);
void jwind_notifyprocessactive(long active);
void kiv_cef_shutdown(long force);
void kivremote_prepare(const char *commandline, long mode);
// The preferred language's code and name (texts the caller frees with
// sysmem_freeptr), 0; -1 when unknown.
long translation_getpreferredlanguage(char **code, char **name);
// The subfolders of every package with this name (a list the caller frees),
// or null.
struct object *packages_createsubpathlist(const char *name, long flags);

KIV_END_C

#ifdef __cplusplus
#include <string>
// The pathname of the running program's executable; empty when it cannot be
// read.
std::string kivapp_executablepath();
#endif

#endif
