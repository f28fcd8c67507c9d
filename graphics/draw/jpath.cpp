// Building a context's path (points, curves, arcs, shapes), path objects and
// queries, segment tests and the fast drawing calls.
//
// Points are mapped through the user transform when they are added; shapes
// made of several toolkit calls are built in user coordinates in a
// temporary path that is then added through the user transform. Angles at
// this interface run from three o'clock; the toolkit's from twelve o'clock.
#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/sysmem.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The largest error, in path units, allowed when curves are flattened to lines for lengths,
// nearest points and extents. The functions that measure along a path share it so that their
// distances agree with one another.
constexpr float kMeasureTolerance = 0.6f;
constexpr float kHitTolerance = 1.0f;

// Turns a user point into the coordinates the context's path is stored in. The base transform is
// left out here, so the path holds points mapped by the user transform alone. A later change of
// that transform does not move points already added.
juce::Point<float> mapped(t_jgraphics *g, double x, double y)
{
    return juce::Point<float>(static_cast<float>(x), static_cast<float>(y)).transformedBy(g->state->user);
}

void add_user_path(t_jgraphics *g, const juce::Path &p) { g->path.addPath(p, g->state->user); }

juce::Point<double> current_user_point(t_jgraphics *g)
{
    // The toolkit calls a path holding only a move empty, but its move is the
    // current point; a path with nothing at all answers the origin.
    juce::Point<float> p = g->path.getCurrentPosition();
    // The stored point was mapped when it was added, so the inverse brings it back to user
    // coordinates. This relies on the state's inverse being kept in step with its user transform.
    p.applyTransform(g->state->inverse);
    return p.toDouble();
}

// Adds an arc through user coordinates: the path is mapped back, the arc
// added, and the whole mapped forward again.
void add_user_arc(t_jgraphics *g, double cx, double cy, double rx, double ry, double a1, double a2)
{
    // Taken before the arc is added, as it decides how the arc begins: on an empty path it starts
    // a new subpath, otherwise a line joins the current point to the arc's start. A temporary
    // path, as the shapes use, would lose that join.
    const bool wasempty = g->path.isEmpty();
    const bool identity = g->state->user.isIdentity();
    if (!identity)
        g->path.applyTransform(g->state->inverse);
    // The toolkit takes the arc's bounding box rather than its centre, and a quarter turn is added
    // to go from three o'clock to twelve o'clock angles: a1 = 0 is passed as pi/2, which the
    // toolkit also places at three o'clock.
    g->path.addArc(static_cast<float>(cx - rx), static_cast<float>(cy - ry), static_cast<float>(2 * rx),
                   static_cast<float>(2 * ry), static_cast<float>(a1 + kPi / 2), static_cast<float>(a2 + kPi / 2),
                   wasempty);
    if (!identity)
        g->path.applyTransform(g->state->user);
}

// Both corners through the user and base transforms.
void mapped_corners(t_jgraphics *g, double x, double y, double x2, double y2, float &X1, float &Y1, float &X2,
                    float &Y2)
{
    // The fast calls hand these points straight to the toolkit's Graphics without going through
    // the context's path, so the base transform has to be applied here as well.
    const juce::AffineTransform t = g->state->user.followedBy(g->state->base);
    X1 = static_cast<float>(x);
    Y1 = static_cast<float>(y);
    X2 = static_cast<float>(x2);
    Y2 = static_cast<float>(y2);
    t.transformPoints(X1, Y1, X2, Y2);
}

// Gives the Graphics the fast calls draw on, with the state's plain colour set; the state's
// pattern is not looked at. Null when the state has no surface or the surface has no Graphics yet,
// and the callers then draw nothing.
juce::Graphics *fast_graphics(t_jgraphics *g)
{
    juce::Graphics *gr = g->state->surface ? g->state->surface->graphics : nullptr;
    if (gr)
        gr->setColour(g->state->colour);
    return gr;
}

// Adds a corner of the bubble. d is the diameter of the corner's circle, x and y the top left of
// its box, and the angles are the toolkit's, from twelve o'clock. The arc continues the current
// subpath.
void bubble_arc(juce::Path &p, float x, float y, float d, float from, float to)
{
    p.addArc(x, y, d, d, from, to, false);
}

}  // namespace

