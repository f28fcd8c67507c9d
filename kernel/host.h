// The host start-up: how every host of Kiv (the program, the test programs,
// fuzz targets, benchmarks) starts, serves and stops it, and how each part
// adds its own start-up and shut-down steps to the one ranked table that
// orders them.
//
// A host calls kiv_host_start once with its mode bits, kiv_host_serve to run
// the main loop, and kiv_host_stop at the end, all on the main thread. The
// steps run in ascending rank: start-up steps by their start-up rank,
// shut-down steps by their shut-down rank (the shut-down order is its own,
// not the start-up order reversed). The kernel's start (kiv_core_init) holds
// the kernel band of start-up ranks; a later part may add a step inside that
// band only at a rank reserved for it here (KIV_HOST_RANK_SYSMIDI). Every
// other part has a band of its own, and a step that must run among another
// part's steps takes a rank reserved for it here by name
// (KIV_HOST_RANK_GRAPHICS_COLOURS, KIV_HOST_RANK_UI_FILEPREFERENCES, ...).
//
// A part adds its steps from static registrations (KIV_HOST_STARTUP_STEP,
// KIV_HOST_SHUTDOWN_STEP) in one of its source files; the build links every
// part whole, so a registration that nothing names is still linked. Each
// rank holds one step: a part takes ranks inside its band, in steps of 10,
// leaving room between them.
//
// The start-up table is two sequences: the early start-up (ranks below
// KIV_HOST_RANK_MAIN: the kernel, the application object and the
// preferences) and the main start-up (the rest). A host starts both with
// kiv_host_start; the program runs the early one before the toolkit's
// desktop exists and the main one when the toolkit initialises.
//
// While the start-up log switch is on ("--log"), every start-up step after
// the symbol table exists is timed in the system log with "-> %s(%s)\n"
// before it and "<- %s(%s): %0.3f\n" (milliseconds) after it, the step's
// name and argument text (empty unless the step was added with one) in the
// brackets; a step added untimed is not.
#ifndef KIV_KERNEL_HOST_H
#define KIV_KERNEL_HOST_H

#include "kiv/types.h"

// Mode bits of g_kiv_target_flags: the program's run mode, in force before
// any start-up step runs.
enum : long {
    KIV_TARGET_RECORD_OUTLETS = 0x1,   // full environment: outlet recording, debugger stop loop
    KIV_TARGET_APP_FOLDERS = 0x2,      // the application's own folders join the search lists
    KIV_TARGET_NO_POSTREDIRECT = 0x4,  // runtime: no capture of plug-in error output
    KIV_TARGET_VELLWIND = 0x8,         // "vellwind" windows in the patcher walk
    KIV_TARGET_NO_TIMERTHREAD = 0x10,  // kernel start-up starts no timer thread
    KIV_TARGET_UNIT_TEST = 0x20,       // a unit-test run: no MIDI driver is loaded
    // The toolkit's message loop serves the main thread (the program): the
    // headless main loop stands aside.
    KIV_TARGET_TOOLKIT_LOOP = 0x40,
    // What the program's early start-up sets.
    KIV_TARGET_PROGRAM = KIV_TARGET_APP_FOLDERS | KIV_TARGET_NO_POSTREDIRECT
};

// Step flags (kiv_host_addstep_named).
enum : long {
    // The step is never timed: it posts its own lines, or none.
    KIV_HOST_STEP_UNTIMED = 0x1,
    // A shut-down step that only gives back what the system takes back
    // whole when the process ends (memory, tables, toolkit objects): a stop
    // before the process ends (kiv_host_will_exit) passes it over. A step
    // with any effect outside the process (a file, a device, a message, a
    // notification someone may hear) never has it.
    KIV_HOST_STEP_RELEASE_ONLY = 0x2
};

// Phases of the step table.
enum : long {
    KIV_HOST_STARTUP = 0,
    KIV_HOST_SHUTDOWN = 1
};

