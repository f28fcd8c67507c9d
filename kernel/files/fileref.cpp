// File references and folder listings.
//
// A reference records one entry found on disk: what the catalogue said when
// it was found (folder or file, dates, size) and, computed only when first
// asked for, its name, the id of its folder, its file type and whether it
// is a package. A listing reads a whole folder at once into references,
// sorted by name with ASCII letters folded; the search-path builder, the
// folder tests and the browsers walk it entry by entry.
#include "kiv/path.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"

struct _folderstate {
    t_fileref current{};              // the entry handed out last
    t_pathobject folder{};            // the folder listed
    std::vector<t_fileref> entries;   // sorted
    size_t next = 0;                  // the next entry to hand out
};

namespace {

constexpr t_fourcc kTypePackageKvo = 0x694c6158;        // 'iLaX'
constexpr t_fourcc kTypePackageComponent = 0x41557069;  // 'AUpi'
constexpr uint64_t kSeconds1904To1970 = 2082844800ULL;

bool fileref_nameless(const t_fileref &a, const t_fileref &b)
{
    return path_listing_nameless(a.f_name ? a.f_name->s_name : "", b.f_name ? b.f_name->s_name : "");
}

bool fileref_hasseparator(const char *name)
{
    return std::strpbrk(name, "/:\\") != nullptr;
}

void fileref_fillinfo(t_fileref *ref, const folders_catinfo &info, bool link)
{
    if (info.folder) {
        ref->f_flags |= FILEREF_FOLDER;
        ref->f_type = kPathTypeFolder;
        ref->f_creator = 0;
        ref->f_packagestate = FILEREF_PACKAGE_UNKNOWN;
    } else {
        ref->f_type = link ? kPathTypeLink : 0;
        ref->f_creator = 0;
        ref->f_packagestate = FILEREF_PACKAGE_NO;
    }
    ref->f_created = fileref_seconds1904(info.created);
    ref->f_modified = fileref_seconds1904(info.modified);
    ref->f_accessed = fileref_seconds1904(info.accessed);
    ref->f_size = info.folder ? 0 : info.size;
}

// A folder state for a path object; null when memory runs out. Entries that
// cannot be read (a link that leads nowhere) are left out, and with
// foldersonly the plain files too.
t_folderstate *folderstate_open(const t_pathobject &folder, long flags, bool foldersonly = false)
{
    auto *state = new (std::nothrow) t_folderstate;
    if (!state)
        return nullptr;
    state->folder = folder;
    if (!state->folder.p_id)
        path_lookup(&state->folder);
    try {
        std::vector<folders_entry> raw;
        folders_list(fsref_get(&folder.p_fsref), raw, foldersonly);
        state->entries.reserve(raw.size());
        for (folders_entry &entry : raw) {
            if (entry.name == ".DS_Store")
                continue;
            t_fileref ref;
            t_fsref fsref;
            fsref_set(&fsref, entry.ref);
            if (fileref_fromfsref_catinfo_doit(&ref, &fsref, &entry.info, entry.name.c_str(),
                                               &state->folder, (flags & 0x4) ? 0 : 1) != 0)
                continue;
            if ((ref.f_flags & FILEREF_FOLDER) && !(flags & 0x1) && fileref_ispackage(&ref))
                ref.f_flags |= FILEREF_PACKAGE;
            state->entries.push_back(ref);
        }
        std::stable_sort(state->entries.begin(), state->entries.end(), fileref_nameless);
    } catch (const std::bad_alloc &) {
        state->entries.clear();
    }
    return state;
}

t_fileref *folderstate_next(t_folderstate *state)
{
    if (!state || state->next >= state->entries.size())
        return nullptr;
    state->current = state->entries[state->next++];
    return &state->current;
}

bool fileref_filtered(const char *name)
{
    return name[0] == '.' || std::strcmp(name, "node_modules") == 0;
}

bool fileref_onway(const std::vector<short> &way, short id)
{
    return std::find(way.begin(), way.end(), id) != way.end();
}

// The path object of a folder the walk found. A plain folder (no link) was
// read by the listing a moment ago under its pathname in the listed
// folder, and that reference is the one looking it up again would give;
// anything else (a link, a name the listing could not join plainly) is
// looked up by name, links resolved.
bool fileref_walk_subfolder(t_pathobject *po, t_fileref *entry, const char *name, t_pathobject *sub)
{
    folders_ref listed = fsref_get(&entry->f_fsref);
    folders_ref folder = fsref_get(&po->p_fsref);
    if (listed.path && folder.path && listed.mode == S_IFDIR && S_ISDIR(folder.mode)) {
        // The listing joins the folder's pathname and the entry's name.
        size_t length = std::strlen(folder.path);
        if (length > 0 && std::strncmp(listed.path, folder.path, length) == 0) {
            const char *rest = listed.path + length;
            if (folder.path[length - 1] != '/')
                rest = *rest == '/' ? rest + 1 : nullptr;
            if (rest && std::strcmp(rest, name) == 0)
                return pathobject_setref_fresh(sub, listed);
        }
    }
    return pathobject_subfolder(po, name, sub) == 0;
}

// The walk of path_getsubdirectories. `way` holds the ids of the folders
// being listed, outermost first: a link back up to one of them is visited
// but never descended into, so a loop of links cannot recurse for ever.
void fileref_walk(t_pathobject *po, t_path_subfolder_fn visit, struct _pathlink **list, short value,
                  std::vector<short> &way)
{
    short listed = path_lookup(po);
    // Closed on every way out, a shortage of memory deeper down included.
    // Only folders are walked into: plain files are not even read.
    std::unique_ptr<t_folderstate> owned(folderstate_open(*po, 0, true));
    t_folderstate *state = owned.get();
    if (!state)
        return;
    way.push_back(listed);
    while (t_fileref *entry = folderstate_next(state)) {
        // Package folders have a type of their own and are passed over.
        if (!(entry->f_flags & FILEREF_FOLDER) || fileref_getfiletype(entry, 0) != kPathTypeFolder)
            continue;
        char name[KIV_PATH_CHARS];
        fileref_getname(entry, name);
        if (fileref_filtered(name))
            continue;
        if (path_seams().skiplist_contains(name)) {
            if (g_kiv_startuplog)
                cpost("skipping %s\n", name);
            continue;
        }
        t_pathobject sub;
        if (!fileref_walk_subfolder(po, entry, name, &sub))
            continue;
        short id = path_lookup(&sub);
        if (!visit(list, &sub, value, listed) || !id || fileref_onway(way, id))
            continue;
        path_builddepth_add(1);
        try {
            fileref_walk(&sub, visit, list, value, way);
        } catch (...) {
            path_builddepth_add(-1);
            throw;
        }
        path_builddepth_add(-1);
    }
    way.pop_back();
}

short fileref_essentiallyempty(short path, std::vector<short> &way)
{
    std::unique_ptr<t_folderstate> owned(path_openfolder_flags(path, 0x1));
    t_folderstate *state = owned.get();
    if (!state)
        return 1;
    way.push_back(state->folder.p_id);
    short empty = 1;
    while (empty && state->next < state->entries.size()) {
        t_fileref *entry = folderstate_next(state);
        char name[KIV_PATH_CHARS];
        fileref_getname(entry, name);
        if (entry->f_flags & FILEREF_FOLDER) {
            t_pathobject sub;
            if (!pathobject_setref(&sub, fsref_get(&entry->f_fsref)))
                continue;
            short id = path_lookup(&sub);
            if (id && !fileref_onway(way, id) && !fileref_essentiallyempty(id, way))
                empty = 0;
        } else if (name[0] != '.') {
            empty = 0;
        }
    }
    way.pop_back();
    return empty;
}

}  // namespace

