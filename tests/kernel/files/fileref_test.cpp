// File references and folder listings: name order, links and packages,
// the subfolder walk of the search-path builder, the folder tests, dates
// and sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/unexported.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// Runs the file reference and folder listing functions against a real temporary folder tree, with
// the package test, the file type lookup and the skip list replaced by functions that read and
// write g_registry. The fixture makes the tree and installs those replacements before each test,
// and undoes both afterwards. Tests build files with make, write and link, turn native pathnames
// into path ids with id, and compare whole listings gathered by list. The walk tests collect
// folders in g_visits through test_visit, whose answer g_descend decides whether the walk goes
// deeper. These records are globals, so a test that measures twice clears them in between.
constexpr t_fourcc kFold = 0x666f6c64;  // 'fold'
constexpr t_fourcc kIlax = 0x694c6158;  // 'iLaX'
constexpr t_fourcc kBndl = 0x424e444c;  // 'BNDL'
constexpr t_fourcc kText = 0x54455854;  // 'TEXT'

// What the replacement functions were asked, together with the skip names a test chooses. SetUp
// assigns a fresh one, so counts never carry over from an earlier test.
struct Registry {
    int packagetests = 0;
    std::vector<std::string> typequeries;  // "name path sniff"
    std::vector<std::string> skip;
};
Registry g_registry;

// Counts every call, also those answered with no, so that a test can tell a remembered answer from
// a second question. The type is written only on a yes, and a null name is a no.
long test_ispackage(t_fileref *, const char *name, t_fourcc *type)
{
    ++g_registry.packagetests;
    if (name && std::strstr(name, ".bundle")) {
        *type = kBndl;
        return 1;
    }
    return 0;
}

// Answers TEXT whatever the name, so kText in a listing shows that the type came from here, and
// the recorded string shows with which path and sniff value it was asked.
t_fourcc test_filetype(const char *name, short path, long sniff)
{
    g_registry.typequeries.push_back(std::string(name) + " " + std::to_string(path) + " " +
                                     std::to_string(sniff));
    return kText;
}

bool test_skip(const char *name)
{
    for (const std::string &skipped : g_registry.skip)
        if (skipped == name)
            return true;
    return false;
}

// What the subfolder walk visited: "parent-name/name" in order.
std::vector<std::string> g_visits;
// Returned by test_visit: 1 lets the walk enter the folder just visited, 0 keeps it out.
long g_descend = 1;

// The walk passes its caller's value through to here. The tests pass 42, and anything else is
// marked in the recorded string, so the comparison of g_visits fails without an assertion inside
// the callback.
long test_visit(struct _pathlink **, t_pathobject *folder, short value, short parent)
{
    char name[KIV_PATH_CHARS];
    char parentname[KIV_PATH_CHARS];
    pathobject_getname(folder, name);
    path_getname(parent, parentname, nullptr);
    g_visits.push_back(std::string(parentname) + "/" + name + (value == 42 ? "" : " bad value"));
    return g_descend;
}

class FilerefTest : public testing::Test {
protected:
    // A failed assertion here leaves SetUp at once and the test body does not run, so root_ is
    // only read from a tree that exists.
    void SetUp() override
    {
        tree_.emplace("kivref");
        ASSERT_TRUE(tree_->ok());
        root_ = tree_->root();
        path_test_reset();
        g_registry = Registry{};
        g_visits.clear();
        g_descend = 1;
        PathSeams &seams = path_seams();
        seams.fileformat_ispackage = test_ispackage;
        seams.fileformat_filetype = test_filetype;
        seams.skiplist_contains = test_skip;
    }

    // Runs after each test, whichever way it ended, so the start-up log that the walk test turns
    // on cannot stay on for the next one.
    void TearDown() override
    {
        g_kiv_startuplog = 0;
        path_test_reset();
        tree_.reset();
    }

    std::string make(const std::string &relative) { return tree_->make(relative); }

    std::string write(const std::string &relative, const std::string &text = "x")
    {
        return tree_->write(relative, text);
    }

