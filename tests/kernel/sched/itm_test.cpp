// Transports: a fresh transport, the tempo attribute and its refusal, names
// and lookup, the regular tick (its early window and event limit), seeking
// with and without quantum, the permanent tick (once per pass), starting
// and stopping, event lists, the dump, references, the resolution, and
// time signatures with their origin (including the refusal of signatures
// and resolutions that would make a beat shorter than one tick).
//
// Time is driven by hand: every transport call that reads "now" runs
// inside a clock function at a chosen scheduler time (run_at), and the
// transport's own clocks fire in explicit polls.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/itm_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/itm.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timevalue.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/sched_run.h"

namespace {

using kivtest::ConsoleSink;

using kivtest::poll_at;
using kivtest::run_at;

// One row per run of a probe clock. The tick passed to the task and the position read during the
// run are stored apart, because a regular clock may run up to three ticks early and the tests
// check that the two still agree.
struct Hit {
    int id;
    double tick;  // the tick the clock was run for
    double pos;   // what the transport read inside the task
};

// Filled by probe_task and emptied in SetUp, so sizes and indices count from the start of the
// running test.
std::vector<Hit> g_hits;

// Serves as the owner of a transport clock, so that the task gets its own id back. It has no
// object header, so such a clock must not reach code that treats the owner as an object; the dump
// test uses a real object as owner instead.
struct Probe {
    int id = 0;
    t_itmclock *clock = nullptr;
};

// The position comes from the global transport, not from the one the clock was installed on, so
// pos is meaningful for clocks set on x_.
void probe_task(Probe *p, long, void *, double tick)
{
    g_hits.push_back({p->id, tick, itm_getticks(itm_getglobal())});
}

std::vector<int> hit_ids()
{
    std::vector<int> ids;
    for (const Hit &h : g_hits)
        ids.push_back(h.id);
    return ids;
}

class ItmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        x_ = kivtest::transport_start();
        g_hits.clear();
    }

    void TearDown() override
    {
        // Some tests end with clocks still installed. Freeing a clock takes it off its list, so
        // this has to happen while the transport is still up.
        for (Probe &p : probes_)
            object_free(p.clock);
        kivtest::transport_stop();
    }

    // The clock stores the address of the Probe as its owner. That address stays good because
    // push_back on a deque does not move the elements already in it; a vector could move them and
    // leave the clock with a dangling owner. With permanent at 0 the clock leaves its list when it
    // runs, with 1 it stays installed.
    Probe *probe(int id, long permanent = 0)
    {
        probes_.push_back(Probe{});
        Probe *p = &probes_.back();
        p->id = id;
        p->clock = itmclock_new(reinterpret_cast<t_object *>(p), nullptr, dispatch_as_method(probe_task), nullptr,
                                permanent);
        return p;
    }

    t_itm *x_ = nullptr;
    std::deque<Probe> probes_;
};

TEST_F(ItmTest, FreshTransportIsStoppedInFourFourAt120AtZero)
{
    t_itm *fresh = itm_new(gensym("itm_test_fresh"), nullptr, nullptr);
    for (t_itm *t : {x_, fresh}) {
        ASSERT_NE(t, nullptr);
        long num = 0, denom = 0;
        itm_gettimesignature(t, &num, &denom);
        EXPECT_EQ(num, 4);
        EXPECT_EQ(denom, 4);
        EXPECT_EQ(itm_gettempo(t), 120.0);
        EXPECT_EQ(itm_getticks(t), 0.0);
        EXPECT_EQ(itm_getstate(t), 0);
        // 120 beats a minute times 480 ticks a beat is 57600 ticks in 60000 ms, which gives 0.96
        // ticks per ms and, the other way round, about 1.0417 ms per tick.
        EXPECT_DOUBLE_EQ(t->ticksperms, 0.96);
        EXPECT_DOUBLE_EQ(t->mspertick, 60000.0 / 57600.0);
        EXPECT_EQ(object_attr_getchar(t, gensym("externalsync")), 0);
        EXPECT_EQ(object_attr_getsym(t, gensym("clocksource")), gensym("internal"));
    }
    EXPECT_EQ(itm_getresolution(), 480.0);
    EXPECT_EQ(itm_getname(x_), gensym("internal"));
    // Taking one reference and giving it back frees the transport, which the failed lookup by name
    // below confirms. The last argument 0 makes that lookup find without creating.
    itm_reference(fresh);
    itm_dereference(fresh);
    EXPECT_EQ(itm_getnamed(gensym("itm_test_fresh"), nullptr, nullptr, 0), nullptr);
}

