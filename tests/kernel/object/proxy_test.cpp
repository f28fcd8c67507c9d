// Proxies: the inlet number written to the owner's location and given by
// proxy_getinlet while a message is forwarded, put back afterwards (also
// around a send back into the owner's own inlet), per-thread numbers, the
// forwarding of each message with its fallbacks and texts, the connection
// check, and making, ordering and deleting proxies.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::along;
using kivtest::asym;
using kivtest::ConsoleSink;

t_symbol *sym(const char *text) { return gensym(text); }

// Messages and the proxy calls reach an owner through untyped pointers that are cast to t_object,
// so ob has to stay the first member. Tests that never set where or out expect them to read 0 and
// null straight after object_alloc.
struct Owner {
    t_object ob;
    long where;      // the proxies' location word
    void *out;       // sends back into the owner's own first inlet
    std::vector<std::string> *log;
};

// log is followed without a check, so an owner must have been given its log before any message can
// reach it.
void say(Owner *x, const std::string &line) { x->log->push_back(line); }

// With out connected, each value above 0 is sent on reduced by one, so the recursion ends at 0.
// The line logged after the send shows whether this call's inlet number survived the nested one: 1
// arriving at inlet 2 logs the int, then whatever the send causes, then "back in 2".
void owner_int(Owner *x, t_atom_long v)
{
    say(x, "int " + std::to_string(v) + " in " + std::to_string(proxy_getinlet(&x->ob)) + " at " +
               std::to_string(x->where));
    if (v > 0 && x->out) {
        outlet_int(x->out, v - 1);
        say(x, "back in " + std::to_string(proxy_getinlet(&x->ob)));
    }
}

void owner_float(Owner *x, double) { say(x, "float in " + std::to_string(proxy_getinlet(&x->ob))); }

// The selector is logged as well as the method's own name, because a mapped message arrives here
// under its original name.
void owner_foo(Owner *x, t_symbol *s, long ac, t_atom *)
{
    say(x, std::string("foo ") + s->s_name + " " + std::to_string(ac));
}

void owner_anything(Owner *x, t_symbol *s, long ac, t_atom *)
{
    say(x, std::string("anything ") + s->s_name + " " + std::to_string(ac) + " in " +
               std::to_string(proxy_getinlet(&x->ob)));
}

void owner_bang(Owner *x) { say(x, "bang"); }

// "px_owner": int, float, foo, anything. "px_bangonly": bang.
// "px_floatonly": float.
t_kivclass *owner_class(const char *name)
{
    // A class is built and registered once per process. Later tests get the registered one back,
    // so methods added below are shared by all owners of that name.
    if (t_kivclass *c = class_getifloaded(sym("nobox"), sym(name)))
        return c;
    // No constructor is given; the fixture allocates owners with object_alloc and fills them in
    // itself. The size must be that of Owner for its extra fields to fit.
    t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(Owner), nullptr, 0);
    std::string n = name;
    if (n == "px_owner") {
        class_addmethod(c, dispatch_as_method(owner_int), "int", A_LONG, 0);
        class_addmethod(c, dispatch_as_method(owner_float), "float", A_FLOAT, 0);
        class_addmethod(c, dispatch_as_method(owner_foo), "foo", A_GIMME, 0);
        class_addmethod(c, dispatch_as_method(owner_anything), "anything", A_GIMME, 0);
    } else if (n == "px_bangonly") {
        class_addmethod(c, dispatch_as_method(owner_bang), "bang", 0);
    } else {
        // Any name other than the two above ends up here, so a misspelt class name gives a
        // float-only owner instead of an error.
        class_addmethod(c, dispatch_as_method(owner_float), "float", A_FLOAT, 0);
    }
    class_register(sym("nobox"), c);
    return c;
}

// Owners and kept proxies are freed in TearDown, while log_, which the owners point into, is still
// alive.
class Proxies : public testing::Test {
protected:
    void TearDown() override
    {
        // Owners free their proxies before themselves; the inlets go with
        // the owner.
        for (void *p : proxies_)
            object_free(p);
        for (Owner *x : made_)
            object_free(x);
        proxy_test_reset();
    }
    // Hands the proxy over to TearDown for freeing. One that a test deletes itself must not be
    // passed here, or it would be freed twice.
    void *keep(void *proxy)
    {
        proxies_.push_back(proxy);
        return proxy;
    }
    Owner *owner(const char *classname = "px_owner")
    {
        auto *x = static_cast<Owner *>(object_alloc(owner_class(classname)));
        x->log = &log_;
        made_.push_back(x);
        return x;
    }
    std::vector<std::string> log_;
    std::vector<Owner *> made_;
    std::vector<void *> proxies_;
};

// Takes an inlet or an owner alike, since both start with a t_object. The atoms are taken by value
// so that typedmess gets a writable array.
void send(void *inlet, const char *msg, std::vector<t_atom> atoms)
{
    typedmess(static_cast<t_object *>(inlet), sym(msg), static_cast<short>(atoms.size()), atoms.data());
}

// ---- Which inlet -----------------------------------------------------------------------

