// setclock objects: each mode's time, clients firing at the setclock's
// time, shared names, drivers, the interval limits and freeing.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/sched/setclock_internal.h"
#include "kiv/atom.h"
#include "kiv/clock.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/scheduler.h"
#include "kiv/setclock.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/sched_run.h"

namespace {

using kivtest::afloat;
using kivtest::asym;
using kivtest::poll_at;

// A client: its clock and the setclock time it saw when it fired.
struct Client {
    int id = 0;
    t_object *setclock = nullptr;
    t_clock *clock = nullptr;
};

struct Fired {
    int id;
    double seen;
};

std::vector<Fired> g_fired;
std::vector<double> g_out;  // floats sent out of setclock outlets

void client_fire(Client *c) { g_fired.push_back({c->id, setclock_fgettime(c->setclock)}); }

void capture_float(void *, double v) { g_out.push_back(v); }
void *fake_outlet(t_object *x) { return x; }

class SetclockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        defer_init();
        sched_init();
        kivtest::sched_reset();
        setclock_io_seams io{nullptr, fake_outlet, capture_float};
        setclock_set_io_seams(&io);
        g_fired.clear();
        g_out.clear();
    }

    void TearDown() override
    {
        // The setclocks first: freeing one drops its clients.
        for (t_object *x : made_)
            if (x)
                object_free(x);
        for (Client &c : clients_)
            object_free(c.clock);
        setclock_set_io_seams(nullptr);
        kivtest::sched_reset();
    }

    t_object *make(std::vector<t_atom> args)
    {
        auto *x = static_cast<t_object *>(setclock_new(gensym("setclock"), static_cast<long>(args.size()), args.data()));
        made_.push_back(x);
        return x;
    }

    Client *client(t_object *setclock, double delay)
    {
        clients_.push_back(Client{});
        Client *c = &clients_.back();
        c->id = static_cast<int>(clients_.size()) - 1;
        c->setclock = setclock;
        c->clock = clock_new(c, dispatch_as_method(client_fire));
        setclock_fdelay(setclock, c->clock, delay);
        return c;
    }

    void forget(t_object *x)
    {
        for (t_object *&m : made_)
            if (m == x)
                m = nullptr;
    }

    static void send(t_object *x, const char *msg, double v)
    {
        t_atom a = afloat(v);
        typedmess(x, gensym(msg), 1, &a);
    }
    static void send(t_object *x, const char *msg) { typedmess(x, gensym(msg), 0, nullptr); }

    // Polls every 5 ms up to `to`: a clock more than the slop (25 ms) late
    // would see the poll's time instead of its own.
    static void poll_through(double from, double to)
    {
        for (double t = from; t <= to; t += 5)
            poll_at(t);
    }

    std::deque<Client> clients_;
    std::vector<t_object *> made_;
};

TEST_F(SetclockTest, PassModeFiresDueClientsInTimeOrderAtTheirOwnTimes)
{
    t_object *x = make({asym("sc_pass")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(setclock_test_mode(x), 1);
    client(x, 80);
    client(x, 20);
    client(x, 150);
    client(x, 20);
    client(x, 100);
    EXPECT_EQ(clock_isset_nolock(clients_[0].clock), 1);
    send(x, "float", 100);
    std::vector<std::pair<int, double>> fired;
    for (const Fired &f : g_fired)
        fired.emplace_back(f.id, f.seen);
    EXPECT_EQ(fired, (std::vector<std::pair<int, double>>{{1, 20}, {3, 20}, {0, 80}, {4, 100}}));
    EXPECT_EQ(clock_isset_nolock(clients_[0].clock), 0);
    EXPECT_EQ(clock_isset_nolock(clients_[2].clock), 1);
    send(x, "bang");
    EXPECT_EQ(g_out, std::vector<double>{100});
    EXPECT_EQ(setclock_fgettime(x), 100);
    EXPECT_EQ(setclock_gettime(x), 100);
}

TEST_F(SetclockTest, AddModeAddsAndSetReplaces)
{
    t_object *x = make({asym("sc_add"), asym("add")});
    send(x, "float", 10);
    send(x, "int", 10);
    EXPECT_EQ(setclock_fgettime(x), 20);
    send(x, "set", 5);
    EXPECT_EQ(setclock_fgettime(x), 5);
    // A client set now counts from the current time.
    client(x, 10);
    send(x, "float", 9);
    EXPECT_TRUE(g_fired.empty());
    send(x, "float", 1);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].seen, 15);
}

