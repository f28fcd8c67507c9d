// File watchers: a burst of changes on disk gives one "filechanged" a
// second after the last of them, on the main thread; a file watcher ignores
// its neighbours and notices two saves within one second; clients share
// one watcher and tell each other of their own changes. The main loop runs
// with a generous guard against a hang; the checks are about what arrived,
// never about when.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "kernel/files/filewatcher_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/mainloop.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/filewatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "platform/inotify.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"
#include "tests/support/thread_names.h"

namespace {

constexpr double kHang = 30000;  // ms: a wait this long has hung
constexpr double kAfter = 2500;  // ms: long enough for a second report to come

// An owner of a watcher or of a client; counts what it was told.
struct t_owner {
    t_object ob;
    long told;
    long onmain;
    char name[KIV_PATH_CHARS];
    short path;
    bool stop;                 // stop the main loop when told
    t_object *makeclient;      // when set: a client of "shared.txt" in makepath, made while told
    short makepath;
    t_object **made;
    t_object *freeclient;      // when set: freed while told
};

void owner_watcherchanged(t_owner *x, char *name, short path)
{
    x->told++;
    x->onmain += systhread_ismainthread() ? 1 : 0;
    strncpy_zero(x->name, name, KIV_PATH_CHARS);
    x->path = path;
    if (x->stop)
        mainloop_stop();
}

void owner_clientchanged(t_owner *x)
{
    x->told++;
    if (x->makeclient) {
        *x->made = static_cast<t_object *>(object_new(gensym("nobox"), gensym("filewatcherclient"),
                                                      x->makeclient, static_cast<t_ptr_int>(x->makepath),
                                                      "shared.txt"));
        x->makeclient = nullptr;
    }
    if (x->freeclient) {
        t_object *client = x->freeclient;
        x->freeclient = nullptr;
        object_free(client);
    }
    if (x->stop)
        mainloop_stop();
}

t_owner *owner_new(bool forclient)
{
    static t_kivclass *classes[2] = {nullptr, nullptr};
    t_kivclass *&c = classes[forclient ? 1 : 0];
    if (!c) {
        c = class_new(forclient ? "fwtest_clientowner" : "fwtest_owner", nullptr, nullptr, sizeof(t_owner),
                      nullptr, 0);
        if (forclient)
            class_addmethod(c, dispatch_as_method(owner_clientchanged), "filechanged", A_CANT, 0);
        else
            class_addmethod(c, dispatch_as_method(owner_watcherchanged), "filechanged", A_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    return static_cast<t_owner *>(object_alloc(c));
}

class FilewatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree.ok());
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, name), 0);
        mainloop_init();
        systimer_start(0);
    }
    void TearDown() override
    {
        for (t_object *x : objects)
            object_free(x);
        systimer_test_reset();
        EXPECT_EQ(folderwatch_watchcount(), 0) << "every subscription ended";
    }

    t_owner *owner(bool forclient = false)
    {
        t_owner *x = owner_new(forclient);
        objects.push_back(&x->ob);
        return x;
    }

    kivtest::TempTree tree{"filewatcher"};
    short folder = 0;
    std::vector<t_object *> objects;  // freed last, owners after watchers
};

TEST_F(FilewatcherTest, ABurstOfChangesInAFolderIsReportedOnce)
{
    t_owner *o = owner();
    o->stop = true;
    t_object *w = filewatcher_new(&o->ob, folder, "");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(filewatcher_start(w), 0);
    EXPECT_EQ(object_attr_getlong(w, gensym("started")), 1);
    EXPECT_EQ(folderwatch_watchcount(), 1);
    tree.write("one.txt", "1");
    tree.write("two.txt", "2");
    tree.write("one.txt", "1 again");
    EXPECT_EQ(mainloop_run(kHang), 0) << "no report came";
    EXPECT_EQ(o->told, 1);
    EXPECT_EQ(o->onmain, 1);
    EXPECT_STREQ(o->name, "");
    EXPECT_EQ(o->path, folder);
    mainloop_run(kAfter);
    EXPECT_EQ(o->told, 1) << "the burst gave one report";

    filewatcher_stop(w);
    EXPECT_EQ(object_attr_getlong(w, gensym("started")), 0);
    EXPECT_EQ(folderwatch_watchcount(), 0);
    object_free(w);
}

