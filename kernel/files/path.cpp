// Path ids and the path table: every folder the system deals with gets a
// small negative number that stays valid for the whole run.
//
// The table is an array of path objects indexed by slot (id -n is slot n),
// each a memory block owned by the table for the whole run. Beside it a map
// from key (the folder's pathname lower-cased and reversed, interned) to the
// slots holding that key, so finding a folder's id costs one look-up rather
// than a scan of every slot. Two entries share a key only when their
// pathnames differ in letter case alone (or one of them went stale), and
// then the device and inode numbers of the references decide.
//
// Look-up and insertion of a new folder are one critical section, so two
// threads registering the same new folder end with one id. The table mutex
// is never held across a file-system call: keys are made before it is
// taken, and an entry whose folder was replaced is refreshed after it is
// released.
#include "kiv/path.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/lockrank.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/fileformat.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

constexpr long kInitialSlots = 1024;
constexpr long kGrowSlots = 512;
constexpr long kMaxSlot = 32767;  // ids are 16-bit: -32,767 is the last one

t_object *path_seam_noproject(void)
{
    return nullptr;
}
bool path_seam_nostartup(void)
{
    return false;
}
short path_seam_nopackage(const char *)
{
    return 0;
}
void path_seam_filedb(const char *src, char *dst)
{
    strncpy_zero(dst, src, KIV_PATH_CHARS);
}
// The collective mounted at the volume, through the application's
// collective service: its file's folder and name.
short path_seam_collective(short vol, short *path, char *name)
{
    t_object *coll = interface_xpcoll_fromvolid(vol);
    if (!coll)
        return -1;
    *path = interface_xpcoll_getpath(coll);
    interface_xpcoll_voltoname(vol, name);
    return 0;
}
char *path_seam_textasis(const char *, long)
{
    return nullptr;
}
long path_seam_packagetype(t_fileref *ref, const char *, t_fourcc *type)
{
    return fileformat_ispackage(ref, nullptr, type);
}
t_fourcc path_seam_filetype(const char *name, short path, long sniff)
{
    t_fourcc type = 0;
    return fileformat_filetype_foldertest(name, path, &type, nullptr, 0, sniff, 0) ? type : 0;
}
void path_seam_nosend(t_object *, t_symbol *) {}

PathSeams path_default_seams()
{
    PathSeams seams{};
    seams.current_project = path_seam_noproject;
    seams.startup_context_open = path_seam_nostartup;
    seams.package_folder = path_seam_nopackage;
    seams.filedb_conform = path_seam_filedb;
    seams.locatefile = locatefile_seam;
    seams.collective_file = path_seam_collective;
    seams.text_conform = path_seam_textasis;
    seams.fileformat_ispackage = path_seam_packagetype;
    seams.fileformat_filetype = path_seam_filetype;
    seams.send_message = path_seam_nosend;
    // Path lists, the application's folders and the services they reach.
    pathlist_seamdefaults(seams);
    return seams;
}

struct PathState {
    // Guards table, size, highest, bykey, idlimit and fullreported, and the
    // name text and key of every table entry. Plain (not recursive); made
    // with the first allocation of the table and kept for the run.
    t_systhread_mutex s_path_table_mutex = nullptr;
    t_pathobject **table = nullptr;  // slot 0 unused
    long size = 0;                   // slots in the array
    long highest = 0;                // highest slot in use
    std::unordered_map<t_symbol *, std::vector<short>> bykey;  // slots, ascending
    long idlimit = kMaxSlot;
    bool fullreported = false;

    // Written by path_init on the main thread before other threads use
    // paths; read-only afterwards.
    bool initialised = false;
    short appfolder = 0;
    t_pathobject appobject{};
    bool hasresources = false;

    // The depth of the subfolder walk in progress; any thread.
    std::atomic<long> builddepth{0};

    // Installed at start-up on the main thread (see path_internal.h).
    PathSeams seams = path_default_seams();
};

