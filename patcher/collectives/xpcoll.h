// Collectives inside the program: what the application, the loader and
// the tests reach beyond the exported interface (kiv/xpcoll.h). The
// writer of collective files, the collective service's operations (the
// patcher's collective service forwards each to the function of the same
// name), the merge messages, the plug-in option, and the seams through
// which the document loader and the plug-in loader plug in.
//
// Main thread only, except where a block says otherwise.
#ifndef KIV_PATCHER_XPCOLL_H
#define KIV_PATCHER_XPCOLL_H

#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/xpcoll.h"

extern "C" {

// ---- Start-up ----------------------------------------------------------------------------------

// Sets the volume counter to 10, installs the "kv@c" sniffer and makes the
// program's temporary folder; "kvt" is made in it when first needed
// (xpcoll_temp_pathid: "error %d creating folder '%s' in '%s'\n"; an
// "oobo" already there: "error locating temporary folder\n"; "could not
// write file in temporary folder '%s'\n"). A host start-up step at the
// patcher rank.
void xpcoll_init(void);
short xpcoll_createtempfolder(void);

// ---- Writing ---------------------------------------------------------------------------------------

// Starts a collective file name in path. The bytes go to a temporary file
// beside it, which xpcoll_endwrite renames over name, so a failed write
// never harms an older file of that name. 0, or -1 after "%s: can't create
// file error %d".
short xpcoll_beginwrite(const char *name, short path, t_xpcoll **out);
// Starts one on an open handle (truncated to 0 bytes; the name may be
// null). The collective is not mounted (volume 0). 0 or -1.
short xpcoll_beginwritetofilehandle(const char *name, short path, t_filehandle fh, t_xpcoll **out);
// Appends the handle's bytes as an entry (a non-zero resource type adds
// XPCENTRY_FLAG_HIDDEN). An entry whose end would pass 2^32 - 1 is refused
// (-1, nothing appended); a failed write leaves no entry and no bytes. 0,
// or the error.
t_kiv_err xpcoll_addhandle(t_xpcoll *x, t_handle h, const char *name, t_fourcc type, t_fourcc rsrctype,
                           short rsrcid, long flags, uint32_t moddate);
// Appends the whole of an open file (read from its start) as an entry; the
// same refusals; a copy error is passed on with no entry.
t_kiv_err xpcoll_addfilehandle(t_xpcoll *x, const char *name, t_filehandle fh, t_fourcc type,
                               uint32_t moddate, long flags);
// Writes the directory, closes the file and, for xpcoll_beginwrite, puts
// the finished file in place. 0, or the first error of the whole write
// (then the temporary file is deleted and an older file stays). The caller
// then frees the collective (xpcoll_dereference or object_free).
t_kiv_err xpcoll_endwrite(t_xpcoll *x);

// ---- Entries ------------------------------------------------------------------------------------

// Renames the entry found by the old name; 0 or -1.
long xpcoll_renameentry(t_xpcoll *x, t_symbol *oldname, t_symbol *newname);
// An entry's flags (-1 when there is none) / replaces them (0 or -1).
long xpcoll_getentryflags(t_xpcoll *x, t_symbol *name);
long xpcoll_setentryflags(t_xpcoll *x, t_symbol *name, long flags);
// 1 when an entry has XPCENTRY_FLAG_LOWPRIORITY.
long xpcoll_haslowpriority(t_xpcoll *x);
// The entry (any case) or null; entries in directory order by index.
t_xpcentry *xpcoll_getentry(t_xpcoll *x, const char *name);
long xpcoll_entrycount(t_xpcoll *x);
t_xpcentry *xpcoll_entryatindex(t_xpcoll *x, long index);
// The collective mounted at the volume id, or null.
t_xpcoll *xpcoll_at(short vol);
// The collective's temporary folder (0: none).
short xpcoll_gettemppath(t_xpcoll *x);
// Does nothing (the collective lives by its references).
void xpcoll_close(t_xpcoll *x);

// ---- The collective service's operations ------------------------------------------------------

// Any thread that looks files up; the collectives change on the main
// thread only.
short xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype, const unsigned *types,
                        short ntypes, char *outname);
