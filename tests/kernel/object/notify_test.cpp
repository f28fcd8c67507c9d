// Attach, notify and subscribe: what clients hear and in which order
// ("attr_modified" with the attribute, "willfree" then "free"), attaching
// twice, hearing oneself, boxes speaking for their objects, the client's
// record of its servers, subscriptions that wait for a registration, the
// hash table's notifications, and global symbol bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/obsolete.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::ConsoleSink;

struct Thing {
    t_object ob;
    t_atom_long value;
};

// One notification as a client heard it.
struct Heard {
    t_object *client;
    t_symbol *name;
    std::string msg;
    void *sender;
    void *data;
};

std::vector<Heard> g_heard;

void *thing_notify(Thing *x, t_symbol *name, t_symbol *msg, void *sender, void *data)
{
    g_heard.push_back({&x->ob, name, msg->s_name, sender, data});
    return nullptr;
}

t_symbol *sym(const char *text) { return gensym(text); }

// Classes kept for the run, made once per process under their names.
t_kivclass *thing_class(const char *name, long flags = 0)
{
    t_kivclass *c = class_getifloaded(sym("nobox"), sym(name));
    if (c)
        return c;
    c = class_new(name, nullptr, nullptr, sizeof(Thing), nullptr, 0);
    class_addmethod(c, dispatch_as_method(thing_notify), "notify", A_CANT, 0);
    class_addattr(c, attr_offset_new("value", sym("long"), 0, nullptr, nullptr, offsetof(Thing, value)));
    class_register(sym("nobox"), c);
    c->c_flags |= flags;
    return c;
}

Thing *make(const char *classname = "nt_thing", long flags = 0)
{
    return static_cast<Thing *>(object_alloc(thing_class(classname, flags)));
}

void release(std::initializer_list<Thing *> things)
{
    for (Thing *t : things)
        freeobject(&t->ob);
}

std::vector<std::string> messages_of(const t_object *client)
{
    std::vector<std::string> out;
    for (const Heard &h : g_heard) {
        if (h.client == client)
            out.push_back(h.msg);
    }
    return out;
}

class Notify : public testing::Test {
protected:
    void SetUp() override
    {
        globalsymbol_initclass();
        g_heard.clear();
    }
};

// ---- What clients hear ----------------------------------------------------------------

TEST_F(Notify, ClientsHearAttributeChangesThenWillfreeAndFree)
{
    Thing *server = make();
    Thing *client = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_server"), server), server);
    ASSERT_EQ(object_attach(sym("nobox"), sym("nt_server"), client), server);

    ASSERT_EQ(object_attr_setlong(server, sym("value"), 7), 0);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].client, &client->ob);
    EXPECT_EQ(g_heard[0].name, sym("nt_server"));
    EXPECT_EQ(g_heard[0].msg, "attr_modified");
    EXPECT_EQ(g_heard[0].sender, server);
    EXPECT_EQ(g_heard[0].data, object_attr_get(server, sym("value")));

    g_heard.clear();
    freeobject(&server->ob);
    EXPECT_EQ(messages_of(&client->ob), (std::vector<std::string>{"willfree", "free"}));
    EXPECT_EQ(obex_reg(object_obex_fields(client))->attachcount, 0) << "the client no longer holds the server";
    freeobject(&client->ob);
}

TEST_F(Notify, AttachingTwiceIsHeardOnceAndTheServerHearsItselfFirst)
{
    ConsoleSink console;
    Thing *server = make();
    Thing *client = make();
    object_register(sym("nobox"), sym("nt_twice"), server);
    object_attach(sym("nobox"), sym("nt_twice"), client);
    object_attach(sym("nobox"), sym("nt_twice"), client);
    EXPECT_EQ(object_attach(sym("nobox"), sym("nt_twice"), server), server);
    EXPECT_EQ(object_notify(server, sym("nt_hello"), &console), 0);
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0].client, &server->ob);
    EXPECT_EQ(g_heard[0].name, sym("nt_twice")) << "its own registered name";
    EXPECT_EQ(g_heard[1].client, &client->ob);
    EXPECT_EQ(g_heard[1].data, &console);
    EXPECT_EQ(obex_reg(object_obex_fields(client))->attachcount, 1);

    // Detaching the server from itself stops it hearing itself; detaching
    // the client twice is harmless.
    EXPECT_EQ(object_detach(sym("nobox"), sym("nt_twice"), server), 0);
    EXPECT_EQ(object_detach(sym("nobox"), sym("nt_twice"), client), 0);
    EXPECT_EQ(object_detach(sym("nobox"), sym("nt_twice"), client), 0);
    g_heard.clear();
    object_notify(server, sym("nt_hello"), nullptr);
    EXPECT_TRUE(g_heard.empty());
    release({server, client});
}

void table_order_cb(t_hashtab_entry *e, void *out)
{
    static_cast<std::vector<t_object *> *>(out)->push_back(static_cast<t_object *>(e->value));
}

