// Transport clocks and time objects: installing, moving and unsetting
// transport clocks, regular against permanent clocks, scheduling fixed and
// tempo-relative values (also quantised), quantisation arithmetic, limited
// scheduling, phase and slope, and moving a set clock to a setclock.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/itm_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/itm.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/scheduler.h"
#include "kiv/setclock.h"
#include "kiv/symbol.h"
#include "kiv/timevalue.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/objects.h"
#include "tests/support/sched_run.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

using kivtest::poll_at;
using kivtest::run_at;

// An owner of time objects: a nobox object whose task records each run.
struct Owner {
    // First in the struct, so that a pointer to the Owner and a pointer to its object header are
    // the same address.
    t_object ob;
    // The tests compare this with absolute counts without setting it first, so they rely on
    // object_alloc returning cleared memory.
    long runs;
    double lastpos;
    double lasttime;
};

t_kivclass *owner_class() { return kivtest::nobox_class("itmclock_test_owner", sizeof(Owner)); }

// The position is read from the global transport, and the time is the scheduler's time during the
// run. For a fixed value that is its due time, not the time of the poll: 250 for a clock polled at
// 251.
void owner_task(Owner *x)
{
    x->runs++;
    x->lastpos = itm_getticks(itm_getglobal());
    x->lasttime = clock_returntime();
}

std::vector<int> g_order;

// Has no object header, so it is attached as a clock's owner by a cast and must only be handed to
// tagged_task.
struct Tagged {
    int id;
};

void tagged_task(Tagged *t, long, void *, double) { g_order.push_back(t->id); }

class ItmclockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        x_ = kivtest::transport_start();
        g_order.clear();
    }

    void TearDown() override
    {
        // Works from the front of the list, where timed() puts its objects, so each time object
        // goes before the owner it refers to.
        for (t_object *o : objects_)
            object_free(o);
        kivtest::transport_stop();
    }

    Owner *owner()
    {
        auto *o = static_cast<Owner *>(object_alloc(owner_class()));
        objects_.push_back(&o->ob);
        return o;
    }

    // A time object of a new owner with the value set from atoms; freed
    // before its owner.
    t_timeobject *timed(Owner *o, long flags, std::vector<t_atom> value, const char *name = "interval")
    {
        t_timeobject *t = time_new(&o->ob, gensym(name), dispatch_as_method(owner_task), flags);
        // Inserted at the front while owner() appends at the back; this order is what frees time
        // objects before owners in TearDown.
        objects_.insert(objects_.begin(), reinterpret_cast<t_object *>(t));
        // Without atoms the time object keeps the value it was created with, which the
        // quantisation test uses as a quantum of zero.
        if (!value.empty())
            itm_object_setparse(time_getitm(t), t, static_cast<long>(value.size()), value.data());
        return t;
    }

    t_itm *x_ = nullptr;
    std::vector<t_object *> objects_;
};

