// Routing a patch cord around the boxes of its patcher: a search over
// 3-pixel cells (orthogonal steps, boxes dear, their surroundings dearer
// than free cells) from just below the outlet to just above the inlet,
// turned into a few right-angled midpoints; when nothing is found in
// time, the cord takes the right-angle layout instead. Main thread.
#ifndef KIV_PATCHER_CORDS_JPATCHLINEROUTE_H
#define KIV_PATCHER_CORDS_JPATCHLINEROUTE_H

#include <functional>
#include <vector>

#include "kiv/jpatchline.h"
#include "kiv/class.h"
#include "kiv/object.h"

// A rectangle in whole pixels.
struct RouteRect {
    int x, y, width, height;
};

// A cell of the routing grid.
struct RouteCell {
    int x, y;
    bool operator==(const RouteCell &o) const { return x == o.x && y == o.y; }
};

// What a search needs: the obstacles, their margins (grown by 10), the
// limit in ms and the clock it is measured by (ms; a steady clock when
// empty). The search lays the obstacles out on its cells once (what each
// cell meets), so a step costs the same whatever the number of boxes.
struct RouteProblem {
    std::vector<RouteRect> boxes;
    std::vector<RouteRect> margins;
    double timeLimitMs = 1500;
    std::function<double()> clock;
    // The cells the obstacles cover: 2 a box, 1 a margin only, 0 free;
    // cells outside the covered area are free.
    struct Cells {
        int x0 = 0, y0 = 0, width = 0, height = 0;
        std::vector<unsigned char> kind;
    };
    Cells cells;
    bool cellsMade = false;
};
// Lays the obstacles out on the cells (the search does it when needed).
void route_makecells(RouteProblem &problem);

// The cost of stepping from the parent cell (reached in direction
// parentDirection, 0-7) into cell (x, y) in direction: 10 straight, 14
// diagonal, twice that on a turn; ten times off the positive quadrant,
// fifty times inside a box, twice inside a margin.
double route_movementcost(const RouteProblem &problem, RouteCell parent, int parentDirection, RouteCell cell,
                          int direction);
// The search from start to goal (orthogonal steps only); 0 with the cells
// from start to goal in path, -1 when the open list ran out or the time
// limit passed.
long route_search(RouteProblem &problem, RouteCell start, RouteCell goal, std::vector<RouteCell> &path);
// The midpoints of a cell path between the cord's start and end points.
std::vector<t_pt> route_midpoints(const std::vector<RouteCell> &path, double sx, double ex);
// The obstacles of a cord: every box of the patcher (patching rectangles)
// but one that holds the source or the destination box without being it.
void route_obstacles(t_object *patcher, t_object *source, t_object *destination, RouteProblem &problem);

// The cord's "route": 0 with the midpoints set, else the search's failure
// after the right-angle layout. The clock may be replaced (tests).
long jpatchline_route(t_jpatchline *x);
void jpatchline_setrouteclock(std::function<double()> clock);
// Declares "route" on the cord class.
void jpatchline_class_addroute(t_kivclass *c);

#endif
