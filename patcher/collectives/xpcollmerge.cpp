// Merging a collective back into a folder on disk, and unfreezing a
// device with it. Every entry is first compared with the file of the same
// name on disk and given an action; a conflict the user has not resolved
// stops an unfreeze before anything is written. Writing then keeps what it
// replaces: a disk file overwritten, or a collective copy not used, goes
// into a dated folder inside "discarded".
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/syslog.h"
#include "patcher/collectives/xpcoll_internal.h"

namespace {

// Decides for the entries of a collective whether the collective's copy, the disk file or neither
// is used, then carries that out. xpcoll_initmerge records what is on disk and sets the actions,
// xpcentry_setmergeaction can override one, and xpcoll_merge acts on them, so the comparison has
// to come before the merge. Conflict counts are cached in the collective and worked out again only
// when countsstale is set. The entries of one merge share a MergeContext, and through it one
// destination and one dated folder. xpcoll_unfreezedevice runs the whole sequence for a device.
constexpr long kMergeMain = 0x1;      // include the main entry
constexpr long kMergeKeepPlace = 0x2; // keep files in their disk folders inside the destination

// One xpcoll_merge: the folders are made the first time an entry needs
// them.
struct MergeContext {
    // The fields down to foldername are filled by position in xpcoll_merge, so their order matters
    // and a new field belongs after them.
    t_xpcoll *x;
    t_object *owner;
    long flags;
    short dest;
    t_symbol *foldername;
    short destfolder = 0;
    short discarded = 0;

    // Gives 0 when there is no folder name, when the name is not a plain leaf, or when the folder
    // can't be made. 0 also means "not made yet", so a failed attempt is repeated at the next
    // call.
    short destination()
    {
        if (!destfolder && foldername && xpcoll_safeleaf(foldername->s_name))
            path_createfolder(dest, foldername->s_name, &destfolder);
        return destfolder;
    }