uint64_t fileref_seconds1904(int64_t unixseconds)
{
    if (unixseconds < -static_cast<int64_t>(kSeconds1904To1970))
        return 0;
    return static_cast<uint64_t>(unixseconds + static_cast<int64_t>(kSeconds1904To1970));
}

// ---- File references

short fileref_fromfsref_catinfo_doit(t_fileref *ref, const t_fsref *fsref, const void *catinfo,
                                     const char *name, t_pathobject *po, long resolve) noexcept
{
    if (!ref || !fsref)
        return -1;
    t_fsref given = *fsref;  // fsref may lie inside ref
    std::memset(ref, 0, sizeof *ref);
    ref->f_fsref = given;
    folders_ref entry = fsref_get(&given);
    if (!entry.path)
        return -1;
    folders_catinfo info{};
    bool known = catinfo != nullptr;
    if (known)
        info = *static_cast<const folders_catinfo *>(catinfo);
    bool resolved = false;
    if (resolve && (!known || (!info.folder && info.link))) {
        long wasalias = 0;
        if (fileref_resolvealias(ref, 1, nullptr, &wasalias) != 0)
            return -1;
        resolved = wasalias != 0;
    }
    if ((!known || resolved) && folders_ref_catinfo(fsref_get(&ref->f_fsref), &info) != 0)
        return -1;
    t_symbol *keepname = ref->f_name;
    ref->f_flags = 0;
    ref->f_path = 0;
    fileref_fillinfo(ref, info, info.link);
    ref->f_name = keepname;
    if (name)
        ref->f_name = gensym(name);
    if (po) {
        if (!po->p_id)
            path_lookup(po);
        ref->f_path = po->p_id;
    }
    return 0;
}

