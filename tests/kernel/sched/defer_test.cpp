// Deferred calls, scheduled calls, scheduled-call queues, spawned tasks and
// quit tasks: when and where each runs, what it sees, and that a call whose
// target is freed first never runs and leaves nothing behind (the sanitizer
// build checks for leaks).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/sched_run.h"

namespace {

// One call as the function saw it.
struct Call {
    // Kept as a bare address for comparison, so a test may look at it after the object is gone.
    void *target;
    t_symbol *sym;
    long argc;
    std::vector<t_atom_long> values;
    // Sampled inside the call itself, so it describes the thread that ran the call, not the one
    // that asked for it.
    bool mainthread;
};

// Has no lock: the tests here serve the queues and poll on their own thread, so the recorder
// appends from that one thread.
std::vector<Call> g_calls;

// Stands in for an object's method in most tests. It copies the atoms out as integers, because
// argv belongs to whoever makes the call.
void record_call(void *target, t_symbol *s, long argc, t_atom *argv)
{
    Call c{target, s, argc, {}, systhread_ismainthread() != 0};
    for (long i = 0; i < argc; ++i)
        c.values.push_back(atom_getlong(argv + i));
    g_calls.push_back(c);
}

method recorder() { return dispatch_as_method(record_call); }

t_kivclass *target_class()
{
    // A function-local static registers the class on first use and hands the same one to every
    // later test; the resets in TearDown leave this pointer alone.
    static t_kivclass *c = class_new("defertest_target", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    return c;
}

t_object *new_target() { return static_cast<t_object *>(object_alloc(target_class())); }

class DeferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Paired with the resets in TearDown: each test begins with running queues and an empty
        // log, since g_calls outlives the fixture.
        kivtest::queues_start();
        g_calls.clear();
    }
    void TearDown() override
    {
        // Leftover work is served before the resets, so records a test left behind are run or
        // dropped while their queues still exist.
        serve();
        qelem_test_reset();
        sysqelem_test_reset();
        scheduler_test_reset();
        sched_test_reset();
    }
    // Serves both queues until they are empty.
    static void serve()
    {
        // The number of rounds is fixed, so a task that keeps putting itself back cannot hang the
        // test. Alternating the two queues lets work that a call adds to either one be picked up
        // in a later round.
        for (int i = 0; i < 20; ++i) {
            sched_dequeue();
            sysqelem_dequeue();
        }
    }
};

TEST_F(DeferTest, DeferOnTheMainThreadRunsBeforeReturning)
{
    int triggers = 0;
    static int *s_triggers = &triggers;
    // Counts the requests to have the main queue served. A count still at zero at the end shows
    // that both calls went past the queue.
    sched_set_triggerscheddequeuemethod([] { ++*s_triggers; });
    t_atom av[2];
    atom_setlong(av, 5);
    atom_setlong(av + 1, 6);
    t_object *target = new_target();
    // Null goes with a call that was made directly; the forms that queue return a record instead,
    // as the tests below expect.
    EXPECT_EQ(defer(target, recorder(), gensym("go"), 2, av), nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].target, target);
    EXPECT_EQ(g_calls[0].sym, gensym("go"));
    EXPECT_EQ(g_calls[0].values, (std::vector<t_atom_long>{5, 6}));
    EXPECT_EQ(defer_medium(target, recorder(), nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(triggers, 0) << "nothing was queued";
    object_free(target);
}

// Logs an argc of -1, a count the recorder does not get from these tests, so a queue element's
// entry can be told from a deferred call's.
void run_marker(void *owner) { g_calls.push_back(Call{owner, nullptr, -1, {}, true}); }

TEST_F(DeferTest, DeferLowRunsAfterWorkAlreadyQueuedAndCopiesItsAtoms)
{
    // Set before the deferred call is made, so it must come out of the same queue first: entry 0
    // is the marker and entry 1 the recorder.
    t_qelem *first = qelem_new(nullptr, dispatch_as_method(run_marker));
    qelem_set(first);
    t_atom av[3];
    for (int i = 0; i < 3; ++i)
        atom_setlong(av + i, 10 + i);
    t_object *target = new_target();
    EXPECT_NE(defer_low(target, recorder(), gensym("later"), 3, av), nullptr);
    atom_setlong(av, 99);  // the caller's atoms are its own again
    EXPECT_TRUE(g_calls.empty()) << "always queued, also on the main thread";
    // One dequeue has to serve both waiting entries, the queue element and the deferred call.
    sched_dequeue();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].argc, -1);
    EXPECT_EQ(g_calls[1].target, target);
    EXPECT_EQ(g_calls[1].values, (std::vector<t_atom_long>{10, 11, 12}));
    qelem_free(first);
    object_free(target);
}

