// The application object's enumerated menu lists: templates, examples,
// preference editors, windows, colours, recent files and the clippings and
// snippets of the patcher context menus. Each list keeps a table from item
// id to file for the commands that open the chosen entry.
#include "shell/menus/enumlists.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/appstate.h"
#include "shell/shell.h"
#include "shell/files/recent.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/classlookup.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "patcher/documents/templates.h"

namespace {

// A clippings list: its filter and the tag of its context menu.
enum Clippings { CLIP_BOX, CLIP_DSP, CLIP_ZIN, CLIP_COUNT };

// Each listing replaces its own table through fresh, and the tables belong to this state. The
// clippings have one table for each context menu, indexed by the Clippings values, so listing one
// kind leaves the other two alone.
struct ListsState {
    t_jmenu_filetable *templates = nullptr;
    t_jmenu_filetable *examples = nullptr;
    t_jmenu_filetable *editors = nullptr;
    t_jmenu_filetable *clippings[CLIP_COUNT] = {};
    // Found once: 0 until looked for, -1 when missing.
    short examplesfolder = 0;
    short editorsfolder = 0;
    // Set only by a listing that found a template folder. The command is not owned here and is
    // never freed by this code.
    t_jcommand *templatescommand = nullptr;
};

ListsState s_lists;

// Takes the slot by reference, so the state points at the new table as soon as the old one is
// gone. A pointer obtained earlier from enumlists_table is dead after the next listing of that
// kind and must be asked for again.
t_jmenu_filetable *fresh(t_jmenu_filetable *&table)
{
    jmenu_filetable_free(table);
    table = jmenu_filetable_new();
    return table;
}

// The folders of that name the application itself has (found along the
// search path); the packages' folders of that name join them once the
// package layer lists them.
std::vector<short> subpathlist(const char *name)
{
    std::vector<short> folders;
    short path = 0;
    // In safe mode the search is skipped and the list is empty, which callers handle as "no such
    // folder". A path id of 0 counts as not found even when the lookup reports success.
    if (!g_kiv_safemode && path_sysnameinpath(name, &path) == 0 && path)
        folders.push_back(path);
    return folders;
}

// In this and the following filters 0 lets an entry into the list and 1 leaves it out.
long prefeditors_filter(t_fourcc, const char *name, short)
{
    return std::strstr(name, "Audio Status") ? 1 : 0;
}

long examples_filter(t_fourcc type, const char *name, short)
{
    // Folders are decided first, because the extension test below would leave nearly all of them
    // out. The name must match whole: "lib" is dropped, while "library" stays.
    if (type == fileformat_fourcc("fold"))
        return std::strcmp(name, "lib") == 0 ? 1 : 0;
    return std::strstr(name, ".kivpat") || std::strstr(name, ".kivhelp") || std::strstr(name, ".hkvd") ? 0 : 1;
}

long clip_box(t_fourcc, const char *name, short path)
{
    if (std::strstr(name, ".kivpat"))
        return 0;
    if (!std::strstr(name, ".kivsnip"))
        return 1;
    // The file is opened only after the cheap name tests have passed. A snippet that names a type
    // is left out here; clip_dsp and clip_zin look for theirs. Symbols are unique for each string,
    // so comparing pointers is enough.
    return snippet_type(name, path) == gensym("") ? 0 : 1;
}

// Shared test of the two typed lists: an entry passes by its file type or, for a snippet, by the
// type written inside the file. The file type is tried first since it needs no reading. The
// filetype string must have at least four characters.
long clip_gen(t_fourcc type, const char *name, short path, const char *filetype, const char *snippettype)
{
    // Packs the characters with the first one highest: "tDSP" becomes 0x74445350. The unsigned
    // cast keeps a character above 127 from spreading its sign over the higher bytes.
    t_fourcc wanted = 0;
    for (int i = 0; i < 4; ++i)
        wanted = (wanted << 8) | static_cast<unsigned char>(filetype[i]);
    if (type == wanted)
        return 0;
    if (std::strstr(name, ".kivsnip") && snippet_type(name, path) == gensym(snippettype))
        return 0;
    return 1;
}

long clip_dsp(t_fourcc type, const char *name, short path) { return clip_gen(type, name, path, "tDSP", "tyxaudio"); }

long clip_zin(t_fourcc type, const char *name, short path) { return clip_gen(type, name, path, "tZIN", "tyxzindle"); }

// The label of a clippings folder and the path id its submenu is named
// with.
const char *clippings_label(short folder, char *label, short *id)
{
    // The folder's own name is thrown away, since only its parent tells whose clippings these are.
    // For a folder Foo/clippings outside the two known places the label is "Foo" and the id is
    // that of the folder holding Foo. The label buffer must have room for 512 bytes.
    char name[512];
    short parent = 0;
    if (path_getname(folder, name, &parent) != 0)
        return label;
    *id = parent;
    if (parent == path_userkivfolder()) {
        strncpy_zero(label, "User Snippets", 512);
    } else if (parent == path_getsupportpath()) {
        strncpy_zero(label, "Vtl", 512);
    } else {
        short grandparent = 0;
        if (path_getname(parent, label, &grandparent) == 0)
            *id = grandparent;
    }
    return label;
}

// Gives each folder a submenu of its own, while the items of all folders share one table, renewed
// once before the loop.
void list_clippings(t_jmenu *menu, t_jcommand *cmd, Clippings which)
{
    static const t_jmenu_filefilter filters[CLIP_COUNT] = {clip_box, clip_dsp, clip_zin};
    static const char *const tags[CLIP_COUNT] = {"box", "dsp.tyx", "zin.tyx"};
    t_jmenu_filetable *table = fresh(s_lists.clippings[which]);
    std::vector<short> folders = subpathlist("clippings");
    // The user's snippets folder is added without asking for safe mode; only subpathlist looks at
    // that flag.
    short user = path_userkivfolder();
    short found = 0;
    if (user && path_getpath(user, "snippets", &found) == 0 && found)
        folders.push_back(found);
    char label[512] = "";
    short id = 0;
    for (short folder : folders) {
        clippings_label(folder, label, &id);
        char name[1200];
        // The tag separates the submenus of the three context menus, and the id separates folders
        // with equal labels. Label "Foo", tag "box" and id 12 give "enumeratepath_Foo_box_12".
        std::snprintf(name, sizeof name, "enumeratepath_%s_%s_%d", label, tags[which], id);
        // A submenu from an earlier listing is found by its name and filled again. It is attached
        // to the menu only when created, otherwise every listing would attach it once more.
        t_jmenu *sub = jmenu_lookup(gensym(name));
        if (!sub) {
            sub = jmenu_new(gensym(name), gensym(label), gensym(""), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                            0, nullptr);
            if (!sub)
                continue;
            jmenu_addsubmenu(menu, sub, cmd);
        }
        jmenu_enumerate_path(sub, cmd, folder, 11, filters[which], 0, table, tags[which]);
    }
}

// Callback of list_recent: arg is its pair of count and atoms. Answering 0 for an index at or past
// the count ends the list, so an empty list gives no item.
long recent_name(long index, void *arg, char *name, void **data)
{
    auto *list = static_cast<std::pair<long, t_atom *> *>(arg);
    if (index >= list->first)
        return 0;
    strncpy_zero(name, atom_getsym(list->second + index)->s_name, 512);
    *data = nullptr;
    return 1;
}

// The atom array from getlist belongs to this function. It must stay alive until the enumeration
// returns, because recent_name reads the names straight from it.
void list_recent(t_jmenu *menu, t_jcommand *cmd, void (*getlist)(long *, t_atom **))
{
    std::pair<long, t_atom *> list{0, nullptr};
    getlist(&list.first, &list.second);
    jmenu_enumerate_data(menu, cmd, 0, recent_name, &list, nullptr);
    if (list.second)
        sysmem_freeptr(list.second);
}

}  // namespace

