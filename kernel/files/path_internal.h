// Cross-file internals of the path layer: path ids and the path table
// (path.cpp), pathnames and their styles (pathname.cpp), file references and
// folder listings (fileref.cpp), and the seams through which later families
// of the file layer plug in.
#ifndef KIV_KERNEL_FILES_PATH_INTERNAL_H
#define KIV_KERNEL_FILES_PATH_INTERNAL_H

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "platform/folders.h"

constexpr t_fourcc kPathTypeFolder = 0x666f6c64;   // 'fold'
constexpr t_fourcc kPathTypeLink = 0x736c6e6b;     // 'slnk': an unresolved link
constexpr long kPathMaxText = KIV_PATH_CHARS - 1;  // characters of a pathname

// The fixed folders the path layer names. The application folder is the
// path layer's own; the others belong to the application-folders family.
enum class PathPlace {
    application,   // the folder holding the kiv program
    support,       // "VTL:" (the resources folder until that family decides)
    desktop,       // "Desktop:"
    home,          // "~"
    temporary,     // "Tempfolder:"
    userfolder,    // "Userkiv:": Documents / "Kiv 8"
    documents,
    preferences,   // Settings folder, made when missing (plug-in names)
    maker,         // application support / "Vantrel"
    appsupport,    // application support / "Vantrel" / "Kiv 8"
    shared,        // the product's folder in the shared folder
    project        // the current project's folder
};

// The seams: what later families install into the path layer. Each field
// has a safe default (below); a family replaces its fields during kernel
// start-up on the main thread, before other threads use paths, and tests
// replace them inside one test and restore them with path_seams_reset.
struct PathSeams {
    // Path lists: the head of the default path list (0 while there is
    // none), and replacing that list by one root (recursive: with its
    // subfolders). Defaults: no list; setting does nothing.
    short (*default_path)(void);
    void (*set_default_path)(short path, short recursive);
    // Event contexts: the current event's project (null: none), and whether
    // a start-up event context is open on this thread. Defaults: none, no.
    t_object *(*current_project)(void);
    bool (*startup_context_open)(void);
    // Application folders: the path id of a fixed folder, 0 when it does
    // not exist. Default: the Linux folder layer's home, Desktop, Documents,
    // temporary and resources folders and the application folder; 0 for
    // the others.
    short (*place_folder)(PathPlace place);
    // Packages: the folder of an installed package by name (any case), 0
    // when none. Default: 0.
    short (*package_folder)(const char *name);
    // File database: its own form of a pathname (type 10). Default: the
    // text unchanged.
    void (*filedb_conform)(const char *src, char *dst);
    // File lookup along the search path: fills path and type for the name
    // (which may be given a suffix) and gives 0 when found. Default:
    // locatefile_extended without a type list.
    short (*locatefile)(char *name, short *path, t_fourcc *type);
    // Collectives: the folder id and file name of the collective file
    // mounted at a positive path id; 0 found, -1 not. Default: the
    // collective service (none registered: -1).
    short (*collective_file)(short vol, short *path, char *name);
    // Character sets: a repaired (valid UTF-8) copy of the text in a new
    // memory block when it needed repair, else null. Default: null (Linux
    // file names are bytes; passing them on unchanged keeps them working).
    // kivstring_conform does not fit here: it composes (NFC), and a
    // composed pathname misses a file whose name on disk is decomposed.
    char *(*text_conform)(const char *text, long length);
    // File-type registry: whether a folder is a package (its type in
    // *type), and a file's type by name in its folder (0 when unknown).
    // Defaults: the file-type registry (fileformat_ispackage,
    // fileformat_filetype_foldertest without the folder test).
    long (*fileformat_ispackage)(t_fileref *ref, const char *name, t_fourcc *type);
    t_fourcc (*fileformat_filetype)(const char *name, short path, long sniff);
    // The start-up skip list of folder names that subfolder walks pass
    // over; true when the list is on and holds the name. Default: false.
    bool (*skiplist_contains)(const char *name);
    // Messaging: sends the object a message without arguments. Default:
    // nothing.
    void (*send_message)(t_object *target, t_symbol *message);
    // Start-up steps of path_init: adding the application's folders to the
    // search path, and binding the named path lists (and, once the lookup
    // family exists, its hooks) to their symbols. Defaults: the path lists'
    // own steps.
    void (*startup_folders)(void);
    void (*bind_symbols)(void);
    // The fast path cache of the search list (the path-cache family):
    // whether the global cache exists; adding a folder with its entries or
    // one file (0 done); removing a folder, or a file's entry by lower-case
    // name (0 done); whether it holds a folder. Defaults: the global fast
    // path cache (path_buildcache), absent until it is built.
    bool (*fastcache_exists)(void);
    short (*fastcache_addfolder)(short path);
    void (*fastcache_removefolder)(short path);
    short (*fastcache_addfile)(const char *name, short path);
    short (*fastcache_removefileinfolder)(const char *lowername, short path);
    bool (*fastcache_containsfolder)(short path);
    // File lookup: the system folder of that name (path_sysnameinpath), 0
    // and its id when found. Default: path_sysnameinpath.
    short (*sysnameinpath)(const char *name, short *path);
    // Dictionaries: "examples_info.json" in the preferences folder, the
    // record of the last copy of the Examples folder. Defaults: the
    // dictionary files' own (read with dictionary_read, written with
    // dictionary_write); no record means the Examples are copied.
    bool (*examples_readrecord)(short prefs, struct ExamplesRecord &record);
    void (*examples_writerecord)(short prefs, const struct ExamplesRecord &record);
};

