// Libraries that libkiv.so opens on first use rather than at load time.
//
// Most runs never touch the image codecs, the font engine, the sound
// devices, the XML parser, ICU or OpenSSL, yet binding them when the
// program starts cost more than the rest of the program's loading put
// together. So libkiv.so is linked against small entry points of its own
// for the functions it calls in them (written into the build from the
// lists in deferred/, see deferred.cmake): each entry point jumps through
// a table slot, and until the library is open every slot of that library
// leads here. The first call opens the library, fills all of its slots at
// once and goes on into the real function with the caller's arguments
// untouched; later calls cost one indirect jump.
//
// Kiv's own modules (libkivyaml.so) are opened the same way, from beside
// libkiv.so.
//
// Any thread may make the first call: one lock covers the opening, and a
// slot is one aligned word, so a thread that reads it while another fills
// it sees either this binder (and waits on the lock) or the function.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

namespace {

// One deferred library, laid out by the generated entry points.
struct DeferredLibrary {
    const char *soname;
    const char *const *names;
    const char *const *versions;  // null entries: the library's default
    void **slots;
    std::uint64_t count;
    void *handle;  // set once every slot is filled, under s_lock
};

std::mutex s_lock;

[[noreturn]] void deferred_fail(const DeferredLibrary *lib, const char *name)
{
    // The loader would have refused to start the program without the
    // library; this is the same failure, met later.
    const char *why = dlerror();
    std::fprintf(stderr, "kiv: cannot use %s from %s: %s\n", name ? name : "it", lib->soname,
                 why ? why : "not found");
    std::abort();
}

// The library by its name as the loader finds it, else beside the library
// holding this code (Kiv's own modules sit beside libkiv.so).
void *deferred_dlopen(const char *soname)
{
    if (void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL))
        return handle;
    Dl_info self = {};
    if (!dladdr(reinterpret_cast<void *>(&deferred_dlopen), &self) || !self.dli_fname)
        return nullptr;
    std::string beside = self.dli_fname;
    size_t slash = beside.rfind('/');
    beside = (slash == std::string::npos ? std::string() : beside.substr(0, slash + 1)) + soname;
    return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void deferred_open(DeferredLibrary *lib)
{
    void *handle = nullptr;
    try {
        handle = deferred_dlopen(lib->soname);
    } catch (const std::bad_alloc &) {
    }
    if (!handle)
        deferred_fail(lib, nullptr);
    for (std::uint64_t i = 0; i < lib->count; ++i) {
        const char *version = lib->versions[i];
        void *fn = version ? dlvsym(handle, lib->names[i], version) : dlsym(handle, lib->names[i]);
        if (!fn)
            deferred_fail(lib, lib->names[i]);
        __atomic_store_n(&lib->slots[i], fn, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&lib->handle, handle, __ATOMIC_RELEASE);
}

}  // namespace

// Called by an entry point whose slot still leads here, with every
// argument register saved; returns the function to go on into.
extern "C" void *kiv_deferredlib_bind(DeferredLibrary *lib, std::uint64_t index)
{
    std::lock_guard<std::mutex> hold(s_lock);
    if (!__atomic_load_n(&lib->handle, __ATOMIC_ACQUIRE))
        deferred_open(lib);
    return __atomic_load_n(&lib->slots[index], __ATOMIC_ACQUIRE);
}
