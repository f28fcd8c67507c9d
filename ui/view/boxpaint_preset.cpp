// The preset box's drawing: its grid of slots, each in the colour of what
// it holds (empty, stored, the one recalled last, the one pressed); in a
// locked view the slot under the mouse previews what a click would do and
// carries a label with its number and the name its storage gives it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kiv/attr.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "patcher/boxdrawing.h"
#include "ui/view/boxpaint.h"

namespace {

constexpr t_atom_long kShift = 0x2;
constexpr t_atom_long kOption = 0x8;

struct PresetColours {
    t_jrgba bg, text, empty, stored, active, pressed;
    bool textread;
};

PresetColours colours_of(t_object *box)
{
    PresetColours c{};
    c.bg = boxpaint_attrcolor(box, "bgcolor", t_jrgba{0.94, 0.94, 0.94, 1});
    c.empty = boxpaint_attrcolor(box, "emptycolor", t_jrgba{0.83, 0.83, 0.83, 1});
    c.stored = boxpaint_attrcolor(box, "stored1", t_jrgba{0.412, 0.412, 0.412, 1});
    c.active = boxpaint_attrcolor(box, "active1", t_jrgba{0.79, 0.83, 1, 1});
    c.pressed = c.active;
    jgraphics_jrgba_set_brightness(&c.pressed, 0.4);
    c.textread = object_attr_getjrgba(box, gensym("textcolor"), &c.text) == 0;
    return c;
}

// A slot's colour from what it holds.
t_jrgba slot_colour(t_object *box, const t_jpreset_drawstate &s, const PresetColours &c, t_atom_long n)
{
    if (jpreset_slotholds(box, n))
        return n == s.pressed ? c.pressed : (n == s.lastrecalled ? c.active : c.stored);
    return s.storepending && n == s.pressed ? c.pressed : c.empty;
}

t_jrgba with_alpha_times(t_jrgba c, double factor)
{
    c.alpha *= factor;
    return c;
}

void fill_square(t_jgraphics *g, double x, double y, double side, const t_jrgba &c)
{
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_rectangle(g, x, y, side, side);
    jgraphics_fill(g);
}

// The first and last index along one side of the grid whose slots reach
// into [from, to).
void shown_range(double from, double to, const t_jpreset_drawstate &s, long count, long *first, long *last)
{
    const double pitch = s.side + s.spacing;
    const double a = std::floor((from - s.margin - s.side) / pitch), b = std::floor((to - s.margin) / pitch);
    *first = static_cast<long>(std::clamp(a, 0.0, static_cast<double>(count - 1)));
    *last = static_cast<long>(std::clamp(b, -1.0, static_cast<double>(count - 1)));
}

// The label's cell beside or on the hovered slot at (x, y), for text of
// the size: on the slot when it fits with room; on a neighbouring cell of
// the slot's size when it fits there; else a cell as wide as the text (or
// the room there is), cut with an ellipsis.
struct LabelCell {
    t_rect r;
    long flags;
};

LabelCell label_cell(double x, double y, double tw, double th, double W, double H, const t_jpreset_drawstate &st)
{
    const double s = st.side, right = x + s, e = W - 2, spacing = st.spacing;
    const double fy = y + th > H ? H - th : y;
    if (s > tw + 1 && s > th + 2)
        return {t_rect{x, y, s, s}, 0};
    if (s > tw && s > th)
        return {t_rect{right + tw + 5 > e ? x - s - spacing : right + spacing, fy, s, s}, 0};
    double cx = right + spacing, cw = tw;
    if (right + tw + 5 > e)
        cx = x - tw - spacing;
    if (cx < 5) {
        if (W - right > x) {
            cx = right + spacing;
            cw = e - cx;
        } else {
            cx = 2;
            cw = x - 2 - spacing;
        }
    }
    return {t_rect{cx, fy, std::max(0.0, cw), s > th ? s : th}, JGRAPHICS_TEXTLAYOUT_USEELLIPSIS};
}

void hover_label(t_jgraphics *g, t_object *box, const t_jpreset_drawstate &s, const PresetColours &c, double x,
                 double y, double W, double H)
{
    if (!c.textread || !(c.text.alpha > 0))
        return;
    char text[256];
    int used = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(s.hovered));
    if (t_symbol *name = jpreset_slotname(box, s.hovered))
        std::snprintf(text + used, sizeof text - static_cast<size_t>(used), ": %s", name->s_name);
    t_symbol *family = jbox_get_fontname(box);
    t_jfont *font = jfont_create(family && family->s_name[0] ? family->s_name : boxpaint_systemfont(),
                                 static_cast<t_jgraphics_font_slant>(jbox_get_font_slant(box)),
                                 static_cast<t_jgraphics_font_weight>(jbox_get_font_weight(box)),
                                 jbox_get_fontsize(box));
    if (!font)
        return;
    double tw = 0, th = 0;
    jfont_text_measure(font, text, &tw, &th);
    const LabelCell cell = label_cell(x, y, tw, th, W, H, s);
    if (boxpaint_visible(g, t_rect{cell.r.x - 2, cell.r.y - 2, cell.r.width + 4, cell.r.height + 4}).width <= 0) {
        jfont_destroy(font);
        return;
    }
    t_jrgba behind{};
    jgraphics_jrgba_contrasting(&behind, &c.text, 1.0);
    behind.alpha = c.text.alpha * 0.4;
    jgraphics_set_source_jrgba(g, &behind);
    jgraphics_rectangle_rounded(g, cell.r.x - 2, cell.r.y - 2, cell.r.width + 4, cell.r.height + 4, 4, 4);
    jgraphics_fill(g);
    if (t_jtextlayout *layout = jtextlayout_withbgcolor(g, &c.bg)) {
        jtextlayout_set(layout, text, font, cell.r.x, cell.r.y, cell.r.width, cell.r.height,
                        JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, static_cast<t_jgraphics_textlayout_flags>(cell.flags));
        jtextlayout_settextcolor(layout, &c.text);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(font);
}

// The hovered slot in a locked view: its fill previews the click (Shift
// and Option clear, Shift stores), its outline contrasts with what it
// holds, and its label follows.
void hovered_slot(t_jgraphics *g, t_object *box, const t_jpreset_drawstate &s, const PresetColours &c, double W,
                  double H)
{
    const t_atom_long n = s.hovered;
    if (n < 1 || n > static_cast<t_atom_long>(s.columns) * s.rows)
        return;
    const double pitch = s.side + s.spacing;
    const double x = static_cast<double>((n - 1) % s.columns) * pitch + s.margin;
    const double y = static_cast<double>((n - 1) / s.columns) * pitch + s.margin;
    const t_jrgba chosen = slot_colour(box, s, c, n);
    t_jrgba fill = chosen;
    if ((s.modifiers & kShift) && (s.modifiers & kOption))
        fill = with_alpha_times(c.empty, 0.4);
    else if (s.modifiers & kShift)
        fill = with_alpha_times(c.active, 0.4);
    fill_square(g, x, y, s.side, fill);
    t_jrgba outline{};
    jgraphics_jrgba_contrasting(&outline, &chosen, 0.4);
    jgraphics_set_source_jrgba(g, &outline);
    jgraphics_set_line_width(g, 1);
    jgraphics_rectangle(g, x + 0.5, y + 0.5, s.side - 1, s.side - 1);
    jgraphics_stroke(g);
    hover_label(g, box, s, c, x, y, W, H);
}

}  // namespace

