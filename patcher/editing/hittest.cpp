// What a click finds: the box under a point and the part of it, through
// contained patcher views; the nearest box; z-order; the cord under a
// point.
#include "kiv/hittest.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxview.h"
#include "kiv/jgraphicsgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/hitorder.h"
#include "patcher/jpatcher_internal.h"

namespace {

// What a hit test reads of the view and the preferences, read once for all
// the boxes a patcher hit test tries; the selection only when a box asks.
struct view_state {
    t_object *view = nullptr;
    bool presentation = false;
    bool interacting = false;
    bool autolock = false;
    bool prioritizecords = false;
    double zoom = 1;
    bool selectionread = false;
    std::vector<t_object *> selection;
};

view_state view_read(t_object *view)
{
    view_state s;
    s.view = view;
    s.prioritizecords = patcher_preference_long("prioritizepatchlines") != 0;
    if (!view)
        return s;
    s.presentation = object_attr_getlong(view, gensym("presentation")) != 0;
    s.interacting = object_attr_getlong(view, gensym("unlockedinteraction")) != 0 ||
                    object_attr_getlong(view, gensym("locked")) != 0;
    s.autolock = object_attr_getlong(view, gensym("autolockunselected")) != 0;
    s.zoom = object_attr_getfloat(view, gensym("zoomfactor"));
    return s;
}

// The rectangle the view shows, as the box's rectangle attributes give it
// (a box outside the presentation keeps its patching one).
const t_rect &box_rect(t_object *box, bool presentation)
{
    auto *b = reinterpret_cast<t_jbox *>(box);
    return presentation && b->presentation ? b->presentation_rect : b->patching_rect;
}

// Selected in the view: among the boxes of its "selectedboxes".
bool jbox_is_selected_in_view(t_object *box, view_state &s)
{
    if (!s.view)
        return false;
    if (!s.selectionread) {
        s.selectionread = true;
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(s.view, gensym("selectedboxes"), &ac, &av) == 0)
            for (long i = 0; i < ac; ++i)
                if (atom_gettype(av + i) == A_OBJ)
                    s.selection.push_back(static_cast<t_object *>(atom_getobj(av + i)));
        sysmem_freeptr(av);
    }
    return std::find(s.selection.begin(), s.selection.end(), box) != s.selection.end();
}

bool understands(t_object *x, const char *msg) { return x && zgetfn(x, gensym(msg)) != nullptr; }

// Not operated through automatic locking: boxes that ignore clicks, and
// with autolock those that say so or take no mouse.
bool box_exempt(t_object *box, bool autolock)
{
    if (reinterpret_cast<t_jbox *>(box)->ignoreclick)
        return true;
    if (!autolock)
        return false;
    t_symbol *noautolock = gensym("noautolockunselected");
    if (zgetfn(box, noautolock))
        return object_method(box, noautolock) != nullptr;
    return !understands(box, "mousedown") && !understands(box, "mt_mousedown");
}

// An inlet (outlet) under the box-relative point: its number, else -1.
long io_under(t_object *box, t_object *view, const view_state &s, bool cordsfirst, bool outlets, double px,
              double py)
{
    auto *b = reinterpret_cast<t_jbox *>(box);
    double gx = 4, gy = 3;
    if (s.zoom > 1.25) {
        gx -= s.zoom - 1;
        gy -= s.zoom - 1;
    }
    double height = box_rect(box, s.presentation).height;
    // Every inlet (outlet) lies in one row: a point beside the row's grown
    // band misses them all, which spares a far point a look at each.
    t_rect first{};
    if (jbox_ioplacement(b, view, 0, &first, nullptr, outlets ? 1 : 0) != 0 || py < first.y - gy / 2 ||
        py >= first.y + first.height + gy / 2)
        return -1;
    long n = outlets ? jbox_numoutlets(b) : jbox_numinlets(b);
    for (long i = 0; i < n; ++i) {
        t_rect r = first;
        if (i > 0 && jbox_ioplacement(b, view, i, &r, nullptr, outlets ? 1 : 0) != 0)
            continue;
        t_rect g{r.x - gx / 2, r.y - gy / 2, r.width + gx, r.height + gy};
        if (cordsfirst && !outlets && g.y < 0) {
            g.height += g.y;
            g.y = 0;
        }
        if (cordsfirst && outlets && g.y + g.height > height)
            g.height = height + 1 - g.y;
        if (jgraphics_ptinrect(px, py, g))
            return i;
    }
    return -1;
}

