// Sending through outlets: the senders and how they find methods, the
// grab-style senders, the conveniences, the proxy and trace steps, and the
// stack-depth guard that stops a feedback loop on any thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/services/appflags.h"
#include "kernel/services/interfaces.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/fake_patcher.h"
#include "tests/support/objects.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

const char *const kOverflowText = "stack overflow -- outlets are disabled until this message is cleared";

// ---- The patcher service as the application would answer it --------------------------

class FakePatcher final : public kivtest::TopIsSelfPatcher {
public:
    struct Error {
        _jpatcher *patcher;
        t_object *owner;
        std::string text;
        t_object *listener;
    };

    void jpatcher_error_obtrusive_owner(_jpatcher *p, t_object *owner, const char *text, t_object *obj, long,
                                        const char *, const char *, t_symbol *) override
    {
        std::lock_guard<std::mutex> hold(lock);
        errors.push_back(Error{p, owner, text ? text : "", obj});
    }
    char jpatcher_get_outletsdisabled(t_object *top) override
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto it = sets.rbegin(); it != sets.rend(); ++it)
            if (it->first == top)
                return it->second;
        return 0;
    }
    void jpatcher_set_outletsdisabled(t_object *top, char disabled) override
    {
        std::lock_guard<std::mutex> hold(lock);
        sets.emplace_back(top, disabled);
    }
    // Every patcher in these tests is outermost (as the base class answers).

    std::mutex lock;
    std::vector<std::pair<t_object *, char>> sets;
    std::vector<Error> errors;
};

// ---- Test objects ----------------------------------------------------------------------

std::vector<std::string> g_heard;

// A node answers every message; its "bang" and "int" pass on out of its
// first outlet (a feedback loop when two nodes feed each other).
struct Node {
    t_object ob;
    char name[8];
    void *out;
    long bangs;
    long ints;
    void *bb;          // evaluated on "eval"
    long inletnum;     // the proxy's location
    long traced;       // message-stack nodes seen by the innermost receiver
    void *detachfrom;  // "float" removes this node's connection from that outlet
    Node *detachwho;   // ... or that node's, when set
    Node *attach;      // ... and connects this node to it, when set
};

void hear(Node *x, const std::string &what) { g_heard.push_back(std::string(x->name) + " " + what); }

void node_bang(Node *x)
{
    x->bangs++;
    outlet_bang(x->out);
}
void node_int(Node *x, t_atom_long n)
{
    x->ints++;
    hear(x, "int " + std::to_string(n));
    x->traced = msg_stack_objectcount();
    if (n > 0)
        outlet_int(x->out, n - 1);
}
void node_float(Node *x, double f)
{
    hear(x, "float " + std::to_string(f));
    if (!x->detachfrom)
        return;
    outlet_rm(x->detachfrom, x->detachwho ? x->detachwho : x);
    if (x->attach)
        outlet_add(x->detachfrom, x->attach);
}
void node_list(Node *x, t_symbol *s, long ac, t_atom *) { hear(x, std::string(s->s_name) + " " + std::to_string(ac)); }
void node_anything(Node *x, t_symbol *s, long ac, t_atom *av)
{
    std::string text = std::string(s->s_name);
    for (long i = 0; i < ac; i++)
        text += " " + std::string(atom_getsym(av + i) != ps_ ? atom_getsym(av + i)->s_name
                                                            : std::to_string(atom_getlong(av + i)));
    hear(x, text);
}
void node_set(Node *x, t_symbol *s, long ac, t_atom *) { hear(x, std::string("exact ") + s->s_name + " " + std::to_string(ac)); }
void node_monitor(Node *x, t_symbol *s, long ac, t_atom *) { hear(x, std::string("monitor ") + s->s_name + " " + std::to_string(ac)); }
void node_eval(Node *x)
{
    x->bangs++;
    binbuf_eval(x->bb, 0, nullptr, nullptr);
}

// The "grab" target: its "bang" sends out of both its outlets.
struct Grabbed {
    t_object ob;
    void *left;
    void *right;
};
void grabbed_bang(Grabbed *x)
{
    outlet_int(x->right, 2);
    outlet_int(x->left, 1);
}

// A proxy owner: its "int" tells which inlet it came through, before,
// inside and after a send back into its own first inlet.
void proxyowner_int(Node *x, t_atom_long n)
{
    hear(x, "inlet " + std::to_string(proxy_getinlet(&x->ob)));
    if (n == 0)
        return;
    outlet_int(x->out, 0);
    hear(x, "inlet " + std::to_string(proxy_getinlet(&x->ob)));
}

template <typename Fn>
method m(Fn *fn)
{
    return dispatch_as_method(fn);
}

t_kivclass *node_class()
{
    return kivtest::nobox_class("ols_node", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(node_bang), "bang", 0);
        class_addmethod(k, m(node_int), "int", A_LONG, 0);
        class_addmethod(k, m(node_float), "float", A_FLOAT, 0);
        class_addmethod(k, m(node_list), "list", A_GIMME, 0);
        class_addmethod(k, m(node_anything), "anything", A_GIMME, 0);
        class_addmethod(k, m(node_set), "set", A_GIMME, 0);
        class_addmethod(k, m(node_monitor), "monitor", A_CANT, 0);
        class_addmethod(k, m(node_eval), "eval", 0);
    });
}

// Receivers that only count what reaches them, allocating nothing, so that
// a test can watch the sends alone allocate.
void quiet_bang(Node *x) { x->ints++; }
void quiet_int(Node *x, t_atom_long) { x->ints++; }
void quiet_float(Node *x, double) { x->ints++; }
void quiet_gimme(Node *x, t_symbol *, long, t_atom *) { x->ints++; }

t_kivclass *quiet_class()
{
    return kivtest::nobox_class("ols_quiet", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(quiet_bang), "bang", 0);
        class_addmethod(k, m(quiet_int), "int", A_LONG, 0);
        class_addmethod(k, m(quiet_float), "float", A_FLOAT, 0);
        class_addmethod(k, m(quiet_gimme), "list", A_GIMME, 0);
        class_addmethod(k, m(quiet_gimme), "anything", A_GIMME, 0);
    });
}

// A forwarder: its "bang" sends 0.5 out of its outlet, so that a send
// through that outlet runs inside another send.
void forward_bang(Node *x) { outlet_float(x->out, 0.5); }

t_kivclass *forward_class()
{
    return kivtest::nobox_class("ols_forward", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(forward_bang), "bang", 0);
    });
}

t_kivclass *floatonly_class()
{
    return kivtest::nobox_class("ols_floatonly", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(node_float), "float", A_FLOAT, 0);
    });
}

