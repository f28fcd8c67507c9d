// Schedulers and the poll: private schedulers that run in blocks, chain to
// the global one and shift; finding an object's scheduler; purging and
// freeing; the poll throttle and lock; stopping and resuming; the takeover
// record and the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/sched_run.h"

namespace {

using kivtest::ConsoleSink;

// One clock call as seen from inside it: the probe's id, the logical time and the scheduler
// current at that moment.
struct Firing {
    int id;
    double time;
    t_object *scheduler;
};

std::vector<Firing> g_fired;

struct Probe {
    int id = 0;
    t_clock *clock = nullptr;
};

// The clock passes back the Probe it was made with. Time and scheduler are read during the call
// because both are only meaningful while the clock fires.
void probe_fire(Probe *p) { g_fired.push_back({p->id, clock_returntime(), scheduler_get()}); }

std::vector<int> fired_ids() { return kivtest::ids_of(g_fired); }

using kivtest::poll_at;

// Runs a private scheduler on a thread of its own, as a driver would: the
// main thread is never in a private scheduler's context.
void run_on_thread(t_object *s, double until)
{
    // The immediate join makes the run synchronous, so g_fired needs no lock and can be checked as
    // soon as this returns.
    std::thread([s, until] { scheduler_run(s, until); }).join();
}

// Views a scheduler object as its internal record, to check fields such as time and polllock
// directly.
scheduler_record *rec(t_object *s) { return reinterpret_cast<scheduler_record *>(s); }

// A plain object class for owners and patchers.
struct Thing {
    t_object ob;
};

t_kivclass *thing_class() { return kivtest::nobox_class("schedtest_thing", sizeof(Thing)); }

t_object *new_thing() { return static_cast<t_object *>(object_alloc(thing_class())); }

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defer_init();
        sched_init();
        scheduler_test_reset();
        sched_test_reset();
        g_fired.clear();
    }

    // Clocks go first, while the schedulers they refer to still exist, then the schedulers, and
    // the resets come last.
    void TearDown() override
    {
        for (Probe &p : probes_)
            object_free(p.clock);
        for (t_object *s : schedulers_)
            object_free(s);
        scheduler_test_reset();
        sched_test_reset();
    }

    // The fixture frees what this returns; a test that frees its scheduler itself calls
    // scheduler_new instead.
    t_object *private_scheduler()
    {
        t_object *s = scheduler_new();
        schedulers_.push_back(s);
        return s;
    }

    // Without a scheduler argument the clock is made on the global one, so poll_at fires it; with
    // a private one it takes run_on_thread.
    Probe *probe(int id, t_object *scheduler = nullptr)
    {
        probes_.push_back(Probe{});
        Probe *p = &probes_.back();
        p->id = id;
        p->clock = clock_new_withscheduler(p, dispatch_as_method(probe_fire),
                                           scheduler ? scheduler : scheduler_getglobal());
        return p;
    }

    // A deque, because each clock holds the address of its Probe and push_back on a deque does not
    // move existing elements; a growing vector would.
    std::deque<Probe> probes_;
    std::vector<t_object *> schedulers_;
};

TEST_F(SchedulerTest, GlobalSchedulerExistsAndOwnsTheGlobalRegion)
{
    t_object *g = scheduler_getglobal();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(object_classname(g), gensym("scheduler"));
    EXPECT_EQ(rec(g)->polllock, g_timer_critical);
    EXPECT_NE(rec(g)->chained, 0);
    EXPECT_EQ(scheduler_get(), g);
    scheduler_init();  // a second call changes nothing
    EXPECT_EQ(scheduler_getglobal(), g);
}

TEST_F(SchedulerTest, APrivateRunTakesClocksUpToItsEndInOrderAndThenShowsTheEnd)
{
    t_object *s = private_scheduler();
    // The end of a run is inclusive: up to 20 fires probe 1 at 10, then 2 and 3 at 20 in the order
    // they were set. Probe 0 at 30 waits for the later run.
    const double times[] = {30, 10, 20, 20};
    for (int i = 0; i < 4; i++)
        clock_fset(probe(i, s)->clock, times[i]);
    run_on_thread(s, 20);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2, 3}));
    for (const Firing &f : g_fired) {
        EXPECT_EQ(f.scheduler, s);
        EXPECT_EQ(f.time, f.id == 1 ? 10 : 20);
    }
    EXPECT_EQ(rec(s)->time, 20);
    poll_at(1000);  // the global poll leaves a private list alone
    EXPECT_EQ(g_fired.size(), 3u);
    run_on_thread(s, 100);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(scheduler_get(), scheduler_getglobal());
}

