// Drawing contexts and their state: creation and lifetime, the state stack,
// the user transform, the source, line settings, and filling, stroking,
// painting, clipping and groups.
//
// The path is kept in path coordinates (the user transform is applied when a
// point is added); the base transform is applied only when drawing, so a
// stroke's thickness counts in device pixels.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/draw/jgraphics_kept.h"
#include "graphics/draw/jpatternsolid.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"

namespace {

struct JgraphicsModule {
    // This reference and the pattern's are held from jgraphics_initpatterns until
    // jgraphics_cleanup.
    t_jsurface *sharedsurface = nullptr;  // the 8x8 checker image
    t_jpattern *sharedpattern = nullptr;  // a surface pattern on it
    double fontscale = 1.0;
};

JgraphicsModule s_jgraphics;

t_jgraphics_state *state_new(t_jsurface *surface)
{
    // The state takes a reference of its own on the surface, apart from the one the context holds
    // as its target, and starts with opaque black as its source.
    auto *st = new t_jgraphics_state;
    st->surface = jgraphics_surface_reference(surface);
    st->pattern = jgraphics_pattern_create_rgba(0, 0, 0, 1);
    // The result is dropped: the call is made for the surface's sake, because state_graphics reads
    // the surface's graphics field directly.
    jgraphics_surface_graphics(surface);
    return st;
}

t_jgraphics_state *state_copy(const t_jgraphics_state *from)
{
    // The member copy shares every pointer with the original. The dashes are then duplicated,
    // since state_free deletes them, while the pattern and the surface stay shared and get one
    // more reference each.
    auto *st = new t_jgraphics_state(*from);
    if (from->dashcount > 0 && from->dashes) {
        st->dashes = new float[static_cast<size_t>(from->dashcount)];
        std::memcpy(st->dashes, from->dashes, sizeof(float) * static_cast<size_t>(from->dashcount));
    } else {
        st->dashes = nullptr;
    }
    jgraphics_pattern_reference(st->pattern);
    jgraphics_surface_reference(st->surface);
    return st;
}

void state_free(t_jgraphics_state *st)
{
    if (!st)
        return;
    delete[] st->dashes;
    jgraphics_pattern_destroy(st->pattern);
    jgraphics_surface_destroy(st->surface);
    delete st;
}

// Gives null when the state has no surface or the surface has no Graphics, so the result is tested
// before it is drawn with.
juce::Graphics *state_graphics(t_jgraphics *g) { return g->state->surface ? g->state->surface->graphics : nullptr; }

// Drops the current pattern, giving the Graphics back its default fill.
void state_releasepattern(t_jgraphics *g)
{
    t_jgraphics_state *st = g->state;
    if (!st->pattern)
        return;
    // The Graphics' fill is reset before the reference is dropped, so that it does not go on
    // holding a fill made from the old pattern.
    if (juce::Graphics *gr = state_graphics(g))
        gr->setFillType(juce::FillType());
    jgraphics_pattern_destroy(st->pattern);
    st->pattern = nullptr;
}

void state_applysource(t_jgraphics *g, double alpha)
{
    t_jgraphics_state *st = g->state;
    juce::Graphics *gr = state_graphics(g);
    if (!st->pattern || !gr)
        return;
    // The source lives in the state and reaches the Graphics only here, so this must run before
    // each drawing call. The transform is the one recorded when the source was set, followed by
    // the base, so moving the user space afterwards does not move a pattern.
    gr->setFillType(st->pattern->getFillType(st->source.followedBy(st->base), alpha));
}

void set_user(t_jgraphics *g, const juce::AffineTransform &user, const juce::AffineTransform &inverse)
{
    // The two must change together: jgraphics_device_to_user uses the stored inverse without
    // checking it against the user transform.
    g->state->user = user;
    g->state->inverse = inverse;
}

t_jgraphics *context_new(t_jsurface *target, const juce::AffineTransform &base)
{
    // Takes over the caller's reference on the target, and state_new adds a second one for the
    // state; jgraphics_destroy drops both.
    auto *g = new t_jgraphics;
    g->target = target;
    g->state = state_new(target);
    g->state->base = base;
    return g;
}


// ---- Paths far off the image ------------------------------------------------------------
//
// The toolkit's path filler keeps device positions in fixed point with 8 bits
// of fraction: a path reaching some millions of pixels off the image (a cord
// to a box placed far out, a shape as wide as the doubles allow) overflows it
// and paints garbage or writes outside its table. Such a path is cut, in
// device space, to a margin around the clip before it is filled or stroked;
// the cut lies outside what is shown, so the pixels on the image are those of
// the whole path. Paths near the clip are drawn as they are.

constexpr float kNearClip = 1048576.0f;
// In device pixels. It keeps the cut edge clear of the clip even for a fill, whose reach is 0.
constexpr double kCutMargin = 64.0;

bool near_clip(const juce::Path &path, const juce::AffineTransform &t, const juce::Rectangle<float> &clip,
               float reach)
{
    // Bounds that are infinite or not a number count as far, which sends the path through the
    // cutting code. With a clip from 0 to 1000 the limit on the right is 1049576, so a path
    // reaching 2000000 is cut. The reach widens the bounds by a stroke's thickness.
    const juce::Rectangle<float> b = path.getBoundsTransformed(t);
    const bool finite = std::isfinite(b.getX()) && std::isfinite(b.getY()) && std::isfinite(b.getRight()) &&
                        std::isfinite(b.getBottom());
    return finite && clip.expanded(kNearClip).contains(b.expanded(reach));
}

struct CutArea {
    double left, top, right, bottom;
};

// The area kept: the clip and a margin wide enough that a stroke's caps and
// joins at the cut stay outside the clip.
CutArea cut_area(const juce::Rectangle<float> &clip, double reach)
{
    // A stroke 10 wide gives a margin of 64 + 40 = 104. The part that depends on the width is
    // capped at kNearClip, so an enormous line width cannot push the cut itself out to where the
    // filler overflows.
    const double m = kCutMargin + std::min(static_cast<double>(kNearClip), std::abs(reach) * 4);
    return {clip.getX() - m, clip.getY() - m, clip.getRight() + m, clip.getBottom() + m};
}

// The point on the line from a to b whose coordinate on one axis is v.
juce::Point<double> crossing(juce::Point<double> a, juce::Point<double> b, bool on_x, double v)
{
    // Both callers ask only for a line whose ends differ on the chosen axis, so the division is
    // never by zero. The coordinate on that axis is set to v itself, with no rounding: from (0, 0)
    // to (10, 20) at x 5 the result is (5, 10).
    if (on_x)
        return {v, a.y + (b.y - a.y) * ((v - a.x) / (b.x - a.x))};
    return {a.x + (b.x - a.x) * ((v - a.y) / (b.y - a.y)), v};
}

// Far beyond the 53 bits of a double (some 2^40 pixels out) a line is no
// longer known to a pixel where it crosses the area; its points are still
// held to the area, so the filler never sees them far out.
juce::Point<double> held(juce::Point<double> p, const CutArea &r)
{
    // Relies on left not exceeding right and top not exceeding bottom, as std::clamp demands;
    // cut_area's margins only widen the clip.
    return {std::clamp(p.x, r.left, r.right), std::clamp(p.y, r.top, r.bottom)};
}

using Polygon = std::vector<juce::Point<double>>;

// One side of the area cuts the polygon (Sutherland-Hodgman): the winding
// of every point inside the area is kept, so any fill rule fills the same.
template <typename Inside, typename Cross>
void cut_side(Polygon &poly, Polygon &scratch, Inside inside, Cross cross)
{
    scratch.clear();
    for (size_t i = 0; i < poly.size(); ++i) {
        // The last point is joined to the first, so the polygon counts as closed even when the
        // subpath was left open, just as filling treats it. An empty polygon skips the loop and
        // with it the division by its size.
        const juce::Point<double> a = poly[i], b = poly[(i + 1) % poly.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia)
            scratch.push_back(a);
        // The crossing is added after a and before the next round adds b, which keeps the order.
        // The square from (0, 0) to (10, 10) cut at left 4 becomes (4, 0), (10, 0), (10, 10), (4,
        // 10).
        if (ia != ib)
            scratch.push_back(cross(a, b));
    }
    // Swapping leaves the result in poly and the old buffer in scratch, so the memory is used
    // again for the next side.
    poly.swap(scratch);
}

void cut_polygon(Polygon &poly, Polygon &scratch, const CutArea &r)
{
    using P = juce::Point<double>;
    // Each side cuts what the one before it left. A polygon wholly outside one side comes out
    // empty and stays empty through the rest.
    cut_side(poly, scratch, [&](P p) { return p.x >= r.left; }, [&](P a, P b) { return crossing(a, b, true, r.left); });
    cut_side(poly, scratch, [&](P p) { return p.x <= r.right; }, [&](P a, P b) { return crossing(a, b, true, r.right); });
    cut_side(poly, scratch, [&](P p) { return p.y >= r.top; }, [&](P a, P b) { return crossing(a, b, false, r.top); });
    cut_side(poly, scratch, [&](P p) { return p.y <= r.bottom; }, [&](P a, P b) { return crossing(a, b, false, r.bottom); });
    for (P &p : poly)
        p = held(p, r);
}

bool finite_point(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// The path as filled, flattened into device space and cut to the area.
juce::Path cut_for_fill(const juce::Path &path, const juce::AffineTransform &t, const CutArea &r)
{
    juce::Path out;
    // The winding rule travels with the copy; without it a shape with holes could fill differently
    // once it is cut.
    out.setUsingNonZeroWinding(path.isUsingNonZeroWinding());
    Polygon poly, scratch;
    const auto flush = [&] {
        // Ends one subpath: what is left after cutting is written out, and the buffer is emptied
        // for the next. Fewer than three points enclose no area and are dropped. The first call,
        // before any point has been gathered, finds an empty polygon and writes nothing.
        cut_polygon(poly, scratch, r);
        if (poly.size() >= 3) {
            out.startNewSubPath(static_cast<float>(poly[0].x), static_cast<float>(poly[0].y));
            for (size_t i = 1; i < poly.size(); ++i)
                out.lineTo(static_cast<float>(poly[i].x), static_cast<float>(poly[i].y));
            out.closeSubPath();
        }
        poly.clear();
    };
    // The iterator applies the transform while it flattens curves, so the points are already in
    // device space and fill_path draws the result without a transform.
    juce::PathFlatteningIterator it(path, t);
    while (it.next()) {
        // Index 0 marks the first segment of a subpath. Its start point is needed as well; later
        // segments begin where the previous one ended and add just their end.
        if (it.subPathIndex == 0) {
            flush();
            if (finite_point(it.x1, it.y1))
                poly.emplace_back(it.x1, it.y1);
        }
        // A point that is infinite or not a number is left out, and its neighbours are joined
        // directly.
        if (finite_point(it.x2, it.y2))
            poly.emplace_back(it.x2, it.y2);
    }
    flush();
    return out;
}

// A segment cut to the area (Liang-Barsky): false when none of it is inside.
bool cut_segment(juce::Point<double> &a, juce::Point<double> &b, const CutArea &r)
{
    // A point of the segment is a + s(b - a) with s from 0 to 1. For each side it is inside while
    // s * p <= q, so a negative p means the segment enters across that side and a positive p that
    // it leaves.
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t0 = 0, t1 = 1;
    int enter = -1, leave = -1;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {a.x - r.left, r.right - a.x, a.y - r.top, r.bottom - a.y};
    const double side[] = {r.left, r.right, r.top, r.bottom};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so it lies wholly inside or wholly outside it,
        // and q / p could not be formed.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        // From (0, 5) to (20, 5) with left 5 and right 15, the left side gives s = -5 / -20 = 0.25
        // and the right 15 / 20 = 0.75, so the piece kept runs from (5, 5) to (15, 5).
        const double s = q[i] / p[i];
        if (p[i] < 0 && s > t0) {
            t0 = s;
            enter = i;
        } else if (p[i] > 0 && s < t1) {
            t1 = s;
            leave = i;
        }
        if (t0 > t1)
            return false;
    }
    // Both cuts are worked out from the original ends, so moving a does not affect b. An end that
    // needs no cut keeps its exact value, which cut_for_stroke relies on when it compares ends to
    // find out whether they moved.
    const juce::Point<double> from = a, to = b;
    if (enter >= 0)
        a = crossing(from, to, enter < 2, side[enter]);
    if (leave >= 0)
        b = crossing(from, to, leave < 2, side[leave]);
    a = held(a, r);
    b = held(b, r);
    return true;
}

// The path as stroked, flattened into device space and cut to the area:
// the pieces inside, each an open subpath; a closed subpath nothing was cut
// from stays closed, so that its corner is joined as before.
juce::Path cut_for_stroke(const juce::Path &path, const juce::AffineTransform &t, const CutArea &r)
{
    juce::Path out;
    // open means the last point written is also the start of the next segment, so the piece can go
    // on; cut means some of the current subpath has been lost.
    bool open = false, cut = false;
    juce::PathFlatteningIterator it(path, t);
    while (it.next()) {
        if (it.subPathIndex == 0)
            open = cut = false;
        juce::Point<double> a(it.x1, it.y1), b(it.x2, it.y2);
        const juce::Point<double> from = a, to = b;
        // A segment with nothing inside, or with an unusable point, ends the current piece and
        // prevents the subpath from being closed.
        if (!finite_point(it.x1, it.y1) || !finite_point(it.x2, it.y2) || !cut_segment(a, b, r)) {
            open = false;
            cut = true;
            continue;
        }
        // The start was moved, so the line enters the area here and needs a new piece; going on
        // from the old one would draw a line along the edge.
        if (a != from) {
            open = false;
            cut = true;
        }
        if (!open)
            out.startNewSubPath(static_cast<float>(a.x), static_cast<float>(a.y));
        out.lineTo(static_cast<float>(b.x), static_cast<float>(b.y));
        // An end that was moved means the line left the area, so the next segment inside must
        // start a piece of its own.
        open = b == to;
        cut = cut || !open;
        // A closing segment of a cut subpath has still been drawn as a line above; what is
        // withheld is the join, because the subpath's first piece may not start where it did.
        if (it.closesSubPath && !cut)
            out.closeSubPath();
    }
    return out;
}

void fill_path(juce::Graphics &gr, const juce::Path &path, const juce::AffineTransform &t)
{
    const juce::Rectangle<float> clip = gr.getClipBounds().toFloat();
    // The path is drawn with its transform when near; the cut one is already in device space and
    // must not be transformed a second time.
    if (near_clip(path, t, clip, 0))
        gr.fillPath(path, t);
    else
        gr.fillPath(cut_for_fill(path, t, cut_area(clip, 0)));
}

void stroke_path(juce::Graphics &gr, const juce::Path &path, const juce::AffineTransform &t,
                 const juce::PathStrokeType &type)
{
    const juce::Rectangle<float> clip = gr.getClipBounds().toFloat();
    const float width = type.getStrokeThickness();
    // The thickness is in device pixels in both branches, since JUCE applies the transform to the
    // path's points before it strokes them. The thickness is also the reach, so a wide stroke
    // counts as far sooner.
    if (near_clip(path, t, clip, width))
        gr.strokePath(path, type, t);
    else
        gr.strokePath(cut_for_stroke(path, t, cut_area(clip, width)), type);
}

}  // namespace

