// File lookup: a file name (or a pathname) becomes the folder holding the
// file, its exact name and its type, searched in a fixed order of places:
// the name as a pathname, the open collectives, the current project, the
// folder of the current event's top-level patcher, the default list, the
// fast path cache, the whole search list (only while slow-but-complete
// searching is on) and, when only collectives may be used, the support list.
//
// Lookups run on any thread. They never hold the path lists' lock while
// they touch the disk: each walk copies the list's path ids first. The
// patcher-folder step searches a list of its own rather than swapping the
// shared default list in and out, so a lookup on one thread never changes
// what a lookup on another thread sees.
#include "kiv/path.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "kernel/files/fileformat_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

// The two lookup settings are the application object's (its "setoption"
// and "useslowbutcompletesearching" messages write them on the main
// thread); lookups read them with relaxed atomic loads on any thread.
extern "C" {
char g_collective_exclusive = 0;
char g_kiv_use_slow_but_complete_searching = 0;
}

namespace {

constexpr t_fourcc kTypeKivb = fileformat_fourcc("kivb");
constexpr t_fourcc kTypeText = fileformat_fourcc("TEXT");
constexpr long kMaxSuffixes = 64;
constexpr long kModeRuntimeMask = 0xC;  // runtime: (mode & 0xC) == 0x4
constexpr long kModeRuntime = 0x4;
// The event kind of a patcher read from a file or collective adding its
// boxes (the object's "vol" is the file's folder or volume).
constexpr t_atom_long kKindPatcherRead = 10;

bool setting(const char &flag)
{
    return __atomic_load_n(&flag, __ATOMIC_RELAXED) != 0;
}

bool collective_exclusive()
{
    return setting(g_collective_exclusive);
}

bool typed(const t_fourcc *types, short count)
{
    return types && count > 0;
}

bool type_in(t_fourcc type, const t_fourcc *types, short count)
{
    for (short i = 0; i < count; ++i)
        if (types[i] == type)
            return true;
    return false;
}

bool valid_object(t_object *x)
{
    return x && x->o_magic == KIV_OBJECT_MAGIC;
}

// ---- One folder and lists of folders

// The name in one folder: its information with the type list (and
// sniffing); a link is followed to its target, whose name then replaces
// the name, unless passlinks is set (a link is then not here). With a list
// the type must be in it.
bool search_folder(char *name, short folder, const t_fourcc *types, short count, bool passlinks,
                   short *outvol, t_fourcc *outtype)
{
    t_fileinfo info;
    if (path_extendedfileinfo(name, folder, &info, types, count, 1) != 0)
        return false;
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, sizeof found);
    short where = folder;
    if (info.fi_flags & FILEINFO_ALIAS) {
        if (passlinks || path_resolvefile_pack(found, folder, &where, 0) != 0)
            return false;
        if (path_extendedfileinfo(found, where, &info, types, count, 1) != 0)
            return false;
    }
    if (typed(types, count) && !type_in(info.fi_type, types, count))
        return false;
    strncpy_zero(name, found, KIV_PATH_CHARS);
    *outvol = where;
    *outtype = info.fi_type;
    return true;
}

bool search_list(const std::vector<short> &ids, char *name, const t_fourcc *types, short count,
                 bool passlinks, short *outvol, t_fourcc *outtype)
{
    for (short id : ids)
        if (search_folder(name, id, types, count, passlinks, outvol, outtype))
            return true;
    return false;
}

// Calls found(candidate) with the name plus each suffix that may be
// substituted of each listed type, in list order then registry order,
// until it answers true. Nothing when the name already carries a suffix of
// a listed type. A suffix that two listed types share is tried once, at
// its first place: the same candidate would give the same answer again.
template <typename Found>
bool each_suffixed(const char *name, const t_fourcc *types, short count, Found &&found)
{
    char suffix[KIV_SUFFIX_CHARS];
    if (!typed(types, count) || fileformat_typesuffix(name, suffix, types, count))
        return false;
    size_t length = std::strlen(name);
    t_symbol *tried[kMaxSuffixes];
    long ntried = 0;
    for (short t = 0; t < count; ++t) {
        t_symbol *suffixes[kMaxSuffixes];
        long n = kMaxSuffixes;
        if (fileformat_typetosuffix(types[t], suffixes, &n) != 0)
            continue;
        for (long i = 0; i < n; ++i) {
            if (!suffixes[i] || std::find(tried, tried + ntried, suffixes[i]) != tried + ntried)
                continue;
            if (ntried < kMaxSuffixes)
                tried[ntried++] = suffixes[i];
            if (!fileformat_subok(suffixes[i]))
                continue;
            size_t slength = std::strlen(suffixes[i]->s_name);
            if (length + slength > static_cast<size_t>(kPathMaxText))
                continue;
            char candidate[KIV_PATH_CHARS];
            std::memcpy(candidate, name, length);
            std::memcpy(candidate + length, suffixes[i]->s_name, slength + 1);
            if (found(candidate))
                return true;
        }
    }
    return false;
}

