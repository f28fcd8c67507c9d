// Path ids and the path table: one id per folder for the whole run (also
// through links), growth, the id limit, resolution of ids, parents and
// ancestors, pathname parsing, the default path, known locations and the
// start-up of the path layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/unexported.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// What the test seams saw and answer.
struct SeamLog {
    // 0 stands for no default path. Tests that want one store a folder's id here.
    short defaultpath = 0;
    std::vector<std::pair<short, short>> setdefault;
    bool project = false;
    bool startup = false;
    std::vector<std::pair<t_object *, std::string>> sent;
};
// Global because the seam functions take no context argument through which a test could reach its
// own record. SetUp resets it, so calls from one test do not show up in the next.
SeamLog g_seams;

short test_defaultpath(void)
{
    return g_seams.defaultpath;
}
void test_setdefault(short path, short recursive)
{
    g_seams.setdefault.emplace_back(path, recursive);
}
t_object *test_project(void)
{
    // Static, so the pointer handed out stays valid after the call. Its contents are all zero; it
    // serves only as a project pointer that is not null.
    static t_object project{};
    return g_seams.project ? &project : nullptr;
}
bool test_startup(void)
{
    return g_seams.startup;
}
void test_send(t_object *target, t_symbol *message)
{
    g_seams.sent.emplace_back(target, message->s_name);
}

// A fresh folder tree; HOME, TMPDIR and the shared folders point into it,
// so nothing touches the user's real folders. The path layer is reset
// around each test.
class PathTest : public testing::Test {
protected:
    void SetUp() override
    {
        tree_.emplace("kivpath");
        ASSERT_TRUE(tree_->ok());
        root_ = tree_->root();
        // The environment is redirected before the path layer is reset, so folders it looks up
        // from then on lie in the temporary tree.
        tree_->isolate();
        path_test_reset();
        g_seams = SeamLog{};
        PathSeams &seams = path_seams();
        seams.default_path = test_defaultpath;
        seams.set_default_path = test_setdefault;
        seams.current_project = test_project;
        seams.startup_context_open = test_startup;
        seams.send_message = test_send;
    }

    void TearDown() override
    {
        // Comes first because a test can stop at a fatal assertion while an allocation failure is
        // still armed; otherwise the failure could strike in the reset below or in the next test.
        sysmem_test_failnth(0);
        path_test_reset();
        tree_.reset();
    }

    std::string make(const std::string &relative) { return tree_->make(relative); }

    std::string write(const std::string &relative, const std::string &text = "")
    {
        return tree_->write(relative, text);
    }

    void link(const std::string &target, const std::string &relative)
    {
        // A fatal assertion in a helper returns only from the helper, so the test that called it
        // still goes on and fails at its own checks.
        ASSERT_TRUE(tree_->link(target, relative));
    }

    // The id of a folder by its native pathname (0 when none).
    static short id(const std::string &native)
    {
        t_pathobject po;
        if (pathobject_fromstring(&po, native.c_str()) != 0)
            return 0;
        return pathobject_genpath(&po);
    }

    // The native pathname of an id ("" when it cannot be had).
    static std::string native(short path)
    {
        char text[KIV_PATH_CHARS];
        // The null name asks for the folder itself and not for an entry in it.
        if (path_toabsolutesystempath(path, nullptr, text) != 0)
            return "";
        return text;
    }

    std::optional<kivtest::TempTree> tree_;
    std::string root_;
};

// ---- One id per folder

