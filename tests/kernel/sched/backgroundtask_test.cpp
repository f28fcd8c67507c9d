// Background tasks: where tasks and completions run, cancelling and joining,
// method requests, purging an object's requests and shutting down.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/backgroundtask_internal.h"
#include "kiv/atom.h"
#include "kiv/backgroundtask.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

// What a task or completion saw.
struct Probe {
    // The counters are atomic because the test thread polls them while workers raise them.
    std::atomic<int> started{0};
    std::atomic<int> tasks{0};
    std::atomic<int> completions{0};
    // The thread ids are plain members, written before the matching counter goes up. Read them
    // only after a join or after seeing that count.
    std::thread::id task_thread;
    std::thread::id completion_thread;
    std::atomic<bool> *gate = nullptr;  // a task waits while it is false
};

// The owner is the probe itself. The start is counted before the wait, so a test can tell a task
// held at the gate from one still in the queue.
void probe_task(void *owner, void *, t_backgroundtask_request *)
{
    auto *p = static_cast<Probe *>(owner);
    p->started++;
    while (p->gate && !p->gate->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p->task_thread = std::this_thread::get_id();
    // Raised last, so a count of 1 means that the gate was passed and the thread id is stored.
    p->tasks++;
}

void probe_completion(void *owner, void *, t_backgroundtask_request *)
{
    auto *p = static_cast<Probe *>(owner);
    p->completion_thread = std::this_thread::get_id();
    p->completions++;
}

// Holds all four workers until the gate opens.
void block_workers(Probe (&blockers)[4], std::atomic<bool> *gate, t_backgroundtask_request **handles = nullptr)
{
    // One blocker for each worker. The gate and the probes live in the calling test, which must
    // open the gate and let the tasks end before they go out of scope.
    for (int i = 0; i < 4; i++) {
        blockers[i].gate = gate;
        ASSERT_EQ(backgroundtask_execute(&blockers[i], nullptr, probe_task, nullptr, handles ? &handles[i] : nullptr,
                                         0),
                  0);
    }
    // Being accepted is not enough: until each blocker has started, a worker could still be free
    // and pick up the request that the test wants to keep waiting.
    for (Probe &b : blockers)
        while (!b.started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class BackgroundTaskTest : public ::testing::Test {
protected:
    // Returns the pool to its starting state after each test, also after one that shut it down, so
    // the next test can submit requests again.
    void TearDown() override { backgroundtask_test_reset(); }
};

// Follows one completion to the main thread and one to a worker, and shows what a join waits for
// in each case.
TEST_F(BackgroundTaskTest, AMainThreadCompletionRunsAtTheNextQueueService)
{
    Probe p;
    t_backgroundtask_request *r = nullptr;
    ASSERT_EQ(backgroundtask_execute(&p, nullptr, probe_task, probe_completion, &r,
                                     BACKGROUNDTASK_FLAG_MAINTHREAD),
              0);
    ASSERT_NE(r, nullptr);
    backgroundtask_join(r);
    EXPECT_EQ(p.tasks, 1);
    EXPECT_NE(p.task_thread, std::this_thread::get_id());
    // The join returns with this completion still pending. It could not wait for it, because the
    // joining thread is the one that has to service the queue.
    EXPECT_EQ(p.completions, 0);
    sched_dequeue();
    EXPECT_EQ(p.completions, 1);
    EXPECT_EQ(p.completion_thread, std::this_thread::get_id());

    // Without the flag the completion follows the task on its worker.
    Probe q;
    ASSERT_EQ(backgroundtask_execute(&q, nullptr, probe_task, probe_completion, &r, 0), 0);
    backgroundtask_join(r);
    // Here the join covers the completion as well, so the count can be checked without servicing
    // the queue.
    EXPECT_EQ(q.completions, 1);
    EXPECT_EQ(q.completion_thread, q.task_thread);
}

TEST_F(BackgroundTaskTest, CancelRemovesAWaitingRequestAndWaitsForARunningOne)
{
    std::atomic<bool> gate{false};
    Probe blockers[4];
    t_backgroundtask_request *running[4];
    block_workers(blockers, &gate, running);
    Probe waiting;
    t_backgroundtask_request *w = nullptr;
    ASSERT_EQ(backgroundtask_execute(&waiting, nullptr, probe_task, probe_completion, &w, 0), 0);
    // 0 means the request was taken out before it ran; 1 means it ran or is no longer known.
    EXPECT_EQ(backgroundtask_cancel(w), 0);

    // Cancelling a running request blocks this thread, so another one has to open the gate. The
    // delay makes it likely that the cancel meets a running task, but if the task is already
    // finished the answer is 1 too.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate = true;
    });
    EXPECT_EQ(backgroundtask_cancel(running[0]), 1);
    EXPECT_EQ(blockers[0].tasks, 1);  // finished before cancel answered
    opener.join();
    // The tasks use the gate and the probes on this stack, so each must be over before the test
    // returns.
    for (t_backgroundtask_request *r : running)
        backgroundtask_join(r);
    EXPECT_EQ(waiting.tasks, 0);
    EXPECT_EQ(waiting.completions, 0);
    EXPECT_EQ(backgroundtask_cancel(w), 1);  // gone: counts as finished
}

TEST_F(BackgroundTaskTest, JoiningAFinishedRequestAnswersAtOnce)
{
    std::atomic<bool> gate{false};
    Probe p;
    p.gate = &gate;
    t_backgroundtask_request *r = nullptr;
    ASSERT_EQ(backgroundtask_execute(&p, nullptr, probe_task, nullptr, &r, 0), 0);
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate = true;
    });
    // The gate is normally still closed here, so the join has to wait for the task. The same
    // request joined again is no longer known and gives -1.
    EXPECT_EQ(backgroundtask_join(r), 0);
    EXPECT_EQ(p.tasks, 1);
    EXPECT_EQ(backgroundtask_join(r), -1);
    // The thread holds a reference to the gate, so it must end before the gate goes out of scope.
    opener.join();
}

