// Menu enumerations: a command with an enumeration message fills menus
// with items its enumeration target makes (names, data, the files of a
// folder), rebuilt when invalidated or when a watched folder changes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "shell/menus/jmenu_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classlookup.h"
#include "kiv/fileformat.h"
#include "kiv/filewatcher.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"

// Fills menus with items made at run time and remembers what each stands for. jmenu_enumerate
// sends a command's enumeration message to its target, which answers by calling jmenu_addenum2,
// jmenu_addenum3, jmenu_enumerate_data or jmenu_enumerate_path; the items of all four are made in
// jmenu_addenum3. A file table given by the caller maps item ids back to files or data, so a
// chosen id can be resolved later. Invalidating a command, or a change in a folder it watches,
// removes its items and enumerates again, unless the state's inhibit count is set.
struct t_jenum {
    t_fourcc type = 0;
    // The file's full name, even when the menu shows it without suffix or with dots.
    t_symbol *name = nullptr;
    // The folder holding the file; 0 for entries made from data.
    short path = 0;
    long data = 0;
};

// Keyed by menu item id. Entries stay until the table is freed.
struct t_jmenu_filetable {
    std::map<long, t_jenum> entries;
};

namespace {

struct t_jmenu_pathwatcher {
    // First, because the command's watcher list holds plain object pointers that are cast back to
    // this type.
    t_object ob;
    // The name and not the command itself: a change is applied to whichever command bears the name
    // at that moment.
    t_symbol *command;
    short path;
    long data;
    t_object *watcher;
};

t_kivclass *s_pathwatcher_class = nullptr;

JmenuState &st() { return jmenu_state(); }

t_symbol *empty() { return gensym(""); }

// Run by object_free. The file watcher reports to this object, so it must not outlive it.
void jmenu_pathwatcher_free(t_jmenu_pathwatcher *x)
{
    if (x->watcher)
        object_free(x->watcher);
    x->watcher = nullptr;
}

void jmenu_pathwatcher_filechanged(t_jmenu_pathwatcher *x, char *, short)
{
    // A change that arrives while inhibited is dropped, not kept for later.
    if (st().inhibit)
        return;
    t_jcommand *cmd = jcommand_lookup(x->command);
    if (cmd && cmd->enummsg != empty())
        jcommand_reenumerate(cmd);
}

t_kivclass *pathwatcher_class()
{
    // Made on first use and kept, so a run that watches no folder never makes the class.
    if (!s_pathwatcher_class) {
        auto b = classbuild<t_jmenu_pathwatcher>::make<nullptr, jmenu_pathwatcher_free>("jmenu_pathwatcher");
        b.addmethod<jmenu_pathwatcher_filechanged, A_CANT>("filechanged");
        s_pathwatcher_class = b.klass();
    }
    return s_pathwatcher_class;
}

// Makes the submenu of a command that enumerates into a submenu of its own
// and gives it.
t_jmenu *own_submenu(t_jmenu *menu, t_jcommand *cmd)
{
    char name[1100];
    // The same menu and command give the same name each time, for instance "file_recent_submenu"
    // for menu "file" and command "recent". That is how the submenu of the previous round is found
    // and freed.
    std::snprintf(name, sizeof name, "%s_%s_submenu", menu->id->s_name, cmd->name->s_name);
    if (t_jmenu *old = jmenu_lookup(gensym(name))) {
        jmenu_clearcommands(old, cmd);
        jmenu_free(old);
    }
    // The command's item in the parent menu is used again if there is one, so enumerating twice
    // does not add a second item.
    t_jmenuitem *existing = nullptr;
    for (t_jmenuitem *item : *menu->items)
        if (item->kind == JMENUITEM_COMMAND && item->command == cmd)
            existing = item;
    if (existing && existing->submenu)
        jmenuitem_dropsubmenu(existing, cmd);
    // Static, so that jmenu_enumerate refuses to enumerate into it later; the parent menu is the
    // one to go through.
    t_jmenu *sub = jmenu_new(gensym(name), cmd->label, empty(), nullptr, nullptr, nullptr, nullptr, nullptr,
                             cmd->navkey, JMENU_STATIC, 0, nullptr);
    if (!sub)
        return nullptr;
    if (existing) {
        existing->submenu = sub;
        if (existing->position > 0)
            sysmenu_assignsubmenu(menu->native, existing->position, sub->native);
    } else {
        auto *item = new t_jmenuitem;
        item->kind = JMENUITEM_COMMAND;
        item->submenu = sub;
        item->command = cmd;
        // Null asks for the counter's next value, never the fixed id of an edit command.
        item->id = jmenu_nextid(nullptr);
        item->enumerated = 1;
        // Appended before the submenu is attached, because attaching needs the item's position in
        // the native menu.
        jmenu_appenditem(menu, item, cmd->label->s_name);
        sysmenu_assignsubmenu(menu->native, item->position, sub->native);
    }
    return sub;
}

// A null menu means the command's items in all its menus.
void remove_items(t_jmenu *menu, t_jcommand *cmd)
{
    if (menu)
        jmenu_clearcommands(menu, cmd);
    else
        jmenu_clearenums(nullptr, cmd);
}

}  // namespace

