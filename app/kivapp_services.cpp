// The application's service objects for the nine service interfaces
// besides the core one that the application serves (for the parts not
// built yet, through its stand-ins), and their registration with the
// kernel. Every operation calls the application's function of the same
// name with the same arguments and gives back its result; the keyboard
// state reduces each answer to 0 or 1. The objects hold no state and last
// for the run.
#include "app/app.h"
#include "app/appfunctions.h"
#include "app/kivapp_services.h"
#include "kiv/jboxlayer.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"

namespace {

class kivapp_kivpatcher_interface final : public kivpatcher_interface {
public:
    t_object *jmouse_getobject() override { return ::jmouse_getobject(); }
    void jboxgroup_restorefromdictionary(t_object *patcher, _dictionary *d) override
    {
        ::jboxgroup_restorefromdictionary(patcher, d);
    }
    void jboxgroup_appendtodictionary(t_object *patcher, _dictionary *d) override
    {
        ::jboxgroup_appendtodictionary(patcher, d);
    }
    t_kiv_err jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *layer) override
    {
        return ::jbox_invalidate_layer(box, view, layer);
    }
    void fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out) override
    {
        ::fillspec_getfillcolor_atposition(fill, position, out);
    }
    void appbuilder_logfile_forstandalonecopy(char *name, short path, unsigned type) override
    {
        ::appbuilder_logfile_forstandalonecopy(name, path, type);
    }
    t_object *packages_getserverpackages() override { return ::packages_getserverpackages(); }
    t_atom_long snippet_file_to_dbid(const char *name, short path) override
    {
        return ::snippet_file_to_dbid(name, path);
    }
    void recent_add(char *name, short path, unsigned type, short flags) override
    {
        ::recent_add(name, path, type, flags);
    }
    void jgraphics_path_destroy(t_jpath *path) override { ::jgraphics_path_destroy(path); }
    void jgraphics_destroy(t_jgraphics *g) override { ::jgraphics_destroy(g); }
};

class kivapp_dialog final : public interface_dialog {
public:
    short open_dialog(char *name, short *path, unsigned *type, unsigned *types, short ntypes) override
    {
        return ::open_dialog(name, path, type, types, ntypes);
    }
    void saveas_promptset(const char *prompt) override { ::saveas_promptset(prompt); }
    void saveas_autoextension(bool on) override { ::saveas_autoextension(on ? 1 : 0); }
    void saveas_setselectedtype(unsigned type) override { ::saveas_setselectedtype(type); }
    short saveasdialog_extended(char *name, short *path, unsigned *type, unsigned *types, short ntypes) override
    {
        return ::saveasdialog_extended(name, path, type, types, ntypes);
    }
    short getfolder(short *path) override { return ::getfolder(path); }
    void dialog_setkey(unsigned key) override { ::dialog_setkey(key); }
};

class kivapp_input_state final : public input_state_interface {
public:
    char CmdPeriodDown() override { return ::CmdPeriodDown() ? 1 : 0; }
    char OptionKeyDown() override { return ::OptionKeyDown() ? 1 : 0; }
    char ShiftKeyDown() override { return ::ShiftKeyDown() ? 1 : 0; }
    char CmdKeyDown() override { return ::CmdKeyDown() ? 1 : 0; }
    char AnyKeyDown() override { return ::AnyKeyDown() ? 1 : 0; }
    char CurrentOptionKeysDown() override { return ::CurrentOptionKeysDown() ? 1 : 0; }
    char IsKeyDown(short key) override { return ::IsKeyDown(key) ? 1 : 0; }
    char CtrlKeyDown() override { return ::CtrlKeyDown() ? 1 : 0; }
    char AlphaLockDown() override { return ::AlphaLockDown() ? 1 : 0; }
    char IsLeftMouseButtonDown() override { return ::IsLeftMouseButtonDown() ? 1 : 0; }
};

class kivapp_jed final : public interface_jed {
public:
    void jed_openfile(const char *name, short path) override { ::jed_openfile(name, path); }
    void jed_binbuf(t_binbuf *b) override { ::jed_binbuf(b); }
};

class kivapp_jfont final : public interface_jfont {
public:
    t_jfont *jfont_create(const char *family, long slant, long weight, double size) override
    {
        // Any value but 0 turns italic or bold on.
        return ::jfont_create(family, slant ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL,
                              weight ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL, size);
    }
    void jfont_destroy(t_jfont *font) override { ::jfont_destroy(font); }
    double jfont_get_heighttocharheightratio(t_jfont *font) override
    {
        return ::jfont_get_heighttocharheightratio(font);
    }
};

