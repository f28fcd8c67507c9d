// Sorting the signal graph and building the chain that runs it.
#include "frameworks/audio/dspgraph.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <queue>
#include <tuple>
#include <type_traits>

#include "kiv/message.h"
#include "kiv/symbol.h"

namespace dsp {

namespace {

// Boundary for the start of the block, and the multiple its size is rounded up to.
constexpr size_t kAlign = 64;
constexpr size_t kZeroVector = 0;  // read by every unconnected inlet, zeroed each vector

// Set only while build() runs. Chain::building() hands it out, so code called from an object's
// "dsp" or "dsp64" method can find the chain to add to.
Chain *s_building = nullptr;  // main thread

// The 32-bit chain's summing routine: w[1] the step.
t_ptr_int *sum32_perform(t_ptr_int *w)
{
    auto *s = reinterpret_cast<SumStep<t_sample> *>(w[1]);
    const long n = static_cast<long>(w[2]);
    t_sample *out = s->out;
    const t_sample *first = s->sources[0];
    for (long i = 0; i < n; ++i)
        out[i] = first[i];
    // The first source was copied, not added, so the output needs no clearing beforehand; plan()
    // makes a step only for two or more sources.
    for (size_t k = 1; k < s->sources.size(); ++k) {
        const t_sample *in = s->sources[k];
        for (long i = 0; i < n; ++i)
            out[i] += in[i];
    }
    // Skips the three words this step occupies (routine, step, sample count), so run() goes on
    // with the next routine.
    return w + 3;
}

void sum64_run(const SumStep<double> &s, long n)
{
    double *out = s.out;
    const double *first = s.sources[0];
    for (long i = 0; i < n; ++i)
        out[i] = first[i];
    for (size_t k = 1; k < s.sources.size(); ++k) {
        const double *in = s.sources[k];
        for (long i = 0; i < n; ++i)
            out[i] += in[i];
    }
}

}  // namespace

// Repeatedly takes a node whose sources have all been placed. Nodes on a loop, and nodes fed by
// one, never reach indegree 0 and stay out: with edges 0 to 1, 1 to 2 and 2 to 1, the order is {0}
// and leftout is 2.
std::vector<long> graph_sort(const Graph &g, long *leftout)
{
    const long n = static_cast<long>(g.nodes.size());
    std::vector<long> indegree(n, 0);
    std::vector<std::vector<long>> feeds(n);
    for (const GraphEdge &e : g.edges) {
        if (e.src < 0 || e.src >= n || e.dst < 0 || e.dst >= n)
            continue;
        // Parallel cords are entered once each, here and in the indegree, so the countdown below
        // still ends at exactly 0.
        feeds[e.src].push_back(e.dst);
        ++indegree[e.dst];
    }
    // The ready node of lowest index goes first, so an unconnected graph
    // keeps the order in which the objects became known.
    std::priority_queue<long, std::vector<long>, std::greater<long>> ready;
    for (long i = 0; i < n; ++i)
        if (indegree[i] == 0)
            ready.push(i);
    std::vector<long> order;
    order.reserve(n);
    while (!ready.empty()) {
        const long node = ready.top();
        ready.pop();
        order.push_back(node);
        for (long next : feeds[node])
            if (--indegree[next] == 0)
                ready.push(next);
    }
    if (leftout)
        *leftout = n - static_cast<long>(order.size());
    return order;
}

// The vectors of one node of the chain.
struct Chain::NodeVectors {
    // Stays false for a node that graph_sort left out; plan() then ignores its cords at both ends.
    bool included = false;
    std::vector<size_t> outs;       // one per output channel
    std::vector<size_t> ins;        // one per input given to the routine
    std::vector<short> counts;      // per inlet, then per signal outlet
    // Indexes into sums32_ or sums64_, whichever the chain's sample width uses.
    std::vector<long> sums;         // summing steps of the node's inlets
    // add64 stores the addresses of these arrays in the chain's steps, so they must not change
    // once the node is compiled.
    std::vector<double *> ins64, outs64;
};

Chain::Chain(bool float32, double samplerate, long vectorsize)
    : float32_(float32), sr_(samplerate), vs_(vectorsize)
{
}

Chain::~Chain() { std::free(block_); }

// Hands out an index only. The block is sized from vectors_ at the end of plan(), so a later call
// would name a vector outside it.
size_t Chain::new_vector() { return vectors_++; }

// Valid once plan() has allocated the block. With 64 samples of double a vector takes 512 bytes,
// so index 3 lies at byte 1536.
void *Chain::vector_at(size_t index) const
{
    const size_t bytes = static_cast<size_t>(vs_) * (float32_ ? sizeof(t_sample) : sizeof(double));
    return block_ + index * bytes;
}

bool Chain::holds(const t_pxobject *x) const
{
    return std::find(members_.begin(), members_.end(), x) != members_.end();
}

// Gives every output channel its vector, then every input its source:
// the zero vector, a source channel where it lies, or a summing vector.
bool Chain::plan(const Graph &g, const std::vector<long> &order)
{
    const size_t n = g.nodes.size();
    nodevectors_.assign(n, NodeVectors{});
    vectors_ = 1;  // kZeroVector
    // Outputs of the whole order are numbered before any input is looked at, so the second pass
    // can look up every source it needs.
    for (long node : order) {
        NodeVectors &v = nodevectors_[node];
        v.included = true;
        for (long channels : g.nodes[node].outchannels)
            for (long c = 0; c < channels; ++c)
                v.outs.push_back(new_vector());
    }
    std::vector<GraphEdge> edges = g.edges;
    // Makes the order of sources independent of the order of the cords: a multichannel inlet gets
    // its channels by source node, then by outlet.
    std::sort(edges.begin(), edges.end(), [](const GraphEdge &a, const GraphEdge &b) {
        return std::tie(a.dst, a.inlet, a.src, a.outlet) < std::tie(b.dst, b.inlet, b.src, b.outlet);
    });
    for (long node : order) {
        const GraphNode &gn = g.nodes[node];
        NodeVectors &v = nodevectors_[node];
        std::vector<short> outcounts(gn.outchannels.size(), 0);
        for (long inlet = 0; inlet < gn.inlets; ++inlet) {
            std::vector<size_t> sources;
            for (const GraphEdge &e : edges) {
                if (e.dst != node || e.inlet != inlet || !nodevectors_[e.src].included)
                    continue;
                const GraphNode &src = g.nodes[e.src];
                if (e.outlet < 0 || e.outlet >= static_cast<long>(src.outchannels.size()))
                    continue;
                // outs is flat across the outlets, so the channels of the earlier outlets are
                // skipped: with outchannels {2, 3, 1}, outlet 2 starts at 5.
                long first = 0;
                for (long o = 0; o < e.outlet; ++o)
                    first += src.outchannels[o];
                for (long c = 0; c < src.outchannels[e.outlet]; ++c)
                    sources.push_back(nodevectors_[e.src].outs[first + c]);
            }
            v.counts.push_back(static_cast<short>(std::min<size_t>(sources.size(), 32767)));
            // A multichannel node gets its source channels side by side, unsummed; with nothing
            // connected it gets no input at all, not the zero vector.
            if (gn.multichannel) {
                v.ins.insert(v.ins.end(), sources.begin(), sources.end());
            } else if (sources.empty()) {
                v.ins.push_back(kZeroVector);
            } else if (sources.size() == 1) {
                // A single source is read in place, without a copy.
                v.ins.push_back(sources[0]);
            } else {
                // Several channels on an ordinary inlet are added into a vector of its own, since
                // the source vectors may have other readers. A two-channel outlet and a
                // one-channel outlet give three sources.
                const size_t sum = new_vector();
                // Taken before the push below, so it is the index of the step about to be added.
                v.sums.push_back(static_cast<long>(float32_ ? sums32_.size() : sums64_.size()));
                if (float32_)
                    sums32_.push_back(SumStep<t_sample>{nullptr, {}});
                else
                    sums64_.push_back(SumStep<double>{nullptr, {}});
                // The vectors are placed once the block exists; keep indexes
                // in the pointers until then.
                if (float32_) {
                    sums32_.back().out = reinterpret_cast<t_sample *>(sum);
                    for (size_t s : sources)
                        sums32_.back().sources.push_back(reinterpret_cast<t_sample *>(s));
                } else {
                    sums64_.back().out = reinterpret_cast<double *>(sum);
                    for (size_t s : sources)
                        sums64_.back().sources.push_back(reinterpret_cast<double *>(s));
                }
                v.ins.push_back(sum);
            }
        }
        // Counts cords, not channels, per signal outlet; a cord into a left-out node does not
        // count.
        for (const GraphEdge &e : edges)
            if (e.src == node && nodevectors_[e.dst].included && e.outlet >= 0 &&
                e.outlet < static_cast<long>(outcounts.size()))
                ++outcounts[e.outlet];
        // Inlets come first, then outlets: one source on the left inlet, none on the right and
        // three cords from the only outlet give {1, 0, 3}.
        v.counts.insert(v.counts.end(), outcounts.begin(), outcounts.end());
    }
    const size_t bytes = static_cast<size_t>(vs_) * (float32_ ? sizeof(t_sample) : sizeof(double));
    // aligned_alloc wants a size that is a multiple of the alignment: 3 vectors of 10 doubles are
    // 240 bytes, rounded up to 256.
    const size_t total = (vectors_ * bytes + kAlign - 1) / kAlign * kAlign;
    block_ = static_cast<unsigned char *>(std::aligned_alloc(kAlign, total));
    if (!block_)
        return false;
    std::memset(block_, 0, total);
    // Turns an index kept in a pointer into the real address. It must run once per pointer, and
    // before compile_node hands out the steps.
    auto place = [this](auto *&p) {
        p = static_cast<std::remove_reference_t<decltype(p)>>(vector_at(reinterpret_cast<size_t>(p)));
    };
    for (auto &s : sums32_) {
        place(s.out);
        for (auto *&src : s.sources)
            place(src);
    }
    for (auto &s : sums64_) {
        place(s.out);
        for (auto *&src : s.sources)
            place(src);
    }
    return true;
}

// Appends the node's summing steps first, so its inputs are ready when its routines run, then
// calls the object's method, whose add32 or add64 calls append those routines.
void Chain::compile_node(const Graph &g, long node, t_object *chainobject)
{
    const GraphNode &gn = g.nodes[node];
    NodeVectors &v = nodevectors_[node];
    t_object *x = &gn.x->z_ob;
    for (long s : v.sums) {
        if (float32_) {
            words_.push_back(reinterpret_cast<t_ptr_int>(&sum32_perform));
            // The address stays good because plan() has already added every summing step, so
            // sums32_ no longer grows.
            words_.push_back(reinterpret_cast<t_ptr_int>(&sums32_[s]));
            words_.push_back(vs_);
        } else {
            steps64_.push_back(Step64{true, static_cast<size_t>(s)});
        }
    }
    // Opens add32 and add64, and tells add64 whose vectors to use.
    building_ = node;
    if (float32_) {
        const size_t total = v.ins.size() + v.outs.size();
        auto signals = std::make_unique<t_signal[]>(total == 0 ? 1 : total);
        auto pointers = std::make_unique<t_signal *[]>(total == 0 ? 1 : total);
        size_t k = 0;
        for (size_t i : v.ins)
            signals[k++] = t_signal{vs_, static_cast<t_sample *>(vector_at(i)), sr_};
        for (size_t o : v.outs)
            signals[k++] = t_signal{vs_, static_cast<t_sample *>(vector_at(o)), sr_};
        for (size_t i = 0; i < total; ++i)
            pointers[i] = &signals[i];
        if (method m = zgetfn(x, gensym("dsp")))
            method_as<t_dspmethod>(m)(x, pointers.get(), v.counts.data());
        // The chain keeps both arrays, so signal pointers the object put among its words outlive
        // the call. Moving the owners leaves the arrays where they are.
        signals_.push_back(std::move(signals));
        signalptrs_.push_back(std::move(pointers));
    } else {
        // Filled before the object's method is called, because add64 takes the addresses and sizes
        // of these arrays.
        for (size_t i : v.ins)
            v.ins64.push_back(static_cast<double *>(vector_at(i)));
        for (size_t o : v.outs)
            v.outs64.push_back(static_cast<double *>(vector_at(o)));
        if (method m = zgetfn(x, gensym("dsp64")))
            method_as<t_dsp64method>(m)(x, chainobject, v.counts.data(), sr_, vs_, 0);
    }
    building_ = -1;
}

Chain *Chain::building() { return s_building; }

bool Chain::build(const Graph &g, t_object *chainobject)
{
    // Restores the previous value on every way out, exceptions included, so a build inside another
    // gives the outer one back.
    struct Building {
        explicit Building(Chain *c) : previous(s_building) { s_building = c; }
        ~Building() { s_building = previous; }
        Chain *previous;
    } guard(this);
    try {
        std::vector<long> order = graph_sort(g, &leftout_);
        if (!plan(g, order))
            return false;
        chainobject_ = chainobject;
        for (long node : order)
            members_.push_back(g.nodes[node].x);
        // Follows the sorted order, so a node's sources have run before the node reads them.
        for (long node : order)
            compile_node(g, node, chainobject);
        // The zero word ends the loop in run(); the 64-bit chain does not read it.
        words_.push_back(0);
        return true;
    } catch (const std::bad_alloc &) {
        // The exception may have left compile_node before its own reset. What remains is a chain
        // with no steps and no members, and the false result makes chain_build drop it.
        building_ = -1;
        steps64_.clear();
        words_.assign(1, 0);
        members_.clear();
        return false;
    }
}

// Does nothing outside compile_node, on a 32-bit chain or without a routine. An object may add
// several routines; they run in the order added and share the node's vectors.
void Chain::add64(t_object *x, t_perfroutine64 f, long flags, void *userparam)
{
    if (building_ < 0 || float32_ || !f)
        return;
    NodeVectors &v = nodevectors_[building_];
    performs64_.push_back(Perform64{f, x, v.ins64.empty() ? nullptr : v.ins64.data(), static_cast<long>(v.ins64.size()),
                                    v.outs64.empty() ? nullptr : v.outs64.data(), static_cast<long>(v.outs64.size()),
                                    flags, userparam});
    steps64_.push_back(Step64{false, performs64_.size() - 1});
    ++routines_;
}

// Stores the routine followed by its n arguments. The routine finds them from w[1] on and must
// return w + n + 1, or run() would take an argument for a routine.
void Chain::add32(t_perfroutine f, long n, const t_ptr_int *words)
{
    if (building_ < 0 || !float32_ || !f)
        return;
    words_.push_back(reinterpret_cast<t_ptr_int>(f));
    words_.insert(words_.end(), words, words + n);
    // Counts the objects' routines only; summing steps are not included.
    ++routines_;
}

// Computes one vector. engine_io and engine_render call it with the chain lock held.
void Chain::run()
{
    if (float32_) {
        // Unconnected inlets share this vector, so it is cleared at each run lest something
        // written into it carry over from the last one.
        std::memset(vector_at(kZeroVector), 0, static_cast<size_t>(vs_) * sizeof(t_sample));
        t_ptr_int *w = words_.data();
        // Each routine returns the address of the next one's first word; the null test covers an
        // empty word list.
        while (w && *w)
            w = reinterpret_cast<t_perfroutine>(*w)(w);
        return;
    }
    set_zero64(static_cast<double *>(vector_at(kZeroVector)), vs_);
    for (const Step64 &s : steps64_) {
        if (s.sum) {
            sum64_run(sums64_[s.index], vs_);
        } else {
            const Perform64 &p = performs64_[s.index];
            p.fn(p.x, chainobject_, p.ins, p.numins, p.outs, p.numouts, vs_, p.flags, p.userparam);
        }
    }
}

}  // namespace dsp
