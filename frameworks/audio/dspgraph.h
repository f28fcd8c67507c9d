// The signal graph and the chain built from it.
//
// A graph is the signal objects (nodes, in the order they became known) and
// the signal cords between them (edges, from a signal outlet to a signal
// inlet). Building a chain sorts the nodes so that each runs after every
// node feeding it, gives each output channel a vector of its own, sums the
// channels that meet at one inlet into a vector of the inlet's own (one
// channel is read where it lies), lets unconnected inlets read a vector of
// zeros, and asks each node in order for its routines ("dsp64", or "dsp"
// in the 32-bit chain). Nodes on a signal loop, and the nodes they feed,
// are left out.
//
// A chain is built and freed on the main thread; it runs on one thread at a
// time (the engine's lock says which) and runs without allocating.
#ifndef KIV_FRAMEWORKS_AUDIO_DSPGRAPH_H
#define KIV_FRAMEWORKS_AUDIO_DSPGRAPH_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kiv/dsp.h"

namespace dsp {

// A method of a class as the exact function type its callers use.
template <typename F>
F method_as(method m)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

struct GraphNode {
    t_pxobject *x = nullptr;
    long inlets = 1;                  // signal inlets; 1 for a multichannel inlet
    bool multichannel = false;        // Z_MC_INLETS
    std::vector<long> outchannels;    // channels of each signal outlet, left to right
};

struct GraphEdge {
    long src = 0;      // node index
    long outlet = 0;   // signal outlet of the source, from 0
    long dst = 0;
    long inlet = 0;    // signal inlet of the destination, from 0
};

struct Graph {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
};

// The nodes in running order: every node after the nodes feeding it, ties
// in node order. Nodes that lie on a loop or are fed from one are missing;
// *leftout (when given) counts them.
std::vector<long> graph_sort(const Graph &g, long *leftout = nullptr);

// A summing step: out = the sum of the sources.
template <typename T>
struct SumStep {
    T *out;
    std::vector<T *> sources;
};

// One routine of the 64-bit chain with its vectors.
struct Perform64 {
    t_perfroutine64 fn;
    t_object *x;
    double **ins;
    long numins;
    double **outs;
    long numouts;
    long flags;
    void *userparam;
};

// A step of the 64-bit chain: sums first (index into sums), then a routine.
struct Step64 {
    bool sum;
    size_t index;
};

class Chain {
public:
    Chain(bool float32, double samplerate, long vectorsize);
    ~Chain();
    Chain(const Chain &) = delete;
    Chain &operator=(const Chain &) = delete;

    // Builds from the graph: false when memory ran out (the chain is then
    // empty). The chain object is what "dsp64" and dsp_add64 carry.
    bool build(const Graph &g, t_object *chainobject);
    // One vector. The running thread only.
    void run();

    bool float32() const { return float32_; }
    long vectorsize() const { return vs_; }
    double samplerate() const { return sr_; }
    long routines() const { return routines_; }
    long leftout() const { return leftout_; }
    // True when a routine of the object may run.
    bool holds(const t_pxobject *x) const;
    // The chain whose build is under way on the main thread (routines
    // added now are its), else null.
    static Chain *building();
    t_object *chainobject() const { return chainobject_; }
    // What the build gathered: the 64-bit routines, and the words of the
    // 32-bit chain (each routine followed by its words, 0 at the end).
    const std::vector<Perform64> &performs() const { return performs64_; }
    const std::vector<t_ptr_int> &words() const { return words_; }

    // Called by dsp_add64 / dsp_add while the chain builds.
    void add64(t_object *x, t_perfroutine64 f, long flags, void *userparam);
    void add32(t_perfroutine f, long n, const t_ptr_int *words);

private:
    struct NodeVectors;
    void *vector_at(size_t index) const;
    size_t new_vector();
    bool plan(const Graph &g, const std::vector<long> &order);
    void compile_node(const Graph &g, long node, t_object *chainobject);

    bool float32_;
    double sr_;
    long vs_;
    long routines_ = 0;
    long leftout_ = 0;
    size_t vectors_ = 0;
    unsigned char *block_ = nullptr;        // every vector, aligned
    std::vector<NodeVectors> nodevectors_;  // per node, while building and running
    std::vector<t_pxobject *> members_;
    // 64-bit chain.
    std::vector<SumStep<double>> sums64_;
    std::vector<Perform64> performs64_;
    std::vector<Step64> steps64_;
    // 32-bit chain: routines and their words, ended by 0.
    std::vector<SumStep<t_sample>> sums32_;
    std::vector<t_ptr_int> words_;
    std::vector<std::unique_ptr<t_signal[]>> signals_;
    std::vector<std::unique_ptr<t_signal *[]>> signalptrs_;
    t_object *chainobject_ = nullptr;
    long building_ = -1;  // the node whose routines are being added
};

}  // namespace dsp

#endif