t_kivclass *grabbed_class()
{
    return kivtest::nobox_class("ols_grabbed", sizeof(Grabbed), [](t_kivclass *k) {
        class_addmethod(k, m(grabbed_bang), "bang", 0);
    });
}

t_kivclass *proxyowner_class()
{
    return kivtest::nobox_class("ols_proxyowner", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(proxyowner_int), "int", A_LONG, 0);
    });
}

using kivtest::disconnect_all;

class SendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_heard.clear();
        set_jpatcher_interface(&fake_);
        patcher_ = node("P");
    }
    void TearDown() override
    {
        // A listener still up belongs to this test only.
        for (const FakePatcher::Error &e : fake_.errors)
            if (e.listener)
                object_free(e.listener);
        // Patch cords go before the objects they join, as in a patcher.
        for (t_object *x : made_)
            disconnect_all(x);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            object_free(*it);
        set_jpatcher_interface(nullptr);
        g_kiv_trace = 0;
        outlet_test_reset();
        g_heard.clear();
    }

    Node *node(const char *name, t_kivclass *c = nullptr, bool inpatcher = false)
    {
        auto *x = static_cast<Node *>(object_alloc(c ? c : node_class()));
        std::snprintf(x->name, sizeof x->name, "%s", name);
        made_.push_back(&x->ob);
        if (inpatcher)
            object_obex_store(x, gensym("#P"), &patcher_->ob);
        return x;
    }

    // Two nodes of the patcher feeding each other, plus a third node that
    // a's outlet serves after b (connected first).
    void make_loop(Node **a, Node **b, Node **c, bool typed)
    {
        *a = node("a", nullptr, true);
        *b = node("b", nullptr, true);
        *c = node("c", nullptr, true);
        (*a)->out = typed ? bangout(*a) : outlet_new(*a, nullptr);
        (*b)->out = typed ? bangout(*b) : outlet_new(*b, nullptr);
        ASSERT_EQ(outlet_add((*a)->out, *c), 0);
        ASSERT_EQ(outlet_add((*a)->out, *b), 0);
        ASSERT_EQ(outlet_add((*b)->out, *a), 0);
    }

    // After a loop stopped: one disable, then one error once the main
    // thread serves its queue; dismissing it enables the outlets again.
    void expect_one_overflow_then_dismiss(Node *a, Node *b, Node *c, long atleast = 100)
    {
        EXPECT_GT(a->bangs, atleast);
        EXPECT_LE(std::abs(a->bangs - b->bangs), 1);
        EXPECT_EQ(c->bangs, 0) << "the chain must unwind without sending further";
        ASSERT_EQ(fake_.sets.size(), 1u);
        EXPECT_EQ(fake_.sets[0], std::make_pair(&patcher_->ob, char{1}));
        EXPECT_EQ(outlet_insideoverflow().load(), 1);
        EXPECT_TRUE(fake_.errors.empty()) << "raised on the main thread's queue";

        // While the error is up the patcher sends nothing, and no second
        // error comes.
        long before = b->bangs;
        EXPECT_EQ(outlet_bang(a->out), nullptr);
        EXPECT_EQ(b->bangs, before);
        sched_dequeue();
        ASSERT_EQ(fake_.errors.size(), 1u);
        FakePatcher::Error &e = fake_.errors[0];
        EXPECT_EQ(e.text, kOverflowText);
        EXPECT_EQ(reinterpret_cast<t_object *>(e.patcher), &patcher_->ob);
        EXPECT_TRUE(e.owner == &a->ob || e.owner == &b->ob);
        EXPECT_EQ(object_classname(e.listener), gensym("outlet_error_listener"));
        sched_dequeue();
        EXPECT_EQ(fake_.errors.size(), 1u);

        object_method(e.listener, gensym("errordismissed"));
        e.listener = nullptr;
        ASSERT_EQ(fake_.sets.size(), 2u);
        EXPECT_EQ(fake_.sets[1], std::make_pair(&patcher_->ob, char{0}));
        EXPECT_EQ(outlet_insideoverflow().load(), 0);

        outlet_rm(b->out, a);
        EXPECT_EQ(outlet_bang(a->out), reinterpret_cast<void *>(1));
        EXPECT_EQ(b->bangs, before + 1);
        EXPECT_EQ(c->bangs, 1);
    }

    FakePatcher fake_;
    Node *patcher_ = nullptr;
    std::vector<t_object *> made_;
};

// ---- Senders --------------------------------------------------------------------------

TEST_F(SendTest, DisabledOutletsSendNothing)
{
    Node *x = node("x");
    Node *y = node("y");
    void *o = outlet_new(x, nullptr);
    outlet_add(o, y);
    outlet_enable(o, 0);
    EXPECT_EQ(outlet_int(o, 1), nullptr);
    EXPECT_EQ(outlet_bang(o), nullptr);
    std::vector<t_atom> av{along(1), along(2)};
    EXPECT_EQ(outlet_list(o, ps_list, 2, av.data()), nullptr);
    EXPECT_EQ(outlet_anything(o, gensym("set"), 0, nullptr), nullptr);
    EXPECT_TRUE(g_heard.empty());
    outlet_enable(o, 1);
    EXPECT_EQ(outlet_int(o, 0), reinterpret_cast<void *>(1));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"y int 0"}));
    EXPECT_EQ(outlet_int(nullptr, 1), nullptr);
    EXPECT_EQ(outlet_anything(nullptr, gensym("set"), 0, nullptr), nullptr);
}

TEST_F(SendTest, TypedOutletsCallTheCachedMethodOthersLookUpByName)
{
    kivtest::ConsoleSink sink;
    Node *x = node("x");
    Node *full = node("f");
    Node *floats = node("g", floatonly_class());
    void *typed = intout(x);
    void *untyped = outlet_new(x, nullptr);
    outlet_add(typed, full);
    outlet_add(typed, floats);
    outlet_add(untyped, full);
    outlet_add(untyped, floats);

    // The typed outlet reaches "int" only, silently nothing for the other.
    outlet_int(typed, 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"f int 0"}));
    EXPECT_TRUE(sink.rows().empty());

    // By name: no conversion, "doesn't understand" on the receiver.
    g_heard.clear();
    outlet_int(untyped, 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"f int 0"}));
    ASSERT_EQ(sink.rows().size(), 1u);
    EXPECT_EQ(sink.rows()[0].text, "doesn't understand \"int\"");
    EXPECT_EQ(sink.rows()[0].object, &floats->ob);

    sink.clear();
    g_heard.clear();
    outlet_float(untyped, 1.5);
    outlet_bang(untyped);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"g float 1.500000", "f float 1.500000"}));
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"doesn't understand \"bang\""}));
    EXPECT_EQ(full->bangs, 1);

    // A receiver that is no longer a valid object.
    sink.clear();
    floats->ob.o_magic = 0;
    outlet_float(untyped, 2.0);
    floats->ob.o_magic = KIV_OBJECT_MAGIC;
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"bad receiver"}));
}

