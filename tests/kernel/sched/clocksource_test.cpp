// Clock sources: placeholder sources, sources filled in by outside code,
// switching a transport's source, the notifications a source drives its
// transports with (and the thread they are refused on), the host
// synchronisation record, the sample rate from the audio engine, and a
// source reporting a signature bars cannot be counted with.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/itm_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/itm.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timevalue.h"
#include "tests/support/as_method.h"
#include "tests/support/objects.h"
#include "tests/support/sched_run.h"

namespace {

using kivtest::poll_at;
using kivtest::run_at;

// What the test's own source reports.
struct Reported {
    double ticks = 0;
    long running = 0;
    double tempo = 120;
    long num = 4, denom = 4;
};

// The source callbacks get only the source and transport pointers, so the reported values reach
// them through this global. A test can change it at any time and the next callback reads the new
// value; SetUp puts the defaults back.
Reported g_src;

void src_getticks(t_itm_clocksource *, t_itm *, double *ticks) { *ticks = g_src.ticks; }
long src_getstate(t_itm_clocksource *, t_itm *) { return g_src.running; }
void src_gettempo(t_itm_clocksource *, t_itm *, double *tempo) { *tempo = g_src.tempo; }
void src_gettimesignature(t_itm_clocksource *, t_itm *, long *num, long *denom)
{
    *num = g_src.num;
    *denom = g_src.denom;
}

// Gets the named source, creating it because of the 1, and replaces four of its function pointers
// with the ones reading g_src. Whatever else the source holds stays as it was. A transport that
// uses this name then reads its ticks, state, tempo and signature from the test.
t_itm_clocksource *filled_source(const char *name)
{
    t_itm_clocksource *cs = itm_clocksource_getnamed(gensym(name), 1);
    cs->getticks = src_getticks;
    cs->getstate = src_getstate;
    cs->gettempo = src_gettempo;
    cs->gettimesignature = src_gettimesignature;
    return cs;
}

// A client of a transport: the messages it heard.
struct Listener {
    t_object ob;
    // Points at the fixture's vector rather than holding one, so the object has no member needing
    // a constructor or destructor.
    std::vector<std::string> *heard;
};

// Records only the message name, in order of arrival; the sender and the data are dropped, so
// tests check values on the transport itself.
void *listener_notify(Listener *x, t_symbol *, t_symbol *msg, void *, void *)
{
    x->heard->push_back(msg->s_name);
    return nullptr;
}

t_kivclass *listener_class()
{
    return kivtest::nobox_class("clocksource_test_listener", sizeof(Listener), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(listener_notify), "notify", A_CANT, 0);
    });
}

// A stand-in for the audio engine bound to "dsp".
struct Engine {
    t_object ob;
    double sr;
};

// The rate goes back through the pointer, since the method's own return value is a void pointer.
void *engine_getsr(Engine *x, double *sr)
{
    *sr = x->sr;
    return nullptr;
}

t_kivclass *engine_class()
{
    return kivtest::nobox_class("clocksource_test_engine", sizeof(Engine), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(engine_getsr), "getsr", A_CANT, 0);
    });
}

void noop_task(void *, long, void *, double) {}

class ClockSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        x_ = kivtest::transport_start();
        g_src = Reported{};
    }

    void TearDown() override
    {
        // The symbol outlives the test and may point at an engine held in objects_, so it is
        // unbound before the loop frees that engine.
        gensym("dsp")->s_thing = nullptr;
        for (t_object *o : objects_)
            object_free(o);
        kivtest::transport_stop();
    }

    // Sets a clock at the given tick and hands it to objects_ for freeing. Its task does nothing:
    // tests read the clock's tick field to see how far a seek has shifted it.
    t_itmclock *clock_at(t_itm *itm, double tick)
    {
        t_itmclock *c = itmclock_new(nullptr, nullptr, dispatch_as_method(noop_task), nullptr, 0);
        objects_.push_back(reinterpret_cast<t_object *>(c));
        itmclock_set(c, itm, nullptr, tick);
        return c;
    }

    Listener *listen(t_itm *itm)
    {
        auto *l = static_cast<Listener *>(object_alloc(listener_class()));
        // Must be set before attaching, as listener_notify follows this pointer without a check.
        l->heard = &heard_;
        object_attach_byptr(l, itm);
        objects_.push_back(&l->ob);
        return l;
    }

    t_itm *x_ = nullptr;
    std::vector<t_object *> objects_;
    std::vector<std::string> heard_;
};

