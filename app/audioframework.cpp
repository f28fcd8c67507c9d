// The outside audio framework: a bundle "KivAudioAPI.framework" in the
// program's private frameworks folder, whose library's "z_sysinit" starts
// signal processing. Without it the program runs without signal
// processing; nothing stops the start-up.
#include <dlfcn.h>

#include <string>

#include "app/appshell.h"
#include "kiv/post.h"

namespace {

struct AudioFrameworkState {
    void *bundle = nullptr;       // the loaded library while loaded (main thread)
    std::string folder;           // a folder given instead of the program's own
    bool folderset = false;
};

AudioFrameworkState s_audio;

// The program's private frameworks folder: "Frameworks" beside the
// executable. Empty when the executable cannot be found.
std::string frameworks_folder()
{
    if (s_audio.folderset)
        return s_audio.folder;
    std::string path = kivapp_executablepath();
    if (path.empty())
        return {};
    return path.substr(0, path.rfind('/') + 1) + "Frameworks";
}

}  // namespace

extern "C" void ad_setframeworksfolder(const char *folder)
{
    s_audio.folderset = folder != nullptr;
    s_audio.folder = folder ? folder : "";
}

extern "C" void ad_load_orv(void)
{
    std::string folder = frameworks_folder();
    if (folder.empty()) {
        post("unable to get frameworks URL to load audio lib!");
        return;
    }
    std::string bundle = folder + "/KivAudioAPI.framework";
    if (bundle.size() >= 4096) {
        post("unable to get URL for audio lib bundle!");
        return;
    }
    s_audio.bundle = dlopen((bundle + "/KivAudioAPI").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s_audio.bundle) {
        post("unable to create bundle for audio lib!");
        return;
    }
    using sysinit_fn = void (*)(long);
    auto sysinit = reinterpret_cast<sysinit_fn>(dlsym(s_audio.bundle, "z_sysinit"));
    if (!sysinit) {
        post("unable to get init function from audio lib!");
        return;
    }
    sysinit(0);
}

extern "C" void ad_unload_orv(void)
{
    if (!s_audio.bundle)
        return;
    dlclose(s_audio.bundle);
    s_audio.bundle = nullptr;
}
