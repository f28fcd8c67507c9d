// The object box's drawing: its fill with a band along the top and one
// along the bottom as high as the text's margins there (a margin above 4
// draws one less, so that tall boxes keep a thin band). A placeholder, a
// box whose text made no object, takes both colours from the theme.
#include <algorithm>

#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/textfield.h"
#include "ui/view/boxpaint.h"
#include "ui/view/keptshapes.h"

namespace {

double band_of(double margin) { return margin > 4 ? margin - 1 : (margin > 0 ? margin : 0); }

void build_rect(t_jgraphics *g, const KeptShapeName &name)
{
    jgraphics_rectangle(g, name.values[0], name.values[1], name.values[2], name.values[3]);
}

// Boxes of a size fill the same rectangles in their pictures: kept shapes.
void fill_rect(t_jgraphics *g, double x, double y, double w, double h, const t_jrgba &c)
{
    jgraphics_set_source_jrgba(g, &c);
    keptshape_fill(g, KeptShapeName{kKeptRectangle, {x, y, w, h, 0, 0}}, build_rect);
}

}  // namespace

void jnewobj_paint(t_object *box, t_object *view)
{
    t_jgraphics *g = nullptr;
    double w = 0, h = 0;
    if (!boxpaint_begin(box, view, &g, &w, &h) || w <= 0 || h <= 0)
        return;
    double left = 0, top = 0, right = 0, bottom = 0;
    if (t_object *tf = jbox_get_textfield(box))
        textfield_get_textmargins(tf, &left, &top, &right, &bottom);
    const double topband = std::min(band_of(top), h), bottomband = std::min(band_of(bottom), h);

    t_jrgba fill{1, 1, 1, 1}, bands{0, 0, 0, 1};
    if (jbox_get_bogus(reinterpret_cast<t_jbox *>(box))) {
        const t_jrgba placeholder{0.9, 0.55, 0.5, 1};
        fill = boxpaint_themecolor("object_bogus_color", false, placeholder);
        bands = boxpaint_themecolor("object_bogus_color", true, fill);
    } else {
        fill = boxpaint_attrcolor(box, "bgcolor", fill);
        bands = boxpaint_attrcolor(box, "color", bands);
    }
    fill_rect(g, 0, 0, w, h, fill);
    if (topband > 0)
        fill_rect(g, 0, 0, w, topband, bands);
    if (bottomband > 0)
        fill_rect(g, 0, h - bottomband, w, bottomband, bands);
}
