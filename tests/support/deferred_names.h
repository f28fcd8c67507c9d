// What a build deferred until first use registers: the classes of the
// spaces it lists and the object maker's ("#N") entries, read (without
// running any pending build) before and after its first use, so that a test
// can hold the build to its list of names.
#ifndef KIV_TESTS_SUPPORT_DEFERRED_NAMES_H
#define KIV_TESTS_SUPPORT_DEFERRED_NAMES_H

#include <map>
#include <set>
#include <string>
#include <utility>

#include "kernel/object/class_seams.h"
#include "kiv/hashtab.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/kernel_hooks.h"

namespace kivtest {

// (name space, name) pairs.
using ClassNames = std::set<std::pair<std::string, std::string>>;

inline ClassNames listed_names(const class_deferred_name *names, long count)
{
    ClassNames out;
    for (long i = 0; i < count; ++i)
        out.insert({names[i].name_space, names[i].name});
    return out;
}

// The classes registered in the spaces of the list (not the object maker's
// "#N", which holds no classes).
inline ClassNames registered_names(const ClassNames &spaces_of)
{
    std::set<std::string> spaces;
    for (const auto &n : spaces_of)
        if (n.first != "#N")
            spaces.insert(n.first);
    ClassNames out;
    for (const std::string &space : spaces) {
        t_hashtab *table = class_namespace_table(gensym(space.c_str()));
        long n = 0;
        t_symbol **keys = nullptr;
        if (table)
            hashtab_getkeys(table, &n, &keys);
        for (long i = 0; i < n; ++i)
            out.insert({space, keys[i]->s_name});
        sysmem_freeptr(keys);
    }
    return out;
}

// The object maker's entries: name -> the creator a send of it reaches now.
inline std::map<std::string, void *> maker_entries()
{
    std::map<std::string, void *> out;
    for (const auto &[name, creator] : objectmaker_creators())
        out[name] = creator;
    return out;
}

// The names that appear in the listed spaces while first_use runs, and the
// object maker's entries it adds or changes (as "#N" names). Run it where
// the build is still pending.
template <typename Fn>
ClassNames names_registered_by(const ClassNames &listed, Fn first_use)
{
    ClassNames before = registered_names(listed);
    std::map<std::string, void *> makerbefore = maker_entries();
    first_use();
    ClassNames out;
    for (const auto &n : registered_names(listed))
        if (!before.count(n))
            out.insert(n);
    for (const auto &[name, creator] : maker_entries()) {
        auto was = makerbefore.find(name);
        if (was == makerbefore.end() || was->second != creator)
            out.insert({"#N", name});
    }
    return out;
}

}  // namespace kivtest

#endif