short fileref_fromstring_impl(t_fileref *ref, const char *pathname, long resolve) noexcept
{
    if (!ref || !pathname)
        return -1;
    std::memset(ref, 0, sizeof *ref);
    char native[KIV_PATH_CHARS];
    try {
        std::string text = path_conformtext(pathname);
        if (path_nameconform(text.c_str(), native, PATH_STYLE_NATIVE, PATH_TYPE_NATIVE) != 0)
            return -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    folders_ref entry;
    if (folders_ref_frompath(native, false, &entry, nullptr) != 0)
        return -1;
    char last[KIV_PATH_CHARS];
    path_lastname(native, last);
    t_fsref fsref;
    fsref_set(&fsref, entry);
    return fileref_fromfsref_catinfo_doit(ref, &fsref, nullptr, last, nullptr, resolve);
}

short fileref_resolvealias(t_fileref *ref, long chains, long *isfolder, long *wasalias) noexcept
{
    if (!ref)
        return -1;
    folders_ref entry = fsref_get(&ref->f_fsref);
    folders_ref target;
    int found = folders_ref_resolvelink(entry, chains != 0, &target, nullptr);
    if (found < 0)
        return -1;
    if (found == 0) {
        if (isfolder)
            *isfolder = S_ISDIR(entry.mode) ? 1 : 0;
        if (wasalias)
            *wasalias = 0;
        return 0;
    }
    // The whole reference is made anew from the target, as an entry found
    // by its pathname.
    std::memset(ref, 0, sizeof *ref);
    fsref_set(&ref->f_fsref, target);
    folders_catinfo info;
    if (folders_ref_catinfo(target, &info) != 0)
        return -1;
    fileref_fillinfo(ref, info, info.link);
    char last[KIV_PATH_CHARS];
    path_lastname(target.path, last);
    ref->f_name = gensym(last);
    if (isfolder)
        *isfolder = info.folder ? 1 : 0;
    if (wasalias)
        *wasalias = 1;
    return 0;
}

short fileref_ispackage(t_fileref *ref) noexcept
{
    if (!ref)
        return 0;
    if (ref->f_flags & FILEREF_PACKAGE)
        return 1;
    if (ref->f_packagestate == FILEREF_PACKAGE_YES)
        return 1;
    if (ref->f_packagestate == FILEREF_PACKAGE_NO)
        return 0;
    char name[KIV_PATH_CHARS];
    name[0] = 0;
    fileref_getname(ref, name);
    const char *dot = std::strrchr(name, '.');
    if (name[0] && !dot)
        return 0;  // the state stays unknown
    t_fourcc type = 0;
    bool package = false;
    if (dot && std::strcmp(dot, ".kvo") == 0) {
        type = kTypePackageKvo;
        package = true;
    } else if (dot && std::strcmp(dot, ".component") == 0) {
        type = kTypePackageComponent;
        package = true;
    } else {
        package = path_seams().fileformat_ispackage(ref, name[0] ? name : nullptr, &type) != 0;
    }
    ref->f_packagestate = package ? FILEREF_PACKAGE_YES : FILEREF_PACKAGE_NO;
    if (package)
        ref->f_type = type;
    return package ? 1 : 0;
}

short fileref_getname(t_fileref *ref, char *name) noexcept
{
    if (!ref || !name)
        return 0;
    if (!ref->f_name) {
        folders_ref entry = fsref_get(&ref->f_fsref);
        if (!entry.path)
            return 0;
        try {
            std::string text = path_conformtext(entry.path);
            char last[KIV_PATH_CHARS];
            path_lastname(text.c_str(), last);
            ref->f_name = gensym(last);
        } catch (const std::bad_alloc &) {
            return 0;
        }
        if (!ref->f_name)
            return 0;
    }
    strncpy_zero(name, ref->f_name->s_name, KIV_PATH_CHARS);
    return 0;
}

short fileref_getparentpath(t_fileref *ref) noexcept
{
    if (!ref)
        return 0;
    if (ref->f_path)
        return ref->f_path;
    folders_ref folder;
    if (folders_ref_parent(fsref_get(&ref->f_fsref), &folder) != 0 || !S_ISDIR(folder.mode))
        return 0;
    t_pathobject po;
    if (!pathobject_setref(&po, folder))
        return 0;
    ref->f_path = path_lookup(&po);
    return ref->f_path;
}

t_fourcc fileref_getfiletype(t_fileref *ref, long sniff) noexcept
{
    if (!ref)
        return 0;
    if (ref->f_flags & FILEREF_TYPEKNOWN)
        return ref->f_type;
    t_fourcc type;
    if (ref->f_flags & FILEREF_FOLDER) {
        type = fileref_ispackage(ref) ? ref->f_type : kPathTypeFolder;
    } else {
        char name[KIV_PATH_CHARS];
        name[0] = 0;
        fileref_getname(ref, name);
        type = path_seams().fileformat_filetype(name, fileref_getparentpath(ref), sniff);
    }
    ref->f_type = type;
    ref->f_flags |= FILEREF_TYPEKNOWN;
    return type;
}

short fileref_getdatesandsize(t_fileref *ref, uint64_t *modified, uint64_t *accessed,
                              uint64_t *created, uint64_t *size) noexcept
{
    folders_catinfo info{};
    bool ok = ref && folders_ref_catinfo(fsref_get(&ref->f_fsref), &info) == 0;
    if (modified)
        *modified = ok ? fileref_seconds1904(info.modified) : 0;
    if (accessed)
        *accessed = ok ? fileref_seconds1904(info.accessed) : 0;
    if (created)
        *created = ok ? fileref_seconds1904(info.created) : 0;
    if (size)
        *size = ok && !info.folder ? info.size : 0;
    return ok ? 0 : -1;
}

short fileref_frompath(t_fileref *ref, short path, const char *name) noexcept
{
    if (!ref)
        return -1;
    if (path == 0)
        return name ? fileref_fromstring_impl(ref, name, 1) : -1;
    t_pathobject po;
    if (path > 0 || path_resolve(path, &po) != 0)
        return -1;
    return pathobject_getfileref_name_doit(&po, ref, name, 1);
}

short pathobject_getfileref_name_doit(t_pathobject *po, t_fileref *ref, const char *name,
                                      long resolve) noexcept
{
    if (!po || !ref)
        return -1;
    folders_ref folder = fsref_get(&po->p_fsref);
    if (!folder.path)
        return -1;
    if (!name || !name[0]) {
        // The folder itself: its folder id is that of the folder above it,
        // found when asked for.
        t_fsref fsref = po->p_fsref;
        return fileref_fromfsref_catinfo_doit(ref, &fsref, nullptr, nullptr, nullptr, resolve);
    }
    folders_ref entry;
    folders_catinfo info;
    if (folders_ref_child(folder, name, false, &entry, &info) != 0)
        return -1;
    t_fsref fsref;
    fsref_set(&fsref, entry);
    char last[KIV_PATH_CHARS];
    path_lastname(name, last);
    // A name that reaches into a subfolder is not held by this folder, so
    // its folder id is left to be found when asked for.
    t_pathobject *holder = fileref_hasseparator(name) ? nullptr : po;
    return fileref_fromfsref_catinfo_doit(ref, &fsref, &info, last, holder, resolve);
}

short path_exists(short path, const char *name) noexcept
{
    t_fileref ref;
    return fileref_frompath(&ref, path, name) == 0 ? 1 : 0;
}

// ---- Folder listings

t_folderstate *path_openfolder(short path) noexcept
{
    return path_openfolder_flags(path, 0);
}

t_folderstate *path_openfolder_flags(short path, long flags) noexcept
{
    t_pathobject folder;
    if (path > 0 || path_resolve(path, &folder) != 0)
        return nullptr;
    return folderstate_open(folder, flags);
}

short path_foldernextfile(t_folderstate *state, t_fourcc *type, char *name, long flags) noexcept
{
    t_fileref *entry = folderstate_next(state);
    if (!entry)
        return 0;
    if (type) {
        *type = fileref_getfiletype(entry, flags & 0x2);
        if ((flags & 0x1) && (entry->f_flags & FILEREF_FOLDER) && fileref_ispackage(entry))
            *type = kPathTypeFolder;
    }
    if (name)
        fileref_getname(entry, name);
    return 1;
}

short path_foldernextfileref(t_folderstate *state, t_fileref *ref) noexcept
{
    t_fileref *entry = folderstate_next(state);
    if (!entry)
        return 0;
    if (ref)
        *ref = *entry;
    return 1;
}

void path_closefolder(t_folderstate *state) noexcept
{
    delete state;
}

short path_getsubdirectories(t_pathobject *po, t_path_subfolder_fn visit, struct _pathlink **list,
                             short value) noexcept
{
    if (!po || !visit)
        return -1;
    try {
        std::vector<short> way;
        t_pathobject folder = *po;
        fileref_walk(&folder, visit, list, value, way);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

short path_folder_filtered_by_name(const char *name) noexcept
{
    return name && fileref_filtered(name) ? 1 : 0;
}

short path_folder_filtered(short path) noexcept
{
    char name[KIV_PATH_CHARS];
    if (path_getname(path, name, nullptr) != 0)
        return 0;
    return path_folder_filtered_by_name(name);
}

short path_folder_is_essentially_empty(short path) noexcept
{
    try {
        std::vector<short> way;
        return fileref_essentiallyempty(path, way);
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

bool path_listing_nameless(const char *a, const char *b)
{
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    for (;; ++x, ++y) {
        auto cx = static_cast<unsigned char>(char_tolower(static_cast<char>(*x)));
        auto cy = static_cast<unsigned char>(char_tolower(static_cast<char>(*y)));
        if (cx != cy)
            return cx < cy;
        if (!cx)
            return false;
    }
}
