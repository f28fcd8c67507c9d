// Cross-file internals of file lookup (locatefile.cpp) and the fast path
// caches (pathcache.cpp): the cache records, the hooks the path layer and
// the file layer install by default, and the test-only resets.
#ifndef KIV_KERNEL_FILES_PATHCACHE_INTERNAL_H
#define KIV_KERNEL_FILES_PATHCACHE_INTERNAL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

struct PathcacheTables;

// File entry flags.
enum : long {
    FILE_ENTRY_DUPLICATE = 0x1,  // other folders hold files of the same full name
    FILE_ENTRY_WARNED = 0x2,     // the duplicate warning has been posted
    FILE_ENTRY_ALONE = 0x4       // added on its own, without a folder entry
};

// The cache. Its tables (and their lock) live in a C++ record of their
// own, made with the cache.
struct _pathcache_fast {
    t_object ob;
    PathcacheTables *tables;
    t_pathcache_folderchanged callback;  // main thread
    void *userdata;
};

// One cached folder. Its files are owned; file entries of the folder are
// appended in listing order.
struct _folder_entry {
    t_object ob;
    std::vector<t_file_entry *> *files;
    uint64_t date;         // the latest of its files' dates
    short path;
    t_object *watcher;     // owned; null when none could be made
    t_pathcache_fast *cache;
    // The folder's pathname on disk (interned for the run by the path
    // layer), which its entries are read through; null for a collective.
    const char *native;
};

// The type a lookup last read for a plain file, and what it was read for:
// the file as it was then, the type list, the file-type registry's state.
// While all of them still hold, the type (which may have taken opening the
// file to sniff it) is what reading it again would give.
struct FileProbe {
    bool valid;
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    int64_t modified_ns;
    int64_t changed_ns;
    uint64_t types;     // a digest of the type list
    uint64_t registry;  // fileformat_generation()
    t_fourcc type;
};

// One cached file or subfolder. Fields are read under the cache's lock
// (shared) and written under it (exclusive).
struct _file_entry {
    t_object ob;
    t_fourcc type;
    t_symbol *name;      // as found on disk
    t_symbol *fullname;  // the name with ASCII letters lowered
    // The full name without its type's suffix: always the first
    // `baselength` characters of the full name, which is what the tables
    // file it under. Interned only when asked for (pathcache_entry_basename):
    // null until then.
    t_symbol *basename;
    short path;          // the folder holding it
    short vanished;      // found missing on disk
    long flags;          // FILE_ENTRY_*
    uint64_t moddate;    // seconds since 1904, 0 when unknown
    uint64_t size;
    t_folder_entry *folder;  // null for FILE_ENTRY_ALONE
    t_pathcache_fast *cache;
    FileProbe probe;         // invalid until a lookup reads the file
    unsigned short baselength;
};

// The entries of one base name, in the order they were added (not owned).
struct _basename_entry {
    t_object ob;
    t_symbol *name;  // interned only when asked for (pathcache_basename_name)
    std::vector<t_file_entry *> *files;
    std::string_view text;  // the base name (in a symbol's text, which lasts)
};

// The record bound to "__pref_resfile__": a resource-file number (unused
// on Linux) followed by the byte that enables the global fast cache.
struct PathcachePrefRecord {
    short resfile;
    char enablepathcache;
};

// ---- pathcache.cpp

// The base-name symbols, interned on the first call (from any thread).
t_symbol *pathcache_entry_basename(t_file_entry *x);
t_symbol *pathcache_basename_name(t_basename_entry *x);

// The path lists' cache hooks (PathSeams::fastcache_*): the global cache,
// each call made under the global cache's lifetime lock.
bool pathcache_global_exists(void);
short pathcache_global_addfolder(short path);
void pathcache_global_removefolder(short path);
short pathcache_global_addfile(const char *name, short path);
short pathcache_global_removefileinfolder(const char *lowername, short path);
bool pathcache_global_containsfolder(short path);
// Engine step of the lookup: the global cache's answer; false when there
// is no global cache or it has no such file.
bool pathcache_global_locatefile(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *types,
                                 short count);
// Binds "__pref_resfile__" to the preference record. path_init's step.
void pathcache_bindsymbols(void);
PathcachePrefRecord &pathcache_prefrecord(void);
// Test-only: frees the global cache and enables caching again.
void pathcache_test_reset(void);
// Test-only: the entry counts of the cache's three tables, and the folder
// ids of the duplicates list of a full (lower-case) name.
void pathcache_test_counts(t_pathcache_fast *cache, long *folders, long *names, long *basenames);
std::vector<short> pathcache_test_duplicates(t_pathcache_fast *cache, t_symbol *fullname);

// ---- pathcache_ahead.cpp

// One entry of a folder as the system lists it; the read-ahead also
// interns its names (pathcache_listed_intern), else they are null.
struct PathcacheListed {
    std::string name;
    uint64_t moddate;
    uint64_t size;
    t_symbol *filed = nullptr;    // the name as the cache files it
    t_symbol *lowered = nullptr;  // its lower-case form
};

// Interns the entry's names as the cache files them: the name (cut to the
// cache's length) and its lower-case form. Any thread.
void pathcache_listed_intern(PathcacheListed &l);

// Reads a folder on disk the way a bare walk does, one readdir and one
// status query per entry, and hands out what path_openfolder would: the
// entries in its order, a link as its target (one leading nowhere left
// out), folders with size 0. The path layer's listing also registers
// every entry's pathname and name for the run, which is most of its cost
// and nothing the cache needs. Names the cache never files are passed
// over unread. With digest, also takes the folder's digest as the file
// watches take it (folderwatch_digest), from the same reading. False when
// the folder cannot be read; throws std::bad_alloc. Touches nothing but
// the disk and the outputs: any thread.
bool pathcache_folder_read(const char *native, std::vector<PathcacheListed> &out, uint64_t *digest);
// The read-ahead's listing of the folder (its pathname on disk), with its
// digest: true when the read-ahead has it, after waiting while the helper
// reads it. False when the caller must read the folder itself (the folder
// is then left to it), as for one the helper could not read. Main thread.
bool pathcache_readahead_take(const char *native, std::vector<PathcacheListed> &out, uint64_t *digest);
// Ends the read-ahead (waiting for a folder being read) and drops what it
// listed that was not taken. Main thread.
void pathcache_readahead_close(void);

// ---- locatefile.cpp

// The path layer's lookup hook (PathSeams::locatefile): locatefile_extended
// without a type list.
short locatefile_seam(char *name, short *path, t_fourcc *type);
// Binds "__locatefile_extended_flags__" and
// "__path_getsearchpath_forcontext__". path_init's step.
void locatefile_bindsymbols(void);
// Test-only: both lookup settings off.
void locatefile_test_reset(void);

#endif
