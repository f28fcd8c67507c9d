/*
 * graph.h: directed graphs of nodes with numbered inputs and outputs, their
 * dependency order, and their parallel execution.
 *
 * A node (`multinode`) has a fixed number of inputs and outputs, each a list
 * of the edges (`multiedge`) that end or start there. An edge runs from an
 * output of one node to an input of another. A graph lists nodes and the
 * edges it made between them and keeps its roots (nodes with no connected
 * input) and leaves (no connected output) current. Nodes and edges exist
 * apart from any graph: a graph only lists them, and a node must be removed
 * from every graph before it is freed.
 *
 * A graph scheduler hands the nodes of one graph shape to worker threads as
 * soon as everything feeding them is done; a parallel iterator drives it on
 * a parallel task (kiv/paralleltask.h).
 *
 * Ownership of the data word of nodes and edges, by their flags: bits 0-1
 * set, the caller keeps the data; else bit 2, the data is a memory block
 * (sysmem_freeptr); else the data is an object (freeobject). Data goes with
 * the node or edge.
 *
 * Threads: graph editing takes no lock beyond each list's own and must be
 * done by one thread at a time, never during a run. During a run the
 * scheduler's mutex guards its lists and counts; any worker may acquire and
 * release.
 */
#ifndef KIV_GRAPH_H
#define KIV_GRAPH_H

#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _linklist;
struct _multiedge;

/* Data ownership flags of nodes and edges. */
enum {
    MULTIGRAPH_DATA_KEEP = 0x1,     /* 0x1 or 0x2: the caller keeps the data */
    MULTIGRAPH_DATA_PLAIN = 0x2,
    MULTIGRAPH_DATA_MEMORY = 0x4    /* a memory block */
};

/* A node. Read the fields; change them only through the functions. */
typedef struct _multinode {
    t_object n_ob;
    t_ptr_uint n_flags;                 /* data ownership */
    void *n_data;
    long n_numinputs;
    struct _linklist **n_inputs;        /* one list of edges per input */
    long n_connectedinputs;             /* edges ending here */
    long n_numoutputs;
    struct _linklist **n_outputs;       /* one list of edges per output */
    long n_connectedoutputs;            /* edges starting here */
    int32_t n_doneinputs;               /* incoming edges done in this run; atomic */
} t_multinode;

KIV_STATIC_ASSERT(offsetof(t_multinode, n_flags) == 32, "fields follow the object header");
KIV_STATIC_ASSERT(offsetof(t_multinode, n_inputs) == 56, "inputs");
KIV_STATIC_ASSERT(offsetof(t_multinode, n_doneinputs) == 96, "done inputs last");

/* An edge from an output of its source to an input of its destination. */
typedef struct _multiedge {
    t_object e_ob;
    t_ptr_uint e_flags;                 /* data ownership */
    void *e_data;
    t_multinode *e_src;                 /* null once the source node was freed */
    long e_srcoutput;
    t_multinode *e_dst;                 /* null once the destination node was freed */
    long e_dstinput;
} t_multiedge;

KIV_STATIC_ASSERT(offsetof(t_multiedge, e_src) == 48, "source");
KIV_STATIC_ASSERT(sizeof(t_multiedge) == 80, "edge record");

/* A graph (class "graph"). */
typedef struct _multigraph {
    t_object g_ob;
    t_ptr_uint g_flags;
    void *g_owner;
    struct _linklist *g_nodes;
    struct _linklist *g_edges;
    struct _linklist *g_roots;
    struct _linklist *g_leaves;
} t_multigraph;

KIV_STATIC_ASSERT(offsetof(t_multigraph, g_nodes) == 48, "node list");
KIV_STATIC_ASSERT(sizeof(t_multigraph) == 80, "graph record");

/* A graph scheduler: the run state over one graph shape. */
typedef struct _multigraph_scheduler {
    t_object s_ob;
    void *s_mutex;                      /* t_systhread_mutex */
    void *s_cond;                       /* t_systhread_cond */
    t_multigraph *s_graph;
    struct _linklist *s_pending;        /* not yet handed out, dependency order */
    struct _linklist *s_acquired;       /* handed out in this run, run order */
    long s_activeworkers;
    long s_readycount;                  /* -1: the run is over */
} t_multigraph_scheduler;

KIV_STATIC_ASSERT(offsetof(t_multigraph_scheduler, s_pending) == 56, "pending list");
KIV_STATIC_ASSERT(sizeof(t_multigraph_scheduler) == 88, "scheduler record");

/* The function a parallel iterator calls for each node, on the worker's
 * thread. */
typedef void (*t_multigraph_nodefn)(t_sysparallel_worker *worker, t_multinode *node, void *data);

