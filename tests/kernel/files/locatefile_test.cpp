// File lookup: the order of the places (type order before folder order,
// collectives and their keep-looking entries, the patcher's folder, the
// default list, the fast cache, the slow search, collective-only mode),
// pathnames and their reduction, the old entry points, pathname splitting,
// re-finding moved files, folders by name, absolute pathnames, and lookups
// on several threads while the main thread changes the lists.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/files/fileformat_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/console_sink.h"
#include "tests/kernel/files/files_testutil.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// Checks the kernel's file lookup against small folder trees on disk, comparing the result code,
// the rewritten name, the folder id and the file type with what the tree should give.
// LocatefileTest holds a fresh tree per test and resets the path state around it. Fakes installed
// as interfaces play the collectives, the core and the project, and two small object classes
// supply a box and its patchers. A test first makes folders and files, then puts folder ids on the
// default or search list, then looks names up, often through lookup().
const t_fourcc kJson = fileformat_fourcc("JSON");
const t_fourcc kText = fileformat_fourcc("TEXT");

// ---- A collective service: entries by name, and the names it was asked.

struct CollEntry {
    short vol;
    t_fourcc type;
    // Passed out through the search's flag argument. True lets a file found in a later place win
    // over this entry; false ends the lookup here.
    bool keeplooking;
};

// Answers from the entries map by exact name and ignores the folder and type list it is given, so
// a test decides a hit purely by what it puts in the map. Folder id 12 stands for the one open
// collective.
class FakeColl final : public interface_xpcoll {
public:
    std::map<std::string, CollEntry> entries;
    std::vector<std::string> asked;
    short temppath = 0;
    // Serves as an identity token: the fake compares this pointer but does not read through it, so
    // the address of a member is enough.
    t_object *coll = reinterpret_cast<t_object *>(&temppath);  // any non-null address

    short xpcoll_filesearch(const char *name, short, short *outpath, unsigned *outtype, const unsigned *,
                            short, char *flag) override
    {
        // Recorded before the map is searched, so names that miss show up in the list too. Tests
        // use this to see how the kernel shortened a pathname or added a suffix.
        asked.emplace_back(name);
        auto it = entries.find(name);
        if (it == entries.end())
            return -1;
        *outpath = it->second.vol;
        *outtype = it->second.type;
        *flag = it->second.keeplooking ? 1 : 0;
        return 0;
    }
    // With xpcoll_gettemppath_forinstance this forms a two-step path: id 12 gives the token, and
    // the token gives temppath. Another id gives null, which means no open collective there.
    t_object *xpcoll_fromvolid(short path) override { return path == 12 ? coll : nullptr; }
    short xpcoll_getpath(t_object *) override { return 0; }
    short xpcoll_gettemppath_forinstance(t_object *c) override { return c == coll ? temppath : 0; }
    short xpcoll_gettype(const char *, short, const unsigned *, short, unsigned *) override { return -1; }
    short xpcoll_openfile(const char *, short, _filestruct **, short) override { return -1; }
    short xpcoll_sourcetype(char *, short) override { return 0; }
    void xpcoll_voltoname(short, char *) override {}
    short xpcoll_extload(char *, t_symbol *, short) override { return -1; }
};

// ---- A core service with a current project, and a project service.

class ProjectCore final : public kivcore_interface {
public:
    // Null means no current project; event_getproject still returns 0 in that case, so the caller
    // has to look at the pointer and not just at the result.
    t_object *project = nullptr;
    std::vector<std::string> posts;
    long event_getproject(t_object **out) override
    {
        *out = project;
        return 0;
    }
    void object_poststring(t_object *, long, long, const char *text) override { posts.emplace_back(text); }
};

// Knows the single name inproject.txt and misses on the rest. It counts its calls and keeps the
// last flags, so a test can tell whether the project was asked at all and with which flags.
class FakeProject final : public interface_project {
public:
    short vol = 0;
    long calls = 0;
    // Starts at -1 so that a flags value of 0 passed by the kernel can be told from no call.
    long lastflags = -1;
    short project_getdefaultpotentialvol(bool) override { return 0; }
    short project_object_locatefile(t_object *, char *name, short *path, unsigned *type, const unsigned *, long,
                                    long flags) override
    {
        ++calls;
        lastflags = flags;
        // A miss leaves path and type unwritten, so the caller must go by the result code.
        if (std::string(name) != "inproject.txt")
            return -1;
        *path = vol;
        *type = kText;
        return 0;
    }
    t_object *project_newfrompatcherdictionary(t_object *, _dictionary *) override { return nullptr; }
    t_object *project_newfromdevicepatcher(t_symbol *, t_object *) override { return nullptr; }
};

// ---- A box bound to a patcher, whose top-level patcher has a folder.

