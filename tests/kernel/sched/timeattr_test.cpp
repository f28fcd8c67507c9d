// Time-valued attributes: what class_time_addattr gives a class, setting
// and reading the value in each form, the task firing on the global
// transport after a resume, a tempo change and a seek, bare numbers as
// samples, the positive minimum, values in bars following a signature
// change, the "transport" attribute, listening, asking the owner before
// rescheduling, and comparing time values.
#include <gtest/gtest.h>

#include <deque>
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
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/timevalue.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/sched_run.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

using kivtest::poll_at;
using kivtest::run_at;

// An object with one time-valued attribute "interval", a float attribute
// "intervalms" to listen with, and answers to "canschedule" and
// "reschedule".
struct Probe {
    // Has to stay the first member: the object calls are given a Probe * and treat it as an object
    // header.
    t_object ob;
    // Owned by the probe: make() creates it with time_new and probe_free releases it, so a test
    // must not free it separately.
    t_timeobject *interval;
    double intervalms;
    long runs;
    double lasttick;
    // What "canschedule" returns to a time object made with TIMEVAL_ASK_OWNER; 0 refuses the
    // scheduling.
    long canschedule;
    long rescheduled;
};

// Keeps the tick handed to the task, so a test can check the exact due position even though the
// poll that ran it came slightly later.
void probe_task(Probe *x, long, t_timeobject *, double tick)
{
    x->runs++;
    x->lasttick = tick;
}

void probe_free(Probe *x) { object_free(x->interval); }

void *probe_canschedule(Probe *x, t_symbol *) { return reinterpret_cast<void *>(x->canschedule); }

// Counts and answers in one step: the increment comes before the return, so the answer is nonzero
// from the first call on.
void *probe_reschedule(Probe *x, t_timeobject *) { return reinterpret_cast<void *>(++x->rescheduled); }

// Builds the class on first use and returns the registered one afterwards. The flags count only on
// that first call, so a class name must be paired with the same flags in every test of the
// process; a new set of flags needs a new name.
t_kivclass *probe_class(const char *name, long flags)
{
    t_kivclass *c = class_getifloaded(gensym("nobox"), gensym(name));
    if (c)
        return c;
    c = class_new(name, nullptr, dispatch_as_method(probe_free), sizeof(Probe), nullptr, 0);
    class_time_addattr(c, "interval", "Interval", flags);
    // With no getter or setter given, the attribute reads and writes the field at this offset
    // directly, so a test can look at p->intervalms to see what a listening time object wrote.
    class_addattr(c, attr_offset_new("intervalms", gensym("float64"), 0, nullptr, nullptr, offsetof(Probe, intervalms)));
    class_addmethod(c, dispatch_as_method(probe_canschedule), "canschedule", A_CANT, 0);
    class_addmethod(c, dispatch_as_method(probe_reschedule), "reschedule", A_CANT, 0);
    class_register(gensym("nobox"), c);
    return c;
}

// Asks for clocks and all four companion attributes, but for neither TIMEVAL_ASK_OWNER nor
// TIMEVAL_NOT_NEGATIVE. Plain probes therefore get scheduled although their canschedule is 0, and
// they refuse a positive minimum.
constexpr long kPlainFlags = TIMEVAL_MAKE_CLOCKS | TIMEVAL_TRANSPORT_ATTR | TIMEVAL_LOOKAHEAD_ATTR |
                             TIMEVAL_DEFER_ATTR | TIMEVAL_EVENTLIST_ATTR;

// The atom's type shows in the text: std::to_string gives a float six decimals and a long none, so
// 10 reads as "10.000000" or "10". The expected strings below depend on this difference.
std::string text_of(const t_atom &a)
{
    switch (a.a_type) {
    case A_LONG:
        return std::to_string(a.a_w.w_long);
    case A_FLOAT:
        return std::to_string(a.a_w.w_float);
    case A_SYM:
        return a.a_w.w_sym->s_name;
    default:
        return "?";
    }
}