TEST_F(PathTest, TheSameFolderAlwaysGetsTheSameId)
{
    std::string a = make("a");
    std::string b = make("a/b");
    link(a, "alias");
    short ida = id(a);
    // Valid ids are negative and 0 means that none was given, so this check also rules out that
    // the equalities below merely compare failures.
    ASSERT_LT(ida, 0);
    EXPECT_EQ(id(a), ida);
    EXPECT_EQ(id(a + "/"), ida);
    EXPECT_EQ(id(b + "/.."), ida);
    EXPECT_EQ(id(root_ + "/alias"), ida) << "through a symbolic link";
    EXPECT_EQ(id("Linux:" + a), ida) << "in the system's absolute form";
    short idb = id(root_ + "/alias/b");
    EXPECT_LT(idb, 0);
    EXPECT_NE(idb, ida);
    EXPECT_EQ(id(b), idb);
    EXPECT_EQ(native(ida), a);
    // This id was first asked for through "alias/b", yet its pathname is the real one: the link is
    // resolved before the folder is stored.
    EXPECT_EQ(native(idb), b);
}

TEST_F(PathTest, NamesThatDifferOnlyInCaseAreTwoFolders)
{
    // Keys ignore case, so these share a key; the references keep them
    // apart, however often and in whatever order they are asked for.
    std::string upper = make("Case");
    std::string lower = make("case");
    short a = id(upper);
    short b = id(lower);
    ASSERT_LT(a, 0);
    ASSERT_LT(b, 0);
    EXPECT_NE(a, b);
    // Asking in turn, and for the second folder first, would expose a lookup that stops at the
    // first entry with an equal key or trusts the last match.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(id(lower), b);
        EXPECT_EQ(id(upper), a);
    }
    EXPECT_EQ(native(a), upper);
    EXPECT_EQ(native(b), lower);
}

TEST_F(PathTest, AReplacedFolderIsANewFolder)
{
    std::string folder = make("f");
    t_pathobject old;
    ASSERT_EQ(pathobject_fromstring(&old, folder.c_str()), 0);
    short oldid = pathobject_genpath(&old);
    t_pathobject before = old;
    // Without its id the copy can only be compared by key and reference, which is the route this
    // test wants to reach.
    before.p_id = 0;
    // The old folder is moved and not deleted, so its entry stays in use and the system cannot
    // give the same inode number to the new "f".
    fs::rename(folder, root_ + "/f.moved");
    make("f");
    t_pathobject fresh;
    ASSERT_EQ(pathobject_fromstring(&fresh, folder.c_str()), 0);

    // Equal keys, another entry: 0 once, and the names are refreshed (the
    // old object's pathname no longer names its folder).
    EXPECT_EQ(pathobject_equal(&before, &fresh), 0);
    EXPECT_EQ(before.p_key, nullptr);
    EXPECT_STREQ(before.p_name, "");
    EXPECT_EQ(std::string(fresh.p_name), folder);
    // The call above emptied the key and name of this object. Comparing it once more has to cope
    // with that and still answer 0.
    EXPECT_EQ(pathobject_equal(&before, &fresh), 0);

    short newid = pathobject_genpath(&fresh);
    ASSERT_LT(newid, 0);
    EXPECT_NE(newid, oldid);
    EXPECT_EQ(id(folder), newid) << "and it keeps its new id";
    EXPECT_EQ(native(newid), folder);
}

TEST_F(PathTest, EqualityOfPathObjects)
{
    std::string folder = make("eq");
    link(folder, "eqlink");
    t_pathobject a;
    t_pathobject b;
    ASSERT_EQ(pathobject_fromstring(&a, folder.c_str()), 0);
    ASSERT_EQ(pathobject_fromstring(&b, (root_ + "/eqlink").c_str()), 0);
    EXPECT_EQ(pathobject_equal(&a, &b), 1);
    EXPECT_EQ(pathobject_equal(&a, nullptr), 0);
    // These ids are made up. Once both objects carry one, only the numbers count, so further down
    // the same folder compares as different because -7 is not -8.
    a.p_id = -7;
    b.p_id = -7;
    EXPECT_EQ(pathobject_equal(&a, &b), 1) << "ids decide when both are set";
    b.p_id = -8;
    EXPECT_EQ(pathobject_equal(&a, &b), 0);
}

