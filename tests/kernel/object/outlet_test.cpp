// Outlets and connections: the outlet list, connection order and checks,
// inlet bookkeeping, monitors, notification, freeing and the recording of
// the last message sent.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace {

using kivtest::along;
using kivtest::asym;

// Everything the test objects hear, in order: "<name> <message> <values>".
std::vector<std::string> g_heard;

// The header comes first so that a Probe pointer is also an object pointer. The name holds seven
// characters and an ending zero; longer names are cut when a probe is made.
struct Probe {
    t_object ob;
    char name[8];
    long refuse;   // the "checkin" answer
};

// Every handler reports through here, so the order of the entries is the order in which messages
// arrived across all probes, not just within one.
void hear(Probe *x, const std::string &what) { g_heard.push_back(std::string(x->name) + " " + what); }

void probe_bang(Probe *x) { hear(x, "bang"); }
void probe_int(Probe *x, t_atom_long n) { hear(x, "int " + std::to_string(n)); }
void probe_float(Probe *x, double f) { hear(x, "float " + std::to_string(f)); }
void probe_in1(Probe *x, t_atom_long n) { hear(x, "in1 " + std::to_string(n)); }
// Logs the number of atoms and not their values: a "set" message with 1, 2, 3 becomes "x set 3".
void probe_anything(Probe *x, t_symbol *s, long ac, t_atom *)
{
    hear(x, std::string(s->s_name) + " " + std::to_string(ac));
}
// The outlet arrives as a pointer, which would differ from run to run; its ordinal makes the
// expected text stable.
void probe_userconnect(Probe *x, void *outlet) { hear(x, "userconnect " + std::to_string(outlet_ordinal(outlet))); }
long probe_checkin(Probe *x, t_symbol *type)
{
    hear(x, std::string("checkin ") + type->s_name);
    // Zero accepts the connection and a nonzero value refuses it.
    return x->refuse;
}
void probe_monitor(Probe *x, t_symbol *s, long ac, t_atom *av)
{
    // The first value is added only when there is one, so av is not read for an empty message. A
    // monitored int 5 gives "m monitor int 1 5", where 1 is the atom count.
    hear(x, std::string("monitor ") + s->s_name + " " + std::to_string(ac) +
                (ac > 0 ? " " + std::to_string(atom_getlong(av)) : ""));
}
// The number at the end is the atom count, so int 9 is logged as "l setdata int 1".
void probe_setdata(Probe *x, t_symbol *s, long ac, t_atom *) { hear(x, std::string("setdata ") + s->s_name + " " + std::to_string(ac)); }
void probe_freelines(Probe *x, t_object *box, long flag, void *outlet)
{
    // The pointers are logged only as present (1) or null (0), because their values cannot be
    // known beforehand.
    hear(x, "freelinesconnectedto " + std::to_string(box != nullptr) + " " + std::to_string(flag) + " " +
                std::to_string(outlet != nullptr));
}

template <typename Fn>
method m(Fn *fn)
{
    return dispatch_as_method(fn);
}

// The test classes, made once per process: "olt_full" answers everything,
// "olt_floatonly" only "float", "olt_bare" nothing, "olt_checkin" asks its
// "checkin" first.
t_kivclass *make_class(const char *name, void (*add)(t_kivclass *))
{
    // No constructor is given, so instances come from object_alloc and their fields are filled in
    // by the fixture's probe().
    t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(Probe), nullptr, 0);
    add(c);
    class_register(gensym("nobox"), c);
    return c;
}