struct t_fakepatcher {
    t_object ob;
    // The lookup reads this through the attribute of the same name. A top-level patcher points at
    // itself, and an inner one points at its top.
    t_object *toppatcher;
    t_atom_long vol;
};

struct t_fakebox {
    t_object ob;
    // Storage for the values that object_obex_store attaches to the box. The class has to be told
    // its offset, which fakebox_class() does.
    void *obex;
};

t_kivclass *fakepatcher_class()
{
    // A function-local static, so the class is made on the first call and shared by later ones,
    // including those from other tests in the same process.
    static t_kivclass *c = [] {
        t_kivclass *made = class_new("lookup_fakepatcher", nullptr, nullptr, sizeof(t_fakepatcher), nullptr, 0);
        // The kernel does not know this struct, so the two fields are published as attributes. The
        // names must stay "toppatcher" and "vol", because the lookup finds them by name, not by
        // position.
        class_addattr(made, attr_offset_new("toppatcher", gensym("object"), 0, nullptr, nullptr,
                                            offsetof(t_fakepatcher, toppatcher)));
        class_addattr(made, attr_offset_new("vol", gensym("long"), 0, nullptr, nullptr, offsetof(t_fakepatcher, vol)));
        return made;
    }();
    return c;
}

t_kivclass *fakebox_class()
{
    static t_kivclass *c = [] {
        t_kivclass *made = class_new("lookup_fakebox", nullptr, nullptr, sizeof(t_fakebox), nullptr, 0);
        // Must be set before a box gets its "#P" entry, since the store needs to know where in the
        // struct the pointer lives.
        class_obexoffset_set(made, offsetof(t_fakebox, obex));
        return made;
    }();
    return c;
}

// The tree is a member, and gtest builds a new fixture object for each test, so files written by
// one test are not there for the next.
class LocatefileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion: without a usable tree the rest of the set-up is skipped and the test
        // body does not run.
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        path_test_reset();
        // Ties the suffix .json to kJson. Lookups such as "a" or "song" with kJson in the type
        // list depend on it to arrive at "a.json" and "song.json".
        fileformat_add(gensym(".json"), kJson, 0, nullptr, nullptr);
    }

    void TearDown() override
    {
        // The fakes are locals of the test bodies, so their interfaces are taken out here before
        // the next test can reach them.
        set_xpcoll_interface(nullptr);
        set_project_interface(nullptr);
        path_test_reset();
    }

    // The id of a folder of the tree, made when missing.
    short folder(const std::string &relative)
    {
        return kivtest::folder_id(tree, relative);
    }

    void write(const std::string &relative, const std::string &text = "x") { tree.write(relative, text); }

    // A copy of what the lookup left behind. The name is the buffer after the call, so it shows a
    // suffix that was added, a pathname cut down to its file name, or the unchanged text after a
    // miss.
    struct Found {
        short result;
        std::string name;
        short vol;
        t_fourcc type;
    };

    // With negative flags, the default, it calls the entry point that takes no flags; flags of 0
    // or more go to the flags version. An empty type list is passed with a count of 0, which
    // accepts a file of whatever type.
    static Found lookup(const std::string &asked, std::vector<t_fourcc> types = {}, long flags = -1)
    {
        // The kernel rewrites the name in place, so it needs a full-size writable buffer and not
        // the caller's string.
        char name[KIV_PATH_CHARS];
        strncpy_zero(name, asked.c_str(), sizeof name);
        short vol = 0;
        t_fourcc type = 0;
        short count = static_cast<short>(types.size());
        short result = flags < 0 ? locatefile_extended(name, &vol, &type, types.data(), count)
                                 : locatefile_extended_flags(name, &vol, &type, types.data(), count, flags);
        return {result, name, vol, type};
    }

    kivtest::TempTree tree{"kivlocate"};
};

// ---- The order of the places

