// The looks of patch cords and the table that chooses one per connection
// type. A message cord is its outline filled in the cord colour with a
// contrasting edge; signal cords are dashed over a solid stroke, matrix and
// texture cords the other way round; multichannel signal cords are wider.
// The dot at a free end and the selection's wash go over every look.
#include "ui/canvas/patchlinepaint.h"

#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "graphics/draw/jgraphics_kept.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/jcolorattr.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "patcher/drawinghooks.h"
#include "ui/canvas/patchlinekept.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The paint table: one entry per connection type, made on first use. An
// entry replaced by a later one for its type is kept, not freed: cords
// that chose it before still draw with it.
struct PaintTable {
    std::unordered_map<t_symbol *, std::unique_ptr<t_patchline_paintentry>> entries;
    std::vector<std::unique_ptr<t_patchline_paintentry>> replaced;
};

PaintTable &table()
{
    static PaintTable t;
    return t;
}

void store(t_symbol *type, t_jpatchline_paintmethod paint, double a, double b)
{
    PaintTable &t = table();
    auto it = t.entries.find(type);
    if (it != t.entries.end()) {
        t.replaced.push_back(std::move(it->second));
        t.entries.erase(it);
    }
    if (paint)
        t.entries.emplace(type, std::make_unique<t_patchline_paintentry>(t_patchline_paintentry{paint, a, b}));
}

t_object *obj(t_jpatchline *x) { return reinterpret_cast<t_object *>(x); }

t_jrgba contrasting(const t_jrgba &c, double amount)
{
    t_jrgba out{};
    jgraphics_jrgba_contrasting(&out, &c, amount);
    return out;
}

// The default colour of a connection type: the user's default for the
// patcher class, else the patcher's own value.
t_jrgba patcher_default(const t_jpatchline_drawinfo &info, const char *name)
{
    double v[4] = {0, 0, 0, 1};
    t_jrgba c{};
    if (info.patcher && object_attr_getdouble_array(info.patcher, gensym(name), 4, v) >= 3)
        c = t_jrgba{v[0], v[1], v[2], v[3]};
    jpatcher_getdefaultcolor(info.patcher, gensym(name), &c);
    return c;
}

double typed_width(const t_jpatchline_drawinfo &info) { return info.cordwidth > 1 ? info.cordwidth - 1 : info.cordwidth; }

void stroke(t_jgraphics *g, t_jpath *path, double width, const t_jrgba &colour)
{
    jgraphics_set_line_width(g, width);
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_append_path(g, path);
    jgraphics_stroke(g);
}

// The cord's own outline stroked: the same stroke at every paint until the
// outline changes, so it is kept with the cord.
void stroke_edge(t_jgraphics *g, t_object *cord, t_jpath *outline, double width, const t_jrgba &colour)
{
    t_jgraphics_keptstroke *kept = jpatchline_getkeptedge(cord);
    KeptFill *fill = jpatchline_getkeptedgefill(cord);
    if (!kept || !fill || outline != jpatchline_getstrokedpath(cord)) {
        stroke(g, outline, width, colour);
        return;
    }
    jgraphics_set_line_width(g, width);
    jgraphics_set_source_jrgba(g, &colour);
    jgraphics_stroke_kept(g, outline, *kept, *fill);
}

void no_dashes(t_jgraphics *g) { jgraphics_set_dash(g, nullptr, 0, 0); }

// The dashes of a signal cord, plain or marching with the probe's
// counter, into room for 32: how many.
int signal_dash_lengths(long counter, double *dashes)
{
    if (counter == 0) {
        dashes[0] = dashes[1] = 4;
        return 2;
    }
    double p = static_cast<double>(counter % 16) * 0.0625;
    if (p == 0)
        p = 0.01;
    dashes[0] = p * 8;
    for (int i = 1; i < 31; ++i)
        dashes[i] = 4;
    dashes[31] = (1 - p) * 8;
    return 32;
}