// The type order decides before the folder order: every folder is tried
// with the first type's suffixes before any with the second's.
bool extended_search(const std::vector<short> &ids, char *name, const t_fourcc *types, short count,
                     short *outvol, t_fourcc *outtype)
{
    if (ids.empty())
        return false;
    return each_suffixed(name, types, count, [&](char *candidate) {
        for (short id : ids) {
            if (search_folder(candidate, id, nullptr, 0, false, outvol, outtype)) {
                strncpy_zero(name, candidate, KIV_PATH_CHARS);
                return true;
            }
        }
        return false;
    });
}

bool search_with_extended(const std::vector<short> &ids, char *name, const t_fourcc *types, short count,
                          short *outvol, t_fourcc *outtype)
{
    return search_list(ids, name, types, count, false, outvol, outtype) ||
           (typed(types, count) && extended_search(ids, name, types, count, outvol, outtype));
}

// The default list as the path layer sees it: its head is path id 0's
// folder (the path layer's answer decides when the two disagree).
void default_ids(std::vector<short> &ids)
{
    short head = path_getdefault();
    pathlist_ids(pathlist_get(PathList::defaults), ids);
    if (head == 0)
        ids.clear();
    else if (ids.empty() || ids.front() != head)
        ids.assign(1, head);
}

void list_ids(PathList which, std::vector<short> &ids)
{
    pathlist_ids(pathlist_get(which), ids);
}

// ---- Collectives

// The open collectives' answer: the volume and type written out, and
// whether the entry asks the lookup to go on. A service that is not
// registered answers 0 without a volume, which is no hit.
bool search_collectives(const char *name, const t_fourcc *types, short count, short *outvol,
                        t_fourcc *outtype, bool *keep)
{
    short vol = 0;
    unsigned type = 0;
    char flag[KIV_PATH_CHARS];
    std::memset(flag, 0, sizeof flag);
    if (interface_xpcoll_filesearch(name, 0, &vol, &type, types, count, flag) != 0 || vol <= 0)
        return false;
    *outvol = vol;
    *outtype = type;
    if (keep)
        *keep = flag[0] != 0;
    return true;
}

// ---- Event contexts

bool startup_context_open()
{
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->previous)
        if (ec->kind == EVENTCONTEXT_KIND_STARTUP)
            return true;
    return false;
}

t_object *current_project()
{
    return kivcore_event_getproject(nullptr);
}

// The folder of the top-level patcher of the innermost event context that
// leads to one; 0 when none does.
short context_patcherfolder()
{
    t_symbol *jpatcher = gensym("jpatcher");
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->previous) {
        t_object *x = ec->object;
        if (!valid_object(x))
            continue;
        t_object *patcher = nullptr;
        if (object_classname(x) == jpatcher)
            patcher = x;
        else if (object_obex_lookup(x, gensym("#P"), &patcher) != 0)
            patcher = nullptr;
        if (!valid_object(patcher))
            continue;
        t_object *top = object_attr_getobj(patcher, gensym("toppatcher"));
        if (!valid_object(top))
            continue;
        return static_cast<short>(object_attr_getlong(top, gensym("vol")));
    }
    return 0;
}

// ---- The engine

struct Lookup {
    char *name;
    short *outvol;
    t_fourcc *outtype;
    const t_fourcc *types;
    short count;
    long flags;
    char original[KIV_PATH_CHARS];
    bool reduced = false;
    // A collective hit that asked the lookup to go on: the answer when no
    // later place has the file.
    bool keep = false;
    short keepvol = 0;
    t_fourcc keeptype = 0;