TEST_F(ItmTest, TempoNotAboveZeroIsRefusedWithTheErrorAndLeavesTheTempo)
{
    ConsoleSink sink;
    for (double bad : {0.0, -10.0}) {
        sink.clear();
        object_attr_setfloat(x_, gensym("tempo"), bad);
        // Comparing the whole list, after the clear, proves that each refused value posts exactly
        // one message.
        EXPECT_EQ(sink.texts(), std::vector<std::string>{"cannot set master clock tempo negative or zero"});
        EXPECT_EQ(itm_gettempo(x_), 120.0);
        EXPECT_DOUBLE_EQ(x_->ticksperms, 0.96);
    }
    // A valid tempo after the refusals shows that the attribute still works: 60 * 480 / 60000 is
    // 0.48 ticks per ms.
    object_attr_setfloat(x_, gensym("tempo"), 60.0);
    EXPECT_EQ(itm_gettempo(x_), 60.0);
    EXPECT_EQ(object_attr_getfloat(x_, gensym("tempo")), 60.0);
    EXPECT_DOUBLE_EQ(x_->ticksperms, 0.48);
}

TEST_F(ItmTest, TempoChangeKeepsThePositionAndMovesPendingClocks)
{
    Probe *p = probe(1);
    run_at(0, [&] {
        itm_resume(x_);
        // At 120 bpm this clock would be due at 480 / 0.96 = 500 ms; the tempo change below has to
        // move that to 750 ms.
        itmclock_set(p->clock, x_, nullptr, 480);
    });
    // At 250 ms the position is 240; at 60 bpm the remaining 240 ticks take
    // 500 ms more.
    run_at(250, [&] {
        object_attr_setfloat(x_, gensym("tempo"), 60.0);
        EXPECT_NEAR(itm_getticks(x_), 240.0, 1e-9);
    });
    // The two polls bracket the new due time of 750 ms. A clock left at its old time of 500 ms
    // would already show up in the first.
    poll_at(740);
    EXPECT_TRUE(g_hits.empty());
    poll_at(751);
    ASSERT_EQ(g_hits.size(), 1u);
    EXPECT_EQ(g_hits[0].tick, 480.0);
    EXPECT_EQ(g_hits[0].pos, 480.0);
}

TEST_F(ItmTest, NamesResolveToTheGlobalTransportOrAreMade)
{
    // The first three lookups pass 0 for creation and still succeed, because they resolve to the
    // global transport, which exists from SetUp on. An unknown name with 0 gives null, and with 1
    // a new transport.
    EXPECT_EQ(itm_getnamed(gensym("<default>"), nullptr, nullptr, 0), x_);
    EXPECT_EQ(itm_getnamed(gensym(""), nullptr, nullptr, 0), x_);
    EXPECT_EQ(itm_getnamed(nullptr, scheduler_getglobal(), nullptr, 0), x_);
    EXPECT_EQ(itm_getnamed(gensym("itm_test_absent"), nullptr, nullptr, 0), nullptr);
    t_itm *made = itm_getnamed(gensym("itm_test_named"), nullptr, nullptr, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(itm_getnamed(gensym("itm_test_named"), nullptr, nullptr, 0), made);
    // A name on another scheduler is another transport of the same name.
    t_object *sched = scheduler_new();
    // The scheduler is part of the lookup: the same symbol with sched must not return the
    // transport already made without one.
    t_itm *other = itm_getnamed(gensym("itm_test_named"), sched, nullptr, 1);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, made);
    EXPECT_EQ(itm_getnamed(gensym("itm_test_named"), sched, nullptr, 0), other);
    // Freeing the first hands the name to the other.
    itm_reference(made);
    itm_dereference(made);
    EXPECT_EQ(itm_getnamed(gensym("itm_test_named"), sched, nullptr, 0), other);
    itm_reference(other);
    itm_dereference(other);
    EXPECT_EQ(itm_getnamed(gensym("itm_test_named"), sched, nullptr, 0), nullptr);
    object_free(sched);
    // An object with no patcher uses the global transport.
    EXPECT_EQ(itm_getfromarg(nullptr, gensym("")), x_);
    // The global transport outlives any number of releases.
    for (int i = 0; i < 5; i++)
        itm_dereference(x_);
    // The releases above had no matching references. An ordinary transport would be freed by its
    // last release, so this checks that the global one is exempt.
    EXPECT_TRUE(itm_isvalid(x_));
}

