// Processes: argument splitting, launching the test child and reading back
// what it received, probing and reaping, finding processes by executable,
// and watchers that call back once when their process ends and never after
// being freed. Waits are bounded by generous deadlines that only guard
// against a hang; no assertion depends on timing.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysprocess_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/mainloop.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysprocess.h"
#include "kiv/systhread.h"
#include "tests/kernel/base/sysprocess_testutil.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::kChild;
using kivtest::kHang;
using kivtest::wait_child;
// Milliseconds, the unit mainloop_run takes, and equal to the thirty seconds of kHang. A test
// whose callback arrives leaves the loop much earlier through watch_stop.
constexpr double kLoopHangMs = 30000;

// Resolves links and relative parts. With a null buffer realpath allocates the result, so it is
// copied and freed here; a path that cannot be resolved gives an empty string.
std::string canonical(const std::string &path)
{
    char *resolved = ::realpath(path.c_str(), nullptr);
    std::string out = resolved ? resolved : "";
    std::free(resolved);
    return out;
}

// A file that cannot be opened gives the same empty list as an empty file, so callers check the
// child's exit status first.
std::vector<std::string> read_lines(const std::string &file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The leading slash is the portable form for a named semaphore. The process id keeps test runs
// side by side apart, but two calls with the same word in one process give the same name.
std::string unique_name(const char *what)
{
    return "/kivtest." + std::string(what) + "." + std::to_string(::getpid());
}

// Keeps the id of each child started through launch, so that a test that stops at a failed
// assertion does not leave a sleeping or blocked child behind.
class SysprocessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tree.ok()); }
    void TearDown() override
    {
        // Only children not reaped yet: a reaped child's id may already
        // belong to someone else's process.
        for (long pid : children)
            if (::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == 0)
                sysprocess_kill(pid);
        // The seam belongs to no object, so one left installed would go on answering in later
        // tests.
        sysprocess_set_isfront_seam(nullptr);
    }

    // Launches the child in a mode: its id (kept for clean-up).
    long launch(const char *mode, const char *args)
    {
        // Both variables must be set before the launch, because the child gets the environment as
        // it stands when it starts. They stay set until the next launch replaces them.
        tree.setenv("KIV_TEST_CHILD_MODE", mode);
        tree.setenv("KIV_TEST_CHILD_OUT", tree.path("args.txt"));
        long pid = sysprocess_launch(kChild, args);
        // A launch that started nothing gives 0, which must stay out of the list: waitpid in
        // TearDown would read 0 as any child in our process group.
        if (pid > 0)
            children.push_back(pid);
        return pid;
    }

    // The arguments the child received when launched with the text.
    std::vector<std::string> arguments_for(const char *args)
    {
        long pid = launch("args", args);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_GT(pid, 0);
        // Waiting for the end comes before reading, because the file is sure to be complete only
        // once the child has exited.
        int status = wait_child(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return read_lines(tree.path("args.txt"));
    }

    kivtest::TempTree tree{"sysprocess"};
    std::vector<long> children;
};

// ---- Argument splitting

struct SplitCase {
    const char *text;
    std::vector<std::string> args;
    // The expected return value: true when words were left over after the fourteenth.
    bool toomany;
};

TEST(SysprocessSplit, WordsQuotesAndEscapesSplitAsTheLaunchRulesSay)
{
    // In the first row the quotes hold "b c" together and the backslash-blank joins d and e, which
    // gives three words. Fourteen words followed by blanks are not too many, since it takes a
    // further word to set the flag; sixteen words keep fourteen and set it.
    const SplitCase cases[] = {
        {R"(a "b c" d\ e)", {"a", "b c", "d e"}, false},
        {"", {}, false},
        {"   a    b  ", {"a", "b"}, false},
        {R"(x"quoted text" y)", {"quoted text", "y"}, false},  // a word before a quote is dropped
        {R"("a\"b" c)", {R"(a\"b)", "c"}, false},               // quoted text is kept as written
        {R"("a\ b")", {R"(a\ b)"}, false},
        {R"(a\b \"c)", {R"(a\b)", R"(\"c)"}, false},           // only backslash-blank is unescaped
        {R"("unclosed rest  )", {"unclosed rest  "}, false},
        {R"("" a)", {"a"}, false},                              // empty arguments are skipped
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14   ", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                                 "11", "12", "13", "14"}, false},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                                    "11", "12", "13", "14"}, true},
    };
    for (const SplitCase &c : cases) {
        // The stale entry shows whether the call clears the list before filling it, most plainly
        // in the rows that expect no words.
        std::vector<std::string> args{"left over"};
        bool toomany = sysprocess_splitargs(c.text, args);
        EXPECT_EQ(args, c.args) << c.text;
        EXPECT_EQ(toomany, c.toomany) << c.text;
    }
    std::vector<std::string> none{"left over"};
    // Null text counts as empty text: the list is cleared and nothing is reported as too many.
    EXPECT_FALSE(sysprocess_splitargs(nullptr, none));
    EXPECT_TRUE(none.empty());
}