TEST_F(SendTest, ListsAndTypedMessages)
{
    kivtest::ConsoleSink sink;
    Node *x = node("x");
    Node *y = node("y");
    Node *mon = node("m");
    void *o = outlet_new(x, nullptr);
    outlet_add(o, y);
    outlet_addmonitor(o, &mon->ob, y, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
    std::vector<t_atom> av{along(1), asym("two")};

    outlet_list(o, gensym("whatever"), 2, av.data());
    outlet_anything(o, ps_list, 2, av.data());
    outlet_list(o, ps_list, 0, nullptr);
    outlet_anything(o, gensym("foo"), 2, av.data());
    outlet_anything_exact(o, gensym("set"), 1, av.data());
    EXPECT_EQ(g_heard, (std::vector<std::string>{"m monitor list 2", "y list 2", "m monitor list 2", "y list 2",
                                                 "m monitor list 0", "m monitor foo 2", "y foo 1 two",
                                                 "m monitor set 1", "y exact set 1"}));
    EXPECT_TRUE(sink.rows().empty());

    // The strict look-up has no "anything" to fall back on.
    g_heard.clear();
    outlet_anything_exact(o, gensym("foo"), 0, nullptr);
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"doesn't understand \"foo\""}));
}

TEST_F(SendTest, OutletAtomsSendsEachShapeTheNaturalWay)
{
    struct Case {
        std::vector<t_atom> atoms;
        std::vector<std::string> heard;
        bool sent;
    };
    const Case cases[] = {
        {{along(3)}, {"y int 3"}, true},
        {{afloat(0.5)}, {"y float 0.500000"}, true},
        {{asym("set")}, {"y exact set 0"}, true},
        {{asym("set"), along(1), along(2)}, {"y exact set 2"}, true},
        {{along(1), asym("set")}, {"y list 2"}, true},
        {{afloat(1.0), along(2)}, {"y list 2"}, true},
        {{kivtest::aobj(nullptr)}, {}, false},
        {{kivtest::aobj(nullptr), along(1)}, {}, false},
        {{}, {}, false},
    };
    Node *x = node("x");
    Node *y = node("y");
    void *o = outlet_new(x, nullptr);
    outlet_add(o, y);
    for (const Case &c : cases) {
        g_heard.clear();
        std::vector<t_atom> av = c.atoms;
        void *result = outlet_atoms(o, static_cast<short>(av.size()), av.empty() ? nullptr : av.data());
        EXPECT_EQ(result != nullptr, c.sent) << av.size();
        EXPECT_EQ(g_heard, c.heard) << av.size();
    }
}

TEST_F(SendTest, AReceiverMayRemoveItsOwnConnectionDuringTheSend)
{
    Node *x = node("x");
    Node *y = node("y");
    Node *z = node("z");
    void *o = floatout(x);
    outlet_add(o, z);
    outlet_add(o, y);
    y->detachfrom = o;
    outlet_float(o, 0.5);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"y float 0.500000", "z float 0.500000"}));
    EXPECT_EQ(outlet_get(o), z);
}

// A receiver that removes a connection still to be served: that one is
// skipped, the rest are served; a connection made meanwhile waits for the
// next send. Through typed and untyped outlets, with one send running or
// inside another.
TEST_F(SendTest, AReceiverMayRemoveTheNextConnectionOrAddOneDuringTheSend)
{
    for (bool typed : {true, false}) {
        for (bool inside : {false, true}) {
            SCOPED_TRACE(std::string(typed ? "typed" : "untyped") + (inside ? ", inside a send" : ""));
            g_heard.clear();
            Node *x = node("x", forward_class());
            Node *y = node("y");
            Node *z = node("z");
            Node *w = node("w");
            Node *n = node("n");
            x->out = typed ? floatout(x) : outlet_new(x, nullptr);
            outlet_add(x->out, w);
            outlet_add(x->out, z);
            outlet_add(x->out, y);
            y->detachfrom = x->out;
            y->detachwho = z;
            y->attach = n;
            Node *source = node("s");
            source->out = outlet_new(source, nullptr);
            outlet_add(source->out, x);
            if (inside)
                outlet_bang(source->out);
            else
                outlet_float(x->out, 0.5);
            EXPECT_EQ(g_heard, (std::vector<std::string>{"y float 0.500000", "w float 0.500000"}));
            y->detachfrom = nullptr;
            g_heard.clear();
            outlet_float(x->out, 0.5);
            EXPECT_EQ(g_heard, (std::vector<std::string>{"n float 0.500000", "y float 0.500000", "w float 0.500000"}));
        }
    }
}

// ---- Grab-style senders and conveniences ------------------------------------------------

TEST_F(SendTest, SubstmessLendsTheSubstitutesConnectionsAndRestoresThem)
{
    auto *g = static_cast<Grabbed *>(object_alloc(grabbed_class()));
    made_.push_back(&g->ob);
    Node *own = node("own");
    Node *left = node("l");
    Node *right = node("r");
    Node *kept = node("k");
    g->left = outlet_new(g, nullptr);
    g->right = intout(g);   // made last: outlet 0, paired first
    outlet_add(g->left, kept);

    // The grabbing object's substitute outlets, in list order: int, any, any.
    void *sub0 = outlet_append(&own->ob, nullptr, ps_int);
    void *sub1 = outlet_append(&own->ob, nullptr, nullptr);
    outlet_append(&own->ob, nullptr, nullptr);
    outlet_add(sub0, right);
    outlet_add(sub1, left);

    auto *gout0 = static_cast<t_outlet *>(g->right);
    t_dll *saved = gout0->o_connections;
    substmess(&g->ob, nullptr, sub0, ps_bang, 0, nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"r int 2", "l int 1"}));
    EXPECT_EQ(gout0->o_connections, saved);
    EXPECT_EQ(gout0->o_type, ps_int);
    EXPECT_EQ(static_cast<t_outlet *>(g->left)->o_type, nullptr);

    // The grab sender reaches the owner of an inlet and stops at its own
    // outlet in the substitute chain.
    g_heard.clear();
    void *grab = outlet_new(own, nullptr);   // the grab object's left outlet
    auto *in = static_cast<t_inlet *>(inlet_new(g, nullptr));
    outlet_add(grab, in);
    outlet_substmess(grab, sub0, ps_bang, 0, nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"r int 2", "l int 1"}));

    // An inlet without a valid owner cannot be grabbed.
    kivtest::ConsoleSink sink;
    g_heard.clear();
    Node *target = node("t");
    t_inlet *orphan = c_inlet_new(nullptr, &target->ob, nullptr, nullptr);
    void *grab2 = outlet_new(own, nullptr);
    outlet_add(grab2, orphan);
    outlet_substmess(grab2, sub0, ps_bang, 0, nullptr);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"grab: can only connect to leftmost inlet"}));
    EXPECT_TRUE(g_heard.empty());
    object_free(grab2);
    object_free(orphan);

    // The fan sender serves each receiver as an outlet, and skips others.
    g_heard.clear();
    void *fan = outlet_new(own, nullptr);
    outlet_add(fan, grab);
    outlet_add(fan, kept);
    EXPECT_EQ(outlet_fanmess(fan, sub0, ps_bang, 0, nullptr), reinterpret_cast<void *>(1));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"r int 2", "l int 1"}));
}

