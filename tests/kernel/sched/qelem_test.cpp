// The main-thread queue and the redraw queue: setting, moving, unsetting,
// the bounded services and their requests for more, disabling, purging by
// owner, event contexts, and a model-based random test against std::list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"

namespace {

// What the elements' functions saw, in order.
std::vector<int> g_ran;
// Counted from worker threads too: the concurrency test sets elements there.
std::atomic<int> g_triggers{0};

// The owner pointer carries a small integer made by tag(), so it is cast back through intptr_t and
// never dereferenced. The order of g_ran is the order in which the services called the elements.
void record_run(void *owner) { g_ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(owner))); }
// SetUp installs this for both queues, so g_triggers adds up requests from either one. A test that
// cares only about the services' own requests zeroes it after setting its elements.
void count_trigger() { ++g_triggers; }

// Turns a number into a pointer-sized label; tag(0) is a null pointer, which record_run still
// reads back as 0.
void *tag(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

t_qelem *make(int n) { return qelem_new(tag(n), dispatch_as_method(record_run)); }

class QueueTest : public ::testing::Test {
protected:
    // The counting hooks go in after both resets, so each test starts with count_trigger in place
    // whatever a reset does to the hooks.
    void SetUp() override
    {
        g_ran.clear();
        g_triggers = 0;
        qelem_test_reset();
        sysqelem_initclass();
        sysqelem_test_reset();
        sched_set_triggerscheddequeuemethod(count_trigger);
        sysqelem_set_triggersysqelemdequeuemethod(count_trigger);
    }
    void TearDown() override
    {
        // Both queues are reset while the elements still exist; only then are the elements freed.
        qelem_test_reset();
        sysqelem_test_reset();
        for (t_qelem *q : made_)
            qelem_free(q);
    }
    // Hands the element to the fixture, which frees it in TearDown. An element that a test frees
    // itself must not pass through here, or it would be freed twice.
    t_qelem *keep(t_qelem *q)
    {
        made_.push_back(q);
        return q;
    }
    std::vector<t_qelem *> made_;
};

TEST_F(QueueTest, SettingTwiceRunsOnceAndTriggersOnlyOnTheEmptyQueue)
{
    t_qelem *a = keep(make(1));
    t_qelem *b = keep(make(2));
    qelem_set(a);
    qelem_set(a);
    qelem_set(b);
    // Three sets give one trigger: only the first found the queue empty. The second set of a
    // neither queues it again nor moves it behind b.
    EXPECT_EQ(g_triggers.load(), 1);
    sched_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_triggers.load(), 1) << "an emptied queue asks for nothing more";
}

TEST_F(QueueTest, ThrottleSplitsTwoHundredFiftyElementsIntoThreeServices)
{
    for (int i = 0; i < 250; ++i)
        qelem_set(keep(make(i)));
    // Filling the queue triggered once already; zeroing here leaves only what the services ask
    // for.
    g_triggers = 0;
    const size_t expected[] = {100, 200, 250};
    // With the default throttle of 100, the first two services leave 150 and 50 elements and ask
    // for another each. The third runs the last 50, leaves nothing and asks for nothing, so the
    // count stays at 2.
    const int asks[] = {1, 2, 2};
    for (int service = 0; service < 3; ++service) {
        sched_dequeue();
        EXPECT_EQ(g_ran.size(), expected[service]);
        EXPECT_EQ(g_triggers.load(), asks[service]);
    }
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(g_ran[static_cast<size_t>(i)], i);
}

TEST_F(QueueTest, ThrottleBelowOneRunsNothingAndAsksAgain)
{
    long old = 0;
    // The setter hands back the previous value twice, as its result and through the pointer, which
    // may be null as in the next call.
    EXPECT_EQ(sched_setqueuethrottle(0, &old), 100);
    EXPECT_EQ(old, 100);
    EXPECT_EQ(sched_setqueuethrottle(-1, nullptr), 0) << "-1 only reads";
    qelem_set(keep(make(1)));
    g_triggers = 0;
    sched_dequeue();
    EXPECT_TRUE(g_ran.empty());
    // The request comes from what is still queued, not from what was run: one element waits, so
    // the service asks although it ran none.
    EXPECT_EQ(g_triggers.load(), 1);
}