// Puts single spaces between the atoms and yields an empty string for an empty value.
std::string joined(long ac, const t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; i++)
        out += (i ? " " : "") + text_of(av[i]);
    return out;
}

// Gives each test a transport and a list of probes to free. The expected numbers rest on 120 beats
// per minute, 4/4 and 480 ticks to a quarter note, which makes 960 ticks per second: "4n" is 480
// ticks or 500 ms.
class TimeAttrTest : public ::testing::Test {
protected:
    void SetUp() override { x_ = kivtest::transport_start(); }

    void TearDown() override
    {
        // Probes go before the transport stops, because their time objects can still hold clocks
        // and a reference on it. A test that frees a probe itself has to take it out of probes_
        // first, or it would be freed twice here.
        for (Probe *p : probes_)
            object_free(p);
        kivtest::transport_stop();
    }

    Probe *make(const char *classname, long flags)
    {
        // The counters are not set here; tests that expect runs to start at 0 rely on object_alloc
        // returning cleared memory.
        auto *p = static_cast<Probe *>(object_alloc(probe_class(classname, flags)));
        // The name and flags must match those given to class_time_addattr, since the class
        // attribute and this time object work as a pair.
        p->interval = time_new(&p->ob, gensym("interval"), dispatch_as_method(probe_task), flags);
        probes_.push_back(p);
        return p;
    }

    // Takes the atoms by value because the attribute call wants a writable pointer. Most callers
    // ignore the returned error and read the value back to see whether it was taken.
    static t_kiv_err set(Probe *p, std::vector<t_atom> atoms, const char *name = "interval")
    {
        return object_attr_setvalueof(p, gensym(name), static_cast<long>(atoms.size()), atoms.data());
    }

    // Accepts a plain pointer so that it can also read attributes of the time object itself, such
    // as "positiveminimum". Passing a zero count and a null pointer makes the call allocate the
    // atoms, which then belong to the caller and are freed here.
    static std::string get(void *p, const char *name = "interval")
    {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(p, gensym(name), &ac, &av);
        std::string out = joined(ac, av);
        sysmem_freeptr(av);
        return out;
    }

    // Reads an attribute of an attribute, for instance the "style" of "interval", with the same
    // allocate-and-free handling as get().
    static std::string attrattr(Probe *p, const char *name, const char *key)
    {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_attr_getvalueof(p, gensym(name), gensym(key), &ac, &av);
        std::string out = joined(ac, av);
        sysmem_freeptr(av);
        return out;
    }

    t_itm *x_ = nullptr;
    std::vector<Probe *> probes_;
};

