// Path lists: the ordered folders that lookups walk (search, start-up, help,
// default, support and action lists), built from roots and their
// subfolders, and single files added to the search path beside them.
//
// A list is a chain of t_pathlink blocks; its head lives here and its
// symbol is bound to the head's address, so other families and plug-ins
// walk it in place. Each node remembers the root it was found under and the
// folder holding it, which is how a root and everything found under it
// leave together. Changes to the search list are mirrored into the fast
// path cache and the file database, and roots are announced to the remote
// path-mirroring object.
//
// The lists are changed on the main thread and read by lookups on any
// thread, so one reader-writer lock guards the six heads and every node:
// walks hold it shared, changes exclusive. It is never held while a
// function calls out (the fast cache, the file database, the remote object,
// the console) or touches the disk: a change finds its node under the lock,
// makes its calls unlocked, and finds the node again to unlink it. Path id
// 0 is resolved on any thread, so the default list's first folder is also
// kept in an atomic beside the head.
#include "kiv/path.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kernel/data/dictfile_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"

namespace {

struct PathListState {
    // Guards the six heads and every node of those lists (and l_temp
    // marks). Not recursive: no function holds it while calling another
    // that takes it.
    std::shared_mutex lock;
    // The heads; changed on the main thread, under lock.
    t_pathlink *search = nullptr;
    t_pathlink *startup = nullptr;
    t_pathlink *help = nullptr;
    t_pathlink *defaults = nullptr;
    t_pathlink *support = nullptr;
    t_pathlink *action = nullptr;
    // The default list's first folder (0: none), written with every change
    // of that list on the main thread, read on any thread.
    std::atomic<short> defaulthead{0};
    // The start-up skip list of folder names (null until a name is added)
    // and whether walks consult it; main thread.
    t_hashtab *skip = nullptr;
    bool skipon = false;
};

PathListState s_lists;

bool pathlist_issearch(t_pathlink **list)
{
    return list == &s_lists.search;
}

// Keeps the atomic copy of the default list's first folder current.
void pathlist_changed(t_pathlink **list)
{
    if (list == &s_lists.defaults)
        s_lists.defaulthead.store(s_lists.defaults ? s_lists.defaults->l_path : 0,
                                  std::memory_order_release);
}

t_pathlink *pathlist_newnode(short path, short root, short parent, short recursive)
{
    auto *node = reinterpret_cast<t_pathlink *>(sysmem_newptrclear(sizeof(t_pathlink)));
    if (!node)
        return nullptr;
    node->l_path = path;
    node->l_root = root;
    node->l_parent = parent;
    node->l_recursive = recursive;
    return node;
}

// Tells the remote path-mirroring object, when one is bound, that a root
// joins or leaves the search list.
void pathlist_notifyremote(const char *message, short path, short recursive, long count)
{
    t_symbol *name = gensym("##remotekivpathsync_instance##");
    t_object *target = name ? name->s_thing : nullptr;
    if (!target || target->o_magic != KIV_OBJECT_MAGIC)
        return;
    t_atom av[2];
    atom_setlong(&av[0], path);
    atom_setlong(&av[1], recursive);
    object_method_typed(target, gensym(message), count, av, nullptr);
}

// What leaving the search list means outside it: the fast cache and the
// file database forget the folder.
void pathlist_searchremoved(t_pathlink **list, short path)
{
    if (!pathlist_issearch(list))
        return;
    PathSeams &seams = path_seams();
    if (seams.fastcache_exists())
        seams.fastcache_removefolder(path);
    interface_kivdb_removefolder(path);
}

// Unlinks *at (which must be a node of the list) and frees it. Exclusive
// lock held.
void pathlist_unlink(t_pathlink **list, t_pathlink **at)
{
    t_pathlink *node = *at;
    *at = node->l_next;
    sysmem_freeptr(node);
    pathlist_changed(list);
}

t_pathlink **pathlist_bykind(long kind)
{
    switch (kind) {
    case PATHLIST_KIND_STARTUP:
    case 2:
        return &s_lists.startup;
    case PATHLIST_KIND_SEARCH:
        return &s_lists.search;
    case PATHLIST_KIND_HELP:
        return &s_lists.help;
    default:
        return nullptr;
    }
}

// The id of the folder a pathname names; 0 when it names no folder.
short pathlist_folderid(const char *pathname)
{
    t_pathobject po;
    if (!pathname || pathobject_fromstring(&po, pathname) != 0)
        return 0;
    return pathobject_genpath(&po);
}

bool pathlist_pathname(short path, char *text)
{
    return path_topotentialname(path, nullptr, text, 0) == 0;
}

void pathlist_freechain(t_pathlink *chain)
{
    while (chain) {
        t_pathlink *next = chain->l_next;
        sysmem_freeptr(chain);
        chain = next;
    }
}

// Empties the list: detached under the lock, freed after.
void pathlist_freeall(t_pathlink **list)
{
    t_pathlink *chain = nullptr;
    {
        std::unique_lock hold(s_lists.lock);
        chain = *list;
        *list = nullptr;
        pathlist_changed(list);
    }
    pathlist_freechain(chain);
}

bool pathlist_endswith_nocase(const char *text, const char *suffix)
{
    size_t length = std::strlen(text);
    size_t slength = std::strlen(suffix);
    if (length <= slength)
        return false;
    for (size_t i = 0; i < slength; ++i)
        if (char_tolower(text[length - slength + i]) != char_tolower(suffix[i]))
            return false;
    return true;
}

}  // namespace

