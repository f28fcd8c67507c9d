// The path of a patch cord: its end points, the bends between them
// (midpoints) and the snapping that keeps near-vertical and near-horizontal
// segments straight.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/object.h"
#include "kiv/sysmem.h"
#include "patcher/cords/jpatchline_internal.h"

namespace {

// The most midpoints a cord keeps: its "midpoints" attribute holds at most
// 1,024 numbers.
constexpr long kMaxPoints = 512;
// How many points a full block grows by.
constexpr t_atom_long kGrowth = 20;
// Within this distance of an end point the first (last) segment is taken
// as straight.
constexpr double kStraightEnd = 6;

// A cord that was never given midpoints has no block at all, so callers ask here for the count
// before they touch x->points.
t_atom_long point_count(t_jpatchline *x) { return x->points ? x->points->count : 0; }

// Room for n points in the block (never less than 10); false without memory.
bool reserve(t_jpatchline *x, t_atom_long n)
{
    // A block that is already large enough stays in place, so pointers into it remain valid.
    // Otherwise the block is replaced, and a pt pointer taken before the call must be read again
    // afterwards.
    if (x->points && x->points->capacity >= n)
        return true;
    t_atom_long capacity = std::max<t_atom_long>(n, 10);
    t_jpoints *bigger = jpatchline_points_new(capacity);
    if (!bigger)
        return false;
    // The old block is released after its points have been copied. When the allocation fails the
    // function has already returned, so the cord still holds its old points.
    if (x->points) {
        bigger->count = x->points->count;
        std::memcpy(bigger->pt, x->points->pt, static_cast<size_t>(x->points->count) * sizeof(t_pt));
        sysmem_freeptr(x->points);
    }
    x->points = bigger;
    return true;
}

// The centre of the box's inlet or outlet n; the middle of its bottom
// (outlet) or top edge when the box has no such number.
t_pt io_centre(t_object *box, long n, bool outlet)
{
    // The placement rectangle is relative to the box, so the box's own position is added at the
    // end. A non-zero result from jbox_ioplacement selects the fallback rectangle, which has no
    // width or height.
    t_jbox *b = jbox_of(box);
    t_rect r{};
    if (jbox_ioplacement(b, nullptr, n, &r, nullptr, outlet) != 0)
        r = t_rect{0, outlet ? b->patching_rect.height : 0, 0, 0};
    return t_pt{b->patching_rect.x + r.x + r.width / 2, b->patching_rect.y + r.y + r.height / 2};
}

t_pt start_of(t_jpatchline *x)
{
    // The error code is dropped. A cord with neither boxes nor midpoints gives 0, 0, because the
    // getter writes its zeroed point on failure too.
    t_pt pt{};
    jpatchline_getstartpoint(x, &pt.x, &pt.y);
    return pt;
}

t_pt end_of(t_jpatchline *x)
{
    t_pt pt{};
    jpatchline_getendpoint(x, &pt.x, &pt.y);
    return pt;
}

// The straight ends applied again: the midpoint next to a straight end
// takes that end's x. True when one was applied.
bool apply_straight_ends(t_jpatchline *x)
{
    t_atom_long n = point_count(x);
    if (n < 2)
        return false;
    // With a box at an end, the outermost midpoint is the neighbour of that end. Without one, the
    // outermost midpoint is the end point itself, so the neighbour is one further in: pt[1] at the
    // start, pt[n - 2] at the end.
    t_pt *pt = x->points->pt;
    if (x->straightstart)
        pt[x->box1 ? 0 : 1].x = start_of(x).x;
    if (x->straightend)
        pt[x->box2 ? n - 1 : n - 2].x = end_of(x).x;
    // The result tells whether a flag was set, not whether a coordinate really changed.
    return x->straightstart || x->straightend;
}

void changed(t_jpatchline *x) { jpatchline_notifychanged(x); }

t_kiv_err straighten_message(t_jpatchline *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    // Without an argument the views are told; an argument of 0 straightens silently.
    bool notify = ac < 1 || !av || atom_getlong(av) != 0;
    long applied = jpatchline_dostraighten(x, notify ? 1 : 0);
    if (rv)
        atom_setlong(rv, applied);
    return KIV_ERR_NONE;
}

}  // namespace