    // The dated folder is kept after the first success, so a merge that runs across several
    // seconds still collects its copies in one place. Callers must accept 0, which means there is
    // nowhere to put a copy.
    short discardedfolder()
    {
        if (discarded)
            return discarded;
        short base = destination();
        short bin = 0;
        if (!base || path_createfolder(base, "discarded", &bin) != 0)
            return 0;
        time_t now = time(nullptr);
        struct tm t {};
        localtime_r(&now, &t);
        char name[64];
        // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is written as 03. The zero
        // padding makes the folder names sort by time.
        snprintf_zero(name, sizeof name, "discarded_%.4d-%.2d-%.2d_%.2d-%.2d-%.2d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        path_createfolder(bin, name, &discarded);
        return discarded;
    }
};

t_object *current_project() { return kivcore_event_getproject(nullptr); }

bool file_wants_global(t_object *project, t_symbol *name)
{
    return project && zgetfn(project, gensym("filewantsglobal")) &&
           object_method(project, gensym("filewantsglobal"), name) != nullptr;
}

// The pathname of a file that may not exist yet.
void pathname(short folder, const char *name, char *out)
{
    // The buffer starts as an empty string, so callers can print or compare it even if no pathname
    // is filled in.
    out[0] = 0;
    path_topotentialname(folder, name, out, 0);
}

// True when the folder lies in (or is) the ancestor, by their pathnames.
bool folder_within(short folder, short ancestor)
{
    char inner[KIV_PATH_CHARS];
    char outer[KIV_PATH_CHARS];
    pathname(folder, "", inner);
    pathname(ancestor, "", outer);
    size_t n = std::strlen(outer);
    // Trailing slashes are cut so that n ends on the last character of the folder's name. With the
    // ancestor "/a/proj", n is 7: "/a/proj/sub" has a slash at index 7 and lies within, while
    // "/a/proj2" has a "2" there and does not.
    while (n > 1 && outer[n - 1] == '/')
        outer[--n] = 0;
    return n && std::strncmp(inner, outer, n) == 0 && (inner[n] == 0 || inner[n] == '/');
}

// The three disk fields change together. All zero means that no disk file is known:
// xpcentry_isconflict then reports no conflict, target_folder picks the destination, and no disk
// copy is kept.
void record_disk(t_xpcentry *e, short path, uint64_t date, uint64_t size)
{
    e->diskpath = path;
    e->diskdate = date;
    e->disksize = size;
}

// Initialises one entry; notes low priority and a low-priority entry
// missing on disk.
void entry_initmerge(t_xpcentry *e, long flags, t_object *project, bool *haslow, bool *lowmissing)
{
    if ((e->flags & XPCENTRY_FLAG_MAIN) && !(flags & kMergeMain)) {
        e->mergeaction = XPCENTRY_MERGE_NOTHING;
        return;
    }
    // Noted only after the main entry has been ruled out, so a main entry left out of the merge
    // never counts as low priority.
    bool low = (e->flags & XPCENTRY_FLAG_LOWPRIORITY) != 0;
    *haslow = *haslow || low;
    if (e->type == kTypeFolder || !e->name) {
        e->mergeaction = XPCENTRY_MERGE_USECOLLECTIVE;
        return;
    }
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, e->name->s_name, sizeof name);
    short path = 0;
    t_fourcc found = 0;
    const t_fourcc type = e->type;
    // Collectives are left out of the search, because the entry has to be compared with a real
    // disk file and not with a collective's copy. The search accepts only the entry's own type.
    if (locatefile_extended_flags(name, &path, &found, &type, 1, LOCATEFILE_NOCOLLECTIVES) != 0) {
        record_disk(e, 0, 0, 0);
        e->mergeaction = XPCENTRY_MERGE_USECOLLECTIVE;
        *lowmissing = *lowmissing || low;
        return;
    }
    uint64_t date = 0;
    uint64_t size = 0;
    path_getfiledatesandsize(name, path, nullptr, &date, nullptr, &size);
    // The collective's copy is the usual choice; the disk file is preferred only when the current
    // project answers that it wants the global file of this name.
    long usual = file_wants_global(project, e->name) ? long{XPCENTRY_MERGE_USEDISK} : long{XPCENTRY_MERGE_USECOLLECTIVE};
    // An action chosen by hand stays while the disk file does not change.
    if (date != e->diskdate || size != e->disksize) {
        record_disk(e, path, date, size);
        // Low priority outweighs the project's preference: such an entry leaves a newly seen disk
        // file alone.
        e->mergeaction = low ? long{XPCENTRY_MERGE_NOTHING} : usual;
    }
    // These last tests override even an action chosen by hand. Without a disk date the
    // collective's copy is used, and when both sides match there is nothing to do. The matching
    // test is the exact opposite of the one in xpcentry_isconflict, so the two must be changed
    // together.
    if (!e->diskdate)
        e->mergeaction = XPCENTRY_MERGE_USECOLLECTIVE;
    else if (e->moddate == e->diskdate && (e->type == kTypePlugin || e->size == e->disksize))
        e->mergeaction = XPCENTRY_MERGE_NOTHING;
}

void counts_update(t_xpcoll *x)
{
    if (!x->countsstale)
        return;
    x->conflicts = 0;
    x->unresolved = 0;
    patcher_each<t_xpcentry>(x->entries, [x](t_xpcentry *e) {
        if (!xpcentry_isconflict(e))
            return;
        // An unknown action counts as unresolved only on an entry that is in conflict; on one that
        // matches its disk file it is ignored.
        ++x->conflicts;
        if (e->mergeaction == XPCENTRY_MERGE_UNKNOWN)
            ++x->unresolved;
    });
    x->countsstale = 0;
}

// The disk file about to be replaced goes into the discarded folder first.
void keep_disk_copy(MergeContext &m, t_xpcentry *e)
{
    const char *name = e->name->s_name;
    short bin = m.discardedfolder();
    char from[KIV_PATH_CHARS];
    char to[KIV_PATH_CHARS];
    pathname(e->diskpath, name, from);
    pathname(bin, name, to);
    // Starts as a failure, so that a missing discarded folder is reported as an error too.
    short err = -1;
    if (bin && (e->type == kTypePlugin || e->type == kTypeFolder)) {
        short source = 0;
        short copied = 0;
        // A plugin or folder is copied as a whole folder, and path_copyfolder takes the source
        // folder itself, not its parent and name, so its own path is looked up first.
        if (path_getpath(e->diskpath, name, &source) == 0)
            err = path_copyfolder(source, bin, name, 1, &copied);
    } else if (bin) {
        err = path_copyfile(e->diskpath, name, bin, name);
    }
    if (err == 0)
        cpost("copied original disk file from %s to %s\n", from, to);
    else
        cpost("error copying original disk file from %s to %s\n", from, to);
}

// An entry without a disk file goes to the destination. Without kMergeKeepPlace an existing file
// is replaced where it lies. With the flag that holds only inside the destination: for a
// destination "/p", a file found in "/p/code" is written there, but one found in "/lib" leads to a
// new file in "/p".
short target_folder(MergeContext &m, t_xpcentry *e)
{
    short dest = m.destination();
    if (!e->diskpath)
        return dest;
    if (!(m.flags & kMergeKeepPlace))
        return e->diskpath;
    return dest && folder_within(e->diskpath, dest) ? e->diskpath : dest;
}

void write_from_collective(MergeContext &m, t_xpcentry *e)
{
    const char *name = e->name->s_name;
    // This has to come before the writing below, which may put the new file in the very place of
    // the old one.
    if (e->diskpath)
        keep_disk_copy(m, e);
    short target = target_folder(m, e);
    char where[KIV_PATH_CHARS];
    char folder[KIV_PATH_CHARS];
    if (xpcoll_zipfolder_of(name, folder)) {
        pathname(target, folder, where);
        short found = 0;
        // Nothing is unpacked here: the message only tells whether the folder is already in the
        // target. A caller of xpcoll_merge must therefore have unzipped the folders before, as
        // xpcoll_unfreezedevice does.
        bool there = target && xpcoll_safeleaf(folder) && path_getpath(target, folder, &found) == 0;
        cpost(there ? "folder written to %s\n" : "error writing folder to %s\n", where);
    } else if (e->type == kTypePlugin) {
        pathname(target, name, where);
        bool written = target && xpcoll_writemachoextern(m.x, e, name, name, target, 1) == 0;
        cpost(written ? "file written to %s\n" : "error writing file to %s\n", where);
    } else {
        pathname(target, name, where);
        bool written = target && xpcoll_copyentryto(m.x, e, target, name, true) == 0;
        cpost(written ? "file written to %s\n" : "error writing file to %s\n", where);
        if (written && e->type == kTypeJSON)
            xpcoll_document().dopupdate(name);
    }
    if (t_object *project = current_project())
        object_method(project, gensym("setfilewantsglobal"), e->name);
}

void keep_from_disk(MergeContext &m, t_xpcentry *e)
{
    const char *name = e->name->s_name;
    if (e->type == kTypeJSON && m.owner) {
        // The update must find the disk file, not the collective's copy.
        m.x->flags |= kXpcollSkipNameSearch;
        object_method(m.owner, gensym("classupdate"), e->name);
        m.x->flags &= ~kXpcollSkipNameSearch;
    }
    short bin = m.discardedfolder();
    char where[KIV_PATH_CHARS];
    pathname(bin, name, where);
    bool kept = bin && (e->type == kTypePlugin ? xpcoll_writemachoextern(m.x, e, name, name, bin, 1) == 0
                                               : xpcoll_copyentryto(m.x, e, bin, name, true) == 0);
    cpost(kept ? "backing up file: %s\n" : "unable to open file for writing: %s\n", where);
}

// Applies whatever the entry's action is, so even a choice made by hand has no effect on an entry
// refused here.
bool merge_skips(MergeContext &m, t_xpcentry *e)
{
    if (!e->name || ((e->flags & XPCENTRY_FLAG_MAIN) && !(m.flags & kMergeMain)))
        return true;
    const char *name = e->name->s_name;
    short path = 0;
    t_fourcc type = 0;
    if (xpcoll_cachelookup(m.x, name, &path, &type) == 0) {
        cpost("xpcentry_merge: %s will be skipped, already resolved in the device's project folder\n", name);
        return true;
    }
    if (xpcoll_isbundlepart(name))
        return true;
    // A name that could reach outside the folder is never written.
    if (!xpcoll_safename(name)) {
        cpost("error writing file to %s\n", name);
        return true;
    }
    return false;
}

void entry_merge(MergeContext &m, t_xpcentry *e)
{
    if (merge_skips(m, e))
        return;
    t_filehandle fh = nullptr;
    // The handle is not passed on to the writers. Opening it first makes sure that an entry which
    // can't be read is dropped before any disk file is copied or replaced.
    if (xpcoll_openentry(m.x, e, &fh) != 0) {
        cpost("xpcentry_merge: can't open entry %s\n", e->name->s_name);
        return;
    }
    switch (e->mergeaction) {
    case XPCENTRY_MERGE_UNKNOWN:
        cpost("xpcentry_merge: mergeaction is unknown\n");
        break;
    case XPCENTRY_MERGE_USECOLLECTIVE:
        write_from_collective(m, e);
        break;
    case XPCENTRY_MERGE_USEDISK:
        keep_from_disk(m, e);
        break;
    default:
        break;
    }
    sysfile_close(fh);
}

}  // namespace