// ---- Internals

t_pathlink **pathlist_get(PathList which)
{
    switch (which) {
    case PathList::search:
        return &s_lists.search;
    case PathList::startup:
        return &s_lists.startup;
    case PathList::help:
        return &s_lists.help;
    case PathList::defaults:
        return &s_lists.defaults;
    case PathList::support:
        return &s_lists.support;
    case PathList::action:
        return &s_lists.action;
    }
    return &s_lists.action;
}

short pathlist_defaulthead(void)
{
    return s_lists.defaulthead.load(std::memory_order_acquire);
}

// Built aside and swapped in, so a lookup on another thread sees the old
// list or the new one, never an empty or half-built one.
void pathlist_setdefault(short path, short recursive)
{
    // Each box a patcher makes sets the patcher's folder as the default
    // and puts the former one back: a list that already holds just that
    // folder, as path_build would make it, is kept as it is.
    if (!recursive && path != 0) {
        std::shared_lock hold(s_lists.lock);
        const t_pathlink *now = s_lists.defaults;
        if (now && !now->l_next && now->l_path == path && now->l_root == path && now->l_parent == 0 &&
            now->l_temp == 0 && now->l_recursive == 0)
            return;
    }
    t_pathlink *fresh = nullptr;
    path_build(&fresh, path, recursive);
    t_pathlink *old = nullptr;
    {
        std::unique_lock hold(s_lists.lock);
        old = s_lists.defaults;
        s_lists.defaults = fresh;
        pathlist_changed(&s_lists.defaults);
    }
    pathlist_freechain(old);
}

void pathlist_bindsymbols(void)
{
    const struct {
        const char *name;
        t_pathlink **head;
    } bindings[] = {{"__pathlist_search__", &s_lists.search},
                    {"__pathlist_startup__", &s_lists.startup},
                    {"__pathlist_help__", &s_lists.help},
                    {"__pathlist_default__", &s_lists.defaults}};
    for (const auto &binding : bindings)
        if (t_symbol *name = gensym(binding.name)) {
            symbol_setnotobject(name);
            name->s_thing = reinterpret_cast<t_object *>(static_cast<void *>(binding.head));
        }
    locatefile_bindsymbols();
    pathcache_bindsymbols();
}

void pathlist_skip_add(const char *name)
{
    if (!name)
        return;
    if (!s_lists.skip)
        s_lists.skip = hashtab_new(0);
    if (s_lists.skip)
        hashtab_storeflags(s_lists.skip, gensym(name), reinterpret_cast<void *>(1), 1);
}