/* A parallel iterator (a memory block; the handle is its address). */
typedef struct _multigraph_parallel_iterator {
    t_sysparallel_task *i_task;
    t_multigraph_scheduler *i_scheduler;
    void *i_data;                       /* the iterator itself when none was given */
    t_multigraph_nodefn i_fn;
} t_multigraph_parallel_iterator;

/* A walk's callback: the neighbour (or edge, or data) and the walk's data;
 * non-zero may stop the walk of the current node's edges (flag 0x10). */
typedef long (*t_multinode_iterfn)(void *thing, void *data);

/* Walk flags of multinode_iterfun. */
enum {
    MULTINODE_ITER_INPUTS = 0x01,   /* follow inputs (towards sources), not outputs */
    MULTINODE_ITER_EDGES = 0x02,    /* call back with each edge, not the neighbour */
    MULTINODE_ITER_DATA = 0x04,     /* call back with the neighbour's data */
    MULTINODE_ITER_ONCE = 0x08,     /* each thing called back once */
    MULTINODE_ITER_BREAK = 0x10,    /* a non-zero answer ends the node's edges */
    MULTINODE_ITER_FLAT = 0x20,     /* direct neighbours only */
    MULTINODE_ITER_SELF = 0x40      /* call back with the start node first */
};

/* ---- Nodes and edges ----------------------------------------------------- */

/* A node with the given numbers of inputs and outputs (negative: 0), each
 * with an empty edge list; null when anything cannot be allocated. The
 * caller owns it (object_free). */
KIV_EXPORT t_multinode *multinode_new(long inputs, long outputs, void *data, long flags) KIV_NOEXCEPT;
/* The class's free method: every edge is first taken out of the node at its
 * other end (whose connected count drops) and forgets this node; the edges
 * themselves are not freed. Then the lists, and the data by the flags. */
KIV_EXPORT void multinode_free(t_multinode *x) KIV_NOEXCEPT;
/* An edge from the output of src to the input of dst, listed at both ends
 * but not counted. Null when either node is null or lacks its lists, or an
 * index is outside 0 .. count - 1. The caller owns it (object_free, which
 * also takes it out of any list it is still in). */
KIV_EXPORT t_multiedge *multiedge_new(t_multinode *src, long output, t_multinode *dst, long input,
                                      void *data, long flags) KIV_NOEXCEPT;
/* multiedge_new, and the edge counted at both ends. */
KIV_EXPORT t_multiedge *multinode_connect(t_multinode *src, long output, t_multinode *dst, long input,
                                          void *data, long flags) KIV_NOEXCEPT;
/* Takes the first edge matching all four out of both lists and the counts:
 * the edge (not freed; the caller owns it), or null. */
KIV_EXPORT t_multiedge *multinode_disconnect(t_multinode *src, long output, t_multinode *dst,
                                             long input) KIV_NOEXCEPT;
/* Takes the edge out of its source's output list unless the source is
 * node, and out of its destination's input list unless that is node; the
 * counts are left alone. */
KIV_EXPORT void multiedge_disconnect(t_multiedge *edge, t_multinode *node) KIV_NOEXCEPT;
/* Changes the numbers of inputs and outputs (negative: 0), keeping the
 * first lists; lists beyond a new count are dropped and their edges left as
 * they are, so disconnect them first. Connected counts do not change.
 * Gives -1. */
KIV_EXPORT long multinode_resizeio(t_multinode *x, long inputs, long outputs) KIV_NOEXCEPT;
/* Walks the graph from the node (MULTINODE_ITER_* flags), calling fn. Each
 * list is walked in index order and each edge in list order, depth first;
 * a node already on the walk's current path is not walked into again, so a
 * cycle ends the walk there. 0; -1 for a null node or function, or when the
 * walk's memory cannot be had. */
KIV_EXPORT long multinode_iterfun(t_multinode *x, long flags, t_multinode_iterfn fn, void *data) KIV_NOEXCEPT;
/* 1 when the candidate can be reached from the node through outputs. */
KIV_EXPORT long multinode_hasdescendant(t_multinode *x, t_multinode *candidate) KIV_NOEXCEPT;
/* The node and every node feeding it, directly or not, in an order in
 * which each node follows all nodes it has incoming edges from: a new list
 * the caller frees with object_free (the nodes stay). Null on a cycle
 * (*cycle, when given, receives a node on it; an edge from a node to itself
 * is a cycle) or when memory fails. */
KIV_EXPORT struct _linklist *multinode_dependency_chain(t_multinode *x, t_multinode **cycle) KIV_NOEXCEPT;

/* ---- Graphs ------------------------------------------------------------------ */

/* A new empty graph; null when it cannot be made. The caller owns it
 * (object_free). */
KIV_EXPORT t_multigraph *multigraph_new(void *owner, long flags) KIV_NOEXCEPT;
/* The class's free method: every edge the graph made is taken out of its
 * nodes and freed; the nodes stay. */
