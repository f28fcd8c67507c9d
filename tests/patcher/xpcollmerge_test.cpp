// Merging a collective into a folder on disk and unfreezing a device: the
// merge actions an entry gets against the disk, conflicts, what is written
// and what is kept in the dated "discarded" folder. Projects are stood in
// by a small class answering "getprojectpath" and "filewantsglobal".
#include <dirent.h>
#include <unistd.h>

#include <set>

#include "kiv/strutil.h"
#include "tests/patcher/xpcoll_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// The project stand-in.
struct t_testproject {
    // The object header has to stay the first field: the tests hand out &projectobj->ob as a plain
    // object pointer, and the methods below get the same address back as a t_testproject.
    t_object ob;
    t_atom_long folder;
};

// These three records live outside the fixture because the class methods are plain functions given
// as template arguments and can't reach a fixture member. They outlast each test, so SetUp empties
// them.
std::set<std::string> s_global;           // names that want to stay global
std::vector<std::string> s_madeglobal;    // "setfilewantsglobal" received
std::vector<std::string> s_classupdates;  // "classupdate" received by the owner

t_atom_long testproject_getprojectpath(t_testproject *x) { return x->folder; }
// A set holds a name at most once, so count gives 0 or 1 and serves as the yes or no answer.
t_atom_long testproject_filewantsglobal(t_testproject *, t_symbol *name) { return s_global.count(name->s_name); }
void testproject_setfilewantsglobal(t_testproject *, t_symbol *name) { s_madeglobal.push_back(name->s_name); }

