// Named connections: clients chained through their own link fields hear
// their server come, change and go, and what it sends, in chain order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/connection.h"
#include "kiv/message.h"

namespace {

// Drives connection_client, connection_server, connection_send and connection_delete with small
// registered objects and compares the order in which their handlers run. The handlers append lines
// of text to one shared event list, which a test clears between steps so that an expected list
// covers one step. The chain runs through a field inside the clients, reached by the traverse
// callback, so a client must leave its name before it is freed. The fixture registers the classes
// before the first object is made and does the leaving and freeing at the end.
struct t_peer {
    t_object ob;
    void *next;  // the client's link field
    int id;
};

std::vector<std::string> g_events;
// Null until classes() has run; the constructors below allocate from them, so no peer can be made
// earlier.
t_kivclass *g_clientclass = nullptr, *g_serverclass = nullptr, *g_otherclass = nullptr;

// The cast holds for servers as well as clients because all three classes are built on t_peer; a
// null server reads as 0.
int id_of(void *x) { return x ? static_cast<t_peer *>(x)->id : 0; }

// Client 1 hearing "x" from server 10 gives "1 hello 10 x"; a null argument leaves the last word
// out. The argument is read as a C string, so nothing else may be sent with these messages.
void record(t_peer *x, const char *what, t_object *server, void *arg)
{
    g_events.push_back(std::to_string(x->id) + " " + what + " " + std::to_string(id_of(server)) +
                       (arg ? std::string(" ") + static_cast<const char *>(arg) : ""));
}
void client_freeserver(t_peer *x, t_object *server, void *arg) { record(x, "freeserver", server, arg); }
void client_newserver(t_peer *x, t_object *server, void *arg) { record(x, "newserver", server, arg); }
void client_hello(t_peer *x, t_object *server, void *arg) { record(x, "hello", server, arg); }

// Gives out the address of the link as well as its value, so the chain can be walked and relinked
// without knowledge of t_peer's layout.
void *traverse(void *client, void **slot)
{
    auto *x = static_cast<t_peer *>(client);
    *slot = &x->next;
    return x->next;
}

void *client_new() { return object_alloc(g_clientclass); }
void *server_new() { return object_alloc(g_serverclass); }
void *other_new() { return object_alloc(g_otherclass); }

void classes()
{
    // Classes are registered once per process, so the first pointer serves as the flag for all
    // three.
    if (g_clientclass)
        return;
    auto c = classbuild<t_peer>::make<client_new, nullptr>("kivtest_connclient");
    c.addmethod<client_freeserver, A_CANT>("freeserver");
    c.addmethod<client_newserver, A_CANT>("newserver");
    c.addmethod<client_hello, A_CANT>("hello");
    c.registerclass("nobox");
    g_clientclass = c.klass();
    // The two server classes have no handlers: only clients add to the event list.
    auto s = classbuild<t_peer>::make<server_new, nullptr>("kivtest_connserver");
    s.registerclass("nobox");
    g_serverclass = s.klass();
    auto o = classbuild<t_peer>::make<other_new, nullptr>("kivtest_connother");
    o.registerclass("nobox");
    g_otherclass = o.klass();
}

class NamedConnection : public testing::Test {
protected:
    void SetUp() override
    {
        classes();
        g_events.clear();
    }
    void TearDown() override
    {
        // Clients first: a server that leaves last takes the record along.
        for (bool clients : {true, false})
            for (t_object *o : made)
                if ((object_classname(o) == gensym("kivtest_connclient")) == clients)
                    connection_delete(o, name);
        // Freed only after the loop above, since the chain passes through memory inside the
        // clients. That loop knows just the fixture's name; a test that uses another name has to
        // take its peers off it.
        for (t_object *o : made)
            object_free(o);
    }

    // The peer belongs to the fixture from here on, so tests never free one. The link starts null,
    // as the peer is in no chain yet.
    t_object *make(const char *cls, int id)
    {
        auto *x = static_cast<t_peer *>(object_new(gensym("nobox"), gensym(cls)));
        x->id = id;
        x->next = nullptr;
        made.push_back(&x->ob);
        return &x->ob;
    }
    t_object *client(int id) { return make("kivtest_connclient", id); }
    t_object *server(int id) { return make("kivtest_connserver", id); }
    t_object *join(t_object *c) { return connection_client(c, name, gensym("kivtest_connserver"), traverse); }
    void hello(t_object *from, const char *arg)
    {
        connection_send(from, name, gensym("hello"), const_cast<char *>(arg));
    }