// Between notifications clients come and go: each notification reaches
// exactly the clients attached at that moment, in the clients table's order.
TEST_F(Notify, EachNotificationFollowsTheClientsAsTheyChange)
{
    Thing *server = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_changing"), server), server);
    std::vector<Thing *> clients;
    for (int i = 0; i < 30; ++i)
        clients.push_back(make());
    auto heard_in_table_order = [&] {
        g_heard.clear();
        EXPECT_EQ(object_notify(server, sym("nt_step"), nullptr), 0);
        std::vector<t_object *> heard;
        for (const Heard &h : g_heard)
            heard.push_back(h.client);
        auto *rec = reinterpret_cast<t_reg_object *>(object_findregistered_regob(sym("nobox"), sym("nt_changing")));
        std::vector<t_object *> table;
        if (rec && rec->clients) {
            hashtab_funall(rec->clients, dispatch_as_method(table_order_cb), &table);
        }
        EXPECT_EQ(heard, table);
        return heard.size();
    };
    EXPECT_EQ(heard_in_table_order(), 0u);
    for (size_t i = 0; i < clients.size(); ++i) {
        object_attach(sym("nobox"), sym("nt_changing"), clients[i]);
        if (i % 7 == 0) {
            EXPECT_EQ(heard_in_table_order(), i + 1);
        }
    }
    EXPECT_EQ(heard_in_table_order(), clients.size());
    EXPECT_EQ(heard_in_table_order(), clients.size()) << "a second notification without a change";
    for (size_t i = 0; i < clients.size(); i += 2)
        EXPECT_EQ(object_detach(sym("nobox"), sym("nt_changing"), clients[i]), 0);
    EXPECT_EQ(heard_in_table_order(), clients.size() / 2);
    object_attach(sym("nobox"), sym("nt_changing"), clients[0]);
    EXPECT_EQ(heard_in_table_order(), clients.size() / 2 + 1);
    // A client freed while attached is heard no more.
    freeobject(&clients[1]->ob);
    clients.erase(clients.begin() + 1);
    EXPECT_EQ(heard_in_table_order(), 15u);
    // A client made after that one went (perhaps where it was) is heard as
    // itself, and goes as cleanly.
    Thing *late = make();
    object_attach(sym("nobox"), sym("nt_changing"), late);
    EXPECT_EQ(heard_in_table_order(), 16u);
    EXPECT_EQ(heard_in_table_order(), 16u);
    freeobject(&late->ob);
    EXPECT_EQ(heard_in_table_order(), 15u);
    freeobject(&server->ob);
    for (Thing *t : clients)
        freeobject(&t->ob);
}

// A server's first few clients are listed apart from its longer lists:
// growing one client at a time past that and shrinking back (detaching
// by name and by pointer, and through attachment by pointer) each notice
// still reaches the clients attached then, in table order, and once each.
TEST_F(Notify, ShortAndLongClientListsAreHeardInTableOrder)
{
    Thing *server = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_short_long"), server), server);
    std::vector<Thing *> clients;
    for (int i = 0; i < 6; ++i)
        clients.push_back(make());
    auto check = [&](size_t attached, const char *step) {
        g_heard.clear();
        object_notify(server, sym("nt_step"), nullptr);
        std::vector<t_object *> heard;
        for (const Heard &h : g_heard)
            heard.push_back(h.client);
        auto *rec = reinterpret_cast<t_reg_object *>(object_findregistered_regob(sym("nobox"), sym("nt_short_long")));
        std::vector<t_object *> table;
        if (rec && rec->clients)
            hashtab_funall(rec->clients, dispatch_as_method(table_order_cb), &table);
        EXPECT_EQ(heard, table) << step << " " << attached;
        EXPECT_EQ(heard.size(), attached) << step;
    };
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i % 2)
            ASSERT_EQ(object_attach_byptr(clients[i], server), 0);
        else
            ASSERT_EQ(object_attach(sym("nobox"), sym("nt_short_long"), clients[i]), server);
        check(i + 1, "attached");
        check(i + 1, "again, unchanged");
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i % 2)
            EXPECT_EQ(object_detach_byptr(clients[i], server), 0);
        else
            EXPECT_EQ(object_detach(sym("nobox"), sym("nt_short_long"), clients[i]), 0);
        check(clients.size() - i - 1, "detached");
    }
    // The emptied table takes a first client again.
    ASSERT_EQ(object_attach(sym("nobox"), sym("nt_short_long"), clients[3]), server);
    check(1, "attached anew");
    freeobject(&server->ob);
    for (Thing *t : clients)
        freeobject(&t->ob);
}

// A client that counts what it hears, from any thread.
struct Counter {
    t_object ob;
    std::atomic<long> heard;
};

void *counter_notify(Counter *x, t_symbol *, t_symbol *, void *, void *)
{
    x->heard.fetch_add(1);
    return nullptr;
}