    // The assertion returns from this helper only; the calling test is marked as failed but goes
    // on.
    void link(const std::string &target, const std::string &relative)
    {
        ASSERT_TRUE(tree_->link(target, relative));
    }

    // Takes a full native pathname and gives 0 when it cannot be turned into a path. Two failed
    // lookups therefore compare equal, which matters where ids are checked against each other.
    static short id(const std::string &native)
    {
        t_pathobject po;
        if (pathobject_fromstring(&po, native.c_str()) != 0)
            return 0;
        return pathobject_genpath(&po);
    }

    // Every entry of a listing: name and type.
    static std::vector<std::pair<std::string, t_fourcc>> list(short path, long openflags,
                                                              long nextflags)
    {
        std::vector<std::pair<std::string, t_fourcc>> entries;
        // A folder that cannot be opened gives an empty list, the same as a folder without
        // entries. A state that was opened must reach path_closefolder, so the loop below has no
        // early return.
        t_folderstate *state = path_openfolder_flags(path, openflags);
        if (!state)
            return entries;
        t_fourcc type = 0;
        char name[KIV_PATH_CHARS];
        while (path_foldernextfile(state, &type, name, nextflags))
            entries.emplace_back(name, type);
        path_closefolder(state);
        return entries;
    }

    static std::vector<std::string> names(const std::vector<std::pair<std::string, t_fourcc>> &list)
    {
        std::vector<std::string> out;
        for (const auto &entry : list)
            out.push_back(entry.first);
        return out;
    }

    std::optional<kivtest::TempTree> tree_;
    std::string root_;
};

using Entries = std::vector<std::pair<std::string, t_fourcc>>;

// ---- Listings

TEST_F(FilerefTest, ListingsAreInNameOrderWithoutBookkeepingEntries)
{
    make("l");
    write("l/b");
    write("l/A");
    write("l/.hidden");
    write("l/.DS_Store");
    make("l/c folder");
    short folder = id(root_ + "/l");
    EXPECT_EQ(list(folder, 0, 0),
              (Entries{{".hidden", kText}, {"A", kText}, {"b", kText}, {"c folder", kFold}}));
    // The hidden file sorts first, so its query is the first one recorded. The last number is the
    // sniff value, 0 here because the listing passed no flags.
    EXPECT_EQ(g_registry.typequeries.front(), ".hidden " + std::to_string(folder) + " 0");
    // Without this the front entry would still be the one from the first listing.
    g_registry.typequeries.clear();
    list(folder, 0, 0x2);
    EXPECT_EQ(g_registry.typequeries.front(), ".hidden " + std::to_string(folder) + " 2")
        << "flag 0x2 lets the registry sniff";

    EXPECT_EQ(path_openfolder(3), nullptr) << "collective volumes are not listed here";
    EXPECT_EQ(path_openfolder(0), nullptr) << "no default path";
    EXPECT_EQ(path_openfolder(-900), nullptr);
    // A null state answers like a listing that has run out, so a loop over a failed open simply
    // does nothing.
    EXPECT_EQ(path_foldernextfile(nullptr, nullptr, nullptr, 0), 0);
}

// Names that differ only in case compare as equal, so their order is whatever the directory gives.
// The test reads that order itself instead of fixing one, and needs a file system that keeps x and
// X apart.
TEST_F(FilerefTest, NamesEqualButForCaseKeepTheFileSystemsOrder)
{
    std::string folder = make("case");
    for (const char *name : {"x", "X", "y", "Y"})
        write(std::string("case/") + name);
    // The order the file system lists them in.
    std::vector<std::string> platform;
    DIR *dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent *d = readdir(dir))
        if (d->d_name[0] != '.')
            platform.push_back(d->d_name);
    closedir(dir);
    // True when a comes earlier than b in the order readdir gave; a name that was not found counts
    // as last.
    auto before = [&](const char *a, const char *b) {
        return std::find(platform.begin(), platform.end(), a) <
               std::find(platform.begin(), platform.end(), b);
    };
    std::vector<std::string> expected;
    // Each pair is settled by itself. If readdir gave Y, x, X, y, the expected listing is x, X, Y,
    // y: the x pair still precedes the y pair, and only the order inside a pair follows the
    // directory.
    expected.push_back(before("x", "X") ? "x" : "X");
    expected.push_back(before("x", "X") ? "X" : "x");
    expected.push_back(before("y", "Y") ? "y" : "Y");
    expected.push_back(before("y", "Y") ? "Y" : "y");
    EXPECT_EQ(names(list(id(folder), 0, 0)), expected);
}