extern "C" {

// ---- Building -----------------------------------------------------------------------------

void jgraphics_new_path(t_jgraphics *g) noexcept { g->path.clear(); }

void jgraphics_move_to(t_jgraphics *g, double x, double y) noexcept { g->path.startNewSubPath(mapped(g, x, y)); }

void jgraphics_line_to(t_jgraphics *g, double x, double y) noexcept { g->path.lineTo(mapped(g, x, y)); }

void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3) noexcept
{
    g->path.cubicTo(mapped(g, x1, y1), mapped(g, x2, y2), mapped(g, x3, y3));
}

// The offset is added in user coordinates and the sum mapped again, so it scales with the user
// transform. Under a scale of 2, a stored point at x = 20 is 10 for the user; dx = 3 gives 13,
// stored as 26.
void jgraphics_rel_move_to(t_jgraphics *g, double dx, double dy) noexcept
{
    juce::Point<double> p = current_user_point(g);
    jgraphics_move_to(g, p.x + dx, p.y + dy);
}

void jgraphics_rel_line_to(t_jgraphics *g, double dx, double dy) noexcept
{
    juce::Point<double> p = current_user_point(g);
    jgraphics_line_to(g, p.x + dx, p.y + dy);
}

// The three offsets are measured from the same current point, not from one another: from (10, 10),
// a dx1 of 5 and a dx3 of 20 give x = 15 and x = 30.
void jgraphics_rel_curve_to(t_jgraphics *g, double dx1, double dy1, double dx2, double dy2, double dx3,
                            double dy3) noexcept
{
    juce::Point<double> p = current_user_point(g);
    jgraphics_curve_to(g, p.x + dx1, p.y + dy1, p.x + dx2, p.y + dy2, p.x + dx3, p.y + dy3);
}

void jgraphics_close_path(t_jgraphics *g) noexcept { g->path.closeSubPath(); }

void jgraphics_rectangle(t_jgraphics *g, double x, double y, double width, double height) noexcept
{
    // A negative size means the rectangle extends the other way from its corner: x = 10 with a
    // width of -4 becomes x = 6 with a width of 4.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    juce::Path p;
    p.addRectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                   static_cast<float>(height));
    add_user_path(g, p);
}

// ow and oh are the full width and height of the corner ellipses, not radii. With x = 0, w = 100
// and ow = 20 the top edge runs straight from 10 to 90.
void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double w, double h, double ow,
                                 double oh) noexcept
{
    oh = std::max(0.0, std::min(oh, h));
    ow = std::max(0.0, std::min(ow, w));
    // A negative w or h also ends here, since it clamps ow or oh to 0, and jgraphics_rectangle
    // then turns the negative size round.
    if (ow <= 0 || oh <= 0) {
        jgraphics_rectangle(g, x, y, w, h);
        return;
    }
    auto f = [](double v) { return static_cast<float>(v); };
    juce::Path p;
    // The outline starts on the left edge just below the top left corner and goes clockwise. The
    // arc angles are the toolkit's: 3 pi / 2 is nine o'clock and 2 pi is twelve.
    p.startNewSubPath(f(x), f(y + oh / 2));
    p.addArc(f(x), f(y), f(ow), f(oh), f(3 * kPi / 2), f(2 * kPi), false);
    // When the corners take up the whole width (ow = w) the two arcs meet in the middle, and there
    // is no straight edge to add.
    if (w - ow > 0)
        p.lineTo(f(x + w - ow / 2), f(y));
    p.addArc(f(x + w - ow), f(y), f(ow), f(oh), 0.0f, f(kPi / 2), false);
    if (h - oh > 0)
        p.lineTo(f(x + w), f(y + h - oh / 2));
    p.addArc(f(x + w - ow), f(y + h - oh), f(ow), f(oh), f(kPi / 2), f(kPi), false);
    if (w - ow > 0)
        p.lineTo(f(x + ow / 2), f(y + h));
    p.addArc(f(x), f(y + h - oh), f(ow), f(oh), f(kPi), f(3 * kPi / 2), false);
    p.closeSubPath();
    add_user_path(g, p);
}

void jgraphics_ellipse(t_jgraphics *g, double x, double y, double width, double height) noexcept
{
    juce::Path p;
    p.addEllipse(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                 static_cast<float>(height));
    add_user_path(g, p);
}

void jgraphics_oval(t_jgraphics *g, double x, double y, double width, double height) noexcept
{
    g->path.startNewSubPath(static_cast<float>(x + width / 2), static_cast<float>(y));
    g->path.addArc(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                   static_cast<float>(height), 0.0f, static_cast<float>(2 * kPi), true);
    g->path.closeSubPath();
}