t_kivclass *counter_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("nt_counter", nullptr, nullptr, sizeof(Counter), nullptr, 0);
        class_addmethod(k, dispatch_as_method(counter_notify), "notify", A_CANT, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// Clients attach and detach on several threads while others notify: each
// notification a thread sends while its client is attached reaches it.
TEST_F(Notify, ClientsComingAndGoingOnOtherThreadsHearWhileAttached)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    Thing *server = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_busy"), server), server);
    std::vector<Counter *> counters;
    for (int t = 0; t < kThreads; ++t)
        counters.push_back(static_cast<Counter *>(object_alloc(counter_class())));
    std::atomic<bool> done{false};
    std::thread steady([&] {
        while (!done.load())
            object_notify(server, sym("nt_tick"), nullptr);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                object_attach(sym("nobox"), sym("nt_busy"), counters[t]);
                object_notify(server, sym("nt_own"), nullptr);
                object_detach(sym("nobox"), sym("nt_busy"), counters[t]);
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    done.store(true);
    steady.join();
    for (Counter *c : counters) {
        EXPECT_GE(c->heard.load(), kRounds);
        long before = c->heard.load();
        object_notify(server, sym("nt_after"), nullptr);
        EXPECT_EQ(c->heard.load(), before) << "detached clients hear nothing more";
    }
    freeobject(&server->ob);
    for (Counter *c : counters)
        freeobject(&c->ob);
}

// A client that, told "nt_purge", frees the other clients and attaches a
// newcomer, from inside its notify.
struct Purge {
    std::vector<t_object *> victims;
    t_object *newcomer = nullptr;
    long freed = 0;
    long freed_while_telling = -1;  // victims freed when the last was told
};
Purge g_purge;

void *purger_notify(Thing *x, t_symbol *, t_symbol *msg, void *, void *)
{
    g_heard.push_back({&x->ob, nullptr, msg->s_name, nullptr, nullptr});
    if (msg != sym("nt_purge"))
        return nullptr;
    for (t_object *v : g_purge.victims)
        freeobject(v);
    if (g_purge.newcomer)
        object_attach(sym("nobox"), sym("nt_purged"), g_purge.newcomer);
    return nullptr;
}

void *victim_notify(Thing *x, t_symbol *, t_symbol *msg, void *, void *)
{
    g_heard.push_back({&x->ob, nullptr, msg->s_name, nullptr, nullptr});
    if (msg == sym("nt_purge"))
        g_purge.freed_while_telling = g_purge.freed;
    return nullptr;
}

void victim_free(Thing *) { ++g_purge.freed; }

// A notice tells the clients that were attached when it was sent, each
// once, even when one of them frees the others or attaches another on the
// way: the freed ones go only after the notice, the newcomer hears the
// next. With a few clients and with more than are held in place.
TEST_F(Notify, AClientFreeingTheOthersFromItsNotifyLetsThemHearTheNoticeFirst)
{
    static t_kivclass *purger = [] {
        t_kivclass *c = class_new("nt_purger", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addmethod(c, dispatch_as_method(purger_notify), "notify", A_CANT, 0);
        class_register(sym("nobox"), c);
        return c;
    }();
    static t_kivclass *victim = [] {
        t_kivclass *c = class_new("nt_victim", nullptr, dispatch_as_method(victim_free), sizeof(Thing), nullptr, 0);
        class_addmethod(c, dispatch_as_method(victim_notify), "notify", A_CANT, 0);
        class_register(sym("nobox"), c);
        return c;
    }();
    for (size_t victims : {size_t{2}, size_t{20}}) {
        SCOPED_TRACE(victims);
        g_heard.clear();
        g_purge = Purge{};
        Thing *server = make();
        ASSERT_EQ(object_register(sym("nobox"), sym("nt_purged"), server), server);
        auto *p = static_cast<t_object *>(object_alloc(purger));
        object_attach(sym("nobox"), sym("nt_purged"), p);
        for (size_t i = 0; i < victims; ++i) {
            g_purge.victims.push_back(static_cast<t_object *>(object_alloc(victim)));
            object_attach(sym("nobox"), sym("nt_purged"), g_purge.victims.back());
        }
        Thing *newcomer = make();
        g_purge.newcomer = &newcomer->ob;

        ASSERT_EQ(object_notify(server, sym("nt_purge"), nullptr), 0);
        EXPECT_EQ(g_purge.freed, static_cast<long>(victims)) << "each victim is freed once the notice is over";
        EXPECT_EQ(g_purge.freed_while_telling, 0) << "no victim is freed while the notice is under way";
        EXPECT_EQ(messages_of(p), std::vector<std::string>{"nt_purge"});
        for (t_object *v : g_purge.victims)
            EXPECT_EQ(messages_of(v), std::vector<std::string>{"nt_purge"});
        EXPECT_TRUE(messages_of(&newcomer->ob).empty()) << "attached during the notice: hears the next one";

        g_purge.victims.clear();
        g_heard.clear();
        ASSERT_EQ(object_notify(server, sym("nt_after"), nullptr), 0);
        EXPECT_EQ(g_heard.size(), 2u) << "the purger and the newcomer alone";
        EXPECT_EQ(messages_of(p), std::vector<std::string>{"nt_after"});
        EXPECT_EQ(messages_of(&newcomer->ob), std::vector<std::string>{"nt_after"});
        freeobject(&server->ob);
        freeobject(p);
        freeobject(&newcomer->ob);
    }
}

// Notices on several threads while, on others, clients are made,
// attached and let go by their owners while attached, and the server gives
// up its name and takes it again: no client is told once it is freed (its
// free method marks it; the sanitizers see any later read), and nothing
// deadlocks.
struct Mortal {
    t_object ob;
    std::atomic<long> heard;
    std::atomic<bool> freed;
};

std::atomic<long> g_told_after_free{0};

void *mortal_notify(Mortal *x, t_symbol *, t_symbol *, void *, void *)
{
    if (x->freed.load())
        g_told_after_free.fetch_add(1);
    x->heard.fetch_add(1);
    return nullptr;
}

void mortal_free(Mortal *x) { x->freed.store(true); }

// A class of clients that count what they hear and note a notice heard
// after their free method ran.
t_kivclass *mortal_class(const char *name)
{
    t_kivclass *c = class_new(name, nullptr, dispatch_as_method(mortal_free), sizeof(Mortal), nullptr, 0);
    class_addmethod(c, dispatch_as_method(mortal_notify), "notify", A_CANT, 0);
    class_register(sym("nobox"), c);
    return c;
}

// Two threads notify from notifier while two owners each make rounds
// clients, attach them, ask for a notice and let them go still attached,
// and a third thread takes renamed's name away and gives it back (a
// quarter as often). No client may be told once its free method ran.
template <typename Attach>
void notify_while_clients_go(t_kivclass *mortal, t_object *notifier, t_object *renamed, const char *name,
                             int rounds, Attach attach)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> notifiers;
    for (int t = 0; t < 2; ++t)
        notifiers.emplace_back([&] {
            while (!done.load())
                object_notify(notifier, sym("nt_tick"), nullptr);
        });
    std::vector<std::thread> owners;
    for (int t = 0; t < 2; ++t)
        owners.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                auto *m = static_cast<Mortal *>(object_alloc(mortal));
                attach(&m->ob);
                object_notify(notifier, sym("nt_own"), nullptr);
                freeobject(&m->ob);  // let go while attached
            }
        });
    std::thread renamer([&] {
        for (int i = 0; i < rounds / 4; ++i) {
            object_unregister(renamed);
            object_register(sym("nobox"), sym(name), renamed);
        }
    });
    for (std::thread &th : owners)
        th.join();
    renamer.join();
    done.store(true);
    for (std::thread &th : notifiers)
        th.join();
    EXPECT_EQ(g_told_after_free.load(), 0) << "a client was told after its free method ran";
}