// ---- Enumerating ------------------------------------------------------------------------

void jmenu_enumerate(t_jmenu *menu, t_jcommand *cmd)
{
    if (menu->flags & JMENU_STATIC)
        return;
    // Resolved at each enumeration through the symbol, which lets jmenu_command_invalidate bind
    // "owner" just for the call.
    t_object *receiver = cmd->enumtarget ? cmd->enumtarget->s_thing : nullptr;
    if (cmd->flags & JCOMMAND_OWNSUBMENU) {
        // From here on the receiver fills the submenu; the caller's menu only holds the item that
        // opens it.
        menu = own_submenu(menu, cmd);
        if (!menu)
            return;
    }
    if (receiver) {
        t_object *owner = nullptr;
        long ac = 0;
        t_atom *av = nullptr;
        // When the receiver has an "owner" attribute holding an object, that object is asked
        // first, and the receiver only if the owner lacks the method.
        if (object_attr_get(receiver, gensym("owner")) && object_attr_getvalueof(receiver, gensym("owner"), &ac, &av) == 0 &&
            ac > 0 && atom_gettype(av) == A_OBJ)
            owner = static_cast<t_object *>(atom_getobj(av));
        // The getter allocated the atoms; the owner pointer is already copied out.
        if (av)
            sysmem_freeptr(av);
        if (owner && jmenu_hasdirect(owner, cmd->enummsg)) {
            object_method(owner, cmd->enummsg, menu, cmd);
            return;
        }
        if (jmenu_hasdirect(receiver, cmd->enummsg))
            object_method(receiver, cmd->enummsg, menu, cmd);
        return;
    }
    // With nothing bound to the target, one placeholder item goes in. It also keeps the command
    // within reach of jmenu_invalidate, which finds commands by the items in the menu.
    jmenu_addenum2(menu, cmd, gensym("standin"), nullptr);
}

long jmenu_addenum3(t_jmenu *menu, t_jcommand *cmd, t_symbol *name, t_jmenuitem **out, long enabled)
{
    auto *item = new t_jmenuitem;
    item->kind = JMENUITEM_COMMAND;
    item->command = cmd;
    // Each item has an id of its own, so entries of one command can be told apart and serve as
    // keys of a file table.
    item->id = jmenu_nextid(nullptr);
    item->enabled = enabled != 0;
    // The list of menus to clean when the command's items are removed; a menu is entered once
    // however many items it gets.
    if (std::find(cmd->menus->begin(), cmd->menus->end(), menu) == cmd->menus->end())
        cmd->menus->push_back(menu);
    jmenu_appenditem(menu, item, name ? name->s_name : "");
    if (out)
        *out = item;
    return item->id;
}

long jmenu_addenum2(t_jmenu *menu, t_jcommand *cmd, t_symbol *name, t_jmenuitem **out)
{
    return jmenu_addenum3(menu, cmd, name, out, 1);
}

void jmenu_enumerate_data(t_jmenu *menu, t_jcommand *cmd, long, t_jmenu_enumfn fn, void *arg,
                          t_jmenu_filetable *table) noexcept
{
    if (!cmd || !fn)
        return;
    // Done before the null test: a call without a menu just clears the command's items everywhere.
    remove_items(menu, cmd);
    if (!menu)
        return;
    for (long index = 0;; ++index) {
        char name[512] = "";
        void *data = nullptr;
        // Called with 0, 1, 2 and so on until it returns 0. It may write up to 512 bytes of name;
        // the last byte is then forced to zero, leaving 511 characters at most.
        if (!fn(index, arg, name, &data))
            break;
        name[sizeof name - 1] = 0;
        t_jmenuitem *item = nullptr;
        long id = jmenu_addenum2(menu, cmd, gensym(name), &item);
        if (item)
            item->data = data;
        // An item whose data is null gets no table entry, so looking up its id fails.
        if (table && data)
            table->entries[id] = t_jenum{0, gensym(name), 0, reinterpret_cast<long>(data)};
    }
}

// ---- Folders --------------------------------------------------------------------------