TEST_F(ItmTest, RegularClocksWithinThreeTicksRunNowAndLaterOnesRearm)
{
    Probe *c = probe(0), *a = probe(1), *b = probe(2);
    run_at(0, [&] {
        itm_resume(x_);
        // Installed with the latest tick first, so the firing order 0, 1, 2 shows that the list is
        // sorted by tick and not by time of installation.
        itmclock_set(b->clock, x_, nullptr, 484);
        itmclock_set(a->clock, x_, nullptr, 482);
        itmclock_set(c->clock, x_, nullptr, 480);
    });
    // The position is now just past 480. The clock at 482 lies within the three-tick window and
    // runs in the same pass, while 484 is four ticks away and has to wait.
    poll_at(500.001);
    EXPECT_EQ(hit_ids(), (std::vector<int>{0, 1}));
    EXPECT_EQ(g_hits[1].tick, 482.0);
    EXPECT_EQ(g_hits[1].pos, 482.0);  // the event's tick, not the clock's position
    // Tick 484 is reached at 484 / 0.96, about 504.2 ms, so this poll finds the transport's clock
    // armed again for it.
    poll_at(505);
    EXPECT_EQ(hit_ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(x_->regular.count, 0);
    // A regular clock that has run is detached from its transport, so it can be installed again
    // without an unset.
    EXPECT_EQ(b->clock->transport, nullptr);
}

TEST_F(ItmTest, ClocksOfOneTickFireInInstallOrderAndAtMost300PerTick)
{
    // One more than the limit of 300 events per tick, so that exactly one clock is left over.
    for (int i = 0; i < 301; i++)
        probe(i);
    run_at(0, [&] {
        itm_resume(x_);
        for (Probe &p : probes_)
            itmclock_set(p.clock, x_, nullptr, 480);
    });
    poll_at(501);
    ASSERT_EQ(g_hits.size(), 300u);
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(g_hits[i].id, i);
    EXPECT_EQ(x_->regular.count, 1);
    poll_at(600);
    EXPECT_EQ(g_hits.size(), 300u);  // nothing re-armed the regular clock
    // The leftover clock is due but no longer has a timer behind it. Poking the transport with its
    // tick arms the regular clock again, and the next poll runs it.
    run_at(700, [&] { itm_poke(x_, 480); });
    poll_at(701);
    ASSERT_EQ(g_hits.size(), 301u);
    EXPECT_EQ(g_hits.back().id, 300);
}

TEST_F(ItmTest, SeekMovesRegularClocksByDistanceOrToTheNextQuantum)
{
    Probe *plain = probe(1), *quant = probe(2), *stale = probe(3), *due = probe(4);
    run_at(0, [&] {
        // The arguments of itm_seek are the old position and the new one. This first seek puts the
        // stopped transport at 1000 before any clock is installed, so it moves none.
        itm_seek(x_, 0, 1000);
        itmclock_set(plain->clock, x_, nullptr, 1200);
        itmclock_delay(quant->clock, x_, nullptr, 480, 200);
        itmclock_set(stale->clock, x_, nullptr, 900);
        itmclock_set(due->clock, x_, nullptr, 4998);
        // Set directly because itmclock_set takes no quantum. It shows that a clock just before
        // the target stays put even when it has one.
        due->clock->quantum = 480;
        itm_seek(x_, 1000, 5000);
    });
    // It was 200 ticks ahead of the old position 1000 and must be 200 ahead of the new one: 1200 -
    // 1000 + 5000 = 5200.
    EXPECT_EQ(plain->clock->tick, 5200.0);
    // Installed 200 ticks after 1000 with quantum 480. Moving by distance would give 5200; with
    // the quantum it lands on 11 * 480 = 5280, the next multiple after the target.
    EXPECT_EQ(quant->clock->tick, 5280.0);
    EXPECT_EQ(stale->clock->tick, 5000.0);  // installed while stopped, before the old position
    EXPECT_EQ(due->clock->tick, 4998.0);    // within the 3 ticks before the target
    std::vector<double> order;
    // The seek changes ticks in place, so the walk checks that the list is still in ascending
    // order afterwards; the tick dispatch works from its head.
    for (t_itmclock *c = x_->regular.head; c; c = c->next)
        order.push_back(c->tick);
    EXPECT_EQ(order, (std::vector<double>{4998, 5000, 5200, 5280}));
    EXPECT_EQ(itm_getticks(x_), 5000.0);
}

TEST_F(ItmTest, SeekWhileRunningRearmsSoTheClockFiresAtItsMovedTick)
{
    Probe *p = probe(1);
    run_at(0, [&] {
        itm_resume(x_);
        itmclock_set(p->clock, x_, nullptr, 1200);
    });
    // After 100 ms at 0.96 ticks per ms the position is 96, which is passed as the old position,
    // so the clock is 1104 ticks ahead when the seek happens.
    run_at(100, [&] { itm_seek(x_, itm_getticks(x_), 5000); });
    // 1200 - 96 + 5000 = 6104, reached 1104 ticks (1150 ms) after the seek.
    poll_at(1240);
    EXPECT_TRUE(g_hits.empty());
    poll_at(1251);
    ASSERT_EQ(g_hits.size(), 1u);
    EXPECT_NEAR(g_hits[0].tick, 6104.0, 1e-9);
}

TEST_F(ItmTest, PauseKeepsThePositionAndResumeGoesOnFromIt)
{
    run_at(0, [&] { itm_resume(x_); });
    EXPECT_EQ(itm_getstate(x_), 1);
    run_at(1000, [&] {
        EXPECT_DOUBLE_EQ(itm_getticks(x_), 960.0);
        itm_pause(x_);
    });
    run_at(3000, [&] {
        EXPECT_DOUBLE_EQ(itm_getticks(x_), 960.0);
        EXPECT_EQ(itm_getstate(x_), 0);
        itm_resume(x_);
    });
    // The 2000 ms spent stopped do not count: 960 plus 500 ms * 0.96 is 1440.
    run_at(3500, [&] { EXPECT_DOUBLE_EQ(itm_getticks(x_), 1440.0); });
    // A clock due while stopped waits for the resume, which moves it to the
    // position it resumes from.
    Probe *p = probe(1);
    run_at(4000, [&] {
        // By 4000 ms the position is 960 + 1000 * 0.96 = 1920, so the clock set at 1500 below is
        // already behind it.
        itm_pause(x_);
        itmclock_set(p->clock, x_, nullptr, 1500);
    });
    poll_at(6000);
    EXPECT_TRUE(g_hits.empty());
    run_at(7000, [&] { itm_resume(x_); });
    poll_at(7100);
    ASSERT_EQ(g_hits.size(), 1u);
    EXPECT_EQ(g_hits[0].tick, 1920.0);
}

TEST_F(ItmTest, NextBeatFollowsTheSignature)
{
    struct Case {
        long num, denom;
        double pos, expected;
    };
    // A beat is 480 ticks in 4/4 and 240 in 6/8. Position 1000 is 40 ticks past a beat in both,
    // which leaves 440 or 200 ticks to the next one; 960 is on a beat in both, and the distance is
    // then 0 and not a whole beat.
    const Case cases[] = {{4, 4, 960, 0}, {4, 4, 1000, 440}, {6, 8, 1000, 200}, {6, 8, 960, 0}};
    for (const Case &c : cases) {
        run_at(0, [&] {
            itm_seek(x_, itm_getticks(x_), c.pos);
            itm_settimesignature(x_, c.num, c.denom);
            EXPECT_EQ(itm_nextbeat(x_), c.expected) << c.num << "/" << c.denom << " at " << c.pos;
        });
    }
    // A unit of zero or less has no next multiple, and the result is 0.
    EXPECT_EQ(itm_nextunit(x_, 0), 0.0);
    EXPECT_EQ(itm_nextunit(x_, -5), 0.0);
}

TEST_F(ItmTest, PermanentClockRunsOncePerPassAndStaysInstalled)
{
    Probe *p = probe(1, 1);
    run_at(0, [&] {
        itm_resume(x_);
        itmclock_set(p->clock, x_, nullptr, 960);
    });
    // Tick 960 is reached at 1000 ms. The later polls find the clock still installed but behind
    // the position, so it must not run again in this pass.
    poll_at(1001);
    poll_at(1500);
    poll_at(2000);
    EXPECT_EQ(g_hits.size(), 1u);
    EXPECT_EQ(p->clock->list, &x_->permanent);
    // Seeking back to 0 at 2000 ms begins a new pass, in which tick 960 comes up at 3000 ms.
    run_at(2000, [&] { itm_seek(x_, itm_getticks(x_), 0); });
    poll_at(2990);
    EXPECT_EQ(g_hits.size(), 1u);
    poll_at(3001);
    poll_at(3500);
    ASSERT_EQ(g_hits.size(), 2u);
    EXPECT_EQ(g_hits[1].tick, 960.0);
    // After the run lastperm points at the clock that ran. The clock is then unset while the
    // transport still has it recorded there.
    EXPECT_EQ(x_->lastperm, p->clock);
    itmclock_unset(p->clock);
    EXPECT_EQ(x_->permanent.count, 0);
}

TEST_F(ItmTest, EventListsHoldPermanentClocksByName)
{
    Probe *p = probe(1, 1);
    t_symbol *verse = gensym("verse");
    // Giving a name creates the event list if needed and puts the clock there, so the default
    // permanent list stays empty.
    run_at(0, [&] { itmclock_set(p->clock, x_, verse, 480); });
    long count = 0;
    t_symbol **names = nullptr;
    itm_geteventlistnames(x_, &count, &names);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(names[0], verse);
    // The array of names belongs to the caller and must be released; the symbols in it must not.
    sysmem_freeptr(names);
    EXPECT_EQ(x_->permanent.count, 0);
    // Cleared by hand so that the 1 expected below can come only from the switch.
    x_->eventlistseek = 0;
    itm_switcheventlist(x_, verse);
    EXPECT_EQ(x_->current, p->clock->list);
    EXPECT_EQ(x_->eventlistseek, 1);
    // Switching to an unknown name does not fall back to the permanent list: the transport is left
    // with no current list.
    itm_switcheventlist(x_, gensym("absent"));
    EXPECT_EQ(x_->current, nullptr);
    itm_switcheventlist(x_, verse);
    // The deleted list is the current one, so the transport has to return to the permanent list
    // and not keep a pointer to freed memory. The clock on it is detached but not freed; TearDown
    // still does that.
    itm_deleteeventlist(x_, verse);
    EXPECT_EQ(x_->current, &x_->permanent);
    EXPECT_EQ(p->clock->transport, nullptr);
    itmclock_unset(p->clock);  // no list to leave any more
    itm_geteventlistnames(x_, &count, &names);
    EXPECT_EQ(count, 0);
    itm_deleteeventlist(x_, nullptr);
}

TEST_F(ItmTest, DumpPostsEachListWithOwnerAndTick)
{
    t_object *owner = reinterpret_cast<t_object *>(x_);  // any valid object will do
    t_itmclock *named = itmclock_new(owner, nullptr, dispatch_as_method(probe_task), nullptr, 0);
    t_itmclock *ownerless = itmclock_new(nullptr, nullptr, dispatch_as_method(probe_task), nullptr, 1);
    run_at(0, [&] {
        itmclock_set(named, x_, nullptr, 10);
        itmclock_set(ownerless, x_, nullptr, 20);
    });
    ConsoleSink sink;
    itm_dump(x_);
    // At the start the permanent list is also the current event list, so its clock is posted
    // twice. Ticks are printed with two decimals.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"internal regular list:", "itm 10.00", "internal permanent list:",
                                                      "<no owner> 20.00", "internal current eventlist:",
                                                      "<no owner> 20.00"}));
    object_free(named);
    object_free(ownerless);
    EXPECT_EQ(x_->regular.count, 0);
    EXPECT_EQ(x_->permanent.count, 0);
}