PathState s_path;

void path_table_lock()
{
    systhread_mutex_newlock_ranked(&s_path.s_path_table_mutex, SYSTHREAD_MUTEX_NORMAL, LOCKRANK_PATHTABLE);
}

void path_table_unlock()
{
    systhread_mutex_unlock(s_path.s_path_table_mutex);
}

// The key of a native pathname: lower-cased and reversed, so that the
// symbol table's hash (which reads the first characters) sees the part of
// the pathname that differs between folders. Made in place: a key costs no
// memory but its symbol's.
t_symbol *path_makekey(const char *name)
{
    char key[KIV_PATH_CHARS];
    size_t length = strnlen(name, KIV_PATH_CHARS - 1);
    for (size_t i = 0; i < length; ++i)
        key[length - 1 - i] = char_tolower(name[i]);
    key[length] = 0;
    return gensym(key);
}

bool pathobject_makekey(t_pathobject *po)
{
    if (po->p_key)
        return true;
    if (!pathobject_nativename(po))
        return false;
    po->p_key = path_makekey(po->p_name);
    return po->p_key != nullptr;
}

// Replaces the array by one of count slots. Table mutex held.
short path_table_resize_locked(long count)
{
    KIV_ASSERT_HELD(s_path.s_path_table_mutex);
    count = std::min(count, kMaxSlot + 1);
    if (count <= s_path.highest || count <= 0)
        return -1;
    auto **fresh = reinterpret_cast<t_pathobject **>(
        sysmem_newptrclear(static_cast<t_ptr_size>(count) * sizeof(t_pathobject *)));
    if (!fresh)
        return -1;
    if (s_path.table) {
        long keep = std::min(count, s_path.size);
        std::copy(s_path.table, s_path.table + keep, fresh);
        sysmem_freeptr(s_path.table);
    }
    s_path.table = fresh;
    s_path.size = count;
    return 0;
}

// Puts the block into the next free slot and gives its id; 0 when the
// table cannot grow or no id is left. Table mutex held; throws only before
// anything changed.
short path_insert_locked(t_pathobject *copy)
{
    KIV_ASSERT_HELD(s_path.s_path_table_mutex);
    if (!s_path.table && path_table_resize_locked(kInitialSlots) != 0)
        return 0;
    // Entries are never removed, so the slot after the highest is the first
    // free one.
    long slot = s_path.highest + 1;
    if (slot > s_path.idlimit) {
        if (!s_path.fullreported)
            cpost("path_newfrompathobject: %ld folders hold path ids, no id is left for %s",
                  s_path.idlimit, copy->p_name);
        s_path.fullreported = true;
        return 0;
    }
    if (slot >= s_path.size && path_table_resize_locked(s_path.size + kGrowSlots) != 0)
        return 0;
    std::vector<short> *bucket = nullptr;
    if (copy->p_key) {
        bucket = &s_path.bykey[copy->p_key];
        bucket->reserve(bucket->size() + 1);
    }
    copy->p_id = static_cast<short>(-slot);
    s_path.table[slot] = copy;
    s_path.highest = slot;
    if (bucket)
        bucket->push_back(static_cast<short>(slot));
    return copy->p_id;
}

// Recomputes the cached name and key of a table entry whose folder was
// found replaced, and moves it to its new key's bucket.
void path_refresh_entry(long slot)
{
    t_pathobject fresh;
    path_table_lock();
    fresh = *s_path.table[slot];
    path_table_unlock();
    fresh.p_name[0] = 0;
    fresh.p_key = nullptr;
    pathobject_makekey(&fresh);

    path_table_lock();
    t_pathobject *entry = s_path.table[slot];
    try {
        if (entry->p_key != fresh.p_key) {
            if (entry->p_key) {
                std::vector<short> &old = s_path.bykey[entry->p_key];
                old.erase(std::remove(old.begin(), old.end(), static_cast<short>(slot)), old.end());
            }
            if (fresh.p_key) {
                std::vector<short> &now = s_path.bykey[fresh.p_key];
                now.insert(std::lower_bound(now.begin(), now.end(), static_cast<short>(slot)),
                           static_cast<short>(slot));
            }
        }
        std::memcpy(entry->p_name, fresh.p_name, sizeof entry->p_name);
        entry->p_key = fresh.p_key;
    } catch (const std::bad_alloc &) {
        // The entry keeps its old key; the next look-up tries again.
    }
    path_table_unlock();
}