bool jgraphics_path_is_near_clip(const juce::Path &path, const juce::AffineTransform &t,
                                 const juce::Rectangle<float> &clip) noexcept
{
    return near_clip(path, t, clip, 0);
}

void jgraphics_apply_source(t_jgraphics *g) noexcept { state_applysource(g, 1.0); }

float jgraphics_transform_scalefactor(const juce::AffineTransform &t) noexcept
{
    if (t.isIdentity())
        return 1.0f;
    // The line from 0, 0 to r, r is one unit long, so its length after the transform is the scale,
    // and any translation cancels out. A scale of 2 gives 2; a scale of 2 by 1 gives about 1.58, a
    // middle value for uneven scales.
    const float r = 0.70710677f;
    juce::Point<float> a(0.0f, 0.0f), b(r, r);
    a.applyTransform(t);
    b.applyTransform(t);
    return a.getDistanceFrom(b);
}

juce::PathStrokeType::JointStyle jgraphics_joint_style(int join) noexcept
{
    // Any value other than 0 and 1 gives a bevel.
    return join == 0 ? juce::PathStrokeType::mitered
                     : join == 1 ? juce::PathStrokeType::curved : juce::PathStrokeType::beveled;
}

juce::PathStrokeType::EndCapStyle jgraphics_cap_style(int cap) noexcept
{
    // Any value other than 0 and 1 gives square ends.
    return cap == 0 ? juce::PathStrokeType::butt
                    : cap == 1 ? juce::PathStrokeType::rounded : juce::PathStrokeType::square;
}