TEST_F(ItmTest, ResolutionThatWouldBreakBarCountingIsRefused)
{
    ConsoleSink sink;
    // 0.5 is above zero but still refused: in 4/4 a beat would last half a tick.
    for (double bad : {0.0, -480.0, 0.5}) {
        EXPECT_EQ(itm_setresolution(bad), KIV_ERR_GENERIC);
        EXPECT_EQ(itm_getresolution(), 480.0);
    }
    EXPECT_TRUE(sink.contains("itm_setresolution: bad resolution 0"));
    EXPECT_EQ(itm_setresolution(960), KIV_ERR_NONE);
    EXPECT_EQ(itm_getresolution(), 960.0);
    t_atom a;
    atom_setsym(&a, gensym("4n"));
    double ticks = 0, ms = 0;
    // A quarter note is as many ticks as the resolution, so "4n" gives 960 here. The outputs that
    // are not needed are passed as null.
    itm_parse(x_, 1, &a, 0, &ticks, &ms, nullptr, nullptr, nullptr);
    EXPECT_EQ(ticks, 960.0);
    // At 480 a signature of 4/1920 has beats of one tick: halving the
    // resolution would make them shorter.
    itm_setresolution(480);
    // A beat is 480 * 4 / 1920 = 1 tick. At a resolution of 240 it would be half a tick, so the
    // signature in force decides which resolutions are accepted.
    ASSERT_EQ(itm_settimesignature(x_, 4, 1920), KIV_ERR_NONE);
    sink.clear();
    EXPECT_EQ(itm_setresolution(240), KIV_ERR_GENERIC);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"itm_setresolution: bad resolution 240"});
    long bars = 0, beats = 0;
    double units = 0;
    // Ten ticks are two full bars of four plus two beats. Bars and beats count from 1, hence bar
    // 3, beat 3.
    itm_tickstobarbeatunits(x_, &bars, &beats, &units, 1, 10);  // bars of four one-tick beats
    EXPECT_EQ(bars, 3);
    EXPECT_EQ(beats, 3);
}