void jgraphics_triangle(t_jgraphics *g, double x1, double y1, double x2, double y2, double x3, double y3) noexcept
{
    juce::Path p;
    p.addTriangle(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2),
                  static_cast<float>(x3), static_cast<float>(y3));
    add_user_path(g, p);
}

void jgraphics_arc(t_jgraphics *g, double cx, double cy, double radius, double a1, double a2) noexcept
{
    // Whole turns are added until the arc runs forwards: from 3 pi / 2 to 0 becomes 3 pi / 2 to 2
    // pi, a quarter turn. Equal angles are left as they are and give an empty sweep.
    while (a1 > a2)
        a2 += 2 * kPi;
    add_user_arc(g, cx, cy, radius, radius, a1, a2);
}

void jgraphics_arc_negative(t_jgraphics *g, double cx, double cy, double radius, double a1, double a2) noexcept
{
    // The mirror of jgraphics_arc: the end is lowered until the arc runs backwards. From 0 to pi /
    // 2 becomes 0 to -3 pi / 2, three quarters of a turn the other way.
    while (a2 > a1)
        a2 -= 2 * kPi;
    // A sweep of more than one turn is cut to exactly one, keeping the start angle.
    if (a1 - a2 > 2 * kPi)
        a2 = a1 - 2 * kPi;
    add_user_arc(g, cx, cy, radius, radius, a1, a2);
}

void jgraphics_ovalarc(t_jgraphics *g, double cx, double cy, double rx, double ry, double a1, double a2) noexcept
{
    while (a1 > a2)
        a2 += 2 * kPi;
    // Caps the sweep at one full turn from a1: 0 to 5 pi is drawn as 0 to 2 pi.
    if (a2 - a1 > 2 * kPi)
        a2 = a1 + 2 * kPi;
    add_user_arc(g, cx, cy, rx, ry, a1, a2);
}

// Adds a wedge, or a slice of a ring when inner is above 0. inner is a proportion of the radius: a
// radius of 50 with inner at 0.4 leaves a hole of radius 20.
void jgraphics_piesegment(t_jgraphics *g, double cx, double cy, double radius, double a1, double a2,
                          double inner) noexcept
{
    while (a1 > a2)
        a2 += 2 * kPi;
    if (a2 - a1 > 2.5 * kPi)
        a2 = a1 + 2.5 * kPi;
    // The segment has to be added in user coordinates, so the path so far is mapped back and then
    // forward again with it. Both steps test the same flag; doing one without the other would
    // displace what the path already holds.
    const bool identity = g->state->user.isIdentity();
    if (!identity)
        g->path.applyTransform(g->state->inverse);
    g->path.addPieSegment(static_cast<float>(cx - radius), static_cast<float>(cy - radius),
                          static_cast<float>(2 * radius), static_cast<float>(2 * radius),
                          static_cast<float>(a1 + kPi / 2), static_cast<float>(a2 + kPi / 2),
                          static_cast<float>(inner));
    if (!identity)
        g->path.applyTransform(g->state->user);
}