TEST_F(SendTest, OutletMsgCallsTheOwnersOfInletsOfTheClass)
{
    Node *x = node("x");
    Node *y = node("y");
    Node *z = node("z", floatonly_class());
    void *o = outlet_new(x, nullptr);
    outlet_add(o, inlet_new(y, nullptr));
    outlet_add(o, inlet_new(z, nullptr));
    outlet_add(o, y);   // not an inlet object: not called
    outlet_msg(o, gensym("ols_node"), gensym("eval"), nullptr, nullptr);
    EXPECT_EQ(y->bangs, 1);
    EXPECT_EQ(z->bangs, 0);
    outlet_msg(o, nullptr, gensym("eval"), nullptr, nullptr);
    outlet_msg(nullptr, gensym("ols_node"), gensym("eval"), nullptr, nullptr);
    EXPECT_EQ(y->bangs, 1);
}

// ---- Proxy and trace steps --------------------------------------------------------------

TEST_F(SendTest, SendingFromAProxyOwnerReadsInletZeroInsideTheSend)
{
    Node *x = node("x", proxyowner_class());
    void *proxy = proxy_new(x, 2, &x->inletnum);
    x->out = outlet_new(x, nullptr);
    outlet_add(x->out, x);
    proxy_int(proxy, 1);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"x inlet 2", "x inlet 0", "x inlet 2"}));
    proxy_delete(proxy);
}

// Senders test what an outlet's owner and connections call for from flags
// the outlet keeps; those must follow every change made after sends began.
TEST_F(SendTest, MonitorsAddedOrRemovedAfterSendsBeganAreHeardFromThenOn)
{
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed" : "untyped");
        g_heard.clear();
        Node *x = node("x");
        Node *y = node("y");
        Node *mon = node("m");
        void *o = typed ? intout(x) : outlet_new(x, nullptr);
        outlet_add(o, y);
        outlet_int(o, 0);
        outlet_addmonitor(o, &mon->ob, y, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
        outlet_int(o, 0);
        outlet_removemonitor(o, y, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
        outlet_int(o, 0);
        // A monitored connection made later on the same outlet.
        Node *z = node("z");
        outlet_add(o, z);
        outlet_addmonitor(o, &mon->ob, z, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
        outlet_int(o, 0);
        outlet_rm(o, z);
        outlet_int(o, 0);
        EXPECT_EQ(g_heard, (std::vector<std::string>{"y int 0", "m monitor int 1", "y int 0", "y int 0",
                                                     "m monitor int 1", "z int 0", "y int 0", "y int 0"}));
    }
}

// A receiver whose "int" runs what the test gives it, in the middle of a
// send through an outlet that serves it before another connection.
std::function<void()> g_midsend;
void midsend_int(Node *x, t_atom_long n)
{
    hear(x, "int " + std::to_string(n));  // sends nothing on
    if (g_midsend)
        std::exchange(g_midsend, nullptr)();
}

t_kivclass *midsend_class()
{
    return kivtest::nobox_class("ols_midsend", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(midsend_int), "int", A_LONG, 0);
    });
}