TEST_F(LocatefileTest, TheTypeListDecidesBeforeTheFolderOrderInEveryPlace)
{
    short first = folder("lists/first");
    short second = folder("lists/second");
    write("lists/first/a.txt");
    write("lists/second/a.json");
    // The first folder holds a.txt and the second a.json. With types JSON, TEXT the folder order
    // alone would stop at a.txt, but JSON is tried in both folders first, so a.json in the second
    // wins. With TEXT, JSON the answer is a.txt in the first.
    const struct {
        const char *place;
        std::vector<t_fourcc> types;
        const char *name;
        short vol;
    } cases[] = {
        {"default", {kJson, kText}, "a.json", second},
        {"default", {kText, kJson}, "a.txt", first},
        {"cache", {kJson, kText}, "a.json", second},
        {"cache", {kText, kJson}, "a.txt", first},
        {"slow", {kJson, kText}, "a.json", second},
        {"slow", {kText, kJson}, "a.txt", first},
    };
    for (const auto &c : cases) {
        // Stops lists and cache from one row leaking into the next. The folders are then looked up
        // again, and since the table keeps the ids from before the loop, the comparison relies on
        // a folder getting the same id after a reset.
        path_test_reset();
        first = folder("lists/first");
        second = folder("lists/second");
        std::string place = c.place;
        if (place == "default") {
            // The files lie in the subfolders of lists, not in lists itself, so the 1 that takes
            // in subfolders is what makes them reachable.
            path_setdefault(folder("lists"), 1);
        } else {
            // The default list gets a folder with no matching file, so a hit has to come from the
            // cache or the slow search.
            path_setdefault(folder("elsewhere"), 0);
            path_addpath(first, 0, 0);
            path_addpath(second, 0, 0);
            if (place == "cache")
                path_buildcache();
            else
                g_kiv_use_slow_but_complete_searching = 1;
        }
        Found f = lookup("a", c.types);
        EXPECT_EQ(f.result, 0) << place;
        EXPECT_EQ(f.name, c.name) << place;
        EXPECT_EQ(f.vol, c.vol) << place;
        EXPECT_EQ(f.type, c.types[0]) << place;
    }
}

TEST_F(LocatefileTest, APlaceIsSearchedOnlyWhenItsStepIsOn)
{
    short def = folder("default");
    short lib = folder("lib");
    write("lib/only.txt");
    path_setdefault(def, 0);
    // From here the same file is asked for three times while one switch changes at a time: neither
    // switch on gives a miss, the slow search finds it in lib, and so does the cache.
    path_addpath(lib, 0, 0);
    EXPECT_EQ(lookup("only.txt").result, 1) << "no cache, no slow search: the search list is not walked";
    g_kiv_use_slow_but_complete_searching = 1;
    EXPECT_EQ(lookup("only.txt").vol, lib);
    g_kiv_use_slow_but_complete_searching = 0;
    path_buildcache();
    EXPECT_EQ(lookup("only.txt", {}, LOCATEFILE_NODEFAULTPATH).vol, lib) << "the cache is still asked";

    // Written after the cache was built, so a hit can come only from the default folder. With the
    // default folder switched off the same name misses, and the buffer still holds the text asked
    // for.
    write("default/here.txt");
    EXPECT_EQ(lookup("here.txt").vol, def);
    Found f = lookup("here.txt", {}, LOCATEFILE_NODEFAULTPATH);
    EXPECT_EQ(f.result, 1) << "the default folder is not searched and not cached";
    EXPECT_EQ(f.name, "here.txt");
    EXPECT_EQ(lookup("", {}).result, 1) << "an empty name finds nothing";
}

TEST_F(LocatefileTest, APathnameIsResolvedOrReducedToItsLastComponentForCollectivesOnly)
{
    FakeColl coll;
    set_xpcoll_interface(&coll);
    short def = folder("default");
    short sub = folder("real/sub");
    write("default/file.txt");
    write("real/sub/data.txt");
    path_setdefault(def, 0);

    // A pathname that exists is split into folder id and file name, although real/sub is on
    // neither list. When it names a folder, the id is that folder's own and the name is empty.
    Found direct = lookup(tree.path("real/sub/data.txt"), {kText});
    EXPECT_EQ(direct.result, 0);
    EXPECT_EQ(direct.name, "data.txt");
    EXPECT_EQ(direct.vol, sub);
    Found dir = lookup(tree.path("real/sub"));
    EXPECT_EQ(dir.result, 0);
    EXPECT_EQ(dir.name, "") << "a plain folder";
    EXPECT_EQ(dir.vol, sub);

    // Drops names recorded by the two lookups above, so that the comparison below sees just the
    // one request for the unresolved pathname.
    coll.asked.clear();
    Found missing = lookup("folder/sub/file.txt");
    EXPECT_EQ(missing.result, 1) << "the default folder's file.txt is not looked at";
    EXPECT_EQ(missing.name, "folder/sub/file.txt") << "the caller's text is back";
    EXPECT_EQ(coll.asked, std::vector<std::string>{"file.txt"});
    // The same pathname now succeeds, because the collective is asked for the last component,
    // file.txt, and has it.
    coll.entries["file.txt"] = {12, kText, false};
    Found incoll = lookup("folder/sub/file.txt");
    EXPECT_EQ(incoll.result, 0);
    EXPECT_EQ(incoll.vol, 12);
}

