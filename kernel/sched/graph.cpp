// The dependency graph: nodes with numbered inputs and outputs, edges
// between them, graphs that keep their roots and leaves current, the
// dependency order with cycle detection, and the scheduler and parallel
// iterator that run a graph's nodes on worker threads as soon as everything
// feeding them is done.
//
// Graph editing is single-threaded by contract; only a run is concurrent,
// and then the scheduler's mutex guards its lists and counts while the
// done-input counters of the nodes change atomically.
#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/graph_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/graph.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

struct GraphState {
    // The classes and symbols: made once (multinode_init,
    // multigraph_initclass), read without a lock afterwards.
    std::once_flag node_once;
    std::once_flag graph_once;
    t_kivclass *node_class = nullptr;
    t_kivclass *edge_class = nullptr;
    t_kivclass *sched_class = nullptr;
    t_kivclass *graph_class = nullptr;
    t_symbol *add = nullptr;
    t_symbol *remove = nullptr;
    t_symbol *connect = nullptr;
    t_symbol *disconnect = nullptr;
};

GraphState s_graph;

using EdgeVec = std::vector<t_multiedge *>;

std::atomic_ref<int32_t> done_inputs(t_multinode *n) { return std::atomic_ref<int32_t>(n->n_doneinputs); }

void graph_notify(t_multigraph *g, t_symbol *msg, void *data) { object_notify(g, msg, data); }

// Releases a node's or edge's data as its flags say.
void data_free(t_ptr_uint flags, void *data)
{
    if (!data || (flags & (MULTIGRAPH_DATA_KEEP | MULTIGRAPH_DATA_PLAIN)))
        return;
    if (flags & MULTIGRAPH_DATA_MEMORY)
        sysmem_freeptr(data);
    else
        freeobject(static_cast<t_object *>(data));
}

// The non-null things of a list, in order (may throw std::bad_alloc).
template <typename T>
std::vector<T *> list_things(t_linklist *l)
{
    std::vector<T *> out;
    t_atom_long n = linklist_getsize(l);
    if (n <= 0)
        return out;
    out.resize(static_cast<size_t>(n));
    t_atom_long got = linklist_makearray(l, reinterpret_cast<void **>(out.data()), static_cast<long>(n));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::erase(out, nullptr);
    return out;
}

