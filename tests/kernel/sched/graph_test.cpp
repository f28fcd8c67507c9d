// The dependency graph: connections and their bookkeeping, walks, the
// dependency order and its cycle checks, and runs on worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/class.h"
#include "kiv/graph.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/objects.h"

namespace {

// Frees everything a test made, graph first (its edges), then the nodes.
class GraphTest : public ::testing::Test {
protected:
    // Schedulers are built on the graph, so they go before it. Freeing the graph leaves its nodes
    // alive, which is why they are freed one by one afterwards.
    void TearDown() override
    {
        for (t_multigraph_scheduler *s : schedulers_)
            object_free(s);
        if (g_)
            object_free(g_);
        for (t_multinode *n : nodes_)
            object_free(n);
    }

    t_multigraph *graph()
    {
        if (!g_)
            g_ = multigraph_new(nullptr, 0);
        return g_;
    }

    // A node named by its data (kept by the caller), added to the graph.
    t_multinode *node(const char *name, long in = 1, long out = 1, bool add = true)
    {
        // The data is a symbol from the shared table, so the plain flag is needed to keep it from
        // being freed with the node.
        t_multinode *n = multinode_new(in, out, gensym(name), MULTIGRAPH_DATA_PLAIN);
        nodes_.push_back(n);
        if (add)
            multigraph_add(graph(), n);
        return n;
    }

    // Joins outlet 0 to inlet 0 and returns 0 when the edge is made, -1 when it is refused.
    long connect(t_multinode *a, t_multinode *b) { return multigraph_connect(graph(), a, 0, b, 0, nullptr, 0); }

    t_multigraph_scheduler *scheduler()
    {
        // Null when the graph holds a cycle; only a scheduler that was really made is kept for
        // TearDown.
        t_multigraph_scheduler *s = multigraph_scheduler_new(graph());
        if (s)
            schedulers_.push_back(s);
        return s;
    }

    // Usable only on nodes whose data is a symbol, as node() makes them.
    static std::string name(t_multinode *n) { return static_cast<t_symbol *>(n->n_data)->s_name; }

    // Reads the list without taking it over; the caller still has to free a list it was given.
    static std::vector<std::string> names(t_linklist *l)
    {
        std::vector<std::string> out;
        for (t_atom_long i = 0; i < linklist_getsize(l); i++)
            out.push_back(name(static_cast<t_multinode *>(linklist_getindex(l, static_cast<long>(i)))));
        return out;
    }

    // The dependency chain's names; empty with *null set when it is null.
    std::vector<std::string> chain(bool *null = nullptr, t_multinode **cycle = nullptr)
    {
        t_linklist *l = multigraph_dependency_chain(graph(), cycle);
        if (null)
            *null = l == nullptr;
        std::vector<std::string> out = l ? names(l) : std::vector<std::string>{};
        // The chain is a list of its own that the caller frees. The nodes in it survive, and the
        // tests go on using them.
        if (l)
            object_free(l);
        return out;
    }