struct Painting {
    t_jgraphics *g = nullptr;
    t_jpath *path = nullptr;
    t_jpatchline_drawinfo info{};
};

// Dashes along a cord longer than this (in patcher units, far beyond any
// screen) would be made by the hundred thousand, at a cost in memory and
// time no drawing is worth: such a cord shows its solid stroke alone.
constexpr double kMostDashedLength = 200000;

bool dashable(const Painting &p)
{
    const juce::Rectangle<float> r = p.path->p.getBounds();
    // No piece of the path (a line, a corner, a curve within its control
    // points) is longer than three times the sides of its bounds: a path in
    // a small square cannot be long, and only one that could be is measured.
    const double pieces = static_cast<double>(p.info.nummidpoints) + 2;
    if (3 * (r.getWidth() + r.getHeight()) * pieces <= kMostDashedLength)
        return true;
    return p.path->p.getLength() <= kMostDashedLength;
}

bool painting(t_jpatchline *x, t_object *view, Painting &p)
{
    p.g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!p.g || !jpatchline_getdrawinfo(obj(x), &p.info))
        return false;
    p.path = jpatchline_getpath(obj(x));
    return p.path != nullptr;
}

using Layer = t_patchlinekept_layer;

Layer line_layer(double width, const t_jrgba &colour, const double *dashes = nullptr, int dashcount = 0)
{
    Layer l;
    l.kind = Layer::kLine;
    l.width = width;
    l.colour = &colour;
    l.dashes = dashes;
    l.dashcount = dashcount;
    return l;
}

// The outline of the centre line as the cord's own is made (the cord's
// width less one, mitered, round ends), or another.
Layer outline_layer(Layer::Kind kind, double width, const t_jrgba *colour, double outlinewidth, int outlinecap = 1)
{
    Layer l;
    l.kind = kind;
    l.width = width;
    l.colour = colour;
    l.outlinewidth = outlinewidth;
    l.outlinejoin = 0;
    l.outlinecap = outlinecap;
    return l;
}

// The outline whose edge a signal look strokes: the cord's own, or one
// made for the paint (wider, with butt ends).
struct SignalOutline {
    bool own = true;
    double width = 0;
};

void signal_look(const Painting &p, t_object *cord, double width, const t_jrgba &colour, const SignalOutline &o)
{
    no_dashes(p.g);
    const t_jrgba contrast = contrasting(colour, 0.75);
    const t_jrgba grey{180 / 255.0, 180 / 255.0, 180 / 255.0, 1};
    double dashes[32];
    const bool dashed = dashable(p);
    const int dashcount = dashed ? signal_dash_lengths(jpatchline_getdashcounter(cord), dashes) : 0;
    const Layer layers[] = {line_layer(width, colour), line_layer(width, contrast, dashes, dashcount),
                            outline_layer(Layer::kOutlineEdge, p.info.cordoutlinewidth, &grey,
                                          o.own ? typed_width(p.info) : o.width, o.own ? 1 : 0)};
    const Layer undashed[] = {layers[0], layers[2]};
    if (patchlinekept_paint(p.g, p.path->p, dashed ? layers : undashed, dashed ? 3 : 2))
        return;
    stroke(p.g, p.path, width, colour);
    if (dashed) {
        jgraphics_set_dash(p.g, dashes, dashcount, 0);
        stroke(p.g, p.path, width, contrast);
        no_dashes(p.g);
    }
    t_jpath *outline = o.own ? jpatchline_getstrokedpath(cord) : jgraphics_path_createstroked(p.path, o.width, 0, 0);
    if (outline)
        stroke_edge(p.g, cord, outline, p.info.cordoutlinewidth, grey);
    if (!o.own)
        jgraphics_path_destroy(outline);
}

