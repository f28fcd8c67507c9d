// The application's folders on a Linux account: what a first start makes
// and a second start reuses, the preferences folder's lookup rules, the
// temporary folder with a folder of its own for each running program (the
// folders of ended runs removed, a running one's never touched), the
// shared folder, the support folder's
// search folders, the Examples copy and the carrying over of the previous
// version's packages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kernel/files/sysfilewrite_internal.h"
#include "kernel/files/tempfolder.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// A core service object that records posts and the package start-up calls.
class PackagesCore final : public kivcore_interface {
public:
    PackagesCore() { kivcore_set_interface(this); }
    ~PackagesCore() { kivcore_set_interface(nullptr); }

    void object_poststring(t_object *, long kind, long, const char *text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        posts.push_back(std::to_string(kind) + " " + text);
    }
    long packages_suspend_startup() override
    {
        ++suspended;
        return suspend;
    }
    void packages_resume_startup() override { ++resumed; }

    std::mutex lock;
    std::vector<std::string> posts;
    long suspend = 0;
    int suspended = 0;
    int resumed = 0;
};

const char kSettings[] = "home/.local/share/Vantrel/Kiv 8/Settings";
const char kTemp[] = "home/.local/share/Vantrel/Kiv 8/Settings/temp64-Brimblefax";

class AppFoldersTest : public testing::Test {
protected:
    void SetUp() override
    {
        tree_.emplace("kivapp");
        ASSERT_TRUE(tree_->ok());
        tree_->isolate();
        path_test_reset();
        flags_ = g_kiv_target_flags;
    }

    void TearDown() override
    {
        g_kiv_target_flags = flags_;
        path_test_reset();
        tree_.reset();
    }

    std::string make(const std::string &relative) { return tree_->make(relative); }
    std::string at(const std::string &relative) { return tree_->path(relative); }

    short id(const std::string &relative)
    {
        t_pathobject po;
        if (pathobject_fromstring(&po, at(relative).c_str()) != 0)
            return 0;
        return pathobject_genpath(&po);
    }

    static std::string native(short path)
    {
        char text[KIV_PATH_CHARS];
        return path_toabsolutesystempath(path, nullptr, text) == 0 ? text : "";
    }

    // The entries of a folder whose names begin with the prefix.
    static std::vector<std::string> named(const std::string &folder, const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                out.push_back(entry.path().filename().string());
        return out;
    }

    // The running programs' folders in the product's temporary folder.
    std::vector<std::string> runs() { return named(at(kTemp), "vtl_run_"); }

    // Whether another open file description holds the entry's lock.
    static bool heldbyanother(const std::string &entry)
    {
        int fd = ::open(entry.c_str(), O_RDONLY);
        bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    }

    // Holds the entry's lock as a running program does, until released.
    struct Held {
        explicit Held(const std::string &entry) : fd(::open(entry.c_str(), O_RDONLY)) {}
        ~Held() { release(); }
        bool ok() const { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
        void release()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        int fd;
    };

    std::optional<kivtest::TempTree> tree_;
    long flags_ = 0;
};


// ---- First and second start

TEST_F(AppFoldersTest, AFirstStartMakesTheFoldersAndASecondStartReusesThem)
{
    ASSERT_FALSE(fs::exists(at("home/Documents")));
    // The full environment's start-up: search-path preferences, then the
    // temporary folder.
    g_kiv_target_flags |= 0x1;
    path_initprefs();
    ASSERT_NE(path_tempfolder(), 0);
    EXPECT_TRUE(fs::is_directory(at("home/Documents/Kiv 8/Library")));
    EXPECT_TRUE(fs::is_directory(at("shared/Kiv 8/Library")));
    short user = path_userkivfolder();
    short prefs = 0;
    ASSERT_EQ(preferences_path("", 1, &prefs), 0);
    short temp = path_tempfolder();
    EXPECT_EQ(native(user), at("home/Documents/Kiv 8"));
    EXPECT_EQ(native(prefs), at(kSettings));
    std::vector<std::string> first = runs();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].size(), 14u) << "vtl_run_ and six characters";
    EXPECT_EQ(native(temp), at(kTemp) + "/" + first[0]);
    EXPECT_TRUE(heldbyanother(native(temp)));
    EXPECT_EQ(path_tempfolder(), temp) << "later calls reuse it";
    EXPECT_EQ(runs(), first) << "one folder a run";
    EXPECT_EQ(appfolders_place(PathPlace::temporary), temp);
    EXPECT_EQ(appfolders_place(PathPlace::preferences), prefs);
    EXPECT_EQ(appfolders_place(PathPlace::userfolder), user);
    EXPECT_EQ(path_isknownlocation(path_appsupport_kivfolder()), 1);
    tree_->write("home/Documents/Kiv 8/mine.txt", "kept");
    tree_->write(std::string(kTemp) + "/" + first[0] + "/scratch", "temporary");

    // Quit (path_deletetempfiles goes this way), then the second start.
    path_tempfolder_unlock();
    EXPECT_TRUE(runs().empty()) << "the run's folder goes at quit";
    path_test_reset();
    path_initprefs();
    EXPECT_EQ(native(path_userkivfolder()), at("home/Documents/Kiv 8"));
    EXPECT_TRUE(fs::exists(at("home/Documents/Kiv 8/mine.txt")));
    ASSERT_NE(path_tempfolder(), 0);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_NE(runs(), first);
}

