// File and folder operations: information, dates, folder creation and
// deletion, moves, copies and renames, folder copies and merges, replacing
// a file's contents, temporary copies and extended attributes.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "kernel/files/path_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/atomarray.h"
#include "kiv/fileformat.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// The type expected for a plain folder, both in the information of an entry and as one of the
// types allowed in a list.
constexpr t_fourcc kFold = 0x666f6c64;  // 'fold'
constexpr t_fourcc kJson = 0x4a534f4e;  // 'JSON'

// Reads the bytes unconverted, so comparisons are exact. A file that can't be opened gives an
// empty string, the same as an empty file, so a check for existence needs fs::exists instead.
std::string slurp(const std::string &native)
{
    std::ifstream in(native, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names only the direct entries, not those of subfolders. Being a set, it compares without regard
// to directory order, and an equality check also catches leftovers that should not be there.
std::set<std::string> listing(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FolderOpsTest : public testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so each test may count on a usable
    // tree and a non-zero folder_.
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        saved_ = path_seams();
        folder_ = id(tree_.root());
        ASSERT_NE(folder_, 0);
    }

    // The seams are state shared by the whole process, so whatever a test changes in them is put
    // back before the next one starts.
    void TearDown() override { path_seams() = saved_; }

    // Writes the file, making the folders above it.
    std::string put(const std::string &relative, const std::string &text)
    {
        // Lets a test write "full/inner/y" in one call. Folders that exist already are left alone,
        // so files can also be added to a folder made earlier.
        fs::create_directories(fs::path(tree_.path(relative)).parent_path());
        return tree_.write(relative, text);
    }

    // Gives the path id of a folder. A pathname that resolves with a name left over leads to
    // something inside a folder rather than to a folder, so it counts as a failure. Failure is 0;
    // the ids of real folders are negative here, so the two can't be confused.
    static short id(const std::string &native)
    {
        short found = 0;
        char name[KIV_PATH_CHARS];
        return path_frompathname(native.c_str(), &found, name) == 0 && !name[0] ? found : 0;
    }

    kivtest::TempTree tree_{"kivfolderops"};
    PathSeams saved_;
    // Path id of the tree's root, which the tests pass wherever a call wants the folder that holds
    // a name.
    short folder_ = 0;
};

// The expected type of a.txt is asked of the registry first instead of being written out, so the
// check holds whatever the registry maps .txt to. What is tested is that both ways agree.
TEST_F(FolderOpsTest, FileInformationOfFilesFoldersAndLinks)
{
    put("a.txt", "text");
    tree_.make("sub");
    ASSERT_TRUE(tree_.link("a.txt", "alias.txt"));
    t_fourcc registry = 0;
    fileformat_filetype("a.txt", folder_, &registry, nullptr, 0, 1);

    t_fileinfo info;
    ASSERT_EQ(path_fileinfo("a.txt", folder_, &info), 0);
    EXPECT_EQ(info.fi_type, registry);
    EXPECT_EQ(info.fi_creator, 0u);
    EXPECT_EQ(info.fi_flags, 0);
    ASSERT_EQ(path_fileinfo("sub", folder_, &info), 0);
    EXPECT_EQ(info.fi_type, kFold);
    EXPECT_EQ(info.fi_flags, FILEINFO_FOLDER);
    // A link is reported as itself, so a lookup can resolve it.
    ASSERT_EQ(path_fileinfo("alias.txt", folder_, &info), 0);
    EXPECT_EQ(info.fi_flags, FILEINFO_ALIAS);
    // A directory whose name has this extension is reported as a package: it keeps the folder
    // flag, gains the package flag, and has its own type in place of 'fold'.
    tree_.make("plugin.kvo");
    ASSERT_EQ(path_fileinfo("plugin.kvo", folder_, &info), 0);
    EXPECT_EQ(info.fi_type, 0x694c6158u);  // 'iLaX'
    EXPECT_EQ(info.fi_flags, FILEINFO_FOLDER | FILEINFO_PACKAGE);
    EXPECT_EQ(path_fileinfo("missing.txt", folder_, &info), -1);
    // -30000 is used in these tests as an id that leads to no folder, so the call has to fail even
    // though the name exists in folder_.
    EXPECT_EQ(path_fileinfo("a.txt", -30000, &info), -1);
    // Linux keeps no type: setting changes nothing, but needs the entry.
    info.fi_type = kJson;
    EXPECT_EQ(path_setfileinfo("a.txt", folder_, &info), 0);
    EXPECT_EQ(path_setfileinfo("missing.txt", folder_, &info), -1);
}

// Asked with a list of types, the information's type is the registry's
// answer for the name with links followed, whatever the entry is.
TEST_F(FolderOpsTest, TypeFromAListIsTheRegistrysForTheEntryLinksFollowed)
{
    put("a.txt", "text");
    put("b.json", "{ }");
    tree_.make("sub");
    tree_.make("plugin.kvo");
    ASSERT_TRUE(tree_.link("a.txt", "alias.txt"));
    ASSERT_TRUE(tree_.link("sub", "subalias"));
    ASSERT_TRUE(tree_.link("plugin.kvo", "pluginalias.kvo"));
    ASSERT_TRUE(tree_.link("sub", "folderalias.kvo"));
    // The list holds types that match some entries and not others, so the loop meets names whose
    // type is listed as well as names whose type is not.
    const t_fourcc types[] = {kJson, 0x54455854 /* 'TEXT' */, kFold};
    for (const char *name : {"a.txt", "b.json", "sub", "plugin.kvo", "alias.txt", "subalias", "pluginalias.kvo",
                             "folderalias.kvo"}) {
        // Eight names with sniffing off and on make 16 comparisons. Both calls get the same list
        // and the same sniff value, since either may change the answer.
        for (short sniff : {0, 1}) {
            t_fourcc registry = 0;
            fileformat_filetype(name, folder_, &registry, types, 3, sniff);
            t_fileinfo info;
            ASSERT_EQ(path_extendedfileinfo(name, folder_, &info, types, 3, sniff), 0) << name;
            EXPECT_EQ(info.fi_type, registry) << name << " sniff " << sniff;
        }
    }
}

// A collective service with one volume (12) holding "entry.txt".
class FakeCollectives final : public interface_xpcoll {
public:
    // Checks the volume as well as the name, and leaves the outputs untouched when it fails, so a
    // caller can't rely on them after -1.
    short xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype, const unsigned *,
                            short, char *) override
    {
        if (path != 12 || std::string(name) != "entry.txt")
            return -1;
        *outpath = 12;
        *outtype = kJson;
        return 0;
    }
    // The result is only a non-null token saying that the volume exists. It is not a real object:
    // the methods here that receive it ignore it, and nothing may use it as one.
    t_object *xpcoll_fromvolid(short path) override
    {
        return path == 12 ? reinterpret_cast<t_object *>(this) : nullptr;
    }
    short xpcoll_getpath(t_object *) override { return 0; }
    short xpcoll_gettemppath_forinstance(t_object *) override { return 0; }
    // Looks at the name alone and ignores the volume, so a test that expects different answers for
    // different volumes is testing the caller's check, not this one.
    short xpcoll_gettype(const char *name, short, const unsigned *, short, unsigned *outtype) override
    {
        if (std::string(name) != "entry.txt")
            return -1;
        *outtype = kJson;
        return 0;
    }
    // Serves the contents from memory: five bytes without a terminating zero, so a reader must go
    // by the count. SYSFILE_OWNHANDLE passes the handle to the file, which is why it is not freed
    // here. On an unknown name fh is not written.
    short xpcoll_openfile(const char *name, short, _filestruct **fh, short) override
    {
        if (std::string(name) != "entry.txt")
            return -1;
        t_handle h = sysmem_newhandle(5);
        std::memcpy(*h, "inner", 5);
        return static_cast<short>(sysfile_openhandle(h, SYSFILE_OWNHANDLE, fh));
    }
    short xpcoll_sourcetype(char *, short) override { return 1; }
    void xpcoll_voltoname(short, char *) override {}
    short xpcoll_extload(char *, t_symbol *, short) override { return -1; }
};

