// Clocks on the global scheduler, driven by explicit polls at chosen times:
// fire-time order with ties in set order (against a model under random
// sets, re-sets, unsets and polls), the logical time a clock function sees,
// setting from inside a clock function, main-thread clocks, purging with
// the owner, bad times, and the time readings objects see.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "tests/support/as_method.h"
#include "tests/support/objects.h"
#include "tests/support/sched_run.h"

namespace {

// What a clock function saw: who ran, at which scheduler time, on which
// thread and whether the call was inside another clock function.
struct Firing {
    int id;
    double time;
    double fire;
    bool mainthread;
};

std::vector<Firing> g_fired;
int g_depth = 0;  // clock functions running on the stack

struct Probe {
    int id = 0;
    t_clock *clock = nullptr;
    void (*extra)(Probe *) = nullptr;  // run inside the clock function
    bool nested = false;               // ran inside another clock function
};

void probe_fire(Probe *p)
{
    p->nested = g_depth > 0;
    g_depth++;
    g_fired.push_back({p->id, clock_returntime(), p->clock->c_firetime, systhread_ismainthread() != 0});
    if (p->extra)
        p->extra(p);
    g_depth--;
}

std::vector<int> fired_ids() { return kivtest::ids_of(g_fired); }

using kivtest::poll_at;

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defer_init();
        sched_init();
        kivtest::sched_reset();
        g_fired.clear();
    }

    void TearDown() override
    {
        for (Probe &p : probes_)
            object_free(p.clock);
        kivtest::sched_reset();
    }

    // Probes live as long as the test; their clocks are freed after it.
    Probe *probe(int id)
    {
        return kivtest::probe_add(probes_, id, probe_fire);
    }

    void make_probes(int count)
    {
        for (int i = 0; i < count; i++)
            probe(i);
    }

    std::deque<Probe> probes_;  // stable addresses: clocks point at them
};

TEST_F(ClockTest, DueClocksRunInFireTimeOrderAndTiesInSetOrder)
{
    make_probes(6);
    const double times[] = {30, 10, 20, 10, 30, 10};
    for (int i = 0; i < 6; i++)
        clock_fset(probes_[i].clock, times[i]);
    poll_at(15);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 3, 5}));
    poll_at(100);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 3, 5, 2, 0, 4}));
}

// The clock list against a model: random sets (with offsets, so fire and
// logical times differ), re-sets, unsets and polls, with the throttle in
// force, compared after every poll. Times come from a small range so ties
// are common.
TEST_F(ClockTest, ClockListMatchesModelUnderRandomOperations)
{
    constexpr int kClocks = 80;
    make_probes(kClocks);
    struct Entry {
        double fire;
        double logical;
        long order;
    };
    std::map<int, Entry> model;
    std::mt19937 rng(20240611);
    long order = 0;
    double now = 0;
    for (int step = 0; step < 4000; step++) {
        int op = static_cast<int>(rng() % 10);
        int id = static_cast<int>(rng() % kClocks);
        if (op < 6) {
            double time = now + static_cast<double>(rng() % 40);
            double offset = (rng() % 4 == 0) ? static_cast<double>(rng() % 7) - 3 : 0;
            clock_fset2(probes_[id].clock, time, offset);
            model[id] = {time + offset, time, order++};
        } else if (op < 8) {
            clock_unset(probes_[id].clock);
            model.erase(id);
        } else {
            now += static_cast<double>(rng() % 30);
            std::vector<std::pair<Entry, int>> due;
            for (const auto &[key, e] : model)
                if (e.fire <= now)
                    due.push_back({e, key});
            std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) {
                return a.first.fire != b.first.fire ? a.first.fire < b.first.fire
                                                    : a.first.order < b.first.order;
            });
            if (due.size() > 40)
                due.resize(40);
            g_fired.clear();
            poll_at(now);
            ASSERT_EQ(g_fired.size(), due.size()) << "step " << step;
            for (size_t i = 0; i < due.size(); i++) {
                const Entry &e = due[i].first;
                ASSERT_EQ(g_fired[i].id, due[i].second) << "step " << step;
                EXPECT_EQ(g_fired[i].time, now - e.fire < 25.0 ? e.logical : now);
                model.erase(due[i].second);
            }
        }
        for (int i = 0; i < kClocks; i++)
            ASSERT_EQ(clock_isset_nolock(probes_[i].clock), model.count(i) ? 1 : 0) << "step " << step;
    }
}