juce::Path jgraphics_path_near_clip(const juce::Path &path, const juce::AffineTransform &t,
                                    const juce::Rectangle<float> &clip)
{
    // Either way the result is in device space, so the caller needs no transform; only a far path
    // is flattened and cut.
    if (!near_clip(path, t, clip, 0))
        return cut_for_fill(path, t, cut_area(clip, 0));
    juce::Path mapped(path);
    mapped.applyTransform(t);
    return mapped;
}

bool jgraphics_size_ok(long width, long height) noexcept
{
    // The product is formed in 64 bits, because a 32-bit long would leave no room to check it
    // reliably. 16384 by 16384 is exactly the limit and passes; 32768 by 32768 meets each side's
    // limit but is refused for its area.
    return width > 0 && height > 0 && width <= 32768 && height <= 32768 &&
           static_cast<long long>(width) * height <= (1LL << 28);
}

juce::AffineTransform jgraphics_matrix_to_transform(const t_jgraphics_matrix *m) noexcept
{
    // JUCE takes the numbers row by row, whereas the record's fields run xx, yx, xy, yy, x0, y0,
    // so the middle ones change places. The doubles are narrowed to float here.
    return juce::AffineTransform(static_cast<float>(m->xx), static_cast<float>(m->xy), static_cast<float>(m->x0),
                                 static_cast<float>(m->yx), static_cast<float>(m->yy), static_cast<float>(m->y0));
}

