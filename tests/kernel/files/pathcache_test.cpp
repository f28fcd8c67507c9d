// Fast path caches: duplicate names (the first folder wins, one warning
// with its exact lines), lookups by base name and a type list, files gone
// from disk, types read again only when a file, the type list or the
// registry changed, links in a listing, removing single entries, filtered
// names, the global cache's
// build and its rescans after a folder changed on disk, the dump, running
// out of memory, and lookups on other threads while folders come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/files/fileformat_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/files/pathcache_internal.h"
#include "kernel/host.h"
#include "kernel/sched/mainloop.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/systimer.h"
#include "platform/inotify.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"
#include "tests/kernel/files/files_testutil.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

constexpr double kHang = 30000;  // ms: a wait this long has hung
constexpr double kAfter = 2500;  // ms: long enough for a second report to come

const t_fourcc kJson = fileformat_fourcc("JSON");
const t_fourcc kText = fileformat_fourcc("TEXT");

class PathcacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        tree.isolate();
        path_test_reset();
    }

    void TearDown() override
    {
        sysmem_test_failnth(0);
        if (local)
            object_free(local);
        path_test_reset();
    }

    short folder(const std::string &relative)
    {
        return kivtest::folder_id(tree, relative);
    }

    void write(const std::string &relative, const std::string &text = "x") { tree.write(relative, text); }

    std::string pathname(short path, const char *name)
    {
        char text[KIV_PATH_CHARS];
        EXPECT_EQ(path_topotentialname(path, name, text, 0), 0);
        return text;
    }

    struct Found {
        short result;
        std::string name;
        short vol;
        t_fourcc type;
    };

    static Found lookup(t_pathcache_fast *cache, const std::string &asked, std::vector<t_fourcc> types = {})
    {
        char name[KIV_PATH_CHARS];
        strncpy_zero(name, asked.c_str(), sizeof name);
        short vol = 0;
        t_fourcc type = 0;
        short result = pathcache_fast_locatefile(cache, name, &vol, &type, types.data(),
                                                 static_cast<short>(types.size()));
        return {result, name, vol, type};
    }

    static std::vector<long> counts(t_pathcache_fast *cache)
    {
        long folders = 0;
        long names = 0;
        long basenames = 0;
        pathcache_test_counts(cache, &folders, &names, &basenames);
        return {folders, names, basenames};
    }

    // A cache of the caller's own over the folders.
    t_pathcache_fast *cache_of(std::vector<short> folders)
    {
        local = pathcache_fast_new(0);
        for (short id : folders)
            EXPECT_EQ(pathcache_fast_addfolder(local, id), 0);
        return local;
    }

    kivtest::TempTree tree{"kivpathcache"};
    t_pathcache_fast *local = nullptr;
};

// ---- Duplicates and the order of answers

TEST_F(PathcacheTest, AFileInTwoSearchFoldersComesFromTheFirstWithOneWarning)
{
    short a = folder("A");
    short b = folder("B");
    write("A/patch.kivpat");
    write("B/patch.kivpat");
    path_addpath(a, 0, 0);
    path_addpath(b, 0, 0);
    path_buildcache();
    ASSERT_NE(path_getcache(), nullptr);
    kivtest::ConsoleSink sink;
    char name[KIV_PATH_CHARS] = "patch.kivpat";
    short vol = 0;
    t_fourcc type = 0;
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ(vol, a);
    EXPECT_EQ(type, kJson);
    EXPECT_EQ(sink.texts(2), (std::vector<std::string>{
                                 "you have multiple files in your search path with the name patch.kivpat",
                                 "  using this file: " + pathname(a, "patch.kivpat"),
                                 "here are the other files with this name:",
                                 "  " + pathname(b, "patch.kivpat"),
                             }));
    EXPECT_EQ(sink.texts().size(), 4u) << "warnings only";
    sink.clear();
    ASSERT_EQ(locatefile_extended(name, &vol, &type, nullptr, 0), 0);
    EXPECT_EQ(vol, a);
    EXPECT_TRUE(sink.texts().empty()) << "the warning comes once";
    EXPECT_EQ(pathcache_test_duplicates(path_getcache(), gensym("patch.kivpat")), std::vector<short>{b});
    pathcache_fast_post_duplicates(path_getcache(), gensym("patch.kivpat"));
    EXPECT_EQ(sink.texts(2).size(), 2u);
}