unsigned inside_box(t_object *box, t_object *view, view_state &s, bool editgrab, unsigned *code, long *index,
                    double px, double py)
{
    if (!s.interacting && s.autolock) {
        if (jbox_get_jboxview(reinterpret_cast<t_jbox *>(box))) {
            t_object *hit = nullptr;
            jboxview_hittest(box, view, code, &hit, index, px, py);
            if (*code == JBOX_HITTEST_NOTHING || (hit && jbox_get_ignoreclick(hit)))
                return JBOX_HITTEST_BOX;
            return *code;
        }
    } else if (s.interacting) {
        t_object *o = jbox_get_object(box);
        // A patcher held by a box answers "hittest" in another form (the
        // patcher's own hit test): the box that holds it answers for it.
        if (o && o != box && jpatcher_is_patcher(o))
            o = box;
        method fn = o ? my_object_getmethod(o, gensym("hittest")) : nullptr;
        if (fn) {
            // The class's prototype: (object, view, point).
            auto hittest = reinterpret_cast<long (*)(t_object *, t_object *, t_pt)>(reinterpret_cast<void (*)()>(fn));
            return hittest(o, view, t_pt{px, py}) ? JBOX_HITTEST_CONTENT : JBOX_HITTEST_NOTHING;
        }
    }
    const t_rect &r = box_rect(box, s.presentation);
    t_jboxdrawparams params{};
    jbox_getdrawparams(reinterpret_cast<t_jbox *>(box), view, &params);
    if (!jgraphics_ptinroundedrect(px, py, params.d_cornersize, params.d_cornersize, t_rect{0, 0, r.width, r.height}))
        return JBOX_HITTEST_NOTHING;
    if (s.interacting)
        return JBOX_HITTEST_CONTENT;
    return editgrab ? JBOX_HITTEST_BOX : JBOX_HITTEST_CONTENT;
}

double squared_distance(const t_rect &r, double x, double y)
{
    double dx = x < r.x ? r.x - x : x > r.x + r.width ? x - (r.x + r.width) : 0;
    double dy = y < r.y ? r.y - y : y > r.y + r.height ? y - (r.y + r.height) : 0;
    return dx * dx + dy * dy;
}

constexpr double kFarthest = 1e10;

// The order in which repeated nearest-box searches would take the
// candidates: the boxes containing the point frontmost first, then by
// squared distance, the earlier in box-list order on a tie; those at 1e10
// or beyond never. One sort instead of one search per try, and the
// distances only once no containing box answered.
//
// The candidates are the patcher's boxes but those hidden, ignoring clicks,
// in a locked background or (in a presentation view) outside the
// presentation: the box records' own fields, which the attributes of those
// names read. The walks over the boxes are the whole cost of a hit test in
// a large patcher. The boxes containing the point are found from the flat
// arrays of the box order and rectangles (the presentation rectangle in a
// presentation view, where the candidates are the boxes in the
// presentation), the flags then read from those boxes alone. The tries may
// change the boxes, so the second walk fetches the arrays afresh and no
// walk tries a box.
struct nearest_order {
    t_jpatcher *p;
    bool presentation;
    bool bglocked;
    double x, y;

