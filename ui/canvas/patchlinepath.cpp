// The centre line of a cord. Every point the path is built from sits on
// the pixel grid of a cord of its width (truncated, then offset by half a
// pixel for an odd width), so that a vertical or horizontal cord covers
// whole pixels at zoom 1; curves bend by the cord's factor, less for
// nearly flat cords, and wiggle while a connection animation settles.
#include "ui/canvas/patchlinepath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kLimit = 1073741824.0;  // 2^30
constexpr double kPi = 3.14159265358979323846;

struct Grid {
    double c = 0;  // the pixel offset
    double snap(double v) const { return std::trunc(patchlinepath_coord(v)) + c; }
};

t_pt coord(t_pt p) { return t_pt{patchlinepath_coord(p.x), patchlinepath_coord(p.y)}; }

t_pt between(t_pt from, t_pt to, double g)
{
    return t_pt{from.x * (1 - g) + to.x * g, from.y * (1 - g) + to.y * g};
}

void line_to(juce::Path &path, const Grid &grid, t_pt p)
{
    path.lineTo(static_cast<float>(grid.snap(p.x)), static_cast<float>(grid.snap(p.y)));
}

// Curve progress b and end progress g, and whether anything animates.
struct Motion {
    double b = 1;
    double g = 1;
    bool animating = false;
};

Motion motion_of(const t_patchline_shape &s)
{
    Motion m;
    if (s.curveanimstart > 0 && s.curveanimprogress >= 0 && s.curveanimprogress < 1) {
        m.b = s.curveanimprogress;
        m.animating = true;
    } else if (const t_patchline_animation *a = s.animation) {
        if (a->retract) {
            m.g = a->position;
        } else if (a->split > a->position) {
            m.g = a->position / a->split;
        } else {
            m.b = a->split >= 1 ? 1 : (a->position - a->split) / (1 - a->split);
        }
        m.animating = true;
    }
    // A progress that is no number draws the cord as it rests.
    if (std::isnan(m.b))
        m.b = 1;
    if (std::isnan(m.g))
        m.g = 1;
    return m;
}

// Nearly flat cords without bends curve half as much at worst.
double factor_of(const t_patchline_shape &s)
{
    double f = patchlinepath_coord(s.curvefactor);
    if (s.nummidpoints > 0 || !s.hasstart || !s.hasend)
        return f;
    const double dx = std::fabs(patchlinepath_coord(s.end.x) - patchlinepath_coord(s.start.x));
    const double dy = std::fabs(patchlinepath_coord(s.end.y) - patchlinepath_coord(s.start.y));
    if (dx > 20 && dy < 20)
        f -= f * (20 - dy) / 40;
    return f;
}

// The end of the cord that moves in a connection animation, from the from
// point towards the end (or, without it, the other end); false when the
// cord has neither.
bool moving_end(t_pt &end, bool hasend, bool hasother, t_pt other, bool moves, const t_patchline_shape &s,
                double g)
{
    if (!moves || !s.animation)
        return hasend;
    if (!hasend && !hasother)
        return false;
    end = between(coord(s.animation->from), hasend ? end : other, g);
    return true;
}

// A path of one segment (a cord without bends) has no corner to round: it
// is taken as built, not copied point by point into a path of the same
// points.
void finish(juce::Path &path, const t_patchline_shape &s, double f, bool curved, t_patchline_builtpath &out,
            bool corners = true)
{
    if (corners)
        out.path = path.createPathWithRoundedCorners(static_cast<float>(curved ? f * 50 : 3));
    else
        out.path = std::move(path);
    const double margin = s.srcbox && s.dstbox ? 2 : 3;
    const juce::Rectangle<float> r = out.path.getBounds();
    out.bounds = t_rect{r.getX() - margin, r.getY() - margin, r.getWidth() + 2 * margin, r.getHeight() + 2 * margin};
}

// The two ends of a segment as the hit test takes them.
bool segments_cross(t_pt p1, t_pt p2, t_pt p3, t_pt p4);

bool point_on_segment(t_pt p, t_pt a, t_pt b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (dx == 0 && dy == 0)
        return p.x == a.x && p.y == a.y;
    const double px = p.x - a.x, py = p.y - a.y;
    if (px * dy - py * dx != 0)
        return false;
    const double t = (px * dx + py * dy) / (dx * dx + dy * dy);
    return t >= 0 && t <= 1;
}