// Runs without the fixture and submits nothing, so no pool gets started. Cancel and join then
// answer 0 even for a request that was never queued, and the request list is null, where a running
// pool gives an empty list.
TEST(BackgroundTaskIdle, CancelAndJoinBeforeThePoolStartsAnswerZero)
{
    t_backgroundtask_request fake{};
    EXPECT_EQ(backgroundtask_cancel(&fake), 0);
    EXPECT_EQ(backgroundtask_join(&fake), 0);
    EXPECT_EQ(backgroundtask_object_requestlist(nullptr), nullptr);
}

// A class whose methods record their calls.
struct Target {
    // Comes first, so a pointer to the target is also a pointer to its object header.
    t_object ob;
};

// The methods run on workers while the test reads the list, hence the lock. Reads without it come
// after a join, when no request is left that could write.
std::mutex g_calls_lock;
std::vector<std::string> g_calls;

void record(const std::string &s)
{
    std::lock_guard<std::mutex> g(g_calls_lock);
    g_calls.push_back(s);
}

void target_pair(Target *, t_atom_long a, t_atom_long b) { record("pair " + std::to_string(a) + " " + std::to_string(b)); }

// Writes the message name, the atom count and the first atom if it is a float. The number has six
// decimals, so 0.5 gives "any any 1 0.500000".
void target_any(Target *, t_symbol *s, long argc, t_atom *argv)
{
    std::string text = std::string("any ") + s->s_name + " " + std::to_string(argc);
    if (argc > 0 && atom_gettype(argv) == A_FLOAT)
        text += " " + std::to_string(atom_getfloat(argv));
    record(text);
}

void target_list(Target *, t_symbol *s, long argc, t_atom *) { record(std::string(s->s_name) + " " + std::to_string(argc)); }