TEST_F(LocatefileTest, ACollectiveEntryThatKeepsLookingLosesToTheDefaultFolderAndWinsAlone)
{
    FakeColl coll;
    set_xpcoll_interface(&coll);
    short def = folder("default");
    path_setdefault(def, 0);
    coll.entries["shared.txt"] = {12, kText, true};
    coll.entries["mine.txt"] = {12, kText, false};
    write("default/shared.txt");
    write("default/mine.txt");
    EXPECT_EQ(lookup("shared.txt").vol, def);
    EXPECT_EQ(lookup("mine.txt").vol, 12) << "an entry that does not keep looking wins at once";
    // With the file gone from the default folder no later place has the name, so the remembered
    // collective entry becomes the answer with its own folder id and type.
    fs::remove(tree.path("default/shared.txt"));
    Found alone = lookup("shared.txt");
    EXPECT_EQ(alone.result, 0);
    EXPECT_EQ(alone.vol, 12);
    EXPECT_EQ(alone.type, kText);

    // The extended search through collectives gives the name its suffix.
    coll.entries["song.json"] = {12, kJson, false};
    // The map has no "song", so the hit proves that the search asked for "song" plus the suffix
    // registered for kJson.
    Found suffixed = lookup("song", {kJson});
    EXPECT_EQ(suffixed.name, "song.json");
    EXPECT_EQ(suffixed.vol, 12);
    // Skipping collectives lets default/mine.txt through, the file that the collective entry hid
    // earlier in this test.
    EXPECT_EQ(lookup("mine.txt", {}, LOCATEFILE_NOCOLLECTIVES).vol, def);
}

TEST_F(LocatefileTest, CollectiveExclusiveModeSearchesOnlyCollectivesAndTheSupportList)
{
    kivtest::ConsoleSink sink;
    short def = folder("default");
    short support = folder("support");
    write("default/missing.txt");
    write("support/helper.txt");
    path_setdefault(def, 0);
    path_build(pathlist_get(PathList::support), support, 0);
    // The mode is global, so it is put back to 0 further down, and the flag is then tested without
    // it.
    g_collective_exclusive = 1;
    Found f = lookup("missing.txt");
    EXPECT_EQ(f.result, 1) << "the default folder is not consulted";
    EXPECT_EQ(sink.texts(1), std::vector<std::string>{"missing.txt: no such file in collective"});
    EXPECT_EQ(lookup("helper.txt").vol, support);

    sink.clear();
    short vol = 0;
    short binflag = 0;
    // The older entry point obeys the same mode but posts its own wording, so the two messages are
    // checked apart.
    EXPECT_EQ(locatefile("missing.txt", &vol, &binflag), 1);
    EXPECT_EQ(sink.texts(1), std::vector<std::string>{"missing.txt: can't find in collective"});

    g_collective_exclusive = 0;
    sink.clear();
    EXPECT_EQ(lookup("helper.txt", {}, LOCATEFILE_COLLECTIVEONLY).vol, support) << "the flag acts alike";
    EXPECT_EQ(lookup("missing.txt").vol, def);
    // Covers both lookups since the sink was cleared: a support-list hit under the flag and a
    // normal lookup post nothing.
    EXPECT_TRUE(sink.texts(1).empty());
}

TEST_F(LocatefileTest, TheProjectAnswersAloneUnlessOnlyCollectivesMayBeUsed)
{
    ProjectCore core;
    FakeProject projects;
    // Just an address for the core to hand out; the fakes do not look inside it.
    t_object project{};
    short def = folder("default");
    short inproj = folder("project");
    write("default/plain.txt");
    path_setdefault(def, 0);
    projects.vol = inproj;
    core.project = &project;
    kivcore_set_interface(&core);
    set_project_interface(&projects);
    EXPECT_EQ(lookup("inproject.txt").vol, inproj);
    // The file is in the default folder, yet the result is the project's own -1 and not the 1 of
    // an ordinary miss, which shows that no further place was searched.
    EXPECT_EQ(lookup("plain.txt").result, -1) << "the project's miss is the answer";
    EXPECT_EQ(lookup("plain.txt", {}, LOCATEFILE_NODEFAULTPATH).result, -1);
    EXPECT_EQ(projects.lastflags, LOCATEFILE_NODEFAULTPATH) << "flags are passed on";
    long before = projects.calls;
    // The result is 1 again and the call count has not moved, so under this flag the project is
    // not asked.
    EXPECT_EQ(lookup("plain.txt", {}, LOCATEFILE_COLLECTIVEONLY).result, 1);
    EXPECT_EQ(projects.calls, before);
    // TearDown clears the collective and project interfaces but not this one, and core is a local
    // of this test.
    kivcore_set_interface(nullptr);
}

// ---- The patcher's folder

