// The program's start-up and shut-down: three sequences of named steps in a
// fixed order. They are the host start-up's table: the steps below take
// their ranks in it, between the steps that the kernel and the other parts
// register themselves (named in the comments where they fall), so every
// host (tests, benchmarks, fuzz targets) starts the same steps in the same
// order as the program, and the program runs the early sequence before the
// toolkit's desktop exists and the main one when the toolkit initialises.
//
// A step of a subsystem that is not built yet is a named stub: it does
// nothing, and its timing lines still show where it stands. When that
// subsystem lands, its step takes the stub's rank from its own part (the
// views' and windows' ranks are named in kernel/host.h) and the stub goes.
#include <clocale>
#include <cstdlib>

#include "app/app.h"
#include "app/appfunctions.h"
#include "app/appshell.h"
#include "shell/menus/jmenu_internal.h"
#include "app/kivobject_colours.h"
#include "app/kivobject_menu.h"
#include "app/audioload.h"
#include "app/avauthchecker.h"
#include "app/fontpanelglue.h"
#include "shell/dialogs/filedialogs.h"
#include "app/mainthread.h"
#include "shell/prefs/preferences_internal.h"
#include "app/preload.h"
#include "shell/files/recent.h"
#include "app/remote/remotekivpathsync.h"
#include "kernel/host.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/application.h"
#include "kiv/desktop.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/regexp.h"
#include "kiv/sysfile.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systemclip.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "kiv/xmltree.h"
#include "objects/midi/sysmidi.h"
#include "patcher/collectives/xpcoll.h"
#include "patcher/editing/editinghooks.h"
#include "patcher/editing/fontpanel.h"
#include "patcher/editing/workspace.h"
#include "patcher/editing/wiretap.h"
#include "ui/docs/tourguide_internal.h"
#include "app/lessonglue.h"
#include "app/panels/mappingswindow.h"
#include "app/panels/paramwindow.h"
#include "app/panels/bankswindow.h"
#include "patcher/jpatcher_internal.h"
#include "plugins/bundleload.h"
#include "ui/console/kivwindowcontroller.h"
#include "ui/windows/jwind.h"
#include "ui/canvas/PatcherMagnifierComponent.h"  // the magnifier
#include "ui/docs/jclue_internal.h"  // the clue window