// Start-up ranks, in the order they run. A band runs from its rank up to the
// next band's.
enum : long {
    // Service interfaces into the application and console output: first, so
    // that nothing is posted or asked of the application before they stand.
    // Steps before the kernel band run before the kernel exists: they may
    // only store pointers and post.
    KIV_HOST_RANK_SERVICES = 1000,
    // "Kiv is starting" (the application).
    KIV_HOST_RANK_ANNOUNCE = 1500,
    // kiv_core_init: threads and the symbol table, then the kernel's 23 steps
    // at 2000 + 10 * n, from "path_getappfileref" (2000) to
    // "jpatcher_kernel_syms_init" (2220).
    KIV_HOST_RANK_KERNEL = 2000,
    // MIDI's class, between the transports and the MIDI files: the built-in
    // objects' part adds "sysmidi_initclass" here.
    KIV_HOST_RANK_SYSMIDI = 2160,
    KIV_HOST_RANK_KERNEL_END = 3000,
    // After the kernel's start: the start-up event context opens (3000),
    // the application's early classes follow, then the object maker
    // ("m_obj_init", 3500) with the application object, the preferences,
    // and the main-thread handlers of the headless main loop
    // ("mainloop_init", 3900).
    KIV_HOST_RANK_KERNEL_AFTER = 3000,
    // The API hand-over to the older plug-in framework ("machoglue_init"):
    // a rank the plug-in part holds among the application's early steps,
    // after the patcher layer's early step and before the plug options.
    KIV_HOST_RANK_HANDOVER = KIV_HOST_RANK_KERNEL_AFTER + 25,
    // The toolkit part's audio device classes, which the signal engine
    // finds by name.
    KIV_HOST_RANK_AUDIO_DEVICES = 3200,
    KIV_HOST_RANK_OBJECT_MAKER = 3500,
    // Class lookup, the class-name table, the API hand-over.
    KIV_HOST_RANK_PLUGINS = 4000,
    // The main start-up begins here: folders, fonts, the scheduler's
    // user-interface glue, then the patcher layer.
    KIV_HOST_RANK_MAIN = 4500,
    // The collectives ("xpcoll_init"): a rank the patcher layer holds
    // among the application's main steps, right after the temporary
    // folder.
    KIV_HOST_RANK_COLLECTIVES = KIV_HOST_RANK_MAIN + 40,
    // The patcher layer.
    KIV_HOST_RANK_PATCHER = 5000,
    // The built-in classes.
    KIV_HOST_RANK_OBJECTS = 6000,
    // The toolkit part's classes and services (its audio devices come
    // early, at KIV_HOST_RANK_AUDIO_DEVICES).
    KIV_HOST_RANK_TOOLKIT = 6500,
    // The drawing part: its contexts, fonts, colours and styles once the
    // toolkit stands (its steps that must come earlier take the reserved
    // ranks below).
    KIV_HOST_RANK_GRAPHICS = 6700,
    // The plug-in loader: start-up folders and bundles.
    KIV_HOST_RANK_LOADER = 7000,
    // The parts of the user interface, each after the ones it stands on
    // and before the end of the start-up (their steps that must come
    // earlier take the reserved ranks below): the shell's services, the
    // views and windows, the file browser and projects, the embedded
    // browser.
    KIV_HOST_RANK_SHELL = 7700,
    KIV_HOST_RANK_UI = 7750,
    KIV_HOST_RANK_BROWSER = 7850,
    KIV_HOST_RANK_WEB = 7900,
    // The end of the main start-up: the standalone test, the file database,
    // the language, the start-up event context closes and the default
    // folder is set.
    KIV_HOST_RANK_APP = 8000
};