TEST_F(Notify, ClientsLetGoAndAServerUnregisteredWhileOtherThreadsNotify)
{
    static t_kivclass *mortal = mortal_class("nt_mortal");
    constexpr int kRounds = 2000;
    g_told_after_free = 0;
    Thing *server = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_mortal_server"), server), server);
    // A few steady clients, so that notices mostly have more than fit in place.
    std::vector<t_object *> steady;
    for (int i = 0; i < 10; ++i) {
        steady.push_back(static_cast<t_object *>(object_alloc(mortal)));
        object_attach(sym("nobox"), sym("nt_mortal_server"), steady.back());
    }
    notify_while_clients_go(mortal, &server->ob, &server->ob, "nt_mortal_server", kRounds, [](t_object *client) {
        object_attach(sym("nobox"), sym("nt_mortal_server"), client);
    });
    freeobject(&server->ob);
    for (t_object *c : steady)
        freeobject(c);
}

// Freeing asks the registry and the listeners only of objects that can
// have them. One with no obex, inlet or outlet still counts as being freed
// while its free method runs; a registered one, its obex in a container or
// at its class's offset, is heard going and leaves the registry.
struct OffsetThing {
    t_object ob;
    t_hashtab *obex;
};

long g_within = -1;
long g_marked = -1;

void plain_free(t_object *x)
{
    g_within = within_freeobject();
    g_marked = object_isbeingfreed(x);
}

TEST_F(Notify, FreeingTellsWhatCanListenAndMarksWhatCannot)
{
    t_kivclass *plain = class_new("nt_plainfree", nullptr, dispatch_as_method(plain_free), sizeof(Thing), nullptr, 0);
    auto *alone = static_cast<t_object *>(object_alloc(plain));
    ASSERT_EQ(object_obex_get(alone), nullptr);
    freeobject(alone);
    EXPECT_GE(g_within, 1);
    EXPECT_EQ(g_marked, 1);
    class_free(plain);

    t_kivclass *atoffset = class_getifloaded(sym("nobox"), sym("nt_offsetfree"));
    if (!atoffset) {
        atoffset = class_new("nt_offsetfree", nullptr, nullptr, sizeof(OffsetThing), nullptr, 0);
        atoffset->c_obexoffset = offsetof(OffsetThing, obex);
        class_register(sym("nobox"), atoffset);
    }
    for (t_kivclass *c : {thing_class("nt_thing"), atoffset}) {
        SCOPED_TRACE(c->c_sym->s_name);
        auto *server = static_cast<t_object *>(object_alloc(c));
        Thing *client = make();
        t_symbol *name = sym("nt_going");
        ASSERT_EQ(object_register(sym("nobox"), name, server), server);
        ASSERT_EQ(object_attach(sym("nobox"), name, &client->ob), server);
        g_heard.clear();
        freeobject(server);
        EXPECT_EQ(messages_of(&client->ob), (std::vector<std::string>{"willfree", "free"}));
        EXPECT_EQ(object_findregistered(sym("nobox"), name), nullptr);
        release({client});
    }
}

TEST_F(Notify, AnObjectMayHearItselfWithoutARegistration)
{
    Thing *x = make();
    EXPECT_EQ(object_obex_autostimulate_set(x, 1), 0);
    object_notify(x, sym("nt_self"), nullptr);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].name, nullptr);
    EXPECT_EQ(object_obex_autostimulate_set(x, 0), 0);
    object_notify(x, sym("nt_self"), nullptr);
    EXPECT_EQ(g_heard.size(), 1u);
    freeobject(&x->ob);
    EXPECT_EQ(object_notify(nullptr, sym("nt_self"), nullptr), -1);
    EXPECT_EQ(object_obex_autostimulate_set(nullptr, 1), -1);
}

TEST_F(Notify, AnObjectHearingItselfHearsFreeWithoutARegistration)
{
    Thing *x = make();
    object_obex_autostimulate_set(x, 1);
    freeobject(&x->ob);
    EXPECT_EQ(messages_of(&x->ob), (std::vector<std::string>{"willfree", "free"}));
}

// A class whose objects hear themselves from the start yet get their obex
// only when something stores in it, as box text fields do.
struct LazyThing {
    t_object ob;
    t_hashtab *obex;
    t_atom_long value;
};

TEST_F(Notify, AnObjectHearingItselfLazilyHearsWithoutAnObexAndGoesOnWithOne)
{
    t_kivclass *c = class_getifloaded(sym("nobox"), sym("nt_lazy"));
    if (!c) {
        c = class_new("nt_lazy", nullptr, nullptr, sizeof(LazyThing), nullptr, 0);
        class_addmethod(c, dispatch_as_method(thing_notify), "notify", A_CANT, 0);
        class_addattr(c, attr_offset_new("value", sym("long"), 0, nullptr, nullptr, offsetof(LazyThing, value)));
        class_obexoffset_set(c, static_cast<long>(offsetof(LazyThing, obex)));
        class_register(sym("nobox"), c);
    }
    obex_hearself_lazily(c);
    auto *x = static_cast<LazyThing *>(object_alloc(c));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->obex, nullptr);
    ASSERT_EQ(object_attr_setlong(x, sym("value"), 7), 0);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].client, &x->ob);
    EXPECT_EQ(g_heard[0].name, nullptr);
    EXPECT_EQ(g_heard[0].msg, "attr_modified");
    EXPECT_EQ(g_heard[0].sender, x);
    EXPECT_EQ(x->obex, nullptr) << "hearing itself made no obex";
    g_heard.clear();
    freeobject(&x->ob);
    EXPECT_EQ(messages_of(&x->ob), (std::vector<std::string>{"willfree", "free"}));

    // An obex made on demand hears as the object did, until told otherwise.
    auto *y = static_cast<LazyThing *>(object_alloc(c));
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(object_obex_storelong(y, sym("nt_k"), 1), 0);
    ASSERT_NE(y->obex, nullptr);
    g_heard.clear();
    object_notify(y, sym("nt_self"), nullptr);
    EXPECT_EQ(messages_of(&y->ob), std::vector<std::string>{"nt_self"});
    EXPECT_EQ(object_obex_autostimulate_set(y, 0), 0);
    object_notify(y, sym("nt_self"), nullptr);
    freeobject(&y->ob);
    EXPECT_EQ(messages_of(&y->ob), std::vector<std::string>{"nt_self"});

    // No kernel class hears itself lazily: this program has none to put back.
    obex_hearself_lazily(nullptr);
    auto *z = static_cast<LazyThing *>(object_alloc(c));
    ASSERT_NE(z, nullptr);
    EXPECT_NE(z->obex, nullptr) << "an ordinary class gets its obex with the object";
    freeobject(&z->ob);
}