// Both segments' parameters solved; parallel segments cross only where one
// of them is a point on the other.
bool segments_cross(t_pt p1, t_pt p2, t_pt p3, t_pt p4)
{
    const double d1x = p2.x - p1.x, d1y = p2.y - p1.y;
    const double d2x = p4.x - p3.x, d2y = p4.y - p3.y;
    const double den = d1x * d2y - d1y * d2x;
    if (den == 0) {
        if (d1x == 0 && d1y == 0)
            return point_on_segment(p1, p3, p4);
        if (d2x == 0 && d2y == 0)
            return point_on_segment(p3, p1, p2);
        return false;
    }
    const double wx = p3.x - p1.x, wy = p3.y - p1.y;
    const double t = (wx * d2y - wy * d2x) / den;
    const double u = (wx * d1y - wy * d1x) / den;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

t_rect rect_coord(const t_rect &r)
{
    return t_rect{patchlinepath_coord(r.x), patchlinepath_coord(r.y), patchlinepath_coord(r.width),
                  patchlinepath_coord(r.height)};
}

}  // namespace

double patchlinepath_coord(double v)
{
    if (std::isnan(v))
        return 0;
    return std::clamp(v, -kLimit, kLimit);
}

void patchlinepath_curveto(juce::Path &path, t_pt p1, t_pt p2, double a, double b, double c)
{
    p1 = coord(p1);
    p2 = coord(p2);
    a = patchlinepath_coord(a);
    if (std::isnan(b))
        b = 1;
    if (b == 1 && p2.x == p1.x) {
        path.lineTo(static_cast<float>(p2.x), static_cast<float>(p2.y));
        return;
    }
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    const double d = std::hypot(dx, dy);
    double u = d < 100 ? a * d / 100 : a;
    double v = 0;
    if (b < 1) {
        const double progress = std::max(b, 0.0);
        v = 25 * std::exp(-1.5 * progress) * std::sin(4 * kPi * progress);
        if (d < 100)
            v *= d / 100;
    }
    const double rise = std::fabs(dy);
    if (rise > 50)
        u *= 1 + 0.8 * std::min(140.0, rise - 50) / 140;
    t_pt c1{p1.x, p1.y + 100 * u};
    t_pt c2{p2.x, p2.y - 100 * u};
    if (d != 0) {
        c1.x -= v * dy / d;
        c1.y += v * dx / d;
        c2.x += v * dy / d;
        c2.y -= v * dx / d;
    }
    c1 = t_pt{std::trunc(patchlinepath_coord(c1.x)), std::trunc(patchlinepath_coord(c1.y))};
    c2 = t_pt{std::trunc(patchlinepath_coord(c2.x)), std::trunc(patchlinepath_coord(c2.y))};
    // A cord running upwards leaves its outlet and enters its inlet
    // sideways, towards each other, rather than looping over its boxes.
    if (p1.y > p2.y) {
        const double k = std::trunc(std::min({30.0, 2 * std::fabs(dx) * u, p1.y - p2.y}));
        if (p1.x < p2.x) {
            c1.x += k;
            c2.x -= k;
        } else {
            c1.x -= k;
            c2.x += k;
        }
    }
    const Grid grid{c};
    path.cubicTo(static_cast<float>(c1.x + c), static_cast<float>(c1.y + c), static_cast<float>(c2.x + c),
                 static_cast<float>(c2.y + c), static_cast<float>(grid.snap(p2.x)), static_cast<float>(grid.snap(p2.y)));
}

