// The main-thread handlers on the toolkit's message loop (no display is
// needed for it): triggers from many threads merge into one run; a trigger
// during a run is served one interval after it; the "kivapplication"
// object's handlers serve the kernel's queue through the hooks, follow the
// application object's "eventinterval" and "refreshrate", and its "run" and
// "quit" nest; the queue's every run asks a font panel to refresh.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "app/fontpanelglue.h"
#include "app/mainthread.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systimer.h"
#include "patcher/editing/fontpanel.h"
#include "tests/app/messageloop.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/own_process.h"

namespace {

class CountingHandler final : public MainThreadEventHandler {
public:
    explicit CountingHandler(double interval) : MainThreadEventHandler(interval) {}

    struct Run {
        double start;
        double end;
    };
    std::vector<Run> runs;
    std::function<void()> during;

private:
    void handleEvent() override
    {
        double start = systimer_gettime();
        if (during)
            during();
        runs.push_back({start, systimer_gettime()});
    }
};

// Serves the message loop until the test holds or the time runs out.
using kivtest::serve_until;

// Serves the loop for a while (to see that nothing more happens).
void serve_for(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// The handlers' waits are the toolkit's timers: each test runs in a
// process of its own, as the program does, since in one shared with the
// tests before (an application object made, a view class registered, a
// table window made and freed) the toolkit's timers were never served.
class Handlers : public testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI toolkit;
};

TEST_F(Handlers, AThousandTriggersFromFourThreadsGiveOneRun)
{
    kivtest::in_own_process([&] {
        CountingHandler h(2.0);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                ready.fetch_add(1);
                while (ready.load() < 4) {
                }
                for (int i = 0; i < 250; ++i)
                    h.triggerEvent();
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_FALSE(h.isIdle());
        ASSERT_TRUE(serve_until([&] { return h.isIdle(); }));
        serve_for(20);
        EXPECT_EQ(h.runs.size(), 1u);
    });
}

TEST_F(Handlers, ATriggerDuringARunIsServedOneIntervalAfterIt)
{
    kivtest::in_own_process([&] {
        const double interval = 25.0;
        CountingHandler h(interval);
        h.during = [&] {
            if (h.runs.empty()) {
                h.triggerEvent();
                h.triggerEvent();
            }
        };
        h.triggerEvent();
        ASSERT_TRUE(serve_until([&] { return h.runs.size() >= 2; }));
        serve_for(3 * static_cast<int>(interval));
        ASSERT_EQ(h.runs.size(), 2u);
        // The wait is counted from the end of the first run, in whole
        // milliseconds.
        EXPECT_GE(h.runs[1].start - h.runs[0].end, interval - 2.0);
        EXPECT_TRUE(h.isIdle());
    });
}

TEST_F(Handlers, TriggersWithinTheIntervalWaitForItsEnd)
{
    kivtest::in_own_process([&] {
        const double interval = 30.0;
        CountingHandler h(interval);
        h.triggerEvent();
        ASSERT_TRUE(serve_until([&] { return h.runs.size() == 1; }));
        h.triggerEvent();
        ASSERT_TRUE(serve_until([&] { return h.runs.size() == 2; }));
        EXPECT_GE(h.runs[1].start - h.runs[0].end, interval - 2.0);
        // After a quiet time longer than the interval the next run comes at
        // once (through the message queue): no wait is owed.
        h.setInterval(0);
        h.triggerEvent();
        ASSERT_TRUE(serve_until([&] { return h.runs.size() == 3; }));
    });
}

// ---- The kivapplication object -----------------------------------------------------------

long &quits()
{
    static long n = 0;
    return n;
}
void count_quit() { ++quits(); }

// The application object gets the two scheduler preferences as plain
// attributes when it has none of its own (the preference table brings
// them).
struct Preferences {
    t_atom_long eventinterval = 2;
    double refreshrate = 30;
} s_prefs;

t_kiv_err eventinterval_get(t_object *, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    atom_alloc(ac, av, &alloc);
    atom_setlong(*av, s_prefs.eventinterval);
    return 0;
}
t_kiv_err eventinterval_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        s_prefs.eventinterval = atom_getlong(av);
    return 0;
}
t_kiv_err refreshrate_get(t_object *, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    atom_alloc(ac, av, &alloc);
    atom_setfloat(*av, s_prefs.refreshrate);
    return 0;
}
t_kiv_err refreshrate_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        s_prefs.refreshrate = atom_getfloat(av);
    return 0;
}

void give_preferences(t_object *app)
{
    t_kivclass *c = object_class(app);
    if (!object_attr_get(app, gensym("eventinterval")))
        class_addattr(c, attribute_new("eventinterval", gensym("long"), 0, attr_getter_typed<eventinterval_get>(),
                                       attr_setter_typed<eventinterval_set>()));
    if (!object_attr_get(app, gensym("refreshrate")))
        class_addattr(c, attribute_new("refreshrate", gensym("float64"), 0, attr_getter_typed<refreshrate_get>(),
                                       attr_setter_typed<refreshrate_set>()));
}