    t_multigraph *g_ = nullptr;
    // Includes nodes that were not added to the graph, so every node from node() is freed even
    // when no graph was made.
    std::vector<t_multinode *> nodes_;
    std::vector<t_multigraph_scheduler *> schedulers_;
};

TEST_F(GraphTest, DependencyOrderPutsEverySourceFirst)
{
    t_multinode *a = node("a", 1, 2);
    t_multinode *b = node("b");
    t_multinode *c = node("c", 2, 1);
    ASSERT_EQ(multigraph_connect(graph(), a, 0, b, 0, nullptr, 0), 0);
    ASSERT_EQ(multigraph_connect(graph(), b, 0, c, 0, nullptr, 0), 0);
    ASSERT_EQ(multigraph_connect(graph(), a, 1, c, 1, nullptr, 0), 0);
    // The order is the only valid one: b needs a, and c needs both, through b on inlet 0 and
    // directly on inlet 1.
    EXPECT_EQ(chain(), (std::vector<std::string>{"a", "b", "c"}));

    // From one node: its ancestry only.
    t_linklist *l = multinode_dependency_chain(b, nullptr);
    ASSERT_NE(l, nullptr);
    // The starting node comes last in its own chain; c is missing because it lies downstream of b.
    EXPECT_EQ(names(l), (std::vector<std::string>{"a", "b"}));
    object_free(l);
}

TEST_F(GraphTest, ACycleIsRefusedByConnectAndNamedByTheChain)
{
    t_multinode *a = node("a", 1, 2);
    t_multinode *b = node("b");
    t_multinode *c = node("c", 2, 1);
    t_multinode *d = node("d");
    connect(a, b);
    connect(b, c);
    multigraph_connect(graph(), a, 1, c, 1, nullptr, 0);
    connect(c, d);
    // Would close the loop a, b, c, a. The refusal must also leave no trace, so a's input count
    // stays 0 and the chain still lists all four nodes.
    EXPECT_EQ(multigraph_connect(graph(), c, 0, a, 0, nullptr, 0), -1);
    EXPECT_EQ(a->n_connectedinputs, 0);
    EXPECT_EQ(chain().size(), 4u);

    // The relaxed form leaves out the cycle check, which is how the tests get a cycle into a graph
    // at all.
    EXPECT_EQ(multigraph_connect_relaxed(graph(), c, 0, a, 0, nullptr, 0), 0);
    bool null = false;
    t_multinode *cycle = nullptr;
    chain(&null, &cycle);
    EXPECT_TRUE(null);
    // Any node on the loop may be named, but not d, which only hangs off its end.
    EXPECT_TRUE(cycle == a || cycle == b || cycle == c) << (cycle ? name(cycle) : "none");
    EXPECT_EQ(scheduler(), nullptr);
}

TEST_F(GraphTest, ANodeConnectedToItselfIsACycle)
{
    t_multinode *a = node("a");
    t_multinode *b = node("b", 2, 1);
    t_multinode *c = node("c");
    connect(a, b);
    connect(b, c);
    // Inlet 1 of b exists and is free, so only the loop itself can be the reason for the refusal.
    EXPECT_EQ(multigraph_connect(graph(), b, 0, b, 1, nullptr, 0), -1);
    // The one connection is the edge from a; the refused one was not counted.
    EXPECT_EQ(b->n_connectedinputs, 1);

    // Made anyway, it is found: a run over it could never finish.
    ASSERT_EQ(multigraph_connect_relaxed(graph(), b, 0, b, 1, nullptr, 0), 0);
    bool null = false;
    t_multinode *cycle = nullptr;
    chain(&null, &cycle);
    EXPECT_TRUE(null);
    EXPECT_EQ(cycle, b);
    EXPECT_EQ(scheduler(), nullptr);
    // Starts below the loop: c is not part of it, but its ancestry runs through b, so there is
    // still no order to give and b is named.
    t_linklist *l = multinode_dependency_chain(c, &cycle);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(cycle, b);
}

TEST_F(GraphTest, RandomGraphsKeepTheOrderAndRefuseEveryBackEdge)
{
    // A fixed seed makes every run build the same graphs, so a failing round can be repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 30; round++) {
        // Frees the previous round by hand. The members must then be cleared, or the final
        // TearDown would free the same objects again.
        TearDown();
        g_ = nullptr;
        nodes_.clear();
        schedulers_.clear();
        // Between 2 and 41 nodes.
        const int count = 2 + static_cast<int>(rng() % 40);
        std::vector<t_multinode *> n;
        for (int i = 0; i < count; i++)
            n.push_back(node(("n" + std::to_string(i)).c_str(), 3, 3));
        // A set, because the same pair may be drawn and connected more than once, while the order
        // needs checking only once per pair.
        std::set<std::pair<int, int>> edges;
        for (int k = 0; k < count * 2; k++) {
            int i = static_cast<int>(rng() % count);
            int j = static_cast<int>(rng() % count);
            if (i == j)
                continue;
            // Edges always run from the lower index to the higher, so no cycle can arise and each
            // connect has to succeed. A draw of 7 and 2 becomes the edge 2 to 7.
            if (i > j)
                std::swap(i, j);
            ASSERT_EQ(multigraph_connect(graph(), n[i], static_cast<long>(rng() % 3), n[j],
                                         static_cast<long>(rng() % 3), nullptr, 0),
                      0);
            edges.insert({i, j});
        }
        std::vector<std::string> order = chain();
        ASSERT_EQ(order.size(), static_cast<size_t>(count)) << "round " << round;
        // Maps each name to its position in the chain, so an edge is in order when its source has
        // the smaller position.
        std::map<std::string, size_t> at;
        for (size_t p = 0; p < order.size(); p++)
            at[order[p]] = p;
        for (auto [i, j] : edges)
            EXPECT_LT(at["n" + std::to_string(i)], at["n" + std::to_string(j)]) << "round " << round;
        // Every edge backwards along a path closes a cycle and is refused.
        for (auto [i, j] : edges)
            EXPECT_EQ(multigraph_connect(graph(), n[j], 0, n[i], 0, nullptr, 0), -1);
        // With few nodes, every draw may have hit i == j, which leaves no edge to reverse.
        if (!edges.empty()) {
            auto [i, j] = *edges.begin();
            multigraph_connect_relaxed(graph(), n[j], 0, n[i], 0, nullptr, 0);
            bool null = false;
            chain(&null);
            EXPECT_TRUE(null) << "round " << round;
        }
    }
}