TEST_F(SchedulerTest, OnePollOrRunTakesAtMostTheThrottle)
{
    t_object *s = private_scheduler();
    for (int i = 0; i < 100; i++) {
        // Probe 0 is due at 100 and probe 99 at 1, so the ids must come out falling by one, which
        // the loop below checks across the poll boundaries.
        clock_fset(probe(i)->clock, 100 - i);  // due in reverse order of making
        clock_fset(probe(1000 + i, s)->clock, i);
    }
    long previous = sched_setpollthrottle(40, nullptr);
    EXPECT_EQ(previous, 40);
    // A hundred due clocks at 40 a poll: 40, 40, 20, and then a poll with nothing left.
    const size_t expected[] = {40, 80, 100, 100};
    for (size_t n : expected) {
        poll_at(1000);
        EXPECT_EQ(g_fired.size(), n);
    }
    for (size_t i = 1; i < g_fired.size(); i++)
        EXPECT_EQ(g_fired[i].id, g_fired[i - 1].id - 1);
    g_fired.clear();
    run_on_thread(s, 1000);
    // The same limit holds for a private run: all hundred clocks were due by 1000, yet one run
    // takes only 40.
    EXPECT_EQ(g_fired.size(), 40u);
}

TEST_F(SchedulerTest, ChainingMovesClocksToTheGlobalListAtTheirLogicalTimesAndBack)
{
    t_object *s = private_scheduler();
    // Counts are compared with this starting value rather than with fixed numbers, so schedulers
    // chained earlier do not matter.
    long before = scheduler_chainedcount();
    // Logical time 10 with an offset of 5, so due at 15 on the private list. Firing in the poll at
    // 12 below is possible only because the move keeps the 10 and loses the 5.
    clock_fset2(probe(1, s)->clock, 10, 5);
    clock_fset(probe(2, s)->clock, 20);
    scheduler_chaintoglobal(s, 1);
    scheduler_chaintoglobal(s, 1);  // no change
    EXPECT_EQ(scheduler_chainedcount(), before + 1);
    // A chained scheduler has no clocks of its own to run, so this fires nothing although both are
    // due.
    run_on_thread(s, 1000);
    EXPECT_TRUE(g_fired.empty());
    poll_at(12);  // the offset is dropped by the move: due at 10
    EXPECT_EQ(fired_ids(), (std::vector<int>{1}));
    EXPECT_EQ(g_fired[0].time, 10);

    // Set while chained, so it goes onto the global list and has to be told apart from global
    // clocks when the scheduler is unchained.
    clock_fset(probe(3, s)->clock, 50);
    scheduler_chaintoglobal(s, 0);
    EXPECT_EQ(scheduler_chainedcount(), before);
    poll_at(100);  // 2 and 3 went back with the scheduler
    EXPECT_EQ(fired_ids(), (std::vector<int>{1}));
    run_on_thread(s, 100);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2, 3}));
}