// What a start finds in the product's temporary folder: the folder of a
// program still running (its lock held) is left whole; the folder of one
// that was killed goes, with the save temporaries its record names (only
// files named as such, only those no writer holds); what programs of the
// shared folder left goes once none of them runs. A link in an ended run's
// folder goes without its target.
TEST_F(AppFoldersTest, AStartRemovesOnlyTheFoldersOfEndedRuns)
{
    make(std::string(kTemp) + "/vtl_run_runnin");
    tree_->write(std::string(kTemp) + "/vtl_run_runnin/theirs", "in use");
    make(std::string(kTemp) + "/vtl_run_killed/tree/deeper");
    tree_->write(std::string(kTemp) + "/vtl_run_killed/tree/deeper/file", "x");
    make("home/linked");
    tree_->write("home/linked/file", "x");
    ASSERT_EQ(::symlink(at("home/linked").c_str(), (at(kTemp) + "/vtl_run_killed/link").c_str()), 0);
    // The killed run's saves: one left its temporary file, one was under
    // way in another program that still holds it, and a record that names
    // a document itself.
    make("docs");
    std::string left = tree_->write("docs/.a.kivpat.kivsave", "half");
    std::string busy = tree_->write("docs/.b.kivpat.kivsave", "writing");
    std::string document = tree_->write("docs/c.kivpat", "a document");
    tree_->write(std::string(kTemp) + "/vtl_run_killed/vtl_save_1", left);
    tree_->write(std::string(kTemp) + "/vtl_run_killed/vtl_save_2", busy);
    tree_->write(std::string(kTemp) + "/vtl_run_killed/vtl_save_3", document);
    // The shared folder's leftovers.
    tree_->write(std::string(kTemp) + "/vtl_lock_ended", "");
    make(std::string(kTemp) + "/kvt");
    tree_->write(std::string(kTemp) + "/kvt/oobo", "");
    Held running(at(kTemp) + "/vtl_run_runnin");
    Held writer(busy);
    ASSERT_TRUE(running.ok());
    ASSERT_TRUE(writer.ok());

    short temp = path_tempfolder();
    ASSERT_NE(temp, 0);
    std::vector<std::string> now = runs();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_NE(std::find(now.begin(), now.end(), "vtl_run_runnin"), now.end());
    EXPECT_EQ(std::find(now.begin(), now.end(), "vtl_run_killed"), now.end());
    EXPECT_NE(native(temp), at(kTemp) + "/vtl_run_runnin");
    EXPECT_TRUE(fs::exists(at(kTemp) + "/vtl_run_runnin/theirs")) << "a running program's folder is never touched";
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(busy)) << "its writer still holds it";
    EXPECT_TRUE(fs::exists(document)) << "only save temporaries are removed";
    EXPECT_TRUE(fs::exists(at("home/linked/file"))) << "a link's target is left alone";
    EXPECT_TRUE(named(at(kTemp), "vtl_lock_").empty());
    EXPECT_FALSE(fs::exists(at(kTemp) + "/kvt"));
}