// Builds a rounded body with a triangular arrow on one side, reaching to the tip. The outline is
// one closed clockwise subpath in user coordinates, mapped as a whole at the end. A body of 1 or
// less either way adds nothing.
void jgraphics_bubble(t_jgraphics *g, double bodyx, double bodyy, double bodywidth, double bodyheight,
                      double cornersize, double tipx, double tipy, t_jgraphics_bubble_side side, double prop,
                      double arrowwidth) noexcept
{
    if (bodywidth <= 1 || bodyheight <= 1)
        return;
    const float x = static_cast<float>(bodyx), y = static_cast<float>(bodyy);
    const float w = static_cast<float>(bodywidth), h = static_cast<float>(bodyheight);
    // The radius is held to half the shorter side so that opposite corners cannot overlap: a 20 by
    // 10 body with a corner size of 8 gets a radius of 5.
    const float r = std::min({static_cast<float>(cornersize), w / 2, h / 2});
    const float pos = static_cast<float>(prop), aw0 = static_cast<float>(arrowwidth);
    const juce::Point<float> tip(static_cast<float>(tipx), static_cast<float>(tipy));
    // The arrow's base is no wider than the straight part of the edge, and prop slides it along
    // what remains. With x = 0, w = 100, r = 10, an arrow of 20 and prop at 0.5, ax is 10 + 60 *
    // 0.5 = 40, so the base spans 40 to 60.
    const float aw = std::min(w - 2 * r, aw0), ax = x + r + std::max(0.0f, (w - 2 * r - aw) * pos);
    const float ah = std::min(h - 2 * r, aw0), ay = y + r + std::max(0.0f, (h - 2 * r - ah) * pos);
    const float pi = static_cast<float>(kPi);
    juce::Path p;
    p.startNewSubPath(x + r, y);
    if (side == JGRAPHICS_BUBBLE_SIDE_TOP) {
        p.lineTo(ax, y);
        p.lineTo(tip);
        p.lineTo(ax + aw, y);
    }
    p.lineTo(x + w - r, y);
    if (r > 0)
        bubble_arc(p, x + w - 2 * r, y, 2 * r, 0, pi / 2);
    if (side == JGRAPHICS_BUBBLE_SIDE_RIGHT) {
        p.lineTo(x + w, ay);
        p.lineTo(tip);
        p.lineTo(x + w, ay + ah);
    }
    p.lineTo(x + w, y + h - r);
    if (r > 0)
        bubble_arc(p, x + w - 2 * r, y + h - 2 * r, 2 * r, pi / 2, pi);
    // The outline runs right to left along the bottom and upwards on the left, so the far end of
    // the arrow's base comes first on these two sides. Swapping the points would make the outline
    // cross itself.
    if (side == JGRAPHICS_BUBBLE_SIDE_BOTTOM) {
        p.lineTo(ax + aw, y + h);
        p.lineTo(tip);
        p.lineTo(ax, y + h);
    }
    p.lineTo(x + r, y + h);
    if (r > 0)
        bubble_arc(p, x, y + h - 2 * r, 2 * r, pi, 3 * pi / 2);
    if (side == JGRAPHICS_BUBBLE_SIDE_LEFT) {
        p.lineTo(x, ay + ah);
        p.lineTo(tip);
        p.lineTo(x, ay);
    }
    p.lineTo(x, y + r);
    // Stopping short of the full turn leaves the close to draw the last bit.
    if (r > 0)
        bubble_arc(p, x, y, 2 * r, 3 * pi / 2, 6.2331853f);
    p.closeSubPath();
    add_user_path(g, p);
}

// The path object's points count as user coordinates. jgraphics_copy_path stores points already
// mapped, so a copy appended under a user transform other than the identity is mapped a second
// time.
void jgraphics_append_path(t_jgraphics *g, t_jpath *path) noexcept
{
    if (path)
        add_user_path(g, path->p);
}

// ---- Path objects and queries ---------------------------------------------------------------

t_jpath *jgraphics_copy_path(t_jgraphics *g) noexcept { return new _jpath{g->path}; }

// Frees a path object made by jgraphics_copy_path or jgraphics_path_createstroked; null is
// accepted.
void jgraphics_path_destroy(t_jpath *path) noexcept { delete path; }

// The result points into the path object, which keeps ownership, so it must not be used after the
// object is destroyed.
juce::Path *jgraphics_juce_path_from_path(t_jpath *path) noexcept { return path ? &path->p : nullptr; }

// Returns the outline of the stroke as a new path object the caller must destroy; the source path
// is unchanged. Join 0 is mitred, 1 curved and other values bevelled; cap 0 is butt, 1 rounded and
// other values square.
t_jpath *jgraphics_path_createstroked(t_jpath *path, double thickness, long join, long cap) noexcept
{
    auto *out = new _jpath;
    juce::PathStrokeType(static_cast<float>(thickness),
                         join == 0 ? juce::PathStrokeType::mitered
                                   : join == 1 ? juce::PathStrokeType::curved : juce::PathStrokeType::beveled,
                         cap == 0 ? juce::PathStrokeType::butt
                                  : cap == 1 ? juce::PathStrokeType::rounded : juce::PathStrokeType::square)
        .createStrokedPath(out->p, path->p, {}, 1.0f);
    return out;
}

// Works on points already mapped, so the radius is in stored path units: under a user scale of 2,
// a radius of 5 looks like 2.5 to the user.
void jgraphics_path_roundcorners(t_jgraphics *g, double cornerradius) noexcept
{
    g->path = g->path.createPathWithRoundedCorners(static_cast<float>(cornerradius));
}