TEST_F(QueueTest, FrontMovesAnElementAndKeepsTheTail)
{
    // The queue goes 1 2 3, then 2 1 3 after moving b, 3 2 1 after moving c, 3 2 1 4 after setting
    // d, and 5 3 2 1 4 at the end. A tail left pointing at c after its move would put d in the
    // wrong place.
    t_qelem *a = keep(make(1)), *b = keep(make(2)), *c = keep(make(3)), *d = keep(make(4));
    qelem_set(a);
    qelem_set(b);
    qelem_set(c);
    qelem_front(b);  // from the middle
    qelem_front(c);  // the tail: b becomes the tail's neighbour
    qelem_set(d);    // appended after the real tail
    qelem_front(keep(make(5)));  // unqueued: put at the front
    sched_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{5, 3, 2, 1, 4}));
}

TEST_F(QueueTest, UnsetAndFreeTakeQueuedElementsOut)
{
    t_qelem *a = keep(make(1));
    // Not kept by the fixture, because the test frees it while it is queued.
    t_qelem *b = make(2);
    t_qelem *c = keep(make(3));
    qelem_set(a);
    qelem_set(b);
    qelem_set(c);
    qelem_free(b);  // queued: taken out before it goes
    qelem_unset(c);  // the tail
    // With 2 and 3 gone the queue holds only 1, so this append shows that the tail went back to a
    // when c was unset.
    qelem_set(keep(make(4)));
    sched_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{1, 4}));
}

TEST_F(QueueTest, DisabledQueueRunsNothingAndKeepsAsking)
{
    qelem_set(keep(make(1)));
    g_triggers = 0;
    // The argument names who disables the queue and the result is the previous holder: null here,
    // tag(1) when the null below enables the queue again.
    EXPECT_EQ(sched_disablequeue(tag(1)), nullptr);
    sched_dequeue();
    sched_dequeue();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(g_triggers.load(), 2);
    EXPECT_EQ(sched_disablequeue(nullptr), tag(1));
    sched_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{1}));
}

// An element set again from its own function waits for the next service.
t_qelem *g_self = nullptr;
// The size is tested after recording, so runs one and two set the element again and run three does
// not.
void set_self_again(void *owner)
{
    record_run(owner);
    if (g_ran.size() < 3)
        qelem_set(g_self);
}

TEST_F(QueueTest, ElementSetFromItsOwnFunctionRunsInTheNextService)
{
    g_self = keep(qelem_new(tag(7), dispatch_as_method(set_self_again)));
    qelem_set(g_self);
    sched_dequeue();
    EXPECT_EQ(g_ran.size(), 1u);
    sched_dequeue();
    sched_dequeue();
    // A fourth service finds the queue empty, so the count stays at three. The first check above
    // is the important one: a service that also took elements set during it would have run all
    // three at once.
    sched_dequeue();
    EXPECT_EQ(g_ran.size(), 3u);
}

long g_stopanswer = 0;
long should_stop() { return g_stopanswer; }

TEST_F(QueueTest, TheShouldStopHookStopsTheSchedulerByItsLowByte)
{
    sched_set_schedshouldstopmethod(should_stop);
    // 0x100 is nonzero as a long but its low byte is 0, so the scheduler goes on; the answer 1
    // below has a nonzero low byte and stops it.
    g_stopanswer = 0x100;
    sched_dequeue();
    EXPECT_FALSE(sched_isstopped());
    g_stopanswer = 1;
    qelem_set(keep(make(1)));
    sched_dequeue();
    EXPECT_TRUE(sched_isstopped());
    EXPECT_EQ(g_ran, (std::vector<int>{1})) << "the service still runs";
    // The fixture's TearDown resets only the two queues, so the scheduler state changed here is
    // put back by the test itself.
    sched_restart();
    sched_test_reset();
}

TEST_F(QueueTest, IdleDequeueCountsWaitingElementsAndRunsNone)
{
    for (int i = 0; i < 9; ++i)
        qelem_idleset(keep(make(i)));
    // Nine waiting elements give 1 and a tenth gives 0. The tenth comes in through qelem_set, so
    // the count does not depend on which call queued an element.
    EXPECT_EQ(sched_idledequeue(), 1);
    qelem_set(keep(make(9)));
    EXPECT_EQ(sched_idledequeue(), 0);
    EXPECT_TRUE(g_ran.empty());
}