void matrix_look(const Painting &p, t_object *cord, const t_jrgba &colour)
{
    const t_jrgba contrast = contrasting(colour, 0.75);
    const double width = typed_width(p.info);
    no_dashes(p.g);
    double dashes[] = {4, 2};
    const bool dashed = dashable(p);
    const Layer layers[] = {line_layer(width, contrast), line_layer(width, colour, dashes, 2),
                            outline_layer(Layer::kOutlineEdge, p.info.cordoutlinewidth, &contrast, width)};
    const Layer undashed[] = {layers[0], layers[2]};
    if (patchlinekept_paint(p.g, p.path->p, dashed ? layers : undashed, dashed ? 3 : 2))
        return;
    stroke(p.g, p.path, width, contrast);
    if (dashed) {
        jgraphics_set_dash(p.g, dashes, 2, 0);
        stroke(p.g, p.path, width, colour);
        no_dashes(p.g);
    }
    if (t_jpath *outline = jpatchline_getstrokedpath(cord))
        stroke_edge(p.g, cord, outline, p.info.cordoutlinewidth, contrast);
}

// A source the caller set that is not a plain colour (a gradient, an
// image) fills a message cord in place of its colour.
bool pattern_active(t_jgraphics *g)
{
    return g->state && g->state->pattern && jgraphics_pattern_get_type(g->state->pattern) != JGRAPHICS_PATTERN_TYPE_SOLID;
}

void message_look(t_jpatchline *x, const Painting &p)
{
    t_jrgba colour{};
    jpatchline_getcolor(x, &colour);
    // Drawn from the tables its shape shares with every cord like it,
    // where they can stand for the fills below.
    const t_jrgba contrast = contrasting(colour, p.info.cordcontrast);
    const double width = typed_width(p.info);
    const Layer layers[] = {outline_layer(Layer::kOutlineFill, 0, pattern_active(p.g) ? nullptr : &colour, width),
                            outline_layer(Layer::kOutlineEdge, p.info.cordoutlinewidth, &contrast, width)};
    if (patchlinekept_paint(p.g, p.path->p, layers, 2))
        return;
    t_jpath *outline = jpatchline_getstrokedpath(obj(x));
    if (!outline)
        return;
    if (!pattern_active(p.g))
        jgraphics_set_source_jrgba(p.g, &colour);
    if (KeptFill *fill = jpatchline_getkeptoutlinefill(obj(x)))
        jgraphics_fill_path_kept(p.g, outline, *fill);
    else
        jgraphics_fill_path(p.g, outline);
    stroke_edge(p.g, obj(x), outline, p.info.cordoutlinewidth, contrasting(colour, p.info.cordcontrast));
}

// A cord being drawn (one end on a box) shows where its free end is.
void free_end_dot(t_jpatchline *x, const Painting &p)
{
    const bool src = p.info.box1 != nullptr, dst = p.info.box2 != nullptr;
    if (src == dst)
        return;
    t_pt pt{};
    if (!src)
        jpatchline_getstartpoint(x, &pt.x, &pt.y);
    else
        jpatchline_getendpoint(x, &pt.x, &pt.y);
    jgraphics_arc(p.g, patchlinepath_coord(pt.x), patchlinepath_coord(pt.y), 3, 0, 2 * kPi);
    jgraphics_set_source_rgba(p.g, 0.7, 0.7, 0.7, 1);
    jgraphics_fill(p.g);
}

void selection_wash(const Painting &p)
{
    jgraphics_set_line_cap(p.g, 0);
    stroke(p.g, p.path, 5, t_jrgba{0, 0.2, 0.8, 0.35});
}

}  // namespace

// ---- The table -------------------------------------------------------------------------

const t_patchline_paintentry *patchlinepaint_lookup(t_symbol *type)
{
    if (!type)
        return nullptr;
    PaintTable &t = table();
    auto it = t.entries.find(type);
    return it == t.entries.end() ? nullptr : it->second.get();
}

void patchlinepaint_register()
{
    store(gensym("signal"), jpatchline_paint_signal, 3, 3);
    store(gensym("zin_matrix"), jpatchline_paint_zin_matrix, 3, 3);
    store(gensym("zin_gl_texture"), jpatchline_paint_zin_gl_texture, 3, 3);
    store(gensym("multichannelsignal"), jpatchline_paint_multichannelsignal, 3, 3);
}