// The table a send walks keeps each connection's monitor: a change made by
// an earlier receiver of the same send holds for the connections after it,
// also when that receiver's other changes replaced the outlet's table.
TEST_F(SendTest, AMonitorChangedInsideASendHoldsForTheRestOfThatSend)
{
    struct Case {
        const char *name;
        bool newtable;  // the earlier receiver first adds a connection
        int change;     // 0 removes z's monitor, 1 deletes z's cord, 2 gives z another monitor
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"monitor removed", false, 0, {"m monitor int 1", "y int 0", "z int 0"}},
        {"monitor removed, table replaced", true, 0, {"m monitor int 1", "y int 0", "z int 0"}},
        {"cord deleted", false, 1, {"m monitor int 1", "y int 0"}},
        {"cord deleted, table replaced", true, 1, {"m monitor int 1", "y int 0"}},
        {"other monitor", false, 2, {"m monitor int 1", "y int 0", "n monitor int 1", "z int 0"}},
        {"other monitor, table replaced", true, 2, {"m monitor int 1", "y int 0", "n monitor int 1", "z int 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool typed : {true, false}) {
            SCOPED_TRACE(typed ? "typed" : "untyped");
            Node *x = node("x");
            Node *y = node("y", midsend_class());
            Node *z = node("z");
            Node *w = node("w", quiet_class());
            Node *mon = node("m");
            Node *other = node("n");
            void *o = typed ? intout(x) : outlet_new(x, nullptr);
            outlet_add(o, z);
            outlet_add(o, y);  // served first
            outlet_addmonitor(o, &mon->ob, y, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
            outlet_addmonitor(o, &mon->ob, z, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
            g_midsend = [&] {
                if (c.newtable)
                    outlet_add(o, w);
                if (c.change == 0)
                    outlet_removemonitor(o, z, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
                else if (c.change == 1)
                    outlet_rm(o, z);
                else
                    outlet_addmonitor(o, &other->ob, z, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
            };
            g_heard.clear();
            outlet_int(o, 0);
            EXPECT_EQ(g_heard, c.heard);
            // The next send sees the outlet as it now stands.
            g_heard.clear();
            outlet_int(o, 0);
            std::vector<std::string> next{"m monitor int 1", "y int 0"};
            if (c.change == 0)
                next.push_back("z int 0");
            else if (c.change == 2)
                next.insert(next.end(), {"n monitor int 1", "z int 0"});
            EXPECT_EQ(g_heard, next);
            disconnect_all(&x->ob);
        }
    }
}

// A monitor that deletes the cord it watches, traced: the debugger is told
// of no connection that is gone, and the receiver is not served.
void cutter_monitor(Node *x, t_symbol *s, long ac, t_atom *)
{
    hear(x, std::string("monitor ") + s->s_name + " " + std::to_string(ac));
    outlet_rm(x->detachfrom, x->detachwho);
}

t_kivclass *cutter_class()
{
    return kivtest::nobox_class("ols_cutter", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(cutter_monitor), "monitor", A_CANT, 0);
    });
}

TEST_F(SendTest, AMonitorThatDeletesItsCordWhileTracedStopsThatCordsDelivery)
{
    Node *x = node("x");
    Node *y = node("y");
    Node *z = node("z");
    Node *cut = node("c", cutter_class());
    void *o = intout(x);
    outlet_add(o, z);
    outlet_add(o, y);
    cut->detachfrom = o;
    cut->detachwho = y;
    outlet_addmonitor(o, &cut->ob, y, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
    g_kiv_trace = 1;
    outlet_int(o, 0);
    g_kiv_trace = 0;
    EXPECT_EQ(g_heard, (std::vector<std::string>{"c monitor int 1", "z int 0"}));
    EXPECT_EQ(outlet_get(o), z);
}

// Counts the "monitor" calls it gets, from any thread.
struct Watch {
    t_object ob;
    std::atomic<long> heard;
};
void watch_monitor(Watch *x, t_symbol *, long, t_atom *) { x->heard.fetch_add(1); }

t_kivclass *watch_class()
{
    return kivtest::nobox_class("ols_watch", sizeof(Watch), [](t_kivclass *k) {
        class_addmethod(k, m(watch_monitor), "monitor", A_CANT, 0);
    });
}

struct Flow {
    void *out;
    std::atomic<bool> stop{false};
    std::atomic<long> sends{0};
};

// A scheduler's thread: sends through the outlet under the poll lock, as
// its clocks do, until told to stop.
void *flow_thread(void *arg)
{
    systhread_timerstacksetup();
    auto *f = static_cast<Flow *>(arg);
    while (!f->stop.load()) {
        critical_enter(g_timer_critical);
        outlet_int(f->out, 1);
        critical_exit(g_timer_critical);
        f->sends.fetch_add(1);
    }
    return nullptr;
}

// While another thread sends through a watched cord, a monitor removed or
// whose cord was deleted is never called again: it is freed right after.
TEST_F(SendTest, AMonitorGoneWhileASchedulerSendsIsNeverCalledAgain)
{
    Node *x = node("x");
    Node *y = node("y", quiet_class());
    Node *z = node("z", quiet_class());
    Flow flow;
    flow.out = outlet_new(x, nullptr);
    outlet_add(flow.out, y);
    outlet_add(flow.out, z);
    t_systhread thread = nullptr;
    ASSERT_EQ(systhread_create(flow_thread, &flow, 0, 0, 0, &thread), 0);
    // Waits until the other thread has sent n times more.
    auto wait_sends = [&](long n) {
        long until = flow.sends.load() + n;
        while (flow.sends.load() < until)
            std::this_thread::yield();
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto *watch = static_cast<Watch *>(object_alloc(watch_class()));
        ASSERT_NE(watch, nullptr);
        void *receiver = round % 2 ? static_cast<void *>(z) : static_cast<void *>(y);
        outlet_addmonitor(flow.out, &watch->ob, receiver, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
        while (watch->heard.load() == 0)
            std::this_thread::yield();
        bool deleted = round % 3 == 2;
        if (deleted)
            outlet_rm(flow.out, receiver);
        else
            outlet_removemonitor(flow.out, receiver, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
        long heard = watch->heard.load();
        wait_sends(2);
        EXPECT_EQ(watch->heard.load(), heard);
        object_free(&watch->ob);
        if (deleted)
            outlet_add(flow.out, receiver);
        // Sends after the free never reach it (the address checker's
        // builds see a call to it).
        wait_sends(2);
    }
    flow.stop = true;
    systhread_join(thread, nullptr);
    EXPECT_GT(y->ints, 0);
    EXPECT_GT(z->ints, 0);
}

t_kivclass *lateproxy_class()
{
    return kivtest::nobox_class("ols_lateproxy", sizeof(Node), [](t_kivclass *k) {
        class_addmethod(k, m(proxyowner_int), "int", A_LONG, 0);
    });
}

TEST_F(SendTest, AnOutletMadeAndConnectedBeforeTheOwnersFirstProxyRunsTheProxySteps)
{
    Node *x = node("x", lateproxy_class());
    x->out = outlet_new(x, nullptr);
    outlet_add(x->out, x);
    outlet_int(x->out, 0);
    g_heard.clear();
    void *proxy = proxy_new(x, 2, &x->inletnum);
    proxy_int(proxy, 1);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"x inlet 2", "x inlet 0", "x inlet 2"}));
    proxy_delete(proxy);
}

// Connections lent by substmess bring their monitors.
TEST_F(SendTest, SubstmessLendsTheSubstitutesMonitorsToo)
{
    auto *g = static_cast<Grabbed *>(object_alloc(grabbed_class()));
    made_.push_back(&g->ob);
    Node *own = node("own");
    Node *r = node("r");
    Node *mon = node("m");
    g->left = outlet_new(g, nullptr);
    g->right = intout(g);
    void *sub0 = outlet_append(&own->ob, nullptr, ps_int);
    outlet_add(sub0, r);
    outlet_addmonitor(sub0, &mon->ob, r, gensym("monitor"), OUTLET_CONNECTION_MONITOR);
    substmess(&g->ob, nullptr, sub0, ps_bang, 0, nullptr);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"m monitor int 1", "r int 2"}));
    // Back to its own (unmonitored, unconnected) state.
    g_heard.clear();
    outlet_int(g->right, 5);
    EXPECT_TRUE(g_heard.empty());
}

TEST_F(SendTest, TracedSendsLeaveOneNodeEachOnTheThreadsStack)
{
    Node *a = node("a");
    Node *b = node("b");
    Node *c = node("c");
    a->out = intout(a);
    b->out = intout(b);
    c->out = intout(c);
    outlet_add(a->out, b);
    outlet_add(b->out, c);
    g_kiv_trace = 1;
    outlet_int(a->out, 1);   // b passes 0 to c
    EXPECT_EQ(c->traced, 2);
    EXPECT_EQ(b->traced, 1);
    EXPECT_EQ(msg_stack_objectcount(), 0);
    g_kiv_trace = 0;
    outlet_int(a->out, 0);
    EXPECT_EQ(b->traced, 0);
}

// ---- The stack-depth guard ------------------------------------------------------------------

