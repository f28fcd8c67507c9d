// The code that two later start-up steps load from disk, the signal
// framework (ad_load_orv) and the MIDI drivers (sysmidi_initdrivers), is
// loaded beside the steps in between, on a helper thread: mapping and
// binding a library takes the loader a millisecond or more, and the steps
// in between need none of it. The steps themselves then load the same
// files as before, and the loader hands them what is already there; every
// message, error and class comes from those steps, in their place, as
// without the preload. A file that is missing or does not load here is
// simply left to them. (Making the start-up's memory ready here as well
// cost more than it saved: the page faults and the address-space changes
// it brought slowed the loads the main thread then waits for.) Instead the
// main thread makes the next part of its start-up memory present just
// before the helper starts: making pages present holds the process's map
// lock shared, mapping a library holds it alone, and while the helper
// mapped its libraries the two threads took turns waiting for each other
// several times a start. Besides it
// reads the settings files, lists the search list's folders for the path
// cache (path_buildcache: the listing is the disk's alone, and the build
// takes it from the helper), and reads and parses the interface file and
// reads its commands and menus out of it, which their first use takes when
// it is still the same file (app/fileprefetch.h) - with a display, whose
// menu bar asks for them at start.
//
// Only code that the loader's security checks would let in without a word
// is loaded here: a library's constructors run when it is mapped, before
// any entry point, so a bundle the checks refuse (writable by others, a
// link out of it, the download mark) would otherwise run its code at every
// start before its step refused it. The checks are plain calls into the
// system and the bundle's property-list cache, which is locked, so they
// are as safe on this thread as on the main one; a bundle they do not pass
// quietly is left to its step, which checks, asks or refuses as without
// the preload.
//
// The work goes in the order the steps need it: the settings, the drivers
// (sysmidi_initdrivers comes first of the later steps), the framework, the
// folders, the interface file. A step that loads code while the helper
// loads a library waits for the loader's lock until that library is in, so
// the libraries go as early as they can. (A second helper for the files
// gained nothing: it often started late, and the loads are over before
// their steps come.)
#include "app/preload.h"
#include "app/preload_internal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/audioload.h"
#include "app/appshell.h"
#include "graphics/display/display.h"
#include "shell/files/fileprefetch.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/files/bundle.h"
#include "kernel/host.h"
#include "kiv/path.h"
#include "objects/midi/sysmidi.h"
#include "plugins/bundleload.h"

namespace {

struct PreloadFiles {
    std::string framework;  // the framework's bundle folder, or empty
    std::string drivers;    // the MIDI drivers' folder, or empty
    bool folders = false;   // the search list's folders are to be listed
};

void *load_bundle(const std::string &folder, int scope)
{
    bundle_info bundle;
    if (!kivapp_preload_maytake(folder.c_str()) || !bundle_open(folder.c_str(), bundle))
        return nullptr;
    void *code = dlopen(bundle.executable.c_str(), RTLD_NOW | scope);
    if (!code)
        dlerror();  // read, so that this thread's next look starts clean
    return code;
}

// Whether the kernel's sequencer device, or the node that loads its module
// on first open, exists: the system MIDI driver opens nothing else.
bool sequencer_device_present()
{
    return access("/dev/snd/seq", F_OK) == 0 || access("/dev/aloadSEQ", F_OK) == 0;
}

}  // namespace

bool kivapp_preload_maytake(const char *folder)
{
    // The quiet form of the checks: no prompt, no message, no removal.
    return folder && external_bundleload_isvalid(folder, nullptr);
}

// Only the loader, nothing of Kiv. The handles are kept for the run, so
// that what was loaded stays until the steps load it themselves.
void kivapp_preload_libraries(const std::string &driverfolder, const std::string &framework)
{
    std::error_code failed;
    std::vector<std::string> drivers;
    if (!driverfolder.empty())
        for (const auto &entry : std::filesystem::directory_iterator(driverfolder, failed))
            if (entry.path().extension() == ".kvo")
                drivers.push_back(entry.path().string());
    for (const std::string &folder : drivers)
        load_bundle(folder, RTLD_LOCAL);
    // The driver on the system's sequencer loads the sound system's library
    // and reads its configuration when it first opens the sequencer; the
    // read is the library's own, thread-safe, and kept for the process.
    // Without the sequencer's device the driver loads neither.
    if (!drivers.empty() && sequencer_device_present())
        if (void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL))
            if (auto *configure = reinterpret_cast<int (*)()>(dlsym(alsa, "snd_config_update")))
                configure();
    if (!framework.empty())
        load_bundle(framework, RTLD_GLOBAL);
}

namespace {

// The folders and the interface file, in the order their steps come.
void preload_files(PreloadFiles &files)
{
    if (files.folders)
        pathcache_readahead_run();
    file_prefetch_run(PREFETCH_INTERFACE);
}

// The work in the order the steps need it: the settings first, then the
// drivers, the framework, the folders and the interface file.
void preload_run(void *arg)
{
    std::unique_ptr<PreloadFiles> files(static_cast<PreloadFiles *>(arg));
    try {
        file_prefetch_run(PREFETCH_PREFERENCES);
        file_prefetch_run(PREFETCH_SIMPLEPREFS);
        kivapp_preload_libraries(files->drivers, files->framework);
        preload_files(*files);
    } catch (...) {
        // A folder that cannot be listed, or no memory: the steps load alone.
    }
}

}  // namespace

void kivapp_preload_start(void)
{
    if (!kivapp_isprogram() || (g_kiv_target_flags & KIV_TARGET_UNIT_TEST))
        return;
    auto *files = new (std::nothrow) PreloadFiles;
    if (!files)
        return;
    try {
        char native[KIV_PATH_CHARS] = {};
        if (ad_getbundlefolder(native, sizeof native) == 0)
            files->framework = native;
        if (sysmidi_driverfolder(native))
            files->drivers = native;
        if (kivapp_userfolders())
            files->folders = pathcache_readahead_prepare();
        if (kivapp_userfolders())
            preferences_prefetch_prepare();
        // The interface file is read when its menus are first needed: at
        // start only with a display.
        short interfaces = 0;
        if (kivapp_displaynamed() && path_sysnameinpath("interfaces", &interfaces) == 0 && interfaces) {
            // The commands and menus are read out of the file beside it.
            file_prefetch_setmaker(PREFETCH_INTERFACE, jmenu_interface_digestfile, jmenu_interface_digestrelease);
            file_prefetch_prepare(PREFETCH_INTERFACE, "kivinterface.json", interfaces);
        }
    } catch (const std::bad_alloc &) {
        delete files;
        return;
    }
    // What the steps up to the driver step use, and no more: a start with no
    // document hands out more than this after the helper starts.
    sysmem_arena_prepare(size_t{12} * 64 * 1024);
    kiv_host_beside(preload_run, files);
}
