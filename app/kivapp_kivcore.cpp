// The application's side of the core service interface: the operations the
// program itself answers (windows, packages, projects); the parts below
// register their own pieces (the console is the views' part's). Every operation calls the
// application's function of the same name with the same arguments and
// gives back its result.
#include "app/appfunctions.h"
#include "app/kivapp_services.h"

namespace {

class kivapp_kivcore_interface final : public kivcore_interface {
public:
    long event_getproject(t_object **project) override { return ::event_getproject(project); }
    void filepreferences_update() override { ::filepreferences_update(); }
    void kiv_unlockoverdrive(t_object *x, long flag) override { ::kiv_unlockoverdrive(x, flag); }
    short packages_getpackagepath_caseinsensitive(const char *name) override
    {
        return ::packages_getpackagepath_caseinsensitive(name);
    }
    t_object *packages_getsearchpaths() override { return ::packages_getsearchpaths(); }
    void packages_path_build() override { ::packages_path_build(); }
    void packages_resume_startup() override { ::packages_resume_startup(); }
    long packages_suspend_startup() override { return ::packages_suspend_startup(); }
    t_object *popup_new() override { return ::popup_new(); }
    void popup_free(t_object *popup) override { ::popup_free(popup); }
    long popup_show(t_object *popup, t_object *box, const char *text) override
    {
        return ::popup_show(popup, box, text);
    }
};

kivapp_kivcore_interface s_kivcore;

}  // namespace

kivcore_interface *kivapp_kivcore() { return &s_kivcore; }