// ThreadSanitizer follows at most 65,536 nested calls on a thread (its trace
// of them is fixed) and keeps its thread state in the stack's own room, so a
// loop run down to the guard crashes the sanitizer before the guard is
// reached. The release-style and address-sanitizer trees test the guard.
#if defined(__SANITIZE_THREAD__)
constexpr bool kGuardReachable = false;
#else
constexpr bool kGuardReachable = true;
#endif
constexpr const char *kGuardUnreachable = "ThreadSanitizer cannot follow a stack run down to the guard";

TEST_F(SendTest, AFeedbackLoopStopsAtTheGuardOnTheMainThread)
{
    if (!kGuardReachable)
        GTEST_SKIP() << kGuardUnreachable;
    Node *a, *b, *c;
    make_loop(&a, &b, &c, true);
    EXPECT_EQ(outlet_bang(a->out), reinterpret_cast<void *>(1));
    expect_one_overflow_then_dismiss(a, b, c);
}

TEST_F(SendTest, AnUntypedFeedbackLoopStopsWhileTracing)
{
    if (!kGuardReachable)
        GTEST_SKIP() << kGuardUnreachable;
    Node *a, *b, *c;
    make_loop(&a, &b, &c, false);
    g_kiv_trace = 1;
    outlet_bang(a->out);
    EXPECT_EQ(msg_stack_objectcount(), 0) << "the overflow empties the thread's message stack";
    g_kiv_trace = 0;
    expect_one_overflow_then_dismiss(a, b, c);
}

void *loop_on_scheduler_thread(void *arg)
{
    systhread_timerstacksetup();
    auto *a = static_cast<Node *>(arg);
    outlet_bang(a->out);
    return nullptr;
}

TEST_F(SendTest, AFeedbackLoopStopsAtTheGuardOnASchedulerThread)
{
    if (!kGuardReachable)
        GTEST_SKIP() << kGuardUnreachable;
    Node *a, *b, *c;
    make_loop(&a, &b, &c, true);
    t_systhread thread = nullptr;
    ASSERT_EQ(systhread_create(loop_on_scheduler_thread, a, 0, 0, 0, &thread), 0);
    systhread_join(thread, nullptr);
    expect_one_overflow_then_dismiss(a, b, c);
}

// A thread with a small stack whose first send comes deep in its stack: the
// limit is the stack's real end, not a distance from that first send.
struct DeepRun {
    Node *a;
    uintptr_t low = 0;
    uintptr_t limit = 0;
};

[[gnu::noinline]] void burn_then_send(DeepRun *run, uintptr_t start)
{
    volatile char pad[1024];
    pad[0] = 1;
    if (start - reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < 700 * 1024) {
        burn_then_send(run, start);
    } else {
        outlet_bang(run->a->out);
        run->limit = outlet_sendrecord_get()->limit;
    }
    pad[1] = pad[0];
}

void *deep_thread(void *arg)
{
    auto *run = static_cast<DeepRun *>(arg);
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    run->low = reinterpret_cast<uintptr_t>(addr);
    burn_then_send(run, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    outlet_sendrecord_release();
    return nullptr;
}

TEST_F(SendTest, TheLimitIsTheThreadsRealStackEnd)
{
    if (!kGuardReachable)
        GTEST_SKIP() << kGuardUnreachable;
    Node *a, *b, *c;
    make_loop(&a, &b, &c, true);
    DeepRun run{a};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1024 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, deep_thread, &run), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    EXPECT_EQ(run.limit, run.low + kOutletStackMargin);
    expect_one_overflow_then_dismiss(a, b, c, 10);
}