    nearest_order(t_jpatcher *patcher, bool pres, double px, double py)
        : p(patcher), presentation(pres),
          bglocked(jpatcher_get_bglocked(reinterpret_cast<t_object *>(patcher)) != 0), x(px), y(py)
    {
    }
    bool candidate(const t_jbox *b) const
    {
        return !b->hidden && !b->ignoreclick && !(bglocked && b->background) && !(presentation && !b->presentation);
    }
    // Left and top edges included, as jgraphics_ptinrect.
    bool contains(const t_rect &r) const { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }
    // A box the point lies outside of answers only through its first
    // inlet's or outlet's band (that rectangle grown by at most 1.5 up and
    // down) or the 3 or 6 unit margin round a selected or auto-locked box:
    // never from farther above or below it than those reach. Sideways
    // there is no such bound (a crowded row of inlets runs past the box's
    // edges), so only the vertical distance sorts boxes out; a unit more
    // allows for the rounding of the placement.
    bool within_reach(const t_rect &r) const
    {
        const double h = r.height;
        const double lo = std::min({-6.0, intop - 1.5, h + outtop - 1.5}) - 1;
        const double hi = std::max({h + 6.0, inbottom + 1.5, h + outbottom + 1.5}) + 1;
        // Odd settings (NaN, infinite) bound nothing.
        if (!std::isfinite(lo) || !std::isfinite(hi))
            return true;
        return y >= r.y + lo && y <= r.y + hi;
    }
    // The first inlet's top and bottom from the box's top, the first
    // outlet's from its bottom.
    const double intop = p->inletoffset - p->inletheight / 2, inbottom = intop + p->inletheight;
    const double outtop = -p->outletheight / 2 - p->outletoffset, outbottom = outtop + p->outletheight;
    // The first box, in this order, for which the try answers true.
    template <typename Try>
    t_object *first(Try tryit)
    {
        std::vector<t_object *> containing;
        const hitorder &boxes = hitorder_of(p, presentation);
        const std::vector<t_rect> &rects = presentation ? boxes.presentation : boxes.patching;
        for (size_t i = 0; i < rects.size(); ++i)
            if (contains(rects[i]) && candidate(boxes.boxes[i]))
                containing.push_back(reinterpret_cast<t_object *>(boxes.boxes[i]));
        for (auto it = containing.rbegin(); it != containing.rend(); ++it)
            if (tryit(*it))
                return *it;
        // Without a try nothing has changed: the arrays and the rectangles
        // just read from the boxes serve again, sparing a second look at
        // every box where it lies.
        const bool untried = containing.empty();
        std::vector<std::pair<double, t_object *>> others;
        const hitorder &still = untried ? boxes : hitorder_boxes(p);
        for (size_t i = 0; i < still.boxes.size(); ++i) {
            t_jbox *b = still.boxes[i];
            const t_rect &r = untried ? rects[i] : box_rect(reinterpret_cast<t_object *>(b), presentation);
            if (contains(r) || !within_reach(r) || !candidate(b))
                continue;
            double d = squared_distance(r, x, y);
            if (d < kFarthest)
                others.emplace_back(d, reinterpret_cast<t_object *>(b));
        }
        std::stable_sort(others.begin(), others.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &o : others)
            if (tryit(o.second))
                return o.second;
        return nullptr;
    }
};

void box_hittest(t_object *box, view_state &s, long modifiers, unsigned *code, long *index, double x, double y)
{
    t_object *view = s.view;
    *code = JBOX_HITTEST_NOTHING;
    bool cordsfirst = s.prioritizecords != ((modifiers & 0x8) != 0);
    bool exempt = box_exempt(box, s.autolock);
    bool editgrab = exempt || !s.autolock;
    const t_rect &r = box_rect(box, s.presentation);
    double px = x - r.x, py = y - r.y;
    t_jboxdrawparams params{};
    jbox_getdrawparams(reinterpret_cast<t_jbox *>(box), view, &params);
    double topzone = params.d_inletheight + params.d_inletoffset;
    double bottomzone = params.d_outletheight + params.d_outletoffset;
    if (s.autolock && !exempt && view && !jbox_is_selected_in_view(box, s))
        topzone = bottomzone = 0;
    if (!s.interacting && !s.presentation) {
        bool inlets = py <= topzone, outlets = !inlets && py >= r.height - bottomzone;
        if (inlets || outlets) {
            long i = io_under(box, view, s, cordsfirst, outlets, px, py);
            if (i >= 0) {
                *code = outlets ? JBOX_HITTEST_OUTLET : JBOX_HITTEST_INLET;
                if (index)
                    *index = i;
                return;
            }
        }
    }
    if (px < 0 || py < 0 || px >= r.width || py >= r.height) {
        if (s.interacting || !(s.autolock || jbox_is_selected_in_view(box, s)))
            return;
        double m = s.autolock ? 6 : 3;
        if (jgraphics_ptinrect(px, py, t_rect{-m, -m, r.width + 2 * m, r.height + 2 * m}))
            *code = JBOX_HITTEST_BOX;
        return;
    }
    *code = inside_box(box, view, s, editgrab, code, index, px, py);
}

}  // namespace

extern "C" long jbox_hittest(t_object *box, t_object *view, long modifiers, unsigned *code, long *index, double x,
                             double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!code)
        return 0;
    *code = JBOX_HITTEST_NOTHING;
    if (!box)
        return 0;
    view_state s = view_read(view);
    box_hittest(box, s, modifiers, code, index, x, y);
    return 0;
}

extern "C" t_kiv_err jpatcher_hittest(t_object *p, t_object *view, unsigned *code, t_object **box, long *index,
                                      double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!p || !view)
        return -1;
    unsigned c = 0;
    t_object *hit = nullptr;
    long i = 0;
    view_state s = view_read(view);
    t_jpatcher *jp = jpatcher_if(p);
    if (!jp)
        return -1;
    nearest_order order(jp, s.presentation, x, y);
    hit = order.first([&](t_object *b) {
        box_hittest(b, s, 0, &c, &i, x, y);
        return c != JBOX_HITTEST_NOTHING;
    });
    if (code)
        *code = c;
    if (box)
        *box = hit;
    if (index)
        *index = c == JBOX_HITTEST_INLET || c == JBOX_HITTEST_OUTLET ? i : 0;
    return 0;
}

