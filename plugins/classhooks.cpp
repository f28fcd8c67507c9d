// The hook registry: class-name text to the hooks registered under it, in
// order. Registration runs from static initialisers of other parts, whose
// order is not defined, so the registry is made by whichever call comes
// first; it goes at process exit. Main thread (static initialisation and
// class set-up); unlocked.
#include "plugins/classhooks.h"

#include <map>
#include <string>
#include <vector>

namespace {

using HookRegistry = std::map<std::string, std::vector<t_class_registration_hook>>;

HookRegistry &hooks()
{
    static HookRegistry registry;
    return registry;
}

}  // namespace

void register_class_registration_hook(const char *classname, t_class_registration_hook hook)
{
    if (classname && hook)
        hooks()[classname].push_back(hook);
}

void run_class_registration_with_name(t_kivclass *c, const char *classname)
{
    if (!c || !classname)
        return;
    auto found = hooks().find(classname);
    if (found == hooks().end())
        return;
    // A hook may register further hooks: walk a copy.
    std::vector<t_class_registration_hook> list = found->second;
    for (t_class_registration_hook hook : list)
        hook(c);
}

void run_class_registration(t_kivclass *c)
{
    if (c && c->c_sym)
        run_class_registration_with_name(c, c->c_sym->s_name);
}