// Every edge of one side of a node, lists in index order.
EdgeVec node_edges(t_multinode *n, bool inputs)
{
    EdgeVec out;
    long count = inputs ? n->n_numinputs : n->n_numoutputs;
    t_linklist **lists = inputs ? n->n_inputs : n->n_outputs;
    for (long i = 0; lists && i < count; i++) {
        EdgeVec some = list_things<t_multiedge>(lists[i]);
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

// ---- Node lists --------------------------------------------------------------

void lists_free(t_linklist **lists, long count)
{
    if (!lists)
        return;
    for (long i = 0; i < count; i++)
        if (lists[i])
            linklist_chuck(lists[i]);
    sysmem_freeptr(lists);
}

t_linklist *edge_list_new()
{
    t_linklist *l = linklist_new();
    if (l)
        linklist_flags(l, LINKLIST_FLAG_KEEP);
    return l;
}

// count lists, the first keep of them taken over from old (which is not
// freed); the rest new. *ok is false when memory failed (nothing made).
t_linklist **lists_make(long count, t_linklist **old, long keep, bool *ok)
{
    *ok = true;
    if (count <= 0)
        return nullptr;
    auto **lists = reinterpret_cast<t_linklist **>(sysmem_newptrclear(count * sizeof(t_linklist *)));
    if (!lists) {
        *ok = false;
        return nullptr;
    }
    for (long i = 0; i < count; i++) {
        lists[i] = i < keep ? old[i] : edge_list_new();
        if (!lists[i]) {
            for (long j = keep; j < i; j++)
                linklist_chuck(lists[j]);
            sysmem_freeptr(lists);
            *ok = false;
            return nullptr;
        }
    }
    return lists;
}

bool end_ok(t_multinode *n, long index, bool input)
{
    if (!n)
        return false;
    long count = input ? n->n_numinputs : n->n_numoutputs;
    t_linklist **lists = input ? n->n_inputs : n->n_outputs;
    return lists && index >= 0 && index < count && lists[index];
}

// Takes the edge out of the list at one end, when that list still exists.
void edge_unlink(t_multinode *n, long index, bool input, t_multiedge *e)
{
    if (end_ok(n, index, input))
        linklist_chuckobject(input ? n->n_inputs[index] : n->n_outputs[index], e);
}

void count_drop(long *count)
{
    if (*count > 0)
        (*count)--;
}

void multiedge_free(t_multiedge *e)
{
    if (!e)
        return;
    multiedge_disconnect(e, nullptr);
    data_free(e->e_flags, e->e_data);
}

// ---- Walks -------------------------------------------------------------------

struct WalkFrame {
    t_multinode *node;
    EdgeVec edges;
    size_t pos;
};

struct Walk {
    long flags;
    t_multinode_iterfn fn;
    void *data;
    std::unordered_set<void *> visited;
    std::unordered_set<t_multinode *> onpath;
    std::vector<WalkFrame> stack;

    bool inputs() const { return flags & MULTINODE_ITER_INPUTS; }
    void *node_key(t_multinode *n) const { return (flags & MULTINODE_ITER_DATA) ? n->n_data : n; }

    void push(t_multinode *n)
    {
        long connected = inputs() ? n->n_connectedinputs : n->n_connectedoutputs;
        if (connected <= 0 || onpath.count(n))
            return;
        stack.push_back({n, node_edges(n, inputs()), 0});
        onpath.insert(n);
    }

    void pop()
    {
        onpath.erase(stack.back().node);
        stack.pop_back();
    }

    // One edge of the top frame: call back, then walk into the other end.
    void step(t_multiedge *e)
    {
        t_multinode *other = inputs() ? e->e_src : e->e_dst;
        if (!other)
            return;
        void *key = (flags & MULTINODE_ITER_EDGES) ? static_cast<void *>(e) : node_key(other);
        if ((flags & MULTINODE_ITER_ONCE) && !visited.insert(key).second)
            return;
        long answer = fn(key, data);
        if ((flags & MULTINODE_ITER_BREAK) && answer) {
            pop();
            return;
        }
        if (!(flags & MULTINODE_ITER_FLAT))
            push(other);
    }

    void run(t_multinode *start)
    {
        if ((flags & MULTINODE_ITER_SELF) && !(flags & MULTINODE_ITER_EDGES)) {
            void *key = node_key(start);
            if (flags & MULTINODE_ITER_ONCE)
                visited.insert(key);
            fn(key, data);
        }
        push(start);
        while (!stack.empty()) {
            WalkFrame &f = stack.back();
            if (f.pos >= f.edges.size())
                pop();
            else
                step(f.edges[f.pos++]);
        }
    }
};

struct DescendantSearch {
    t_multinode *candidate;
    long found;
};

long descendant_match(void *thing, void *data)
{
    auto *d = static_cast<DescendantSearch *>(data);
    if (thing == d->candidate)
        d->found = 1;
    return d->found;
}

// ---- Dependency order --------------------------------------------------------
//
// A depth-first walk from each leaf towards the sources: a node is placed
// once everything feeding it is, so every node follows its sources. The
// walk keeps its own stack (long chains cannot exhaust the thread's) and
// costs one visit per node and edge however many paths join two nodes. A
// source met again while its own walk is still open closes a cycle, and is
// the node named.

struct Chain {
    enum Mark : char { kOpen = 1, kPlaced = 2 };
    std::unordered_map<t_multinode *, char> mark;
    std::vector<t_multinode *> order;
    t_multinode *cycle = nullptr;

    bool placed(t_multinode *n) const
    {
        auto it = mark.find(n);
        return it != mark.end() && it->second == kPlaced;
    }

    bool visit(t_multinode *start)
    {
        struct Frame {
            t_multinode *node;
            EdgeVec inputs;
            size_t pos;
        };
        if (mark[start])
            return true;
        mark[start] = kOpen;
        std::vector<Frame> stack;
        stack.push_back({start, node_edges(start, true), 0});
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.pos >= f.inputs.size()) {
                mark[f.node] = kPlaced;
                order.push_back(f.node);
                stack.pop_back();
                continue;
            }
            t_multinode *src = f.inputs[f.pos++]->e_src;
            if (!src)
                continue;
            char &m = mark[src];
            if (m == kOpen) {
                cycle = src;  // a node fed by itself included
                return false;
            }
            if (m == kPlaced)
                continue;
            m = kOpen;
            stack.push_back({src, node_edges(src, true), 0});
        }
        return true;
    }
};

t_linklist *chain_tolist(const std::vector<t_multinode *> &nodes)
{
    t_linklist *l = linklist_new();
    if (!l)
        return nullptr;
    linklist_flags(l, LINKLIST_FLAG_KEEP);
    for (t_multinode *n : nodes) {
        if (linklist_append(l, n) < 0) {
            object_free(l);
            return nullptr;
        }
    }
    return l;
}