    Lookup(char *n, short *v, t_fourcc *t, const t_fourcc *ts, short c, long f)
        : name(n), outvol(v), outtype(t), types(ts), count(c), flags(f)
    {
        strncpy_zero(original, n, sizeof original);
    }
    bool hastypes() const { return typed(types, count); }
    short found(short vol, t_fourcc type)
    {
        *outvol = vol;
        *outtype = type;
        return 0;
    }
    short notfound()
    {
        strncpy_zero(name, original, KIV_PATH_CHARS);
        return 1;
    }
    // A collective hit: the answer unless it asks the lookup to go on.
    bool collectivehit(short vol, t_fourcc type, bool goon)
    {
        found(vol, type);
        if (!goon)
            return true;
        keep = true;
        keepvol = vol;
        keeptype = type;
        return false;
    }
};

bool begins_relative(const char *name)
{
    return name[0] == ':' || (name[0] == '.' && (name[1] == '/' || name[1] == '\\'));
}

// The name as a pathname. A pathname that names an entry leaves the
// entry's name and folder behind even when its type is not listed.
bool lookup_direct(Lookup &l)
{
    if (!std::strpbrk(l.name, "/:\\"))
        return false;
    char entry[KIV_PATH_CHARS];
    strncpy_zero(entry, l.name, sizeof entry);
    short folder = 0;
    if (path_resolvefile_pack(entry, 0, &folder, 1) != 0)
        return false;
    strncpy_zero(l.name, entry, KIV_PATH_CHARS);
    *l.outvol = folder;
    t_fileinfo info;
    if (path_extendedfileinfo(l.name, folder, &info, l.types, l.count, 1) != 0)
        return false;
    if (l.hastypes() && !type_in(info.fi_type, l.types, l.count))
        return false;
    *l.outtype = info.fi_type;
    return true;
}

// A pathname that named nothing goes on as its last component, unless it
// is relative (":", "./", ".\"), which keeps its text.
void lookup_reduce(Lookup &l)
{
    if (!std::strpbrk(l.name, "/:\\") || begins_relative(l.name))
        return;
    char last[KIV_PATH_CHARS];
    path_lastname(l.name, last);
    strncpy_zero(l.name, last, KIV_PATH_CHARS);
    l.reduced = true;
}

bool lookup_collectives(Lookup &l)
{
    short vol = 0;
    t_fourcc type = 0;
    bool goon = false;
    return search_collectives(l.name, l.types, l.count, &vol, &type, &goon) && l.collectivehit(vol, type, goon);
}

bool lookup_collectives_extended(Lookup &l)
{
    short vol = 0;
    t_fourcc type = 0;
    char goon = 0;
    return path_xpcollextendedsearch(l.name, &vol, &type, l.types, l.count, &goon) == 0 &&
           l.collectivehit(vol, type, goon != 0);
}

// Only collectives may be used: a waiting collective hit, else the
// support list.
short lookup_collectiveonly(Lookup &l)
{
    if (l.keep)
        return l.found(l.keepvol, l.keeptype);
    std::vector<short> ids;
    list_ids(PathList::support, ids);
    short vol = 0;
    t_fourcc type = 0;
    if (search_with_extended(ids, l.name, l.types, l.count, &vol, &type))
        return l.found(vol, type);
    error("%s: no such file in collective", l.name);
    return l.notfound();
}

// The folder of the current event's top-level patcher, searched as a list
// of its own. When it cannot stand in for the default list (no such
// folder, the default folder itself, a project or start-up running), the
// default list is what this step would search, and the next step does.
bool lookup_patcherfolder(Lookup &l)
{
    short folder = context_patcherfolder();
    if (folder >= 0 || folder == path_getdefault())
        return false;
    if (current_project() || startup_context_open())
        return false;
    std::vector<short> ids(1, folder);
    short vol = 0;
    t_fourcc type = 0;
    return search_with_extended(ids, l.name, l.types, l.count, &vol, &type) && l.found(vol, type) == 0;
}

bool lookup_slow(Lookup &l)
{
    if (!setting(g_kiv_use_slow_but_complete_searching))
        return false;
    std::vector<short> ids;
    list_ids(PathList::search, ids);
    short vol = 0;
    t_fourcc type = 0;
    return search_with_extended(ids, l.name, l.types, l.count, &vol, &type) && l.found(vol, type) == 0;
}

