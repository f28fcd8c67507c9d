// Filters over arrays of boxes and the next box in a direction. The filters
// compact the array in place so the canvas and the hit tests can chain
// them over one array without copying.
#include "kiv/boxquery.h"

#include <cmath>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/jboxgeom.h"
#include "kiv/jgraphicsgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

t_jbox *box_of(t_atom *a) { return static_cast<t_jbox *>(atom_getobj(a)); }

// Keeps the atoms whose box the predicate accepts, in order.
template <typename Keep>
t_kiv_err boxes_filter(t_object *p, long *count, t_atom *boxes, Keep keep)
{
    // These three checks serve every filter built on this function. On -1 the array and the count
    // are left as they were; a filter that keeps nothing still returns 0, with a count of 0.
    if (!p || !count || !boxes)
        return -1;
    // The write position can never pass the read position, so compacting in place loses no atom
    // that has yet to be tested. With A B C D and B and D refused, the array ends as A C C D with
    // a count of 2; whatever lies beyond the count is left over and must not be read.
    long kept = 0;
    for (long i = 0; i < *count; ++i) {
        if (keep(box_of(boxes + i)))
            boxes[kept++] = boxes[i];
    }
    *count = kept;
    return 0;
}

bool atoms_equal_raw(const t_atom *a, const t_atom *b)
{
    // The type has to match as well as the bits: an integer 1 does not equal a float 1.0, and 0.0
    // differs from -0.0.
    return a->a_type == b->a_type && std::memcmp(&a->a_w, &b->a_w, sizeof a->a_w) == 0;
}

// The outcome of operators -1 and 1 (before negate): the one value below
// the query's.
bool query_less(long ac, const t_atom *value, const t_atom *query, bool *failed)
{
    if (ac != 1) {
        error("jpatcher_queryattr: can't test array attr in this way");
        *failed = true;
        return false;
    }
    // The box's own value picks the comparison, and the query's atom is then read through the same
    // getter, whatever type it has.
    if (atom_gettype(value) == A_FLOAT)
        return atom_getfloat(value) < atom_getfloat(query);
    if (atom_gettype(value) == A_LONG)
        return atom_getlong(value) < atom_getlong(query);
    error("jpatcher_queryattr: not meaningful on this data type");
    *failed = true;
    return false;
}

// The centre of inlet (outlet) i of the box in the view's coordinates; false
// when the box has no such one.
bool io_centre(t_jbox *b, t_object *view, long i, long outlet, double *x, double *y)
{
    // The connector's rectangle is relative to its box, so the box's origin in the view is added:
    // a box at x 100 with a connector at 10, 8 wide, gives 100 + 10 + 4 = 114. On false, x and y
    // are not written.
    t_rect io{}, r{};
    if (jbox_ioplacement(b, view, i, &io, nullptr, outlet) != 0)
        return false;
    jbox_get_rect_for_view(reinterpret_cast<t_object *>(b), view, &r);
    *x = r.x + io.x + io.width / 2;
    *y = r.y + io.y + io.height / 2;
    return true;
}

// A reference point (px, py) and two lines, each held as x0, y0, x1, y1. The point tells which
// side of each line is the inner one, so the lines may be given in either order and run either
// way.
struct guide_lines {
    double px, py;
    double a[4];
    double b[4];
};

bool between_lines(const guide_lines &g, double x, double y)
{
    // With vertical lines at x 0 and x 100 and the reference point at x 50, a point at x 30 passes
    // both tests, while one at x 130 fails the second.
    return jgraphics_points_on_same_side_of_line(x, y, g.px, g.py, g.a[0], g.a[1], g.a[2], g.a[3]) &&
           jgraphics_points_on_same_side_of_line(x, y, g.px, g.py, g.b[0], g.b[1], g.b[2], g.b[3]);
}

// Keeps the boxes with an end of the kind that the other box's end k can
// be joined to and that lies between the guide lines.
t_kiv_err connectable_between(t_object *p, t_object *view, t_object *other, long k, long *count, t_atom *boxes,
                              const guide_lines &g, bool inlets)
{
    if (!other)
        return -1;
    auto *o = reinterpret_cast<t_jbox *>(other);
    return boxes_filter(p, count, boxes, [&](t_jbox *b) {
        long n = inlets ? jbox_numinlets(b) : jbox_numoutlets(b);
        for (long i = 0; i < n; ++i) {
            // The callee takes the receiving box first, then the source, the outlet and the inlet.
            // When inlets are sought, k is therefore an outlet of the other box; when outlets are
            // sought, k is its inlet and the candidate moves to the source's place.
            bool can = inlets ? jbox_outletcanconnecttoinlet(b, o, k, i) : jbox_outletcanconnecttoinlet(o, b, i, k);
            double x = 0, y = 0;
            // The order matters: x and y mean something only once io_centre has succeeded. One
            // fitting end is enough to keep the box.
            if (can && io_centre(b, view, i, inlets ? 0 : 1, &x, &y) && between_lines(g, x, y))
                return true;
        }
        return false;
    });
}