void jpreset_paint(t_object *box, t_object *view)
{
    t_jgraphics *g = nullptr;
    double W = 0, H = 0;
    t_jpreset_drawstate s{};
    if (!boxpaint_begin(box, view, &g, &W, &H) || jpreset_getdrawstate(box, view, &s) != 0)
        return;
    const PresetColours c = colours_of(box);
    jgraphics_set_source_jrgba(g, &c.bg);
    jgraphics_rectangle(g, 0, 0, W, H);
    jgraphics_fill(g);

    // Only the slots that show are drawn: a box of any size costs what
    // the screen shows of it.
    const t_rect shown = boxpaint_visible(g, t_rect{0, 0, W, H});
    long c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    if (shown.width > 0 && shown.height > 0) {
        shown_range(shown.x, shown.x + shown.width, s, s.columns, &c0, &c1);
        shown_range(shown.y, shown.y + shown.height, s, s.rows, &r0, &r1);
    }
    const double pitch = s.side + s.spacing;
    const bool locked = patcherview_get_locked(view);
    for (long row = r0; row <= r1; ++row)
        for (long column = c0; column <= c1; ++column) {
            const t_atom_long n = static_cast<t_atom_long>(row) * s.columns + column + 1;
            // The hovered slot of a locked view is drawn last, with its label.
            if (!(locked && n == s.hovered))
                fill_square(g, static_cast<double>(column) * pitch + s.margin,
                            static_cast<double>(row) * pitch + s.margin, s.side, slot_colour(box, s, c, n));
        }
    if (locked)
        hovered_slot(g, box, s, c, W, H);
}