TEST_F(ClockTest, ALateClockKeepsItsTimeWithinTheSlop)
{
    struct Case {
        double fire;
        double poll;
        double seen;
    };
    const Case cases[] = {{1000, 1000, 1000}, {1000, 1010, 1000}, {1000, 1024.9, 1000},
                          {1000, 1025, 1025}, {1000, 1030, 1030}};
    Probe *p = probe(1);
    for (const Case &c : cases) {
        g_fired.clear();
        clock_fset(p->clock, c.fire);
        poll_at(c.poll);
        ASSERT_EQ(g_fired.size(), 1u);
        EXPECT_EQ(g_fired[0].time, c.seen) << "fire " << c.fire << " poll " << c.poll;
    }
    double old = 0;
    sched_setslop(&old, 50.0);
    EXPECT_EQ(old, 25.0);
    g_fired.clear();
    clock_fset(p->clock, 1000);
    poll_at(1030);
    EXPECT_EQ(g_fired.at(0).time, 1000);
}

// A clock set from inside a clock function for a time already reached is
// not called from inside it: it runs after it returns, in a later step of
// the poll (within the throttle), and never nested.
TEST_F(ClockTest, AClockSetInsideAClockFunctionRunsAfterItNotInside)
{
    Probe *second = probe(2);
    Probe *first = probe(1);
    static Probe *s_second;
    s_second = second;
    first->extra = [](Probe *) {
        clock_delay(s_second->clock, 0);
        EXPECT_TRUE(g_fired.size() == 1);
    };
    clock_fset(first->clock, 100);
    poll_at(100);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(second->nested);
    EXPECT_EQ(g_fired[1].time, 100);
}

TEST_F(ClockTest, DelaysCountFromTheLogicalTimeInsideAClockFunction)
{
    // Inside a clock function at 1000 "now" is 1000.
    struct Case {
        void (*set)(t_clock *);
        double fire;
        double logical;
    };
    const Case cases[] = {
        {[](t_clock *c) { clock_delay(c, -5); }, 1000, 1000},
        {[](t_clock *c) { clock_delay(c, 0); }, 1000, 1000},
        {[](t_clock *c) { clock_fdelay(c, -5); }, 995, 995},
        {[](t_clock *c) { clock_fdelay(c, 2.5); }, 1002.5, 1002.5},
        {[](t_clock *c) { clock_fdelay2(c, 10, -3); }, 1007, 1010},
        {[](t_clock *c) { clock_set(c, 1500); }, 1500, 1500},
    };
    static Probe *s_target;
    static void (*s_set)(t_clock *);
    Probe *target = probe(2);
    Probe *setter = probe(1);
    s_target = target;
    setter->extra = [](Probe *) { s_set(s_target->clock); };
    for (const Case &c : cases) {
        s_set = c.set;
        sched_setpollthrottle(1, nullptr);  // the setter alone in this poll
        clock_fset(setter->clock, 1000);
        poll_at(1000);
        sched_setpollthrottle(40, nullptr);
        ASSERT_EQ(clock_isset_nolock(target->clock), 1);
        EXPECT_EQ(target->clock->c_firetime, c.fire);
        EXPECT_EQ(target->clock->c_logicaltime, c.logical);
        g_fired.clear();
        poll_at(c.fire);
        ASSERT_EQ(g_fired.size(), 1u);
        EXPECT_EQ(g_fired[0].time, c.logical);
    }
}

TEST_F(ClockTest, AClockFunctionMaySetItsOwnClockAgainButUnsettingItThereDoesNothing)
{
    Probe *p = probe(1);
    p->extra = [](Probe *self) {
        EXPECT_EQ(clock_isset_nolock(self->clock), 0);
        clock_unset(self->clock);
        if (g_fired.size() < 3)
            clock_delay(self->clock, 10);
    };
    clock_fset(p->clock, 0);
    poll_at(0);
    poll_at(10);
    poll_at(20);
    poll_at(30);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(clock_isset_nolock(p->clock), 0);
}

TEST_F(ClockTest, UnsetClocksDoNotRunAndUnsettingTwiceIsHarmless)
{
    Probe *a = probe(1);
    Probe *b = probe(2);
    EXPECT_EQ(clock_unset(a->clock), 0);  // never set
    clock_fset(a->clock, 10);
    clock_fset(b->clock, 10);
    EXPECT_EQ(clock_isset_nolock(a->clock), 1);
    clock_unset(a->clock);
    clock_unset(a->clock);
    EXPECT_EQ(clock_isset_nolock(a->clock), 0);
    poll_at(20);
    EXPECT_EQ(fired_ids(), (std::vector<int>{2}));
    // Null and things that are no clocks are refused quietly.
    clock_unset(nullptr);
    clock_fset(nullptr, 1);
    EXPECT_EQ(clock_isset_nolock(nullptr), 0);
}