void patchlinepath_build(const t_patchline_shape &s, t_patchline_builtpath &out)
{
    const Motion m = motion_of(s);
    const double f = factor_of(s);
    const bool curved = m.animating || s.curvedcords;
    out.curvefactor = f;
    out.curved = curved ? 1 : 0;
    const double width = patchlinepath_coord(s.cordwidth);
    const Grid grid{static_cast<long long>(width) % 2 != 0 ? 0.5 : 0};
    const long n = s.midpoints ? std::max(s.nummidpoints, 0L) : 0;
    const t_pt *mid = s.midpoints;

    juce::Path path;
    t_pt start = coord(s.start), end = coord(s.end);
    const bool hasstart = moving_end(start, s.hasstart, s.hasend, end, s.animation && s.animation->startmoves, s, m.g);
    out.empty = !hasstart;
    if (!hasstart) {
        finish(path, s, f, curved, out);
        return;
    }
    path.startNewSubPath(static_cast<float>(grid.snap(start.x)), static_cast<float>(grid.snap(start.y)));
    for (long i = 0; i < n; ++i) {
        const bool curvefirst = i == 0 && curved && !(s.srcbox && s.dstbox) && s.straightthresh == 0;
        if (curvefirst)
            patchlinepath_curveto(path, start, mid[0], f, m.b, grid.c);
        else
            line_to(path, grid, mid[i]);
    }
    const bool hasend = moving_end(end, s.hasend, s.hasstart, coord(s.start), s.animation && s.animation->endmoves, s, m.g);
    if (!hasend) {
        // A cord whose end cannot be placed shows where its last bend is.
        if (n > 0)
            path.addCentredArc(static_cast<float>(grid.snap(mid[n - 1].x)), static_cast<float>(grid.snap(mid[n - 1].y)),
                               2, 2, 0, 0, static_cast<float>(2 * kPi), true);
        finish(path, s, f, curved, out);
        return;
    }
    const bool curvelast = curved && (n == 0 || (n == 1 && (!s.srcbox || !s.dstbox) && s.straightthresh == 0));
    if (curvelast)
        patchlinepath_curveto(path, n > 0 ? mid[n - 1] : start, end, f, m.b, grid.c);
    else
        line_to(path, grid, end);
    finish(path, s, f, curved, out, n > 0);
}

bool jpatchline_lineintersectsrect(t_pt p1, t_pt p2, const t_rect &rect)
{
    const t_rect r = rect_coord(rect);
    p1 = coord(p1);
    p2 = coord(p2);
    const double left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
    if ((p1.x < left && p2.x < left) || (p1.y < top && p2.y < top) || (p1.x > right && p2.x > right) ||
        (p1.y > bottom && p2.y > bottom))
        return false;
    const t_pt tl{left, top}, tr{right, top}, bl{left, bottom}, br{right, bottom};
    return segments_cross(p1, p2, tl, bl) || segments_cross(p1, p2, tl, tr) || segments_cross(p1, p2, bl, br) ||
           segments_cross(p1, p2, tr, br);
}

long patchlinepath_hittest(const t_patchline_shape &s, const juce::Path &path, const t_rect &rect)
{
    const long n = s.midpoints ? std::max(s.nummidpoints, 0L) : 0;
    if (n > 0) {
        const t_pt *mid = s.midpoints;
        if (jpatchline_lineintersectsrect(s.start, mid[0], rect))
            return 0;
        for (long k = 1; k < n; ++k)
            if (jpatchline_lineintersectsrect(mid[k - 1], mid[k], rect))
                return k;
        if (s.dstbox && jpatchline_lineintersectsrect(mid[n - 1], s.end, rect))
            return n;
        return -1;
    }
    const t_rect r = rect_coord(rect);
    const auto x1 = static_cast<float>(r.x), y1 = static_cast<float>(r.y);
    const auto x2 = static_cast<float>(r.x + r.width), y2 = static_cast<float>(r.y + r.height);
    const juce::Line<float> edges[] = {{x1, y1, x2, y1}, {x2, y1, x2, y2}, {x1, y2, x2, y2}, {x1, y1, x1, y2}};
    for (const juce::Line<float> &edge : edges)
        if (path.intersectsLine(edge))
            return 0;
    return -1;
}

bool patchlinepath_movesegment(const t_pt *mid, long n, long index, bool free, double &dx, double &dy)
{
    if (!mid || index < 1 || index >= n)
        return false;
    dx = patchlinepath_coord(dx);
    dy = patchlinepath_coord(dy);
    const t_pt a = mid[index - 1], b = mid[index];
    if (!free) {
        if (a.x == b.x)
            dy = 0;
        else if (a.y == b.y)
            dx = 0;
    }
    return true;
}