TEST_F(FilerefTest, PackagesHaveTheirOwnType)
{
    make("p/Synth.kvo");
    make("p/Tool.bundle");
    make("p/plain");
    write("p/file.kvo");
    short folder = id(root_ + "/p");
    // "plain" before "Synth.kvo" shows that case is ignored: by byte value S (83) would come
    // before p (112).
    EXPECT_EQ(list(folder, 0, 0), (Entries{{"file.kvo", kText},
                                           {"plain", kFold},
                                           {"Synth.kvo", kIlax},
                                           {"Tool.bundle", kBndl}}));
    EXPECT_EQ(list(folder, 0, 0x1), (Entries{{"file.kvo", kText},
                                             {"plain", kFold},
                                             {"Synth.kvo", kFold},
                                             {"Tool.bundle", kFold}}))
        << "flag 0x1 reports packages as folders";

    // The registry's answer is kept: asked once, a package the second time.
    t_fileref ref;
    ASSERT_EQ(fileref_frompath(&ref, folder, "Tool.bundle"), 0);
    // The listings above have already asked about this name, so the count starts again here. The
    // two calls that follow may add only one, since the second is answered from f_packagestate.
    g_registry.packagetests = 0;
    EXPECT_EQ(fileref_ispackage(&ref), 1);
    EXPECT_EQ(fileref_ispackage(&ref), 1);
    EXPECT_EQ(g_registry.packagetests, 1);
    EXPECT_EQ(ref.f_packagestate, FILEREF_PACKAGE_YES);
    // The package test has already supplied the type, so the answer is BNDL and not the TEXT that
    // test_filetype would give.
    EXPECT_EQ(fileref_getfiletype(&ref, 0), kBndl);

    // The same reference is filled again on purpose: the package state and type left from
    // Tool.bundle must not show through.
    ASSERT_EQ(fileref_frompath(&ref, folder, "Synth.kvo"), 0);
    EXPECT_EQ(fileref_ispackage(&ref), 1);
    EXPECT_EQ(ref.f_type, kIlax);
    ASSERT_EQ(fileref_frompath(&ref, folder, "plain"), 0);
    EXPECT_EQ(fileref_ispackage(&ref), 0);
    EXPECT_EQ(ref.f_packagestate, FILEREF_PACKAGE_UNKNOWN) << "a name without a dot settles nothing";
    ASSERT_EQ(fileref_frompath(&ref, folder, "file.kvo"), 0);
    EXPECT_EQ(fileref_ispackage(&ref), 0) << "a file is never a package";

    // Packages are opened like folders but counted as files of their folder.
    t_folderstate *state = path_openfolder_flags(folder, 0);
    t_fileref entry;
    int packages = 0;
    // Synth.kvo and Tool.bundle carry the package flag, the plain folder and the file do not,
    // which gives 2.
    while (path_foldernextfileref(state, &entry))
        packages += (entry.f_flags & FILEREF_PACKAGE) ? 1 : 0;
    path_closefolder(state);
    EXPECT_EQ(packages, 2);
}