TEST_F(ItmTest, SignaturesWithoutWholeTickBeatsAreRefusedAndKeepThePrevious)
{
    ConsoleSink sink;
    struct Case {
        long num, denom;
        const char *text;
    };
    // Besides the zero and negative values, 4/4096 is refused because its beat would be 480 * 4 /
    // 4096, about 0.47 of a tick.
    const Case refused[] = {{0, 4, "itm_settimesignature: bad time signature 0/4"},
                            {-3, 4, "itm_settimesignature: bad time signature -3/4"},
                            {4, 4096, "itm_settimesignature: bad time signature 4/4096"},
                            {3, -8, "itm_settimesignature: bad time signature 3/-8"}};
    // Differs from the default 4/4, so finding 3/4 after a refusal shows that the signature was
    // kept and not reset.
    ASSERT_EQ(itm_settimesignature(x_, 3, 4), KIV_ERR_NONE);
    for (const Case &c : refused) {
        sink.clear();
        EXPECT_EQ(itm_settimesignature(x_, c.num, c.denom), KIV_ERR_GENERIC);
        EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{c.text});
        long num = 0, denom = 0;
        itm_gettimesignature(x_, &num, &denom);
        EXPECT_EQ(num, 3);
        EXPECT_EQ(denom, 4);
        EXPECT_EQ(itm_nextbeat(x_), 0.0);
    }
    // A denominator of zero is not an error: it is stored as 1, unlike the negative one refused
    // above.
    EXPECT_EQ(itm_settimesignature(x_, 4, 0), KIV_ERR_NONE);
    long num = 0, denom = 0;
    itm_gettimesignature(x_, &num, &denom);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(denom, 1);
    EXPECT_EQ(itm_settimesignature(x_, 7, 1920), KIV_ERR_NONE);  // a beat of exactly one tick
}

