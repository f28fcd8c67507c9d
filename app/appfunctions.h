// The application's functions behind the service objects: each operation
// of a service interface calls the function of the same name with the same
// arguments. Some belong to the application itself and answer what they
// always will (fixedservices.cpp); the functions of
// parts not built yet are stand-ins (standins.cpp) that each of those parts
// replaces with its own. The plug-in part supplies isnewex and
// textpreferences_default; the patcher part jbox_get_object (kiv/jbox.h),
// the prototypes (kiv/classfactory.h), the controller's transactions
// (kiv/jpatchercontroller.h), and the search of the collective being
// loaded and the stand-alone check (patcher/collectives/xpcoll.h). The
// patcher part's own services (patchers, text fields, collectives,
// templates) are its own business.
#ifndef KIV_APP_APPFUNCTIONS_H
#define KIV_APP_APPFUNCTIONS_H

#include <cstdarg>

#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/jbox.h"
#include "kiv/jdialog.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/nametab.h"
#include "kiv/obsolete.h"
#include "kiv/parameter.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "plugins/bundleload.h"
#include "kiv/textfield.h"
#include "patcher/collectives/xpcoll.h"
#include "patcher/documents/snippets.h"
#include "shell/shell.h"

extern "C" {

// ---- Core interface -----------------------------------------------------------------

long attribute_isstyleattr(t_object *attr);
// class_parameter_init, object_parameter_alloc, parameter_free
// (kiv/parameter.h): parameters.
long event_getproject(t_object **project);
// external_load (plugins/bundleload.h): the plug-in loader.
void filepreferences_update(void);
// Ends one overdrive hold of the message debugger (the application
// object's "unlockoverdrive").
void kiv_unlockoverdrive(t_object *x, long flag);
// object_poststring (kiv/post.h): the console, the views' part's piece;
// its row writer on standard output is the application's
// (consoleheadless.cpp).
short packages_getpackagepath_caseinsensitive(const char *name);
t_object *packages_getsearchpaths(void);
void packages_path_build(void);
void packages_resume_startup(void);
long packages_suspend_startup(void);
void parameter_map_global_midievent(void *event);
void wiretap_redraw(void);
t_object *popup_new(void);
void popup_free(t_object *popup);
long popup_show(t_object *popup, t_object *box, const char *text);

// ---- Patcher services -------------------------------------------------------------------

void fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out);
short appbuilder_logfile_forstandalonecopy(char *name, short path, unsigned type);
t_object *packages_getserverpackages(void);
// recent_add, fileutils_setdialogpath: the shell's (shell/shell.h).

// ---- Menu commands owned by later parts: each opens its window or does its
// work; until its part exists it does nothing (and answers null or "not
// found") -----------------------------------------------------------------

// classname_openhelp and openhelp are the patcher's: kiv/boxhelp.h;
// jpatcher_newdefault is the patcher's: kiv/jpatchereditor.h.
void project_newfrommenu(void);
void extras_openfile(const char *name, short path);
void examples_openfile(const char *name, short path);
// A new text editor window; the next "Untitled" name for a window.
t_object *jed_new(void);
// A file chosen in a dialog opened as text.
void jed_open(void);
void coloreditor_initclass(void);
void sysmidi_setup(void);
// The recent-files menus' items by id and by name.
void recent_fromcmd(long id);
void recent_project_fromcmd(long id);
void recent_fromname(t_symbol *name);
void recent_project_fromname(t_symbol *name);
// The File Preferences window's class and showing one.
void filepreferences_initclass(void);
void filepreferences_doshow(t_object *window);

// ---- Text editors and fonts ----------------------------------------------------------------------

void jed_openfile(const char *name, short path);
void jed_binbuf(t_binbuf *b);

// ---- Patcher controllers (undoable edits) ---------------------------------------------------------

// The snapshot and bank commands are the patcher layer's (kiv/jpatchercontroller.h).

// ---- File database client ------------------------------------------------------------------------------

t_kiv_err kivdb_addfile(const char *pathname, long *id);
void kivdb_addfolder(short path);
void kivdb_enablenotifications(long on);
void kivdb_pathname_conform(const char *in, char *out);
t_kiv_err kivdb_removefile(const char *pathname);
void kivdb_removefolder(short path);
void kivdb_transaction_start(void);
void kivdb_transaction_end(void);
void kivdb_update_setready(long ready);
void kivdb_user_singleton_import(t_atomarray *list);
void kivdb_user_singleton_add(const char *pathname);
void kivdb_user_singleton_remove(const char *pathname);
long kivdb_user_singleton_exists(const char *pathname);
t_atomarray *kivdb_user_singleton_getall(void);
t_object *kivdb_getlistener(void);
t_kiv_err kivdb_search(_dictionary *query, const _dictionary *options);
void kivdb_tag(const char *filename, t_symbol *tag, t_symbol *value);

// ---- Projects -----------------------------------------------------------------------------------------------

short project_getdefaultpotentialvol(bool devices);
short project_object_locatefile(t_object *context, char *name, short *path, unsigned *type, const unsigned *types,
                                long ntypes, long flags);
t_object *project_newfrompatcherdictionary(t_object *patcher, _dictionary *d);
t_object *project_newfromdevicepatcher(t_symbol *name, t_object *patcher);

// ---- Windows ----------------------------------------------------------------------------------------------------

// The keyboard and mouse, alerts, the platform's dialogs and menu bar, the
// preferences' fonts: the shell's (shell/shell.h).
// Redraws every window.
void kiv_refreshall(void);
// Shows the Clue window, then passes the window-menu position of the item
// whose id is the first atom, if any, to the menu-bar object.
void kiv_showclue(t_object *x, t_symbol *s, long ac, t_atom *av);

// ---- Plug-in loading ----------------------------------------------------------------------------------------

// True when the security checks apply to bundles in the folder: every folder
// but the application's support folder and those inside it.
long external_bundleload_checkvalid(short path);
// Told of each bundle that passed the checks; does nothing with it.
void external_bundleload_markaschecked(short path, const char *name);
// The obtrusive error of refused bundles in the frontmost patcher, else the
// console window.
void external_bundleload_obtrusiveerror(void);
// The modal prompt with a check box: 1 for OK (the box's state stored in
// *toggle), 0 otherwise and at once while dialogs are suppressed.
long install_showtext_withtoggle(const char *title, const char *text, const char *togglelabel, char *toggle);

}  // extern "C"

#endif