TEST_F(FilerefTest, LinksAreListedAsWhatTheyPointTo)
{
    make("target/inside");
    make("l");
    write("l/a.txt");
    link(root_ + "/target", "l/folderlink");
    link(root_ + "/l/a.txt", "l/filelink");
    link(root_ + "/nowhere", "l/dangling");
    short folder = id(root_ + "/l");
    EXPECT_EQ(list(folder, 0, 0),
              (Entries{{"a.txt", kText}, {"filelink", kText}, {"folderlink", kFold}}))
        << "a link that leads nowhere is left out";

    // Nothing is followed with this flag, so the dangling link appears as well, while a.txt is no
    // link and stays out of the collected names.
    t_folderstate *state = path_openfolder_flags(folder, 0x4);
    t_fileref entry;
    std::vector<std::string> links;
    while (path_foldernextfileref(state, &entry)) {
        char name[KIV_PATH_CHARS];
        fileref_getname(&entry, name);
        if (entry.f_type == kPathTypeLink)
            links.push_back(name);
        // The folder holds no real subfolder, so a folder flag could only come from following
        // folderlink.
        EXPECT_FALSE(entry.f_flags & FILEREF_FOLDER) << name;
    }
    path_closefolder(state);
    EXPECT_EQ(links, (std::vector<std::string>{"dangling", "filelink", "folderlink"}))
        << "flag 0x4 leaves links as they are";

    // A listed link keeps its own name and folder; its reference is the
    // target's.
    t_fileref ref;
    ASSERT_EQ(fileref_frompath(&ref, folder, "folderlink"), 0);
    char name[KIV_PATH_CHARS];
    fileref_getname(&ref, name);
    EXPECT_STREQ(name, "folderlink");
    EXPECT_EQ(fileref_getparentpath(&ref), folder);
    // The reference has two sides: name and parent describe the link, while f_fsref leads to the
    // folder it points to.
    EXPECT_EQ(path_fromfsref(&ref.f_fsref), id(root_ + "/target"));
    EXPECT_EQ(fileref_frompath(&ref, folder, "dangling"), -1);
}

// The links form a chain, two to one to target. Each call moves the same reference along, so the
// three calls depend on their order.
TEST_F(FilerefTest, ResolvingAliasesOneStepOrTheChain)
{
    make("target");
    link(root_ + "/target", "one");
    link(root_ + "/one", "two");
    t_fileref ref;
    ASSERT_EQ(fileref_fromstring_impl(&ref, (root_ + "/two").c_str(), 0), 0);
    EXPECT_EQ(ref.f_type, kPathTypeLink);
    // Starts at a value that is neither 0 nor 1, so an output left unwritten is noticed.
    long isfolder = 9;
    long wasalias = 9;
    // With 0 only one link is followed: the reference moves from "two" to "one", which is itself a
    // link and so not a folder. The next call, with 1, goes on from there to the target.
    ASSERT_EQ(fileref_resolvealias(&ref, 0, &isfolder, &wasalias), 0);
    EXPECT_EQ(wasalias, 1);
    EXPECT_EQ(isfolder, 0) << "one step reaches the next link";
    ASSERT_EQ(fileref_resolvealias(&ref, 1, &isfolder, &wasalias), 0);
    EXPECT_EQ(wasalias, 1);
    EXPECT_EQ(isfolder, 1);
    // Resolving something that is no link succeeds too; only wasalias tells the difference.
    ASSERT_EQ(fileref_resolvealias(&ref, 1, &isfolder, &wasalias), 0);
    EXPECT_EQ(wasalias, 0);
    EXPECT_EQ(isfolder, 1);
    EXPECT_EQ(fileref_resolvealias(nullptr, 1, nullptr, nullptr), -1);
}