extern "C" void jboxview_hittest(t_object *box, t_object *view, unsigned *code, t_object **hitbox, long *index,
                                 double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    unsigned c = 0;
    t_object *hit = nullptr;
    long i = 0;
    t_object *contained = box ? jboxview_find_containedview(box, view) : nullptr;
    t_object *patcher = contained ? object_attr_getobj(contained, gensym("patcher")) : nullptr;
    if (patcher) {
        double offset[2] = {0, 0};
        jboxview_getoffset(box, offset);
        x -= offset[0];
        y -= offset[1];
        jpatcher_hittest(patcher, contained, &c, &hit, &i, x, y);
        if (hit && jbox_get_jboxview(reinterpret_cast<t_jbox *>(hit))) {
            t_rect r{};
            jbox_get_rect_for_view(hit, contained, &r);
            jboxview_hittest(hit, contained, &c, &hit, &i, x - r.x, y - r.y);
        }
    }
    if (code)
        *code = c;
    if (hitbox)
        *hitbox = hit;
    if (index)
        *index = i;
}

extern "C" t_kiv_err jpatcher_nearestbox(t_object *p, t_object *view, long count, t_atom *boxes, t_object **out,
                                         double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!p || !boxes || !out)
        return -1;
    *out = nullptr;
    bool presentation = view && object_attr_getlong(view, gensym("presentation")) != 0;
    t_symbol *kind = gensym(presentation ? "presentation_rect" : "patching_rect");
    std::vector<t_atom> containing;
    double best = kFarthest;
    for (long i = 0; i < count; ++i) {
        auto *b = static_cast<t_object *>(atom_getobj(boxes + i));
        if (!b)
            continue;
        if (jbox_intersectspt(reinterpret_cast<t_jbox *>(b), kind, t_pt{x, y})) {
            containing.push_back(boxes[i]);
            continue;
        }
        double d = squared_distance(box_rect(b, presentation), x, y);
        if (containing.empty() && d < best) {
            best = d;
            *out = b;
        }
    }
    if (!containing.empty()) {
        jpatcher_sortboxes_byzorder(p, 1, static_cast<long>(containing.size()), containing.data());
        *out = static_cast<t_object *>(atom_getobj(containing.data()));
    }
    return 0;
}

extern "C" t_kiv_err jpatcher_sortboxes_byzorder(t_object *p, long reverse, long count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!p || !boxes)
        return -1;
    if (count < 2)
        return 0;
    long all = 0;
    t_atom *list = nullptr;
    jpatcher_getboxes(p, &all, &list);
    jpatcher_box_pushtemp(p);
    jpatcher_box_cleartemp(p);
    jpatcher_box_marktemp(p, count, boxes);
    long n = 0;
    for (long k = 0; k < all && n < count; ++k) {
        t_atom *a = list + (reverse ? all - 1 - k : k);
        if (jpatcher_box_checktemp(p, static_cast<t_object *>(atom_getobj(a)))) {
            jpatcher_box_settemp(p, static_cast<t_object *>(atom_getobj(a)), 0);
            boxes[n++] = *a;
        }
    }
    jpatcher_box_poptemp(p);
    sysmem_freeptr(list);
    return 0;
}

extern "C" t_kiv_err jpatcher_hittest_line(t_object *p, t_object *, t_object **line, long *value, double x,
                                           double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (line)
        *line = nullptr;
    if (value)
        *value = 0;
    t_symbol *hittest = gensym("hittest");
    for (t_object *l = p ? jpatcher_get_firstline(p) : nullptr; l; l = jpatchline_get_nextline(l)) {
        t_atom square[4];
        atom_setfloat(square, x - 2);
        atom_setfloat(square + 1, y - 2);
        atom_setfloat(square + 2, 5);
        atom_setfloat(square + 3, 5);
        t_atom rv{};
        if (!my_object_getmethod(l, hittest) || object_method_typed(l, hittest, 4, square, &rv) != 0 || atom_gettype(&rv) != A_LONG ||
            atom_getlong(&rv) < 0)
            continue;
        if (line)
            *line = l;
        if (value)
            *value = static_cast<long>(atom_getlong(&rv));
        break;
    }
    return 0;
}

extern "C" t_object *jpatcher_windowalreadyopen(const char *, short) noexcept { return nullptr; }