TEST_F(PathTest, TheTableGrowsAtThe1024thFolderAndIdsStayValid)
{
    std::vector<std::string> folders;
    std::vector<short> ids;
    for (int i = 1; i <= 1023; ++i) {
        folders.push_back(make("many/" + std::to_string(i)));
        ids.push_back(id(folders.back()));
        // Ids count down from -1 in the order of registration and slot 0 is not handed out, so
        // 1,024 slots are full after 1,023 folders.
        ASSERT_EQ(ids.back(), -i);
    }
    EXPECT_EQ(path_test_tablesize(), 1024);

    // The 1,024th folder needs a larger array; when it cannot be had the
    // folder gets no id and the table is unchanged.
    std::string last = make("many/1024");
    t_pathobject po;
    ASSERT_EQ(pathobject_fromstring(&po, last.c_str()), 0);
    pathobject_equal(&po, &po);  // makes the key first, so only the copy and the array allocate
    // The first allocation, the copy, succeeds and the second, the larger array, fails. So the
    // failure strikes when part of the work is already done.
    sysmem_test_failnth(2);
    EXPECT_EQ(pathobject_genpath(&po), 0);
    sysmem_test_failnth(0);
    EXPECT_EQ(path_test_tablesize(), 1024);
    // The same object can be tried again, and it gets -1024: the failed attempt used up no slot.
    // The array grows by half, from 1,024 to 1,536 slots.
    EXPECT_EQ(pathobject_genpath(&po), -1024);
    EXPECT_EQ(path_test_tablesize(), 1536);
    // Steps of 97 sample eleven ids from 0 to 970, enough to see that the entries were carried
    // over into the new array.
    for (size_t i = 0; i < ids.size(); i += 97)
        EXPECT_EQ(native(ids[i]), folders[i]);
    EXPECT_EQ(id(folders[500]), ids[500]);
}

TEST_F(PathTest, NoIdBeyondTheLimit)
{
    // The same rule as at 32,767 folders, at a limit a test can reach.
    path_test_setidlimit(3);
    kivtest::SyslogCapture log;
    short a = id(make("l1"));
    short b = id(make("l2"));
    short c = id(make("l3"));
    EXPECT_EQ(c, -3);
    std::string fourth = make("l4");
    EXPECT_EQ(id(fourth), 0);
    EXPECT_EQ(id(make("l5")), 0);
    t_pathobject po;
    ASSERT_EQ(pathobject_fromstring(&po, fourth.c_str()), 0);
    EXPECT_EQ(path_newfrompathobject(&po), 0);
    // Three requests were refused, for l4, for l5 and for l4 again, but only the first is logged.
    // A full table therefore does not flood the log.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"path_newfrompathobject: 3 folders hold path ids, "
                                                    "no id is left for " + fourth});
    EXPECT_EQ(id(root_ + "/l1"), a) << "folders with ids are still found";
    EXPECT_EQ(native(b), root_ + "/l2");

    // The array never grows past the last 16-bit id, nor shrinks under the
    // slots in use.
    EXPECT_EQ(path_allocate_internal(2, 1), -1);
    // A request that is too large succeeds but is cut to 32,768 slots: slot 0 and one for each id
    // from -1 to -32767.
    EXPECT_EQ(path_allocate_internal(40000, 1), 0);
    EXPECT_EQ(path_test_tablesize(), 32768);
}

TEST_F(PathTest, ManyThreadsRegisteringTheSameFoldersGetOneIdEach)
{
    std::vector<std::string> folders;
    for (int i = 0; i < 200; ++i)
        folders.push_back(make("race/" + std::to_string(i)));
    constexpr int kThreads = 8;
    // Every row has its full size before the threads start, and each thread writes only to its own
    // row, so the results need no lock. Any clash can then come only from the path layer.
    std::vector<std::vector<short>> seen(kThreads, std::vector<short>(folders.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < folders.size(); ++k) {
                // Odd threads walk the list backwards. With 200 folders thread 0 starts at index 0
                // and thread 1 at 199, so registrations of different folders overlap as well as
                // those of the same one.
                size_t i = (t % 2) ? folders.size() - 1 - k : k;
                seen[t][i] = id(folders[i]);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::map<short, size_t> owner;
    for (size_t i = 0; i < folders.size(); ++i) {
        ASSERT_LT(seen[0][i], 0);
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]) << folders[i];
        // The map is keyed by id, so emplace reports false when an earlier folder already holds
        // the same one.
        EXPECT_TRUE(owner.emplace(seen[0][i], i).second) << "two folders share an id";
    }
    // Exactly 200 slots are used for 200 folders, so a thread that lost a race did not leave a
    // second entry behind.
    EXPECT_EQ(path_test_highestslot(), 200);
}