TEST_F(FilewatcherTest, AFileWatcherIgnoresItsNeighboursAndSeesQuickSaves)
{
    tree.write("watched.txt", "first");
    t_owner *o = owner();
    o->stop = true;
    t_object *w = filewatcher_new(&o->ob, folder, "watched.txt");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(filewatcher_start(w), 0);
    EXPECT_GT(object_attr_getlong(w, gensym("moddate")), 0);
    tree.write("neighbour.txt", "x");
    mainloop_run(kAfter);
    EXPECT_EQ(o->told, 0) << "the watched file did not change";
    // Saved twice, almost surely within the second its date was read in.
    tree.write("watched.txt", "second");
    tree.write("watched.txt", "third!");
    EXPECT_EQ(mainloop_run(kHang), 0) << "no report came";
    EXPECT_EQ(o->told, 1);
    EXPECT_STREQ(o->name, "watched.txt");
    mainloop_run(kAfter);
    EXPECT_EQ(o->told, 1);
    object_free(w);
}

// The digest of a folder as a caller that lists the folder itself takes it
// (the path cache): its own status, then each entry's, links not followed.
uint64_t digest_as_lister(const std::string &native)
{
    DIR *dir = opendir(native.c_str());
    if (!dir)
        return 0;
    struct stat st;
    uint64_t sum = folderwatch_digest_begin(fstat(dirfd(dir), &st) == 0 ? &st : nullptr);
    while (struct dirent *d = readdir(dir)) {
        bool known = fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        folderwatch_digest_add(&sum, d->d_name, known ? &st : nullptr);
    }
    closedir(dir);
    return sum;
}

