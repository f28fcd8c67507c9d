// The application's side of the core service interface: every operation
// calls the application's function of the same name with the same
// arguments and gives back its result (the alert and the obtrusive error
// call their argument-list forms).
#include "app/appfunctions.h"
#include "app/kivapp_services.h"
#include "graphics/colour/defaults.h"
#include "graphics/colour/dynamiccolor.h"
#include "patcher/documents/jpatcherdoc_internal.h"

namespace {

class kivapp_kivcore_interface final : public kivcore_interface {
public:
    long attribute_isstyleattr(t_object *attr) override { return ::attribute_isstyleattr(attr); }
    void class_buildprototype(t_kivclass *c) override { ::class_buildprototype(c); }
    _dictionary *class_cloneprototype(t_kivclass *c) override { return ::class_cloneprototype(c); }
    void class_parameter_init(t_kivclass *c) override { ::class_parameter_init(c); }
    void dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c) override
    {
        ::dictionary_copyunique_defaults(d, c);
    }
    long event_getproject(t_object **project) override { return ::event_getproject(project); }
    short event_locatefile_collectiveload(const char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                          long count) override
    {
        return ::event_locatefile_collectiveload(name, path, type, types, count);
    }
    short external_load(const char *name, short path, t_symbol *classname) override
    {
        return ::external_load(name, path, classname);
    }
    void filepreferences_update() override { ::filepreferences_update(); }
    short isnewex(t_object *x) override { return ::isnewex(x); }
    t_object *jbox_get_object(t_object *box) override { return ::jbox_get_object(box); }
    void loadbang_clearqueue() override { ::loadbang_clearqueue(); }
    void loadbang_dequeue() override { ::loadbang_dequeue(); }
    long loader_setdisablesetoldreadatom(long value) override { return ::loader_setdisablesetoldreadatom(value); }
    void loader_setpath(t_fourcc type, short path) override { ::loader_setpath(type, path); }
    void kiv_unlockoverdrive(t_object *x, long flag) override { ::kiv_unlockoverdrive(x, flag); }
    void object_consolepurge(t_object *x) override { ::object_consolepurge(x); }
    void object_parameter_alloc(t_object *x) override { ::object_parameter_alloc(x); }
    void object_poststring(t_object *x, long kind, long flags, const char *text) override
    {
        ::object_poststring(x, kind, flags, text);
    }
    void object_refpage_get_class_info_fromclassname(t_symbol *classname, long arg, long flags) override
    {
        ::object_refpage_get_class_info_fromclassname(classname, arg, flags);
    }
    t_object *object_reveal(t_object *x, long flag) override { return ::object_reveal(x, flag); }
    void ouchstring(const char *fmt, va_list args) override { ::ouchstring_va(fmt, args); }
    void object_error_obtrusive(t_object *x, const char *fmt, va_list args) override
    {
        ::object_error_obtrusive_va(x, fmt, args);
    }
    short packages_getpackagepath_caseinsensitive(const char *name) override
    {
        return ::packages_getpackagepath_caseinsensitive(name);
    }
    t_object *packages_getsearchpaths() override { return ::packages_getsearchpaths(); }
    void packages_path_build() override { ::packages_path_build(); }
    void packages_resume_startup() override { ::packages_resume_startup(); }
    long packages_suspend_startup() override { return ::packages_suspend_startup(); }
    void parameter_free() override { ::parameter_free(); }
    void parameter_map_global_midievent(void *event) override { ::parameter_map_global_midievent(event); }
    t_object *primload(const char *name, short path) override { return ::primload(name, path); }
    long single_check() override { return ::single_check(); }
    short textpreferences_default(short fallback) override { return ::textpreferences_default(fallback); }
    void wiretap_redraw() override { ::wiretap_redraw(); }
    void kivwindow_showoutput(t_object *x) override { ::kivwindow_showoutput(x); }
    t_object *popup_new() override { return ::popup_new(); }
    void popup_free(t_object *popup) override { ::popup_free(popup); }
    long popup_show(t_object *popup, t_object *box, const char *text) override
    {
        return ::popup_show(popup, box, text);
    }
    void kivwindowcontroller_showstandalone() override { ::kivwindowcontroller_showstandalone(); }
    void dynamiccolor_init() override { ::dynamiccolor_init(); }
    void class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags) override
    {
        ::class_attr_dynamiccolor_init(c, attrname, flags);
    }
    void object_dynamiccolor_postprocess(t_object *x, _dictionary *d) override
    {
        ::object_dynamiccolor_postprocess(x, d);
    }
};

kivapp_kivcore_interface s_kivcore;

}  // namespace

kivcore_interface *kivapp_kivcore() { return &s_kivcore; }