t_kivclass *testproject_class()
{
    // The static is initialised by calling the lambda once, on first use. Later tests get the same
    // class pointer, so "testproject" is built and registered a single time per run.
    static t_kivclass *c = [] {
        auto b = classbuild<t_testproject>::make<nullptr, nullptr>("testproject");
        b.addmethod<testproject_getprojectpath, A_CANT>("getprojectpath");
        b.addmethod<testproject_filewantsglobal, A_CANT>("filewantsglobal");
        b.addmethod<testproject_setfilewantsglobal, A_CANT>("setfilewantsglobal");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// The owner of a merge: records "classupdate".
struct t_testowner {
    t_object ob;
};
void testowner_classupdate(t_testowner *, t_symbol *name) { s_classupdates.push_back(name->s_name); }

t_kivclass *testowner_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_testowner>::make<nullptr, nullptr>("testowner");
        b.addmethod<testowner_classupdate, A_CANT>("classupdate");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

bool collective_is_open(t_xpcoll *x)
{
    bool found = false;
    // Only addresses are compared and x is never followed, so a test may ask about a collective
    // that has already been freed. An empty list gives false.
    patcher_each<t_xpcoll>(xpcoll_list(), [&](t_xpcoll *c) { found = found || c == x; });
    return found;
}

// A current project looks files up in its own folder.
class ProjectService final : public interface_project {
public:
    short project_getdefaultpotentialvol(bool) override { return 0; }
    short project_object_locatefile(t_object *, char *name, short *path, unsigned *type, const unsigned *types,
                                    long ntypes, long flags) override
    {
        return locatefile_extended_flags_internal(name, path, type, types, static_cast<short>(ntypes), flags);
    }
    t_object *project_newfrompatcherdictionary(t_object *, _dictionary *) override { return nullptr; }
    t_object *project_newfromdevicepatcher(t_symbol *, t_object *) override { return nullptr; }
};

class MergeTest : public CollectiveTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because make_folder and the console belong to it. The new
        // folder then becomes the default path, so merges that are given no folder of their own
        // are compared with "proj".
        CollectiveTest::SetUp();
        s_global.clear();
        s_madeglobal.clear();
        s_classupdates.clear();
        project = make_folder("proj");
        path_setdefault(project, 0);
        projectobj = static_cast<t_testproject *>(object_alloc(testproject_class()));
        projectobj->folder = project;
        set_project_interface(&projects);
    }
    void TearDown() override
    {
        // The console and the project interface let go of their pointers before the objects behind
        // them end: projectobj is freed just below, and projects is a member that dies with the
        // fixture.
        console.set_project(nullptr);
        set_project_interface(nullptr);
        object_free(projectobj);
        CollectiveTest::TearDown();
    }

    // A disk file in the project with its date and size.
    uint32_t disk_file(const char *name, const std::string &data)
    {
        // The date is read back after the write, not chosen, so an entry built with the returned
        // value has the same date as its disk copy. Callers that want a difference ignore it and
        // give the entry a small date such as 1 or 7.
        tree.write(std::string("proj/") + name, data);
        uint64_t date = 0;
        path_getfilemoddate(name, project, &date);
        return static_cast<uint32_t>(date);
    }

    std::string proj(const std::string &name) const { return file_bytes("proj/" + name); }

    // The dated folders inside "discarded".
    std::vector<std::string> discarded() const
    {
        std::vector<std::string> out;
        std::string bin = tree.path("proj/discarded");
        // With no "discarded" folder opendir gives null and the list stays empty, which is how
        // tests see that nothing was backed up. Skipping names that start with a dot leaves out
        // "." and "..".
        if (DIR *d = opendir(bin.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    short project = 0;
    t_testproject *projectobj = nullptr;
    ProjectService projects;
};

}  // namespace

TEST_F(MergeTest, AnIdenticalEntryIsNeitherWrittenNorBackedUp)
{
    // Both texts are four bytes long and share the date, so the entry counts as identical although
    // the contents differ. That difference is deliberate: had the merge written the file, it would
    // read "coll" afterwards.
    uint32_t date = disk_file("same.txt", "disk");
    t_xpcoll *x = open_collective("c.kvf", {{"same.txt", "coll", "TEXT", 0, date}});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(xpcoll_initmerge(x, 0), 0);
    t_xpcentry *e = xpcoll_getentry(x, "same.txt");
    EXPECT_EQ(xpcentry_mergeaction(e), XPCENTRY_MERGE_NOTHING);
    EXPECT_EQ(xpcoll_numconflicts(x), 0);
    xpcoll_merge(x, nullptr, path_getdefault(), gensym("out"), 0);
    EXPECT_EQ(proj("same.txt"), "disk");
    EXPECT_TRUE(discarded().empty());
}

TEST_F(MergeTest, ConflictsCompareDatesAndForFilesOtherThanPlugInsSizes)
{
    t_xpcoll *x = open_collective("c.kvf", {{"a", "1234"}});
    ASSERT_NE(x, nullptr);
    t_xpcentry *e = xpcoll_getentry(x, "a");
    struct Case {
        const char *type;
        uint64_t diskdate;
        uint64_t disksize;
        long conflict;
    } cases[] = {
        {"TEXT", 0, 99, 0},    // nothing on disk
        {"TEXT", 100, 4, 0},   // the same file
        {"TEXT", 100, 5, 1},   // another size
        {"TEXT", 101, 4, 1},   // another date
        {"iLaX", 100, 5, 0},   // a plug-in's size does not count
        {"iLaX", 101, 4, 1},
    };
    // The collective's side is fixed at date 100 and size 4 ("1234"), and each row changes only
    // the type and the disk's side. So TEXT with 100 and 5 conflicts by size, while iLaX with the
    // same numbers does not.
    e->moddate = 100;
    for (const Case &c : cases) {
        e->type = fourcc(c.type);
        e->diskdate = c.diskdate;
        e->disksize = c.disksize;
        EXPECT_EQ(xpcentry_isconflict(e), c.conflict) << c.type << " " << c.diskdate << " " << c.disksize;
    }
}

TEST_F(MergeTest, ALowPriorityEntryOnDiskIsLeftAndOneMissingIsWritten)
{
    disk_file("here.txt", "disk");
    t_xpcoll *x = open_collective("c.kvf", {{"here.txt", "coll", "TEXT", XPCENTRY_FLAG_LOWPRIORITY, 1},
                                            {"gone.txt", "coll", "TEXT", XPCENTRY_FLAG_LOWPRIORITY, 1}});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(xpcoll_initmerge(x, 0), 3);
    EXPECT_EQ(xpcentry_mergeaction(xpcoll_getentry(x, "here.txt")), XPCENTRY_MERGE_NOTHING);
    EXPECT_EQ(xpcentry_mergeaction(xpcoll_getentry(x, "gone.txt")), XPCENTRY_MERGE_USECOLLECTIVE);
    // The two files swap places on disk. Actions are worked out by xpcoll_initmerge from the disk
    // as it is at that moment, so it has to run again before the new answers can be read.
    ASSERT_EQ(unlink(tree.path("proj/here.txt").c_str()), 0);
    tree.write("proj/gone.txt", "now here");
    EXPECT_EQ(xpcoll_initmerge(x, 0), 3);  // here.txt is missing now
    EXPECT_EQ(xpcentry_mergeaction(xpcoll_getentry(x, "gone.txt")), XPCENTRY_MERGE_NOTHING);
    EXPECT_EQ(xpcoll_nummergeaction(x, XPCENTRY_MERGE_NOTHING), 1);
    EXPECT_EQ(xpcoll_nummergeactionusecollective(x), 1);
}

TEST_F(MergeTest, UnfreezingWritesTheFilesAndKeepsTheReplacedOnesInOneDatedFolder)
{
    // The entries carry date 7, unlike the files just written, so a.txt and b.txt are both
    // conflicts. Left at their default action they take the collective's copy, and the old ones
    // must be kept.
    disk_file("a.txt", "old a");
    disk_file("b.txt", "old b");
    t_xpcoll *x = open_collective("dev.kvf", {{"main.kivpat", "{}", "JSON", XPCENTRY_FLAG_MAIN, 7},
                                              {"a.txt", "new a", "TEXT", 0, 7},
                                              {"b.txt", "new b", "TEXT", 0, 7},
                                              {"c.txt", "new c", "TEXT", 0, 7},
                                              {"../evil.txt", "outside", "TEXT", 0, 7},
                                              {"gain/executable", "part", "TEXT", 0, 7}});
    ASSERT_NE(x, nullptr);
    Patcher device;
    jpatcher_setcoll(jpatcher_of(device), &x->ob);
    // Saving is switched off first, so that the 1 read at the end can only come from unfreezing.
    jpatcher_setcansave(device, 0);
    ASSERT_EQ(xpcoll_unfreezedevice(x, device, &projectobj->ob), 0);

    EXPECT_EQ(proj("a.txt"), "new a");
    EXPECT_EQ(proj("b.txt"), "new b");
    EXPECT_EQ(proj("c.txt"), "new c");
    EXPECT_FALSE(path_exists(project, "main.kivpat"));  // the main entry stays out
    EXPECT_FALSE(path_exists(project, "executable"));
    EXPECT_FALSE(path_exists(folder, "evil.txt"));
    // One entry that can't be written is reported but does not stop the rest: the call above still
    // returned 0 and the other files are in place.
    EXPECT_TRUE(logged("error writing file to ../evil.txt\n"));
    std::vector<std::string> bins = discarded();
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_EQ(bins[0].rfind("discarded_", 0), 0u);
    // The time of the run isn't known, so only the length is compared: 10 characters of prefix and
    // 19 of date and time make 29.
    EXPECT_EQ(bins[0].size(), std::string("discarded_2026-01-01_00-00-00").size());
    EXPECT_EQ(file_bytes("proj/discarded/" + bins[0] + "/a.txt"), "old a");
    EXPECT_EQ(file_bytes("proj/discarded/" + bins[0] + "/b.txt"), "old b");

    EXPECT_EQ(console.texts(0), (std::vector<std::string>{"unfreezing device...", "unfreeze complete"}));
    char written[KIV_PATH_CHARS];
    path_topathname(project, "c.txt", written);
    EXPECT_TRUE(logged(std::string("file written to ") + written + "\n"));
    EXPECT_EQ(object_attr_getobj(device, gensym("collective")), nullptr);
    EXPECT_EQ(object_attr_getlong(device, gensym("cansave")), 1);
    EXPECT_FALSE(collective_is_open(x));  // the device's was the last reference
}

TEST_F(MergeTest, AnUnresolvedConflictStopsUnfreezingAndWritesNothing)
{
    disk_file("a.txt", "old a");
    t_xpcoll *x = open_collective("dev.kvf", {{"a.txt", "new a", "TEXT", 0, 7}, {"c.txt", "new c", "TEXT", 0, 7}});
    ASSERT_NE(x, nullptr);
    xpcoll_reference(x);
    xpcoll_initmerge(x, 0);
    // A conflict is counted even when it already has an action, so the first count is 1 and the
    // unresolved count 0. Setting the action back to unknown is what makes it unresolved.
    EXPECT_EQ(xpcoll_numconflicts(x), 1);
    EXPECT_EQ(xpcoll_numunresolvedconflicts(x), 0);
    xpcentry_setmergeaction(xpcoll_getentry(x, "a.txt"), XPCENTRY_MERGE_UNKNOWN);
    EXPECT_EQ(xpcoll_numunresolvedconflicts(x), 1);

    Patcher device;
    jpatcher_of(device)->name = gensym("my device");
    EXPECT_EQ(xpcoll_unfreezedevice(x, device, &projectobj->ob), -1);
    EXPECT_TRUE(console.contains("my device has new unresolved conflicts and cannot be unfrozen"));
    EXPECT_EQ(proj("a.txt"), "old a");
    // c.txt has no conflict of its own, so its absence shows that the check comes before the first
    // write, not file by file.
    EXPECT_FALSE(path_exists(project, "c.txt"));
    EXPECT_TRUE(discarded().empty());
    EXPECT_FALSE(console.contains("unfreeze complete"));
    xpcoll_dereference(x);
}

TEST_F(MergeTest, AFileThatWantsToStayGlobalKeepsItsDiskCopy)
{
    // The current project and the global name must both be in place before xpcoll_initmerge, which
    // settles on the disk copy here. Without them the differing date would select the collective's
    // copy, as in the unfreezing test.
    console.set_project(&projectobj->ob);
    disk_file("keep.kivpat", "disk patcher");
    s_global.insert("keep.kivpat");
    t_xpcoll *x = open_collective("c.kvf", {{"keep.kivpat", "collective patcher", "JSON", 0, 7},
                                            {"new.txt", "written", "TEXT", 0, 7}});
    ASSERT_NE(x, nullptr);
    xpcoll_initmerge(x, 0);
    EXPECT_EQ(xpcentry_mergeaction(xpcoll_getentry(x, "keep.kivpat")), XPCENTRY_MERGE_USEDISK);
    EXPECT_EQ(xpcoll_nummergeactionusedisk(x), 1);
    auto *owner = static_cast<t_object *>(object_alloc(testowner_class()));
    char name[KIV_PATH_CHARS];
    short parent = 0;
    // The merge takes a parent folder and a name, so the project folder is split into these two to
    // make the merge land in the existing "proj".
    path_getname(project, name, &parent);
    xpcoll_merge(x, owner, parent, gensym(name), 0);
    object_free(owner);
    EXPECT_EQ(proj("keep.kivpat"), "disk patcher");
    EXPECT_EQ(s_classupdates, (std::vector<std::string>{"keep.kivpat"}));
    std::vector<std::string> bins = discarded();
    ASSERT_EQ(bins.size(), 1u);
    // The roles are reversed from unfreezing: the disk copy stays in use, so the collective's
    // version is the one put in the dated folder.
    EXPECT_EQ(file_bytes("proj/discarded/" + bins[0] + "/keep.kivpat"), "collective patcher");
    EXPECT_EQ(proj("new.txt"), "written");
    // Only the file that was written is reported to the project; the one kept from disk went to
    // the owner as a "classupdate" instead.
    EXPECT_EQ(s_madeglobal, (std::vector<std::string>{"new.txt"}));
}