TEST_F(ClockSourceTest, PlaceholderSourceReadsZeroStoppedTempo127InFourFour)
{
    t_itm *t = itm_new(gensym("cs_placeholder_t"), nullptr, gensym("cs_placeholder"));
    ASSERT_NE(t, nullptr);
    itm_reference(t);
    EXPECT_EQ(itm_getticks(t), 0.0);
    EXPECT_EQ(itm_getstate(t), 0);
    EXPECT_EQ(itm_gettempo(t), 127.0);
    EXPECT_EQ(itm_getsr(t), 44100.0);
    long num = 0, denom = 0;
    itm_gettimesignature(t, &num, &denom);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(denom, 4);
    EXPECT_EQ(object_attr_getchar(t, gensym("externalsync")), 1);
    EXPECT_EQ(object_attr_getsym(t, gensym("clocksource")), gensym("cs_placeholder"));
    // With 0 as second argument an unknown name is only looked up, not created, so the list below
    // cannot gain "cs_absent" from this call.
    EXPECT_EQ(itm_clocksource_getnamed(gensym("cs_absent"), 0), nullptr);
    long count = 0;
    t_symbol **names = nullptr;
    itm_getclocksources(&count, &names);
    std::vector<std::string> got;
    for (long i = 0; i < count; i++)
        got.push_back(names[i]->s_name);
    // The array belongs to the caller; the names have been copied into strings by now.
    sysmem_freeptr(names);
    EXPECT_NE(std::find(got.begin(), got.end(), "internal"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "cs_placeholder"), got.end());
    // Start and stop belong to the source, not to the transport.
    itm_resume(t);
    EXPECT_EQ(t->running, 0);
    itm_dereference(t);
}

TEST_F(ClockSourceTest, SwitchingSourceSeeksToItsPositionAndTakesItsTempo)
{
    filled_source("cs_filled");
    g_src.ticks = 5000;
    g_src.tempo = 90;
    t_itmclock *c = nullptr;
    run_at(0, [&] {
        itm_seek(x_, 0, 1000);
        c = clock_at(x_, 1200);
        object_attr_setsym(x_, gensym("clocksource"), gensym("cs_filled"));
    });
    // A clock keeps its distance from the position: it was 200 ticks ahead at 1000, so the jump to
    // the source's 5000 carries it from 1200 to 5200.
    EXPECT_EQ(c->tick, 5200.0);
    EXPECT_EQ(itm_getticks(x_), 5000.0);
    EXPECT_EQ(itm_gettempo(x_), 90.0);
    EXPECT_EQ(x_->tempo, 90.0);
    // A quarter note is 480 ticks, so 90 beats a minute give 90 * 480 / 60000 = 0.72 ticks per
    // millisecond.
    EXPECT_DOUBLE_EQ(x_->ticksperms, 0.72);
    EXPECT_EQ(object_attr_getchar(x_, gensym("externalsync")), 1);
    // "default" selects the source that reads back as "internal". The position reached under the
    // outside source is kept, so the clock is not shifted a second time.
    run_at(0, [&] { object_attr_setsym(x_, gensym("clocksource"), gensym("default")); });
    EXPECT_EQ(object_attr_getchar(x_, gensym("externalsync")), 0);
    EXPECT_EQ(object_attr_getsym(x_, gensym("clocksource")), gensym("internal"));
    EXPECT_EQ(itm_getticks(x_), 5000.0);
    EXPECT_EQ(c->tick, 5200.0);
}