TEST_F(ItmTest, SignatureChangeSetsTheOriginAndASeekBackResetsIt)
{
    // Runs once with resetbarcount off and once on. The transports are reset in between because
    // the first pass leaves a signature and an origin behind.
    for (char reset : {0, 1}) {
        itm_test_reset();
        x_->resetbarcount = reset;
        run_at(0, [&] {
            itm_seek(x_, 0, 2400);
            itm_settimesignature(x_, 3, 4);
        });
        EXPECT_EQ(x_->origintick, 2400.0);
        // 2400 ticks are one 4/4 bar of 1920 and one beat of 480, so the change falls on bar 2,
        // beat 2. With resetbarcount set the change starts a new bar instead: bar 3, beat 1.
        EXPECT_EQ(x_->originbar, reset ? 3 : 2);
        EXPECT_EQ(x_->originbeat, reset ? 1 : 2);
        EXPECT_EQ(x_->originunits, 0.0);
        EXPECT_EQ(x_->tspending, 1);
        if (!reset) {
            long bars = 0, beats = 0;
            double units = -1;
            // 1440 ticks after the origin are three beats, one whole 3/4 bar, so bar 2, beat 2
            // becomes bar 3, beat 2.
            itm_tickstobarbeatunits(x_, &bars, &beats, &units, 1, 2400 + 1440);
            EXPECT_EQ(bars, 3);
            EXPECT_EQ(beats, 2);
            EXPECT_EQ(units, 0.0);
        }
        // The target lies before the origin, so the origin goes back to bar 1, beat 1 at tick 0
        // and the change is no longer pending.
        run_at(0, [&] { itm_seek(x_, 2400, 0); });
        EXPECT_EQ(x_->origintick, 0.0);
        EXPECT_EQ(x_->originbar, 1);
        EXPECT_EQ(x_->originbeat, 1);
        EXPECT_EQ(x_->tspending, 0);
    }
}