t_kivclass *probe_class(const std::string &kind)
{
    // Function-local statics, so all four classes are made on the first call, whichever kind is
    // asked for, and later calls register nothing again.
    static t_kivclass *full = make_class("olt_full", [](t_kivclass *c) {
        class_addmethod(c, m(probe_bang), "bang", 0);
        class_addmethod(c, m(probe_int), "int", A_LONG, 0);
        class_addmethod(c, m(probe_float), "float", A_FLOAT, 0);
        class_addmethod(c, m(probe_in1), "in1", A_LONG, 0);
        class_addmethod(c, m(probe_anything), "anything", A_GIMME, 0);
        class_addmethod(c, m(probe_userconnect), "userconnect", A_CANT, 0);
        class_addmethod(c, m(probe_monitor), "monitor", A_CANT, 0);
        class_addmethod(c, m(probe_setdata), "setdata", A_CANT, 0);
        class_addmethod(c, m(probe_freelines), "freelinesconnectedto", A_CANT, 0);
    });
    static t_kivclass *floatonly = make_class("olt_floatonly", [](t_kivclass *c) {
        class_addmethod(c, m(probe_float), "float", A_FLOAT, 0);
    });
    static t_kivclass *bare = make_class("olt_bare", [](t_kivclass *) {});
    static t_kivclass *checkin = make_class("olt_checkin", [](t_kivclass *c) {
        class_addmethod(c, m(probe_int), "int", A_LONG, 0);
        class_addmethod(c, m(probe_checkin), "checkin", A_CANT, 0);
    });
    if (kind == "floatonly")
        return floatonly;
    if (kind == "bare")
        return bare;
    if (kind == "checkin")
        return checkin;
    // Any kind not named above falls through to the full class, which is also the default of
    // probe().
    return full;
}

using kivtest::disconnect_all;

class OutletTest : public ::testing::Test {
protected:
    void SetUp() override { g_heard.clear(); }
    void TearDown() override
    {
        // Patch cords go before the objects they join, as in a patcher.
        for (t_object *x : made_)
            disconnect_all(x);
        // A second loop, so that every cord of every object is gone before the first object is
        // freed. In a single loop, freeing one probe could leave another still connected to it.
        for (t_object *x : made_)
            object_free(x);
        g_heard.clear();
        // The flag word is global to the process. The recording test switches this bit on and
        // leaves it on, so it has to be cleared here for the tests that follow.
        g_kiv_target_flags &= ~KIV_TARGET_RECORD_OUTLETS;
        outlet_test_reset();
    }

    // Every probe made here is freed by TearDown. A test that wants to free an object itself must
    // allocate it directly, or it would be freed twice.
    Probe *probe(const char *name, const std::string &kind = "full")
    {
        auto *x = static_cast<Probe *>(object_alloc(probe_class(kind)));
        std::snprintf(x->name, sizeof x->name, "%s", name);
        made_.push_back(&x->ob);
        return x;
    }

    std::vector<t_object *> made_;
};

t_outlet *out(void *x) { return static_cast<t_outlet *>(x); }

// ---- The outlet list --------------------------------------------------------------

TEST_F(OutletTest, PlainCallsPutOutletsAtTheHeadAppendAtTheEnd)
{
    Probe *x = probe("x");
    void *a = outlet_new(x, nullptr);
    void *b = intout(x);
    void *c = outlet_new(x, "list");
    EXPECT_EQ(outlet_count(&x->ob), 3);
    // Each plain call puts its outlet in front, so a, b, c end up as c, b, a and the outlet made
    // last is number 0.
    EXPECT_EQ(outlet_nth(&x->ob, 0), c);
    EXPECT_EQ(outlet_nth(&x->ob, 1), b);
    EXPECT_EQ(outlet_nth(&x->ob, 2), a);
    EXPECT_EQ(outlet_nth(&x->ob, 3), nullptr);
    EXPECT_EQ(outlet_ordinal(c), 0);
    EXPECT_EQ(outlet_ordinal(a), 2);
    EXPECT_EQ(out(b)->o_type, ps_int);
    EXPECT_EQ(out(a)->o_type, nullptr);
    EXPECT_EQ(out(c)->o_owner, &x->ob);

    Probe *y = probe("y");
    void *ya = outlet_append(&y->ob, nullptr, nullptr);
    void *yb = outlet_append(&y->ob, nullptr, ps_bang);
    void *yc = outlet_append(&y->ob, nullptr, nullptr);
    // After three appends the list is ya, yb, yc; putting yd behind yb makes it ya, yb, yd, yc.
    void *yd = outlet_insert_after(&y->ob, nullptr, ps_float, yb);
    // A null position means the front of the list, so ye comes before ya.
    void *ye = outlet_insert_after(&y->ob, nullptr, nullptr, nullptr);
    std::vector<void *> order;
    for (long i = 0; i < outlet_count(&y->ob); i++)
        order.push_back(outlet_nth(&y->ob, i));
    EXPECT_EQ(order, (std::vector<void *>{ye, ya, yb, yd, yc}));

    // An outlet without owner is in no list and has ordinal 0.
    void *loose = outlet_new(nullptr, "int");
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(outlet_ordinal(loose), 0);
    // No owner will free this outlet, so the test does it; the call must also cope with there
    // being no list to unlink from.
    object_free(loose);

    // Freeing one unlinks it; freeing the owner frees the rest.
    object_free(b);
    EXPECT_EQ(outlet_count(&x->ob), 2);
    EXPECT_EQ(outlet_nth(&x->ob, 1), a);
}