TEST_F(ClockSourceTest, NotificationsFromTheSourceDriveItsTransports)
{
    t_itm_clocksource *cs = filled_source("cs_driven");
    t_itm *t = itm_new(gensym("cs_driven_t"), nullptr, gensym("cs_driven"));
    ASSERT_NE(t, nullptr);
    itm_reference(t);
    listen(t);
    t_itmclock *c = clock_at(t, 480);
    g_src.running = 1;
    object_notify(cs, gensym("updatestate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(t->running, 1);
    double tempo = 100;
    object_notify(cs, gensym("tempo"), &tempo);
    EXPECT_EQ(t->tempo, 100.0);
    EXPECT_DOUBLE_EQ(t->ticksperms, 0.96);  // rates follow the source (120), not the message
    // From and to positions: the 960 ticks between them are added to the clock's 480, giving 1440.
    // The combined record below seeks from 960 back to 0 and brings it to 480 again.
    double seek[2] = {0, 960};
    object_notify(cs, gensym("seek"), seek);
    EXPECT_EQ(c->tick, 1440.0);
    t_itm_timesignature ts{3, 4, 960, 2};
    object_notify(cs, gensym("timesigchanged"), &ts);
    EXPECT_EQ(t->num, 3);
    EXPECT_EQ(t->origintick, 960.0);
    EXPECT_EQ(t->originbar, 2);
    EXPECT_EQ(t->originbeat, 1);
    // One combined record: stop, a tempo, a seek and a signature.
    g_src.running = 0;
    t_itm_timesignature ts2{5, 8, -1, -1};
    t_itm_notifymult mult{ITM_NOTIFYMULT_STATE | ITM_NOTIFYMULT_TEMPO | ITM_NOTIFYMULT_SEEK | ITM_NOTIFYMULT_TIMESIG,
                          110, 960, 0, nullptr, &ts2};
    object_notify(cs, gensym("notifymult"), &mult);
    EXPECT_EQ(t->running, 0);
    EXPECT_EQ(t->tempo, 110.0);
    EXPECT_EQ(c->tick, 480.0);
    EXPECT_EQ(t->num, 5);
    EXPECT_EQ(t->denom, 8);
    // Three messages from the separate notifications, then three from the combined record. The
    // seeks moved the clock but added no entry here.
    EXPECT_EQ(heard_, (std::vector<std::string>{"start", "attr_modified", "timesigchanged", "stop", "attr_modified",
                                                "timesigchanged"}));
    // A thread running another scheduler is not the transport's: ignored.
    t_object *other = scheduler_new();
    scheduler_set(other);
    tempo = 70;
    object_notify(cs, gensym("tempo"), &tempo);
    // The thread must leave the other scheduler before that is freed, or it would go on using a
    // dead object.
    scheduler_set(nullptr);
    object_free(other);
    EXPECT_EQ(t->tempo, 110.0);
    itm_dereference(t);
}

TEST_F(ClockSourceTest, HostRecordDescribesTheGlobalTransport)
{
    auto *r = reinterpret_cast<t_plugsync_host *>(gensym("##plugsync_host##")->s_thing);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->itm, x_);
    EXPECT_EQ(r->syncproc, &itm_syncproc);
    itm_seek(x_, 0, 1440);
    // The call refreshes the record, so it comes before the fields are read. Its result matches
    // samplesperquarter: at 120 a quarter lasts half a second, 22050 samples at 44100. Tick 1440
    // is 3 quarters in, hence beat 4 of bar 1, as both count from one.
    EXPECT_EQ(r->syncproc(r), 22050.0);
    EXPECT_EQ(r->quarternotes, 3.0);
    EXPECT_EQ(r->bar, 1);
    EXPECT_EQ(r->beat, 4);
    EXPECT_EQ(r->unitquarters, 0.0);
    EXPECT_EQ(r->samplesperquarter, 22050.0);
    EXPECT_EQ(r->numerator, 4);
    EXPECT_EQ(r->denominator, 4);
    EXPECT_EQ(r->beatquarters, 1.0f);
    EXPECT_EQ(r->flags, 0x1e);
    EXPECT_EQ(r->running, 0);
    EXPECT_EQ(r->tempo, 120.0);
    EXPECT_EQ(r->reserved1, 0.0);
    itm_settimesignature(x_, 6, 8);
    // In 6/8 a beat is an eighth, 240 ticks or 0.5 quarters. Stopping 120 ticks past a beat leaves
    // 120 / 480 = 0.25 quarters in unitquarters.
    itm_seek(x_, 1440, 1440 + 120);
    r->syncproc(r);
    EXPECT_EQ(r->beatquarters, 0.5f);
    EXPECT_EQ(r->unitquarters, 0.25);
}

TEST_F(ClockSourceTest, SampleRateComesFromTheEngineBoundToDsp)
{
    auto *engine = static_cast<Engine *>(object_alloc(engine_class()));
    objects_.push_back(&engine->ob);
    engine->sr = 48000;
    gensym("dsp")->s_thing = &engine->ob;
    EXPECT_EQ(itm_getsr(x_), 48000.0);
    EXPECT_EQ(object_attr_getfloat(x_, gensym("sr")), 48000.0);
    EXPECT_DOUBLE_EQ(itm_mstosamps(x_, 1000), 48000.0);
    t_atom a;
    atom_setfloat(&a, 96000);
    // The attribute can be read but not set: the call returns an error and the engine's rate
    // stands.
    EXPECT_EQ(object_attr_setvalueof(x_, gensym("sr"), 1, &a), KIV_ERR_GENERIC);
    EXPECT_EQ(itm_getsr(x_), 48000.0);
    // A rate of zero counts as no rate and gives the same 44100 as having no engine bound.
    engine->sr = 0;
    EXPECT_EQ(itm_getsr(x_), 44100.0);
    gensym("dsp")->s_thing = nullptr;
    EXPECT_EQ(itm_getsr(x_), 44100.0);
}

TEST_F(ClockSourceTest, UnusableSignatureFromASourceLeavesTheTransportsOwn)
{
    filled_source("cs_badsig");
    t_itm *t = itm_new(gensym("cs_badsig_t"), nullptr, gensym("cs_badsig"));
    ASSERT_NE(t, nullptr);
    itm_reference(t);
    g_src.ticks = 1000;
    // Each pair is refused whole, so the transport's 4/4 stays in use for counting too. At tick
    // 1000 the beats lie at 960 and 1440: the next is 440 away, and the position is in beat 3 of
    // bar 1.
    for (auto sig : {std::pair<long, long>{0, 0}, {7, 100000}, {-2, 4}}) {
        g_src.num = sig.first;
        g_src.denom = sig.second;
        long num = 0, denom = 0;
        itm_gettimesignature(t, &num, &denom);
        EXPECT_EQ(num, 4);
        EXPECT_EQ(denom, 4);
        EXPECT_EQ(itm_nextbeat(t), 440.0);
        long bars = 0, beats = 0;
        double units = 0;
        itm_tickstobarbeatunits(t, &bars, &beats, &units, 1, 1000);
        EXPECT_EQ(bars, 1);
        EXPECT_EQ(beats, 3);
    }
    g_src.num = 3;
    // A zero denominator alone is not refused, unlike 0/0 above, whose numerator is zero as well.
    g_src.denom = 0;  // read as 3/1
    long num = 0, denom = 0;
    itm_gettimesignature(t, &num, &denom);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(denom, 1);
    itm_dereference(t);
}

}  // namespace
