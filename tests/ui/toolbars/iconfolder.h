// The toolbars' tests' pictures: a folder of the test's tree holding them,
// made the default search folder so that the SVG cache finds them by name.
#ifndef KIV_TESTS_UI_TOOLBARS_ICONFOLDER_H
#define KIV_TESTS_UI_TOOLBARS_ICONFOLDER_H

#include <gtest/gtest.h>

#include <string>

#include "kiv/path.h"
#include "tests/support/temp_tree.h"

namespace kivtest {

// Writes the picture into the tree's "icons" folder and searches it first;
// path_setdefault(0, 0) undoes it.
inline void use_icon_folder(TempTree &tree, const std::string &file, const std::string &text)
{
    const std::string folder = tree.make("icons");
    tree.write("icons/" + file, text);
    char name[KIV_PATH_CHARS];
    short path = 0;
    ASSERT_EQ(path_frompathname(folder.c_str(), &path, name), 0);
    path_setdefault(path, 0);
}

}  // namespace kivtest

#endif