extern "C" void jpatchline_addpaintmethod(t_symbol *type, t_jpatchline_paintmethod paint, double a, double b) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!type)
        return;
    try {
        store(type, paint, a, b);
    } catch (const std::bad_alloc &) {
        error("jpatchline_addpaintmethod: out of memory, the painter of %s is not stored", type->s_name);
    }
}

// ---- Colours ------------------------------------------------------------------------------

t_jrgba jpatchline_paintcolor(t_object *cord)
{
    auto *x = reinterpret_cast<t_jpatchline *>(cord);
    t_jpatchline_drawinfo info{};
    t_jrgba c{};
    if (!jpatchline_getdrawinfo(cord, &info))
        return c;
    const t_patchline_paintentry *entry = info.owncolor ? nullptr : patchlinepaint_entry(cord);
    const t_jpatchline_paintmethod paint = entry ? entry->paint : nullptr;
    if (paint == jpatchline_paint_multichannelsignal)
        return patcher_default(info, "default_multichannelplcolor");
    if (paint == jpatchline_paint_signal)
        return patcher_default(info, "default_sigplcolor");
    if (paint == jpatchline_paint_zin_matrix)
        return patcher_default(info, "default_matrixplcolor");
    if (paint == jpatchline_paint_zin_gl_texture)
        return t_jrgba{142 / 255.0, 198 / 255.0, 243 / 255.0, 1};
    jpatchline_getcolor(x, &c);
    return c;
}

bool jpatchline_issignaltype(t_object *cord)
{
    const t_patchline_paintentry *entry = patchlinepaint_entry(cord);
    return entry && (entry->paint == jpatchline_paint_signal || entry->paint == jpatchline_paint_multichannelsignal);
}

bool jpatchline_ismultichannelsignal(t_object *cord)
{
    const t_patchline_paintentry *entry = patchlinepaint_entry(cord);
    return entry && entry->paint == jpatchline_paint_multichannelsignal;
}

// ---- Looks ----------------------------------------------------------------------------------

void jpatchline_paint_signal(t_jpatchline *x, t_object *view, long, long)
{
    Painting p;
    if (!painting(x, view, p))
        return;
    signal_look(p, obj(x), typed_width(p.info), jpatchline_paintcolor(obj(x)), SignalOutline{});
}

void jpatchline_paint_multichannelsignal(t_jpatchline *x, t_object *view, long, long)
{
    Painting p;
    if (!painting(x, view, p))
        return;
    const double width = typed_width(p.info);
    // Wider than a signal cord, so its outline is its own.
    signal_look(p, obj(x), width + 1.5, jpatchline_paintcolor(obj(x)), SignalOutline{false, width * 1.5});
}

void jpatchline_paint_zin_matrix(t_jpatchline *x, t_object *view, long, long)
{
    Painting p;
    if (!painting(x, view, p))
        return;
    matrix_look(p, obj(x), jpatchline_paintcolor(obj(x)));
}

void jpatchline_paint_zin_gl_texture(t_jpatchline *x, t_object *view, long selected, long hovered)
{
    jpatchline_paint_zin_matrix(x, view, selected, hovered);
}

void jpatchline_paint(t_jpatchline *x, t_object *view, long selected, long hovered)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    patchlinepaint_dropstale(obj(x));
    Painting p;
    if (!painting(x, view, p))
        return;
    // The looks set what they draw with; the caller's context is left as
    // it was given.
    jgraphics_save(g);
    if (const t_patchline_paintentry *entry = patchlinepaint_entry(obj(x)))
        entry->paint(x, view, selected, hovered);
    else
        message_look(x, p);
    free_end_dot(x, p);
    if (selected && !p.info.editactive)
        selection_wash(p);
    jgraphics_restore(g);
}
