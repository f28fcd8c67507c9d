// The shell's functions that the program and the parts above it call: the
// keyboard and mouse state, alerts and window cleaning, the toolkit glue of
// the platform's dialogs and menu bar, the dialogs' folders, the
// preferences' fonts, class, clients and saving, the font panel's class,
// the program's identity, the menus' start-up, and the seams of the parts
// above that the shell and its preferences reach.
#ifndef KIV_SHELL_SHELL_H
#define KIV_SHELL_SHELL_H

#include <cstdarg>

#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/jbox.h"
#include "kiv/jdialog.h"
#include "kiv/jpatcher.h"
#include "kiv/nametab.h"
#include "kiv/obsolete.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/textfield.h"
#include "kiv/types.h"

extern "C" {

// ---- The shell's state (main thread writes) --------------------------------------------

// The application's file name and name (sysinfo_acquire).
extern char g_kiv_appfilename[512];
extern char g_kiv_appname[256];
// The save-changes alert shows "Save" disabled; wind_nocancel's switch.
extern char g_kiv_advise_nosave;
extern char g_kiv_advise_nocancel;
// The "disableschedstop" preference: Command-Period never stops the
// scheduler.
extern char g_kiv_disable_schedstop;

// True in the program: its toolkit loop serves the main thread. The steps
// that only the program takes (locale, safe mode, the trigger hooks, the
// user's folders) ask this.
long kivapp_isprogram(void);
// True when the program's steps may use the user's folders (the program's
// mode, not a test's).
long kivapp_userfolders(void);

// ---- Console ------------------------------------------------------------------------------

void ouchstring_va(const char *fmt, va_list args);

// ---- Recent files and the dialogs' folders --------------------------------------------------

short recent_add(char *name, short path, unsigned type, short flags) noexcept;
// The file dialogs (open_dialog, saveas_promptset, saveas_autoextension,
// saveas_setselectedtype, saveasdialog_extended, getfolder, dialog_setkey)
// are exported: kiv/path.h.
// Remembers the folder (an absolute pathname) for the dialogs of the
// four-character key (shell/dialogs/filedialogs.h).
void fileutils_setdialogpath(t_symbol *key, t_symbol *folder);

// ---- Keyboard and mouse: non-zero while down ------------------------------------------------

long CmdPeriodDown(void);
long OptionKeyDown(void) noexcept;
long ShiftKeyDown(void) noexcept;
long CmdKeyDown(void) noexcept;
long AnyKeyDown(void) noexcept;
long CurrentOptionKeysDown(void) noexcept;
long IsKeyDown(short key) noexcept;
long CtrlKeyDown(void) noexcept;
long AlphaLockDown(void);
long IsLeftMouseButtonDown(void);

// ---- Preferences ------------------------------------------------------------------------------------------

// The font names and preferences_define, preferences_defineoption
// (kiv/preferences.h): the preferences' own (preferences.cpp).
t_symbol *preferences_getdefaultfontname(void);
t_symbol *preferences_getsystemfontname(void);
double preferences_getdefaultfontsize(void);
// The name of the system font's face of that weight (1: bold) and slant
// (1: italic).
t_symbol *preferences_getsystemfontname_style(long weight, long slant);
t_kiv_err preferences_attr_gettemplate_enum(t_object *obj, void *attr, long *ac, t_atom **av);

// ---- Windows ----------------------------------------------------------------------------------------------------

short wind_advise_explain(t_object *owner, const char *title, const char *explanation, const char *button1,
                          const char *button2, const char *button3) noexcept;
void wind_clean(t_object *x);
void wind_allclean(void);
void wind_quit(void);

// ---- Dialogs and the toolkit's platform glue ----------------------------------------------------------

// jdialog_* (kiv/jdialog.h, included above): exported.
// A platform alert (owner window or null): 1 first, 3 second, 2 third
// button; any other answer (closed, or no display: the texts are then
// posted as a warning) gives 2 when a third title is given, else 3.
// Main thread.
long cocoa_utils_advise(t_object *window, const char *message, const char *info, const char *button1,
                        const char *button2, const char *button3, long enable1, long enable2, long enable3);
// The keys held now in the server's key map, left-hand modifiers only:
// command is Control_L, shift Shift_L, option Alt_L, control Super_L,
// alpha lock the Caps Lock key. keydown takes the system key codes 47
// (period) and 55 to 59 (those modifiers); any other code is not down.
// cmdperioddown: command and period, only while the program is in front.
// All false without a server. Any thread but cmdperioddown (main thread).
long cocoa_utils_keydown(long code);
long cocoa_utils_cmddown(void);
long cocoa_utils_shiftdown(void);
long cocoa_utils_alphalockdown(void);
long cocoa_utils_optiondown(void);
long cocoa_utils_ctrldown(void);
long cocoa_utils_cmdperioddown(void);
long cocoa_utils_leftmousebuttondown(void);
// A text prompt: jdialog_showtext_withtoggle, the check box only with
// JDIALOG_TOGGLE in the flags. Main thread.
long cocoa_utils_textdialog(const char *message, const char *text, const char *toggletitle, long flags,
                            char **result, long *togglestate);
// Names the program's document types (the interfaces folder's
// "kivdocumenttypes.json", shell/desktop/widgetglue.h) for the save
// dialogs, which read them on their first use; part of the interface's
// start-up. Main thread.
void cocoa_utils_init_document_controller(void);
// Shows (1) or hides (0) the menu bar of every window of the program;
// windows made later ask cocoa_utils_menubarshown. Main thread.
void cocoa_utils_showmenubar(long flag);
long cocoa_utils_menubarshown(void);
// Quits and starts the application again: 0 when the quit goes ahead,
// non-zero when it was cancelled or no new start is possible.
long kivapp_relaunch(void);
// Starts the program again when a relaunch was asked for: the program's
// end calls it, since the process leaves without the C library's exit
// handlers. Main thread, at the very end.
void kivapp_relaunch_atend(void);
// The desktop services of the window commands (desktopwindows.cpp): every
// top-level window of the program minimised, or raised; the number of
// windows acted on.
long kivapp_minimizeall(void);
long kivapp_bringalltofront(void);

// ---- Message tracing ------------------------------------------------------------------------

// Switches message tracing on (state non-zero) or off; the badges and the
// debugger read the trace flag it sets (g_kiv_trace). Switching on takes
// one overdrive lock, so the first lock turns overdrive off; switching off
// while the tracer is stopped at a message lets that message continue and
// leaves tracing on; switching off otherwise gives the lock back. The
// watchpoints call it too. Main thread.
void trace_enable(long state);

// ---- Version and system information ------------------------------------------------------

void sysinfo_acquire(void);
void sysinfo_copyappname(void);
void sysinfo_getappname(void);
// Writes the version text into a buffer of at least 1024 bytes.
void sysabout_getversion(char *text);
void get_kivversion(void);

// ---- Input state -------------------------------------------------------------------------

// The scheduler's should-stop test and its installation.
long sched_shouldstop(void);
void sched_ui_init(void);
// While set, Command-Period does not stop the scheduler (a modal panel
// owns the keys); the previous setting. Any thread.
bool sched_setignorecmdperiod(bool on);
// Safe mode from the keys held now (before the desktop exists).
void kivapp_checksafemode(void);

// ---- Dialogs and panels --------------------------------------------------------------------

// Registers the font panel's "nobox" class "jucefontpanel" on the first
// call; later calls do nothing (shell/dialogs/fontpanel.h).
void jucefontpanel_initclass(void);

// ---- Menus ---------------------------------------------------------------------------------

// Start-up steps: the native menus (nothing to prepare); the application's
// menu bar made current, by the first main-thread queue service; the
// menu-bar model deleted at shut-down.
void sysmenu_init(void);
void jmenu_startup(void);
void sysmenu_shutdown_step(void);
// The registered font panel's component, when it is on screen, shows the
// current selection again; whether it is on screen
// (shell/dialogs/fontpanel.h). Main thread.
void jucefontpanel_refreshcomponent(void);
long jucefontpanel_componentshowing(void);

// ---- The parts above the shell -------------------------------------------------------------
// What the shell, its preferences and the views ask of the windows,
// projects, packages, translations, the magnifier, the documentation
// browser, tours, the clue window and the embedded browser. Each
// does what it does while its part is not built (nothing, an empty answer,
// or only keeping the value), until that part hands the shell its own
// (shell_set_later_hooks).

// The preference "translation" of the translation layer.
void translation_initpreferences(void);
// The default folder for new projects (device: for partner-device projects)
// as a path name into buf (at least KIV_PATH_CHARS bytes, unchanged when
// there is none); and setting it.
void project_getdefaultpotentialpath(char *buf, bool device);
void project_setdefaultpotentialpath(char *pathname, bool device);
// Redraws the scroll bars of every window.
void jwind_refreshscrollbarmode(void);
// The browser's proxy address into buf (size bytes, cut to fit).
void cweb_getproxyurlfromfile(char *buf, long size);
long cweb_getremotedebuggingport(void);
void cweb_setremotedebuggingport(long port);
// The folders of that name in every enabled package, in package order
// (with flags 1, first the program's own folder of that name found along
// the search path): a new list of path ids, which it does not release,
// that the caller frees; null while no packages are known.
struct object *packages_createsubpathlist(const char *name, long flags);
// Shows the magnifier window when hidden, hides it when shown (the
// application object's "magnifier"); nothing while there is none.
void magnifier_toggle(void);
// Opens a new documentation browser window ("unibrowser") of that kind
// (null or the empty symbol: the default one) at the first symbol of the
// atoms (none: its start page), a window of its own when the message is
// "opendoc" or "openunibrowser" or Option is held: 0. Nothing opens while
// there is no browser window.
long kiv_showbrowserwindow(t_symbol *kind, t_symbol *msg, long argc, t_atom *argv);
// Starts the tour of that tour file; nothing while there are no tours.
void kiv_showtour(t_symbol *tour);
// Shows the clue window; nothing while there is none.
void jclue_show(void);

}  // extern "C"