TEST_F(SendTest, AnUnlimitedStackResourceLimitStillStops)
{
    if (!kGuardReachable)
        GTEST_SKIP() << kGuardUnreachable;
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &now), 0);
    if (now.rlim_max != RLIM_INFINITY && geteuid() != 0)
        GTEST_SKIP() << "the stack limit cannot be raised to unlimited here";
    Node *a, *b, *c;
    make_loop(&a, &b, &c, true);
    EXPECT_EXIT(
        {
            struct rlimit unlimited;
            unlimited.rlim_cur = RLIM_INFINITY;
            unlimited.rlim_max = RLIM_INFINITY;
            if (setrlimit(RLIMIT_STACK, &unlimited) != 0)
                _exit(2);
            outlet_sendrecord_release();
            outlet_bang(a->out);
            outlet_sendrecord *r = outlet_sendrecord_get();
            uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            bool bounded = r->limit < here && here - r->limit < 8 * 1024 * 1024;
            _exit(bounded && a->bangs > 100 && fake_.sets.size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SendTest, StackLimitRule)
{
    constexpr uintptr_t M = kOutletStackMargin;
    constexpr size_t cap = 8 * 1024 * 1024;
    const uintptr_t high = uintptr_t{0x7ffff0000000};
    struct Case {
        const char *what;
        uintptr_t low, high;
        bool initial;
        uintptr_t here;
        size_t size;
        uintptr_t expected;
    };
    const Case cases[] = {
        {"a thread's own span", 0x100000, 0x180000, false, 0x170000, 524288, 0x100000 + M},
        {"an unlimited initial stack is cut to the cap", 0x1000, high, true, high - 0x1000, cap, high - cap + M},
        {"a limited initial stack keeps its span", high - 0x400000, high, true, high - 0x1000, cap,
         high - 0x400000 + M},
        {"a large span of another thread is its own", 0x1000, high, false, high - 0x1000, 524288, 0x1000 + M},
        {"no span: measured from the caller", 0, 0, false, 0x900000, 0x800000, 0x100000 + M},
        {"no span and a size past the address never wraps", 0, 0, true, 0x200000, cap, M},
        {"a span that does not hold the caller", 0x100000, 0x180000, false, 0x900000, 0x80000, 0x880000 + M},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outlet_stacklimit(c.low, c.high, c.initial, cap, c.here, c.size), c.expected) << c.what;
}

TEST_F(SendTest, WithoutATopPatcherAnOverflowOnlyStops)
{
    if (!kGuardReachable)
        GTEST_SKIP() << kGuardUnreachable;
    Node *a = node("a");
    Node *b = node("b");
    a->out = bangout(a);
    b->out = bangout(b);
    outlet_add(a->out, b);
    outlet_add(b->out, a);
    outlet_bang(a->out);
    EXPECT_GT(a->bangs, 100);
    EXPECT_TRUE(fake_.sets.empty());
    sched_dequeue();
    EXPECT_TRUE(fake_.errors.empty());
    EXPECT_EQ(outlet_insideoverflow().load(), 0);
    outlet_rm(b->out, a);
    long before = b->bangs;
    outlet_bang(a->out);
    EXPECT_EQ(b->bangs, before + 1);
}

TEST_F(SendTest, AnObjectOutsidePatchersFindsItsTopPatcherThroughItsFirstConnection)
{
    Node *inside = node("in", nullptr, true);
    Node *outside = node("out");
    outside->out = outlet_new(outside, nullptr);
    EXPECT_EQ(object_top_patcher_with_fallback(&outside->ob), nullptr);
    outlet_add(outside->out, inlet_new(inside, nullptr));
    EXPECT_EQ(object_top_patcher_with_fallback(&outside->ob), &patcher_->ob);
}

TEST_F(SendTest, AFeedbackLoopThroughMessageEvaluationStops)
{
    // b's outlet reaches a through an inlet that turns "bang" into "eval";
    // a evaluates two messages to b, each of which bangs b. The thread's
    // send record is made first, so that the sends take their common way.
    ASSERT_NE(outlet_sendrecord_get(), nullptr);
    Node *a = node("a", nullptr, true);
    Node *b = node("b", nullptr, true);
    b->out = bangout(b);
    ASSERT_EQ(outlet_add(b->out, inlet4(a, a, "bang", "eval")), 0);
    t_symbol *name = gensym("ols_loop_b");
    name->s_thing = &b->ob;
    a->bb = binbuf_new();
    char text[] = "; ols_loop_b bang; ols_loop_b bang";
    char *ptext = text;
    ASSERT_EQ(binbuf_text(a->bb, &ptext, static_cast<t_atom_long>(sizeof text - 1)), 0);
    outlet_bang(b->out);
    name->s_thing = nullptr;
    object_free(a->bb);
    EXPECT_GT(a->bangs, 10);
    // Once the overflow is found, no evaluation sends its second message.
    EXPECT_LE(b->bangs, a->bangs + 1);
    ASSERT_EQ(fake_.sets.size(), 1u);
    sched_dequeue();
    ASSERT_EQ(fake_.errors.size(), 1u);
    EXPECT_EQ(fake_.errors[0].text, kOverflowText);
}

// The "int" methods a class may have in turn, for the hop tests.
void hop_first(Node *x, t_atom_long n) { hear(x, "first " + std::to_string(n)); }
void hop_second(Node *x, t_atom_long n) { hear(x, "second " + std::to_string(n)); }
void hop_own(Node *x, t_atom_long n) { hear(x, "own " + std::to_string(n)); }

// An untyped outlet with one connection keeps the method it found by name:
// as the outermost send and inside another, it follows a method replaced
// in the receiver's class, one the receiver gets for itself, and a change
// of receiver; a receiver that is no longer valid is still reported.
TEST_F(SendTest, AnUntypedOutletsOneConnectionFollowsItsReceiversMethods)
{
    kivtest::ConsoleSink sink;
    t_kivclass *c = class_new("ols_hop", nullptr, nullptr, sizeof(Node), nullptr, 0);
    class_addmethod(c, m(hop_first), "int", A_LONG, 0);
    class_register(gensym("nobox"), c);
    Node *x = node("x");
    Node *r = node("r", c);
    Node *other = node("o");
    void *untyped = outlet_new(x, nullptr);
    outlet_add(untyped, r);
    // y passes n - 1 on through the same outlet: the hop inside a send.
    Node *y = node("y");
    y->out = untyped;
    void *into_y = outlet_new(x, nullptr);
    outlet_add(into_y, y);
    auto run = [&](t_atom_long n) {
        g_heard.clear();
        outlet_int(untyped, n);
        outlet_int(into_y, n + 1);
        return g_heard;
    };
    EXPECT_EQ(run(1), (std::vector<std::string>{"r first 1", "y int 2", "r first 1"}));
    EXPECT_EQ(run(1), (std::vector<std::string>{"r first 1", "y int 2", "r first 1"}));
    class_addmethod(c, m(hop_second), "int", A_LONG, 0);
    EXPECT_EQ(run(3), (std::vector<std::string>{"r second 3", "y int 4", "r second 3"}));
    ASSERT_EQ(object_addmethod(&r->ob, m(hop_own), "int", A_LONG, 0), KIV_ERR_NONE);
    EXPECT_EQ(run(5), (std::vector<std::string>{"r own 5", "y int 6", "r own 5"}));
    outlet_rm(untyped, r);
    outlet_add(untyped, other);
    EXPECT_EQ(run(7), (std::vector<std::string>{"o int 7", "y int 8", "o int 7"}));
    EXPECT_TRUE(sink.rows().empty());
    other->ob.o_magic = 0;
    outlet_int(untyped, 0);
    other->ob.o_magic = KIV_OBJECT_MAGIC;
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"bad receiver"}));
    outlet_rm(untyped, other);
    outlet_rm(into_y, y);
    y->out = nullptr;
}

// The links of a chain (typed outlets with one connection, inside another
// send): each hop reaches its receiver, also when the outlet's flags byte
// carries more than the common case (a cut recording); a disabled link
// stops the chain, and the value it answers is that of a send.
TEST_F(SendTest, AChainsLinksHopWhateverTheirFlagsByteHolds)
{
    Node *x = node("x");
    Node *y = node("y");
    Node *z = node("z");
    void *into_y = intout(x);
    y->out = intout(y);
    outlet_add(into_y, y);
    outlet_add(y->out, z);
    struct Case {
        char flags;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {0, {"y int 2", "z int 1", "y int 2", "z int 1"}},
        {OUTLET_FLAG_CACHECUT, {"y int 2", "z int 1", "y int 2", "z int 1"}},
        {OUTLET_FLAG_DISABLED, {"y int 2", "y int 2"}},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        auto *link = reinterpret_cast<t_outlet *>(y->out);
        link->o_flags = c.flags;
        z->out = nullptr;  // z ends the chain: its int does not pass on
        EXPECT_NE(outlet_int(into_y, 2), nullptr);
        EXPECT_NE(outlet_int(into_y, 2), nullptr);
        EXPECT_EQ(g_heard, c.heard) << "flags " << int{c.flags};
        link->o_flags = 0;
    }
    outlet_rm(y->out, z);
    outlet_rm(into_y, y);
}