TEST_F(FilerefTest, ReferencesFromPathIdsAndPathnames)
{
    make("r/sub");
    write("r/sub/f.txt", "hello");
    short r = id(root_ + "/r");
    short sub = id(root_ + "/r/sub");
    t_fileref ref;
    char name[KIV_PATH_CHARS];

    ASSERT_EQ(fileref_frompath(&ref, 0, (root_ + "/r/sub/f.txt").c_str()), 0) << "0: a full pathname";
    fileref_getname(&ref, name);
    EXPECT_STREQ(name, "f.txt");
    EXPECT_EQ(fileref_getparentpath(&ref), sub);

    ASSERT_EQ(fileref_frompath(&ref, r, "sub/f.txt"), 0);
    EXPECT_EQ(fileref_getparentpath(&ref), sub) << "the folder that holds it, not the one asked";
    // An empty name stands for the folder itself, so the name is "r" and the parent is the folder
    // above.
    ASSERT_EQ(fileref_frompath(&ref, r, ""), 0);
    EXPECT_TRUE(ref.f_flags & FILEREF_FOLDER);
    fileref_getname(&ref, name);
    EXPECT_STREQ(name, "r");
    EXPECT_EQ(fileref_getparentpath(&ref), id(root_)) << "a folder's folder is the one above it";
    ASSERT_EQ(fileref_frompath(&ref, sub, "f.txt"), 0);
    EXPECT_EQ(ref.f_path, sub);

    EXPECT_EQ(fileref_frompath(&ref, 4, "f.txt"), -1);
    EXPECT_EQ(fileref_frompath(&ref, sub, "none.txt"), -1);
    EXPECT_EQ(fileref_fromstring_impl(&ref, (root_ + "/none").c_str(), 1), -1);
    EXPECT_EQ(path_exists(sub, "f.txt"), 1);
    EXPECT_EQ(path_exists(sub, "none.txt"), 0);
    EXPECT_EQ(path_exists(0, (root_ + "/r/sub").c_str()), 1);

    // The file type comes from the registry, asked once.
    ASSERT_EQ(fileref_frompath(&ref, sub, "f.txt"), 0);
    g_registry.typequeries.clear();
    EXPECT_EQ(fileref_getfiletype(&ref, 2), kText);
    EXPECT_EQ(fileref_getfiletype(&ref, 2), kText);
    // Two calls leave one query, because the type is kept in the reference after the first.
    EXPECT_EQ(g_registry.typequeries, std::vector<std::string>{"f.txt " + std::to_string(sub) + " 2"});
    ASSERT_EQ(fileref_frompath(&ref, r, "sub"), 0);
    EXPECT_EQ(fileref_getfiletype(&ref, 0), kFold);

    // From a platform reference.
    t_fsref fsref;
    ASSERT_EQ(path_tofsref(sub, "f.txt", &fsref), 0);
    // The name passed in takes the place of the one on disk, while the size still comes from the
    // file: "hello" is 5 bytes.
    ASSERT_EQ(fileref_fromfsref_catinfo_doit(&ref, &fsref, nullptr, "shown", nullptr, 1), 0);
    fileref_getname(&ref, name);
    EXPECT_STREQ(name, "shown");
    EXPECT_EQ(ref.f_size, 5u);
    t_fsref empty{};
    EXPECT_EQ(fileref_fromfsref_catinfo_doit(&ref, &empty, nullptr, nullptr, nullptr, 1), -1);
    EXPECT_EQ(fileref_fromfsref_catinfo_doit(&ref, nullptr, nullptr, nullptr, nullptr, 1), -1);
}

TEST_F(FilerefTest, DatesAndSizes)
{
    std::string file = write("d.bin", std::string(1234, 'z'));
    // The fraction is as close to the next second as it can be, so rounding instead of dropping it
    // would give a date one second too late, 3582844801 in place of 3582844800.
    struct timespec times[2] = {{1000000000, 0}, {1500000000, 999999999}};  // access, modification
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    t_fileref ref;
    ASSERT_EQ(fileref_fromstring_impl(&ref, file.c_str(), 1), 0);
    EXPECT_EQ(ref.f_modified, 1500000000ull + 2082844800ull) << "seconds since 1904, fraction dropped";
    uint64_t modified = 0;
    uint64_t accessed = 0;
    uint64_t created = 0;
    uint64_t size = 0;
    ASSERT_EQ(fileref_getdatesandsize(&ref, &modified, &accessed, &created, &size), 0);
    EXPECT_EQ(modified, 1500000000ull + 2082844800ull);
    EXPECT_EQ(accessed, 1000000000ull + 2082844800ull);
    // utimensat sets only access and modification times, so the creation date can be checked for
    // being present but not for an exact value.
    EXPECT_GT(created, 0u);
    EXPECT_EQ(size, 1234u);
    // Each output may be null when the caller does not want it.
    ASSERT_EQ(fileref_getdatesandsize(&ref, nullptr, nullptr, nullptr, &size), 0);

    fs::remove(file);
    // Values other than 0 show that the failing call clears its outputs; left untouched they would
    // add up to 28.
    modified = accessed = created = size = 7;
    EXPECT_EQ(fileref_getdatesandsize(&ref, &modified, &accessed, &created, &size), -1);
    EXPECT_EQ(modified + accessed + created + size, 0u);
    EXPECT_EQ(fileref_getdatesandsize(nullptr, &modified, nullptr, nullptr, nullptr), -1);
    // The sum -2082844801 + 2082844800 is -1, which would become a huge number as an unsigned
    // value; dates before 1904 give 0 instead.
    EXPECT_EQ(fileref_seconds1904(-2082844801LL), 0u);
}

