// The span of boxes: the bounding rectangle of boxes and of the patch
// cords that run between them.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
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
#include "kiv/systhread.h"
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
    bool empty() const { return left > right; }
    void add(const Extent &other)
    {
        if (!other.empty()) {
            add(other.left, other.top);
            add(other.right, other.bottom);
        }
    }
};

// Whether a cord counts in a span: it joins two boxes, and a locked view
// leaves out the hidden ones.
bool cord_counts(t_object *cord, bool locked)
{
    return cord && jpatchline_is(cord) && jpatchline_of(cord)->box1 && jpatchline_of(cord)->box2 &&
           !(locked && jpatchline_get_hidden(cord));
}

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
        cords = patcher_things<t_object>(jpatcher_if(p)->linelist);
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
        if (cord_counts(cord, locked))
            add_cord(e, cord);
}

// ---- The kept span of every box ---------------------------------------------------------

// Counts the changes that forget every kept span; a span kept at another
// count is made again. Any thread may count.
std::atomic<uint64_t> s_forgotten{1};

// The span of every box of one patcher as one view shows it, part by part:
// each box's rectangle and each cord's points, so that a moved box or cord
// changes its own part alone.
struct KeptSpan {
    t_jpatcher *patcher = nullptr;
    t_object *view = nullptr;
    jbox_viewlook look;
    bool cords_shown = false;  // not in a presentation view
    bool locked = false;       // hidden cords are left out
    uint64_t forgotten = 0;
    uint64_t linesgen = 0;
    std::vector<t_object *> boxes, cords;
    std::vector<Extent> box_parts, cord_parts;
    // Where each box and cord is, made at the first change.
    std::unordered_map<t_object *, size_t> box_at, cord_at;
    // The parts changed since the span was last asked for, made again
    // then: a moved box's cords hear of it several times each.
    std::vector<char> box_stale, cord_stale;
    std::vector<size_t> stale_boxes, stale_cords;

    bool current() const { return forgotten == s_forgotten.load(std::memory_order_relaxed) && linesgen == patcher->linesgen; }
};

std::vector<std::unique_ptr<KeptSpan>> &kept_spans()
{
    static auto *kept = new std::vector<std::unique_ptr<KeptSpan>>();
    return *kept;
}

Extent box_part(const KeptSpan &k, t_object *box)
{
    Extent e;
    t_rect r{};
    if (box && box_rect(box, k.view, k.look, &r))
        e.add(r);
    return e;
}

Extent cord_part(const KeptSpan &k, t_object *cord)
{
    Extent e;
    if (k.cords_shown && cord_counts(cord, k.locked))
        add_cord(e, cord);
    return e;
}

void mark_cord(KeptSpan &k, size_t i)
{
    if (!k.cord_stale[i]) {
        k.cord_stale[i] = 1;
        k.stale_cords.push_back(i);
    }
}

// The changed parts made again; false when a changed box has a cord the
// span does not hold, or when most boxes changed: then the span is made
// anew, which costs less than finding each changed box's cords (a patcher
// shown for the first time hears of every box once its view made the
// span).
bool renew_parts(KeptSpan &k)
{
    if (k.stale_boxes.size() >= 64 && k.stale_boxes.size() * 2 >= k.boxes.size())
        return false;
    for (size_t i : k.stale_boxes) {
        k.box_stale[i] = 0;
        k.box_parts[i] = box_part(k, k.boxes[i]);
        for (t_object *cord : jpatcher_cords_of(k.patcher, k.boxes[i])) {
            auto at = k.cord_at.find(cord);
            if (at == k.cord_at.end())
                return false;
            mark_cord(k, at->second);
        }
    }
    k.stale_boxes.clear();
    for (size_t i : k.stale_cords) {
        k.cord_stale[i] = 0;
        k.cord_parts[i] = cord_part(k, k.cords[i]);
    }
    k.stale_cords.clear();
    return true;
}