TEST_F(FolderOpsTest, CollectiveVolumesAskTheCollectiveService)
{
    // Nothing is mounted: an unregistered service is never asked.
    t_fileinfo info{};
    // Asked before the fake is registered. The same call succeeds further down, which shows that
    // the answer comes from the service and not from the file system.
    EXPECT_NE(path_extendedfileinfo("entry.txt", 12, &info, nullptr, 0, 0), 0);
    t_filehandle fh = nullptr;
    EXPECT_EQ(path_opensysfile("entry.txt", 12, &fh, READ_PERM), -1);
    EXPECT_EQ(path_fileisresource("entry.txt", 12), 0);

    FakeCollectives service;
    set_xpcoll_interface(&service);
    // Filled with a value that is neither right nor zero, so the zeros checked below prove that
    // the call wrote both fields.
    info.fi_creator = 7;
    info.fi_flags = 7;
    EXPECT_EQ(path_extendedfileinfo("entry.txt", 12, &info, nullptr, 0, 0), 0);
    EXPECT_EQ(info.fi_type, kJson);
    EXPECT_EQ(info.fi_creator, 0u);
    EXPECT_EQ(info.fi_flags, 0);
    t_fourcc type = 0;
    EXPECT_EQ(getfiletype("entry.txt", 12, &type), 0);
    EXPECT_EQ(type, kJson);
    EXPECT_EQ(path_fileisresource("entry.txt", 12), 1);
    // The fake would know this name in any volume, so the 0 shows that an ordinary folder is told
    // apart before the name matters.
    EXPECT_EQ(path_fileisresource("entry.txt", folder_), 0);
    ASSERT_EQ(path_opensysfile("entry.txt", 12, &fh, READ_PERM), 0);
    char buffer[8] = {0};
    // Goes in as the room in the buffer, 8, and comes back as the bytes read, 5. The string is
    // built from that count because the data carries no terminator of its own.
    t_ptr_size count = sizeof buffer;
    sysfile_read(fh, &count, buffer);
    EXPECT_EQ(std::string(buffer, count), "inner");
    sysfile_close(fh);
    EXPECT_EQ(path_opensysfile("other.txt", 12, &fh, READ_PERM), -1);
    // fh still held the file closed above, and the fake leaves it alone on failure, so the null
    // must come from path_opensysfile itself. Callers can therefore test the handle after a failed
    // open.
    EXPECT_EQ(fh, nullptr);
    // The service is a local object, so the global pointer to it is withdrawn before it is
    // destroyed.
    set_xpcoll_interface(nullptr);
}

