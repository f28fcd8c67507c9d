// The arrangement of a patcher's boxes without changing what they are:
// z-order and the background layer of named boxes, moving and sizing sets
// of boxes (with the bends of the cords between moved boxes), scaling all
// boxes or their fonts, sorting box lists by position, excluding marked
// boxes, and the inlet or outlet nearest to a point. Operations on named
// boxes open a temporary-mark level of their own, so they nest.
#include <algorithm>
#include <vector>

#include "kiv/atom.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/attr.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// One temporary-mark level for the scope, marking the boxes the atoms name.
class MarkLevel {
public:
    MarkLevel(t_jpatcher *p, long ac, t_atom *av) : p_(p)
    {
        jpatcher_box_pushtemp(jpatcher_obj(p));
        // A level's bit may still be set on boxes an earlier level of the
        // same depth marked and left: a fresh level starts with none.
        jpatcher_box_cleartemp(jpatcher_obj(p));
        if (ac > 0 && av)
            jpatcher_box_marktemp(jpatcher_obj(p), ac, av);
    }
    ~MarkLevel() { jpatcher_box_poptemp(jpatcher_obj(p_)); }
    MarkLevel(const MarkLevel &) = delete;
    MarkLevel &operator=(const MarkLevel &) = delete;
    bool marked(t_object *box) const { return jpatcher_box_checktemp(jpatcher_obj(p_), box) != 0; }
    void clear(t_object *box) const { jpatcher_box_settemp(jpatcher_obj(p_), box, 0); }

private:
    t_jpatcher *p_;
};

std::vector<t_object *> boxes_of(t_jpatcher *p)
{
    std::vector<t_object *> out;
    patcher_each<t_object>(p->boxlist, [&](t_object *b) { out.push_back(b); });
    return out;
}

// Walks the boxes back to front (or front to back), each taken before the
// one before it acts: a box that moves in the list is not met twice, as
// the copy is the order of the walk's start.
void zorder_walk(t_jpatcher *p, long ac, t_atom *av, bool backtofront, void (*act)(t_object *))
{
    MarkLevel level(p, ac, av);
    std::vector<t_object *> boxes = boxes_of(p);
    if (!backtofront)
        std::reverse(boxes.begin(), boxes.end());
    for (t_object *box : boxes) {
        if (!level.marked(box))
            continue;
        act(box);
        level.clear(box);
    }
}

void bringtofront(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    // One box (a box just made, a click) needs no walk of the patcher's
    // boxes: the box moves on its own.
    if (ac == 1 && av) {
        if (t_object *box = jpatcher_box_named(jpatcher_obj(p), av))
            jbox_bringtofront(jbox_of(box));
        return;
    }
    zorder_walk(p, ac, av, true, [](t_object *b) { jbox_bringtofront(jbox_of(b)); });
}
void bringforward(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    zorder_walk(p, ac, av, true, [](t_object *b) { jbox_bringforward(jbox_of(b)); });
}
void sendtoback(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    zorder_walk(p, ac, av, false, [](t_object *b) { jbox_sendtoback(jbox_of(b)); });
}
void sendbackward(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    zorder_walk(p, ac, av, false, [](t_object *b) { jbox_sendbackward(jbox_of(b)); });
}
void includebg(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    zorder_walk(p, ac, av, false, [](t_object *b) { jbox_set_background(b, 1); });
}
void excludebg(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    zorder_walk(p, ac, av, false, [](t_object *b) { jbox_set_background(b, 0); });
}

// ---- Moving and sizing ----------------------------------------------------------------------

std::vector<t_object *> named_boxes(t_jpatcher *p, long ac, t_atom *av)
{
    std::vector<t_object *> out;
    for (long i = 0; i < ac; ++i)
        if (t_object *box = jpatcher_resolve_boxatom(p, av + i))
            out.push_back(box);
    return out;
}

// The bends of every cord with midpoints from a moved box to a moved box
// follow the move, each cord once for each time its source box is named:
// one walk of the cords for the whole move, the boxes looked up in a
// sorted copy of the list.
void move_bends(t_jpatcher *p, const std::vector<t_object *> &moved, double dx, double dy)
{
    std::vector<t_object *> sorted = moved;
    std::sort(sorted.begin(), sorted.end());
    patcher_each<t_object>(p->linelist, [&](t_object *line) {
        if (!jpatchline_is(line))
            return;
        t_jpatchline *cord = jpatchline_of(line);
        if (!cord->points || cord->points->count <= 0 || !std::binary_search(sorted.begin(), sorted.end(), cord->box2))
            return;
        auto named = std::equal_range(sorted.begin(), sorted.end(), cord->box1);
        for (auto i = named.first; i != named.second; ++i)
            jpatchline_offsetmidpoints(cord, dx, dy);
    });
}