t_object *xpcoll_fromvolid(short path);
short xpcoll_getpath(t_object *coll);
short xpcoll_gettemppath_forinstance(t_object *coll);
short xpcoll_gettype(const char *name, short path, const unsigned *types, short ntypes, unsigned *outtype);
short xpcoll_sourcetype(char *name, short path);
void xpcoll_voltoname(short path, char *outname);
// Loads the plug-in of that file name stored in the collective mounted at
// the path: 0 when its bundle was written out and loaded; -1 when there is
// none, in a stand-alone application, or while plug-ins from collectives
// are not allowed.
short xpcoll_extload(char *name, t_symbol *classname, short path);

// The core interface's search of the collective a patcher is being read
// from (event contexts of kind 10 whose patcher's "vol" is positive): 0
// when found (the name may be given a suffix), else 1. A patcher passed
// over for having no collective is noted in the system log, "bad trigger of
// collective load for patcher %s", once per file name a run. Any thread.
short event_locatefile_collectiveload(const char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                      long count);

// The stand-alone check: whether a collective named after the program
// (its file name, suffix ".kvf") lies in the resources folder; asked once
// and remembered for the run.
long single_check(void);
// Test-only: forgets the remembered answer, or gives one.
void single_check_reset(void);
void single_check_test_set(long standalone);

// ---- Device files ----------------------------------------------------------------------------------

// The next block of the device file (tag 0: whatever its tag; else blocks
// of other tags are skipped): 0 with the tag, size and data in a new
// handle; -1 on a short read, also for a block whose size passes the end of
// the file (nothing is allocated for it). The outputs are cleared first.
short loader_loadhkvd_nextblock_oftype(t_filehandle fh, t_fourcc *tag, uint32_t *size, t_handle *data);

// ---- The plug-in option ----------------------------------------------------------------------

// Whether plug-ins kept in collectives and device files may be written out
// and loaded: off at start, a setting of the application.
void xpcoll_setpluginsallowed(long allowed);
long xpcoll_getpluginsallowed(void);

// ---- Merging --------------------------------------------------------------------------------------

// The debug switch of the directory reader's trace.
void xpcoll_setdebug(long on);

}  // extern "C"

// ---- Seams --------------------------------------------------------------------------------------------

// What collectives need of the document loader: by default this part's own
// loader. Until patchers can update their classes no open patcher updates
// after a merge. Tests install loaders of their own.
struct xpcoll_document_hooks {
    // Loads the file as a document of that type: the object made, or null.
    t_object *(*fileload_type)(const char *name, short path, t_fourcc type);
    // A top-level load of patcher text from memory: the patcher, or null.
    t_object *(*lowload_jpatcher_frombuffer)(const char *text, long length);
    // Opens the loader's patcher-file cache when none is active, and closes
    // the one so opened.
    void (*bulk_load_begin)(void);
    void (*bulk_load_end)(void);
    // Makes open patchers of the file update (a merge wrote it).
    void (*dopupdate)(const char *name);
};
// Installs the hooks (a null member keeps its default); null restores all
// defaults. Main thread; at start-up, and in tests.
void xpcoll_set_document_hooks(const xpcoll_document_hooks *hooks);
const xpcoll_document_hooks &xpcoll_document(void);

// What collectives need of the plug-in loader, for a bundle written out of
// a collective. Until it installs itself no bundle loads (-1) and every
// bundle passes the version check.
struct xpcoll_bundle_hooks {
    // Loads the bundle name in the folder for the class: 0 when loaded.
    short (*bundleload)(const char *name, const char *classname, short path);
    // 0 when the bundle passes the version check of plug-ins shipped with
    // the program.
    short (*verify_version)(const char *name, short path, const char *classname);
};
void xpcoll_set_bundle_hooks(const xpcoll_bundle_hooks *hooks);
const xpcoll_bundle_hooks &xpcoll_bundle(void);

#endif
