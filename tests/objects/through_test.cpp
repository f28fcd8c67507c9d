// send, receive and their relays: messages by name within one scheduler,
// across private schedulers through a clock, the completion of a message
// that crossed threads, names that change and relays that go with their
// last holder, and removals and additions racing with sends.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "kiv/binbuf.h"
#include "kiv/clock.h"
#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "objects/relayepoch.h"
#include "objects/through.h"
#include "tests/objects/patch.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/objects.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"

namespace {

using objtest::Log;

// ---- Objects served by a private scheduler --------------------------------------------

// A stand-in patcher whose "#S" is the scheduler: objects made while it is
// bound to "#P" are served by that scheduler.
struct Home {
    t_object *host = nullptr;
    t_object *sched = nullptr;
};

Home home_new(bool chained)
{
    Home h;
    h.sched = scheduler_new();
    if (chained)
        scheduler_chaintoglobal(h.sched, 1);
    h.host = static_cast<t_object *>(object_alloc(kivtest::nobox_class("throughtest_home", sizeof(t_object))));
    object_obex_store(h.host, gensym("#S"), h.sched);
    return h;
}

void home_free(Home &h)
{
    object_free(h.host);
    object_free(h.sched);
}

// A probe that counts what reaches it and remembers the values and the
// threads they came on; safe from any thread.
struct Counter {
    t_object ob;
    std::mutex *lock;
    std::vector<t_atom_long> *values;
    std::vector<bool> *mainthread;
};

void counter_int(Counter *x, t_atom_long n)
{
    std::lock_guard<std::mutex> hold(*x->lock);
    x->values->push_back(n);
    x->mainthread->push_back(systhread_ismainthread() != 0);
}

void counter_free(Counter *x)
{
    delete x->lock;
    delete x->values;
    delete x->mainthread;
}

t_kivclass *counter_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Counter>::make<nullptr, counter_free>("throughtest_counter");
        b.addmethod<counter_int>("int");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

Counter *counter_new()
{
    auto *x = static_cast<Counter *>(object_alloc(counter_class()));
    x->lock = new std::mutex;
    x->values = new std::vector<t_atom_long>;
    x->mainthread = new std::vector<bool>;
    return x;
}

std::vector<t_atom_long> values_of(Counter *x)
{
    std::lock_guard<std::mutex> hold(*x->lock);
    return *x->values;
}

class Relays : public objtest::Patch {
protected:
    // An object made as a box of a patcher served by the scheduler.
    t_object *make_at(const Home &h, const char *name, const char *args)
    {
        t_symbol *p = gensym("#P");
        t_object *was = p->s_thing;
        p->s_thing = h.host;
        t_object *x = make(name, args);
        p->s_thing = was;
        return x;
    }

    // A counter on the object's outlet.
    Counter *count(t_object *x)
    {
        Counter *c = counter_new();
        counters_.push_back(&c->ob);
        outlet_add(outlet_nth(x, 0), c);
        return c;
    }

    // Runs the main thread's queue until idle.
    static void serve() { kiv_host_serve(-1); }