t_kiv_err change_boxes(t_jpatcher *p, long ac, t_atom *av, bool move)
{
    if (ac < 4 || !av || atom_gettype(av) != A_SYM)
        return KIV_ERR_GENERIC;
    t_symbol *which = atom_getsym(av);
    double dx = atom_getfloat(av + 1), dy = atom_getfloat(av + 2);
    std::vector<t_object *> boxes = named_boxes(p, ac - 3, av + 3);
    // A move of many boxes updates each of their cords once, at the end,
    // not once for every box the cord joins (unless the caller already
    // gathers the updates).
    const bool cords = move && which == psyms().patching_rect;
    const bool bulk = cords && !p->bulkupdate && boxes.size() > 1;
    if (bulk)
        jpatcher_beginbulkupdate(jpatcher_obj(p));
    t_kiv_err result = KIV_ERR_NONE;
    for (t_object *box : boxes) {
        t_rect r{};
        jbox_get_rect_for_sym(box, which, &r);
        if (move) {
            r.x += dx;
            r.y += dy;
        } else {
            r.width += dx;
            r.height += dy;
        }
        t_kiv_err err = jbox_set_rect_for_sym(box, which, &r);
        if (move)
            result = err;
    }
    if (cords)
        move_bends(p, boxes, dx, dy);
    if (bulk)
        jpatcher_finishbulkupdate(jpatcher_obj(p));
    return result;
}

t_kiv_err moveboxes(t_jpatcher *p, t_symbol *, long ac, t_atom *av) { return change_boxes(p, ac, av, true); }
t_kiv_err sizeboxes(t_jpatcher *p, t_symbol *, long ac, t_atom *av) { return change_boxes(p, ac, av, false); }

// ---- Scaling -----------------------------------------------------------------------------------

double clamp_scale(double x) { return x < 1 ? 1 : x > 10 ? 10 : x; }

void scale_rect(t_rect *r, double f)
{
    r->x *= f;
    r->y *= f;
    r->width *= f;
    r->height *= f;
}

void scale_message(t_jpatcher *p, double x)
{
    x = clamp_scale(x);
    double f = x / (p->scale > 0 ? p->scale : 1);
    for (t_object *box : boxes_of(p)) {
        t_rect r{};
        if (jbox_get_patching_rect(box, &r) == KIV_ERR_NONE) {
            scale_rect(&r, f);
            jbox_set_patching_rect(box, &r);
        }
        if (jbox_get_presentation_rect(box, &r) == KIV_ERR_NONE) {
            scale_rect(&r, f);
            jbox_set_presentation_rect(box, &r);
        }
    }
    p->scale = x;
}

void scalefonts_message(t_jpatcher *p, double x)
{
    x = clamp_scale(x);
    double f = x / (p->fontscale > 0 ? p->fontscale : 1);
    for (t_object *box : boxes_of(p))
        jbox_set_fontsize(box, jbox_get_fontsize(box) * f);
    p->fontscale = x;
}

// "offset" and "border" belong to the containing box when it has them.
void to_box_attr(t_jpatcher *p, const char *name, long ac, t_atom *av)
{
    t_object *box = p->box;
    if (box && !object_isnogood(box) && object_attr_get(box, gensym(name)))
        object_attr_setvalueof(box, gensym(name), ac, av);
}

void offset_message(t_jpatcher *p, t_atom_long x, t_atom_long y)
{
    t_atom av[2];
    atom_setlong(av, x);
    atom_setlong(av + 1, y);
    to_box_attr(p, "offset", 2, av);
}

void border_message(t_jpatcher *p, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    to_box_attr(p, "border", 1, &a);
}

void snaptogrid_notify(t_jpatcher *p) { jpatcher_patchernotify(jpatcher_obj(p), gensym("snaptogrid")); }

// ---- Sorting -----------------------------------------------------------------------------------