// What "##temppath##" is bound to: the temporary folder's path id.
short path_init_tempfolder(void)
{
    return path_placefolder(PathPlace::temporary);
}

// The application folder: the folder holding the running program.
void path_init_appfolder()
{
    std::string folder;
    try {
        std::string executable;
        if (!folders_executable(executable))
            return;
        folder = executable.substr(0, executable.rfind('/'));
    } catch (const std::bad_alloc &) {
        return;  // no memory: no application folder, as when it cannot be found
    }
    folders_ref ref;
    folders_catinfo info;
    if (folders_ref_frompath(folder.empty() ? "/" : folder.c_str(), true, &ref, &info) != 0 ||
        !info.folder)
        return;
    pathobject_setref_fresh(&s_path.appobject, ref);
    s_path.appfolder = path_lookup(&s_path.appobject);
}

// The resources folder is looked for here, once for the run (the platform
// keeps what it found); its reference is made where it is first used, so
// the folder is not read twice in a row.
void path_init_resources()
{
    try {
        std::string folder;
        s_path.hasresources = folders_resources(folder);
    } catch (const std::bad_alloc &) {
        s_path.hasresources = false;  // looked for again where it is used
    }
}

}  // namespace

// ---- Internals shared with the other files of the path layer

PathSeams &path_seams(void)
{
    return s_path.seams;
}

void path_seams_reset(void)
{
    s_path.seams = path_default_seams();
}

short path_resolve(short path, t_pathobject *out)
{
    if (path == 0)
        path = s_path.seams.default_path();
    if (path >= 0 || !out)
        return -1;
    long slot = -static_cast<long>(path);
    path_table_lock();
    if (!s_path.table || slot >= s_path.size) {
        path_table_unlock();
        return -1;
    }
    t_pathobject *entry = s_path.table[slot];
    if (!entry) {
        path_table_unlock();
        cpost("path_indexlookup: NULL pointer at %ld", slot);
        path_table_lock();
        entry = s_path.table[slot];
        if (!entry) {
            path_table_unlock();
            return -1;
        }
    }
    *out = *entry;
    path_table_unlock();
    return 0;
}

short path_lookup(t_pathobject *po)
{
    if (!po)
        return 0;
    if (po->p_id)
        return po->p_id;
    // A folder whose pathname cannot be had can never be found equal to
    // anything, so giving it an id would only fill the table.
    if (!pathobject_makekey(po))
        return 0;
    auto *copy = reinterpret_cast<t_pathobject *>(sysmem_newptr(sizeof(t_pathobject)));
    if (!copy)
        return 0;
    *copy = *po;
    std::vector<short> stale;
    short id = 0;
    bool found = false;
    path_table_lock();
    try {
        auto bucket = s_path.bykey.find(po->p_key);
        if (bucket != s_path.bykey.end()) {
            folders_ref mine = fsref_get(&po->p_fsref);
            for (short slot : bucket->second) {
                const t_pathobject *entry = s_path.table[slot];
                if (entry->p_key == po->p_key && folders_ref_same(fsref_get(&entry->p_fsref), mine)) {
                    id = entry->p_id;
                    found = true;
                    break;
                }
                stale.push_back(slot);
            }
        }
        if (!found)
            id = path_insert_locked(copy);
    } catch (const std::bad_alloc &) {
        id = 0;
    }
    path_table_unlock();
    if (found || !id)
        sysmem_freeptr(copy);
    if (id)
        po->p_id = id;
    // Same key, another entry: a folder replaced since its name was cached,
    // or a name that differs only in case. Either way the cache is refreshed
    // outside the lock.
    for (short slot : stale)
        path_refresh_entry(slot);
    return id;
}