TEST_F(PathcacheTest, ABaseNameFindsTheFirstListedTypeThenTheFirstAdded)
{
    short a = folder("A");
    short b = folder("B");
    write("A/Item.txt");
    write("A/item.kivpat");
    write("A/y.kivpat");
    write("B/y.kivhelp");
    write("A/thing.kivpat");
    write("B/thing", "plain text");
    t_pathcache_fast *cache = cache_of({a, b});
    const struct {
        const char *asked;
        std::vector<t_fourcc> types;
        const char *name;
        short vol;
        t_fourcc type;
    } cases[] = {
        {"item", {kJson, kText}, "item.kivpat", a, kJson},
        {"item", {kText, kJson}, "Item.txt", a, kText},
        {"ITEM.TXT", {}, "Item.txt", a, kText},
        {"item.kivpat", {kText, kJson}, "item.kivpat", a, kJson},
        {"y", {kJson}, "y.kivpat", a, kJson},
        {"y.kivhelp", {kJson}, "y.kivhelp", b, kJson},
        // A file named exactly as asked wins once it is met, whatever its
        // type's place in the list.
        {"thing", {kJson, kText}, "thing", b, kText},
        {"thing", {kJson}, "thing.kivpat", a, kJson},
    };
    for (const auto &c : cases) {
        Found f = lookup(cache, c.asked, c.types);
        EXPECT_EQ(f.result, 0) << c.asked;
        EXPECT_EQ(f.name, c.name) << c.asked;
        EXPECT_EQ(f.vol, c.vol) << c.asked;
        EXPECT_EQ(f.type, c.type) << c.asked;
    }
    EXPECT_EQ(lookup(cache, "y", {kText}).result, -1) << "no file of a listed type";
    EXPECT_EQ(lookup(cache, "nothing").result, -1);
    // An entry's names: as on disk, lower-case, and without its type's suffix.
    const struct {
        const char *asked;
        const char *fullname;
        const char *basename;
    } entries[] = {{"ITEM.TXT", "item.txt", "item"}, {"thing", "thing", "thing"}, {"y.kivhelp", "y.kivhelp", "y"}};
    for (const auto &e : entries) {
        char name[KIV_PATH_CHARS];
        strncpy_zero(name, e.asked, sizeof name);
        short vol = 0;
        t_fourcc type = 0;
        t_file_entry *x = nullptr;
        ASSERT_EQ(pathcache_fast_locate_entry(cache, name, &vol, &type, nullptr, 0, &x), 0) << e.asked;
        ASSERT_NE(x, nullptr);
        EXPECT_STREQ(x->name->s_name, name) << e.asked;
        EXPECT_EQ(x->fullname, gensym(e.fullname)) << e.asked;
        EXPECT_EQ(pathcache_entry_basename(x), gensym(e.basename)) << e.asked;
    }
}

// ---- Files gone from disk

TEST_F(PathcacheTest, AFileGoneFromDiskIsNeverGivenAndTheNextOfItsNameAnswers)
{
    short a = folder("A");
    short b = folder("B");
    write("A/x.txt");
    write("B/x.txt");
    write("A/z.txt");
    t_pathcache_fast *cache = cache_of({a, b});
    EXPECT_EQ(counts(cache), (std::vector<long>{2, 2, 2}));
    fs::remove(tree.path("A/x.txt"));
    Found f = lookup(cache, "x.txt");
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.vol, b) << "the file of the same name in the later folder";
    fs::remove(tree.path("B/x.txt"));
    EXPECT_EQ(lookup(cache, "x.txt").result, -1);
    EXPECT_EQ(counts(cache)[1], 1) << "the name left the names table";

    fs::remove(tree.path("A/z.txt"));
    EXPECT_EQ(lookup(cache, "z", {kText}).result, -1);
    EXPECT_EQ(counts(cache), (std::vector<long>{2, 0, 1})) << "the vanished entry was dropped";
}