TEST_F(DeferTest, DeferFrontTwiceRunsTheSecondFirst)
{
    // The symbol picks the priority: "idlepriority" marks an idle call, any other name an ordinary
    // one. Front insertion has to give the same order in both.
    for (const char *name : {"plain", "idlepriority"}) {
        g_calls.clear();
        t_atom a;
        atom_setlong(&a, 1);
        // Traced: defer_low leaves 1 waiting, the first defer_front makes it 2, 1 and the second
        // 3, 2, 1. Reusing one atom also shows that each call took its own copy.
        defer_low(nullptr, recorder(), gensym(name), 1, &a);
        atom_setlong(&a, 2);
        defer_front(nullptr, recorder(), gensym(name), 1, &a);
        atom_setlong(&a, 3);
        defer_front(nullptr, recorder(), gensym(name), 1, &a);
        sched_dequeue();
        ASSERT_EQ(g_calls.size(), 3u) << name;
        EXPECT_EQ(g_calls[0].values[0], 3) << name;
        EXPECT_EQ(g_calls[1].values[0], 2) << name;
        EXPECT_EQ(g_calls[2].values[0], 1) << name;
    }
}

TEST_F(DeferTest, DeferSysLowRunsOnTheRedrawQueue)
{
    t_object *target = new_target();
    EXPECT_NE(defer_sys_low(target, recorder(), gensym("draw"), 0, nullptr), nullptr);
    // Serving the main queue must leave the call waiting; it comes out only when the redraw queue
    // is served.
    sched_dequeue();
    EXPECT_TRUE(g_calls.empty());
    sysqelem_dequeue();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].target, target);
    EXPECT_EQ(g_calls[0].sym, gensym("draw"));
    object_free(target);
}

// Every queued form, and idle priority, is dropped with its target.
TEST_F(DeferTest, CallsToAFreedTargetNeverRun)
{
    using Defer = void *(*)(void *, method, t_symbol *, short, t_atom *);
    struct Case {
        const char *what;
        Defer fn;
        const char *sym;
    };
    // The three functions share one signature, so a table can drive them. There is no idle row for
    // defer_sys_low.
    const Case cases[] = {
        {"defer_low", defer_low, "x"},
        {"defer_low idle", defer_low, "idlepriority"},
        {"defer_front", defer_front, "x"},
        {"defer_front idle", defer_front, "idlepriority"},
        {"defer_sys_low", defer_sys_low, "x"},
    };
    for (const Case &c : cases) {
        g_calls.clear();
        t_object *target = new_target();
        t_atom av[2];
        atom_setlong(av, 1);
        atom_setlong(av + 1, 2);
        // Two atoms are passed so that the dropped call owns copied arguments, which the leak
        // check would report if dropping it forgot them.
        ASSERT_NE(c.fn(target, recorder(), gensym(c.sym), 2, av), nullptr) << c.what;
        // The control: a call to a live target queued behind the doomed one. It must still run,
        // which shows that the queue was served and only the freed target's call was lost.
        t_object *other = new_target();
        c.fn(other, recorder(), gensym(c.sym), 0, nullptr);
        // Has to come before serve(), while the call is still waiting; afterwards the call would
        // already have run.
        object_free(target);
        serve();
        ASSERT_EQ(g_calls.size(), 1u) << c.what;
        EXPECT_EQ(g_calls[0].target, other) << c.what;
        object_free(other);
    }
}

