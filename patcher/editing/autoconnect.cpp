// Two placement aids for the boxes "newobjects" has just made: automatic
// connection of the one new box to what was selected before it was made
// (or its insertion into the one selected cord), and collision avoidance,
// which shifts new boxes right until they overlap no other box. Neither
// records anything: the new boxes are recorded with their cords, and a
// cord split for an insertion goes through "removelines" in the same step.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

constexpr double kMargin = 3;
constexpr double kLimit = 500;
// A new box of no height counts as this tall; the gap to the box it joins
// is the grid's height, at most kLargestGap.
constexpr double kDefaultHeight = 25;
constexpr double kLargestGap = 10;

t_symbol *sym(const char *text) { return gensym(text); }

t_atom object_atom(t_object *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

bool can_connect(t_object *src, long outlet, t_object *dst, long inlet)
{
    return jbox_outletcanconnecttoinlet(jbox_of(dst), jbox_of(src), outlet, inlet) != 0;
}

void connect(t_jpatchercontroller *c, t_object *src, long outlet, t_object *dst, long inlet)
{
    if (can_connect(src, outlet, dst, inlet))
        jpatchercontroller_doconnectobj(c->patcher, src, outlet, dst, inlet, nullptr, 0, 0);
}

t_object *object_of(const t_atom *a) { return static_cast<t_object *>(atom_getobj(a)); }

// Each selected box is joined to the new one, the upper one the source.
void connect_to_boxes(t_jpatchercontroller *c, t_object *box)
{
    t_rect mine{};
    jbox_get_rect_for_sym(box, psyms().patching_rect, &mine);
    for (long i = 0; i < c->boxselectioncount; ++i) {
        t_object *other = object_of(c->boxselection + i);
        if (!other || other == box || object_isnogood(other))
            continue;
        t_rect r{};
        jbox_get_rect_for_sym(other, psyms().patching_rect, &r);
        if (mine.y < r.y)
            connect(c, box, 0, other, 0);
        else
            connect(c, other, 0, box, 0);
    }
}

double y_of(t_object *box)
{
    t_rect r{};
    jbox_get_rect_for_sym(box, psyms().patching_rect, &r);
    return r.y;
}

// The new box goes into the cord, halfway between its ends, and takes the
// cord's place and formatting.
void insert_into(t_jpatchercontroller *c, t_object *box, t_object *cord)
{
    t_object *a = jpatchline_get_box1(cord), *b = jpatchline_get_box2(cord);
    long outlet = jpatchline_get_outletnum(cord), inlet = jpatchline_get_inletnum(cord);
    if (!a || !b || !can_connect(a, outlet, box, 0) || !can_connect(box, 0, b, inlet))
        return;
    t_dictionary *format = jpatchline_getformatting(reinterpret_cast<t_jpatchline *>(cord));
    t_rect r{};
    jbox_get_rect_for_sym(box, psyms().patching_rect, &r);
    r.y = (y_of(a) + y_of(b)) / 2;
    jbox_set_rect_for_sym(box, psyms().patching_rect, &r);
    t_atom line = object_atom(cord);
    jpatchercontroller_removelines(c, 1, &line);
    jpatcher_connectobj_withlineformat(c->patcher, a, outlet, box, 0, format);
    jpatcher_connectobj_withlineformat(c->patcher, box, 0, b, inlet, format);
    t_atom pair[2] = {object_atom(a), object_atom(box)};
    jpatchercontroller_alignconnections_imp(c, nullptr, 2, pair);
    t_atom three[5];
    atom_setsym(three, psyms().patching_rect);
    atom_setsym(three + 1, sym("distribute_vertically"));
    three[2] = object_atom(a);
    three[3] = object_atom(box);
    three[4] = object_atom(b);
    typedmess(&c->ob, sym("distribute"), 5, three);
    if (format)
        object_free(format);
}

// Boxes within the margin overlap; a box whose right edge the shifted
// rectangle now starts on does not.
bool intersects(const t_rect &a, const t_rect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The left edge of inlet (or outlet) n within its box.
double io_offset(t_object *box, long n, bool outlet)
{
    t_rect r{};
    jbox_ioplacement(jbox_of(box), nullptr, n, &r, nullptr, outlet ? 1 : 0);
    return r.x;
}

// With one box selected and "autoconnectusesmouseposition" on, the mouse
// chooses: above the middle of the selected box the new box goes above it
// into its nearest inlet, else below it from its nearest outlet, the two
// connectors one above the other. False when the view cannot say where the
// mouse is on its canvas.
bool connect_by_mouse(t_jpatchercontroller *c, t_object *box)
{
    t_object *view = c->view && !object_isnogood(c->view) ? c->view : nullptr;
    t_object *selected = object_of(c->boxselection);
    if (!view || !selected || selected == box || object_isnogood(selected) ||
        !object_getmethod(view, sym("screentocanvas")))
        return false;
    int sx = 0, sy = 0;
    interface_jmouse_getposition_global(&sx, &sy);
    double mx = 0, my = 0;
    patcherview_screen_to_canvas(view, sx, sy, &mx, &my);
    t_rect s{}, r{};
    jbox_get_rect_for_view(selected, view, &s);
    jbox_get_rect_for_view(box, view, &r);
    const double height = r.height != 0 ? r.height : kDefaultHeight;
    double gy = 0;
    jpatcher_get_gridsize(c->patcher, nullptr, &gy);
    const double gap = std::min(gy, kLargestGap);
    t_atom one = object_atom(selected);
    t_object *found = nullptr;
    long n = -1;
    const bool above = s.y + s.height / 2 > my;
    t_object *src = box, *dst = selected;
    long outlet = 0, inlet = 0;
    if (above) {
        jpatcher_nearestinlet(c->patcher, view, 1, &one, &found, &n, mx, my);
        inlet = n;
        r.y = s.y - height - gap;
        r.x = s.x + io_offset(selected, inlet, false) - io_offset(box, 0, true);
    } else {
        jpatcher_nearestoutlet(c->patcher, view, 1, &one, &found, &n, mx, my);
        src = selected;
        dst = box;
        outlet = n;
        r.y = s.y + s.height + gap;
        r.x = s.x + io_offset(selected, outlet, true) - io_offset(box, 0, false);
    }
    if (found != selected || n < 0)
        return true;
    if (object_attr_getlong(view, sym("gridsnap")) && gy > 0)
        r.y = std::round(r.y / gy) * gy;
    jbox_set_rect_for_view(box, view, &r);
    connect(c, src, outlet, dst, inlet);
    return true;
}

}  // namespace

void jpatchercontroller_autoconnect(t_jpatchercontroller *c, long count, t_atom *boxes)
{
    long nboxes = c->boxselectioncount, nlines = c->lineselectioncount;
    if (count < 1 || !(nboxes == 1 || (nboxes == 0 && nlines == 1)))
        return;
    const bool bymouse = patcher_preference_long("autoconnectusesmouseposition") != 0;
    t_object *box = object_of(boxes);
    if (!box)
        return;
    if (nboxes == 1) {
        if (!bymouse || !connect_by_mouse(c, box))
            connect_to_boxes(c, box);
        return;
    }
    t_object *cord = object_of(c->lineselection);
    if (cord && !object_isnogood(cord) && object_classname(cord) == psyms().jpatchline)
        insert_into(c, box, cord);
}

void jpatchercontroller_avoidcollisions(t_jpatchercontroller *c, long count, t_atom *boxes)
{
    t_object *view = c->view && !object_isnogood(c->view) ? c->view : nullptr;
    t_symbol *rectname =
        view && patcherview_get_presentation(view) ? psyms().presentation_rect : psyms().patching_rect;
    t_rect span{};
    if (count < 1 || jpatcher_boxspan(c->patcher, view, count, boxes, &span) != 0)
        return;
    t_rect t{span.x - kMargin, span.y - kMargin, span.width + 2 * kMargin, span.height + 2 * kMargin};
    const double startx = t.x;
    std::vector<t_object *> others;
    for (t_object *b = jpatcher_get_firstobject(c->patcher); b; b = jbox_get_nextobject(b))
        if (std::none_of(boxes, boxes + count, [b](const t_atom &a) { return atom_getobj(&a) == b; }))
            others.push_back(b);
    double dx = 0;
    for (;;) {
        double right = -1e300;
        bool hit = false;
        for (t_object *b : others) {
            t_rect r{};
            jbox_get_rect_for_sym(b, rectname, &r);
            if (intersects(t, r)) {
                hit = true;
                right = std::max(right, r.x + r.width);
            }
        }
        if (!hit)
            break;
        t.x = right;
        dx = t.x - startx;
        if (dx > kLimit) {
            dx = 0;
            break;
        }
    }
    if (dx != 0)
        jpatchercontroller_moveboxes(c, count, boxes, rectname, dx, 0);
}