TEST_F(OutletTest, OutletsAreObjectsOfTheClassOutlet)
{
    Probe *x = probe("x");
    Probe *r = probe("r");
    void *o = outlet_new(x, nullptr);
    EXPECT_EQ(object_classname(o), gensym("outlet"));
    EXPECT_TRUE(outlet_isoutlet(o));
    EXPECT_FALSE(outlet_isoutlet(x));
    ASSERT_EQ(outlet_add(o, r), 0);
    // A message sent to an outlet object is sent out of it.
    t_atom a = along(4);
    // Both ways of sending are tried: a typed message with an atom, and a plain method call by
    // name. Each must leave through the outlet and reach r.
    typedmess(static_cast<t_object *>(o), ps_int, 1, &a);
    object_method(o, ps_bang);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"r int 4", "r bang"}));
}

TEST_F(OutletTest, DumpoutSendsThroughTheStoredOutlet)
{
    Probe *x = probe("x");
    Probe *r = probe("r");
    void *o = outlet_new(x, nullptr);
    outlet_add(o, r);
    // object_obex_dumpout finds its outlet under this key, so without the entry there would be
    // nothing to send through. The outlet was already connected, and the stored pointer is the
    // same outlet.
    object_obex_store(x, gensym("dumpout"), static_cast<t_object *>(o));
    std::vector<t_atom> av{along(1), along(2)};
    EXPECT_EQ(object_obex_dumpout(x, gensym("size"), 2, av.data()), 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"r size 2"}));
}

// ---- Connections ------------------------------------------------------------------

TEST_F(OutletTest, TheConnectionMadeLastIsServedFirst)
{
    Probe *owner = probe("o");
    Probe *x = probe("x");
    Probe *y = probe("y");
    Probe *z = probe("z");
    void *o = intout(owner);
    EXPECT_EQ(outlet_get(o), nullptr);
    EXPECT_EQ(outlet_hasmultipleconnections(o), 0);
    ASSERT_EQ(outlet_add(o, x), 0);
    EXPECT_EQ(outlet_hasmultipleconnections(o), 0);
    ASSERT_EQ(outlet_add(o, y), 0);
    // New connections go to the front, so y has position 0 and x position 1; -1 says that the
    // object is not connected at all.
    EXPECT_EQ(outlet_getorder(o, y), 0);
    EXPECT_EQ(outlet_getorder(o, x), 1);
    EXPECT_EQ(outlet_getorder(o, z), -1);
    EXPECT_EQ(outlet_get(o), y);
    // The answer is about more than one connection: it was still 0 with x alone and turns 1 with
    // the second receiver.
    EXPECT_EQ(outlet_hasmultipleconnections(o), 1);
    EXPECT_EQ(outlet_connected(o, x), 1);
    EXPECT_EQ(outlet_connected(o, z), 0);
    EXPECT_EQ(outlet_connected(o, nullptr), 0);
    outlet_int(o, 3);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"y int 3", "x int 3"}));

    outlet_rm(o, y);
    // outlet_get gives the receiver at the front, so after y is removed x moves up to position 0.
    EXPECT_EQ(outlet_get(o), x);
    EXPECT_EQ(outlet_getorder(o, x), 0);
}