// A node that no leaf depends on can only lead into a cycle: following its
// outputs through nodes the chain did not reach must come round. The node
// where it comes round, or null when the path leaves the graph's nodes.
t_multinode *unreached_cycle(const Chain &c, t_multinode *from)
{
    std::unordered_set<t_multinode *> seen;
    t_multinode *n = from;
    while (n && seen.insert(n).second) {
        t_multinode *next = nullptr;
        for (t_multiedge *e : node_edges(n, false)) {
            if (e->e_dst && !c.placed(e->e_dst)) {
                next = e->e_dst;
                break;
            }
        }
        n = next;
    }
    return n;
}

t_linklist *chain_run(const std::vector<t_multinode *> &starts, t_multinode **cycle,
                      const std::vector<t_multinode *> &all = {})
{
    if (cycle)
        *cycle = nullptr;
    try {
        Chain c;
        t_multinode *found = nullptr;
        for (t_multinode *n : starts) {
            if (!c.visit(n)) {
                found = c.cycle;
                break;
            }
        }
        for (size_t i = 0; !found && i < all.size(); i++)
            found = c.placed(all[i]) ? nullptr : unreached_cycle(c, all[i]);
        if (found) {
            if (cycle)
                *cycle = found;
            return nullptr;
        }
        return chain_tolist(c.order);
    } catch (const std::exception &) {
        return nullptr;
    }
}

// ---- Graph bookkeeping -------------------------------------------------------

struct Counts {
    long in;
    long out;
};

Counts counts_of(t_multinode *n) { return {n->n_connectedinputs, n->n_connectedoutputs}; }

// Keeps roots and leaves current after one node's counts changed.
void graph_updatefast(t_multigraph *g, t_multinode *n, Counts before)
{
    if (before.in > 0 && n->n_connectedinputs <= 0)
        linklist_append(g->g_roots, n);
    else if (before.in <= 0 && n->n_connectedinputs > 0)
        linklist_chuckobject(g->g_roots, n);
    if (before.out > 0 && n->n_connectedoutputs <= 0)
        linklist_append(g->g_leaves, n);
    else if (before.out <= 0 && n->n_connectedoutputs > 0)
        linklist_chuckobject(g->g_leaves, n);
}

// Takes an edge the graph made out of its nodes (uncounting it) and frees
// it, telling "disconnect" first.
void graph_dropedge(t_multigraph *g, t_multiedge *e, bool tell)
{
    t_multinode *src = e->e_src;
    t_multinode *dst = e->e_dst;
    Counts sb = src ? counts_of(src) : Counts{};
    Counts db = dst ? counts_of(dst) : Counts{};
    multiedge_disconnect(e, nullptr);
    if (src)
        count_drop(&src->n_connectedoutputs);
    if (dst)
        count_drop(&dst->n_connectedinputs);
    if (tell)
        graph_notify(g, s_graph.disconnect, e);
    linklist_chuckobject(g->g_edges, e);
    object_free(e);
    if (src)
        graph_updatefast(g, src, sb);
    if (dst && dst != src)
        graph_updatefast(g, dst, db);
}

t_linklist *graph_list_new()
{
    t_linklist *l = linklist_new();
    if (l)
        linklist_flags(l, LINKLIST_FLAG_KEEP);
    return l;
}

// ---- Scheduler ------------------------------------------------------------------

struct ReadyCount {
    long made;
};

long first_ready(void *thing, void *)
{
    auto *n = static_cast<t_multinode *>(thing);
    return done_inputs(n).load(std::memory_order_acquire) >= n->n_connectedinputs ? 1 : 0;
}

// One outgoing edge of a released node: its destination has one more done
// input, and is ready once all are done.
long release_edge(void *thing, void *arg)
{
    auto *e = static_cast<t_multiedge *>(thing);
    auto *r = static_cast<ReadyCount *>(arg);
    if (e->e_dst) {
        int32_t now = done_inputs(e->e_dst).fetch_add(1, std::memory_order_acq_rel) + 1;
        if (now == e->e_dst->n_connectedinputs)
            r->made++;
    }
    return 0;
}

long reset_done(void *thing, void *)
{
    done_inputs(static_cast<t_multinode *>(thing)).store(0, std::memory_order_release);
    return 0;
}

long count_root(void *thing, void *arg)
{
    if (static_cast<t_multinode *>(thing)->n_connectedinputs <= 0)
        (*static_cast<long *>(arg))++;
    return 0;
}

