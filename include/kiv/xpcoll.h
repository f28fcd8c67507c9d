/*
 * xpcoll.h: collectives and device files.
 *
 * A collective is one container file (type "kv@c", suffix ".kvf") holding
 * many files: patchers, texts, images, plug-ins in parts, archived folders.
 * Opened, it is a read-only volume mounted under a positive path id of its
 * own (10, 11, ... in opening order, never reused in a run): file lookups
 * search it before the disk, its entries open as file handles restricted
 * to their bytes, and the patchers loaded from it keep it open.
 *
 * A collective is reference-counted. Open entry handles, patchers loaded
 * from it and loaders hold references; it is freed as soon as the last one
 * goes, except one made in memory from named data, which waits 60 seconds
 * for a new reference first.
 *
 * A device file (type "hkvd", suffix ".hkvd") packages one patcher for a
 * host: little-endian blocks, the device kind in "hkpf" and the patch in
 * "ptch", either patcher text or, for a frozen device, a whole collective
 * whose main entry is the patcher.
 *
 * Plug-ins stored in collectives and device files run native code, so they
 * are written out and loaded only while the application allows it (off at
 * start); a refused plug-in posts once per collective "%s: plug-ins in
 * collectives are not loaded (option off)".
 *
 * Files are outside data: a collective or device file whose lengths,
 * offsets or names do not hold together is refused, never trusted.
 *
 * Threads: main thread only, unless a block says otherwise.
 */
#ifndef KIV_XPCOLL_H
#define KIV_XPCOLL_H

#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* An open collective (a kernel object of the class "xpcoll") and one of
 * its entries (class "xpcentry"). */
typedef struct _xpcoll t_xpcoll;
typedef struct _xpcentry t_xpcentry;

/* Entry flags. */
enum {
    XPCENTRY_FLAG_LOAD = 0x1,        /* loaded with the collective (patchers of type JSON, TEXT, kivb) */
    XPCENTRY_FLAG_HIDDEN = 0x2,      /* never found by name (entries added with a resource type) */
    XPCENTRY_FLAG_RESOURCE = 0x4,    /* entry of a resource-file collective */
    XPCENTRY_FLAG_EXTRACT = 0x8,     /* copied into the collective's temporary folder when it opens */
    XPCENTRY_FLAG_MAIN = 0x10,       /* the main entry: found by a lookup without a name */
    XPCENTRY_FLAG_LOWPRIORITY = 0x20 /* a file of the same name on disk is preferred */
};

/* Merge actions of an entry (xpcoll_initmerge, xpcentry_setmergeaction). */
enum {
    XPCENTRY_MERGE_UNKNOWN = 0,       /* an unresolved conflict */
    XPCENTRY_MERGE_NOTHING = 1,       /* nothing to write */
    XPCENTRY_MERGE_USECOLLECTIVE = 2, /* the collective's copy is written to disk */
    XPCENTRY_MERGE_USEDISK = 3        /* the disk copy stays, the collective's is backed up */
};

/* Called for each patcher a collective loads (loaded: null when the load
 * failed) instead of showing it. */
typedef void (*t_xpcoll_clientfn)(void *data, t_xpcoll *coll, t_object *loaded);

/* ---- Opening ------------------------------------------------------------- */

/* Opens the collective file (type "kv@c"; any other type names a platform
 * resource file, which Linux has not: "%s: error opening file") and mounts
 * it: its directory is read (a bad one posts "%s: error %d making
 * directory"), its archived folders unpacked and, with load set, its
 * patchers loaded with the arguments. The collective, or null. */
KIV_EXPORT t_xpcoll *xpcoll_open(const char *name, short path, t_fourcc type, long load, short argc,
                                 t_atom *argv) KIV_NOEXCEPT;
/* The same on an open file handle (the collective takes it; its folder is
 * 0x7fff). Types "kv@c", "kivc" and "kvfr" are read as collectives (a bad
 * directory: "%s: error %d making directory", null, the handle left open);
 * any other type makes a collective of one main entry, the whole file.
 * Entries of a collective opened this way open only when the handle is
 * memory-backed. */
