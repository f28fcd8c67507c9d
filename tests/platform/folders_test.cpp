// The Linux folder layer: the user's folders from the environment and the
// XDG settings, the resources folder from the program's location, and
// references (device, inode, canonical pathname) with links as aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/folders.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder for the test, and the environment variables the folder
// layer reads, restored afterwards. HOME points into the fresh folder, so
// nothing touches the real home folder.
class FoldersTest : public testing::Test {
protected:
    void SetUp() override
    {
        tree_.emplace("kivfolders");
        ASSERT_TRUE(tree_->ok());
        root_ = tree_->root();
        home_ = make("home");
        tree_->setenv("HOME", home_);
        tree_->unsetenv("XDG_CONFIG_HOME");
        tree_->unsetenv("XDG_DATA_HOME");
        tree_->unsetenv("TMPDIR");
    }

    void TearDown() override { tree_.reset(); }

    std::string make(const std::string &relative) { return tree_->make(relative); }

    // Writes a file of the tree, named relative to its root.
    void write(const std::string &relative, const std::string &text)
    {
        tree_->write(relative, text);
    }

    std::optional<kivtest::TempTree> tree_;
    std::string root_;
    std::string home_;
};

// ---- The user's folders

TEST_F(FoldersTest, HomeComesFromTheEnvironmentAndIsNeverTheRoot)
{
    std::string home;
    ASSERT_TRUE(folders_home(home));
    EXPECT_EQ(home, home_);
    setenv("HOME", (home_ + "/").c_str(), 1);
    ASSERT_TRUE(folders_home(home));
    EXPECT_EQ(home, home_) << "a trailing slash is dropped";

    setenv("HOME", "/", 1);
    std::string documents;
    EXPECT_FALSE(folders_home(home));
    EXPECT_FALSE(folders_documents(documents)) << "no Documents folder is made at the root";

    // Without a usable HOME the password database answers; whatever it
    // says, it is an absolute folder other than "/".
    setenv("HOME", "relative/home", 1);
    if (folders_home(home)) {
        EXPECT_EQ(home[0], '/');
        EXPECT_NE(home, "/");
    }
}

TEST_F(FoldersTest, DocumentsIsMadeUnderHomeWhenMissingAndDesktopIsNot)
{
    std::string documents;
    std::string desktop;
    ASSERT_TRUE(folders_documents(documents));
    EXPECT_EQ(documents, home_ + "/Documents");
    EXPECT_TRUE(fs::is_directory(documents));
    EXPECT_FALSE(folders_desktop(desktop)) << "a server account has no Desktop";
    EXPECT_FALSE(fs::exists(home_ + "/Desktop"));
    make("home/Desktop");
    ASSERT_TRUE(folders_desktop(desktop));
    EXPECT_EQ(desktop, home_ + "/Desktop");
}

TEST_F(FoldersTest, UserDirectorySettingsAreRead)
{
    make("home/.config");
    make("elsewhere/Desk");
    write("home/.config/user-dirs.dirs",
          "# written by xdg-user-dirs-update\n"
          "XDG_DESKTOP_DIR=\"" + root_ + "/elsewhere/Desk\"\n"
          "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n"
          "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
          "XDG_DOCUMENTS_DIRECTORY=\"$HOME/not-this-key\"\n");
    std::string documents;
    std::string desktop;
    ASSERT_TRUE(folders_documents(documents));
    EXPECT_EQ(documents, home_ + "/My \"Docs\"");
    ASSERT_TRUE(folders_desktop(desktop));
    EXPECT_EQ(desktop, root_ + "/elsewhere/Desk");

    // XDG_CONFIG_HOME moves the settings file.
    make("config");
    write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ASSERT_TRUE(folders_documents(documents));
    EXPECT_EQ(documents, home_ + "/Papers");
    EXPECT_FALSE(folders_desktop(desktop)) << "no setting there: ~/Desktop, which is missing";
}