TEST_F(DeferTest, ATargetThatIsNoObjectIsDropped)
{
    t_object fake{};  // no magic: never a valid object
    defer_low(&fake, recorder(), nullptr, 0, nullptr);
    // Null means a call without an owner, not one whose owner died, so this is the single call
    // that runs.
    defer_low(nullptr, recorder(), nullptr, 0, nullptr);
    serve();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].target, nullptr);
}

// Each pair is the old owner and the new owner of an event context, in the order the kernel
// reported them.
std::vector<std::pair<void *, void *>> g_retargets;
void note_retarget(void *from, void *to) { g_retargets.emplace_back(from, to); }

TEST_F(DeferTest, TheCallMovesItsEventContextOnToTheTarget)
{
    // Only the third hook is filled in; the other two stay null because this test watches nothing
    // but the change of owner.
    queue_eventcontext_seams seams{nullptr, nullptr, note_retarget};
    queue_set_eventcontext_seams(&seams);
    g_retargets.clear();
    t_object *target = new_target();
    void *record = defer_low(target, recorder(), nullptr, 0, nullptr);
    sched_dequeue();
    // Taken out before the local seams struct goes out of scope.
    queue_set_eventcontext_seams(nullptr);
    // Exactly one move is expected, from the record that defer_low returned to the target. The
    // record is compared as an address and not read.
    EXPECT_EQ(g_retargets, (std::vector<std::pair<void *, void *>>{{record, target}}));
    object_free(target);
}

TEST_F(DeferTest, AllocationFailuresQueueNothingAndLeakNothing)
{
    // Fails the first allocation, then the second, and so on. Once n is larger than the number of
    // allocations defer_low makes, nothing fails and the call goes through, so both outcomes are
    // accepted.
    for (int n = 1; n <= 4; ++n) {
        g_calls.clear();
        t_atom a;
        atom_setlong(&a, n);
        sysmem_test_failnth(n);
        void *r = defer_low(nullptr, recorder(), nullptr, 1, &a);
        // Switched off before serving, so the failure can only hit defer_low itself.
        sysmem_test_failnth(0);
        serve();
        // The return value must agree with the queue: null means that nothing will run, a record
        // means exactly one call.
        EXPECT_EQ(g_calls.size(), r ? 1u : 0u) << "failing allocation " << n;
    }
}

TEST_F(DeferTest, PostSymFromAWorkerIsShownByTheMainThread)
{
    kivtest::ConsoleSink sink;
    std::thread worker([] { post_sym(nullptr, gensym("from the worker")); });
    // Joined before the first check, so the missing text means that the message is waiting for the
    // main queue, not that the worker was slow.
    worker.join();
    EXPECT_FALSE(sink.contains("from the worker"));
    sched_dequeue();
    EXPECT_TRUE(sink.contains("from the worker"));
    // Posted from the main thread, so it is in the sink with no dequeue in between.
    error_sym(nullptr, gensym("at once"));
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), (std::vector<std::string>{"at once"}));
}

// ---- Scheduled calls ---------------------------------------------------------------

// Polls the global scheduler on this thread at now + ahead ms.
void poll_ahead(double ahead)
{
    double t = 0;
    clock_getftime(&t);
    t += ahead;
    // The scheduler is told a time in the future instead of being waited for, so a call due in 500
    // ms runs under poll_ahead(1000) without any sleep.
    sched_takepoll(1, &t);
}