// Start-up ranks reserved for a part's step inside another part's band:
// where the start-up needs it before (or among) the steps of the parts
// below, named here so that each part registers it beside its code.
enum : long {
    // Each part's own service objects and its pieces of the core interface
    // (kernel/services/kivcore.h), right after the application's: before
    // the kernel starts, since its class registrations already ask them.
    // They only store pointers.
    KIV_HOST_RANK_PLUGINS_SERVICES = KIV_HOST_RANK_SERVICES + 1,
    KIV_HOST_RANK_PATCHER_SERVICES = KIV_HOST_RANK_SERVICES + 2,
    KIV_HOST_RANK_GRAPHICS_SERVICES = KIV_HOST_RANK_SERVICES + 3,
    KIV_HOST_RANK_SHELL_SERVICES = KIV_HOST_RANK_SERVICES + 4,
    KIV_HOST_RANK_UI_SERVICES = KIV_HOST_RANK_SERVICES + 5,
    KIV_HOST_RANK_UI_CONSOLE_SERVICES = KIV_HOST_RANK_SERVICES + 6,
    // Graphics: the pixel images' class among the application's early
    // classes; the font tables beside the folders of the main start-up;
    // the bit-image service after the patcher's interface; colours, the
    // colour listener, styles and the patcher's style (one rank apart, in
    // that order) among the patcher's classes; the script drawing class
    // and the colour defaults' hooks at the patcher band's end; the
    // defaults read once the loader has run.
    KIV_HOST_RANK_GRAPHICS_SKETCH = KIV_HOST_RANK_KERNEL_AFTER + 40,
    KIV_HOST_RANK_GRAPHICS_FONTINFO = KIV_HOST_RANK_MAIN + 50,
    KIV_HOST_RANK_GRAPHICS_FONTMAP = KIV_HOST_RANK_MAIN + 60,
    KIV_HOST_RANK_GRAPHICS_BITWRAP = KIV_HOST_RANK_PATCHER + 140,
    KIV_HOST_RANK_GRAPHICS_COLOURS = KIV_HOST_RANK_PATCHER + 173,
    KIV_HOST_RANK_GRAPHICS_MGRAPHICS = KIV_HOST_RANK_PATCHER + 420,
    KIV_HOST_RANK_GRAPHICS_DEFAULTS = KIV_HOST_RANK_PATCHER + 480,
    KIV_HOST_RANK_GRAPHICS_DEFAULTS_STARTUP = KIV_HOST_RANK_LOADER + 610,
    // The shell: the program's identity before the kernel (its name for
    // the system log) and among the application's early classes (the name
    // and version they read); the preferences read beside the object maker
    // and started once the patcher's interface stands; the keyboard state
    // and the dialogs' folders beside the folders of the main start-up; the
    // mapping keys before the patcher; the MIDI port menus among the
    // built-in classes; the system menus after the loader.
    KIV_HOST_RANK_SHELL_SYSINFO = KIV_HOST_RANK_ANNOUNCE + 40,
    KIV_HOST_RANK_SHELL_APPNAME = KIV_HOST_RANK_KERNEL_AFTER + 120,
    KIV_HOST_RANK_SHELL_VERSION = KIV_HOST_RANK_KERNEL_AFTER + 140,
    KIV_HOST_RANK_SHELL_PREFERENCES_PRELOAD = KIV_HOST_RANK_OBJECT_MAKER + 40,
    KIV_HOST_RANK_SHELL_SIMPLEPREFS = KIV_HOST_RANK_OBJECT_MAKER + 70,
    KIV_HOST_RANK_SHELL_INPUTSTATE = KIV_HOST_RANK_MAIN + 80,
    KIV_HOST_RANK_SHELL_DIALOGPATHS = KIV_HOST_RANK_MAIN + 90,
    KIV_HOST_RANK_SHELL_MAPPINGKEYS = KIV_HOST_RANK_MAIN + 410,
    KIV_HOST_RANK_SHELL_PREFERENCES = KIV_HOST_RANK_PATCHER + 120,
    KIV_HOST_RANK_SHELL_MIDIPORTMENUS = KIV_HOST_RANK_OBJECTS + 137,
    KIV_HOST_RANK_SHELL_SYSMENU = KIV_HOST_RANK_LOADER + 400,
    // The views and windows: each window class registers from its own
    // file at its rank among the application's early classes (reference
    // pages, the parameter windows, the file preferences), the patcher's
    // (the fill demo) or after the loader (MIDI set-up), and the Clue
    // window shows at the end, so the start-up keeps its order as they
    // land.
    KIV_HOST_RANK_UI_REFPAGE = KIV_HOST_RANK_KERNEL_AFTER + 50,
    // The console's models may be made once the kernel stands: posts made
    // before are held and become the global model's first rows.
    KIV_HOST_RANK_UI_CONSOLE = KIV_HOST_RANK_KERNEL_AFTER + 5,
    KIV_HOST_RANK_UI_PARAM_HUB_WINDOW = KIV_HOST_RANK_KERNEL_AFTER + 70,
    KIV_HOST_RANK_UI_PARAM_BANKS_WINDOW = KIV_HOST_RANK_KERNEL_AFTER + 80,
    KIV_HOST_RANK_UI_PARAMETER_MAP_WINDOW = KIV_HOST_RANK_KERNEL_AFTER + 90,
    KIV_HOST_RANK_UI_FILEPREFERENCES = KIV_HOST_RANK_KERNEL_AFTER + 110,
    KIV_HOST_RANK_UI_FILLDEMO = KIV_HOST_RANK_PATCHER + 110,
    KIV_HOST_RANK_UI_SYSMIDI = KIV_HOST_RANK_LOADER + 100,
    // The views' toolkit set-up, before the interface definitions.
    KIV_HOST_RANK_UI_INITJUCE = KIV_HOST_RANK_LOADER + 390,
    KIV_HOST_RANK_UI_CLUE = KIV_HOST_RANK_APP + 10
};

