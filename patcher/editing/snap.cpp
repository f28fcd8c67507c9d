// Snapping of points being moved on the canvas: to the patcher's grid, to
// the edges and centres of other visible boxes, and to the straight cords
// that join a box to another.
#include <cmath>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/hittest.h"
#include "kiv/jboxgeom.h"
#include "kiv/jgraphicsgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Rounds v to the nearest multiple of g by adding half a step away from zero and dropping the
// remainder. fmod keeps the sign of its first argument, so both sides of zero mirror each other:
// with g 15, 23 becomes 30.5 and then 30, and -23 becomes -30. g must be above zero, which the
// caller checks for each axis.
double snap_to_step(double v, double g)
{
    double b = v > 0 ? v + g / 2 : v - g / 2;
    return b - std::fmod(b, g);
}

// The edge or centre of the type of the rectangle; whether it is an x.
double snap_edge(const t_rect &r, long type, bool *isx)
{
    *isx = type == JPATCHER_SNAP_LEFT || type == JPATCHER_SNAP_RIGHT || type == JPATCHER_SNAP_HCENTER;
    switch (type) {
    case JPATCHER_SNAP_LEFT:
        return r.x;
    case JPATCHER_SNAP_TOP:
        return r.y;
    case JPATCHER_SNAP_RIGHT:
        return r.x + r.width;
    case JPATCHER_SNAP_BOTTOM:
        return r.y + r.height;
    case JPATCHER_SNAP_VCENTER:
        return r.y + r.height / 2;
    // JPATCHER_SNAP_HCENTER lands here, and so would a type out of range;
    // jpatcher_snappointtoobject rejects those before it calls.
    default:
        return r.x + r.width / 2;
    }
}

// False means there is no rectangle to clip against, and the caller then considers boxes wherever
// they lie. The attribute's atoms are freed on both ways out.
bool visible_canvas(t_object *view, t_rect *visible)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!view || object_attr_getvalueof(view, gensym("visiblecanvasrect"), &ac, &av) != 0 || ac < 4) {
        sysmem_freeptr(av);
        return false;
    }
    *visible = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    sysmem_freeptr(av);
    return true;
}

// Compares object pointers, so atoms of another type never match, and a count of zero or less
// matches nothing.
bool among(t_object *box, long count, const t_atom *boxes)
{
    for (long i = 0; i < count; ++i)
        if (atom_gettype(boxes + i) == A_OBJ && atom_getobj(boxes + i) == box)
            return true;
    return false;
}

// A cord at the box, seen from the box.
struct cord_end {
    long index;   // its inlet (outlet) number at the box
    bool isdest;  // the box is its destination
    t_object *other;
};

bool cord_at(t_object *line, t_object *box, cord_end *e)
{
    t_object *box1 = nullptr, *box2 = nullptr;
    long outlet = 0, inlet = 0;
    if (!jpatchline_ends(line, &box1, &outlet, &box2, &inlet))
        return false;
    // The destination end is tested first, so a cord that joins the box to itself is reported by
    // its inlet.
    if (box2 == box) {
        *e = {inlet, true, box1};
        return true;
    }
    if (box1 == box) {
        *e = {outlet, false, box2};
        return true;
    }
    return false;
}

// Rule 3 passes over the first inlet or outlet and rule 1 the last: with three inlets, rule 1
// skips index 2. Other rules skip nothing.
bool end_rule_skips(t_object *box, const cord_end &e, long rule)
{
    auto *b = reinterpret_cast<t_jbox *>(box);
    if (rule == 3)
        return e.index == 0;
    if (rule == 1)
        return e.index == (e.isdest ? jbox_numinlets(b) : jbox_numoutlets(b)) - 1;
    return false;
}

}  // namespace

extern "C" void jpatcher_snappointtogrid(t_object *p, double *x, double *y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    double gx = 0, gy = 0;
    if (!p || jpatcher_get_gridsize(p, &gx, &gy) != 0)
        return;
    // Each axis stands alone: a null pointer or a grid size of zero or less leaves that coordinate
    // as it was.
    if (x && gx > 0)
        *x = snap_to_step(*x, gx);
    if (y && gy > 0)
        *y = snap_to_step(*y, gy);
}