TEST_F(DeferTest, ScheduledCallsRunAtTheirTimeWithTheirArguments)
{
    t_object *target = new_target();
    t_atom a;
    atom_setlong(&a, 42);
    double now = 0;
    clock_getftime(&now);
    // An absolute time 50 ms before now, whereas schedule_delay below counts from the moment it is
    // called.
    schedule(target, recorder(), static_cast<long>(now) - 50, gensym("past"), 1, &a);
    schedule_delay(target, recorder(), 500, gensym("later"), 1, &a);
    // Overwritten while both calls wait; each must still deliver the 42 it was given.
    atom_setlong(&a, 0);
    // Reaches 100 ms ahead: enough for the overdue call, short of the one at 500 ms. The next
    // poll, 1000 ms ahead, covers that one too.
    poll_ahead(100);
    ASSERT_EQ(g_calls.size(), 1u) << "a past time runs at the next poll";
    EXPECT_EQ(g_calls[0].sym, gensym("past"));
    EXPECT_EQ(g_calls[0].values, (std::vector<t_atom_long>{42}));
    poll_ahead(1000);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].sym, gensym("later"));
    EXPECT_EQ(g_calls[1].values, (std::vector<t_atom_long>{42}));
    object_free(target);
}

TEST_F(DeferTest, ScheduledCallsToAFreedTargetNeverRun)
{
    t_object *target = new_target();
    t_object *other = new_target();
    t_atom a;
    atom_setlong(&a, 1);
    schedule_delay(target, recorder(), 10, nullptr, 1, &a);
    // Time 0.0 is long past, so this call is already due and only the freed target can keep it
    // from running.
    schedulef(target, recorder(), 0.0, nullptr, 1, &a);
    schedule_fdefer(target, recorder(), 10, nullptr, 1, &a);
    schedule_fdelay(other, recorder(), 10, nullptr, 0, nullptr);
    object_free(target);
    poll_ahead(1000);
    // Served as well as polled, so a call that the scheduler handed on to the main queue would
    // show up in the log.
    serve();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].target, other);
    object_free(other);
}

TEST_F(DeferTest, ScheduleDeferPolledOnTheMainThreadRunsAtOnce)
{
    t_object *target = new_target();
    schedule_defer(target, recorder(), 5, gensym("main"), 0, nullptr);
    // There is no serve() after this, so the call must have been made inside the poll and not
    // passed through the main queue.
    poll_ahead(1000);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].mainthread);
    object_free(target);
}

// ---- Scheduled-call queues -----------------------------------------------------------

std::vector<intptr_t> g_items;
// The items are small integers carried in pointers. They are turned back into numbers and not
// dereferenced.
void take_item(void *owner, void *item)
{
    EXPECT_EQ(owner, &g_items);
    g_items.push_back(reinterpret_cast<intptr_t>(item));
}

TEST_F(DeferTest, ScheduleQueueHandsItemsToTheSchedulerInOrder)
{
    g_items.clear();
    t_object *q = schedule_queue_new(&g_items, dispatch_as_method(take_item));
    ASSERT_NE(q, nullptr);
    // Fills every slot: items 1 to 32 are accepted and the 33rd is refused with -1, without
    // disturbing those already waiting.
    for (intptr_t i = 1; i <= 32; ++i)
        ASSERT_EQ(schedule_queue(q, reinterpret_cast<void *>(i)), 0);
    EXPECT_EQ(schedule_queue(q, reinterpret_cast<void *>(33)), -1) << "32 slots";
    poll_ahead(100);
    ASSERT_EQ(g_items.size(), 32u);
    for (intptr_t i = 1; i <= 32; ++i)
        EXPECT_EQ(g_items[static_cast<size_t>(i - 1)], i);
    // Accepted again because the poll emptied the slots.
    schedule_queue(q, reinterpret_cast<void *>(77));
    object_free(q);  // the waiting item is handed over before the queue goes
    EXPECT_EQ(g_items.back(), 77);
    EXPECT_EQ(schedule_queue(nullptr, nullptr), -1);
}