KIV_EXPORT void multigraph_free(t_multigraph *g) KIV_NOEXCEPT;
/* Lists the node (once) and tells the graph's clients "add": the node
 * count. */
KIV_EXPORT long multigraph_add(t_multigraph *g, t_multinode *node) KIV_NOEXCEPT;
/* Disconnects the node's edges, takes it out of the graph and tells "remove"
 * (after a "disconnect" per edge): the node count. A node that is not in
 * the graph is left alone. */
KIV_EXPORT long multigraph_remove(t_multigraph *g, t_multinode *node) KIV_NOEXCEPT;
/* Disconnects (and frees) every edge at the node's inputs and outputs: 0. */
KIV_EXPORT long multigraph_disconnectnode(t_multigraph *g, t_multinode *node) KIV_NOEXCEPT;
/* Connects an output of src to an input of dst and tells "connect": 0, or
 * -1 when the nodes or indices are bad or the connection would close a
 * cycle (a node connected to itself included). The graph owns the edge. */
KIV_EXPORT long multigraph_connect(t_multigraph *g, t_multinode *src, long output, t_multinode *dst,
                                   long input, void *data, long flags) KIV_NOEXCEPT;
/* The same without the cycle test. */
KIV_EXPORT long multigraph_connect_relaxed(t_multigraph *g, t_multinode *src, long output,
                                           t_multinode *dst, long input, void *data, long flags) KIV_NOEXCEPT;
/* Tells "disconnect", then frees the first matching edge: 0, or -1 when
 * there is none. */
KIV_EXPORT long multigraph_disconnect(t_multigraph *g, t_multinode *src, long output, t_multinode *dst,
                                      long input) KIV_NOEXCEPT;
/* The dependency order of the leaves and every node feeding them (see
 * multinode_dependency_chain). Null also for a cycle that no leaf depends
 * on, which would otherwise leave its nodes out of every run. */
KIV_EXPORT struct _linklist *multigraph_dependency_chain(t_multigraph *g, t_multinode **cycle) KIV_NOEXCEPT;

/* ---- Running ------------------------------------------------------------------- */

/* A scheduler for the graph as it is now (connections made later need a
 * new one): null for a null graph, a graph with a cycle, or when memory
 * fails. The caller owns it (object_free). */
KIV_EXPORT t_multigraph_scheduler *multigraph_scheduler_new(t_multigraph *g) KIV_NOEXCEPT;
/* The next node whose inputs are all done, waiting while none is ready but
 * some are still to come; null when the run is over. Any worker thread. */
KIV_EXPORT t_multinode *multigraph_scheduler_acquire(t_multigraph_scheduler *s) KIV_NOEXCEPT;
/* Marks the node done: the number of nodes this made ready. */
KIV_EXPORT long multigraph_scheduler_release(t_multigraph_scheduler *s, t_multinode *node) KIV_NOEXCEPT;
/* Rewinds for the next run, once the run is over. */
KIV_EXPORT void multigraph_scheduler_complete(t_multigraph_scheduler *s) KIV_NOEXCEPT;

/* An iterator running fn(worker, node, data) for every node of the
 * scheduler's graph on a task of the given number of workers (0: one per
 * logical processor) and priority (SYSPARALLEL_PRIORITY_*); data null
 * means the iterator itself. Null when the task cannot be made. Free it
 * with multigraph_parallel_iterator_free. */
KIV_EXPORT t_multigraph_parallel_iterator *multigraph_parallel_iterator_new(
    t_multigraph_scheduler *s, void *data, t_multigraph_nodefn fn, long workers, char flag) KIV_NOEXCEPT;
KIV_EXPORT void multigraph_parallel_iterator_scheduler(t_multigraph_parallel_iterator *it,
                                                       t_multigraph_scheduler *s) KIV_NOEXCEPT;
KIV_EXPORT void multigraph_parallel_iterator_data(t_multigraph_parallel_iterator *it, void *data) KIV_NOEXCEPT;
/* One run over the graph; returns when every node is done. When the task's
 * pool is busy (a run nested in another run of the same pool) the nodes run
 * on the calling thread instead. 0; -1 for a null iterator or scheduler.
 * Call multigraph_scheduler_complete before the next run. */
KIV_EXPORT t_kiv_err multigraph_parallel_iterator_execute(t_multigraph_parallel_iterator *it) KIV_NOEXCEPT;
KIV_EXPORT void multigraph_parallel_iterator_free(t_multigraph_parallel_iterator *it) KIV_NOEXCEPT;
/* The task's worker procedure: acquires, runs and releases nodes until the
 * run is over. */
KIV_EXPORT void multigraph_parallel_iterator_workerproc(t_sysparallel_worker *worker) KIV_NOEXCEPT;

KIV_END_C

#endif
