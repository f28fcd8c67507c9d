// The style library: styles shipped with the program (the factory folder
// "styles", its hidden "greenroom"), the user's style folder and the
// preferences style folder, read into the style tables once at start-up.
#include "graphics/style/stylelibrary.h"

#include <cstring>
#include <string>
#include <vector>

#include "graphics/style/style.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "plugins/classhooks.h"

namespace {

// A folder linked into itself would be walked for ever: the walk stops
// this deep, and never enters a folder that is already on its way down.
constexpr int kMaxFolderDepth = 32;

bool is_style_file(const char *name) { return std::strstr(name, ".kivstyle") != nullptr; }

void load_file(short path, const char *name, long factory, long greenroom)
{
    t_dictionary *d = nullptr;
    // The reader reports a text that does not parse; a file that parses to
    // something other than a dictionary gives no dictionary: both skipped.
    if (dictionary_read(name, path, &d) != 0 || !d)
        return;
    t_style *style = style_fromdictionary(d);
    object_free(d);
    if (!style)
        return;
    t_hashtab *table = !factory ? style_gethashtab(nullptr, 0) : greenroom ? style_greenroomtab() : style_factorytab();
    // The table frees a style it replaces.
    hashtab_store(table, style->name, style);
}

void load_folder(short path, long factory, long greenroom, std::vector<short> &down)
{
    if (static_cast<int>(down.size()) >= kMaxFolderDepth)
        return;
    for (short seen : down)
        if (seen == path)
            return;
    t_folderstate *folder = path_openfolder(path);
    if (!folder)
        return;
    down.push_back(path);
    const t_fourcc fold = fileformat_fourcc("fold");
    t_fourcc type = 0;
    char name[KIV_PATH_CHARS];
    while (path_foldernextfile(folder, &type, name, 0)) {
        if (is_style_file(name)) {
            load_file(path, name, factory, greenroom);
            continue;
        }
        short sub = 0;
        if (type == fold && path_getpath(path, name, &sub) == 0 && sub)
            load_folder(sub, factory, std::strcmp(name, "greenroom") == 0 ? 1 : 0, down);
    }
    down.pop_back();
    path_closefolder(folder);
}

short subfolder(short parent, const char *name)
{
    short found = 0;
    return parent && path_getpath(parent, name, &found) == 0 ? found : 0;
}

short made_subfolder(short parent, const char *name)
{
    short made = 0;
    return parent && path_createfolder(parent, name, &made) == 0 ? made : 0;
}

}  // namespace

void style_loadstylesfromfolder(short path, long factory, long greenroom)
{
    std::vector<short> down;
    load_folder(path, factory, greenroom, down);
}

short style_prefslibrarypath()
{
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) != 0)
        return 0;
    return made_subfolder(prefs, "styles");
}

short style_getlibrarypath()
{
    short folder = made_subfolder(path_userkivfolder(), "Styles");
    if (!folder)
        folder = style_prefslibrarypath();
    if (folder)
        style_fixup(folder);
    return folder;
}

void style_fixup(short librarypath) { style_fixup_packages(subfolder(path_systemkivfolder(), "Packages"), librarypath); }

void style_fixup_packages(short packages, short librarypath)
{
    const short older = subfolder(packages, "Kiv");
    if (!older || !librarypath)
        return;
    if (const short styles = subfolder(older, "styles")) {
        std::vector<std::string> names;
        if (t_folderstate *folder = path_openfolder(styles)) {
            char name[KIV_PATH_CHARS];
            while (path_foldernextfile(folder, nullptr, name, 0))
                names.emplace_back(name);
            path_closefolder(folder);
        }
        // Moved after the listing is closed: the folder changes under it.
        bool kept = false;
        for (const std::string &name : names)
            kept |= path_movefile(styles, name.c_str(), librarypath, name.c_str()) != 0;
        // A style that could not be moved stays where it was, with its folder.
        if (!kept)
            path_deletefolder(older, "styles");
    }
    if (path_folder_is_essentially_empty(older))
        path_deletefolder(packages, "Kiv");
}

void style_restorelibrary()
{
    short factory = 0;
    if (path_sysnameinpath("styles", &factory) == 0 && factory)
        style_loadstylesfromfolder(factory, 1, 0);
    // Package style folders come after the user's own here, when packages
    // offer them.
    if (const short user = style_getlibrarypath())
        style_loadstylesfromfolder(user, 0, 0);
    if (const short prefs = style_prefslibrarypath())
        style_loadstylesfromfolder(prefs, 0, 0);
}

void boxstyle_register_editor(t_kivclass *) { style_restorelibrary(); }

namespace {

[[maybe_unused]] const bool s_hooked = [] {
    register_class_registration_hook("style", KIV_CLASSHOOK_ONLY, boxstyle_register_editor);
    return true;
}();

}  // namespace