// ---- Blocks ------------------------------------------------------------------------------

t_jpoints *jpatchline_points_new(t_atom_long capacity)
{
    // t_jpoints already has room for one point, so only capacity - 1 more are added: a capacity of
    // 10 takes the structure plus 9 points. A capacity below 1 would make that term negative. The
    // memory comes cleared, so count starts at 0.
    if (capacity < 1)
        capacity = 1;
    size_t bytes = sizeof(t_jpoints) + static_cast<size_t>(capacity - 1) * sizeof(t_pt);
    auto *block = reinterpret_cast<t_jpoints *>(sysmem_newptrclear(static_cast<t_ptr_size>(bytes)));
    if (block)
        block->capacity = capacity;
    return block;
}

t_kiv_err jpatchline_setpoints(t_jpatchline *x, long ac, const double *xy)
{
    // ac counts numbers, not points. A last x without its y is dropped, so 7 numbers give 3
    // points, and anything past the 512th point is ignored.
    long n = std::max<long>(std::min<long>(ac / 2, kMaxPoints), 0);
    // No midpoints for a cord that has none asks for no block.
    if ((n > 0 || x->points) && !reserve(x, n))
        return KIV_ERR_OUT_OF_MEM;
    // The count must be set before the snapping below, because jpatchline_dosetmidpoint reads it
    // to check the index. All points are stored raw first, since the first point of a cord without
    // box1 snaps to the point after it.
    if (x->points)
        x->points->count = n;
    for (long i = 0; i < n; ++i)
        x->points->pt[i] = t_pt{xy[2 * i], xy[2 * i + 1]};
    // Snapped in order: each point's reference is the one before it.
    for (long i = 0; i < n; ++i)
        jpatchline_dosetmidpoint(x, i, x->points->pt[i].x, x->points->pt[i].y);
    // The straight flags are decided from the snapped positions, so this runs after the loop and
    // before the change is announced.
    jpatchline_straightenends(x);
    changed(x);
    return KIV_ERR_NONE;
}

void jpatchline_class_addmessages(t_kivclass *c)
{
    classbuild<t_jpatchline> b(c);
    b.addmethod<straighten_message>("straighten");
}

// ---- End points ---------------------------------------------------------------------------

extern "C" t_kiv_err jpatchline_getstartpoint(t_jpatchline *x, double *px, double *py) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_pt pt{};
    t_kiv_err err = KIV_ERR_NONE;
    // The start is looked for in order: the outlet of box1, the first midpoint, then the other
    // end. The last case cannot bounce back and forth, because it is taken when box2 is set and
    // jpatchline_getendpoint then answers from box2 directly. On failure the outputs are still
    // written, as zeros.
    if (!x)
        err = KIV_ERR_GENERIC;
    else if (x->box1)
        pt = io_centre(x->box1, x->outletnum, true);
    else if (point_count(x) > 0)
        pt = x->points->pt[0];
    else if (x->box2)
        return jpatchline_getendpoint(x, px, py);
    else
        err = KIV_ERR_GENERIC;
    if (px)
        *px = pt.x;
    if (py)
        *py = pt.y;
    return err;
}

extern "C" t_kiv_err jpatchline_getendpoint(t_jpatchline *x, double *px, double *py) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_pt pt{};
    t_kiv_err err = KIV_ERR_NONE;
    if (!x) {
        err = KIV_ERR_GENERIC;
    } else if (x->box2) {
        pt = io_centre(x->box2, x->inletnum, false);
        // A connected cord ends one pixel above the centre of the inlet.
        pt.y -= 1;
    } else if (point_count(x) > 0) {
        pt = x->points->pt[x->points->count - 1];
    } else if (x->box1) {
        // Reached with box1 set, so jpatchline_getstartpoint answers from the outlet and does not
        // call back here.
        return jpatchline_getstartpoint(x, px, py);
    } else {
        err = KIV_ERR_GENERIC;
    }
    if (px)
        *px = pt.x;
    if (py)
        *py = pt.y;
    return err;
}