// The distance of b ahead of a in the direction (along) and beside it
// (across, 0 when they overlap across the direction).
struct box_distance {
    double along;
    // Measured between the left (or top) edges, not as a gap; next_replaces only asks whether it
    // is zero.
    double across;
};

bool spans_overlap(double a0, double a1, double b0, double b1)
{
    // The ends count as inside, so 0 to 10 and 10 to 20 overlap. The last case is b covering a
    // entirely, where neither end of b lies within a.
    return (b0 >= a0 && b0 <= a1) || (b1 >= a0 && b1 <= a1) || (b0 <= a0 && b1 >= a1);
}

box_distance next_distance(const t_rect &a, const t_rect &b, long direction)
{
    double al = a.x, ar = a.x + a.width, at = a.y, ab = a.y + a.height;
    double bl = b.x, br = b.x + b.width, bt = b.y, bb = b.y + b.height;
    double across_v = spans_overlap(al, ar, bl, br) ? 0 : std::fabs(al - bl);
    double across_h = spans_overlap(at, ab, bt, bb) ? 0 : std::fabs(at - bt);
    switch (direction) {
    case JPATCHER_NEXT_UP:
        // Normally the gap between the facing edges: a's top at 100 and b's bottom at 70 give 30.
        // If b reaches past that edge, the far edges are compared instead: b from 90 to 120 has a
        // gap of -20 and so gives 100 - 90 = 10, still ahead because it starts higher. A b that
        // starts lower comes out negative. The other directions mirror this.
        return {at - bb >= 0 ? at - bb : at - bt, across_v};
    case JPATCHER_NEXT_DOWN:
        return {bt - ab >= 0 ? bt - ab : bb - ab, across_v};
    case JPATCHER_NEXT_LEFT:
        return {al - br >= 0 ? al - br : al - bl, across_h};
    case JPATCHER_NEXT_RIGHT:
        return {bl - ar >= 0 ? bl - ar : br - ar, across_h};
    default:
        // A distance of 0 is never taken by jpatcher_findnextbox, so an unknown direction finds no
        // box.
        return {0, 0};
    }
}

// Whether the candidate replaces the one taken: overlapping across beats
// not overlapping; within the same kind the nearer, or the later on a tie.
bool next_replaces(const box_distance &c, const box_distance &taken)
{
    bool cz = c.across == 0, tz = taken.across == 0;
    if (cz != tz)
        return cz;
    return c.along <= taken.along;
}

}  // namespace

extern "C" t_kiv_err jpatcher_rectintersectsboxrect(t_object *p, t_rect *r, t_symbol *rectname, long *count,
                                                    t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!r)
        return -1;
    return boxes_filter(p, count, boxes, [&](t_jbox *b) {
        t_rect br{};
        jbox_getrect(b, rectname, &br);
        return jgraphics_rectintersectsrect(&br, r) != 0;
    });
}

extern "C" t_kiv_err jpatcher_outletcanconnect(t_object *p, t_object *box, long n, long *count,
                                               t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    auto *q = reinterpret_cast<t_jbox *>(box);
    // Outlet n of the box joins some inlet of the candidate.
    return boxes_filter(p, count, boxes, [&](t_jbox *b) { return jbox_outletcanconnect(b, q, n) != 0; });
}

extern "C" t_kiv_err jpatcher_inletcanconnect(t_object *p, t_object *box, long n, long *count,
                                              t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    auto *q = reinterpret_cast<t_jbox *>(box);
    // Some outlet of the candidate joins inlet n of the box.
    return boxes_filter(p, count, boxes, [&](t_jbox *b) { return jbox_inletcanconnect(b, q, n) != 0; });
}

extern "C" t_kiv_err jpatcher_boxverticalposition(t_object *p, long above, long bytop, long *count, t_atom *boxes,
                                                  double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return boxes_filter(p, count, boxes, [&](t_jbox *b) {
        const t_rect &r = b->patching_rect;
        double edge = bytop ? r.y : r.y + r.height;
        // The two answers are exact opposites, and an edge lying on y counts as below: a box at 10
        // with height 20, tested by its bottom against 30, is not above.
        return above ? edge < y : edge >= y;
    });
}