TEST_F(SetclockTest, MulModeAdvancesByIntervalOverFactorEachTick)
{
    t_object *x = make({asym("sc_mul"), asym("mul"), afloat(2)});
    EXPECT_EQ(setclock_test_mode(x), 6);
    double start = clock_returntime() + 100;
    poll_at(start);
    double t1 = setclock_fgettime(x);
    poll_through(start + 5, start + 50);  // ten more ticks, 5 ms apart
    // A difference of two times as large as the program's age: rounded at
    // their magnitude, not at 25's.
    EXPECT_NEAR(setclock_fgettime(x) - t1, 25.0, 1e-9 * std::fmax(1.0, std::fabs(t1)));

    // "clock" with no name on a ticking setclock stops it.
    send(x, "clock");
    double t2 = setclock_fgettime(x);
    poll_through(start + 55, start + 100);
    EXPECT_EQ(setclock_fgettime(x), t2);
    // An input sets it going again on the scheduler, from the time of the
    // input: on a loaded machine that may be later than the polls above.
    send(x, "float", 1);
    double resumed = std::fmax(start + 105, clock_returntime() + 5);
    poll_through(resumed, resumed + 5);
    EXPECT_GT(setclock_fgettime(x), t2);
}

TEST_F(SetclockTest, ExtModeJumpsBackAndShiftsItsClients)
{
    t_object *x = make({asym("sc_ext"), asym("ext")});
    EXPECT_EQ(setclock_fgettime(x), 0);
    Client *c = client(x, 2000);
    send(x, "set", 1000);
    EXPECT_EQ(c->clock->c_logicaltime, 1000);
    EXPECT_TRUE(g_fired.empty());
    EXPECT_EQ(setclock_fgettime(x), 0);
    // A small difference is no jump: nothing moves.
    send(x, "set", 400);
    EXPECT_EQ(c->clock->c_logicaltime, 1000);
}

TEST_F(SetclockTest, InterpModeMovesTowardsTheNextInputWithoutPassingIt)
{
    t_object *x = make({asym("sc_interp"), asym("interp")});
    EXPECT_EQ(setclock_test_mode(x), 5);
    send(x, "reset", 0);
    send(x, "float", 100);
    Client *c = client(x, 150);  // 150 from the interpolated time 0
    (void)c;
    double start = clock_returntime() + 10;
    poll_through(start, start + 2000);
    // The ticks never pass last base + input - 1 before the next input.
    EXPECT_TRUE(g_fired.empty());
    send(x, "float", 100);  // the stretch 0..100 is complete; next 100..200
    poll_through(start + 2005, start + 10000);
    // (An interp setclock reports the scheduler's time to its readers.)
    EXPECT_EQ(g_fired.size(), 1u);
}

TEST_F(SetclockTest, BoxesSharingANameForwardToTheFirstUntilItGoes)
{
    t_object *a = make({asym("sc_shared")});
    t_object *b = make({asym("sc_shared"), asym("add")});
    EXPECT_EQ(gensym("sc_shared")->s_thing, a);
    send(b, "float", 50);
    EXPECT_EQ(setclock_fgettime(a), 50);
    send(b, "bang");
    EXPECT_EQ(g_out, std::vector<double>{50});

    Client *c = client(a, 100);
    object_free(a);
    forget(a);
    EXPECT_EQ(clock_isset_nolock(c->clock), 0);  // dropped with its setclock
    EXPECT_EQ(gensym("sc_shared")->s_thing, b);
    EXPECT_EQ(setclock_test_mode(b), 2);  // its own mode, now it is the master
    send(b, "float", 7);
    send(b, "float", 7);
    EXPECT_EQ(setclock_fgettime(b), 14);
    object_free(b);
    forget(b);
    EXPECT_EQ(gensym("sc_shared")->s_thing, nullptr);
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(SetclockTest, ADriverAdvancesADrivenSetclock)
{
    t_object *driver = make({asym("sc_driver")});
    t_object *driven = make({asym("sc_driven"), asym("mul")});
    t_atom name = asym("sc_driver");
    typedmess(driven, gensym("clock"), 1, &name);
    double before = setclock_fgettime(driven);
    send(driver, "float", 100);
    // Ticks at driver times 0, 5, ..., 100, each adding 5 / 1: 21 sums
    // onto a start time that depends on what ran before in the process,
    // each rounded to that time's precision.
    EXPECT_NEAR(setclock_fgettime(driven) - before, 21 * 5.0, 1e-9);

    // Freeing the driver leaves the driven one stopped, not dangling.
    object_free(driver);
    forget(driver);
    double after = setclock_fgettime(driven);
    send(driven, "float", 1);  // restarts it on the scheduler
    poll_at(clock_returntime() + 100);
    EXPECT_GT(setclock_fgettime(driven), after);
}

TEST_F(SetclockTest, CreationAndDriverErrorsArePostedExactly)
{
    kivtest::ConsoleSink sink;
    EXPECT_EQ(setclock_new(gensym("setclock"), 0, nullptr), nullptr);
    t_atom number = afloat(3);
    EXPECT_EQ(setclock_new(gensym("setclock"), 1, &number), nullptr);
    t_object *bad = make({asym("sc_badmode"), asym("fast")});
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(setclock_test_mode(bad), 0);
    send(bad, "bang");
    EXPECT_TRUE(g_out.empty());

    t_object *other = &linklist_new()->l_ob;  // any other kind of object
    gensym("sc_taken")->s_thing = other;
    t_object *x = make({asym("sc_taken")});
    gensym("sc_taken")->s_thing = nullptr;
    object_free(other);
    EXPECT_EQ(setclock_test_mode(x), 0);

    t_object *y = make({asym("sc_y"), asym("mul")});
    t_atom nobody = asym("sc_nobody");
    typedmess(y, gensym("clock"), 1, &nobody);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              (std::vector<std::string>{"setclock: bad arguments", "setclock: bad arguments",
                                        "setclock: no mode fast", "sc_taken in use", "sc_nobody not a setclock"}));
}