KIV_EXPORT t_xpcoll *xpcoll_opensysfile(const char *name, t_fourcc type, t_filehandle fh, long load,
                                        short argc, t_atom *argv) KIV_NOEXCEPT;
/* The open collective holding an entry of the name (any case); else, with
 * data and create set, a new collective in memory holding a copy of the
 * data as its one entry of that name (type from its suffix). Null when
 * there is none. */
KIV_EXPORT t_xpcoll *xpcoll_fromnameddata(t_handle data, long create, const char *name) KIV_NOEXCEPT;
/* Loads the collective's start-up texts ("init*") and its entries flagged
 * XPCENTRY_FLAG_LOAD. */
KIV_EXPORT void xpcoll_load(t_xpcoll *x, short argc, t_atom *argv) KIV_NOEXCEPT;
/* The client callback (fn null: none). */
KIV_EXPORT void xpcoll_setclientcallback(t_xpcoll *x, void *data, t_xpcoll_clientfn fn) KIV_NOEXCEPT;
/* The volume id it is mounted under (0 for one being written). */
KIV_EXPORT short xpcoll_getvol(t_xpcoll *x) KIV_NOEXCEPT;

/* ---- Entries and references ---------------------------------------------- */

/* Opens the named entry (any case; null or "": the main entry) of the
 * collective mounted at vol as a read-only handle of the entry's bytes; the
 * handle holds a reference to the collective until it is closed. A file
 * the collective extracted to its temporary folder opens from there. A vol
 * that names no collective looks the name up as any file. 0, or -1 with
 * *fh null. */
KIV_EXPORT short xpcoll_openfile(const char *name, short vol, t_filehandle *fh, short perm) KIV_NOEXCEPT;
/* Adds a reference (a pending late free is cancelled). */
KIV_EXPORT void xpcoll_reference(t_xpcoll *x) KIV_NOEXCEPT;
/* Drops one; the last one frees the collective (in-memory collectives 60
 * seconds later, unless referenced again meanwhile). */
KIV_EXPORT void xpcoll_dereference(t_xpcoll *x) KIV_NOEXCEPT;

/* ---- Unfreezing -------------------------------------------------------------- */

/* Writes a frozen device's files back into its project's folder: posts
 * "unfreezing device...", unpacks archived folders there, compares every
 * entry with the disk and, unless a conflict is unresolved ("%s has new
 * unresolved conflicts and cannot be unfrozen", -1, nothing written),
 * merges with dated backups of replaced files in "discarded" and posts
 * "unfreeze complete": 0. The project answers "getprojectpath". */
KIV_EXPORT long xpcoll_unfreezedevice(t_xpcoll *x, t_object *device, t_object *project) KIV_NOEXCEPT;

/* ---- Device files ------------------------------------------------------------- */

/* Reads the device file: records its kind ("hkpf": "aaaa", "mmmm", "iiii")
 * as "hkvdtype" in the information of the device load under way, and gives
 * the "ptch" data in a new handle (*h, freed with sysmem_freehandle). 0, or
 * -1 with *h null when the file cannot be opened, a block is short or
 * "ptch" does not follow "hkpf". */
KIV_EXPORT short loader_loadhkvd_tohandle(const char *name, short path, t_handle *h) KIV_NOEXCEPT;
/* Makes the device's patcher from its patch data (size bytes): patcher
 * text, or a collective whose main entry is (the patcher then loads with
 * the collective mounted and holds it). prototype (may be null) is the new
 * patcher's obex prototype table. Null when the data cannot be read or the
 * application refuses the patcher's version ("checkpatcherversion"). */
KIV_EXPORT t_object *lowload_jpatcher_fromhkvd_data(struct symbol *name, const char *data, uint32_t size,
                                                    t_hashtab *prototype) KIV_NOEXCEPT;

KIV_END_C

#endif