// A lookup keeps the type it read for a plain file (sniffing may have
// opened it) only while the file, the type list and the registry stay as
// they were.
TEST_F(PathcacheTest, AFileIsTypedAgainWhenItTheTypeListOrTheRegistryChanged)
{
    short a = folder("A");
    write("A/thing", "plain text");
    write("A/pic.zork", "plain text");
    t_pathcache_fast *cache = cache_of({a});
    EXPECT_EQ(lookup(cache, "thing").type, kText);
    EXPECT_EQ(lookup(cache, "thing").type, kText);
    write("A/thing", std::string("GIF89a\x01\x00", 8));
    EXPECT_EQ(lookup(cache, "thing").type, fileformat_fourcc("GIFf")) << "the file changed";
    // Printable, so it passes for text as well as for a picture.
    write("A/thing", "GIF89a");
    EXPECT_EQ(lookup(cache, "thing").type, kText);
    EXPECT_EQ(lookup(cache, "thing", {fileformat_fourcc("GIFf")}).type, fileformat_fourcc("GIFf")) << "another type list";
    EXPECT_EQ(lookup(cache, "thing").type, kText);

    EXPECT_EQ(lookup(cache, "pic.zork").type, kText);
    fileformat_add(gensym(".zork"), fileformat_fourcc("ZORK"), 0, nullptr, nullptr);
    EXPECT_EQ(lookup(cache, "pic.zork").type, fileformat_fourcc("ZORK")) << "the registry changed";
    fileformat_shutdown();
    filekind_test_reset();
    fileformat_init();
    EXPECT_EQ(lookup(cache, "pic.zork").type, kText);
}

TEST_F(PathcacheTest, RemovingAnEntryOfAnotherFolderOnlyClearsItsDuplicateMark)
{
    short a = folder("A");
    short b = folder("B");
    short c = folder("C");
    write("A/dup.txt");
    write("B/dup.txt");
    write("C/solo.txt");
    t_pathcache_fast *cache = cache_of({a, b});
    char name[KIV_PATH_CHARS] = "dup.txt";
    short vol = 0;
    t_fourcc type = 0;
    t_file_entry *entry = nullptr;
    ASSERT_EQ(pathcache_fast_locate_entry(cache, name, &vol, &type, nullptr, 0, &entry), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->flags & FILE_ENTRY_DUPLICATE);
    EXPECT_EQ(pathcache_fast_removefileinfolder(cache, "dup.txt", b), 0);
    EXPECT_FALSE(entry->flags & FILE_ENTRY_DUPLICATE);
    EXPECT_EQ(lookup(cache, "dup.txt").vol, a);
    EXPECT_EQ(pathcache_fast_removefileinfolder(cache, "dup.txt", a), 0);
    EXPECT_EQ(lookup(cache, "dup.txt").vol, b) << "the entry of the later folder answers now";
    EXPECT_EQ(pathcache_fast_removefileinfolder(cache, "dup.txt", 0), 0) << "found by a lookup";
    EXPECT_EQ(lookup(cache, "dup.txt").result, -1);
    EXPECT_EQ(pathcache_fast_removefileinfolder(cache, "none.txt", a), -1);

    EXPECT_EQ(pathcache_fast_addfile(cache, "solo.txt", c, 0), 0);
    EXPECT_EQ(lookup(cache, "solo.txt").vol, c);
    EXPECT_EQ(pathcache_fast_containsfolder(cache, c), 0) << "a file alone adds no folder";
    EXPECT_EQ(pathcache_fast_addfile(cache, ".hidden", c, 0), -1);
    EXPECT_EQ(pathcache_fast_removefileinfolder(cache, "SOLO.TXT", c), 0);
    EXPECT_EQ(lookup(cache, "solo.txt").result, -1);
}

TEST_F(PathcacheTest, NodeModulesAndHiddenNamesAreNeitherSearchedNorCached)
{
    short lib = folder("lib");
    short modules = folder("lib/node_modules");
    write("lib/.hidden.txt");
    write("lib/node_modules/inside.txt");
    write("lib/visible.txt");
    t_pathcache_fast *cache = cache_of({lib});
    EXPECT_EQ(pathcache_fast_addfolder(cache, modules), -1);
    EXPECT_EQ(pathcache_fast_containsfolder(cache, modules), 0);
    EXPECT_EQ(lookup(cache, "node_modules").result, -1);
    EXPECT_EQ(lookup(cache, ".hidden.txt").result, -1);
    EXPECT_EQ(lookup(cache, "inside.txt").result, -1);
    EXPECT_EQ(lookup(cache, "visible.txt").vol, lib);
    EXPECT_EQ(counts(cache), (std::vector<long>{1, 1, 1}));
}