void pathlist_skip_enable(bool on)
{
    s_lists.skipon = on;
}

void pathlist_skip_free(void)
{
    s_lists.skipon = false;
    if (s_lists.skip)
        object_free(s_lists.skip);
    s_lists.skip = nullptr;
}

bool pathlist_skip_contains(const char *name)
{
    void *value = nullptr;
    return s_lists.skipon && s_lists.skip && name &&
           hashtab_lookup(s_lists.skip, gensym(name), &value) == 0;
}

void pathlist_postpaths(void)
{
    post("-- startup paths:");
    path_printnamed("kiv-startup");
    post("-- search paths:");
    path_printlist(s_lists.search);
    post("-- help paths:");
    path_printlist(s_lists.help);
    post("-- action paths:");
    path_printlist(s_lists.action);
    post("-- current default paths:");
    path_printlist(s_lists.defaults);
}

void pathlist_seamdefaults(PathSeams &seams)
{
    seams.default_path = pathlist_defaulthead;
    seams.set_default_path = pathlist_setdefault;
    seams.skiplist_contains = pathlist_skip_contains;
    seams.bind_symbols = pathlist_bindsymbols;
    seams.place_folder = appfolders_place;
    seams.startup_folders = appfolders_startup;
    seams.fastcache_exists = pathcache_global_exists;
    seams.fastcache_addfolder = pathcache_global_addfolder;
    seams.fastcache_removefolder = pathcache_global_removefolder;
    seams.fastcache_addfile = pathcache_global_addfile;
    seams.fastcache_removefileinfolder = pathcache_global_removefileinfolder;
    seams.fastcache_containsfolder = pathcache_global_containsfolder;
    seams.sysnameinpath = path_sysnameinpath;
    seams.examples_readrecord = dictfile_examples_readrecord;
    seams.examples_writerecord = dictfile_examples_writerecord;
}

void pathlist_test_reset(void)
{
    for (PathList which : {PathList::search, PathList::startup, PathList::help, PathList::defaults,
                           PathList::support, PathList::action})
        pathlist_freeall(pathlist_get(which));
    pathlist_skip_free();
}

// ---- Building

void path_build(t_pathlink **list, short path, short recursive) noexcept
{
    if (!list || path == 0)
        return;
    if (recursive && path_isroot(path) != 0) {
        error("cannot build search path from root directory");
        return;
    }
    path_build_notroot(list, path, recursive);
}

void path_build_notroot(t_pathlink **list, short path, short recursive)
{
    if (!list || path == 0)
        return;
    t_pathlink *node = pathlist_newnode(path, path, 0, recursive ? 1 : 0);
    if (!node)
        return;
    if (!pathlink_append(list, node, nullptr))
        sysmem_freeptr(node);
    // A root already present is walked again too: subfolders made since
    // join, and those present are passed over without a rescan.
    if (recursive)
        path_eachdo(path, pathlink_add, list, path);
}

// The node of the path id, or null. Lock held.
static t_pathlink *pathlist_find(t_pathlink *head, short path)
{
    for (t_pathlink *at = head; at; at = at->l_next)
        if (at->l_path == path)
            return at;
    return nullptr;
}

// The search list's cache, database and remote object hear of the folder
// before it is linked in, with the lock released; the list is searched
// again when it is taken back.
short pathlink_append(t_pathlink **list, t_pathlink *node, t_pathlink **existing) noexcept
{
    if (!list || !node)
        return 0;
    {
        std::shared_lock hold(s_lists.lock);
        if (t_pathlink *at = pathlist_find(*list, node->l_path)) {
            if (existing)
                *existing = at;
            return 0;
        }
    }
    if (pathlist_issearch(list)) {
        PathSeams &seams = path_seams();
        if (seams.fastcache_exists() && seams.fastcache_addfolder(node->l_path) == 0)
            interface_kivdb_addfolder(node->l_path);
        if (node->l_root == node->l_path)
            pathlist_notifyremote("notifypathadded", node->l_path, node->l_recursive, 2);
    }
    std::unique_lock hold(s_lists.lock);
    t_pathlink **tail = list;
    for (t_pathlink *at = *list; at; at = at->l_next) {
        if (at->l_path == node->l_path) {
            if (existing)
                *existing = at;
            return 0;
        }
        tail = &at->l_next;
    }
    node->l_next = nullptr;
    *tail = node;
    pathlist_changed(list);
    return 1;
}