TEST_F(Notify, ABoxSpeaksForTheObjectInsideItUnlessItIsAnInterfaceObject)
{
    Thing *box = make();
    Thing *listener = make();
    object_register(sym("nobox"), sym("nt_box"), box);
    object_attach(sym("nobox"), sym("nt_box"), listener);
    Thing *inside = make("nt_boxed", KIV_CLASS_FLAG_BOX);
    object_obex_store(inside, sym("#B"), &box->ob);
    object_notify(inside, sym("nt_changed"), inside);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].client, &listener->ob);
    EXPECT_EQ(g_heard[0].sender, box);
    EXPECT_EQ(g_heard[0].data, inside);

    g_heard.clear();
    Thing *ui = make("nt_boxed_ui", KIV_CLASS_FLAG_BOX | KIV_CLASS_FLAG_UI);
    object_obex_store(ui, sym("#B"), &box->ob);
    object_notify(ui, sym("nt_changed"), nullptr);
    EXPECT_TRUE(g_heard.empty());
    release({inside, ui, listener, box});
}

// An object in a box, a client of both, another client that may come, and
// one step taken on the way: either by the client as it hears the object's
// notice, or by the box as it hears itself (before its own clients).
enum class Step { None, DetachFromBox, LetGo, AnotherAttaches };

struct Shared {
    Step step = Step::None;
    bool by_box = false;
    bool done = false;
    bool client_freed = false;
    t_object *client = nullptr;
    t_object *box = nullptr;
    t_object *other = nullptr;
};
Shared g_shared;
std::vector<std::string> g_events;

std::string who(const t_object *x)
{
    const Shared &s = g_shared;
    return x == s.client ? "client" : x == s.box ? "box" : x == s.other ? "other" : "?";
}

void *shared_notify(Thing *x, t_symbol *name, t_symbol *msg, void *sender, void *)
{
    Shared &s = g_shared;
    if (msg != sym("nt_shared"))
        return nullptr;
    g_events.push_back(who(&x->ob) + "<-" + (name ? name->s_name : "?"));
    bool now = s.by_box ? &x->ob == s.box : &x->ob == s.client && sender != s.box;
    if (s.done || !now)
        return nullptr;
    s.done = true;
    if (s.step == Step::DetachFromBox)
        object_detach(sym("nobox"), sym("nt_shared_box"), s.client);
    else if (s.step == Step::LetGo)
        freeobject(s.client);
    else if (s.step == Step::AnotherAttaches)
        object_attach(sym("nobox"), sym("nt_shared_box"), s.other);
    return nullptr;
}

void shared_free(Thing *x)
{
    if (&x->ob == g_shared.client) {
        g_shared.client_freed = true;
        g_events.push_back("client freed");
    }
}

// A client of both an object in a box and the box hears the object's
// notice, then the box's (after the box heard itself), each under its
// sender's name; whatever changes what the box's notice would read on the
// way (a detach, a client let go by its owner, a newcomer) is heard as if
// the box's clients were read only then. The clients after the first two
// events are compared as a set: a table lists them in its own order.
TEST_F(Notify, AClientOfAnObjectAndItsBoxHearsTheBoxAsItIsThen)
{
    static t_kivclass *shared = [] {
        t_kivclass *c = class_new("nt_shared", nullptr, dispatch_as_method(shared_free), sizeof(Thing), nullptr, 0);
        class_addmethod(c, dispatch_as_method(shared_notify), "notify", A_CANT, 0);
        class_register(sym("nobox"), c);
        return c;
    }();
    const std::string inside_said = "client<-nt_shared_inside";
    const std::string box_self = "box<-nt_shared_box";
    const std::string client_box = "client<-nt_shared_box";
    const std::string other_box = "other<-nt_shared_box";
    const struct {
        Step step;
        bool by_box;
        std::vector<std::string> expected;
    } cases[] = {
        {Step::None, false, {inside_said, box_self, client_box}},
        {Step::DetachFromBox, false, {inside_said, box_self}},
        {Step::LetGo, false, {inside_said, "client freed", box_self}},
        {Step::AnotherAttaches, false, {inside_said, box_self, client_box, other_box}},
        {Step::DetachFromBox, true, {inside_said, box_self}},
        {Step::LetGo, true, {inside_said, box_self, "client freed"}},
        {Step::AnotherAttaches, true, {inside_said, box_self, client_box, other_box}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(c.step) << (c.by_box ? " by the box" : ""));
        g_events.clear();
        auto *box = static_cast<t_object *>(object_alloc(shared));
        auto *client = static_cast<t_object *>(object_alloc(shared));
        auto *other = static_cast<t_object *>(object_alloc(shared));
        Thing *inside = make("nt_boxed", KIV_CLASS_FLAG_BOX);
        g_shared = Shared{c.step, c.by_box, false, false, client, box, other};
        ASSERT_EQ(object_register(sym("nobox"), sym("nt_shared_box"), box), box);
        ASSERT_EQ(object_register(sym("nobox"), sym("nt_shared_inside"), inside), inside);
        object_obex_store(inside, sym("#B"), box);
        object_attach(sym("nobox"), sym("nt_shared_box"), box);  // the box hears itself
        object_attach(sym("nobox"), sym("nt_shared_inside"), client);
        object_attach(sym("nobox"), sym("nt_shared_box"), client);

        ASSERT_EQ(object_notify(inside, sym("nt_shared"), nullptr), 0);
        std::vector<std::string> heard = g_events;
        std::vector<std::string> expected = c.expected;
        ASSERT_EQ(heard.size(), expected.size()) << testing::PrintToString(heard);
        std::sort(heard.begin() + 2, heard.end());
        std::sort(expected.begin() + 2, expected.end());
        EXPECT_EQ(heard, expected);

        // The next notice reads the clients as they are now.
        g_events.clear();
        g_shared.done = true;
        ASSERT_EQ(object_notify(inside, sym("nt_shared"), nullptr), 0);
        size_t box_heard = 0;
        for (const std::string &e : g_events)
            box_heard += e.ends_with("<-nt_shared_box") && e != box_self;
        size_t box_clients = c.step == Step::AnotherAttaches ? 2 : c.step == Step::None ? 1 : 0;
        EXPECT_EQ(box_heard, box_clients) << testing::PrintToString(g_events);

        freeobject(&inside->ob);
        if (!g_shared.client_freed)
            freeobject(client);
        freeobject(other);
        freeobject(box);
        g_shared = Shared{};
    }
}