TEST_F(OutletTest, ConnectingTwiceIsRefusedWithOneWarning)
{
    kivtest::ConsoleSink sink;
    Probe *owner = probe("o");
    Probe *x = probe("x");
    void *o = intout(owner);
    EXPECT_EQ(outlet_add(o, x), 0);
    // The result of outlet_add is 0 for a connection made and 1 for one refused. The first
    // connection stays as it was, which the check for multiple connections confirms.
    EXPECT_EQ(outlet_add(o, x), 1);
    ASSERT_EQ(sink.rows().size(), 1u);
    EXPECT_EQ(sink.rows()[0].text, "outlet_add: already in table");
    EXPECT_EQ(sink.rows()[0].kind, 2);
    // This warning is attached to the receiver, while a refusal by the receiver's "checkin" is
    // attached to the outlet's owner, as the table test below shows.
    EXPECT_EQ(sink.rows()[0].object, &x->ob);
    EXPECT_EQ(outlet_hasmultipleconnections(o), 0);
    // The silent check says the same without a word.
    EXPECT_EQ(outlet_canadd(o, x), 0);
    EXPECT_EQ(sink.rows().size(), 1u);
}

TEST_F(OutletTest, ConnectionChecksFollowTheReceiversMethods)
{
    struct Case {
        const char *type;    // outlet type, null: untyped
        const char *kind;    // receiver class
        long refuse;         // the receiver's "checkin" answer
        long expected;       // outlet_add's result
        std::vector<std::string> posts;
    };
    // A receiver with only "float" takes int and list outlets as well, but not bang. The full
    // class accepts "set" through "anything", and a receiver without methods accepts only an
    // untyped outlet. "checkin" has the last word, and only for typed outlets.
    const Case cases[] = {
        {nullptr, "bare", 0, 0, {}},
        {"bang", "bare", 0, 1, {}},
        {"bang", "floatonly", 0, 1, {}},
        {"int", "floatonly", 0, 0, {}},
        {"list", "floatonly", 0, 0, {}},
        {"float", "floatonly", 0, 0, {}},
        {"set", "full", 0, 0, {}},   // through "anything"
        {"int", "checkin", 0, 0, {}},
        {"int", "checkin", 1, 1, {"can't connect (olt_full) to (olt_checkin)", "(doesn't match \"int\")"}},
        {nullptr, "checkin", 1, 0, {}},   // an untyped outlet never asks
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type ? c.type : "untyped") + " to " + c.kind);
        // A new sink for each row, so that the texts compared below come from this row alone.
        kivtest::ConsoleSink sink;
        Probe *owner = probe("o");
        Probe *r = probe("r", c.kind);
        r->refuse = c.refuse;
        void *o = outlet_new(owner, c.type);
        // Asked before outlet_add, because afterwards the answer would be 0 for an existing
        // connection. The two calls answer in opposite senses: here 1 means yes, there 0 means
        // done. The posts must match a single attempt, so this check has to stay silent.
        EXPECT_EQ(outlet_canadd(o, r), c.expected == 0 ? 1 : 0);
        EXPECT_EQ(outlet_add(o, r), c.expected);
        EXPECT_EQ(sink.texts(), c.posts);
        EXPECT_EQ(outlet_connected(o, r), c.expected == 0 ? 1 : 0);
        if (!c.posts.empty()) {
            EXPECT_EQ(sink.rows()[0].object, &owner->ob);
        }
    }
    Probe *owner = probe("o");
    // A null receiver is refused with the same result as any other refusal.
    EXPECT_EQ(outlet_add(intout(owner), nullptr), 1);
}

