// Cross-file internals of collectives: the records, the process-wide state
// and the steps that the container format (xpcollfile.cpp), the volumes
// and references (xpcoll.cpp), lookups and entry handles
// (xpcolllookup.cpp), assets and plug-ins (xpcollassets.cpp), merging
// (xpcollmerge.cpp) and device files (hkvd.cpp) share.
//
// Threads: collectives are opened, written, loaded, merged and freed on the
// main thread; nothing here takes a lock. Lookups (xpcoll_filesearch and
// its kin) come through the kernel's file lookup on the thread that looks,
// which in practice is the main thread too.
#ifndef KIV_PATCHER_XPCOLL_INTERNAL_H
#define KIV_PATCHER_XPCOLL_INTERNAL_H

#include <cstdint>

#include "kiv/clock.h"
#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/xpcoll.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/collectives/xpcoll.h"

// Folder id of a collective that was opened from a file handle or made in
// memory: it has no folder on disk.
constexpr short kXpcollNoFolder = 0x7fff;
// Strings read from a directory are cut to this many bytes.
constexpr long kXpcollStringMax = 512;
// The skip-in-name-search flag (bit 1 of the flags word).
constexpr long kXpcollSkipNameSearch = 0x2;
// Milliseconds an in-memory collective waits after its last reference.
constexpr double kXpcollLateFreeMs = 60000.0;

constexpr t_fourcc kTypeCollective = fileformat_fourcc("kv@c");
constexpr t_fourcc kTypePlugin = fileformat_fourcc("iLaX");
constexpr t_fourcc kTypeFolder = fileformat_fourcc("fold");
constexpr t_fourcc kTypeResource = fileformat_fourcc("rsrc");
constexpr t_fourcc kTypeJSON = fileformat_fourcc("JSON");
constexpr t_fourcc kTypeText = fileformat_fourcc("TEXT");
constexpr t_fourcc kTypeBinary = fileformat_fourcc("kivb");

// One stored file.
struct _xpcentry {
    t_object ob;
    t_symbol *name;       // as given; null when the entry has none
    t_symbol *lowername;  // the name in lower case: every lookup compares this
    uint32_t offset;      // absolute file offset of the data
    uint32_t size;
    t_fourcc type;
    t_fourcc rsrctype;
    t_symbol *rsrcname;
    short rsrcid;
    long flags;  // XPCENTRY_FLAG_*
    long version;
    t_symbol *author;
    t_fourcc creator;
    long creatorversion;
    long compression;
    long checksum;
    uint32_t moddate;  // seconds, the file layer's dates
    t_xpcoll *coll;    // the collective holding it
    // Merge state (xpcollmerge.cpp).
    short diskpath;     // folder of the file of the same name on disk; 0: none
    uint64_t diskdate;  // that file's modification date; 0: none
    uint64_t disksize;
    long mergeaction;   // XPCENTRY_MERGE_*
};

// An open collective (or one being written).
struct _xpcoll {
    t_object ob;
    t_symbol *name;        // file name, or a unique symbol for one in memory
    t_linklist *entries;   // of t_xpcentry, in directory order
    short vol;             // volume id; 0 while being written
    short path;            // folder of its file; kXpcollNoFolder: none
    t_filehandle fh;       // what it reads from (its owner is the collective)
    short argc;            // arguments for the patchers it loads
    t_atom *argv;
    long resfile;          // platform resource file; never on Linux
    char loading;          // 1 while its loadable entries load
    long refcount;
    void *clientdata;
    t_xpcoll_clientfn clientfn;
    long flags;            // kXpcollSkipNameSearch
    long conflicts;        // merge counts (xpcollmerge.cpp)
    long unresolved;
    char countsstale;
    t_clock *latefree;     // in-memory collectives only
    short temppath;        // its own folder in "kvt"; 0: none
    t_pathcache_fast *cache;  // of the temporary folder; null: none
    char pluginrefused;    // the plug-in refusal was posted for it
    char assetsdone;       // its assets were unpacked
    // Writing: the first write error, and the temporary file written in
    // place of the collective until xpcoll_endwrite renames it.
    t_kiv_err writeerr;
    t_symbol *writetemp;
};