TEST_F(LocatefileTest, ThePatchersFolderIsSearchedWithoutTouchingTheDefaultList)
{
    short def = folder("default");
    short patchers = folder("patchers");
    write("patchers/abstraction.txt");
    path_setdefault(def, 1);
    auto *top = static_cast<t_fakepatcher *>(object_alloc(fakepatcher_class()));
    auto *inner = static_cast<t_fakepatcher *>(object_alloc(fakepatcher_class()));
    auto *box = static_cast<t_fakebox *>(object_alloc(fakebox_class()));
    // The folder is set on the top patcher alone, so the hit below must go from the event's box by
    // "#P" to the inner patcher and from there to its top patcher.
    top->toppatcher = &top->ob;
    top->vol = patchers;
    inner->toppatcher = &top->ob;
    object_obex_store(box, gensym("#P"), &inner->ob);

    EXPECT_EQ(lookup("abstraction.txt").result, 1) << "outside the box's event";
    eventcontext_begin(EVENTCONTEXT_KIND_UI, 0, 0, &box->ob);
    Found f = lookup("abstraction.txt");
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.vol, patchers);
    EXPECT_EQ(path_getdefault(), def);
    EXPECT_EQ(path_listcount(*pathlist_get(PathList::defaults)), 1) << "the default list is as it was";
    // The patcher's folder belongs to the default-folder step, so turning that step off turns this
    // off too.
    EXPECT_EQ(lookup("abstraction.txt", {}, LOCATEFILE_NODEFAULTPATH).result, 1);
    // Nested inside the box's event, so the box is still further out, but the innermost event
    // decides. Both events are ended before the objects are freed.
    eventcontext_begin(EVENTCONTEXT_KIND_STARTUP, 0, 0, nullptr);
    EXPECT_EQ(lookup("abstraction.txt").result, 1) << "not during start-up";
    eventcontext_end();
    eventcontext_end();
    object_free(box);
    object_free(inner);
    object_free(top);
}

// ---- Old entry points, one folder, pathnames