TEST_F(GraphTest, RootsAndLeavesFollowTheConnections)
{
    t_multinode *a = node("a");
    t_multinode *b = node("b");
    // Without inlets or outlets it can never be connected, so it remains both a root and a leaf
    // throughout.
    t_multinode *lone = node("lone", 0, 0);
    EXPECT_EQ(names(graph()->g_roots), (std::vector<std::string>{"a", "b", "lone"}));
    EXPECT_EQ(names(graph()->g_leaves), (std::vector<std::string>{"a", "b", "lone"}));
    // Takes b out of the roots and a out of the leaves; each node keeps its place in the other
    // list.
    connect(a, b);
    EXPECT_EQ(names(graph()->g_roots), (std::vector<std::string>{"a", "lone"}));
    EXPECT_EQ(names(graph()->g_leaves), (std::vector<std::string>{"b", "lone"}));
    EXPECT_EQ(chain(), (std::vector<std::string>{"a", "b", "lone"}));

    EXPECT_EQ(multigraph_disconnect(graph(), a, 0, b, 0), 0);
    // The edge is already gone, so a second disconnect reports -1 and must not push the counts
    // below zero.
    EXPECT_EQ(multigraph_disconnect(graph(), a, 0, b, 0), -1);
    EXPECT_EQ(a->n_connectedoutputs, 0);
    EXPECT_EQ(b->n_connectedinputs, 0);
    EXPECT_EQ(linklist_getsize(graph()->g_edges), 0);
    // Only sizes are compared here, because a node that becomes a root or leaf again may rejoin
    // its list at a different place.
    EXPECT_EQ(linklist_getsize(graph()->g_roots), 3);
    EXPECT_EQ(linklist_getsize(graph()->g_leaves), 3);
    (void)lone;
}

TEST_F(GraphTest, ConnectingChecksNodesAndIndices)
{
    // The nodes stay out of the graph: multinode_connect works on bare nodes and leaves the edge
    // it returns to the caller.
    t_multinode *a = node("a", 1, 2, false);
    t_multinode *b = node("b", 2, 1, false);
    // Negative counts are taken as zero.
    t_multinode *none = node("none", -4, -1, false);
    EXPECT_EQ(none->n_numinputs, 0);
    EXPECT_EQ(none->n_numoutputs, 0);
    struct Case {
        t_multinode *src;
        long out;
        t_multinode *dst;
        long in;
        bool made;
    };
    // a has outlets 0 and 1, and b has inlets 0 and 1, so index 2 is the first one past the end on
    // either side.
    const Case cases[] = {
        {a, 0, b, 0, true}, {a, 1, b, 1, true}, {a, 2, b, 0, false}, {a, -1, b, 0, false},
        {a, 0, b, 2, false}, {nullptr, 0, b, 0, false}, {a, 0, nullptr, 0, false}, {a, 0, none, 0, false},
    };
    for (const Case &c : cases) {
        t_multiedge *e = multinode_connect(c.src, c.out, c.dst, c.in, nullptr, 0);
        EXPECT_EQ(e != nullptr, c.made) << c.out << "->" << c.in;
        if (e) {
            // Hands back the very edge that was made, now detached, for the caller to free.
            // Undoing it here lets each row start from unconnected nodes.
            EXPECT_EQ(multinode_disconnect(c.src, c.out, c.dst, c.in), e);
            object_free(e);
        }
    }
    EXPECT_EQ(a->n_connectedoutputs, 0);
    EXPECT_EQ(b->n_connectedinputs, 0);
    EXPECT_EQ(multinode_disconnect(a, 0, b, 0), nullptr);
}