double jgraphics_path_getlength(t_jpath *path) noexcept { return path->p.getLength({}, kMeasureTolerance); }

void jgraphics_path_getpointalongpath(t_jpath *path, double distance, double *x, double *y) noexcept
{
    juce::Point<float> p = path->p.getPointAlongPath(static_cast<float>(distance), {}, kMeasureTolerance);
    *x = p.x;
    *y = p.y;
}

// Returns how far along the path the nearest point lies, not its distance from (x, y). The point
// itself goes to px and py, either of which may be null.
double jgraphics_path_getnearestpoint(t_jpath *path, double x, double y, double *px, double *py) noexcept
{
    juce::Point<float> nearest;
    float along = path->p.getNearestPoint({static_cast<float>(x), static_cast<float>(y)}, nearest, {},
                                        kMeasureTolerance);
    if (px)
        *px = nearest.x;
    if (py)
        *py = nearest.y;
    return along;
}

// Copies the path into a flat array, counting the elements in a first pass and filling them in a
// second. The block comes from sysmem and passes to the caller.
long jgraphics_path_getpathelems(t_jpath *path, t_jpath_element **elems) noexcept
{
    long count = 0;
    for (juce::Path::Iterator it(path->p); it.next();)
        count++;
    // At least one element is allocated, so an empty path still gives a valid block with a count
    // of 0. If the allocation fails, *elems is null and the count is 0.
    auto *out = reinterpret_cast<t_jpath_element *>(
        sysmem_newptrclear(static_cast<t_ptr_size>(sizeof(t_jpath_element)) * std::max(count, 1L)));
    *elems = out;
    if (!out)
        return 0;
    long i = 0;
    for (juce::Path::Iterator it(path->p); it.next() && i < count; i++) {
        // The last value is the element's kind: 0 move, 1 line, 2 quadratic, 3 cubic, 4 close.
        // Points a kind does not use are left at 0.
        t_jpath_element &e = out[i];
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath:
        case juce::Path::Iterator::lineTo:
            e = {it.x1, it.y1, 0, 0, 0, 0, it.elementType == juce::Path::Iterator::lineTo ? 1 : 0};
            break;
        case juce::Path::Iterator::quadraticTo:
            e = {it.x1, it.y1, it.x2, it.y2, 0, 0, 2};
            break;
        case juce::Path::Iterator::cubicTo:
            e = {it.x1, it.y1, it.x2, it.y2, it.x3, it.y3, 3};
            break;
        case juce::Path::Iterator::closePath:
            e = {0, 0, 0, 0, 0, 0, 4};
            break;
        }
    }
    return count;
}

void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y) noexcept
{
    juce::Point<double> p = current_user_point(g);
    *x = p.x;
    *y = p.y;
}

void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2, double *y2) noexcept
{
    // The bounds start inside out so that the first segment replaces them all. A path without
    // segments leaves them that way.
    float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
    // Walking the flattened segments bounds the curve itself rather than its control points, which
    // may lie well outside it. The line width plays no part.
    for (juce::PathFlatteningIterator it(g->path, {}, kMeasureTolerance); it.next();) {
        minx = std::min({minx, it.x1, it.x2});
        miny = std::min({miny, it.y1, it.y2});
        maxx = std::max({maxx, it.x1, it.x2});
        maxy = std::max({maxy, it.y1, it.y2});
    }
    // The box is measured in stored coordinates and its two corners are mapped back. Under a
    // rotation they are therefore the corners of that box, not the tightest box in user
    // coordinates.
    g->state->inverse.transformPoints(minx, miny, maxx, maxy);
    *x1 = minx;
    *y1 = miny;
    *x2 = maxx;
    *y2 = maxy;
}

int jgraphics_in_fill(t_jgraphics *g, double x, double y) noexcept
{
    return g->path.contains(mapped(g, x, y), kHitTolerance) ? 1 : 0;
}

int jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2, double y2) noexcept
{
    return g->path.intersectsLine({mapped(g, x1, y1), mapped(g, x2, y2)}, kHitTolerance) ? 1 : 0;
}

// ---- Segment tests ------------------------------------------------------------------------