long pathlink_add(t_pathlink **list, t_pathobject *folder, short root, short parent) noexcept
{
    short id = folder ? pathobject_genpath(folder) : 0;
    if (!id)
        return 0;
    t_pathlink *node = pathlist_newnode(id, root, parent, 1);
    if (!node)
        return 0;
    if (pathlink_append(list, node, nullptr))
        return 1;
    sysmem_freeptr(node);
    return 0;
}

long path_watch_updatefolder(t_pathlink **list, t_pathobject *folder, short root, short parent) noexcept
{
    short id = folder ? pathobject_genpath(folder) : 0;
    if (!id)
        return 1;
    t_pathlink *node = pathlist_newnode(id, root, parent, 1);
    if (!node)
        return 1;
    if (!pathlink_append(list, node, nullptr)) {
        std::unique_lock hold(s_lists.lock);
        if (t_pathlink *existing = pathlist_find(*list, id))
            existing->l_temp = 0;
        sysmem_freeptr(node);
    }
    return 1;
}

short path_eachdo(short path, t_path_subfolder_fn visit, t_pathlink **list, short value) noexcept
{
    t_pathobject folder;
    if (path_resolve(path, &folder) != 0)
        return -1;
    return path_getsubdirectories(&folder, visit, list, value);
}

void path_makefromsymbol(long kind, t_symbol *name, short recursive) noexcept
{
    t_pathlink **list = pathlist_bykind(kind);
    short id = name ? pathlist_folderid(name->s_name) : 0;
    if (list && id)
        path_build(list, id, recursive);
}

void path_addnamed(long kind, const char *pathname, short recursive) noexcept
{
    if (kind != PATHLIST_KIND_STARTUP && kind != PATHLIST_KIND_SEARCH && kind != PATHLIST_KIND_HELP)
        return;
    short id = pathlist_folderid(pathname);
    if (id)
        path_build(pathlist_bykind(kind), id, recursive);
}

void path_addpath(short path, short recursive, long entry) noexcept
{
    path_build(&s_lists.search, path, recursive);
    if (entry)
        searchpathprefs_addpath(path, recursive, entry);
}

short path_addsearchpath(short path, short parent) noexcept
{
    if (path == 0)
        return 0;
    short root = path;
    {
        std::shared_lock hold(s_lists.lock);
        if (s_lists.search)
            root = s_lists.search->l_path;
    }
    t_pathlink *node = pathlist_newnode(path, root, parent, 0);
    if (!node)
        return 0;
    if (pathlink_append(&s_lists.search, node, nullptr))
        return 1;
    sysmem_freeptr(node);
    return 0;
}

// ---- Removing
//
// Each removal starts again from the head after a node goes: the cache,
// database and remote-object calls made for it may change the list, so no
// pointer into it is kept across them, and they are made unlocked.

// Unlinks and frees the first node of the list holding the id (with the
// given parent when parent is not 0); false when there is none. Exclusive
// lock held.
static bool pathlist_unlinkfirst(t_pathlink **list, short path, short parent)
{
    for (t_pathlink **at = list; *at; at = &(*at)->l_next) {
        if ((*at)->l_path == path && (parent == 0 || (*at)->l_parent == parent)) {
            pathlist_unlink(list, at);
            return true;
        }
    }
    return false;
}

// The first node that passes the test: its path id and whether it is a
// root, under the shared lock. False when there is none.
template <typename Test>
static bool pathlist_findfirst(t_pathlink **list, Test &&test, short &path, bool &root)
{
    std::shared_lock hold(s_lists.lock);
    for (t_pathlink *node = *list; node; node = node->l_next) {
        if (test(node)) {
            path = node->l_path;
            root = node->l_root == node->l_path;
            return true;
        }
    }
    return false;
}