// The parts above's own answers to the calls above: any member may be null,
// and the shell's own answer stands for it. The table is kept (static);
// null puts every answer back. Main thread, before the start-up.
struct shell_later_hooks {
    void (*translation_initpreferences)(void);
    void (*project_getdefaultpotentialpath)(char *buf, bool device);
    void (*project_setdefaultpotentialpath)(char *pathname, bool device);
    void (*jwind_refreshscrollbarmode)(void);
    void (*cweb_getproxyurlfromfile)(char *buf, long size);
    long (*cweb_getremotedebuggingport)(void);
    void (*cweb_setremotedebuggingport)(long port);
    struct object *(*packages_createsubpathlist)(const char *name, long flags);
    void (*magnifier_toggle)(void);
    void (*kiv_showbrowserwindow)(t_symbol *kind, t_symbol *msg, long argc, t_atom *argv);
    void (*kiv_showtour)(t_symbol *tour);
    void (*jclue_show)(void);
};
void shell_set_later_hooks(const shell_later_hooks *hooks);

// ---- Preferences, for C++ -------------------------------------------------------------------

// The class of the application object, whose attributes the preferences
// are (attribute-attributes of preferences are added to it); null before
// it is made.
t_kivclass *preferences_class();
// Writes "kivpreferences.kivpref" now and tells the clients (event 2).
void preferences_savenow();
// Clients: told fn(event, path id of the preferences folder) after the
// start-up restore (1) and after every save (2).
typedef void (*t_preferences_client)(long event, short path);
void preferences_addclient(t_preferences_client fn);
// Writes the simple preferences' dictionary to its file now (skipped
// without a preferences folder).
void simpleprefs_watcher_qfn();

#ifdef __cplusplus
#include <string>
// The pathname of the running program's executable; empty when it cannot be
// read.
std::string kivapp_executablepath();
#endif

#endif