TEST_F(TimeAttrTest, ClassGetsTheAttributeItsUnitsAndCompanions)
{
    Probe *plain = make("timeattr_plain", kPlainFlags);
    Probe *tempo = make("timeattr_tempo", TIMEVAL_TEMPO_UNITS);
    Probe *fixed = make("timeattr_fixed", TIMEVAL_FIXED_UNITS);
    EXPECT_EQ(attrattr(plain, "interval", "style"), "time");
    EXPECT_EQ(attrattr(plain, "interval", "label"), "Interval");
    EXPECT_EQ(attrattr(plain, "interval", "category"), "Timing");
    EXPECT_EQ(attrattr(plain, "interval", "units"), "ms hh:mm:ss ticks bars.beats.units notevalues hz samples");
    EXPECT_EQ(attrattr(tempo, "interval", "units"), "ticks bars.beats.units notevalues");
    EXPECT_EQ(attrattr(fixed, "interval", "units"), "ms hh:mm:ss hz samples");
    for (const char *companion : {"lookahead", "defer", "transport", "eventlist"}) {
        EXPECT_EQ(attrattr(plain, companion, "timeobj"), "interval") << companion;
        // The tempo class was made without any of the companion flags, so looking one up by name
        // finds nothing.
        EXPECT_EQ(object_attr_get(tempo, gensym(companion)), nullptr) << companion;
    }
    EXPECT_EQ(attrattr(plain, "lookahead", "invisible"), "1");
    EXPECT_EQ(attrattr(plain, "defer", "style"), "onoff");
    EXPECT_EQ(attrattr(plain, "eventlist", "label"), "Event List");
    // The companions reach the time object through "timeobj".
    object_attr_setfloat(plain, gensym("lookahead"), 12.5);
    // The field holds the lookahead negated, and the getter turns the sign back: 12.5 is stored as
    // -12.5 and reads as 12.5.
    EXPECT_EQ(plain->interval->lookahead, -12.5);
    EXPECT_EQ(object_attr_getfloat(plain, gensym("lookahead")), 12.5);
    object_attr_setlong(plain, gensym("defer"), 1);
    EXPECT_EQ(object_attr_getlong(plain, gensym("defer")), 1);
    object_attr_setsym(plain, gensym("eventlist"), gensym("chorus"));
    EXPECT_EQ(object_attr_getsym(plain, gensym("eventlist")), gensym("chorus"));
    EXPECT_EQ(object_attr_getsym(plain, gensym("transport")), gensym("internal"));
}

TEST_F(TimeAttrTest, AcceptsEachFormAndReadsItBackInItsUnit)
{
    Probe *p = make("timeattr_plain", kPlainFlags);
    struct Case {
        std::vector<t_atom> atoms;
        std::string back;
        double ms;
        bool fixed;
    };
    // The cases run in order on one probe, and the last one needs the value left by the case
    // before it. "1.1.0" is a length here, so its bars count from zero: 1920 ticks for the bar
    // plus 480 for the beat is 2400 ticks, or 2500 ms.
    const Case cases[] = {
        {{asym("4n")}, "4n notevalues", 500, false},
        {{along(500), asym("ms")}, "500.000000 ms", 500, true},
        {{asym("1.1.0")}, "1 1 0 bbu", 2500, false},
        {{along(2), asym("hz")}, "2.000000 hz", 500, true},
        {{along(250)}, "250.000000 ms", 250, true},
        {{afloat(12.5)}, "12.500000 ms", 12.5, true},
        {{asym("0:1:0")}, "0 1 0 0 hh:mm:ss", 60000, true},
        {{along(960), asym("ticks")}, "960.000000 ticks", 1000, false},
        {{asym("abc")}, "960.000000 ticks", 1000, false},  // refused: the value stays
    };
    for (const Case &c : cases) {
        set(p, c.atoms);
        EXPECT_EQ(get(p), c.back);
        EXPECT_DOUBLE_EQ(time_getms(p->interval), c.ms) << c.back;
        EXPECT_EQ(time_isfixedunit(p->interval) != 0, c.fixed) << c.back;
    }
    // The caller's own atoms take what fits.
    set(p, {asym("0:1:0")});
    t_atom one[1];
    // On input this is the room in the array. The value has five atoms, "0 1 0 0 hh:mm:ss", but
    // only the first is written and the count stays 1. As av still points at the local array,
    // there is nothing to free.
    long ac = 1;
    t_atom *av = one;
    object_attr_getvalueof(p, gensym("interval"), &ac, &av);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(av, one);
    EXPECT_EQ(atom_getlong(&one[0]), 0);
}