// A lister's digest is the watches' own, whatever the folder holds (files,
// a folder, links that lead somewhere or nowhere, a hidden file), so a
// watch placed later from it reports no change that did not happen.
TEST_F(FilewatcherTest, AListersDigestIsTheWatchesDigest)
{
    tree.make("kinds/sub");
    tree.write("kinds/a.txt", "a");
    tree.write("kinds/.hidden", "h");
    const std::string native = tree.path("kinds");
    ASSERT_EQ(symlink("a.txt", (native + "/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (native + "/dangling").c_str()), 0);
    uint64_t digest = 0;
    ASSERT_TRUE(folderwatch_digest(native.c_str(), &digest));
    EXPECT_EQ(digest_as_lister(native), digest);
    tree.write("kinds/b.txt", "b");
    EXPECT_NE(digest_as_lister(native), digest);
}

// A watch placed later: what changed in the folder before it was placed is
// reported once, when it is; nothing changed, nothing is reported, and the
// watch placed then reports later changes. Each case in a folder of its
// own, holding "kept.txt" and "gone.txt" beforehand; each started both ways,
// reading the folder's digest itself and taking a lister's.
TEST_F(FilewatcherTest, AWatchPlacedLaterReportsWhatChangedMeanwhileOnce)
{
    struct Case {
        const char *label;
        void (*change)(kivtest::TempTree &, const std::string &);
        long reports;
    };
    const Case cases[] = {
        {"nothing", [](kivtest::TempTree &, const std::string &) {}, 0},
        {"a file added", [](kivtest::TempTree &t, const std::string &d) { t.write(d + "/new.txt", "n"); }, 1},
        {"a file rewritten, same size",
         [](kivtest::TempTree &t, const std::string &d) { t.write(d + "/kept.txt", "KEPT"); }, 1},
        {"a file removed",
         [](kivtest::TempTree &t, const std::string &d) { std::remove(t.path(d + "/gone.txt").c_str()); }, 1},
    };
    int n = 0;
    for (bool lister : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        SCOPED_TRACE(lister ? "the lister's digest" : "its own digest");
        std::string sub = "later" + std::to_string(n++);
        tree.make(sub);
        tree.write(sub + "/kept.txt", "kept");
        tree.write(sub + "/gone.txt", "gone");
        short path = 0;
        ASSERT_EQ(path_getpath(folder, sub.c_str(), &path), 0);
        t_owner *o = owner();
        o->stop = true;
        t_object *w = filewatcher_new(&o->ob, path, "");
        ASSERT_NE(w, nullptr);
        if (lister)
            ASSERT_EQ(filewatcher_start_later_digested(w, 200, digest_as_lister(tree.path(sub))), 0);
        else
            ASSERT_EQ(filewatcher_start_later(w, 200), 0);
        EXPECT_EQ(object_attr_getlong(w, gensym("started")), 1);
        EXPECT_EQ(folderwatch_watchcount(), 0) << "not placed yet";
        c.change(tree, sub);
        mainloop_run(kAfter);
        EXPECT_EQ(o->told, c.reports);
        EXPECT_EQ(folderwatch_watchcount(), 1) << "placed by now";
        o->told = 0;
        tree.write(sub + "/after.txt", "a");
        EXPECT_EQ(mainloop_run(kHang), 0) << "the placed watch reported nothing";
        EXPECT_EQ(o->told, 1);
        object_free(w);
        EXPECT_EQ(folderwatch_watchcount(), 0);
    }

    // Ended before it was placed: nothing is ever reported or watched.
    t_owner *o = owner();
    t_object *w = filewatcher_new(&o->ob, folder, "");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(filewatcher_start_later(w, 100), 0);
    tree.write("early.txt", "e");
    object_free(w);
    mainloop_run(300);
    EXPECT_EQ(o->told, 0);
    EXPECT_EQ(folderwatch_watchcount(), 0);
}

// Later watches: one due sooner than those already waiting is placed when
// it is due, not when they are; those due later still wait.
TEST_F(FilewatcherTest, ALaterWatchDueSoonerThanTheWaitingOnesIsPlacedOnTime)
{
    kivtest::TempTree tree("kivwatchorder");
    ASSERT_TRUE(tree.ok());
    std::vector<folderwatch_subscription *> subs;
    auto none = [](void *, folderwatch_subscription *) {};
    for (const auto &[name, delay] : {std::pair<const char *, double>{"far", 60000}, {"farther", 90000}, {"near", 20}}) {
        tree.make(name);
        folderwatch_subscription *sub = nullptr;
        ASSERT_EQ(folderwatch_subscribe_later(tree.path(name).c_str(), delay, none, nullptr, &sub), 0) << name;
        subs.push_back(sub);
    }
    for (int i = 0; i < 200 && folderwatch_watchcount() == 0; ++i)
        systhread_sleep(10);
    EXPECT_EQ(folderwatch_watchcount(), 1) << "the near one placed, the far ones waiting";
    for (folderwatch_subscription *sub : subs)
        folderwatch_unsubscribe(sub);
    EXPECT_EQ(folderwatch_watchcount(), 0);
}

// Later watches wait on the timer thread's wake-up rather than on a reader
// thread of their own: none runs until the first is due, nor ever when the
// process is told it ends before then; a timer thread that stops with the
// wake-up still due hands the wait to a reader started then, and without a
// timer thread a later watch starts the reader at once.
TEST_F(FilewatcherTest, LaterWatchesStartNoReaderThreadBeforeOneIsDue)
{
    auto none = [](void *, folderwatch_subscription *) {};
    auto placed = [] {
        for (int i = 0; i < 3000 && folderwatch_watchcount() == 0; ++i)
            systhread_sleep(10);
        return folderwatch_watchcount() == 1;
    };
    tree.make("due");
    const std::string due = tree.path("due");
    ASSERT_FALSE(kivtest::thread_running("folderwatch"));
    folderwatch_subscription *sub = nullptr;

    // Delays far longer than the few statements between a subscription and
    // its check, however slow the machine.
    ASSERT_EQ(folderwatch_subscribe_later(due.c_str(), 1000, none, nullptr, &sub), 0);
    EXPECT_FALSE(kivtest::thread_running("folderwatch")) << "nothing due yet";
    EXPECT_TRUE(placed());
    EXPECT_TRUE(kivtest::thread_running("folderwatch")) << "the reader placed it";
    folderwatch_unsubscribe(sub);
    EXPECT_FALSE(kivtest::thread_running("folderwatch"));

    ASSERT_EQ(folderwatch_subscribe_later(due.c_str(), 500, none, nullptr, &sub), 0);
    folderwatch_stop_soon();
    systhread_sleep(800);
    EXPECT_FALSE(kivtest::thread_running("folderwatch")) << "the process ends: never started";
    EXPECT_EQ(folderwatch_watchcount(), 0);
    folderwatch_unsubscribe(sub);
    ASSERT_EQ(folderwatch_subscribe_later(due.c_str(), 50, none, nullptr, &sub), 0);
    EXPECT_TRUE(placed()) << "a subscription after the last one ended waits as before";
    folderwatch_unsubscribe(sub);

    ASSERT_EQ(folderwatch_subscribe_later(due.c_str(), 1000, none, nullptr, &sub), 0);
    EXPECT_FALSE(kivtest::thread_running("folderwatch"));
    systimer_stop();
    EXPECT_TRUE(kivtest::wait_thread("folderwatch", true)) << "the wait handed back";
    EXPECT_TRUE(placed());
    folderwatch_unsubscribe(sub);
    EXPECT_FALSE(kivtest::thread_running("folderwatch"));
    ASSERT_EQ(folderwatch_subscribe_later(due.c_str(), 60000, none, nullptr, &sub), 0);
    EXPECT_TRUE(kivtest::wait_thread("folderwatch", true)) << "no timer thread: the reader waits itself";
    EXPECT_EQ(folderwatch_watchcount(), 0);
    folderwatch_unsubscribe(sub);
    EXPECT_FALSE(kivtest::thread_running("folderwatch"));
    systimer_start(0);
}

// A reader started by the timer thread's wake-up finds its watch due at
// once: it is placed on the reader's instance and reports later changes,
// however long the thread that started the reader takes to go on (held up
// here once the reader runs).
TEST_F(FilewatcherTest, AReaderStartedByTheWakeUpPlacesTheWatchDueAtOnce)
{
    std::atomic<int> told{0};
    auto count = [](void *arg, folderwatch_subscription *) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); };
    auto wait_for = [](auto done) {
        for (int i = 0; i < 3000 && !done(); ++i)
            systhread_sleep(10);
        return done();
    };
    tree.make("held");
    const std::string held = tree.path("held");
    ASSERT_FALSE(kivtest::thread_running("folderwatch"));
    folderwatch_test_setstartpause(300);
    folderwatch_subscription *sub = nullptr;
    ASSERT_EQ(folderwatch_subscribe_later(held.c_str(), 50, count, &told, &sub), 0);
    EXPECT_TRUE(wait_for([] { return folderwatch_watchcount() == 1; })) << "placed";
    folderwatch_test_setstartpause(0);
    EXPECT_EQ(told.load(), 0) << "nothing changed meanwhile";
    tree.write("held/after.txt", "a");
    EXPECT_TRUE(wait_for([&told] { return told.load() > 0; })) << "the placed watch reports";
    folderwatch_unsubscribe(sub);
    EXPECT_FALSE(kivtest::thread_running("folderwatch"));
}

// Told that the process ends, the reader thread ends while the
// subscriptions stand, and nothing is reported any more; ending the last
// subscription still ends cleanly, and a new one starts a reader that
// reports again.
TEST_F(FilewatcherTest, ToldToStopSoonTheReaderEndsAndALaterSubscriptionReportsAgain)
{
    static std::atomic<long> reports{0};
    auto count = [](void *, folderwatch_subscription *) { reports++; };
    tree.make("ending");
    folderwatch_subscription *sub = nullptr;
    ASSERT_EQ(folderwatch_subscribe(tree.path("ending").c_str(), count, nullptr, &sub), 0);
    ASSERT_TRUE(kivtest::wait_thread("folderwatch", true));
    folderwatch_stop_soon();
    ASSERT_TRUE(kivtest::wait_thread("folderwatch", false));
    EXPECT_EQ(folderwatch_watchcount(), 1) << "the subscription stands";
    tree.write("ending/unheard.txt", "u");
    systhread_sleep(50);
    EXPECT_EQ(reports.load(), 0);
    folderwatch_unsubscribe(sub);
    EXPECT_EQ(folderwatch_watchcount(), 0);

    ASSERT_EQ(folderwatch_subscribe(tree.path("ending").c_str(), count, nullptr, &sub), 0);
    tree.write("ending/heard.txt", "h");
    for (int i = 0; i < 3000 && reports.load() == 0; ++i)
        systhread_sleep(10);
    EXPECT_GT(reports.load(), 0);
    folderwatch_unsubscribe(sub);
}

TEST_F(FilewatcherTest, WhatCannotBeWatchedAnswersMinusOne)
{
    t_owner *o = owner();
    t_object *volume = filewatcher_new(&o->ob, 12, "");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(filewatcher_start(volume), -1) << "a collective volume";
    t_object *missing = filewatcher_new(&o->ob, folder, "missing.txt");
    EXPECT_EQ(filewatcher_start(missing), -1);
    EXPECT_EQ(object_attr_getlong(missing, gensym("started")), 0);
    object_free(volume);
    object_free(missing);

    tree.make("Sub");
    t_object *sub = filewatcher_new(&o->ob, folder, "Sub");
    ASSERT_NE(sub, nullptr);
    short subpath = 0;
    ASSERT_EQ(path_getpath(folder, "Sub", &subpath), 0);
    EXPECT_EQ(object_attr_getlong(sub, gensym("path")), subpath) << "a subfolder's name: that folder";
    EXPECT_EQ(filewatcher_start(sub), 0);
    EXPECT_EQ(filewatcher_start(sub), 0) << "starting again restarts";
    EXPECT_EQ(folderwatch_watchcount(), 1);
    object_free(sub);
}

TEST_F(FilewatcherTest, AtTheSystemsLimitWatchersStartWithoutWatchingAndSaySoOnce)
{
    kivtest::ConsoleSink sink;
    t_owner *o = owner();
    tree.make("A");
    tree.make("B");
    folderwatch_test_setfailure(ENOSPC);
    t_object *a = filewatcher_new(&o->ob, folder, "A");
    t_object *b = filewatcher_new(&o->ob, folder, "B");
    EXPECT_EQ(filewatcher_start(a), 0);
    EXPECT_EQ(filewatcher_start(b), 0);
    EXPECT_EQ(object_attr_getlong(b, gensym("started")), 1);
    EXPECT_EQ(folderwatch_watchcount(), 0);
    std::vector<std::string> errors = sink.texts(KIV_POST_ERROR);
    ASSERT_EQ(errors.size(), 1u) << "said once";
    EXPECT_NE(errors[0].find("limit of watched folders"), std::string::npos) << errors[0];

    folderwatch_test_setfailure(EACCES);
    t_object *c = filewatcher_new(&o->ob, folder, "");
    EXPECT_EQ(filewatcher_start(c), 0) << "a failed subscription still starts";
    EXPECT_EQ(sink.texts(KIV_POST_ERROR).back(),
              "filewatcher: " + tree.root() + ": can't subscribe to file, error " + std::to_string(EACCES));
    folderwatch_test_setfailure(0);
    object_free(a);
    object_free(b);
    object_free(c);
}

TEST_F(FilewatcherTest, ClientsShareOneWatcherAndAnnounceTheirOwnChanges)
{
    tree.write("shared.txt", "x");
    t_owner *a = owner(true);
    t_owner *b = owner(true);
    // The first watcher registers the classes; clients are then made by name.
    t_object *cb = filewatcherclient_new(&b->ob, folder, "shared.txt");
    auto *ca = static_cast<t_object *>(object_new(gensym("nobox"), gensym("filewatcherclient"), a,
                                                  static_cast<t_ptr_int>(folder), "shared.txt"));
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(object_method(ca, gensym("start")), nullptr);
    filewatcherclient_start(cb);
    EXPECT_EQ(folderwatch_watchcount(), 1) << "one watcher for the file";
    EXPECT_EQ(filewatcherclient_matchkeyforpath(ca, folder, "shared.txt"), 1);
    EXPECT_EQ(filewatcherclient_matchkeyforpath(ca, folder, "other.txt"), 0);

    filewatcherclient_notifyotherclients(ca);
    EXPECT_EQ(a->told, 0) << "the announcer is not told";
    EXPECT_EQ(b->told, 1);

    b->stop = true;
    tree.write("shared.txt", "changed on disk");
    EXPECT_EQ(mainloop_run(kHang), 0) << "no report came";
    EXPECT_EQ(a->told, 1);
    EXPECT_EQ(b->told, 2);

    filewatcherclient_stop(cb);
    EXPECT_EQ(folderwatch_watchcount(), 0) << "stopping stops the shared watcher";
    object_free(ca);
    object_free(cb);
}

TEST_F(FilewatcherTest, ClientsMadeOrFreedDuringANotification)
{
    tree.write("shared.txt", "x");
    t_owner *a = owner(true);
    t_owner *b = owner(true);
    t_owner *late = owner(true);
    t_object *ca = filewatcherclient_new(&a->ob, folder, "shared.txt");
    t_object *cb = filewatcherclient_new(&b->ob, folder, "shared.txt");
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    t_object *made = nullptr;
    b->makeclient = &late->ob;
    b->makepath = folder;
    b->made = &made;
    filewatcherclient_notifyotherclients(ca);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(late->told, 0) << "not told in the notification it was made in";
    filewatcherclient_notifyotherclients(ca);
    EXPECT_EQ(late->told, 1) << "told in the next";
    EXPECT_EQ(filewatcherclient_matchkeyforpath(made, folder, "shared.txt"), 1);

    // An announcer freed by another owner while it announces.
    b->freeclient = ca;
    filewatcherclient_notifyotherclients(ca);
    EXPECT_EQ(late->told, 2);
    object_free(made);

    // The last client goes while it is told: its manager goes after the
    // notification, and with it the watcher.
    filewatcherclient_start(cb);
    EXPECT_EQ(folderwatch_watchcount(), 1);
    b->freeclient = cb;
    b->stop = true;
    tree.write("shared.txt", "changed on disk");
    EXPECT_EQ(mainloop_run(kHang), 0) << "no report came";
    EXPECT_EQ(folderwatch_watchcount(), 0) << "the manager and its watcher are gone";
    t_object *again = filewatcherclient_new(&a->ob, folder, "shared.txt");
    ASSERT_NE(again, nullptr) << "a new manager for the same file";
    object_free(again);
}

// Each allocation failing in turn: a watcher is made and started, or not
// made at all; none is left half made or subscribed without an owner.
TEST_F(FilewatcherTest, EachAllocationFailingMakesAWholeWatcherOrNone)
{
    tree.write("watched.txt", "first");
    t_owner *o = owner();
    kivtest::each_allocation_failing([&] {
        t_object *w = filewatcher_new(&o->ob, folder, "watched.txt");
        if (!w)
            return;
        filewatcher_start(w);
        object_free(w);
    }, [&] { EXPECT_EQ(folderwatch_watchcount(), 0); });
}
}  // namespace