short lookup_places(Lookup &l)
{
    if (lookup_direct(l))
        return 0;
    lookup_reduce(l);
    bool collectives = !(l.flags & LOCATEFILE_NOCOLLECTIVES);
    if (collectives && lookup_collectives(l))
        return 0;
    if (l.reduced)
        return l.notfound();
    if (collectives && l.hastypes() && lookup_collectives_extended(l))
        return 0;
    if ((l.flags & LOCATEFILE_COLLECTIVEONLY) || collective_exclusive())
        return lookup_collectiveonly(l);
    if (!(l.flags & LOCATEFILE_NODEFAULTPATH)) {
        if (lookup_patcherfolder(l))
            return 0;
        if (path_locatefile_defaultsearchpath(l.name, l.outvol, l.outtype, l.types, l.count) == 0)
            return 0;
    }
    if (pathcache_global_locatefile(l.name, l.outvol, l.outtype, l.types, l.count))
        return 0;
    if (lookup_slow(l))
        return 0;
    if (l.keep)
        return l.found(l.keepvol, l.keeptype);
    return l.notfound();
}

// The name repaired into valid UTF-8 the way the path layer repairs
// pathnames (no composition: a composed name would miss a decomposed file
// name on disk).
void conform_name(char *name)
{
    try {
        std::string text = path_conformtext(name);
        strncpy_zero(name, text.c_str(), KIV_PATH_CHARS);
    } catch (const std::bad_alloc &) {
    }
}

// The project answers alone. It always answers with a folder, so an
// answer without one (a project service that is not registered) is none.
short project_locatefile(t_object *project, char *name, short *outvol, t_fourcc *outtype,
                         const t_fourcc *types, short count, long flags)
{
    short vol = 0;
    unsigned type = 0;
    if (interface_project_object_locatefile(project, name, &vol, &type, types, count, flags) != 0 || vol == 0)
        return -1;
    *outvol = vol;
    *outtype = type;
    return 0;
}

// ---- The old lookups

// The default list and then the search list, links passed over.
bool search_default_then_search(char *name, const t_fourcc *types, short count, short *outvol,
                                t_fourcc *outtype)
{
    std::vector<short> ids;
    default_ids(ids);
    if (search_list(ids, name, types, count, true, outvol, outtype))
        return true;
    list_ids(PathList::search, ids);
    return search_list(ids, name, types, count, true, outvol, outtype);
}

bool search_any(const std::vector<short> &ids, char *name, short *outvol)
{
    t_fourcc type = 0;
    return search_list(ids, name, nullptr, 0, false, outvol, &type);
}

// The search-list folder whose own name is the name, among those for which
// accept(id) holds.
template <typename Accept>
short search_folder_named(const char *name, short *outvol, Accept &&accept)
{
    if (!name || !name[0] || !outvol)
        return -1;
    std::vector<short> ids;
    try {
        list_ids(PathList::search, ids);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    char own[KIV_PATH_CHARS];
    for (short id : ids) {
        if (!accept(id) || path_getname(id, own, nullptr) != 0 || std::strcmp(own, name) != 0)
            continue;
        *outvol = id;
        return 0;
    }
    return -1;
}

// ---- Absolute pathnames

struct TypeList {
    std::vector<t_fourcc> types;
    std::vector<t_symbol *> suffixes;
    bool empty = true;  // no list, or no criteria

    explicit TypeList(const t_filetypelist *list)
    {
        if (!list || list->ftl_count == 0)
            return;
        empty = false;
        long count = list->ftl_count > KIV_FILETYPELIST_MAX ? KIV_FILETYPELIST_MAX : list->ftl_count;
        for (long i = 0; i < count; ++i) {
            const t_filetypecriterion &c = list->ftl_criteria[i];
            if (c.ftc_kind == FILETYPELIST_SUFFIX) {
                if (c.ftc_value.ftc_suffix)
                    suffixes.push_back(c.ftc_value.ftc_suffix);
            } else {
                types.push_back(c.ftc_value.ftc_type);
            }
        }
    }
    short count() const { return static_cast<short>(types.size()); }
};

bool absolute_answer(short vol, const char *name, char *out)
{
    return path_topotentialname(vol, name, out, 1) == 0;
}

// The name without types, accepted when the list agrees.
bool absolute_untyped(const char *name, const t_filetypelist *list, char *out)
{
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, sizeof found);
    short vol = 0;
    t_fourcc type = 0;
    return locatefile_extended(found, &vol, &type, nullptr, 0) == 0 &&
           filetypelist_file_matches(list, found, type) && absolute_answer(vol, found, out);
}

