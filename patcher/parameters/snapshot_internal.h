// Snapshots: a named, typed capture of one object's state (its payload, a
// dictionary the object makes and later applies), the snapshot dictionary
// that wraps it, the ".kivsnap" files that hold one, and the writer and
// reader that build and check both. Then the snapshot list an object gets
// from snapshotlist_setup: its snapshots in order, a current one, and the
// edits a user makes to them.
//
// Threads: main thread only. Writers and readers last one operation; the
// caller frees what it made.
#ifndef KIV_PATCHER_PARAMETERS_SNAPSHOT_INTERNAL_H
#define KIV_PATCHER_PARAMETERS_SNAPSHOT_INTERNAL_H

#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/atom.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/qelem.h"
#include "kiv/snapshot.h"
#include "kiv/snapshotlist.h"

// ---- snapshot.cpp: the format, the writer and the reader -------------------------------------
//
// The reader's calls that plug-ins use, and the writer's payload and list,
// are exported (kiv/snapshot.h).

struct _snapshotwriter {
    t_symbol *name, *origin, *type, *subtype;
    t_dictionary *built;    // owned
    t_dictionary *payload;  // owned, or null
    t_dictionary *list;     // owned, or null
    t_symbol *filename;     // empty at creation
    t_symbol *folder;       // empty at creation
    t_atom_long filepos;    // -1 at creation
    char embed, zipped, adopt;
};

struct _snapshotreader {
    t_dictionary *dict;     // owned
    t_dictionary *payload;  // inside dict
    t_dictionary *list;     // inside dict
    t_symbol *filetype, *type, *subtype;
    t_atom_long version, minorversion;
    t_symbol *name, *origin;
    t_symbol *filename, *folder;  // from "fileref", empty when absent
    t_atom_long filepos;
    t_atom_long zipped;
};

t_snapshotwriter *snapshotwriter_new(t_symbol *name, t_symbol *origin, const char *type, const char *subtype,
                                     char embed, char adopt);
void snapshotwriter_free(t_snapshotwriter *x);
t_snapshotwriter *snapshotwriter_fromsnapshot(t_dictionary *d);
void snapshotwriter_copyfileref(t_snapshotwriter *x, t_dictionary *d);
void snapshotwriter_addfileref(t_snapshotwriter *x, t_symbol *filename, t_symbol *folder, t_atom_long pos);
void snapshotwriter_setembed(t_snapshotwriter *x, char embed);
void snapshotwriter_setorigin(t_snapshotwriter *x, t_symbol *origin);
void snapshotwriter_resetfilename(t_snapshotwriter *x);
long snapshotwriter_buildtodictionary(t_snapshotwriter *x, t_dictionary **out);
t_dictionary *snapshotwriter_extractdictionary(t_snapshotwriter *x);
// 0 when the file was written; -1 when no folder or file name could be
// formed (nothing written), else the file layer's error.
long snapshotwriter_writefilesnapshot(t_snapshotwriter *x);
long snapshotwriter_saveto(t_snapshotwriter *x, const char *filename, short path);

void snapshot_append_fileref(t_dictionary *d, t_symbol *name, t_symbol *filename, t_symbol *folder,
                             t_symbol *origin, t_atom_long pos);
t_symbol *snapshot_createfileid(const char *filename, short path, t_symbol *origin, t_atom_long pos);
t_symbol *snapshot_snapshotfolder();
t_symbol *snapshot_newname(t_snapshotwriter *x);
long snapshot_userpathtofilename(t_symbol *path, t_symbol *name, char *filename, short *outpath);
t_symbol *snapshot_getfileid(t_dictionary *d);
char snapshot_getembed(t_dictionary *d);
void snapshot_setembed(t_dictionary *d, long mode);
void snapshot_setname(t_dictionary *d, t_symbol *name);
t_symbol *snapshot_getname(t_dictionary *d);
t_symbol *snapshot_getorigin(t_dictionary *d);
t_symbol *snapshot_gettype(t_dictionary *d);
t_symbol *snapshot_getsubtype(t_dictionary *d);
void snapshot_getfilepathandname(t_dictionary *d, t_symbol **folder, t_symbol **filename);
long snapshot_getfilenameandvol(t_dictionary *d, t_symbol **filename, short *path);
bool snapshot_fileexists(t_dictionary *d);
// Deletes the referenced file only when it is a snapshot file at the exact
// folder recorded and that folder is the Snapshots folder (the project's or
// the user's); with only set, only when its full path is in it. 0 when it
// deleted the file.
long snapshot_deletefile(t_dictionary *d, const std::set<std::string> *only = nullptr);
void snapshot_ensurefilesnapshot(t_dictionary *d, t_symbol **filename, t_symbol **folder);
// The full path name of the file a writer wrote or would write, empty when
// none can be formed.
std::string snapshot_fullpath(t_symbol *folder, t_symbol *filename);