TEST_F(Proxies, TheNumberIsSetWhileForwardingAndPutBackAfter)
{
    EXPECT_NE(class_getifloaded(sym("nobox"), sym("proxy")), nullptr);
    Owner *x = owner();
    // A value other than 0 makes it visible that creating the proxy writes 0 to the location.
    x->where = 55;
    void *p = keep(proxy_new(x, 2, &x->where));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(x->where, 0);
    EXPECT_TRUE(object_class(x)->c_flags & KIV_CLASS_FLAG_OUTLETS_PROXY);
    // 77 differs from both the idle 0 and the proxy's 2, so the later check proves that the
    // previous content is put back and not merely cleared.
    x->where = 77;
    send(proxy_getinletptr(p), "int", {along(0)});
    EXPECT_EQ(log_, std::vector<std::string>{"int 0 in 2 at 2"});
    EXPECT_EQ(x->where, 77);
    EXPECT_EQ(proxy_getinlet(&x->ob), 0);
    // The owner's own inlet reads 0.
    log_.clear();
    send(x, "int", {along(0)});
    EXPECT_EQ(log_, std::vector<std::string>{"int 0 in 0 at 77"});
}

TEST_F(Proxies, ASendBackIntoTheOwnersOwnInletReadsInletZero)
{
    Owner *x = owner();
    void *p = keep(proxy_new(x, 2, nullptr));
    x->out = outlet_new(x, nullptr);
    // Connecting to x itself means its own first inlet. No proxy is passed on the way back, so the
    // nested call must read 0 although the outer one is still inside inlet 2.
    ASSERT_EQ(outlet_add(x->out, x), 0);
    send(proxy_getinletptr(p), "int", {along(1)});
    EXPECT_EQ(log_, (std::vector<std::string>{"int 1 in 2 at 0", "int 0 in 0 at 0", "back in 2"}));
    EXPECT_EQ(proxy_getinlet(&x->ob), 0);
}

TEST_F(Proxies, NestedProxiesRestoreTheOuterNumber)
{
    Owner *x = owner();
    Owner *y = owner();
    void *px = keep(proxy_new(x, 3, &x->where));
    void *py = keep(proxy_new(y, 4, &y->where));
    // x's int forwards through y's proxy: y sees 4, then x sees 3 again.
    x->out = outlet_new(nullptr, nullptr);
    ASSERT_EQ(outlet_add(x->out, proxy_getinletptr(py)), 0);
    send(proxy_getinletptr(px), "int", {along(1)});
    EXPECT_EQ(log_, (std::vector<std::string>{"int 1 in 3 at 3", "int 0 in 4 at 4", "back in 3"}));
    EXPECT_EQ(proxy_getinlet(&x->ob), 0);
    object_free(x->out);  // an outlet of no owner is its maker's to free
    // Clears the pointer so the owner doesn't keep one to the freed outlet.
    x->out = nullptr;
}