// A folder's listing gives a link its target's date and size and leaves
// out a link that leads nowhere, as the path layer lists folders.
TEST_F(PathcacheTest, ALinkIsListedAsItsTargetAndABrokenOneIsLeftOut)
{
    short lib = folder("lib");
    write("lib/real.txt", "twelve bytes");
    fs::create_symlink("real.txt", tree.path("lib/link.txt"));
    fs::create_symlink("gone.txt", tree.path("lib/broken.txt"));
    t_pathcache_fast *cache = cache_of({lib});
    EXPECT_EQ(counts(cache), (std::vector<long>{1, 2, 2}));
    EXPECT_EQ(lookup(cache, "broken.txt").result, -1);
    Found f = lookup(cache, "link.txt");
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.vol, lib);
    EXPECT_EQ(f.name, "real.txt") << "a link is followed to its target";
    char name[KIV_PATH_CHARS] = "link.txt";
    short vol = 0;
    t_fourcc type = 0;
    t_file_entry *entry = nullptr;
    ASSERT_EQ(pathcache_fast_locate_entry(cache, name, &vol, &type, nullptr, 0, &entry), 0);
    EXPECT_EQ(entry->size, 12u);
}

// ---- The global cache

TEST_F(PathcacheTest, TheGlobalCacheFollowsTheSearchList)
{
    short a = folder("A");
    short b = folder("B");
    write("A/one.txt");
    write("B/two.txt");
    path_addpath(a, 0, 0);
    pathcache_prefrecord().enablepathcache = 0;
    path_buildcache();
    EXPECT_EQ(path_getcache(), nullptr) << "caching disabled";
    pathcache_prefrecord().enablepathcache = 1;
    EXPECT_EQ(gensym("__pref_resfile__")->s_thing, static_cast<void *>(&pathcache_prefrecord()));
    path_buildcache();
    t_pathcache_fast *cache = path_getcache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(path_insearchpath(a), 1);
    path_addpath(b, 0, 0);
    EXPECT_EQ(path_insearchpath(b), 1) << "a folder joining the search list is cached";
    EXPECT_EQ(lookup(cache, "two.txt").vol, b);
    path_removepath(a);
    EXPECT_EQ(path_insearchpath(a), 0);
    EXPECT_EQ(lookup(cache, "one.txt").result, -1);

    t_linklist *paths = static_cast<t_linklist *>(object_method(cache, gensym("getpaths")));
    ASSERT_NE(paths, nullptr);
    ASSERT_EQ(linklist_getsize(paths), 1);
    EXPECT_EQ(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(paths, 0))), b);
    object_free(paths);

    kivtest::SyslogCapture log;
    path_buildcache();
    EXPECT_TRUE(log.contains("error: s_pathcache_fast is already allocated!\n"));
    EXPECT_NE(path_getcache(), nullptr);
    EXPECT_EQ(lookup(path_getcache(), "two.txt").vol, b);
}

// A change on disk in a watched folder: one report a second after the
// last change; the folder is listed again, a new subfolder joins the
// search list and the cache, a deleted one leaves both.
TEST_F(PathcacheTest, AChangedFolderIsReportedOnceAndRescanned)
{
    short watched = folder("watched");
    short old = folder("watched/old");
    write("watched/before.txt");
    path_addpath(watched, 1, 0);
    mainloop_init();
    systimer_start(0);
    path_buildcache();
    t_pathcache_fast *cache = path_getcache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(path_insearchpath(old), 1);

    static short s_watched = 0;
    static long s_reports = 0;
    s_watched = watched;
    s_reports = 0;
    pathcache_fast_setfolderchangedcallback(
        cache,
        [](void *userdata, short path) {
            if (path == s_watched) {
                ++s_reports;
                mainloop_stop();
            }
            path_pathcache_notifyfolderchanged(userdata, path);
        },
        nullptr);
    write("watched/new.txt");
    tree.make("watched/fresh");
    write("watched/fresh/deep.txt");
    fs::remove_all(tree.path("watched/old"));
    write("watched/new.txt", "again");
    EXPECT_EQ(mainloop_run(kHang), 0) << "no report came";
    EXPECT_EQ(s_reports, 1);
    mainloop_run(kAfter);
    EXPECT_EQ(s_reports, 1) << "the burst gave one report";

    EXPECT_EQ(lookup(cache, "new.txt").vol, watched);
    EXPECT_EQ(lookup(cache, "before.txt").vol, watched);
    short fresh = folder("watched/fresh");
    std::vector<short> search;
    pathlist_ids(pathlist_get(PathList::search), search);
    EXPECT_EQ(search, (std::vector<short>{watched, fresh}));
    EXPECT_EQ(path_insearchpath(fresh), 1);
    EXPECT_EQ(path_insearchpath(old), 0);
    EXPECT_EQ(lookup(cache, "deep.txt").vol, fresh);
    path_test_reset();
    systimer_test_reset();
}

