// Routing a patch cord around boxes (see the header). The search keeps its
// open list ordered by total cost, the node added last first among equal
// totals, and finds open and closed cells by the key y * 65536 + (x as an
// unsigned 16-bit value).
#include "patcher/cords/jpatchlineroute.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/cords/jpatchline_internal.h"

namespace {

// Directions run clockwise from the upper left, with y growing downwards: 0 is up and left, 1 up,
// 3 right, 5 down, 7 left. Both tables and kOrthogonal must keep this numbering in step.
constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
// The order matters for ties: of equally dear neighbours the one added last is taken first, so
// left comes before down, right and up.
constexpr int kOrthogonal[4] = {1, 3, 5, 7};

// The cast keeps a negative x from running into the row above or below: cell -1, 2 gives 2 * 65536
// + 65535 = 196607. Keys are distinct as long as x stays within the signed 16-bit range.
int64_t keyOf(int x, int y) { return static_cast<int64_t>(y) * 65536 + static_cast<uint16_t>(x); }

bool overlaps(const RouteRect &a, const RouteRect &b)
{
    // The comparisons are strict, so rectangles that merely share an edge do not overlap.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::function<double()> &routeClock()
{
    // Empty until jpatchline_setrouteclock fills it; route_search then falls back to steadyMs.
    static std::function<double()> clock;
    return clock;
}

double steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Node {
    // An index rather than a pointer, because the vector of nodes moves its elements when it
    // grows.
    int parent;  // index, -1 for the start
    int direction;
    RouteCell cell;
    double f, g, h;
    uint64_t seq;  // insertion order: the later first among equal totals
};

}  // namespace

namespace {

// Floor division (the cells of negative pixels).
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The cells a rectangle meets: 3 cx < x + w and 3 cx + 3 > x.
void cellRange(int x, int w, int &first, int &last)
{
    // Both ends are inclusive. A rectangle at 4 of width 3 covers pixels 4 to 6 and gives cells 1
    // to 2; one at 3 of width 3 gives cell 1 alone. An empty rectangle on a cell border gives last
    // below first, which callers treat as no cells.
    first = floorDiv(x - 3, 3) + 1;
    last = -floorDiv(-(x + w), 3) - 1;
}

}  // namespace

void route_makecells(RouteProblem &problem)
{
    // Set even when there is nothing to lay out: the grid then has no size and route_movementcost
    // treats each cell outside negative coordinates as free. Obstacles added after this call are
    // not seen until the flag is cleared.
    problem.cellsMade = true;
    RouteProblem::Cells &c = problem.cells;
    c = {};
    if (problem.margins.empty() && problem.boxes.empty())
        return;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool first = true;
    auto widen = [&](const RouteRect &r) {
        int a, b, d, e;
        cellRange(r.x, r.width, a, b);
        cellRange(r.y, r.height, d, e);
        // A rectangle that meets no cell must not stretch the area, since its reversed range would
        // spoil the minimum and maximum.
        if (a > b || d > e)
            return;
        if (first) {
            x0 = a, x1 = b, y0 = d, y1 = e;
            first = false;
            return;
        }
        x0 = std::min(x0, a), x1 = std::max(x1, b), y0 = std::min(y0, d), y1 = std::max(y1, e);
    };
    for (const RouteRect &r : problem.margins)
        widen(r);
    for (const RouteRect &r : problem.boxes)
        widen(r);
    if (first)
        return;
    c.x0 = x0;
    c.y0 = y0;
    c.width = x1 - x0 + 1;
    c.height = y1 - y0 + 1;
    // The grid spans the bounding area of all obstacles, so its memory grows with how far apart
    // they lie, not with how many there are.
    c.kind.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 0);
    auto paint = [&](const RouteRect &r, unsigned char kind) {
        int a, b, d, e;
        cellRange(r.x, r.width, a, b);
        cellRange(r.y, r.height, d, e);
        for (int y = d; y <= e; ++y)
            for (int x = a; x <= b; ++x) {
                unsigned char &k = c.kind[static_cast<size_t>(y - c.y0) * static_cast<size_t>(c.width) +
                                          static_cast<size_t>(x - c.x0)];
                // The higher kind wins, so a box keeps its 2 where the margin of a neighbour also
                // covers the cell, whatever the painting order. The index stays inside the grid
                // because widen has seen the same rectangles.
                k = std::max(k, kind);
            }
    };
    for (const RouteRect &r : problem.margins)
        paint(r, 1);
    for (const RouteRect &r : problem.boxes)
        paint(r, 2);
}