TEST_F(LocatefileTest, OldEntryPointsKeepTheirNarrowerRules)
{
    short def = folder("default");
    short lib = folder("lib");
    write("default/text.txt");
    write("lib/binary.kvb");
    // The length is given because the text has zero bytes in it; without it the string would stop
    // after the first 8 of its 16 bytes.
    write("lib/picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // The link is made before its target exists, which a symbolic link allows; lib/text.txt is
    // written on the next line.
    tree.link(tree.path("lib/text.txt"), "default/linked.txt");
    write("lib/text.txt");
    path_setdefault(def, 0);
    path_addpath(lib, 0, 0);

    short vol = 0;
    short binflag = -1;
    // This test builds no cache and does not turn on the slow search, yet a file in lib is
    // expected, so these entry points go through the search list by themselves.
    EXPECT_EQ(locatefile("binary.kvb", &vol, &binflag), 0);
    EXPECT_EQ(vol, lib);
    EXPECT_EQ(binflag, 1);
    // Both default and lib have a text.txt; the default folder comes first.
    EXPECT_EQ(locatefile("text.txt", &vol, &binflag), 0);
    EXPECT_EQ(vol, def);
    EXPECT_EQ(binflag, 0);
    EXPECT_EQ(locatefile("picture.png", &vol, &binflag), 1) << "only patcher types";
    EXPECT_EQ(locatefile("linked.txt", &vol, &binflag), 1) << "links are passed over";

    EXPECT_EQ(locatefiletype("binary.kvb", &vol, fileformat_fourcc("kivb"), 0), 0);
    EXPECT_EQ(locatefiletype("binary.kvb", &vol, kText, 0), 1);
    EXPECT_EQ(locatefiletype("picture.png", &vol, 0, 0), 0);
    EXPECT_EQ(locatefiletype("picture.png", &vol, 0, fileformat_fourcc("8BIM")), 1) << "Linux files have no creator";

    char outname[KIV_PATH_CHARS];
    EXPECT_EQ(locateanyfile("linked.txt", outname, &vol), 0) << "any file: links followed";
    // The name and folder returned are those of the link's target, not of linked.txt in the
    // default folder.
    EXPECT_STREQ(outname, "text.txt");
    EXPECT_EQ(vol, lib);
    // The folder part does not exist, and the name is then looked for by its last component,
    // unlike in locatefile_extended, which does that for collectives alone.
    EXPECT_EQ(locateanyfile("nowhere/picture.png", outname, &vol), 0);
    EXPECT_STREQ(outname, "picture.png");

    char name[KIV_PATH_CHARS] = "picture.png";
    t_fourcc type = 0;
    EXPECT_EQ(locatefilelist(name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ(vol, lib);
    EXPECT_EQ(locatefile_pathlist(*pathlist_get(PathList::search), name, &vol, &type, nullptr, 0), 0);
    strncpy_zero(name, "text.txt", sizeof name);
    // A null list counts as an empty one and gives an ordinary miss.
    EXPECT_EQ(locatefile_pathlist(nullptr, name, &vol, &type, nullptr, 0), 1);
}

TEST_F(LocatefileTest, FindFileAndResolveFileFollowLinksOnlyWhenAsked)
{
    short a = folder("a");
    short b = folder("b");
    folder("b/Thing.app");
    write("b/target.txt");
    tree.link(tree.path("b/target.txt"), "a/alias.txt");

    char name[KIV_PATH_CHARS] = "alias.txt";
    short vol = 0;
    t_fourcc type = 0;
    EXPECT_EQ(path_findfile(name, a, &vol, &type, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(vol, 0) << "written only when a link was followed";
    // On success the buffer changes from alias.txt to target.txt and vol from 0 to the target's
    // folder. The type check applies to the target. The next call reuses the rewritten name.
    EXPECT_EQ(path_findfile(name, a, &vol, &type, &kText, 0, 1, 1), 0);
    EXPECT_EQ(vol, b);
    EXPECT_STREQ(name, "target.txt");
    EXPECT_EQ(type, kText);
    EXPECT_EQ(path_findfile(name, b, &vol, &type, &kJson, 0, 1, 1), -1) << "not of a listed type";

    // A null name marks a row that must fail. With packages at 1, Thing.app is treated as a file
    // inside its parent folder, so its name is kept, while the plain folder gives an empty name.
    const struct {
        std::string pathname;
        long packages;
        const char *name;
        short vol;
    } cases[] = {
        {tree.path("b"), 1, "", b},
        {tree.path("b/Thing.app"), 1, "Thing.app", b},
        {tree.path("a/alias.txt"), 1, "target.txt", b},
        {tree.path("b/none.txt"), 1, nullptr, 0},
    };
    for (const auto &c : cases) {
        strncpy_zero(name, c.pathname.c_str(), sizeof name);
        vol = 0;
        short result = path_resolvefile_pack(name, 0, &vol, c.packages);
        if (!c.name) {
            EXPECT_EQ(result, -1) << c.pathname;
            continue;
        }
        EXPECT_EQ(result, 0) << c.pathname;
        EXPECT_STREQ(name, c.name) << c.pathname;
        EXPECT_EQ(vol, c.vol) << c.pathname;
    }
    strncpy_zero(name, "Thing.app", sizeof name);
    short package = 0;
    // With 0 the same package resolves to an id of its own, which is why it must differ from the
    // id of the folder holding it.
    ASSERT_EQ(path_resolvefile_pack(name, b, &package, 0), 0);
    EXPECT_STREQ(name, "") << "a package as a folder";
    EXPECT_NE(package, b);
}

TEST_F(LocatefileTest, AMovedFileIsFoundInItsNewFolder)
{
    short a = folder("a");
    short b = folder("b");
    write("a/moving.txt");
    write("a/staying.txt");
    path_addpath(a, 0, 0);
    path_addpath(b, 0, 0);
    // No cache is built here, so the slow search is what lets a lookup reach the new folder
    // through the search list.
    g_kiv_use_slow_but_complete_searching = 1;
    // Zero has two meanings here: the file is still in its old folder, or, as for gone.txt, it is
    // nowhere to be found. A caller cannot tell them apart by the result.
    EXPECT_EQ(updatepath_pathhaschanged("staying.txt", a), 0);
    EXPECT_EQ(updatepath_pathhaschanged("moving.txt", a), 0);
    fs::rename(tree.path("a/moving.txt"), tree.path("b/moving.txt"));
    EXPECT_EQ(updatepath_pathhaschanged("moving.txt", a), b);
    EXPECT_EQ(updatepath_pathhaschanged("gone.txt", a), 0);
}

// ---- Folders by name and absolute pathnames

TEST_F(LocatefileTest, FoldersAreFoundByTheirOwnName)
{
    short lib = folder("lib");
    short docs = folder("lib/docs");
    short deep = folder("lib/more/docs");
    short other = folder("other/docs");
    // Added ahead of lib on purpose: "docs" exists under both, so list order decides and
    // other/docs is expected.
    path_addpath(folder("other"), 1, 0);
    path_addpath(lib, 1, 0);
    short found = 0;
    EXPECT_EQ(nameinpath("docs", &found), 0);
    EXPECT_EQ(found, other) << "the first in the search list";
    // Two folders named docs lie below lib; the direct child is expected before the one inside
    // more.
    EXPECT_EQ(path_nameinpath("docs", lib, &found), 0);
    EXPECT_EQ(found, docs);
    EXPECT_EQ(path_nameinpath("docs", folder("lib/more"), &found), 0);
    EXPECT_EQ(found, deep);
    EXPECT_EQ(nameinpath("Docs", &found), -1) << "exact comparison";
    EXPECT_EQ(path_sysnameinpath("", &found), -1);
    EXPECT_EQ(path_sysnameinpath("more", &found), 0);
    EXPECT_EQ(found, folder("lib/more"));
}

TEST_F(LocatefileTest, AbsolutePathnamesFollowTheTypeAndSuffixList)
{
    short def = folder("default");
    write("default/score.txt");
    write("default/notes.md");
    folder("lib/patches");
    path_setdefault(def, 0);
    path_addpath(folder("lib"), 1, 0);
    // Builds the expected text with the kernel's own conversions, because the pathnames returned
    // need not be spelled like the tree's native ones.
    auto expect_path = [&](const std::string &relative) {
        char text[KIV_PATH_CHARS];
        short id = 0;
        char leaf[KIV_PATH_CHARS];
        EXPECT_EQ(path_frompotentialpathname(tree.path(relative).c_str(), &id, leaf), 0);
        EXPECT_EQ(path_topotentialname(id, leaf, text, 0), 0);
        return std::string(text);
    };
    // Zero-initialised, so an empty criteria list has a count of 0, which places no limit on the
    // file. Types are given as four-character text and suffixes with their dot.
    auto list_of = [](std::vector<std::pair<char, std::string>> criteria) {
        t_filetypelist list{};
        for (const auto &[kind, value] : criteria) {
            t_filetypecriterion &c = list.ftl_criteria[list.ftl_count++];
            c.ftc_kind = kind;
            if (kind == FILETYPELIST_TYPE)
                c.ftc_value.ftc_type = fileformat_cstrtofiletype(value.c_str(), nullptr);
            else
                c.ftc_value.ftc_suffix = gensym(value.c_str());
        }
        return list;
    };
    char out[KIV_PATH_CHARS];
    t_filetypelist any = list_of({});
    EXPECT_EQ(path_absolutepath_filetypelist(out, "score.txt", &any), 0);
    EXPECT_EQ(out, expect_path("default/score.txt"));
    t_filetypelist json = list_of({{FILETYPELIST_TYPE, "JSON"}});
    EXPECT_NE(path_absolutepath_filetypelist(out, "score.txt", &json), 0);
    // The JSON entry does not fit notes.md, but one fitting entry is enough. For plain "notes" the
    // lookup adds ".md" from the list and finds the same file.
    t_filetypelist md = list_of({{FILETYPELIST_TYPE, "JSON"}, {FILETYPELIST_SUFFIX, ".md"}});
    EXPECT_EQ(path_absolutepath_filetypelist(out, "notes.md", &md), 0) << "matched by its suffix";
    EXPECT_EQ(path_absolutepath_filetypelist(out, "notes", &md), 0) << "the suffix entry is added";
    EXPECT_EQ(out, expect_path("default/notes.md"));
    EXPECT_EQ(path_absolutepath_filetypelist(out, "patches", &any), 0) << "a search-list folder";
    EXPECT_EQ(out, expect_path("lib/patches"));
    EXPECT_EQ(path_absolutepath_filetypelist(out, tree.path("default/notes.md").c_str(), &any), 0);
    EXPECT_EQ(path_absolutepath_filetypelist(out, "absent.txt", &any), 1);

    t_symbol *answer = nullptr;
    EXPECT_EQ(path_absolutepath(&answer, gensym("score.txt"), &kText, 1), 0);
    // Equal text gives the same symbol, so comparing pointers compares pathnames.
    EXPECT_EQ(answer, gensym(expect_path("default/score.txt").c_str()));
    EXPECT_NE(path_absolutepath(&answer, gensym("score.txt"), &kJson, 1), 0);
    // The variable held a pathname from the call before, so null shows that a failure clears it.
    EXPECT_EQ(answer, nullptr);
}

TEST_F(LocatefileTest, TypeListMatchingOfFileNames)
{
    t_filetypelist list{};
    list.ftl_criteria[0].ftc_kind = FILETYPELIST_SUFFIX;
    list.ftl_criteria[0].ftc_value.ftc_suffix = gensym(".wav");
    list.ftl_criteria[1].ftc_kind = FILETYPELIST_TYPE;
    list.ftl_criteria[1].ftc_value.ftc_type = kText;
    list.ftl_count = 2;
    const struct {
        const char *name;
        t_fourcc type;
        long matches;
    } cases[] = {{"drum.wav", 0, 1}, {"DRUM.WAV", 0, 1}, {"notes", kText, 1}, {"notes", 0, 0}, {"song.aif", kJson, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(filetypelist_file_matches(&list, c.name, c.type), c.matches) << c.name;
    EXPECT_EQ(filetypelist_file_matches(nullptr, "any", 0), 1);
    // A negative count refuses even drum.wav, which the same entries accepted, whereas a null list
    // accepts everything.
    list.ftl_count = -1;
    EXPECT_EQ(filetypelist_file_matches(&list, "drum.wav", 0), 0);
}

// ---- Event search folders

TEST_F(LocatefileTest, APatcherReadFromACollectiveSearchesItsTemporaryFolder)
{
    FakeColl coll;
    set_xpcoll_interface(&coll);
    coll.temppath = folder("collective-temp");
    auto *patcher = static_cast<t_fakepatcher *>(object_alloc(fakepatcher_class()));
    patcher->vol = 12;
    long count = -1;
    short *paths = nullptr;
    EXPECT_EQ(path_getsearchpath_forcontext(&count, &paths), 0);
    eventcontext_begin(10, 0, 0, &patcher->ob);
    // The inner event has no object, so the patcher has to be found through the event around it.
    eventcontext_begin(EVENTCONTEXT_KIND_UI, 0, 0, nullptr);
    // From the patcher's vol of 12 the collective is found, and from that its temporary folder.
    // The array belongs to the caller, who frees it with sysmem_freeptr.
    EXPECT_EQ(path_getsearchpath_forcontext(&count, &paths), 1);
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(paths[0], coll.temppath);
    sysmem_freeptr(paths);
    // The fake knows no collective with id 13. paths still holds the freed address at this point,
    // so the null check below proves that the call overwrites it.
    patcher->vol = 13;
    EXPECT_EQ(path_getsearchpath_forcontext(&count, &paths), 0) << "no open collective there";
    EXPECT_EQ(paths, nullptr);
    eventcontext_end();
    eventcontext_end();
    object_free(patcher);
    EXPECT_NE(gensym("__path_getsearchpath_forcontext__")->s_thing, nullptr);
}

// ---- Threads

// Lookups on other threads while the main thread replaces the default
// list and adds and removes search folders: every lookup of a file that
// is in each of those folders finds it in one of them.
TEST_F(LocatefileTest, LookupsOnOtherThreadsSeeWholeListsWhileTheyChange)
{
    std::vector<short> folders;
    for (int i = 0; i < 4; ++i) {
        std::string name = "f" + std::to_string(i);
        folders.push_back(folder(name));
        write(name + "/everywhere.txt");
    }
    // Folder 0 or 1 is on the default list throughout and folder 2 stays on the search list and in
    // the cache, so a lookup that sees a whole list has somewhere to find the file.
    path_setdefault(folders[0], 0);
    path_addpath(folders[2], 0, 0);
    path_buildcache();
    std::atomic<bool> stop{false};
    std::atomic<long> misses{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Set up afresh on every pass, since a lookup may rewrite the buffer. A folder id
                // outside the four counts as a miss even when the result is 0.
                char name[KIV_PATH_CHARS] = "everywhere.txt";
                short vol = 0;
                t_fourcc type = 0;
                if (locatefile_extended(name, &vol, &type, nullptr, 0) != 0 ||
                    std::find(folders.begin(), folders.end(), vol) == folders.end())
                    misses++;
                lookups++;
            }
        });
    }
    // The changes must overlap look-ups: on a busy machine the readers may
    // not have started before 200 quick rounds are over.
    while (lookups.load() < 4)
        std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        // Swaps the default folder on every round and takes in subfolders on every third, so both
        // settings are replaced under the readers. Folder 3 comes and goes on the search list
        // meanwhile.
        path_setdefault(folders[round % 2], round % 3 == 0);
        path_addpath(folders[3], 0, 0);
        path_removepath(folders[3]);
    }
    // Must come before the joins, as the readers loop until they see it. The joins must finish
    // before the counters are read and before the locals the threads use go away.
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(misses.load(), 0);
}

// Each allocation failing in turn: a lookup finds the file or answers
// "not found" (1), never anything else.
TEST_F(LocatefileTest, EachAllocationFailingAnswersFoundOrNotFound)
{
    short def = folder("default");
    short lib = folder("lib");
    write("lib/only.txt");
    write("default/here.json");
    path_setdefault(def, 0);
    path_addpath(lib, 0, 0);
    path_buildcache();
    char name[KIV_PATH_CHARS];
    short vol = 0;
    t_fourcc type = 0;
    t_fourcc types[] = {kJson, kText};
    // Three routes: only.txt comes from lib by way of the cache, "here" needs the .json suffix to
    // match in the default folder, and missing.txt runs through the places without a hit.
    for (const char *asked : {"only.txt", "here", "missing.txt"}) {
        SCOPED_TRACE(asked);
        kivtest::each_allocation_failing([&] {
            // The name is copied again for each run, so a rewrite such as "here" to "here.json"
            // does not change what the next run asks.
            strncpy_zero(name, asked, sizeof name);
            short r = locatefile_extended(name, &vol, &type, types, 2);
            EXPECT_TRUE(r == 0 || r == 1) << r;
        });
    }
    // With allocation working again the file must be found, so the failures have left the lists
    // and the cache usable.
    EXPECT_EQ(lookup("only.txt").vol, lib);
}
}  // namespace