// Many clocks moved back and forth between lists and purged by owner keep
// fire-time order with ties in set order, and the global scheduler's own
// clocks never move with them.
TEST_F(SchedulerTest, ManyClocksKeepTheirOrderThroughChainingAndPurging)
{
    t_object *s = private_scheduler();
    t_object *owners[3] = {new_thing(), new_thing(), new_thing()};
    std::mt19937 rng(99);
    // Pairs of time and id. Sorting them orders ties by id, and ids were handed out in set order,
    // so the sorted list is the expected firing order.
    std::vector<std::pair<double, int>> mine;
    std::vector<std::pair<double, int>> global;
    for (int i = 0; i < 300; i++) {
        double t = static_cast<double>(rng() % 100);
        Probe *p = probe(i, s);
        clock_fset(p->clock, t);
        clock_setowner(p->clock, owners[i % 3]);
        // Clocks with i % 3 == 1 belong to owners[1] and are purged below, so 200 of the 300
        // private clocks remain expected.
        if (i % 3 != 1)
            mine.push_back({t, i});
        double g = static_cast<double>(rng() % 100);
        clock_fset(probe(1000 + i)->clock, g);
        global.push_back({g, 1000 + i});
    }
    scheduler_chaintoglobal(s, 1);
    scheduler_chaintoglobal(s, 0);
    scheduler_chaintoglobal(s, 1);
    // The purge happens while the clocks sit on the global list, so it has to find them there and
    // leave the global scheduler's own clocks alone.
    scheduler_purgeclocks(s, owners[1]);
    scheduler_chaintoglobal(s, 0);
    std::sort(mine.begin(), mine.end());
    std::sort(global.begin(), global.end());
    // Lifts the default limit of 40 so that a single run and a single poll each take everything.
    sched_setpollthrottle(1000, nullptr);
    run_on_thread(s, 1000);
    ASSERT_EQ(g_fired.size(), mine.size());
    for (size_t i = 0; i < mine.size(); i++)
        EXPECT_EQ(g_fired[i].id, mine[i].second);
    g_fired.clear();
    poll_at(1000);
    ASSERT_EQ(g_fired.size(), global.size());
    for (size_t i = 0; i < global.size(); i++)
        EXPECT_EQ(g_fired[i].id, global[i].second);
    for (t_object *owner : owners)
        object_free(owner);
}

TEST_F(SchedulerTest, TheChainAttributeReadsAndSetsFromNumbersAndNumberSymbols)
{
    ConsoleSink sink;
    t_object *s = private_scheduler();
    // A zero count and a null pointer make the getter supply the atom itself; the test releases it
    // with sysmem_freeptr at the end.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(scheduler_attrgetchaintoglobal(s, nullptr, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 0);
    struct Case {
        t_atom value;
        long chained;
    };
    // The cases are applied in turn to one scheduler, so the refused \"abc\" is expected to read
    // 1, the state left by \"7\". A number symbol counts as its number, and any nonzero value
    // chains.
    std::vector<Case> cases(4);
    atom_setlong(&cases[0].value, 1), cases[0].chained = 1;
    atom_setfloat(&cases[1].value, 0.0), cases[1].chained = 0;
    atom_setsym(&cases[2].value, gensym("7")), cases[2].chained = 1;
    atom_setsym(&cases[3].value, gensym("abc")), cases[3].chained = 1;  // refused, unchanged
    for (Case &c : cases) {
        scheduler_attrsetchaintoglobal(s, nullptr, 1, &c.value);
        t_atom out;
        long one = 1;
        // Here the caller supplies the atom and a count of one, so the getter writes into out and
        // there is nothing to free.
        t_atom *outp = &out;
        scheduler_attrgetchaintoglobal(s, nullptr, &one, &outp);
        EXPECT_EQ(atom_getlong(&out), c.chained);
    }
    // The class attribute reaches the same accessors.
    EXPECT_EQ(object_attr_getlong(s, gensym("chaintoglobal")), 1);
    object_attr_setlong(s, gensym("chaintoglobal"), 0);
    EXPECT_EQ(object_attr_getlong(s, gensym("chaintoglobal")), 0);
    bool warned = false;
    for (const std::string &text : sink.texts())
        warned |= text.find("abc: bad number") != std::string::npos;
    EXPECT_TRUE(warned);
    sysmem_freeptr(av);
    scheduler_chaintoglobal(s, 0);
}

TEST_F(SchedulerTest, ShiftingMovesAPrivateSchedulersTimeAndClocks)
{
    t_object *s = private_scheduler();
    clock_fset(probe(1, s)->clock, 10);
    clock_fset(probe(2, s)->clock, 20);
    // Time goes from 0 to 100 and the clocks from 10 and 20 to 110 and 120. The run to 50
    // therefore fires nothing, and the run to 120 takes both.
    scheduler_shift(s, 100);
    EXPECT_EQ(rec(s)->time, 100);
    run_on_thread(s, 50);
    EXPECT_TRUE(g_fired.empty());
    run_on_thread(s, 120);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(g_fired[0].time, 110);
}