    void TearDown() override
    {
        Patch::TearDown();
        serve();
        for (t_object *c : counters_)
            object_free(c);
    }

private:
    std::vector<t_object *> counters_;
};

using kivtest::on_scheduler_thread;
using kivtest::SchedulerThread;

// ---- One scheduler ---------------------------------------------------------------------

TEST_F(Relays, ASendReachesEveryReceiveTheLastAttachedFirst)
{
    t_object *s = make("send", "foo");
    t_object *first = make("receive", "foo");
    t_object *second = make("r", "foo");
    listen(first);
    objtest::log().clear();
    auto *p = reinterpret_cast<objtest::Probe *>(object_alloc(objtest::probe_class()));
    p->outlet = 1;
    outlet_add(outlet_nth(second, 0), p);
    send(s, "5");
    EXPECT_EQ(heard_now(), (Log{"1: int 5", "0: int 5"}));
    send(s, "bang");
    send(s, "2.5");
    send(s, "1 2 3");
    send(s, "abc def 4");
    EXPECT_EQ(heard_now(), (Log{"1: bang", "0: bang", "1: float 2.5", "0: float 2.5", "1: list 1 2 3",
                                "0: list 1 2 3", "1: abc def 4", "0: abc def 4"}));
    outlet_rm(outlet_nth(second, 0), p);
    object_free(p);
    // The relay itself answers messages sent to the name.
    typedmess(gensym("foo")->s_thing, gensym("hello"), 0, nullptr);
    EXPECT_EQ(heard_now(), Log{"0: hello"});
}

TEST_F(Relays, InletsHelpTextsAndAliases)
{
    t_object *named = make("receive", "foo");
    EXPECT_EQ(inlet_count(named), 0);
    t_object *unnamed = make("receive");
    EXPECT_EQ(inlet_count(unnamed), 1);
    EXPECT_EQ(outlet_count(unnamed), 1);
    EXPECT_EQ(assist(unnamed, 1, 0), "set Changes Receive Source (currently not assigned)");
    EXPECT_EQ(assist(unnamed, 2, 0), "");
    EXPECT_EQ(assist(named, 1, 0), "set Changes Receive Source (currently foo)");
    EXPECT_EQ(assist(named, 2, 0), "Message Received from send foo");
    t_object *s = make("s", "foo");
    EXPECT_EQ(inlet_count(s), 1);
    EXPECT_EQ(outlet_count(s), 0);
    EXPECT_EQ(assist(s, 1, 0), "Message to Send to receive foo");
    EXPECT_EQ(object_method(s, gensym("checkin"), gensym("anything")), nullptr);
    for (const char *c : {"send", "receive"}) {
        t_object *mo = class_getmethod_object(class_findbyname(gensym("box"), gensym(c)), gensym("dblclick"));
        ASSERT_NE(mo, nullptr) << c;
        EXPECT_EQ(object_attr_getsym(mo, gensym("label")), gensym("Show Others")) << c;
    }
}

TEST_F(Relays, ASendWithoutReceiversDoesNothing)
{
    t_object *s = make("send", "nobody");
    send(s, "5");
    EXPECT_EQ(heard_now(), Log{});
    EXPECT_EQ(console.texts(), std::vector<std::string>{});
}

TEST_F(Relays, SetNamesRenamesAndClearsAReceive)
{
    t_object *a = make("send", "one");
    t_object *b = make("send", "two");
    t_object *r = heard("receive");
    send(a, "1");
    send(r, "set one");
    send(a, "2");
    send(r, "set one");  // the current name: nothing changes
    send(a, "3");
    send(r, "set two");
    send(a, "4");
    send(b, "5");
    send(r, "set");
    send(b, "6");
    EXPECT_EQ(heard_now(), (Log{"0: int 2", "0: int 3", "0: int 5"}));
    EXPECT_EQ(assist(r, 1, 0), "set Changes Receive Source (currently not assigned)");
}

// A name another kind of object holds (as the signal engine holds "dsp"):
// a receive or value of it is refused and "set" to it keeps a receive's
// binding, but a send of it passes every message to that object.
TEST_F(Relays, ANameHeldByAnotherKindOfObjectTakesSendsButNoListeners)
{
    auto *holder = static_cast<objtest::Probe *>(object_alloc(objtest::probe_class()));
    holder->outlet = 7;
    gensym("taken")->s_thing = &holder->ob;
    EXPECT_EQ(make("receive", "taken"), nullptr);
    EXPECT_EQ(make("value", "taken"), nullptr);
    EXPECT_EQ(console.texts(1), (std::vector<std::string>{"taken: already exists", "taken: already exists"}));
    t_object *s = make("send", "taken");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(console.texts(1).size(), 2u) << "a send of it is no error";
    EXPECT_EQ(assist(s, 1, 0), "Message to Send to receive taken");
    for (const char *text : {"5", "2.5", "1 2 3", "start", "samplerate 44100", "bang"})
        send(s, text);
    EXPECT_EQ(heard_now(), (Log{"7: int 5", "7: float 2.5", "7: list 1 2 3", "7: start", "7: samplerate 44100",
                                "7: bang"}));
    // A set to it keeps the old binding.
    t_object *kept = make("send", "kept");
    t_object *r = heard("receive", "kept");
    send(r, "set taken");
    send(kept, "9");
    EXPECT_EQ(heard_now(), Log{"0: int 9"});
    // The send follows whatever holds the name: nothing once it is free, a
    // relay bound to it later.
    gensym("taken")->s_thing = nullptr;
    object_free(holder);
    send(s, "6");
    EXPECT_EQ(heard_now(), Log{});
    heard("receive", "taken");
    send(s, "8");
    EXPECT_EQ(heard_now(), Log{"0: int 8"});
}

TEST_F(Relays, TheLastHolderFreesTheRelayAndTheName)
{
    t_symbol *name = gensym("passing");
    t_object *s = make("send", "passing");
    t_object *r = make("receive", "passing");
    ASSERT_NE(name->s_thing, nullptr);
    EXPECT_EQ(object_classname(name->s_thing), gensym("through"));
    object_free(s);
    EXPECT_NE(name->s_thing, nullptr);
    object_free(r);
    serve();
    EXPECT_EQ(name->s_thing, nullptr);
    forget(s);
    forget(r);
}

// ---- Other schedulers ------------------------------------------------------------------

TEST_F(Relays, APrivateSchedulerGetsSendsThroughItsClockInOrder)
{
    Home h = home_new(false);
    t_through *relay = through_new(gensym("far"));
    t_object *near = make("receive", "far");
    t_object *far = make_at(h, "receive", "far");
    Counter *cn = count(near);
    Counter *cf = count(far);
    scheduler_settime(scheduler_getglobal(), 100);
    scheduler_settime(h.sched, 40);
    on_scheduler_thread([&] {
        for (t_atom_long v : {1, 2, 3}) {
            t_atom a;
            atom_setlong(&a, v);
            through_scheduler_sendit(relay, scheduler_getglobal(), nullptr, 0, gensym("int"), 1, &a);
        }
        // Staying on the sender's scheduler skips the far receive.
        t_atom a;
        atom_setlong(&a, 4);
        through_scheduler_sendit(relay, scheduler_getglobal(), nullptr, THROUGH_STAY, gensym("int"), 1, &a);
    });
    EXPECT_EQ(values_of(cn), (std::vector<t_atom_long>{1, 2, 3, 4}));
    EXPECT_EQ(*cn->mainthread, (std::vector<bool>{false, false, false, false}));
    scheduler_run(h.sched, 99.9);
    EXPECT_EQ(values_of(cf), std::vector<t_atom_long>{});
    on_scheduler_thread([&] { scheduler_run(h.sched, 100); });
    EXPECT_EQ(values_of(cf), (std::vector<t_atom_long>{1, 2, 3}));
    EXPECT_EQ(*cf->mainthread, (std::vector<bool>{false, false, false}));
    // From the main thread every receiver hears at once.
    t_atom five;
    atom_setlong(&five, 5);
    through_scheduler_sendit(relay, h.sched, nullptr, 0, gensym("int"), 1, &five);
    EXPECT_EQ(values_of(cf).size(), 4u);
    through_detach(relay);
    free_now(far);
    home_free(h);
}

TEST_F(Relays, AChainedSchedulerHearsAtOnce)
{
    Home h = home_new(true);
    t_through *relay = through_new(gensym("chained"));
    Counter *c = count(make_at(h, "receive", "chained"));
    on_scheduler_thread([&] {
        t_atom a;
        atom_setlong(&a, 7);
        through_scheduler_sendit(relay, scheduler_getglobal(), nullptr, THROUGH_STAY, gensym("int"), 1, &a);
    });
    EXPECT_EQ(values_of(c), std::vector<t_atom_long>{7});
    through_detach(relay);
    free_all();
    home_free(h);
}

std::atomic<int> g_done{0};
void count_done(void *) { g_done++; }

// The copy shared by two private schedulers run on two threads: the
// completion runs once, after the last of them passed it on.
TEST_F(Relays, TheCompletionRunsOnceAcrossThreads)
{
    Home a = home_new(false);
    Home b = home_new(false);
    t_through *relay = through_new(gensym("shared"));
    Counter *ca = count(make_at(a, "receive", "shared"));
    Counter *cb = count(make_at(b, "receive", "shared"));
    Counter *cg = count(make("receive", "shared"));
    for (int round = 1; round <= 200; ++round) {
        g_done = 0;
        scheduler_settime(scheduler_getglobal(), round * 10.0);
        on_scheduler_thread([&] {
            t_atom v;
            atom_setlong(&v, round);
            through_scheduler_sendit_extended(relay, scheduler_getglobal(), nullptr, 0, gensym("int"), 1, &v,
                                              count_done, nullptr);
        });
        EXPECT_EQ(g_done.load(), 0);
        SchedulerThread ta([&] { scheduler_run(a.sched, round * 10.0); });
        SchedulerThread tb([&] { scheduler_run(b.sched, round * 10.0); });
        ta.join();
        tb.join();
        ASSERT_EQ(g_done.load(), 1) << "round " << round;
    }
    EXPECT_EQ(values_of(ca).size(), 200u);
    EXPECT_EQ(values_of(cb).size(), 200u);
    EXPECT_EQ(values_of(cg).size(), 200u);
    // Without another scheduler to wait for, it runs before the send returns.
    g_done = 0;
    through_scheduler_sendit_extended(relay, nullptr, nullptr, 0, gensym("bang"), 0, nullptr, count_done, nullptr);
    EXPECT_EQ(g_done.load(), 1);
    through_detach(relay);
    free_all();
    home_free(a);
    home_free(b);
}

// A copy still waiting when its receive goes is released with the group,
// and the completion still runs once.
TEST_F(Relays, APendingCopyIsReleasedWithItsGroup)
{
    Home h = home_new(false);
    t_through *relay = through_new(gensym("dropped"));
    t_object *r = make_at(h, "receive", "dropped");
    g_done = 0;
    on_scheduler_thread([&] {
        through_scheduler_sendit_extended(relay, scheduler_getglobal(), nullptr, 0, gensym("bang"), 0, nullptr,
                                          count_done, nullptr);
    });
    EXPECT_EQ(g_done.load(), 0);
    free_now(r);
    serve();
    EXPECT_EQ(g_done.load(), 1);
    through_detach(relay);
    home_free(h);
}

// ---- Removals and additions during sends ---------------------------------------------------

struct Freer {
    t_object ob;
    t_object *victim;
};

void freer_int(Freer *x, t_atom_long)
{
    if (x->victim)
        object_free(x->victim);
    x->victim = nullptr;
}

t_kivclass *freer_class()
{
    return kivtest::nobox_class("throughtest_freer", sizeof(Freer), [](t_kivclass *c) {
        classbuild<Freer> b(c);
        b.addmethod<freer_int>("int");
    });
}

// The last receive of a group freed by a receiver of the same send, on the
// same thread: the removal is made at once, the group it takes out goes
// after the send.
TEST_F(Relays, ARemovalInsideASendOfTheSameRelayDoesNotWait)
{
    t_symbol *name = gensym("selfremoval");
    Home h = home_new(true);
    t_object *s = make("send", "selfremoval");
    t_object *r1 = make("receive", "selfremoval");
    t_object *r2 = make_at(h, "receive", "selfremoval");  // alone in its group
    forget(r2);
    auto *f = static_cast<Freer *>(object_alloc(freer_class()));
    f->victim = r2;
    outlet_add(outlet_nth(r1, 0), f);
    on_scheduler_thread([&] {
        t_critical lock = scheduler_get_timer_critical(scheduler_getglobal());
        critical_enter(lock);
        t_atom a;
        atom_setlong(&a, 1);
        typedmess(s, gensym("int"), 1, &a);
        critical_exit(lock);
    });
    EXPECT_EQ(f->victim, nullptr);
    outlet_rm(outlet_nth(r1, 0), f);
    free_all();
    EXPECT_EQ(name->s_thing, nullptr);
    serve();
    EXPECT_EQ(relayepoch_test_waiting(), 0);
    object_free(f);
    home_free(h);
}

// A receiver of a send frees a receive still to be served: that receive
// hears nothing and the send goes on to the rest.
TEST_F(Relays, AReceiveFreedBeforeItsTurnIsSkipped)
{
    t_object *s = make("send", "skipped");
    t_object *last = make("receive", "skipped");
    t_object *doomed = make("receive", "skipped");
    t_object *first = make("receive", "skipped");
    Counter *heard_last = count(last);
    Counter *heard_doomed = count(doomed);
    forget(doomed);
    auto *f = static_cast<Freer *>(object_alloc(freer_class()));
    f->victim = doomed;
    outlet_add(outlet_nth(first, 0), f);
    t_atom a;
    atom_setlong(&a, 7);
    typedmess(s, gensym("int"), 1, &a);
    EXPECT_EQ(f->victim, nullptr);
    EXPECT_TRUE(values_of(heard_doomed).empty());
    EXPECT_EQ(values_of(heard_last), std::vector<t_atom_long>{7});
    outlet_rm(outlet_nth(first, 0), f);
    object_free(f);
}

// Receives come and go on the main thread while two threads send: nothing
// waits for ever, and every send while a receive is attached reaches it.
TEST_F(Relays, ReceivesComeAndGoWhileThreadsSend)
{
    t_through *relay = through_new(gensym("busy"));
    std::atomic<bool> stop{false};
    auto sender = [&] {
        t_critical lock = scheduler_get_timer_critical(scheduler_getglobal());
        t_atom a;
        atom_setlong(&a, 1);
        while (!stop.load()) {
            critical_enter(lock);
            through_scheduler_sendit(relay, scheduler_getglobal(), nullptr, 0, gensym("int"), 1, &a);
            critical_exit(lock);
        }
    };
    SchedulerThread t1(sender), t2(sender);
    for (int i = 0; i < 300; ++i) {
        t_object *r = make("receive", "busy");
        ASSERT_NE(r, nullptr);
        serve();
        free_now(r);
        serve();
    }
    stop = true;
    t1.join();
    t2.join();
    serve();
    through_detach(relay);
    EXPECT_EQ(gensym("busy")->s_thing, nullptr);
}

// Send boxes send on two threads, one of them from inside a send through
// an outlet (its reading lasts until that send returns), while receives of
// the name come and go on the main thread: nothing is read after it was
// freed (the sanitizer build watches), a receive there all along hears
// every send, and what was taken out goes once the sends are done.
TEST_F(Relays, SendBoxesOnThreadsWhileReceivesComeAndGo)
{
    t_object *s = make("send", "boxes");
    Counter *steady = count(make("receive", "boxes"));
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    auto sender = [&](bool chained) {
        return [&, chained] {
            t_critical lock = scheduler_get_timer_critical(scheduler_getglobal());
            void *front = outlet_new(nullptr, nullptr);
            outlet_add(front, s);
            t_atom a;
            atom_setlong(&a, 1);
            while (!stop.load()) {
                critical_enter(lock);
                if (chained)
                    outlet_int(front, 1);
                else
                    typedmess(s, gensym("int"), 1, &a);
                critical_exit(lock);
                sent++;
            }
            outlet_rm(front, s);
            object_free(front);
        };
    };
    SchedulerThread t1(sender(false)), t2(sender(true));
    while (sent.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        t_object *r = make("receive", "boxes");
        ASSERT_NE(r, nullptr);
        serve();
        free_now(r);
        serve();
    }
    stop = true;
    t1.join();
    t2.join();
    serve();
    EXPECT_EQ(static_cast<long>(values_of(steady).size()), sent.load());
    free_all();
    serve();
    EXPECT_EQ(gensym("boxes")->s_thing, nullptr);
    EXPECT_EQ(relayepoch_test_waiting(), 0);
}

// Runs fn inside a send through an outlet, as the objects of a chain run.
std::function<void()> g_inside;

void inside_bang(t_object *) { g_inside(); }

void inside_a_send(const std::function<void()> &fn)
{
    static t_kivclass *c = kivtest::nobox_class("throughtest_inside", sizeof(t_object), [](t_kivclass *k) {
        classbuild<t_object> b(k);
        b.addmethod<inside_bang>("bang");
    });
    auto *target = static_cast<t_object *>(object_alloc(c));
    void *front = outlet_new(nullptr, nullptr);
    outlet_add(front, target);
    g_inside = fn;
    outlet_bang(front);
    g_inside = nullptr;
    outlet_rm(front, target);
    object_free(front);
    object_free(target);
}

// A send box's reading begun inside a chain of sends lasts until the
// chain's outermost send returns: a receive that leaves meanwhile hears
// no more and its lists wait for that end; the last holders let go of the
// relay meanwhile, which unbinds the name at once; everything goes after.
TEST_F(Relays, AReadingBegunInAChainLastsUntilItsOutermostSendReturns)
{
    t_object *s = make("send", "chainread");
    t_object *stays = make("receive", "chainread");
    t_object *leaves = make("receive", "chainread");
    Counter *cs = count(stays);
    Counter *cl = count(leaves);
    t_atom a;
    inside_a_send([&] {
        atom_setlong(&a, 1);
        typedmess(s, gensym("int"), 1, &a);
        EXPECT_TRUE(relayepoch_reading());
        free_now(leaves);
        EXPECT_GT(relayepoch_test_waiting(), 0);
        atom_setlong(&a, 2);
        typedmess(s, gensym("int"), 1, &a);
        free_now(s);
        free_now(stays);
        EXPECT_EQ(gensym("chainread")->s_thing, nullptr);
    });
    EXPECT_FALSE(relayepoch_reading());
    EXPECT_EQ(values_of(cs), (std::vector<t_atom_long>{1, 2}));
    EXPECT_EQ(values_of(cl), (std::vector<t_atom_long>{1}));
    serve();
    EXPECT_EQ(relayepoch_test_waiting(), 0);
}

// A send box whose patcher is another scheduler's than its receives':
// from the main thread they hear at once; from its own thread through a
// copy their scheduler's clock passes on at the send's time.
TEST_F(Relays, ASendBoxOfAnotherSchedulerReachesReceivesThroughTheirClock)
{
    Home h = home_new(false);
    t_object *s = make_at(h, "send", "elsewhere");
    Counter *c = count(make("receive", "elsewhere"));
    t_atom a;
    atom_setlong(&a, 1);
    typedmess(s, gensym("int"), 1, &a);
    EXPECT_EQ(values_of(c), std::vector<t_atom_long>{1});
    scheduler_settime(h.sched, 100);
    scheduler_settime(scheduler_getglobal(), 40);
    on_scheduler_thread([&] {
        for (t_atom_long v : {2, 3}) {
            atom_setlong(&a, v);
            typedmess(s, gensym("int"), 1, &a);
        }
    });
    EXPECT_EQ(values_of(c), std::vector<t_atom_long>{1});
    on_scheduler_thread([&] { scheduler_run(scheduler_getglobal(), 100); });
    EXPECT_EQ(values_of(c), (std::vector<t_atom_long>{1, 2, 3}));
    free_all();
    serve();
    home_free(h);
}

// A receiver that makes a receive of the name on its first message: the
// send under way does not reach the newcomer, the next one does.
struct Maker {
    t_object ob;
    t_object *made;
};

void maker_int(Maker *x, t_atom_long)
{
    if (!x->made)
        x->made = objtest::make_object("receive", "newcomer");
}

t_kivclass *maker_class()
{
    return kivtest::nobox_class("throughtest_maker", sizeof(Maker), [](t_kivclass *c) {
        classbuild<Maker> b(c);
        b.addmethod<maker_int>("int");
    });
}

TEST_F(Relays, AReceiveMadeDuringASendHearsTheNextOne)
{
    t_object *s = make("send", "newcomer");
    t_object *first = make("receive", "newcomer");
    auto *m = static_cast<Maker *>(object_alloc(maker_class()));
    outlet_add(outlet_nth(first, 0), m);
    t_atom a;
    atom_setlong(&a, 1);
    typedmess(s, gensym("int"), 1, &a);
    ASSERT_NE(m->made, nullptr);
    Counter *c = count(m->made);
    EXPECT_TRUE(values_of(c).empty());
    atom_setlong(&a, 2);
    typedmess(s, gensym("int"), 1, &a);
    EXPECT_EQ(values_of(c), std::vector<t_atom_long>{2});
    outlet_rm(outlet_nth(first, 0), m);
    object_free(m->made);
    object_free(m);
}

// Receives of private schedulers (one group each) and of the global one
// come and go on the main thread, while two threads send to the name and a
// third binds and frees relays of its own with receivers of every kind:
// nothing is read after it was freed (the sanitizer build watches), every
// list and group taken out goes once the sends are done, and the names end
// unbound.
TEST_F(Relays, GroupsComeAndGoWhileThreadsSend)
{
    // The counters' class is registered here, on the main thread, as class
    // registration (its prototype) requires, not first by the binder.
    object_free(counter_new());
    for (int run = 0; run < 3; ++run) {
        Home homes[2] = {home_new(true), home_new(false)};
        t_through *relay = through_new(gensym("crowd"));
        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        auto sender = [&] {
            t_critical lock = scheduler_get_timer_critical(scheduler_getglobal());
            t_atom a;
            atom_setlong(&a, 1);
            while (!stop.load()) {
                critical_enter(lock);
                through_scheduler_sendit(relay, scheduler_getglobal(), nullptr, THROUGH_STAY, gensym("int"), 1,
                                         &a);
                critical_exit(lock);
                sent++;
            }
        };
        auto binder = [&] {
            Counter *c = counter_new();
            for (int i = 0; !stop.load(); ++i) {
                t_through *own = through_new(gensym(("crowd" + std::to_string(i % 4)).c_str()));
                through_add(own, nullptr, c);
                through_scheduler_sendit(own, nullptr, nullptr, 0, gensym("bang"), 0, nullptr);
                through_rm(own, nullptr, c);
                through_detach(own);
            }
            object_free(c);
        };
        SchedulerThread t1(sender), t2(sender), t3(binder);
        while (sent.load() == 0)
            std::this_thread::yield();
        for (int i = 0; i < 100; ++i) {
            t_object *r1 = make_at(homes[i % 2], "receive", "crowd");
            t_object *r2 = make("receive", "crowd");
            ASSERT_NE(r1, nullptr);
            ASSERT_NE(r2, nullptr);
            serve();
            free_now(r1);
            free_now(r2);
            serve();
        }
        stop = true;
        t1.join();
        t2.join();
        t3.join();
        EXPECT_GT(sent.load(), 0);
        serve();
        through_detach(relay);
        EXPECT_EQ(gensym("crowd")->s_thing, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(gensym(("crowd" + std::to_string(i)).c_str())->s_thing, nullptr);
        EXPECT_EQ(relayepoch_test_waiting(), 0);
        home_free(homes[0]);
        home_free(homes[1]);
    }
}

// Making receives and sending while the n-th allocation fails: a receive
// that could not join hears nothing, one that joined hears every send,
// and nothing is left behind.
TEST_F(Relays, JoiningSurvivesEveryFailedAllocation)
{
    Home h = home_new(true);
    for (int n = 1; n <= 40; ++n) {
        kivtest::fail_nth_allocation(n);
        t_object *s = objtest::make_object("send", "scarce");
        t_object *r1 = objtest::make_object("receive", "scarce");
        t_object *r2 = make_at(h, "receive", "scarce");
        kivtest::fail_nth_allocation(0);
        if (r2)
            forget(r2);
        serve();
        Counter *c1 = r1 ? count(r1) : nullptr;
        Counter *c2 = r2 ? count(r2) : nullptr;
        if (s) {
            t_atom a;
            atom_setlong(&a, n);
            typedmess(s, gensym("int"), 1, &a);
        }
        for (Counter *c : {c1, c2}) {
            if (c && s) {
                EXPECT_LE(values_of(c).size(), 1u) << "allocation " << n;
            }
        }
        for (t_object *x : {s, r1, r2}) {
            if (x)
                object_free(x);
        }
        serve();
        EXPECT_EQ(gensym("scarce")->s_thing, nullptr) << "allocation " << n;
    }
    EXPECT_EQ(relayepoch_test_waiting(), 0);
    home_free(h);
}

// ---- grab and preset -----------------------------------------------------------------------

TEST_F(Relays, GrabTakesWhatTheReceivesOfANameOutput)
{
    t_object *r = make("receive", "grabbed");
    t_object *i = make("int", "5");
    connect(r, 0, i, 0);
    Counter *own = count(i);
    t_object *g = heard("grab", "1 grabbed");
    send(g, "bang");
    // The int's output leaves the grab, not the int.
    EXPECT_EQ(heard_now(), Log{"0: int 5"});
    EXPECT_EQ(values_of(own), std::vector<t_atom_long>{});
}

struct Presetter {
    t_object ob;
};

void presetter_preset(Presetter *x)
{
    t_atom av[4];
    atom_setobj(av, x);
    atom_setsym(av + 1, gensym("presetter"));
    atom_setsym(av + 2, gensym("int"));
    atom_setlong(av + 3, 42);
    binbuf_insert(gensym("_preset")->s_thing, nullptr, 4, av);
}

t_kivclass *presetter_class()
{
    return kivtest::nobox_class("throughtest_presetter", sizeof(Presetter), [](t_kivclass *c) {
        classbuild<Presetter> b(c);
        b.addmethod<presetter_preset>("preset");
    });
}

TEST_F(Relays, PresetMessagesAddressTheSend)
{
    t_object *s = make("send", "presets");
    t_object *r = make("receive", "presets");
    auto *p = static_cast<Presetter *>(object_alloc(presetter_class()));
    outlet_add(outlet_nth(r, 0), p);
    // A long message too: nothing of it is cut.
    void *collection = binbuf_new();
    gensym("_preset")->s_thing = static_cast<t_object *>(collection);
    typedmess(s, gensym("preset"), 0, nullptr);
    gensym("_preset")->s_thing = nullptr;
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    std::vector<t_atom> got;
    while (binbuf_getatom(collection, &p1, &p2, &a) == 0)
        got.push_back(a);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(atom_getobj(&got[0]), s);
    EXPECT_EQ(atom_getsym(&got[1]), gensym("send"));
    EXPECT_EQ(atom_getsym(&got[2]), gensym("int"));
    EXPECT_EQ(atom_getlong(&got[3]), 42);
    EXPECT_EQ(atom_gettype(&got[4]), A_SEMI);
    // Without a collection under way nothing is kept and nothing is left.
    typedmess(s, gensym("preset"), 0, nullptr);
    EXPECT_EQ(gensym("_preset")->s_thing, nullptr);
    outlet_rm(outlet_nth(r, 0), p);
    object_free(p);
    object_free(collection);
}

}  // namespace

namespace {

using objtest::Log;

// ---- A busy relay -------------------------------------------------------------------------

struct Blocker {
    t_object ob;
    std::atomic<int> *state;  // 1 inside the send, 2 may leave
};

void blocker_int(Blocker *x, t_atom_long)
{
    x->state->store(1);
    while (x->state->load() != 2)
        std::this_thread::yield();
}

t_kivclass *blocker_class()
{
    return kivtest::nobox_class("throughtest_blocker", sizeof(Blocker), [](t_kivclass *c) {
        classbuild<Blocker> b(c);
        b.addmethod<blocker_int>("int");
    });
}

// A receive that needs a new group while another change of the relay's
// groups is under way: tried again once on the main thread, then the
// error; a later set connects it.
TEST_F(Relays, AReceiveThatFindsTheRelayBusyTriesOnceMore)
{
    Home h = home_new(false);
    t_object *s = make("send", "contended");
    t_through *relay = through_new(gensym("contended"));
    through_test_holdchanges(relay, true);
    t_object *late = make_at(h, "receive", "contended");
    ASSERT_NE(late, nullptr);
    serve();
    through_test_holdchanges(relay, false);
    through_detach(relay);
    EXPECT_EQ(console.texts(1), std::vector<std::string>{"can't connect receive (probably busy)"});
    EXPECT_EQ(console.rows().back().object, late);
    // Named again, it is connected.
    typedmess(late, gensym("set"), 0, nullptr);
    t_atom name;
    atom_setsym(&name, gensym("contended"));
    typedmess(late, gensym("set"), 1, &name);
    Counter *c = count(late);
    t_atom v;
    atom_setlong(&v, 3);
    typedmess(s, gensym("int"), 1, &v);
    EXPECT_EQ(values_of(c), std::vector<t_atom_long>{3});
    free_all();
    serve();
    home_free(h);
}

// A receive that needs a new group while another thread's send is under
// way joins at once: the send goes on with the groups it found, the list
// it read goes when it is done, and the next send reaches the new group.
TEST_F(Relays, AGroupJoinsWhileAnotherThreadSends)
{
    Home h = home_new(true);
    t_object *s = make("send", "joining");
    t_object *r0 = make("receive", "joining");
    std::atomic<int> state{0};
    auto *b = static_cast<Blocker *>(object_alloc(blocker_class()));
    b->state = &state;
    outlet_add(outlet_nth(r0, 0), b);
    SchedulerThread sender([&] {
        t_atom a;
        atom_setlong(&a, 1);
        typedmess(s, gensym("int"), 1, &a);
    });
    while (state.load() != 1)
        std::this_thread::yield();
    t_object *late = make_at(h, "receive", "joining");
    ASSERT_NE(late, nullptr);
    Counter *c = count(late);
    serve();
    EXPECT_TRUE(console.texts(1).empty());
    EXPECT_GT(relayepoch_test_waiting(), 0);  // the list the send reads
    state = 2;
    sender.join();
    serve();
    EXPECT_EQ(relayepoch_test_waiting(), 0);
    EXPECT_TRUE(values_of(c).empty());
    outlet_rm(outlet_nth(r0, 0), b);
    object_free(b);
    t_atom v;
    atom_setlong(&v, 4);
    typedmess(s, gensym("int"), 1, &v);
    EXPECT_EQ(values_of(c), std::vector<t_atom_long>{4});
    free_all();
    serve();
    home_free(h);
}

// ---- The host device and the context items ---------------------------------------------------

struct Recorder {
    t_object ob;
    std::vector<std::string> *calls;
};

void recorder_handlesend(Recorder *x, t_symbol *name, t_symbol *s, long ac, t_atom *av)
{
    x->calls->push_back(std::string(name->s_name) + " " + objtest::message_text(s, ac, av));
}

void recorder_insertobj(Recorder *x, long ac, t_atom *av, double px, double py)
{
    std::string text;
    for (long i = 0; i < ac; ++i)
        text += std::string(i ? " " : "") + objtest::atom_text(av + i);
    x->calls->push_back(text + " at " + std::to_string(static_cast<int>(px)) + " " +
                        std::to_string(static_cast<int>(py)));
}

void recorder_free(Recorder *x) { delete x->calls; }

t_kivclass *recorder_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Recorder>::make<nullptr, recorder_free>("throughtest_recorder");
        b.addmethod<recorder_handlesend, A_CANT>("handlesend");
        b.addmethod<recorder_insertobj, A_CANT>("insertobj");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

Recorder *recorder_new()
{
    auto *r = static_cast<Recorder *>(object_alloc(recorder_class()));
    r->calls = new std::vector<std::string>;
    return r;
}

TEST_F(Relays, TheHostDeviceHearsEverySend)
{
    Recorder *device = recorder_new();
    Home h = home_new(true);
    object_obex_storeflags(h.host, gensym("##plugdevice##"), &device->ob, 1);  // kept, not owned
    t_object *s = make_at(h, "send", "hosted");
    send(s, "4");
    send(s, "go 1 2");
    EXPECT_EQ(*device->calls, (std::vector<std::string>{"hosted int 4", "hosted go 1 2"}));
    free_all();
    object_obex_storeflags(h.host, gensym("##plugdevice##"), nullptr, 1);
    object_free(device);
    home_free(h);
}

class RelayBoxes : public Relays {
protected:
    void TearDown() override
    {
        Relays::TearDown();
        patcher_.free();
    }
    // The object of an object box of the patcher made from its text at the
    // place; the box and its object go with the patcher.
    t_object *boxed(const char *text, double left, double top)
    {
        t_object *box = kivtest::objectbox(patcher_, text, left, top);
        return box ? jbox_get_object(box) : nullptr;
    }
    kivtest::Patcher patcher_;
};

TEST_F(RelayBoxes, TheContextItemPlacesTheMatchingBox)
{
    Recorder *view = recorder_new();
    jpatcher_linkview(patcher_, &view->ob);
    t_object *r = boxed("receive placed", 100, 50);
    t_object *s = boxed("send placed", 10, 20);
    ASSERT_TRUE(r && s);
    for (t_object *x : {r, s}) {
        long count = 0;
        t_symbol **items = nullptr;
        object_method(x, gensym("objectspecific_enumerate"), &count, &items);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(items[0], gensym(x == r ? "Create send placed" : "Create receive placed"));
        sysmem_freeptr(items);
        object_method(x, gensym("objectspecific_itemchosen"), reinterpret_cast<void *>(0));
    }
    EXPECT_EQ(*view->calls,
              (std::vector<std::string>{"newobj @text send placed at 125 75", "newobj @text receive placed at 35 45"}));
    // An unnamed receive offers nothing.
    long count = 5;
    t_symbol **items = nullptr;
    object_method(make("receive"), gensym("objectspecific_enumerate"), &count, &items);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(items, nullptr);
    jpatcher_unlinkview(patcher_, &view->ob);
    object_free(view);
}

TEST_F(RelayBoxes, TheSearchFindsTheSendersReceiversAndValuesOfAName)
{
    for (const char *text : {"send sought", "receive sought", "value sought", "receive elsewhere"})
        ASSERT_NE(boxed(text, 0, 0), nullptr);
    kivtest::objectbox(patcher_, "");  // a box holding a placeholder
    t_through *relay = through_new(gensym("sought"));
    std::vector<through_found> found(kThroughSearchMax);
    long count = 0;
    through_search_patcher(relay, patcher_, found.data(), &count);
    t_symbol *title = object_attr_getsym(patcher_, gensym("fulltitle"));
    std::string in = std::string(" (") + (title ? title->s_name : "") + ")";
    std::vector<std::string> texts;
    for (long i = 0; i < count; ++i)
        texts.push_back(found[static_cast<size_t>(i)].text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"receive sought" + in, "send sought" + in, "value sought" + in}));
    // At most the room given.
    count = kThroughSearchMax - 1;
    through_search_patcher(relay, patcher_, found.data(), &count);
    EXPECT_EQ(count, kThroughSearchMax);
    through_detach(relay);
}