TEST_F(FolderOpsTest, DatesAndSizes)
{
    put("d.txt", "12345");
    const uint64_t date = 3786825600ULL;  // 2024-01-01, in seconds since 1904
    // The date is set in whole seconds and must come back unchanged from both getters below, which
    // checks the conversion in the two directions at once.
    ASSERT_EQ(path_setfilemoddate("d.txt", folder_, date), 0);
    uint64_t created = 0, modified = 0, accessed = 0, size = 0;
    ASSERT_EQ(path_getfiledatesandsize("d.txt", folder_, &created, &modified, &accessed, &size), 0);
    EXPECT_EQ(modified, date);
    EXPECT_EQ(size, 5u);
    // The creation time can't be set here, so all that can be asked is that some time is given.
    EXPECT_GT(created, 0u);
    uint64_t value = 0;
    EXPECT_EQ(path_getfilemoddate("d.txt", folder_, &value), 0);
    EXPECT_EQ(value, date);
    EXPECT_EQ(path_getfilesize("d.txt", folder_, &value), 0);
    EXPECT_EQ(value, 5u);
    // Starts at a non-zero value so that the 0 expected after the failure shows the output being
    // cleared, not merely left alone.
    value = 9;
    EXPECT_EQ(path_getfilesize("missing", folder_, &value), -1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(path_getmoddate(folder_, &value), 0);
    EXPECT_GT(value, 0u);
    EXPECT_EQ(path_setfilemoddate("missing", folder_, date), -1);
}

// The two calls differ when the folder exists: path_createfolder returns it with its contents,
// while path_createnewfolder empties it. Both refuse when a plain file has the name, and leave
// that file as it was.
TEST_F(FolderOpsTest, CreatingFolders)
{
    put("lib/keep.txt", "");
    short kept = 0;
    ASSERT_EQ(path_createfolder(folder_, "lib", &kept), 0);
    EXPECT_EQ(kept, id(tree_.path("lib")));
    EXPECT_TRUE(fs::exists(tree_.path("lib/keep.txt")));
    short fresh = 0;
    ASSERT_EQ(path_createnewfolder(folder_, "lib", &fresh), 0);
    EXPECT_TRUE(fs::is_directory(tree_.path("lib")));
    EXPECT_TRUE(fs::is_empty(tree_.path("lib")));
    short made = 0;
    ASSERT_EQ(path_createfolder(folder_, "new", &made), 0);
    EXPECT_EQ(made, id(tree_.path("new")));

    put("plain", "x");
    EXPECT_EQ(path_createfolder(folder_, "plain", &made), -1);
    EXPECT_EQ(path_createnewfolder(folder_, "plain", &made), -1);
    EXPECT_EQ(slurp(tree_.path("plain")), "x");
    t_pathobject parent;
    ASSERT_EQ(pathobject_fromstring(&parent, tree_.root().c_str()), 0);
    t_pathobject out;
    // The pathobject call gives a negative errno, where the calls on path ids above give a bare
    // -1, so the reason for the refusal can be checked.
    EXPECT_EQ(pathobject_createfolder(&parent, "plain", &out, 0), -EEXIST);

    // A link to a folder is the folder it leads to; a link to a file or to
    // nothing is no folder, and nothing is made in its place.
    fs::create_directory_symlink(tree_.path("new"), tree_.path("tonew"));
    fs::create_symlink(tree_.path("plain"), tree_.path("toplain"));
    fs::create_symlink(tree_.path("missing"), tree_.path("dangling"));
    short linked = 0;
    ASSERT_EQ(path_createfolder(folder_, "tonew", &linked), 0);
    // made still holds the id of "new", so this also relies on the two refused calls above not
    // having changed their output.
    EXPECT_EQ(linked, made) << "the folder the link leads to";
    EXPECT_TRUE(fs::is_symlink(tree_.path("tonew")));
    EXPECT_EQ(pathobject_createfolder(&parent, "toplain", &out, 0), -EEXIST);
    EXPECT_EQ(path_createfolder(folder_, "dangling", &linked), -1);
    EXPECT_TRUE(fs::is_symlink(tree_.path("dangling")));
    // Making a folder through the dangling link would have created its target, so the target's
    // absence is checked as well as the link's survival.
    EXPECT_FALSE(fs::exists(tree_.path("missing")));
}

TEST_F(FolderOpsTest, DeletingFilesAndFolders)
{
    put("target.txt", "keep me");
    ASSERT_TRUE(tree_.link("target.txt", "link.txt"));
    // Deleting a link removes the link alone; the file it leads to must keep its contents.
    EXPECT_EQ(path_deletefile("link.txt", folder_), 0);
    EXPECT_FALSE(fs::is_symlink(tree_.path("link.txt")));
    EXPECT_EQ(slurp(tree_.path("target.txt")), "keep me");
    tree_.make("empty");
    put("full/x", "");
    EXPECT_EQ(path_deletefile("empty", folder_), 0);
    // path_deletefile takes an empty folder but refuses one with entries. Removing a whole tree
    // needs path_deletefolder.
    EXPECT_EQ(path_deletefile("full", folder_), -1);
    EXPECT_EQ(path_deletefile("missing", folder_), -1);

    // A whole folder goes, and with it its place in the search list.
    put("full/inner/y", "");
    t_pathlink **list = pathlist_get(PathList::search);
    ASSERT_NE(list, nullptr);
    // Both ids are taken while the folders exist, because a pathname can't be resolved to an id
    // once its folder is gone.
    short full = id(tree_.path("full"));
    short inner = id(tree_.path("full/inner"));
    path_build(list, full, 1);
    // Walks the list from its start: at begins at 0, each call moves it to the next path, and a
    // non-zero return marks the end.
    auto inlist = [&](short path) {
        short at = 0;
        while (path_getnext(*list, &at) == 0)
            if (at == path)
                return true;
        return false;
    };
    // Only "full" was passed to path_build, so this shows that its subfolder was added too.
    // Without it, the checks for absence after the deletion would prove nothing.
    ASSERT_TRUE(inlist(inner));
    EXPECT_EQ(path_deletefolder(folder_, "full"), 0);
    EXPECT_FALSE(fs::exists(tree_.path("full")));
    EXPECT_FALSE(inlist(inner));
    EXPECT_FALSE(inlist(full));
    // A second deletion finds nothing and gives 1, not the -1 that path_deletefile gives for a
    // missing name.
    EXPECT_EQ(path_deletefolder(folder_, "full"), 1);
    // An empty name would be the folder itself: refused.
    EXPECT_EQ(path_deletefolder(folder_, ""), 1);
    EXPECT_TRUE(fs::exists(tree_.root()));
}

TEST_F(FolderOpsTest, MovingAndCopyingFiles)
{
    tree_.make("to");
    short to = id(tree_.path("to"));
    put("m.txt", "new");
    // Longer than the file that replaces it, so any remainder of the old contents would show in
    // the comparison.
    put("to/m.txt", "old and longer");
    EXPECT_EQ(path_movefile(folder_, "m.txt", to, "m.txt"), 0);
    EXPECT_EQ(slurp(tree_.path("to/m.txt")), "new");
    EXPECT_FALSE(fs::exists(tree_.path("m.txt")));
    // A link moves as a link.
    ASSERT_TRUE(tree_.link("to/m.txt", "l.txt"));
    EXPECT_EQ(path_movefile(folder_, "l.txt", to, "l.txt"), 0);
    EXPECT_TRUE(fs::is_symlink(tree_.path("to/l.txt")));
    EXPECT_EQ(path_movefile(folder_, "gone", to, "x"), -1);
    EXPECT_EQ(path_movefile(folder_, "m.txt", 12, "x"), -1);

    std::string source = put("c.sh", "#!/bin/sh\n");
    // An unusual mode, set explicitly so that the result doesn't depend on the umask. The copy
    // must carry it over, not take the mode of the file it replaces.
    ASSERT_EQ(chmod(source.c_str(), 0750), 0);
    put("to/c.sh", "something else entirely");
    struct stat before;
    // The inode of the old destination has to be noted before the copy, since afterwards the name
    // leads to another file.
    ASSERT_EQ(stat(tree_.path("to/c.sh").c_str(), &before), 0);
    EXPECT_EQ(path_copyfile(folder_, "c.sh", to, "c.sh"), 0);
    struct stat after;
    ASSERT_EQ(stat(tree_.path("to/c.sh").c_str(), &after), 0);
    EXPECT_EQ(slurp(tree_.path("to/c.sh")), "#!/bin/sh\n");
    EXPECT_EQ(after.st_mode & 0777, 0750u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old
    EXPECT_EQ(slurp(source), "#!/bin/sh\n");
    ASSERT_TRUE(tree_.link("c.sh", "cl"));
    EXPECT_EQ(path_copyfile(folder_, "cl", to, "cl"), 0);
    EXPECT_TRUE(fs::is_symlink(tree_.path("to/cl")));
    // Comparing the full listing also shows that no temporary file from the copies stays behind in
    // the destination.
    EXPECT_EQ(listing(tree_.path("to")), (std::set<std::string>{"m.txt", "l.txt", "c.sh", "cl"}));
}

// Unlike path_movefile, a rename fails when the new name is taken, and both files keep their
// contents. The new name must also be a plain name: "sub/three" is refused because a rename stays
// within its folder.
TEST_F(FolderOpsTest, RenamingNeverReplaces)
{
    put("one", "1");
    put("two", "2");
    EXPECT_EQ(path_renamefile("one", folder_, "two"), -1);
    EXPECT_EQ(slurp(tree_.path("one")), "1");
    EXPECT_EQ(slurp(tree_.path("two")), "2");
    EXPECT_EQ(path_renamefile("one", folder_, "sub/three"), -1);
    EXPECT_EQ(path_renamefile("one", folder_, "three"), 0);
    EXPECT_EQ(slurp(tree_.path("three")), "1");
    EXPECT_FALSE(fs::exists(tree_.path("one")));
    EXPECT_EQ(path_renamefile("one", folder_, "four"), -1);
}

TEST_F(FolderOpsTest, CopyingAndMergingFolders)
{
    put("src/a.txt", "a");
    put("src/b.txt", "b");
    put("src/deep/c.txt", "c");
    ASSERT_TRUE(tree_.link("a.txt", "src/link"));
    short src = id(tree_.path("src"));
    put("dst/old.txt", "old");

    short made = 0;
    // With 0 for the recursion argument the subfolder "deep" is left out. old.txt is gone too: a
    // copy replaces the destination folder, where the merge below adds to it.
    ASSERT_EQ(path_copyfolder(src, folder_, "dst", 0, &made), 0);
    EXPECT_EQ(made, id(tree_.path("dst")));
    EXPECT_EQ(listing(tree_.path("dst")), (std::set<std::string>{"a.txt", "b.txt", "link"}));

    // Put back because the copy removed it. It must survive the merge, which is the difference
    // between the two calls.
    put("dst/old.txt", "old");
    ASSERT_EQ(path_mergefolder(src, folder_, "dst", 1, &made), 0);
    EXPECT_EQ(listing(tree_.path("dst")), (std::set<std::string>{"a.txt", "b.txt", "link", "deep", "old.txt"}));
    EXPECT_EQ(slurp(tree_.path("dst/deep/c.txt")), "c");

    ASSERT_EQ(path_copyfolder(src, folder_, "whole", 1, &made), 0);
    EXPECT_EQ(made, id(tree_.path("whole")));
    EXPECT_EQ(slurp(tree_.path("whole/deep/c.txt")), "c");
    EXPECT_TRUE(fs::is_symlink(tree_.path("whole/link")));

    // A copy into itself would never end.
    EXPECT_NE(path_mergefolder(src, src, "again", 1, &made), 0);
    EXPECT_NE(path_copyfolder(src, src, "again", 1, &made), 0);
    // The calls may fail before or after making "again", so only the nesting is checked: the copy
    // must not have started to copy its own output.
    EXPECT_FALSE(fs::exists(tree_.path("src/again/again")));
}

TEST_F(FolderOpsTest, FolderCopyGoesOnPastEntriesItCannotCopy)
{
    put("src/a.txt", "a");
    put("src/z.txt", "z");
    // A named pipe stands for an entry with no contents to copy. Its name sorts between the two
    // files, but directory order is not fixed, so both files are expected whatever the order.
    ASSERT_EQ(mkfifo(tree_.path("src/pipe").c_str(), 0600), 0);
    short src = id(tree_.path("src"));
    kivtest::ConsoleSink sink;
    short made = 0;
    // The result reports the failure while the output still names the folder made, so a caller can
    // use a partial copy. The console line says which entry was left out.
    EXPECT_EQ(path_mergefolder(src, folder_, "dst", 0, &made), -1);
    EXPECT_EQ(made, id(tree_.path("dst")));
    EXPECT_EQ(listing(tree_.path("dst")), (std::set<std::string>{"a.txt", "z.txt"}));
    EXPECT_TRUE(sink.contains("path_mergefolder: can't copy pipe"));
}

TEST_F(FolderOpsTest, TreeCopySkipsNamedEntries)
{
    put("src/keep.txt", "k");
    put("src/.git/config", "c");
    put("src/sub/skipme.txt", "s");
    put("dst/stale", "");
    short src = id(tree_.path("src"));
    // The listing below shows two kinds of match: ".git" skips a folder together with its
    // contents, and "skipme" skips skipme.txt although the extension isn't given. The names apply
    // at every depth reached here, not just at the top.
    t_atom names[] = {kivtest::asym(".git"), kivtest::asym("skipme")};
    t_atomarray *skip = atomarray_new(2, names);
    short made = 0;
    ASSERT_EQ(cocoa_utils_path_copyfolder(src, folder_, "dst", &made, skip), 0);
    object_free(skip);
    EXPECT_EQ(made, id(tree_.path("dst")));
    EXPECT_EQ(listing(tree_.path("dst")), (std::set<std::string>{"keep.txt", "sub"}));
    // The folder itself is still copied when its only entry is skipped.
    EXPECT_TRUE(fs::is_empty(tree_.path("dst/sub")));
    // A destination folder that doesn't resolve gives 1, and a null list of names is accepted.
    EXPECT_EQ(cocoa_utils_path_copyfolder(src, -30000, "dst", &made, nullptr), 1);
}

TEST_F(FolderOpsTest, OverwriteReplacesTheWholeContents)
{
    put("new.tmp", "short");
    std::string dst = put("doc.txt", "a much longer old text");
    // A mode unlikely to be the default, so finding it again afterwards shows that the destination
    // keeps its own permissions when its contents are replaced.
    ASSERT_EQ(chmod(dst.c_str(), 0604), 0);
    EXPECT_EQ(path_overwritefile("new.tmp", folder_, "doc.txt", 0x54455854), 0);
    EXPECT_EQ(slurp(dst), "short");
    EXPECT_EQ(slurp(tree_.path("new.tmp")), "short");
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    // Source and destination may be the same file, and a destination that doesn't exist is
    // created.
    EXPECT_EQ(path_overwritefile("doc.txt", folder_, "doc.txt", 0), 0);
    EXPECT_EQ(path_overwritefile("new.tmp", folder_, "fresh.txt", 0), 0);
    EXPECT_EQ(slurp(tree_.path("fresh.txt")), "short");

    kivtest::ConsoleSink sink;
    EXPECT_EQ(path_overwritefile("gone.tmp", folder_, "doc.txt", 0), -1);
    EXPECT_TRUE(sink.contains("gone.tmp: error -1 renaming file"));
    // Root may write to a file whatever its mode, so the refusal can only be provoked as an
    // ordinary user.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dst.c_str(), 0444), 0);
        EXPECT_EQ(path_overwritefile("new.tmp", folder_, "doc.txt", 0), -1);
        EXPECT_TRUE(sink.contains("doc.txt: error -1 creating file"));
    }
    // Neither the successful nor the failed calls may leave an extra file in the folder.
    EXPECT_EQ(listing(tree_.root()), (std::set<std::string>{"new.tmp", "doc.txt", "fresh.txt"}));
}

TEST(FolderOpsTemp, TemporaryCopiesKeepTheSuffixAndGoAtQuit)
{
    kivtest::TempTree tree("kivtempcopy");
    ASSERT_TRUE(tree.ok());
    tree.isolate();
    appfolders_test_reset();
    tree.write("song.aif", "FORM");
    tree.write("README", "read me");
    short folder = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);

    short temp = 0;
    char first[256] = {0};
    char second[256] = {0};
    ASSERT_EQ(path_copytotempfile(folder, "song.aif", &temp, first), 0);
    EXPECT_EQ(temp, path_tempfolder());
    // The copy gets a made-up name, "u" and nine digits, and keeps just the suffix, so song.aif
    // becomes something like u012345678.aif.
    EXPECT_TRUE(std::regex_match(first, std::regex("u[0-9]{9}\\.aif"))) << first;
    ASSERT_EQ(path_copytotempfile(folder, "README", &temp, second), 0);
    // README has no suffix, but the dot is added all the same, so the name ends in it.
    EXPECT_TRUE(std::regex_match(second, std::regex("u[0-9]{9}\\."))) << second;
    EXPECT_TRUE(path_exists(temp, first));
    EXPECT_EQ(path_copytotempfile(folder, "missing", &temp, second), -1);
    EXPECT_EQ(temp, path_tempfolder());

    // Called directly, so the clean-up can be checked while the process is still running.
    path_deletetempfiles();
    EXPECT_FALSE(path_exists(temp, first));
    EXPECT_FALSE(path_exists(temp, second));
    appfolders_test_reset();
}