// Collects what a walk calls back with.
struct Seen {
    std::vector<void *> things;
    // The node at which seen_fn asks to stop; null means no stop is asked for.
    void *stop_at = nullptr;
};

long seen_fn(void *thing, void *data)
{
    auto *s = static_cast<Seen *>(data);
    s->things.push_back(thing);
    // A nonzero result is a request to stop, which the walk honours only under the BREAK flag, as
    // two of the cases below show.
    return thing == s->stop_at ? 1 : 0;
}

TEST_F(GraphTest, WalksFollowTheirFlags)
{
    t_multinode *a = node("a", 1, 2);
    t_multinode *b = node("b");
    t_multinode *c = node("c", 2, 1);
    connect(a, b);
    connect(b, c);
    multigraph_connect(graph(), a, 1, c, 1, nullptr, 0);
    void *sa = a->n_data;
    void *sb = b->n_data;
    void *sc = c->n_data;
    struct Case {
        t_multinode *start;
        long flags;
        void *stop_at;
        std::vector<void *> expected;
    };
    // From a, the walk goes to b, on to c, then back to a's second outlet and c again: b, c, c.
    // ONCE drops the repeat, and FLAT gives b, c because it stays with direct neighbours. From c
    // along the inputs, it meets b, then a through b, then a through inlet 1.
    const Case cases[] = {
        {a, 0, nullptr, {b, c, c}},
        {a, MULTINODE_ITER_ONCE, nullptr, {b, c}},
        {a, MULTINODE_ITER_FLAT, nullptr, {b, c}},
        {a, MULTINODE_ITER_SELF | MULTINODE_ITER_DATA, nullptr, {sa, sb, sc, sc}},
        {a, MULTINODE_ITER_BREAK, b, {b}},
        {a, 0, b, {b, c, c}},
        {c, MULTINODE_ITER_INPUTS | MULTINODE_ITER_DATA, nullptr, {sb, sa, sa}},
        {c, MULTINODE_ITER_INPUTS | MULTINODE_ITER_ONCE | MULTINODE_ITER_SELF, nullptr, {c, b, a}},
        {b, MULTINODE_ITER_INPUTS | MULTINODE_ITER_FLAT, nullptr, {a}},
        {c, 0, nullptr, {}},
    };
    int i = 0;
    for (const Case &k : cases) {
        Seen s;
        s.stop_at = k.stop_at;
        // The walk returns 0 even in the case that stops early, so the result does not tell a
        // caller whether it was cut short.
        EXPECT_EQ(multinode_iterfun(k.start, k.flags, seen_fn, &s), 0);
        EXPECT_EQ(s.things, k.expected) << "case " << i;
        i++;
    }
    Seen edges;
    // With EDGES the callback gets the connections instead of the nodes, here a's two outgoing
    // ones in outlet order.
    multinode_iterfun(a, MULTINODE_ITER_EDGES | MULTINODE_ITER_FLAT, seen_fn, &edges);
    ASSERT_EQ(edges.things.size(), 2u);
    EXPECT_EQ(static_cast<t_multiedge *>(edges.things[0])->e_dst, b);
    EXPECT_EQ(static_cast<t_multiedge *>(edges.things[1])->e_dst, c);

    EXPECT_EQ(multinode_hasdescendant(a, c), 1);
    EXPECT_EQ(multinode_hasdescendant(c, a), 0);
    // A node is not its own descendant, unless a cycle leads back to it as in the next test.
    EXPECT_EQ(multinode_hasdescendant(b, b), 0);
}