// Starts at a value that the test does not expect, so a function that never ran cannot pass for
// one that saw 1.
long g_inqueue_seen = -1;
void note_inqueue(void *) { g_inqueue_seen = sched_isinqueue(); }

TEST_F(QueueTest, InQueueOnlyWhileAServiceRuns)
{
    EXPECT_EQ(sched_isinqueue(), 0);
    qelem_set(keep(qelem_new(nullptr, dispatch_as_method(note_inqueue))));
    sched_dequeue();
    EXPECT_EQ(g_inqueue_seen, 1);
    EXPECT_EQ(sched_isinqueue(), 0);
}

TEST_F(QueueTest, PrintQueuePostsIndexAndAddress)
{
    kivtest::ConsoleSink sink;
    t_qelem *a = keep(make(1));
    t_qelem *b = keep(make(2));
    qelem_set(a);
    qelem_set(b);
    sched_printqueue();
    char line0[64], line1[64];
    // The expected text is built from the real addresses, which differ from run to run. The cast
    // to unsigned long matches the %lx conversion.
    std::snprintf(line0, sizeof line0, "0: %lx", reinterpret_cast<unsigned long>(a));
    std::snprintf(line1, sizeof line1, "1: %lx", reinterpret_cast<unsigned long>(b));
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{line0, line1}));
}

// Event contexts: which kinds and objects the services open.
std::vector<std::pair<long, void *>> g_contexts;
// Depth of open contexts: ec_begin raises it and ec_end lowers it. It must read 1 inside an
// element's function and 0 once the services are over, which shows that begins and ends pair up.
int g_open = 0;
void ec_begin(long kind, void *object)
{
    g_contexts.emplace_back(kind, object);
    ++g_open;
}
void ec_end() { --g_open; }
int g_open_seen = 0;
void note_open(void *owner)
{
    g_open_seen = g_open;
    record_run(owner);
}
// Redraw functions take a second pointer argument, so the queue version is wrapped rather than
// registered directly.
void note_open_redraw(void *owner, void *) { note_open(owner); }

TEST_F(QueueTest, ServicesOpenAContextPerElement)
{
    queue_eventcontext_seams seams{ec_begin, ec_end, nullptr};
    queue_set_eventcontext_seams(&seams);
    g_contexts.clear();
    qelem_set(keep(qelem_new(tag(1), dispatch_as_method(note_open))));
    sched_dequeue();
    EXPECT_EQ(g_open_seen, 1);
    t_object *e = sysqelem_new(tag(2), dispatch_as_method(note_open_redraw), nullptr, nullptr);
    sysqelem_set(e);
    sysqelem_dequeue();
    object_free(e);
    // Removes the seams before the local structure goes out of scope and before later tests run
    // services of their own.
    queue_set_eventcontext_seams(nullptr);
    EXPECT_EQ(g_open, 0);
    // The main-thread queue opens kind 3 and the redraw queue kind 5, and both pass the element's
    // owner as the object.
    EXPECT_EQ(g_contexts, (std::vector<std::pair<long, void *>>{{3, tag(1)}, {5, tag(2)}}));
}

// ---- Purging by owner ----------------------------------------------------------

t_kivclass *target_class()
{
    // The static makes the class once, on the first call; its instances are a bare object header.
    static t_kivclass *c = class_new("qelemtest_target", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    return c;
}

TEST_F(QueueTest, FreeingThePurgeOwnerUnqueuesItsElements)
{
    auto *owner = static_cast<t_object *>(object_alloc(target_class()));
    ASSERT_NE(owner, nullptr);
    t_qelem *a = keep(make(1));
    t_qelem *b = keep(make(2));
    t_qelem *c = keep(make(3));
    qelem_set(a);
    qelem_set(b);
    qelem_set(c);
    // The purge owner is separate from the pointer given to qelem_new: a still passes tag(1) to
    // record_run, which is why the last check can expect a 1.
    qelem_setowner(a, owner);
    // Older plug-ins reach the setter through its symbol.
    auto setowner = reinterpret_cast<void (*)(t_qelem *, t_object *)>(
        reinterpret_cast<void *>(gensym("qelem_setowner")->s_thing));
    ASSERT_EQ(setowner, qelem_setowner);
    setowner(c, owner);  // the tail
    object_free(owner);
    qelem_set(keep(make(4)));  // the tail must be b again
    sched_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{2, 4}));
    qelem_set(a);  // a purged element stays usable
    sched_dequeue();
    EXPECT_EQ(g_ran.back(), 1);
}