// ---- The subfolder walk and the folder tests

TEST_F(FilerefTest, SubfolderWalkVisitsInNameOrderAndPassesOverFilteredNames)
{
    make("w/b/inner");
    make("w/A");
    make("w/.git/objects");
    make("w/node_modules/pkg");
    make("w/Skip.kvo");      // a package is not a plain folder
    make("w/unibrowser/x");  // on the start-up skip list
    write("w/file.txt");
    t_pathobject po;
    ASSERT_EQ(pathobject_fromstring(&po, (root_ + "/w").c_str()), 0);
    g_registry.skip = {"unibrowser"};
    g_kiv_startuplog = 1;
    kivtest::SyslogCapture log;
    // The capture must exist before the walk starts, and the start-up log must be on, for the
    // skipped name to be seen below.
    ASSERT_EQ(path_getsubdirectories(&po, test_visit, nullptr, 42), 0);
    // A folder's contents come before its next sibling, so b/inner directly follows w/b. Of the
    // names passed over only the one on the skip list is logged.
    EXPECT_EQ(g_visits, (std::vector<std::string>{"w/A", "w/b", "b/inner"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"skipping unibrowser\n"});
    EXPECT_EQ(path_builddepth(), 0);
    EXPECT_EQ(std::string(po.p_name), root_ + "/w") << "the caller's object is left as it was";

    g_visits.clear();
    // A refusal concerns only what lies inside a folder: A and b are still visited, and inner is
    // not.
    g_descend = 0;
    path_getsubdirectories(&po, test_visit, nullptr, 42);
    EXPECT_EQ(g_visits, (std::vector<std::string>{"w/A", "w/b"})) << "no descent when refused";
    EXPECT_EQ(path_getsubdirectories(nullptr, test_visit, nullptr, 42), -1);

    EXPECT_EQ(path_folder_filtered(id(root_ + "/w/.git")), 1);
    EXPECT_EQ(path_folder_filtered(id(root_ + "/w/node_modules")), 1);
    EXPECT_EQ(path_folder_filtered(id(root_ + "/w/b")), 0);
    EXPECT_EQ(path_folder_filtered(0), 0);
    EXPECT_EQ(path_folder_filtered_by_name(".cache"), 1);
    EXPECT_EQ(path_folder_filtered_by_name("node_modules"), 1);
    // The whole name has to match, not just its beginning.
    EXPECT_EQ(path_folder_filtered_by_name("node_modules2"), 0);
    EXPECT_EQ(path_folder_filtered_by_name(nullptr), 0);
}

// Each folder the walk hands over is the folder its pathname names: the
// same id and reference as looking it up by name, plain folders under the
// walked folder's pathname, and a link as the folder it points to, walked
// there.
TEST_F(FilerefTest, SubfolderWalkHandsOverTheFoldersTheirNamesName)
{
    make("v/plain/deep");
    make("target/t1");
    link(root_ + "/target", "v/out");
    write("v/file.txt");
    // Static so that the lambda can reach it without a capture; only a lambda that captures
    // nothing converts to the plain function pointer the walk takes. It outlives the test, hence
    // the clear.
    static std::vector<std::pair<std::string, short>> seen;
    seen.clear();
    auto record = [](struct _pathlink **, t_pathobject *folder, short, short) -> long {
        seen.emplace_back(folder->p_name, path_lookup(folder));
        return 1;
    };
    t_pathobject po;
    ASSERT_EQ(pathobject_fromstring(&po, (root_ + "/v").c_str()), 0);
    ASSERT_EQ(path_getsubdirectories(&po, record, nullptr, 0), 0);
    // The target comes first although its pathname sorts by another name: the order follows the
    // entry in v, and the link's name "out" precedes "plain".
    const std::vector<std::string> expected = {root_ + "/target", root_ + "/target/t1",
                                               root_ + "/v/plain", root_ + "/v/plain/deep"};
    // Stops the test on a different count, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(seen[i].first, expected[i]);
        // Both lookups failing would give 0 on each side and pass the comparison that follows.
        EXPECT_NE(seen[i].second, 0);
        EXPECT_EQ(seen[i].second, id(expected[i])) << "one folder, one id";
    }
}