// Notices from an object in a box, on several threads, while on others
// clients of both the object and the box are made, attached to both and
// let go by their owners while attached, and the box gives up its name and
// takes it again: no client is told once it is freed, and nothing
// deadlocks.
TEST_F(Notify, ClientsOfAnObjectAndItsBoxLetGoWhileOtherThreadsNotify)
{
    static t_kivclass *mortal = mortal_class("nt_mortal_boxed");
    constexpr int kRounds = 2000;
    g_told_after_free = 0;
    Thing *box = make();
    Thing *inside = make("nt_boxed", KIV_CLASS_FLAG_BOX);
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_mortal_box"), box), box);
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_mortal_inside"), inside), inside);
    object_obex_store(inside, sym("#B"), &box->ob);
    auto attach_both = [](t_object *client) {
        object_attach(sym("nobox"), sym("nt_mortal_inside"), client);
        object_attach(sym("nobox"), sym("nt_mortal_box"), client);
    };
    std::vector<t_object *> steady;
    for (int i = 0; i < 2; ++i) {
        steady.push_back(static_cast<t_object *>(object_alloc(mortal)));
        attach_both(steady.back());
    }
    notify_while_clients_go(mortal, &inside->ob, &box->ob, "nt_mortal_box", kRounds, attach_both);
    for (t_object *c : steady)
        EXPECT_GT(reinterpret_cast<Mortal *>(c)->heard.load(), 0);
    freeobject(&inside->ob);
    freeobject(&box->ob);
    for (t_object *c : steady)
        freeobject(c);
}

TEST_F(Notify, AClientKeepsItsServersInAttachOrder)
{
    Thing *servers[3] = {make(), make(), make()};
    const char *names[3] = {"nt_s1", "nt_s2", "nt_s3"};
    Thing *client = make();
    for (int i = 0; i < 3; ++i) {
        object_register(sym("nobox"), sym(names[i]), servers[i]);
        object_attach(sym("nobox"), sym(names[i]), client);
    }
    obex_regfields *f = obex_reg(object_obex_fields(client));
    ASSERT_EQ(f->attachcount, 3);
    auto *list = reinterpret_cast<t_linklist *>(f->attached);
    EXPECT_EQ(linklist_getindex(list, 0), servers[0]);
    EXPECT_EQ(linklist_getindex(list, 2), servers[2]);
    object_detach(sym("nobox"), sym("nt_s1"), client);
    object_detach_byptr(client, servers[1]);
    EXPECT_EQ(f->attachcount, 1);
    EXPECT_EQ(f->attached, &servers[2]->ob);
    // A client that goes first is detached from what it still holds.
    freeobject(&client->ob);
    object_notify(servers[2], sym("nt_after"), nullptr);
    EXPECT_TRUE(g_heard.empty());
    release({servers[0], servers[1], servers[2]});
}

TEST_F(Notify, AttachingByPointer)
{
    ConsoleSink console;
    Thing *server = make();
    Thing *client = make();
    EXPECT_EQ(object_attach_byptr(client, server), -1);
    EXPECT_TRUE(console.contains("object_attach_byptr: nt_thing is not registered. trying to attach nt_thing"));
    EXPECT_EQ(object_detach_byptr(client, server), -1);
    EXPECT_EQ(object_attach_byptr_register(client, server, sym("rt_ptrspace")), 0);
    t_symbol *ns = nullptr;
    t_symbol *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&ns, &name, server), 0);
    EXPECT_EQ(ns, sym("rt_ptrspace"));
    EXPECT_EQ(symbol_is_unique(name), 1);
    object_notify(server, sym("nt_byptr"), nullptr);
    EXPECT_EQ(messages_of(&client->ob), std::vector<std::string>{"nt_byptr"});
    EXPECT_EQ(object_detach_byptr(client, server), 0);
    EXPECT_EQ(object_attach(sym("nobox"), sym("nt_nobody"), client), nullptr);
    EXPECT_EQ(object_attach(sym("nobox"), sym("nt_nobody"), nullptr), nullptr);
    EXPECT_EQ(object_detach(sym("nobox"), sym("nt_nobody"), client), -1);
    EXPECT_EQ(object_detach(ns, name, nullptr), -1);
    release({server, client});
}