// Every step continues from the state of the previous one, so changing one time or tempo shifts
// all later numbers. Each due time is bracketed by a poll shortly before it and one just after it.
TEST_F(TimeAttrTest, TaskFiresAtTheRightTickAfterResumeTempoChangeAndSeek)
{
    Probe *p = make("timeattr_plain", kPlainFlags);
    set(p, {asym("4n")});
    // Scheduled while stopped: due one quarter note after the position the
    // transport resumes from.
    run_at(0, [&] { time_schedule(p->interval, nullptr); });
    // A stopped transport does not advance, so the task stays pending however much scheduler time
    // passes. Resuming at 1000 then makes it due at 1500.
    poll_at(900);
    EXPECT_EQ(p->runs, 0);
    run_at(1000, [&] { itm_resume(x_); });
    poll_at(1499);
    EXPECT_EQ(p->runs, 0);
    poll_at(1501);
    EXPECT_EQ(p->runs, 1);
    EXPECT_EQ(p->lasttick, 480.0);
    // Scheduled at 960 for 1440; halving the tempo at 1200 stretches the
    // remaining 240 ticks to 500 ms.
    run_at(2000, [&] { time_schedule(p->interval, nullptr); });
    // One second after the resume the position is 960, and a quarter note on top gives 1440. The
    // tolerance allows for rounding in the conversion from milliseconds.
    EXPECT_NEAR(p->interval->itmclock->tick, 1440.0, 1e-6);
    run_at(2250, [&] { object_attr_setfloat(x_, gensym("tempo"), 60.0); });
    poll_at(2740);
    EXPECT_EQ(p->runs, 1);
    poll_at(2751);
    EXPECT_EQ(p->runs, 2);
    EXPECT_NEAR(p->lasttick, 1440.0, 1e-6);
    // A seek carries the pending task along: due at 1560 + 480 = 2040, the
    // transport jumps from 1800 to 4000, so 240 ticks remain.
    run_at(3000, [&] { time_schedule(p->interval, nullptr); });
    run_at(3500, [&] { itm_seek(x_, itm_getticks(x_), 4000); });
    // At 60 beats per minute the transport covers 480 ticks per second, so the 240 remaining ticks
    // take 500 ms from the seek at 3500, and the task comes due at 4000.
    EXPECT_NEAR(p->interval->itmclock->tick, 4240.0, 1e-6);
    poll_at(3990);
    EXPECT_EQ(p->runs, 2);
    poll_at(4001);
    EXPECT_EQ(p->runs, 3);
    EXPECT_NEAR(p->lasttick, 4240.0, 1e-6);
}

TEST_F(TimeAttrTest, BareNumbersMeanSamplesWithSampleDefault)
{
    Probe *p = make("timeattr_samples", TIMEVAL_SAMPLE_DEFAULT);
    EXPECT_EQ(attrattr(p, "interval", "sampledefault"), "1");
    set(p, {along(256)});
    EXPECT_EQ(get(p), "256.000000 samples");
    // 44.1 samples per millisecond, so 256 samples are about 5.8 ms.
    EXPECT_NEAR(time_getms(p->interval), 256 / 44.1, 1e-9);
    EXPECT_NEAR(p->interval->samples, 256.0, 1e-9);
    set(p, {along(10), asym("ms")});
    EXPECT_EQ(get(p), "10.000000 ms");
}

