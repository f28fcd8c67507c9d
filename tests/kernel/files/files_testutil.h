// Helpers the file-layer tests share.
#ifndef KIV_TESTS_KERNEL_FILES_FILES_TESTUTIL_H
#define KIV_TESTS_KERNEL_FILES_FILES_TESTUTIL_H

#include <gtest/gtest.h>

#include <string>

#include "kiv/path.h"
#include "tests/support/temp_tree.h"

namespace kivtest {

// The path id of a folder of the tree, made when missing.
inline short folder_id(const TempTree &tree, const std::string &relative)
{
    tree.make(relative);
    short id = 0;
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_frompathname(tree.path(relative).c_str(), &id, name), 0) << relative;
    return id;
}

}  // namespace kivtest

#endif