// Must not show up in the results: a method of this kind cannot be called from atoms, and the test
// expects an empty list for it.
void target_cant(Target *) { record("cant"); }

// Offers one method of each sort that a request may meet: typed arguments, raw atoms, the list
// message and one that takes no atoms at all.
t_kivclass *target_class()
{
    return kivtest::nobox_class("bgtask_test_target", sizeof(Target), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(target_pair), "pair", A_LONG, A_LONG, 0);
        class_addmethod(k, dispatch_as_method(target_any), "any", A_GIMME, 0);
        class_addmethod(k, dispatch_as_method(target_list), "list", A_GIMME, 0);
        class_addmethod(k, dispatch_as_method(target_cant), "cant", A_CANT, 0);
    });
}

TEST_F(BackgroundTaskTest, MethodRequestsCallByNameWithCopiedAtoms)
{
    auto *x = static_cast<t_object *>(object_alloc(target_class()));
    auto *done = static_cast<t_object *>(object_alloc(target_class()));
    g_calls.clear();
    struct Case {
        // When null, the atoms decide the message: a leading symbol names it, and numbers alone
        // make a list.
        t_symbol *msg;
        std::vector<t_atom> atoms;
        const char *expected;  // null: nothing called
    };
    // With no message, the atoms pair 1 2 call pair with 1 and 2, while 3 4 calls list with two
    // atoms. The last two rows call nothing: one names the direct-only method, the other has
    // neither message nor atoms.
    const std::vector<Case> cases = {
        {nullptr, {asym("pair"), along(1), along(2)}, "pair 1 2"},
        {gensym("pair"), {along(7), along(8)}, "pair 7 8"},
        {gensym("any"), {afloat(0.5)}, "any any 1 0.500000"},
        {nullptr, {along(3), along(4)}, "list 2"},
        {gensym("cant"), {}, nullptr},
        {nullptr, {}, nullptr},
    };
    for (const Case &c : cases) {
        g_calls.clear();
        // A copy that can be changed, since the row is const and the atoms are overwritten after
        // the submission.
        std::vector<t_atom> atoms = c.atoms;
        t_backgroundtask_request *r = nullptr;
        // The request is accepted in each case, also when nothing will be called: whether the
        // method exists and fits is settled later, on the worker.
        ASSERT_EQ(backgroundtask_execute_method(x, c.msg, static_cast<long>(atoms.size()), atoms.data(),
                                                nullptr, nullptr, 0, nullptr, &r, 0),
                  0);
        for (t_atom &a : atoms)
            atom_setlong(&a, -99);  // the request has its own copy
        backgroundtask_join(r);
        std::lock_guard<std::mutex> g(g_calls_lock);
        EXPECT_EQ(g_calls, c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
    }

    // The completion call on the main thread.
    g_calls.clear();
    t_atom pair[2] = {along(5), along(6)};
    t_atom more = afloat(1.5);
    t_backgroundtask_request *r = nullptr;
    ASSERT_EQ(backgroundtask_execute_method(x, gensym("pair"), 2, pair, done, gensym("any"), 1, &more, &r,
                                            BACKGROUNDTASK_FLAG_MAINTHREAD),
              0);
    // The method itself is done after the join, but its completion call still waits for the queue
    // service. That gives the fixed order in the list: pair first, then any.
    backgroundtask_join(r);
    sched_dequeue();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"pair 5 6", "any any 1 1.500000"}));
    object_free(x);
    object_free(done);
}

TEST_F(BackgroundTaskTest, AMethodRequestOnAnInvalidObjectOnlyWarns)
{
    kivtest::ConsoleSink sink;
    // A zeroed header that never went through object_alloc, so it is not a valid object.
    Target bad{};
    t_backgroundtask_request *r = nullptr;
    // Accepted all the same, because the object is checked when the request runs. The join makes
    // sure the warning has been posted before the console is read.
    ASSERT_EQ(backgroundtask_execute_method(&bad.ob, gensym("pair"), 0, nullptr, nullptr, nullptr, 0, nullptr,
                                            &r, 0),
              0);
    backgroundtask_join(r);
    EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{"method pair called on invalid object"});
}