// A list that no scheduler owns (a setclock's clients, under the global
// list mutex): unsetting or setting the clock takes it out of that list.
TEST_F(ClockTest, UnsettingTakesAClockOutOfTheListItsFieldNames)
{
    clockheap clients{};
    Probe *a = probe(1);
    Probe *b = probe(2);
    scheduler_record *g = scheduler_lockeffective(nullptr);
    clockheap_insert(&clients, a->clock);
    clockheap_insert(&clients, b->clock);
    scheduler_unlock(g);
    clock_unset(a->clock);
    clock_fset(b->clock, 10);
    EXPECT_EQ(clients.count, 0);
    EXPECT_EQ(clients.root, nullptr);
    poll_at(10);
    EXPECT_EQ(fired_ids(), (std::vector<int>{2}));
}

TEST_F(ClockTest, ATimeThatIsNoNumberStandsForNowAndHoldsNothingBack)
{
    Probe *a = probe(1);
    Probe *b = probe(2);
    clock_fset(b->clock, 10);
    clock_fset(a->clock, std::nan(""));
    clock_fset2(b->clock, 12, std::nan(""));
    poll_at(1e9);
    ASSERT_EQ(g_fired.size(), 2u);
    for (const Firing &f : g_fired)
        EXPECT_TRUE(std::isfinite(f.fire));
}

TEST_F(ClockTest, AMainThreadClockQueuesItsCallWhichUnsetAndResetCancel)
{
    Probe *p = probe(1);
    clock_set_mainthread(p->clock, 1);
    clock_set_mainthread(p->clock, 1);  // keeps the one element
    clock_fset(p->clock, 50);
    poll_at(60);
    EXPECT_TRUE(g_fired.empty());
    sched_dequeue();
    ASSERT_EQ(fired_ids(), (std::vector<int>{1}));
    EXPECT_TRUE(g_fired[0].mainthread);

    // Cancelled once queued: by unsetting, and by setting again.
    g_fired.clear();
    clock_fset(p->clock, 70);
    poll_at(70);
    clock_unset(p->clock);
    sched_dequeue();
    EXPECT_TRUE(g_fired.empty());
    clock_fset(p->clock, 80);
    poll_at(80);
    clock_fset(p->clock, 500);
    sched_dequeue();
    EXPECT_TRUE(g_fired.empty());

    // Back to direct calls.
    clock_set_mainthread(p->clock, 0);
    poll_at(500);
    EXPECT_EQ(fired_ids(), (std::vector<int>{1}));
}

// ---- Purging with the owner ----------------------------------------------------------

struct Owner {
    t_object ob;
    t_clock *clock;
    int fired;
};

void owner_tick(Owner *x) { x->fired++; }

void owner_scheduled(Owner *x, t_symbol *, short, t_atom *) { x->fired++; }

t_kivclass *owner_class() { return kivtest::nobox_class("clocktest_owner", sizeof(Owner)); }

TEST_F(ClockTest, FreeingTheOwnerPurgesItsClocksAndScheduledCalls)
{
    auto *x = static_cast<Owner *>(object_alloc(owner_class()));
    auto *other = static_cast<Owner *>(object_alloc(owner_class()));
    x->clock = clock_new(x, dispatch_as_method(owner_tick));
    other->clock = clock_new(other, dispatch_as_method(owner_tick));
    clock_fset(x->clock, 10);
    clock_fset(other->clock, 10);
    schedule_delay(x, dispatch_as_method(owner_scheduled), 5, nullptr, 0, nullptr);
    EXPECT_EQ(scheduler_global()->list.count, 3);
    t_clock *orphan = x->clock;
    object_free(x);
    EXPECT_EQ(scheduler_global()->list.count, 1);
    poll_at(1e9);
    EXPECT_EQ(other->fired, 1);
    // The purged clock keeps a stale list until it is unset or set again.
    EXPECT_EQ(clock_isset_nolock(orphan), 1);
    clock_unset(orphan);
    EXPECT_EQ(clock_isset_nolock(orphan), 0);
    object_free(orphan);
    object_free(other->clock);
    object_free(other);
}

