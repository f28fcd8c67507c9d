// Path lists: recursive builds (order, filtered names, roots, shared
// subfolders), removal of roots and descendants, iteration and printing,
// the default list, what the search list tells the fast cache, the file
// database and the remote mirroring object, and single files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// ---- A fast cache, a file database and a remote mirroring object that
// record what the search list tells them.

struct Outside {
    bool cache = false;  // whether the fast cache exists
    // Kept by fake_addfolder and fake_removefolder and read by fake_contains, so that
    // path_insearchpath gets answers that follow what the search list reported, not a fixed value.
    std::set<short> cachedfolders;
    std::vector<std::string> calls;  // in order
};
// Global because the fakes are plain functions put into the seams and have no argument that could
// carry the fixture. SetUp replaces it whole, so no test sees the calls or cached folders of the
// one before.
Outside g_out;

bool fake_exists(void)
{
    return g_out.cache;
}
// Logs the call as well as filing the id: a folder reported twice shows twice in calls, though the
// set holds it once. The 0 tells the caller that the cache took the folder.
short fake_addfolder(short path)
{
    g_out.calls.push_back("cache+ " + std::to_string(path));
    g_out.cachedfolders.insert(path);
    return 0;
}
void fake_removefolder(short path)
{
    g_out.calls.push_back("cache- " + std::to_string(path));
    g_out.cachedfolders.erase(path);
}
// Leaves cachedfolders alone: a file that joins the cache by itself does not make its folder a
// cached one, so a later fake_contains for that folder still says no.
short fake_addfile(const char *name, short path)
{
    g_out.calls.push_back("cachefile+ " + std::string(name) + " " + std::to_string(path));
    return 0;
}
short fake_removefile(const char *name, short path)
{
    g_out.calls.push_back("cachefile- " + std::string(name) + " " + std::to_string(path));
    return 0;
}
bool fake_contains(short path)
{
    return g_out.cachedfolders.count(path) != 0;
}

// Writes the notices the tests compare into g_out.calls, in one sequence with those of the cache
// and the remote object, so that the order between the three can be checked. Folders are logged by
// id ("db+ ", "db- "), files by pathname ("db+file ", "db+single "). The remaining methods do
// nothing or give an empty answer.
class FakeDb final : public interface_kivdb {
public:
    t_kiv_err kivdb_addfile(const char *pathname, long *) override
    {
        g_out.calls.push_back(std::string("db+file ") + pathname);
        return 0;
    }
    void kivdb_addfolder(short path) override
    {
        g_out.calls.push_back("db+ " + std::to_string(path));
    }
    void kivdb_enablenotifications(long) override {}
    void kivdb_pathname_conform(const char *, char *) override {}
    t_kiv_err kivdb_removefile(const char *pathname) override
    {
        g_out.calls.push_back(std::string("db-file ") + pathname);
        return 0;
    }
    void kivdb_removefolder(short path) override
    {
        g_out.calls.push_back("db- " + std::to_string(path));
    }
    void kivdb_transaction_start() override { g_out.calls.push_back("db begin"); }
    void kivdb_transaction_end() override { g_out.calls.push_back("db end"); }
    void kivdb_update_setready(long) override {}
    void kivdb_user_singleton_import(t_atomarray *) override {}
    void kivdb_user_singleton_add(const char *pathname) override
    {
        g_out.calls.push_back(std::string("db+single ") + pathname);
    }
    void kivdb_user_singleton_remove(const char *pathname) override
    {
        g_out.calls.push_back(std::string("db-single ") + pathname);
    }
    long kivdb_user_singleton_exists(const char *) override { return 0; }
    t_atomarray *kivdb_user_singleton_getall() override { return nullptr; }
    void kivdb_tag(const char *, t_symbol *, t_symbol *) override {}
    t_object *kivdb_getlistener() override { return nullptr; }
    t_kiv_err kivdb_search(_dictionary *, const _dictionary *) override { return -1; }
};

// Called through message dispatch, so the integers arrive as t_atom_long, as the A_LONG types in
// remote_class declare. The recursive flag is logged after the id: "remote+ -5 1" would be a
// recursive addition of folder -5.
void remote_added(t_object *, t_atom_long path, t_atom_long recursive)
{
    g_out.calls.push_back("remote+ " + std::to_string(path) + " " + std::to_string(recursive));
}
void remote_removed(t_object *, t_atom_long path)
{
    g_out.calls.push_back("remote- " + std::to_string(path));
}