// Covers both places where work for an object can be held up: the queue in front of the workers
// and the main thread's completions.
TEST_F(BackgroundTaskTest, PurgingAnObjectDropsItsWaitingWorkAndItsPendingCompletions)
{
    auto *x = static_cast<t_object *>(object_alloc(target_class()));
    auto *other = static_cast<t_object *>(object_alloc(target_class()));
    std::atomic<bool> gate{false};
    Probe blockers[4];
    // With every worker held, the requests below stay in the queue until they are counted and
    // purged.
    block_workers(blockers, &gate);
    // Queued behind the blockers: x's own requests and method requests that
    // call x, one as the completion target only.
    Probe own;
    t_atom args[2] = {along(1), along(2)};
    // The object is the owner here and the probe travels as the argument, so the purge can find
    // the request by its object while the test still sees whether it ran.
    backgroundtask_execute(x, &own, [](void *, void *arg, t_backgroundtask_request *) {
        static_cast<Probe *>(arg)->tasks++;
    }, nullptr, nullptr, 0);
    backgroundtask_execute_method(x, gensym("pair"), 2, args, nullptr, nullptr, 0, nullptr, nullptr, 0);
    // Calls the other object and names x for the completion alone. That is enough for it to count
    // as one of x's requests.
    backgroundtask_execute_method(other, gensym("pair"), 2, args, x, gensym("pair"), 2, args, nullptr, 0);
    t_linklist *mine = backgroundtask_object_requestlist(x);
    ASSERT_NE(mine, nullptr);
    // One request owned by x, one method call on x and one completion on x.
    EXPECT_EQ(linklist_getsize(mine), 3);
    // The list is made for the caller, who frees it.
    object_free(mine);

    // Calls recorded by earlier tests may still be in the list, and the check below expects it to
    // be empty.
    g_calls.clear();
    backgroundtask_purge_object(x);
    mine = backgroundtask_object_requestlist(x);
    EXPECT_EQ(linklist_getsize(mine), 0);
    object_free(mine);
    gate = true;
    // The blockers were submitted without handles, so they are joined by owner. The cast works
    // because the owner serves just as an address to match.
    for (Probe &b : blockers)
        backgroundtask_join_object(reinterpret_cast<t_object *>(&b));
    EXPECT_EQ(own.tasks, 0);
    // The third request is dropped as a whole: its call on the other object does not run either,
    // although only the completion was for x.
    EXPECT_TRUE(g_calls.empty());

    // A completion for the main thread that has not run yet is dropped too.
    Probe late;
    t_backgroundtask_request *r = nullptr;
    backgroundtask_execute(x, &late, [](void *, void *, t_backgroundtask_request *) {},
                           [](void *, void *arg, t_backgroundtask_request *) {
                               static_cast<Probe *>(arg)->completions++;
                           },
                           &r, BACKGROUNDTASK_FLAG_MAINTHREAD);
    // After this the task is done and the completion waits for the main thread, which is the state
    // the purge has to deal with.
    backgroundtask_join(r);
    backgroundtask_purge_object(x);
    backgroundtask_join_object(x);
    object_free(x);
    // Would run the completion if it were still queued, by now for an object that has been freed.
    sched_dequeue();
    EXPECT_EQ(late.completions, 0);
    object_free(other);
}