// The search list's folders listed ahead, on another thread, before the
// build and while it runs: the build takes those listings, reads a folder
// that joined the list later itself, and a file made after its folder was
// listed is reported by the folder's watch, as one made after the build's
// own listing would be. A folder the helper could not read is read by the
// build. A read-ahead closed unused leaves nothing behind.
TEST_F(PathcacheTest, TheGlobalCacheTakesTheFoldersListedAhead)
{
    short a = folder("A");
    short b = folder("B");
    short c = folder("C");
    write("A/one.txt");
    write("B/two.txt");
    write("C/three.txt");
    path_addpath(a, 0, 0);
    path_addpath(b, 0, 0);
    mainloop_init();
    systimer_start(0);

    pathcache_prefrecord().enablepathcache = 0;
    ASSERT_TRUE(pathcache_readahead_prepare());
    path_buildcache();
    pathcache_readahead_run();
    EXPECT_EQ(path_getcache(), nullptr) << "caching disabled: the read-ahead was closed unread";
    pathcache_prefrecord().enablepathcache = 1;

    for (bool during : {false, true}) {
        SCOPED_TRACE(during ? "listed while the build runs" : "listed before the build");
        pathcache_test_reset();
        path_removepath(c);
        ASSERT_TRUE(pathcache_readahead_prepare());
        std::thread helper(pathcache_readahead_run);
        if (!during)
            helper.join();
        path_addpath(c, 0, 0);
        path_buildcache();
        if (during)
            helper.join();
        t_pathcache_fast *cache = path_getcache();
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(lookup(cache, "one.txt").vol, a);
        EXPECT_EQ(lookup(cache, "two.txt").vol, b);
        EXPECT_EQ(lookup(cache, "three.txt").vol, c) << "a folder joining the list later is read by the build";
        EXPECT_EQ(counts(cache), (std::vector<long>{3, 3, 3}));
    }

    // A folder that could not be read ahead (gone meanwhile, then back) is
    // read by the build.
    pathcache_test_reset();
    ASSERT_TRUE(pathcache_readahead_prepare());
    fs::rename(tree.path("B"), tree.path("B.away"));
    pathcache_readahead_run();
    fs::rename(tree.path("B.away"), tree.path("B"));
    path_buildcache();
    ASSERT_NE(path_getcache(), nullptr);
    EXPECT_EQ(lookup(path_getcache(), "two.txt").vol, b);

    pathcache_test_reset();
    ASSERT_TRUE(pathcache_readahead_prepare());
    pathcache_readahead_run();
    write("A/late.txt");
    path_buildcache();
    t_pathcache_fast *cache = path_getcache();
    ASSERT_NE(cache, nullptr);
    static short s_listed = 0;
    s_listed = a;
    pathcache_fast_setfolderchangedcallback(
        cache,
        [](void *userdata, short path) {
            if (path == s_listed)
                mainloop_stop();
            path_pathcache_notifyfolderchanged(userdata, path);
        },
        nullptr);
    EXPECT_EQ(mainloop_run(kHang), 0) << "the file made after the listing was never reported";
    EXPECT_EQ(lookup(cache, "late.txt").vol, a);
    path_test_reset();
    systimer_test_reset();
}

// Names listed ahead, on another thread, are filed as the build files the
// names it lists itself: the same answers for each name asked as it is, in
// lower and in upper case, and for its base, and the same table counts.
TEST_F(PathcacheTest, NamesListedAheadAreFiledAsTheBuildFilesThem)
{
    const std::vector<std::string> names = {"Mixed.TXT", "lower.txt", "UPPER", "two.dots.kivpat", "Caps.Kivpat",
                                            "\xC3\x84rger.txt", "plain"};
    short a = folder("A");
    for (const std::string &n : names)
        write("A/" + n);
    auto asked = [](const std::string &n) {
        std::string lower = n, upper = n;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::string> forms = {n, lower, upper};
        if (size_t dot = n.find('.'); dot != std::string::npos)
            forms.push_back(n.substr(0, dot));
        return forms;
    };
    auto answers = [&](t_pathcache_fast *cache) {
        std::vector<std::string> out;
        for (const std::string &n : names)
            for (const std::string &form : asked(n)) {
                Found f = lookup(cache, form);
                out.push_back(form + " -> " + std::to_string(f.result) + " " + f.name + " " +
                              std::to_string(f.vol == a) + " " + std::to_string(f.type));
            }
        return out;
    };
    std::vector<std::string> direct = answers(cache_of({a}));
    std::vector<long> directcounts = counts(local);

    path_addpath(a, 0, 0);
    mainloop_init();
    systimer_start(0);
    ASSERT_TRUE(pathcache_readahead_prepare());
    std::thread helper(pathcache_readahead_run);
    helper.join();
    path_buildcache();
    t_pathcache_fast *cache = path_getcache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(answers(cache), direct);
    EXPECT_EQ(counts(cache), directcounts);
    EXPECT_EQ(lookup(cache, "mixed.txt").name, "Mixed.TXT") << "found under its name as on disk";
    path_test_reset();
    systimer_test_reset();
}