// The same for a chain of untyped outlets, whose links find their
// receiver's method by name: ints and bangs reach every link whatever the
// flags byte holds, a disabled link stops the chain, and a link whose
// receiver has no method of the name reports it and the chain goes on.
TEST_F(SendTest, AChainOfUntypedLinksHopsByNameWhateverTheirFlagsByteHolds)
{
    kivtest::ConsoleSink sink;
    Node *x = node("x");
    Node *y = node("y");
    Node *z = node("z");
    void *into_y = outlet_new(x, nullptr);
    y->out = outlet_new(y, nullptr);
    outlet_add(into_y, y);
    outlet_add(y->out, z);
    struct Case {
        char flags;
        std::vector<std::string> heard;
        long zbangs;
    };
    const Case cases[] = {
        {0, {"y int 2", "z int 1", "y int 2", "z int 1"}, 2},
        {OUTLET_FLAG_CACHECUT, {"y int 2", "z int 1", "y int 2", "z int 1"}, 2},
        {OUTLET_FLAG_DISABLED, {"y int 2", "y int 2"}, 0},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        y->bangs = z->bangs = 0;
        auto *link = reinterpret_cast<t_outlet *>(y->out);
        link->o_flags = c.flags;
        z->out = nullptr;
        EXPECT_NE(outlet_int(into_y, 2), nullptr);
        EXPECT_NE(outlet_int(into_y, 2), nullptr);
        EXPECT_NE(outlet_bang(into_y), nullptr);
        EXPECT_NE(outlet_bang(into_y), nullptr);
        EXPECT_EQ(g_heard, c.heard) << "flags " << int{c.flags};
        EXPECT_EQ(y->bangs, 2) << "flags " << int{c.flags};
        EXPECT_EQ(z->bangs, c.zbangs) << "flags " << int{c.flags};
        link->o_flags = 0;
    }
    EXPECT_TRUE(sink.rows().empty());
    // A receiver without "int": each hop into it is reported, once a send.
    t_kivclass *bare = class_new("ols_bare", nullptr, nullptr, sizeof(Node), nullptr, 0);
    class_register(gensym("nobox"), bare);
    Node *w = node("w", bare);
    outlet_rm(y->out, z);
    outlet_add(y->out, w);
    g_heard.clear();
    outlet_int(into_y, 2);
    outlet_int(into_y, 2);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"y int 2", "y int 2"}));
    EXPECT_EQ(sink.texts().size(), 2u);
    outlet_rm(y->out, w);
    outlet_rm(into_y, y);
}

// What a later part asks to run at rest runs once, when the thread's
// outermost send returns: not inside the send, not for a nested send's
// end; outside sends, and while one function waits, nothing is taken.
int g_rested = 0;
void rest_count() { g_rested++; }
void rest_other() { g_rested += 100; }

struct Rester {
    t_object ob;
    void *out;
    bool taken;
    bool again;     // a second function asked meanwhile was taken
    int seen;       // g_rested when its int came
};

void rester_int(Rester *x, t_atom_long n)
{
    x->seen = g_rested;
    if (n > 0) {
        x->taken = outlet_call_atrest(rest_count);
        x->again = outlet_call_atrest(rest_other);
        outlet_int(x->out, n - 1);  // a nested send ends: nothing runs yet
        x->seen = g_rested;
    }
}

TEST_F(SendTest, AFunctionAskedToRunAtRestRunsWhenTheOutermostSendReturns)
{
    t_kivclass *c = kivtest::nobox_class("ols_rester", sizeof(Rester), [](t_kivclass *k) {
        class_addmethod(k, m(rester_int), "int", A_LONG, 0);
    });
    auto *r = static_cast<Rester *>(object_alloc(c));
    made_.push_back(&r->ob);
    Node *end = node("e", quiet_class());
    r->out = intout(r);
    outlet_add(r->out, end);
    Node *x = node("x");
    void *into = intout(x);
    outlet_add(into, r);
    g_rested = 0;
    EXPECT_FALSE(outlet_call_atrest(rest_count)) << "outside sends";
    outlet_int(into, 1);
    EXPECT_TRUE(r->taken);
    EXPECT_FALSE(r->again);
    EXPECT_EQ(r->seen, 0);
    EXPECT_EQ(g_rested, 1);
    outlet_int(into, 0);
    EXPECT_EQ(g_rested, 1) << "runs once";
    outlet_rm(r->out, end);
    outlet_rm(into, r);
}

// An outlet without connections sends nothing and answers as a send does
// (again so once its last connection went); a disabled one answers null;
// while sends are recorded it records nothing either.
TEST_F(SendTest, AnOutletWithoutConnectionsAnswersAndRecordsNothing)
{
    Node *x = node("x");
    void *untyped = outlet_new(x, nullptr);
    void *typed = intout(x);
    for (void *o : {untyped, typed}) {
        EXPECT_NE(outlet_int(o, 1), nullptr);
        EXPECT_NE(outlet_float(o, 1.0), nullptr);
        EXPECT_NE(outlet_bang(o), nullptr);
    }
    Node *r = node("r");
    outlet_add(untyped, r);
    outlet_rm(untyped, r);
    g_heard.clear();
    EXPECT_NE(outlet_int(untyped, 2), nullptr);
    EXPECT_TRUE(g_heard.empty());
    auto *rec = reinterpret_cast<t_outlet *>(untyped);
    rec->o_flags |= OUTLET_FLAG_DISABLED;
    EXPECT_EQ(outlet_int(untyped, 3), nullptr);
    rec->o_flags &= ~OUTLET_FLAG_DISABLED;
    long flags = g_kiv_target_flags;
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    outlet_set_eventprobing(true);
    EXPECT_NE(outlet_int(untyped, 9), nullptr);
    outlet_set_eventprobing(false);
    g_kiv_target_flags = flags;
    t_symbol *msg = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_atom_long serial = 0;
    outlet_cache_getdata(untyped, &msg, &ac, &av, &serial);
    EXPECT_EQ(ac, 0);
    if (av)
        sysmem_freeptr(av);
}

TEST_F(SendTest, SendingAllocatesNothing)
{
    kivtest::SyslogCapture quiet;
    Node *x = node("x");
    Node *y = node("y", quiet_class());
    Node *z = node("z", quiet_class());
    void *typed = intout(x);
    void *untyped = outlet_new(x, nullptr);
    outlet_add(typed, y);
    outlet_add(untyped, z);
    std::vector<t_atom> av{along(1), along(2)};
    outlet_int(typed, 0);   // the thread's send record is made once
    sysmem_test_failnth(1);
    outlet_int(typed, 0);
    outlet_int(untyped, 0);
    outlet_float(untyped, 1.0);
    outlet_bang(untyped);
    outlet_list(untyped, ps_list, 2, av.data());
    outlet_anything(untyped, gensym("set"), 2, av.data());
    void *probe = sysmem_newptr(8);
    sysmem_test_failnth(0);
    EXPECT_EQ(probe, nullptr) << "a send allocated";
    EXPECT_EQ(y->ints, 2);
    EXPECT_EQ(z->ints, 5);
    if (probe)
        sysmem_freeptr(probe);
}

}  // namespace
