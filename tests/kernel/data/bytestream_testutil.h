// Helpers for the byte-stream and message-file tests: a temporary folder
// known to the path layer as the default path, its files' bytes and names,
// and a limit on file sizes that makes writes fail part way.
#ifndef KIV_TESTS_KERNEL_DATA_BYTESTREAM_TESTUTIL_H
#define KIV_TESTS_KERNEL_DATA_BYTESTREAM_TESTUTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "tests/support/temp_tree.h"

namespace kivtest {

class FolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        saved_ = path_seams();
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder_, name), 0);
        ASSERT_EQ(name[0], 0);
        s_default = folder_;
        path_seams().default_path = [] { return s_default; };
    }

    void TearDown() override
    {
        path_seams() = saved_;
        sysmem_test_failnth(0);
    }

    std::string slurp(const std::string &name) const
    {
        std::ifstream in(tree_.path(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The names in the folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        if (DIR *dir = opendir(tree_.root().c_str())) {
            while (dirent *e = readdir(dir)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    out.push_back(n);
            }
            closedir(dir);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The temporary files of replacements: hidden, a file's name followed
    // by ".kivsave" and maybe a number.
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> out;
        for (const std::string &n : names()) {
            size_t suffix = n.rfind(".kivsave");
            if (n.size() > 1 && n[0] == '.' && suffix != std::string::npos &&
                n.find_first_not_of("0123456789", suffix + 8) == std::string::npos)
                out.push_back(n);
        }
        return out;
    }

    static inline short s_default = 0;
    kivtest::TempTree tree_{"kivbytestream"};
    PathSeams saved_;
    short folder_ = 0;
};

// Files written while it lives can't grow past the limit: the write that
// would pass it fails (EFBIG) as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*old_)(int) = nullptr;
};

}  // namespace kivtest

#endif