// The start clears away what ended runs left and makes no folder of its
// own; the run's first use of its folder, a save recording its temporary
// file there, makes it, and it goes at quit, after which saves make none.
TEST_F(AppFoldersTest, TheStartSweepsAndTheFirstSaveMakesTheRunsFolder)
{
    path_tempfolder_sweep();
    EXPECT_FALSE(fs::exists(at(kTemp))) << "no product folder: nothing to clear, nothing made";

    make(std::string(kTemp) + "/vtl_run_runnin");
    make(std::string(kTemp) + "/vtl_run_killed/inside");
    Held running(at(kTemp) + "/vtl_run_runnin");
    ASSERT_TRUE(running.ok());
    path_tempfolder_sweep();
    EXPECT_EQ(runs(), std::vector<std::string>{"vtl_run_runnin"});

    // A killed run's folder found after the start's sweep waits for the
    // next run: the sweep is the run's one look.
    make(std::string(kTemp) + "/vtl_run_killd2");
    path_tempfolder_sweep();
    EXPECT_EQ(runs().size(), 2u);

    std::string target = make("docs") + "/saved.txt";
    t_replacefile r;
    ASSERT_EQ(sysfile_replace_begin(target.c_str(), 0, &r), 0);
    std::vector<std::string> now = runs();
    ASSERT_EQ(now.size(), 3u);
    std::string mine;
    for (const std::string &name : now)
        if (name != "vtl_run_runnin" && name != "vtl_run_killd2")
            mine = at(kTemp) + "/" + name;
    ASSERT_FALSE(mine.empty());
    EXPECT_TRUE(heldbyanother(mine));
    std::vector<std::string> records = named(mine, "vtl_save_");
    ASSERT_EQ(records.size(), 1u) << "the save under way is recorded in the new folder";
    std::ifstream record(mine + "/" + records[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), r.temp);
    t_ptr_size count = 2;
    ASSERT_EQ(sysfile_write(r.fh, &count, "ok"), 0);
    ASSERT_EQ(sysfile_replace_end(&r, true), 0);
    sysfile_replace_wait();
    EXPECT_TRUE(named(mine, "vtl_save_").empty());
    EXPECT_EQ(native(path_tempfolder()), mine) << "later uses find the same folder";

    path_tempfolder_end();
    EXPECT_FALSE(fs::exists(mine)) << "the run's folder goes at quit";

    // A save after that records nothing and makes no folder again.
    ASSERT_EQ(sysfile_replace_begin(target.c_str(), 0, &r), 0);
    EXPECT_EQ(runs().size(), 2u);
    count = 5;
    ASSERT_EQ(sysfile_write(r.fh, &count, "later"), 0);
    ASSERT_EQ(sysfile_replace_end(&r, true), 0);
    sysfile_replace_wait();
    EXPECT_EQ(runs().size(), 2u);
}

// A program of the shared folder still running keeps what that folder
// holds; the start makes its own folder beside it all the same.
TEST_F(AppFoldersTest, ARunningProgramOfTheSharedFolderKeepsItsThings)
{
    make(std::string(kTemp) + "/kvt");
    tree_->write(std::string(kTemp) + "/theirs", "in use");
    Held shared(tree_->write(std::string(kTemp) + "/vtl_lock_runnin", ""));
    ASSERT_TRUE(shared.ok());
    ASSERT_NE(path_tempfolder(), 0);
    EXPECT_TRUE(fs::exists(at(kTemp) + "/theirs"));
    EXPECT_TRUE(fs::is_directory(at(kTemp) + "/kvt"));
    EXPECT_EQ(runs().size(), 1u);

    // It ended: the next start clears its things away.
    shared.release();
    path_test_reset();
    ASSERT_NE(path_tempfolder(), 0);
    EXPECT_FALSE(fs::exists(at(kTemp) + "/theirs"));
    EXPECT_TRUE(named(at(kTemp), "vtl_lock_").empty());
}