TEST_F(DeferTest, ScheduleQueueTakesItemsFromSeveralThreadsAtOnce)
{
    g_items.clear();
    t_object *q = schedule_queue_new(&g_items, dispatch_as_method(take_item));
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    // Four threads with eight items each make 32, exactly the capacity, so any refusal means that
    // a slot was lost. The values run 1 to 8, 101 to 108, 201 to 208 and 301 to 308, so a
    // duplicate or a gap shows.
    for (intptr_t t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (intptr_t i = 0; i < 8; ++i) {
                if (schedule_queue(q, reinterpret_cast<void *>(t * 100 + i + 1)) != 0)
                    refused.fetch_add(1);
            }
        });
    }
    for (auto &p : producers)
        p.join();
    EXPECT_EQ(refused.load(), 0) << "32 items fit";
    poll_ahead(100);
    std::vector<intptr_t> got = g_items;
    // The order between threads is not fixed, and std::unique finds only neighbouring duplicates,
    // so a copy is sorted first.
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end()) << "no item overwrote another";
    object_free(q);
}

// ---- Spawned tasks -------------------------------------------------------------------

std::vector<long> g_answers;
int g_taskruns = 0;
int g_taskfrees = 0;

// Returns the next scripted answer, indexed by the run count, so a test must list at least as many
// answers as the task gets runs.
long task_step(void *, t_symbol *, long, t_atom *)
{
    long answer = g_answers[static_cast<size_t>(g_taskruns)];
    ++g_taskruns;
    return answer;
}

// The free function must receive the same symbol and atoms that the task was spawned with.
void task_freed(void *, t_symbol *s, long argc, t_atom *argv)
{
    ++g_taskfrees;
    EXPECT_EQ(s, gensym("task"));
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(atom_getlong(argv), 9);
}

class SpawnTest : public DeferTest {
protected:
    t_object *spawn(void *target, std::vector<long> answers)
    {
        g_answers = std::move(answers);
        g_taskruns = 0;
        g_taskfrees = 0;
        t_atom a;
        // This atom is gone once spawn returns, yet task_freed still expects the 9 much later, so
        // the task has to hold its own copy.
        atom_setlong(&a, 9);
        return spawn_new(target, dispatch_as_method(task_step), dispatch_as_method(task_freed),
                         gensym("task"), 1, &a, 0);
    }
};

// The task runs once per answer: 0 again at once, 10 again after 10 ms, -1
// ends it. Four answers are four runs.
TEST_F(SpawnTest, ATaskRunsUntilItAnswersANegativeNumber)
{
    ASSERT_NE(spawn(nullptr, {0, 0, 10, -1}), nullptr);
    // An answer of 0 puts the task back for the next dequeue, so three dequeues use up the answers
    // 0, 0 and 10.
    sched_dequeue();
    sched_dequeue();
    sched_dequeue();
    EXPECT_EQ(g_taskruns, 3);
    sched_dequeue();
    EXPECT_EQ(g_taskruns, 3) << "waits for its clock";
    // The poll lets the 10 ms clock expire, which only queues the task again; the fourth run needs
    // the dequeue that follows.
    poll_ahead(1000);
    sched_dequeue();
    EXPECT_EQ(g_taskruns, 4);
    EXPECT_EQ(g_taskfrees, 1);
    serve();
    EXPECT_EQ(g_taskfrees, 1);
}

TEST_F(SpawnTest, AKilledTaskIsFreedAtItsNextTurn)
{
    t_object *task = spawn(nullptr, {0, 0});
    sched_dequeue();
    // Killing only marks the task. At its next turn the step function is skipped and the free
    // function runs once.
    spawn_kill(task);
    spawn_kill(nullptr);
    serve();
    EXPECT_EQ(g_taskruns, 1);
    EXPECT_EQ(g_taskfrees, 1);
}

TEST_F(SpawnTest, ATaskWhoseTargetIsFreedStopsRunning)
{
    t_object *target = new_target();
    // The answer 10 leaves the task waiting on its clock when the target is freed. The clock still
    // expires, but that turn ends the task instead of running it.
    spawn(target, {10, 0, 0});
    sched_dequeue();
    EXPECT_EQ(g_taskruns, 1);
    object_free(target);
    poll_ahead(1000);
    serve();
    EXPECT_EQ(g_taskruns, 1);
    EXPECT_EQ(g_taskfrees, 1);
}

// ---- Typed forms -------------------------------------------------------------------------