TEST_F(ItmclockTest, InstallingMovesAClockAndSameTicksKeepInstallOrder)
{
    // A deque, because the clocks keep pointers to these elements while more are being added.
    std::deque<Tagged> tags;
    std::vector<t_itmclock *> clocks;
    for (int i = 0; i < 4; i++) {
        tags.push_back(Tagged{i});
        clocks.push_back(itmclock_new(nullptr, nullptr, dispatch_as_method(tagged_task), nullptr, 0));
        objects_.push_back(reinterpret_cast<t_object *>(clocks.back()));
        clocks.back()->owner = reinterpret_cast<t_object *>(&tags.back());
    }
    run_at(0, [&] {
        itm_resume(x_);
        itmclock_set(clocks[0], x_, nullptr, 960);
        itmclock_set(clocks[1], x_, nullptr, 480);
        itmclock_set(clocks[2], x_, nullptr, 960);
        itmclock_set(clocks[3], x_, nullptr, 100);
        itmclock_set(clocks[3], x_, nullptr, 960);  // moved: now the last at 960
    });
    // Clock 3 was set twice but counts once: setting an installed clock moves it instead of adding
    // a second entry.
    EXPECT_EQ(x_->regular.count, 4);
    poll_at(501);
    poll_at(1001);
    // 480 comes first, then the three clocks at 960 in the order of their last installation. Clock
    // 3 lost its early place at tick 100 when it was moved.
    EXPECT_EQ(g_order, (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(x_->regular.count, 0);
}

TEST_F(ItmclockTest, DelayCountsFromThePositionAndUnsetLeavesTheList)
{
    t_itmclock *c = itmclock_new(nullptr, nullptr, dispatch_as_method(tagged_task), nullptr, 0);
    t_itmclock *p = itmclock_new(nullptr, nullptr, dispatch_as_method(tagged_task), nullptr, 1);
    run_at(0, [&] {
        itm_seek(x_, 0, 1000);
        // The tick is the position plus the delay, 1000 + 250. The quantum of 240 is stored but
        // does not round the tick at this point; 1250 is not a multiple of 240.
        itmclock_delay(c, x_, nullptr, 240, 250);
        itmclock_delay(p, x_, nullptr, 0, 10);
    });
    EXPECT_EQ(c->tick, 1250.0);
    EXPECT_EQ(c->quantum, 240);
    EXPECT_EQ(c->transport, x_);
    EXPECT_EQ(p->list, &x_->permanent);
    itmclock_unset(c);
    // A second unset on a clock that is on no list must do nothing.
    itmclock_unset(c);
    EXPECT_EQ(c->transport, nullptr);
    EXPECT_EQ(x_->regular.count, 0);
    object_free(p);  // freeing an installed clock takes it off its list
    EXPECT_EQ(x_->permanent.count, 0);
    object_free(c);
}

TEST_F(ItmclockTest, FixedValuesFireOnTheSchedulerAndTempoValuesOnTheTransport)
{
    Owner *fixed = owner(), *tempo = owner();
    t_timeobject *f = timed(fixed, TIMEVAL_MAKE_CLOCKS, {along(250), asym("ms")});
    t_timeobject *t = timed(tempo, TIMEVAL_MAKE_CLOCKS, {asym("4n")});
    EXPECT_TRUE(time_isfixedunit(f));
    EXPECT_FALSE(time_isfixedunit(t));
    // A quarter note is 480 ticks, which at 120 bpm last 500 ms.
    EXPECT_EQ(time_getms(t), 500.0);
    EXPECT_EQ(time_getticks(t), 480.0);
    run_at(0, [&] {
        itm_resume(x_);
        time_schedule(f, nullptr);
        time_schedule(t, nullptr);
    });
    poll_at(251);
    EXPECT_EQ(fixed->runs, 1);
    EXPECT_EQ(fixed->lasttime, 250.0);
    EXPECT_EQ(tempo->runs, 0);
    poll_at(501);
    EXPECT_EQ(tempo->runs, 1);
    EXPECT_EQ(tempo->lastpos, 480.0);
    // Stopped values never fire.
    run_at(600, [&] {
        // Both are scheduled and stopped in the same call. They would have been due at 850 and
        // 1100 ms, so the poll at 2000 would catch either one if it were still set.
        time_schedule(f, nullptr);
        time_schedule(t, nullptr);
        time_stop(f);
        time_stop(t);
    });
    poll_at(2000);
    EXPECT_EQ(fixed->runs, 1);
    EXPECT_EQ(tempo->runs, 1);
    // Now: at once, on the next poll.
    run_at(2000, [&] {
        time_now(f, nullptr);
        time_now(t, nullptr);
    });
    poll_at(2001);
    EXPECT_EQ(fixed->runs, 2);
    EXPECT_EQ(tempo->runs, 2);
}

TEST_F(ItmclockTest, QuantisationAimsAtTheNextMultiple)
{
    Owner *o = owner();
    t_timeobject *value = timed(o, TIMEVAL_MAKE_CLOCKS | TIMEVAL_TEMPO_UNITS, {along(100)});
    t_timeobject *q = timed(owner(), TIMEVAL_TEMPO_UNITS, {along(480)}, "quantize");
    t_timeobject *zero = timed(owner(), TIMEVAL_TEMPO_UNITS, {}, "quantize");
    struct Case {
        double pos, expected;
    };
    // h = (p + t) / q; the next multiple when the fraction passes 0.49 or
    // the quantum exceeds the value.
    const Case cases[] = {{1000, 440}, {1340, 100}, {1380, 540}, {0, 480}};
    // From 1000 the value ends at 1100, which is off the grid, so the aim is 1440, 440 ahead. From
    // 1340 it ends exactly on 1440 and stays 100. From 1380 it ends at 1480, just past 1440, so
    // the aim is 1920, 540 ahead.
    for (const Case &c : cases) {
        run_at(0, [&] { itm_seek(x_, itm_getticks(x_), c.pos); });
        EXPECT_EQ(time_calcquantize(value, x_, q), c.expected) << "at " << c.pos;
    }
    // A quantum of zero and a missing quantum both leave the value as it is.
    EXPECT_EQ(time_calcquantize(value, x_, zero), 100.0);
    EXPECT_EQ(time_calcquantize(value, x_, nullptr), 100.0);
    run_at(0, [&] {
        itm_seek(x_, itm_getticks(x_), 1000);
        itm_resume(x_);
        time_schedule(value, q);
    });
    EXPECT_EQ(value->itmclock->tick, 1440.0);
    EXPECT_EQ(value->itmclock->quantum, 480);
    // The clock is 440 ticks away, 440 / 0.96 or about 458.3 ms, so it falls between these two
    // polls.
    poll_at(455);
    EXPECT_EQ(o->runs, 0);
    poll_at(460);
    EXPECT_EQ(o->runs, 1);
    EXPECT_EQ(o->lastpos, 1440.0);
}

TEST_F(ItmclockTest, LimitedSchedulingRunsNowThenOnceAfterTheInterval)
{
    for (bool fixedvalue : {true, false}) {
        scheduler_test_reset();
        itm_test_reset();
        Owner *o = owner();
        long flags = TIMEVAL_MAKE_CLOCKS | TIMEVAL_DEFER_ATTR;
        // Both values last 100 ms, as 96 ticks at 0.96 ticks per ms are 100 ms too, so the same
        // times serve the scheduler and the transport variant.
        t_timeobject *t = timed(o, flags, fixedvalue ? std::vector<t_atom>{along(100), asym("ms")}
                                                     : std::vector<t_atom>{along(96), asym("ticks")});
        run_at(1000, [&] {
            itm_resume(x_);
            time_schedule_limit(t, nullptr);
        });
        EXPECT_EQ(o->runs, 1);
        // Only 50 ms have passed since the run at 1000, so this call does not run the task but
        // leaves one run waiting for 1100, when the interval ends.
        run_at(1050, [&] { time_schedule_limit(t, nullptr); });
        EXPECT_EQ(o->runs, 1);
        EXPECT_EQ(t->pending, 1);
        run_at(1060, [&] { time_schedule_limit(t, nullptr); });  // pending: nothing more
        poll_at(1099);
        EXPECT_EQ(o->runs, 1);
        poll_at(1101);
        EXPECT_EQ(o->runs, 2) << (fixedvalue ? "fixed" : "tempo");
        EXPECT_EQ(t->pending, 0);
        // Three calls gave two runs: the one at 1060 was absorbed by the run already waiting.
        poll_at(1500);
        EXPECT_EQ(o->runs, 2);
        // After a quiet interval the next call runs at once again.
        run_at(1500, [&] { time_schedule_limit(t, nullptr); });
        EXPECT_EQ(o->runs, 3);
    }
}

TEST_F(ItmclockTest, PhaseIsThePositionWithinOneValue)
{
    t_timeobject *t = timed(owner(), TIMEVAL_TEMPO_UNITS, {along(480)});
    t_timeobject *f = timed(owner(), 0, {along(100)});
    double phase = -1, slope = -1, ticks = -1;
    run_at(0, [&] {
        itm_seek(x_, 0, 1200);
        time_getphase(t, &phase, &slope, &ticks);
    });
    // 1200 is two values of 480 and 240 ticks more, half of the third.
    EXPECT_EQ(phase, 0.5);
    EXPECT_EQ(slope, 0.0);  // stopped
    EXPECT_EQ(ticks, 1200.0);
    run_at(0, [&] {
        itm_resume(x_);
        time_getphase(t, &phase, &slope, nullptr);
    });
    // 480 ticks at 120 bpm last 500 ms: 22050 samples at 44100 Hz.
    EXPECT_DOUBLE_EQ(slope, 1.0 / 22050.0);
    // Set to a value the call would not produce, to show that for a fixed value the position is
    // not written while the phase is set to 0.
    ticks = -1;
    time_getphase(f, &phase, &slope, &ticks);
    EXPECT_EQ(phase, 0.0);
    EXPECT_EQ(ticks, -1.0);
}

TEST_F(ItmclockTest, MovingASetClockToASetclockKeepsItsRemainingDelay)
{
    t_atom name = asym("itmclock_test_sc");
    auto *sc = static_cast<t_object *>(setclock_new(gensym("setclock"), 1, &name));
    ASSERT_NE(sc, nullptr);
    Owner *o = owner();
    t_timeobject *t = timed(o, TIMEVAL_MAKE_CLOCKS, {along(100), asym("ms")});
    run_at(0, [&] { time_schedule(t, nullptr); });
    // 40 of the 100 ms have passed, so 60 remain and are counted on the setclock, whose time is
    // still 0. Scheduler time no longer matters for it, as the poll at 300 shows.
    run_at(40, [&] { time_setclock(t, gensym("itmclock_test_sc")); });
    poll_at(300);
    EXPECT_EQ(o->runs, 0);
    t_atom v = afloat(59);
    typedmess(sc, gensym("float"), 1, &v);
    EXPECT_EQ(o->runs, 0);
    v = afloat(60);
    // The task runs inside this message, without a poll, because the setclock's own time has
    // reached 60.
    typedmess(sc, gensym("float"), 1, &v);
    EXPECT_EQ(o->runs, 1);
    // And back: the remaining delay is measured on the setclock.
    time_schedule(t, nullptr);  // due at setclock time 160
    v = afloat(100);
    typedmess(sc, gensym("float"), 1, &v);
    // The setclock stands at 100 and the clock was due at 160, so 60 ms remain and it is due at
    // scheduler time 460.
    run_at(400, [&] { time_setclock(t, gensym("")); });
    poll_at(459);
    EXPECT_EQ(o->runs, 1);
    poll_at(461);
    EXPECT_EQ(o->runs, 2);
    // A clock that is not set stays unset.
    run_at(500, [&] { time_setclock(t, gensym("itmclock_test_sc")); });
    EXPECT_EQ(clock_isset_nolock(t->clock), 0);
    object_free(sc);
}

TEST_F(ItmclockTest, SchedulerResumeClearsAWaitingLimitedRun)
{
    Owner *o = owner();
    t_timeobject *t = timed(o, TIMEVAL_MAKE_CLOCKS | TIMEVAL_DEFER_ATTR, {along(100), asym("ms")});
    run_at(0, [&] { time_schedule_limit(t, nullptr); });
    // Only 10 ms after the first run, so this one has to wait until 100; the restart below must
    // deal with that waiting run.
    run_at(10, [&] { time_schedule_limit(t, nullptr); });
    ASSERT_EQ(t->pending, 1);
    sched_stop();  // drops the waiting clock
    sched_restart();
    // If the flag stayed set after its clock was dropped, later limited calls would take a run to
    // be waiting and the task would not run again.
    EXPECT_EQ(t->pending, 0);
    // More than 100 ms after the first run, so the task runs at once and no poll is needed.
    run_at(200, [&] { time_schedule_limit(t, nullptr); });
    EXPECT_EQ(o->runs, 2);
}

}  // namespace
