// A box's two rectangles: setting them through the size rules, reading
// them, the default size of a class, and the point and visibility tests.
#include <algorithm>

#include "kernel/base/symcache.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// 1 patching, 2 presentation, 0 any other kind.
int kind_of(t_symbol *kind)
{
    if (kind && kind == psyms().patching_rect)
        return 1;
    if (kind && kind == psyms().presentation_rect)
        return 2;
    return 0;
}

// Returns a reference, not a copy: jbox_applyrect stores the new rectangle through it.
t_rect &rect_of(t_jbox *b, bool pres) { return pres ? b->presentation_rect : b->patching_rect; }

bool same(const t_rect &a, const t_rect &b)
{
    // The comparison is exact, without tolerance, so a change of 0.001 in one coordinate counts as
    // a change and is announced. A NaN never equals itself, so a rectangle holding one is stored
    // and announced each time it is applied.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The two numbers of an attribute attribute of the box's "patching_size"
// attribute ("min", "max"); false when it has none. Read into room of
// its own, as a limit is two numbers: every box checks both as it is sized.
bool size_limit(t_object *size, t_symbol *which, double *w, double *h)
{
    t_atom room[2];
    long ac = 2;
    t_atom *av = room;
    // The attribute may answer into room or put memory of its own in av. When this returns false,
    // w and h keep the caller's values.
    bool found = size && object_attr_getvalueof(size, which, &ac, &av) == 0 && ac >= 2 && av;
    if (found) {
        *w = atom_getfloat(av);
        *h = atom_getfloat(av + 1);
    }
    // Only memory that replaced room may be freed, since room is on the stack, and only after both
    // numbers have been read.
    if (av != room)
        sysmem_freeptr(av);
    return found;
}

// The class's "oksize": true when it ended the checks (answered 0).
bool class_oksize(t_jbox *b, t_rect *r, t_symbol *kind)
{
    t_symbol *oksize = KIV_SYM("oksize");
    if (!zgetfn(jbox_obj(b), oksize))
        return false;
    // The method gets the caller's rectangle itself, so it can change the size whether it ends the
    // checks or lets them go on.
    return object_method(b, oksize, r, kind) == nullptr;
}

// A text box that does not grow freely takes the size its text needs.
void fit_text(t_jbox *b, t_rect *r)
{
    if (!b->textfield || b->growboth)
        return;
    double w = r->width, h = r->height, minw = 0, minh = 0;
    long lines = 0;
    if (!jbox_layout(b, &w, &h, &lines, &minw, &minh))
        return;
    // The text's height depends on the width it is laid out in, so after widening the box the
    // layout is asked again. With a width of 40 and a minimum of 60, the height used is the one
    // for 60.
    if (minw > r->width) {
        r->width = minw;
        w = minw;
        h = r->height;
        jbox_layout(b, &w, &h, &lines, &minw, &minh);
    }
    r->height = std::max(h, minh);
}

// When the box is an inlet or outlet box of a subpatcher, its containing
// box keeps its inlets (outlets) in the order of their boxes' positions.
void follow_containing_box(t_jbox *b)
{
    t_jpatcher *p = jbox_patcher(b);
    if (!p || !p->box || object_isnogood(p->box))
        return;
    t_symbol *cls = object_classname(jbox_getobject(b));
    bool isinlet = cls == gensym("inlet");
    if (!isinlet && cls != gensym("outlet"))
        return;
    t_symbol *attr = isinlet ? gensym("inlet") : gensym("outlet");
    long ac = 0;
    t_atom *av = nullptr;
    // The inlet or outlet object holds, under an attribute named like its own class, the
    // containing box's record that it stands for. That record is moved in the containing box's
    // list, which also renumbers the cords there.
    if (object_attr_getvalueof(jbox_getobject(b), attr, &ac, &av) == 0 && ac == 1 && atom_gettype(av) == A_OBJ &&
        atom_getobj(av)) {
        if (isinlet)
            jbox_moveinlet(jbox_of(p->box), atom_getobj(av));
        else
            jbox_moveoutlet(jbox_of(p->box), atom_getobj(av));
    }
    sysmem_freeptr(av);
    jbox_redraw(b);
    // A patcher being torn down gets no redraw of the neighbouring boxes.
    if (!p->freeing)
        jbox_redrawpeers(b);
}

// The kind a "bfixwidth" argument names: a view's mode, a symbol, else the
// patching rectangle.
t_symbol *kind_from_argument(long ac, t_atom *av)
{
    // The symbol is returned unchecked. One that is neither rectangle's name is still looked up in
    // the prototype, and the size found then goes to the patching size.
    if (ac > 0 && av && atom_gettype(av) == A_SYM)
        return atom_getsym(av);
    if (ac > 0 && av && atom_gettype(av) == A_OBJ && atom_getobj(av)) {
        auto *view = static_cast<t_object *>(atom_getobj(av));
        if (!object_isnogood(view) && object_attr_getlong(view, psyms().presentation))
            return psyms().presentation_rect;
    }
    return psyms().patching_rect;
}

// The width and height of the prototype's rectangle under the key; false
// when it has none of four numbers.
bool proto_size(t_dictionary *proto, t_symbol *key, double *w, double *h)
{
    long ac = 0;
    t_atom *av = nullptr;
    // The atoms are x, y, width and height, so 10 20 60 22 gives a size of 60 by 22.
    if (dictionary_getatoms(proto, key, &ac, &av) != 0 || ac < 4 || !av)
        return false;
    *w = atom_getfloat(av + 2);
    *h = atom_getfloat(av + 3);
    return true;
}

}  // namespace

