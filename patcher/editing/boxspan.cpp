// The span of boxes: the bounding rectangle of boxes and of the patch
// cords that run between them.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/sysmem.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/hitorder.h"
#include "patcher/jpatcher_internal.h"

namespace {

struct Extent {
    double left = 1e10, top = 1e10, right = -1e10, bottom = -1e10;
    void add(double x, double y)
    {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    void add(const t_rect &r)
    {
        add(r.x, r.y);
        add(r.x + r.width, r.y + r.height);
    }
};

// A cord covers its two ends and every bend between them.
void add_cord(Extent &e, t_object *cord)
{
    // A cord's own record read directly, as its "startpoint", "endpoint"
    // and "midpoints" (at most 512 points) answer: the attributes' atoms
    // cost more than the rest of the span of a large patcher.
    if (jpatchline_is(cord)) {
        t_jpatchline *l = jpatchline_of(cord);
        double v[2] = {0, 0};
        jpatchline_getstartpoint(l, v, v + 1);
        e.add(v[0], v[1]);
        v[0] = v[1] = 0;
        jpatchline_getendpoint(l, v, v + 1);
        e.add(v[0], v[1]);
        const t_jpoints *points = l->points;
        const t_atom_long n = points ? std::min<t_atom_long>(points->count, 512) : 0;
        for (t_atom_long i = 0; i < n; ++i)
            e.add(points->pt[i].x, points->pt[i].y);
        return;
    }
    double x = 0, y = 0;
    if (jpatchline_get_startpoint(cord, &x, &y) == 0)
        e.add(x, y);
    if (jpatchline_get_endpoint(cord, &x, &y) == 0)
        e.add(x, y);
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(cord, gensym("midpoints"), &ac, &av) != 0)
        return;
    for (long i = 0; i + 1 < ac; i += 2)
        e.add(atom_getfloat(av + i), atom_getfloat(av + i + 1));
    sysmem_freeptr(av);
}

// The view's look is read once for all the boxes: read for each, its
// attribute look-ups cost more than the rest of a large patcher's span.
bool box_rect(t_object *box, t_object *view, const jbox_viewlook &look, t_rect *r)
{
    if (view)
        return !jbox_hiddenin(jbox_of(box), look) && jbox_get_rect_for_sym(box, look.rectkind, r) == 0;
    return jbox_get_patching_rect(box, r) == 0;
}

void add_cords(Extent &e, t_object *p, t_object *view, long count, t_atom *boxes, bool all)
{
    if (view && patcherview_get_presentation(view))
        return;
    std::vector<t_object *> cords;
    if (all) {
        // Every box listed: every cord of the patcher with both ends joins
        // two of them, and marking the boxes to find those would cost as
        // much as the span.
        for (t_object *line : patcher_things<t_object>(jpatcher_if(p)->linelist))
            if (jpatchline_is(line) && jpatchline_of(line)->box1 && jpatchline_of(line)->box2)
                cords.push_back(line);
    } else {
        // Some boxes: each box's own cords, a cord taken under its source
        // box when its destination is listed too, so that the span of one
        // box of a large patcher costs what that box's cords cost.
        t_jpatcher *jp = jpatcher_if(p);
        std::unordered_set<t_object *> listed;
        std::vector<t_object *> order;
        for (long i = 0; i < count; ++i)
            if (t_object *box = jpatcher_resolve_boxatom(jp, boxes + i); box && listed.insert(box).second)
                order.push_back(box);
        for (t_object *box : order)
            for (t_object *line : jpatcher_cords_of(jp, box))
                if (jpatchline_is(line) && jpatchline_of(line)->box1 == box && listed.count(jpatchline_of(line)->box2))
                    cords.push_back(line);
    }
    bool locked = view && patcherview_get_locked(view);
    for (t_object *cord : cords)
        if (cord && !(locked && jpatchline_get_hidden(cord)))
            add_cord(e, cord);
}

}  // namespace

extern "C" t_kiv_err jpatcher_boxspan(t_object *p, t_object *view, long count, t_atom *boxes, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *jp = jpatcher_if(p);
    if (!jp || !rect)
        return KIV_ERR_GENERIC;
    Extent e;
    bool counted = false;
    const jbox_viewlook look = jbox_viewlook_of(view);
    auto add_box = [&](t_object *box) {
        t_rect r{};
        if (box && box_rect(box, view, look, &r)) {
            e.add(r);
            counted = true;
        }
    };
    const bool all = count <= 0 || !boxes;
    if (all) {
        // Every box: the patcher's own, taken from the hit test's kept
        // order with nothing to resolve. The span of a large patcher is
        // made again at the end of every move (each arrow key), and
        // atoms made and resolved for each box cost a sixth of it.
        if (jp->freeing) {
            const std::vector<t_object *> walked = patcher_things<t_object>(jp->boxlist);
            for (t_object *box : walked)
                add_box(box);
            count = static_cast<long>(walked.size());
        } else {
            const std::vector<t_jbox *> &kept = hitorder_boxes(jp).boxes;
            for (t_jbox *b : kept)
                add_box(jbox_obj(b));
            count = static_cast<long>(kept.size());
        }
    } else {
        for (long i = 0; i < count; ++i)
            add_box(jpatcher_resolve_boxatom(jp, boxes + i));
    }
    if (!counted)
        e = Extent{0, 0, 0, 0};
    if (count > 0)
        add_cords(e, p, view, count, boxes, all);
    *rect = t_rect{e.left, e.top, e.right - e.left, e.bottom - e.top};
    return KIV_ERR_NONE;
}