// ---- Entries

long xpcentry_mergeaction(t_xpcentry *e) { return e ? e->mergeaction : long{XPCENTRY_MERGE_UNKNOWN}; }

void xpcentry_setmergeaction(t_xpcentry *e, long action)
{
    if (!e)
        return;
    // Code that sets mergeaction directly must mark the counts stale itself, as xpcoll_initmerge
    // does.
    e->mergeaction = action;
    if (e->coll)
        e->coll->countsstale = 1;
}

long xpcentry_isconflict(t_xpcentry *e)
{
    if (!e || !e->diskdate)
        return 0;
    // A plugin is judged by its date alone; for other types a different size is a conflict even
    // when the dates agree.
    return e->diskdate != e->moddate || (e->type != kTypePlugin && e->disksize != e->size) ? 1 : 0;
}

// ---- The collective

long xpcoll_initmerge(t_xpcoll *x, long flags)
{
    if (!x)
        return 0;
    x->countsstale = 1;
    t_object *project = current_project();
    bool haslow = false;
    bool lowmissing = false;
    patcher_each<t_xpcentry>(x->entries,
                             [&](t_xpcentry *e) { entry_initmerge(e, flags, project, &haslow, &lowmissing); });
    // Bit 1 tells that there are low-priority entries, bit 2 that one of them is missing on disk.
    // A missing one also sets the first bit, so the result is 0, 1 or 3.
    return (lowmissing ? 2 : 0) + (haslow ? 1 : 0);
}