TEST_F(Notify, AClientWithoutANotifyMethodIsPassedOver)
{
    t_kivclass *c = class_new("nt_deaf", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    auto *deaf = static_cast<Thing *>(object_alloc(c));
    Thing *server = make();
    Thing *client = make();
    object_register(sym("nobox"), sym("nt_deafserver"), server);
    object_attach(sym("nobox"), sym("nt_deafserver"), deaf);
    object_attach(sym("nobox"), sym("nt_deafserver"), client);
    object_notify(server, sym("nt_hi"), nullptr);
    EXPECT_EQ(messages_of(&client->ob), std::vector<std::string>{"nt_hi"});
    t_obex_notification n = {sym("nt_hi"), nullptr, server, nullptr};
    EXPECT_EQ(object_obex_notify_fn(deaf, &n), nullptr);
    release({deaf, server, client});
    class_free(c);
}

// ---- Subscriptions ---------------------------------------------------------------------

TEST_F(Notify, ASubscriptionAttachesWhenTheRightClassRegisters)
{
    Thing *client = make();
    EXPECT_EQ(object_subscribe(sym("nobox"), sym("nt_later"), sym("nt_wanted"), client), nullptr);
    EXPECT_EQ(object_subscribe(sym("nobox"), sym("nt_later"), sym("nt_wanted"), client), nullptr)
        << "already subscribed";

    Thing *wrong = make();
    object_register(sym("nobox"), sym("nt_later"), wrong);
    object_notify(wrong, sym("nt_ping"), nullptr);
    EXPECT_TRUE(g_heard.empty()) << "another class does not attach";
    freeobject(&wrong->ob);

    Thing *right = make("nt_wanted");
    object_register(sym("nobox"), sym("nt_later"), right);
    ASSERT_EQ(messages_of(&client->ob), std::vector<std::string>{"subscribe_attach"});
    EXPECT_EQ(g_heard.back().data, right);
    EXPECT_EQ(g_heard.back().name, sym("nt_later"));

    g_heard.clear();
    freeobject(&right->ob);
    EXPECT_EQ(messages_of(&client->ob), (std::vector<std::string>{"willfree", "free"}));

    // The subscription outlives the object: the next one attaches again.
    g_heard.clear();
    Thing *again = make("nt_wanted");
    object_register(sym("nobox"), sym("nt_later"), again);
    EXPECT_EQ(messages_of(&client->ob), std::vector<std::string>{"subscribe_attach"});

    EXPECT_EQ(object_unsubscribe(sym("nobox"), sym("nt_later"), nullptr, client), 0);
    EXPECT_EQ(object_unsubscribe(sym("nobox"), sym("nt_later"), nullptr, client), -1);
    EXPECT_EQ(object_unsubscribe(sym("nobox"), sym("nt_later"), nullptr, nullptr), -1);
    g_heard.clear();
    object_notify(again, sym("nt_ping"), nullptr);
    EXPECT_TRUE(messages_of(&client->ob).empty());
    release({again, client});
}

TEST_F(Notify, SubscribingToARegisteredNameTellsOnlyTheNewClient)
{
    Thing *server = make();
    Thing *old_client = make();
    Thing *client = make();
    object_register(sym("nobox"), sym("nt_now"), server);
    object_attach(sym("nobox"), sym("nt_now"), old_client);
    EXPECT_EQ(object_subscribe(sym("nobox"), sym("nt_now"), nullptr, client), server);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].client, &client->ob);
    EXPECT_EQ(g_heard[0].msg, "subscribe_attach");
    EXPECT_EQ(g_heard[0].sender, server);
    EXPECT_EQ(g_heard[0].data, server);
    EXPECT_EQ(object_subscribe(sym("nobox"), sym("nt_now"), nullptr, nullptr), nullptr);
    object_unsubscribe(sym("nobox"), sym("nt_now"), nullptr, client);
    EXPECT_EQ(object_regob_subscription_entry_delete(sym("nobox"), sym("nt_now")), -1)
        << "the last subscriber took the entry along";
    release({server, old_client, client});
}

// ---- Hash tables ------------------------------------------------------------------------

TEST_F(Notify, HashTablesTellTheirDependants)
{
    t_hashtab *table = hashtab_new(0);
    Thing *client = make();
    ASSERT_EQ(object_attach_byptr_register(client, table, sym("nobox")), 0);
    hashtab_storelong(table, sym("nt_key"), 1);
    hashtab_delete(table, sym("nt_key"));
    ASSERT_EQ(messages_of(&client->ob), (std::vector<std::string>{"hashtab_entry_new", "hashtab_entry_free"}));
    EXPECT_EQ(g_heard[0].data, sym("nt_key"));
    g_heard.clear();
    freeobject(&table->ob);
    // The table's own "hashtab_free" comes after its clients were let go.
    EXPECT_EQ(messages_of(&client->ob), (std::vector<std::string>{"willfree", "free"}));
    freeobject(&client->ob);
}

// ---- Global symbol bindings -----------------------------------------------------------------

TEST_F(Notify, GlobalSymbolReferencesHearBindings)
{
    Thing *client = make();
    EXPECT_EQ(globalsymbol_reference(client, "nt_gs", "nt_thing"), nullptr);
    Thing *bound = make();
    EXPECT_EQ(globalsymbol_bind(bound, "nt_gs"), 0);
    ASSERT_EQ(messages_of(&client->ob), std::vector<std::string>{"globalsymbol_binding"});
    EXPECT_EQ(g_heard[0].data, bound);
    t_object *record = static_cast<t_object *>(g_heard[0].sender);
    EXPECT_EQ(globalsymbol_getname(record), sym("nt_gs"));
    EXPECT_EQ(object_method(record, sym("getname")), sym("nt_gs"));

    Thing *second = make();
    EXPECT_EQ(globalsymbol_reference(second, "nt_gs", "nt_thing"), bound);
    globalsymbol_dereference(second, "nt_gs", "nt_thing");

    g_heard.clear();
    globalsymbol_notify(bound, "nt_gs", sym("nt_news"), &g_heard);
    EXPECT_EQ(messages_of(&client->ob), std::vector<std::string>{"nt_news"});

    g_heard.clear();
    globalsymbol_unbind(bound, "nt_gs");
    EXPECT_EQ(messages_of(&client->ob), std::vector<std::string>{"globalsymbol_unbinding"});
    // The only reference of an unbound record takes it along.
    g_heard.clear();
    globalsymbol_dereference(client, "nt_gs", "nt_thing");
    EXPECT_EQ(messages_of(&client->ob), (std::vector<std::string>{"willfree", "free"}));
    EXPECT_EQ(obex_reg(object_obex_fields(client))->attachcount, 0);
    EXPECT_EQ(globalsymbol_reference(client, "", "nt_thing"), nullptr);
    globalsymbol_dereference(client, "nt_gs", "nt_thing");
    release({client, bound, second});
}