namespace {

struct StartupState {
    double kivstartup = 0;  // when the main start-up began (ms)
};

StartupState s_startup;

// A subsystem that is not built yet.
void stub() {}

bool program() { return kivapp_isprogram() != 0; }
bool userfolders() { return kivapp_userfolders() != 0; }

// ---- Early start-up ----------------------------------------------------------------------

void kiv_announce()
{
    char version[1024] = {};
    sysabout_getversion(version);
    cpost("Kiv is starting: %s\n", version);
}

// The kernel's hooks land in the handlers of the "kivapplication" object,
// which do nothing until it exists (after the main start-up).
void kiv_triggerhooks()
{
    if (program())
        kivapplication_installhooks();
}

// One locale for every category, whatever the user's environment says, so
// that numbers read and write alike everywhere; systems without the English
// UTF-8 locale use the neutral one: C's conventions with UTF-8 characters.
// Only its character category differs from the C library's built-in C
// locale, so that category alone is read from disk (asked for in every
// category, the neutral locale read a dozen files, about 0.3 ms of the
// program's start). Its files are asked for by the name they are kept under
// first ("C.UTF-8" has the C library try the name as written, then that
// one).
void kiv_setlocale()
{
    if (!program())
        return;
    unsetenv("LANG");
    if (std::setlocale(LC_ALL, "en_US.UTF-8"))
        return;
    std::setlocale(LC_ALL, "C");
    if (!std::setlocale(LC_CTYPE, "C.utf8"))
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

void kiv_safemode()
{
    if (program())
        kivapp_checksafemode();
}

// The start-up event context: every class set-up, preference restore and
// start-up folder runs inside it, until the end of the main start-up.
void startupcontext_begin() { eventcontext_begin(1, 0, 0, nullptr); }

void plug_options() { plug_setoptions(1, 1, nullptr); }

void xmltree_step() { xmltree_init(); }
void eventnotifier_step() { global_eventnotifier_init(); }

void path_initprefs_step()
{
    if (userfolders())
        path_initprefs();
}

const char *command_label(t_symbol *name)
{
    t_jcommand *cmd = jcommand_lookup(name);
    return cmd && cmd->label ? cmd->label->s_name : nullptr;
}

const char *menu_label(t_symbol *name)
{
    t_jmenu *menu = jmenu_lookup(name);
    return menu && menu->label ? menu->label->s_name : nullptr;
}

long inside_restore(char *flag) { return kivworkspace_inside_restore(kivworkspace_getglobal(), flag); }

// The crash-recovery records' store is the application's workspace; no
// projects are built, so a record's project never loads.
long restore_running() { return kivworkspace_inside_restore(kivworkspace_getglobal(), nullptr); }
void set_restore_running(long flag) { kivworkspace_set_inside_restore(kivworkspace_getglobal(), flag); }
long workspace_addclient(t_object *p) { return kivworkspace_addclient(kivworkspace_getglobal(), p); }
void workspace_removeclient(t_object *p) { kivworkspace_removeclient(kivworkspace_getglobal(), p); }
void workspace_removeclient_sync(t_object *p) { kivworkspace_removeclient_sync(kivworkspace_getglobal(), p); }
void workspace_notifychange(t_object *p) { kivworkspace_notifychange(kivworkspace_getglobal(), p); }
long workspace_adddata(const char *client, t_dictionary *d)
{
    return kivworkspace_adddata(kivworkspace_getglobal(), client, d);
}
long workspace_getdata(const char *client, t_dictionary **d)
{
    return kivworkspace_getdata(kivworkspace_getglobal(), client, d);
}
void workspace_removedata(const char *client) { kivworkspace_removedata(kivworkspace_getglobal(), client); }

// Before the kernel starts: the kernel's object-maker step makes the
// application object right after the object maker, the patcher layer
// reads the application's preferences and the labels of its commands
// (transaction names) through the answers it is given here, and the shell
// is handed the program's answers to its calls into the parts above.
void kiv_app_object_seam()
{
    m_obj_set_appobject_init(kiv_app_object_init);
    static const patcher_app_hooks hooks = {preferences_getlong, preferences_getsym, command_label, menu_label,
                                                inside_restore};
    patcher_set_app_hooks(&hooks);
    static const patcher_workspace_hooks workspace = {
        restore_running,        set_restore_running,    workspace_addclient, workspace_removeclient,
        workspace_removeclient_sync, workspace_notifychange, workspace_adddata, workspace_getdata,
        workspace_removedata,   nullptr};
    workspace_set_hooks(&workspace);
    static const patcher_editing_hooks editing = {simpleprefs_dictionary, systemclip_gettext, systemclip_puttext,
                                                  systemclip_changenumber, systemclip_getimage,
                                                  jkeyboard_getcurrentmodifiers};
    patcher_set_editing_hooks(&editing);
    patcher_set_cursor_hook(jmouse_setcursor);
    fontpanelglue_install();
    wiretap_set_tracehook(trace_enable);
    // The documentation browser the views ask the shell for is the
    // program's until the browser part has its window.
    static const shell_later_hooks later = [] {
        shell_later_hooks h{};
        h.kiv_showbrowserwindow = kivdoc_showbrowserwindow;
        // Patcher windows: the scroll-bar preference reaches every window.
        h.jwind_refreshscrollbarmode = jwind_refreshscrollbarmode_all;
        // The magnifier's lens.
        h.magnifier_toggle = magnifier_toggle_lens;
        // Clue window: "showclue" and the Window menu's item show it.
        h.jclue_show = jclue_showwindow;
        // Guided tours: "showtour" and the start-up tour.
        h.kiv_showtour = tourguide_show;
        return h;
    }();
    shell_set_later_hooks(&later);
    kivapp_lessons_install();
}

// ---- Main start-up -----------------------------------------------------------------------

// Plug-ins kept in collectives load through the plug-in loader, which sits
// below the patcher part: the application joins the two before anything
// loads from a collective.
short collective_bundleload(const char *name, const char *classname, short path)
{
    return external_bundleload(nullptr, name, classname, path);
}

short collective_verify_version(const char *name, short path, const char *classname)
{
    return classfilename_verify_version(name, path, classname, 0);
}

void kiv_collective_bundles()
{
    static const xpcoll_bundle_hooks hooks = {collective_bundleload, collective_verify_version};
    xpcoll_set_bundle_hooks(&hooks);
}

void kivremote_step() { kivremote_prepare(g_kivapp_commandline, 2); }

void kiv_startup_open()
{
    s_startup.kivstartup = systimer_gettime();
    if (g_kiv_startuplog)
        cpost("-> kiv_startup\n");
}

void path_copyexamples_step()
{
    if (userfolders())
        path_copyexamples();
}

// The temporary folder is made, emptied of what ended runs left and locked
// on its first use (path_tempfolder): a run that never writes a temporary
// file does none of that file work. The step keeps its place.
void path_tempfolder_step() {}

void kivpcre_step() { kivpcre_init(); }

void sysmidi_createinstance_step() { sysmidi_createinstance(); }

// A unit-test run loads no MIDI driver.
void sysmidi_initdrivers_step()
{
    if (!(g_kiv_target_flags & KIV_TARGET_UNIT_TEST))
        sysmidi_initdrivers();
}

// A unit-test run loads no audio framework.
void ad_load_orv_step()
{
    if (!(g_kiv_target_flags & KIV_TARGET_UNIT_TEST))
        ad_load_orv();
}

void path_buildcache_step()
{
    if (userfolders())
        path_buildcache();
}

// The standalone branch: a collective named after the application marks
// the program as its player; the start-up ends after queuing its file
// check, without the rest of the normal branch.
void single_checkappforfiles(void *, t_symbol *, long, t_atom *) {}

void kiv_standalone()
{
    if (!single_check())
        return;
    const bool timed = gensym("g_kiv_startuplog")->s_thing != nullptr;
    auto timedcall = [timed](const char *name, void (*fn)()) {
        double start = systimer_gettime();
        if (timed)
            cpost("-> %s(%s)\n", name, "");
        fn();
        if (timed)
            cpost("<- %s(%s): %0.3f\n", name, "", systimer_gettime() - start);
    };
    timedcall("single_open", stub);
    defer_low_typed<single_checkappforfiles>(nullptr, nullptr, 0, nullptr);
    timedcall("eventcontext_end", eventcontext_end);
    kiv_host_skiprest();
}

// The preferred language is a note for whoever reads the start-up's
// timing: an ordinary run has no use for it.
void kiv_language()
{
    if (!g_kiv_startuplog)
        return;
    char *code = nullptr;
    char *name = nullptr;
    if (translation_getpreferredlanguage(&code, &name) != 0)
        return;
    cpost("translation_getpreferredlanguage-> code: %s, name %s\n", code ? code : "", name ? name : "");
    sysmem_freeptr(code);
    sysmem_freeptr(name);
}

void path_setdefault_step()
{
    if (userfolders())
        path_setdefault(path_getapppath(), 0);
}

void kiv_startup_close()
{
    if (g_kiv_startuplog)
        cpost("<- kiv_startup: %0.3f\n", systimer_gettime() - s_startup.kivstartup);
}

// ---- Shut-down ----------------------------------------------------------------------------

void path_saveprefpaths_step()
{
    if (userfolders())
        path_saveprefpaths();
}

void path_deletetempfiles_step()
{
    if (userfolders())
        path_deletetempfiles();
}

void kiv_farewell() { cpost("Kiv is quitting\n"); }

// ---- The tables ---------------------------------------------------------------------------

struct NamedStep {
    long phase;
    long rank;
    const char *name;
    const char *arg;
    long flags;
    void (*fn)();
};

constexpr long S = KIV_HOST_STARTUP;
constexpr long Q = KIV_HOST_SHUTDOWN;
constexpr long UNTIMED = KIV_HOST_STEP_UNTIMED;
constexpr long RELEASE = KIV_HOST_STEP_RELEASE_ONLY;
constexpr long EARLY = KIV_HOST_RANK_KERNEL_AFTER;
constexpr long MAKER = KIV_HOST_RANK_OBJECT_MAKER;
constexpr long MAIN = KIV_HOST_RANK_MAIN;
constexpr long LOADER = KIV_HOST_RANK_LOADER;
constexpr long APP = KIV_HOST_RANK_APP;

const NamedStep kSteps[] = {
    // Early start-up. Before the kernel nothing is timed.
    {S, KIV_HOST_RANK_SERVICES, "register_kivcore_interface", nullptr, 0, register_kivcore_interface},
    {S, KIV_HOST_RANK_SERVICES + 10, "register_plugin_services", nullptr, 0, register_plugin_services},
    {S, KIV_HOST_RANK_SERVICES + 20, "kiv_app_object_seam", nullptr, 0, kiv_app_object_seam},
    {S, KIV_HOST_RANK_SERVICES + 30, "console_install_hooks", nullptr, 0, console_install_hooks},
    {S, KIV_HOST_RANK_ANNOUNCE, "kiv_announce", nullptr, 0, kiv_announce},
    {S, KIV_HOST_RANK_ANNOUNCE + 10, "kiv_triggerhooks", nullptr, 0, kiv_triggerhooks},
    {S, KIV_HOST_RANK_ANNOUNCE + 20, "kiv_setlocale", nullptr, 0, kiv_setlocale},
    {S, KIV_HOST_RANK_ANNOUNCE + 30, "kiv_safemode", nullptr, 0, kiv_safemode},
    // KIV_HOST_RANK_SHELL_SYSINFO: sysinfo_acquire.
    // KIV_HOST_RANK_KERNEL: kiv_core_init, the kernel's own steps.
    {S, EARLY, "eventcontext_begin", nullptr, 0, startupcontext_begin},
    {S, EARLY + 20, "kivapp_preload_start", nullptr, UNTIMED, kivapp_preload_start},
    // KIV_HOST_RANK_HANDOVER: machoglue_init.
    {S, EARLY + 30, "plug_setoptions", nullptr, UNTIMED, plug_options},
    // KIV_HOST_RANK_GRAPHICS_SKETCH: sketch_image_init.
    // KIV_HOST_RANK_UI_REFPAGE: object_refpage_init (ui/).
    {S, EARLY + 60, "xmltree_init", nullptr, 0, xmltree_step},
    {S, KIV_HOST_RANK_UI_PARAM_HUB_WINDOW, "param_hub_window_initclass", nullptr, 0, param_hub_window_step},
    {S, KIV_HOST_RANK_UI_PARAM_BANKS_WINDOW, "param_banks_window_initclass", nullptr, 0, param_banks_window_step},
    {S, KIV_HOST_RANK_UI_PARAMETER_MAP_WINDOW, "parameter_map_window_initclass", nullptr, 0, parameter_map_window_step},
    {S, EARLY + 100, "project_init", nullptr, 0, stub},
    // KIV_HOST_RANK_UI_FILEPREFERENCES: filepreferences_initclass (app/panels/).
    // KIV_HOST_RANK_SHELL_APPNAME: sysinfo_getappname.
    {S, EARLY + 130, "remotekivpathsync_initclass", nullptr, 0, remotekivpathsync_initclass},
    // KIV_HOST_RANK_SHELL_VERSION: get_kivversion.
    {S, EARLY + 150, "translation_init", nullptr, 0, stub},
    // KIV_HOST_RANK_OBJECT_MAKER: m_obj_init, which makes the application
    // object (kiv_app_object_init) right after the object maker.
    {S, MAKER + 20, "preferences_defaults", nullptr, 0, stub},
    {S, MAKER + 30, "global_eventnotifier_init", nullptr, 0, eventnotifier_step},
    // KIV_HOST_RANK_SHELL_PREFERENCES_PRELOAD: preferences_preload.
    {S, MAKER + 50, "path_initprefs", nullptr, 0, path_initprefs_step},
    {S, MAKER + 60, "translation_initpaths", nullptr, 0, stub},
    // KIV_HOST_RANK_SHELL_SIMPLEPREFS: simpleprefs_init.
    // mainloop_init (the headless loop; it stands aside in the program),
    // then KIV_HOST_RANK_PLUGINS: kiv_plugins_init.

    // Main start-up.
    {S, MAIN, "kivremote_prepare", nullptr, UNTIMED, kivremote_step},
    {S, MAIN + 10, "kiv_startup", nullptr, UNTIMED, kiv_startup_open},
    {S, MAIN + 20, "path_copyexamples", nullptr, 0, path_copyexamples_step},
    {S, MAIN + 30, "path_tempfolder", nullptr, 0, path_tempfolder_step},
    // KIV_HOST_RANK_COLLECTIVES: xpcoll_init; KIV_HOST_RANK_GRAPHICS_FONTINFO
    // and _FONTMAP: fontinfo_init, fontmap_init.
    {S, MAIN + 70, "kivpcre_init", nullptr, 0, kivpcre_step},
    // KIV_HOST_RANK_SHELL_INPUTSTATE and _DIALOGPATHS: sched_ui_init,
    // fileutils_init.
    {S, MAIN + 100, "boxcolor_init", nullptr, 0, kivapp_boxcolor_init},
    {S, MAIN + 110, "kivdb_listener_init", nullptr, 0, stub},
    // The kernel's symbols again (jpatcher_kernel_syms_init), then
    // KIV_HOST_RANK_PATCHER: kiv_patcher_init, then the patcher objects and
    // the loader, which the collectives join.
    {S, KIV_HOST_RANK_PATCHER + 30, "kiv_collective_bundles", nullptr, UNTIMED, kiv_collective_bundles},
    // KIV_HOST_RANK_PATCHER + 100: jpatcher_api_init (patcher/).
    {S, KIV_HOST_RANK_UI_FILLDEMO, "filldemo_initclass", nullptr, 0, stub},
    // KIV_HOST_RANK_SHELL_PREFERENCES: preferences_startup.
    {S, KIV_HOST_RANK_PATCHER + 130, "onecopy_init", nullptr, 0, stub},
    // KIV_HOST_RANK_GRAPHICS_BITWRAP: bitwrap_init.
    // KIV_HOST_RANK_OBJECTS: the built-in classes (internals_initclass).
    {S, LOADER, "startup_load", "init", 0, stub},
    {S, LOADER + 10, "startup_load_from_packages", "init", 0, stub},
    // KIV_HOST_RANK_UI_SYSMIDI: sysmidi_ui_initclass (app/panels/).
    {S, LOADER + 110, "sysmidi_createinstance", nullptr, 0, sysmidi_createinstance_step},
    {S, LOADER + 120, "sysmidi_initdrivers", nullptr, 0, sysmidi_initdrivers_step},
    {S, LOADER + 130, "path_buildcache", nullptr, 0, path_buildcache_step},
    {S, LOADER + 140, "packages_startup", nullptr, 0, stub},
    {S, LOADER + 150, "ad_load_orv", nullptr, 0, ad_load_orv_step},
    {S, LOADER + 200, "startup_load", "extensions", 0, stub},
    {S, LOADER + 300, "db_init", nullptr, UNTIMED, stub},
    {S, LOADER + 310, "kivdb_startup", nullptr, 0, stub},
    // KIV_HOST_RANK_UI_INITJUCE: patcherview_initjuce (ui/).
    // KIV_HOST_RANK_SHELL_SYSMENU: sysmenu_init.
    {S, LOADER + 410, "interface_init", nullptr, 0, interface_init},
    {S, LOADER + 500, "startup_load_from_packages", "extensions", 0, stub},
    {S, LOADER + 600, "snippet_init", nullptr, 0, stub},
    // KIV_HOST_RANK_GRAPHICS_DEFAULTS_STARTUP: defaults_startup.
    // LOADER + 620: prototype_init5.
    {S, APP, "single_check", nullptr, UNTIMED, kiv_standalone},
    // KIV_HOST_RANK_UI_CLUE: jclue_startup (ui/), the Clue window while it
    // was open at the last quit.
    {S, APP + 20, "kivdb_new", nullptr, 0, stub},
    {S, APP + 30, "kivupdatechecker_init", nullptr, 0, stub},
    {S, APP + 40, "avauthchecker_init", nullptr, 0, avauthchecker_init},
    {S, APP + 50, "translation_getpreferredlanguage", nullptr, 0, kiv_language},
    {S, APP + 60, "eventcontext_end", nullptr, 0, eventcontext_end},
    {S, APP + 70, "path_setdefault", nullptr, 0, path_setdefault_step},
    // The console window, while it was open at the last quit.
    {S, APP + 75, "kivwindow_mayshow", nullptr, 0, kivwindow_mayshow},
    {S, APP + 80, "kiv_startup_close", nullptr, UNTIMED, kiv_startup_close},

    // Shut-down. The interface definitions go while their classes stand.
    // The steps marked RELEASE only give back memory (and the toolkit's
    // menu model): a program about to end its process passes them over.
    {Q, KIV_HOST_STOP_BROWSER + 100, "interface_shutdown", nullptr, RELEASE, interface_shutdown},
    // KIV_HOST_STOP_OBJECTS: obex_shutdown.
    // KIV_HOST_STOP_UI_REFPAGE: object_refpage_free (ui/).
    {Q, KIV_HOST_STOP_OBJECTS + 20, "project_shutdown", nullptr, 0, stub},
    {Q, KIV_HOST_STOP_OBJECTS + 30, "unibrowser_communicator_shutdown", nullptr, 0, stub},
    // Saves come before anything is released, so a failing save leaves the
    // rest of the shut-down intact.
    // KIV_HOST_STOP_SHELL_PREFERENCES: preferences_shutdown;
    // KIV_HOST_STOP_GRAPHICS_DEFAULTS: defaults_shutdown.
    {Q, KIV_HOST_STOP_UI_SWATCHES, "swatches_shutdown", nullptr, 0, stub},
    {Q, KIV_HOST_STOP_UI_FONTPANEL, "fontpanel_shutdown", nullptr, 0, fontpanel_shutdown},
    // KIV_HOST_STOP_SHELL_DIALOGPATHS: fileutils_saveprefs.
    {Q, KIV_HOST_STOP_SAVE + 50, "path_saveprefpaths", nullptr, 0, path_saveprefpaths_step},
    // KIV_HOST_STOP_SHELL_RECENT: recent_save.
    // KIV_HOST_STOP_SAVE + 70: userhistory_save.
    // KIV_HOST_STOP_SCHEDULER: sched_close.
    // KIV_HOST_STOP_UI_TEMPORARY_WINDOWS: jwind_close_temporaries (ui/).
    {Q, KIV_HOST_STOP_SCHEDULER + 20, "path_deletetempfiles", nullptr, 0, path_deletetempfiles_step},
    // KIV_HOST_STOP_QUIT_TASKS: quittask_exec.
    {Q, KIV_HOST_STOP_THREADS, "systhread_shutdown", nullptr, 0, systhread_shutdown},
    // KIV_HOST_STOP_UI_KIVWINDOW: kivwindow_shutdown (ui/).
    // KIV_HOST_STOP_UI_INITJUCE: patcherview_uninitjuce (ui/).
    {Q, KIV_HOST_STOP_RELEASE + 20, "xpcoll_close", nullptr, 0, stub},
    // KIV_HOST_STOP_RELEASE + 30: bitwrap_quit (graphics/).
    {Q, KIV_HOST_STOP_RELEASE + 40, "fileformat_shutdown", nullptr, RELEASE, fileformat_shutdown},
    {Q, KIV_HOST_STOP_RELEASE + 50, "ad_unload_orv", nullptr, RELEASE, ad_unload_orv},
    // KIV_HOST_STOP_SHELL_SYSMENU: sysmenu_shutdown.
    {Q, KIV_HOST_STOP_FAREWELL, "kiv_farewell", nullptr, 0, kiv_farewell},
};

bool register_steps()
{
    for (const NamedStep &s : kSteps)
        kiv_host_addstep_named(s.phase, s.rank, s.name, s.arg, s.flags, s.fn);
    return true;
}

[[maybe_unused]] const bool s_registered = register_steps();

}  // namespace

extern "C" long kiv_early_startup(bool write)
{
    long mode = KIV_TARGET_PROGRAM | KIV_TARGET_RECORD_OUTLETS | KIV_TARGET_TOOLKIT_LOOP;
    // A run that writes its documents back runs in the full environment:
    // in runtime mode a patcher's "write" saves nothing.
    if (write)
        mode &= ~KIV_TARGET_NO_POSTREDIRECT;
    return kiv_host_start_early(mode);
}

extern "C" long kiv_startup(void)
{
    kiv_host_start_main();
    return 0;
}

extern "C" void kiv_shutdown(void) { kiv_host_stop(); }

extern "C" void kiv_startup_phase2(void) {}