// "set" from another thread waits for the main thread.
TEST_F(Relays, SetMovesToTheMainThread)
{
    t_object *s = make("send", "later");
    t_object *r = make("receive");
    Counter *c = count(r);
    on_scheduler_thread([&] {
        t_atom name;
        atom_setsym(&name, gensym("later"));
        typedmess(r, gensym("set"), 1, &name);
    });
    send(s, "1");
    serve();
    send(s, "2");
    EXPECT_EQ(values_of(c), std::vector<t_atom_long>{2});
}

}  // namespace

namespace {

// ---- Relays and groups freed by their own receivers -------------------------------------------

struct Freer2 {
    t_object ob;
    t_object *victims[2];
};

void freer2_int(Freer2 *x, t_atom_long)
{
    for (t_object *&v : x->victims) {
        if (v)
            object_free(v);
        v = nullptr;
    }
}

t_kivclass *freer2_class()
{
    return kivtest::nobox_class("throughtest_freer2", sizeof(Freer2), [](t_kivclass *c) {
        classbuild<Freer2> b(c);
        b.addmethod<freer2_int>("int");
    });
}

// The send and the last receive of a name freed by what the receive
// passes on: the relay goes when its send is done.
TEST_F(Relays, ARelayFreedDuringItsOwnSendGoesAfterIt)
{
    t_object *s = make("send", "selfish");
    t_object *r = make("receive");
    t_atom name;
    atom_setsym(&name, gensym("selfish"));
    typedmess(r, gensym("set"), 1, &name);
    t_object *other = make("receive");
    typedmess(other, gensym("set"), 1, &name);
    auto *f = static_cast<Freer2 *>(object_alloc(freer2_class()));
    f->victims[0] = s;
    f->victims[1] = other;
    outlet_add(outlet_nth(r, 0), f);
    forget(s);
    forget(other);
    t_atom a;
    atom_setlong(&a, 1);
    typedmess(s, gensym("int"), 1, &a);
    EXPECT_NE(gensym("selfish")->s_thing, nullptr);  // the receive still holds it
    outlet_rm(outlet_nth(r, 0), f);
    object_free(f);
    free_now(r);
    EXPECT_EQ(gensym("selfish")->s_thing, nullptr);
}

// A receiver that lets go of the relay it hears, the relay's last holder.
struct Letgo {
    t_object ob;
    t_through *relay;
    int told;
};

void letgo_int(Letgo *x, t_atom_long)
{
    if (x->told++ == 0)
        through_detach(x->relay);
}

t_kivclass *letgo_class()
{
    return kivtest::nobox_class("throughtest_letgo", sizeof(Letgo), [](t_kivclass *c) {
        classbuild<Letgo> b(c);
        b.addmethod<letgo_int>("int");
    });
}

// Receivers joined without a scheduler (a relay with no groups): the
// first served lets go of the relay, the
// other still hears, the completion runs once and the relay goes after
// the send.
TEST_F(Relays, ARelayWithoutGroupsFreedDuringItsOwnSendGoesAfterIt)
{
    t_through *relay = through_new(gensym("groupless"));
    Counter *later = counter_new();
    auto *l = static_cast<Letgo *>(object_alloc(letgo_class()));
    l->relay = relay;
    ASSERT_EQ(through_add(relay, nullptr, later), 0);
    ASSERT_EQ(through_add(relay, nullptr, l), 0);  // attached last: served first
    g_done = 0;
    t_atom a;
    atom_setlong(&a, 7);
    through_scheduler_sendit_extended(relay, nullptr, nullptr, 0, gensym("int"), 1, &a, count_done, nullptr);
    EXPECT_EQ(l->told, 1);
    EXPECT_EQ(values_of(later), std::vector<t_atom_long>{7});
    EXPECT_EQ(g_done.load(), 1);
    EXPECT_EQ(gensym("groupless")->s_thing, nullptr);
    object_free(l);
    object_free(later);
}

// A receiver that leaves its group when told.
struct Leaving {
    t_object ob;
    t_through *relay;
    t_object *sched;
    int told;
};

void leaving_int(Leaving *x, t_atom_long)
{
    if (x->told++ == 0)
        through_rm(x->relay, x->sched, x);
}

t_kivclass *leaving_class()
{
    return kivtest::nobox_class("throughtest_leaving", sizeof(Leaving), [](t_kivclass *c) {
        classbuild<Leaving> b(c);
        b.addmethod<leaving_int>("int");
    });
}

// The last receiver of a private scheduler's group leaves while the group
// passes on its first pending copy: the group goes after the pass, the
// second copy reaches no one, and the completions run.
TEST_F(Relays, AGroupFreedDuringItsPassGoesAfterIt)
{
    Home h = home_new(false);
    t_through *relay = through_new(gensym("passing"));
    auto *l = static_cast<Leaving *>(object_alloc(leaving_class()));
    l->relay = relay;
    l->sched = h.sched;
    ASSERT_EQ(through_add(relay, h.sched, l), 0);
    g_done = 0;
    on_scheduler_thread([&] {
        for (int i = 0; i < 2; ++i) {
            t_atom a;
            atom_setlong(&a, i);
            through_scheduler_sendit_extended(relay, scheduler_getglobal(), nullptr, 0, gensym("int"), 1, &a,
                                              count_done, nullptr);
        }
    });
    on_scheduler_thread([&] { scheduler_run(h.sched, 1e9); });
    EXPECT_EQ(l->told, 1);
    EXPECT_EQ(g_done.load(), 2);
    object_free(l);
    through_detach(relay);
    EXPECT_EQ(gensym("passing")->s_thing, nullptr);
    home_free(h);
}

}  // namespace