// ---- Concurrency ----------------------------------------------------------------

std::atomic<int> g_concurrent_runs{0};
void count_concurrent(void *) { g_concurrent_runs.fetch_add(1); }

TEST_F(QueueTest, WorkersSetWhileTheMainThreadServes)
{
    constexpr int kWorkers = 4;
    constexpr int kPerWorker = 200;
    g_concurrent_runs.store(0);
    std::vector<t_qelem *> elements;
    for (int i = 0; i < kWorkers * kPerWorker; ++i)
        elements.push_back(keep(qelem_new(nullptr, dispatch_as_method(count_concurrent))));
    // Each worker raises this after its last set, so the loop below serves while sets are still
    // arriving. It may end with elements still queued, which the final drain picks up.
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPerWorker; ++i) {
                // Each worker has a slice of its own, worker 1 taking 200 to 399, so no element is
                // set by two threads. Every third one goes in at the front, to stress both ends of
                // the list.
                t_qelem *q = elements[static_cast<size_t>(w * kPerWorker + i)];
                if (i % 3 == 0)
                    qelem_front(q);
                else
                    qelem_set(q);
            }
            done.fetch_add(1);
        });
    }
    while (done.load() < kWorkers)
        sched_dequeue();
    for (auto &t : workers)
        t.join();
    // Each element was set once, so each runs exactly once.
    for (int before = -1; before != g_concurrent_runs.load();) {
        // No thread sets anything now, so a service that adds no run means an empty queue. From
        // 650 runs the count would go 750, 800, 800 and stop. Starting at -1 forces at least one
        // service.
        before = g_concurrent_runs.load();
        sched_dequeue();
    }
    EXPECT_EQ(g_concurrent_runs.load(), kWorkers * kPerWorker);
}

// ---- Model-based random test ------------------------------------------------------

TEST_F(QueueTest, RandomOperationsMatchAListModel)
{
    constexpr int kElements = 12;
    std::vector<t_qelem *> elements;
    for (int i = 0; i < kElements; ++i)
        elements.push_back(keep(make(i)));
    std::list<int> model;
    // The fixed seed repeats the same operations in each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(20240611);
    // One element per service lets the model check just its head and keeps the queue from being
    // emptied by each service.
    sched_setqueuethrottle(1, nullptr);
    for (int step = 0; step < 5000; ++step) {
        int i = static_cast<int>(random() % kElements);
        t_qelem *q = elements[static_cast<size_t>(i)];
        // Taken before the operation, because setting an element that is already queued must leave
        // it where it is, while the model would append it a second time.
        bool queued = std::find(model.begin(), model.end(), i) != model.end();
        switch (random() % 4) {
        case 0:
            qelem_set(q);
            if (!queued)
                model.push_back(i);
            break;
        case 1:
            qelem_front(q);
            // Removing first covers both cases: a queued index moves and an unqueued one is simply
            // added. The model thus holds each index at most once.
            model.remove(i);
            model.push_front(i);
            break;
        case 2:
            qelem_unset(q);
            model.remove(i);
            break;
        default: {
            g_ran.clear();
            sched_dequeue();
            // Stays empty when the model is empty, so a service of an empty queue must run
            // nothing.
            std::vector<int> expect;
            if (!model.empty()) {
                expect.push_back(model.front());
                model.pop_front();
            }
            ASSERT_EQ(g_ran, expect) << "step " << step;
        }
        }
    }
}

// ---- Redraw queue ----------------------------------------------------------------

void redraw_run(void *owner, void *) { record_run(owner); }