// The nodes of a run that nothing feeds: the graph's roots, counted in the
// run's own list so that a node fed from outside the graph cannot make the
// count disagree with what can actually be handed out.
long pending_roots(t_linklist *pending)
{
    long n = 0;
    linklist_funall_typed<count_root>(pending, &n);
    return n;
}

void multigraph_scheduler_free(t_multigraph_scheduler *s)
{
    if (!s)
        return;
    if (s->s_pending)
        linklist_chuck(s->s_pending);
    if (s->s_acquired)
        linklist_chuck(s->s_acquired);
    if (s->s_cond)
        systhread_cond_free(s->s_cond);
    if (s->s_mutex)
        systhread_mutex_free(s->s_mutex);
    s->s_pending = s->s_acquired = nullptr;
    s->s_cond = s->s_mutex = nullptr;
}

template <typename T, auto New, auto Free>
t_kivclass *graph_makeclass(const char *name)
{
    t_kivclass *c = classbuild<T>::template make<New, Free, A_CANT>(name).klass();
    // Registration fails only before obex_init; the class serves either way.
    if (c)
        class_register(gensym("nobox"), c);
    return c;
}

void multinode_doinit()
{
    s_graph.node_class = graph_makeclass<t_multinode, multinode_new, multinode_free>("multinode");
    s_graph.edge_class = graph_makeclass<t_multiedge, multiedge_new, multiedge_free>("multiedge");
    s_graph.sched_class =
        graph_makeclass<t_multigraph_scheduler, multigraph_scheduler_new, multigraph_scheduler_free>(
            "multigraph_scheduler");
}

void multigraph_doinit()
{
    s_graph.add = gensym("add");
    s_graph.remove = gensym("remove");
    s_graph.connect = gensym("connect");
    s_graph.disconnect = gensym("disconnect");
    s_graph.graph_class = graph_makeclass<t_multigraph, multigraph_new, multigraph_free>("graph");
}

}  // namespace

// ---- Set-up ----------------------------------------------------------------------

void multinode_init() { std::call_once(s_graph.node_once, multinode_doinit); }

void multigraph_initclass() { std::call_once(s_graph.graph_once, multigraph_doinit); }


// ---- Nodes and edges ---------------------------------------------------------------

extern "C" t_multinode *multinode_new(long inputs, long outputs, void *data, long flags) noexcept
{
    multinode_init();
    inputs = inputs < 0 ? 0 : inputs;
    outputs = outputs < 0 ? 0 : outputs;
    auto *x = static_cast<t_multinode *>(object_alloc(s_graph.node_class));
    if (!x)
        return nullptr;
    bool ok_in = false;
    bool ok_out = false;
    x->n_inputs = lists_make(inputs, nullptr, 0, &ok_in);
    x->n_numinputs = ok_in ? inputs : 0;
    x->n_outputs = ok_in ? lists_make(outputs, nullptr, 0, &ok_out) : nullptr;
    x->n_numoutputs = ok_out ? outputs : 0;
    if (!ok_in || !ok_out) {
        object_free(x);  // the data stays the caller's
        return nullptr;
    }
    x->n_data = data;
    x->n_flags = static_cast<t_ptr_uint>(flags);
    return x;
}

namespace {

// One edge of the node being freed, met on its input side or its output
// side.
template <bool Input>
void forget_edge(void *thing, t_multinode *x)
{
    auto *e = static_cast<t_multiedge *>(thing);
    if (!e)
        return;
    t_multinode *far = Input ? e->e_src : e->e_dst;
    if (far && far != x) {
        edge_unlink(far, Input ? e->e_srcoutput : e->e_dstinput, !Input, e);
        count_drop(Input ? &far->n_connectedoutputs : &far->n_connectedinputs);
    }
    if (Input) {
        e->e_dst = nullptr;
        if (e->e_src == x)
            e->e_src = nullptr;
    } else {
        e->e_src = nullptr;
    }
}

// The other end forgets the edge and stops counting it, and the edge
// forgets this node, so neither is left pointing at freed memory. Walks
// the node's own lists in place: it needs no memory, so it cannot stop
// half way and leave edges pointing at the freed node.
void node_forget_edges(t_multinode *x)
{
    for (long i = 0; x->n_inputs && i < x->n_numinputs; i++)
        if (x->n_inputs[i])
            linklist_funall_typed<forget_edge<true>>(x->n_inputs[i], x);
    for (long i = 0; x->n_outputs && i < x->n_numoutputs; i++)
        if (x->n_outputs[i])
            linklist_funall_typed<forget_edge<false>>(x->n_outputs[i], x);
}

}  // namespace