TEST_F(AppFoldersTest, TheTemporaryFolderNameComesFromTheBundleIdentifier)
{
    const struct {
        const char *identifier;
        const char *name;
    } cases[] = {
        {nullptr, "temp64-Brimblefax"},
        {"", "temp64-Brimblefax"},
        {"com.vantrel.kiv", "temp64-kiv"},
        {"nodots", "temp64-nodots"},
        {"com.x.abcdefghijklmnopqrst", "temp64-abcdefghijklmnopqrst"},      // 20 kept
        {"com.x.abcdefghijklmnopqrstu", "temp64-abcdefghijklmnopqrs"},      // 21: 19
        {"com.x.abcdefghijklmnopqrstuvwxy", "temp64-abcdefghijklmnopqrs"},  // 25: 19
        // 21 two-byte characters: counted and cut as characters, not bytes.
        {"com.x.\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "temp64-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(appfolders_tempname(c.identifier), c.name)
            << (c.identifier ? c.identifier : "(none)");
}

// ---- The preferences folder

TEST_F(AppFoldersTest, PreferencesPathLooksUpAndOnRequestCreates)
{
    short prefs = 7;
    EXPECT_EQ(preferences_path("", 0, &prefs), -1) << "a fresh account has none";
    EXPECT_EQ(prefs, 7);
    EXPECT_FALSE(fs::exists(at("home/.local/share/Vantrel")));
    EXPECT_EQ(preferences_path("Kiv 8 Preferences", 1, &prefs), 0);
    EXPECT_EQ(native(prefs), at(kSettings));
    short again = 0;
    EXPECT_EQ(preferences_path(nullptr, 0, &again), 0);
    EXPECT_EQ(again, prefs);

    short other = 0;
    EXPECT_EQ(preferences_path("Elsewhere", 0, &other), -1);
    EXPECT_EQ(preferences_path("Elsewhere", 1, &other), 0);
    EXPECT_EQ(native(other), at("home/.local/share/Elsewhere")) << "another folder is itself";

    // A file in the way of the named folder: the maker's folder instead.
    tree_->write("home/.local/share/Blocked", "a file");
    EXPECT_EQ(preferences_path("Blocked", 1, &other), 0);
    EXPECT_EQ(other, prefs);

    short sub = 0;
    EXPECT_EQ(preferences_subpath("AudioUnits", prefs, 0, &sub), -1);
    EXPECT_EQ(preferences_subpath("AudioUnits", prefs, 1, &sub), 0);
    EXPECT_EQ(native(sub), at(std::string(kSettings) + "/AudioUnits"));
}

// The preferences folder, application support and the product's folder are
// found once and then kept: one that was removed or replaced meanwhile, or
// a changed setting, is found (and made) again.
TEST_F(AppFoldersTest, KeptFoldersAreFoundAgainWhenRemovedReplacedOrMoved)
{
    short prefs = 0;
    ASSERT_EQ(preferences_path("", 1, &prefs), 0);
    short product = path_appsupport_kivfolder();
    ASSERT_NE(product, 0);
    short support = 0;
    ASSERT_EQ(cocoa_utils_appsupportfolderpath(&support), 0);

    fs::remove_all(at("home/.local/share/Vantrel"));
    short again = 0;
    EXPECT_EQ(preferences_path("", 0, &again), -1) << "gone, and not to be made";
    ASSERT_EQ(preferences_path("", 1, &again), 0);
    EXPECT_EQ(native(again), at(kSettings));
    EXPECT_TRUE(fs::is_directory(at(kSettings))) << "made again";
    EXPECT_EQ(native(path_appsupport_kivfolder()), at("home/.local/share/Vantrel/Kiv 8"));

    // Replaced by a file (which may take the folder's inode number).
    fs::remove_all(at(kSettings));
    tree_->write(kSettings, "a file");
    EXPECT_NE(preferences_path("", 1, &again), 0) << "a file stands where the folder was";
    fs::remove(at(kSettings));

    // Another application-support folder in the environment.
    make("elsewhere");
    tree_->setenv("XDG_DATA_HOME", at("elsewhere"));
    ASSERT_EQ(cocoa_utils_appsupportfolderpath(&support), 0);
    EXPECT_EQ(native(support), at("elsewhere"));
    ASSERT_EQ(preferences_path("", 1, &again), 0);
    EXPECT_EQ(native(again), at("elsewhere/Vantrel/Kiv 8/Settings"));
    EXPECT_EQ(native(path_appsupport_kivfolder()), at("elsewhere/Vantrel/Kiv 8"));
}

// Documents is found once and then checked each time it is asked for;
// whether its name was a folder or a link, and whatever stands there
// next, the folder asked for is the one the name leads to now.
TEST_F(AppFoldersTest, AFoundFolderFollowsWhatItsNameLeadsToNow)
{
    struct Case {
        const char *name;
        const char *first;  // what Documents is: a folder, or a link to this folder
        const char *then;   // what stands there next, the same way
    };
    const Case cases[] = {
        {"a folder replaced by another folder", nullptr, nullptr},
        {"a folder replaced by a link", nullptr, "elsewhere/b"},
        {"a link turned to another folder", "elsewhere/a", "elsewhere/b"},
        {"a link replaced by a folder", "elsewhere/a", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        path_test_reset();
        fs::remove_all(at("home/Documents"));
        fs::remove_all(at("elsewhere"));
        make("elsewhere/a");
        make("elsewhere/b");
        auto stand = [&](const char *target) {
            fs::remove_all(at("home/Documents"));
            if (target)
                fs::create_directory_symlink(at(target), at("home/Documents"));
            else
                make("home/Documents");
            return target ? at(target) : at("home/Documents");
        };
        std::string before = stand(c.first);
        short first = path_userdocfolder();
        ASSERT_NE(first, 0);
        EXPECT_EQ(native(first), before);
        EXPECT_EQ(path_userdocfolder(), first) << "unchanged: the same id";

        std::string after = stand(c.then);
        tree_->write((c.then ? std::string(c.then) : std::string("home/Documents")) + "/marker", "x");
        short second = path_userdocfolder();
        ASSERT_NE(second, 0);
        EXPECT_EQ(native(second), after);
        EXPECT_TRUE(path_exists(second, "marker")) << "the folder standing there now";
    }
}

TEST_F(AppFoldersTest, DocumentsThatCannotHoldTheUserFolder)
{
    make("home/Documents");
    tree_->write("home/Documents/Kiv 8", "a file, not a folder");
    kivtest::ConsoleSink console;
    EXPECT_EQ(path_userkivfolder(), 0);
    EXPECT_EQ(console.texts(1),
              std::vector<std::string>{"could not create 'Kiv 8' folder in the documents folder"});
    EXPECT_EQ(path_docreatefolder(path_userdocfolder(), "Kiv 8", nullptr, 0), -1);
}

// ---- The shared folder

TEST_F(AppFoldersTest, TheSharedFolderPrefersAnInstalledProductFolder)
{
    make("sys1");
    make("sys2/Kiv 8");
    tree_->setenv("XDG_DATA_DIRS", at("missing") + ":" + at("sys1") + ":" + at("sys2") + "/");
    EXPECT_EQ(native(path_systemkivfolder()), at("sys2/Kiv 8"));
    path_test_reset();
    tree_->setenv("XDG_DATA_DIRS", at("missing") + ":" + at("sys1"));
    EXPECT_EQ(native(path_systemkivfolder()), at("sys1/Kiv 8"))
        << "made in the first usable folder";
    path_test_reset();
    tree_->setenv("XDG_DATA_DIRS", at("missing"));
    EXPECT_EQ(native(path_systemkivfolder()), at("home/.local/share/Kiv 8"))
        << "else the user's own";
}

TEST_F(AppFoldersTest, ASharedFolderThatCannotHoldTheProductFolderIsReportedOnce)
{
    tree_->setenv("XDG_DATA_DIRS", at("shared"));
    tree_->write("shared/Kiv 8", "a file");
    kivtest::ConsoleSink console;
    EXPECT_EQ(path_systemkivfolder(), 0);
    EXPECT_EQ(path_systemkivfolder(), 0);
    EXPECT_EQ(console.texts(1),
              std::vector<std::string>{"could not create 'Kiv/Kiv 8' folder in the shared folder"});
}

// ---- The support folder

TEST_F(AppFoldersTest, TheSupportFoldersSearchFoldersJoinTheSearchList)
{
    for (const char *folder : {"res/help/topics", "res/patchers/unibrowser/x", "res/patchers/kept",
                               "res/misc", "res/other/deep", "res/media/.hidden"})
        make(folder);
    short res = id("res");
    appfolders_test_setsupport(res);
    path_buildresources();
    auto rel = [&](short path) {
        return path ? native(path).substr(at("").size()) : std::string("-");
    };
    std::vector<std::string> nodes;
    for (t_pathlink *n = *pathlist_get(PathList::search); n; n = n->l_next)
        nodes.push_back(rel(n->l_path) + " " + rel(n->l_root) + " " + rel(n->l_parent) + " " +
                        std::to_string(n->l_recursive));
    EXPECT_EQ(nodes,
              (std::vector<std::string>{"res res - 1", "res/patchers res res 1",
                                        "res/patchers/kept res res/patchers 1",
                                        "res/help res res 1", "res/help/topics res res/help 1",
                                        "res/media res res 1", "res/misc res res 1"}))
        << "in the package layer's order; unibrowser and hidden names passed over";
    EXPECT_FALSE(pathlist_skip_contains("unibrowser")) << "the skip list is gone afterwards";
    EXPECT_EQ(appfolders_place(PathPlace::support), res);
}

TEST_F(AppFoldersTest, NamesFolder)
{
    make("nf/sub");
    make("nf/plug.kvo");
    tree_->write("nf/file.txt", "x");
    short nf = id("nf");
    EXPECT_EQ(path_namesfolder(nf, "sub", 0), 1);
    EXPECT_EQ(path_namesfolder(nf, "file.txt", 0), 0);
    EXPECT_EQ(path_namesfolder(nf, "missing", 0), 0);
    EXPECT_EQ(path_namesfolder(nf, "plug.kvo", 0), 1);
    EXPECT_EQ(path_namesfolder(nf, "plug.kvo", 1), 0) << "a package, not a plain folder";
    EXPECT_EQ(path_namesfolder(0, "sub", 0), 0) << "no default path";
    EXPECT_EQ(path_namesfolder(3, "sub", 0), 0);
}

// ---- Examples

ExamplesRecord g_record;
bool g_hasrecord = false;

bool record_read(short, ExamplesRecord &record)
{
    record = g_record;
    return g_hasrecord;
}
void record_write(short, const ExamplesRecord &record)
{
    g_record = record;
    g_hasrecord = true;
}

TEST_F(AppFoldersTest, ExamplesAreCopiedWhenTheyChanged)
{
    g_hasrecord = false;
    path_seams().examples_readrecord = record_read;
    path_seams().examples_writerecord = record_write;
    make("app/resources");
    make("app/Examples/one/inner");
    make("app/Examples/two");
    tree_->write("app/Examples/one/a.kivpat", "{}");
    appfolders_test_setsupport(id("app/resources"));

    path_copyexamples();
    std::string copied = at("home/.local/share/Vantrel/Kiv 8/Examples");
    ASSERT_TRUE(fs::exists(copied + "/one/inner"));
    ASSERT_TRUE(fs::exists(copied + "/one/a.kivpat"));
    ASSERT_TRUE(g_hasrecord);
    uint64_t date = 0;
    ASSERT_EQ(path_getmoddate(path_examplesfolder(), &date), 0);
    EXPECT_EQ(g_record.signature, std::to_string(date));
    EXPECT_EQ(g_record.version, [] {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(kivversion()));
        return std::string(hex);
    }());
    ASSERT_EQ(g_record.contents.size(), 2u);
    ASSERT_EQ(path_getmoddate(id("home/.local/share/Vantrel/Kiv 8/Examples/two"), &date), 0);
    EXPECT_EQ(g_record.contents["two"], std::to_string(date));
    t_pathlink *search = *pathlist_get(PathList::search);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(native(search->l_path), copied) << "added to the search path with its subfolders";
    EXPECT_EQ(path_listcount(search), 4);

    struct stat before;
    ASSERT_EQ(::stat(copied.c_str(), &before), 0);
    path_copyexamples();
    struct stat same;
    ASSERT_EQ(::stat(copied.c_str(), &same), 0);
    EXPECT_EQ(same.st_ino, before.st_ino) << "unchanged: not copied again";

    // A subfolder changes (its date moves; dates are whole seconds, so the
    // test moves it explicitly): the next start copies them anew, and what
    // was added to the copy goes.
    tree_->write("home/.local/share/Vantrel/Kiv 8/Examples/two/added.txt", "x");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (copied + "/two").c_str(), times, 0), 0);
    path_copyexamples();
    EXPECT_FALSE(fs::exists(copied + "/two/added.txt"));
    EXPECT_TRUE(fs::exists(copied + "/one/a.kivpat"));
}

