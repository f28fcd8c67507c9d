// The application's service objects for the four service interfaces
// besides the core one that the application serves (for the parts not
// built yet, through its stand-ins), and their registration with the
// kernel; the parts below register their own. Every operation calls the
// application's function of the same name with the same arguments and
// gives back its result. The objects hold no state and last for the run.
#include "app/app.h"
#include "app/appfunctions.h"
#include "app/kivapp_services.h"

namespace {

// Adapts interface calls to the application's free functions and hands the adapters to the kernel.
// Each class overrides its interface's virtual methods and forwards to a global function. One
// static object of each class exists, and register_kivcore_interface passes their addresses, with
// the core object's, through a table of setters. From then on a call made through a registered
// pointer lands in the matching override and goes straight on to the application. The leading ::
// in each forwarding call is needed: without it the name would find the member itself, and the
// call would recurse without end.
class kivapp_kivpatcher_interface final : public kivpatcher_interface {
public:
    void appbuilder_logfile_forstandalonecopy(char *name, short path, unsigned type) override
    {
        ::appbuilder_logfile_forstandalonecopy(name, path, type);
    }
    t_object *packages_getserverpackages() override { return ::packages_getserverpackages(); }
};

class kivapp_jed final : public interface_jed {
public:
    void jed_openfile(const char *name, short path) override { ::jed_openfile(name, path); }
    void jed_binbuf(t_binbuf *b) override { ::jed_binbuf(b); }
};

class kivapp_kivdb final : public interface_kivdb {
public:
    // The id pointer is passed on untested, so whether it may be null is decided by the
    // application's function, as is the meaning of the returned error.
    t_kiv_err kivdb_addfile(const char *pathname, long *id) override { return ::kivdb_addfile(pathname, id); }
    void kivdb_addfolder(short path) override { ::kivdb_addfolder(path); }
    void kivdb_enablenotifications(long on) override { ::kivdb_enablenotifications(on); }
    // No buffer size travels with out, so the caller has to provide enough room for what the
    // application's function writes.
    void kivdb_pathname_conform(const char *in, char *out) override { ::kivdb_pathname_conform(in, out); }
    t_kiv_err kivdb_removefile(const char *pathname) override { return ::kivdb_removefile(pathname); }
    void kivdb_removefolder(short path) override { ::kivdb_removefolder(path); }
    // Starts and ends are forwarded one for one; no nesting count is kept here, so pairing them is
    // up to the caller.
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
    void kivdb_tag(const char *filename, t_symbol *tag, t_symbol *value) override
    {
        ::kivdb_tag(filename, tag, value);
    }
    t_kiv_err kivdb_search(_dictionary *query, const _dictionary *options) override
    {
        return ::kivdb_search(query, options);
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

// The setters receive the addresses of these objects, so they need static storage: a local object
// would leave the kernel with a dangling pointer.
kivapp_kivpatcher_interface s_kivpatcher;
kivapp_jed s_jed;
kivapp_kivdb s_kivdb;
kivapp_project s_project;

// Entries are matched by position, not by name, so their order has to follow that of the members
// in kivapp_setters.
constexpr kivapp_setters kKernelSetters = {kivcore_set_interface, kivpatcher_set_interface, set_jed_interface,
                                           set_kivdb_interface, set_project_interface};

}  // namespace

// The table is a parameter, so the same five registrations can run against setters other than the
// kernel's. Each entry is called without a null test, so all five must be set. The table is read
// only during the call and may be a temporary.
void register_kivcore_interface_with(const kivapp_setters &set)
{
    // The core object sits in another file's unnamed namespace, so it is reached through its
    // accessor rather than by address.
    set.core(kivapp_kivcore());
    set.patcher(&s_kivpatcher);
    set.jed(&s_jed);
    set.kivdb(&s_kivdb);
    set.project(&s_project);
}

// C linkage keeps the name unmangled, so C code can call it too.
extern "C" void register_kivcore_interface(void) { register_kivcore_interface_with(kKernelSetters); }