// ---- The dump

TEST_F(PathcacheTest, TheDumpWritesCountsFoldersAndFilesToTheSystemLog)
{
    tree.setenv("TZ", "UTC");
    tzset();
    short dumped = folder("dumped");
    write("dumped/a.txt", "hello");
    write("dumped/b.kivpat", "hi");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.path("dumped/a.txt").c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, tree.path("dumped/b.kivpat").c_str(), times, 0), 0);
    t_pathcache_fast *cache = cache_of({dumped});
    kivtest::SyslogCapture log;
    pathcache_fast_dump(cache);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "pathcache_fast_dump: 1 folders, 2 files, and 2 basenames\n",
                               "folder: bb9f93e62c4d7e54175eeffaa75000fe    2001-09-09 01:46:40    " +
                                   pathname(dumped, nullptr) + "\n",
                               "         5    'TEXT'    2001-09-09 01:46:40    a.txt\n",
                               "         2    'JSON'    2001-09-09 01:46:40    b.kivpat\n",
                               std::string(76, '-') + "\n",
                           }));
    log.clear();
    path_dumppathcache(nullptr);
    EXPECT_TRUE(log.lines().empty()) << "no global cache";
    tree.unsetenv("TZ");
    tzset();
}

// ---- Running out of memory

TEST_F(PathcacheTest, AllocationFailuresLeaveEntriesOutAndNothingBehind)
{
    short lib = folder("lib");
    for (int i = 0; i < 6; ++i)
        write("lib/file" + std::to_string(i) + ".txt");
    long watches = folderwatch_watchcount();
    // The failures also reach the first making of the cache's and the
    // watchers' classes when it is the first test of its process.
    t_pathcache_fast *cache = cache_of({});
    for (int n = 1; n <= 60; ++n) {
        sysmem_test_failnth(n);
        pathcache_fast_addfolder(cache, lib);
        sysmem_test_failnth(0);
        lookup(cache, "file3.txt");
        lookup(cache, "file3", {kText});
    }
    sysmem_test_failnth(0);
    ASSERT_EQ(pathcache_fast_addfolder(cache, lib), 0);
    EXPECT_EQ(lookup(cache, "file5.txt").vol, lib);
    EXPECT_EQ(counts(cache), (std::vector<long>{1, 6, 6}));
    // Every folder replaced or freed took its watcher's subscription with
    // it: a change on disk now reaches no freed watcher.
    object_free(cache);
    local = nullptr;
    EXPECT_EQ(folderwatch_watchcount(), watches);
    write("lib/file0.txt", "changed");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// ---- Threads

// Lookups by name and by base name on other threads while the main thread
// removes and adds folders and a file comes and goes on disk.
TEST_F(PathcacheTest, LookupsOnOtherThreadsWhileFoldersComeAndGo)
{
    std::vector<short> folders;
    for (int i = 0; i < 3; ++i) {
        std::string name = "f" + std::to_string(i);
        folders.push_back(folder(name));
        write(name + "/common.txt");
        write(name + "/own" + std::to_string(i) + ".kivpat");
    }
    t_pathcache_fast *cache = cache_of(folders);
    std::atomic<bool> stop{false};
    std::atomic<long> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                if (lookup(cache, "common.txt").result != 0)
                    misses++;  // f0 stays throughout
                lookup(cache, "own1", {kJson, kText});
                lookup(cache, "own" + std::to_string(t % 3) + ".kivpat");
            }
        });
    }
    for (int round = 0; round < 150; ++round) {
        pathcache_fast_removefolder(cache, folders[1 + round % 2]);
        if (round % 10 == 0)
            fs::remove(tree.path("f2/own2.kivpat"));
        pathcache_fast_addfolder(cache, folders[1 + round % 2]);
        if (round % 10 == 5)
            write("f2/own2.kivpat");
    }
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(misses.load(), 0);
}

}  // namespace
