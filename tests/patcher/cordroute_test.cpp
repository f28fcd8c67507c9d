// Routing cords around boxes: the search against a slow, plain search of
// the same rules on random patches, the midpoints of a clear straight run,
// frames around the ends ignored, cells off the positive quadrant made
// dear, and a search out of time laying the cord out at right angles.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/sysmem.h"
#include "patcher/cords/jpatchlineroute.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// ---- The plain search: a list kept in order by linear insertion ---------------------------

struct PlainNode {
    // One visited cell. parent is an index into the node list, -1 for the start, so it stays good
    // when the vector grows. g is the cost paid so far and f is g plus the estimate to the goal.
    int parent, direction, x, y;
    double f, g;
};

// The comparisons are strict, so rectangles that only share an edge do not overlap: a cell
// covering 27..30 is clear of a box starting at 30.
bool plainOverlaps(const RouteRect &a, const RouteRect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The first matching rule wins, and boxes must be tried before margins because each margin
// encloses its box. The doubling for a turn is applied first and so multiplies the rest: a turn
// into a box costs 20 * 50 = 1000, a straight step into a margin 10 * 2 = 20.
double plainCost(const RouteProblem &pr, const PlainNode &parent, int x, int y, int direction)
{
    double base = 10;  // orthogonal steps only
    if (direction != parent.direction)
        base *= 2;
    if (x < 0 || y < 0)
        return base * 10;
    const RouteRect cell{x * 3, y * 3, 3, 3};
    for (const RouteRect &b : pr.boxes)
        if (plainOverlaps(cell, b))
            return base * 50;
    for (const RouteRect &m : pr.margins)
        if (plainOverlaps(cell, m))
            return base * 2;
    return base;
}

// Open and closed are plain lists; the open list is kept sorted by total,
// a new node going before every node of an equal total.
long plainSearch(const RouteProblem &pr, RouteCell start, RouteCell goal, std::vector<RouteCell> &path)
{
    // Odd indexes are the orthogonal steps: 1 up, 3 right, 5 down, 7 left, with y growing
    // downwards.
    const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    // The start has direction 0, which no orthogonal step uses, so the first step counts as a turn
    // whichever way it goes.
    std::vector<PlainNode> nodes{{-1, 0, start.x, start.y, 0, 0}};
    std::vector<int> open{0}, closed;
    auto insert = [&](int n) {
        size_t at = 0;
        // Stopping at the first equal total puts the newest node first among equals. That decides
        // which of several equally cheap paths comes out, and the test compares paths cell by
        // cell.
        while (at < open.size() && nodes[static_cast<size_t>(open[at])].f < nodes[static_cast<size_t>(n)].f)
            ++at;
        open.insert(open.begin() + static_cast<long>(at), n);
    };
    auto find = [&](const std::vector<int> &list, int x, int y) {
        for (int n : list)
            if (nodes[static_cast<size_t>(n)].x == x && nodes[static_cast<size_t>(n)].y == y)
                return n;
        return -1;
    };
    while (!open.empty()) {
        const int n = open.front();
        open.erase(open.begin());
        closed.push_back(n);
        // A copy, since the push_back below may move the vector's storage while this node is still
        // being expanded.
        const PlainNode node = nodes[static_cast<size_t>(n)];
        if (node.x == goal.x && node.y == goal.y) {
            path.clear();
            for (int i = n; i >= 0; i = nodes[static_cast<size_t>(i)].parent)
                path.insert(path.begin(), RouteCell{nodes[static_cast<size_t>(i)].x, nodes[static_cast<size_t>(i)].y});
            return 0;
        }
        for (int d : {1, 3, 5, 7}) {
            const int x = node.x + dx[d], y = node.y + dy[d];
            if (find(closed, x, y) >= 0)
                continue;
            const bool isGoal = x == goal.x && y == goal.y;
            // Entering the goal is free, whatever box or margin covers it; the goal used here lies
            // in the margin of its own box.
            const double g = node.g + (isGoal ? 0 : plainCost(pr, node, x, y, d));
            const double h = 10.0 * (std::abs(x - goal.x) + std::abs(y - goal.y));
            const int was = find(open, x, y);
            if (was >= 0) {
                // An equally cheap way to an open cell keeps the earlier parent; only a strictly
                // cheaper one replaces it.
                if (nodes[static_cast<size_t>(was)].g <= g)
                    continue;
                // The entry has to leave the list before its total changes, because insert relies
                // on the list being sorted by f.
                for (size_t i = 0; i < open.size(); ++i)
                    if (open[i] == was) {
                        open.erase(open.begin() + static_cast<long>(i));
                        break;
                    }
                nodes[static_cast<size_t>(was)] = PlainNode{n, d, x, y, g + h, g};
                insert(was);
                continue;
            }
            nodes.push_back(PlainNode{n, d, x, y, g + h, g});
            insert(static_cast<int>(nodes.size()) - 1);
        }
    }
    return -1;
}

RouteRect grown(const RouteRect &r) { return {r.x - 10, r.y - 10, r.width + 20, r.height + 20}; }

TEST(CordRouting, TheSearchFindsThePlainSearchsPathsOnRandomPatches)
{
    // The fixed seed repeats the same patches from run to run, though the standard leaves the
    // distribution's mapping to each library.
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> place(0, 300), side(10, 80);
    int compared = 0;
    for (int patch = 0; patch < 40; ++patch) {
        RouteProblem pr;
        const int boxes = 3 + patch % 6;
        for (int i = 0; i < boxes; ++i) {
            // Heights run from 10 / 3 + 5 = 8 to 80 / 3 + 5 = 31, so the boxes are mostly wider
            // than tall.
            const RouteRect r{place(random), place(random), side(random), side(random) / 3 + 5};
            pr.boxes.push_back(r);
            pr.margins.push_back(grown(r));
        }
        // From below the first box's left to above the second's.
        const RouteRect &a = pr.boxes[0], &b = pr.boxes[1];
        // Pixels become cells of 3. With a bottom edge at 50 the start row is 16 + 1 = 17, whose
        // top is 51, just clear of the box. With a top edge at 50 the goal row is 15, covering
        // 45..48. A box at y 0 gives goal row -1, off the positive quadrant.
        const RouteCell start{(a.x + 4) / 3, (a.y + a.height) / 3 + 1}, goal{(b.x + 4) / 3, b.y / 3 - 1};
        std::vector<RouteCell> fast, plain;
        const long f = route_search(pr, start, goal, fast);
        const long s = plainSearch(pr, start, goal, plain);
        ASSERT_EQ(f, s) << patch;
        if (f != 0)
            continue;
        ++compared;
        ASSERT_EQ(fast.size(), plain.size()) << patch;
        for (size_t i = 0; i < fast.size(); ++i)
            ASSERT_TRUE(fast[i] == plain[i]) << patch << " cell " << i;
        const std::vector<t_pt> mf = route_midpoints(fast, a.x + 4, b.x + 4), mp = route_midpoints(plain, a.x + 4, b.x + 4);
        ASSERT_EQ(mf.size(), mp.size());
        for (size_t i = 0; i < mf.size(); ++i) {
            EXPECT_DOUBLE_EQ(mf[i].x, mp[i].x);
            EXPECT_DOUBLE_EQ(mf[i].y, mp[i].y);
        }
    }
    // Keeps the test from passing emptily when most searches fail and are skipped.
    EXPECT_GT(compared, 30);
}

TEST(CordRouting, CellCostsByPlace)
{
    RouteProblem pr;
    pr.boxes.push_back({30, 30, 30, 30});
    pr.margins.push_back(grown(pr.boxes[0]));
    struct Case {
        RouteCell parent;
        int parentDirection;
        RouteCell cell;
        int direction;
        double cost;
    };
    // The box covers 30..60 and its margin 20..70. Cell (12,11) inside the box costs 10 * 50; cell
    // (7,11) costs 10 * 2. In the last row the direction changes from 0 to 4, so 28 is a doubled
    // 14.
    const Case cases[] = {
        {{0, 0}, 5, {0, 1}, 5, 10},        // straight on, free
        {{0, 0}, 3, {0, 1}, 5, 20},        // a turn costs twice
        {{0, 0}, 7, {-1, 0}, 7, 100},      // off the positive quadrant
        {{0, 0}, 1, {0, -1}, 1, 100},
        {{11, 11}, 3, {12, 11}, 3, 500},   // inside the box (36..39 meets 30..60)
        {{6, 11}, 3, {7, 11}, 3, 20},      // inside the margin only (21..24)
        {{0, 0}, 0, {1, 1}, 4, 28},        // a diagonal step (not taken by cords)
    };
    // Measured against the rectangles, then against the cells laid out.
    for (int laid = 0; laid < 2; ++laid) {
        // The second pass repeats every case after the cells are laid out, so both ways of costing
        // must agree.
        if (laid)
            route_makecells(pr);
        for (const Case &k : cases)
            EXPECT_DOUBLE_EQ(route_movementcost(pr, k.parent, k.parentDirection, k.cell, k.direction), k.cost)
                << k.cell.x << "," << k.cell.y << " laid out " << laid;
    }
}

std::string box_json(const char *id, double x, double y, double w, double h)
{
    char text[256];
    std::snprintf(text, sizeof text, R"({"id":"%s","numinlets":1,"numoutlets":1,"patching_rect":[%g,%g,%g,%g]})", id,
                  x, y, w, h);
    return text;
}

std::string cord_json(const char *from, const char *to)
{
    char text[256];
    std::snprintf(text, sizeof text, R"({"source":["%s",0],"destination":["%s",0]})", from, to);
    return text;
}

// Returns the flat list x, y, x, y and so on. The atom array is freed here, and a failed read
// gives an empty list.
std::vector<double> midpoints_of(t_object *cord)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(cord, gensym("midpoints"), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i)
            out.push_back(atom_getfloat(av + i));
    sysmem_freeptr(av);
    return out;
}