// ---- Launching

TEST_F(SysprocessTest, TheChildReceivesExactlyTheQuotedAndEscapedWords)
{
    EXPECT_EQ(arguments_for(R"(a "b c" d\ e)"), (std::vector<std::string>{"a", "b c", "d e"}));
    // The word --name= touches a quote and is dropped, leaving the quoted text. Both blanks
    // survive inside quotes, and a tab does not separate words, so the last argument keeps it.
    EXPECT_EQ(arguments_for(R"(--name="ignored" "two  blanks" tab	inside)"),
              (std::vector<std::string>{"ignored", "two  blanks", "tab\tinside"}));
}

TEST_F(SysprocessTest, FifteenWordsPostTheErrorAndPassTheFirstFourteen)
{
    // Has to exist before the launch, because the error is posted while the arguments are being
    // split.
    kivtest::ConsoleSink sink;
    const char *text = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    std::vector<std::string> got = arguments_for(text);
    std::vector<std::string> first14;
    for (int i = 1; i <= 14; ++i)
        first14.push_back(std::to_string(i));
    EXPECT_EQ(got, first14);
    // Comparing the whole list also proves that the error is posted exactly once. The message
    // quotes the full text, not just the fifteenth word that was dropped.
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              std::vector<std::string>{"sysprocess_launch: too many arguments, skipping " + std::string(text) + "\n"});
}

TEST_F(SysprocessTest, APathThatNamesNothingStartsNothing)
{
    // An id of 0 means that no child exists, so there is nothing here to reap or to record for
    // clean-up.
    EXPECT_EQ(sysprocess_launch(tree.path("no such program").c_str(), "a"), 0);
    EXPECT_EQ(sysprocess_launch(nullptr, "a"), 0);
    EXPECT_EQ(sysprocess_launch_withflags("", nullptr, 7), 0);
}