TEST_F(FoldersTest, ApplicationSupportAndTemporaryFolders)
{
    std::string folder;
    ASSERT_TRUE(folders_appsupport(folder, false));
    EXPECT_EQ(folder, home_ + "/.local/share");
    EXPECT_FALSE(fs::exists(folder)) << "not made unless asked";
    ASSERT_TRUE(folders_appsupport(folder, true));
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ASSERT_TRUE(folders_appsupport(folder, false));
    EXPECT_EQ(folder, root_ + "/data");
    setenv("XDG_DATA_HOME", "not/absolute", 1);
    ASSERT_TRUE(folders_appsupport(folder, false));
    EXPECT_EQ(folder, home_ + "/.local/share");

    ASSERT_TRUE(folders_temp(folder));
    EXPECT_EQ(folder, "/tmp");
    setenv("TMPDIR", (root_ + "/t/").c_str(), 1);
    ASSERT_TRUE(folders_temp(folder));
    EXPECT_EQ(folder, root_ + "/t");
    setenv("TMPDIR", "", 1);
    ASSERT_TRUE(folders_temp(folder));
    EXPECT_EQ(folder, "/tmp");
}

TEST_F(FoldersTest, ResourcesAreFoundFromTheProgramsLocation)
{
    struct Layout {
        const char *program;    // relative to the root
        const char *resources;  // the folder made for it; null: none
    };
    const Layout layouts[] = {
        {"build/bin/kiv", "resources"},            // build tree: source resources
        {"build/bin/kiv", "build/resources"},      // build tree: copied resources
        {"usr/bin/kiv", "usr/share/kiv"},          // installed tree
        {"opt/kiv/kiv", "opt/kiv/resources"},      // resources beside the program
        {"lonely/bin/kiv", nullptr},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.program);
        std::string tree = make(std::string("case") + std::to_string(&layout - layouts));
        fs::create_directories(fs::path(tree + "/" + layout.program).parent_path());
        std::string found;
        if (!layout.resources) {
            EXPECT_FALSE(folders_resources_for(tree + "/" + layout.program, found));
            continue;
        }
        fs::create_directories(tree + "/" + layout.resources);
        ASSERT_TRUE(folders_resources_for(tree + "/" + layout.program, found));
        EXPECT_EQ(found, tree + "/" + layout.resources);
    }
    std::string program;
    ASSERT_TRUE(folders_executable(program));
    EXPECT_EQ(program, fs::canonical("/proc/self/exe").string());
    // The running program's own folder is found from its resolved pathname
    // without resolving each candidate again; the answer is the same.
    std::string own;
    std::string resolved;
    EXPECT_EQ(folders_resources(own), folders_resources_for(program, resolved));
    EXPECT_EQ(own, resolved);
}

// ---- References

TEST_F(FoldersTest, ReferencesNameEntriesByDeviceAndInode)
{
    std::string real = make("real/inner");
    ASSERT_EQ(symlink((root_ + "/real").c_str(), (root_ + "/alias").c_str()), 0);
    folders_ref direct{};
    folders_ref through{};
    folders_catinfo info{};
    ASSERT_EQ(folders_ref_frompath(real.c_str(), true, &direct, &info), 0);
    EXPECT_TRUE(info.folder);
    ASSERT_EQ(folders_ref_frompath((root_ + "/alias/inner/").c_str(), false, &through, nullptr), 0);
    EXPECT_TRUE(folders_ref_same(direct, through));
    EXPECT_STREQ(through.path, real.c_str()) << "the folders on the way are resolved";
    EXPECT_EQ(direct.path, through.path) << "interned: one text per pathname";

    // The link itself, or its target.
    folders_ref link{};
    folders_ref target{};
    ASSERT_EQ(folders_ref_frompath((root_ + "/alias").c_str(), false, &link, &info), 0);
    EXPECT_TRUE(info.link);
    EXPECT_TRUE(S_ISLNK(link.mode));
    EXPECT_EQ(std::string(link.path), root_ + "/alias");
    ASSERT_EQ(folders_ref_frompath((root_ + "/alias").c_str(), true, &target, &info), 0);
    EXPECT_TRUE(info.folder);
    EXPECT_EQ(std::string(target.path), root_ + "/real");
    EXPECT_FALSE(folders_ref_same(link, target));

    EXPECT_EQ(folders_ref_frompath("relative/path", true, &link, nullptr), -1);
    EXPECT_EQ(folders_ref_frompath((root_ + "/missing").c_str(), false, &link, nullptr), -1);

    // A peek follows the links to the same entry, without a pathname.
    folders_ref peeked{};
    ASSERT_EQ(folders_ref_peek((root_ + "/alias/inner").c_str(), &peeked), 0);
    EXPECT_EQ(peeked.device, direct.device);
    EXPECT_EQ(peeked.inode, direct.inode);
    EXPECT_EQ(peeked.mode, static_cast<uint32_t>(S_IFDIR));
    EXPECT_EQ(peeked.path, nullptr);
    EXPECT_EQ(folders_ref_peek((root_ + "/missing").c_str(), &peeked), -1);
}