// Shut-down ranks, in the order they run.
enum : long {
    // The embedded browser goes before everything else.
    KIV_HOST_STOP_BROWSER = 500,
    // The object system: background work ends ("obex_shutdown", 1000).
    KIV_HOST_STOP_OBJECTS = 1000,
    // Reference pages, projects, the browser link.
    KIV_HOST_STOP_DOCUMENTS = 2000,
    // Preferences, defaults, swatches, dialog and search paths, history saved.
    KIV_HOST_STOP_SAVE = 3000,
    // The scheduler closes ("sched_close", 4000).
    KIV_HOST_STOP_SCHEDULER = 4000,
    // Temporary windows and files go, quit tasks run ("quittask_exec", 5000).
    KIV_HOST_STOP_QUIT_TASKS = 5000,
    // Threads stop.
    KIV_HOST_STOP_THREADS = 6000,
    // The console, toolkit, collectives and the audio framework are released.
    KIV_HOST_STOP_RELEASE = 7000,
    // The older plug-in framework is released ("machoglue_close"), last
    // before the farewell.
    KIV_HOST_STOP_HANDOVER = 7900,
    // "Kiv is quitting" (the application).
    KIV_HOST_STOP_FAREWELL = 8000
};

// Shut-down ranks reserved for a part's step among the others.
enum : long {
    // Graphics: the colour defaults saved with the preferences; the
    // drawing contexts' toolkit objects let go once the threads stopped.
    KIV_HOST_STOP_GRAPHICS_DEFAULTS = KIV_HOST_STOP_SAVE + 10,
    KIV_HOST_STOP_GRAPHICS_JGRAPHICS = KIV_HOST_STOP_THREADS + 771,
    // The shell: the preferences saved first among the saves, then the
    // dialogs' folders and the recent files; the menu model released after
    // the other releases of the program.
    KIV_HOST_STOP_SHELL_PREFERENCES = KIV_HOST_STOP_SAVE,
    KIV_HOST_STOP_SHELL_DIALOGPATHS = KIV_HOST_STOP_SAVE + 40,
    KIV_HOST_STOP_SHELL_RECENT = KIV_HOST_STOP_SAVE + 60,
    KIV_HOST_STOP_SHELL_SYSMENU = KIV_HOST_STOP_RELEASE + 60,
    // The views and windows: the reference pages go with the objects; the
    // swatches and the font panel save with the preferences; the
    // temporary windows close once the scheduler closed; the console
    // window is released first among the releases.
    KIV_HOST_STOP_UI_REFPAGE = KIV_HOST_STOP_OBJECTS + 10,
    // The Watchpoints window, which no document owns, goes with the documents.
    KIV_HOST_STOP_UI_TAPWINDOW = KIV_HOST_STOP_DOCUMENTS + 10,
    KIV_HOST_STOP_UI_SWATCHES = KIV_HOST_STOP_SAVE + 20,
    KIV_HOST_STOP_UI_FONTPANEL = KIV_HOST_STOP_SAVE + 30,
    KIV_HOST_STOP_UI_TEMPORARY_WINDOWS = KIV_HOST_STOP_SCHEDULER + 10,
    KIV_HOST_STOP_UI_KIVWINDOW = KIV_HOST_STOP_RELEASE,
    KIV_HOST_STOP_UI_INITJUCE = KIV_HOST_STOP_RELEASE + 10
};

KIV_BEGIN_C

// The run-mode word (KIV_TARGET_* bits); declared here too so that the
// parts above the kernel can read the mode. Main thread writes it.
KIV_EXPORT extern long g_kiv_target_flags;
// The start-up log switch ("--log") and the application's "dbug" switch
// (extra diagnostics), declared here too for the same reason.
KIV_EXPORT extern long g_kiv_startuplog;
KIV_EXPORT extern short g_kiv_debug;

// Adds a step to the start-up (KIV_HOST_STARTUP) or shut-down
// (KIV_HOST_SHUTDOWN) table at the rank; name is kept (a string literal) and
// shows in the timing lines. 0 when added; -1 when the phase is unknown,
// name or fn is null, the rank is taken in that phase (the host then
// refuses to start), a start-up rank lies in the kernel band other than at
// a reserved rank, or the phase has begun. Static initialisation or the
// main thread, before the phase runs.
KIV_EXPORT long kiv_host_addstep(long phase, long rank, const char *name, void (*fn)(void)) KIV_NOEXCEPT;
// The same with the argument text of the timing lines (null: empty; kept, a
// string literal) and KIV_HOST_STEP_* flags.
KIV_EXPORT long kiv_host_addstep_named(long phase, long rank, const char *name, const char *arg, long flags,
                                       void (*fn)(void)) KIV_NOEXCEPT;