// ---- The previous version's packages

TEST_F(AppFoldersTest, APackagesFolderOfThePreviousVersionIsCopiedOnce)
{
    make("home/Documents/Kiv 7/Packages/Tools/patchers");
    tree_->write("home/Documents/Kiv 7/Packages/Tools/patchers/t.kivpat", "{}");
    make("home/.local/share/Vantrel/Kiv 7");
    tree_->write("home/.local/share/Vantrel/Kiv 7/kivpackages.json", "{\"packages\":[]}");
    PackagesCore core;
    short user = path_userkivfolder();
    ASSERT_LT(user, 0);
    appfolders_test_waittransition();
    EXPECT_TRUE(fs::exists(at("home/Documents/Kiv 8/Packages/Tools/patchers/t.kivpat")));
    EXPECT_TRUE(fs::exists(at(std::string(kSettings) + "/kivpackages.json")));
    EXPECT_EQ(core.suspended, 1);
    EXPECT_EQ(core.resumed, 0) << "resumed on the main thread";
    sched_dequeue();
    EXPECT_EQ(core.resumed, 1);
    {
        std::lock_guard<std::mutex> hold(core.lock);
        EXPECT_EQ(core.posts,
                  (std::vector<std::string>{
                      "2 Kiv copied your Kiv 7 Packages to '~/Documents/Kiv 8/Packages'.",
                      "2 Restart Kiv to complete the transition process."}));
    }
    EXPECT_EQ(path_userkivfolder(), user);
    appfolders_test_waittransition();
    EXPECT_EQ(core.suspended, 1) << "only when the folder is made";
}

