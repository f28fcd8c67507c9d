// Replacing a settings file with the flush behind the caller: the newest
// commit is the one left in place, a file that only looks unchanged while
// an older commit waits is still written, and a rename that fails later is
// reported with the file's name and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/files/sysfilewrite_internal.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes text over target through a replacement; the commit's result.
t_kiv_err replace(const std::string &target, const std::string &text, bool later, bool keepsame)
{
    t_replacefile r;
    t_kiv_err err = sysfile_replace_begin(target.c_str(), 0, &r);
    if (err != 0)
        return err;
    r.flushlater = later;
    r.keepsame = keepsame;
    t_ptr_size count = text.size();
    err = sysfile_write(r.fh, &count, text.data());
    t_kiv_err ended = sysfile_replace_end(&r, err == 0);
    return err != 0 ? err : ended;
}

size_t files_in(const std::string &folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

class SysfileReplaceLater : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        folder = tree.make("settings");
        target = folder + "/prefs.txt";
    }
    void TearDown() override { sysfile_replace_wait(); }

    kivtest::TempTree tree{"kivreplace"};
    std::string folder;
    std::string target;
};

TEST_F(SysfileReplaceLater, TheNewestCommitIsLeftInPlace)
{
    ASSERT_EQ(replace(target, "first", false, false), 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(replace(target, "save " + std::to_string(i), true, true), 0);
    sysfile_replace_wait();
    EXPECT_EQ(contents(target), "save 19");
    EXPECT_EQ(files_in(folder), 1u) << "commits overtaken by newer ones leave no temporary file";
}

// The file on the disk still holds A while B waits for its rename: a third
// save of A must not be skipped as unchanged, or B would end up in place.
TEST_F(SysfileReplaceLater, AFileThatOnlyLooksUnchangedIsStillWritten)
{
    ASSERT_EQ(replace(target, "AAAA", false, false), 0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(replace(target, "BBBB", true, true), 0);
        ASSERT_EQ(replace(target, "AAAA", true, true), 0);
        sysfile_replace_wait();
        ASSERT_EQ(contents(target), "AAAA") << "round " << round;
    }
}

TEST_F(SysfileReplaceLater, ARenameThatFailsBehindTheCallerIsReported)
{
    ASSERT_EQ(replace(target, "old", false, false), 0);
    t_replacefile r;
    ASSERT_EQ(sysfile_replace_begin(target.c_str(), 0, &r), 0);
    r.flushlater = true;
    t_ptr_size count = 3;
    ASSERT_EQ(sysfile_write(r.fh, &count, "new"), 0);
    // The target turns into a folder with something in it: no file can be
    // renamed over that.
    std::filesystem::remove(target);
    std::filesystem::create_directory(target);
    std::ofstream(target + "/inside") << "x";
    kivtest::ConsoleSink sink;
    EXPECT_EQ(sysfile_replace_end(&r, true), 0) << "the failure comes later";
    sysfile_replace_wait();
    ASSERT_EQ(sink.texts(1).size(), 1u);
    EXPECT_EQ(sink.texts(1)[0].rfind("error ", 0), 0u);
    EXPECT_NE(sink.texts(1)[0].find(" writing prefs.txt"), std::string::npos);
    EXPECT_EQ(files_in(folder), 1u) << "the temporary file is removed";
}

// Whether a replacement can be left out before it begins: only when the
// file (a link followed) holds exactly the bytes that would be written.
TEST_F(SysfileReplaceLater, AFileAlreadyHoldingTheBytesIsKnownBeforeAnyTemporaryFile)
{
    ASSERT_EQ(replace(target, "a = 1\nb = 2\n", false, false), 0);
    std::filesystem::create_symlink(target, folder + "/link.txt");
    std::ofstream(folder + "/empty.txt").flush();
    std::filesystem::create_symlink(folder + "/empty.txt", folder + "/emptylink.txt");
    struct Case {
        const char *what;
        std::string name;
        std::string bytes;
        bool holds;
    };
    const Case cases[] = {
        {"the same bytes", target, "a = 1\nb = 2\n", true},
        {"through a link", folder + "/link.txt", "a = 1\nb = 2\n", true},
        {"one byte differs", target, "a = 1\nb = 3\n", false},
        {"longer", target, "a = 1\nb = 2\n\n", false},
        {"shorter", target, "a = 1\n", false},
        {"no such file", folder + "/none.txt", "", false},
        {"a folder", folder, "", false},
        {"an empty file, no bytes", folder + "/empty.txt", "", true},
        {"an empty file through a link", folder + "/emptylink.txt", "", true},
        {"an empty file, some bytes", folder + "/empty.txt", "x", false},
        {"no bytes, a file with some", target, "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sysfile_replace_holds(c.name.c_str(), 0, c.bytes.data(), c.bytes.size()), c.holds) << c.what;
    EXPECT_FALSE(sysfile_replace_holds(nullptr, 0, "x", 1));

    // Text as it would be written: line breaks converted to the native form
    // are only known unchanged when there is nothing to convert.
    auto holdstext = [&](const std::string &text, bool terminated) {
        t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(text.size() + (terminated ? 1 : 0)));
        std::memcpy(*h, text.c_str(), text.size() + (terminated ? 1 : 0));
        bool holds = sysfile_replace_holdstext(target.c_str(), 0, h, TEXT_LB_NATIVE);
        sysmem_freehandle(h);
        return holds;
    };
    EXPECT_TRUE(holdstext("a = 1\nb = 2\n", false));
    EXPECT_TRUE(holdstext("a = 1\nb = 2\n", true)) << "the terminator is not written";
    EXPECT_FALSE(holdstext("a = 1\r\nb = 2\n", false)) << "converted bytes are not compared";
    EXPECT_EQ(files_in(folder), 4u) << "no temporary file was made";
}

// While a commit waits for its rename, the file on the disk is not what
// the target will hold: nothing is known unchanged.
TEST_F(SysfileReplaceLater, NothingIsKnownUnchangedWhileACommitWaits)
{
    ASSERT_EQ(replace(target, "AAAA", false, false), 0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(replace(target, "BBBB", true, true), 0);
        // Either B still waits (and the disk's A does not count) or B is
        // in place: never the same.
        EXPECT_FALSE(sysfile_replace_holds(target.c_str(), 0, "AAAA", 4)) << "round " << round;
        ASSERT_EQ(replace(target, "AAAA", true, true), 0);
        sysfile_replace_wait();
        ASSERT_EQ(contents(target), "AAAA") << "round " << round;
    }
}

// A write a document or an object starts never goes through a link: not
// to a target that is one, nor under a folder reached through a link that
// leads out of the folder holding it. A link that stays inside its folder
// is harmless, and settings follow links on purpose.
TEST_F(SysfileReplaceLater, ALinkIsNeverWrittenThrough)
{
    const std::string outside = tree.make("outside");
    std::ofstream(outside + "/victim.txt") << "theirs";
    tree.make("settings/real");
    std::filesystem::create_symlink(outside + "/victim.txt", folder + "/run.txt");
    std::filesystem::create_symlink(outside, folder + "/out");
    std::filesystem::create_symlink("../outside", folder + "/up");
    std::filesystem::create_symlink("real", folder + "/inside");
    std::filesystem::create_symlink(folder + "/none.txt", folder + "/dangling.txt");
    const std::string leadsout = " is a symbolic link leading out of its folder";
    struct Case {
        const char *what;
        std::string name;
        std::string error;  // empty: written
    };
    const Case cases[] = {
        {"a link to a file elsewhere", folder + "/run.txt", "cannot write run.txt: it is a symbolic link"},
        {"a link to nothing yet", folder + "/dangling.txt", "cannot write dangling.txt: it is a symbolic link"},
        {"under a folder link leading elsewhere", folder + "/out/victim.txt",
         "cannot write victim.txt: the folder " + folder + "/out" + leadsout},
        {"under a relative folder link leading up", folder + "/up/victim.txt",
         "cannot write victim.txt: the folder " + folder + "/up" + leadsout},
        {"under a folder link that stays inside", folder + "/inside/mine.txt", ""},
        {"a plain file", folder + "/plain.txt", ""},
    };
    for (const Case &c : cases) {
        kivtest::ConsoleSink sink;
        const t_kiv_err err = replace(c.name, "payload", false, false);
        if (c.error.empty()) {
            EXPECT_EQ(err, 0) << c.what;
            EXPECT_EQ(contents(c.name), "payload") << c.what;
        } else {
            EXPECT_NE(err, 0) << c.what;
            EXPECT_EQ(sink.texts(1), std::vector<std::string>{c.error}) << c.what;
        }
    }
    EXPECT_EQ(contents(outside + "/victim.txt"), "theirs");
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.txt"));
    // A file an object creates directly is refused the same way.
    t_filehandle fh = nullptr;
    EXPECT_NE(path_createsysfile((folder + "/run.txt").c_str(), 0, 0, &fh), 0);
    EXPECT_EQ(fh, nullptr);
    EXPECT_EQ(contents(outside + "/victim.txt"), "theirs");

    // The program's own settings follow a link to the file it names.
    t_replacefile r;
    ASSERT_EQ(sysfile_replace_begin((folder + "/run.txt").c_str(), 0, &r, SYSFILE_REPLACE_FOLLOWLINKS), 0);
    t_ptr_size count = 3;
    ASSERT_EQ(sysfile_write(r.fh, &count, "set"), 0);
    ASSERT_EQ(sysfile_replace_end(&r, true), 0);
    EXPECT_EQ(contents(outside + "/victim.txt"), "set");
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/run.txt"));
}

}  // namespace