class kivapp_kivdb final : public interface_kivdb {
public:
    t_kiv_err kivdb_addfile(const char *pathname, long *id) override { return ::kivdb_addfile(pathname, id); }
    void kivdb_addfolder(short path) override { ::kivdb_addfolder(path); }
    void kivdb_enablenotifications(long on) override { ::kivdb_enablenotifications(on); }
    void kivdb_pathname_conform(const char *in, char *out) override { ::kivdb_pathname_conform(in, out); }
    t_kiv_err kivdb_removefile(const char *pathname) override { return ::kivdb_removefile(pathname); }
    void kivdb_removefolder(short path) override { ::kivdb_removefolder(path); }
    void kivdb_transaction_start() override { ::kivdb_transaction_start(); }
    void kivdb_transaction_end() override { ::kivdb_transaction_end(); }
    void kivdb_update_setready(long ready) override { ::kivdb_update_setready(ready); }
    void kivdb_user_singleton_import(t_atomarray *list) override { ::kivdb_user_singleton_import(list); }
    void kivdb_user_singleton_add(const char *pathname) override { ::kivdb_user_singleton_add(pathname); }
    void kivdb_user_singleton_remove(const char *pathname) override { ::kivdb_user_singleton_remove(pathname); }
    long kivdb_user_singleton_exists(const char *pathname) override
    {
        return ::kivdb_user_singleton_exists(pathname);
    }
    t_atomarray *kivdb_user_singleton_getall() override { return ::kivdb_user_singleton_getall(); }
    t_object *kivdb_getlistener() override { return ::kivdb_getlistener(); }
    t_kiv_err kivdb_search(_dictionary *query, const _dictionary *options) override
    {
        return ::kivdb_search(query, options);
    }
};

class kivapp_prefs final : public interface_preferences {
public:
    t_symbol *preferences_getdefaultfontname() override { return ::preferences_getdefaultfontname(); }
    t_symbol *preferences_getsystemfontname() override { return ::preferences_getsystemfontname(); }
    double preferences_getdefaultfontsize() override { return ::preferences_getdefaultfontsize(); }
    t_kiv_err preferences_attr_gettemplate_enum(t_object *obj, void *attr, long *ac, t_atom **av) override
    {
        return ::preferences_attr_gettemplate_enum(obj, attr, ac, av);
    }
    void preferences_define(const char *name, const char *type, const char *label, const char *style,
                            const char *category, long attrflags, method getter, method setter,
                            long flags) override
    {
        ::preferences_define(name, type, label, style, category, attrflags, getter, setter, flags);
    }
    void preferences_defineoption(const char *name, const char *label, const char *category, char *flag,
                                  method notify, long flags) override
    {
        ::preferences_defineoption(name, label, category, flag, notify, flags);
    }
};

class kivapp_project final : public interface_project {
public:
    short project_getdefaultpotentialvol(bool devices) override { return ::project_getdefaultpotentialvol(devices); }
    short project_object_locatefile(t_object *context, char *name, short *path, unsigned *type,
                                    const unsigned *types, long ntypes, long flags) override
    {
        return ::project_object_locatefile(context, name, path, type, types, ntypes, flags);
    }
    t_object *project_newfrompatcherdictionary(t_object *patcher, _dictionary *d) override
    {
        return ::project_newfrompatcherdictionary(patcher, d);
    }
    t_object *project_newfromdevicepatcher(t_symbol *name, t_object *patcher) override
    {
        return ::project_newfromdevicepatcher(name, patcher);
    }
};

class kivapp_wind final : public interface_wind {
public:
    short wind_advise_explain(t_object *owner, const char *title, const char *explanation, const char *button1,
                              const char *button2, const char *button3) override
    {
        return ::wind_advise_explain(owner, title, explanation, button1, button2, button3);
    }
    void wind_clean(t_object *x) override { ::wind_clean(x); }
    void wind_allclean() override { ::wind_allclean(); }
    void wind_quit() override { ::wind_quit(); }
};

kivapp_kivpatcher_interface s_kivpatcher;
kivapp_dialog s_dialog;
kivapp_input_state s_input_state;
kivapp_jed s_jed;
kivapp_jfont s_jfont;
kivapp_kivdb s_kivdb;
kivapp_prefs s_prefs;
kivapp_project s_project;
kivapp_wind s_wind;

constexpr kivapp_setters kKernelSetters = {kivcore_set_interface,     kivpatcher_set_interface, set_dialog_interface,
                                           set_input_state_interface, set_jed_interface,        set_jfont_interface,
                                           set_kivdb_interface,       set_preferences_interface, set_project_interface,
                                           set_wind_interface};

}  // namespace

void register_kivcore_interface_with(const kivapp_setters &set)
{
    set.core(kivapp_kivcore());
    set.patcher(&s_kivpatcher);
    set.dialog(&s_dialog);
    set.input_state(&s_input_state);
    set.jed(&s_jed);
    set.jfont(&s_jfont);
    set.kivdb(&s_kivdb);
    set.preferences(&s_prefs);
    set.project(&s_project);
    set.wind(&s_wind);
}

extern "C" void register_kivcore_interface(void) { register_kivcore_interface_with(kKernelSetters); }