KeptSpan *kept_span_of(t_jpatcher *jp, t_object *view, const jbox_viewlook &look)
{
    const bool cords_shown = !(view && patcherview_get_presentation(view));
    const bool locked = view && patcherview_get_locked(view);
    auto &kept = kept_spans();
    std::erase_if(kept, [](const std::unique_ptr<KeptSpan> &k) { return !k->current(); });
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        KeptSpan &k = **it;
        if (k.patcher == jp && k.view == view && k.look.locked == look.locked &&
            k.look.presentation == look.presentation && k.look.rectkind == look.rectkind &&
            k.cords_shown == cords_shown && k.locked == locked) {
            if (renew_parts(k))
                return &k;
            kept.erase(it);
            break;
        }
    }
    // A few views at a time; more forget the others.
    if (kept.size() >= 8)
        kept.clear();
    auto k = std::make_unique<KeptSpan>();
    k->patcher = jp;
    k->view = view;
    k->look = look;
    k->cords_shown = cords_shown;
    k->locked = locked;
    k->forgotten = s_forgotten.load(std::memory_order_relaxed);
    k->linesgen = jp->linesgen;
    for (t_jbox *b : hitorder_boxes(jp).boxes) {
        k->boxes.push_back(jbox_obj(b));
        k->box_parts.push_back(box_part(*k, jbox_obj(b)));
    }
    for (t_object *line : patcher_things<t_object>(jp->linelist)) {
        k->cords.push_back(line);
        k->cord_parts.push_back(cord_part(*k, line));
    }
    kept.push_back(std::move(k));
    return kept.back().get();
}

// The span the parts make: the boxes', then the cords' (from (0, 0) when
// no box counts).
Extent kept_span_extent(const KeptSpan &k)
{
    Extent e;
    for (const Extent &part : k.box_parts)
        e.add(part);
    if (e.empty())
        e = Extent{0, 0, 0, 0};
    if (!k.boxes.empty())
        for (const Extent &part : k.cord_parts)
            e.add(part);
    return e;
}

void index_parts(KeptSpan &k)
{
    if (!k.box_at.empty() || !k.cord_at.empty())
        return;
    k.box_stale.assign(k.boxes.size(), 0);
    k.cord_stale.assign(k.cords.size(), 0);
    k.box_at.reserve(k.boxes.size());
    for (size_t i = 0; i < k.boxes.size(); ++i)
        k.box_at.emplace(k.boxes[i], i);
    k.cord_at.reserve(k.cords.size());
    for (size_t i = 0; i < k.cords.size(); ++i)
        k.cord_at.emplace(k.cords[i], i);
}

// The cord's part marked for making again; false when the span does not
// hold the cord.
bool renew_cord(KeptSpan &k, t_object *cord)
{
    auto at = k.cord_at.find(cord);
    if (at == k.cord_at.end())
        return false;
    mark_cord(k, at->second);
    return true;
}

// Each current span of the patcher, indexed; the others go.
template <class Fn>
void each_kept_span_of(t_jpatcher *p, Fn &&fn)
{
    // The kept spans are the main thread's: a change on another thread
    // forgets them all.
    if (!systhread_ismainthread()) {
        boxspan_forget();
        return;
    }
    auto &kept = kept_spans();
    if (kept.empty())
        return;
    std::erase_if(kept, [p](const std::unique_ptr<KeptSpan> &k) {
        if (!k->current())
            return true;
        if (k->patcher != p)
            return false;
        index_parts(*k);
        return false;
    });
    for (auto &k : kept)
        if (k->patcher == p && !fn(*k))
            k->forgotten = 0;
}

}  // namespace

void boxspan_forget(void) { s_forgotten.fetch_add(1, std::memory_order_relaxed); }

void boxspan_box_changed(t_jpatcher *p, t_object *box)
{
    if (!p || !box)
        return;
    each_kept_span_of(p, [&](KeptSpan &k) {
        auto at = k.box_at.find(box);
        if (at == k.box_at.end())
            return false;
        if (!k.box_stale[at->second]) {
            k.box_stale[at->second] = 1;
            k.stale_boxes.push_back(at->second);
        }
        return true;
    });
}

void boxspan_cord_changed(t_jpatcher *p, t_object *cord)
{
    if (!p || !cord)
        return;
    each_kept_span_of(p, [&](KeptSpan &k) { return renew_cord(k, cord); });
}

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
    // Every box of a patcher not being freed: the kept span, its boxes
    // taken from the hit test's kept order.
    if (all && !jp->freeing) {
        const Extent kept = kept_span_extent(*kept_span_of(jp, view, look));
        *rect = t_rect{kept.left, kept.top, kept.right - kept.left, kept.bottom - kept.top};
        return KIV_ERR_NONE;
    }
    if (all) {
        // A patcher being freed: its own boxes, as they are.
        const std::vector<t_object *> walked = patcher_things<t_object>(jp->boxlist);
        for (t_object *box : walked)
            add_box(box);
        count = static_cast<long>(walked.size());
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