double route_movementcost(const RouteProblem &problem, RouteCell parent, int parentDirection, RouteCell cell,
                          int direction)
{
    const int a = std::abs(cell.x - parent.x), b = std::abs(cell.y - parent.y);
    // Equal distances on both axes mean a diagonal. A straight step of one cell costs 10, the same
    // step after a turn 20, and that turn into a margin 40 or into a box 1000.
    double base = a == b ? 14.0 * a : 10.0 * (a + b);
    if (direction != parentDirection)
        base *= 2;
    // Decided before the obstacles are looked at, so a box at negative coordinates adds nothing to
    // the factor of ten.
    if (cell.x < 0 || cell.y < 0)
        return base * 10;
    if (problem.cellsMade) {
        const RouteProblem::Cells &c = problem.cells;
        const int x = cell.x - c.x0, y = cell.y - c.y0;
        if (x < 0 || y < 0 || x >= c.width || y >= c.height)
            return base;
        const unsigned char k = c.kind[static_cast<size_t>(y) * static_cast<size_t>(c.width) + static_cast<size_t>(x)];
        return k == 2 ? base * 50 : k == 1 ? base * 2 : base;
    }
    // Without a grid the cell's pixels are compared with each rectangle. Boxes come first, because
    // a cell inside a box usually lies in that box's margin too and must get the higher price.
    const RouteRect r{cell.x * 3, cell.y * 3, 3, 3};
    for (const RouteRect &box : problem.boxes)
        if (overlaps(r, box))
            return base * 50;
    for (const RouteRect &margin : problem.margins)
        if (overlaps(r, margin))
            return base * 2;
    return base;
}