void jgraphics_transform_to_matrix(const juce::AffineTransform &t, t_jgraphics_matrix *m) noexcept
{
    m->xx = t.mat00;
    m->xy = t.mat01;
    m->x0 = t.mat02;
    m->yx = t.mat10;
    m->yy = t.mat11;
    m->y0 = t.mat12;
}

extern "C" {

// ---- Creation and lifetime ----------------------------------------------------------------

t_jgraphics *jgraphics_create(t_jsurface *target) noexcept
{
    return jgraphics_create_zoomed(target, 1.0);
}

t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom) noexcept
{
    juce::AffineTransform base;
    if (zoom != 1.0)
        base = juce::AffineTransform::scale(static_cast<float>(zoom));
    // Without a target the context gets a surface of one pixel, so that its state, transforms and
    // path can still be used.
    if (!target) {
        // The context's own surface: its creation reference is the context's.
        t_jsurface *own = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1, 1);
        // No further reference is taken, unlike for a caller's target below.
        return own ? context_new(own, base) : nullptr;
    }
    return context_new(jgraphics_surface_reference(target), base);
}

t_jgraphics *jgraphics_create_internal(juce::Graphics &gr, const juce::AffineTransform &base, double width,
                                       double height) noexcept
{
    // The surface borrows the Graphics by address, so gr must outlive the context and whatever
    // else keeps this surface. The creation reference becomes the context's.
    auto *s = new t_jsurface;
    s->graphics = &gr;
    s->width = width;
    s->height = height;
    return context_new(s, base);
}

t_jgraphics *jgraphics_reference(t_jgraphics *g) noexcept
{
    if (g)
        g->refcount++;
    return g;
}

void jgraphics_destroy(t_jgraphics *g) noexcept
{
    // Null is accepted, and only the last reference goes on to free anything.
    if (!g || --g->refcount > 0)
        return;
    state_free(g->state);
    // States still on the stack, from saves that were not matched by a restore, each hold a
    // pattern and a surface and must be freed as well.
    while (!g->saved.empty()) {
        state_free(g->saved.back());
        g->saved.pop_back();
    }
    jgraphics_surface_destroy(g->target);
    delete g;
}

t_jsurface *jgraphics_get_target(t_jgraphics *g) noexcept { return g ? g->target : nullptr; }

// ---- State stack --------------------------------------------------------------------------

void jgraphics_save(t_jgraphics *g) noexcept
{
    // The copy goes onto the stack and the current state object stays in use. The path belongs to
    // the context and not to the state, so neither saving nor restoring touches it.
    g->saved.push_back(state_copy(g->state));
    // The toolkit's state is saved along with ours, because the clip region is kept there and
    // nowhere in t_jgraphics_state.
    if (juce::Graphics *gr = state_graphics(g))
        gr->saveState();
}

void jgraphics_restore(t_jgraphics *g) noexcept
{
    // A restore without a save does nothing, which also keeps the Graphics' own stack from being
    // popped once too often.
    if (g->saved.empty())
        return;
    t_jgraphics_state *top = g->saved.back();
    g->saved.pop_back();
    state_free(g->state);
    g->state = top;
    // Must follow the change of state: after jgraphics_push_group the surfaces differ, and the
    // matching saveState was made on the outer surface's Graphics, which is the one the restored
    // state gives.
    if (juce::Graphics *gr = state_graphics(g))
        gr->restoreState();
}

// ---- Transforms ---------------------------------------------------------------------------

void jgraphics_translate(t_jgraphics *g, double tx, double ty) noexcept
{
    auto fx = static_cast<float>(tx), fy = static_cast<float>(ty);
    // The new step goes in front of the existing transform, so it acts on a point first; the
    // inverse gets the opposite step at its end. Translating by 10 and then scaling by 2 takes x 1
    // to 2 and then to 12. Points already in the path were transformed when added and do not move.
    set_user(g, juce::AffineTransform::translation(fx, fy).followedBy(g->state->user),
             g->state->inverse.followedBy(juce::AffineTransform::translation(-fx, -fy)));
}

void jgraphics_scale(t_jgraphics *g, double sx, double sy) noexcept
{
    auto fx = static_cast<float>(sx), fy = static_cast<float>(sy);
    // The inverse uses the reciprocals, so both factors must be nonzero for
    // jgraphics_device_to_user to give usable numbers.
    set_user(g, juce::AffineTransform::scale(fx, fy).followedBy(g->state->user),
             g->state->inverse.followedBy(juce::AffineTransform::scale(1.0f / fx, 1.0f / fy)));
}

void jgraphics_rotate(t_jgraphics *g, double angle) noexcept
{
    auto a = static_cast<float>(angle);
    set_user(g, juce::AffineTransform::rotation(a).followedBy(g->state->user),
             g->state->inverse.followedBy(juce::AffineTransform::rotation(-a)));
}

void jgraphics_transform(t_jgraphics *g, const t_jgraphics_matrix *matrix) noexcept
{
    // An arbitrary matrix has no ready opposite step as a translation has, so the inverse is
    // worked out from the whole transform.
    juce::AffineTransform user = jgraphics_matrix_to_transform(matrix).followedBy(g->state->user);
    set_user(g, user, user.inverted());
}

void jgraphics_set_matrix(t_jgraphics *g, const t_jgraphics_matrix *matrix) noexcept
{
    // Replaces the user transform outright; the base, and with it the zoom, stays in force.
    juce::AffineTransform user = jgraphics_matrix_to_transform(matrix);
    set_user(g, user, user.inverted());
}