// The record of the last Examples copy: the program version ("%x"), the
// copied folder's modification date ("%llu") and each subfolder's date by
// name.
struct ExamplesRecord {
    std::string version;
    std::string signature;
    bool hascontents = false;
    std::map<std::string, std::string> contents;
};

PathSeams &path_seams(void);
// Test-only: puts every seam back to its default.
void path_seams_reset(void);

// ---- path.cpp

// Resolution of a path id (0: the default path; negative: a table slot),
// the entry copied out under the table mutex. 0 or -1.
short path_resolve(short path, t_pathobject *out);
// The object's id, found through the table or newly made (pathobject_genpath).
short path_lookup(t_pathobject *po);
// Fills a path object from a reference: id 0, the name text from the
// canonical pathname, no key yet. False when that pathname cannot be
// carried (longer than 2,047 characters); the object then names nothing
// usable.
bool pathobject_setref(t_pathobject *po, const folders_ref &ref);
// The same for a reference read from the file system just now, whose
// entry is not looked at again.
bool pathobject_setref_fresh(t_pathobject *po, const folders_ref &ref);
// The native pathname cache of the object (computed when empty); false when
// it cannot be had.
bool pathobject_nativename(t_pathobject *po);
// The path id of a fixed folder, through the seam; 0 when unknown.
short path_placefolder(PathPlace place);
// The application folder's id (0 before path_init or when unknown).
short path_appfolder(void);
// The depth of the subfolder walk in progress (the path layer's build
// depth), and its adjustment.
long path_builddepth(void);
void path_builddepth_add(long delta);
extern "C" {
// Test-only: forgets the table, the application folders and the start-up
// state, and restores the seams, so path_init can run again.
void path_test_reset(void);
// Test-only: the highest slot that may hold a folder (32,767 normally).
void path_test_setidlimit(long limit);
// Test-only: the table's size in slots and its highest slot in use.
long path_test_tablesize(void);
long path_test_highestslot(void);
}

// ---- pathname.cpp

// Makes the text valid UTF-8 through the character-set seam, into out.
std::string path_conformtext(const char *text);

// ---- fileref.cpp

// The order of folder listings: by name, ASCII letters folded, other bytes
// unsigned.
bool path_listing_nameless(const char *a, const char *b);

// The platform reference inside t_fsref.
static_assert(sizeof(folders_ref) <= sizeof(t_fsref), "a folder reference fits t_fsref");
inline folders_ref fsref_get(const t_fsref *fsref)
{
    folders_ref ref;
    std::memcpy(&ref, fsref, sizeof ref);
    return ref;
}
inline void fsref_set(t_fsref *fsref, const folders_ref &ref)
{
    std::memset(fsref, 0, sizeof *fsref);
    std::memcpy(fsref, &ref, sizeof ref);
}

// Seconds since 1904 for seconds since 1970 (0 before 1904).
uint64_t fileref_seconds1904(int64_t unixseconds);

// ---- pathlist.cpp

