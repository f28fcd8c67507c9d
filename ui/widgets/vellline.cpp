/*
 * Draws one straight line, level or upright, through the middle of its box. The direction is not
 * stored: each paint takes it from the shape of the box, so resizing the box can turn the line. As
 * with other deferred classes, startup only announces the name, and the first request for it or
 * vellline_initclass runs vellline_build, which fills s_class; vellline_new gives null before
 * that.
 */
#include "ui/widgets/vellline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "patcher/attrdecl.h"

struct t_vellline {
    t_jbox box;
    t_jrgba linecolor;
    double border;
};

namespace {

constexpr long kLineFlags = JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH;

t_kivclass *s_class = nullptr;

// The line as a filled band, so a one-pixel line on whole coordinates
// covers its pixel row exactly instead of blending over two.
void vellline_paint(t_vellline *x, t_object *view)
{
    t_rect r = {};
    jbox_get_rect_for_view(&x->box.ob, view, &r);
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g || r.width <= 0 || r.height <= 0 || x->linecolor.alpha <= 0)
        return;
    // A square box counts as wide, so its line runs across.
    const bool across = r.width >= r.height;
    const double room = across ? r.height : r.width;
    // The line never grows thicker than the box: a border of 10 in a box 100 by 4 is drawn 4
    // thick. A NaN, infinite, zero or negative border ends as 0 and draws nothing.
    const double thick = std::isfinite(x->border) ? std::clamp(x->border, 0.0, room) : 0.0;
    if (thick <= 0)
        return;
    // In a box 5 high a border of 1 starts at 2 and fills one pixel row; in a box 4 high it starts
    // at 1.5 and so touches two.
    const double at = (room - thick) / 2;
    if (across)
        jgraphics_rectangle(g, 0, at, r.width, thick);
    else
        jgraphics_rectangle(g, at, 0, thick, r.height);
    jgraphics_set_source_jrgba(g, &x->linecolor);
    jgraphics_fill(g);
}

// A line is as thin as it is drawn: the least box size of the other
// boxes would push a one-pixel rule away from where it is put.
t_atom_long vellline_oksize(t_vellline *, t_rect *r, t_symbol *)
{
    if (r) {
        // One pixel is the floor in both directions, because a box without width or height is not
        // painted at all.
        r->width = std::max(r->width, 1.0);
        r->height = std::max(r->height, 1.0);
    }
    return 0;
}

void *vellline_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_vellline *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kLineFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->linecolor = {0, 0, 0, 1};
    x->border = 1;
    // Comes after the defaults, so a saved colour or border replaces them.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void vellline_free(t_vellline *x) { jbox_free(&x->box); }

void vellline_build();
// Built when a document or a box first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "vell.line"}};
void vellline_step() { class_defer_build_once("vell.line", kClassNames, 1, vellline_build); }

[[maybe_unused]] const long s_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 85, "vellline_initclass", nullptr, 0, vellline_step);

void vellline_build()
{
    // Keeps a repeated call from registering the class a second time.
    if (s_class)
        return;
    auto b = classbuild<t_vellline>::make<vellline_new, vellline_free>("vell.line");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kLineFlags);
    b.addmethod<vellline_paint, A_CANT>("paint");
    b.addmethod<vellline_oksize, A_CANT>("oksize");
#define OFF(m) static_cast<long>(offsetof(t_vellline, m))
    const attrdecl rows[] = {
        {"linecolor", "float64", ATTRDECL_RW, OFF(linecolor), 4, nullptr, nullptr, "save|paint|style rgba"},
        {"border", "float64", ATTRDECL_RW, OFF(border), 0, nullptr, nullptr, "save|paint"},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

}  // namespace

void vellline_initclass() { class_deferred_ensure(kClassNames, 1, vellline_build); }
