// Cross-file internals of the path layer: path ids and the path table
// (path.cpp), pathnames and their styles (pathname.cpp), file references and
// folder listings (fileref.cpp), and the seams through which later families
// of the file layer plug in.
#ifndef KIV_KERNEL_FILES_PATH_INTERNAL_H
#define KIV_KERNEL_FILES_PATH_INTERNAL_H

#include <cstring>
#include <string>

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
    // (which may be given a suffix) and gives 0 when found. Default: -1.
    short (*locatefile)(char *name, short *path, t_fourcc *type);
    // Collectives: the folder id and file name of the collective file
    // mounted at a positive path id; 0 found, -1 not. Default: -1.
    short (*collective_file)(short vol, short *path, char *name);
    // Character sets: a repaired (valid UTF-8) copy of the text in a new
    // memory block when it needed repair, else null. Default: null (Linux
    // file names are bytes; passing them on unchanged keeps them working).
    // kivstring_conform does not fit here: it composes (NFC), and a
    // composed pathname misses a file whose name on disk is decomposed.
    char *(*text_conform)(const char *text, long length);
    // File-type registry: whether a folder is a package (its type in
    // *type), and a file's type by name in its folder. Defaults: not a
    // package; 0.
    long (*fileformat_ispackage)(t_fileref *ref, const char *name, t_fourcc *type);
    t_fourcc (*fileformat_filetype)(const char *name, short path, long sniff);
    // The start-up skip list of folder names that subfolder walks pass
    // over; true when the list is on and holds the name. Default: false.
    bool (*skiplist_contains)(const char *name);
    // Messaging: sends the object a message without arguments. Default:
    // nothing.
    void (*send_message)(t_object *target, t_symbol *message);
    // Start-up steps of path_init that later families own: adding the
    // application's folders to the search path, and binding the named path
    // lists and lookup hooks to their symbols. Defaults: nothing.
    void (*startup_folders)(void);
    void (*bind_symbols)(void);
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

#endif