TEST_F(SysprocessTest, AFileThatCannotRunGivesAChildThatEndsWithStatus127)
{
    // The file exists, so the launch goes ahead and gives an id. That it cannot be executed comes
    // out later, inside the child, and reaches us as exit status 127, the value shells also use
    // for a command they cannot find.
    std::string text = tree.write("not a program", "just text\n");
    long other = sysprocess_launch(text.c_str(), "");
    ASSERT_GT(other, 0);
    // Recorded by hand, because this launch does not go through the fixture's launch.
    children.push_back(other);
    int status = wait_child(other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST_F(SysprocessTest, ExecpathGivesTheCanonicalPathOfWhatExists)
{
    std::string file = tree.write("dir/tool", "x");
    ASSERT_TRUE(tree.link(file, "alias"));
    char buf[SYSPROCESS_PATH_CHARS];
    // The result is 0 for a missing file and for null as well, so a caller has to look at the
    // buffer to tell success from failure.
    EXPECT_EQ(sysprocess_execpath(tree.path("alias").c_str(), buf), 0);
    EXPECT_EQ(std::string(buf), canonical(file));
    // Filling the buffer first makes a partial clear visible: writing just the first byte would
    // leave an x at the end.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(sysprocess_execpath(tree.path("missing").c_str(), buf), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[SYSPROCESS_PATH_CHARS - 1], 0) << "the whole buffer is cleared";
    EXPECT_EQ(sysprocess_execpath(nullptr, buf), 0);
    EXPECT_EQ(buf[0], 0);
}

// ---- Probing and reaping

TEST_F(SysprocessTest, AnEndedChildIsReapedOnceAndStaysEnded)
{
    long pid = launch("args", "x");
    ASSERT_GT(pid, 0);
    int status = wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // wait_child has already collected the status through this same call. A second probe finds no
    // child to wait for, and must leave the caller's variable as it was.
    int untouched = 12345;
    EXPECT_EQ(sysprocess_isrunning_with_returnvalue(pid, &untouched), 0);
    EXPECT_EQ(untouched, 12345) << "nothing more is collected";
    EXPECT_EQ(sysprocess_isrunning(pid), 0);
}

TEST_F(SysprocessTest, ARunningProcessRunsWhetherOrNotItIsOurs)
{
    long pid = launch("sleep", "");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sysprocess_isrunning(pid), 1);
    // waitpid cannot answer for our parent or for ourselves, so this check and the next need the
    // probe to work for processes that are not our children.
    EXPECT_EQ(sysprocess_isrunning(static_cast<long>(::getppid())), 1) << "not our child";
    EXPECT_EQ(sysprocess_isrunning(sysprocess_getcurrentid()), 1);
}

TEST_F(SysprocessTest, IdsOfZeroOrLessNeverReapAnotherChild)
{
    long pid = launch("args", "x");
    ASSERT_GT(pid, 0);
    // Let it end unreaped: a wait for "any child" would collect it now.
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!std::ifstream(tree.path("args.txt")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // To waitpid, 0 means any child in our group, -1 any child, and other negative values a
    // process group. With a 64-bit long, LONG_MAX cut down to a 32-bit pid_t also becomes -1, so
    // the range has to be checked before the conversion.
    for (long bad : {0L, -1L, static_cast<long>(INT_MIN), LONG_MAX}) {
        EXPECT_EQ(sysprocess_isrunning(bad), 0) << bad;
        EXPECT_EQ(sysprocess_fitsarch(bad), 0) << bad;
        EXPECT_EQ(sysprocess_activate(bad), -1) << bad;
    }
    // Had one of the calls above reaped the child, wait_child would give back its initial -1.
    // WIFEXITED is false for that value, because its low seven bits are all set.
    int status = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was still ours to reap";
}

TEST_F(SysprocessTest, KillEndsAndReapsAChild)
{
    long pid = launch("sleep", "");
    ASSERT_GT(pid, 0);
    // The kill also reaps, so the probe that follows finds nothing and the second kill has no
    // target. TearDown then skips this id, since waitpid no longer gives 0 for it.
    EXPECT_EQ(sysprocess_kill(pid), 0);
    EXPECT_EQ(sysprocess_isrunning(pid), 0);
    EXPECT_EQ(sysprocess_kill(pid), -1) << "gone";
}

TEST_F(SysprocessTest, KillOfIdZeroSignalsNothing)
{
    // In a process group of its own, so that a fault could only kill it.
    pid_t probe = ::fork();
    // Both processes pass this line: the child sees 0, the parent the child's id. The child leaves
    // through _exit, so it runs neither the remaining tests nor the exit handlers it inherited.
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        ::setpgid(0, 0);
        ::_exit(sysprocess_kill(0) == -1 ? 0 : 3);
    }
    // Signal target 0 means the caller's whole process group. If the call sent the signal, the
    // probe would die of it and WIFEXITED would be false; exit status 3 means it survived but got
    // a result other than -1.
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// ---- Finding processes

TEST_F(SysprocessTest, ARunningChildIsFoundByItsExecutableAndReportsItsPath)
{
    long pid = launch("sleep", "");
    ASSERT_GT(pid, 0);
    std::string exe = canonical(kChild);
    // The child runs its program once exec has happened: wait for that.
    char *path = nullptr;
    // Between fork and exec the child still shows this test's own executable, so an early lookup
    // can succeed with a different path.
    auto deadline = std::chrono::steady_clock::now() + kHang;
    while (std::chrono::steady_clock::now() < deadline) {
        // Frees the string of the round before; each successful lookup hands a new one to the
        // caller. A failed lookup sets the pointer to null, so no string is freed twice.
        sysmem_freeptr(path);
        if (sysprocess_getpath(pid, &path) == 0 && path && exe == path)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop can also end at the deadline, with no path or with a different one, so both are
    // checked after it.
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), exe);
    sysmem_freeptr(path);

    ASSERT_TRUE(tree.link(exe, "child alias"));
    long found = sysprocess_getid(tree.path("child alias").c_str());
    ASSERT_GT(found, 0) << "found through a link to the program";
    ASSERT_EQ(sysprocess_getpath(found, &path), 0);
    EXPECT_EQ(std::string(path), exe) << "another test's child may be the one found";
    sysmem_freeptr(path);
    // With 8-byte pointers a running process gives 0x1000000. With other sizes the answer is 0,
    // the same as for an id that names no process.
    EXPECT_EQ(sysprocess_fitsarch(pid), sizeof(void *) == 8 ? 0x1000000 : 0);
    EXPECT_EQ(sysprocess_getid(tree.path("nothing").c_str()), 0);
}

TEST_F(SysprocessTest, OurOwnIdAndPathAndAProcessThatIsGone)
{
    EXPECT_EQ(sysprocess_getcurrentid(), static_cast<long>(::getpid()));
    char *path = nullptr;
    ASSERT_EQ(sysprocess_getpath(sysprocess_getcurrentid(), &path), 0);
    EXPECT_EQ(std::string(path), canonical("/proc/self/exe"));
    sysmem_freeptr(path);

    long pid = launch("args", "");
    ASSERT_GT(pid, 0);
    // An ended child keeps its process entry until it is reaped, so the lookups below need this
    // wait to find the id gone.
    wait_child(pid);
    path = reinterpret_cast<char *>(&pid);  // cleared on failure
    EXPECT_EQ(sysprocess_getpath(pid, &path), -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(sysprocess_getpath(pid, nullptr), -1);
    EXPECT_EQ(sysprocess_fitsarch(pid), 0);
}

TEST_F(SysprocessTest, NoProcessComesToTheFrontAndTheShellAnswersForTheFront)
{
    EXPECT_EQ(sysprocess_activate(sysprocess_getcurrentid()), -1);
    EXPECT_EQ(sysprocess_isfront(), 0);
    // The answer 5 must come out as 1: isfront reduces what the seam returns to a plain yes or no.
    sysprocess_set_isfront_seam([]() -> long { return 5; });
    EXPECT_EQ(sysprocess_isfront(), 1);
}

// ---- Watchers

struct WatchSeen {
    // Atomic, because the watcher's thread writes these fields while the test's thread reads them.
    std::atomic<int> calls{0};
    std::atomic<bool> onmainthread{false};
    // The watcher that the callback is to free itself; null in the tests that free their watcher
    // on their own.
    std::atomic<t_object *> freeme{nullptr};
};

// Runs from the main loop's queue, so the stop happens on the main thread. The parameters are
// there to match what defer_low calls, and none is used.
void watch_stop(void *, t_symbol *, long, t_atom *) { mainloop_stop(); }

// The callback, on the watcher's thread: counts, and hands the stop of the
// main loop over to the main thread as a callback that touches the
// application must.
void watch_callback(void *arg)
{
    auto *seen = static_cast<WatchSeen *>(arg);
    seen->onmainthread = systhread_ismainthread() != 0;
    // Counted before the stop is handed over, so a test that has left the loop is sure to see the
    // call.
    seen->calls.fetch_add(1);
    // The exchange takes the pointer and leaves null in one step, so the watcher is freed at most
    // once. The hand-over below names no object and so does not depend on the freed watcher.
    if (t_object *self = seen->freeme.exchange(nullptr))
        object_free(self);
    defer_low(nullptr, dispatch_as_method(watch_stop), nullptr, 0, nullptr);
}

class SysprocessWatcherTest : public SysprocessTest {
protected:
    void SetUp() override
    {
        SysprocessTest::SetUp();
        // The loop is set up before a test makes a watcher, because the callback queues its stop
        // there.
        mainloop_init();
        semname = unique_name("watch");
        // Starts at 0, so a child in waitsem mode blocks until the test posts.
        ASSERT_EQ(syssem_create(&sem, semname.c_str(), 0, 0), 0);
    }
    void TearDown() override
    {
        // Closing null is accepted, so this also holds when SetUp stopped before the semaphore was
        // made.
        syssem_close(sem);
        ::sem_unlink(semname.c_str());
        SysprocessTest::TearDown();
    }

    // A child that ends when the semaphore is posted.
    long waiting_child() { return launch("waitsem", semname.c_str()); }

    std::string semname;
    t_syssem sem = nullptr;
    // Passed to the watcher as the callback's argument, so it must outlive the watcher. Each test
    // therefore frees its watcher, or lets the callback do so, before it returns.
    WatchSeen seen;
};

TEST_F(SysprocessWatcherTest, CallsBackOnceOnItsOwnThreadWhenTheChildEnds)
{
    long pid = waiting_child();
    ASSERT_GT(pid, 0);
    t_object *watcher = sysprocesswatcher_new(pid, watch_callback, &seen);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(object_attr_getlong(watcher, gensym("pid")), pid);
    EXPECT_NE(object_attr_setlong(watcher, gensym("pid"), 1), 0) << "the thread reads it without a lock";
    EXPECT_EQ(object_attr_getlong(watcher, gensym("pid")), pid);
    // Not a matter of timing: the child cannot end before the post below.
    EXPECT_EQ(seen.calls.load(), 0) << "the child still runs";
    ASSERT_EQ(syssem_post(sem), 0);
    // A result of 0 tells a loop that was stopped from one that ran into its time limit.
    EXPECT_EQ(mainloop_run(kLoopHangMs), 0) << "the callback's hand-over stopped the loop";
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_FALSE(seen.onmainthread.load());
    object_free(watcher);
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(sysprocess_isrunning(pid), 0) << "the watcher reaped its child";
}

TEST_F(SysprocessWatcherTest, AWatcherFreedBeforeTheEndNeverCalls)
{
    long pid = waiting_child();
    ASSERT_GT(pid, 0);
    t_object *watcher = sysprocesswatcher_new(pid, watch_callback, &seen);
    ASSERT_NE(watcher, nullptr);
    // Freed while the child is still blocked, so the end that follows the post has no watcher left
    // to report it.
    object_free(watcher);
    ASSERT_EQ(syssem_post(sem), 0);
    int status = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was left to us";
    // Gives a stray callback up to 300 ms to show itself. With none there is nothing to stop the
    // loop, so the result is not checked.
    mainloop_run(300);
    EXPECT_EQ(seen.calls.load(), 0);
}

TEST_F(SysprocessWatcherTest, AProcessThatIsGoneIsReportedAtOnce)
{
    long pid = launch("args", "");
    ASSERT_GT(pid, 0);
    // Reaped here first, so the watcher finds no child to wait for and must still call back.
    wait_child(pid);
    t_object *watcher = sysprocesswatcher_new(pid, watch_callback, &seen);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(mainloop_run(kLoopHangMs), 0);
    EXPECT_EQ(seen.calls.load(), 1);
    object_free(watcher);
}

TEST_F(SysprocessWatcherTest, ACallbackMayFreeItsOwnWatcher)
{
    // No process has the highest id: the callback comes at once and waits
    // until it is told which watcher is its own.
    t_object *watcher = sysprocesswatcher_new(INT_MAX, [](void *arg) {
        auto *seen = static_cast<WatchSeen *>(arg);
        while (!seen->freeme.load())
            std::this_thread::yield();
        watch_callback(arg);
    }, &seen);
    ASSERT_NE(watcher, nullptr);
    // The callback may start before sysprocesswatcher_new has returned, so it spins until this
    // store tells it the pointer. From here on the watcher belongs to the callback, and the test
    // must not use it again.
    seen.freeme = watcher;
    EXPECT_EQ(mainloop_run(kLoopHangMs), 0);
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_EQ(seen.freeme.load(), nullptr) << "the callback freed it";
}

}  // namespace