// ---- Setting and reading ------------------------------------------------------------------

t_kiv_err jbox_applyrect(t_jbox *b, const t_rect *proposal, bool pres)
{
    t_symbol *kind = pres ? psyms().presentation_rect : psyms().patching_rect;
    t_rect r = *proposal;
    jbox_checksize(b, kind, &r);
    t_rect &stored = rect_of(b, pres);
    // A rectangle that the size rules bring back to the stored one ends here, with no notification
    // and no new placing of inlets.
    if (same(r, stored))
        return KIV_ERR_NONE;
    // Must come before jbox_io, which spaces the inlets by the stored patching width. The
    // presentation rectangle has no part in that, nor in the order of a containing box's inlets,
    // so both steps are skipped for it.
    stored = r;
    if (!pres)
        jbox_io(b);
    jpatcher_boxnotify(b->patcher, jbox_obj(b), kind);
    if (!pres)
        follow_containing_box(b);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jbox_setrect(t_jbox *b, t_symbol *kind, double x, double y, double width, double height) noexcept
{
    int k = kind_of(kind);
    if (!b || !k)
        return KIV_ERR_GENERIC;
    t_rect r{x, y, width, height};
    return jbox_applyrect(b, &r, k == 2);
}

extern "C" void jbox_getrect(t_jbox *b, t_symbol *kind, t_rect *r) noexcept
{
    int k = kind_of(kind);
    if (b && k && r)
        *r = rect_of(b, k == 2);
}

extern "C" void jbox_checksize(t_jbox *b, t_symbol *kind, t_rect *r) noexcept
{
    int k = kind_of(kind);
    if (!b || !k || !r)
        return;
    if (b->boxstate & JBOX_STATE_DEFERLAYOUT)
        return;
    const t_rect &stored = rect_of(b, k == 2);
    // A mere move of a ready box keeps its size and needs no checks. Validation sets its flag to
    // get past this, because it proposes the very size that is stored.
    if ((b->boxstate & JBOX_STATE_READY) && !(b->boxstate & JBOX_STATE_VALIDATING) && stored.width > 0 &&
        stored.height > 0 && r->width == stored.width && r->height == stored.height)
        return;
    // A box outside presentation may keep an empty presentation rectangle; the minimum would
    // otherwise give it a size.
    if (k == 2 && !b->presentation && r->width == 0 && r->height == 0)
        return;
    if (class_oksize(b, r, kind))
        return;
    double w = 0, h = 0;
    t_object *size = object_attr_get(b, psyms().patching_size);
    if (size_limit(size, KIV_SYM("min"), &w, &h)) {
        r->width = std::max(r->width, w);
        r->height = std::max(r->height, h);
    }
    // The maximum is applied after the minimum and wins when they conflict: width 30 with minimum
    // 50 and maximum 40 becomes 50, then 40. The text comes last and can still widen the box
    // beyond the maximum.
    if (size_limit(size, KIV_SYM("max"), &w, &h)) {
        r->width = std::min(r->width, w);
        r->height = std::min(r->height, h);
    }
    fit_text(b, r);
}

extern "C" t_kiv_err jbox_validaterects(t_jbox *b) noexcept
{
    if (!b || (b->boxstate & JBOX_STATE_DEFERLAYOUT))
        return KIV_ERR_NONE;
    // Set only around the two calls below; left on, it would make every later move run the full
    // checks.
    b->boxstate |= JBOX_STATE_VALIDATING;
    t_rect r = b->patching_rect;
    t_kiv_err err = jbox_applyrect(b, &r, false);
    if (b->presentation) {
        r = b->presentation_rect;
        err = jbox_applyrect(b, &r, true);
    }
    b->boxstate &= ~JBOX_STATE_VALIDATING;
    return err;
}

extern "C" t_kiv_err jbox_setrect_fromatoms(t_jbox *b, t_symbol *kind, long ac, t_atom *av) noexcept
{
    int k = kind_of(kind);
    if (!b || !k)
        return KIV_ERR_GENERIC;
    // Starting from the stored rectangle lets a short list change only its first parts: 30 40
    // moves the box and keeps its size. Atoms after the fourth are ignored.
    t_rect r = rect_of(b, k == 2);
    double *parts[4] = {&r.x, &r.y, &r.width, &r.height};
    for (long i = 0; i < ac && i < 4 && av; ++i)
        *parts[i] = atom_getfloat(av + i);
    return jbox_applyrect(b, &r, k == 2);
}

extern "C" void jbox_set_to_defaultsize(t_jbox *b, t_symbol *, long ac, t_atom *av) noexcept
{
    if (!b)
        return;
    t_dictionary *proto = dictionary_prototypefromclass(object_class(b));
    if (!proto)
        return;
    t_symbol *kind = kind_from_argument(ac, av);
    double w = 0, h = 0;
    bool found = proto_size(proto, kind, &w, &h);
    // A presentation size with a zero side counts as missing, so the prototype's patching size is
    // tried next, then its plain rectangle. If none is found the box is left alone.
    if (kind == psyms().presentation_rect && (!found || w == 0 || h == 0))
        found = proto_size(proto, psyms().patching_rect, &w, &h);
    if (!found)
        found = proto_size(proto, psyms().rect, &w, &h);
    if (!found)
        return;
    t_atom size[2];
    atom_setfloat(size, w);
    atom_setfloat(size + 1, h);
    bool pres = kind == psyms().presentation_rect;
    object_attr_setvalueof(b, gensym(pres ? "presentation_size" : "patching_size"), 2, size);
}

extern "C" long jbox_intersectspt(t_jbox *b, t_symbol *kind, t_pt pt) noexcept
{
    int k = kind_of(kind);
    if (!b || !k)
        return 0;
    const t_rect &r = rect_of(b, k == 2);
    // The left and top edges belong to the box, the right and bottom ones do not: with x 10 and
    // width 20, 10 is inside and 30 is not. Boxes that touch never both claim a point on the
    // shared edge, and an empty box contains no point.
    return r.x <= pt.x && pt.x < r.x + r.width && r.y <= pt.y && pt.y < r.y + r.height ? 1 : 0;
}

// Reads the view's state once, so that jbox_hiddenin can test many boxes without asking for the
// attributes again.
jbox_viewlook jbox_viewlook_of(t_object *view)
{
    jbox_viewlook look;
    look.rectkind = psyms().patching_rect;
    if (!view || object_isnogood(view))
        return look;
    look.locked = object_attr_getlong(view, gensym("locked")) != 0;
    look.presentation = object_attr_getlong(view, psyms().presentation) != 0;
    look.rectkind = patcherview_get_presentation(view) ? psyms().presentation_rect : psyms().patching_rect;
    return look;
}

bool jbox_hiddenin(const t_jbox *b, const jbox_viewlook &look)
{
    // A hidden box still shows while the view is unlocked, and a box not in presentation is
    // missing only from presentation views.
    return b && ((b->hidden && look.locked) || (look.presentation && !b->presentation));
}

extern "C" long jbox_hiddenforview(t_jbox *b, t_object *view) noexcept
{
    if (!b || !view || object_isnogood(view))
        return 0;
    if (b->hidden && object_attr_getlong(view, gensym("locked")))
        return 1;
    return object_attr_getlong(view, psyms().presentation) && !b->presentation ? 1 : 0;
}