// A reference made from the text comes out as resolving the whole name
// gives: every link followed, or all but the last; found or missing.
void expect_resolvesaswhole(const std::string &text, bool resolve)
{
    SCOPED_TRACE(text + (resolve ? " resolved" : " kept"));
    std::error_code ec;
    fs::path trimmed = text.size() > 1 && text.back() == '/' ? text.substr(0, text.size() - 1) : text;
    fs::path expected = resolve || trimmed.filename() == "." || trimmed.filename() == ".."
                            ? fs::canonical(trimmed, ec)
                            : fs::canonical(trimmed.parent_path(), ec) / trimmed.filename();
    struct stat st;
    if (!ec && lstat(expected.c_str(), &st) != 0)
        ec = std::error_code(errno, std::generic_category());
    folders_ref ref{};
    errno = 0;
    int rc = folders_ref_frompath(text.c_str(), resolve, &ref, nullptr);
    if (ec) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, ec.value()) << "the error resolving reports";
        return;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::string(ref.path), expected.string());
    EXPECT_EQ(ref.inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(ref.mode, static_cast<uint32_t>(st.st_mode & S_IFMT));
}

// Names inside the program's folder (whose resolved name is kept for the
// run) come out as resolving them whole gives, found or missing.
TEST_F(FoldersTest, NamesInTheProgramsFolderResolveAsAnyOther)
{
    std::string program;
    ASSERT_TRUE(folders_executable(program));
    std::string folder = fs::path(program).parent_path().string();
    std::string leaf = fs::path(program).filename().string();
    const char *const names[] = {"", "/", "/.", "/..", "/no-such", "/no-such/deeper", "/" /* + leaf */,
                                 "/x/../y"};
    for (bool resolve : {true, false})
        for (size_t i = 0; i < std::size(names); ++i)
            expect_resolvesaswhole(folder + names[i] + (i == 6 ? leaf : ""), resolve);
}

// Anywhere else too: a name with no link on the way is taken as it stands,
// and one with a link anywhere, a dot, a doubled or trailing slash, or a
// file on the way comes out as resolving it whole gives.
TEST_F(FoldersTest, NamesAnywhereResolveAsAWhole)
{
    make("t/a/b");
    make("t/real/inner");
    tree_->write("t/a/file", "x");
    ASSERT_EQ(symlink((root_ + "/t/real").c_str(), (root_ + "/t/a/link").c_str()), 0);
    ASSERT_EQ(symlink("../real/inner", (root_ + "/t/a/relative").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/t/gone").c_str(), (root_ + "/t/a/dangling").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/t/a/file").c_str(), (root_ + "/t/a/tofile").c_str()), 0);
    const char *const names[] = {
        "/t/a/b",        "/t/a/b/",          "/t/a//b",        "/t/./a/b",    "/t/a/b/..",
        "/t/a/file",     "/t/a/file/b",      "/t/a/missing",   "/t/a/missing/b",
        "/t/a/link",     "/t/a/link/inner",  "/t/a/relative",  "/t/a/relative/..",
        "/t/a/dangling", "/t/a/dangling/x",  "/t/a/tofile",
    };
    for (bool resolve : {true, false})
        for (const char *name : names)
            expect_resolvesaswhole(root_ + name, resolve);
}

