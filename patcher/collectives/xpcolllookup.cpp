// Finding and opening what a collective holds: entries by their lower-case
// names (interned, so a lookup compares pointers), files its assets were
// unpacked into (through the fast path cache of its temporary folder),
// entries opened as file handles restricted to their bytes, and the
// collective service's operations that the kernel's file layer asks.
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "kernel/host.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/strutil.h"
#include "kiv/syslog.h"
#include "patcher/collectives/xpcoll_internal.h"

namespace {

constexpr t_atom_long kKindPatcherRead = 10;  // a patcher read from a file adds its boxes
constexpr long kMaxSuffixes = 64;

bool has_name(const char *name) { return name && name[0]; }

// The patchers already reported as read from no collective. A patcher read
// from a folder looks up every unknown class and file through here, and one
// line a name says all there is to say. Lookups come from any thread.
struct BadTriggers {
    std::mutex lock;
    std::unordered_set<t_symbol *> reported;
};

BadTriggers s_badtriggers;

void report_bad_trigger(t_symbol *file)
{
    {
        std::lock_guard<std::mutex> hold(s_badtriggers.lock);
        try {
            if (!s_badtriggers.reported.insert(file).second)
                return;
        } catch (const std::bad_alloc &) {
            // Unrecorded: reported again next time, as it would have been.
        }
    }
    // Every document loaded outside a collective meets this once: a note
    // for whoever debugs a collective, behind "--log".
    if (g_kiv_startuplog)
        cpost("bad trigger of collective load for patcher %s\n", file->s_name);
}

t_symbol *lookup_key(const char *name) { return has_name(name) ? xpcoll_lowersym(name) : nullptr; }

bool type_listed(t_fourcc type, const unsigned *types, short ntypes)
{
    if (ntypes <= 0 || !types)
        return true;
    for (short i = 0; i < ntypes; ++i)
        if (types[i] == type)
            return true;
    return false;
}

// The collective asked for: the one at the volume, or for volume 0 the
// one holding the name (with the entry that holds it, when one does).
t_xpcoll *coll_for(const char *name, short vol, t_xpcentry **entry)
{
    *entry = nullptr;
    if (vol > 0)
        return xpcoll_at(vol);
    return vol == 0 && has_name(name) ? xpcoll_findname_entry(name, entry) : nullptr;
}

// The handle's own start inside the file or memory it views: entry
// offsets are relative to the collective's file.
uint64_t view_base(t_filehandle fh) { return (fh->fs_flags & SYSFILE_SUBFILE) ? fh->fs_offset : 0; }

// A view of the collective's memory, for a collective opened on a
// memory-backed handle; null for a file-backed one.
t_filehandle memory_view(t_filehandle src)
{
    if (!src || !src->fs_handle)
        return nullptr;
    t_filehandle view = nullptr;
    if (src->fs_flags & SYSFILE_PTR) {
        char *data = *reinterpret_cast<char **>(src->fs_handle);
        sysfile_openptrsize(data, src->fs_offset + static_cast<uint64_t>(src->fs_size), 0, &view);
    } else {
        sysfile_openhandle(src->fs_handle, 0, &view);
    }
    return view;
}

t_xpcentry *matching(t_xpcoll *x, t_xpcentry *known, const char *name, unsigned *outtype)
{
    t_xpcentry *e = known ? known : xpcoll_findentry(x, lookup_key(name), 0);
    if (e && outtype)
        *outtype = e->type;
    return e;
}

// Tries the name with each suffix of the wanted types in the collective;
// 0 for a hit that is not low priority (the name buffer then holds it).
short search_suffixed(char *name, short vol, short *path, t_fourcc *type, const t_fourcc *types, long count)
{
    char suffix[KIV_SUFFIX_CHARS];
    if (count <= 0 || !types || fileformat_typesuffix(name, suffix, types, count))
        return 1;
    size_t length = std::strlen(name);
    for (long t = 0; t < count; ++t) {
        t_symbol *suffixes[kMaxSuffixes];
        long n = kMaxSuffixes;
        if (fileformat_typetosuffix(types[t], suffixes, &n) != 0)
            continue;
        for (long i = 0; i < n; ++i) {
            if (!suffixes[i] || !fileformat_subok(suffixes[i]))
                continue;
            size_t slength = std::strlen(suffixes[i]->s_name);
            if (length + slength >= KIV_PATH_CHARS)
                continue;
            char candidate[KIV_PATH_CHARS];
            std::memcpy(candidate, name, length);
            std::memcpy(candidate + length, suffixes[i]->s_name, slength + 1);
            char low = 0;
            if (xpcoll_filesearch(candidate, vol, path, type, types, static_cast<short>(count), &low) != 0)
                continue;
            std::memcpy(name, candidate, length + slength + 1);
            return low ? 1 : 0;
        }
    }
    return 1;
}

}  // namespace

// ---- Entries