TEST_F(GraphTest, AWalkOverACycleEnds)
{
    t_multinode *a = node("a");
    t_multinode *b = node("b");
    connect(a, b);
    multigraph_connect_relaxed(graph(), b, 0, a, 0, nullptr, 0);
    Seen s;
    EXPECT_EQ(multinode_iterfun(a, 0, seen_fn, &s), 0);
    // The starting node appears because the back edge reaches it, not because the walk began
    // there. It is not expanded a second time, which ends the walk.
    EXPECT_EQ(s.things, (std::vector<void *>{b, a}));
    EXPECT_EQ(multinode_hasdescendant(a, a), 1);
}

// A client that records what its server tells it.
struct Listener {
    t_object ob;
};
// Filled by every Listener, in the order of arrival, with the message name and the data pointer
// sent along.
std::vector<std::pair<std::string, void *>> g_heard;

void *listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *data)
{
    g_heard.emplace_back(msg->s_name, data);
    return nullptr;
}

t_kivclass *listener_class()
{
    return kivtest::nobox_class("graph_test_listener", sizeof(Listener), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(listener_notify), "notify", A_CANT, 0);
    });
}

TEST_F(GraphTest, RemovingANodeTellsEachDisconnectBeforeRemove)
{
    auto *listener = static_cast<t_object *>(object_alloc(listener_class()));
    // Attaching before any node is made lets the listener hear every change from the first add on.
    ASSERT_EQ(object_attach_byptr_register(listener, graph(), gensym("nobox")), 0);
    g_heard.clear();
    t_multinode *a = node("a");
    t_multinode *b = node("b", 1, 2);
    t_multinode *c = node("c");
    connect(a, b);
    multigraph_connect(graph(), b, 1, c, 0, nullptr, 0);
    // Three adds from node() and two connects, so entry 3 is the first connect.
    ASSERT_EQ(g_heard.size(), 5u);
    EXPECT_EQ(g_heard[0], (std::pair<std::string, void *>{"add", a}));
    EXPECT_EQ(g_heard[3].first, "connect");
    g_heard.clear();

    EXPECT_EQ(multigraph_remove(graph(), b), 2);
    std::vector<std::string> msgs;
    for (auto &h : g_heard)
        msgs.push_back(h.first);
    // Both edges must be reported gone before the node is, so a client does not hear of a removal
    // while it still knows of edges to that node.
    EXPECT_EQ(msgs, (std::vector<std::string>{"disconnect", "disconnect", "remove"}));
    EXPECT_EQ(g_heard.back().second, b);
    EXPECT_EQ(b->n_connectedinputs + b->n_connectedoutputs, 0);
    EXPECT_EQ(names(graph()->g_roots), (std::vector<std::string>{"a", "c"}));
    // a was no leaf while it fed b. It joined the leaves again when that edge was cut, so it now
    // stands after c.
    EXPECT_EQ(names(graph()->g_leaves), (std::vector<std::string>{"c", "a"}));
    // The result is again 2 although no edge was left to cut, so it cannot be read as a count of
    // removed edges.
    EXPECT_EQ(multigraph_remove(graph(), b), 2);  // not in it any more
    // Detached before it is freed, because the graph lives on until TearDown.
    object_detach_byptr(listener, graph());
    object_free(listener);
}