void jgraphics_get_matrix(t_jgraphics *g, t_jgraphics_matrix *matrix) noexcept
{
    // The base is left out, so setting the matrix read here restores the same user transform
    // without counting the zoom twice.
    jgraphics_transform_to_matrix(g->state->user, matrix);
}

void jgraphics_identity_matrix(t_jgraphics *g) noexcept { set_user(g, {}, {}); }

void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y) noexcept
{
    // Only the user transform is applied. In a zoomed context the result is therefore in path
    // coordinates, before the base.
    auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
    g->state->user.transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y) noexcept
{
    auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
    g->state->inverse.transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

// ---- Matrix records -----------------------------------------------------------------------

void jgraphics_matrix_init(t_jgraphics_matrix *m, double xx, double yx, double xy, double yy, double x0,
                           double y0) noexcept
{
    *m = {xx, yx, xy, yy, x0, y0};
}

void jgraphics_matrix_init_identity(t_jgraphics_matrix *m) noexcept { *m = {1, 0, 0, 1, 0, 0}; }

void jgraphics_matrix_init_translate(t_jgraphics_matrix *m, double tx, double ty) noexcept
{
    *m = {1, 0, 0, 1, tx, ty};
}

void jgraphics_matrix_init_scale(t_jgraphics_matrix *m, double sx, double sy) noexcept { *m = {sx, 0, 0, sy, 0, 0}; }

void jgraphics_matrix_init_rotate(t_jgraphics_matrix *m, double angle) noexcept
{
    // The angle is in radians. At pi/2 the point (1, 0) goes to (0, 1), which is a clockwise turn
    // where y grows downwards.
    const double c = std::cos(angle), s = std::sin(angle);
    *m = {c, s, -s, c, 0, 0};
}

void jgraphics_matrix_translate(t_jgraphics_matrix *m, double tx, double ty) noexcept
{
    // The step is added after the matrix, the other way round from jgraphics_translate. A scale of
    // 2 followed by a translation of 10 takes x 1 to 12 here, but to 22 with the context's calls.
    jgraphics_transform_to_matrix(
        jgraphics_matrix_to_transform(m).translated(static_cast<float>(tx), static_cast<float>(ty)), m);
}

void jgraphics_matrix_scale(t_jgraphics_matrix *m, double sx, double sy) noexcept
{
    // Comes after the matrix as well, so an existing x0 and y0 are scaled too.
    jgraphics_transform_to_matrix(
        jgraphics_matrix_to_transform(m).scaled(static_cast<float>(sx), static_cast<float>(sy)), m);
}

void jgraphics_matrix_rotate(t_jgraphics_matrix *m, double angle) noexcept
{
    jgraphics_transform_to_matrix(jgraphics_matrix_to_transform(m).rotated(static_cast<float>(angle)), m);
}

void jgraphics_matrix_invert(t_jgraphics_matrix *m) noexcept
{
    juce::AffineTransform t = jgraphics_matrix_to_transform(m);
    // A matrix without an inverse is left as it was, with no sign to the caller.
    if (t.isSingularity())
        return;
    jgraphics_transform_to_matrix(t.inverted(), m);
}

void jgraphics_matrix_multiply(t_jgraphics_matrix *result, const t_jgraphics_matrix *a,
                               const t_jgraphics_matrix *b) noexcept
{
    // a acts first, then b. The product is complete before anything is written, so result may be
    // the same record as a or b.
    jgraphics_transform_to_matrix(jgraphics_matrix_to_transform(a).followedBy(jgraphics_matrix_to_transform(b)),
                                  result);
}

void jgraphics_matrix_transform_point(const t_jgraphics_matrix *m, double *x, double *y) noexcept
{
    auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
    jgraphics_matrix_to_transform(m).transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

// ---- Source -------------------------------------------------------------------------------

void jgraphics_set_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha) noexcept
{
    // The eight numbers are a factor and an offset for each component, with the factor applied
    // first: red 0.5 with factor 0.5 and offset 0.25 gives 0.5. They are applied when a colour is
    // set, so changing them later leaves the current source alone.
    const double *ct = g->state->colortransform;
    red = red * ct[0] + ct[1];
    green = green * ct[2] + ct[3];
    blue = blue * ct[4] + ct[5];
    alpha = alpha * ct[6] + ct[7];
    // The state's own solid pattern takes the colour in place; one shared
    // with a saved state or a caller is let go for a new one.
    t_jgraphics_state *st = g->state;
    // Recolouring in place saves making a pattern for each colour. It must fail for a shared
    // pattern, or a colour set after jgraphics_save would also change the saved state.
    if (jgraphics_pattern_solid_recolour(st->pattern, red, green, blue, alpha)) {
        if (juce::Graphics *gr = state_graphics(g))
            gr->setFillType(juce::FillType());
    } else {
        state_releasepattern(g);
        st->pattern = jgraphics_pattern_create_rgba(red, green, blue, alpha);
    }
    st->colour = jgraphics_colour_from_jrgba(red, green, blue, alpha);
}

void jgraphics_set_source_rgb(t_jgraphics *g, double red, double green, double blue) noexcept
{
    jgraphics_set_source_rgba(g, red, green, blue, 1.0);
}

void jgraphics_set_source_jrgba(t_jgraphics *g, const t_jrgba *rgba) noexcept
{
    if (g && rgba)
        jgraphics_set_source_rgba(g, rgba->red, rgba->green, rgba->blue, rgba->alpha);
}

void jgraphics_set_source(t_jgraphics *g, t_jpattern *pattern) noexcept
{
    // Setting the pattern already in use changes nothing, not even the user transform recorded
    // with it. Returning here also means the release below cannot drop the very pattern about to
    // be set.
    if (g->state->pattern == pattern)
        return;
    state_releasepattern(g);
    if (pattern) {
        g->state->pattern = jgraphics_pattern_reference(pattern);
        // Records the user space of this moment, so the pattern stays where it was set. With a
        // null pattern no source is left, and state_applysource does nothing until a new one is
        // set.
        g->state->source = g->state->user;
    }
}

void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *surface, double x, double y) noexcept
{
    t_jpattern *p = jgraphics_pattern_create_for_surface(surface);
    // The matrix leads from user space to the pattern's own, hence the negative signs: the user
    // point (x, y) falls on the surface's corner.
    if (x != 0 || y != 0)
        p->matrix = juce::AffineTransform::translation(static_cast<float>(-x), static_cast<float>(-y));
    jgraphics_set_source(g, p);
    // The context holds its own reference by now, so the creation reference can go.
    jgraphics_pattern_destroy(p);
}