t_snapshotreader *snapshotreader_new();
t_snapshotreader *snapshotreader_from_filename(const char *filename, short path);
t_snapshotreader *snapshotreader_from_fileref(t_snapshotreader *x);
long snapshotreader_parse(t_snapshotreader *x, t_dictionary *d);
void snapshotreader_getsnapshot(t_snapshotreader *x, t_dictionary **out);
t_symbol *snapshotreader_getfileid(t_snapshotreader *x);

// A copy of the dictionary (null for null).
t_dictionary *snapshot_clone(t_dictionary *d);
// The application's target flags; tests change them.
extern unsigned char g_snapshot_target_flags;
// True when the desktop application runs (0x4 set, 0x8 clear): files are
// neither written on embedding nor on renaming there.
bool snapshot_is_desktop();

// Runs f, giving fallback when memory ran out inside it: the standard
// containers here throw, and nothing may cross a kernel call.
template <typename F, typename R>
R snapshot_guard(F &&f, R fallback) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return fallback;
    }
}
template <typename F>
void snapshot_guard(F &&f) noexcept
{
    try {
        f();
    } catch (const std::bad_alloc &) {
    }
}

// ---- snapshotlist.cpp: the list of one object ---------------------------------------------

struct _snapshotlist {
    t_object ob;
    t_object *client;
    t_symbol *name;
    t_symbol *classname;
    std::vector<t_dictionary *> *containers;  // owned containers, in display order
    std::unordered_map<t_symbol *, t_symbol *> *fileids;  // file id to name, null for none
    t_atom_long current;
    std::vector<t_symbol *> *types;  // the client's payload types, never "list"
    char cachedflag;
    t_dictionary *cached;
    char valid;
    char autosave;
    char savedautosave;  // the document read had "autosave"
    char restoring;
    char filesnapshotscurrent;
    t_clock *refresh;
    t_qelem *validq;  // sets the client's "snapshotvalid" after a restore's queued work
    char clockset;
    char updating;
    std::set<std::string> *written;  // full paths of the files this list wrote in this run
};

t_snapshotlist *snapshotlist_of(t_object *client);
void snapshotlist_deleteallsnapshots(t_snapshotlist *x);
void snapshotlist_notify_changed(t_snapshotlist *x);
long snapshotlist_clientsnapshot_worker(t_snapshotlist *x, t_atom_long index, t_symbol *name, bool replace,
                                        char embed, t_symbol *filepath);
void snapshotlist_clientrestore_def(t_snapshotlist *x, t_symbol *s, long ac, t_atom *av);
void snapshotlist_deletecontainer(t_snapshotlist *x, t_atom_long index);
void snapshotlist_appendcontainer(t_snapshotlist *x, t_dictionary *container, long notify);
void snapshotlist_insertcontainer(t_snapshotlist *x, t_dictionary *container, t_atom_long index, long ensure);
void snapshotlist_replacecontainerat(t_snapshotlist *x, t_atom_long index, t_dictionary *container);
t_atom_long snapshotlist_parsereader(t_snapshotlist *x, t_snapshotreader *r, t_atom_long index,
                                     t_dictionary **momentary);
void snapshotlist_devalidateparent(t_snapshotlist *x);
void snapshotlist_updatefilesnapshots(t_snapshotlist *x);
// A new container {"ID": a fresh unique symbol, "snapshot": a copy of d}.
t_dictionary *snapshotlist_newcontainer(t_dictionary *snapshot);
t_dictionary *snapshotlist_container_snapshot(t_dictionary *container);
t_atom_long snapshotlist_count(t_snapshotlist *x);
t_symbol *snapshotlist_proposename(t_snapshotlist *x, t_atom_long index);
long snapshotlist_serialize(t_snapshotlist *x, t_dictionary **out);
void snapshotlist_setvalid(t_snapshotlist *x, char valid);
t_symbol *snapshotlist_duplicate_marker();
// The container at the index, or null.
t_dictionary *snapshotlist_at(t_snapshotlist *x, t_atom_long index);
// A copy of the snapshot's payload when it fits the client's types (read
// from its file when the dictionary lacks it); null otherwise.
t_dictionary *snapshotlist_fitting_payload(t_snapshotlist *x, t_dictionary *snapshot, char checklist);

// ---- snapshotlistsave.cpp: saving, values and file snapshots ------------------------------
//
// The exported calls of kiv/snapshotlist.h are defined there too (but
// snapshotlist_setup, in snapshotlist.cpp); they catch what the standard
// containers throw.

void snapshotlist_rewriteorigin(t_snapshotlist *x, t_symbol *origin);
void snapshotlist_applysnapshot(t_snapshotlist *x, t_dictionary *d);
void snapshotlist_updatefilesnapshots_def(t_snapshotlist *x);
void snapshotlist_refresh_tick(t_snapshotlist *x);
void snapshotlist_dbnotify(t_snapshotlist *x, t_symbol *s, t_symbol *msg, void *sender, void *data);

#endif
