// The signal framework: found beside the program and loaded with its names
// in the global scope, where the signal plug-ins find them when they load.
#include "app/audioload.h"

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <string>

#include "kernel/files/bundle.h"
#include "kiv/path.h"
#include "kiv/post.h"

namespace {

constexpr char kFrameworkName[] = "KivAudioAPI.framework";

struct AudioLoadState {
    // Main thread, all of them.
    bundle_info *s_kivaudio_bundle = nullptr;  // the framework's bundle while loaded
    void *code = nullptr;
    bool testfolder = false;
    std::string folder;
};

AudioLoadState s_audio;

// The program's "Frameworks" folder; false when the program's own folder is
// unknown.
bool frameworks_folder(std::string &out)
{
    if (s_audio.testfolder) {
        out = s_audio.folder;
        return !out.empty();
    }
    char native[KIV_PATH_CHARS];
    short app = path_getapppath();
    if (!app || path_toabsolutesystempath(app, "Frameworks", native) != 0)
        return false;
    out = native;
    return true;
}

// The framework's code with its names made global, and its entry point;
// null when either is missing.
void (*framework_init(const bundle_info &bundle))(long)
{
    s_audio.code = dlopen(bundle.executable.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!s_audio.code) {
        dlerror();  // read, so a later caller does not see it
        return nullptr;
    }
    return reinterpret_cast<void (*)(long)>(dlsym(s_audio.code, "z_sysinit"));
}

// The framework's bundle folder; false when the program's own folder is
// unknown.
bool framework_bundle(std::string &out)
{
    std::string folder;
    if (!frameworks_folder(folder))
        return false;
    out = folder + "/" + kFrameworkName;
    return true;
}

void audio_load()
{
    std::string path;
    if (!framework_bundle(path)) {
        post("unable to get frameworks URL to load audio lib!");
        return;
    }
    if (path.size() >= KIV_PATH_CHARS) {
        post("unable to get URL for audio lib bundle!");
        return;
    }
    auto *bundle = new (std::nothrow) bundle_info;
    if (!bundle || !bundle_open(path.c_str(), *bundle)) {
        delete bundle;
        post("unable to create bundle for audio lib!");
        return;
    }
    s_audio.s_kivaudio_bundle = bundle;
    if (void (*init)(long) = framework_init(*bundle))
        init(0);
    else
        post("unable to get init function from audio lib!");
}

}  // namespace

extern "C" void ad_load_orv(void)
{
    if (s_audio.s_kivaudio_bundle)
        return;
    try {
        audio_load();
    } catch (const std::bad_alloc &) {
        post("unable to create bundle for audio lib!");
    }
}

extern "C" long ad_getbundlefolder(char *out, size_t size)
{
    try {
        std::string path;
        if (!out || !framework_bundle(path) || path.size() >= size)
            return -1;
        std::memcpy(out, path.c_str(), path.size() + 1);
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

extern "C" void ad_unload_orv(void)
{
    // The code is never unmapped (the framework is built not to be):
    // letting go of the handle is all there is to releasing it.
    if (s_audio.code)
        dlclose(s_audio.code);
    s_audio.code = nullptr;
    delete s_audio.s_kivaudio_bundle;
    s_audio.s_kivaudio_bundle = nullptr;
}

extern "C" void ad_setframeworksfolder(const char *folder)
{
    s_audio.testfolder = folder != nullptr;
    s_audio.folder = folder ? folder : "";
}