// ---- Readings -----------------------------------------------------------------------

TEST_F(ClockTest, TimeInsideAClockFunctionIsTheSchedulerTimeTruncatedForLongs)
{
    static long s_long;
    static double s_double;
    static long s_inpoll;
    Probe *p = probe(1);
    p->extra = [](Probe *) {
        s_long = gettime();
        clock_getftime(&s_double);
        s_inpoll = sched_isinpoll();
    };
    clock_fset(p->clock, 1234.9);
    poll_at(1240);
    EXPECT_EQ(s_long, 1234);
    EXPECT_EQ(s_double, 1234.9);
    EXPECT_EQ(s_inpoll, 1);
    EXPECT_EQ(sched_isinpoll(), 0);
    EXPECT_EQ(getexttime(), 0);
    EXPECT_EQ(evnum_get(), 0);
}

// Outside a poll the reading follows the timer clock but only in steps of
// more than 2 ms, and never goes back.
TEST_F(ClockTest, ReadingsOutsideAPollMoveOnlyInStepsOfMoreThanTwoMilliseconds)
{
    // Watch until the reading has moved a few times; the deadline is only
    // there so a reading that never moves fails instead of hanging (a busy
    // machine can keep this thread off the processor for tens of ms).
    double last = clock_returntime();
    int changes = 0;
    double until = systimer_gettime() + 5000;
    while (changes < 3 && systimer_gettime() < until) {
        double t = clock_returntime();
        ASSERT_GE(t, last);
        if (t != last) {
            EXPECT_GT(t - last, 2.0);
            changes++;
        }
        last = t;
    }
    EXPECT_GT(changes, 0);
}

// The reading is settled without the clock while the clock cannot yet be
// 2 ms past it: it must still never run ahead of the timer clock, nor trail
// it by 2 ms or more, and it must follow a move of the timer clock at once.
// The watch lasts long enough for the cheap path to be in use, and watches
// the host clock directly, since a reading of the timer clock here would
// refresh what the cheap path counts from.
TEST_F(ClockTest, ReadingsOutsideAPollStayWithinTwoMillisecondsOfTheTimerClock)
{
    auto host_ms = [] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    // The timer clock is the host clock less a fixed origin; the offset is
    // known to within the time between two readings.
    auto timer_offset = [&] {
        double a = host_ms();
        double t = systimer_gettime();
        double b = host_ms();
        return std::pair<double, double>{t - b, t - a};  // at most, at least
    };
    constexpr double kSlack = 0.05;  // ms: the host clock read a little apart
    // The scheduler is fresh: its time and poll start are 0, so the
    // reading is the timer clock itself, in steps.
    auto [low, high] = timer_offset();
    double start = host_ms();
    double last = clock_returntime();
    int changes = 0;
    long readings = 0;
    while (host_ms() < start + 150 || changes < 10) {
        ASSERT_LT(host_ms(), start + 5000) << "the reading stopped moving";
        double before = host_ms() + low;
        double t = clock_returntime();
        double after = host_ms() + high;
        ASSERT_LE(t, after + kSlack) << "a reading ran ahead of the timer clock";
        ASSERT_GE(t, before - 2.0 - kSlack) << "a reading trailed the timer clock by 2 ms or more";
        ASSERT_GE(t, last);
        changes += t != last;
        last = t;
        readings++;
    }
    EXPECT_GT(readings, changes);

    double now = systimer_gettime();
    systimer_settime(now + 1000);
    double moved = clock_returntime();
    EXPECT_GE(moved, now + 1000 - 2.0);
    EXPECT_LE(moved, systimer_gettime());
    // Moved back, the timer clock leaves the reading where it was.
    systimer_settime(now);
    EXPECT_GE(clock_returntime(), moved);
}

TEST_F(ClockTest, ClocksSetFromManyThreadsAllRunInOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    make_probes(kThreads * kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([this, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            for (int i = 0; i < kEach; i++)
                clock_fset(probes_[t * kEach + i].clock, static_cast<double>(rng() % 1000));
        });
    }
    for (std::thread &t : threads)
        t.join();
    sched_setpollthrottle(1000, nullptr);
    poll_at(1000);
    ASSERT_EQ(g_fired.size(), static_cast<size_t>(kThreads * kEach));
    for (size_t i = 1; i < g_fired.size(); i++)
        EXPECT_LE(g_fired[i - 1].fire, g_fired[i].fire);
}

}  // namespace