// A chunk being read: a top-level chunk owns its contents, a sub-chunk is
// a view into its parent's.
struct t_xpcchunk {
    t_xpcchunk *parent;
    t_fourcc tag;
    uint32_t length;   // whole chunk, its 8 header bytes included
    char *contents;    // length - 8 bytes
    uint32_t pos;      // read position within the contents
    bool owned;
};

// Holds a collective for the length of some work that opens and closes
// its entries (closing the last entry handle frees a collective nothing
// else holds): the count alone, so that neither the work nor the end of
// the hold frees it.
struct XpcollHold {
    t_xpcoll *x;
    explicit XpcollHold(t_xpcoll *c) : x(c) { ++x->refcount; }
    ~XpcollHold() { --x->refcount; }
    XpcollHold(const XpcollHold &) = delete;
    XpcollHold &operator=(const XpcollHold &) = delete;
};

// ---- xpcoll.cpp: the class, the list of collectives, references

// Makes a collective named name on the file handle (may be null) in the
// folder; mount gives it the next volume id and its own temporary folder.
// It joins the list of collectives. Null when it cannot be made.
t_xpcoll *xpcoll_new(t_symbol *name, short path, t_filehandle fh, bool mount);
// A new entry with the defaults (numbers 0, no names, merge action 2),
// appended to the collective's list. Null when it cannot be made.
t_xpcentry *xpcentry_new(t_xpcoll *x);
// Sets the entry's name as given and its lower-case form.
void xpcentry_setname(t_xpcentry *e, const char *name);
// The ASCII lower-case form of the text as a symbol (lookups fold ASCII
// letters only, as the file layer's caches do).
t_symbol *xpcoll_lowersym(const char *text);
// The class's free method.
void xpcoll_free(t_xpcoll *x);
// Its temporary folder, made on first use; 0 when "kvt" is missing.
short xpcoll_temppath_forinstance(t_xpcoll *x);
// Test-only: frees every open collective, forgets the volume counter and
// the settings, as at start-up (the "kvt" folder is kept).
void xpcoll_test_reset(void);
// Test-only: forgets the patchers already reported as read from no
// collective (xpcoll_test_reset does it too).
void xpcoll_lookup_test_reset(void);
// The open collectives in opening order, as a list the caller must not
// change.
t_linklist *xpcoll_list(void);
// "kvt", 0 when it could not be made.
short xpcoll_temp_pathid(void);
// The debug switch (xpcoll_setdebug): the directory reader's trace.
long xpcoll_getdebug(void);
// True for a live collective (the class "xpcoll").
bool xpcoll_is(t_object *x);

// ---- xpcollfile.cpp: the container

t_kiv_err xpcoll_readheader(t_xpcoll *x, uint64_t *offset);
t_kiv_err xpcoll_getchunk(t_xpcoll *x, t_xpcchunk *parent, t_xpcchunk *chunk);
void xpcoll_freechunk(t_xpcchunk *chunk);
t_kiv_err xpcoll_getchunkstring(t_xpcchunk *chunk, char *text);
// Fills the entry list from the directory; 0, or an error with the list
// empty.
t_kiv_err xpcoll_loaddirectory(t_xpcoll *x);
// Resource-file collectives: Linux has no resource manager (-1).
t_kiv_err xpcoll_resdirectory(t_xpcoll *x);
t_kiv_err xpcoll_restypedirectory(t_xpcoll *x, t_fourcc type);
// Writing.
t_kiv_err xpcoll_writechunk(t_xpcoll *x, t_fourcc tag, t_kiv_err (*contents)(t_xpcoll *, void *), void *data);
t_kiv_err xpcoll_writechunkstring(t_xpcoll *x, t_fourcc tag, const char *text);
t_kiv_err xpcoll_writeentry(t_xpcentry *e, t_xpcoll *x);
t_kiv_err xpcoll_writedirentry(t_xpcoll *x, t_xpcentry *e);
t_kiv_err xpcoll_writedirchunk(t_xpcoll *x);
t_kiv_err xpcoll_writedirectory(t_xpcoll *x);

// ---- xpcolllookup.cpp