enum class PathList { search, startup, help, defaults, support, action };
// The head of a list. Walk it through the functions of path.h or those
// below, which take the lists' reader-writer lock; the pointer itself is
// for passing to them.
t_pathlink **pathlist_get(PathList which);
// The path ids of a list in order, copied under the lock (shared), for
// walks that touch the disk with the lock released. Throws std::bad_alloc.
void pathlist_ids(t_pathlink *const *list, std::vector<short> &out);
// A copy of the node of the path id; false when it is not in the list.
bool pathlist_node(t_pathlink **list, short path, t_pathlink *copy);
// The folder-change rescan: clearing every mark, and removing every marked
// node (the search list's cache and file database told as for any
// removal).
void pathlist_clearmarks(t_pathlink **list);
void pathlist_removemarked(t_pathlink **list);
// path_build for a caller that has found the folder is no root itself
// (for a recursive build): the same list, without reading it again.
void path_build_notroot(t_pathlink **list, short path, short recursive);
// The seams the path lists fill: the default list's first folder (read
// from any thread), replacing the default list, binding the list symbols.
short pathlist_defaulthead(void);
void pathlist_setdefault(short path, short recursive);
void pathlist_bindsymbols(void);
// The start-up skip list: folder names that subfolder walks pass over
// while it is enabled. Main thread.
void pathlist_skip_add(const char *name);
void pathlist_skip_enable(bool on);
void pathlist_skip_free(void);
bool pathlist_skip_contains(const char *name);
// What the application object's "paths" message posts.
void pathlist_postpaths(void);
// Puts the defaults of the seams this family declares into seams.
void pathlist_seamdefaults(PathSeams &seams);
extern "C" void pathlist_test_reset(void);

// ---- appfolders.cpp

// The path id of a fixed folder (the place_folder seam); 0 when it cannot
// be had.
short appfolders_place(PathPlace place);
// path_init's step for the application's folders (the startup_folders
// seam): the boot volume, the support folder and, with application mode
// flag 0x2, the application folder.
void appfolders_startup(void);
// At quit: removes this run's temporary folder (its lock held until it is
// gone) and releases the lock. A quit task installed with the lock calls
// it; path_deletetempfiles should too (the file layer's tempfolder_unlock
// seam); the second call does nothing.
void path_tempfolder_unlock(void);
// The native pathname of this run's temporary folder once it is made:
// false before (or after the quit removed it). Any thread.
bool appfolders_runfolder_native(std::string &native);
// The temporary folder's name for a bundle identifier (null: none).
std::string appfolders_tempname(const char *identifier);
extern "C" {
// Test-only: forgets the cached folders and the temporary folder's state
// (its lock released), after any transition thread has ended.
void appfolders_test_reset(void);
// Test-only: waits until no transition thread runs.
void appfolders_test_waittransition(void);
// Test-only: the support folder, as path_getplugpaths would find it.
void appfolders_test_setsupport(short path);
}

// ---- searchpathprefs.cpp

// path_addpath's preference step: the folder stored in the entry chosen
// for the number (label "<none>"), the window refreshed, the file written.
void searchpathprefs_addpath(short path, short recursive, long entry);
extern "C" void searchpathprefs_test_reset(void);
// While one lives, "setsearchpath" messages are the user's own edits (the
// File Preferences window's): their entries are written to the file. Any
// other sender's entry lasts for the run. Main thread.
class SearchPathUserEdit {
public:
    SearchPathUserEdit();
    ~SearchPathUserEdit();
    SearchPathUserEdit(const SearchPathUserEdit &) = delete;
    SearchPathUserEdit &operator=(const SearchPathUserEdit &) = delete;
};

// Removes the entry and, for a folder, everything in it (links are
// removed, never followed): 0, or the first failure as -errno.
int folderops_removetree(const std::string &native);

// Calls visit(name) for every entry of the folder but "." and "..", and
// keeps the first failure it answers in *err (later entries are still
// visited). False, with -errno in *err, when the folder cannot be read.
template <typename Visit>
bool folderops_eachentry(const std::string &folder, int *err, Visit visit)
{
    folders_dir dir;
    if (!folders_dir_open(dir, folder.c_str())) {
        *err = -errno;
        return false;
    }
    *err = 0;
    try {
        while (const char *name = folders_dir_next(dir, nullptr)) {
            int failed = visit(name);
            if (failed && !*err)
                *err = failed;
        }
    } catch (const std::bad_alloc &) {
        folders_dir_close(dir);  // the folder is not left open on the way out
        throw;
    }
    folders_dir_close(dir);
    return true;
}

#endif
