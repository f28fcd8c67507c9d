// Plug-in bundles: loading the bundle that defines a class, the checks it
// must pass first (its architecture; the security checks on who may have
// changed it), the failures remembered for one burst of loading, and the
// version check of the plug-ins that ship with the program.
//
// A bundle is a folder "Foo.kvo" laid out as kernel/files/bundle.h says;
// its executable is loaded with dlopen (RTLD_NOW | RTLD_LOCAL) and binds
// the program's exported functions. Its entry point, "ext_main" or else
// "main", defined in the executable itself, runs once inside an install
// record, with "#I" bound to the name of the class asked for. A loaded
// bundle stays loaded for the run.
//
// Main thread: loads come from box creation, the start-up folders and
// dropped files; nothing here is locked.
#ifndef KIV_PLUGINS_BUNDLELOAD_H
#define KIV_PLUGINS_BUNDLELOAD_H

#include "kiv/hashtab.h"
#include "kiv/kiv_export.h"
#include "kiv/symbol.h"

KIV_BEGIN_C

// Loads the plug-in in the file (in the folder of the path id) for the
// class name: first offered to the collectives (0 there means loaded from
// a collective); then a package whose suffix is exactly ".kvo" is loaded
// with external_bundleload. 0 when loaded, -1 when refused or not a
// plug-in (nothing posted for a file that is no plug-in), or the path
// layer's error code.
short external_load(const char *name, short path, t_symbol *classname);

// Loads the bundle; memory must be null ("can't load extern %s from
// memory", error, -1). In order: a bundle that failed in the current burst
// gives -1 silently; the architecture ("%s: could not load due to incorrect
// architecture", error, once per top patcher); the security checks unless
// the target flags have 0x4 set and 0x8 clear ("%s: cannot be loaded due to
// system security policy", error, and one obtrusive error per burst); the
// bundle ("%s: unable to create object bundle"); the executable ("%s:
// unable to load object bundle executable", then the loader's message and
// the captured standard error as " %s" lines); the entry point ("%s:
// unable to load extern, object has no function named 'ext_main' or
// 'main'"). Every refusal but the architecture's is remembered for the
// burst. 0 when the entry point ran, then the factory version check.
short external_bundleload(void *memory, const char *name, const char *classname, short path);

// Remembers the file's full path name as failed until the main thread next
// runs its low-priority queue (which empties the table); nothing when the
// name cannot be formed.
void external_loadfailset(short path, const char *name);
// Empties the table (the queued call).
void external_loadfailclear(t_hashtab *table);

// Compares the version of a factory plug-in ("vtlfactoryexternal" "yes")
// with the program's 8.2.2: 0 when there is nothing to compare (path id 0,
// not a factory plug-in, no readable version) or the versions are equal,
// -1 when the bundle's is older, 1 when newer. With report set a mismatch
// posts "You are using %s version of '%s' (%d.%d.%d) than was shipped with
// Kiv %d.%d.%d." and "Please verify your installation and your search
// paths." (bug).
short classfilename_verify_version(const char *name, short path, const char *classname, long report);

// The checks of a bundle folder (native path) before its code is loaded.
// True when its executable holds x86-64 code.
bool external_bundleload_contains_valid_architecture(const char *bundle);
// True when the bundle may be loaded: its folder, the folders on the way to
// its executable, its property list and its executable are each owned by
// the user running Kiv or by root and writable by neither group nor others,
// and nothing in it carries the download mark "user.xdg.origin.url". The
// quarantine byte (may be null) is 1 only when the mark alone refuses it.
bool external_bundleload_isvalid(const char *bundle, char *quarantine);

KIV_END_C

// The application shell's part in loading. Until the application registers
// its own: every folder is checked, checked bundles are not noted, no
// obtrusive error is shown and the prompt answers 0 (refuse), as without
// windows.
struct external_bundleload_shell {
    // True when the security checks apply to bundles in the folder.
    long (*checkvalid)(short path);
    // Told of every bundle that passed the checks.
    void (*markaschecked)(short path, const char *name);
    // Shows "Could not load external(s) due to system security policy." in
    // the frontmost patcher or the console window; run from the main
    // thread's queue.
    void (*obtrusiveerror)(void);
    // The modal prompt with a check box preset from *toggle: 1 for OK (the
    // box's state stored in *toggle), 0 otherwise and when dialogs cannot
    // be shown.
    long (*showtext_withtoggle)(const char *title, const char *text, const char *togglelabel, char *toggle);
};
// Installs the shell (a null member keeps its default); null restores all
// defaults. Main thread; at start-up, and in tests.
void external_bundleload_setshell(const external_bundleload_shell *shell);

// Test-only: forgets the failures, the capture, the reported security
// state (last toggle, released top patchers, the queue element) and the
// operating-system answers, as at the start of a run.
void external_bundleload_test_reset();

#endif