void path_removenamed(long, const char *pathname) noexcept
{
    short id = pathlist_folderid(pathname);
    if (id)
        path_removefromlist(&s_lists.search, id);
}

void path_removepath(short path) noexcept
{
    path_removefromlist(&s_lists.search, path);
}

void path_removefromlist(t_pathlink **list, short path) noexcept
{
    if (!list || path == 0)
        return;
    for (;;) {
        short id = 0;
        bool root = false;
        if (!pathlist_findfirst(list, [path](t_pathlink *node) { return node->l_root == path; }, id, root))
            return;
        pathlist_searchremoved(list, id);
        if (pathlist_issearch(list) && root)
            pathlist_notifyremote("notifypathwillberemoved", id, 0, 1);
        std::unique_lock hold(s_lists.lock);
        pathlist_unlinkfirst(list, id, 0);
    }
}

void path_removechildren(t_pathlink **list, short path, short recursive) noexcept
{
    if (!list || path == 0)
        return;
    for (;;) {
        short id = 0;
        bool root = false;
        if (!pathlist_findfirst(list, [path](t_pathlink *node) { return node->l_parent == path; }, id, root))
            return;
        pathlist_searchremoved(list, id);
        {
            std::unique_lock hold(s_lists.lock);
            pathlist_unlinkfirst(list, id, path);
        }
        if (recursive && id != path)
            path_removechildren(list, id, 1);
    }
}

void path_remove(t_pathlink **list, short path, short withchildren) noexcept
{
    if (!list || path == 0)
        return;
    if (withchildren)
        path_removechildren(list, path, withchildren);
    short id = 0;
    bool root = false;
    if (!pathlist_findfirst(list, [path](t_pathlink *node) { return node->l_path == path; }, id, root))
        return;
    pathlist_searchremoved(list, path);
    std::unique_lock hold(s_lists.lock);
    pathlist_unlinkfirst(list, path, 0);
}

// ---- Walking and printing

short path_getnext(t_pathlink *list, short *path) noexcept
{
    if (!path)
        return -1;
    std::shared_lock hold(s_lists.lock);
    if (*path == 0) {
        if (!list)
            return -1;
        *path = list->l_path;
        return 0;
    }
    for (t_pathlink *node = list; node; node = node->l_next) {
        if (node->l_path == *path) {
            if (!node->l_next)
                return -1;
            *path = node->l_next->l_path;
            return 0;
        }
    }
    return -1;
}

long path_listcount(t_pathlink *list) noexcept
{
    std::shared_lock hold(s_lists.lock);
    long count = 0;
    for (t_pathlink *node = list; node; node = node->l_next)
        ++count;
    return count;
}

void path_printlist(t_pathlink *list) noexcept
{
    // By path id: posting may run code that changes the list, so the walk
    // finds its place again after every folder.
    char text[KIV_PATH_CHARS];
    short path = 0;
    while (path_getnext(list, &path) == 0)
        if (pathlist_pathname(path, text))
            post(" %s", text);
}

t_handle path_tobuffer(t_pathlink *list) noexcept
{
    t_handle buffer = sysmem_newhandle(0);
    if (!buffer)
        return nullptr;
    char text[KIV_PATH_CHARS + 1];
    short path = 0;
    while (path_getnext(list, &path) == 0) {
        if (!pathlist_pathname(path, text))
            continue;
        size_t length = std::strlen(text);
        text[length] = '\n';
        if (sysmem_ptrandhand(text, buffer, length + 1) != 0) {
            sysmem_freehandle(buffer);
            return nullptr;
        }
    }
    char zero = 0;
    if (sysmem_ptrandhand(&zero, buffer, 1) != 0) {
        sysmem_freehandle(buffer);
        return nullptr;
    }
    return buffer;
}

void path_printnamed(const char *name) noexcept
{
    char text[KIV_PATH_CHARS];
    short path = 0;
    if (name && path_seams().sysnameinpath(name, &path) == 0 && pathlist_pathname(path, text))
        post(" %s", text);
    else
        post(" <no named path>");
}