// ---- Snapping --------------------------------------------------------------------------------

extern "C" t_kiv_err jpatchline_dosetmidpoint(t_jpatchline *x, long index, double px, double py) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom_long n = x ? point_count(x) : 0;
    if (n <= 0)
        return KIV_ERR_GENERIC;
    // An index out of range, -1 for example, means the last midpoint.
    if (index < 0 || index >= n)
        index = static_cast<long>(n - 1);
    t_pt *pt = x->points->pt;
    // A threshold of 0 or less turns snapping off and the point is stored as given.
    if (x->straightthresh > 0) {
        // The reference is the previous point. The first point uses the outlet, or the second
        // point when there is no box1; a single point without box1 uses the cord's end.
        t_pt ref = index > 0 ? pt[index - 1] : x->box1 ? start_of(x) : n >= 2 ? pt[1] : end_of(x);
        double dx = std::fabs(px - ref.x), dy = std::fabs(py - ref.y);
        // The smaller distance decides the axis. With a threshold of 5 and a reference of 100, 50,
        // the point 103, 90 becomes 100, 90 and the point 140, 53 becomes 140, 50. The first point
        // below a source box does not take the outlet's y, which would run the cord sideways at
        // the height of the outlet.
        if (dx <= dy && dx <= x->straightthresh)
            px = ref.x;
        else if (dx > dy && dy <= x->straightthresh && !(index == 0 && x->box1))
            py = ref.y;
    }
    pt[index] = t_pt{px, py};
    return KIV_ERR_NONE;
}

extern "C" void jpatchline_straightenends(t_jpatchline *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom_long n = x ? point_count(x) : 0;
    if (n < 2)
        return;
    t_pt *pt = x->points->pt;
    t_pt start = start_of(x), end = end_of(x);
    // When the first segment between midpoints is horizontal, its outer point can slide along it
    // to the start's x without tilting the segment. The first leg from the box then becomes
    // vertical.
    if (pt[0].y == pt[1].y)
        pt[0].x = start.x;
    // The comparison is strict: a distance of 5.9 counts as straight, 6 does not. The flag is kept
    // on the cord, and jpatchline_dostraighten later relies on it without measuring again.
    x->straightstart = std::fabs(pt[x->box1 ? 0 : 1].x - start.x) < kStraightEnd ? 1 : 0;
    if (x->straightstart)
        pt[0].x = start.x;
    // The same for the last segment. With two points at equal height both rules apply, one point
    // taking the start's x and the other the end's.
    if (pt[n - 1].y == pt[n - 2].y)
        pt[n - 1].x = end.x;
    x->straightend = std::fabs(pt[x->box2 ? n - 1 : n - 2].x - end.x) < kStraightEnd ? 1 : 0;
    if (x->straightend)
        pt[n - 1].x = end.x;
    // Covers the ends without a box, where the lines above set the end point itself and the
    // neighbouring midpoint still has to be aligned.
    apply_straight_ends(x);
}

extern "C" long jpatchline_dostraighten(t_jpatchline *x, long notify) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The stored flags decide, not the present distance, so an end that was straight stays
    // straight however far its box has moved.
    if (!x || !apply_straight_ends(x))
        return 0;
    if (notify)
        changed(x);
    return 1;
}

// ---- Editing midpoints ---------------------------------------------------------------------

extern "C" t_kiv_err jpatchline_settrail(t_jpatchline *x, long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return KIV_ERR_GENERIC;
    // Clamped before the allocation, so a long list costs no more than 512 points of memory.
    long n = std::min<long>(ac > 0 && av ? ac / 2 : 0, kMaxPoints);
    t_pt offset{};
    jpatcher_getoffset(x->patcher, &offset);
    double *xy = n > 0 ? reinterpret_cast<double *>(sysmem_newptr(static_cast<t_ptr_size>(n * 2 * sizeof(double))))
                       : nullptr;
    if (n > 0 && !xy)
        return KIV_ERR_OUT_OF_MEM;
    // The atoms are relative to the patcher's offset; the block stores them with the offset added.
    for (long i = 0; i < n; ++i) {
        xy[2 * i] = atom_getfloat(av + 2 * i) + offset.x;
        xy[2 * i + 1] = atom_getfloat(av + 2 * i + 1) + offset.y;
    }
    t_kiv_err err = jpatchline_setpoints(x, n * 2, xy);
    sysmem_freeptr(xy);
    return err;
}