long xpcoll_numconflicts(t_xpcoll *x)
{
    if (!x)
        return 0;
    counts_update(x);
    return x->conflicts;
}

long xpcoll_numunresolvedconflicts(t_xpcoll *x)
{
    if (!x)
        return 0;
    counts_update(x);
    return x->unresolved;
}

long xpcoll_nummergeaction(t_xpcoll *x, long action)
{
    long n = 0;
    if (x)
        patcher_each<t_xpcentry>(x->entries, [&](t_xpcentry *e) { n += e->mergeaction == action; });
    return n;
}

long xpcoll_nummergeactionusedisk(t_xpcoll *x) { return xpcoll_nummergeaction(x, XPCENTRY_MERGE_USEDISK); }

long xpcoll_nummergeactionusecollective(t_xpcoll *x)
{
    return xpcoll_nummergeaction(x, XPCENTRY_MERGE_USECOLLECTIVE);
}

long xpcoll_merge(t_xpcoll *x, t_object *owner, short dest, t_symbol *foldername, long flags)
{
    if (!x)
        return 0;
    MergeContext m{x, owner, flags, dest, foldername};
    XpcollHold hold(x);
    std::vector<t_xpcentry *> entries;
    // The entries are gathered first, so that the file writing and the messages to the owner and
    // project happen outside the walk of the list.
    patcher_each<t_xpcentry>(x->entries, [&](t_xpcentry *e) { entries.push_back(e); });
    for (t_xpcentry *e : entries)
        entry_merge(m, e);
    return 0;
}

// ---- Unfreezing

extern "C" long xpcoll_unfreezedevice(t_xpcoll *x, t_object *device, t_object *project) noexcept
{
    if (!x || !project)
        return -1;
    // Keeps the collective in being until the merge is done, even if the device lets go of it at
    // "setcoll" below. Every return after this point must give the reference back.
    xpcoll_reference(x);
    post("unfreezing device...");
    short folder = static_cast<short>(reinterpret_cast<t_ptr_int>(object_method(project, gensym("getprojectpath"))));
    char foldername[KIV_PATH_CHARS];
    short parent = 0;
    // The project folder is split into parent and name because xpcoll_merge takes them apart, and
    // MergeContext::destination joins them again.
    if (folder == 0 || path_getname(folder, foldername, &parent) != 0 || !parent) {
        xpcoll_dereference(x);
        return -1;
    }
    std::vector<std::string> folders;
    patcher_each<t_xpcentry>(x->entries, [&](t_xpcentry *e) {
        char name[KIV_PATH_CHARS];
        if (e->name && xpcoll_zipfolder_of(e->name->s_name, name))
            folders.emplace_back(name);
    });
    for (const std::string &f : folders)
        xpcoll_unzipfolder(x, f.c_str(), folder);
    // Flags of 0 leave out kMergeMain, in line with the merge below, which does not write the main
    // entry either.
    object_method(x, gensym("initmerge"), t_atom_long{0});
    if (xpcoll_numunresolvedconflicts(x) > 0) {
        xpcoll_dereference(x);
        t_symbol *name = device ? object_attr_getsym(device, gensym("name")) : nullptr;
        error("%s has new unresolved conflicts and cannot be unfrozen", name ? name->s_name : "");
        return -1;
    }
    if (device && zgetfn(device, gensym("setcoll")))
        object_method(device, gensym("setcoll"), nullptr);
    xpcoll_merge(x, device, parent, gensym(foldername), kMergeKeepPlace);
    xpcoll_dereference(x);
    // Reached only after the merge, so an unfreeze that stops early leaves the device's saving
    // state as it was.
    if (device)
        jpatcher_setcansave(device, 1);
    post("unfreeze complete");
    return 0;
}