double rect_x(void *b, bool pres) { return pres ? jbox_of(static_cast<t_object *>(b))->presentation_rect.x : jbox_of(static_cast<t_object *>(b))->patching_rect.x; }
double rect_y(void *b, bool pres) { return pres ? jbox_of(static_cast<t_object *>(b))->presentation_rect.y : jbox_of(static_cast<t_object *>(b))->patching_rect.y; }

t_jbox_cmpfn comparator(t_symbol *rectname, long ascending, bool vertical)
{
    bool pres = rectname != psyms().patching_rect;
    if (vertical)
        return pres ? (ascending ? jbox_cmpfn_presentation_rect_topbottom : jbox_cmpfn_presentation_rect_bottomtop)
                    : (ascending ? jbox_cmpfn_patching_rect_topbottom : jbox_cmpfn_patching_rect_bottomtop);
    return pres ? (ascending ? jbox_cmpfn_presentation_rect_leftright : jbox_cmpfn_presentation_rect_rightleft)
                : (ascending ? jbox_cmpfn_patching_rect_leftright : jbox_cmpfn_patching_rect_rightleft);
}

// ---- Nearest inlet or outlet -------------------------------------------------------------------

struct Nearest {
    double best = 1e10;
    t_object *box = nullptr;
    long index = -1;
    long kind = 0;
};

void consider(Nearest &n, t_object *box, t_object *view, long j, bool outlet, double x, double y)
{
    t_rect io{}, r{};
    double radius = 0;
    jbox_ioplacement(jbox_of(box), nullptr, j, &io, &radius, outlet ? 1 : 0);
    jbox_get_rect_for_view(box, view, &r);
    double cx = r.x + io.x + io.width / 2, cy = r.y + io.y + io.height / 2;
    double d = (cx - x) * (cx - x) + (cy - y) * (cy - y);
    if (d < n.best) {
        n.best = d;
        n.box = box;
        n.index = j;
        n.kind = outlet ? 0 : 1;
    }
}

}  // namespace

void jpatcher_class_addarrangement(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<bringtofront>("bringtofront");
    b.addmethod<bringforward>("bringforward");
    b.addmethod<sendtoback>("sendtoback");
    b.addmethod<sendbackward>("sendbackward");
    b.addmethod<includebg>("includebg");
    b.addmethod<excludebg>("excludebg");
    b.addmethod<moveboxes>("moveboxes");
    b.addmethod<sizeboxes>("sizeboxes");
    b.addmethod<scale_message, A_CANT>("scale");
    b.addmethod<scalefonts_message>("scalefonts");
    b.addmethod<offset_message>("offset");
    b.addmethod<border_message>("border");
    b.addmethod<snaptogrid_notify, A_CANT>("snaptogrid_notify");
}

#define KIV_BOX_CMP(name, coord, pres, op)                              \
    extern "C" long name(void *a, void *b) noexcept { return coord(a, pres) op coord(b, pres) ? 1 : 0; }
KIV_BOX_CMP(jbox_cmpfn_patching_rect_leftright, rect_x, false, <=)
KIV_BOX_CMP(jbox_cmpfn_patching_rect_rightleft, rect_x, false, >)
KIV_BOX_CMP(jbox_cmpfn_presentation_rect_leftright, rect_x, true, <=)
KIV_BOX_CMP(jbox_cmpfn_presentation_rect_rightleft, rect_x, true, >)
KIV_BOX_CMP(jbox_cmpfn_patching_rect_topbottom, rect_y, false, <=)
KIV_BOX_CMP(jbox_cmpfn_patching_rect_bottomtop, rect_y, false, >)
KIV_BOX_CMP(jbox_cmpfn_presentation_rect_topbottom, rect_y, true, <=)
KIV_BOX_CMP(jbox_cmpfn_presentation_rect_bottomtop, rect_y, true, >)
#undef KIV_BOX_CMP