// Exclusive lock held.
static void pathlist_settemp(t_pathlink *list, short path, short recursive, short value)
{
    for (t_pathlink *node = list; node; node = node->l_next) {
        if (node->l_parent != path)
            continue;
        node->l_temp = value;
        if (recursive && node->l_path != path)
            pathlist_settemp(list, node->l_path, 1, value);
    }
}

void path_settemp_children(t_pathlink *list, short path, short recursive, short value) noexcept
{
    std::unique_lock hold(s_lists.lock);
    pathlist_settemp(list, path, recursive, value);
}

// ---- The lookups' and the rescan's views of a list

void pathlist_ids(t_pathlink *const *list, std::vector<short> &out)
{
    out.clear();
    if (!list)
        return;
    std::shared_lock hold(s_lists.lock);
    for (t_pathlink *node = *list; node; node = node->l_next)
        out.push_back(node->l_path);
}

bool pathlist_node(t_pathlink **list, short path, t_pathlink *copy)
{
    std::shared_lock hold(s_lists.lock);
    t_pathlink *node = list ? pathlist_find(*list, path) : nullptr;
    if (node && copy)
        *copy = *node;
    return node != nullptr;
}

void pathlist_clearmarks(t_pathlink **list)
{
    std::unique_lock hold(s_lists.lock);
    for (t_pathlink *node = *list; node; node = node->l_next)
        node->l_temp = 0;
}

void pathlist_removemarked(t_pathlink **list)
{
    for (;;) {
        short id = 0;
        bool root = false;
        if (!pathlist_findfirst(list, [](t_pathlink *node) { return node->l_temp != 0; }, id, root))
            return;
        pathlist_searchremoved(list, id);
        std::unique_lock hold(s_lists.lock);
        pathlist_unlinkfirst(list, id, 0);
    }
}

// ---- Single files

short path_canaddpath(short path) noexcept
{
    PathSeams &seams = path_seams();
    if (seams.fastcache_exists() && seams.fastcache_containsfolder(path))
        return 0;
    short user = path_userkivfolder();
    if (user && path_inpath(path, user))
        return 0;
    short shared = path_systemkivfolder();
    if (shared && path_inpath(path, shared))
        return 0;
    return path_inprojectfolder(path) ? 0 : 1;
}

short path_addfile(const char *pathname) noexcept
{
    return path_doaddfile(pathname, 1);
}

short path_doaddfile(const char *pathname, long user) noexcept
{
    t_pathobject folder;
    char name[KIV_PATH_CHARS];
    short id = 0;
    if (pathname && pathobject_parse(pathname, &folder, name, 0) == 0 && name[0])
        id = pathobject_genpath(&folder);
    if (!id) {
        path_doremovefile(pathname, user);
        return -1;
    }
    if (!path_canaddpath(id))
        return -1;
    short result = path_seams().fastcache_addfile(name, id);
    if (result != 0)
        return result;
    char absolute[KIV_PATH_CHARS];
    if (path_topotentialname(id, name, absolute, 0) != 0)
        return 0;
    long dbid = 0;
    interface_kivdb_addfile(absolute, &dbid);
    if (user)
        interface_kivdb_user_singleton_add(absolute);
    return 0;
}

short path_removefile(const char *pathname) noexcept
{
    return path_doremovefile(pathname, 1);
}