namespace {

// The fixed arguments of one listing, handed down through the subfolders. In flags, 1 descends
// into subfolders, 2 strips suffixes and 4 appends "...". Both filters leave out an entry by
// returning nonzero.
struct PathListing {
    long flags;
    t_jmenu_filefilter filter;
    t_jmenu_filefilter folderfilter;
    t_fourcc types[TYPELIST_MAXTYPES];
    // How many of types are filled; 0 lists files of every type.
    short ntypes;
    t_jmenu_filetable *table;
    const char *suffix;
};

bool type_listed(const PathListing &l, t_fourcc type)
{
    return std::find(l.types, l.types + l.ntypes, type) != l.types + l.ntypes;
}

void list_folder(t_jmenu *menu, t_jcommand *cmd, short path, const PathListing &l);

void list_subfolder(t_jmenu *menu, t_jcommand *cmd, short path, const char *name, const PathListing &l)
{
    short sub = 0;
    if (path_getpath(path, name, &sub) != 0 || !sub)
        return;
    char menuname[1200];
    // The parent folder's number keeps folders of the same name apart, and the suffix does so for
    // separate listings of one folder. "Drums" in folder 5 without suffix gives
    // "enumeratepath_Drums__5".
    std::snprintf(menuname, sizeof menuname, "enumeratepath_%s_%s_%d", name, l.suffix ? l.suffix : "", path);
    if (t_jmenu *old = jmenu_lookup(gensym(menuname)))
        jmenu_free(old);
    t_jmenu *submenu = jmenu_new(gensym(menuname), gensym(name), empty(), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0, JMENU_STATIC | 2, 0, nullptr);
    if (!submenu)
        return;
    list_folder(submenu, cmd, sub, l);
    // Filled before it is attached, so a folder without matching files, at any depth, leaves no
    // empty submenu behind.
    if (submenu->items->empty()) {
        jmenu_free(submenu);
        return;
    }
    jmenu_addsubmenu(menu, submenu, cmd);
}

void list_file(t_jmenu *menu, t_jcommand *cmd, short path, t_fourcc type, const char *name, const PathListing &l)
{
    if (l.filter && l.filter(type, name, path) != 0)
        return;
    char text[600];
    strncpy_zero(text, name, 512);
    // The suffix goes before the dots are added, while it is still at the end: with flags 6,
    // "kick.wav" shows as "kick...".
    if (l.flags & 2)
        fileformat_stripsuffix(text, nullptr, 0);
    if (l.flags & 4)
        strncat_zero(text, "...", sizeof text);
    t_jmenuitem *item = nullptr;
    // Entries are items even in a static submenu: only enumerating into
    // such a menu is refused.
    long id = jmenu_addenum2(menu, cmd, gensym(text), &item);
    if (l.table)
        l.table->entries[id] = t_jenum{type, gensym(name), path, 0};
}

void list_folder(t_jmenu *menu, t_jcommand *cmd, short path, const PathListing &l)
{
    t_folderstate *folder = path_openfolder(path);
    if (!folder)
        return;
    t_fourcc type = 0;
    char name[512];
    while (path_foldernextfile(folder, &type, name, 0)) {
        // Skips files and folders whose name begins with a dot, "." and ".." among them.
        if (name[0] == '.')
            continue;
        bool isfolder = type == fileformat_fourcc("fold");
        if (!isfolder && (!l.ntypes || type_listed(l, type)))
            list_file(menu, cmd, path, type, name, l);
        if ((l.flags & 1) && isfolder && (!l.folderfilter || l.folderfilter(type, name, path) == 0))
            list_subfolder(menu, cmd, path, name, l);
    }
    path_closefolder(folder);
}

}  // namespace

void jmenu_enumerate_path_ext(t_jmenu *menu, t_jcommand *cmd, short path, long flags, t_jmenu_filefilter filter,
                              t_jmenu_filefilter folderfilter, long typeflags, t_jmenu_filetable *table, long,
                              const char *suffix)
{
    PathListing l{flags, filter, folderfilter, {}, 0, table, suffix};
    // Without type flags ntypes stays 0 and every file type is listed.
    if (typeflags)
        typelist_make(l.types, typeflags, &l.ntypes);
    if (menu)
        list_folder(menu, cmd, path, l);
}

void jmenu_enumerate_path(t_jmenu *menu, t_jcommand *cmd, short path, long flags, t_jmenu_filefilter filter,
                          long typeflags, t_jmenu_filetable *table, const char *suffix) noexcept
{
    if (!cmd)
        return;
    // Flag 8 keeps the items already there, so several folders can be gathered in one menu: the
    // first call without it, the others with it.
    if (!(flags & 8))
        remove_items(menu, cmd);
    jmenu_enumerate_path_ext(menu, cmd, path, flags, filter, nullptr, typeflags, table, 0, suffix);
}