TEST_F(ItmTest, PendingChangePlacesTheOriginWhereASeekLands)
{
    run_at(0, [&] {
        itm_seek(x_, 0, 1920);
        itm_settimesignature(x_, 3, 4);  // origin at 1920: bar 2, beat 1
        itm_seek(x_, 1920, 2880);        // forward: counted from that origin
    });
    EXPECT_EQ(x_->origintick, 2880.0);
    // 2880 is 960 ticks, or two beats, past the origin at bar 2, beat 1. That is still inside the
    // 3/4 bar: bar 2, beat 3.
    EXPECT_EQ(x_->originbar, 2);
    EXPECT_EQ(x_->originbeat, 3);
    EXPECT_EQ(x_->tspending, 0);
    // Moving back to a tick after the origin counts the new origin from
    // tick 0 in the new signature.
    itm_test_reset();
    run_at(0, [&] {
        itm_seek(x_, 0, 1920);
        itm_settimesignature(x_, 3, 4);
        // The old position is given as 3000 although the transport is at 1920, which makes this a
        // backward seek that still lands after the origin.
        itm_seek(x_, 3000, 2000);
    });
    EXPECT_EQ(x_->origintick, 2000.0);
    // 2000 ticks are four beats of 480 and 80 units. In 3/4, four beats are one bar and one beat,
    // hence bar 2, beat 2, units 80.
    EXPECT_EQ(x_->originbar, 2);
    EXPECT_EQ(x_->originbeat, 2);
    EXPECT_EQ(x_->originunits, 80.0);
    EXPECT_EQ(x_->tspending, 0);
}

}  // namespace
