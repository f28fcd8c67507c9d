// The application's fixed folders: where the program and its resources
// are, the user's home, Desktop and Documents, the product's folders in
// Documents, in the shared folder and in application support, the
// preferences folder and the private temporary folder with a folder of its
// own for each running program;
// adding the application's own folders to the search path at start-up;
// copying the Examples folder when it changed; and carrying the previous
// major version's packages over on first start.
//
// Linux has no bundles: the application file is the running program, its
// folder the application folder, and the support folder the resources
// folder found from it. Application support is $XDG_DATA_HOME; the shared
// folder is a folder of $XDG_DATA_DIRS (see usersharedfolder below).
//
// Everything runs on the main thread except the transition thread, which
// only copies files and hands the package start-up back to the main thread.
#include "kiv/path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/files/tempfolder.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "platform/folders.h"

namespace {

constexpr char kUserFolder[] = "Kiv 8";  // the product's name and major version
constexpr char kPreviousUserFolder[] = "Kiv 7";
constexpr char kMakerFolder[] = "Vantrel";
constexpr char kDefaultPrefsName[] = "Kiv 8 Preferences";
constexpr char kSettingsFolder[] = "Settings";
constexpr char kTempPrefix[] = "temp64-";
constexpr char kNoBundleWord[] = "Brimblefax";
constexpr char kLockPrefix[] = "vtl_lock_";  // a program of the shared folder
constexpr char kRunPrefix[] = "vtl_run_";    // a running program's own folder
constexpr long kModeAppFolders = 0x2;

// The package layer's search folders inside the support folder.
const char *const kSearchFolders[] = {
    "devices",    "examples",   "extensions",   "externals",    "patchers",
    "help",       "interfaces", "java-classes", "jsextensions", "jsui",
    "media",      "misc",       "docs",         "lessons",      "clippings",
    "javascript", "code",       "extras",       "tours",        "object-icons",
    "ad"};

struct AppFoldersState {
    // Main thread.
    t_fileref appfile{};
    bool hasappfile = false;
    char bootname[64] = {0};
    short support = 0;  // 0: not found (or not looked for yet)
    bool sharedknown = false;
    short shared = 0;
    // Under tempmaking: the product's temporary folder was swept this run;
    // the quit removed this run's folder.
    bool tempprepared = false;
    bool tempended = false;
    // Held by the thread sweeping the product's temporary folder or making
    // this run's folder: the first use of the run may come from any thread
    // (a save records its temporary there), and two must not each make a
    // folder. Recursive: a post while it is held may itself ask for the
    // folder.
    std::recursive_mutex tempmaking;
    int lockfd = -1;            // this run's folder, open with its lock held
    // This run's folder (empty: none), read by any thread (the saves
    // record their temporaries in it) under runlock.
    std::mutex runlock;
    char runpath[KIV_PATH_CHARS] = {0};
    // Set on the main thread before the transition thread starts, cleared by
    // that thread when it has handed the package start-up back.
    std::atomic<bool> transitioning{false};
};

// A folder found once and used many times (application support, the
// preferences folder, the product's folder in application support): its id,
// kept while the setting it was found from (application support's
// unresolved name, from the environment) stays the same and the folder
// itself is still there. Finding it again walked and resolved every folder
// above it, ten or more system calls a time; the check is one. A folder
// removed or replaced meanwhile is found (and made) again as before. Any
// thread (the transition thread looks for the preferences folder); under
// the caches' own mutex.
struct FolderCache {
    std::string key;
    short id = 0;
};

// A platform folder (resources, home, documents...) found from its
// unresolved name: the id of the folder that name led to, and the entry
// it was. Resolving the name again walked every folder above it; while the
// name still leads to the same entry (one stat) and that entry still
// stands at its resolved name (one more), the id is the same.
struct FoundFolder {
    std::string native;
    short id = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct FolderCaches {
    std::mutex lock;
    FolderCache appsupport;
    FolderCache prefs;
    FolderCache product;
    std::vector<FoundFolder> found;
};

AppFoldersState s_app;
FolderCaches s_cache;

// The setting a cached folder comes from; false when there is none.
bool appfolders_cachekey(std::string &key)
{
    return folders_appsupport(key, false);
}

// The cached folder's id when it was found from this setting and still
// stands, else 0.
short appfolders_cached(FolderCache FolderCaches::*which, const std::string &key)
{
    short id = 0;
    {
        std::lock_guard<std::mutex> hold(s_cache.lock);
        const FolderCache &c = s_cache.*which;
        if (c.id && c.key == key)
            id = c.id;
    }
    t_pathobject po;
    if (!id || path_resolve(id, &po) != 0 || !folders_ref_current(fsref_get(&po.p_fsref)))
        return 0;
    return id;
}

void appfolders_remember(FolderCache FolderCaches::*which, const std::string &key, short id)
{
    std::lock_guard<std::mutex> hold(s_cache.lock);
    FolderCache &c = s_cache.*which;
    try {
        c.key = key;
        c.id = id;
    } catch (const std::bad_alloc &) {
        c.id = 0;  // not kept: found again next time
    }
}

// The folder find() looks for, through the cache.
template <typename Find>
short appfolders_throughcache(FolderCache FolderCaches::*which, Find find)
{
    std::string key;
    bool keyed = appfolders_cachekey(key);
    if (short id = keyed ? appfolders_cached(which, key) : 0)
        return id;
    short id = find();
    if (id && keyed)
        appfolders_remember(which, key, id);
    return id;
}

// ---- Folder ids

// The id the unresolved name led to last time, when it still leads to the
// same folder, else 0.
short appfolders_idof_known(const std::string &native)
{
    FoundFolder known;
    {
        std::lock_guard<std::mutex> hold(s_cache.lock);
        for (const FoundFolder &f : s_cache.found)
            if (f.native == native) {
                known = f;
                break;
            }
    }
    t_pathobject po;
    if (!known.id || path_resolve(known.id, &po) != 0)
        return 0;
    folders_ref ref = fsref_get(&po.p_fsref);
    // A name that was its own resolved pathname needs one look: the entry
    // still standing there, a folder and no link, is where the name leads.
    folders_ref now{};
    bool resolvedname = ref.path && native == ref.path && ref.mode == S_IFDIR;
    if (!resolvedname && (folders_ref_peek(native.c_str(), &now) != 0 || now.mode != S_IFDIR ||
                          now.device != known.device || now.inode != known.inode))
        return 0;
    if (ref.device != known.device || ref.inode != known.inode || !folders_ref_current(ref))
        return 0;
    return known.id;
}

void appfolders_idof_remember(const std::string &native, short id, const folders_ref &ref)
{
    std::lock_guard<std::mutex> hold(s_cache.lock);
    try {
        for (FoundFolder &f : s_cache.found)
            if (f.native == native) {
                f = FoundFolder{native, id, ref.device, ref.inode};
                return;
            }
        s_cache.found.push_back(FoundFolder{native, id, ref.device, ref.inode});
    } catch (const std::bad_alloc &) {
        // Not kept: resolved again next time.
    }
}

short appfolders_idof(const std::string &native)
{
    if (short id = appfolders_idof_known(native))
        return id;
    folders_ref ref;
    folders_catinfo info;
    if (folders_ref_frompath(native.c_str(), true, &ref, &info) != 0 || !info.folder)
        return 0;
    t_pathobject po;
    if (!pathobject_setref_fresh(&po, ref))
        return 0;
    short id = pathobject_genpath(&po);
    if (id)
        appfolders_idof_remember(native, id, ref);
    return id;
}

// The id of the platform folder find() names, 0 when there is none. The
// platform layer builds the name in a std::string, so running out of memory
// is caught here and reads as "no folder".
template <typename Find>
short appfolders_found(Find find)
{
    try {
        std::string folder;
        return find(folder) ? appfolders_idof(folder) : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// The names of a folder's entries; false when it cannot be read (or
// memory ran out).
bool appfolders_listnames(short folder, std::vector<std::string> &names)
{
    try {
        std::string native;
        int unread = 0;
        return sysfile_nativepath(folder, "", native) && folderops_eachentry(native, &unread, [&](const char *name) {
                   names.emplace_back(name);
                   return 0;
               });
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The named subfolder of a folder (packages resolved), 0 when missing.
short appfolders_sub(short parent, const char *name)
{
    short id = 0;
    if (!parent || path_getpath_pack(parent, name, &id) != 0)
        return 0;
    return id;
}

// The named subfolder, made when missing; 0 when it cannot be had.
short appfolders_makesub(short parent, const char *name)
{
    short id = appfolders_sub(parent, name);
    if (id || !parent)
        return id;
    return path_docreatefolder(parent, name, &id, 0) == 0 ? id : 0;
}

bool appfolders_native(short path, std::string &out)
{
    char text[KIV_PATH_CHARS];
    if (path_toabsolutesystempath(path, nullptr, text) != 0)
        return false;
    out = text;
    return true;
}

uint64_t appfolders_moddate(short path)
{
    t_fileref ref;
    uint64_t modified = 0;
    if (fileref_frompath(&ref, path, nullptr) != 0 ||
        fileref_getdatesandsize(&ref, &modified, nullptr, nullptr, nullptr) != 0)
        return 0;
    return modified;
}

// True when the folder holds at least one plain folder.
bool appfolders_holdsfolder(short path)
{
    t_folderstate *state = path_openfolder(path);
    if (!state)
        return false;
    bool found = false;
    t_fourcc type = 0;
    while (!found && path_foldernextfile(state, &type, nullptr, 0))
        found = type == kPathTypeFolder;
    path_closefolder(state);
    return found;
}

// ---- The shared folder on Linux
//
// There is no folder every user may write on a Linux system. A folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) that already holds
// the product's folder (installed by an administrator) is the shared
// folder; else the first one the user can write; else the user's own
// application-support folder, so that the Global Library exists on every
// account and start-up posts no error on an ordinary one.
bool usersharedfolder(std::string &out)
{
    const char *value = std::getenv("XDG_DATA_DIRS");
    std::string dirs = value && value[0] ? value : "/usr/local/share:/usr/share";
    std::vector<std::string> folders;
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = dirs.find(':', at);
        std::string folder =
            dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty() && folder[0] == '/' && folder != "/")
            folders.push_back(folder);
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    struct stat st;
    for (const std::string &folder : folders)
        if (::stat((folder + "/" + kUserFolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out = folder;
            return true;
        }
    for (const std::string &folder : folders)
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(folder.c_str(), W_OK) == 0) {
            out = folder;
            return true;
        }
    return folders_appsupport(out, true);
}

// ---- The temporary folders of the running programs
//
// The temporary folder of the product holds one folder for each running
// program, "vtl_run_" and six characters, made fresh at the program's first
// use of it. The program holds an exclusive lock on its folder for the whole
// run (the lock goes with the process, also when it is killed), so a start
// can tell the folders of programs that ended, and removes them and the
// save temporaries they left; a folder whose lock is held is never touched.
// Programs that shared the product's folder itself (lock files
// "vtl_lock_" and six characters beside their things) left entries that are
// removed once none of them runs.

// A name of the given prefix and at most six characters.
bool appfolders_hasprefixname(const char *name, const char *prefix)
{
    size_t length = std::strlen(name);
    size_t n = std::strlen(prefix);
    return length > n && length <= n + 6 && std::strncmp(name, prefix, n) == 0;
}

// Whether another open file description holds the lock of the entry (a
// lock file or a run's folder): its program still runs. An entry that
// cannot be opened is taken as held, and left alone.
bool appfolders_lockheld(const std::string &entry, int flags)
{
    int fd = ::open(entry.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno != ENOENT;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Removes the folder of a run that ended, with the save temporaries its
// saves left behind elsewhere (their record is in the folder). The folder's
// lock is held while it goes: a start racing for it finds it taken.
void appfolders_removeended(short root, const std::string &native, const std::string &name)
{
    std::string folder = native + "/" + name;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        sysfile_replace_sweep(folder);
        path_deletefolder(root, name.c_str());
    }
    ::close(fd);
}

// Removes an entry left by the shared folder's programs.
void appfolders_removelegacy(short root, const std::string &native, const std::string &name)
{
    std::string entry = native + "/" + name;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        path_deletefolder(root, name.c_str());
    else
        ::unlink(entry.c_str());
}

// The first look of a run at the product's temporary folder: the folders
// of programs that ended go, and what programs of the shared folder left
// goes once none of them runs.
void appfolders_sweep(short root, const std::string &native)
{
    std::vector<std::string> names;
    int unread = 0;
    if (!folderops_eachentry(native, &unread, [&](const char *name) {
            names.emplace_back(name);
            return 0;
        }))
        return;
    bool sharedruns = false;
    std::vector<std::string> legacy;
    for (const std::string &name : names) {
        if (appfolders_hasprefixname(name.c_str(), kRunPrefix))
            appfolders_removeended(root, native, name);
        else if (appfolders_hasprefixname(name.c_str(), kLockPrefix) &&
                 appfolders_lockheld(native + "/" + name, O_RDWR))
            sharedruns = true;
        else
            legacy.push_back(name);
    }
    if (!sharedruns)
        for (const std::string &name : legacy)
            appfolders_removelegacy(root, native, name);
}

// The quit task that removes this run's folder (path_deletetempfiles does
// the same at quit; whichever runs first does it).
void *appfolders_quit_unlock(void *)
{
    path_tempfolder_unlock();
    return nullptr;
}

// Makes this run's folder in the product's temporary folder and takes its
// lock: true with the run's state set. A folder whose lock a sweeping start
// took first (it found it unlocked and took it for an ended run's) is left
// to that start, which removes it, and another is made.
bool appfolders_makerun(const std::string &native)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        char made[KIV_PATH_CHARS];
        int length = std::snprintf(made, sizeof made, "%s/%sXXXXXX", native.c_str(), kRunPrefix);
        if (length < 0 || length >= static_cast<int>(sizeof made) || !::mkdtemp(made))
            return false;
        int fd = ::open(made, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        // A starting program's sweep can find the new folder before it is
        // opened, take it for an ended run's and remove it: another is made.
        if (fd < 0 && errno == ENOENT)
            continue;
        if (fd < 0) {
            ::rmdir(made);
            return false;
        }
        struct stat held, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(made, &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            s_app.lockfd = fd;
            std::lock_guard<std::mutex> hold(s_app.runlock);
            std::memcpy(s_app.runpath, made, sizeof made);
            // The quit list is the main thread's; elsewhere
            // path_deletetempfiles alone removes the folder.
            if (systhread_ismainthread())
                quittask_install_typed<appfolders_quit_unlock>(nullptr);
            return true;
        }
        ::close(fd);
    }
    return false;
}

// This run's folder: its id, made on first use (after the sweep) and made
// again when it went meanwhile; 0 when it cannot be had.
short appfolders_runfolder(short root, const std::string &native)
{
    std::string name;
    {
        std::lock_guard<std::mutex> hold(s_app.runlock);
        const char *slash = std::strrchr(s_app.runpath, '/');
        name = slash ? slash + 1 : "";
    }
    short folder = name.empty() ? 0 : appfolders_sub(root, name.c_str());
    if (folder)
        return folder;
    path_tempfolder_unlock();
    if (!appfolders_makerun(native))
        return 0;
    std::lock_guard<std::mutex> hold(s_app.runlock);
    return appfolders_sub(root, std::strrchr(s_app.runpath, '/') + 1);
}

// ---- The transition of the previous version's packages

void *appfolders_resume_packages(void *, t_symbol *, long, t_atom *)
{
    kivcore_packages_resume_startup();
    return nullptr;
}

// The previous version's "Packages" folder in Documents, 0 when none.
short appfolders_previouspackages()
{
    return appfolders_sub(appfolders_sub(path_userdocfolder(), kPreviousUserFolder), "Packages");
}

void *path_copyuserfolder_fromkiv7(void *)
{
    short packages = appfolders_previouspackages();
    short user = 0;
    if (packages && path_docreatefolder(path_userdocfolder(), kUserFolder, &user, 0) == 0) {
        short copied = 0;
        short err = cocoa_utils_path_copyfolder(packages, user, "Packages", &copied, nullptr);
        short prefs = 0;
        short appsupport = 0;
        short previous = 0;
        if (preferences_path("", 1, &prefs) == 0 &&
            cocoa_utils_appsupportfolderpath(&appsupport) == 0) {
            short maker = appfolders_sub(appsupport, kMakerFolder);
            previous = appfolders_sub(maker, kPreviousUserFolder);
        }
        if (previous && path_exists(previous, "kivpackages.json"))
            path_copyfile(previous, "kivpackages.json", prefs, "kivpackages.json");
        // Only a copy that was made is announced; the old folder stays
        // either way.
        if (err == 0) {
            object_warn(nullptr, "Kiv copied your Kiv 7 Packages to '~/Documents/%s/Packages'.",
                        kUserFolder);
            object_warn(nullptr, "Restart Kiv to complete the transition process.");
        }
    }
    interface_kivdb_update_setready(1);
    t_symbol *kiv = gensym("kiv");
    defer_typed<appfolders_resume_packages>(kiv ? kiv->s_thing : nullptr, nullptr, 0,
          nullptr);
    s_app.transitioning.store(false);
    return nullptr;
}

// Starts the transition when the previous version's packages hold a
// folder and the package start-up agrees to wait for it.
void appfolders_starttransition()
{
    short packages = appfolders_previouspackages();
    if (!packages || !appfolders_holdsfolder(packages) || s_app.transitioning.load())
        return;
    if (kivcore_packages_suspend_startup() != 0)
        return;
    s_app.transitioning.store(true);
    t_systhread thread = nullptr;
    if (systhread_create(path_copyuserfolder_fromkiv7, nullptr, 0, 0, 0, &thread) != 0) {
        // Without the thread the packages are not copied, but the package
        // start-up must not wait for ever.
        s_app.transitioning.store(false);
        kivcore_packages_resume_startup();
        return;
    }
    systhread_detach(thread);
}

// ---- Examples

bool appfolders_examples_current(const ExamplesRecord &record, short destination)
{
    char text[64];
    snprintf_zero(text, sizeof text, "%lx", static_cast<unsigned long>(kivversion()));
    if (record.version != text)
        return false;
    snprintf_zero(text, sizeof text, "%llu",
                  static_cast<unsigned long long>(appfolders_moddate(destination)));
    if (record.signature != text || !record.hascontents)
        return false;
    t_folderstate *state = path_openfolder_flags(destination, 0x5);
    if (!state)
        return false;
    bool current = true;
    long subfolders = 0;
    t_fileref ref;
    try {
        while (current && path_foldernextfileref(state, &ref)) {
            if (!(ref.f_flags & FILEREF_FOLDER))
                continue;
            ++subfolders;
            char name[KIV_PATH_CHARS];
            fileref_getname(&ref, name);
            auto entry = record.contents.find(name);
            snprintf_zero(text, sizeof text, "%llu", static_cast<unsigned long long>(ref.f_modified));
            current = entry != record.contents.end() && entry->second == text;
        }
    } catch (const std::bad_alloc &) {
        current = false;  // not known to be current: copied again
    }
    path_closefolder(state);
    return current && subfolders > 0;
}

ExamplesRecord appfolders_examples_record(short folder)
{
    ExamplesRecord record;
    char text[64];
    snprintf_zero(text, sizeof text, "%lx", static_cast<unsigned long>(kivversion()));
    record.version = text;
    snprintf_zero(text, sizeof text, "%llu",
                  static_cast<unsigned long long>(appfolders_moddate(folder)));
    record.signature = text;
    record.hascontents = true;
    if (t_folderstate *state = path_openfolder_flags(folder, 0x5)) {
        t_fileref ref;
        try {
            while (path_foldernextfileref(state, &ref)) {
                if (!(ref.f_flags & FILEREF_FOLDER))
                    continue;
                char name[KIV_PATH_CHARS];
                fileref_getname(&ref, name);
                snprintf_zero(text, sizeof text, "%llu",
                              static_cast<unsigned long long>(ref.f_modified));
                record.contents[name] = text;
            }
        } catch (const std::bad_alloc &) {
            // A record without contents never reads as current.
            record.hascontents = false;
            record.contents.clear();
        }
        path_closefolder(state);
    }
    return record;
}

void appfolders_addsearchnode(short path, short root, short parent)
{
    t_pathlink *node = reinterpret_cast<t_pathlink *>(sysmem_newptrclear(sizeof(t_pathlink)));
    if (!node)
        return;
    node->l_path = path;
    node->l_root = root;
    node->l_parent = parent;
    node->l_recursive = 1;
    t_pathlink **search = pathlist_get(PathList::search);
    if (!pathlink_append(search, node, nullptr)) {
        sysmem_freeptr(node);
        return;
    }
    if (path != root)
        path_eachdo(path, pathlink_add, search, root);
}

}  // namespace

// ---- Internals

short appfolders_place(PathPlace place)
{
    switch (place) {
    case PathPlace::application:
        return path_appfolder();
    case PathPlace::support:
        return path_getsupportpath();
    case PathPlace::desktop:
        return path_desktopfolder();
    case PathPlace::home:
        return path_userfolder();
    case PathPlace::temporary:
        return path_tempfolder();
    case PathPlace::userfolder:
        return path_userkivfolder();
    case PathPlace::documents:
        return path_userdocfolder();
    case PathPlace::preferences: {
        short prefs = 0;
        return preferences_path("", 1, &prefs) == 0 ? prefs : 0;
    }
    case PathPlace::maker: {
        short appsupport = 0;
        return cocoa_utils_appsupportfolderpath(&appsupport) == 0
                   ? appfolders_sub(appsupport, kMakerFolder)
                   : 0;
    }
    case PathPlace::appsupport:
        return path_appsupport_kivfolder();
    case PathPlace::shared:
        return path_systemkivfolder();
    case PathPlace::project:
        return 0;
    }
    return 0;
}

void appfolders_startup(void)
{
    path_getboot();
    path_getplugpaths();
    if (g_kiv_target_flags & kModeAppFolders)
        path_getapppaths();
}

void path_tempfolder_unlock(void)
{
    std::lock_guard<std::recursive_mutex> making(s_app.tempmaking);
    if (s_app.lockfd < 0)
        return;
    if (systhread_ismainthread())
        quittask_remove_typed<appfolders_quit_unlock>();
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(s_app.runlock);
        folder = s_app.runpath;
        s_app.runpath[0] = 0;
    }
    // Removed while its lock is held, so no start takes it meanwhile. A
    // save still recorded in it is under way on another thread: its
    // temporary file stays where it is, for its own end to settle.
    if (!folder.empty())
        folderops_removetree(folder);
    ::close(s_app.lockfd);
    s_app.lockfd = -1;
}

bool appfolders_runfolder_forsave(std::string &native)
{
    std::lock_guard<std::recursive_mutex> making(s_app.tempmaking);
    if (appfolders_runfolder_native(native))
        return true;
    return !s_app.tempended && path_tempfolder() && appfolders_runfolder_native(native);
}

void path_tempfolder_end(void)
{
    std::lock_guard<std::recursive_mutex> making(s_app.tempmaking);
    s_app.tempended = true;
    path_tempfolder_unlock();
}

bool appfolders_runfolder_native(std::string &native)
{
    std::lock_guard<std::mutex> hold(s_app.runlock);
    if (!s_app.runpath[0])
        return false;
    native = s_app.runpath;
    return true;
}

std::string appfolders_tempname(const char *identifier)
{
    std::string word = kNoBundleWord;
    if (identifier && identifier[0]) {
        const char *dot = std::strrchr(identifier, '.');
        word = path_conformtext(dot ? dot + 1 : identifier);
        // Counted in characters, cut between them.
        size_t characters = 0;
        size_t cut = word.size();
        for (size_t i = 0; i < word.size(); ++i) {
            if ((static_cast<unsigned char>(word[i]) & 0xc0) == 0x80)
                continue;
            if (++characters == 20)
                cut = i;
        }
        if (characters >= 21)
            word.resize(cut);
    }
    return kTempPrefix + word;
}

void appfolders_test_reset(void)
{
    appfolders_test_waittransition();
    path_tempfolder_unlock();
    s_app.hasappfile = false;
    std::memset(&s_app.appfile, 0, sizeof s_app.appfile);
    s_app.bootname[0] = 0;
    s_app.support = 0;
    s_app.sharedknown = false;
    s_app.shared = 0;
    s_app.tempprepared = false;
    s_app.tempended = false;
    std::lock_guard<std::mutex> hold(s_cache.lock);
    s_cache.appsupport = {};
    s_cache.prefs = {};
    s_cache.product = {};
    s_cache.found.clear();
}

void appfolders_test_setsupport(short path)
{
    s_app.support = path;
}

void appfolders_test_waittransition(void)
{
    while (s_app.transitioning.load())
        systhread_sleep(5);
}

// ---- Start-up steps

void path_getappfileref(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::string program;
    if (!folders_executable(program))
        return;
    s_app.hasappfile = fileref_fromstring_impl(&s_app.appfile, program.c_str(), 1) == 0;
}

void path_getboot(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    size_t length = std::strcspn(kFoldersBootVolume, "/:\\");
    length = std::min(length, sizeof s_app.bootname - 1);
    std::memcpy(s_app.bootname, kFoldersBootVolume, length);
    s_app.bootname[length] = 0;
}

void path_getplugpaths(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_app.support = path_resourcespath();
    if (!s_app.support) {
        short app = path_appfolder();
        s_app.support = appfolders_sub(app, "resources");
        if (!s_app.support)
            s_app.support = app;
    }
    path_buildresources();
}

void path_buildresources(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    short support = s_app.support;
    if (!support)
        return;
    appfolders_addsearchnode(support, support, 0);
    pathlist_skip_add("unibrowser");
    pathlist_skip_enable(true);
    // The support folder read once: a name it does not hold (in any case,
    // for a file system that ignores case) is not looked for one by one.
    std::vector<std::string> held;
    bool listed = appfolders_listnames(support, held);
    for (const char *name : kSearchFolders) {
        if (listed && std::none_of(held.begin(), held.end(),
                                   [name](const std::string &h) { return ::strcasecmp(h.c_str(), name) == 0; }))
            continue;
        if (short folder = appfolders_sub(support, name))
            appfolders_addsearchnode(folder, support, support);
    }
    pathlist_skip_free();
}

void path_getapppaths(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    short app = path_appfolder();
    if (!app || path_isroot(app) != 0)
        return;
    bool standalone = kivcore_single_check() != 0;
    path_build_notroot(pathlist_get(PathList::search), app, standalone ? 0 : 1);
    if (!standalone)
        return;
    if (short resources = path_resourcespath()) {
        path_build(pathlist_get(PathList::search), resources, 1);
        path_build(pathlist_get(PathList::support), resources, 1);
    }
}

// ---- The fixed folders

short path_getapppath(void) noexcept
{
    return path_appfolder();
}

short path_resourcespath(void) noexcept
{
    return appfolders_found(folders_resources);
}

short path_getsupportpath(void) noexcept
{
    return s_app.support;
}

short path_userfolder(void) noexcept
{
    return appfolders_found(folders_home);
}

short path_desktopfolder(void) noexcept
{
    return appfolders_found(folders_desktop);
}

short path_userdocfolder(void) noexcept
{
    return appfolders_found(folders_documents);
}

short path_userkivfolder(void) noexcept
{
    short documents = path_userdocfolder();
    if (!documents)
        return 0;
    short user = appfolders_sub(documents, kUserFolder);
    if (user)
        return user;
    if (path_docreatefolder(documents, kUserFolder, &user, 0) != 0) {
        object_error(nullptr, "could not create '%s' folder in the documents folder", kUserFolder);
        return 0;
    }
    appfolders_starttransition();
    if (!s_app.transitioning.load())
        interface_kivdb_update_setready(1);
    return user;
}

short path_systemkivfolder(void) noexcept
{
    if (s_app.sharedknown)
        return s_app.shared;
    s_app.sharedknown = true;
    short shared = 0;
    if (cocoa_utils_usersharedfolderpath(&shared) != 0 || !shared) {
        object_error(nullptr, "could not locate shared folder");
        s_app.shared = 0;
        return 0;
    }
    s_app.shared = appfolders_makesub(shared, kUserFolder);
    if (!s_app.shared)
        object_error(nullptr, "could not create 'Kiv/%s' folder in the shared folder", kUserFolder);
    return s_app.shared;
}

short path_appsupport_kivfolder(void) noexcept
{
    return appfolders_throughcache(&FolderCaches::product, [] {
        short appsupport = 0;
        if (cocoa_utils_appsupportfolderpath(&appsupport) != 0)
            return short{0};
        short maker = appfolders_sub(appsupport, kMakerFolder);
        return maker ? appfolders_makesub(maker, kUserFolder) : short{0};
    });
}

short path_examplesfolder(void) noexcept
{
    return appfolders_sub(path_appsupport_kivfolder(), "Examples");
}

namespace {

short preferences_path_find(const char *name, short create, short *path)
{
    // Views of whole texts (the name or a constant): data() is terminated.
    std::string_view folder = name && name[0] ? name : kDefaultPrefsName;
    if (folder == kDefaultPrefsName)
        folder = kMakerFolder;
    short appsupport = 0;
    if (cocoa_utils_appsupportfolderpath(&appsupport) != 0)
        return -1;
    short id = 0;
    short err = path_getpath_pack(appsupport, folder.data(), &id);
    if (err && !create)
        return err;
    if (err) {
        err = path_docreatefolder(appsupport, folder.data(), &id, 0);
        if (err && folder != kMakerFolder) {
            folder = kMakerFolder;
            err = path_getpath_pack(appsupport, kMakerFolder, &id);
            if (err)
                err = path_docreatefolder(appsupport, kMakerFolder, &id, 0);
        }
        if (err)
            return err;
    }
    if (folder == kMakerFolder) {
        for (const char *level : {kUserFolder, kSettingsFolder}) {
            short inner = 0;
            err = path_getpath_pack(id, level, &inner);
            if (err && create)
                err = path_docreatefolder(id, level, &inner, 0);
            if (err)
                return err;
            id = inner;
        }
    }
    if (path)
        *path = id;
    return 0;
}

}  // namespace

short preferences_path(const char *name, short create, short *path) noexcept
{
    // The preferences folder itself (no name, or the default one) is asked
    // for all through a run: it goes through the cache.
    if (name && name[0] && std::strcmp(name, kDefaultPrefsName) != 0)
        return preferences_path_find(name, create, path);
    short err = 0;
    short id = appfolders_throughcache(&FolderCaches::prefs, [&] {
        short found = 0;
        err = preferences_path_find(name, create, &found);
        return err ? short{0} : found;
    });
    if (err || !id)
        return err ? err : -1;
    if (path)
        *path = id;
    return 0;
}

namespace {

// The product's temporary folder in the preferences folder: its id, made
// when missing only when asked to; 0 (with the reason in err) when it
// cannot be had.
short appfolders_temproot(bool make, std::string &native, short &err)
{
    err = -1;
    short parent = 0;
    if (preferences_path("", 1, &parent) != 0 || !parent)
        parent = path_getdefault();
    if (!parent)
        return 0;
    std::string name = appfolders_tempname(nullptr);
    short root = appfolders_sub(parent, name.c_str());
    if (!root) {
        if (!make)
            return 0;
        err = path_docreatefolder(parent, name.c_str(), &root, 0);
        if (err != 0 || !root)
            return 0;
    }
    if (!appfolders_native(root, native))
        return 0;
    err = 0;
    return root;
}

// The first look of the run clears away what ended runs left; a run's own
// folder is never shared, so nothing it holds is ever another program's.
void appfolders_sweeponce(short root, const std::string &native)
{
    if (s_app.tempprepared)
        return;
    appfolders_sweep(root, native);
    s_app.tempprepared = true;
}

}  // namespace

void path_tempfolder_sweep(void) noexcept
try {
    std::lock_guard<std::recursive_mutex> hold(s_app.tempmaking);
    std::string native;
    short err = 0;
    if (short root = appfolders_temproot(false, native, err))
        appfolders_sweeponce(root, native);
} catch (const std::bad_alloc &) {
    // The first use sweeps.
}

short pathobject_tempfolder(t_pathobject *po) noexcept
{
    if (!po)
        return -1;
    short folder = 0;
    try {
        std::lock_guard<std::recursive_mutex> hold(s_app.tempmaking);
        std::string native;
        short err = 0;
        short root = appfolders_temproot(true, native, err);
        if (!root)
            return err ? err : -1;
        appfolders_sweeponce(root, native);
        folder = appfolders_runfolder(root, native);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return folder ? path_resolve(folder, po) : -1;
}

short path_tempfolder(void) noexcept
{
    t_pathobject po;
    return pathobject_tempfolder(&po) == 0 ? po.p_id : 0;
}

void path_copyexamples(void) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    short support = path_getsupportpath();
    short parent = 0;
    char name[KIV_PATH_CHARS];
    if (!support || path_getname(support, name, &parent) != 0 || parent == support)
        return;
    short source = appfolders_sub(parent, "Examples");
    short prefs = 0;
    if (!source || preferences_path("", 1, &prefs) != 0)
        return;
    short product = path_appsupport_kivfolder();
    if (!product)
        return;
    PathSeams &seams = path_seams();
    short destination = appfolders_sub(product, "Examples");
    if (destination) {
        ExamplesRecord record;
        if (seams.examples_readrecord(prefs, record) &&
            appfolders_examples_current(record, destination))
            return;
        path_deletefolder(product, "Examples");
    }
    short copied = 0;
    if (cocoa_utils_path_copyfolder(source, product, "Examples", &copied, nullptr) != 0 || !copied)
        return;
    seams.examples_writerecord(prefs, appfolders_examples_record(copied));
    path_build(pathlist_get(PathList::search), copied, 1);
} catch (const std::bad_alloc &) {
    return;  // the examples are copied at the next start
}

short path_namesfolder(short path, const char *name, long notpackages) noexcept
{
    if (path == 0)
        path = path_getdefault();
    if (path >= 0 || !name)
        return 0;
    t_fileref ref;
    if (fileref_frompath(&ref, path, name) != 0 || !(ref.f_flags & FILEREF_FOLDER))
        return 0;
    return notpackages && fileref_ispackage(&ref) ? 0 : 1;
}

// ---- Platform folders

short cocoa_utils_appsupportfolderpath(short *path) noexcept
{
    short id = appfolders_throughcache(&FolderCaches::appsupport, [] {
        return appfolders_found([](std::string &folder) { return folders_appsupport(folder, true); });
    });
    if (!id || !path)
        return -1;
    *path = id;
    return 0;
}

short cocoa_utils_usersharedfolderpath(short *path) noexcept
{
    short id = appfolders_found(usersharedfolder);
    if (!id || !path)
        return -1;
    *path = id;
    return 0;
}

long cocoa_utils_getfirstweekday(void) noexcept
{
    // glibc gives the first weekday as a day number counted from the day
    // its week-origin date falls on (1997-11-30 is a Sunday).
    locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!locale)
        locale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (!locale)
        return 1;
    long first = static_cast<unsigned char>(::nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale)[0]);
    auto origin = static_cast<long>(
        reinterpret_cast<intptr_t>(::nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale)));
    ::freelocale(locale);
    long offset = origin == 19971201 ? 1 : 0;  // a Monday origin
    if (first < 1 || first > 7)
        first = 1;
    return (first - 1 + offset) % 7 + 1;
}