extern "C" t_kiv_err jpatcher_excludemarkedboxes(t_object *x, long *count, t_atom *boxes) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !count || !boxes)
        return KIV_ERR_GENERIC;
    long kept = 0;
    for (long i = 0; i < *count; ++i) {
        auto *o = atom_gettype(boxes + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(boxes + i)) : nullptr;
        if (!o || jpatcher_box_checktemp(x, o))
            continue;
        boxes[kept++] = boxes[i];
    }
    *count = kept;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_excludeboxes(t_object *x, long namecount, t_atom *names, long *count, t_atom *boxes) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return KIV_ERR_GENERIC;
    if (namecount <= 0 || !names || !count || *count <= 0 || !boxes)
        return KIV_ERR_NONE;
    // The named boxes compared directly: marking them would first clear
    // every box of the patcher, a pass over all of them for the few names
    // a pending cord's fixed ends give at each mouse move.
    std::vector<t_object *> named;
    for (long i = 0; i < namecount; ++i)
        if (t_object *box = jpatcher_box_named(x, names + i))
            named.push_back(box);
    std::sort(named.begin(), named.end());
    long kept = 0;
    for (long i = 0; i < *count; ++i) {
        auto *o = atom_gettype(boxes + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(boxes + i)) : nullptr;
        if (!o || std::binary_search(named.begin(), named.end(), o))
            continue;
        boxes[kept++] = boxes[i];
    }
    *count = kept;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_sortboxes(t_object *, long count, t_atom *boxes, t_jbox_cmpfn cmp) noexcept
{
    if (count < 2 || !boxes || !cmp)
        return KIV_ERR_GENERIC;
    t_linklist *list = linklist_new();
    if (!list)
        return KIV_ERR_GENERIC;
    for (long i = 0; i < count; ++i)
        if (atom_gettype(boxes + i) == A_OBJ && atom_getobj(boxes + i))
            linklist_append(list, atom_getobj(boxes + i));
    linklist_sort(list, reinterpret_cast<t_cmpfn>(cmp));
    long i = 0;
    patcher_each<t_object>(list, [&](t_object *b) { atom_setobj(boxes + i++, b); });
    for (; i < count; ++i)
        atom_setobj(boxes + i, nullptr);
    linklist_chuck(list);  // the boxes are the patcher's
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_sortboxes_byxpos_sym(t_object *x, t_symbol *rectname, long ascending, long count,
                                                   t_atom *boxes) noexcept
{
    return jpatcher_sortboxes(x, count, boxes, comparator(rectname, ascending, false));
}

extern "C" t_kiv_err jpatcher_sortboxes_byypos_sym(t_object *x, t_symbol *rectname, long ascending, long count,
                                                   t_atom *boxes) noexcept
{
    return jpatcher_sortboxes(x, count, boxes, comparator(rectname, ascending, true));
}

extern "C" t_kiv_err jpatcher_nearestconnectableio(t_object *x, t_object *view, t_object *from, long fromindex,
                                                   long outlets, long inlets, double px, double py, long count,
                                                   t_atom *boxes, t_object **box, long *index, long *kind) noexcept
{
    if (box)
        *box = nullptr;
    if (index)
        *index = -1;
    if (!jpatcher_is(x) || !boxes)
        return KIV_ERR_GENERIC;
    Nearest n;
    for (long i = 0; i < count; ++i) {
        auto *b = atom_gettype(boxes + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(boxes + i)) : nullptr;
        if (!b || b == from || object_isnogood(b))
            continue;
        if (outlets)
            for (long j = 0; j < jbox_numoutlets(jbox_of(b)); ++j)
                if (!from || jbox_outletcanconnecttoinlet(jbox_of(from), jbox_of(b), j, fromindex))
                    consider(n, b, view, j, true, px, py);
        if (inlets)
            for (long j = 0; j < jbox_numinlets(jbox_of(b)); ++j)
                if (!from || jbox_outletcanconnecttoinlet(jbox_of(b), jbox_of(from), fromindex, j))
                    consider(n, b, view, j, false, px, py);
    }
    if (box)
        *box = n.box;
    if (index)
        *index = n.index;
    if (kind)
        *kind = n.kind;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_nearestinlet(t_object *x, t_object *view, long count, t_atom *boxes, t_object **box,
                                           long *index, double px, double py) noexcept
{
    return jpatcher_nearestconnectableio(x, view, nullptr, 0, 0, 1, px, py, count, boxes, box, index, nullptr);
}

extern "C" t_kiv_err jpatcher_nearestoutlet(t_object *x, t_object *view, long count, t_atom *boxes, t_object **box,
                                            long *index, double px, double py) noexcept
{
    return jpatcher_nearestconnectableio(x, view, nullptr, 0, 1, 0, px, py, count, boxes, box, index, nullptr);
}
