// Saving patchers as templates, and the default-settings files that the
// object-defaults editor loads and saves.
//
// Names given here become file names inside one folder: only their last
// path component is used, so a name can never place a file elsewhere.
#include "shell/menus/templatefiles.h"

#include <cstring>
#include <string>

#include "shell/shell.h"
#include "shell/menus/enumlists.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/prefs/preferences_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/files/fileerror.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/documents/templates.h"
#include "plugins/classhooks.h"

namespace {

// Main thread only. The default-settings folder is looked for once, when
// first needed.
struct TemplateFilesState {
    bool looked = false;
    short settingsfolder = 0;
};

TemplateFilesState s_files;

// The last component of a name given for a file in a fixed folder.
std::string leaf_name(const char *name)
{
    std::string s = name ? name : "";
    size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool templates_folder(short *folder)
{
    short user = path_userkivfolder();
    if (!user || path_createfolder(user, "Templates", folder) != 0 || !*folder)
        return false;
    t_jcommand *cmd = templates_getcommand();
    if (!cmd)
        cmd = jcommand_lookup(gensym("template"));
    if (cmd && !jcommand_iswatchingpath(cmd, *folder))
        jcommand_watchpath(cmd, *folder, 0);
    return true;
}

void set_default_template(t_object *patcher, const char *name)
{
    t_symbol *ns = object_attr_getsym(patcher, gensym("classnamespace"));
    t_symbol *chosen = gensym(name);
    if (chosen == gensym_tr("<none>"))
        chosen = gensym("");
    templates_setdefaultname(ns && ns->s_name[0] ? ns : gensym("box"), chosen);
}

short settings_folder()
{
    if (!s_files.looked) {
        short path = 0;
        if (path_sysnameinpath("default-settings", &path) == 0)
            s_files.settingsfolder = path;
        s_files.looked = true;
    }
    return s_files.settingsfolder;
}

std::string settings_filename(const char *name) { return leaf_name(name) + ".kivdefaults"; }

// The "kiv" object's list of settings files for the defaults menu: the
// menu lists its folder itself, so there is nothing to add.
void kivobj_listskinfiles(t_object *, t_jmenu *, t_jcommand *) {}

void defaults_register_editor(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<defaults_loadskin>("loadskin");
    b.addmethod<defaults_saveskin>("saveskin");
}

void kivobj_register_defaults(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<kivobj_listskinfiles, A_CANT>("listskinfiles");
}

[[maybe_unused]] const bool s_hooked = [] {
    register_class_registration_hook("defaults", KIV_CLASSHOOK_ONLY, defaults_register_editor);
    // Messages only: added with the application's own when its class is
    // completed (see app/kivobject.cpp).
    register_class_registration_hook("kiv messages", KIV_CLASSHOOK_KIV_DEFAULTS, kivobj_register_defaults);
    return true;
}();

}  // namespace

void templates_savepatcher(t_object *patcher, const char *name, long setdefault)
{
    KIV_ASSERT_MAIN_THREAD();
    std::string leaf = leaf_name(name);
    short folder = 0;
    if (!templates_folder(&folder)) {
        error("%s: can't create templates folder", leaf.c_str());
        return;
    }
    if (leaf.empty()) {
        error("can't create template with a blank name");
        return;
    }
    t_handle text = nullptr;
    if (!patcher || jpatcher_savetohandle(patcher, &text) != 0 || !text)
        return;
    char filename[512];
    templates_filename(leaf.c_str(), filename, sizeof filename);
    // A template that cannot be written is not reported; one that exists is
    // replaced only once the new text is written whole.
    if (sysfile_replacewithtext(filename, folder, text, TEXT_LB_NATIVE) == 0 && setdefault)
        set_default_template(patcher, leaf.c_str());
    sysmem_freehandle(text);
}

t_kiv_err defaults_loadskin(t_object *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    KIV_ASSERT_MAIN_THREAD();
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_NONE;
    std::string filename = settings_filename(atom_getsym(av)->s_name);
    t_dictionary *file = nullptr;
    t_dictionary *values = nullptr;
    preferences_restore(x, filename.c_str(), gensym("defaults"), settings_folder(), &file, &values);
    if (file)
        object_free(file);
    return KIV_ERR_NONE;
}

t_kiv_err defaults_saveskin(t_object *x, t_symbol *, long, t_atom *, t_atom *)
{
    KIV_ASSERT_MAIN_THREAD();
    short folder = settings_folder();
    if (!folder)
        return KIV_ERR_NONE;
    char *answer = nullptr;
    jdialog_showtext("Settings Filename", "untitled", 0, &answer);
    std::string leaf = leaf_name(answer);
    if (answer)
        sysmem_freeptr(answer);
    if (leaf.empty())
        return KIV_ERR_NONE;
    std::string filename = leaf + ".kivdefaults";
    t_handle text = nullptr;
    if (preferences_savetohandle(x, gensym("defaults"), &text, PREFERENCES_WRITE_ALL) == 0 && text) {
        t_kiv_err err = sysfile_replacewithtext(filename.c_str(), folder, text, TEXT_LB_NATIVE);
        if (err != 0)
            error("error %d writing %s%s", static_cast<int>(err), filename.c_str(), fileerror_suffix(err));
        sysmem_freehandle(text);
    }
    jmenu_command_invalidate(gensym("loadskin"), nullptr, x);
    return KIV_ERR_NONE;
}

void templatefiles_test_reset()
{
    s_files.looked = false;
    s_files.settingsfolder = 0;
}