TEST_F(OutletTest, TypedConnectionsCacheTheReceiversMethod)
{
    Probe *owner = probe("o");
    Probe *full = probe("f");
    Probe *floats = probe("g", "floatonly");
    void *typed = intout(owner);
    void *untyped = outlet_new(owner, nullptr);
    ASSERT_EQ(outlet_add(typed, full), 0);
    ASSERT_EQ(outlet_add(typed, floats), 0);
    ASSERT_EQ(outlet_add(untyped, full), 0);
    // The front of the list is the connection made last, so c is the one to floats and c->next the
    // one to full.
    t_dll *c = out(typed)->o_connections;
    EXPECT_EQ(c->data1, floats);
    // The receiver was accepted but has no "int" method of its own, so nullfn is stored in its
    // place. A send can tell from this that it must go another way than a direct call.
    EXPECT_EQ(c->data2, reinterpret_cast<void *>(dispatch_as_method(nullfn)));
    EXPECT_EQ(c->next->data2, reinterpret_cast<void *>(egetfn(&full->ob, ps_int)));
    // An untyped outlet can send any message, so there is no single method worth keeping and the
    // field stays null.
    EXPECT_EQ(out(untyped)->o_connections->data2, nullptr);
}

TEST_F(OutletTest, RemovingAnUnknownReceiverIsReported)
{
    kivtest::ConsoleSink sink;
    Probe *owner = probe("o");
    Probe *x = probe("x");
    void *o = intout(owner);
    outlet_add(o, x);
    // The owner is a valid object that was never connected. The call must report this and leave
    // the connection to x untouched.
    outlet_rm(o, owner);
    EXPECT_EQ(sink.texts(3), (std::vector<std::string>{"outlet_rm: wasn't in table"}));
    EXPECT_EQ(outlet_get(o), x);
}

TEST_F(OutletTest, InletReceiversKeepTheirFeedingOutlets)
{
    Probe *owner = probe("o");
    Probe *x = probe("x");
    // Messages arriving at this inlet reach x as "in1", so both outlets below are heard under that
    // name.
    auto *in = static_cast<t_inlet *>(intin(x, 1));
    ASSERT_NE(in, nullptr);
    void *ints = intout(owner);
    void *floats = floatout(owner);
    ASSERT_EQ(outlet_add(ints, in), 0);
    ASSERT_EQ(outlet_add(floats, in), 0);
    // The receiver stored in the connection is the inlet, yet asking for the object behind it also
    // answers yes.
    EXPECT_EQ(outlet_connected(ints, x), 1);
    ASSERT_NE(in->i_connections, nullptr);
    EXPECT_EQ(in->i_connections->data2, floats);   // newest first
    // Each entry in the inlet's list names the feeding outlet in data2 and that outlet's
    // connection record in data1, so the two lists point at each other and must be changed
    // together.
    EXPECT_EQ(in->i_connections->data1, out(floats)->o_connections);
    outlet_int(ints, 7);
    outlet_float(floats, 2.9);
    // The float 2.9 arrives as 2, because "in1" takes a long and the fraction is cut off, not
    // rounded.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"x in1 7", "x in1 2"}));

    // Removing and freeing take the outlet out of the inlet's list.
    outlet_rm(floats, in);
    ASSERT_NE(in->i_connections, nullptr);
    EXPECT_EQ(in->i_connections->data2, ints);
    object_free(ints);
    EXPECT_EQ(in->i_connections, nullptr);
}