class KivApplicationObject : public Handlers {
protected:
    void SetUp() override
    {
        app = gensym("kiv")->s_thing;
        ASSERT_NE(app, nullptr);
        give_preferences(app);
        kivapplication_setquitter(count_quit);
        kivapplication_init();
        x = kivapplication_get();
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(gensym("kivapplication")->s_thing, x);
    }
    void TearDown() override
    {
        kivtest::kivapplication_free_for_later_tests();
        kivapplication_setquitter(nullptr);
    }

    t_object *app = nullptr;
    t_object *x = nullptr;
};

TEST_F(KivApplicationObject, FollowsTheRefreshRateAndEventInterval)
{
    // The preferences belong to the whole program: put back as found, or a
    // later test of the same process reads this test's values.
    const double rate_before = object_attr_getfloat(app, gensym("refreshrate"));
    const t_atom_long interval_before = object_attr_getlong(app, gensym("eventinterval"));
    MainThreadEventHandler *redraw = kivapplication_sysqueuehandler();
    const struct {
        double rate;
        double interval;
    } cases[] = {{0, 33.333333333333336}, {0.5, 33.333333333333336}, {60, 16.666666666666668}, {1, 1000.0}};
    for (const auto &c : cases) {
        object_attr_setfloat(app, gensym("refreshrate"), c.rate);
        EXPECT_EQ(redraw->getInterval(), c.interval) << c.rate;
    }
    object_attr_setlong(app, gensym("eventinterval"), 7);
    EXPECT_EQ(kivapplication_queuehandler()->getInterval(), 7.0);
    EXPECT_EQ(kivapplication_pollhandler()->getInterval(), 7.0);
    // Another sender's notice changes nothing.
    object_method(x, gensym("notify"), gensym("x"), gensym("attr_modified"), x,
                  object_attr_get(app, gensym("eventinterval")));
    EXPECT_EQ(kivapplication_queuehandler()->getInterval(), 7.0);
    object_attr_setlong(app, gensym("eventinterval"), interval_before);
    object_attr_setfloat(app, gensym("refreshrate"), rate_before);
}

void note_served(void *owner) { ++*static_cast<long *>(owner); }

TEST_F(KivApplicationObject, ServesTheKernelsQueueThroughTheHooks)
{
    long served = 0;
    t_qelem *q = qelem_new(&served, kivtest::as_method(note_served));
    qelem_set(q);
    ASSERT_TRUE(serve_until([&] { return served == 1 && kivapplication_isidle(); }));
    qelem_free(q);
}

// The panel's refresh asks whether a panel shows: once a run, not only
// on the first.
long s_asked = 0;
long asked_visible()
{
    ++s_asked;
    return 0;
}

TEST_F(KivApplicationObject, EveryRunOfTheQueueRefreshesTheFontPanel)
{
    static const fontpanel_hooks counting = {nullptr, nullptr, nullptr, asked_visible, nullptr, nullptr,
                                             nullptr, nullptr};
    fontpanel_set_hooks(&counting);
    long served = 0;
    t_qelem *q = qelem_new(&served, kivtest::as_method(note_served));
    for (long run = 1; run <= 3; ++run) {
        const long before = s_asked;
        qelem_set(q);
        ASSERT_TRUE(serve_until([&] { return served == run && kivapplication_isidle(); }));
        EXPECT_GE(s_asked, before + 1) << "run " << run;
    }
    qelem_free(q);
    // The program's own answers again.
    fontpanelglue_install();
}

TEST_F(KivApplicationObject, RunNestsAndQuitEndsTheInnermostLoop)
{
    object_method(x, gensym("quit"), reinterpret_cast<void *>(0));
    EXPECT_EQ(quits(), 0);
    object_method(x, gensym("quit"), reinterpret_cast<void *>(1));
    EXPECT_EQ(quits(), 1);

    std::vector<std::string> order;
    juce::MessageManager::callAsync([&] {
        order.push_back("inner run");
        juce::MessageManager::callAsync([&] {
            order.push_back("quit inner");
            object_method(x, gensym("quit"), reinterpret_cast<void *>(1));
        });
        object_method(x, gensym("run"));
        order.push_back("inner ended");
        object_method(x, gensym("quit"), reinterpret_cast<void *>(1));
    });
    object_method(x, gensym("run"));
    order.push_back("outer ended");
    EXPECT_EQ(order, (std::vector<std::string>{"inner run", "quit inner", "inner ended", "outer ended"}));
    // Inside a loop "quit" only ends it.
    EXPECT_EQ(quits(), 1);
}

}  // namespace
