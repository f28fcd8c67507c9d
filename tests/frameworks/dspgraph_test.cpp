// The graph's order on small graphs written out: sources before what they
// feed, ties in the order the objects became known, loops and what they
// feed left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameworks/audio/dspgraph.h"

namespace {

struct Case {
    const char *name;
    long nodes;
    std::vector<dsp::GraphEdge> edges;  // src, outlet, dst, inlet
    std::vector<long> order;
    long leftout;
};

TEST(GraphSort, Orders)
{
    const Case cases[] = {
        {"unconnected", 3, {}, {0, 1, 2}, 0},
        {"chain made backwards", 3, {{2, 0, 1, 0}, {1, 0, 0, 0}}, {2, 1, 0}, 0},
        {"two sources into one", 3, {{2, 0, 0, 0}, {1, 0, 0, 1}}, {1, 2, 0}, 0},
        {"fan out", 4, {{3, 0, 0, 0}, {3, 0, 1, 0}, {3, 1, 2, 0}}, {3, 0, 1, 2}, 0},
        {"doubled cord", 2, {{1, 0, 0, 0}, {1, 0, 0, 0}}, {1, 0}, 0},
        {"loop", 2, {{0, 0, 1, 0}, {1, 0, 0, 0}}, {}, 2},
        {"self loop", 2, {{0, 0, 0, 0}}, {1}, 1},
        {"loop feeding one", 4, {{0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 2, 0}}, {3}, 3},
        {"edge to nowhere", 2, {{0, 0, 7, 0}, {-1, 0, 1, 0}}, {0, 1}, 0},
    };
    for (const Case &c : cases) {
        dsp::Graph g;
        g.nodes.resize(static_cast<size_t>(c.nodes));
        g.edges = c.edges;
        long leftout = -1;
        EXPECT_EQ(dsp::graph_sort(g, &leftout), c.order) << c.name;
        EXPECT_EQ(leftout, c.leftout) << c.name;
    }
}

}  // namespace