TEST_F(SchedulerTest, AnObjectsSchedulerComesFromItsObexThenItsPatcherElseGlobal)
{
    t_object *g = scheduler_getglobal();
    t_object *s = private_scheduler();
    t_object *x = new_thing();
    t_object *patcher = new_thing();
    t_ptr_int notobject[4] = {};  // a header's worth of words without the magic
    EXPECT_EQ(scheduler_fromobject(nullptr), g);
    EXPECT_EQ(scheduler_fromobject(reinterpret_cast<t_object *>(notobject)), g);
    EXPECT_EQ(scheduler_fromobject(x), g);

    // The scheduler is stored under #S on the patcher only, and x merely points to the patcher
    // under #P, so the answer has to come by way of the patcher.
    object_obex_store(patcher, gensym("#S"), s);
    object_obex_store(x, gensym("#P"), patcher);
    EXPECT_EQ(scheduler_fromobject(x), s);
    // The first search leaves its result in x's own #S entry, so later lookups need not go through
    // the patcher.
    t_object *cached = nullptr;
    object_obex_lookup(x, gensym("#S"), &cached);
    EXPECT_EQ(cached, s);

    // A clock made for the object lands on its scheduler.
    Probe p;
    p.id = 1;
    // The first argument is x, not the Probe, because the clock's scheduler is found from it. The
    // clock is never set, so probe_fire is never handed an object that is not a Probe.
    p.clock = clock_new(x, dispatch_as_method(probe_fire));
    EXPECT_EQ(p.clock->c_scheduler, s);
    object_free(p.clock);
    // Neither object was made owner of s, so freeing them leaves it for the fixture.
    object_free(x);
    object_free(patcher);
}

TEST_F(SchedulerTest, PurgingRemovesOnlyTheOwnersClocks)
{
    t_object *s = private_scheduler();
    t_object *owner = new_thing();
    Probe *mine = probe(1, s);
    Probe *other = probe(2, s);
    Probe *global = probe(3);
    clock_setowner(mine->clock, owner);
    clock_setowner(global->clock, owner);
    clock_fset(mine->clock, 10);
    clock_fset(other->clock, 10);
    clock_fset(global->clock, 10);
    // The owner has clocks on both schedulers and all three are due at 10. Only the one on s goes:
    // probe 2 fires in the private run and probe 3 in the poll.
    scheduler_purgeclocks(s, owner);  // the global scheduler's clock stays
    run_on_thread(s, 100);
    poll_at(100);
    EXPECT_EQ(fired_ids(), (std::vector<int>{2, 3}));
    object_free(owner);
}

TEST_F(SchedulerTest, FreeingASchedulerUnsetsItsClocks)
{
    t_object *s = scheduler_new();
    // Taken after the scheduler was made, so freeing it must bring the count to one less. The
    // probe's clock outlives its scheduler and is freed in TearDown.
    long count = scheduler_count();
    Probe *p = probe(1, s);
    clock_fset(p->clock, 10);
    object_free(s);
    EXPECT_EQ(scheduler_count(), count - 1);
    EXPECT_EQ(clock_isset_nolock(p->clock), 0);
}

TEST_F(SchedulerTest, FreeingAnObjectFreesTheSchedulerItOwnsOnly)
{
    t_object *owner = new_thing();
    t_object *own = scheduler_new();
    // Ownership comes from this call, not from the #S entry: both objects carry the entry, but
    // only freeing the owner lowers the count.
    scheduler_setowner(own, owner);
    object_obex_store(owner, gensym("#S"), own);
    t_object *user = new_thing();  // runs under it, does not own it
    object_obex_store(user, gensym("#S"), own);
    long count = scheduler_count();
    object_free(user);
    EXPECT_EQ(scheduler_count(), count);
    object_free(owner);
    EXPECT_EQ(scheduler_count(), count - 1);
}