bool pathobject_setref(t_pathobject *po, const folders_ref &ref)
{
    std::memset(po, 0, sizeof *po);
    fsref_set(&po->p_fsref, ref);
    return pathobject_nativename(po);
}

namespace {

// The name text of the object's reference, into the object.
bool pathobject_fillname(t_pathobject *po, const folders_ref &ref)
{
    try {
        // A native pathname passes through the style conversion unchanged,
        // so only the character-set repair is left to do.
        std::string text = path_conformtext(ref.path);
        if (text.empty() || text[0] != '/' || static_cast<long>(text.size()) > kPathMaxText)
            return false;
        std::memcpy(po->p_name, text.c_str(), text.size() + 1);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

bool pathobject_setref_fresh(t_pathobject *po, const folders_ref &ref)
{
    std::memset(po, 0, sizeof *po);
    fsref_set(&po->p_fsref, ref);
    return ref.path && pathobject_fillname(po, ref);
}

bool pathobject_nativename(t_pathobject *po)
{
    if (po->p_name[0])
        return true;
    folders_ref ref = fsref_get(&po->p_fsref);
    if (!ref.path || !folders_ref_current(ref))
        return false;
    return pathobject_fillname(po, ref);
}

short path_placefolder(PathPlace place)
{
    return s_path.seams.place_folder(place);
}

short path_appfolder(void)
{
    return s_path.appfolder;
}

long path_builddepth(void)
{
    return s_path.builddepth.load(std::memory_order_relaxed);
}

void path_builddepth_add(long delta)
{
    s_path.builddepth.fetch_add(delta, std::memory_order_relaxed);
}

void path_test_reset(void)
{
    // The families built on the table first: a transition thread still
    // copying must end before the table goes.
    appfolders_test_reset();
    pathcache_test_reset();
    locatefile_test_reset();
    pathlist_test_reset();
    searchpathprefs_test_reset();
    path_table_lock();
    for (long slot = 1; s_path.table && slot < s_path.size; ++slot)
        sysmem_freeptr(s_path.table[slot]);
    sysmem_freeptr(s_path.table);
    s_path.table = nullptr;
    s_path.size = 0;
    s_path.highest = 0;
    s_path.bykey.clear();
    s_path.idlimit = kMaxSlot;
    s_path.fullreported = false;
    path_table_unlock();
    s_path.initialised = false;
    s_path.appfolder = 0;
    std::memset(&s_path.appobject, 0, sizeof s_path.appobject);
    s_path.hasresources = false;
    s_path.builddepth.store(0);
    path_seams_reset();
}

void path_test_setidlimit(long limit)
{
    path_table_lock();
    s_path.idlimit = std::clamp(limit, 0L, kMaxSlot);
    s_path.fullreported = false;
    path_table_unlock();
}

long path_test_tablesize(void)
{
    path_table_lock();
    long size = s_path.size;
    path_table_unlock();
    return size;
}

long path_test_highestslot(void)
{
    path_table_lock();
    long highest = s_path.highest;
    path_table_unlock();
    return highest;
}

// ---- The table

short pathobject_genpath(t_pathobject *po) noexcept
{
    return path_lookup(po);
}

short pathobject_genpath_dir(t_pathobject *po) noexcept
{
    return path_lookup(po);
}

short pathobject_genpath_pack(t_pathobject *po) noexcept
{
    return path_lookup(po);
}

short path_newfrompathobject(t_pathobject *po) noexcept
{
    if (!po)
        return 0;
    pathobject_makekey(po);
    auto *copy = reinterpret_cast<t_pathobject *>(sysmem_newptr(sizeof(t_pathobject)));
    if (!copy)
        return 0;
    *copy = *po;
    short id = 0;
    path_table_lock();
    try {
        id = path_insert_locked(copy);
    } catch (const std::bad_alloc &) {
        id = 0;
    }
    path_table_unlock();
    if (!id)
        sysmem_freeptr(copy);
    else
        po->p_id = id;
    return id;
}

short path_allocate_internal(long count, long lock) noexcept
{
    if (lock)
        path_table_lock();
    short result = path_table_resize_locked(count);
    if (lock)
        path_table_unlock();
    return result;
}

short pathobject_equal(t_pathobject *a, t_pathobject *b) noexcept
{
    if (!a || !b)
        return 0;
    if (a->p_id && b->p_id)
        return a->p_id == b->p_id ? 1 : 0;
    pathobject_makekey(a);
    pathobject_makekey(b);
    if (!a->p_key || a->p_key != b->p_key)
        return 0;
    if (folders_ref_same(fsref_get(&a->p_fsref), fsref_get(&b->p_fsref)))
        return 1;
    for (t_pathobject *po : {a, b}) {
        po->p_name[0] = 0;
        po->p_key = nullptr;
        pathobject_makekey(po);
    }
    return 0;
}

// ---- Path objects and pathnames

short pathobject_fromstring(t_pathobject *po, const char *pathname) noexcept
{
    if (!po || !pathname)
        return -1;
    char native[KIV_PATH_CHARS];
    folders_ref ref;
    folders_catinfo info;
    try {
        std::string text = path_conformtext(pathname);
        if (path_nameconform(text.c_str(), native, PATH_STYLE_NATIVE, PATH_TYPE_NATIVE) != 0)
            return -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (folders_ref_frompath(native, true, &ref, &info) != 0 || !info.folder)
        return -1;
    t_pathobject filled;
    if (!pathobject_setref_fresh(&filled, ref))
        return -1;
    *po = filled;
    return 0;
}

short pathobject_tostring(t_pathobject *po, char *pathname) noexcept
{
    if (!po || !pathname || !pathobject_nativename(po))
        return -1;
    return path_nameconform(po->p_name, pathname, PATH_STYLE_KIV, PATH_TYPE_ABSOLUTE);
}

short pathobject_getname(t_pathobject *po, char *name) noexcept
{
    if (!po || !name || !pathobject_nativename(po))
        return -1;
    path_lastname(po->p_name, name);
    return 0;
}

short pathobject_subfolder(t_pathobject *po, const char *name, t_pathobject *out) noexcept
{
    if (!po || !name || !out)
        return -1;
    folders_ref sub;
    folders_catinfo info;
    if (folders_ref_child(fsref_get(&po->p_fsref), name, true, &sub, &info) != 0 || !info.folder)
        return -1;
    t_pathobject filled;
    if (!pathobject_setref_fresh(&filled, sub))
        return -1;
    *out = filled;
    return 0;
}

short pathobject_parse(const char *pathname, t_pathobject *po, char *name, long flags) noexcept
{
    if (!po || !pathname)
        return -1;
    t_fileref ref;
    if (fileref_fromstring_impl(&ref, pathname, (flags & 0x1) ? 0 : 1) != 0)
        return -1;
    folders_ref entry = fsref_get(&ref.f_fsref);
    t_pathobject filled;
    if ((ref.f_flags & FILEREF_FOLDER) && !fileref_ispackage(&ref)) {
        if (!pathobject_setref(&filled, entry))
            return -1;
        *po = filled;
        if (name)
            name[0] = 0;
        return 0;
    }
    // The folder that really holds the entry, and the entry's own name
    // there: through a link, the pair must name the target, not a file of
    // the link's name beside the target.
    folders_ref folder;
    if (folders_ref_parent(entry, &folder) != 0 || !pathobject_setref(&filled, folder))
        return -1;
    *po = filled;
    if (name)
        path_lastname(entry.path, name);
    return 0;
}

short path_fromfsref(const t_fsref *fsref) noexcept
{
    if (!fsref)
        return 0;
    folders_ref ref = fsref_get(fsref);
    if (!ref.path || !S_ISDIR(ref.mode))
        return 0;
    t_pathobject po;
    if (!pathobject_setref(&po, ref))
        return 0;
    return path_lookup(&po);
}

short pathname_fromfsref(short *path, char *name, const t_fsref *fsref) noexcept
{
    if (!fsref)
        return -1;
    t_fileref ref;
    if (fileref_fromfsref_catinfo_doit(&ref, fsref, nullptr, nullptr, nullptr, 0) != 0)
        return -1;
    short id;
    if ((ref.f_flags & FILEREF_FOLDER) && !fileref_ispackage(&ref)) {
        id = path_fromfsref(fsref);
        if (name && id)
            name[0] = 0;
    } else {
        id = fileref_getparentpath(&ref);
        if (name && id)
            fileref_getname(&ref, name);
    }
    if (!id)
        return -1;
    if (path)
        *path = id;
    return 0;
}

short path_tofsref(short path, const char *name, t_fsref *fsref) noexcept
{
    t_pathobject po;
    if (!fsref || path_resolve(path, &po) != 0)
        return -1;
    if (!name || !name[0]) {
        *fsref = po.p_fsref;
        return 0;
    }
    folders_ref entry;
    if (folders_ref_child(fsref_get(&po.p_fsref), name, true, &entry, nullptr) != 0)
        return -1;
    fsref_set(fsref, entry);
    return 0;
}

short path_getpath_pack(short path, const char *name, short *outpath) noexcept
{
    t_pathobject po;
    if (!outpath || path_resolve(path, &po) != 0 || pathobject_subfolder(&po, name, &po) != 0)
        return -1;
    short id = path_lookup(&po);
    if (!id)
        return -1;
    *outpath = id;
    return 0;
}

short path_getpath(short path, const char *name, short *outpath) noexcept
{
    return path_getpath_pack(path, name, outpath);
}

short path_getname(short path, char *name, short *parent) noexcept
{
    t_pathobject po;
    if (path_resolve(path, &po) != 0 || !pathobject_nativename(&po))
        return -1;
    if (name)
        path_lastname(po.p_name, name);
    if (!parent)
        return 0;
    folders_ref self = fsref_get(&po.p_fsref);
    folders_ref up;
    if (folders_ref_parent(self, &up) != 0) {
        // Only the root has no folder above it: it is its own parent, which
        // is how walks up the tree stop.
        if (std::strcmp(self.path, "/") != 0)
            return -1;
        *parent = po.p_id;
        return 0;
    }
    t_pathobject above;
    if (!pathobject_setref(&above, up))
        return -1;
    short id = path_lookup(&above);
    if (!id)
        return -1;
    *parent = id;
    return 0;
}

short path_topathname(short path, const char *name, char *pathname) noexcept
{
    return path_topotentialname(path, name, pathname, 1);
}

short path_frompathname(const char *pathname, short *path, char *filename) noexcept
{
    t_pathobject po;
    char name[KIV_PATH_CHARS];
    if (pathobject_parse(pathname, &po, name, 0) != 0)
        return -1;
    short id = path_lookup(&po);
    if (!id)
        return -1;
    if (path)
        *path = id;
    if (filename)
        strncpy_zero(filename, name, KIV_PATH_CHARS);
    return 0;
}

// ---- The default path and folder tests

short path_getdefault(void) noexcept
{
    return s_path.seams.default_path();
}

void path_setdefault(short path, short recursive) noexcept
{
    if (path >= 0)
        return;
    if (s_path.seams.current_project() || s_path.seams.startup_context_open())
        return;
    s_path.seams.set_default_path(path, recursive);
}

short path_isroot(short path) noexcept
{
    t_pathobject po;
    if (path_resolve(path, &po) != 0)
        return -1;
    return folders_ref_isroot(fsref_get(&po.p_fsref)) ? -1 : 0;
}

namespace {

// Whether the walk up from the folder could meet the ancestor: ids are kept
// by the name without case, and the parents the walk passes are named by
// the leading parts of the folder's own name, up to a separator, so the
// ancestor's name must lead the folder's. A folder elsewhere then costs no
// walk, which made a path of each parent up to the root (two status
// queries a level: a dozen for each plug-in the program loads at start).
// A name that cannot be had leaves the answer to the walk.
bool names_may_nest(short path, short ancestor)
{
    t_pathobject inner;
    t_pathobject outer;
    if (path_resolve(path, &inner) != 0 || !pathobject_nativename(&inner) || path_resolve(ancestor, &outer) != 0 ||
        !pathobject_nativename(&outer))
        return true;
    size_t length = std::strlen(outer.p_name);
    if (length <= 1)
        return true;  // the root
    for (size_t i = 0; i < length; ++i)
        if (char_tolower(inner.p_name[i]) != char_tolower(outer.p_name[i]))
            return false;
    return inner.p_name[length] == 0 || inner.p_name[length] == '/';
}

}  // namespace

short path_inpath(short path, short ancestor) noexcept
{
    if (ancestor == 0)
        return 0;
    if (path != 0 && !names_may_nest(path, ancestor))
        return 0;
    while (path != 0) {
        if (path == ancestor)
            return 1;
        char name[KIV_PATH_CHARS];
        short parent = 0;
        if (path_getname(path, name, &parent) != 0 || parent == path || !name[0])
            return 0;
        path = parent;
    }
    return 0;
}

short path_isknownlocation(short path) noexcept
{
    if (path == 0)
        path = path_getdefault();
    if (path >= 0)
        return 0;
    const PathPlace known[] = {PathPlace::application, PathPlace::support, PathPlace::desktop,
                               PathPlace::temporary,   PathPlace::home,    PathPlace::documents,
                               PathPlace::maker,       PathPlace::appsupport, PathPlace::shared};
    for (PathPlace place : known)
        if (path_placefolder(place) == path)
            return 1;
    return 0;
}

// ---- Application object methods

void path_sendapppath(t_object *, t_symbol *receiver) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!receiver || !receiver->s_thing || !s_path.appfolder)
        return;
    t_pathobject app = s_path.appobject;
    char text[KIV_PATH_CHARS];
    if (pathobject_tostring(&app, text) != 0)
        return;
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] != '/') {
        if (length + 1 >= sizeof text)
            return;
        text[length] = '/';
        text[length + 1] = 0;
    }
    if (t_symbol *message = gensym(text))
        s_path.seams.send_message(receiver->s_thing, message);
}

void path_test(t_object *, t_symbol *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    char text[KIV_PATH_CHARS];
    short result = path_topotentialname(0, name ? name->s_name : "", text, 0);
    post("result is %d", result);
    if (result == 0)
        post("filename is %s and vol is %d", text, 0);
}

void path_setpermanent(short) noexcept {}

// ---- Start-up

void path_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_path.initialised)
        return;
    s_path.initialised = true;
    if (t_symbol *temppath = gensym("##temppath##")) {
        symbol_setnotobject(temppath);
        temppath->s_thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(&path_init_tempfolder));
    }
    gensym("##remotekivpathsync_instance##");
    gensym("<none>");
    path_table_lock();
    if (!s_path.table)
        path_table_resize_locked(kInitialSlots);
    path_table_unlock();
    path_init_appfolder();
    path_init_resources();
    if (s_path.appfolder < 0 && !s_path.seams.current_project() &&
        !s_path.seams.startup_context_open())
        s_path.seams.set_default_path(s_path.appfolder, 0);
    s_path.seams.startup_folders();
    s_path.seams.bind_symbols();
}