// Reads the program's command line before the start: "--log" switches the
// start-up log on. Main thread.
KIV_EXPORT void kiv_host_args(int argc, char **argv) KIV_NOEXCEPT;
// Starts Kiv once: ORs flags into g_kiv_target_flags, then runs every
// start-up step in rank order, the kernel's included. 0; a second call
// does nothing and gives 0. -1, with nothing started, when a registration
// was refused: the system log then says "kiv_host_start: step %s refused
// (rank %ld)". Main thread.
KIV_EXPORT long kiv_host_start(long flags) KIV_NOEXCEPT;
// The two start-up sequences one by one (kiv_host_start runs both): the
// early one takes the flags and answers as kiv_host_start does; the main one
// runs the rest once the early one has run (0), -1 before it; a second call
// of either does nothing and gives 0. Main thread.
KIV_EXPORT long kiv_host_start_early(long flags) KIV_NOEXCEPT;
KIV_EXPORT long kiv_host_start_main(void) KIV_NOEXCEPT;
// Called by a step: the steps after it in its sequence are not run (the
// program's standalone branch ends its start-up this way). Main thread.
KIV_EXPORT void kiv_host_skiprest(void) KIV_NOEXCEPT;
// Runs the main loop on the calling (main) thread. ms > 0: for ms
// milliseconds, or until mainloop_stop; ms == 0: until mainloop_stop; ms <
// 0: until idle (no clock pending, the main-thread and redraw queues empty
// and no handler due), polling the scheduler itself when no timer thread
// runs, or until mainloop_stop. 1 when the time ran out or Kiv went idle, 0
// when stopped, -1 before kiv_host_start. Main thread.
KIV_EXPORT long kiv_host_serve(double ms) KIV_NOEXCEPT;
// Stops Kiv once: runs every shut-down step in rank order. Does nothing
// before kiv_host_start or when called again. Main thread.
KIV_EXPORT void kiv_host_stop(void) KIV_NOEXCEPT;

KIV_END_C

#ifdef __cplusplus
// Start-up work beside the steps: a step hands work that needs nothing of
// Kiv (loading a library for a later step, filling an outside library's
// tables) to a helper thread of its own and goes on; the work may call only
// thread-safe outside code, never Kiv (but for the listing ahead below,
// which touches nothing of Kiv's but its own record). A later step that
// needs the result simply does the same work again, which then finds it
// done (the loader, for one, serialises and shares loads). When no thread
// can be had the work runs at once. Main thread.
void kiv_host_beside(void (*work)(void *), void *arg) noexcept;
// Waits until all work handed over so far is done; the host's stop waits
// before its first shut-down step, and a process that ends without the
// stop waits at its exit. Main thread.
void kiv_host_beside_wait(void) noexcept;
// The program's process ends once the stop that follows has run: the
// stop then passes over the steps added with KIV_HOST_STEP_RELEASE_ONLY,
// and the helper threads (the timer thread, the folder watcher's reader)
// are told to end now, so that they end beside the rest of the quit
// instead of each in turn at its end (waking a sleeping thread may take
// milliseconds); the stop still waits for each thread where it waited for
// it before. Everything with an effect outside the process still runs.
// Tests and embedders, which go on or check their memory afterwards, never
// call it. Main thread, once the quit is decided, before kiv_host_stop.
void kiv_host_will_exit() noexcept;
// Work beside the steps may list the folders of the search list for the
// global path cache's first build (path_buildcache): prepare notes them as
// they stand now (main thread; false when there are none), run lists them
// (the helper's work: the disk only). The build takes each listing from
// there, waiting only for a folder being read, and reads the others itself.
bool pathcache_readahead_prepare(void) noexcept;
void pathcache_readahead_run(void) noexcept;

// Static registration of a part's step: the function's name names the step.
#define KIV_HOST_STEP_JOIN2(a, b) a##b
#define KIV_HOST_STEP_JOIN(a, b) KIV_HOST_STEP_JOIN2(a, b)
#define KIV_HOST_STARTUP_STEP(rank, fn)                                                  \
    [[maybe_unused]] static const long KIV_HOST_STEP_JOIN(kiv_host_startup_, __LINE__) = \
        kiv_host_addstep(KIV_HOST_STARTUP, (rank), #fn, (fn))
#define KIV_HOST_SHUTDOWN_STEP(rank, fn)                                                  \
    [[maybe_unused]] static const long KIV_HOST_STEP_JOIN(kiv_host_shutdown_, __LINE__) = \
        kiv_host_addstep(KIV_HOST_SHUTDOWN, (rank), #fn, (fn))
#endif

#endif