TEST_F(GraphTest, FreeingLeavesNoNodePointingAtFreedMemory)
{
    // A freed node: the other end no longer lists or counts the edge, and
    // the edge forgets the freed node.
    t_multinode *a = multinode_new(1, 1, nullptr, 0);
    t_multinode *b = multinode_new(1, 1, nullptr, 0);
    t_multiedge *e = multinode_connect(a, 0, b, 0, nullptr, 0);
    // The edge outlives the node at its source end and still belongs to the caller, which is why
    // it is freed separately below.
    object_free(a);
    EXPECT_EQ(e->e_src, nullptr);
    EXPECT_EQ(b->n_connectedinputs, 0);
    EXPECT_EQ(linklist_getsize(b->n_inputs[0]), 0);
    object_free(e);
    object_free(b);

    // A freed graph: its edges go, its nodes stay unconnected.
    t_multinode *x = node("x");
    t_multinode *y = node("y");
    connect(x, y);
    object_free(g_);
    // Cleared so that TearDown does not free the graph twice; x and y are still in nodes_ and are
    // freed there.
    g_ = nullptr;
    EXPECT_EQ(x->n_connectedoutputs, 0);
    EXPECT_EQ(y->n_connectedinputs, 0);
    EXPECT_EQ(linklist_getsize(x->n_outputs[0]), 0);

    // Data goes with its node or edge by the flags (the leak checker
    // watches the memory block).
    t_multinode *owned = multinode_new(1, 1, sysmem_newptr(16), MULTIGRAPH_DATA_MEMORY);
    // Its data is another node passed with no flags, so that inner node is freed as an object
    // together with obj.
    t_multinode *obj = multinode_new(0, 1, multinode_new(0, 0, nullptr, 0), 0);
    t_multiedge *owned_edge = multinode_connect(obj, 0, owned, 0, sysmem_newptr(8), MULTIGRAPH_DATA_MEMORY);
    ASSERT_NE(owned_edge, nullptr);
    object_free(owned_edge);  // takes itself out of both lists
    EXPECT_EQ(linklist_getsize(owned->n_inputs[0]), 0);
    object_free(owned);
    object_free(obj);
}

TEST_F(GraphTest, ResizingKeepsTheFirstListsAndTheirEdges)
{
    t_multinode *a = node("a", 1, 3);
    t_multinode *b = node("b", 3, 1);
    multigraph_connect(graph(), a, 0, b, 2, nullptr, 0);
    // Cuts a's outlets from three to one and grows its inlets to two. The edge on outlet 0 lies
    // within the part that is kept. The new counts hold even though the call returns -1.
    EXPECT_EQ(multinode_resizeio(a, 2, 1), -1);
    EXPECT_EQ(a->n_numinputs, 2);
    EXPECT_EQ(a->n_numoutputs, 1);
    EXPECT_EQ(linklist_getsize(a->n_outputs[0]), 1);
    EXPECT_EQ(linklist_getsize(a->n_inputs[1]), 0);
    EXPECT_EQ(multigraph_disconnect(graph(), a, 0, b, 2), 0);
    // A negative count becomes zero, and with no inlets left the array itself goes, not just its
    // lists.
    multinode_resizeio(b, -1, 1);
    EXPECT_EQ(b->n_numinputs, 0);
    EXPECT_EQ(b->n_inputs, nullptr);
    EXPECT_EQ(b->n_connectedinputs, 0);
}

TEST_F(GraphTest, IndependentChainsAreHandedOutWithoutWaiting)
{
    t_multinode *a1 = node("a1");
    t_multinode *b1 = node("b1");
    t_multinode *a2 = node("a2");
    t_multinode *b2 = node("b2");
    connect(a1, b1);
    connect(a2, b2);
    t_multigraph_scheduler *s = scheduler();
    ASSERT_NE(s, nullptr);
    // Set by hand because no worker pool runs here; this one thread plays the workers, taking and
    // giving back nodes in an order that always leaves one ready.
    s->s_activeworkers = 4;
    for (int run = 0; run < 2; run++) {
        t_multinode *first = multigraph_scheduler_acquire(s);
        t_multinode *second = multigraph_scheduler_acquire(s);
        EXPECT_EQ(std::set<t_multinode *>({first, second}), std::set<t_multinode *>({a1, a2}));
        // The result is the number of nodes this release made ready: 1 for the head of a chain, 0
        // for its end.
        EXPECT_EQ(multigraph_scheduler_release(s, second), 1);
        t_multinode *third = multigraph_scheduler_acquire(s);
        // The successor is available although the other chain's head is still out, so the chains
        // do not hold each other up.
        EXPECT_EQ(third, second == a1 ? b1 : b2);
        EXPECT_EQ(multigraph_scheduler_release(s, first), 1);
        t_multinode *fourth = multigraph_scheduler_acquire(s);
        EXPECT_EQ(multigraph_scheduler_release(s, third), 0);
        EXPECT_EQ(multigraph_scheduler_release(s, fourth), 0);
        // -1 marks a finished run, and acquire then returns null instead of waiting for more work.
        EXPECT_EQ(s->s_readycount, -1);
        EXPECT_EQ(multigraph_scheduler_acquire(s), nullptr);
        // Rearms the scheduler: both heads are ready and all four nodes are pending again. The
        // second pass through the loop proves that this is enough for another run.
        multigraph_scheduler_complete(s);
        EXPECT_EQ(s->s_readycount, 2);
        EXPECT_EQ(linklist_getsize(s->s_pending), 4);
    }
}

