// The geometry tests the drawing layer shares with hit testing. They live
// below the drawing layer so the patcher can ask them; the one that needs
// the toolkit's paths reaches them through the test the toolkit installs.
#include "kiv/jgraphicsgeom.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<t_jgraphics_roundedrect_contains> s_roundedrect_contains{nullptr};

// The corners as exact quarter ellipses, the radii limited to half the
// size as the toolkit limits them.
long roundedrect_contains_exact(double x, double y, double cx, double cy, const t_rect *r)
{
    cx = std::min(cx, r->width / 2);
    cy = std::min(cy, r->height / 2);
    if (cx <= 0 || cy <= 0)
        return 1;
    double ex = x < r->x + cx ? r->x + cx : x > r->x + r->width - cx ? r->x + r->width - cx : x;
    double ey = y < r->y + cy ? r->y + cy : y > r->y + r->height - cy ? r->y + r->height - cy : y;
    double dx = (x - ex) / cx;
    double dy = (y - ey) / cy;
    return dx * dx + dy * dy <= 1.0 ? 1 : 0;
}

}  // namespace

extern "C" long jgraphics_ptinrect(double x, double y, t_rect r) noexcept
{
    return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height ? 1 : 0;
}

extern "C" long jgraphics_ptinroundedrect(double x, double y, double cx, double cy, t_rect r) noexcept
{
    if (!jgraphics_ptinrect(x, y, r))
        return 0;
    if (r.width >= 2 * cx && r.x + cx <= x && x < r.x + r.width - cx)
        return 1;
    if (r.height >= 2 * cy && r.y + cy <= y && y < r.y + r.height - cy)
        return 1;
    t_jgraphics_roundedrect_contains fn = s_roundedrect_contains.load(std::memory_order_acquire);
    return fn ? fn(x, y, cx, cy, &r) : roundedrect_contains_exact(x, y, cx, cy, &r);
}

extern "C" long jgraphics_rectintersectsrect(t_rect *a, t_rect *b) noexcept
{
    if (!a || !b)
        return 0;
    bool overlap = a->x + a->width > b->x && a->y + a->height > b->y && b->x + b->width > a->x &&
                   b->y + b->height > a->y && a->width > 0 && a->height > 0;
    return overlap ? -1 : 0;
}

extern "C" long jgraphics_rectcontainsrect(t_rect *outer, t_rect *inner) noexcept
{
    if (!outer || !inner)
        return 0;
    bool inside = inner->x >= outer->x && inner->x + inner->width <= outer->x + outer->width &&
                  inner->y >= outer->y && inner->y + inner->height <= outer->y + outer->height;
    return inside ? -1 : 0;
}

extern "C" long jgraphics_points_on_same_side_of_line(double ax, double ay, double bx, double by, double cx,
                                                      double cy, double dx, double dy) noexcept
{
    auto side = [&](double px, double py) { return (cy - dy) * (px - cx) + (dx - cx) * (py - cy); };
    return side(ax, ay) * side(bx, by) > 0 ? 1 : 0;
}

extern "C" void jgraphics_set_roundedrect_contains(t_jgraphics_roundedrect_contains fn) noexcept
{
    s_roundedrect_contains.store(fn, std::memory_order_release);
}
