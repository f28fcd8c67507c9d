// The hook registry: class-name text to the hooks registered under it, in
// the order of their ranks. Registration runs from static initialisers of other parts, whose
// order is not defined, so the registry is made by whichever call comes
// first; it goes at process exit. Main thread (static initialisation and
// class set-up); unlocked.
#include "plugins/classhooks.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

struct RankedHook {
    long rank;
    t_class_registration_hook hook;
};

using HookRegistry = std::map<std::string, std::vector<RankedHook>>;

HookRegistry &hooks()
{
    static HookRegistry registry;
    return registry;
}

}  // namespace

void register_class_registration_hook(const char *classname, long rank, t_class_registration_hook hook)
{
    if (!classname || !hook)
        return;
    std::vector<RankedHook> &list = hooks()[classname];
    auto after = std::upper_bound(list.begin(), list.end(), rank,
                                  [](long r, const RankedHook &h) { return r < h.rank; });
    list.insert(after, RankedHook{rank, hook});
}

void run_class_registration_with_name(t_kivclass *c, const char *classname)
{
    if (!c || !classname)
        return;
    auto found = hooks().find(classname);
    if (found == hooks().end())
        return;
    // A hook may register further hooks: walk a copy.
    std::vector<RankedHook> list = found->second;
    for (const RankedHook &h : list)
        h.hook(c);
}

void run_class_registration(t_kivclass *c)
{
    if (c && c->c_sym)
        run_class_registration_with_name(c, c->c_sym->s_name);
}
