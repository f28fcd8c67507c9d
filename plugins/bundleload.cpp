// Loading a plug-in bundle: the refusals in their order, the capture of
// standard error while the executable loads, the entry point inside an
// install record, and the version check of factory plug-ins.
//
// A burst of loading (many boxes naming one broken plug-in while a patcher
// loads) tries the bundle once: the failure is remembered by the bundle's
// full path name until the main thread next runs its low-priority queue.
#include "plugins/bundleload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/bundle.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/fileformat.h"
#include "kiv/oldclass.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "plugins/bundlecheck_internal.h"
#include "plugins/classlookup.h"
#include "plugins/plugins_internal.h"

namespace {

constexpr long kFailureSlots = 59;
constexpr t_fourcc kExternType = fileformat_fourcc("iLaX");

// The program's own version, which factory plug-ins must match.
constexpr int kVersionMajor = 8;
constexpr int kVersionMinor = 2;
constexpr int kVersionRevision = 2;
constexpr long long kVersionPacked = kVersionMajor * 256 + kVersionMinor * 16 + kVersionRevision;

struct LoaderState {
    // Main thread. Full path name -> 1 for the bundles that failed in the
    // current burst; made at the first failure and kept for the run.
    t_hashtab *failed = nullptr;
    // The duplicate of descriptor 2 while a capture is open, else -1.
    int savedstderr = -1;
};

LoaderState s_loader;

// ---- Failures of the burst

void loadfail_deferred(t_hashtab *table, t_symbol *, short, t_atom *) { external_loadfailclear(table); }

bool failed_recently(short path, const char *name)
{
    char full[KIV_PATH_CHARS];
    if (!s_loader.failed || path_topathname(path, name, full) != 0)
        return false;
    t_atom_long marker = 0;
    return hashtab_lookuplong(s_loader.failed, gensym(full), &marker) == 0;
}

// ---- Standard error while the executable loads

// Sends descriptor 2 to the capture file; false when no capture was opened
// (the program's mode, a capture already open, or no file).
bool capture_begin()
{
    if ((g_kiv_target_flags & KIV_TARGET_NO_POSTREDIRECT) || s_loader.savedstderr >= 0)
        return false;
    int file = postredirect_file();
    if (file < 0)
        return false;
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    if (saved < 0)
        return false;
    if (::dup2(file, STDERR_FILENO) < 0) {
        ::close(saved);
        return false;
    }
    s_loader.savedstderr = saved;
    return true;
}

// Ends the capture that capture_begin opened (only that one: a load inside
// a load leaves the outer capture alone).
void capture_end(bool opened)
{
    if (!opened)
        return;
    std::fflush(stderr);
    ::dup2(s_loader.savedstderr, STDERR_FILENO);
    ::close(s_loader.savedstderr);
    s_loader.savedstderr = -1;
}

// ---- Refusals

// A package of type 'iLaX' or with the suffix ".kvo", compared with case.
// A folder's package type is its suffix's, looked up without regard to
// case, so the type alone would let "Foo.KVO" in: it counts only when it
// does not come from ".kvo" written another way.
bool is_plugin_package(const char *suffix, t_fourcc type)
{
    if (std::strcmp(suffix, ".kvo") == 0)
        return true;
    return type == kExternType && strcasecmp(suffix, ".kvo") != 0;
}

short refuse_recorded(short path, const char *name)
{
    external_loadfailset(path, name);
    return -1;
}

// ---- The entry point

typedef void (*t_entry)(void *bundle);

// Runs the entry point with "#I" bound to the class asked for, inside an
// install record that completes old-style definitions into a class.
void run_entry(t_entry entry, void *bundle, t_symbol *classname, short path, const char *name)
{
    auto *holder = reinterpret_cast<t_messlist *>(sysmem_newptrclear(sizeof(t_messlist)));
    if (holder)
        holder->m_sym = classname;
    t_symbol *loading = gensym("#I");
    // A load started by another plug-in's entry point gives the outer one
    // its own name back afterwards.
    t_object *outer = loading->s_thing;
    loading->s_thing = reinterpret_cast<t_object *>(classname);
    c_setup(holder, classname, path, gensym(name));
    try {
        entry(bundle);
    } catch (...) {
        // The plug-in's exception ends its entry point; its record is
        // completed all the same.
    }
    c_install(nullptr);
    loading->s_thing = outer;
    sysmem_freeptr(holder);
}

// ---- Versions

// One part of "%d.%d.%d": *text moves past it; false when there is none.
bool version_part(const char *&text, int &part)
{
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text)
        return false;
    part = static_cast<int>(value < -99999 ? -99999 : value > 99999 ? 99999 : value);
    text = end;
    return true;
}

void version_parse(const char *text, int parts[3])
{
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *text++ != '.')
            return;
        if (!version_part(text, parts[i]))
            return;
    }
}

short version_compare(const char *name, short path, const char *classname, long report)
{
    if (classfilename_getproperty_forfile(gensym(name), path, gensym("vtlfactoryexternal")) != gensym("yes"))
        return 0;
    char native[KIV_PATH_CHARS];
    bundle_info bundle;
    t_fsref ref;
    if (path_tofsref(path, name, &ref) != 0 || path_toabsolutesystempath(path, name, native) != 0 ||
        !bundle_open(native, bundle))
        return 0;
    int parts[3] = {0, 0, 0};
    if (const std::string *version = bundle_plist_string(bundle.plist, "CFBundleVersion"))
        version_parse(version->c_str(), parts);
    long long packed = parts[0] * 256LL + parts[1] * 16LL + parts[2];
    if (packed == kVersionPacked)
        return 0;
    if (report) {
        bug("You are using %s version of '%s' (%d.%d.%d) than was shipped with Kiv %d.%d.%d.",
            packed > kVersionPacked ? "a newer" : "an older", classname, parts[0], parts[1], parts[2],
            kVersionMajor, kVersionMinor, kVersionRevision);
        bug("Please verify your installation and your search paths.");
    }
    return packed > kVersionPacked ? 1 : -1;
}

}  // namespace