void jgraphics_set_source_shared(t_jgraphics *g) noexcept
{
    // Makes the checker if it does not exist yet, so this works before jgraphics_init has run.
    jgraphics_initpatterns();
    jgraphics_set_source(g, s_jgraphics.sharedpattern);
}

void jgraphics_scale_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha) noexcept
{
    // Only the factors at the even places are changed. An offset added earlier is not scaled with
    // them, so an offset of 0.2 is still 0.2 after a scale of 0.5.
    double *ct = g->state->colortransform;
    ct[0] *= red;
    ct[2] *= green;
    ct[4] *= blue;
    ct[6] *= alpha;
}

void jgraphics_translate_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha) noexcept
{
    double *ct = g->state->colortransform;
    ct[1] += red;
    ct[3] += green;
    ct[5] += blue;
    ct[7] += alpha;
}

// ---- Line and fill settings ---------------------------------------------------------------

void jgraphics_set_line_width(t_jgraphics *g, double width) noexcept { g->state->linewidth = width; }
double jgraphics_get_line_width(t_jgraphics *g) noexcept { return g->state->linewidth; }
// Kept as given and without a check; it is turned into a toolkit style when a stroke is made.
void jgraphics_set_line_cap(t_jgraphics *g, int cap) noexcept { g->state->linecap = cap; }
int jgraphics_get_line_cap(t_jgraphics *g) noexcept { return g->state->linecap; }
void jgraphics_set_line_join(t_jgraphics *g, int join) noexcept { g->state->linejoin = join; }
int jgraphics_get_line_join(t_jgraphics *g) noexcept { return g->state->linejoin; }
// 0 fills by nonzero winding and any other value by even-odd. The rule is read when drawing, so it
// may be set after the path is built.
void jgraphics_set_fill_rule(t_jgraphics *g, int rule) noexcept { g->state->fillrule = rule; }
int jgraphics_get_fill_rule(t_jgraphics *g) noexcept { return g->state->fillrule; }

void jgraphics_set_dash(t_jgraphics *g, double *dashes, int count, double offset) noexcept
{
    t_jgraphics_state *st = g->state;
    delete[] st->dashes;
    st->dashes = nullptr;
    st->dashcount = 0;
    // A count of 0 or a null array goes back to solid lines. The count is set after the array is
    // filled, so a positive count always has its lengths behind it.
    if (count > 0 && dashes) {
        st->dashes = new float[static_cast<size_t>(count)];
        for (int i = 0; i < count; i++)
            st->dashes[i] = static_cast<float>(dashes[i]);
        st->dashcount = count;
    }
    st->dashoffset = offset;
}

// ---- Drawing ------------------------------------------------------------------------------

void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha) noexcept
{
    juce::Graphics *gr = state_graphics(g);
    // Set anew for each drawing, because the rule belongs to the state, which may have been saved
    // or restored since the path was begun.
    g->path.setUsingNonZeroWinding(g->state->fillrule == 0);
    state_applysource(g, alpha);
    if (gr)
        fill_path(*gr, g->path, g->state->base);
}

void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha) noexcept
{
    jgraphics_fill_preserve_with_alpha(g, alpha);
    // The path is cleared even when there was no Graphics to draw on, so the next shape starts
    // empty.
    g->path.clear();
}

void jgraphics_fill(t_jgraphics *g) noexcept { jgraphics_fill_with_alpha(g, 1.0); }
void jgraphics_fill_preserve(t_jgraphics *g) noexcept { jgraphics_fill_preserve_with_alpha(g, 1.0); }

void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha) noexcept
{
    t_jgraphics_state *st = g->state;
    juce::Graphics *gr = state_graphics(g);
    if (!gr)
        return;
    const auto joint = jgraphics_joint_style(st->linejoin);
    const auto cap = jgraphics_cap_style(st->linecap);
    // The path has the user transform in it already, but the line width is still in user units. It
    // is scaled by user and base together: width 2 with a user scale of 1.5 and a zoom of 2
    // becomes 6 pixels.
    const float device = jgraphics_transform_scalefactor(st->user.followedBy(st->base));
    const auto width = static_cast<float>(st->linewidth);
    if (st->dashcount < 1) {
        g->path.setUsingNonZeroWinding(st->fillrule == 0);
        state_applysource(g, alpha);
        stroke_path(*gr, g->path, st->base, juce::PathStrokeType(width * device, joint, cap));
        return;
    }
    // Dashes are laid out in path coordinates, scaled with the user transform;
    // the outline then goes through the base transform like any fill. A path
    // far off the image is cut first, in device space, and dashed there: its
    // dashes start anew where it enters the margin around the clip.
    const juce::Rectangle<float> clip = gr->getClipBounds().toFloat();
    // Decided once and kept, because the scale of the dashes, the path they are laid on and the
    // final fill must all use the same space.
    const bool near = near_clip(g->path, st->base, clip, width * device);
    // Near the clip the base still follows, so only the user scale counts; far away the path is in
    // device space already. With a user scale of 1.5, a zoom of 2 and a dash of 4, the near way
    // gives 6, doubled by the base to 12, and the far way gives 12 at once.
    const float factor = near ? jgraphics_transform_scalefactor(st->user) : device;
    auto *lengths = reinterpret_cast<float *>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(float)) * st->dashcount));
    if (!lengths)
        return;
    for (int i = 0; i < st->dashcount; i++)
        lengths[i] = st->dashes[i] * factor;
    const juce::PathStrokeType type(width * factor, joint, cap);
    juce::Path outline;
    if (near)
        type.createDashedStroke(outline, g->path, lengths, st->dashcount, {}, 1.0f);
    else
        type.createDashedStroke(outline, cut_for_stroke(g->path, st->base, cut_area(clip, width * device)), lengths,
                                st->dashcount, {}, 1.0f);
    sysmem_freeptr(lengths);
    state_applysource(g, alpha);
    // The near outline can pass the limit of its own accord, so it goes through fill_path; the far
    // one was made from a cut path and is filled without a transform.
    if (near)
        fill_path(*gr, outline, st->base);
    else
        gr->fillPath(outline);
}