// The typed forms hand the kernel a function of the object's own type: the
// owner arrives as that object, a narrow count narrowed, arguments left
// out are not passed; the same function always gives the same stored
// method, so it can be compared and removed by itself.
struct TypedTarget {
    t_object ob;
    // A pointer to a vector owned by the test: object_alloc knows only a size, so no C++
    // constructor would run for a vector stored here.
    std::vector<std::string> *heard;
};

void typed_tick(TypedTarget *x) { x->heard->push_back("tick"); }
void typed_deferred(TypedTarget *x, t_symbol *s, short argc)
{
    // The fourth argument, the atoms, is left out of the signature; the count still arrives, so
    // three atoms give "later 3".
    x->heard->push_back(std::string(s->s_name) + " " + std::to_string(argc));
}
std::string g_typedquit;
void typed_quit(TypedTarget *x) { g_typedquit += x->heard->empty() ? "empty" : x->heard->back(); }

TEST_F(DeferTest, TypedFormsCallTheFunctionAtItsOwnType)
{
    std::vector<std::string> heard;
    auto *x = static_cast<TypedTarget *>(object_alloc(
        [] {
            static t_kivclass *c = class_new("defertest_typed", nullptr, nullptr, sizeof(TypedTarget), nullptr, 0);
            return c;
        }()));
    ASSERT_NE(x, nullptr);
    x->heard = &heard;

    t_qelem *q = qelem_new_typed<typed_tick>(x);
    qelem_set(q);
    t_atom av[3];
    for (int i = 0; i < 3; ++i)
        atom_setlong(av + i, i);
    EXPECT_NE(defer_low_typed<typed_deferred>(x, gensym("later"), 3, av), nullptr);
    serve();
    EXPECT_EQ(heard, (std::vector<std::string>{"tick", "later 3"}));
    EXPECT_EQ(qelem_callback<typed_tick>(), qelem_callback<typed_tick>());
    EXPECT_EQ(defer_callback<typed_deferred>(), defer_callback<typed_deferred>());

    g_typedquit.clear();
    quittask_test_reset();
    quittask_install_typed<typed_quit>(x);
    // Names only the function, not the object. That works because the template yields the same
    // stored method each time, as the comparisons above check.
    quittask_remove_typed<typed_quit>();
    quittask_exec();
    EXPECT_EQ(g_typedquit, "") << "removed by the function it was installed with";
    quittask_install_typed<typed_quit>(x);
    quittask_exec();
    EXPECT_EQ(g_typedquit, "later 3");
    qelem_free(q);
    object_free(x);
}

// ---- Quit tasks ------------------------------------------------------------------------

std::string g_quitlog;
void quit_note(void *arg) { g_quitlog += static_cast<const char *>(arg); }
// Installs another task while the list is being run, which is the case the "N" in the expected log
// covers.
void quit_installs(void *) { quittask_install(dispatch_as_method(quit_note), const_cast<char *>("N")); }

TEST(QuitTask, RunNewestFirstAndEmptyTheList)
{
    g_quitlog.clear();
    quittask_test_reset();
    static char a[] = "A", b[] = "B", c[] = "C";
    quittask_install(dispatch_as_method(quit_note), a);
    quittask_install(dispatch_as_method(quit_installs), nullptr);
    quittask_install(dispatch_as_method(quit_note), b);
    // The list now holds A, the installer, B and C. The two removals take B, by function and
    // argument, then C. The installer runs first and adds N, which runs before A, giving "NA".
    quittask_install(dispatch_as_method(quit_note), c);
    quittask_remove2(dispatch_as_method(quit_note), b);
    quittask_remove(dispatch_as_method(quit_note));  // the newest: C
    quittask_remove(dispatch_as_method(run_marker));  // not installed: nothing
    quittask_exec();
    EXPECT_EQ(g_quitlog, "NA") << "a task installed by a running task runs next";
    quittask_exec();
    EXPECT_EQ(g_quitlog, "NA");
}

}  // namespace