long route_search(RouteProblem &problem, RouteCell start, RouteCell goal, std::vector<RouteCell> &path)
{
    path.clear();
    if (!problem.cellsMade)
        route_makecells(problem);
    const std::function<double()> &clock = problem.clock;
    const double began = clock ? clock() : steadyMs();
    // Ten for each row and column still to go, the price of a straight step on free cells.
    auto heuristic = [&](RouteCell c) { return 10.0 * (std::abs(c.x - goal.x) + std::abs(c.y - goal.y)); };

    std::vector<Node> nodes;
    nodes.reserve(4096);
    // A heap ordered by total cost, then the later insertion first; a node
    // placed again leaves its old entry behind, known by its insertion.
    struct Entry {
        double f;
        uint64_t seq;
        int node;
        // The standard heap keeps the greatest entry in front, so the cheaper entry has to compare
        // as greater. With equal totals, the entry with sequence 7 comes out before the one with
        // 3.
        bool operator<(const Entry &o) const { return f != o.f ? f > o.f : seq < o.seq; }
    };
    std::vector<Entry> open;
    // Open and closed cells: in arrays over the obstacles' area (with room
    // around it and the two ends), in tables beyond it.
    const RouteProblem::Cells &area = problem.cells;
    // The window reaches 64 cells beyond the two ends and the obstacles. When there are no
    // obstacles the start stands in for their area.
    int wx0 = std::min({start.x, goal.x, area.width ? area.x0 : start.x}) - 64;
    int wy0 = std::min({start.y, goal.y, area.height ? area.y0 : start.y}) - 64;
    int wx1 = std::max({start.x, goal.x, area.width ? area.x0 + area.width - 1 : start.x}) + 64;
    int wy1 = std::max({start.y, goal.y, area.height ? area.y0 + area.height - 1 : start.y}) + 64;
    const int64_t ww = int64_t(wx1) - wx0 + 1, wh = int64_t(wy1) - wy0 + 1;
    // Up to 16,777,216 cells the arrays are used. A larger window, from boxes very far apart,
    // would take too much memory, so everything then goes through the tables.
    const bool windowed = ww > 0 && wh > 0 && ww * wh <= (int64_t(1) << 24);
    std::vector<int> openCells(windowed ? static_cast<size_t>(ww * wh) : 0, -1);
    std::vector<unsigned char> closedCells(windowed ? static_cast<size_t>(ww * wh) : 0, 0);
    auto slot = [&](RouteCell c) -> int64_t {
        // -1 sends the caller to the hash tables, for a cell outside the window or when there is
        // no window.
        if (!windowed || c.x < wx0 || c.x > wx1 || c.y < wy0 || c.y > wy1)
            return -1;
        return (int64_t(c.y) - wy0) * ww + (c.x - wx0);
    };
    std::unordered_map<int64_t, int> openTable;
    std::unordered_set<int64_t> closed;
    auto findOpen = [&](RouteCell c) -> int {
        const int64_t i = slot(c);
        if (i >= 0)
            return openCells[static_cast<size_t>(i)];
        const auto at = openTable.find(keyOf(c.x, c.y));
        return at == openTable.end() ? -1 : at->second;
    };
    // A negative node takes the cell off the open list; in the arrays -1 is the mark for not open.
    auto setOpen = [&](RouteCell c, int node) {
        const int64_t i = slot(c);
        if (i >= 0)
            openCells[static_cast<size_t>(i)] = node;
        else if (node < 0)
            openTable.erase(keyOf(c.x, c.y));
        else
            openTable[keyOf(c.x, c.y)] = node;
    };
    auto isClosed = [&](RouteCell c) {
        const int64_t i = slot(c);
        return i >= 0 ? closedCells[static_cast<size_t>(i)] != 0 : closed.count(keyOf(c.x, c.y)) != 0;
    };
    auto close = [&](RouteCell c) {
        const int64_t i = slot(c);
        if (i >= 0)
            closedCells[static_cast<size_t>(i)] = 1;
        else
            closed.insert(keyOf(c.x, c.y));
    };
    uint64_t seq = 0;
    auto push = [&](int index) {
        const Node &n = nodes[static_cast<size_t>(index)];
        open.push_back({n.f, n.seq, index});
        std::push_heap(open.begin(), open.end());
    };

    // Direction 0 is a diagonal that the search does not step in, so the first step counts as a
    // turn whichever way it goes.
    nodes.push_back(Node{-1, 0, start, 0, 0, 0, seq++});
    push(0);
    setOpen(start, 0);
    int reached = -1;
    while (!open.empty()) {
        std::pop_heap(open.begin(), open.end());
        const Entry top = open.back();
        open.pop_back();
        // A node that was improved got a new sequence number, which makes its earlier heap entry
        // outdated. Without this check the node would be expanded twice.
        if (nodes[static_cast<size_t>(top.node)].seq != top.seq)
            continue;
        const int index = top.node;
        // A copy, because adding neighbours below can reallocate the vector and would leave a
        // reference dangling.
        const Node node = nodes[static_cast<size_t>(index)];
        setOpen(node.cell, -1);
        const double now = clock ? clock() : steadyMs();
        // Checked for each expanded node; path was cleared at the beginning, so a timeout returns
        // it empty.
        if (now - began > problem.timeLimitMs)
            return -1;
        close(node.cell);
        if (node.cell == goal) {
            reached = index;
            break;
        }
        for (int d : kOrthogonal) {
            const RouteCell next{node.cell.x + kDx[d], node.cell.y + kDy[d]};
            if (isClosed(next))
                continue;
            double g = node.g;
            // Entering the goal is free, whether it involves a turn or lies in a box or margin.
            // The goal sits close to the destination box, so it would otherwise carry that box's
            // extra cost.
            if (!(next == goal))
                g += route_movementcost(problem, node.cell, node.direction, next, d);
            const int was = findOpen(next);
            if (was >= 0) {
                Node &old = nodes[static_cast<size_t>(was)];
                // An equally cheap way keeps the parent found first.
                if (old.g <= g)
                    continue;
                old.parent = index;
                old.direction = d;
                old.g = g;
                old.h = heuristic(next);
                old.f = g + old.h;
                // The new number invalidates the heap entry still waiting for this node; push adds
                // the one that counts.
                old.seq = seq++;
                push(was);
                continue;
            }
            const double h = heuristic(next);
            nodes.push_back(Node{index, d, next, g + h, g, h, seq++});
            const int added = static_cast<int>(nodes.size()) - 1;
            setOpen(next, added);
            push(added);
        }
    }
    if (reached < 0)
        return -1;
    // The parents lead from the goal back to the start, whose parent of -1 ends the loop, hence
    // the reversal.
    for (int i = reached; i >= 0; i = nodes[static_cast<size_t>(i)].parent)
        path.push_back(nodes[static_cast<size_t>(i)].cell);
    std::reverse(path.begin(), path.end());
    return 0;
}