// ---- Resolving ids

TEST_F(PathTest, BadIdsFailAndAnEmptySlotIsLogged)
{
    short folder = id(make("r"));
    char name[KIV_PATH_CHARS];
    short parent = 0;
    short sub = 0;
    t_fsref ref;
    // 0 without a default path, positive ids and slots past the array.
    for (short bad : {short(0), short(12), short(-2000)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(path_getname(bad, name, &parent), -1);
        EXPECT_EQ(path_tofsref(bad, nullptr, &ref), -1);
        EXPECT_EQ(path_getpath(bad, "x", &sub), -1);
    }
    // The capture starts after the loop above, so it holds only what -500 causes. That number lies
    // inside the array of 1,024 slots but no folder was registered there, and this is the case
    // that gets logged.
    kivtest::SyslogCapture log;
    EXPECT_EQ(path_getname(-500, name, &parent), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"path_indexlookup: NULL pointer at 500"});

    // With a default path, 0 is that folder.
    g_seams.defaultpath = folder;
    ASSERT_EQ(path_getname(0, name, &parent), 0);
    EXPECT_STREQ(name, "r");
    EXPECT_EQ(path_getdefault(), folder);
}

TEST_F(PathTest, NamesParentsAndAncestors)
{
    std::string deep = make("x/y/z");
    short z = id(deep);
    short y = id(root_ + "/x/y");
    short x = id(root_ + "/x");
    char name[KIV_PATH_CHARS];
    short parent = 0;
    ASSERT_EQ(path_getname(z, name, &parent), 0);
    EXPECT_STREQ(name, "z");
    EXPECT_EQ(parent, y);
    // The name may be null when only the parent is wanted. The test has not asked for an id for
    // root_ itself, yet the parent returned must be one that resolves to it.
    ASSERT_EQ(path_getname(x, nullptr, &parent), 0);
    EXPECT_EQ(native(parent), root_);

    // The root has an empty name and is its own parent.
    short top = id("/");
    ASSERT_EQ(path_getname(top, name, &parent), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(parent, top);
    // True is -1 here, while path_inpath answers 1, so callers should test for non-zero and not
    // compare with 1.
    EXPECT_EQ(path_isroot(top), -1);
    EXPECT_EQ(path_isroot(z), 0);

    // The inner folder comes first and the ancestor second. A folder counts as inside itself.
    EXPECT_EQ(path_inpath(z, x), 1);
    EXPECT_EQ(path_inpath(z, z), 1);
    EXPECT_EQ(path_inpath(x, z), 0);
    EXPECT_EQ(path_inpath(z, id(make("elsewhere"))), 0) << "the walk stops at the root";
    // With no default path set, 0 names no folder, so nothing can be inside it.
    EXPECT_EQ(path_inpath(z, 0), 0);
    // Inside, however the folders were named when their ids were made; a
    // name that only begins like the ancestor's, or differs from it only in
    // case (another folder here), is not inside it.
    const struct {
        std::string folder;
        std::string ancestor;
        short inside;
    } nesting[] = {
        {deep, "/", 1},
        {deep, root_ + "/x/", 1},
        {root_ + "/x/y/z/..", root_ + "/x", 1},
        {deep, root_ + "/x/y/z/../..", 1},
        {make("xy/z"), root_ + "/x", 0},
        {make("X/y/z"), root_ + "/x", 0},
        {root_ + "/x", make("X"), 0},
    };
    for (const auto &n : nesting) {
        SCOPED_TRACE(n.folder + " in " + n.ancestor);
        EXPECT_EQ(path_inpath(id(n.folder), id(n.ancestor)), n.inside);
    }

    t_pathobject po;
    ASSERT_EQ(pathobject_fromstring(&po, deep.c_str()), 0);
    ASSERT_EQ(pathobject_getname(&po, name), 0);
    EXPECT_STREQ(name, "z");
    char text[KIV_PATH_CHARS];
    ASSERT_EQ(pathobject_tostring(&po, text), 0);
    EXPECT_EQ(std::string(text), "Linux:" + deep);
}

TEST_F(PathTest, SubfoldersAndPathObjects)
{
    std::string folder = make("p/sub");
    write("p/file.txt");
    link(folder, "p/sublink");
    short p = id(root_ + "/p");
    short sub = 0;
    ASSERT_EQ(path_getpath(p, "sub", &sub), 0);
    EXPECT_EQ(sub, id(folder));
    short through = 0;
    ASSERT_EQ(path_getpath_pack(p, "sublink", &through), 0);
    EXPECT_EQ(through, sub);
    EXPECT_EQ(path_getpath(p, "file.txt", &through), -1) << "not a folder";
    EXPECT_EQ(path_getpath(p, "missing", &through), -1);
    EXPECT_EQ(path_getpath(p, nullptr, &through), -1);

    t_pathobject po;
    EXPECT_EQ(pathobject_fromstring(&po, (root_ + "/p/file.txt").c_str()), -1);
    EXPECT_EQ(pathobject_fromstring(&po, (root_ + "/p/missing").c_str()), -1);
    EXPECT_EQ(pathobject_fromstring(nullptr, folder.c_str()), -1);
    ASSERT_EQ(pathobject_fromstring(&po, (root_ + "/p").c_str()), 0);
    // Source and result may be the same object, so the method must finish reading the parent
    // before it overwrites it. The result has no id until it is registered.
    ASSERT_EQ(pathobject_subfolder(&po, "sub", &po), 0) << "in place";
    EXPECT_EQ(po.p_id, 0);
    EXPECT_EQ(std::string(po.p_name), folder);

    // Platform references both ways.
    t_fsref ref;
    ASSERT_EQ(path_tofsref(p, "sub", &ref), 0);
    EXPECT_EQ(path_fromfsref(&ref), sub);
    ASSERT_EQ(path_tofsref(p, "file.txt", &ref), 0);
    EXPECT_EQ(path_fromfsref(&ref), 0) << "a file is no folder";
    short holder = 0;
    char name[KIV_PATH_CHARS];
    ASSERT_EQ(pathname_fromfsref(&holder, name, &ref), 0);
    EXPECT_EQ(holder, p);
    EXPECT_STREQ(name, "file.txt");
    // A reference to a folder gives that folder and an empty name. It is not split into its parent
    // and "sub", as the reference to the file above was.
    ASSERT_EQ(path_tofsref(sub, nullptr, &ref), 0);
    ASSERT_EQ(pathname_fromfsref(&holder, name, &ref), 0);
    EXPECT_EQ(holder, sub);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(path_tofsref(p, "missing", &ref), -1);
    EXPECT_EQ(path_tofsref(p, nullptr, nullptr), -1);
}

TEST_F(PathTest, PathnamesParseIntoFolderAndName)
{
    std::string folder = make("q");
    std::string package = make("q/Thing.kvo");
    std::string file = write("q/song.kivpat");
    make("target");
    std::string real = write("target/real.kivpat");
    link(real, "q/shortcut.kivpat");
    link(root_ + "/target", "q/folderlink");
    short q = id(folder);
    struct Case {
        std::string pathname;
        short path;
        const char *name;
    };
    const Case cases[] = {
        {folder, q, ""},
        {file, q, "song.kivpat"},
        {package, q, "Thing.kvo"},                                  // a package is named like a file
        {"Linux:" + file, q, "song.kivpat"},
        {root_ + "/q/shortcut.kivpat", id(root_ + "/target"), "real.kivpat"},  // the link's target
        {root_ + "/q/folderlink", id(root_ + "/target"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pathname);
        short path = 0;
        // The buffer starts with text so that the cases expecting an empty name prove that one was
        // written and not merely left over.
        char name[KIV_PATH_CHARS] = "unchanged";
        ASSERT_EQ(path_frompathname(c.pathname.c_str(), &path, name), 0);
        EXPECT_EQ(path, c.path);
        EXPECT_STREQ(name, c.name);
    }
    short path = 0;
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_frompathname((folder + "/missing").c_str(), &path, name), -1);

    // Without resolution a link is an entry of its own folder.
    t_pathobject po;
    // With this flag the last part stays as the name "folderlink" in q, whereas the same pathname
    // in the table above led to the folder "target" and an empty name.
    ASSERT_EQ(pathobject_parse((root_ + "/q/folderlink").c_str(), &po, name, 0x1), 0);
    EXPECT_EQ(std::string(po.p_name), folder);
    EXPECT_STREQ(name, "folderlink");
    EXPECT_EQ(po.p_id, 0);
    EXPECT_EQ(pathobject_parse(file.c_str(), nullptr, name, 0), -1);

    char text[KIV_PATH_CHARS];
    ASSERT_EQ(path_topathname(q, "song.kivpat", text), 0);
    EXPECT_EQ(std::string(text), "Linux:" + file);
    // The file has to exist: a name that is not in the folder fails here and does not give the
    // pathname it would have.
    EXPECT_EQ(path_topathname(q, "absent.kivpat", text), -1);
}

// ---- The default path, known locations and the application object

TEST_F(PathTest, SetDefaultTakesOnlyFoldersAndNotDuringStartUpOrInAProject)
{
    short folder = id(make("d"));
    path_setdefault(12, 1);
    path_setdefault(0, 1);
    g_seams.startup = true;
    path_setdefault(folder, 1);
    g_seams.startup = false;
    g_seams.project = true;
    path_setdefault(folder, 1);
    // One check covers the four calls above: a positive id, id 0, a call during start-up and a
    // call with a project open.
    EXPECT_TRUE(g_seams.setdefault.empty());
    g_seams.project = false;
    // The same arguments that were refused twice now go through, so it was the seams and not the
    // folder that blocked them. The second argument is passed on unchanged.
    path_setdefault(folder, 1);
    EXPECT_EQ(g_seams.setdefault, (std::vector<std::pair<short, short>>{{folder, 1}}));
}

TEST_F(PathTest, KnownLocations)
{
    std::string home = root_ + "/home";
    make("home/Desktop");
    EXPECT_EQ(path_isknownlocation(id(home)), 1);
    EXPECT_EQ(path_isknownlocation(id(home + "/Desktop")), 1);
    EXPECT_EQ(path_isknownlocation(path_tempfolder()), 1);
    // The order matters. The three questions above found their match without creating Documents,
    // and it is the plain folder below, which matches nothing, that makes the lookup create it.
    // Asking about that folder earlier would break this check.
    EXPECT_EQ(id(home + "/Documents"), 0) << "not made until asked for";
    EXPECT_EQ(path_isknownlocation(id(make("plain"))), 0);
    EXPECT_TRUE(fs::is_directory(home + "/Documents")) << "asking made it, as the platform does";
    EXPECT_EQ(path_isknownlocation(id(home + "/Documents")), 1);
    EXPECT_EQ(path_isknownlocation(5), 0);
}

TEST_F(PathTest, StartUpFindsTheApplicationFolderAndSetsTheDefaultPath)
{
    path_init();
    // /proc/self/exe is the system's link to the running program, so the expected folder is found
    // without relying on the path layer under test.
    std::string program = fs::canonical("/proc/self/exe").string();
    short app = id(fs::path(program).parent_path().string());
    ASSERT_LT(app, 0);
    EXPECT_EQ(path_appfolder(), app);
    EXPECT_EQ(g_seams.setdefault, (std::vector<std::pair<short, short>>{{app, 0}}));
    EXPECT_EQ(path_isknownlocation(app), 1);
    EXPECT_EQ(path_test_tablesize(), 1024);

    // "##temppath##" answers the temporary folder's id.
    t_symbol *temppath = gensym("##temppath##");
    ASSERT_NE(temppath->s_thing, nullptr);
    // The symbol's s_thing holds the address of a function and not an object, so it has to be cast
    // back before the call and must not be sent messages.
    auto tempfolder = reinterpret_cast<short (*)(void)>(reinterpret_cast<void *>(temppath->s_thing));
    EXPECT_EQ(tempfolder(), path_tempfolder());
    EXPECT_LT(tempfolder(), 0);

    path_init();  // once only
    EXPECT_EQ(g_seams.setdefault.size(), 1u);

    // "sendapppath": the folder's absolute pathname ending in "/".
    t_object receiver{};
    t_symbol *name = gensym("apppath_receiver");
    name->s_thing = &receiver;
    path_sendapppath(nullptr, name);
    // A name with nothing bound to it is passed over. The check below that exactly one message was
    // sent covers this call too.
    path_sendapppath(nullptr, gensym("nobody_bound_here"));
    // Symbols outlive the test while receiver is a local variable, so the binding has to be
    // removed or the symbol would point to a dead object.
    name->s_thing = nullptr;
    ASSERT_EQ(g_seams.sent.size(), 1u);
    EXPECT_EQ(g_seams.sent[0].first, &receiver);
    EXPECT_EQ(g_seams.sent[0].second, "Linux:" + fs::path(program).parent_path().string() + "/");
}

TEST_F(PathTest, StartUpLeavesTheDefaultPathAloneInAProject)
{
    g_seams.project = true;
    path_init();
    // The application folder is still found with a project open; only setting the default path is
    // left out.
    EXPECT_LT(path_appfolder(), 0);
    EXPECT_TRUE(g_seams.setdefault.empty());
}

TEST_F(PathTest, PathTestPostsTheResult)
{
    kivtest::ConsoleSink console;
    path_test(nullptr, gensym("x.txt"));
    EXPECT_EQ(console.texts(), std::vector<std::string>{"result is -1"});
    console.clear();
    // Only the folder is created, not "x.txt", and the result is still 0. So this call builds the
    // name a file would have and does not require the file to exist.
    g_seams.defaultpath = id(make("dflt"));
    path_test(nullptr, gensym("x.txt"));
    EXPECT_EQ(console.texts(), (std::vector<std::string>{
                                   "result is 0",
                                   "filename is Linux:" + root_ + "/dflt/x.txt and vol is 0"}));
}

TEST_F(PathTest, RunningOutOfMemoryGivesNoIdAndNoCrash)
{
    std::string folder = make("m");
    // Each round makes a different allocation fail, the first up to the fourth. A round that
    // succeeds leaves the folder registered, and later rounds then need only find it, so the test
    // does not demand a failure in every round.
    for (int n = 1; n <= 4; ++n) {
        t_pathobject po;
        ASSERT_EQ(pathobject_fromstring(&po, folder.c_str()), 0);
        sysmem_test_failnth(n);
        short got = pathobject_genpath(&po);
        // Switched off before the checks, because id() allocates too and would otherwise meet the
        // armed failure.
        sysmem_test_failnth(0);
        if (got) {
            EXPECT_EQ(got, id(folder)) << "an id given despite the failure is the folder's";
        }
    }
    // After all the rounds the folder must still get an id that resolves to its pathname, so no
    // failed attempt left a damaged entry.
    EXPECT_LT(id(folder), 0);
    EXPECT_EQ(native(id(folder)), folder);
}

}  // namespace