void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha) noexcept
{
    jgraphics_stroke_preserve_with_alpha(g, alpha);
    g->path.clear();
}

void jgraphics_stroke(t_jgraphics *g) noexcept { jgraphics_stroke_with_alpha(g, 1.0); }
void jgraphics_stroke_preserve(t_jgraphics *g) noexcept { jgraphics_stroke_preserve_with_alpha(g, 1.0); }

void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha) noexcept
{
    // Fills the whole clip with the source. The context's path plays no part and is kept.
    state_applysource(g, alpha);
    if (juce::Graphics *gr = state_graphics(g))
        gr->fillAll();
}

void jgraphics_paint(t_jgraphics *g) noexcept { jgraphics_paint_with_alpha(g, 1.0); }

void jgraphics_clip(t_jgraphics *g, double x, double y, double width, double height) noexcept
{
    const juce::AffineTransform t = g->state->user.followedBy(g->state->base);
    float x1 = static_cast<float>(x), y1 = static_cast<float>(y);
    float x2 = static_cast<float>(x + width), y2 = static_cast<float>(y + height);
    t.transformPoints(x1, y1, x2, y2);
    // The clip can only shrink, since the new rectangle is cut with the one in force. To widen it
    // again, save before this call and restore afterwards.
    if (juce::Graphics *gr = state_graphics(g))
        gr->reduceClipRegion(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1),
                             static_cast<int>(y2 - y1));
}

// ---- Groups -------------------------------------------------------------------------------

void jgraphics_push_group(t_jgraphics *g) noexcept
{
    // Done before anything can fail, so the restore in the matching pop has a state to take back
    // even when no group surface could be made.
    jgraphics_save(g);
    // The drawing area: a lent Graphics' own, or the target's image.
    double w = g->target->width, h = g->target->height;
    // A surface with an image is measured by its pixels; one that wraps a lent Graphics has no
    // image and uses the size it was given.
    if (g->target->image.isValid()) {
        w = g->target->image.getWidth();
        h = g->target->image.getHeight();
    }
    const juce::AffineTransform &b = g->state->base;
    // The far corner taken through the base gives the group's size in device pixels: 100 by 50 at
    // a zoom of 2 makes a group of 200 by 100. Each side is at least 1.
    long gw = jgraphics_round(std::max(1.0, b.mat00 * w + b.mat01 * h + b.mat02));
    long gh = jgraphics_round(std::max(1.0, b.mat10 * w + b.mat11 * h + b.mat12));
    t_jsurface *group = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, gw ? gw : 1, gh ? gh : 1);
    if (!group)
        return;
    juce::Graphics *newg = jgraphics_surface_graphics(group);
    // The font is set in the Graphics, so a new one would start with its default. This must run
    // before the surface is exchanged, while state_graphics still gives the outer Graphics.
    if (juce::Graphics *oldg = state_graphics(g); oldg && newg)
        newg->setFont(oldg->getCurrentFont());
    // Drops the current state's reference only; the saved copy holds its own, so the outer surface
    // is still there when the group is popped. The creation reference of the group then passes to
    // the state.
    jgraphics_surface_destroy(g->state->surface);
    g->state->surface = group;
}

t_jpattern *jgraphics_pop_group(t_jgraphics *g) noexcept
{
    // The pattern is made before the restore, which frees the state and with it the state's
    // reference on the group's surface.
    t_jpattern *p = jgraphics_pattern_create_for_surface(g->state->surface);
    jgraphics_restore(g);
    // The group's pixels are the device's: painted back through the user
    // space and the base, they must land where they were drawn, not a
    // second time moved and scaled by the base (a box's offset in its view,
    // the view's zoom).
    p->matrix = g->state->user.followedBy(g->state->base);
    return p;
}

void jgraphics_pop_group_to_source(t_jgraphics *g) noexcept
{
    t_jpattern *p = jgraphics_pop_group(g);
    // The source is set after the pop, so it belongs to the outer state and survives the restore.
    jgraphics_set_source(g, p);
    jgraphics_pattern_destroy(p);
}

t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g) noexcept
{
    // This reference keeps the surface alive through the restore and is the caller's to drop.
    t_jsurface *s = jgraphics_surface_reference(g->state->surface);
    jgraphics_restore(g);
    return s;
}

t_jsurface *jgraphics_get_group_target(t_jgraphics *g) noexcept { return g->state->surface; }

// ---- Module -------------------------------------------------------------------------------

void jgraphics_initpatterns(void) noexcept
{
    JgraphicsModule &m = s_jgraphics;
    // Repeated calls do nothing once the pattern exists; if making the surface failed, the next
    // call tries again.
    if (m.sharedpattern)
        return;
    m.sharedsurface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, 8, 8);
    if (!m.sharedsurface)
        return;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            m.sharedsurface->image.setPixelAt(x, y, (x + y) % 2 ? juce::Colours::white : juce::Colours::black);
    m.sharedpattern = jgraphics_pattern_create_for_surface(m.sharedsurface);
}

static void jgraphics_quittask(void *) { jgraphics_cleanup(); }

void jgraphics_init(void) noexcept
{
    jgraphics_initpatterns();
    // Arranges for the shared pattern and surface to be let go when the host quits.
    quittask_install_typed<jgraphics_quittask>(static_cast<void *>(nullptr));
}