TEST_F(AppFoldersTest, NoTransitionForFilesOnlyOrWhenPackagesHaveStarted)
{
    tree_->write("home/Documents/Kiv 7/Packages/readme.txt", "only a file");
    PackagesCore core;
    EXPECT_LT(path_userkivfolder(), 0);
    EXPECT_EQ(core.suspended, 0);

    fs::remove_all(at("home/Documents/Kiv 8"));
    make("home/Documents/Kiv 7/Packages/Tools");
    core.suspend = -1;
    path_test_reset();
    EXPECT_LT(path_userkivfolder(), 0);
    appfolders_test_waittransition();
    EXPECT_EQ(core.suspended, 1);
    EXPECT_FALSE(fs::exists(at("home/Documents/Kiv 8/Packages")));
    EXPECT_TRUE(core.posts.empty());
}

TEST_F(AppFoldersTest, TheFirstWeekdayFollowsTheTimeLocale)
{
    tree_->unsetenv("LC_ALL");
    tree_->setenv("LC_TIME", "C");
    EXPECT_EQ(cocoa_utils_getfirstweekday(), 1) << "the C locale's week begins on Sunday";
    tree_->setenv("LC_TIME", "no_such_locale");
    EXPECT_EQ(cocoa_utils_getfirstweekday(), 1);
}

// Each allocation failing in turn: the preferences and temporary folders
// give their failure (-1, or no id) and leave no folder of a run and no
// descriptor behind but the run's own; with memory they are made as always.
TEST_F(AppFoldersTest, EachAllocationFailingLeavesNoLockBehind)
{
    make(kSettings);
    short prefs = 0;
    long before = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++before;
    kivtest::each_allocation_failing([&] { EXPECT_LE(preferences_path("", 1, &prefs), 0); });
    kivtest::each_allocation_failing([&] { path_tempfolder(); }, [&] {
        long now = 0;
        for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
            ++now;
        EXPECT_LE(now, before + 1) << "the run's one folder at most";
        if (fs::exists(at(kTemp))) {
            EXPECT_LE(runs().size(), 1u);
        }
    });
    EXPECT_EQ(preferences_path("", 1, &prefs), 0);
    EXPECT_EQ(native(prefs), at(kSettings));
    EXPECT_NE(path_tempfolder(), 0);
    EXPECT_EQ(runs().size(), 1u);
}
}  // namespace
