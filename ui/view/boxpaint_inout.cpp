// The subpatcher inlet and outlet boxes' drawing: the patcher's background,
// a triangle pointing down (an inlet's at the bottom, an outlet's at the
// top) and, in a box wide enough to read it, the number the holding box
// gives the inlet or outlet ("i" or "o" without a holding box).
#include <cstdio>

#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "patcher/boxdrawing.h"
#include "ui/view/boxpaint.h"

namespace {

// Where each kind draws, as fractions of the box's width and height (the
// label's rectangle in widths only, so that it keeps its shape).
struct InOutLook {
    double tri_top;     // the triangle's base
    double tri_tip;     // its tip, below the base
    double label_y;     // the label's top, in widths
    const char *unnumbered;
    bool cools;         // an inlet may show as cold
};

constexpr InOutLook kInlet{0.6, 0.9, 0.05, "i", true};
constexpr InOutLook kOutlet{0.1, 0.4, 0.45, "o", false};
// Narrower boxes show no label.
constexpr double kLabelledWidth = 14;

t_jrgba triangle_colour(t_object *box, const InOutLook &look)
{
    const t_jrgba dark{0.2, 0.2, 0.2, 1};
    const t_jrgba own = boxpaint_attrcolor(box, "tricolor", dark);
    if (look.cools && object_attr_getlong(box, gensym("cool")))
        return boxpaint_themecolor("patcher_cool_inlet", false, own);
    return own;
}

void label(t_jgraphics *g, t_object *patcher, t_atom_long index, double w, const InOutLook &look)
{
    char text[32];
    if (index)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(index));
    else
        std::snprintf(text, sizeof text, "%s", look.unnumbered);
    t_symbol *family = patcher ? object_attr_getsym(patcher, gensym("fontname")) : nullptr;
    const char *name = family && family->s_name[0] ? family->s_name : boxpaint_systemfont();
    t_jfont *font = jfont_create(name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, 0.4 * w);
    const t_jrgba black{0, 0, 0, 1};
    const t_jrgba colour = boxpaint_attrcolor(patcher, "textcolor_inverse", black);
    boxpaint_text(g, font, text, t_rect{0.2 * w, look.label_y * w, 0.6 * w, 0.5 * w},
                  JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, 0, colour);
    jfont_destroy(font);
}

void inout_paint(t_object *box, t_object *view, const InOutLook &look)
{
    // First, as saving does: a number that moved redraws the peers, whose
    // numbers moved with it.
    const t_atom_long index = jinout_paintindex(box);
    t_jgraphics *g = nullptr;
    double w = 0, h = 0;
    if (!boxpaint_begin(box, view, &g, &w, &h) || w <= 0 || h <= 0)
        return;
    t_object *patcher = jbox_get_patcher(box);
    const t_jrgba white{1, 1, 1, 1};
    const t_jrgba background = boxpaint_attrcolor(patcher, "bgcolor", white);
    jgraphics_set_source_jrgba(g, &background);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_fill(g);

    jgraphics_save(g);
    jgraphics_scale(g, w, h);
    const t_jrgba tri = triangle_colour(box, look);
    jgraphics_set_source_jrgba(g, &tri);
    jgraphics_move_to(g, 0.25, look.tri_top);
    jgraphics_line_to(g, 0.5, look.tri_tip);
    jgraphics_line_to(g, 0.75, look.tri_top);
    jgraphics_close_path(g);
    jgraphics_fill(g);
    jgraphics_restore(g);

    if (w >= kLabelledWidth)
        label(g, patcher, index, w, look);
}

}  // namespace

void jinlet_paint(t_object *box, t_object *view) { inout_paint(box, view, kInlet); }
void joutlet_paint(t_object *box, t_object *view) { inout_paint(box, view, kOutlet); }