TEST_F(OutletTest, ConnectionChangesWaitForThePollLock)
{
    Probe *owner = probe("o");
    Probe *x = probe("x");
    void *o = intout(owner);
    // A null scheduler stands for the global one, so both questions must lead to the same lock.
    t_critical lock = scheduler_get_timer_critical(nullptr);
    ASSERT_EQ(lock, g_timer_critical);
    EXPECT_EQ(scheduler_get_timer_critical(scheduler_getglobal()), g_timer_critical);

    // The stages order the threads: 0 at the start, 1 once the holder has the lock, 2 when it may
    // let go.
    std::atomic<int> stage{0};
    // The lock is taken and released on one thread of its own, so that the main thread can look at
    // the outlet while the lock is held.
    std::thread holder([&] {
        critical_enter(g_timer_critical);
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        critical_exit(g_timer_critical);
    });
    // The adder must not start before the lock is taken, or it could connect first and the checks
    // below would fail.
    while (stage.load() != 1)
        std::this_thread::yield();
    std::atomic<bool> added{false};
    std::thread adder([&] {
        outlet_add(o, x);
        added = true;
    });
    // The adder cannot get past the lock while the holder has it.
    systhread_sleep(50);
    // The pause gives the adder time to reach the lock. A slow start cannot make these checks
    // fail; only a connection made in spite of the lock can.
    EXPECT_FALSE(added.load());
    EXPECT_EQ(outlet_get(o), nullptr);
    // Lets the holder release the lock, after which the waiting outlet_add goes through. Both
    // threads are joined before the final checks, so the result is settled by then.
    stage = 2;
    holder.join();
    adder.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(outlet_get(o), x);
}

// ---- Freeing ------------------------------------------------------------------------

TEST_F(OutletTest, DeletingAnOutletAsksThePatcherToDropItsCords)
{
    Probe *owner = probe("o");
    Probe *patcher = probe("p");
    Probe *box = probe("b");
    Probe *x = probe("x");
    void *o = intout(owner);
    void *other = intout(owner);
    outlet_add(o, x);
    object_obex_store(owner, gensym("#P"), &patcher->ob);
    // outlet_delete needs both entries: "#P" is the patcher to ask and "#B" is the box it passes
    // along.
    object_obex_store(owner, gensym("#B"), &box->ob);
    outlet_delete(o);
    // Read as box present, flag 0, outlet present. The patcher probe only logs the request, so the
    // connection to x is still there when the outlet is freed.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"p freelinesconnectedto 1 0 1"}));
    EXPECT_EQ(outlet_count(&owner->ob), 1);
    EXPECT_EQ(outlet_nth(&owner->ob, 0), other);

    // Without "#B" only the outlet goes.
    g_heard.clear();
    // The box itself is still in made_ and is freed by the fixture; only the entry under "#B"
    // goes.
    object_obex_chuck(owner, gensym("#B"));
    outlet_delete(other);
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(outlet_count(&owner->ob), 0);
}

TEST_F(OutletTest, FreeingAnOutletMissingFromItsOwnersListIsReported)
{
    kivtest::ConsoleSink sink;
    Probe *owner = probe("o");
    auto *o = out(intout(owner));
    // Empties the owner's list while the outlet still names its owner. Freeing it then searches a
    // list without it, and the class name in the message comes from that owner.
    owner->ob.o_outlet = nullptr;   // lost by its owner
    object_free(o);
    EXPECT_EQ(sink.texts(3), (std::vector<std::string>{"outlet: olt_full: didn't find it"}));
}

TEST_F(OutletTest, FreeingTheOwnerFreesConnectedOutlets)
{
    Probe *x = probe("x");
    // Allocated directly and not through probe(), because the test frees it itself and the fixture
    // must not do so again.
    auto *owner = static_cast<Probe *>(object_alloc(probe_class("full")));
    auto *in = static_cast<t_inlet *>(intin(x, 1));
    void *o = intout(owner);
    outlet_add(o, in);
    outlet_add(intout(owner), x);
    // Recording three atoms gives the outlet a block of its own, so freeing has more than
    // connections to release. It must come after outlet_add, since nothing is recorded without a
    // connection. The temporary vector lives until the call returns.
    outlet_cache(o, ps_list, 3, std::vector<t_atom>{along(1), along(2), along(3)}.data());
    object_free(owner);
    // The inlet belongs to x and survives. If its list still named the freed outlet, freeing x
    // later would follow a dead pointer.
    EXPECT_EQ(in->i_connections, nullptr);
}

