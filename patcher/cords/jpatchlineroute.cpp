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
#include <set>
#include <tuple>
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

constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int kOrthogonal[4] = {1, 3, 5, 7};

int64_t keyOf(int x, int y) { return static_cast<int64_t>(y) * 65536 + static_cast<uint16_t>(x); }

bool overlaps(const RouteRect &a, const RouteRect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::function<double()> &routeClock()
{
    static std::function<double()> clock;
    return clock;
}

double steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct Node {
    int parent;  // index, -1 for the start
    int direction;
    RouteCell cell;
    double f, g, h;
    uint64_t seq;  // insertion order: the later first among equal totals
};

}  // namespace

double route_movementcost(const RouteProblem &problem, RouteCell parent, int parentDirection, RouteCell cell,
                          int direction)
{
    const int a = std::abs(cell.x - parent.x), b = std::abs(cell.y - parent.y);
    double base = a == b ? 14.0 * a : 10.0 * (a + b);
    if (direction != parentDirection)
        base *= 2;
    if (cell.x < 0 || cell.y < 0)
        return base * 10;
    const RouteRect r{cell.x * 3, cell.y * 3, 3, 3};
    for (const RouteRect &box : problem.boxes)
        if (overlaps(r, box))
            return base * 50;
    for (const RouteRect &margin : problem.margins)
        if (overlaps(r, margin))
            return base * 2;
    return base;
}

long route_search(const RouteProblem &problem, RouteCell start, RouteCell goal, std::vector<RouteCell> &path)
{
    path.clear();
    const std::function<double()> &clock = problem.clock;
    const double began = clock ? clock() : steadyMs();
    auto heuristic = [&](RouteCell c) { return 10.0 * (std::abs(c.x - goal.x) + std::abs(c.y - goal.y)); };

    std::vector<Node> nodes;
    // Ordered by total cost, then the later insertion first.
    using Entry = std::tuple<double, int64_t, int>;  // f, -seq, node
    std::set<Entry> open;
    std::unordered_map<int64_t, int> openTable;
    std::unordered_set<int64_t> closed;
    uint64_t seq = 0;

    nodes.push_back(Node{-1, 0, start, 0, 0, 0, seq++});
    open.insert({0.0, -static_cast<int64_t>(nodes[0].seq), 0});
    openTable[keyOf(start.x, start.y)] = 0;
    int reached = -1;
    while (!open.empty()) {
        const int index = std::get<2>(*open.begin());
        open.erase(open.begin());
        const Node node = nodes[static_cast<size_t>(index)];
        openTable.erase(keyOf(node.cell.x, node.cell.y));
        const double now = clock ? clock() : steadyMs();
        if (now - began > problem.timeLimitMs)
            return -1;
        closed.insert(keyOf(node.cell.x, node.cell.y));
        if (node.cell == goal) {
            reached = index;
            break;
        }
        for (int d : kOrthogonal) {
            const RouteCell next{node.cell.x + kDx[d], node.cell.y + kDy[d]};
            const int64_t key = keyOf(next.x, next.y);
            if (closed.count(key))
                continue;
            double g = node.g;
            if (!(next == goal))
                g += route_movementcost(problem, node.cell, node.direction, next, d);
            const auto was = openTable.find(key);
            if (was != openTable.end()) {
                Node &old = nodes[static_cast<size_t>(was->second)];
                if (old.g <= g)
                    continue;
                open.erase({old.f, -static_cast<int64_t>(old.seq), was->second});
                old.parent = index;
                old.direction = d;
                old.g = g;
                old.h = heuristic(next);
                old.f = g + old.h;
                old.seq = seq++;
                open.insert({old.f, -static_cast<int64_t>(old.seq), was->second});
                continue;
            }
            const double h = heuristic(next);
            nodes.push_back(Node{index, d, next, g + h, g, h, seq++});
            const int added = static_cast<int>(nodes.size()) - 1;
            open.insert({g + h, -static_cast<int64_t>(nodes.back().seq), added});
            openTable[key] = added;
        }
    }
    if (reached < 0)
        return -1;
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
    if (path.size() == 1)
        path.push_back(path[0]);
    std::vector<t_pt> points;
    auto pointOf = [](RouteCell c) { return t_pt{c.x * 3.0, c.y * 3.0}; };
    points.push_back(pointOf(path.front()));
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        const int dx0 = path[i].x - path[i - 1].x, dy0 = path[i].y - path[i - 1].y;
        const int dx1 = path[i + 1].x - path[i].x, dy1 = path[i + 1].y - path[i].y;
        if (dx0 != dx1 || dy0 != dy1)
            points.push_back(pointOf(path[i]));
    }
    points.push_back(pointOf(path.back()));
    if (points.size() == 2) {
        points[1].y = points[0].y;
    } else {
        if (points.back().x == points[points.size() - 2].x)
            points.pop_back();
        if (points.size() >= 2 && points[0].x == points[1].x)
            points.erase(points.begin());
    }
    points.front().x = sx;
    points.back().x = ex;
    return points;
}

void route_obstacles(t_object *patcher, t_object *source, t_object *destination, RouteProblem &problem)
{
    long count = 0;
    t_atom *boxes = nullptr;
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
        if ((b != source && source && contains(r, rs)) || (b != destination && destination && contains(r, rd)))
            continue;
        const RouteRect ir{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                           static_cast<int>(r.height)};
        if (ir.width <= 0 || ir.height <= 0)
            continue;
        problem.boxes.push_back(ir);
        problem.margins.push_back(RouteRect{ir.x - 10, ir.y - 10, std::max(0, ir.width + 20),
                                            std::max(0, ir.height + 20)});
    }
    sysmem_freeptr(boxes);
}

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
    const RouteCell start{static_cast<int>(sx) / 3, static_cast<int>(sy) / 3 + 1};
    const RouteCell goal{static_cast<int>(ex) / 3, static_cast<int>(ey) / 3 - 1};
    std::vector<RouteCell> path;
    const long result = route_search(problem, start, goal, path);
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