// Reads and parses the whole file on each call, so callers should rule out other files by name
// first. A file that can't be read, or lacks one of the nested entries, gives the same answer as
// one without a type.
t_symbol *snippet_type(const char *name, short path)
{
    t_dictionary *d = nullptr;
    t_symbol *type = gensym("");
    if (dictionary_read(name, path, &d) != 0 || !d)
        return type;
    t_object *patcher = nullptr;
    t_object *info = nullptr;
    t_symbol *found = nullptr;
    if (dictionary_getdictionary(d, gensym("patcher"), &patcher) == 0 &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), gensym("snippetinfo"), &info) == 0 &&
        dictionary_getsym(reinterpret_cast<t_dictionary *>(info), gensym("type"), &found) == 0 && found)
        type = found;
    // The nested dictionaries are part of d, so only d is freed, and only after the type has been
    // taken out of them.
    object_free(d);
    return type;
}

void templates_enumerate(t_jmenu *menu, t_jcommand *cmd)
{
    std::vector<short> folders = subpathlist("templates");
    templates_setfolders(folders.data(), static_cast<long>(folders.size()));
    // Leaving before fresh keeps the old table in step with the menu items that also remain. The
    // templates code has already been told of the empty folder list by then.
    if (folders.empty())
        return;
    t_jmenu_filetable *table = fresh(s_lists.templates);
    bool first = true;
    for (short folder : folders) {
        jmenu_enumerate_path(menu, cmd, folder, first ? 3 : 11, nullptr, TYPELIST_DOCUMENTS, table, nullptr);
        first = false;
        // The listing runs again and again for the same command, so a folder already watched must
        // not be registered a second time.
        if (!jcommand_iswatchingpath(cmd, folder))
            jcommand_watchpath(cmd, folder, 0);
    }
    s_lists.templatescommand = cmd;
}

