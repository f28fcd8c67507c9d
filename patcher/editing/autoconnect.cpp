// Two placement aids for the boxes "newobjects" has just made: automatic
// connection of the one new box to what was selected before it was made
// (or its insertion into the one selected cord), and collision avoidance,
// which shifts new boxes right until they overlap no other box. Neither
// records anything: the new boxes are recorded with their cords, and a
// cord split for an insertion goes through "removelines" in the same step.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/psyms.h"

namespace {

constexpr double kMargin = 3;
constexpr double kLimit = 500;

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

}  // namespace

// Until the view converts screen points to its canvas, the mouse cannot
// choose the connectors: the preference "autoconnectusesmouseposition"
// acts as off and each selected box is joined by outlet 0 and inlet 0.
void jpatchercontroller_autoconnect(t_jpatchercontroller *c, long count, t_atom *boxes)
{
    long nboxes = c->boxselectioncount, nlines = c->lineselectioncount;
    if (count < 1 || !(nboxes == 1 || (nboxes == 0 && nlines == 1)))
        return;
    t_object *box = object_of(boxes);
    if (!box)
        return;
    if (nboxes == 1) {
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