TEST_F(SchedulerTest, FreeingABoxObjectHoldsItsSchedulersPollLock)
{
    t_kivclass *boxclass = class_new("schedtest_box", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    boxclass->c_flags |= KIV_CLASS_FLAG_BOX;
    auto *box = static_cast<t_object *>(object_alloc(boxclass));
    // The box has no scheduler of its own, so the lock taken is the global scheduler's.
    t_critical lock = scheduler_freeing_lock(box);
    ASSERT_EQ(lock, g_timer_critical);
    bool busy = false;
    // The attempt is made from another thread because a thread that already holds the region could
    // enter it again. A nonzero result means busy; otherwise the region was entered and must be
    // left.
    std::thread([&] {
        busy = critical_tryenter(nullptr) != 0;
        if (!busy)
            critical_exit(nullptr);
    }).join();
    EXPECT_TRUE(busy);
    scheduler_freeing_unlock(lock);
    t_object *plain = new_thing();
    EXPECT_EQ(scheduler_freeing_lock(plain), nullptr);  // not a box: nothing taken
    object_free(plain);
    object_free(box);
    class_free(boxclass);
}

TEST_F(SchedulerTest, APollWhileAnotherThreadHoldsTheGlobalRegionRunsNothing)
{
    clock_fset(probe(1)->clock, 10);
    // Handshake: the holder sets 1 once it is inside the region, and the main thread sets 2 to let
    // it leave.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        critical_enter(nullptr);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        critical_exit(nullptr);
    });
    while (stage != 1)
        std::this_thread::yield();
    // This poll must return without waiting for the region: the holder leaves only at stage 2,
    // which is set afterwards, so a waiting poll would hang. The clock stays pending and fires in
    // the next poll.
    poll_at(20);
    EXPECT_TRUE(g_fired.empty());
    stage = 2;
    holder.join();
    poll_at(20);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1}));
}

TEST_F(SchedulerTest, StoppingDropsClocksPostsTheAlertOnceAndRestartResumes)
{
    ConsoleSink sink;
    Probe *pending = probe(1);
    Probe *whilestopped = probe(2);
    Probe *after = probe(3);
    clock_fset(pending->clock, 10);
    sched_stop();
    // A second stop in the same series posts no further alert. The one after the restart does,
    // which makes two in all.
    sched_stop();
    EXPECT_EQ(sink.texts(2), (std::vector<std::string>{"Choose Resume to restart the scheduler."}));
    clock_fset(whilestopped->clock, 10);
    // Neither clock may fire here or after the restart: the pending one was dropped by the stop,
    // and the other was set while stopped. Only a clock set after the restart runs.
    poll_at(20);
    sched_restart();  // the clock set while stopped does not come back
    poll_at(30);
    EXPECT_TRUE(g_fired.empty());
    clock_fset(after->clock, 40);
    poll_at(50);
    EXPECT_EQ(fired_ids(), (std::vector<int>{3}));
    sched_stop();
    EXPECT_EQ(sink.texts(2).size(), 2u);  // a new series alerts again
}

TEST_F(SchedulerTest, TheTakeoverRecordIsPublishedWithItsStartingValues)
{
    auto *record = reinterpret_cast<t_takeover *>(gensym("__takeover")->s_thing);
    ASSERT_EQ(record, sched_takeover_record());
    EXPECT_EQ(record->action, systimer_takeaction);
    EXPECT_EQ(record->takeover, sched_set_takeover);
    EXPECT_EQ(record->samplesperms, 44.1);
    // This is 1 / 44.1, the inverse of the samples per millisecond above, compared exactly.
    EXPECT_EQ(record->mspersample, 0.022675736961451247);
    EXPECT_EQ(record->samplesperms2, 44.1);
    EXPECT_EQ(record->mspersample2, 0.022675736961451247);
    EXPECT_NE(record->dummytime, nullptr);
    EXPECT_EQ(record->zero, 0);
    EXPECT_EQ(record->overdrive, &g_kiv_preempt);
    // The symbol holds a plain integer in its pointer field, hence the cast instead of a
    // dereference.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(gensym("##_initialenable_##")->s_thing), 1);
    EXPECT_EQ(reinterpret_cast<void *>(gensym("sched_start")->s_thing),
              reinterpret_cast<void *>(systimer_start));
}