TEST_F(FolderOpsTest, ExtendedAttributesGoFromAWholeTree)
{
    std::string top = put("bundle/Contents/inner", "x");
    std::string bundle = tree_.path("bundle");
    // Not every file system takes user attributes. Trying to set one is the test for it, and a
    // refusal skips the test instead of failing it.
    if (setxattr(bundle.c_str(), "user.kivtest", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here (errno " << errno << ")";
    // Set two levels below the folder named in the call, so that its removal shows the whole tree
    // being walked.
    ASSERT_EQ(setxattr(top.c_str(), "user.kivtest", "1", 1, 0), 0);
    EXPECT_EQ(cocoa_utils_removexattr(folder_, "bundle", "user.kivtest"), 0);
    char value[4];
    // getxattr gives a negative result for an attribute that doesn't exist, while an attribute
    // still present would give its size, 1.
    EXPECT_LT(getxattr(bundle.c_str(), "user.kivtest", value, sizeof value), 0);
    EXPECT_LT(getxattr(top.c_str(), "user.kivtest", value, sizeof value), 0);
    EXPECT_EQ(cocoa_utils_removexattr(-30000, "bundle", "user.kivtest"), -1);
}

// The descriptors this process has open.
long open_descriptors()
{
    // The iterator has a descriptor of its own open while it reads this folder, and that one is
    // counted too. Since each call adds the same one, two counts can be compared, but a single
    // count is one too high.
    long count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Each allocation failing in turn: copies, renames and deletions give
// their failure and leave neither a descriptor open nor a half-made file
// behind; the source is always whole.
TEST_F(FolderOpsTest, EachAllocationFailingLeavesNothingOpenOrHalfMade)
{
    put("src/a.txt", "alpha");
    put("src/sub/b.txt", "beta");
    short src = id(tree_.path("src"));
    short to = id(tree_.make("to"));
    // Rules out the 0 that id gives on failure, which would otherwise let the calls below fail for
    // the wrong reason and still look right.
    ASSERT_LT(src, 0);
    ASSERT_LT(to, 0);
    short made = 0;
    // The order matters, since the calls build on each other: the rename needs the a.txt that the
    // first one copied, and the deletion needs the tree that the second one made. The results are
    // checked only loosely because a call may either succeed or fail, depending on which
    // allocation was refused.
    const std::vector<std::function<void()>> calls = {
        [&] { EXPECT_LE(path_copyfile(src, "a.txt", to, "a.txt"), 0); },
        [&] { path_copyfolder(src, to, "tree", 1, &made); },  // 1 too: no pathname to be had
        [&] { EXPECT_LE(path_renamefile("a.txt", to, "c.txt"), 0); },
        [&] { cocoa_utils_path_deletefolder(to, "tree"); },
    };
    // Taken before the first call, so a descriptor leaked by any of the four would still show in
    // the checks of the later ones.
    long before = open_descriptors();
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // The second function checks what must hold however the call ended: the same number of
        // descriptors, no name beginning with ".kiv-" anywhere under "to", and the source still
        // there. rfind with position 0 can match only at the start of the name, so npos means that
        // the prefix is absent.
        kivtest::each_allocation_failing(calls[i], [&] {
            EXPECT_EQ(open_descriptors(), before);
            for (const auto &entry : fs::recursive_directory_iterator(tree_.path("to")))
                EXPECT_EQ(entry.path().filename().string().rfind(".kiv-", 0), std::string::npos) << entry.path();
            EXPECT_TRUE(fs::exists(tree_.path("src/sub/b.txt")));
        });
    }
    // The final state shows that the calls also got through, not just failed cleanly: a.txt was
    // copied and then renamed to c.txt, and the tree is gone.
    EXPECT_TRUE(fs::exists(tree_.path("to/c.txt")));
    EXPECT_FALSE(fs::exists(tree_.path("to/a.txt")));
    EXPECT_FALSE(fs::exists(tree_.path("to/tree")));
}
}  // namespace