// A name whose file part has no point: the name plus each suffix entry.
bool absolute_suffixed(const char *name, const TypeList &types, char *out)
{
    char last[KIV_PATH_CHARS];
    path_lastname(name, last);
    if (std::strchr(last, '.'))
        return false;
    size_t length = std::strlen(name);
    for (t_symbol *suffix : types.suffixes) {
        size_t slength = std::strlen(suffix->s_name);
        if (length + slength > static_cast<size_t>(kPathMaxText))
            continue;
        char found[KIV_PATH_CHARS];
        std::memcpy(found, name, length);
        std::memcpy(found + length, suffix->s_name, slength + 1);
        short vol = 0;
        t_fourcc type = 0;
        if (locatefile_extended(found, &vol, &type, nullptr, 0) == 0 && absolute_answer(vol, found, out))
            return true;
    }
    return false;
}

// The name taken as a pathname: an existing entry in a folder with an id,
// whose information passes the list.
short absolute_pathname(const char *name, const t_filetypelist *list, char *out)
{
    t_pathobject po;
    char leaf[KIV_PATH_CHARS];
    if (pathobject_parse(name, &po, leaf, 0) != 0)
        return 1;
    short folder = pathobject_genpath(&po);
    if (!folder)
        return 1;
    char absolute[KIV_PATH_CHARS];
    t_fileinfo info;
    if (path_nameconform(name, absolute, PATH_STYLE_KIV, PATH_TYPE_ABSOLUTE) != 0 ||
        path_fileinfo(leaf, folder, &info) != 0 || !filetypelist_file_matches(list, leaf, info.fi_type))
        return -1;
    strncpy_zero(out, absolute, KIV_PATH_CHARS);
    return 0;
}

}  // namespace

// ---- Internals

short locatefile_seam(char *name, short *path, t_fourcc *type)
{
    return locatefile_extended(name, path, type, nullptr, 0);
}

void locatefile_bindsymbols(void)
{
    if (t_symbol *s = gensym("__locatefile_extended_flags__")) {
        symbol_setnotobject(s);
        s->s_thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(&locatefile_extended_flags));
    }
    if (t_symbol *s = gensym("__path_getsearchpath_forcontext__")) {
        symbol_setnotobject(s);
        s->s_thing = reinterpret_cast<t_object *>(reinterpret_cast<void *>(&path_getsearchpath_forcontext));
    }
}

void locatefile_test_reset(void)
{
    __atomic_store_n(&g_collective_exclusive, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_kiv_use_slow_but_complete_searching, 0, __ATOMIC_RELAXED);
}

// ---- The main lookups

short locatefile_extended(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *filetypelist,
                          short numtypes) noexcept
{
    if (!name || !outvol || !outtype)
        return 1;
    conform_name(name);
    short vol = 0;
    t_fourcc type = 0;
    if (kivcore_event_locatefile_collectiveload(name, &vol, &type, filetypelist, numtypes) == 0 && vol != 0) {
        *outvol = vol;
        *outtype = type;
        return 0;
    }
    if (t_object *project = current_project())
        return project_locatefile(project, name, outvol, outtype, filetypelist, numtypes, 0);
    return locatefile_extended_flags_internal(name, outvol, outtype, filetypelist, numtypes, 0);
}

short locatefile_extended_flags(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *filetypelist,
                                short numtypes, long flags) noexcept
{
    if (!name || !outvol || !outtype)
        return 1;
    conform_name(name);
    if (!collective_exclusive() && !(flags & LOCATEFILE_COLLECTIVEONLY))
        if (t_object *project = current_project())
            return project_locatefile(project, name, outvol, outtype, filetypelist, numtypes, flags);
    return locatefile_extended_flags_internal(name, outvol, outtype, filetypelist, numtypes, flags);
}

short locatefile_extended_flags_internal(char *name, short *outvol, t_fourcc *outtype,
                                         const t_fourcc *filetypelist, short numtypes, long flags) noexcept
{
    if (!name || !outvol || !outtype || !name[0])
        return 1;
    Lookup l(name, outvol, outtype, filetypelist, numtypes, flags);
    try {
        return lookup_places(l);
    } catch (const std::bad_alloc &) {
        return l.keep ? l.found(l.keepvol, l.keeptype) : l.notfound();
    }
}