// ---- Shared with the part

void *plugins_own_symbol(void *handle, const char *name)
{
    void *found = handle && name ? dlsym(handle, name) : nullptr;
    if (!found)
        return nullptr;
    // dlsym also searches the libraries the plug-in depends on: only a
    // definition in the plug-in's own file counts.
    link_map *own = nullptr;
    link_map *where = nullptr;
    Dl_info info;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
        !dladdr1(found, &info, reinterpret_cast<void **>(&where), RTLD_DL_LINKMAP) || !where || where != own)
        return nullptr;
    return found;
}

void external_bundleload_loader_reset()
{
    if (s_loader.failed)
        hashtab_clear(s_loader.failed);
    capture_end(s_loader.savedstderr >= 0);
}

// ---- Loading

namespace {
short bundleload_guarded(void *memory, const char *name, const char *classname, short path, bool present);
}  // namespace

extern "C" short external_load(const char *name, short path, t_symbol *classname)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return -1;
    char offered[KIV_PATH_CHARS];
    strncpy_zero(offered, name, sizeof offered);
    if (interface_xpcoll_extload(offered, classname, path) == 0)
        return 0;
    char suffix[KIV_SUFFIX_CHARS] = "";
    t_fourcc type = 0;
    if (!fileformat_ispkg(name, path, suffix, &type) || !is_plugin_package(suffix, type))
        return -1;
    return bundleload_guarded(nullptr, name, classname ? classname->s_name : "", path, true);
}

namespace {

// `present`: the caller has just found the bundle at the folder, so it is
// not looked for again.
short bundleload(void *memory, const char *name, const char *classname, short path, bool present)
{
    // Linux has no resource files to select around the load.
    if (memory) {
        error("can't load extern %s from memory", name);
        return -1;
    }
    if (failed_recently(path, name))
        return -1;
    t_fsref ref;
    if (!present)
        if (short err = path_tofsref(path, name, &ref))
            return err;
    char native[KIV_PATH_CHARS];
    if (path_toabsolutesystempath(path, name, native) != 0)
        return -1;
    // Read once: the architecture check, the load and the properties of the
    // class all see this reading of the bundle.
    bundle_info bundle;
    const char *malformed = nullptr;
    bool x86_64 = false;
    if (!bundle_open(native, bundle, &malformed) ||
        (malformed = bundlecheck_executable_problem(bundle, &x86_64)) != nullptr) {
        error("%s: %s", classname, malformed);
        return refuse_recorded(path, name);
    }
    if (!x86_64) {
        bundlecheck_report_architecture(gensym(classname));
        return -1;
    }
    // In every run: the program's own run mode opens documents from
    // anywhere, and a bundle beside one is no more trusted than the
    // document is.
    if (!bundlecheck_security(path, name, bundle)) {
        bundlecheck_security_error();
        error("%s: cannot be loaded due to system security policy", classname);
        return refuse_recorded(path, name);
    }
    bool captured = capture_begin();
    void *handle = dlopen(bundle.executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char *why = handle ? nullptr : dlerror();
    std::string reason = why ? why : "";
    capture_end(captured);
    if (!handle) {
        error("%s: unable to load object bundle executable", classname);
        if (!reason.empty())
            post(" %s", reason.c_str());
        install_postredirect();
        return refuse_recorded(path, name);
    }
    void *entry = plugins_own_symbol(handle, "ext_main");
    if (!entry)
        entry = plugins_own_symbol(handle, "main");
    if (!entry) {
        // The executable stays loaded: its code may be in use already.
        error("%s: unable to load extern, object has no function named 'ext_main' or 'main'", classname);
        return refuse_recorded(path, name);
    }
    run_entry(reinterpret_cast<t_entry>(entry), handle, gensym(classname), path, name);
    if (path)
        classfilename_properties_loaded(gensym(name), bundle.plist);
    classfilename_verify_version(name, path, classname, 1);
    return 0;
}

short bundleload_guarded(void *memory, const char *name, const char *classname, short path, bool present)
{
    try {
        return bundleload(memory, name, classname, path, present);
    } catch (const std::bad_alloc &) {
        return -1;  // no memory to read the bundle with: not loaded
    }
}

}  // namespace

extern "C" short external_bundleload(void *memory, const char *name, const char *classname, short path)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return -1;
    return bundleload_guarded(memory, name, classname ? classname : "", path, false);
}

// ---- Failures of the burst

extern "C" void external_loadfailset(short path, const char *name)
{
    char full[KIV_PATH_CHARS];
    if (!name || path_topathname(path, name, full) != 0)
        return;
    if (!s_loader.failed && !(s_loader.failed = hashtab_new(kFailureSlots)))
        return;
    hashtab_storelong(s_loader.failed, gensym(full), 1);
    defer_low_typed<loadfail_deferred>(s_loader.failed, nullptr, 0, nullptr);
}

extern "C" void external_loadfailclear(t_hashtab *table)
{
    if (table)
        hashtab_clear(table);
}

// ---- Versions

extern "C" short classfilename_verify_version(const char *name, short path, const char *classname, long report)
{
    if (!path || !name)
        return 0;
    try {
        return version_compare(name, path, classname ? classname : "", report);
    } catch (const std::bad_alloc &) {
        return 0;  // nothing could be compared
    }
}