// What a parallel run saw: the order nodes started and ended, and the
// threads that ran them.
struct RunTrace {
    std::mutex lock;
    // A counter, not a time: every tick is unique across threads, so start and end can be compared
    // strictly without depending on timer resolution.
    std::atomic<long> clock{0};
    std::map<t_multinode *, std::pair<long, long>> when;  // start, end
    std::set<std::thread::id> threads;
    std::vector<t_multinode *> sequence;
};

void trace_node(t_sysparallel_worker *, t_multinode *n, void *data)
{
    auto *t = static_cast<RunTrace *>(data);
    long start = t->clock++;
    // Holds the node open for a moment, which gives another worker the chance to take a node that
    // is ready at the same time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    long end = t->clock++;
    // Taken only after the end tick, so that recording does not force the nodes to run one after
    // another.
    std::lock_guard<std::mutex> g(t->lock);
    t->when[n] = {start, end};
    t->threads.insert(std::this_thread::get_id());
    t->sequence.push_back(n);
}

TEST_F(GraphTest, ADiamondRunsInDependencyOrderOnFourWorkers)
{
    t_multinode *a = node("a", 1, 2);
    t_multinode *b = node("b");
    t_multinode *c = node("c");
    t_multinode *d = node("d", 2, 1);
    multigraph_connect(graph(), a, 0, b, 0, nullptr, 0);
    multigraph_connect(graph(), a, 1, c, 0, nullptr, 0);
    multigraph_connect(graph(), b, 0, d, 0, nullptr, 0);
    multigraph_connect(graph(), c, 0, d, 1, nullptr, 0);
    t_multigraph_scheduler *s = scheduler();
    ASSERT_NE(s, nullptr);
    RunTrace trace;
    t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, &trace, trace_node, 4, 0);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->i_task->t_workersmade, 4);
    // The thread set is left uncleared on purpose, since it is judged over all ten runs; the times
    // and the sequence are per run.
    for (int run = 0; run < 10; run++) {
        {
            std::lock_guard<std::mutex> g(trace.lock);
            trace.when.clear();
            trace.sequence.clear();
        }
        ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
        ASSERT_EQ(trace.when.size(), 4u) << "run " << run;
        EXPECT_EQ(trace.sequence.size(), 4u);
        // Each source must have ended before its destination started. Nothing is checked between b
        // and c, which may run in either order or together.
        for (auto [src, dst] : {std::pair{a, b}, {a, c}, {b, d}, {c, d}})
            EXPECT_LT(trace.when[src].second, trace.when[dst].first) << name(src) << "->" << name(dst);
        EXPECT_EQ(s->s_readycount, -1);
        // Needed before the next execute; without it the scheduler stays in its finished state and
        // has no nodes to hand out.
        multigraph_scheduler_complete(s);
    }
    // b and c have nothing between them: across ten runs they overlapped
    // on different workers at least once.
    EXPECT_GE(trace.threads.size(), 2u);
    // The iterator works on the scheduler and holds a pointer to the local trace, so it goes
    // before TearDown frees the one and the function's end destroys the other.
    multigraph_parallel_iterator_free(it);
}

// A graph run from inside a node of another graph's run on the same pool:
// the inner graph still runs every node.
struct NestedRun {
    t_multigraph_parallel_iterator *inner = nullptr;
    t_multigraph_scheduler *inner_sched = nullptr;
    // Atomic because several inner workers may count at once.
    std::atomic<int> inner_nodes{0};
};