    t_symbol *name = gensym("kivtest_link");
    std::vector<t_object *> made;
};

TEST_F(NamedConnection, ClientsHearTheirServerComeChangeAndGo)
{
    t_object *a = client(1), *b = client(2);
    EXPECT_EQ(join(a), nullptr) << "no server yet";
    EXPECT_EQ(join(b), nullptr);
    t_object *s = server(10);
    connection_server(s, name);
    EXPECT_EQ(g_events, (std::vector<std::string>{"1 newserver 10", "2 newserver 10"}));
    t_object *c = client(3);
    EXPECT_EQ(join(c), s);

    g_events.clear();
    hello(s, "x");
    // A client is no sender on this name: the list expected below has no line for this call.
    hello(a, "not the server");
    EXPECT_EQ(g_events, (std::vector<std::string>{"1 hello 10 x", "2 hello 10 x", "3 hello 10 x"}));

    g_events.clear();
    t_object *t = server(20);
    connection_server(t, name);
    // Every client hears the old server go before the first one hears the new server.
    EXPECT_EQ(g_events, (std::vector<std::string>{"1 freeserver 10", "2 freeserver 10", "3 freeserver 10",
                                                  "1 newserver 20", "2 newserver 20", "3 newserver 20"}));

    // The server leaves; the clients keep the connection for the next one.
    g_events.clear();
    connection_delete(t, name);
    EXPECT_EQ(g_events, (std::vector<std::string>{"1 freeserver 20", "2 freeserver 20", "3 freeserver 20"}));
    g_events.clear();
    connection_delete(b, name);
    // s was displaced by t but not freed, so it can take the name again; b has left and hears
    // nothing.
    connection_server(s, name);
    EXPECT_EQ(g_events, (std::vector<std::string>{"1 newserver 10", "3 newserver 10"}));
}

TEST_F(NamedConnection, AClientOfAnotherServerClassIsRefused)
{
    t_object *s = make("kivtest_connother", 10);
    connection_server(s, name);
    t_object *a = client(1);
    // A refusal is the pointer value -1, to be told apart from null, which means that no server is
    // there yet.
    EXPECT_EQ(join(a), reinterpret_cast<t_object *>(-1));
    EXPECT_EQ(connection_client(a, name, gensym("kivtest_connother"), traverse), s);
    t_object *b = client(2);
    EXPECT_EQ(join(b), reinterpret_cast<t_object *>(-1));
    hello(s, "y");
    EXPECT_EQ(g_events, (std::vector<std::string>{"1 hello 10 y"})) << "the refused client was not chained";
}

TEST_F(NamedConnection, TheLastClientLeavingKeepsTheConnection)
{
    t_object *s = server(10);
    connection_server(s, name);
    t_object *a = client(1), *b = client(2);
    join(a);
    join(b);
    // a joins twice, yet the one deletion below must be enough to take it off the chain.
    join(a);
    connection_delete(a, name);
    connection_delete(b, name);
    hello(s, "nobody");
    EXPECT_TRUE(g_events.empty());
    t_object *c = client(3);
    EXPECT_EQ(join(c), s);
    hello(s, "z");
    EXPECT_EQ(g_events, (std::vector<std::string>{"3 hello 10 z"}));

    // A server leaving a name without clients takes the binding with it.
    connection_delete(c, name);
    connection_delete(s, name);
    // The connection is bound to the symbol made of the name and ".connect", so a null s_thing
    // there shows it is gone.
    EXPECT_EQ(gensym("kivtest_link.connect")->s_thing, nullptr);
}

TEST_F(NamedConnection, NamesShareTheirFirst247Bytes)
{
    const std::string stem(247, 'n');
    t_object *s = server(10);
    connection_server(s, gensym((stem + "first").c_str()));
    t_object *a = client(1);
    // "first" and "second" begin after byte 247, so both names lead to s. The next client's name
    // is one byte shorter, 246, and finds no server.
    EXPECT_EQ(connection_client(a, gensym((stem + "second").c_str()), gensym("kivtest_connserver"), traverse), s);
    EXPECT_EQ(connection_client(client(2), gensym(stem.substr(1).c_str()), gensym("kivtest_connserver"), traverse),
              nullptr);
    connection_delete(a, gensym((stem + "x").c_str()));
    connection_delete(s, gensym((stem + "y").c_str()));
    EXPECT_EQ(gensym((stem + ".connect").c_str())->s_thing, nullptr);
    // The last peer made is client 2, which joined under the shorter name; TearDown would free it
    // while still chained there.
    connection_delete(made.back(), gensym(stem.substr(1).c_str()));
}

}  // namespace