TEST(CordRouting, AClearStraightRunGivesTwoMidpointsAtTheFirstCellsHeight)
{
    Patcher p;
    iobox_make(p, box_json("a", 30, 30, 60, 20));
    iobox_make(p, box_json("b", 30, 200, 60, 20));
    // A frame behind both boxes is no obstacle.
    iobox_make(p, box_json("frame", 0, 0, 300, 300));
    t_object *cord = cord_from_json(p, cord_json("a", "b"));
    ASSERT_NE(cord, nullptr);
    double sx, sy, ex, ey;
    jpatchline_get_startpoint(cord, &sx, &sy);
    jpatchline_get_endpoint(cord, &ex, &ey);
    EXPECT_EQ(jpatchline_route(reinterpret_cast<t_jpatchline *>(cord)), 0);
    // The row below the start, in pixels: a start at 50 gives (16 + 1) * 3 = 51.
    const double y = (static_cast<int>(sy) / 3 + 1) * 3;
    EXPECT_EQ(midpoints_of(cord), (std::vector<double>{sx, y, ex, y}));
}

TEST(CordRouting, ABoxInTheWayIsGoneAroundAtRightAngles)
{
    Patcher p;
    iobox_make(p, box_json("a", 30, 30, 60, 20));
    iobox_make(p, box_json("b", 30, 200, 60, 20));
    // The wall begins at x 0, so passing it on the left means leaving the positive quadrant, at
    // ten times the cost.
    iobox_make(p, box_json("wall", 0, 100, 150, 30));
    t_object *cord = cord_from_json(p, cord_json("a", "b"));
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(jpatchline_route(reinterpret_cast<t_jpatchline *>(cord)), 0);
    const std::vector<double> m = midpoints_of(cord);
    // Down, across, down, across, down needs four corners, which is eight numbers.
    ASSERT_GE(m.size(), 8u);
    // Every segment is horizontal or vertical, and none crosses the wall.
    for (size_t i = 0; i + 3 < m.size(); i += 2) {
        EXPECT_TRUE(m[i] == m[i + 2] || m[i + 1] == m[i + 3]) << i;
        const bool vertical = m[i] == m[i + 2];
        if (vertical && m[i] > 0 && m[i] < 150) {
            EXPECT_FALSE(std::min(m[i + 1], m[i + 3]) < 130 && std::max(m[i + 1], m[i + 3]) > 100) << i;
        }
    }
}

TEST(CordRouting, ASearchOutOfTimeLaysTheCordOutAtRightAngles)
{
    Patcher p;
    iobox_make(p, box_json("a", 30, 30, 60, 20));
    iobox_make(p, box_json("b", 200, 200, 60, 20));
    t_object *cord = cord_from_json(p, cord_json("a", "b"));
    ASSERT_NE(cord, nullptr);
    double now = 0;
    // Each reading is 1000 later than the last, so the search runs out of time without any real
    // waiting.
    jpatchline_setrouteclock([&] { return now += 1000; });
    EXPECT_EQ(jpatchline_route(reinterpret_cast<t_jpatchline *>(cord)), -1);
    // The clock refers to the local variable now, so it must be cleared before the test returns.
    jpatchline_setrouteclock(nullptr);
    const std::vector<double> routedOut = midpoints_of(cord);
    // Lining up the same cord afterwards must change nothing, which shows that the timed-out route
    // had already left that layout.
    jpatchline_lineup(reinterpret_cast<t_jpatchline *>(cord));
    EXPECT_EQ(routedOut, midpoints_of(cord));
    // Without this, two empty lists would count as a match.
    EXPECT_FALSE(routedOut.empty());
}

}  // namespace