t_object *g_victim = nullptr;
void redraw_unset_victim(void *owner, void *)
{
    record_run(owner);
    sysqelem_unset(g_victim);
}

class RedrawTest : public QueueTest {
protected:
    // Makes a redraw element that the fixture will free. Tests that free one themselves call
    // sysqelem_new directly.
    t_object *element(int n, void (*fn)(void *, void *) = redraw_run)
    {
        t_object *e = sysqelem_new(tag(n), dispatch_as_method(fn), nullptr, nullptr);
        elements_.push_back(e);
        return e;
    }
    // Redraw elements are objects and are released with object_free; the base class then resets
    // both queues and frees the plain elements.
    void TearDown() override
    {
        for (t_object *e : elements_)
            object_free(e);
        QueueTest::TearDown();
    }
    std::vector<t_object *> elements_;
};

TEST_F(RedrawTest, SetOnceServeInOrderAndTriggerOnTheEmptyList)
{
    t_object *a = element(1);
    t_object *b = element(2);
    sysqelem_set(a);
    sysqelem_set(a);
    sysqelem_set(b);
    EXPECT_EQ(g_triggers.load(), 1);
    sysqelem_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_triggers.load(), 1);
    EXPECT_EQ(sysqelem_unset(a), 0) << "served elements are no longer queued";
}

TEST_F(RedrawTest, ThrottleBoundsAServiceAndAsksAgain)
{
    long old = 0;
    // The default redraw throttle is 1000. With 2, five elements take three services of 2, 2 and
    // 1, and only the first two ask for more.
    EXPECT_EQ(sysqelem_setthrottle(2, &old), 1000);
    for (int i = 0; i < 5; ++i)
        sysqelem_set(element(i));
    g_triggers = 0;
    sysqelem_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{0, 1}));
    EXPECT_EQ(g_triggers.load(), 1);
    sysqelem_dequeue();
    sysqelem_dequeue();
    EXPECT_EQ(g_ran.size(), 5u);
    EXPECT_EQ(g_triggers.load(), 2);
}

TEST_F(RedrawTest, ElementUnsetBeforeItsTurnIsSkipped)
{
    // Made first but queued second, so that the function of element 1 unsets it in the middle of
    // the service that would have run it next.
    g_victim = element(2);
    sysqelem_set(element(1, redraw_unset_victim));
    sysqelem_set(g_victim);
    sysqelem_set(element(3));
    sysqelem_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{1, 3}));
}

TEST_F(RedrawTest, FreeingAQueuedElementTakesItOut)
{
    t_object *a = sysqelem_new(tag(1), dispatch_as_method(redraw_run), nullptr, nullptr);
    sysqelem_set(a);
    sysqelem_set(element(2));
    object_free(a);
    sysqelem_dequeue();
    EXPECT_EQ(g_ran, (std::vector<int>{2}));
}

TEST_F(RedrawTest, ArgumentsAreKeptForTheFunction)
{
    // Reads the stored arguments through the internal record, since redraw_run ignores its second
    // parameter and would not reveal them.
    auto *e = reinterpret_cast<sysqelem_record *>(
        sysqelem_new(tag(1), dispatch_as_method(redraw_run), tag(10), tag(20)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->arg1, tag(10));
    EXPECT_EQ(e->arg2, tag(20));
    EXPECT_EQ(object_classname(&e->ob), gensym("sysqelem"));
    EXPECT_EQ(sysqelem_unset(nullptr), 0);
    object_free(&e->ob);
}

// The print under each allocation failing in turn: the queue mutex is
// never left held, and the elements gathered are posted.
TEST_F(QueueTest, PrintQueueUnderEachAllocationFailingLeavesTheQueueFree)
{
    kivtest::ConsoleSink sink;
    t_qelem *a = keep(make(1));
    qelem_set(a);
    // The second callback takes the element out and puts it back, which needs a usable queue and
    // leaves exactly one element for the normal print at the end.
    kivtest::each_allocation_failing([] { sched_printqueue(); }, [&] {
        qelem_unset(a);
        qelem_set(a);
    });
    sink.clear();
    sched_printqueue();
    EXPECT_EQ(sink.texts().size(), 1u);
}
}  // namespace