t_jcommand *templates_getcommand(void) { return s_lists.templatescommand; }

// The clippings tables can't be had here: their names, like any unknown one, give null.
t_jmenu_filetable *enumlists_table(const char *list)
{
    if (!std::strcmp(list, "templates"))
        return s_lists.templates;
    if (!std::strcmp(list, "examples"))
        return s_lists.examples;
    if (!std::strcmp(list, "editors"))
        return s_lists.editors;
    return nullptr;
}

void kivobj_listtemplates(t_object *, t_jmenu *menu, t_jcommand *cmd) { templates_enumerate(menu, cmd); }

void kivobj_listcolors(t_object *, t_jmenu *menu, t_jcommand *cmd)
{
    // The last argument is null because the new items are not needed afterwards, unlike in
    // interface_listwindows, which stores a window in each.
    for (int i = 0; i < 17; ++i)
        jmenu_addenum2(menu, cmd, gensym(""), nullptr);
}

void kivobj_listfonts(t_object *, t_jmenu *, t_jcommand *) {}

void kivobj_listeditors(t_object *, t_jmenu *menu, t_jcommand *cmd)
{
    // A failed search is remembered as -1, so later listings don't search the path again; only
    // enumlists_reset_for_tests forgets it.
    if (!s_lists.editorsfolder && path_sysnameinpath("preference-editors", &s_lists.editorsfolder) != 0)
        s_lists.editorsfolder = -1;
    if (s_lists.editorsfolder <= 0)
        return;
    // The table is renewed only once a folder is known, so a missing folder leaves table and menu
    // untouched.
    jmenu_enumerate_path(menu, cmd, s_lists.editorsfolder, 6, prefeditors_filter, TYPELIST_DOCUMENTS,
                         fresh(s_lists.editors), nullptr);
}

void kivobj_listwindows(t_object *, t_jmenu *menu, t_jcommand *cmd) { interface_listwindows(menu, cmd); }

void kivobj_listexamples(t_object *, t_jmenu *menu, t_jcommand *cmd)
{
    if (!s_lists.examplesfolder) {
        // The lookup reports a missing folder as 0, which here means "not looked for yet". It is
        // turned into -1 to keep the search from being repeated.
        s_lists.examplesfolder = path_examplesfolder();
        if (!s_lists.examplesfolder)
            s_lists.examplesfolder = -1;
    }
    if (s_lists.examplesfolder <= 0)
        return;
    // One function serves as both filters, since examples_filter itself tells folders from files
    // by their type.
    jmenu_enumerate_path_ext(menu, cmd, s_lists.examplesfolder, 3 | 8, examples_filter, examples_filter,
                             TYPELIST_DOCUMENTS, fresh(s_lists.examples), 0, nullptr);
}

// The extras (of the application and of the packages) are the package
// layer's lists; without it they stay empty.
void kivobj_listextras(t_object *, t_jmenu *, t_jcommand *) {}

void kivobj_listrecent(t_object *, t_jmenu *menu, t_jcommand *cmd) { list_recent(menu, cmd, recent_getlist); }

void kivobj_listrecentprojects(t_object *, t_jmenu *menu, t_jcommand *cmd)
{
    list_recent(menu, cmd, recent_project_getlist);
}

void kivobj_listclippings_box(t_object *, t_jmenu *menu, t_jcommand *cmd) { list_clippings(menu, cmd, CLIP_BOX); }

void kivobj_listclippings_dsp(t_object *, t_jmenu *menu, t_jcommand *cmd) { list_clippings(menu, cmd, CLIP_DSP); }

void kivobj_listclippings_zin(t_object *, t_jmenu *menu, t_jcommand *cmd) { list_clippings(menu, cmd, CLIP_ZIN); }

// Clearing the state after the frees is essential: fresh would otherwise free the same tables
// again at the next listing. It also makes the folders be looked up anew.
void enumlists_reset_for_tests(void)
{
    jmenu_filetable_free(s_lists.templates);
    jmenu_filetable_free(s_lists.examples);
    jmenu_filetable_free(s_lists.editors);
    for (t_jmenu_filetable *t : s_lists.clippings)
        jmenu_filetable_free(t);
    s_lists = ListsState{};
}