TEST_F(Proxies, EachThreadSeesItsOwnNumber)
{
    Owner *x = owner();
    void *p1 = keep(proxy_new(x, 1, nullptr));
    void *p2 = keep(proxy_new(x, 2, nullptr));
    // Both forward at once; each method waits for the other to be inside.
    static std::barrier<> both(2);
    static std::mutex lock;
    static std::vector<std::string> seen;
    // The vector outlives the test body, so a repeated run would otherwise still hold the earlier
    // results.
    seen.clear();
    struct Hook {
        static void run(Owner *o, double)
        {
            // The first wait holds both threads until each is inside its method; the second keeps
            // either from returning, and so putting its number back, before the other has read.
            // With one shared number both would read the same value.
            both.arrive_and_wait();
            long n = proxy_getinlet(&o->ob);
            both.arrive_and_wait();
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(std::to_string(n));
        }
    };
    auto *px = static_cast<t_proxy *>(p1);
    auto *py = static_cast<t_proxy *>(p2);
    // Replacing the cached float method makes proxy_float call the hook instead of owner_float,
    // whose log has no lock.
    px->fn_float = py->fn_float = dispatch_as_method(Hook::run);
    std::thread a([&] { proxy_float(p1, 0.0); });
    std::thread b([&] { proxy_float(p2, 0.0); });
    a.join();
    b.join();
    // The threads finish in either order, so the numbers are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

// ---- Forwarding ------------------------------------------------------------------------

TEST_F(Proxies, EachMessageReachesTheOwnerOrIsReported)
{
    Owner *x = owner();
    void *p = keep(proxy_new(x, 1, nullptr));
    void *in = proxy_getinletptr(p);
    ConsoleSink sink;
    send(in, "float", {along(1)});
    send(in, "bar", {along(1), along(2)});
    send(in, "list", {along(1), along(2)});
    // From here "bar" goes to the owner's foo method in place of anything, still carrying its own
    // name: the log shows "foo bar 1".
    proxy_anythingmap(p, sym("foo"));
    send(in, "bar", {along(1)});
    // The owner's anything method does not pick up a bang; it is reported and leaves no log line.
    send(in, "bang", {});
    EXPECT_EQ(log_, (std::vector<std::string>{"float in 1", "anything bar 2 in 1", "anything list 2 in 1",
                                              "foo bar 1"}));
    EXPECT_EQ(sink.texts(1), std::vector<std::string>{"px_owner doesn't understand \"bang\""});

    Owner *y = owner("px_bangonly");
    void *q = keep(proxy_new(y, 1, nullptr));
    sink.clear();
    // These calls go to the proxy's functions directly, without an inlet in front. Only the bang
    // has a method to reach, so two texts are expected from three calls.
    proxy_int(q, 1);
    proxy_float(q, 1.0);
    proxy_bang(q);
    EXPECT_EQ(sink.texts(1), (std::vector<std::string>{"px_bangonly doesn't understand \"int\"",
                                                       "px_bangonly doesn't understand \"float\""}));
}

// A result of 0 accepts the connection and 1 refuses it. Acceptance is no promise of delivery:
// px_owner accepts "bang" here, yet a bang sent to it is reported as not understood.
TEST_F(Proxies, TheConnectionCheckAsksTheOwnersMethods)
{
    struct Case {
        const char *owner;
        const char *type;
        long refused;
    };
    const Case cases[] = {
        {"px_owner", "bang", 0},     {"px_owner", "set", 0},      {"px_bangonly", "bang", 0},
        {"px_bangonly", "int", 1},   {"px_bangonly", "list", 1},  {"px_bangonly", "set", 1},
        {"px_floatonly", "int", 0},  {"px_floatonly", "list", 0}, {"px_floatonly", "bang", 1},
    };
    for (const Case &c : cases) {
        Owner *x = owner(c.owner);
        void *p = keep(proxy_new(x, 1, nullptr));
        EXPECT_EQ(proxy_checkin(p, sym(c.type)), c.refused) << c.owner << " <- " << c.type;
        // The general inlet in front of the proxy asks it.
        EXPECT_EQ(inlet_checkin(static_cast<t_inlet *>(proxy_getinletptr(p)), sym(c.type)), c.refused);
    }
}

// ---- Making and deleting ----------------------------------------------------------------

TEST_F(Proxies, ProxiesAreMadeInOrderAndDeletedWithTheirInlets)
{
    Owner *x = owner();
    void *p1 = keep(proxy_new(x, 1, nullptr));
    void *p2 = keep(proxy_append(x, 2, nullptr));
    // Inserted directly after p1, while a null predecessor, as for p0, means the front. Position
    // comes from the call, not the number, so p3 ends up before p2. It is not kept because the
    // test deletes it below.
    void *p3 = proxy_insert(x, 3, nullptr, p1);
    void *p0 = keep(proxy_insert(x, 0, nullptr, nullptr));
    std::vector<void *> order;
    // Counting starts at 1 because inlet 0 is the owner's own and has no proxy as its target.
    for (long n = 1; n < inlet_count(&x->ob); n++)
        order.push_back(static_cast<t_inlet *>(inlet_nth(&x->ob, n))->i_target);
    EXPECT_EQ(order, (std::vector<void *>{p0, p1, p3, p2}));

    proxy_delete(p3);
    // The owner's own inlet plus those of p0, p1 and p2; the inlet of p3 went with it.
    EXPECT_EQ(inlet_count(&x->ob), 4);

    // Moving a proxy to another inlet gives the old one back to the owner.
    auto *spare = static_cast<t_inlet *>(inlet_append(&x->ob, nullptr, nullptr, nullptr));
    auto *former = static_cast<t_inlet *>(proxy_setinletptr(p1, spare));
    EXPECT_EQ(former->i_target, &x->ob);
    EXPECT_EQ(spare->i_target, p1);
    EXPECT_EQ(proxy_getinletptr(p1), spare);

    // A proxy for an existing inlet.
    auto *plain = static_cast<t_inlet *>(inlet_new(&x->ob, nullptr));
    long where = 9;
    void *p5 = keep(proxy_new_forinlet(x, 5, &where, plain));
    EXPECT_EQ(where, 0);
    EXPECT_EQ(plain->i_target, p5);
    send(plain, "int", {along(0)});
    // The proxy's location is the local variable, so x->where stays 0 while proxy_getinlet gives
    // 5.
    EXPECT_EQ(log_, std::vector<std::string>{"int 0 in 5 at 0"});
}

TEST_F(Proxies, AProxyThatCannotBeMadeLeavesNoInletBehind)
{
    Owner *x = owner();
    keep(proxy_new(x, 1, nullptr));  // the classes exist from here on
    for (int n : {1, 2}) {           // the proxy, then its inlet
        // Makes the nth allocation from here fail, and 0 switches that off again. The proxy made
        // above keeps class setup from using up the count. For n = 2 the proxy already exists when
        // its inlet fails, so it has to be undone.
        sysmem_test_failnth(n);
        EXPECT_EQ(proxy_new(x, 2, nullptr), nullptr) << n;
        sysmem_test_failnth(0);
        // The owner's own inlet and that of the first proxy.
        EXPECT_EQ(inlet_count(&x->ob), 2) << n;
    }
}

}  // namespace