TEST_F(Notify, ABindingKeyHeldByAnotherClassIsRefused)
{
    ConsoleSink console;
    Thing *x = make("x_nt_k");
    Thing *y = make("nt_k");
    // "a_x" for "nt_k" and "a" for "x_nt_k" spell the same key.
    EXPECT_EQ(globalsymbol_bind(y, "a_x"), 0);
    EXPECT_EQ(globalsymbol_bind(x, "a"), -1);
    EXPECT_TRUE(console.contains("a: already bound to a nt_k"));
    EXPECT_EQ(globalsymbol_bind(x, ""), -1);
    globalsymbol_unbind(y, "a_x");
    EXPECT_EQ(globalsymbol_bind(x, "a"), 0);
    globalsymbol_unbind(x, "a");
    release({x, y});
}

// A client that only counts what it hears, allocating nothing.
std::atomic<long> g_quiet_heard{0};
void *quiet_notify(Thing *, t_symbol *, t_symbol *, void *, void *)
{
    g_quiet_heard++;
    return nullptr;
}

// Each allocation failing in turn: a notification reaches every client or
// none, and a freed client is detached from every server whatever memory
// it has (a server never keeps a freed client to tell).
TEST_F(Notify, EachAllocationFailingTellsAllOrNoneAndDetachesEveryServer)
{
    t_kivclass *quiet = class_getifloaded(sym("nobox"), sym("nt_quiet"));
    if (!quiet) {
        quiet = class_new("nt_quiet", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addmethod(quiet, dispatch_as_method(quiet_notify), "notify", A_CANT, 0);
        class_register(sym("nobox"), quiet);
    }
    Thing *server = make();
    Thing *other = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_s1"), server), server);
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_s2"), other), other);
    std::vector<Thing *> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(static_cast<Thing *>(object_alloc(quiet)));
        object_attach(sym("nobox"), sym("nt_s1"), clients.back());
        object_attach(sym("nobox"), sym("nt_s2"), clients.back());
    }
    kivtest::each_allocation_failing([&] {
        g_quiet_heard = 0;
        object_notify(server, sym("ping"), nullptr);
        EXPECT_TRUE(g_quiet_heard == 0 || g_quiet_heard == 3) << g_quiet_heard;
    });
    // What the clients hear of one notice from each server.
    auto heard_from_both = [&] {
        g_quiet_heard = 0;
        object_notify(server, sym("ping"), nullptr);
        object_notify(other, sym("ping"), nullptr);
        return g_quiet_heard.load();
    };
    // A client freed with each of its allocations failing in turn: only the
    // clients left hear, the freed one is on no server's list.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        auto *going = static_cast<Thing *>(object_alloc(quiet));
        object_attach(sym("nobox"), sym("nt_s1"), going);
        object_attach(sym("nobox"), sym("nt_s2"), going);
        sysmem_test_failnth(n);
        freeobject(&going->ob);
        bool whole = sysmem_test_failpending() > 0;
        sysmem_test_failnth(0);
        EXPECT_EQ(heard_from_both(), 6);
        if (whole)
            break;
        ASSERT_LT(n, 500);
    }
    // A client attaching with each allocation failing in turn hears exactly
    // the servers it counts as its own, and freed is on no server's list.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        auto *coming = static_cast<Thing *>(object_alloc(quiet));
        sysmem_test_failnth(n);
        object_attach(sym("nobox"), sym("nt_s1"), coming);
        object_attach(sym("nobox"), sym("nt_s2"), coming);
        bool whole = sysmem_test_failpending() > 0;
        sysmem_test_failnth(0);
        obex_fields *cf = object_obex_fields(coming);
        EXPECT_EQ(heard_from_both() - 6, cf ? obex_reg(cf)->attachcount : 0);
        freeobject(&coming->ob);
        EXPECT_EQ(heard_from_both(), 6);
        if (whole)
            break;
        ASSERT_LT(n, 500);
    }
    for (Thing *c : clients)
        freeobject(&c->ob);
    release({server, other});
}

// A client whose class keeps no obex is listed and hears its server all
// the same, until it detaches.
TEST_F(Notify, AClientWithoutAnObexHearsUntilItDetaches)
{
    t_kivclass *tiny = class_getifloaded(sym("nobox"), sym("nt_tinyquiet"));
    if (!tiny) {
        tiny = class_new("nt_tinyquiet", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        tiny->c_tiny = 1;
        class_addmethod(tiny, dispatch_as_method(quiet_notify), "notify", A_CANT, 0);
        class_register(sym("nobox"), tiny);
    }
    Thing *server = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("nt_tinys"), server), server);
    auto *client = static_cast<Thing *>(object_alloc(tiny));
    EXPECT_EQ(object_attach(sym("nobox"), sym("nt_tinys"), client), server);
    g_quiet_heard = 0;
    object_notify(server, sym("ping"), nullptr);
    EXPECT_EQ(g_quiet_heard, 1);
    EXPECT_EQ(object_detach(sym("nobox"), sym("nt_tinys"), client), 0);
    g_quiet_heard = 0;
    object_notify(server, sym("ping"), nullptr);
    EXPECT_EQ(g_quiet_heard, 0);
    freeobject(&client->ob);
    release({server});
}
}  // namespace