extern "C" t_kiv_err jpatchline_insertsegment(t_jpatchline *x, long index, double px, double py) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return KIV_ERR_GENERIC;
    t_atom_long n = point_count(x);
    if (n >= kMaxPoints)
        return KIV_ERR_OUT_OF_MEM;
    // A full block gets 20 more places at once, so a run of inserts does not copy the points each
    // time. A cord without a block starts with 20.
    if (!x->points || x->points->count >= x->points->capacity) {
        if (!reserve(x, (x->points ? x->points->capacity : 0) + kGrowth))
            return KIV_ERR_OUT_OF_MEM;
    }
    // Read after reserve, which may have replaced the block.
    t_pt *pt = x->points->pt;
    // An index out of range appends; the move below then covers no points.
    if (index < 0 || index >= n)
        index = static_cast<long>(n);
    std::memmove(pt + index + 1, pt + index, static_cast<size_t>(n - index) * sizeof(t_pt));
    pt[index] = t_pt{px, py};
    x->points->count = n + 1;
    changed(x);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchline_removesegment(t_jpatchline *x, long index) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom_long n = x ? point_count(x) : 0;
    // Removing from a cord without midpoints counts as success and tells nobody, whereas
    // jpatchline_setmidpoint reports an error there.
    if (n <= 0)
        return KIV_ERR_NONE;
    if (index < 0 || index >= n)
        index = static_cast<long>(n - 1);
    t_pt *pt = x->points->pt;
    // Closes the gap: with 4 points and index 1, the 2 points behind it move down.
    std::memmove(pt + index, pt + index + 1, static_cast<size_t>(n - index - 1) * sizeof(t_pt));
    x->points->count = n - 1;
    changed(x);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchline_setmidpoint(t_jpatchline *x, long index, double px, double py) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_kiv_err err = jpatchline_dosetmidpoint(x, index, px, py);
    // The snapped point is announced, but the straight flags are not decided again here.
    if (err == KIV_ERR_NONE)
        changed(x);
    return err;
}

extern "C" t_kiv_err jpatchline_offsetmidpoints(t_jpatchline *x, double dx, double dy) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_atom_long n = x ? point_count(x) : 0;
    if (!x)
        return KIV_ERR_GENERIC;
    for (t_atom_long i = 0; i < n; ++i) {
        x->points->pt[i].x += dx;
        x->points->pt[i].y += dy;
    }
    // A shift in x can pull the midpoints off a straight end whose box did not move along, so the
    // flagged ends are aligned again.
    if (n > 1)
        apply_straight_ends(x);
    changed(x);
    return KIV_ERR_NONE;
}

extern "C" void jpatchline_lineup(t_jpatchline *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x)
        return;
    t_pt s = start_of(x), e = end_of(x);
    t_atom av[8];
    long ac = 0;
    auto add = [&](double px, double py) {
        atom_setfloat(av + ac++, px);
        atom_setfloat(av + ac++, py);
    };
    // An end below the start needs two bends at half height: from 10, 0 to 50, 100 they are 10, 50
    // and 50, 50.
    if (e.y > s.y) {
        double m = (s.y + e.y) / 2;
        add(s.x, m);
        add(e.x, m);
    } else {
        // An end level with or above the start needs a detour: 10 pixels down, across to the
        // middle, up to 10 above the end, then across. From 0, 100 to 80, 40 the bends are 0, 110;
        // 40, 110; 40, 30 and 80, 30. These four points are what av has room for.
        double h = (s.x + e.x) / 2;
        add(s.x, s.y + 10);
        add(h, s.y + 10);
        add(h, e.y - 10);
        add(e.x, e.y - 10);
    }
    object_attr_setvalueof(x, gensym("midpoints"), ac, av);
}