extern "C" t_object *jpatcher_snappointtoobject(t_object *p, t_object *view, double *x, double *y, long count,
                                                t_atom *boxes, double tolerance, long excludecount,
                                                t_atom *exclude, long type) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!p || !x || !y || type < JPATCHER_SNAP_LEFT || type > JPATCHER_SNAP_HCENTER)
        return nullptr;
    // The boxes are copied because the exclusion and the filter below rewrite the list in place,
    // and the caller's array must stay as it is.
    std::vector<t_atom> candidates;
    if (count > 0 && boxes) {
        candidates.assign(boxes, boxes + count);
    } else {
        long n = 0;
        t_atom *all = nullptr;
        jpatcher_getboxes(p, &n, &all);
        if (all)
            candidates.assign(all, all + n);
        sysmem_freeptr(all);
    }
    long n = static_cast<long>(candidates.size());
    if (n == 0)
        return nullptr;
    if (excludecount > 0 && exclude)
        jpatcher_excludeboxes(p, excludecount, exclude, &n, candidates.data());
    t_rect visible{};
    bool clip = visible_canvas(view, &visible);
    long kept = 0;
    for (long i = 0; i < n; ++i) {
        auto *b = static_cast<t_object *>(atom_getobj(&candidates[i]));
        t_rect r{};
        jbox_get_rect_for_view(b, view, &r);
        bool isx = false;
        double edge = snap_edge(r, type, &isx);
        double at = isx ? *x : *y;
        // The bounds are inclusive. With tolerance 5 and x at 147, a right edge at 150 passes,
        // since it lies between 142 and 152.
        if ((clip && !jgraphics_rectintersectsrect(&r, &visible)) || edge < at - tolerance || edge > at + tolerance)
            continue;
        // kept never runs ahead of i, so this overwrites only entries already read.
        candidates[kept++] = candidates[i];
    }
    t_object *nearest = nullptr;
    // Nearness is judged from the unsnapped point and by both coordinates, so the winner need not
    // be the box whose edge is closest. On failure x and y are still untouched.
    if (kept == 0 || jpatcher_nearestbox(p, view, kept, candidates.data(), &nearest, *x, *y) != 0 || !nearest)
        return nullptr;
    t_rect r{};
    jbox_get_rect_for_view(nearest, view, &r);
    bool isx = false;
    // Only the coordinate the edge belongs to is moved; the other keeps its value.
    double edge = snap_edge(r, type, &isx);
    (isx ? *x : *y) = edge;
    return nearest;
}

extern "C" void jpatcher_snapobjecttoconnection(t_object *p, t_object *box, long excludecount, t_atom *exclude,
                                                long endrule, long anyend, double tolerance, long *endindex,
                                                double *nearx, double *neary, long *isdest, double *farx,
                                                double *fary) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!endindex)
        return;
    *endindex = -1;
    // From here on an endindex of -1 means no cord was found, and the other outputs are then left
    // unwritten.
    t_jpatcher *jp = jpatcher_if(p);
    if (!jp || !box)
        return;
    bool takendest = false;
    // Only the box's own cords, in the cord list's order, from the cord
    // index: a step of a drag must not walk every cord of the patcher.
    for (t_object *line : jpatcher_cords_of(jp, box)) {
        cord_end e{};
        if (!cord_at(line, box, &e) || jpatchline_get_nummidpoints(line) != 0)
            continue;
        if (!anyend && end_rule_skips(box, e, endrule))
            continue;
        // A later cord wins if its index is at least the one held, but an outlet cord never
        // displaces an inlet cord. Outlet 2 thus yields to inlet 2 but not to inlet 1, and once an
        // inlet is held no outlet counts, however high.
        if (*endindex >= 0 && (*endindex > e.index || (!e.isdest && takendest)))
            continue;
        if (among(e.other, excludecount, exclude))
            continue;
        double sx = 0, sy = 0, ex = 0, ey = 0;
        jpatchline_get_startpoint(line, &sx, &sy);
        jpatchline_get_endpoint(line, &ex, &ey);
        // The cord must run downwards and be nearly vertical: with tolerance 4, ends at x 100 and
        // 103 pass, 100 and 105 do not.
        if (!(sy < ey) || std::fabs(sx - ex) > tolerance)
            continue;
        *endindex = e.index;
        takendest = e.isdest;
        if (isdest)
            *isdest = e.isdest ? 1 : 0;
        // The near point is the cord's end at the box. For a cord from (100, 50) to (102, 200), a
        // box at the destination gets near (102, 200) and far (100, 50).
        double nx = e.isdest ? ex : sx, ny = e.isdest ? ey : sy, fx = e.isdest ? sx : ex, fy = e.isdest ? sy : ey;
        if (nearx)
            *nearx = nx;
        if (neary)
            *neary = ny;
        if (farx)
            *farx = fx;
        if (fary)
            *fary = fy;
    }
}
