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
// it brought slowed the loads the main thread then waits for.) The drivers
// go first: their step comes before the framework's.
//
// The files go on a second helper, so that they are not held up behind the
// loads (the loader takes one library at a time, however many threads ask,
// and the libraries keep it busy until about when their steps come): the
// settings files, the listing of the search list's folders for the path
// cache (path_buildcache: the listing is the disk's alone, and the build
// takes it from the helper), and the interface file, read and parsed, which
// interface_init takes when it is still the same file (app/fileprefetch.h).
// A step that loads code while the helper loads a library waits for the
// loader's lock until that library is in.
#include "app/preload.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/audioload.h"
#include "app/appshell.h"
#include "app/fileprefetch.h"
#include "app/preferences_internal.h"
#include "kernel/files/bundle.h"
#include "kernel/host.h"
#include "kiv/path.h"
#include "objects/midi/sysmidi.h"

namespace {

struct PreloadFiles {
    std::string framework;  // the framework's bundle folder, or empty
    std::string drivers;    // the MIDI drivers' folder, or empty
    bool folders = false;   // the search list's folders are to be listed
};

void *load_bundle(const std::string &folder, int scope)
{
    bundle_info bundle;
    if (!bundle_open(folder.c_str(), bundle))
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

// On the helper thread: only the loader, nothing of Kiv. The handles are
// kept for the run, so that what was loaded stays until the steps load it
// themselves.
void preload_libraries(PreloadFiles &files)
{
    std::error_code failed;
    std::vector<std::string> drivers;
    if (!files.drivers.empty())
        for (const auto &entry : std::filesystem::directory_iterator(files.drivers, failed))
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
    if (!files.framework.empty())
        load_bundle(files.framework, RTLD_GLOBAL);
}

// On the second helper: the files, in the order their steps come.
void preload_files(PreloadFiles &files)
{
    file_prefetch_run(PREFETCH_PREFERENCES);
    file_prefetch_run(PREFETCH_SIMPLEPREFS);
    if (files.folders)
        pathcache_readahead_run();
    file_prefetch_run(PREFETCH_INTERFACE);
}

// Each helper holds the record until it is done; the last one frees it.
struct PreloadShare {
    PreloadFiles files;
    std::atomic<int> holders{2};
};

void preload_release(PreloadShare *share)
{
    if (share->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete share;
}

template <void (*Work)(PreloadFiles &)>
void preload_run(void *arg)
{
    auto *share = static_cast<PreloadShare *>(arg);
    try {
        Work(share->files);
    } catch (...) {
        // A folder that cannot be listed, or no memory: the steps load alone.
    }
    preload_release(share);
}

}  // namespace

void kivapp_preload_start(void)
{
    if (!kivapp_isprogram() || (g_kiv_target_flags & KIV_TARGET_UNIT_TEST))
        return;
    auto *share = new (std::nothrow) PreloadShare;
    if (!share)
        return;
    PreloadFiles &files = share->files;
    try {
        char native[KIV_PATH_CHARS] = {};
        if (ad_getbundlefolder(native, sizeof native) == 0)
            files.framework = native;
        if (sysmidi_driverfolder(native))
            files.drivers = native;
        if (kivapp_userfolders())
            files.folders = pathcache_readahead_prepare();
        if (kivapp_userfolders())
            preferences_prefetch_prepare();
        short interfaces = 0;
        if (path_sysnameinpath("interfaces", &interfaces) == 0 && interfaces)
            file_prefetch_prepare(PREFETCH_INTERFACE, "kivinterface.json", interfaces);
    } catch (const std::bad_alloc &) {
        delete share;
        return;
    }
    kiv_host_beside(preload_run<preload_files>, share);
    kiv_host_beside(preload_run<preload_libraries>, share);
}