TEST_F(TimeAttrTest, PositiveMinimumRefusesSmallerValuesUntilRemoved)
{
    Probe *p = make("timeattr_positive", TIMEVAL_NOT_NEGATIVE);
    // The minimum is an attribute of the time object, not of the probe that owns it.
    t_object *t = reinterpret_cast<t_object *>(p->interval);
    EXPECT_EQ(get(t, "positiveminimum"), "0.000000");
    set(p, {along(20), asym("ms")});
    std::vector<t_atom> min = {along(10), asym("ms")};
    EXPECT_EQ(object_attr_setvalueof(t, gensym("positiveminimum"), 2, min.data()), KIV_ERR_NONE);
    EXPECT_EQ(get(t, "positiveminimum"), "10 ms");
    set(p, {along(5), asym("ms")});
    EXPECT_EQ(get(p), "20.000000 ms");
    set(p, {asym("16n")});  // 62.5 ms: compared across units
    EXPECT_EQ(get(p), "16n notevalues");
    set(p, {asym("128n")});  // 15 ticks, 15.6 ms
    EXPECT_EQ(get(p), "128n notevalues");
    set(p, {along(-3), asym("ms")});  // not negative: 0, below the minimum
    EXPECT_EQ(get(p), "128n notevalues");
    t_atom zero = along(0);
    // A minimum of zero lifts the limit, which is why the 5 ms refused earlier is accepted
    // afterwards.
    EXPECT_EQ(object_attr_setvalueof(t, gensym("positiveminimum"), 1, &zero), KIV_ERR_NONE);
    EXPECT_EQ(get(t, "positiveminimum"), "0.000000");
    set(p, {along(5), asym("ms")});
    EXPECT_EQ(get(p), "5.000000 ms");
    // Without TIMEVAL_NOT_NEGATIVE there is no minimum to set.
    Probe *q = make("timeattr_plain", kPlainFlags);
    EXPECT_EQ(object_attr_setvalueof(q->interval, gensym("positiveminimum"), 2, min.data()), KIV_ERR_GENERIC);
    EXPECT_EQ(object_attr_setvalueof(t, gensym("positiveminimum"), 0, nullptr), KIV_ERR_GENERIC);
}

TEST_F(TimeAttrTest, BarValuesFollowASignatureChange)
{
    Probe *p = make("timeattr_origin", TIMEVAL_FROM_ORIGIN);
    set(p, {asym("4.1.0")});
    // Counted from the origin, bars and beats start at 1, so "4.1.0" lies three whole bars in: 3 *
    // 1920 = 5760 ticks. In 3/4 a bar is 1440 ticks and the same place is 4320.
    EXPECT_EQ(time_getticks(p->interval), 5760.0);
    EXPECT_EQ(get(p), "4 1 0 bbu");
    ASSERT_EQ(itm_settimesignature(x_, 3, 4), KIV_ERR_NONE);
    // The field is read before time_getticks is called, which shows that the signature change
    // itself updated it and not the later query.
    EXPECT_EQ(p->interval->ticks, 4320.0);
    EXPECT_EQ(time_getticks(p->interval), 4320.0);
    EXPECT_EQ(get(p), "4 1 0 bbu");
    // A plain tick value does not move.
    set(p, {along(960), asym("ticks")});
    itm_settimesignature(x_, 4, 4);
    EXPECT_EQ(time_getticks(p->interval), 960.0);
}

TEST_F(TimeAttrTest, TransportAttributeMovesTimeObjectsAndNamesTheDefault)
{
    Probe *p = make("timeattr_plain", kPlainFlags);
    EXPECT_EQ(time_getitm(p->interval), x_);
    object_attr_setsym(p, gensym("transport"), gensym("__masterclock__"));
    // The last argument is 0, and the lookup at the end of this test shows that a name with no
    // transport then gives null.
    t_itm *master = itm_getnamed(gensym("__masterclock__"), nullptr, nullptr, 0);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(time_getitm(p->interval), master);
    EXPECT_EQ(object_attr_getsym(p, gensym("transport")), gensym("<default>"));
    // Changing the transport sends the owner one "reschedule".
    EXPECT_EQ(p->rescheduled, 1);
    // The time object holds the only reference; the lookup above adds none. That is what lets the
    // transport disappear when the probe is freed.
    EXPECT_EQ(master->refcount, 1);
    // Freeing the owner drops the last reference to its transport.
    object_free(p);
    probes_.clear();
    EXPECT_EQ(itm_getnamed(gensym("__masterclock__"), nullptr, nullptr, 0), nullptr);
}

