// The toolbars' tests' definitions: a toolbar of the interface file made
// from its item names.
#ifndef KIV_TESTS_UI_TOOLBARS_TOOLBARDEFINITION_H
#define KIV_TESTS_UI_TOOLBARS_TOOLBARDEFINITION_H

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/symbol.h"
#include "shell/menus/jmenubar.h"

namespace kivtest {

inline void define_toolbar(const char *id, const std::vector<std::string> &names)
{
    std::vector<t_atom> av(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        atom_setsym(&av[i], gensym(names[i].c_str()));
    jtoolbar_new(gensym(id), static_cast<long>(av.size()), av.data());
}

}  // namespace kivtest

#endif