// Tests one object against a query and returns -1 for a match, 0 for none. Operator 0 is equality
// of all the values, -1 is less than, and 1 is not less than.
extern "C" long jpatcher_queryattr_selector(t_object *x, t_jpatcher_attrquery *q) noexcept
{
    if (!x || !q || !q->attr)
        return 0;
    long ac = 0;
    t_atom *av = nullptr;
    // An attribute that cannot be read ends here, before negate is applied, so a negated query
    // does not match such an object either. The values fetched belong to this function and are
    // freed on both ways out.
    if (object_attr_getvalueof(x, q->attr, &ac, &av) != 0 || !av) {
        sysmem_freeptr(av);
        return 0;
    }
    bool negate = q->negate != 0;
    bool outcome = false;
    // Lists of different lengths are simply unequal, so a negated equality query matches them.
    if (ac == q->count) {
        bool failed = false;
        switch (q->op) {
        case 0:
            outcome = true;
            for (long i = 0; i < ac && outcome; ++i)
                outcome = atoms_equal_raw(av + i, q->value + i);
            break;
        case 1:
            // Not less than is less than with the answer turned round: value 5 against query 3 is
            // not less, and the flipped negate makes that a match. If the caller asked for negate
            // too, the two cancel out and leave plain less than.
            negate = !negate;
            [[fallthrough]];
        case -1:
            outcome = query_less(ac, av, q->value, &failed);
            break;
        default:
            error("jpatcher_queryattr: unknown attr_op");
            break;
        }
    }
    sysmem_freeptr(av);
    return outcome != negate ? -1 : 0;
}

extern "C" t_kiv_err jpatcher_queryattr(t_object *p, t_symbol *attr, long op, long negate, long ac, t_atom *av,
                                        long *count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!attr || !av || ac == 0)
        return -1;
    // The query only points to the caller's atoms, which is enough because the filter finishes
    // before this function returns.
    t_jpatcher_attrquery q{attr, op, negate, ac, av};
    return boxes_filter(p, count, boxes, [&](t_jbox *b) {
        return jpatcher_queryattr_selector(reinterpret_cast<t_object *>(b), &q) != 0;
    });
}

extern "C" t_kiv_err jpatcher_understands(t_object *p, t_symbol *msg, long *count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // A null message keeps no box: the call succeeds with a count of 0.
    return boxes_filter(p, count, boxes, [&](t_jbox *b) { return msg && my_object_getmethod(b, msg) != nullptr; });
}

extern "C" t_kiv_err jpatcher_hasconnectableinletbetweenlines(t_object *p, t_object *view, t_object *other, long k,
                                                              long *count, t_atom *boxes, double px, double py,
                                                              double ax0, double ay0, double ax1, double ay1,
                                                              double bx0, double by0, double bx1, double by1) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    guide_lines g{px, py, {ax0, ay0, ax1, ay1}, {bx0, by0, bx1, by1}};
    return connectable_between(p, view, other, k, count, boxes, g, true);
}

extern "C" t_kiv_err jpatcher_hasconnectableoutletbetweenlines(t_object *p, t_object *view, t_object *other, long k,
                                                               long *count, t_atom *boxes, double px, double py,
                                                               double ax0, double ay0, double ax1, double ay1,
                                                               double bx0, double by0, double bx1,
                                                               double by1) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    guide_lines g{px, py, {ax0, ay0, ax1, ay1}, {bx0, by0, bx1, by1}};
    return connectable_between(p, view, other, k, count, boxes, g, false);
}

extern "C" t_kiv_err jpatcher_findnextbox(t_object *p, t_object *view, t_object *box, long direction, long count,
                                          t_atom *boxes, t_object **out) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Cleared before the other checks, since a call with a null patcher or box also returns 0; the
    // caller tells the outcome from *out alone.
    if (out)
        *out = nullptr;
    if (!p || !box || !out)
        return 0;
    t_atom *fetched = nullptr;
    // Without a list, every box the patcher returns is searched. The count is reset because a null
    // array may come with a count that is not 0. Only the fetched array is freed at the end; for a
    // caller's array that pointer stays null.
    if (count == 0 || !boxes) {
        count = 0;
        jpatcher_getboxes(p, &count, &fetched);
        boxes = fetched;
    }
    // The view's mode once, the rectangles from the box records: the
    // arrow keys search every box of large patchers.
    bool presentation = view && object_attr_getlong(view, gensym("presentation")) != 0;
    auto rect_of = [presentation](t_object *b) {
        auto *jb = reinterpret_cast<t_jbox *>(b);
        // Both the view and the box must be in presentation for the presentation rectangle to be
        // used; otherwise the patching rectangle stands in.
        return presentation && jb->presentation ? jb->presentation_rect : jb->patching_rect;
    };
    t_rect a = rect_of(box);
    t_object *taken = nullptr;
    box_distance best{};
    for (long i = 0; i < count; ++i) {
        auto *b = static_cast<t_object *>(atom_getobj(boxes + i));
        if (!b || b == box)
            continue;
        t_rect r = rect_of(b);
        box_distance d = next_distance(a, r, direction);
        // Going right from a box spanning x 0 to 50 and y 0 to 20, a box at x 60, y 100 is taken
        // first (along 10, across 100), then gives way to one at x 150, y 10 (along 100, across
        // 0). The order of the list decides only ties. While nothing is taken, best holds no real
        // distance, hence the test of taken first.
        if (d.along > 0 && (!taken || next_replaces(d, best))) {
            taken = b;
            best = d;
        }
    }
    *out = taken;
    sysmem_freeptr(fetched);
    return 0;
}