TEST_F(SchedulerTest, TakingOverAndGivingBackSetTheFlagAndTheTakeoverTime)
{
    // Only its address is used: a non-null pointer takes over and gives 1, null gives back and
    // gives 0.
    int driver = 0;
    EXPECT_EQ(sched_set_takeover(nullptr), 0);
    EXPECT_EQ(sched_set_takeover(&driver), 1);
    double taken = sched_takeovertime();
    EXPECT_GT(taken, 0);
    // Taking over again while already taken over keeps the first takeover time.
    EXPECT_EQ(sched_set_takeover(&driver), 1);
    EXPECT_EQ(sched_takeovertime(), taken);
    EXPECT_EQ(sched_set_takeover(nullptr), 0);
}

TEST_F(SchedulerTest, SettingsReadWithMinusOneAndSetOtherwise)
{
    long old = 0;
    EXPECT_EQ(sched_setpollthrottle(-1, &old), 40);
    EXPECT_EQ(old, 40);
    // The result is the value before the change, so the new 7 shows up only in the next read.
    EXPECT_EQ(sched_setpollthrottle(7, nullptr), 40);
    EXPECT_EQ(sched_setpollthrottle(-1, nullptr), 7);
    double slop = 0;
    sched_setslop(&slop, -1.0);
    EXPECT_EQ(slop, 25.0);
    sched_setslop(nullptr, 3.5);
    sched_setslop(&slop, -1.0);
    EXPECT_EQ(slop, 3.5);
}

TEST_F(SchedulerTest, TimeSettersAndReadersOfAPrivateScheduler)
{
    t_object *s = private_scheduler();
    scheduler_settime(s, 500);
    EXPECT_EQ(rec(s)->time, 500);
    scheduler_is_run_by_pluginterface(s);  // readings no longer extrapolate
    double t = 0;
    scheduler_gettime(s, &t);
    EXPECT_EQ(t, 500);
    scheduler_setaudioschedulertime(s, 42);
    scheduler_getaudioschedulertime(s, &t);
    EXPECT_EQ(t, 42);
    // A null scheduler leaves the output untouched, so the -1 put here must survive the call.
    t = -1;
    scheduler_getaudioschedulertime(nullptr, &t);
    EXPECT_EQ(t, -1);
    // Null stands for the global scheduler here, and setting its time moves the takeover time as
    // well.
    scheduler_settime(nullptr, 77);
    EXPECT_EQ(sched_takeovertime(), 77);
    EXPECT_EQ(rec(scheduler_getglobal())->time, 77);
    // Returns the scheduler that was current before; passing null goes back to the global one. The
    // test restores it so that later tests start from the global scheduler.
    EXPECT_EQ(scheduler_set(s), scheduler_getglobal());
    EXPECT_EQ(scheduler_get(), s);
    EXPECT_EQ(scheduler_set(nullptr), s);
    EXPECT_EQ(scheduler_get(), scheduler_getglobal());
}

TEST_F(SchedulerTest, TheDumpPostsTheTimeAndEveryPendingClockInOrder)
{
    ConsoleSink sink;
    // Logical time 20 with an offset of 1 is due at 21. The dump shows the due time first and the
    // logical time second, and orders by due time, so probe 2 comes first.
    clock_fset2(probe(1)->clock, 20, 1);
    clock_fset(probe(2)->clock, 10);
    // Sets the time that the dump reports without firing anything, since the earliest clock is due
    // at 10.
    poll_at(5);
    sink.clear();
    sched_takedump();
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"time 5.0000", "  1: t    10.00    10.00",
                                                      "  2: t    21.00    20.00"}));
}

// The dump under each allocation failing in turn: the list mutex is never
// left held (a clock can be set afterwards), and the time line is posted.
TEST_F(SchedulerTest, TheDumpUnderEachAllocationFailingLeavesTheListFree)
{
    ConsoleSink sink;
    clock_fset(probe(1)->clock, 10);
    clock_fset(probe(2)->clock, 20);
    kivtest::each_allocation_failing([] { sched_takedump(); }, [&] {
        // Setting a clock needs the list mutex, so this shows it was released. Unsetting it again
        // keeps the list at two clocks, and the final dump is one time line plus two clock lines.
        clock_fset(probe(3)->clock, 30);
        clock_unset(probes_.back().clock);
    });
    sink.clear();
    sched_takedump();
    EXPECT_EQ(sink.texts().size(), 3u);
}
}  // namespace
