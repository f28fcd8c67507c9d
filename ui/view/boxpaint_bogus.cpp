// The drawing of the placeholder that stands for a user-interface class
// that could not be made: a grey frame filled with diagonal lines in the
// theme's placeholder colour, and the missing class's name in parentheses,
// as large as fits.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "ui/view/boxpaint.h"

namespace {

// The lines are 5 apart; the drawing call repeats them every 2.5 spacings
// along each axis, which a shifted start must keep.
constexpr double kSpacing = 5;
constexpr double kPeriod = 2.5 * kSpacing;

// The label's sizes, largest first.
constexpr double kLargest = 24;
constexpr double kSmallest = 10;

// Only the part of the box that shows is striped: lines of a box of any
// size cost what the screen shows. The lines are drawn from a corner moved
// by whole periods and over a square, which the drawing call covers in a
// number of lines that grows with its side alone (a flat rectangle would
// cost its width squared over its height); the box's rectangle clips them.
void stripes(t_jgraphics *g, double w, double h)
{
    const t_rect shown = boxpaint_visible(g, t_rect{0, 0, w, h});
    if (shown.width <= 0 || shown.height <= 0)
        return;
    const double oy = shown.y;
    // The lines are x + y = k periods: a corner (ox, oy) with ox + oy a
    // whole number of periods keeps them where they were.
    const double ox = std::floor((shown.x + oy) / kPeriod) * kPeriod - oy;
    // A period more, for the lines whose width reaches into the far corner.
    const double side = std::max(shown.x + shown.width - ox, shown.height) + kPeriod;
    const t_jrgba fallback{0.9, 0.55, 0.5, 1};
    const t_jrgba c = boxpaint_themecolor("object_bogus_color", false, fallback);
    jgraphics_save(g);
    jgraphics_clip(g, shown.x, shown.y, shown.width, shown.height);
    jgraphics_translate(g, ox, oy);
    jgraphics_set_source_rgba(g, c.red, c.green, c.blue, 0.6);
    jgraphics_diagonal_line_fill(g, kSpacing, 0, 0, side, side);
    jgraphics_restore(g);
}

void label(t_jgraphics *g, t_object *box, double w, double h)
{
    t_symbol *real = object_attr_getsym(box, gensym("realclass"));
    char text[256];
    std::snprintf(text, sizeof text, "(%s)", real && real->s_name[0] ? real->s_name : "juibogus");
    for (double size = kLargest; size >= kSmallest; --size) {
        t_jfont *font = jfont_create(boxpaint_systemfont(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, size);
        double tw = 0, th = 0;
        jfont_text_measure(font, text, &tw, &th);
        if (tw < 0.9 * w && th < 0.9 * h) {
            const t_jrgba grey{0.4, 0.4, 0.4, 1};
            boxpaint_text(g, font, text, t_rect{0.1 * w, 0.1 * h, 0.9 * w, 0.9 * h},
                          JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP,
                          JGRAPHICS_TEXTLAYOUT_USEELLIPSIS, grey);
            jfont_destroy(font);
            return;
        }
        jfont_destroy(font);
    }
}

}  // namespace

void juibogus_paint(t_object *box, t_object *view)
{
    t_jgraphics *g = nullptr;
    double w = 0, h = 0;
    if (!boxpaint_begin(box, view, &g, &w, &h) || w <= 0 || h <= 0)
        return;
    jgraphics_set_source_rgba(g, 0.8, 0.8, 0.8, 1);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_stroke(g);
    stripes(g, w, h);
    label(g, box, w, h);
}