TEST_F(FoldersTest, ParentsChildrenRootsAndStaleReferences)
{
    std::string folder = make("a/b");
    folders_ref b{};
    folders_ref up{};
    folders_ref child{};
    folders_catinfo info{};
    ASSERT_EQ(folders_ref_frompath(folder.c_str(), true, &b, nullptr), 0);
    ASSERT_EQ(folders_ref_parent(b, &up), 0);
    EXPECT_EQ(std::string(up.path), root_ + "/a");
    ASSERT_EQ(folders_ref_child(up, "b", true, &child, &info), 0);
    EXPECT_TRUE(folders_ref_same(child, b));

    folders_ref root{};
    ASSERT_EQ(folders_ref_frompath("/", true, &root, nullptr), 0);
    EXPECT_EQ(folders_ref_parent(root, &up), -1);
    EXPECT_TRUE(folders_ref_isroot(root));
    EXPECT_FALSE(folders_ref_isroot(b));

    // A folder replaced by another of the same name: the old reference is
    // no longer current, the new one is.
    EXPECT_TRUE(folders_ref_current(b));
    fs::rename(folder, root_ + "/a/b.old");
    make("a/b");
    EXPECT_FALSE(folders_ref_current(b));
    ASSERT_EQ(folders_ref_frompath(folder.c_str(), true, &child, nullptr), 0);
    EXPECT_TRUE(folders_ref_current(child));
    EXPECT_FALSE(folders_ref_same(child, b));
}

TEST_F(FoldersTest, LinksResolveOneStepOrTheWholeChain)
{
    make("target");
    ASSERT_EQ(symlink("target", (root_ + "/one").c_str()), 0);  // relative to its folder
    ASSERT_EQ(symlink((root_ + "/one").c_str(), (root_ + "/two").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), (root_ + "/dangling").c_str()), 0);
    folders_ref two{};
    folders_ref out{};
    folders_catinfo info{};
    ASSERT_EQ(folders_ref_frompath((root_ + "/two").c_str(), false, &two, nullptr), 0);
    ASSERT_EQ(folders_ref_resolvelink(two, false, &out, &info), 1);
    EXPECT_EQ(std::string(out.path), root_ + "/one");
    EXPECT_TRUE(info.link);
    ASSERT_EQ(folders_ref_resolvelink(out, false, &out, &info), 1);
    EXPECT_EQ(std::string(out.path), root_ + "/target");
    EXPECT_TRUE(info.folder);
    EXPECT_EQ(folders_ref_resolvelink(out, false, &out, &info), 0) << "not a link";

    ASSERT_EQ(folders_ref_resolvelink(two, true, &out, &info), 1);
    EXPECT_EQ(std::string(out.path), root_ + "/target");

    folders_ref dangling{};
    ASSERT_EQ(folders_ref_frompath((root_ + "/dangling").c_str(), false, &dangling, nullptr), 0);
    EXPECT_EQ(folders_ref_resolvelink(dangling, true, &out, &info), -1);
    EXPECT_EQ(folders_ref_resolvelink(dangling, false, &out, &info), -1);
}

TEST_F(FoldersTest, ListingsHoldEveryEntryButDotAndDotDot)
{
    std::string folder = make("list");
    make("list/sub");
    write("list/.hidden", "");
    write("list/file.txt", "12345");
    ASSERT_EQ(symlink("sub", (folder + "/link").c_str()), 0);
    folders_ref ref{};
    ASSERT_EQ(folders_ref_frompath(folder.c_str(), true, &ref, nullptr), 0);
    std::vector<folders_entry> entries;
    ASSERT_EQ(folders_list(ref, entries), 0);
    std::vector<std::string> names;
    for (const folders_entry &entry : entries) {
        names.push_back(entry.name);
        EXPECT_EQ(std::string(entry.ref.path), folder + "/" + entry.name);
        if (entry.name == "file.txt") {
            EXPECT_EQ(entry.info.size, 5u);
            EXPECT_FALSE(entry.info.folder);
        }
        if (entry.name == "link") {
            EXPECT_TRUE(entry.info.link) << "links are listed as they are";
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "file.txt", "link", "sub"}));

    // Listed for its folders: plain files are left out, links (which may
    // lead to a folder) are kept, a link to a file included.
    ASSERT_EQ(symlink("file.txt", (folder + "/filelink").c_str()), 0);
    std::vector<folders_entry> folders;
    ASSERT_EQ(folders_list(ref, folders, true), 0);
    names.clear();
    for (const folders_entry &entry : folders)
        names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filelink", "link", "sub"}));

    folders_ref missing{};
    std::vector<folders_entry> none;
    EXPECT_EQ(folders_list(missing, none), -1);
}

}  // namespace