TEST_F(FilerefTest, ALoopOfLinksEndsTheWalk)
{
    make("loop/a/b");
    link(root_ + "/loop", "loop/a/b/up");
    t_pathobject po;
    ASSERT_EQ(pathobject_fromstring(&po, (root_ + "/loop").c_str()), 0);
    ASSERT_EQ(path_getsubdirectories(&po, test_visit, nullptr, 42), 0);  // always descends
    // "up" is the folder it points to, already on the way down: visited,
    // not descended into.
    EXPECT_EQ(g_visits, (std::vector<std::string>{"loop/a", "a/b", "b/loop"}));
    // The test has to get through the same loop of links, and neither folders nor a link back up
    // count as content. One file three levels down is enough to change the answer.
    EXPECT_EQ(path_folder_is_essentially_empty(id(root_ + "/loop")), 1);
    write("loop/a/b/leaf.txt");
    EXPECT_EQ(path_folder_is_essentially_empty(id(root_ + "/loop")), 0);
}

// Hidden files and nested folders do not count as content, at any depth tried here. Each step adds
// or removes one thing, so every change of the answer has a single cause.
TEST_F(FilerefTest, EssentiallyEmptyFolders)
{
    make("e/empty/deeper");
    write("e/.DS_Store");
    write("e/empty/.hidden");
    short folder = id(root_ + "/e");
    EXPECT_EQ(path_folder_is_essentially_empty(folder), 1);
    make("e/Thing.kvo");
    EXPECT_EQ(path_folder_is_essentially_empty(folder), 1) << "an empty package is empty";
    write("e/Thing.kvo/payload");
    EXPECT_EQ(path_folder_is_essentially_empty(folder), 0);
    // Makes the tree essentially empty again, so the next answer rests on data.txt alone.
    fs::remove(root_ + "/e/Thing.kvo/payload");
    write("e/empty/deeper/data.txt");
    EXPECT_EQ(path_folder_is_essentially_empty(folder), 0);
    EXPECT_EQ(path_folder_is_essentially_empty(-900), 1) << "cannot be opened: empty";
}

// Each allocation failing in turn: a listing gives its entries or ends
// early, and always closes.
TEST_F(FilerefTest, EachAllocationFailingEndsAListingCleanly)
{
    path_seams_reset();  // the kernel's own registry: the test's records allocate
    make("l");
    write("l/b");
    write("l/A");
    make("l/c folder");
    short folder = id(root_ + "/l");
    char name[KIV_PATH_CHARS];
    kivtest::each_allocation_failing([&] {
        t_folderstate *state = path_openfolder_flags(folder, 0);
        // Opening itself was what failed, so there is no state to close.
        if (!state)
            return;
        t_fourcc type = 0;
        while (path_foldernextfile(state, &type, name, 0)) {
        }
        path_closefolder(state);
    });
    // A listing after all the failures must still be complete. Only names are compared, because
    // the types now come from the kernel's own registry and not from test_filetype.
    EXPECT_EQ(names(list(folder, 0, 0)), (std::vector<std::string>{"A", "b", "c folder"}));
}
}  // namespace
