// A plug-in as a package would ship one to give boxes an action menu: its
// entry finds the interface definitions "actionmenu.json" in the search
// path and reads them through the application, which adds their commands
// and menus ("modifymenu" among them) to its own. It posts
// "actionmenu: read actionmenu.json: <result>" (0 once read, else the
// lookup's or the read's error), for the test to wait on. Its box class,
// of the same name, does nothing: a patch holding one loads the plug-in.
#include "kiv/jmenu.h"
#include "kiv/kiv.h"

#define ACTIONMENU_EXPORT extern "C" __attribute__((visibility("default")))
#define ACTIONMENU_METHOD(f) ((method)(void (*)(void))(f))

namespace {

const char kDefinitions[] = "actionmenu.json";

t_kivclass *s_class;

void *actionmenu_new(t_symbol *, long, t_atom *) { return object_alloc(s_class); }

long read_definitions()
{
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, kDefinitions, sizeof name);
    short folder = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &folder, &type, nullptr, 0) != 0)
        return -2;
    return jmenu_interface_fromfile(name, folder);
}

}  // namespace

ACTIONMENU_EXPORT void ext_main(void *)
{
    post("actionmenu: read %s: %ld", kDefinitions, read_definitions());
    t_kivclass *c = class_new("actionmenu", ACTIONMENU_METHOD(actionmenu_new), nullptr, sizeof(t_object), nullptr,
                              A_GIMME, 0);
    class_register(gensym("box"), c);
    s_class = c;
}