// ---- Monitors and notification --------------------------------------------------------

TEST_F(OutletTest, MonitorsHearEverySendBeforeTheReceiver)
{
    Probe *owner = probe("o");
    Probe *x = probe("x");
    Probe *mon = probe("m");
    void *o = intout(owner);
    outlet_add(o, x);
    t_symbol *key = gensym("monitor");
    outlet_addmonitor(o, &mon->ob, owner, key, OUTLET_CONNECTION_MONITOR);   // not connected: nothing
    outlet_addmonitor(o, &mon->ob, x, key, OUTLET_CONNECTION_MONITOR | OUTLET_CONNECTION_BREAK);
    // The flags are kept on the connection and not on the outlet, so two receivers of one outlet
    // can be monitored differently.
    EXPECT_EQ(out(o)->o_connections->extra, OUTLET_CONNECTION_MONITOR | OUTLET_CONNECTION_BREAK);
    outlet_int(o, 5);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"m monitor int 1 5", "x int 5"}));

    g_heard.clear();
    outlet_removemonitor(o, x, key, OUTLET_CONNECTION_MONITOR);
    // Only the bit named in the call is cleared; the break flag set together with it stays.
    EXPECT_EQ(out(o)->o_connections->extra, OUTLET_CONNECTION_BREAK);
    outlet_int(o, 6);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"x int 6"}));

    // The connection never owns its monitor.
    outlet_addmonitor(o, &mon->ob, x, key, OUTLET_CONNECTION_MONITOR);
    outlet_rm(o, x);
    EXPECT_EQ(object_isnogood(mon), 0);
}

TEST_F(OutletTest, NotifyReachesTheObjectsThatReallySend)
{
    Probe *x = probe("x");
    Probe *sub = probe("s");
    void *o = outlet_new(x, nullptr);
    // Plain outlets go to the front of the list, so making a second one moves o from position 0 to
    // 1, the number heard below.
    outlet_new(x, nullptr);   // o becomes outlet 1
    outlet_notify(nullptr);
    outlet_notify(o);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"x userconnect 1"}));

    // A pass-through: x's outlet feeds an inlet of sub whose target is sub's
    // outlet; a change on sub's outlet is told to x.
    g_heard.clear();
    void *through = outlet_new(sub, nullptr);
    auto *in = static_cast<t_inlet *>(inlet4(sub, through, nullptr, nullptr));
    // Notes the inlet on the outlet it feeds. That back link is how a change on sub's outlet can
    // be traced to the outlets connected to the inlet.
    inlet_chain(in);
    ASSERT_EQ(out(through)->o_chainedinlet, reinterpret_cast<t_object *>(in));
    ASSERT_EQ(outlet_add(o, in), 0);
    outlet_notify(through);
    // The ordinal belongs to x's outlet, where the message really starts. sub has a "userconnect"
    // method too but is not told, since it only passes messages through.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"x userconnect 1"}));
}

// ---- Recording ----------------------------------------------------------------------------

std::vector<t_atom> longs(int n)
{
    std::vector<t_atom> v;
    // The values run from 1 to n, so the atom at index 9 holds 10; the check on the last recorded
    // atom relies on this.
    for (int i = 0; i < n; i++)
        v.push_back(along(i + 1));
    return v;
}