// Tasks that are already running finish, waiting ones are dropped, and new ones are refused.
TEST_F(BackgroundTaskTest, AfterShutDownRequestsAreRefusedAndWaitingOnesNeverRun)
{
    std::atomic<bool> gate{false};
    Probe blockers[4];
    block_workers(blockers, &gate);
    Probe never;
    backgroundtask_execute(&never, nullptr, probe_task, probe_completion, nullptr, 0);
    // The shut-down waits for running tasks, so the gate must be opened from another thread. The
    // delay gives the shut-down time to begin while the workers are still held; otherwise a freed
    // worker could take the waiting request.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate = true;
    });
    backgroundtask_terminate();
    opener.join();
    EXPECT_EQ(never.tasks, 0);
    for (Probe &b : blockers)
        EXPECT_EQ(b.tasks, 1);
    Probe refused;
    t_backgroundtask_request dummy{};
    // Starts out non-null, so the check at the end shows that a refused call clears the handle.
    t_backgroundtask_request *r = &dummy;
    EXPECT_EQ(backgroundtask_execute(&refused, nullptr, probe_task, nullptr, &r, 0), -1);
    EXPECT_EQ(r, nullptr);
}

// A join on a request still waiting for a worker ends when the request
// goes without running: cancelled, or dropped by the shut-down.
TEST_F(BackgroundTaskTest, AJoinOnAWaitingRequestEndsWhenTheRequestGoesWithoutRunning)
{
    // Both rounds queue one request behind the blockers and join it from a second thread; they
    // differ in how the request goes away.
    for (bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "the shut-down drops it" : "cancelled");
        std::atomic<bool> gate{false};
        Probe blockers[4];
        block_workers(blockers, &gate);
        Probe waiting;
        t_backgroundtask_request *w = nullptr;
        ASSERT_EQ(backgroundtask_execute(&waiting, nullptr, probe_task, nullptr, &w, 0), 0);
        // Shared with the joining thread, so that the promise stays alive if that thread has to be
        // left behind.
        auto joined = std::make_shared<std::promise<long>>();
        std::future<long> answer = joined->get_future();
        std::thread joiner([joined, w] { joined->set_value(backgroundtask_join(w)); });
        if (shutdown) {
            // Needed in this round alone: the shut-down waits for the blockers, whereas a cancel
            // takes the request from the queue while they are still held.
            std::thread opener([&gate] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                gate = true;
            });
            backgroundtask_terminate();
            opener.join();
        } else {
            EXPECT_EQ(backgroundtask_cancel(w), 0);
        }
        // Bounded only so that a join that is never woken fails.
        bool ended = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Opened before the early exit below, since the blockers would otherwise wait for good on
        // a gate that lives on this stack.
        gate = true;
        if (!ended) {
            // Destroying a thread object that is neither joined nor detached ends the program, and
            // FAIL returns from the test at once.
            joiner.detach();
            FAIL() << "the join was never woken";
        }
        joiner.join();
        EXPECT_EQ(waiting.tasks, 0);
        // TearDown runs just once, after both rounds, so the pool is reset here to give the next
        // round a new one.
        backgroundtask_test_reset();
    }
}

TEST_F(BackgroundTaskTest, ARequestThatCannotBeAllocatedIsRefused)
{
    Probe p;
    t_backgroundtask_request *r = nullptr;
    // Makes the first allocation of the call fail. The handle has to stay null, so the caller
    // cannot mistake it for a request.
    sysmem_test_failnth(1);
    EXPECT_EQ(backgroundtask_execute(&p, nullptr, probe_task, nullptr, &r, 0), -1);
    sysmem_test_failnth(0);
    EXPECT_EQ(r, nullptr);
    t_atom a = along(1);
    // Each round fails one allocation later than the round before, so each step of the submission
    // is once the one that fails.
    for (int64_t n = 1; n <= 4; n++) {  // record, both atom copies, request
        sysmem_test_failnth(n);
        // There is an atom for the completion although no completion object is given, so that the
        // second copy is made too. The probe's address merely fills the object argument, since the
        // request never gets to run.
        t_kiv_err err = backgroundtask_execute_method(reinterpret_cast<t_object *>(&p), gensym("x"), 1, &a,
                                                      nullptr, nullptr, 1, &a, &r, 0);
        // Disarmed before the check, because reporting a failure would allocate as well.
        sysmem_test_failnth(0);
        EXPECT_EQ(err, -1) << n;
    }
}

}  // namespace