t_jmenu_filetable *jmenu_filetable_new(void) noexcept { return new t_jmenu_filetable; }

void jmenu_filetable_free(t_jmenu_filetable *table) noexcept { delete table; }

long jmenu_enumerate_getfile(t_jmenu_filetable *table, long id, t_fourcc *type, char *name, short *path,
                             long *data) noexcept
{
    if (!table)
        return -1;
    auto found = table->entries.find(id);
    if (found == table->entries.end())
        return -1;
    if (type)
        *type = found->second.type;
    // The caller's buffer needs room for 512 bytes.
    if (name)
        strncpy_zero(name, found->second.name->s_name, 512);
    if (path)
        *path = found->second.path;
    if (data)
        *data = found->second.data;
    return 0;
}

long jmenu_enumerate_getfilebyname(t_jmenu_filetable *table, t_symbol *name, t_fourcc *type, char *out,
                                   short *path, long *data)
{
    if (!table)
        return -1;
    // Goes in rising id order, so of several files with the same name the one with the lowest id
    // is returned.
    for (auto &entry : table->entries)
        if (entry.second.name == name)
            return jmenu_enumerate_getfile(table, entry.first, type, out, path, data);
    return -1;
}

// ---- Watching folders -------------------------------------------------------------------

void jcommand_watchpath(t_jcommand *cmd, short path, long data)
{
    auto *x = static_cast<t_jmenu_pathwatcher *>(object_alloc(pathwatcher_class()));
    if (!x)
        return;
    x->command = cmd->name;
    x->path = path;
    x->data = data;
    x->watcher = filewatcher_new(&x->ob, path, "");
    if (x->watcher)
        filewatcher_start(x->watcher);
    // The list exists only once something is watched; null means no watchers.
    if (!cmd->watchers)
        cmd->watchers = new std::vector<t_object *>;
    cmd->watchers->push_back(&x->ob);
}

long jcommand_iswatchingpath(t_jcommand *cmd, short path)
{
    if (cmd->watchers)
        for (t_object *w : *cmd->watchers)
            if (reinterpret_cast<t_jmenu_pathwatcher *>(w)->path == path)
                return 1;
    return 0;
}

void jcommand_freewatchers(t_jcommand *cmd)
{
    if (!cmd->watchers)
        return;
    for (t_object *w : *cmd->watchers)
        object_free(w);
    delete cmd->watchers;
    // Null again, so a second call does nothing and jcommand_watchpath can start a new list.
    cmd->watchers = nullptr;
}

// ---- Invalidating -------------------------------------------------------------------------

void jcommand_reenumerate(t_jcommand *cmd)
{
    jmenu_clearenums(nullptr, cmd);
    // A copy, so the loop stays valid if enumerating changes the command's own list.
    std::vector<t_jmenu *> menus = *cmd->enummenus;
    for (t_jmenu *menu : menus)
        jmenu_enumerate(menu, cmd);
}

void jmenu_command_invalidate(t_symbol *name, t_jmenu *menu, t_object *owner) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jcommand *cmd = jcommand_lookup(name);
    if (st().inhibit || !cmd || cmd->enummsg == empty())
        return;
    t_symbol *ownername = gensym("owner");
    // Only a command enumerated by "owner" needs the given object bound; others find their target
    // by their own symbol.
    bool bind = owner && cmd->enumtarget == ownername;
    t_object *previous = ownername->s_thing;
    if (bind)
        ownername->s_thing = owner;
    if (menu) {
        jmenu_clearcommands(menu, cmd);
        jmenu_enumerate(menu, cmd);
    } else {
        jcommand_reenumerate(cmd);
    }
    // Puts back the earlier binding, null included, so "owner" does not keep pointing at this
    // object.
    if (bind)
        ownername->s_thing = previous;
}

void jmenu_invalidate(t_jmenu *menu, t_object *owner)
{
    if (st().inhibit || !menu)
        return;
    // The commands are collected first because invalidating removes and adds items in the very
    // list walked here. Each is taken once: a command with ten file items is enumerated one time,
    // not ten.
    std::vector<t_jcommand *> seen;
    for (t_jmenuitem *item : *menu->items)
        if (item->kind == JMENUITEM_COMMAND && item->command && item->command->enummsg != empty() &&
            std::find(seen.begin(), seen.end(), item->command) == seen.end())
            seen.push_back(item->command);
    for (t_jcommand *cmd : seen)
        jmenu_command_invalidate(cmd->name, menu, owner);
}