void count_node(t_sysparallel_worker *, t_multinode *, void *data) { static_cast<NestedRun *>(data)->inner_nodes++; }

void outer_node(t_sysparallel_worker *, t_multinode *n, void *data)
{
    auto *r = static_cast<NestedRun *>(data);
    if (std::string(static_cast<t_symbol *>(n->n_data)->s_name) == "outer") {
        // Runs on a worker that is itself busy with the outer node, so the inner run must finish
        // even if no other worker is free to help.
        multigraph_parallel_iterator_execute(r->inner);
        multigraph_scheduler_complete(r->inner_sched);
    }
}

TEST_F(GraphTest, AGraphRunNestedInAnotherStillRunsEveryNode)
{
    node("outer", 0, 0);
    t_multigraph_scheduler *outer = scheduler();
    t_multigraph *inner_graph = multigraph_new(nullptr, 0);
    // Kept separately, since the fixture knows nothing of the inner graph or its nodes and will
    // not free them.
    std::vector<t_multinode *> inner_nodes;
    for (int i = 0; i < 5; i++) {
        inner_nodes.push_back(multinode_new(1, 1, nullptr, 0));
        // These nodes carry no data, which suits count_node; outer_node would read a name from it.
        multigraph_add(inner_graph, inner_nodes.back());
        if (i > 0)
            multigraph_connect(inner_graph, inner_nodes[i - 1], 0, inner_nodes[i], 0, nullptr, 0);
    }
    NestedRun r;
    r.inner_sched = multigraph_scheduler_new(inner_graph);
    r.inner = multigraph_parallel_iterator_new(r.inner_sched, &r, count_node, 3, 0);
    t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(outer, &r, outer_node, 2, 0);
    ASSERT_EQ(multigraph_parallel_iterator_execute(it), 0);
    EXPECT_EQ(r.inner_nodes, 5);
    // Freed from the users down to what they use: both iterators, then the inner scheduler, its
    // graph and finally the nodes.
    multigraph_parallel_iterator_free(it);
    multigraph_parallel_iterator_free(r.inner);
    object_free(r.inner_sched);
    object_free(inner_graph);
    for (t_multinode *n : inner_nodes)
        object_free(n);
}

TEST_F(GraphTest, AnEmptyGraphRunsNothing)
{
    t_multigraph_scheduler *s = scheduler();
    // An empty graph still gets a scheduler; null is left for graphs that have no order.
    ASSERT_NE(s, nullptr);
    RunTrace trace;
    t_multigraph_parallel_iterator *it = multigraph_parallel_iterator_new(s, nullptr, trace_node, 2, 0);
    ASSERT_NE(it, nullptr);
    // With no data given, the iterator passes itself to the callback instead.
    EXPECT_EQ(it->i_data, it);
    // trace_node treats its data as a RunTrace, so the real one has to be set before the run.
    multigraph_parallel_iterator_data(it, &trace);
    EXPECT_EQ(multigraph_parallel_iterator_execute(it), 0);
    EXPECT_TRUE(trace.when.empty());
    multigraph_parallel_iterator_free(it);
}

TEST_F(GraphTest, GraphEditingUnderMemoryFailureLeavesItConsistent)
{
    t_multinode *a = node("a");
    t_multinode *b = node("b");
    // Moves the failure one allocation further each time. Past the last allocation that connect
    // makes, it succeeds.
    for (int64_t n = 1; n <= 6; n++) {
        sysmem_test_failnth(n);
        long r = connect(a, b);
        sysmem_test_failnth(0);
        // A connect that got through is undone, so every round starts without edges and the same
        // checks hold for both outcomes.
        if (r == 0) {
            ASSERT_EQ(multigraph_disconnect(graph(), a, 0, b, 0), 0);
        }
        EXPECT_EQ(a->n_connectedoutputs, 0);
        EXPECT_EQ(b->n_connectedinputs, 0);
        // Checked besides the counters, because an edge could be left in a node's list or in the
        // graph's without having been counted.
        EXPECT_EQ(linklist_getsize(a->n_outputs[0]), 0);
        EXPECT_EQ(linklist_getsize(graph()->g_edges), 0);
    }
}

}  // namespace