// The folder's file names are compared in lower case by the cache; the
// pathname itself is parsed as given, since Linux file names keep their
// case.
short path_doremovefile(const char *pathname, long user) noexcept
{
    if (!pathname)
        return -1;
    char absolute[KIV_PATH_CHARS];
    if (path_nameconform(pathname, absolute, PATH_STYLE_KIV, PATH_TYPE_ABSOLUTE) != 0)
        strncpy_zero(absolute, pathname, KIV_PATH_CHARS);
    bool singleton = interface_kivdb_user_singleton_exists(absolute) != 0;
    PathSeams &seams = path_seams();
    short cacheresult = -1;
    char name[KIV_PATH_CHARS];
    short id = 0;
    // The file itself may be gone already: only its folder must exist.
    if (path_frompotentialpathname(absolute, &id, name) != 0 || !name[0])
        id = 0;
    if (id) {
        lower_string(name);
        if (seams.fastcache_exists() && seams.fastcache_containsfolder(id) && !singleton)
            return -1;
        cacheresult = seams.fastcache_removefileinfolder(name, id);
    } else if (!singleton) {
        return -1;
    }
    short dbresult = static_cast<short>(interface_kivdb_removefile(absolute));
    if (user)
        interface_kivdb_user_singleton_remove(absolute);
    return (cacheresult != 0 && dbresult != 0) ? -1 : 0;
}

namespace {

template <typename F>
long pathlist_eachsymbol(t_atomarray *array, F &&body)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!array || atomarray_getatoms(array, &ac, &av) != 0 || ac <= 0)
        return 0;
    long count = 0;
    for (long i = 0; i < ac; ++i)
        if (t_symbol *s = atom_getsym(&av[i]); s && s->s_name[0] && body(s->s_name))
            ++count;
    return count;
}

}  // namespace

long path_addfiles(t_atomarray *files, long) noexcept
{
    if (!files || atomarray_getsize(files) <= 0)
        return 0;
    interface_kivdb_transaction_start();
    long count =
        pathlist_eachsymbol(files, [](const char *name) { return path_doaddfile(name, 1) == 0; });
    interface_kivdb_transaction_end();
    return count;
}

long path_removefiles(t_atomarray *files, long) noexcept
{
    if (!files || atomarray_getsize(files) <= 0)
        return 0;
    interface_kivdb_transaction_start();
    pathlist_eachsymbol(files, [](const char *name) { return path_doremovefile(name, 1) == 0; });
    interface_kivdb_transaction_end();
    return 0;
}

long path_addfolders(t_atomarray *folders) noexcept
{
    if (!path_seams().fastcache_exists())
        return 0;
    return pathlist_eachsymbol(folders, [](const char *pathname) {
        t_pathobject folder;
        char name[KIV_PATH_CHARS];
        if (pathobject_parse(pathname, &folder, name, 0) != 0 || name[0])
            return false;
        short id = pathobject_genpath(&folder);
        if (!id || !path_canaddpath(id))
            return false;
        t_atom av[2];
        atom_setsym(&av[0], gensym(pathname));
        const char *slash = std::strrchr(pathname, '/');
        long ac = 1;
        if (slash && slash[1]) {
            atom_setsym(&av[1], gensym(slash + 1));
            ac = 2;
        }
        path_setsearchpath(nullptr, gensym("setsearchpath"), ac, av);
        return true;
    });
}

short path_insearchpath(short path) noexcept
{
    PathSeams &seams = path_seams();
    return seams.fastcache_exists() && seams.fastcache_containsfolder(path) ? 1 : 0;
}

// ---- Projects

short path_inprojectfolder_test(short path) noexcept
{
    if (path == 0 || path_isknownlocation(path))
        return 0;
    t_folderstate *state = path_openfolder_flags(path, 0x1);
    if (!state)
        return 0;
    short found = 0;
    t_fourcc type = 0;
    char name[KIV_PATH_CHARS];
    while (!found && path_foldernextfile(state, &type, name, 0))
        if (type != kPathTypeFolder && pathlist_endswith_nocase(name, ".kivproj"))
            found = 1;
    path_closefolder(state);
    return found;
}

short path_inprojectfolder(short path) noexcept
{
    if (path_isknownlocation(path))
        return 0;
    for (bool devices : {false, true}) {
        short folder = interface_project_getdefaultpotentialvol(devices);
        if (folder && path_inpath(path, folder))
            return 1;
    }
    if (path_inprojectfolder_test(path))
        return 1;
    short parent = 0;
    if (path_getname(path, nullptr, &parent) != 0 || parent == path)
        return 0;
    return path_inprojectfolder_test(parent);
}
