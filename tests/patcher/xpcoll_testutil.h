// Helpers of the collective tests: a fixture with a fresh folder tree and
// the console and the system log captured (the patcher part's start-up
// registered its collective service, through which the file layer reaches
// the collectives); writing collectives from a list of files; building
// crafted container bytes by hand.
#ifndef KIV_TESTS_PATCHER_XPCOLL_TESTUTIL_H
#define KIV_TESTS_PATCHER_XPCOLL_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kiv/path.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"
#include "patcher/collectives/xpcoll_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace kivtest {

inline t_fourcc fourcc(const char *t)
{
    t_fourcc v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(t[i]);
    return v;
}

// One file to put in a collective.
struct StoredFile {
    std::string name;
    std::string data;
    const char *type = "TEXT";
    long flags = 0;
    uint32_t date = 0;
};

class CollectiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        folder = folder_of(tree.root());
        ASSERT_NE(folder, 0);
    }
    void TearDown() override { xpcoll_test_reset(); }

    // The path id of a folder of the tree (made when missing).
    short folder_of(const std::string &pathname)
    {
        char name[KIV_PATH_CHARS];
        short id = 0;
        return path_frompathname(pathname.c_str(), &id, name) == 0 && !name[0] ? id : 0;
    }
    short make_folder(const std::string &relative) { return folder_of(tree.make(relative)); }

    // Writes the collective into the folder; true when it was written.
    static bool write_collective(short where, const char *name, const std::vector<StoredFile> &files)
    {
        t_xpcoll *x = nullptr;
        if (xpcoll_beginwrite(name, where, &x) != 0)
            return false;
        bool ok = true;
        for (const StoredFile &f : files) {
            t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(f.data.size()));
            if (!f.data.empty())
                std::memcpy(*h, f.data.data(), f.data.size());
            ok = xpcoll_addhandle(x, h, f.name.c_str(), fourcc(f.type), 0, 0, f.flags, f.date) == 0 && ok;
            sysmem_freehandle(h);
        }
        ok = xpcoll_endwrite(x) == 0 && ok;
        object_free(x);
        return ok;
    }

    // Opens a collective of the files written into the tree's root.
    t_xpcoll *open_collective(const char *name, const std::vector<StoredFile> &files, long load = 0)
    {
        if (!write_collective(folder, name, files))
            return nullptr;
        return xpcoll_open(name, folder, fourcc("kv@c"), load, 0, nullptr);
    }

    std::string file_bytes(const std::string &relative) const
    {
        std::ifstream in(tree.path(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The whole contents of an open handle, closing it.
    static std::string read_all(t_filehandle fh)
    {
        std::string out;
        char buf[4096];
        for (;;) {
            t_ptr_size n = sizeof buf;
            t_kiv_err err = sysfile_read(fh, &n, buf);
            out.append(buf, n);
            if (err || n == 0)
                break;
        }
        sysfile_close(fh);
        return out;
    }

    // A line in the system log (its trailing line break left aside).
    bool logged(const std::string &text) const
    {
        std::string want = text;
        while (!want.empty() && want.back() == '\n')
            want.pop_back();
        for (std::string line : syslog.lines()) {
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (line == want)
                return true;
        }
        return false;
    }

    TempTree tree{"xpcoll"};
    short folder = 0;
    ConsoleSink console;
    SyslogCapture syslog;
};

// ---- Crafted container bytes

inline std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// A chunk; a stated length other than the true one when given.
inline std::string chunk(const char *tag, const std::string &contents, int64_t length = -1)
{
    uint32_t n = length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(contents.size() + 8);
    return std::string(tag, 4) + be32(n) + contents;
}

inline std::string number(const char *tag, uint32_t v) { return chunk(tag, be32(v)); }

inline std::string text(const char *tag, const std::string &t)
{
    std::string s = t + '\0';
    while (s.size() % 4)
        s += '\0';
    return chunk(tag, s);
}

// A whole collective: header, data, then the directory (or the given
// directory bytes at the stated offset).
inline std::string collective(const std::string &data, const std::string &directory)
{
    uint64_t at = 16 + data.size();
    return std::string("kv@c", 4) + be32(16) + be32(static_cast<uint32_t>(at >> 32)) +
           be32(static_cast<uint32_t>(at)) + data + directory;
}

inline std::string dire(const std::string &name, uint32_t offset, uint32_t size, const char *type = "TEXT")
{
    return chunk("dire", number("type", fourcc(type)) + text("fnam", name) + number("sz32", size) +
                             number("of32", offset) + number("flag", 0));
}

}  // namespace kivtest

#endif
