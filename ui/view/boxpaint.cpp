// What the boxes' painters share, and the hooks that give each class its
// painter when the patcher part builds it.
#include "ui/view/boxpaint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/jcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "plugins/classhooks.h"

namespace {

// The largest side a box is drawn with: far beyond any screen, small
// enough that sums and products of sides stay exact in doubles and fit the
// toolkit's single-precision geometry.
constexpr double kMostSide = 1 << 30;

double held_side(double side) { return side > 0 ? std::min(side, kMostSide) : 0; }

template <void (*F)(t_object *, t_object *)>
void add_paint(t_kivclass *c)
{
    classbuild<t_object>(c).addmethod<F, A_CANT>("paint");
}

// The box classes that get a painter from the hook every box class runs.
struct Painter {
    const char *classname;
    void (*add)(t_kivclass *c);
};

constexpr Painter kPainters[] = {
    {"newobj", add_paint<jnewobj_paint>},
    {"inlet", add_paint<jinlet_paint>},
    {"outlet", add_paint<joutlet_paint>},
    {"preset", add_paint<jpreset_paint>},
};

}  // namespace

void jbogus_register_editor(t_kivclass *c) { add_paint<juibogus_paint>(c); }

void boxpaint_register_box(t_kivclass *c)
{
    if (!c || !c->c_sym)
        return;
    for (const Painter &p : kPainters)
        if (std::strcmp(c->c_sym->s_name, p.classname) == 0)
            p.add(c);
}

namespace {

[[maybe_unused]] const bool s_hooked = [] {
    register_class_registration_hook("juibogus", KIV_CLASSHOOK_ONLY, jbogus_register_editor);
    register_class_registration_hook("jbox", KIV_CLASSHOOK_JBOX_PAINT, boxpaint_register_box);
    return true;
}();

}  // namespace

bool boxpaint_begin(t_object *box, t_object *view, t_jgraphics **g, double *width, double *height)
{
    KIV_ASSERT_MAIN_THREAD();
    *g = box && view ? patcherview_get_jgraphics(view) : nullptr;
    if (!*g)
        return false;
    t_rect r{};
    if (jbox_get_rect_for_view(box, view, &r) != 0)
        r = t_rect{};
    *width = held_side(r.width);
    *height = held_side(r.height);
    return true;
}

t_rect boxpaint_visible(t_jgraphics *g, const t_rect &area)
{
    const t_rect none{0, 0, 0, 0};
    if (!g || !g->state || !(area.width > 0) || !(area.height > 0))
        return none;
    juce::Graphics *gr = g->state->surface ? jgraphics_surface_graphics(g->state->surface) : nullptr;
    const juce::AffineTransform t = g->state->user.followedBy(g->state->base);
    if (!gr || t.isSingularity())
        return none;
    // The clip's corners back in the box's units; with a rotation their
    // bounds hold more than shows, which only costs drawing.
    const juce::Rectangle<float> clip = gr->getClipBounds().toFloat();
    const juce::AffineTransform back = t.inverted();
    float xs[4] = {clip.getX(), clip.getRight(), clip.getX(), clip.getRight()};
    float ys[4] = {clip.getY(), clip.getY(), clip.getBottom(), clip.getBottom()};
    for (int i = 0; i < 4; ++i)
        back.transformPoint(xs[i], ys[i]);
    const double x0 = std::max(area.x, static_cast<double>(*std::min_element(xs, xs + 4)));
    const double y0 = std::max(area.y, static_cast<double>(*std::min_element(ys, ys + 4)));
    const double x1 = std::min(area.x + area.width, static_cast<double>(*std::max_element(xs, xs + 4)));
    const double y1 = std::min(area.y + area.height, static_cast<double>(*std::max_element(ys, ys + 4)));
    if (!(x1 > x0 && y1 > y0))
        return none;
    return t_rect{x0, y0, x1 - x0, y1 - y0};
}

t_jrgba boxpaint_themecolor(const char *id, bool second, const t_jrgba &fallback)
{
    t_jrgba on = fallback, off{-1, -1, -1, -1};
    if (jcolor_getcolor(gensym(id), &on, &off) != 0)
        return fallback;
    // A colour of one value leaves the second untouched.
    return second && off.alpha >= 0 ? off : on;
}

t_jrgba boxpaint_attrcolor(t_object *x, const char *name, const t_jrgba &fallback)
{
    t_jrgba c = fallback;
    if (!x || object_attr_getjrgba(x, gensym(name), &c) != 0)
        return fallback;
    return c;
}

const char *boxpaint_systemfont()
{
    t_symbol *name = interface_preferences_getsystemfontname();
    return name ? name->s_name : "";
}

void boxpaint_text(t_jgraphics *g, t_jfont *font, const char *text, const t_rect &r, long justification, long flags,
                   const t_jrgba &color)
{
    if (boxpaint_visible(g, r).width <= 0)
        return;
    t_jtextlayout *layout = font ? jtextlayout_create() : nullptr;
    if (!layout)
        return;
    jtextlayout_set(layout, text, font, r.x, r.y, r.width, r.height,
                    static_cast<t_jgraphics_text_justification>(justification),
                    static_cast<t_jgraphics_textlayout_flags>(flags));
    jtextlayout_settextcolor(layout, &color);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
}