std::vector<t_pt> route_midpoints(const std::vector<RouteCell> &cells, double sx, double ex)
{
    std::vector<RouteCell> path = cells;
    if (path.empty())
        return {};
    // Start and goal in the same cell give a path of one; doubling it lets the code below count on
    // a first and a last point.
    if (path.size() == 1)
        path.push_back(path[0]);
    std::vector<t_pt> points;
    auto pointOf = [](RouteCell c) { return t_pt{c.x * 3.0, c.y * 3.0}; };
    points.push_back(pointOf(path.front()));
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        const int dx0 = path[i].x - path[i - 1].x, dy0 = path[i].y - path[i - 1].y;
        const int dx1 = path[i + 1].x - path[i].x, dy1 = path[i + 1].y - path[i].y;
        // A cell becomes a point where the step into it differs from the step out of it; cells
        // along a straight run are dropped.
        if (dx0 != dx1 || dy0 != dy1)
            points.push_back(pointOf(path[i]));
    }
    points.push_back(pointOf(path.back()));
    // A path without bends becomes one horizontal jog at the height of the first cell, which takes
    // up any difference between sx and ex.
    if (points.size() == 2) {
        points[1].y = points[0].y;
    } else {
        // A vertical run at either end needs no point of its own, since the cord's end point
        // already continues it. Cells 5, 10 down to 5, 20, across to 15, 20 and down to 15, 30
        // first give four points, and 15, 60 and 45, 60 remain.
        if (points.back().x == points[points.size() - 2].x)
            points.pop_back();
        if (points.size() >= 2 && points[0].x == points[1].x)
            points.erase(points.begin());
    }
    // Cell positions are multiples of 3, so an end at x 17 was routed at 15. Putting the exact
    // values back keeps the outer legs vertical.
    points.front().x = sx;
    points.back().x = ex;
    return points;
}

void route_obstacles(t_object *patcher, t_object *source, t_object *destination, RouteProblem &problem)
{
    long count = 0;
    t_atom *boxes = nullptr;
    // When the boxes cannot be had, the problem keeps no new obstacles and the search runs over
    // free cells.
    if (jpatcher_getboxes(patcher, &count, &boxes) != 0)
        return;
    t_rect rs{}, rd{};
    jbox_get_patching_rect(source, &rs);
    jbox_get_patching_rect(destination, &rd);
    auto contains = [](const t_rect &outer, const t_rect &inner) {
        return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
               outer.y + outer.height >= inner.y + inner.height;
    };
    for (long i = 0; i < count; ++i) {
        t_object *b = static_cast<t_object *>(atom_getobj(boxes + i));
        t_rect r{};
        if (!b || jbox_get_patching_rect(b, &r) != 0)
            continue;
        // A box around the source or destination, a background panel for example, would make the
        // cells near that end dear in every direction, so it is left out. The two end boxes
        // themselves stay obstacles.
        if ((b != source && source && contains(r, rs)) || (b != destination && destination && contains(r, rd)))
            continue;
        const RouteRect ir{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                           static_cast<int>(r.height)};
        if (ir.width <= 0 || ir.height <= 0)
            continue;
        problem.boxes.push_back(ir);
        // Ten pixels on each side: a box at 100, 50 of 60 by 20 gets a margin at 90, 40 of 80 by
        // 40.
        problem.margins.push_back(RouteRect{ir.x - 10, ir.y - 10, std::max(0, ir.width + 20),
                                            std::max(0, ir.height + 20)});
    }
    sysmem_freeptr(boxes);
}

// An empty function brings back the steady clock.
void jpatchline_setrouteclock(std::function<double()> clock) { routeClock() = std::move(clock); }

long jpatchline_route(t_jpatchline *x)
{
    t_object *cord = jpatchline_obj(x);
    double sx = 0, sy = 0, ex = 0, ey = 0;
    if (!x->patcher || jpatchline_get_startpoint(cord, &sx, &sy) != 0 || jpatchline_get_endpoint(cord, &ex, &ey) != 0)
        return -1;
    RouteProblem problem;
    problem.clock = routeClock();
    route_obstacles(x->patcher, x->box1, x->box2, problem);
    // One row below the start, so an outlet at 100, 50 begins in cell 33, 17, whose top is at
    // pixel 51. The goal lies one row above the end in the same way.
    const RouteCell start{static_cast<int>(sx) / 3, static_cast<int>(sy) / 3 + 1};
    const RouteCell goal{static_cast<int>(ex) / 3, static_cast<int>(ey) / 3 - 1};
    std::vector<RouteCell> path;
    const long result = route_search(problem, start, goal, path);
    // The cord still gets a layout here, so a result of -1 does not mean that its midpoints stayed
    // as they were.
    if (result != 0) {
        jpatchline_lineup(x);
        return result;
    }
    const std::vector<t_pt> points = route_midpoints(path, sx, ex);
    std::vector<t_atom> av(points.size() * 2);
    for (size_t i = 0; i < points.size(); ++i) {
        atom_setfloat(&av[2 * i], points[i].x);
        atom_setfloat(&av[2 * i + 1], points[i].y);
    }
    object_attr_setvalueof(cord, gensym("midpoints"), static_cast<long>(av.size()), av.data());
    return 0;
}

namespace {

t_atom_long route_message(t_jpatchline *x) { return jpatchline_route(x); }

}  // namespace

void jpatchline_class_addroute(t_kivclass *c)
{
    classbuild<t_jpatchline> b(c);
    b.addmethod<route_message, A_CANT>("route");
}