t_xpcentry *xpcoll_findentry(t_xpcoll *x, t_symbol *lowername, t_fourcc type)
{
    t_xpcentry *found = nullptr;
    patcher_find<t_xpcentry>(x->entries, [&](t_xpcentry *e) {
        if (e->flags & XPCENTRY_FLAG_HIDDEN)
            return false;
        bool hit = lowername ? e->lowername == lowername && (!type || e->type == type)
                             : (e->flags & XPCENTRY_FLAG_MAIN) != 0;
        if (hit)
            found = e;
        return hit;
    });
    return found;
}

short xpcoll_cachelookup(t_xpcoll *x, const char *name, short *path, t_fourcc *type)
{
    if (!x->cache || !has_name(name))
        return -1;
    char text[KIV_PATH_CHARS];
    strncpy_zero(text, name, sizeof text);
    return pathcache_fast_locatefile(x->cache, text, path, type, nullptr, 0) == 0 ? 0 : -1;
}

t_xpcoll *xpcoll_findname_entry(const char *name, t_xpcentry **entry)
{
    *entry = nullptr;
    if (!has_name(name))
        return nullptr;
    t_symbol *key = xpcoll_lowersym(name);
    t_xpcoll *found = nullptr;
    patcher_find<t_xpcoll>(xpcoll_list(), [&](t_xpcoll *x) {
        if (x->flags & kXpcollSkipNameSearch)
            return false;
        short path = 0;
        t_fourcc type = 0;
        if ((*entry = xpcoll_findentry(x, key, 0)) != nullptr || xpcoll_cachelookup(x, name, &path, &type) == 0)
            found = x;
        return found != nullptr;
    });
    return found;
}

t_xpcoll *xpcoll_findname(const char *name)
{
    t_xpcentry *entry = nullptr;
    return xpcoll_findname_entry(name, &entry);
}

t_xpcoll *xpcoll_at(short vol)
{
    if (vol <= 0)
        return nullptr;
    t_xpcoll *found = nullptr;
    patcher_find<t_xpcoll>(xpcoll_list(), [&](t_xpcoll *x) {
        if (x->vol == vol)
            found = x;
        return found != nullptr;
    });
    return found;
}

t_xpcentry *xpcoll_getentry(t_xpcoll *x, const char *name)
{
    return x && has_name(name) ? xpcoll_findentry(x, xpcoll_lowersym(name), 0) : nullptr;
}

long xpcoll_entrycount(t_xpcoll *x) { return x ? static_cast<long>(linklist_getsize(x->entries)) : 0; }

t_xpcentry *xpcoll_entryatindex(t_xpcoll *x, long index)
{
    return x ? static_cast<t_xpcentry *>(linklist_getindex(x->entries, index)) : nullptr;
}

short xpcoll_openentry(t_xpcoll *x, t_xpcentry *e, t_filehandle *fh)
{
    *fh = nullptr;
    // Resource entries need a platform resource manager.
    if (e->flags & XPCENTRY_FLAG_RESOURCE)
        return -1;
    t_filehandle h = nullptr;
    if (x->path != kXpcollNoFolder) {
        if (!x->name || path_opensysfile(x->name->s_name, x->path, &h, READ_PERM) != 0)
            return -1;
    } else if (!x->fh || !(h = memory_view(x->fh))) {
        return -1;
    }
    uint64_t base = view_base(x->path != kXpcollNoFolder ? h : x->fh);
    if (sysfile_subfile(h, base + e->offset, static_cast<int64_t>(e->size)) != 0) {
        sysfile_close(h);
        return -1;
    }
    sysfile_setobject(h, &x->ob);
    xpcoll_reference(x);
    *fh = h;
    return 0;
}

extern "C" short xpcoll_openfile(const char *name, short vol, t_filehandle *fh, short perm) noexcept
{
    if (!fh)
        return -1;
    *fh = nullptr;
    if (t_xpcoll *x = xpcoll_at(vol)) {
        // A file unpacked into its temporary folder opens from there, under
        // the name the cache knows it by.
        short path = 0;
        t_fourcc type = 0;
        char text[KIV_PATH_CHARS];
        strncpy_zero(text, has_name(name) ? name : "", sizeof text);
        if (x->cache && text[0] && pathcache_fast_locatefile(x->cache, text, &path, &type, nullptr, 0) == 0)
            return path_opensysfile(text, path, fh, perm) == 0 ? 0 : -1;
        t_xpcentry *e = xpcoll_findentry(x, lookup_key(name), 0);
        return e ? xpcoll_openentry(x, e, fh) : -1;
    }
    if (!has_name(name))
        return -1;
    char text[KIV_PATH_CHARS];
    strncpy_zero(text, name, sizeof text);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(text, &path, &type, nullptr, 0) != 0)
        return -1;
    return path_opensysfile(text, path, fh, perm) == 0 ? 0 : -1;
}

// ---- The collective service

short xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype, const unsigned *types,
                        short ntypes, char *outname)
{
    t_xpcentry *known = nullptr;
    t_xpcoll *x = coll_for(name, path, &known);
    if (!x || x->vol == 0 || !outpath || !outtype)
        return -1;
    short found = 0;
    t_fourcc type = 0;
    if (xpcoll_cachelookup(x, name, &found, &type) == 0) {
        *outpath = found;
        *outtype = type;
        if (outname)
            *outname = 0;
        return 0;
    }
    unsigned entrytype = 0;
    t_xpcentry *e = matching(x, known, name, &entrytype);
    if (!e || !type_listed(entrytype, types, ntypes))
        return -1;
    if (entrytype == kTypePlugin && single_check())
        return -1;
    *outtype = entrytype;
    *outpath = x->vol;
    if (outname)
        *outname = (e->flags & XPCENTRY_FLAG_LOWPRIORITY) ? 1 : 0;
    return 0;
}

short xpcoll_gettype(const char *name, short path, const unsigned *types, short ntypes, unsigned *outtype)
{
    t_xpcentry *known = nullptr;
    t_xpcoll *x = coll_for(name, path, &known);
    if (!x || !outtype)
        return -1;
    short found = 0;
    t_fourcc type = 0;
    if (xpcoll_cachelookup(x, name, &found, &type) == 0) {
        *outtype = type;
        return 0;
    }
    unsigned entrytype = 0;
    if (!matching(x, known, name, &entrytype) || !type_listed(entrytype, types, ntypes))
        return -1;
    *outtype = entrytype;
    return 0;
}

t_object *xpcoll_fromvolid(short path)
{
    t_xpcoll *x = xpcoll_at(path);
    return x ? &x->ob : nullptr;
}

short xpcoll_getpath(t_object *coll) { return xpcoll_is(coll) ? reinterpret_cast<t_xpcoll *>(coll)->path : 0; }

short xpcoll_gettemppath_forinstance(t_object *coll)
{
    return xpcoll_is(coll) ? reinterpret_cast<t_xpcoll *>(coll)->temppath : 0;
}

short xpcoll_sourcetype(char *, short path)
{
    t_xpcoll *x = xpcoll_at(path);
    return x && x->resfile ? 1 : 0;
}

void xpcoll_voltoname(short path, char *outname)
{
    if (!outname)
        return;
    t_xpcoll *x = xpcoll_at(path);
    strncpy_zero(outname, x && x->name ? x->name->s_name : "", KIV_PATH_CHARS);
}

// ---- Entry messages

long xpcoll_renameentry(t_xpcoll *x, t_symbol *oldname, t_symbol *newname)
{
    t_xpcentry *e = x && oldname && newname ? xpcoll_getentry(x, oldname->s_name) : nullptr;
    if (!e)
        return -1;
    xpcentry_setname(e, newname->s_name);
    return 0;
}

long xpcoll_getentryflags(t_xpcoll *x, t_symbol *name)
{
    t_xpcentry *e = name ? xpcoll_getentry(x, name->s_name) : nullptr;
    return e ? e->flags : -1;
}

long xpcoll_setentryflags(t_xpcoll *x, t_symbol *name, long flags)
{
    t_xpcentry *e = name ? xpcoll_getentry(x, name->s_name) : nullptr;
    if (!e)
        return -1;
    e->flags = flags;
    return 0;
}

long xpcoll_haslowpriority(t_xpcoll *x)
{
    return x && patcher_find<t_xpcentry>(x->entries, [](t_xpcentry *e) {
               return (e->flags & XPCENTRY_FLAG_LOWPRIORITY) != 0;
           })
               ? 1
               : 0;
}

// ---- Entries whose names hold a text

long xpcoll_countmatchingentries(t_xpcentry *e, t_xpcoll_query *query)
{
    if (e->lowername && query->text && std::strstr(e->lowername->s_name, query->text->s_name))
        ++query->count;
    return 0;
}

long xpcoll_copymatchingentries(t_xpcentry *e, t_xpcoll_query *query)
{
    if (e->lowername && query->text && query->found && std::strstr(e->lowername->s_name, query->text->s_name))
        linklist_append(query->found, e);
    return 0;
}

// ---- The search of the collective a patcher is read from

short event_locatefile_collectiveload(const char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                      long count)
{
    if (!has_name(name) || !path || !type)
        return 1;
    for (t_eventcontext *c = eventcontext_get(); c; c = c->previous) {
        if (c->kind != kKindPatcherRead)
            continue;
        t_object *patcher = c->object;
        t_atom_long vol = patcher ? object_attr_getlong(patcher, gensym("vol")) : 0;
        if (vol <= 0 || vol > SHRT_MAX) {
            t_symbol *file = patcher ? object_attr_getsym(patcher, gensym("filename")) : nullptr;
            report_bad_trigger(file ? file : gensym(""));
            continue;
        }
        char low = 0;
        short ntypes = static_cast<short>(count > SHRT_MAX ? SHRT_MAX : count);
        if (xpcoll_filesearch(name, static_cast<short>(vol), path, type, types, ntypes, &low) == 0 && !low)
            return 0;
        // The caller's name buffer is writable: a suffix found is given back.
        return search_suffixed(const_cast<char *>(name), static_cast<short>(vol), path, type, types, count);
    }
    return 1;
}

void xpcoll_lookup_test_reset(void)
{
    std::lock_guard<std::mutex> hold(s_badtriggers.lock);
    s_badtriggers.reported.clear();
}