TEST_F(OutletTest, RecordingKeepsAtMostTenAtoms)
{
    Probe *owner = probe("o");
    Probe *x = probe("x");
    void *o = outlet_new(owner, nullptr);

    // Without connections nothing is recorded.
    outlet_cache(o, ps_list, 3, longs(3).data());
    EXPECT_EQ(out(o)->o_cacheserial, 0);

    outlet_add(o, x);
    std::vector<t_atom> twelve = longs(12);
    outlet_cache(o, ps_list, 12, twelve.data());
    t_symbol *msg = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_atom_long serial = 0;
    // Twelve atoms were sent and ten are kept, which the cut flag reports. With ac at 0 and av
    // null the call allocates the copy, and the caller then owns it and must free it with
    // sysmem_freeptr.
    EXPECT_EQ(outlet_cache_getdata(o, &msg, &ac, &av, &serial), OUTLET_FLAG_CACHECUT);
    EXPECT_EQ(msg, ps_list);
    ASSERT_EQ(ac, 10);
    EXPECT_EQ(atom_getlong(av + 9), 10);
    EXPECT_EQ(serial, 1);
    sysmem_freeptr(av);

    // One atom clears the cut and drops the block.
    t_atom one = asym("hello");
    // A single atom needs no separate block, so the one left by the list is released. The serial
    // counts recordings and goes from 1 to 2.
    outlet_cache(o, gensym("set"), 1, &one);
    EXPECT_EQ(out(o)->o_cachedatoms, nullptr);
    t_atom mine[4];
    ac = 4;
    // A non-null av with ac set to its size offers the caller's own array, so nothing is allocated
    // and nothing has to be freed.
    av = mine;
    EXPECT_EQ(outlet_cache_getdata(o, &msg, &ac, &av, &serial), 0);
    EXPECT_EQ(msg, gensym("set"));
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(mine), gensym("hello"));
    EXPECT_EQ(serial, 2);

    // The caller's array bounds the copy.
    outlet_cache(o, ps_list, 5, longs(5).data());
    ac = 2;
    // The result stays 0 although only two of five atoms were copied: the flag tells of atoms lost
    // while recording, not of a short array on the caller's side.
    EXPECT_EQ(outlet_cache_getdata(o, &msg, &ac, &av, nullptr), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(mine + 1), 2);
    // With a pointer missing only the flag is given.
    EXPECT_EQ(outlet_cache_getdata(o, nullptr, &ac, &av, nullptr), 0);

    outlet_cache_clear(o);
    ac = 0;
    av = nullptr;
    outlet_cache_getdata(o, &msg, &ac, &av, &serial);
    // After clearing there is no message and no atom, and av is left null, so the caller has
    // nothing to free.
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
}

TEST_F(OutletTest, SendsRecordThemselvesOnlyWhileProbingIsOn)
{
    Probe *owner = probe("o");
    Probe *x = probe("x");
    Probe *listener = probe("l");
    void *o = outlet_new(owner, nullptr);
    outlet_add(o, x);
    // The listener is told of each recorded message through "setdata", ahead of the receiver.
    out(o)->o_probelistener = &listener->ob;

    outlet_int(o, 1);
    EXPECT_EQ(out(o)->o_cacheserial, 0);
    // Probing alone is not enough. Recording needs this switch, the target flag and a connection,
    // so the first two sends leave the serial at 0.
    outlet_set_eventprobing(true);
    outlet_int(o, 1);
    EXPECT_EQ(out(o)->o_cacheserial, 0);   // target flag 0x1 missing

    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    g_heard.clear();
    outlet_int(o, 9);
    std::vector<t_atom> three = longs(3);
    outlet_anything(o, gensym("set"), 3, three.data());
    outlet_bang(o);
    // Just the three sends made with both switches on are counted, and the message kept is the
    // last one, the bang.
    EXPECT_EQ(out(o)->o_cacheserial, 3);
    EXPECT_EQ(out(o)->o_cachedmsg, ps_bang);
    // The listener hears the message name and atom count while x hears the message itself, so int
    // 9 gives "l setdata int 1" followed by "x int 9".
    EXPECT_EQ(g_heard, (std::vector<std::string>{"l setdata int 1", "x int 9", "l setdata set 3", "x set 3",
                                                 "l setdata bang 0", "x bang"}));
}

}  // namespace