TEST_F(SetclockTest, TheIntervalIsKeptWithinItsLimits)
{
    t_object *x = make({asym("sc_interval"), asym("mul")});
    EXPECT_EQ(setclock_test_interval(x), 5.0);
    const std::pair<double, double> cases[] = {{0, 0.001}, {-3, 0.001}, {100000, 50000}, {20, 20}};
    for (auto [in, kept] : cases) {
        send(x, "ft1", in);
        EXPECT_EQ(setclock_test_interval(x), kept) << in;
    }
}

TEST_F(SetclockTest, UnsetAndResetTakeAClientOffTheList)
{
    t_object *x = make({asym("sc_unset")});
    t_object *y = make({asym("sc_other")});
    Client *a = client(x, 10);
    Client *b = client(x, 20);
    setclock_unset(x, a->clock);
    EXPECT_EQ(clock_isset_nolock(a->clock), 0);
    setclock_fdelay(y, b->clock, 5);  // moved to another setclock
    setclock_delay(nullptr, a->clock, 1000000);  // and one to the scheduler
    send(x, "float", 100);
    EXPECT_TRUE(g_fired.empty());
    send(y, "float", 5);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].id, b->id);
    EXPECT_EQ(clock_isset_nolock(a->clock), 1);
    setclock_unset(nullptr, a->clock);
    EXPECT_EQ(clock_isset_nolock(a->clock), 0);
}

TEST_F(SetclockTest, FreeingAClientsOwnerDropsItsClocks)
{
    t_object *x = make({asym("sc_purge")});
    auto *owner = static_cast<t_object *>(setclock_new(gensym("setclock"), 1, std::vector<t_atom>{asym("sc_owner")}.data()));
    t_clock *c = clock_new(owner, dispatch_as_method(client_fire));
    setclock_fdelay(x, c, 10);
    setclock_purgeowner(owner);
    EXPECT_EQ(clock_isset_nolock(c), 0);
    send(x, "float", 100);
    EXPECT_TRUE(g_fired.empty());
    object_free(c);
    object_free(owner);
}

// Unsetting, re-setting or freeing a client clock with the plain clock calls
// must take it off the setclock's list too (the clock family takes a clock
// off whichever list its list field names), and freeing a client's owner
// must drop its clocks from every setclock (the scheduler's purge calls
// setclock_purgeowner). Enabled once the clock family does both.
TEST_F(SetclockTest, PlainClockCallsTakeAClientOffTheList)
{
    t_object *x = make({asym("sc_plain")});
    Client *a = client(x, 10);
    Client *b = client(x, 20);
    Client *c = client(x, 30);
    clock_unset(a->clock);
    clock_fdelay(b->clock, 1000000);
    object_free(c->clock);
    c->clock = nullptr;
    send(x, "float", 100);
    EXPECT_TRUE(g_fired.empty());
    EXPECT_EQ(clock_isset_nolock(b->clock), 1);

    auto *owner = static_cast<t_object *>(setclock_new(gensym("setclock"), 1, std::vector<t_atom>{asym("sc_gone")}.data()));
    t_clock *d = clock_new(owner, dispatch_as_method(client_fire));
    setclock_fdelay(x, d, 10);
    object_free(owner);
    EXPECT_EQ(clock_isset_nolock(d), 0);
    send(x, "float", 200);
    EXPECT_TRUE(g_fired.empty());
    object_free(d);
}

TEST_F(SetclockTest, PrintListsTheClientsInFiringOrder)
{
    kivtest::ConsoleSink sink;
    t_object *x = make({asym("sc_print")});
    client(x, 30);
    client(x, 10);
    send(x, "float", 5);
    object_method(x, gensym("dblclick"));
    std::vector<std::string> texts = sink.texts(KIV_POST_INFO);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "setclock sc_print at 5.0000:");
    EXPECT_EQ(texts[1].rfind(" 0 time 10.0000 fun ", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2].rfind(" 1 time 30.0000 fun ", 0), 0u) << texts[2];
    char assist[512] = "";
    object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), assist);
    EXPECT_STREQ(assist, " Time Update Interval");
    object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(2), reinterpret_cast<void *>(0), assist);
    EXPECT_STREQ(assist, " Current Time of Clock (bang Message)");
}

}  // namespace