// The class is made on the first call and kept in a static for the rest of the process, so later
// tests that call install_outside allocate from the same class instead of making it again.
t_kivclass *remote_class()
{
    static t_kivclass *c = [] {
        t_kivclass *made =
            class_new("pathlist_remotesync", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(made, dispatch_as_method(remote_added), "notifypathadded", A_LONG, A_LONG,
                        0);
        // One A_LONG fewer than for an addition: a removal is told with the path alone, and the
        // declared types have to match the parameters of remote_removed.
        class_addmethod(made, dispatch_as_method(remote_removed), "notifypathwillberemoved", A_LONG,
                        0);
        return made;
    }();
    return c;
}

// Knows one name, "kiv-startup", and answers it with the first folder of the search list. For
// another name or an empty list it returns -1 and leaves *path as it was, which is how the paths
// test gets its "<no named path>" line.
short fake_sysname(const char *name, short *path)
{
    if (std::string(name) != "kiv-startup")
        return -1;
    t_pathlink *search = *pathlist_get(PathList::search);
    if (!search)
        return -1;
    *path = search->l_path;
    return 0;
}

class PathListTest : public testing::Test {
protected:
    // A failed ASSERT_TRUE returns from here and skips the test body, but TearDown still runs, so
    // it has to cope with members that were not set up yet. g_out is cleared after
    // path_test_reset, so anything recorded during the reset is dropped too.
    void SetUp() override
    {
        tree_.emplace("kivpathlist");
        ASSERT_TRUE(tree_->ok());
        tree_->isolate();
        path_test_reset();
        g_out = Outside{};
        list_ = nullptr;
    }

    // The order matters. The database interface points at db_, a member that dies with the
    // fixture, and the symbol points at remote_, so both links are cut before the object is freed
    // and the path state is reset. The tree goes last, when the lists that name its folders are
    // gone.
    void TearDown() override
    {
        pathlist_freeall(&list_);
        set_kivdb_interface(nullptr);
        gensym("##remotekivpathsync_instance##")->s_thing = nullptr;
        if (remote_)
            object_free(remote_);
        path_test_reset();
        tree_.reset();
    }

    std::string make(const std::string &relative) { return tree_->make(relative); }

    // The id of a folder named relative to the tree, or by its pathname.
    short id(const std::string &name)
    {
        // A name starting with / is taken as it is, which lets the result of make() be passed
        // straight in; anything else is placed below the tree. A name that cannot be resolved
        // gives 0, the id with which path_build adds nothing.
        t_pathobject po;
        std::string pathname = name[0] == '/' ? name : tree_->path(name);
        if (pathobject_fromstring(&po, pathname.c_str()) != 0)
            return 0;
        return pathobject_genpath(&po);
    }

    // The folder of an id relative to the tree ("" for the root itself).
    std::string rel(short path)
    {
        // The prefix compared includes the slash after the root, so a neighbour whose name merely
        // begins like the root is not cut. With the root /t/k, /t/k/lib/a becomes lib/a while
        // /t/kx/a stays whole. An id without a pathname gives "?", which matches no expected name.
        char text[KIV_PATH_CHARS];
        if (path_toabsolutesystempath(path, nullptr, text) != 0)
            return "?";
        std::string native(text);
        if (native == tree_->root())
            return "";
        return native.compare(0, tree_->root().size() + 1, tree_->root() + "/") == 0
                   ? native.substr(tree_->root().size() + 1)
                   : native;
    }

    std::vector<std::string> names(t_pathlink *list)
    {
        std::vector<std::string> out;
        for (t_pathlink *node = list; node; node = node->l_next)
            out.push_back(rel(node->l_path));
        return out;
    }

    // Frees the nodes directly instead of going through the removal functions, so no neighbour is
    // told and roots play no part. The head moves on before its node is freed, because l_next
    // cannot be read afterwards; the list ends up null and can be built again.
    static void pathlist_freeall(t_pathlink **list)
    {
        while (*list) {
            t_pathlink *node = *list;
            *list = node->l_next;
            sysmem_freeptr(node);
        }
    }

    // A node made by hand (not through a walk).
    static t_pathlink *node(short path, short root, short parent, short recursive = 1)
    {
        // Cleared memory leaves the fields not set here, l_next and l_temp among them, at zero.
        // The node has to come from sysmem because pathlist_freeall gives it back with
        // sysmem_freeptr once it has been appended to a list.
        auto *n = reinterpret_cast<t_pathlink *>(sysmem_newptrclear(sizeof(t_pathlink)));
        n->l_path = path;
        n->l_root = root;
        n->l_parent = parent;
        n->l_recursive = recursive;
        return n;
    }

    // Connects all three neighbours, but the fast cache still counts as absent until the test sets
    // g_out.cache, since fake_exists reads that flag on each call. A test can thus watch the same
    // operation with and without a cache.
    void install_outside()
    {
        PathSeams &seams = path_seams();
        seams.fastcache_exists = fake_exists;
        seams.fastcache_addfolder = fake_addfolder;
        seams.fastcache_removefolder = fake_removefolder;
        seams.fastcache_addfile = fake_addfile;
        seams.fastcache_removefileinfolder = fake_removefile;
        seams.fastcache_containsfolder = fake_contains;
        set_kivdb_interface(&db_);
        remote_ = static_cast<t_object *>(object_alloc(remote_class()));
        gensym("##remotekivpathsync_instance##")->s_thing = remote_;
    }

    // Optional so that SetUp can make the tree and TearDown can destroy it at a chosen moment,
    // before the other members go.
    std::optional<kivtest::TempTree> tree_;
    t_pathlink *list_ = nullptr;
    FakeDb db_;
    t_object *remote_ = nullptr;
};

// ---- Building

TEST_F(PathListTest, RecursiveBuildIsDepthFirstInNameOrderAndPassesOverFilteredNames)
{
    for (const char *folder : {"lib/b/deep", "lib/A", "lib/c", "lib/.git/objects",
                               "lib/node_modules/x", "lib/node_modules_extra", "lib/c/.hidden"})
        make(folder);
    tree_->write("lib/file.txt", "not a folder");
    short lib = id("lib");
    path_build(&list_, lib, 1);
    EXPECT_EQ(names(list_), (std::vector<std::string>{"lib", "lib/A", "lib/b", "lib/b/deep",
                                                      "lib/c", "lib/node_modules_extra"}))
        << "only the name node_modules itself is passed over";

    // Each node is spelled out as folder, root, parent and recursive flag. A root is its own root
    // and has parent 0, shown as "-". lib/b/deep, the fourth node, keeps lib as its root but has
    // the folder directly above it, lib/b, as its parent.
    std::vector<std::tuple<std::string, std::string, std::string, short>> fields;
    for (t_pathlink *n = list_; n; n = n->l_next)
        fields.emplace_back(rel(n->l_path), rel(n->l_root), n->l_parent ? rel(n->l_parent) : "-",
                            n->l_recursive);
    EXPECT_EQ(fields[0],
              std::make_tuple(std::string("lib"), std::string("lib"), std::string("-"), short(1)));
    EXPECT_EQ(fields[3], std::make_tuple(std::string("lib/b/deep"), std::string("lib"),
                                         std::string("lib/b"), short(1)));

    path_build(&list_, lib, 1);
    EXPECT_EQ(path_listcount(list_), 6) << "building twice adds nothing";

    // The list is emptied first because a folder already present is not added again: its node
    // would keep the recursive flag of the earlier build and the check for 0 would fail.
    pathlist_freeall(&list_);
    path_build(&list_, lib, 0);
    EXPECT_EQ(names(list_), std::vector<std::string>{"lib"});
    EXPECT_EQ(list_->l_recursive, 0);
}

TEST_F(PathListTest, ASubfolderPresentFromAnotherRootIsNeitherAddedAgainNorRescanned)
{
    make("one/shared/inner");
    make("two");
    // two/via leads to one/shared, so both names resolve to the same path id. The second build
    // meets an id the list already holds, adds no node for it and does not go below it, which is
    // why one/shared/later stays out although it exists by then.
    ASSERT_TRUE(tree_->link(tree_->path("one/shared"), "two/via"));
    path_build(&list_, id("one"), 1);
    make("one/shared/later");  // made after the first build
    path_build(&list_, id("two"), 1);
    EXPECT_EQ(names(list_),
              (std::vector<std::string>{"one", "one/shared", "one/shared/inner", "two"}));
}

TEST_F(PathListTest, ARecursiveBuildOfTheRootIsRefused)
{
    kivtest::ConsoleSink console;
    // The root directory has a path id of its own, different from 0. It is refused with an error
    // on the console, while the build with id 0 further down also leaves the list null.
    t_pathobject po;
    ASSERT_EQ(pathobject_fromstring(&po, "/"), 0);
    short root = pathobject_genpath(&po);
    path_build(&list_, root, 1);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(console.texts(1),
              std::vector<std::string>{"cannot build search path from root directory"});
    path_build(&list_, 0, 1);
    EXPECT_EQ(list_, nullptr) << "path id 0 builds nothing";
}

TEST_F(PathListTest, TwoThousandFoldersAreBuiltAndPrintedInOrder)
{
    // 20 + 20 x 9 + 20 x 9 x 10 folders below "big", with hidden and
    // node_modules trees that hold more folders still.
    std::vector<std::string> expected{"big"};
    for (int a = 0; a < 20; ++a) {
        // The zero in front keeps name order equal to number order: a2 would sort after a10, but
        // a02 sorts before it. The expected list is filled parent first, then each child with all
        // below it, which is the order of a depth-first build.
        std::string pa = "big/a" + std::string(a < 10 ? "0" : "") + std::to_string(a);
        expected.push_back(pa);
        for (int b = 0; b < 9; ++b) {
            std::string pb = pa + "/b" + std::to_string(b);
            expected.push_back(pb);
            for (int c = 0; c < 10; ++c)
                expected.push_back(pb + "/c" + std::to_string(c));
        }
        make(pa + "/.cache/x/y");
        make(pa + "/node_modules/pkg/lib");
    }
    // Starts at 1 because big itself already exists, made along with the .cache and node_modules
    // trees below it.
    for (size_t i = 1; i < expected.size(); ++i)
        make(expected[i]);
    // 1 + 20 + 180 + 1800 = 2001, with big as the first entry. This also guards the index 2000
    // used at the end of the test.
    ASSERT_EQ(expected.size(), 2001u);
    short big = id("big");
    path_build(&list_, big, 1);
    EXPECT_EQ(names(list_), expected);

    kivtest::ConsoleSink console;
    path_printlist(list_);
    std::vector<std::string> printed = console.texts();
    ASSERT_EQ(printed.size(), expected.size());
    EXPECT_EQ(printed[0], " Linux:" + tree_->path("big"));
    EXPECT_EQ(printed[2000], " Linux:" + tree_->path(expected[2000]));
}

TEST_F(PathListTest, RunningOutOfMemoryLeavesAShorterListAndNoCrash)
{
    make("m/a/x");
    make("m/b");
    short m = id("m");
    path_build(&list_, m, 1);
    // The complete list serves as the measure for the shortened ones: a build that runs out of
    // memory may lose folders but must not bring in a name that is not here.
    std::vector<std::string> whole = names(list_);
    pathlist_freeall(&list_);
    for (int n = 1; n <= 40; ++n) {
        // The failure moves one allocation further with each round and stays armed through both
        // the build and path_tobuffer, so it can strike in either. It is switched off before the
        // results are read, so that the checks themselves do not run into it.
        sysmem_test_failnth(n);
        path_build(&list_, m, 1);
        t_handle text = path_tobuffer(list_);
        sysmem_test_failnth(0);
        std::vector<std::string> got = names(list_);
        EXPECT_LE(got.size(), whole.size());
        for (const std::string &name : got)
            EXPECT_NE(std::find(whole.begin(), whole.end(), name), whole.end()) << name;
        // No handle is an accepted outcome here, since the allocation that failed may have been
        // the one for the text.
        if (text)
            sysmem_freehandle(text);
        pathlist_freeall(&list_);
    }
}

// ---- Removing

TEST_F(PathListTest, RemovingARootTakesWhatWasFoundUnderIt)
{
    make("r1/x/y");
    make("r2/z");
    path_build(&list_, id("r1"), 1);
    path_build(&list_, id("r2"), 1);
    path_removefromlist(&list_, id("r1"));
    EXPECT_EQ(names(list_), (std::vector<std::string>{"r2", "r2/z"}));
    // Removal from a list goes by root. r2/z carries r2 as its root, so naming it removes nothing,
    // whereas naming r1 took r1, r1/x and r1/x/y together.
    path_removefromlist(&list_, id("r2/z"));
    EXPECT_EQ(names(list_), (std::vector<std::string>{"r2", "r2/z"}))
        << "a node found under a root is no root";
}

TEST_F(PathListTest, RemovingChildrenAlsoWhenTheFirstHeadsTheList)
{
    short p = id(make("p"));
    short c1 = id(make("p/c1"));
    short c2 = id(make("p/c2"));
    short g = id(make("p/c1/g"));
    short other = id(make("other"));
    // The children come before their parent and a grandchild after them.
    for (t_pathlink *n :
         {node(c1, p, p), node(p, p, 0), node(other, other, 0), node(c2, p, p), node(g, p, c1)})
        ASSERT_EQ(pathlink_append(&list_, n, nullptr), 1);
    // Takes the nodes whose parent is p. c1 is the head of the list, so the head pointer itself
    // has to move on, and c2 goes from the middle. The grandchild g has c1 as its parent and
    // stays, even though c1 is gone.
    path_removechildren(&list_, p, 0);
    EXPECT_EQ(names(list_), (std::vector<std::string>{"p", "other", "p/c1/g"})) << "not recursive";
    // c1 now stands behind its own child: the list is p, other, g, c1. The recursive removal must
    // still take g by way of c1, so it cannot depend on parents coming before their children.
    ASSERT_EQ(pathlink_append(&list_, node(c1, p, p), nullptr), 1);
    path_remove(&list_, p, 1);
    EXPECT_EQ(names(list_), std::vector<std::string>{"other"});
    path_remove(&list_, other, 0);
    EXPECT_EQ(list_, nullptr);
}

TEST_F(PathListTest, RescanMarksAndUpdates)
{
    make("w/a/a1");
    make("w/b");
    short w = id("w");
    path_build(&list_, w, 1);
    // The first half of a rescan: all folders below w get the mark 1, on both levels, and w keeps
    // 0. Whatever still has its mark after the walk was not met on disk.
    path_settemp_children(list_, w, 1, 1);
    std::vector<short> marks;
    for (t_pathlink *n = list_; n; n = n->l_next)
        marks.push_back(n->l_temp);
    EXPECT_EQ(marks, (std::vector<short>{0, 1, 1, 1})) << "the root is no child of itself";

    fs::remove_all(tree_->path("w/b"));
    make("w/new");
    // The second half: the walk calls path_watch_updatefolder for the folders it meets below w.
    // One that is in the list loses its mark, and one that is not, here w/new, is added with mark
    // 0. w/b is no longer met, so it stays in the list with mark 1 for the caller to deal with.
    path_eachdo(w, path_watch_updatefolder, &list_, w);
    std::vector<std::pair<std::string, short>> after;
    for (t_pathlink *n = list_; n; n = n->l_next)
        after.emplace_back(rel(n->l_path), n->l_temp);
    EXPECT_EQ(after, (std::vector<std::pair<std::string, short>>{
                         {"w", 0}, {"w/a", 0}, {"w/a/a1", 0}, {"w/b", 1}, {"w/new", 0}}))
        << "the vanished folder keeps its mark";
}

// ---- Iteration and printing

TEST_F(PathListTest, IterationCountsAndBuffers)
{
    short id0 = 0;
    EXPECT_EQ(path_getnext(nullptr, &id0), -1);
    // A null list still gives a handle, one byte long and holding just the terminating zero, so
    // the text can be read as an empty string.
    t_handle empty = path_tobuffer(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(sysmem_handlesize(empty), 1u);
    EXPECT_EQ((*empty)[0], 0);
    sysmem_freehandle(empty);

    short a = id(make("a"));
    short b = id(make("b"));
    path_build(&list_, a, 0);
    path_build(&list_, b, 0);
    // The variable is both position and result: 0 asks for the first folder, and each call
    // replaces the id by the one that follows it. An id that is not in the list gives -1 and does
    // not start over, so a loop ends if its folder was removed meanwhile.
    short at = 0;
    ASSERT_EQ(path_getnext(list_, &at), 0);
    EXPECT_EQ(at, a);
    ASSERT_EQ(path_getnext(list_, &at), 0);
    EXPECT_EQ(at, b);
    EXPECT_EQ(path_getnext(list_, &at), -1) << "after the last";
    at = id(make("absent"));
    EXPECT_EQ(path_getnext(list_, &at), -1) << "not in the list";
    EXPECT_EQ(path_listcount(list_), 2);

    t_handle text = path_tobuffer(list_);
    ASSERT_NE(text, nullptr);
    std::string expected = "Linux:" + tree_->path("a") + "\nLinux:" + tree_->path("b") + "\n";
    // The size of the handle counts the terminating zero, hence one more than the text.
    ASSERT_EQ(sysmem_handlesize(text), expected.size() + 1);
    EXPECT_EQ(std::string(*text), expected);
    sysmem_freehandle(text);
}

TEST_F(PathListTest, ThePathsMessagePostsEveryList)
{
    // Makes the startup line predictable: it comes from this lookup, not from the startup list,
    // which stays empty in this test. With s in the search list the same line therefore appears
    // under startup, search and default, while the empty lists show their heading alone.
    path_seams().sysnameinpath = fake_sysname;
    kivtest::ConsoleSink console;
    pathlist_postpaths();
    EXPECT_EQ(console.texts(),
              (std::vector<std::string>{"-- startup paths:", " <no named path>",
                                        "-- search paths:", "-- help paths:", "-- action paths:",
                                        "-- current default paths:"}));
    console.clear();
    short s = id(make("s"));
    path_build(pathlist_get(PathList::search), s, 0);
    pathlist_setdefault(s, 0);
    pathlist_postpaths();
    std::string line = " Linux:" + tree_->path("s");
    EXPECT_EQ(console.texts(),
              (std::vector<std::string>{
                  "-- startup paths:", line, "-- search paths:", line,
                  "-- help paths:", "-- action paths:", "-- current default paths:", line}));
}

// ---- The default list and the named lists

TEST_F(PathListTest, TheDefaultListGivesPathIdZero)
{
    EXPECT_EQ(path_getdefault(), 0);
    char name[KIV_PATH_CHARS];
    EXPECT_EQ(path_getname(0, name, nullptr), -1) << "no default list";
    make("d1/sub");
    short d1 = id("d1");
    path_setdefault(d1, 1);
    EXPECT_EQ(path_getdefault(), d1);
    EXPECT_EQ(names(*pathlist_get(PathList::defaults)), (std::vector<std::string>{"d1", "d1/sub"}));
    // Path id 0 stands for the first folder of the default list, so the same call that failed
    // without a default now gives the name of d1.
    ASSERT_EQ(path_getname(0, name, nullptr), 0);
    EXPECT_STREQ(name, "d1");
    short d2 = id(make("d2"));
    path_setdefault(d2, 0);
    EXPECT_EQ(names(*pathlist_get(PathList::defaults)), std::vector<std::string>{"d2"})
        << "replaced whole";
    // An id that is no folder must be refused before the old list is given up; otherwise
    // path_getdefault would answer 0 here instead of d2.
    path_setdefault(5, 0);
    EXPECT_EQ(path_getdefault(), d2) << "only folders";

    // The symbols hold the address of each list's head, not its first node, so they stay right
    // when a list is emptied or replaced.
    pathlist_bindsymbols();
    for (auto [symbol, which] : {std::pair{"__pathlist_search__", PathList::search},
                                 std::pair{"__pathlist_startup__", PathList::startup},
                                 std::pair{"__pathlist_help__", PathList::help},
                                 std::pair{"__pathlist_default__", PathList::defaults}})
        EXPECT_EQ(reinterpret_cast<t_pathlink **>(gensym(symbol)->s_thing), pathlist_get(which))
            << symbol;
}

// Setting the folder that is already the whole default list keeps the list
// (boxes made in a patcher set it again and again); any other change, the
// recursive flag's included, builds the list afresh.
TEST_F(PathListTest, SettingTheDefaultAgainKeepsTheListAndAnyChangeRebuildsIt)
{
    make("d1/sub");
    short d1 = id("d1");
    short d2 = id(make("d2"));
    struct Step {
        short path;
        short recursive;
        std::vector<std::string> names;
        // True demands the same first node after the call. False demands nothing of the pointer,
        // because a rebuilt list may be given the address of the node just freed.
        bool kept;
    };
    const Step steps[] = {
        {d1, 0, {"d1"}, false},
        {d1, 0, {"d1"}, true},
        {d1, 1, {"d1", "d1/sub"}, false},
        {d1, 1, {"d1", "d1/sub"}, false},
        {d1, 0, {"d1"}, false},
        {d2, 0, {"d2"}, false},
        {d1, 0, {"d1"}, false},
        {d1, 0, {"d1"}, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Compared after the call but not followed, since path_setdefault may have freed the node.
        const t_pathlink *before = *pathlist_get(PathList::defaults);
        path_setdefault(steps[i].path, steps[i].recursive);
        EXPECT_EQ(names(*pathlist_get(PathList::defaults)), steps[i].names) << "step " << i;
        EXPECT_EQ(path_getdefault(), steps[i].path) << "step " << i;
        if (steps[i].kept) {
            EXPECT_EQ(*pathlist_get(PathList::defaults), before) << "step " << i;
        }
    }
}

TEST_F(PathListTest, NamedBuildsAndRemovals)
{
    make("n/m");
    std::string pathname = "Linux:" + tree_->path("n");
    path_makefromsymbol(2, gensym(pathname.c_str()), 1);
    EXPECT_EQ(names(*pathlist_get(PathList::startup)), (std::vector<std::string>{"n", "n/m"}));
    path_addnamed(PATHLIST_KIND_HELP, tree_->path("n").c_str(), 0);
    EXPECT_EQ(names(*pathlist_get(PathList::help)), std::vector<std::string>{"n"});
    // No list belongs to kind 7, and the folder named in the next call does not exist; after both,
    // the search list is still empty.
    path_addnamed(7, tree_->path("n").c_str(), 0);
    path_makefromsymbol(PATHLIST_KIND_SEARCH, gensym(tree_->path("missing").c_str()), 1);
    EXPECT_EQ(*pathlist_get(PathList::search), nullptr);
    path_addnamed(PATHLIST_KIND_SEARCH, tree_->path("n").c_str(), 1);
    // Kind 0 removes from the search list. The names go through the same rule as ids: n/m was
    // found under n and is no root, so both nodes stay, while naming n afterwards, with the volume
    // in front, takes both.
    path_removenamed(0, tree_->path("n/m").c_str());
    EXPECT_EQ(path_listcount(*pathlist_get(PathList::search)), 2) << "n/m is no root";
    path_removenamed(0, pathname.c_str());
    EXPECT_EQ(*pathlist_get(PathList::search), nullptr);

    short first = id(make("first"));
    short extra = id(make("extra"));
    EXPECT_EQ(path_addsearchpath(first, 0), 1);
    EXPECT_EQ((*pathlist_get(PathList::search))->l_root, first) << "alone: its own root";
    // Returns 1 for a folder that was added and 0 for one already present. The second argument
    // becomes both root and parent of the new node, so removing first as a root would take extra
    // with it; with 0 the folder is its own root.
    EXPECT_EQ(path_addsearchpath(extra, first), 1);
    EXPECT_EQ(path_addsearchpath(extra, first), 0);
    t_pathlink *second = (*pathlist_get(PathList::search))->l_next;
    EXPECT_EQ(std::make_tuple(second->l_root, second->l_parent, second->l_recursive),
              std::make_tuple(first, first, short(0)));
}

// ---- The search list's neighbours

TEST_F(PathListTest, TheSearchListTellsTheCacheTheDatabaseAndTheRemoteObject)
{
    install_outside();
    make("s/t");
    short s = id("s");
    short t = id("s/t");
    t_pathlink **search = pathlist_get(PathList::search);
    std::string ss = std::to_string(s);
    std::string st = std::to_string(t);
    path_build(search, s, 1);
    EXPECT_EQ(g_out.calls, std::vector<std::string>{"remote+ " + ss + " 1"})
        << "no cache: the database hears of no new folder";
    // Cleared between the steps so that each comparison covers one operation. The remote object
    // hears of the root alone, with the recursive flag, whereas the database hears of each folder
    // removed, even without a cache.
    g_out.calls.clear();
    path_removefromlist(search, s);
    EXPECT_EQ(g_out.calls, (std::vector<std::string>{"db- " + ss, "remote- " + ss, "db- " + st}));
    g_out.calls.clear();

    // With a cache each folder is told in a fixed order: first the cache, then the database, then,
    // for the root, the remote object. The build and the removal follow the same order, s before
    // s/t.
    g_out.cache = true;
    path_build(search, s, 1);
    path_build(&list_, s, 1);  // another list: nobody is told
    EXPECT_EQ(g_out.calls,
              (std::vector<std::string>{"cache+ " + ss, "db+ " + ss, "remote+ " + ss + " 1",
                                        "cache+ " + st, "db+ " + st}));
    g_out.calls.clear();
    path_removefromlist(search, s);
    EXPECT_EQ(g_out.calls, (std::vector<std::string>{"cache- " + ss, "db- " + ss, "remote- " + ss,
                                                     "cache- " + st, "db- " + st}));
    EXPECT_EQ(path_insearchpath(s), 0);
}

TEST_F(PathListTest, SingleFilesJoinTheSearchPathOnlyOutsideCachedFolders)
{
    install_outside();
    g_out.cache = true;
    make("loose");
    tree_->write("loose/one.txt", "1");
    make("cached");
    tree_->write("cached/two.txt", "2");
    short cached = id("cached");
    // Built through the search list, so the cache fake files the id and path_insearchpath says
    // yes. A file in this folder is then already covered, and path_addfile refuses it without
    // telling anyone.
    path_build(pathlist_get(PathList::search), cached, 0);
    EXPECT_EQ(path_insearchpath(cached), 1);
    g_out.calls.clear();

    EXPECT_EQ(path_addfile(tree_->path("cached/two.txt").c_str()), -1);
    EXPECT_TRUE(g_out.calls.empty());
    short loose = id("loose");
    std::string absolute = "Linux:" + tree_->path("loose/one.txt");
    // The cache gets the bare name with the folder's id, while the database gets the pathname
    // twice: as a file and as one of the user's single files.
    EXPECT_EQ(path_addfile(tree_->path("loose/one.txt").c_str()), 0);
    EXPECT_EQ(g_out.calls,
              (std::vector<std::string>{"cachefile+ one.txt " + std::to_string(loose),
                                        "db+file " + absolute, "db+single " + absolute}));
    g_out.calls.clear();
    EXPECT_EQ(path_doaddfile(tree_->path("loose/missing.txt").c_str(), 0), -1) << "no such file";

    g_out.calls.clear();
    EXPECT_EQ(path_removefile(tree_->path("cached/two.txt").c_str()), -1)
        << "a cached folder's file";
    EXPECT_EQ(path_removefile(tree_->path("loose/One.txt").c_str()), 0);
    EXPECT_EQ(g_out.calls,
              (std::vector<std::string>{"cachefile- one.txt " + std::to_string(loose),
                                        "db-file Linux:" + tree_->path("loose/One.txt"),
                                        "db-single Linux:" + tree_->path("loose/One.txt")}))
        << "the cache compares names in lower case; the file need not exist any more";

    g_out.calls.clear();
    t_atom atoms[2];
    atom_setsym(&atoms[0], gensym(tree_->path("loose/one.txt").c_str()));
    atom_setsym(&atoms[1], gensym(tree_->path("cached/two.txt").c_str()));
    t_atomarray *files = atomarray_new(2, atoms);
    // One of the two is accepted, as cached/two.txt lies in a cached folder, and the result counts
    // the accepted ones. The refusal does not break off the batch: the transaction is still closed
    // as the last call.
    EXPECT_EQ(path_addfiles(files, 0), 1);
    EXPECT_EQ(g_out.calls.front(), "db begin");
    EXPECT_EQ(g_out.calls.back(), "db end");
    object_free(files);
    EXPECT_EQ(path_addfiles(nullptr, 0), 0);
}

TEST_F(PathListTest, FilesOfTheUserFolderOrOfAProjectStayOut)
{
    short plain = id(make("plain"));
    EXPECT_EQ(path_canaddpath(plain), 1);
    short user = path_userkivfolder();
    ASSERT_LT(user, 0);
    // This has to lie below the folder that path_userkivfolder gives in the isolated tree;
    // elsewhere it would be an ordinary folder and path_canaddpath would answer 1, as for plain.
    short inside = id(make("home/Documents/Kiv 8/Library/x"));
    EXPECT_EQ(path_canaddpath(inside), 0);
    EXPECT_EQ(path_canaddpath(user), 0);

    make("proj/sub");
    tree_->write("proj/My.KIVPROJ", "{}");
    // Looks in the folder itself, where the suffix .KIVPROJ counts in capitals too.
    // path_inprojectfolder also looks further up, so proj/sub is inside the project although it
    // holds no such file.
    EXPECT_EQ(path_inprojectfolder_test(id("proj")), 1);
    EXPECT_EQ(path_inprojectfolder(id("proj/sub")), 1) << "its parent holds the project";
    EXPECT_EQ(path_canaddpath(id("proj/sub")), 0);
    EXPECT_EQ(path_inprojectfolder(plain), 0);
    EXPECT_EQ(path_inprojectfolder(path_userfolder()), 0) << "a known location never is";
}

TEST_F(PathListTest, FoldersJoinTheSearchPathAndItsPreferencesWithTheirNames)
{
    make("f1");
    make("f2/");
    t_atom atoms[3];
    atom_setsym(&atoms[0], gensym(tree_->path("f1").c_str()));
    // The slash at the end does not keep the folder out of the list, where it appears as f2, but
    // it leaves nothing after the last slash to serve as a label.
    atom_setsym(&atoms[1], gensym((tree_->path("f2") + "/").c_str()));
    atom_setsym(&atoms[2], gensym(tree_->path("nothing").c_str()));
    t_atomarray *folders = atomarray_new(3, atoms);
    // Has to run before install_outside: without a fast cache the call adds nothing, so the later
    // call starts from an empty search list and returns 2, the missing third folder being passed
    // over.
    EXPECT_EQ(path_addfolders(folders), 0) << "only with a fast cache";
    install_outside();
    g_out.cache = true;
    EXPECT_EQ(path_addfolders(folders), 2);
    object_free(folders);
    EXPECT_EQ(names(*pathlist_get(PathList::search)), (std::vector<std::string>{"f1", "f2"}));
    t_symbol *label = nullptr;
    path_getpreflabel(1, 5, &label);
    EXPECT_STREQ(label->s_name, "f1") << "in the first entry a user's folder may have";
    path_getpreflabel(1, 6, &label);
    EXPECT_STREQ(label->s_name, "<none>") << "a pathname ending in / gives no label";
}

}  // namespace