extern "C" void multinode_free(t_multinode *x) noexcept
{
    if (!x)
        return;
    node_forget_edges(x);
    lists_free(x->n_inputs, x->n_numinputs);
    lists_free(x->n_outputs, x->n_numoutputs);
    x->n_inputs = x->n_outputs = nullptr;
    x->n_numinputs = x->n_numoutputs = 0;
    data_free(x->n_flags, x->n_data);
    x->n_data = nullptr;
}

extern "C" t_multiedge *multiedge_new(t_multinode *src, long output, t_multinode *dst, long input, void *data,
                                      long flags) noexcept
{
    if (!end_ok(src, output, false) || !end_ok(dst, input, true))
        return nullptr;
    multinode_init();
    auto *e = static_cast<t_multiedge *>(object_alloc(s_graph.edge_class));
    if (!e)
        return nullptr;
    e->e_src = src;
    e->e_srcoutput = output;
    e->e_dst = dst;
    e->e_dstinput = input;
    if (linklist_append(src->n_outputs[output], e) < 0 || linklist_append(dst->n_inputs[input], e) < 0) {
        object_free(e);  // unlinks what was linked; the data stays the caller's
        return nullptr;
    }
    e->e_data = data;
    e->e_flags = static_cast<t_ptr_uint>(flags);
    return e;
}

extern "C" t_multiedge *multinode_connect(t_multinode *src, long output, t_multinode *dst, long input,
                                          void *data, long flags) noexcept
{
    t_multiedge *e = multiedge_new(src, output, dst, input, data, flags);
    if (e) {
        src->n_connectedoutputs++;
        dst->n_connectedinputs++;
    }
    return e;
}

namespace {

struct EdgeKey {
    t_multinode *src;
    long output;
    t_multinode *dst;
    long input;
};

long edge_matches(void *thing, void *arg)
{
    auto *e = static_cast<t_multiedge *>(thing);
    auto *k = static_cast<EdgeKey *>(arg);
    return e->e_src == k->src && e->e_srcoutput == k->output && e->e_dst == k->dst && e->e_dstinput == k->input;
}

}  // namespace

extern "C" t_multiedge *multinode_disconnect(t_multinode *src, long output, t_multinode *dst, long input) noexcept
{
    if (!end_ok(src, output, false))
        return nullptr;
    EdgeKey key{src, output, dst, input};
    void *found = nullptr;
    linklist_findfirst(src->n_outputs[output], &found, edge_matches, &key);
    auto *e = static_cast<t_multiedge *>(found);
    if (!e)
        return nullptr;
    count_drop(&src->n_connectedoutputs);
    if (dst)
        count_drop(&dst->n_connectedinputs);
    multiedge_disconnect(e, nullptr);
    return e;
}

extern "C" void multiedge_disconnect(t_multiedge *edge, t_multinode *node) noexcept
{
    if (!edge)
        return;
    if (edge->e_src && edge->e_src != node)
        edge_unlink(edge->e_src, edge->e_srcoutput, false, edge);
    if (edge->e_dst && edge->e_dst != node)
        edge_unlink(edge->e_dst, edge->e_dstinput, true, edge);
}

namespace {

// Resizes one side: lists beyond the new count are dropped with their
// edges left as they are; on a memory failure the side is unchanged.
void resize_side(t_linklist ***lists, long *count, long wanted)
{
    if (wanted == *count)
        return;
    long keep = wanted < *count ? wanted : *count;
    bool ok = false;
    t_linklist **fresh = lists_make(wanted, *lists, keep, &ok);
    if (!ok)
        return;
    for (long i = keep; i < *count; i++)
        if ((*lists)[i])
            linklist_chuck((*lists)[i]);
    sysmem_freeptr(*lists);
    *lists = fresh;
    *count = wanted;
}

}  // namespace

extern "C" long multinode_resizeio(t_multinode *x, long inputs, long outputs) noexcept
{
    if (!x)
        return -1;
    resize_side(&x->n_inputs, &x->n_numinputs, inputs < 0 ? 0 : inputs);
    resize_side(&x->n_outputs, &x->n_numoutputs, outputs < 0 ? 0 : outputs);
    return -1;
}