short path_locatefile_defaultsearchpath(char *name, short *outvol, t_fourcc *outtype,
                                        const t_fourcc *filetypelist, short numtypes) noexcept
{
    if (!name || !outvol || !outtype || !name[0])
        return -1;
    try {
        std::vector<short> ids;
        default_ids(ids);
        return search_with_extended(ids, name, filetypelist, numtypes, outvol, outtype) ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

short path_pathlistextendedsearch(t_pathlink *list, char *name, short *outvol, t_fourcc *outtype,
                                  const t_fourcc *filetypelist, short numtypes) noexcept
{
    if (!name || !outvol || !outtype)
        return 1;
    try {
        std::vector<short> ids;
        pathlist_ids(&list, ids);
        return extended_search(ids, name, filetypelist, numtypes, outvol, outtype) ? 0 : 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

short path_xpcollextendedsearch(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *filetypelist,
                                short numtypes, char *keeplooking) noexcept
{
    if (!name || !outvol || !outtype)
        return 1;
    bool hit = each_suffixed(name, filetypelist, numtypes, [&](char *candidate) {
        bool goon = false;
        if (!search_collectives(candidate, nullptr, 0, outvol, outtype, &goon))
            return false;
        strncpy_zero(name, candidate, KIV_PATH_CHARS);
        if (keeplooking)
            *keeplooking = goon ? 1 : 0;
        return true;
    });
    return hit ? 0 : 1;
}

short locatefile_pathlist(t_pathlink *list, char *name, short *outvol, t_fourcc *outtype,
                          const t_fourcc *filetypelist, short numtypes) noexcept
{
    if (!name || !outvol || !outtype || !name[0])
        return 1;
    Lookup l(name, outvol, outtype, filetypelist, numtypes, 0);
    try {
        if (lookup_direct(l) || lookup_collectives(l))
            return 0;
        if (collective_exclusive()) {
            if (l.keep)
                return l.found(l.keepvol, l.keeptype);
            error("%s: no such file in collective", name);
            return l.notfound();
        }
        std::vector<short> ids;
        pathlist_ids(&list, ids);
        short vol = 0;
        t_fourcc type = 0;
        if (search_list(ids, name, filetypelist, numtypes, false, &vol, &type))
            return l.found(vol, type);
    } catch (const std::bad_alloc &) {
    }
    return l.keep ? l.found(l.keepvol, l.keeptype) : l.notfound();
}

short locatefilelist(char *name, short *outvol, t_fourcc *outtype, const t_fourcc *filetypelist,
                     short numtypes) noexcept
{
    if (!name || !outvol || !outtype || !name[0])
        return 1;
    try {
        return search_default_then_search(name, filetypelist, numtypes, outvol, outtype) ? 0 : 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

// ---- The old lookups

short locatefile(const char *name, short *outvol, short *binflag) noexcept
{
    if (!name || !name[0] || !outvol)
        return 1;
    short vol = 0;
    t_fourcc type = 0;
    if (search_collectives(name, nullptr, 0, &vol, &type, nullptr)) {
        *outvol = vol;
        if (binflag)
            *binflag = type == kTypeKivb ? 1 : 0;
        return 0;
    }
    if (collective_exclusive()) {
        error("%s: can't find in collective", name);
        return 1;
    }
    static const t_fourcc kPatcherTypes[] = {kTypeKivb, kTypeText};
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, sizeof found);
    try {
        if (!search_default_then_search(found, kPatcherTypes, 2, &vol, &type))
            return 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
    *outvol = vol;
    if (binflag)
        *binflag = type == kTypeKivb ? 1 : 0;
    return 0;
}

short locatefiletype(const char *name, short *outvol, t_fourcc filetype, t_fourcc creator) noexcept
{
    if (!name || !name[0] || !outvol)
        return 1;
    const short count = filetype ? 1 : 0;
    short vol = 0;
    t_fourcc type = 0;
    bool goon = false;
    bool keep = false;
    if (search_collectives(name, &filetype, count, &vol, &type, &goon)) {
        *outvol = vol;
        if (!goon)
            return 0;
        keep = true;
    }
    if (collective_exclusive())
        return keep ? 0 : 1;
    std::vector<short> lists[2];
    try {
        default_ids(lists[0]);
        list_ids(PathList::search, lists[1]);
    } catch (const std::bad_alloc &) {
        return keep ? 0 : 1;
    }
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, sizeof found);
    for (const std::vector<short> &ids : lists) {
        for (short id : ids) {
            short where = id;
            if (path_findfile(found, id, &where, &type, &filetype, creator, count, 0) == 0) {
                *outvol = where;
                return 0;
            }
        }
    }
    return keep ? 0 : 1;
}

short locateanyfile(const char *name, char *outname, short *outvol) noexcept
{
    if (!name || !outname || !outvol)
        return 1;
    strncpy_zero(outname, name, KIV_PATH_CHARS);
    if (!name[0])
        return 1;
    if (std::strpbrk(outname, "/:\\")) {
        char entry[KIV_PATH_CHARS];
        strncpy_zero(entry, outname, sizeof entry);
        short folder = 0;
        if (path_resolvefile_pack(entry, 0, &folder, 1) == 0) {
            strncpy_zero(outname, entry, KIV_PATH_CHARS);
            *outvol = folder;
            return 0;
        }
        char last[KIV_PATH_CHARS];
        path_lastname(outname, last);
        strncpy_zero(outname, last, KIV_PATH_CHARS);
    }
    try {
        std::vector<short> ids;
        default_ids(ids);
        if (search_any(ids, outname, outvol))
            return 0;
        list_ids(PathList::search, ids);
        return search_any(ids, outname, outvol) ? 0 : 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

short path_searchanyfile(t_pathlink *list, const char *name, short *outvol) noexcept
{
    if (!name || !name[0] || !outvol)
        return 1;
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, sizeof found);
    try {
        std::vector<short> ids;
        pathlist_ids(&list, ids);
        return search_any(ids, found, outvol) ? 0 : 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

// ---- One folder and pathnames

short path_findfile(char *name, short path, short *outvol, t_fourcc *outtype, const t_fourcc *filetypelist,
                    t_fourcc creator, short numtypes, long resolve) noexcept
{
    if (!name)
        return -1;
    t_fileinfo info;
    short err = path_extendedfileinfo(name, path, &info, filetypelist, numtypes, 1);
    if (err)
        return err;
    if (info.fi_flags & FILEINFO_ALIAS) {
        char target[KIV_PATH_CHARS];
        strncpy_zero(target, name, sizeof target);
        short where = 0;
        if (!resolve || path_resolvefile_pack(target, path, &where, 0) != 0)
            return -1;
        err = path_extendedfileinfo(target, where, &info, filetypelist, numtypes, 1);
        if (err)
            return err;
        strncpy_zero(name, target, KIV_PATH_CHARS);
        if (outvol)
            *outvol = where;
    }
    if (creator && info.fi_creator != creator)
        return -1;
    if (typed(filetypelist, numtypes) && !type_in(info.fi_type, filetypelist, numtypes))
        return -1;
    if (outtype)
        *outtype = info.fi_type;
    return 0;
}

short path_resolvefile(char *name, short path, short *outvol) noexcept
{
    return path_resolvefile_pack(name, path, outvol, 1);
}

short path_resolvefile_pack(char *name, short path, short *outvol, long packagesasfiles) noexcept
{
    if (!name || !outvol)
        return -1;
    t_fileref ref;
    if (fileref_frompath(&ref, path, name) != 0)
        return -1;
    bool folder = (ref.f_flags & FILEREF_FOLDER) != 0;
    if (folder && !(packagesasfiles && fileref_ispackage(&ref))) {
        short id = path_fromfsref(&ref.f_fsref);
        if (!id)
            return -1;
        name[0] = 0;
        *outvol = id;
        return 0;
    }
    // The target's own name and folder (a followed link is named by its
    // target from here on).
    char found[KIV_PATH_CHARS];
    short id = 0;
    if (pathname_fromfsref(&id, found, &ref.f_fsref) != 0 || !id || !found[0])
        return -1;
    strncpy_zero(name, found, KIV_PATH_CHARS);
    *outvol = id;
    return 0;
}

// ---- Event search folders and re-finding

long path_getsearchpath_forcontext(long *count, short **paths) noexcept
{
    if (!count || !paths)
        return 0;
    *count = 0;
    *paths = nullptr;
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->previous) {
        if (ec->kind == kKindPatcherRead) {
            short vol = valid_object(ec->object)
                            ? static_cast<short>(object_attr_getlong(ec->object, gensym("vol")))
                            : 0;
            t_object *coll = vol > 0 ? interface_xpcoll_fromvolid(vol) : nullptr;
            short temp = coll ? interface_xpcoll_gettemppath_forinstance(coll) : 0;
            if (temp) {
                auto *block = reinterpret_cast<short *>(sysmem_newptr(sizeof(short)));
                if (block) {
                    block[0] = temp;
                    *paths = block;
                    *count = 1;
                }
            }
            break;
        }
        if (t_object *project = current_project()) {
            object_method(project, gensym("getsearchpath"), count, paths);
            break;
        }
    }
    return *count;
}

short updatepath_pathhaschanged(const char *name, short oldpath) noexcept
{
    if (!name)
        return 0;
    // The name is taken at most 511 characters long, in a buffer a lookup
    // may lengthen.
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, 512);
    char asked[512];
    strncpy_zero(asked, name, sizeof asked);
    short vol = 0;
    t_fourcc type = 0;
    if (locatefile_extended_flags(found, &vol, &type, nullptr, 0, LOCATEFILE_NOCOLLECTIVES) != 0)
        return vol;
    if (std::strcmp(found, asked) != 0 || vol != oldpath)
        return vol;
    return 0;
}

// ---- Folders by name

short nameinpath(const char *name, short *outvol) noexcept
{
    return search_folder_named(name, outvol, [](short) { return true; });
}

short path_nameinpath(const char *name, short parent, short *outvol) noexcept
{
    return search_folder_named(name, outvol, [parent](short id) {
        short holder = 0;
        return id == parent || (path_getname(id, nullptr, &holder) == 0 && holder == parent);
    });
}

short path_sysnameinpath(const char *name, short *outvol) noexcept
{
    if (!name || !name[0] || !outvol)
        return -1;
    short support = path_getsupportpath();
    if (support && path_getpath(support, name, outvol) == 0)
        return 0;
    short app = path_getapppath();
    if (app && path_getpath(app, name, outvol) == 0)
        return 0;
    short runtime = 0;
    if ((g_kiv_target_flags & kModeRuntimeMask) == kModeRuntime && support &&
        path_getpath(support, "support", &runtime) == 0 && path_nameinpath(name, runtime, outvol) == 0)
        return 0;
    return nameinpath(name, outvol);
}

// ---- Absolute pathnames

short path_absolutepath(t_symbol **out, t_symbol *name, const t_fourcc *filetypelist, short numtypes) noexcept
{
    if (out)
        *out = nullptr;
    if (!out || !name)
        return -1;
    t_filetypelist list;
    std::memset(&list, 0, sizeof list);
    long count = numtypes > KIV_FILETYPELIST_MAX ? KIV_FILETYPELIST_MAX : numtypes;
    for (long i = 0; filetypelist && i < count; ++i) {
        list.ftl_criteria[i].ftc_kind = FILETYPELIST_TYPE;
        list.ftl_criteria[i].ftc_value.ftc_type = filetypelist[i];
    }
    list.ftl_count = filetypelist && count > 0 ? count : 0;
    char text[KIV_PATH_CHARS];
    short result = path_absolutepath_impl(text, name->s_name, &list);
    if (result == 0)
        *out = gensym(text);
    return result;
}

short path_absolutepath_filetypelist(char *out, const char *name, const t_filetypelist *list) noexcept
{
    return path_absolutepath_impl(out, name, list);
}

short path_absolutepath_impl(char *out, const char *name, const t_filetypelist *list) noexcept
{
    if (!out || !name)
        return -1;
    out[0] = 0;
    try {
        TypeList criteria(list);
        char found[KIV_PATH_CHARS];
        strncpy_zero(found, name, sizeof found);
        short vol = 0;
        t_fourcc type = 0;
        if (locatefile_extended(found, &vol, &type, criteria.types.data(), criteria.count()) == 0 &&
            ((!found[0] && vol) || criteria.empty || fileformat_filetypelist_containsfiletype(found, nullptr, list)) &&
            absolute_answer(vol, found, out))
            return 0;
        if (!criteria.suffixes.empty()) {
            if (!criteria.types.empty() && absolute_untyped(name, list, out))
                return 0;
            if (absolute_suffixed(name, criteria, out))
                return 0;
        }
        short folder = 0;
        if (name[0] && nameinpath(name, &folder) == 0 && path_topotentialname(folder, nullptr, out, 0) == 0)
            return 0;
        return absolute_pathname(name, list, out);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

long filetypelist_file_matches(const t_filetypelist *list, const char *name, t_fourcc type) noexcept
{
    if (!list || list->ftl_count == 0)
        return 1;
    if (list->ftl_count < 0 || !name)
        return 0;
    char suffix[KIV_SUFFIX_CHARS];
    fileformat_suffix(name, suffix);
    long count = list->ftl_count > KIV_FILETYPELIST_MAX ? KIV_FILETYPELIST_MAX : list->ftl_count;
    for (long i = 0; i < count; ++i) {
        const t_filetypecriterion &c = list->ftl_criteria[i];
        if (c.ftc_kind == FILETYPELIST_SUFFIX) {
            if (c.ftc_value.ftc_suffix && suffix[0] && strcasecmp(c.ftc_value.ftc_suffix->s_name, suffix) == 0)
                return 1;
        } else if (type && c.ftc_value.ftc_type == type) {
            return 1;
        }
    }
    return 0;
}
