// What a build deferred until first use registers: the names of the spaces
// it lists, read (without running any pending build) before and after its
// first use, so that a test can hold the build to its list of names.
#ifndef KIV_TESTS_SUPPORT_DEFERRED_NAMES_H
#define KIV_TESTS_SUPPORT_DEFERRED_NAMES_H

#include <set>
#include <string>
#include <utility>

#include "kernel/object/class_seams.h"
#include "kiv/hashtab.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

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

// The names that appear in the listed spaces while first_use runs. Run it
// where the build is still pending.
template <typename Fn>
ClassNames names_registered_by(const ClassNames &listed, Fn first_use)
{
    ClassNames before = registered_names(listed);
    first_use();
    ClassNames out;
    for (const auto &n : registered_names(listed))
        if (!before.count(n))
            out.insert(n);
    return out;
}

}  // namespace kivtest

#endif