int jgraphics_line_intersects_rect(double x1, double y1, double x2, double y2, t_rect r, double *ix,
                                   double *iy) noexcept
{
    const juce::Line<float> seg(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                static_cast<float>(y2));
    const float l = static_cast<float>(r.x), t = static_cast<float>(r.y);
    const float rt = static_cast<float>(r.x + r.width), b = static_cast<float>(r.y + r.height);
    // The order is top, left, right, bottom, and the first edge hit wins, whichever end of the
    // segment it is nearer. For a 10 by 10 rectangle at the origin, a line from (5, 15) to (5, -5)
    // reports (5, 0) on the top edge.
    const juce::Line<float> edges[] = {{l, t, rt, t}, {l, t, l, b}, {rt, t, rt, b}, {l, b, rt, b}};
    for (const auto &edge : edges) {
        juce::Point<float> at;
        if (seg.intersects(edge, at)) {
            *ix = at.x;
            *iy = at.y;
            return 1;
        }
    }
    // A segment lying wholly inside the rectangle crosses no edge, so it also answers 0. ix and iy
    // are then left untouched.
    return 0;
}

// ---- Fast drawing -------------------------------------------------------------------------

void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double width, double height) noexcept
{
    if (width <= 0 || height <= 0)
        return;
    float X1, Y1, X2, Y2;
    mapped_corners(g, x, y, x + width, y + height, X1, Y1, X2, Y2);
    if (juce::Graphics *gr = fast_graphics(g))
        gr->fillRect(static_cast<int>(jgraphics_round(X1)), static_cast<int>(jgraphics_round(Y1)),
                     static_cast<int>(jgraphics_round(X2 - X1)), static_cast<int>(jgraphics_round(Y2 - Y1)));
}

void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double width, double height,
                                   double linewidth) noexcept
{
    float X1, Y1, X2, Y2, ux, uy, Xl, Yl;
    mapped_corners(g, x, y, x + width, y + height, X1, Y1, X2, Y2);
    // Maps the line width as a small square from the same corner, so that Xl - X1 is the width
    // after both transforms: under a scale of 2, a line width of 1 becomes 2.
    mapped_corners(g, x, y, x + linewidth, y + linewidth, ux, uy, Xl, Yl);
    if (juce::Graphics *gr = fast_graphics(g))
        gr->drawRect(static_cast<int>(jgraphics_round(X1)), static_cast<int>(jgraphics_round(Y1)),
                     static_cast<int>(jgraphics_round(X2 - X1)), static_cast<int>(jgraphics_round(Y2 - Y1)),
                     static_cast<int>(jgraphics_round(Xl - X1)));
}

void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2, double y2, double linewidth) noexcept
{
    float X1, Y1, X2, Y2, Xl, Yl, ux, uy;
    mapped_corners(g, x1, y1, x2, y2, X1, Y1, X2, Y2);
    // The thickness is the mapped width of the line width, from (x1, y1).
    mapped_corners(g, x1, y1, x1 + linewidth, y1 + linewidth, ux, uy, Xl, Yl);
    if (juce::Graphics *gr = fast_graphics(g))
        gr->drawLine(X1, Y1, X2, Y2, Xl - ux);
}

// Strokes parallel diagonals leaning down to the left, each falling by the full height. The x
// argument is ignored. Lines run past the sides of the box, as no clip is set here.
void jgraphics_diagonal_line_fill(t_jgraphics *g, double spacing, double, double y, double width,
                                  double height) noexcept
{
    jgraphics_save(g);
    t_jgraphics_state *st = g->state;
    const auto fw = static_cast<float>(width);
    // From here one unit is the width of the box. The scale goes before the user transform, so its
    // reciprocal has to come after the old inverse for the two to stay inverse to each other.
    st->user = juce::AffineTransform::scale(fw).followedBy(st->user);
    st->inverse = st->inverse.followedBy(juce::AffineTransform::scale(1.0f / fw));
    st->linewidth = spacing / width;
    // The line through the bottom right corner starts at t = 1 + height / width, and m is at least
    // that for any proportions: a square gives 2 for both, a box twice as high as wide needs 3 and
    // gets 4.
    const double m = std::max(2 * width / height, 2 * height / width);
    // Lines start 2.5 spacings apart: a spacing of 4 over a width of 100 gives a step of 0.1,
    // which is 10 units before the scaling.
    const double step = 2.5 * spacing / width;
    // A spacing of 0 would never reach the end.
    for (double t = 0; step > 0 && t < m; t += step) {
        jgraphics_move_to(g, t, y);
        jgraphics_line_to(g, t - height / width, y + height / width);
        jgraphics_stroke(g);
    }
    jgraphics_restore(g);
}

}  // extern "C"