// Entry matching: flag 0x2 never matches; no name matches the first main
// entry; otherwise the lower-case names and, for a non-zero type, the
// types.
t_xpcentry *xpcoll_findentry(t_xpcoll *x, t_symbol *lowername, t_fourcc type);
// The collective holding the name (lower-case; its entries or its
// temporary-folder cache), none while its skip flag is set.
t_xpcoll *xpcoll_findname(const char *name);
// The same, with the entry holding the name (null when the cache does).
t_xpcoll *xpcoll_findname_entry(const char *name, t_xpcentry **entry);
// Opens one entry; 0 or -1.
short xpcoll_openentry(t_xpcoll *x, t_xpcentry *e, t_filehandle *fh);
// The collective's temporary-folder cache answer for the name: 0 and the
// folder and type.
short xpcoll_cachelookup(t_xpcoll *x, const char *name, short *path, t_fourcc *type);

// A search of the entries whose lower-case names contain a text (also in
// lower case): the walks count them, or append them to a list that does
// not own them.
struct t_xpcoll_query {
    t_symbol *text;
    long count;
    t_linklist *found;
};
long xpcoll_countmatchingentries(t_xpcentry *e, t_xpcoll_query *query);
long xpcoll_copymatchingentries(t_xpcentry *e, t_xpcoll_query *query);

// ---- xpcollassets.cpp

void xpcoll_copyassets(t_xpcoll *x);
short xpcoll_extracttotempfolder(t_xpcoll *x, t_xpcentry *e);
// Unpacks "<folder>/zipfolder" into the destination: 1 on success, else 0.
long xpcoll_unzipfolder(t_xpcoll *x, const char *folder, short dest);
long xpcoll_unzipmachoextern(t_xpcoll *x, const char *name, short dest);
// Rebuilds the plug-in bundle of the entry in the destination; 0 or -1.
short xpcoll_writemachoextern(t_xpcoll *x, t_xpcentry *e, const char *storedname, const char *bundlename,
                              short dest, long setdate);
short xpcoll_external_load(const char *name, short path, t_symbol *classname);
// Replaces the temporary-folder cache with one of the folder and its
// subfolders.
void xpcoll_buildpathcache(t_xpcoll *x);
void xpcoll_buildpathcache_addfolder(t_xpcoll *x, short path);
// True when plug-ins may come from the collective; otherwise posts the
// refusal once for it.
bool xpcoll_pluginsallowed_for(t_xpcoll *x);
// Names that become file names: not empty, no leading "/", no ".."
// component, no "\\".
bool xpcoll_safename(const char *name);
// A plain file name: safe and without any "/".
bool xpcoll_safeleaf(const char *name);
// True when name in folder would be a file inside the folder: a plain
// name, and no link or folder of that name is there.
bool xpcoll_targetinside(short folder, const char *name);
// "<folder>/zipfolder": true and the folder's name (KIV_PATH_CHARS bytes).
bool xpcoll_zipfolder_of(const char *name, char *folder);
// True for the parts of a stored plug-in bundle ("/zipfile", "/plist",
// "/resfile", "/resource", "/executable").
bool xpcoll_isbundlepart(const char *name);
// Copies the entry into a new file name in the folder with its type, date
// given when setdate; 0 or -1 (the partial file removed).
short xpcoll_copyentryto(t_xpcoll *x, t_xpcentry *e, short folder, const char *name, bool setdate);

// ---- xpcollmerge.cpp

long xpcoll_initmerge(t_xpcoll *x, long flags);
long xpcoll_numconflicts(t_xpcoll *x);
long xpcoll_numunresolvedconflicts(t_xpcoll *x);
long xpcoll_nummergeaction(t_xpcoll *x, long action);
long xpcoll_nummergeactionusedisk(t_xpcoll *x);
long xpcoll_nummergeactionusecollective(t_xpcoll *x);
long xpcoll_merge(t_xpcoll *x, t_object *owner, short dest, t_symbol *foldername, long flags);
long xpcentry_mergeaction(t_xpcentry *e);
void xpcentry_setmergeaction(t_xpcentry *e, long action);
long xpcentry_isconflict(t_xpcentry *e);

#endif