TEST_F(TimeAttrTest, ListenedAttributeFollowsTheValueAndTheTempo)
{
    Probe *p = make("timeattr_plain", kPlainFlags);
    set(p, {asym("4n")});
    time_listen(p->interval, gensym("intervalms"));
    // Listening writes the current value at once, without waiting for the next change.
    EXPECT_EQ(p->intervalms, 500.0);
    set(p, {asym("2n")});
    EXPECT_EQ(p->intervalms, 1000.0);
    object_attr_setfloat(x_, gensym("tempo"), 60.0);
    EXPECT_EQ(p->intervalms, 2000.0);
    // time_setvalue takes a selector as the first atom and tells observers.
    time_setvalue(p->interval, gensym("8n"), 0, nullptr);
    EXPECT_EQ(get(p), "8n notevalues");
    // The tempo is still 60 from the change above, so an eighth note, 240 ticks, lasts 500 ms
    // instead of 250.
    EXPECT_EQ(p->intervalms, 500.0);
    t_atom v[2] = {along(100), asym("ms")};
    time_setvalue(p->interval, gensym("list"), 2, v);
    EXPECT_EQ(p->intervalms, 100.0);
    // A fixed value disables the transport companion.
    time_enable_attributes(p->interval);
    // The disabled state is brought up to date by calling time_enable_attributes, so the test
    // calls it again after going back to a note value.
    EXPECT_EQ(object_attr_getdisabled(p, gensym("transport")), 1);
    set(p, {asym("4n")});
    time_enable_attributes(p->interval);
    EXPECT_EQ(object_attr_getdisabled(p, gensym("transport")), 0);
}

TEST_F(TimeAttrTest, TimelineValuesAskTheOwnerBeforeRescheduling)
{
    long flags = TIMEVAL_MAKE_CLOCKS | TIMEVAL_TIMELINE | TIMEVAL_FROM_ORIGIN | TIMEVAL_ASK_OWNER;
    Probe *p = make("timeattr_timeline", flags);
    // With a refusal the value is still taken, but its clock is not put on a transport. Setting
    // the same value again asks the owner anew, and this time it is scheduled.
    p->canschedule = 0;
    set(p, {asym("2.1.0")});
    EXPECT_EQ(p->interval->itmclock->transport, nullptr);
    p->canschedule = 1;
    set(p, {asym("2.1.0")});
    ASSERT_EQ(p->interval->itmclock->transport, x_);
    EXPECT_EQ(p->interval->itmclock->list, &x_->permanent);
    // "2.1.0" counted from the origin is one bar in, 1920 ticks, reached 2000 ms after a resume at
    // position 0.
    EXPECT_EQ(p->interval->itmclock->tick, 1920.0);  // the position itself
    // The timeline value comes due as the transport passes it.
    run_at(0, [&] { itm_resume(x_); });
    poll_at(2001);
    EXPECT_EQ(p->runs, 1);
    EXPECT_EQ(p->lasttick, 1920.0);
}

TEST_F(TimeAttrTest, TimeValuesCompareAcrossUnits)
{
    const itm_units &u = itm_unitsyms();
    struct Case {
        itm_timevalue a, b;
        long expected;
    };
    // The unit decides which number counts: the first, in milliseconds, for ms, hz and samples,
    // and the second, in ticks, for ticks, bbu and note values. The unused one is ignored, so 10
    // with 99 equals 10 with 1. Mixed pairs are converted at the transport's tempo: 501 ms is
    // 480.96 ticks, just over 480.
    const Case cases[] = {
        {{500, 0, u.ms}, {0, 480, u.ticks}, 0},
        {{501, 0, u.ms}, {0, 480, u.ticks}, 1},
        {{0, 480, u.ticks}, {501, 0, u.ms}, -1},
        {{0, 480, u.notevalues}, {500, 0, u.hz}, 0},
        {{10, 0, u.ms}, {20, 0, u.ms}, -1},
        {{10, 99, u.ms}, {10, 1, u.samples}, 0},
        {{0, 7, u.ticks}, {0, 5, u.bbu}, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(itm_compare_times(x_, &c.a, &c.b), c.expected);
}

}  // namespace