extern "C" long multinode_iterfun(t_multinode *x, long flags, t_multinode_iterfn fn, void *data) noexcept
{
    if (!x || !fn)
        return -1;
    try {
        Walk w{flags, fn, data, {}, {}, {}};
        w.run(x);
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

extern "C" long multinode_hasdescendant(t_multinode *x, t_multinode *candidate) noexcept
{
    DescendantSearch d{candidate, 0};
    multinode_iterfun(x, MULTINODE_ITER_ONCE | MULTINODE_ITER_BREAK, descendant_match, &d);
    return d.found;
}

extern "C" t_linklist *multinode_dependency_chain(t_multinode *x, t_multinode **cycle) noexcept
{
    if (cycle)
        *cycle = nullptr;
    if (!x)
        return nullptr;
    try {
        return chain_run({x}, cycle);
    } catch (const std::exception &) {
        return nullptr;
    }
}

// ---- Graphs --------------------------------------------------------------------------

extern "C" t_multigraph *multigraph_new(void *owner, long flags) noexcept
{
    multigraph_initclass();
    auto *g = static_cast<t_multigraph *>(object_alloc(s_graph.graph_class));
    if (!g)
        return nullptr;
    g->g_owner = owner;
    g->g_flags = static_cast<t_ptr_uint>(flags);
    g->g_nodes = graph_list_new();
    g->g_edges = graph_list_new();
    g->g_roots = graph_list_new();
    g->g_leaves = graph_list_new();
    if (!g->g_nodes || !g->g_edges || !g->g_roots || !g->g_leaves) {
        object_free(g);
        return nullptr;
    }
    return g;
}

namespace {

void graph_freeedge(void *thing, void *)
{
    auto *e = static_cast<t_multiedge *>(thing);
    if (!e)
        return;
    multiedge_disconnect(e, nullptr);
    if (e->e_src)
        count_drop(&e->e_src->n_connectedoutputs);
    if (e->e_dst)
        count_drop(&e->e_dst->n_connectedinputs);
    object_free(e);
}

}  // namespace

extern "C" void multigraph_free(t_multigraph *g) noexcept
{
    if (!g)
        return;
    // The edges this graph made go, so the nodes (which stay) keep no
    // pointer to them and no count of them; walked in place, so that no
    // shortage of memory can leave some behind.
    if (g->g_edges)
        linklist_funall_typed<graph_freeedge>(g->g_edges, nullptr);
    for (t_linklist **l : {&g->g_roots, &g->g_leaves, &g->g_nodes, &g->g_edges}) {
        if (*l)
            linklist_chuck(*l);
        *l = nullptr;
    }
}

extern "C" long multigraph_add(t_multigraph *g, t_multinode *node) noexcept
{
    if (!g)
        return -1;
    if (!node || linklist_objptr2index(g->g_nodes, node) >= 0)
        return static_cast<long>(linklist_getsize(g->g_nodes));
    if (linklist_append(g->g_nodes, node) < 0)
        return static_cast<long>(linklist_getsize(g->g_nodes));
    if (node->n_connectedinputs <= 0)
        linklist_append(g->g_roots, node);
    if (node->n_connectedoutputs <= 0)
        linklist_append(g->g_leaves, node);
    graph_notify(g, s_graph.add, node);
    return static_cast<long>(linklist_getsize(g->g_nodes));
}

extern "C" long multigraph_disconnectnode(t_multigraph *g, t_multinode *node) noexcept
{
    if (!g || !node)
        return 0;
    try {
        EdgeVec edges = node_edges(node, true);
        EdgeVec outs = node_edges(node, false);
        edges.insert(edges.end(), outs.begin(), outs.end());
        std::unordered_set<t_multiedge *> seen;
        for (t_multiedge *e : edges)
            if (seen.insert(e).second)
                graph_dropedge(g, e, true);
    } catch (const std::exception &) {
    }
    return 0;
}

extern "C" long multigraph_remove(t_multigraph *g, t_multinode *node) noexcept
{
    if (!g)
        return -1;
    if (!node || linklist_objptr2index(g->g_nodes, node) < 0)
        return static_cast<long>(linklist_getsize(g->g_nodes));
    multigraph_disconnectnode(g, node);
    linklist_chuckobject(g->g_nodes, node);
    linklist_chuckobject(g->g_roots, node);
    linklist_chuckobject(g->g_leaves, node);
    graph_notify(g, s_graph.remove, node);
    return static_cast<long>(linklist_getsize(g->g_nodes));
}

extern "C" long multigraph_connect_relaxed(t_multigraph *g, t_multinode *src, long output, t_multinode *dst,
                                           long input, void *data, long flags) noexcept
{
    if (!g || !src || !dst)
        return -1;
    Counts sb = counts_of(src);
    Counts db = counts_of(dst);
    t_multiedge *e = multinode_connect(src, output, dst, input, data, flags);
    if (!e)
        return -1;
    if (linklist_append(g->g_edges, e) < 0) {
        // The graph cannot own it: undo the connection, keep the caller's
        // data.
        multinode_disconnect(src, output, dst, input);
        e->e_data = nullptr;
        object_free(e);
        return -1;
    }
    graph_updatefast(g, src, sb);
    if (dst != src)
        graph_updatefast(g, dst, db);
    graph_notify(g, s_graph.connect, e);
    return 0;
}

extern "C" long multigraph_connect(t_multigraph *g, t_multinode *src, long output, t_multinode *dst,
                                   long input, void *data, long flags) noexcept
{
    // A node fed by itself could never have all its inputs done.
    if (!g || !src || !dst || src == dst || multinode_hasdescendant(dst, src))
        return -1;
    return multigraph_connect_relaxed(g, src, output, dst, input, data, flags);
}

extern "C" long multigraph_disconnect(t_multigraph *g, t_multinode *src, long output, t_multinode *dst,
                                      long input) noexcept
{
    if (!g || !end_ok(src, output, false))
        return -1;
    EdgeKey key{src, output, dst, input};
    void *found = nullptr;
    linklist_findfirst(src->n_outputs[output], &found, edge_matches, &key);
    if (!found)
        return -1;
    graph_dropedge(g, static_cast<t_multiedge *>(found), true);
    return 0;
}

extern "C" t_linklist *multigraph_dependency_chain(t_multigraph *g, t_multinode **cycle) noexcept
{
    if (cycle)
        *cycle = nullptr;
    if (!g)
        return nullptr;
    try {
        return chain_run(list_things<t_multinode>(g->g_leaves), cycle, list_things<t_multinode>(g->g_nodes));
    } catch (const std::exception &) {
        return nullptr;
    }
}

// ---- Scheduler ---------------------------------------------------------------------------

extern "C" t_multigraph_scheduler *multigraph_scheduler_new(t_multigraph *g) noexcept
{
    if (!g)
        return nullptr;
    multinode_init();
    t_linklist *pending = multigraph_dependency_chain(g, nullptr);
    if (!pending)
        return nullptr;
    auto *s = static_cast<t_multigraph_scheduler *>(object_alloc(s_graph.sched_class));
    if (!s) {
        object_free(pending);
        return nullptr;
    }
    s->s_graph = g;
    s->s_pending = pending;
    s->s_acquired = graph_list_new();
    if (!s->s_acquired || systhread_mutex_new(&s->s_mutex, SYSTHREAD_MUTEX_NORMAL) != 0 ||
        systhread_cond_new(&s->s_cond, 0) != 0) {
        object_free(s);
        return nullptr;
    }
    // The scheduler's mutex guards both lists during a run.
    linklist_readonly(s->s_pending, 1);
    linklist_readonly(s->s_acquired, 1);
    s->s_readycount = pending_roots(s->s_pending);
    return s;
}

extern "C" t_multinode *multigraph_scheduler_acquire(t_multigraph_scheduler *s) noexcept
{
    if (!s)
        return nullptr;
    systhread_mutex_lock(s->s_mutex);
    s->s_activeworkers--;
    while (s->s_readycount == 0)
        systhread_cond_wait(s->s_cond, s->s_mutex);
    s->s_activeworkers++;
    void *node = nullptr;
    if (s->s_readycount > 0) {
        t_atom_long index = linklist_findfirst(s->s_pending, &node, first_ready, nullptr);
        if (node) {
            linklist_chuckindex(s->s_pending, static_cast<long>(index));
            linklist_append(s->s_acquired, node);
            s->s_readycount--;
        }
    }
    bool wake = s->s_readycount > s->s_activeworkers;
    systhread_mutex_unlock(s->s_mutex);
    if (wake)
        systhread_cond_signal(s->s_cond);
    return static_cast<t_multinode *>(node);
}

extern "C" long multigraph_scheduler_release(t_multigraph_scheduler *s, t_multinode *node) noexcept
{
    if (!s || !node)
        return 0;
    ReadyCount r{0};
    systhread_mutex_lock(s->s_mutex);
    for (long i = 0; node->n_outputs && i < node->n_numoutputs; i++)
        linklist_funall_typed<release_edge>(node->n_outputs[i], &r);
    s->s_readycount += r.made;
    done_inputs(node).store(0, std::memory_order_release);
    if (s->s_readycount == 0 && linklist_getsize(s->s_pending) == 0) {
        s->s_readycount = -1;
        systhread_cond_broadcast(s->s_cond);
    }
    bool wake = s->s_readycount > s->s_activeworkers;
    systhread_mutex_unlock(s->s_mutex);
    if (wake)
        systhread_cond_signal(s->s_cond);
    return r.made;
}

extern "C" void multigraph_scheduler_complete(t_multigraph_scheduler *s) noexcept
{
    if (!s)
        return;
    systhread_mutex_lock(s->s_mutex);
    // The acquired list holds the finished run in run order; nodes a run
    // never reached follow it, so a rewind never loses a node.
    while (linklist_getsize(s->s_pending) > 0) {
        void *n = linklist_getindex(s->s_pending, 0);
        linklist_chuckindex(s->s_pending, 0);
        linklist_append(s->s_acquired, n);
    }
    t_linklist *t = s->s_pending;
    s->s_pending = s->s_acquired;
    s->s_acquired = t;
    linklist_funall_typed<reset_done>(s->s_pending, nullptr);
    s->s_readycount = pending_roots(s->s_pending);
    systhread_mutex_unlock(s->s_mutex);
}

// ---- Parallel iterator -----------------------------------------------------------------

extern "C" t_multigraph_parallel_iterator *multigraph_parallel_iterator_new(t_multigraph_scheduler *s,
                                                                            void *data,
                                                                            t_multigraph_nodefn fn,
                                                                            long workers, char flag) noexcept
{
    auto *it = reinterpret_cast<t_multigraph_parallel_iterator *>(
        sysmem_newptrclear(sizeof(t_multigraph_parallel_iterator)));
    if (!it)
        return nullptr;
    it->i_task = sysparallel_task_new(it, multigraph_parallel_iterator_workerproc, workers);
    if (!it->i_task) {
        sysmem_freeptr(it);
        return nullptr;
    }
    it->i_task->t_priority = flag;
    it->i_scheduler = s;
    it->i_fn = fn;
    it->i_data = data ? data : it;
    return it;
}

extern "C" void multigraph_parallel_iterator_scheduler(t_multigraph_parallel_iterator *it,
                                                       t_multigraph_scheduler *s) noexcept
{
    if (it)
        it->i_scheduler = s;
}

extern "C" void multigraph_parallel_iterator_data(t_multigraph_parallel_iterator *it, void *data) noexcept
{
    if (it)
        it->i_data = data ? data : it;
}

extern "C" void multigraph_parallel_iterator_workerproc(t_sysparallel_worker *worker) noexcept
{
    auto *it = static_cast<t_multigraph_parallel_iterator *>(worker->w_data);
    t_multigraph_scheduler *s = it->i_scheduler;
    // Each worker counts itself as it starts, so the count matches the
    // workers actually running however many the task was given.
    systhread_mutex_lock(s->s_mutex);
    s->s_activeworkers++;
    systhread_mutex_unlock(s->s_mutex);
    while (t_multinode *node = multigraph_scheduler_acquire(s)) {
        if (it->i_fn)
            it->i_fn(worker, node, it->i_data);
        multigraph_scheduler_release(s, node);
    }
    systhread_mutex_lock(s->s_mutex);
    s->s_activeworkers--;
    systhread_mutex_unlock(s->s_mutex);
}

extern "C" t_kiv_err multigraph_parallel_iterator_execute(t_multigraph_parallel_iterator *it) noexcept
{
    if (!it || !it->i_scheduler)
        return -1;
    t_multigraph_scheduler *s = it->i_scheduler;
    systhread_mutex_lock(s->s_mutex);
    // Nothing ready means nothing could ever become ready: an empty graph,
    // or a run that is over and not rewound.
    bool idle = s->s_readycount <= 0;
    s->s_activeworkers = 0;
    systhread_mutex_unlock(s->s_mutex);
    if (idle)
        return 0;
    it->i_task->t_iteration = 0;
    if (sysparallel_task_execute(it->i_task) != 0) {
        // The pool is busy with the run this one is nested in: run every
        // node here rather than skip the graph.
        t_sysparallel_task *t = it->i_task;
        sysparallel_worker_execute(t->t_workers[t->t_workercount - 1]);
    }
    return 0;
}

extern "C" void multigraph_parallel_iterator_free(t_multigraph_parallel_iterator *it) noexcept
{
    if (!it)
        return;
    if (it->i_task)
        object_free(it->i_task);
    sysmem_freeptr(it);
}