void jgraphics_cleanup(void) noexcept
{
    JgraphicsModule &m = s_jgraphics;
    jgraphics_pattern_destroy(m.sharedpattern);
    jgraphics_surface_destroy(m.sharedsurface);
    // Cleared so that a later jgraphics_initpatterns sees none and builds them again, instead of
    // handing out freed ones.
    m.sharedpattern = nullptr;
    m.sharedsurface = nullptr;
}

void jgraphics_setdebugrepaints(long) noexcept { error("debugrepaints message is no longer supported!"); }

void jgraphics_setcoalescerepaintrectangles(long) noexcept
{
    error("coalescerepaintrectangles message is no longer supported!");
}

void jgraphics_settriggerrepaintsfrommainthread(long) noexcept
{
    error("triggerrepaintsfrommainthread message is no longer supported!");
}

void jgraphics_setscrollmultiplier(void) noexcept {}

long jgraphics_system_canantialiastexttotransparentbg(void) noexcept { return 1; }

double jgraphics_getfontscale(void) noexcept { return s_jgraphics.fontscale; }

int jgraphics_round(double x) noexcept
{
    // A coordinate far outside any surface must not make the conversion
    // undefined: it goes to the end of the range instead.
    double r = std::floor(x + 1.5e-8 + 0.5);
    // Tested before the clamp, which would let a value that is not a number through to the
    // conversion. Halves go up, so 2.5 gives 3 and -2.5 gives -2, and the small addition lets a
    // value a hair under a half, such as 0.49999999, go up as well.
    if (std::isnan(r))
        return 0;
    return static_cast<int>(std::clamp(r, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

}  // extern "C"

namespace {

void fill_path_kept(t_jgraphics *g, t_jpath *path, KeptFill *fill) noexcept
{
    t_jgraphics_state *st = g->state;
    juce::Graphics *gr = state_graphics(g);
    // The caller's path can be filled directly only if appending it would give the same shape:
    // nothing to transform, nothing already in the context's path, and the same winding rule. The
    // rule is compared and not set, so the caller's path is left unchanged.
    if (!path || !gr || !st->user.isIdentity() || !g->path.isEmpty() ||
        path->p.isUsingNonZeroWinding() != (st->fillrule == 0)) {
        jgraphics_append_path(g, path);
        jgraphics_fill(g);
        return;
    }
    state_applysource(g, 1.0);
    // Far paths do not use the kept fill, because what is cut depends on the clip of this one
    // paint.
    if (fill && near_clip(path->p, st->base, gr->getClipBounds().toFloat(), 0))
        fill->fill(*gr, path->p, st->base);
    else
        fill_path(*gr, path->p, st->base);
}

}  // namespace

void jgraphics_fill_path(t_jgraphics *g, t_jpath *path) noexcept { fill_path_kept(g, path, nullptr); }

void jgraphics_fill_path_kept(t_jgraphics *g, t_jpath *path, KeptFill &fill) noexcept
{
    fill_path_kept(g, path, &fill);
}

namespace {

void stroke_kept(t_jgraphics *g, t_jpath *path, t_jgraphics_keptstroke &kept, KeptFill *fill) noexcept
{
    t_jgraphics_state *st = g->state;
    juce::Graphics *gr = state_graphics(g);
    // Dashes go the general way too, since the kept outline is that of a solid line and its dash
    // lengths are not among the things compared.
    if (!path || !gr || st->dashcount > 0 || !st->user.isIdentity() || !g->path.isEmpty()) {
        jgraphics_append_path(g, path);
        jgraphics_stroke(g);
        return;
    }
    const float device = jgraphics_transform_scalefactor(st->user.followedBy(st->base));
    const juce::PathStrokeType type(static_cast<float>(st->linewidth) * device,
                                    jgraphics_joint_style(st->linejoin), jgraphics_cap_style(st->linecap));
    // Far off the clip the stroke is cut to the clip first: what it makes
    // then holds only for this clip.
    if (!near_clip(path->p, st->base, gr->getClipBounds().toFloat(), type.getStrokeThickness())) {
        jgraphics_append_path(g, path);
        jgraphics_stroke(g);
        return;
    }
    const float scale = gr->getInternalContext().getPhysicalPixelScaleFactor();
    // Everything the outline depends on is compared, except the path itself. Whoever owns kept
    // must use it with one unchanging path, or clear made when the path changes.
    const bool same = kept.made && kept.transform == st->base && kept.width == type.getStrokeThickness() &&
                      kept.scale == scale && kept.joint == static_cast<int>(type.getJointStyle()) &&
                      kept.cap == static_cast<int>(type.getEndStyle());
    if (!same) {
        // Made from the path appended, exactly as a stroke without keeping
        // makes it.
        jgraphics_append_path(g, path);
        // The physical pixel scale is passed as JUCE's extra accuracy, so curves are smooth on a
        // dense display; that is why the scale is one of the values compared.
        type.createStrokedPath(kept.outline, g->path, st->base, scale);
        // The context's path was empty on entry and is left empty again.
        g->path.clear();
        kept.transform = st->base;
        kept.width = type.getStrokeThickness();
        kept.scale = scale;
        kept.joint = static_cast<int>(type.getJointStyle());
        kept.cap = static_cast<int>(type.getEndStyle());
        kept.made = true;
        // What the fill keeps was made from the old outline, so it is dropped along with it.
        if (fill)
            fill->forget();
    }
    state_applysource(g, 1.0);
    // The base is already in the outline, so it is filled without a transform. The source is
    // applied anew each time, so a change of colour does not need a new outline.
    if (fill)
        fill->fill(*gr, kept.outline);
    else
        gr->fillPath(kept.outline);
}

}  // namespace

void jgraphics_stroke_kept(t_jgraphics *g, t_jpath *path, t_jgraphics_keptstroke &kept) noexcept
{
    stroke_kept(g, path, kept, nullptr);
}

void jgraphics_stroke_kept(t_jgraphics *g, t_jpath *path, t_jgraphics_keptstroke &kept, KeptFill &fill) noexcept
{
    stroke_kept(g, path, kept, &fill);
}

// The patcher interface's drawing module, after the toolkit's classes.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS, jgraphics_init);
